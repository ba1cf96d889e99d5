#include "render/primitives.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "common/strings.h"
#include "log/log.h"
#include "render/fontatlas.h"
#include "render/context.h"
#include "render/shapes.h"
#include "render/sizing.h"
#include "render/sprite_clip.h"
#include "render/texture.h"
#include "render/textlayout.h"
#include "render/triangle_clip.h"
#include "stream/records.h"
#include "stream/threadstream.h"

namespace {

// Coordinates beyond this many pixels are refused: SDL converts them to ints, and
// values from NaN, infinities or absurd sizes would overflow there.
constexpr float coordinate_limit = 16777216.0f;

bool sane(float v)
{
    return std::fabs(v) <= coordinate_limit;  // false for NaN and the infinities too
}

template <typename... T>
bool all_sane(T... v)
{
    return (sane(v) && ...);
}

uint8_t clamp_colour(int32_t v)
{
    return (uint8_t)std::clamp(v, 0, 255);
}

bool on_screen(const render_context *ctx)
{
    // The screenshot canvas holds a screen pass, letterbox offsets included.
    return ctx->current_target == nullptr || ctx->current_target == ctx->screenshot_canvas;
}

// The pass's coordinate transform; under a camera, points go through the
// camera's view instead (rectangles are the camera's drawing functions' own).
struct transform {
    float origin_x, flip_height, scale, ox, oy;
    bool camera;
    shape_affine view{};

    // Without need_view and a camera, only point and rect may be used: a sprite
    // outside a camera needs nothing else and is spared the view's arithmetic.
    explicit transform(const render_context *ctx, bool need_view = true)
    {
        const bool screen = on_screen(ctx);
        origin_x = (float)ctx->current_origin_x;
        flip_height = (float)ctx->flip_height;
        scale = ctx->texture_scale;
        ox = screen ? (float)ctx->letterbox_offset_x : 0.0f;
        oy = screen ? (float)ctx->letterbox_offset_y : 0.0f;
        camera = ctx->camera_on != 0;
        const double *m = ctx->camera_view;
        if (camera) {
            view = shape_affine{m[0], m[1], m[2], m[3], m[4], m[5]};
        } else if (need_view) {
            view = shape_affine{scale, 0.0, 0.0, -(double)scale, (double)origin_x * scale + ox,
                                (double)flip_height * scale + oy};
        }
    }

    SDL_FPoint point(float x, float y) const
    {
        if (camera) {
            return view.apply(x, y);
        }
        return {(x + origin_x) * scale + ox, (flip_height - y) * scale + oy};
    }

    SDL_FRect rect(float x, float y, float w, float h) const
    {
        return {(x + origin_x + (w < 0 ? w : 0.0f)) * scale + ox,
                (flip_height - y - (h > 0 ? h : 0.0f)) * scale + oy,
                std::fabs(w) * scale, std::fabs(h) * scale};
    }
};

bool read_string(threadstream *s, const char **out)
{
    uint32_t len = 0;
    *out = threadstream_unpack_string(s, &len);
    return s->error == 0;
}

} // namespace

// Triangles waiting to be handed to SDL as one geometry call: textured quads of
// sprites and glyphs (GL renderers only), or untextured shapes (every renderer).
struct quad_batch {
    SDL_Texture *texture = nullptr;    // null: shapes in the draw colour's blend mode
    SDL_BlendMode blend = SDL_BLENDMODE_NONE;
    shape_mesh mesh;                   // capacity kept from frame to frame
    shape_scratch scratch;             // the shape builders' working buffers
    std::vector<SDL_FPoint> points;    // a polygon's points in render coordinates
};

