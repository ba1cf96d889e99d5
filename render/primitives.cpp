#include "render/primitives.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "common/strings.h"
#include "log/log.h"
#include "render/fontatlas.h"
#include "render/context.h"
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
    return std::isfinite(v) && std::fabs(v) <= coordinate_limit;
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

// The pass's coordinate transform.
struct transform {
    float origin_x, flip_height, scale, ox, oy;

    explicit transform(const render_context *ctx)
    {
        // The screenshot canvas holds a screen pass, letterbox offsets included.
        const bool screen = ctx->current_target == nullptr || ctx->current_target == ctx->screenshot_canvas;
        origin_x = (float)ctx->current_origin_x;
        flip_height = (float)ctx->flip_height;
        scale = ctx->texture_scale;
        ox = screen ? (float)ctx->letterbox_offset_x : 0.0f;
        oy = screen ? (float)ctx->letterbox_offset_y : 0.0f;
    }

    SDL_FPoint point(float x, float y) const
    {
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

// Quads waiting to be handed to SDL as one geometry call (GL renderers only).
struct quad_batch {
    SDL_Texture *texture = nullptr;
    SDL_BlendMode blend = SDL_BLENDMODE_NONE;
    std::vector<SDL_Vertex> vertices;  // capacity kept from frame to frame
    std::vector<int> indices;
};

namespace {

void flush_quads(render_context *ctx)
{
    quad_batch *q = ctx->quads;
    if (!q || q->vertices.empty()) {
        return;
    }
    // The vertices carry the colour and alpha (SDL's geometry call does not apply
    // the texture's modulation); the blend mode is the texture's.
    SDL_SetTextureBlendMode(q->texture, q->blend);
    SDL_RenderGeometry(ctx->renderer, q->texture, q->vertices.data(), (int)q->vertices.size(), q->indices.data(),
                       (int)q->indices.size());
    q->vertices.clear();
    q->indices.clear();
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
    if (!ctx->quads) {
        ctx->quads = new (std::nothrow) quad_batch;
        if (!ctx->quads) {
            return;
        }
    }
    quad_batch *q = ctx->quads;
    if (!q->vertices.empty() && (q->texture != texture || q->blend != blend)) {
        flush_quads(ctx);
    }
    q->texture = texture;
    q->blend = blend;
    const float minu = (float)source.x / (float)tw, minv = (float)source.y / (float)th;
    const float maxu = (float)(source.x + source.w) / (float)tw, maxv = (float)(source.y + source.h) / (float)th;
    const float minx = dst.x, miny = dst.y, maxx = dst.x + dst.w, maxy = dst.y + dst.h;
    const size_t base = q->vertices.size(), first = q->indices.size();
    q->vertices.resize(base + 4);
    q->indices.resize(first + 6);
    SDL_Vertex *v = &q->vertices[base];
    v[0] = {{minx, miny}, colour, {minu, minv}};
    v[1] = {{maxx, miny}, colour, {maxu, minv}};
    v[2] = {{maxx, maxy}, colour, {maxu, maxv}};
    v[3] = {{minx, maxy}, colour, {minu, maxv}};
    int *index = &q->indices[first];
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

void draw_rect(render_context *ctx, const rect_record &f, bool border)
{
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
    const transform t(ctx);
    const SDL_FRect r = t.rect(f.x, f.y, f.w, f.h);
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

    const SDL_FRect dst{r.x - f.anchor_x * r.w, r.y + f.anchor_y * r.h, r.w, r.h};
    const SDL_FPoint centre{f.angle_anchor_x * r.w, (1.0f - f.angle_anchor_y) * r.h};
    const SDL_Rect src{(int)sx, (int)sy, (int)sw, (int)sh};
    int flip = SDL_FLIP_NONE;
    if (f.flip_horizontally) flip |= SDL_FLIP_HORIZONTAL;
    if (f.flip_vertically) flip |= SDL_FLIP_VERTICAL;

    // SDL copies a sprite without rotation or flip as a plain copy (any whole
    // number of turns counts as none): that is the quad the batch makes.
    const double angle = 360.0 - (double)f.angle;
    const bool clip = sprite_clip_needed(ctx->renderer, dst);  // far beyond the target: see sprite_clip.h
    if (!clip && ctx->batch_geometry && flip == SDL_FLIP_NONE && (double)(int)(angle / 360.0) == angle / 360.0) {
        add_quad(ctx, tex.texture, tex.width, tex.height, primitives_blend_mode(f.blendmode), src, dst,
                 {clamp_colour(f.r), clamp_colour(f.g), clamp_colour(f.b), clamp_colour(f.a)});
        return;
    }
    flush_quads(ctx);
    SDL_SetTextureColorMod(tex.texture, clamp_colour(f.r), clamp_colour(f.g), clamp_colour(f.b));
    SDL_SetTextureAlphaMod(tex.texture, clamp_colour(f.a));
    SDL_SetTextureBlendMode(tex.texture, primitives_blend_mode(f.blendmode));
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
    const SDL_Rect clip{(int)((float)v.x * ctx->text_scale_x), (int)((float)v.y * ctx->text_scale_y),
                        (int)((float)v.w * ctx->text_scale_x), (int)((float)v.h * ctx->text_scale_y)};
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

    const float size = fontatlas_label_size(f.size_enum, f.size_px);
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
    triangle_clip_draw(ctx->renderer, tex.texture, v);  // see triangle_clip.h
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
        SDL_RenderSetClipRect(ctx->renderer, nullptr);
        SDL_RenderSetLogicalSize(ctx->renderer, ctx->native_render_width, ctx->native_render_height);
    }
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

int primitives_draw(render_context *ctx, threadstream *s, int32_t code, bool skip)
{
    // Labels keep a run of labels going, sprites a run of quads; anything else
    // draws with the renderer's own state.
    if (code == record_sprite) {
        end_text(ctx);
    } else if (code != record_label) {
        primitives_flush(ctx);
    }
    // Nothing is visible before the first set_grid record: the transform maps
    // every coordinate and size to 0.
    const bool draw = !skip && ctx->grid_set;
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
    default:
        return 1;  // unknown codes inside a pass are a single word
    }
}
