#include "render/triangle_clip.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace {

constexpr int64_t int_max = INT32_MAX;
// Output positions beyond this are refused before SDL makes ints of them and
// doubles them.
constexpr float position_limit = (float)(1 << 28);
// The most pieces along each edge of a cut triangle; every piece is checked again
// before it is drawn, so a triangle that would need more loses pieces, never
// crashes the rasteriser.
constexpr int max_cuts = 64;

// A vertex as the software renderer queues it: the position in half output
// pixels and the texel the texture coordinate falls on.
struct queued {
    int64_t x, y, s, t;
};

bool queue_vertex(const SDL_Vertex &v, float sx, float sy, int tw, int th, queued *out)
{
    const float px = v.position.x * sx, py = v.position.y * sy;
    if (!(std::fabs(px) < position_limit && std::fabs(py) < position_limit)) {
        return false;  // NaN fails here too
    }
    out->x = (int64_t)(int)px * 2;
    out->y = (int64_t)(int)py * 2;
    out->s = (int)(v.tex_coord.x * (float)tw);
    out->t = (int)(v.tex_coord.y * (float)th);
    return true;
}

bool texture_coordinates_valid(const SDL_Vertex v[3])
{
    for (int i = 0; i < 3; ++i) {
        const float u = v[i].tex_coord.x, w = v[i].tex_coord.y;
        if (!(u >= 0.0f && u <= 1.0f && w >= 0.0f && w <= 1.0f)) {
            return false;
        }
    }
    return true;
}

// The rasteriser reads the texel at the largest coordinate one below it, except
// when all three coordinates are the same: a triangle whose texture coordinates
// all lie on the far edge would read the column or row just past the texture.
// It samples the last one instead, as the GL renderers do.
void pull_in_far_edge(SDL_Vertex v[3], int tw, int th)
{
    const auto past = [](float c, int size) { return (int)(c * (float)size) >= size; };
    if (past(v[0].tex_coord.x, tw) && past(v[1].tex_coord.x, tw) && past(v[2].tex_coord.x, tw)) {
        const float u = ((float)tw - 0.5f) / (float)tw;
        for (int i = 0; i < 3; ++i) v[i].tex_coord.x = u;
    }
    if (past(v[0].tex_coord.y, th) && past(v[1].tex_coord.y, th) && past(v[2].tex_coord.y, th)) {
        const float w = ((float)th - 0.5f) / (float)th;
        for (int i = 0; i < 3; ++i) v[i].tex_coord.y = w;
    }
}

// Draws v in the first of its three rotations that fits. The rasteriser treats
// the corners alike (the weights of a pixel always add up to the area), so every
// rotation gives the same pixels; only its products with the third corner's texel
// differ, and a rotation can keep them within an int.
bool draw_fitting(SDL_Renderer *renderer, SDL_Texture *texture, const SDL_Vertex v[3], float sx, float sy, int tw,
                  int th)
{
    for (int r = 0; r < 3; ++r) {
        const SDL_Vertex w[3] = {v[r], v[(r + 1) % 3], v[(r + 2) % 3]};
        if (triangle_clip_fits(w, sx, sy, tw, th)) {
            SDL_RenderGeometry(renderer, texture, w, 3, nullptr, 0);
            return true;
        }
    }
    return false;
}

// A corner of the cut triangle, in double precision so that cuts far from the
// viewport still land on the triangle's edges.
struct corner {
    double x, y, u, v, r, g, b, a;
};

corner lerp(const corner &p, const corner &q, double t)
{
    return {p.x + (q.x - p.x) * t, p.y + (q.y - p.y) * t, p.u + (q.u - p.u) * t, p.v + (q.v - p.v) * t,
            p.r + (q.r - p.r) * t, p.g + (q.g - p.g) * t, p.b + (q.b - p.b) * t, p.a + (q.a - p.a) * t};
}

// At most the triangle's corners plus one per side of the clip rectangle.
struct polygon {
    std::array<corner, 8> c;
    int n = 0;
};