namespace {

// Shapes are handed over before a batch grows past this many vertices.
constexpr size_t batch_vertex_limit = 1 << 16;

void flush_quads(render_context *ctx)
{
    quad_batch *q = ctx->quads;
    if (!q || q->mesh.vertices.empty()) {
        return;
    }
    // The vertices carry the colour and alpha (SDL's geometry call does not apply
    // the texture's modulation); the blend mode is the texture's, or for shapes
    // the renderer's draw blend mode.
    if (q->texture) {
        SDL_SetTextureBlendMode(q->texture, q->blend);
        ctx->sprite_mod_texture = nullptr;
    } else {
        SDL_SetRenderDrawBlendMode(ctx->renderer, q->blend);
    }
    SDL_RenderGeometry(ctx->renderer, q->texture, q->mesh.vertices.data(), (int)q->mesh.vertices.size(),
                       q->mesh.indices.data(), (int)q->mesh.indices.size());
    q->mesh.vertices.clear();
    q->mesh.indices.clear();
}

// The batch, ready for triangles of this texture and blend mode; null when it
// cannot be made.
quad_batch *batch_for(render_context *ctx, SDL_Texture *texture, SDL_BlendMode blend)
{
    if (!ctx->quads) {
        ctx->quads = new (std::nothrow) quad_batch;
        if (!ctx->quads) {
            return nullptr;
        }
    }
    quad_batch *q = ctx->quads;
    if (!q->mesh.vertices.empty() &&
        (q->texture != texture || q->blend != blend || q->mesh.vertices.size() >= batch_vertex_limit)) {
        flush_quads(ctx);
    }
    q->texture = texture;
    q->blend = blend;
    return q;
}

// One textured quad as SDL_RenderCopyF would queue it: the source clipped to the
// texture, the texture coordinates of the clipped source, the colour and alpha
// modulation in every vertex, and the two triangles split along the diagonal
// SDL's GL renderers use (corners 0 1 3 and 1 3 2), so the pixels are those of
// the copy. (SDL also skips a copy that misses the viewport; such a quad draws
// no pixel either.)
void add_quad(render_context *ctx, SDL_Texture *texture, int tw, int th, SDL_BlendMode blend, const SDL_Rect &src,
              const SDL_FRect &dst, SDL_Color colour)
{
    SDL_Rect source{0, 0, tw, th};
    if (!SDL_IntersectRect(&src, &source, &source)) {
        return;
    }
    quad_batch *q = batch_for(ctx, texture, blend);
    if (!q) {
        return;
    }
    const float minu = (float)source.x / (float)tw, minv = (float)source.y / (float)th;
    const float maxu = (float)(source.x + source.w) / (float)tw, maxv = (float)(source.y + source.h) / (float)th;
    const float minx = dst.x, miny = dst.y, maxx = dst.x + dst.w, maxy = dst.y + dst.h;
    const size_t base = q->mesh.vertices.size(), first = q->mesh.indices.size();
    q->mesh.vertices.resize(base + 4);
    q->mesh.indices.resize(first + 6);
    SDL_Vertex *v = &q->mesh.vertices[base];
    v[0] = {{minx, miny}, colour, {minu, minv}};
    v[1] = {{maxx, miny}, colour, {maxu, minv}};
    v[2] = {{maxx, maxy}, colour, {maxu, maxv}};
    v[3] = {{minx, maxy}, colour, {minu, maxv}};
    int *index = &q->mesh.indices[first];
    const int b = (int)base;
    index[0] = b;
    index[1] = b + 1;
    index[2] = b + 3;
    index[3] = b + 1;
    index[4] = b + 3;
    index[5] = b + 2;
}

// The target rectangle of a solid or border; false when it draws nothing.
bool rect_area(render_context *ctx, const rect_record &f, SDL_FRect *out)
{
    const transform t(ctx);
    SDL_FRect r = t.rect(f.x, f.y, f.w, f.h);
    r.x -= f.anchor_x * r.w;
    r.y += f.anchor_y * r.h;
    *out = r;
    // An empty rectangle draws nothing; SDL would widen it to a one-pixel line.
    return all_sane(r.x, r.y, r.w, r.h) && r.w != 0.0f && r.h != 0.0f;
}

SDL_Color record_colour(int32_t r, int32_t g, int32_t b, int32_t a)
{
    return {clamp_colour(r), clamp_colour(g), clamp_colour(b), clamp_colour(a)};
}

// ---- Under a camera --------------------------------------------------------------

// A rectangle in world units as a solid, border or sprite record gives it: the
// bottom-left corner after the anchors, and the positive size.
struct world_rect {
    float x, y, w, h;
};

world_rect anchored(float x, float y, float w, float h, float anchor_x, float anchor_y)
{
    const float aw = std::fabs(w), ah = std::fabs(h);
    return {(w < 0 ? x + w : x) - anchor_x * aw, (h < 0 ? y + h : y) - anchor_y * ah, aw, ah};
}

// An unturned camera's rectangle with its edges on whole render units: tiles that
// meet in the world meet on the screen, at every zoom, with no seam and no
// overlap between them.
SDL_FRect snapped(const shape_affine &view, const world_rect &r)
{
    const SDL_FPoint top_left = view.apply(r.x, r.y + r.h), bottom_right = view.apply(r.x + r.w, r.y);
    const float left = std::round(top_left.x), top = std::round(top_left.y);
    return {left, top, std::round(bottom_right.x) - left, std::round(bottom_right.y) - top};
}

// The four corners of a world rectangle in render coordinates, in order around it.
void corners(const shape_affine &view, const world_rect &r, SDL_FPoint out[4])
{
    out[0] = view.apply(r.x, r.y);
    out[1] = view.apply(r.x + r.w, r.y);
    out[2] = view.apply(r.x + r.w, r.y + r.h);
    out[3] = view.apply(r.x, r.y + r.h);
}

// Appends a shape's triangles to the batch through build(mesh), cut to the pass
// when they reach far outside it, and hands the batch over when it is full.
template <typename Build>
void add_shape(render_context *ctx, int32_t blendmode, Build build)
{
    quad_batch *q = batch_for(ctx, nullptr, primitives_blend_mode(blendmode));
    if (!q) {
        return;
    }
    const size_t first_vertex = q->mesh.vertices.size(), first_index = q->mesh.indices.size();
    build(q->mesh, q->scratch);
    shapes_clip(q->mesh, q->scratch, first_vertex, first_index, ctx->pass_bounds);
}

void draw_rect_camera(render_context *ctx, const rect_record &f, bool border)
{
    const transform t(ctx);
    const world_rect w = anchored(f.x, f.y, f.w, f.h, f.anchor_x, f.anchor_y);
    if (!all_sane(w.x, w.y, w.w, w.h) || w.w == 0.0f || w.h == 0.0f) {
        return;
    }
    const SDL_Color colour = record_colour(f.r, f.g, f.b, f.a);
    if (ctx->camera_turned) {
        SDL_FPoint c[5];
        corners(t.view, w, c);
        if (!all_sane(c[0].x, c[0].y, c[1].x, c[1].y, c[2].x, c[2].y, c[3].x, c[3].y)) {
            return;
        }
        if (!border) {
            add_shape(ctx, f.blendmode, [&](shape_mesh &mesh, shape_scratch &) { shapes_quad(mesh, c, colour); });
            return;
        }
        c[4] = c[0];
        SDL_SetRenderDrawColor(ctx->renderer, colour.r, colour.g, colour.b, colour.a);
        SDL_SetRenderDrawBlendMode(ctx->renderer, primitives_blend_mode(f.blendmode));
        SDL_RenderDrawLinesF(ctx->renderer, c, 5);
        return;
    }
    const SDL_FRect r = snapped(t.view, w);
    if (!all_sane(r.x, r.y, r.w, r.h) || r.w <= 0.0f || r.h <= 0.0f) {
        return;
    }
    SDL_SetRenderDrawColor(ctx->renderer, colour.r, colour.g, colour.b, colour.a);
    SDL_BlendMode mode = primitives_blend_mode(f.blendmode);
    if (!border && mode == SDL_BLENDMODE_BLEND && colour.a == 255) {
        mode = SDL_BLENDMODE_NONE;
    }
    SDL_SetRenderDrawBlendMode(ctx->renderer, mode);
    if (border) {
        SDL_RenderDrawRectF(ctx->renderer, &r);
    } else {
        SDL_RenderFillRectF(ctx->renderer, &r);
    }
}

// Where a sprite goes under a camera: its destination, turning centre and
// SDL's (clockwise) angle. Sprites that stay upright are snapped like solids.
bool sprite_place_camera(render_context *ctx, const transform &t, const sprite_record &f, SDL_FRect *dst,
                         SDL_FPoint *centre, double *angle)
{
    if (!all_sane(f.x, f.y, f.w, f.h, f.angle, f.anchor_x, f.anchor_y, f.angle_anchor_x, f.angle_anchor_y)) {
        return false;
    }
    const world_rect w = anchored(f.x, f.y, f.w, f.h, f.anchor_x, f.anchor_y);
    const double total = (double)f.angle + (ctx->camera_turned ? (double)ctx->camera_angle : 0.0);
    *angle = 360.0 - total;
    if (std::trunc(total / 360.0) == total / 360.0) {
        *dst = snapped(t.view, w);
        *centre = {f.angle_anchor_x * dst->w, (1.0f - f.angle_anchor_y) * dst->h};
    } else {
        // Turned about its own turning point, which the camera moves.
        const float scale = t.view.scale();
        const SDL_FPoint pivot = t.view.apply(w.x + f.angle_anchor_x * w.w, w.y + f.angle_anchor_y * w.h);
        const float pw = w.w * scale, ph = w.h * scale;
        *centre = {f.angle_anchor_x * pw, (1.0f - f.angle_anchor_y) * ph};
        *dst = {pivot.x - centre->x, pivot.y - centre->y, pw, ph};
    }
    if (!all_sane(dst->x, dst->y, dst->w, dst->h, centre->x, centre->y)) {
        return false;
    }
    // Far from the pass (by more than its turning reach): nothing to draw.
    const float reach = dst->w + dst->h;
    const SDL_FRect &b = ctx->pass_bounds;
    return dst->x + reach >= b.x && dst->y + reach >= b.y && dst->x - reach <= b.x + b.w &&
           dst->y - reach <= b.y + b.h;
}

void draw_rect(render_context *ctx, const rect_record &f, bool border)
{
    if (ctx->camera_on) {
        draw_rect_camera(ctx, f, border);
        return;
    }
    SDL_FRect r;
    if (!rect_area(ctx, f, &r)) {
        return;
    }
    SDL_SetRenderDrawColor(ctx->renderer, clamp_colour(f.r), clamp_colour(f.g), clamp_colour(f.b), clamp_colour(f.a));
    SDL_BlendMode mode = primitives_blend_mode(f.blendmode);
    // An opaque fill blends to exactly its own colour: unblended it gives the same
    // pixels, and the CPU renderers fill instead of blending every pixel.
    if (!border && mode == SDL_BLENDMODE_BLEND && clamp_colour(f.a) == 255) {
        mode = SDL_BLENDMODE_NONE;
    }
    SDL_SetRenderDrawBlendMode(ctx->renderer, mode);
    if (border) {
        SDL_RenderDrawRectF(ctx->renderer, &r);
    } else {
        SDL_RenderFillRectF(ctx->renderer, &r);
    }
}

void draw_line(render_context *ctx, const line_record &f)
{
    const transform t(ctx);
    const SDL_FPoint a = t.point(f.x, f.y), b = t.point(f.x2, f.y2);
    if (!all_sane(a.x, a.y, b.x, b.y)) {
        return;
    }
    SDL_SetRenderDrawColor(ctx->renderer, clamp_colour(f.r), clamp_colour(f.g), clamp_colour(f.b), clamp_colour(f.a));
    SDL_SetRenderDrawBlendMode(ctx->renderer, primitives_blend_mode(f.blendmode));
    SDL_RenderDrawLine(ctx->renderer, (int)a.x, (int)a.y, (int)b.x, (int)b.y);
}

float texture_factor(const texture_lookup &tex, int32_t percent, float render_scale)
{
    return tex.is_render_target ? render_scale : sizing_texture_factor(percent, render_scale);
}

void draw_sprite(render_context *ctx, const char *path, const sprite_record &f)
{
    const transform t(ctx, false);
    SDL_FRect r = t.rect(f.x, f.y, f.w, f.h);
    SDL_FRect camera_dst{};
    SDL_FPoint camera_centre{};
    double camera_angle = 0.0;
    if (ctx->camera_on) {
        if (!sprite_place_camera(ctx, t, f, &camera_dst, &camera_centre, &camera_angle)) {
            return;
        }
        r = camera_dst;
    }
    const texture_lookup tex = lookup_texture(ctx, path);
    if (!tex.texture || tex.width == 0 || tex.height == 0) {
        return;
    }
    const float tw = (float)tex.width, th = (float)tex.height;
    const float j = texture_factor(tex, f.texture_scale, ctx->texture_scale);

    float sx, sy, sw, sh;
    const bool tile = f.tile_x != 0.0f || f.tile_y != 0.0f || f.tile_w != -1.0f || f.tile_h != -1.0f;
    if (tile) {
        sx = f.tile_x * j;
        sy = f.tile_y * j;
        sw = f.tile_w == -1.0f ? f.tile_w : f.tile_w * j;
        sh = sw != -1.0f ? f.tile_h * j : f.tile_h;
    } else {
        sx = f.source_x * j;
        sw = f.source_w == -1.0f ? -1.0f : f.source_w * j;
        sh = sw != -1.0f ? f.source_h * j : f.source_h;
        const float source_y = f.source_y * j;
        if (source_y == 0.0f && sh == -1.0f) {
            sy = 0.0f;
        } else {
            // Source coordinates are bottom-up, like the screen's.
            sw = sw < 0 ? tw : sw;
            sh = sh < 0 ? th : sh;
            sy = th - source_y - sh;
        }
    }
    if (sw < 0) sw = tw;
    if (sh < 0) sh = th;

    if (sx >= tw || sy >= th || r.w == 0.0f || r.h == 0.0f || sw == 0.0f || sh == 0.0f) {
        return;
    }
    if (!all_sane(r.x, r.y, r.w, r.h, sx, sy, sw, sh, f.angle, f.angle_anchor_x, f.angle_anchor_y,
                  f.anchor_x, f.anchor_y)) {
        return;
    }
    if (tex.entry && !tex.entry->stretch_warned && (sy + sh > th || sx + sw > tw)) {
        log_warn("Render",
                 "* WARNING: You are rendering passed the boundaries of the =%s=.\n"
                 "This will cause stretching of the sprite.\n"
                 "=%s='s ~w~ and ~h~ are: ~w: %d, h: %d~.\n"
                 "The ~rect~ you requested was: ~x: %f, y: %f, w: %f, h: %f]~.",
                 path, path, tex.width, tex.height, (double)sx, (double)sy, (double)sw, (double)sh);
        tex.entry->stretch_warned = 1;
    }

    SDL_FRect dst{r.x - f.anchor_x * r.w, r.y + f.anchor_y * r.h, r.w, r.h};
    SDL_FPoint centre{f.angle_anchor_x * r.w, (1.0f - f.angle_anchor_y) * r.h};
    double angle = 360.0 - (double)f.angle;
    if (ctx->camera_on) {
        dst = camera_dst;
        centre = camera_centre;
        angle = camera_angle;
    }
    const SDL_Rect src{(int)sx, (int)sy, (int)sw, (int)sh};
    int flip = SDL_FLIP_NONE;
    if (f.flip_horizontally) flip |= SDL_FLIP_HORIZONTAL;
    if (f.flip_vertically) flip |= SDL_FLIP_VERTICAL;

    // SDL copies a sprite without rotation or flip as a plain copy (any whole
    // number of turns counts as none): that is the quad the batch makes.
    const bool clip = sprite_clip_needed(ctx->pass_viewport, dst);  // far beyond the target: see sprite_clip.h
    if (!clip && ctx->batch_geometry && flip == SDL_FLIP_NONE && (double)(int)(angle / 360.0) == angle / 360.0) {
        add_quad(ctx, tex.texture, tex.width, tex.height, primitives_blend_mode(f.blendmode), src, dst,
                 {clamp_colour(f.r), clamp_colour(f.g), clamp_colour(f.b), clamp_colour(f.a)});
        return;
    }
    flush_quads(ctx);
    const SDL_Color colour{clamp_colour(f.r), clamp_colour(f.g), clamp_colour(f.b), clamp_colour(f.a)};
    const SDL_BlendMode blend = primitives_blend_mode(f.blendmode);
    const SDL_Color &known = ctx->sprite_mod_colour;
    if (ctx->sprite_mod_texture != tex.texture || known.r != colour.r || known.g != colour.g ||
        known.b != colour.b || known.a != colour.a || ctx->sprite_mod_blend != blend) {
        SDL_SetTextureColorMod(tex.texture, colour.r, colour.g, colour.b);
        SDL_SetTextureAlphaMod(tex.texture, colour.a);
        SDL_SetTextureBlendMode(tex.texture, blend);
        ctx->sprite_mod_texture = tex.texture;
        ctx->sprite_mod_colour = colour;
        ctx->sprite_mod_blend = blend;
    }
    if (clip) {
        sprite_clip_draw(ctx->renderer, tex.texture, src, dst, angle, centre, flip);
        return;
    }
    SDL_RenderCopyExF(ctx->renderer, tex.texture, &src, &dst, angle, &centre, (SDL_RendererFlip)flip);
}

// A glyph from the cache; one that must be rasterised first may change a page
// that waiting quads still show, so those are drawn before.
const fontatlas_glyph *glyph_at(render_context *ctx, fontatlas *font, int32_t c, float size)
{
    if (const fontatlas_glyph *g = fontatlas_findglyph(font, c, size)) {
        return g;
    }
    flush_quads(ctx);
    return fontatlas_getglyph(font, c, size);
}

// Lifts the logical size for a run of labels (see primitives.h).
void begin_text(render_context *ctx)
{
    SDL_Renderer *renderer = ctx->renderer;
    ctx->text_scale_x = ctx->text_scale_y = 1.0f;
    SDL_RenderGetScale(renderer, &ctx->text_scale_x, &ctx->text_scale_y);
    ctx->text_viewport = SDL_Rect{};
    SDL_RenderGetViewport(renderer, &ctx->text_viewport);
    const SDL_Rect &v = ctx->text_viewport;
    SDL_Rect clip{(int)((float)v.x * ctx->text_scale_x), (int)((float)v.y * ctx->text_scale_y),
                  (int)((float)v.w * ctx->text_scale_x), (int)((float)v.h * ctx->text_scale_y)};
    if (ctx->clip_set) {
        // The clip in force, in output pixels like the viewport.
        const SDL_Rect &c = ctx->clip_rect;
        const SDL_Rect within{(int)((float)(v.x + c.x) * ctx->text_scale_x),
                              (int)((float)(v.y + c.y) * ctx->text_scale_y), (int)((float)c.w * ctx->text_scale_x),
                              (int)((float)c.h * ctx->text_scale_y)};
        if (!SDL_IntersectRect(&clip, &within, &clip)) {
            clip = {-2, -2, 1, 1};  // nothing: an empty rectangle would turn clipping off
        }
    }
    SDL_RenderSetLogicalSize(renderer, 0, 0);
    SDL_RenderSetClipRect(renderer, &clip);
    ctx->text_mode = 1;
}

// The glyphs of bytes [begin, end) of a label's text in one line from pen on the
// baseline moved down by offset, in output pixels.
void draw_glyphs(render_context *ctx, fontatlas *font, const char *text, uint32_t begin, uint32_t end, float pen,
                 float baseline, float offset, float physical, SDL_BlendMode blend, SDL_Color colour,
                 SDL_Texture **page)
{
    const bool kerning = fontatlas_has_kerning(font);
    const float phys_scale = fontatlas_get_scale(font, physical);
    const char *cursor = text + begin;
    const char *const stop = text + end;
    int32_t c = cursor < stop ? fontatlas_next_codepoint(&cursor) : 0;
    while (c != 0) {
        const int32_t n = cursor < stop ? fontatlas_next_codepoint(&cursor) : 0;
        if (const fontatlas_glyph *glyph = glyph_at(ctx, font, c, physical)) {
            if (glyph->page) {
                // Glyphs are rasterised for whole pixels: placed on the nearest one,
                // rather than on the one the renderer's truncation picks.
                const SDL_FRect dst{std::round(pen + (float)glyph->x0),
                                    std::round(baseline + (float)glyph->y0 + offset), (float)glyph->rect.w,
                                    (float)glyph->rect.h};
                if (ctx->batch_geometry) {
                    add_quad(ctx, glyph->page, font->atlas->page_width, font->atlas->page_height, blend, glyph->rect,
                             dst, colour);
                } else {
                    if (glyph->page != *page) {
                        *page = glyph->page;
                        ctx->sprite_mod_texture = nullptr;
                        SDL_SetTextureColorMod(*page, colour.r, colour.g, colour.b);
                        SDL_SetTextureAlphaMod(*page, colour.a);
                        SDL_SetTextureBlendMode(*page, blend);
                    }
                    SDL_RenderCopyF(ctx->renderer, glyph->page, &glyph->rect, &dst);
                }
            }
            pen += glyph->advance;
            if (n != 0 && kerning) {
                // The pen moves in output pixels, so the pair's kerning is taken at
                // the physical size.
                pen += fontatlas_get_kerningadvance(font, c, n, phys_scale);
            }
        }
        c = n;
    }
}

void draw_label(render_context *ctx, float x, float y, const char *text, const char *font_name,
                const label_record &f)
{
    fontatlas *font = lookup_font(ctx, font_name);
    if (!font || !text || !*text) {
        return;
    }
    const transform t(ctx);
    const SDL_FPoint anchor = t.point(x, y);

    // Each line is aligned by alignment_enum inside the block of lines; the block
    // is placed by the anchor, or else by the same alignment.
    float align = 0.0f;
    if (f.alignment_enum == 2) {
        align = 1.0f;
    } else if (f.alignment_enum == 1) {
        align = 0.5f;
    }
    const float hf = f.has_anchor_x ? f.anchor_x : align;
    float vf = 0.0f;
    if (f.has_anchor_y) {
        vf = 1.0f - f.anchor_y;
    } else if (f.vertical_alignment_enum == 0) {
        vf = 1.0f;
    } else if (f.vertical_alignment_enum == 1) {
        vf = 0.5f;
    }

    float size = fontatlas_label_size(f.size_enum, f.size_px);
    if (ctx->camera_on) {
        // Text grows with the world but stays upright; its size is taken in whole
        // units so a zooming camera reuses a few sizes of glyphs.
        size = std::round(size * ctx->camera_zoom);
        if (!(size >= 1.0f)) {
            return;
        }
    }
    const float render_scale = ctx->texture_scale;
    if (!all_sane(anchor.x, anchor.y, size, hf, vf) || size <= 0.0f || size * render_scale > 4096.0f) {
        return;  // no font size beyond a few pages makes sense; NaN or negative draws nothing
    }
    // The packer refuses these; a stream that holds them anyway draws nothing.
    if (!(f.max_width > 0.0f) || !(f.line_spacing >= 0.0f) || !sane(f.line_spacing)) {
        return;
    }

    // The lines and their widths in game units. A text of one line drawn from x
    // needs neither.
    textlayout layout{};
    textlayout_line whole{0, 0, 0.0f};
    if (f.max_width < INFINITY || hf != 0.0f || align != 0.0f || SDL_strchr(text, '\n')) {
        if (!textlayout_lines(textlayout_label_cache(ctx), font, text, size, f.max_width, &layout)) {
            return;
        }
    } else {
        whole.end = (uint32_t)SDL_strlen(text);
        layout = {&whole, 1, 0.0f};
    }

    // Glyphs are drawn at the output resolution, not scaled up from logical pixels.
    if (!ctx->text_mode) {
        flush_quads(ctx);
        begin_text(ctx);
    }
    const float rsx = ctx->text_scale_x, rsy = ctx->text_scale_y;
    const SDL_Rect &viewport = ctx->text_viewport;
    const float physical = size * rsy * render_scale;
    const float fscale = fontatlas_get_scale(font, size);
    float line_height = 0.0f;
    fontatlas_calcstringrect(font, "W", nullptr, &line_height, physical);
    // Whole pixels, kept in floats: a huge label's line height is past any int.
    // Lines follow at whole pixels too, so each is as crisp as the first.
    const float pitch = line_height * f.line_spacing;
    const float block = std::trunc(line_height) + (float)(layout.count - 1) * pitch;
    const float voffset = std::trunc(vf * -block);
    const float baseline = (float)viewport.y * rsy +
                           rsy * (anchor.y + std::trunc(fontatlas_get_ascent(font, fscale)) * render_scale);
    // Lines wholly outside the target are left out (with a line height to spare
    // for glyphs reaching past their line).
    const float clip_top = (float)viewport.y * rsy - 2.0f * line_height - baseline;
    const float clip_bottom = (float)(viewport.y + viewport.h) * rsy + line_height - baseline;

    const SDL_BlendMode blend = primitives_blend_mode(f.blendmode);
    const SDL_Color colour{clamp_colour(f.r), clamp_colour(f.g), clamp_colour(f.b), clamp_colour(f.a)};
    SDL_Texture *page = nullptr;  // the page whose colour, alpha and blend mode this label set
    for (uint32_t i = 0; i < layout.count; ++i) {
        const textlayout_line &line = layout.lines[i];
        const float offset = voffset + std::round((float)i * pitch);
        if (!sane(offset) || offset > clip_bottom) {
            break;  // this line and the ones after it are below the target
        }
        if (offset < clip_top) {
            continue;
        }
        const float left = anchor.x - (hf * layout.width - align * (layout.width - line.width)) * render_scale;
        const float pen = (float)viewport.x * rsx + rsx * left;
        draw_glyphs(ctx, font, text, line.begin, line.end, pen, baseline, offset, physical, blend, colour, &page);
    }
}

void draw_triangle(render_context *ctx, const triangle_record &f, const char *path,
                   const triangle_record_tail &tail)
{
    const transform t(ctx);
    const SDL_FPoint p[3] = {t.point(f.x, f.y), t.point(f.x2, f.y2), t.point(f.x3, f.y3)};
    const texture_lookup tex = lookup_texture(ctx, path);
    if (!tex.texture || tex.width == 0 || tex.height == 0) {
        return;
    }
    const float j = texture_factor(tex, tail.texture_scale, ctx->texture_scale);
    const float tw = (float)tex.width, th = (float)tex.height;
    const float su[3] = {tail.source_x, tail.source_x2, tail.source_x3};
    const float sv[3] = {tail.source_y, tail.source_y2, tail.source_y3};
    const SDL_Color colour{clamp_colour(f.r), clamp_colour(f.g), clamp_colour(f.b), clamp_colour(f.a)};
    SDL_Vertex v[3];
    for (int i = 0; i < 3; ++i) {
        if (!all_sane(p[i].x, p[i].y, su[i], sv[i])) {
            return;
        }
        v[i].position = p[i];
        v[i].color = colour;
        v[i].tex_coord = {su[i] * j / tw, 1.0f - sv[i] * j / th};
    }
    SDL_SetRenderDrawBlendMode(ctx->renderer, primitives_blend_mode(tail.blendmode));
    SDL_SetTextureBlendMode(tex.texture, primitives_blend_mode(tail.blendmode));
    ctx->sprite_mod_texture = nullptr;
    triangle_clip_draw(ctx->renderer, tex.texture, v);  // see triangle_clip.h
}

// ---- Shapes ----------------------------------------------------------------------

// The most trapezoids one polygon may be cut into; a polygon that needs more
// (hundreds of thousands of crossings) is not drawn.
constexpr int polygon_max_pieces = 100000;

void draw_circle(render_context *ctx, const circle_record &f)
{
    if (!all_sane(f.x, f.y, f.radius, f.radius_y, f.thickness, f.start_angle, f.end_angle) || !(f.radius > 0.0f) ||
        !(f.radius_y > 0.0f)) {
        return;
    }
    float start = 0.0f, sweep = 360.0f;
    if (!f.full) {
        start = f.start_angle;
        sweep = f.end_angle - f.start_angle;
        if (sweep < 0.0f) {
            sweep = std::fmod(sweep, 360.0f) + 360.0f;  // counter-clockwise round to the end
        }
        if (sweep == 0.0f) {
            return;
        }
    }
    const float thickness = f.filled ? 0.0f : f.thickness;
    if (!f.filled && !(thickness > 0.0f)) {
        return;
    }
    const transform t(ctx);
    const SDL_Color colour = record_colour(f.r, f.g, f.b, f.a);
    const shape_ellipse e{f.x, f.y, f.radius, f.radius_y, start, sweep, thickness};
    add_shape(ctx, f.blendmode, [&](shape_mesh &mesh, shape_scratch &) { shapes_ellipse(mesh, t.view, e, colour); });
}

void draw_polygon(render_context *ctx, const polygon_record &f, const uint8_t *xy)
{
    quad_batch *q = batch_for(ctx, nullptr, primitives_blend_mode(f.blendmode));
    if (!q) {
        return;
    }
    const transform t(ctx);
    q->points.resize((size_t)f.point_count);
    for (int32_t i = 0; i < f.point_count; ++i) {
        float world[2];
        SDL_memcpy(world, xy + (size_t)i * sizeof world, sizeof world);
        const SDL_FPoint p = t.view.apply(world[0], world[1]);
        if (!all_sane(world[0], world[1], p.x, p.y)) {
            return;
        }
        q->points[(size_t)i] = p;
    }
    const SDL_Color colour = record_colour(f.r, f.g, f.b, f.a);
    const size_t first_vertex = q->mesh.vertices.size(), first_index = q->mesh.indices.size();
    if (f.filled) {
        if (!shapes_polygon_fill(q->mesh, q->scratch, q->points.data(), f.point_count, colour, polygon_max_pieces) &&
            ctx->log_counters[limit_polygon_complex] == 0) {
            ctx->log_counters[limit_polygon_complex] = 1;
            log_warn("Render", "* WARNING: A polygon of %d points crosses itself too often to be filled; it was not "
                               "drawn.\n(This warning is shown once.)",
                     (int)f.point_count);
        }
    } else {
        if (!sane(f.thickness) || !(f.thickness > 0.0f)) {
            return;
        }
        const float width = std::max(f.thickness * t.view.scale(), 1.0f);
        shapes_polygon_outline(q->mesh, q->scratch, q->points.data(), f.point_count, width, colour);
    }
    shapes_clip(q->mesh, q->scratch, first_vertex, first_index, ctx->pass_bounds);
}

void draw_thick_line(render_context *ctx, const thick_line_record &f)
{
    const transform t(ctx);
    const SDL_FPoint a = t.point(f.x, f.y), b = t.point(f.x2, f.y2);
    if (!all_sane(a.x, a.y, b.x, b.y, f.width) || !(f.width > 0.0f)) {
        return;
    }
    const float width = std::max(f.width * t.view.scale(), 1.0f);
    const SDL_Color colour = record_colour(f.r, f.g, f.b, f.a);
    add_shape(ctx, f.blendmode,
              [&](shape_mesh &mesh, shape_scratch &) { shapes_thick_line(mesh, a, b, width, f.cap, colour); });
}

void draw_rounded_rect(render_context *ctx, const rounded_rect_record &f)
{
    const rect_record &r = f.rect;
    const world_rect w = anchored(r.x, r.y, r.w, r.h, r.anchor_x, r.anchor_y);
    if (!all_sane(w.x, w.y, w.w, w.h, f.corner_radius) || w.w == 0.0f || w.h == 0.0f) {
        return;
    }
    const transform t(ctx);
    const SDL_Color colour = record_colour(r.r, r.g, r.b, r.a);
    // A border is one unit wide, as the outline of a plain one is.
    const float thickness = f.border ? 1.0f : 0.0f;
    add_shape(ctx, r.blendmode, [&](shape_mesh &mesh, shape_scratch &) {
        shapes_rounded_rect(mesh, t.view, w.x, w.y, w.w, w.h, std::max(f.corner_radius, 0.0f), thickness, colour);
    });
}

// ---- Pass state: the camera and the clips ------------------------------------

void set_camera(render_context *ctx, const camera_record &c)
{
    ctx->camera_on = (c.flags & camera_active) != 0;
    ctx->camera_hidden = 0;
    if (!ctx->camera_on) {
        return;
    }
    if (!all_sane(c.x, c.y, c.angle, c.zoom) || !(c.zoom > 0.0f)) {
        ctx->camera_hidden = 1;  // no view of the world to draw
        return;
    }
    // The pass's centre in its own game coordinates, where the world point goes.
    const double s = ctx->texture_scale;
    const bool screen = on_screen(ctx);
    const double ox = screen ? ctx->letterbox_offset_x : 0, oy = screen ? ctx->letterbox_offset_y : 0;
    const double origin_x = ctx->current_origin_x, flip_height = ctx->flip_height;
    const double centre_x = ctx->pass_width / 2.0 - origin_x, centre_y = flip_height - ctx->pass_height / 2.0;
    const double wx = (c.flags & camera_has_x) ? c.x : centre_x, wy = (c.flags & camera_has_y) ? c.y : centre_y;
    const float turn = std::fmod(c.angle, 360.0f);
    const double radians = (double)turn * 3.14159265358979323846 / 180.0;
    const double cosine = turn == 0.0f ? 1.0 : std::cos(radians), sine = turn == 0.0f ? 0.0 : std::sin(radians);
    const double z = c.zoom;
    // Turned and scaled about the world point, moved to the centre, then the
    // pass's own mapping with y downwards.
    double *m = ctx->camera_view;
    m[0] = s * z * cosine;
    m[1] = -s * z * sine;
    m[2] = -s * z * sine;
    m[3] = -s * z * cosine;
    m[4] = s * (centre_x + origin_x) + ox - s * z * (cosine * wx - sine * wy);
    m[5] = s * (flip_height - centre_y) + oy + s * z * (sine * wx + cosine * wy);
    ctx->camera_zoom = c.zoom;
    ctx->camera_angle = turn;
    ctx->camera_turned = turn != 0.0f;
}

// Whole render units, within what an int holds.
int whole(float v)
{
    return (int)std::lround(std::clamp(v, -coordinate_limit, coordinate_limit));
}

void set_clip(render_context *ctx, const clip_record &c)
{
    const bool pass = c.scope == clip_scope_pass;
    int &on = pass ? ctx->clip_pass_on : ctx->clip_primitive_on;
    SDL_Rect &rect = pass ? ctx->clip_pass : ctx->clip_primitive;
    on = c.active != 0;
    if (on) {
        rect = {0, 0, 0, 0};  // an unusable clip leaves nothing
        if (all_sane(c.x, c.y, c.w, c.h) && c.w > 0.0f && c.h > 0.0f) {
            const transform t(ctx);
            float x0, y0, x1, y1;
            if (!pass && t.camera) {
                // Under a turned camera, the upright bounds of the turned clip.
                SDL_FPoint p[4];
                corners(t.view, {c.x, c.y, c.w, c.h}, p);
                x0 = std::min({p[0].x, p[1].x, p[2].x, p[3].x});
                x1 = std::max({p[0].x, p[1].x, p[2].x, p[3].x});
                y0 = std::min({p[0].y, p[1].y, p[2].y, p[3].y});
                y1 = std::max({p[0].y, p[1].y, p[2].y, p[3].y});
            } else {
                const SDL_FRect r = t.rect(c.x, c.y, c.w, c.h);
                x0 = r.x, y0 = r.y, x1 = r.x + r.w, y1 = r.y + r.h;
            }
            if (all_sane(x0, y0, x1, y1)) {
                rect = {whole(x0), whole(y0), whole(x1) - whole(x0), whole(y1) - whole(y0)};
            }
        }
    }
    SDL_Rect both;
    const bool pass_empty = ctx->clip_pass_on && SDL_RectEmpty(&ctx->clip_pass);
    const bool primitive_empty = ctx->clip_primitive_on && SDL_RectEmpty(&ctx->clip_primitive);
    ctx->clip_nothing = pass_empty || primitive_empty ||
                        (ctx->clip_pass_on && ctx->clip_primitive_on &&
                         !SDL_IntersectRect(&ctx->clip_pass, &ctx->clip_primitive, &both));
}

}  // namespace

