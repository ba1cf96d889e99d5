#include "render/sprite_clip.h"

#include <algorithm>
#include <cmath>

namespace {

// One piece of a sprite along one axis: local coordinates [a, b) (pixels from
// the sprite's unrotated left or top edge) showing the source texels [s0, s1).
struct segment {
    float a, b;
    int s0, s1;
};

// Splits the visible stretch [va, vb] of an axis of length w, which shows the
// source texels [u0, u1), into whole-texel pieces. Texels smaller than the
// viewport give one piece reaching out to the nearest texel edges (at most the
// visible stretch plus two texels); larger texels give one piece per visible
// texel, cut to the visible stretch (at most three of them).
int axis_segments(float va, float vb, float w, int u0, int u1, bool flipped, float viewport, segment out[3])
{
    va = std::max(va, 0.0f);
    vb = std::min(vb, w);
    if (!(va < vb) || u1 <= u0) {
        return 0;
    }
    const float per_px = (float)(u1 - u0) / w;  // texels per pixel
    const auto local_of = [&](float u) {          // local coordinate of a source position
        const float x = (u - (float)u0) / per_px;
        return flipped ? w - x : x;
    };
    const auto source_of = [&](float x) { return (float)u0 + (flipped ? w - x : x) * per_px; };
    const float sa = std::min(source_of(va), source_of(vb)), sb = std::max(source_of(va), source_of(vb));
    if (!std::isfinite(sa) || !std::isfinite(sb)) {
        return 0;  // a destination too thin to show a texel
    }
    const int first = (int)std::clamp(std::floor(sa), (float)u0, (float)(u1 - 1));
    const int last = (int)std::clamp(std::ceil(sb), (float)(first + 1), (float)u1);

    const auto piece = [&](int s0, int s1, bool cut) {
        float a = local_of((float)s0), b = local_of((float)s1);
        if (a > b) std::swap(a, b);
        if (cut) {
            a = std::max(a, va);
            b = std::min(b, vb);
        }
        return segment{a, b, s0, s1};
    };
    if (1.0f / per_px <= viewport) {
        out[0] = piece(first, last, false);
        return 1;
    }
    int n = 0;
    for (int s = first; s < last && n < 3; ++s) {
        out[n++] = piece(s, s + 1, true);
    }
    return n;
}

}  // namespace

bool sprite_clip_needed(const SDL_Rect &v, const SDL_FRect &dst)
{
    // Render coordinates are relative to the viewport's corner.
    const float vw = (float)v.w, vh = (float)v.h, mx = vw * 0.5f, my = vh * 0.5f;
    return dst.x < -mx || dst.y < -my || dst.x + dst.w > vw + mx || dst.y + dst.h > vh + my;
}

void sprite_clip_draw(SDL_Renderer *renderer, SDL_Texture *texture, const SDL_Rect &src, const SDL_FRect &dst,
                      double angle, SDL_FPoint centre, int flip)
{
    int tw = 0, th = 0;
    if (SDL_QueryTexture(texture, nullptr, nullptr, &tw, &th) != 0 || dst.w <= 0.0f || dst.h <= 0.0f) {
        return;
    }
    // As SDL does for a copy: the source is cut to the texture and what is left
    // is spread over the whole destination.
    const int u0 = std::clamp(src.x, 0, tw), u1 = std::clamp(src.x + std::max(src.w, 0), 0, tw);
    const int v0 = std::clamp(src.y, 0, th), v1 = std::clamp(src.y + std::max(src.h, 0), 0, th);

    // The viewport (one pixel of margin) in the sprite's local coordinates: a
    // point p of the target is pivot + R(angle) * (local - centre).
    SDL_Rect view{};
    SDL_RenderGetViewport(renderer, &view);
    const double radians = angle * M_PI / 180.0;
    const float c = (float)std::cos(radians), s = (float)std::sin(radians);
    const float pivot_x = dst.x + centre.x, pivot_y = dst.y + centre.y;
    const float corners[4][2] = {{-1.0f, -1.0f},
                                 {(float)view.w + 1.0f, -1.0f},
                                 {(float)view.w + 1.0f, (float)view.h + 1.0f},
                                 {-1.0f, (float)view.h + 1.0f}};
    float x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (const auto &p : corners) {
        const float dx = p[0] - pivot_x, dy = p[1] - pivot_y;
        const float lx = centre.x + c * dx + s * dy, ly = centre.y - s * dx + c * dy;
        x0 = std::min(x0, lx), x1 = std::max(x1, lx);
        y0 = std::min(y0, ly), y1 = std::max(y1, ly);
    }
    const float reach = (float)std::max(view.w, view.h);
    segment xs[3], ys[3];
    const int nx = axis_segments(x0, x1, dst.w, u0, u1, (flip & SDL_FLIP_HORIZONTAL) != 0, reach, xs);
    const int ny = axis_segments(y0, y1, dst.h, v0, v1, (flip & SDL_FLIP_VERTICAL) != 0, reach, ys);
    for (int i = 0; i < nx; ++i) {
        for (int j = 0; j < ny; ++j) {
            const SDL_Rect part_src{xs[i].s0, ys[j].s0, xs[i].s1 - xs[i].s0, ys[j].s1 - ys[j].s0};
            const SDL_FRect part{dst.x + xs[i].a, dst.y + ys[j].a, xs[i].b - xs[i].a, ys[j].b - ys[j].a};
            // Turned about the same point as the whole sprite.
            const SDL_FPoint part_centre{centre.x - xs[i].a, centre.y - ys[j].a};
            SDL_RenderCopyExF(renderer, texture, &part_src, &part, angle, &part_centre, (SDL_RendererFlip)flip);
        }
    }
}