// Keeps the part of the polygon where side(point) >= 0 (one step of clipping a
// polygon against a rectangle, side by side).
template <typename Side>
polygon clip_side(const polygon &in, Side side)
{
    polygon out;
    for (int i = 0; i < in.n; ++i) {
        const corner &p = in.c[i], &q = in.c[(i + 1) % in.n];
        const double dp = side(p), dq = side(q);
        if (dp >= 0.0 && out.n < (int)out.c.size()) {
            out.c[out.n++] = p;
        }
        if ((dp >= 0.0) != (dq >= 0.0) && out.n < (int)out.c.size()) {
            out.c[out.n++] = lerp(p, q, dp / (dp - dq));
        }
    }
    return out;
}

SDL_Vertex vertex_of(const corner &p)
{
    const auto colour = [](double c) { return (Uint8)std::clamp(std::lround(c), 0L, 255L); };
    return {{(float)p.x, (float)p.y},
            {colour(p.r), colour(p.g), colour(p.b), colour(p.a)},
            {(float)std::clamp(p.u, 0.0, 1.0), (float)std::clamp(p.v, 0.0, 1.0)}};
}

// Pieces along each edge so that every piece of every fan triangle keeps the
// rasteriser's products within an int, with room for the rounding of corners to
// whole pixels.
int cuts_needed(const polygon &poly, float sx, float sy, int tw, int th)
{
    double texel = 1.0;
    for (int i = 0; i < poly.n; ++i) {
        texel = std::max({texel, poly.c[i].u * tw + 1.0, poly.c[i].v * th + 1.0});
    }
    double need = 1.0;
    const corner &a = poly.c[0];
    for (int k = 1; k + 1 < poly.n; ++k) {
        const corner &b = poly.c[k], &c = poly.c[k + 1];
        // In half output pixels, as the rasteriser counts.
        const double bx = (b.x - a.x) * sx * 2, by = (b.y - a.y) * sy * 2;
        const double cx = (c.x - a.x) * sx * 2, cy = (c.y - a.y) * sy * 2;
        const double area = std::fabs(bx * cy - by * cx);
        const double span = std::max({std::fabs(bx), std::fabs(by), std::fabs(cx), std::fabs(cy),
                                      std::fabs(bx - cx), std::fabs(by - cy)});
        const double budget = (double)int_max / 4.0;
        need = std::max({need, std::sqrt(area * texel / budget), span / std::sqrt(budget / 2.0)});
    }
    return (int)std::min(std::ceil(need) + 1.0, (double)max_cuts);
}

// Cuts the triangle to the viewport and draws what is left as a fan of triangles,
// each cut into cuts x cuts pieces. Neighbouring pieces compute their shared
// corners by the same expression, so they meet exactly and the rasteriser's
// top-left rule leaves neither gaps nor double-drawn pixels between them.
void draw_cut(SDL_Renderer *renderer, SDL_Texture *texture, const SDL_Vertex v[3], float sx, float sy, int tw, int th)
{
    SDL_Rect view{};
    SDL_RenderGetViewport(renderer, &view);
    // Two output pixels of margin, so the cut edges lie beyond every pixel drawn.
    const double mx = 2.0 + 2.0 / std::max(sx, 1e-6f), my = 2.0 + 2.0 / std::max(sy, 1e-6f);
    const double x0 = -mx, y0 = -my, x1 = view.w + mx, y1 = view.h + my;

    polygon poly;
    for (int i = 0; i < 3; ++i) {
        const SDL_Vertex &p = v[i];
        poly.c[poly.n++] = {p.position.x, p.position.y, p.tex_coord.x, p.tex_coord.y,
                            (double)p.color.r, (double)p.color.g, (double)p.color.b, (double)p.color.a};
    }
    poly = clip_side(poly, [&](const corner &p) { return p.x - x0; });
    poly = clip_side(poly, [&](const corner &p) { return x1 - p.x; });
    poly = clip_side(poly, [&](const corner &p) { return p.y - y0; });
    poly = clip_side(poly, [&](const corner &p) { return y1 - p.y; });
    if (poly.n < 3) {
        return;  // nothing of it in the viewport
    }

    const int cuts = cuts_needed(poly, sx, sy, tw, th);
    const corner &a = poly.c[0];
    for (int k = 1; k + 1 < poly.n; ++k) {
        const corner &b = poly.c[k], &c = poly.c[k + 1];
        // Corner (i, j) of the grid: i steps towards b and j towards c. A point
        // on the edge a-b or a-c is taken along that edge alone, so the next fan
        // triangle, which shares the edge, computes the same point.
        const auto at = [&](int i, int j) {
            const corner ab = lerp(a, b, (double)i / cuts), ac = lerp(a, c, (double)j / cuts);
            if (i == 0 || j == 0) {
                return i == 0 ? ac : ab;
            }
            return corner{ab.x + (ac.x - a.x), ab.y + (ac.y - a.y), ab.u + (ac.u - a.u), ab.v + (ac.v - a.v),
                          ab.r + (ac.r - a.r), ab.g + (ac.g - a.g), ab.b + (ac.b - a.b), ab.a + (ac.a - a.a)};
        };
        const auto piece = [&](const corner &p, const corner &q, const corner &r) {
            SDL_Vertex w[3] = {vertex_of(p), vertex_of(q), vertex_of(r)};
            pull_in_far_edge(w, tw, th);
            draw_fitting(renderer, texture, w, sx, sy, tw, th);
        };
        for (int j = 0; j < cuts; ++j) {
            for (int i = 0; i + j < cuts; ++i) {
                piece(at(i, j), at(i + 1, j), at(i, j + 1));
                if (i + j + 1 < cuts) {
                    piece(at(i + 1, j), at(i + 1, j + 1), at(i, j + 1));
                }
            }
        }
    }
}

}  // namespace