bool primitives_solid_fills_screen(render_context *ctx, const rect_record &f, SDL_Color *colour)
{
    SDL_Renderer *renderer = ctx->renderer;
    const SDL_BlendMode mode = primitives_blend_mode(f.blendmode);
    if (!ctx->grid_set || ctx->current_target || clamp_colour(f.a) != 255 ||
        (mode != SDL_BLENDMODE_BLEND && mode != SDL_BLENDMODE_NONE) || SDL_RenderIsClipEnabled(renderer)) {
        return false;
    }
    SDL_FRect r;
    if (!rect_area(ctx, f, &r)) {
        return false;
    }
    // A clear reaches every pixel of the window, also bars SDL keeps around a
    // viewport of another aspect ratio: only a viewport over the whole window and
    // a rectangle over the whole viewport paint the same pixels.
    SDL_Rect viewport;
    float scale_x = 1.0f, scale_y = 1.0f;
    int out_w = 0, out_h = 0;
    SDL_RenderGetViewport(renderer, &viewport);
    SDL_RenderGetScale(renderer, &scale_x, &scale_y);
    if (SDL_GetRendererOutputSize(renderer, &out_w, &out_h) != 0 || viewport.x != 0 || viewport.y != 0 ||
        (float)viewport.w * scale_x < (float)out_w || (float)viewport.h * scale_y < (float)out_h) {
        return false;
    }
    if (r.x > 0.0f || r.y > 0.0f || r.x + r.w < (float)viewport.w || r.y + r.h < (float)viewport.h) {
        return false;
    }
    *colour = {clamp_colour(f.r), clamp_colour(f.g), clamp_colour(f.b), 255};
    return true;
}

SDL_BlendMode primitives_blend_mode(int32_t blendmode)
{
    switch (blendmode) {
    case 0: return SDL_BLENDMODE_NONE;
    case 2: return SDL_BLENDMODE_ADD;
    case 3: return SDL_BLENDMODE_MOD;
    case 4: return SDL_BLENDMODE_MUL;
    default: return SDL_BLENDMODE_BLEND;
    }
}

bool primitives_read(threadstream *s, void *out, uint64_t bytes)
{
    if (s->error || s->read_pos > s->size || s->size - s->read_pos < bytes) {
        s->error = 1;
        return false;
    }
    SDL_memcpy(out, s->data + s->read_pos, bytes);
    s->read_pos += bytes;
    return true;
}

// Ends a run of labels (see primitives.h).
static void end_text(render_context *ctx)
{
    if (!ctx->text_mode) {
        return;
    }
    flush_quads(ctx);
    ctx->text_mode = 0;
    // Inside a named target the lifted size and the clip to the whole target draw
    // as the target's own state does; selecting another target resets both.
    if (ctx->current_target == nullptr) {
        SDL_RenderSetLogicalSize(ctx->renderer, ctx->native_render_width, ctx->native_render_height);
        // After the size: SDL scales a clip rectangle when it is set.
        SDL_RenderSetClipRect(ctx->renderer, ctx->clip_set ? &ctx->clip_rect : nullptr);
    }
    SDL_RenderGetViewport(ctx->renderer, &ctx->pass_viewport);
}