bool triangle_clip_fits(const SDL_Vertex v[3], float sx, float sy, int tw, int th)
{
    if (!texture_coordinates_valid(v)) {
        return false;
    }
    queued q[3];
    for (int i = 0; i < 3; ++i) {
        if (!queue_vertex(v[i], sx, sy, tw, th, &q[i])) {
            return false;
        }
    }
    if ((q[0].s >= tw && q[1].s >= tw && q[2].s >= tw) || (q[0].t >= th && q[1].t >= th && q[2].t >= th)) {
        return false;  // all on the far edge: see pull_in_far_edge
    }
    // Edge cross products at every pixel of the bounding box (plus the walk's
    // step beyond it) are at most twice the square of the box's side.
    const int64_t span = std::max({q[0].x, q[1].x, q[2].x}) - std::min({q[0].x, q[1].x, q[2].x});
    const int64_t height = std::max({q[0].y, q[1].y, q[2].y}) - std::min({q[0].y, q[1].y, q[2].y});
    const int64_t side = std::max(span, height) + 4;
    if (2 * side * side > int_max) {
        return false;
    }
    const int64_t area = std::llabs((q[1].x - q[0].x) * (q[2].y - q[0].y) - (q[1].y - q[0].y) * (q[2].x - q[0].x));
    return area * std::max(q[2].s, q[2].t) <= int_max;
}

void triangle_clip_draw(SDL_Renderer *renderer, SDL_Texture *texture, const SDL_Vertex v[3])
{
    SDL_RendererInfo info{};
    int tw = 0, th = 0;
    if (!texture || SDL_GetRendererInfo(renderer, &info) != 0 || !(info.flags & SDL_RENDERER_SOFTWARE) ||
        SDL_QueryTexture(texture, nullptr, nullptr, &tw, &th) != 0 || tw <= 0 || th <= 0) {
        SDL_RenderGeometry(renderer, texture, v, 3, nullptr, 0);
        return;
    }
    for (int i = 0; i < 3; ++i) {
        if (!std::isfinite(v[i].position.x) || !std::isfinite(v[i].position.y)) {
            return;
        }
    }
    if (!texture_coordinates_valid(v)) {
        return;  // SDL refuses these too
    }
    float sx = 1.0f, sy = 1.0f;
    SDL_RenderGetScale(renderer, &sx, &sy);
    if (!(sx > 0.0f && sy > 0.0f)) {
        return;
    }
    SDL_Vertex w[3] = {v[0], v[1], v[2]};
    pull_in_far_edge(w, tw, th);
    if (!draw_fitting(renderer, texture, w, sx, sy, tw, th)) {
        draw_cut(renderer, texture, w, sx, sy, tw, th);
    }
}