void primitives_flush(render_context *ctx)
{
    flush_quads(ctx);
    end_text(ctx);
}

void primitives_release(render_context *ctx)
{
    delete ctx->quads;
    ctx->quads = nullptr;
    textlayout_release(ctx);
}

// Gives the renderer the clip the records ask for, before something is drawn.
// What was batched under the old clip is drawn first; a run of labels ends (the
// next label starts one under the new clip).
static void apply_clip(render_context *ctx)
{
    SDL_Rect want{};
    const bool on = ctx->clip_pass_on || ctx->clip_primitive_on;
    if (ctx->clip_pass_on && ctx->clip_primitive_on) {
        SDL_IntersectRect(&ctx->clip_pass, &ctx->clip_primitive, &want);
    } else if (on) {
        want = ctx->clip_pass_on ? ctx->clip_pass : ctx->clip_primitive;
    }
    if (on == (ctx->clip_set != 0) && (!on || SDL_RectEquals(&want, &ctx->clip_rect))) {
        return;
    }
    primitives_flush(ctx);
    ctx->clip_set = on;
    ctx->clip_rect = want;
    SDL_RenderSetClipRect(ctx->renderer, on ? &want : nullptr);
}

void primitives_begin_pass(render_context *ctx, int width, int height)
{
    ctx->pass_width = width;
    ctx->pass_height = height;
    int w = ctx->native_render_width, h = ctx->native_render_height;
    if (!on_screen(ctx)) {
        SDL_QueryTexture(ctx->current_target, nullptr, nullptr, &w, &h);
    }
    ctx->pass_bounds = {0.0f, 0.0f, (float)w, (float)h};
    SDL_RenderGetViewport(ctx->renderer, &ctx->pass_viewport);
    ctx->sprite_mod_texture = nullptr;  // textures may have come and gone between passes
    ctx->camera_on = ctx->camera_hidden = ctx->camera_turned = 0;
    ctx->clip_pass_on = ctx->clip_primitive_on = ctx->clip_nothing = 0;
}

void primitives_end_pass(render_context *ctx)
{
    primitives_flush(ctx);
    if (ctx->clip_set) {
        SDL_RenderSetClipRect(ctx->renderer, nullptr);
        ctx->clip_set = 0;
    }
    ctx->camera_on = ctx->camera_hidden = 0;
    ctx->clip_pass_on = ctx->clip_primitive_on = ctx->clip_nothing = 0;
}

// Reads a polygon's fixed fields and points (in place in the stream).
static bool read_polygon(threadstream *s, polygon_record *f, const uint8_t **xy)
{
    if (!primitives_read(s, f, sizeof(*f))) {
        return false;
    }
    const uint64_t bytes = (uint64_t)std::max(f->point_count, 0) * 2 * sizeof(float);
    if (f->point_count < 0 || f->point_count > record_polygon_max_points || s->size - s->read_pos < bytes) {
        s->error = 1;
        return false;
    }
    *xy = s->data + s->read_pos;
    s->read_pos += bytes;
    return true;
}

int primitives_draw(render_context *ctx, threadstream *s, int32_t code, bool skip)
{
    // The camera and the clips only change what later records do.
    if (code == record_camera) {
        camera_record f;
        if (!primitives_read(s, &f, sizeof(f))) return 0;
        set_camera(ctx, f);
        return 1;
    }
    if (code == record_clip) {
        clip_record f;
        if (!primitives_read(s, &f, sizeof(f))) return 0;
        set_clip(ctx, f);
        return 1;
    }
    // Labels keep a run of labels going, sprites a run of quads and shapes a run
    // of triangles; anything else draws with the renderer's own state.
    const bool shape = code == record_circle || code == record_polygon || code == record_thick_line ||
                       code == record_rounded_rect;
    if (code == record_sprite || shape) {
        end_text(ctx);
    } else if (code != record_label) {
        primitives_flush(ctx);
    }
    // Nothing is visible before the first set_grid record: the transform maps
    // every coordinate and size to 0. A clip with nothing inside or a camera
    // without a usable view leaves nothing either.
    const bool draw = !skip && ctx->grid_set && !ctx->clip_nothing && !ctx->camera_hidden;
    if (draw && code != record_end_pass) {
        apply_clip(ctx);
    }
    switch (code) {
    case record_solid:
    case record_border: {
        rect_record f;
        if (!primitives_read(s, &f, sizeof(f))) return 0;
        if (draw) draw_rect(ctx, f, code == record_border);
        return 1;
    }
    case record_sprite: {
        const char *path = nullptr;
        sprite_record f;
        if (!read_string(s, &path) || !primitives_read(s, &f, sizeof(f))) return 0;
        if (draw) draw_sprite(ctx, path, f);
        return 1;
    }
    case record_label: {
        float xyz[3];
        const char *text = nullptr, *font = nullptr;
        label_record f;
        if (!primitives_read(s, xyz, sizeof(xyz)) || !read_string(s, &text) || !read_string(s, &font) ||
            !primitives_read(s, &f, sizeof(f))) {
            return 0;
        }
        if (draw) draw_label(ctx, xyz[0], xyz[1], text, font, f);
        return 1;
    }
    case record_line: {
        line_record f;
        if (!primitives_read(s, &f, sizeof(f))) return 0;
        if (draw) draw_line(ctx, f);
        return 1;
    }
    case record_triangle: {
        triangle_record f;
        const char *path = nullptr;
        triangle_record_tail tail;
        if (!primitives_read(s, &f, sizeof(f)) || !read_string(s, &path) || !primitives_read(s, &tail, sizeof(tail))) {
            return 0;
        }
        if (draw) draw_triangle(ctx, f, path, tail);
        return 1;
    }
    case record_circle: {
        circle_record f;
        if (!primitives_read(s, &f, sizeof(f))) return 0;
        if (draw) draw_circle(ctx, f);
        return 1;
    }
    case record_polygon: {
        polygon_record f;
        const uint8_t *xy = nullptr;
        if (!read_polygon(s, &f, &xy)) return 0;
        if (draw) draw_polygon(ctx, f, xy);
        return 1;
    }
    case record_thick_line: {
        thick_line_record f;
        if (!primitives_read(s, &f, sizeof(f))) return 0;
        if (draw) draw_thick_line(ctx, f);
        return 1;
    }
    case record_rounded_rect: {
        rounded_rect_record f;
        if (!primitives_read(s, &f, sizeof(f))) return 0;
        if (draw) draw_rounded_rect(ctx, f);
        return 1;
    }
    default:
        return 1;  // unknown codes inside a pass are a single word
    }
}
