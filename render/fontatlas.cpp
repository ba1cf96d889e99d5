#include "render/fontatlas.h"

#include <physfs.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <vector>

#include "fs/filehelpers.h"
#include "common/strings.h"
#include "log/log.h"
#include "render/font_check.h"
#include "render/context.h"
#include "render/texture.h"
#include "render/truetype.h"

namespace {

constexpr int page_cap = 1024;

uint16_t be16(const uint8_t *p) { return (uint16_t)((p[0] << 8) | p[1]); }

uint64_t size_key(float size)
{
    return (uint64_t)(size * 10000.0f);
}

uint64_t glyph_key(int32_t codepoint, float size)
{
    return ((uint64_t)(uint32_t)codepoint << 32) | (size_key(size) & 0xFFFFFFFFu);
}

// Sizes that can become a glyph key and a bitmap: positive, finite, and below the
// point where (size * 10000) no longer fits the key's 32 bits.
bool size_usable(float size)
{
    return std::isfinite(size) && size > 0.0f && size < 400000.0f;
}

// The glyph of a code point, 0 when the font has none. The character map may
// name glyphs the font does not have; the parser would read their metrics from
// outside the file.
int glyph_of(const fontatlas *f, int32_t codepoint)
{
    const int index = stbtt_FindGlyphIndex(&f->info, codepoint);
    return index > 0 && index < f->glyph_count ? index : 0;
}

// The glyph of a code point and its advance in font units (0 and 0 for none).
// Code points below 128 are looked up once per font.
int glyph_metrics(const fontatlas *f, int32_t codepoint, int *advance)
{
    SDL_atomic_t *known = codepoint >= 0 && codepoint < 128 ? &const_cast<fontatlas *>(f)->ascii_metrics[codepoint]
                                                             : nullptr;
    if (known) {
        if (const int packed = SDL_AtomicGet(known)) {
            *advance = (packed - 1) & 0xFFFF;
            return (packed - 1) >> 16;
        }
    }
    const int index = glyph_of(f, codepoint);
    int units = 0, lsb = 0;
    if (index) {
        stbtt_GetGlyphHMetrics(&f->info, index, &units, &lsb);
    }
    *advance = units;
    if (known && index < 0x8000 && units >= 0 && units <= 0xFFFF) {
        SDL_AtomicSet(known, ((index << 16) | units) + 1);
    }
    return index;
}

// The kerning of a pair in font units; the pairs below 128 are looked up once
// per font (clamped to 16 bits: no font kerns by half an em-square of 32,768).
int kerning_of(const fontatlas *f, int32_t c1, int32_t c2)
{
    constexpr int side = fontatlas_kern_table_side;
    if (!f->kern_pairs || c1 < 0 || c2 < 0 || c1 >= side || c2 >= side) {
        return stbtt_GetGlyphKernAdvance(&f->info, glyph_of(f, c1), glyph_of(f, c2));
    }
    // Threads that measure at once may both look a pair up and store the same
    // value; the compiler's atomic built-ins, since the web build's standard
    // library has no std::atomic_ref.
    int16_t *kern = &f->kern_pairs[c1 * side + c2];
    int16_t units = __atomic_load_n(kern, __ATOMIC_RELAXED);
    if (units == fontatlas_kern_unknown) {
        const int looked_up = stbtt_GetGlyphKernAdvance(&f->info, glyph_of(f, c1), glyph_of(f, c2));
        units = (int16_t)std::clamp(looked_up, INT16_MIN + 1, (int)INT16_MAX);
        __atomic_store_n(kern, units, __ATOMIC_RELAXED);
    }
    return units;
}

fontatlas_glyph *find_glyph(const fontatlas *f, uint64_t key)
{
    for (fontatlas_glyph *g = f->atlas->buckets[fontatlas_bucket(key)]; g; g = g->next) {
        if (g->key == key) {
            return g;
        }
    }
    return nullptr;
}

// Makes every pixel of a page transparent and its skyline one empty segment: the
// packer leaves the borders between glyphs unwritten.
void reset_page(fontatlas_atlas *atlas, fontatlas_page *page)
{
    std::vector<uint32_t> clear((size_t)atlas->page_width * 64, 0);
    for (int y = 0; y < atlas->page_height; y += 64) {
        SDL_Rect r{0, y, atlas->page_width, std::min(64, atlas->page_height - y)};
        SDL_UpdateTexture(page->texture, &r, clear.data(), atlas->page_width * 4);
    }
    page->segment_count = 1;
    page->skyline[0] = {0, 0, atlas->page_width};
}

fontatlas_page *new_page(fontatlas_atlas *atlas)
{
    if (atlas->page_width == 0) {
        SDL_RendererInfo info{};
        int w = 2048, h = 2048;
        if (atlas->renderer && SDL_GetRendererInfo(atlas->renderer, &info) == 0) {
            w = info.max_texture_width ? info.max_texture_width : 2048;
            h = info.max_texture_height ? info.max_texture_height : 2048;
        }
        atlas->page_width = std::min(w, page_cap);
        atlas->page_height = std::min(h, page_cap);
    }
    auto *page = (fontatlas_page *)SDL_calloc(1, sizeof(fontatlas_page));
    if (!page) {
        return nullptr;
    }
    page->skyline = (fontatlas_segment *)SDL_malloc(sizeof(fontatlas_segment) * 16);
    page->texture = SDL_CreateTexture(atlas->renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC,
                                      atlas->page_width, atlas->page_height);
    if (!page->skyline || !page->texture) {
        if (page->texture) SDL_DestroyTexture(page->texture);
        SDL_free(page->skyline);
        SDL_free(page);
        return nullptr;
    }
    SDL_SetTextureBlendMode(page->texture, SDL_BLENDMODE_BLEND);
    page->segment_capacity = 16;
    reset_page(atlas, page);
    page->last_used = ++atlas->clock;
    page->next = atlas->pages;
    atlas->pages = page;
    ++atlas->page_count;
    return page;
}

// ---- Use order ----------------------------------------------------------------

void lru_unlink(fontatlas_atlas *atlas, fontatlas_glyph *g)
{
    (g->lru_prev ? g->lru_prev->lru_next : atlas->lru_head) = g->lru_next;
    (g->lru_next ? g->lru_next->lru_prev : atlas->lru_tail) = g->lru_prev;
    g->lru_prev = g->lru_next = nullptr;
}

void lru_push_front(fontatlas_atlas *atlas, fontatlas_glyph *g)
{
    g->lru_prev = nullptr;
    g->lru_next = atlas->lru_head;
    (atlas->lru_head ? atlas->lru_head->lru_prev : atlas->lru_tail) = g;
    atlas->lru_head = g;
}

// A glyph was used: it and its page become the most recently used.
void touch(fontatlas_atlas *atlas, fontatlas_glyph *g)
{
    if (atlas->lru_head != g) {
        lru_unlink(atlas, g);
        lru_push_front(atlas, g);
    }
    if (g->owner) {
        g->owner->last_used = ++atlas->clock;
    }
}

// Drops every cached glyph for which drop(glyph) is true.
template <typename Pred>
void drop_glyphs(fontatlas_atlas *atlas, Pred drop)
{
    for (fontatlas_glyph *&head : atlas->buckets) {
        for (fontatlas_glyph **link = &head; *link;) {
            fontatlas_glyph *g = *link;
            if (drop(g)) {
                *link = g->next;
                lru_unlink(atlas, g);
                SDL_free(g);
                --atlas->glyph_count;
            } else {
                link = &g->next;
            }
        }
    }
}

// Past the page budget: the page used longest ago loses its glyphs and is reused
// as the newest page.
fontatlas_page *recycle_page(fontatlas_atlas *atlas)
{
    fontatlas_page **oldest = nullptr;
    for (fontatlas_page **link = &atlas->pages; *link; link = &(*link)->next) {
        if (!oldest || (*link)->last_used < (*oldest)->last_used) {
            oldest = link;
        }
    }
    if (!oldest) {
        return nullptr;
    }
    fontatlas_page *page = *oldest;
    drop_glyphs(atlas, [page](const fontatlas_glyph *g) { return g->owner == page; });
    *oldest = page->next;
    reset_page(atlas, page);
    page->last_used = ++atlas->clock;
    page->next = atlas->pages;
    atlas->pages = page;
    return page;
}

// Past the glyph budget: the glyphs used longest ago are dropped (their space on
// a page is reclaimed when that page is reused).
void trim_glyphs(fontatlas_atlas *atlas)
{
    while (atlas->glyph_count > fontatlas_max_glyphs && atlas->lru_tail) {
        fontatlas_glyph *victim = atlas->lru_tail;
        fontatlas_glyph **link = &atlas->buckets[fontatlas_bucket(victim->key)];
        while (*link && *link != victim) {
            link = &(*link)->next;
        }
        if (*link) {
            *link = victim->next;
        }
        lru_unlink(atlas, victim);
        SDL_free(victim);
        --atlas->glyph_count;
    }
}

// Finds the best place on a page for a (w + 2) x (h + 2) box: the lowest top, then
// the narrower start segment. Returns the start segment index or -1.
int skyline_find(const fontatlas_page *page, int page_w, int page_h, int bw, int bh, int *out_x,
                 int *out_y)
{
    int best = -1, best_top = 0, best_width = 0;
    for (int i = 0; i < page->segment_count; ++i) {
        const int x = page->skyline[i].x;
        if (x + bw > page_w) {
            continue;
        }
        int y = 0;
        for (int j = i; j < page->segment_count && page->skyline[j].x < x + bw; ++j) {
            y = std::max(y, page->skyline[j].y);
        }
        const int top = y + bh;
        if (top > page_h) {
            continue;
        }
        if (best < 0 || top < best_top || (top == best_top && page->skyline[i].width < best_width)) {
            best = i;
            best_top = top;
            best_width = page->skyline[i].width;
            *out_x = x;
            *out_y = y;
        }
    }
    return best;
}

bool skyline_insert(fontatlas_page *page, int index, int x, int top, int bw)
{
    if (page->segment_count + 1 > page->segment_capacity) {
        const int cap = page->segment_capacity * 2;
        auto *grown = (fontatlas_segment *)SDL_realloc(page->skyline, sizeof(fontatlas_segment) * cap);
        if (!grown) {
            return false;
        }
        page->skyline = grown;
        page->segment_capacity = cap;
    }
    fontatlas_segment *s = page->skyline;
    SDL_memmove(&s[index + 1], &s[index], sizeof(fontatlas_segment) * (page->segment_count - index));
    s[index] = {x, top, bw};
    ++page->segment_count;
    // Trim or remove the segments the new one covers.
    const int end = x + bw;
    int i = index + 1;
    while (i < page->segment_count && s[i].x < end) {
        const int seg_end = s[i].x + s[i].width;
        if (seg_end <= end) {
            SDL_memmove(&s[i], &s[i + 1], sizeof(fontatlas_segment) * (page->segment_count - i - 1));
            --page->segment_count;
        } else {
            s[i].width = seg_end - end;
            s[i].x = end;
            break;
        }
    }
    // Merge neighbours of equal height.
    for (int j = 0; j + 1 < page->segment_count;) {
        if (s[j].y == s[j + 1].y) {
            s[j].width += s[j + 1].width;
            SDL_memmove(&s[j + 1], &s[j + 2], sizeof(fontatlas_segment) * (page->segment_count - j - 2));
            --page->segment_count;
        } else {
            ++j;
        }
    }
    return true;
}

struct rendered_glyph {
    fontatlas_glyph *glyph;
    uint32_t *pixels;  // w x h, null for empty glyphs
    int w, h;
};

void pack_glyph(fontatlas_atlas *atlas, rendered_glyph &r)
{
    const int bw = r.w + 2, bh = r.h + 2;
    if (r.w == 0 || r.h == 0 || !r.pixels) {
        return;  // nothing to draw: metrics only
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        for (fontatlas_page *page = atlas->pages; page; page = page->next) {
            int x = 0, y = 0;
            const int index = skyline_find(page, atlas->page_width, atlas->page_height, bw, bh, &x, &y);
            if (index < 0) {
                continue;
            }
            if (!skyline_insert(page, index, x, y + bh, bw)) {
                return;
            }
            SDL_Rect rect{x + 1, y + 1, r.w, r.h};
            SDL_UpdateTexture(page->texture, &rect, r.pixels, r.w * 4);
            r.glyph->page = page->texture;
            r.glyph->rect = rect;
            r.glyph->owner = page;
            page->last_used = ++atlas->clock;
            return;
        }
        if (!(atlas->page_count < fontatlas_max_pages ? new_page(atlas) : recycle_page(atlas))) {
            return;
        }
    }
}

// A glyph edge in pixels. At an absurd scale (a font whose ascender meets its
// descender, a huge label) it is past any int: such a glyph is far too big for
// a page and is never rasterised, and the value only has to stay defined.
int pixel_edge(float v)
{
    if (!(v == v)) {
        return 0;
    }
    return (int)std::clamp(v, -1.0e9f, 1.0e9f);
}

}  // namespace

uint32_t fontatlas_bucket(uint64_t key)
{
    const uint32_t codepoint = (uint32_t)(key >> 32);
    uint32_t x = ((codepoint & 0xFFFFu) << 16) | (uint32_t)(key & 0xFFFFu);
    x = (x ^ 61u ^ (x >> 16)) * 9u;
    x ^= x >> 4;
    x *= 0x27d4eb2du;
    x ^= x >> 15;
    return x & 31u;
}

fontatlas *fontatlas_new_from_memory(SDL_Renderer *renderer, uint8_t *data, size_t length, const char *path)
{
    const font_check_result checked = font_check(data, length);
    if (checked.problem) {
        SDL_free(data);
        if (checked.unsupported) {
            SDL_SetError("Font '%s' is of a kind the engine does not read (%s)", path, checked.problem);
        } else {
            SDL_SetError("Font '%s' is bogus or corrupt (%s)", path, checked.problem);
        }
        return nullptr;
    }
    auto *f = (fontatlas *)SDL_calloc(1, sizeof(fontatlas));
    auto *atlas = (fontatlas_atlas *)SDL_calloc(1, sizeof(fontatlas_atlas));
    if (!f || !atlas) {
        SDL_free(f);
        SDL_free(atlas);
        SDL_free(data);
        SDL_OutOfMemory();
        return nullptr;
    }
    if (!stbtt_InitFont(&f->info, data, (int)checked.font_start) || !f->info.hhea || !f->info.hmtx) {
        SDL_free(atlas);
        SDL_free(f);
        SDL_free(data);
        SDL_SetError("Font '%s' is bogus or corrupt", path);
        return nullptr;
    }
    // Kerning tables the check found unreadable are not used.
    if (!checked.kern_usable) f->info.kern = 0;
    if (!checked.gpos_usable) f->info.gpos = 0;
    f->glyph_count = checked.glyph_count;
    f->data = data;
    const uint8_t *hhea = data + f->info.hhea;
    f->ascender = (int16_t)be16(hhea + 4);
    f->descender = (int16_t)be16(hhea + 6);
    f->line_gap = (int16_t)be16(hhea + 8);
    // The scale divides by the line's height; one of zero or below (a descender
    // above the ascender) would scale glyphs to infinity or upside down.
    if (f->ascender - f->descender <= 0) {
        SDL_free(atlas);
        SDL_free(f);
        SDL_free(data);
        SDL_SetError("Font '%s' is bogus or corrupt", path);
        return nullptr;
    }
    // A pair's lookup walks the font's kerning tables; text mostly repeats the
    // same few hundred pairs of the ASCII range, so those are kept.
    if (fontatlas_has_kerning(f)) {
        constexpr int side = fontatlas_kern_table_side;
        f->kern_pairs = (int16_t *)SDL_malloc(sizeof(int16_t) * side * side);
        for (int i = 0; f->kern_pairs && i < side * side; ++i) {
            f->kern_pairs[i] = fontatlas_kern_unknown;
        }
    }
    atlas->renderer = renderer;
    f->atlas = atlas;
    static SDL_atomic_t serials;
    f->serial = (uint32_t)SDL_AtomicAdd(&serials, 1) + 1;
    return f;
}

fontatlas *fontatlas_new(SDL_Renderer *renderer, const char *path)
{
    if (!path) {
        SDL_SetError("Couldn't load '(null)': no path");
        return nullptr;
    }
    size_t length = 0;
    char *data = loadfile(path, &length);
    if (!data) {
        SDL_SetError("Couldn't load '%s': %s", path, PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode()));
        return nullptr;
    }
    return fontatlas_new_from_memory(renderer, (uint8_t *)data, length, path);
}

void fontatlas_delete(fontatlas *f)
{
    if (!f) {
        return;
    }
    if (fontatlas_atlas *atlas = f->atlas) {
        for (fontatlas_page *p = atlas->pages; p;) {
            fontatlas_page *next = p->next;
            if (p->texture) SDL_DestroyTexture(p->texture);
            SDL_free(p->skyline);
            SDL_free(p);
            p = next;
        }
        for (fontatlas_glyph *&head : atlas->buckets) {
            for (fontatlas_glyph *g = head; g;) {
                fontatlas_glyph *next = g->next;
                SDL_free(g);
                g = next;
            }
        }
        SDL_free(atlas);
    }
    SDL_free(f->kern_pairs);
    SDL_free(f->data);
    SDL_free(f);
}

float fontatlas_get_scale(const fontatlas *f, float size)
{
    return size / (float)(f->ascender - f->descender);
}

float fontatlas_get_ascent(const fontatlas *f, float scale)
{
    return scale * (float)f->ascender;
}

int fontatlas_has_kerning(const fontatlas *f)
{
    return f && (f->info.kern || f->info.gpos);
}

float fontatlas_get_kerningadvance(const fontatlas *f, int32_t c1, int32_t c2, float scale)
{
    if (c1 == 0 || c2 == 0 || !fontatlas_has_kerning(f)) {
        return 0.0f;
    }
    return (float)kerning_of(f, c1, c2) * scale;
}

void fontatlas_cacheglyphs(fontatlas *f, const int32_t *codepoints, int count, float size)
{
    if (!f || !codepoints || count <= 0 || !size_usable(size)) {
        return;
    }
    fontatlas_atlas *atlas = f->atlas;
    const float s = fontatlas_get_scale(f, size);
    if (atlas->page_width == 0) {
        // Learn the page size now: glyphs that cannot fit are never rasterised.
        fontatlas_page *first = new_page(atlas);
        (void)first;
    }
    const int limit_w = (atlas->page_width ? atlas->page_width : page_cap) - 2;
    const int limit_h = (atlas->page_height ? atlas->page_height : page_cap) - 2;

    std::vector<rendered_glyph> rendered;
    for (int i = 0; i < count; ++i) {
        const int32_t cp = codepoints[i];
        if (cp <= 0) {
            continue;
        }
        const uint64_t key = glyph_key(cp, size);
        if (find_glyph(f, key)) {
            continue;
        }
        bool pending = false;
        for (const rendered_glyph &r : rendered) {
            pending = pending || r.glyph->key == key;
        }
        if (pending) {
            continue;
        }
        const int index = glyph_of(f, cp);
        if (index == 0) {
            continue;
        }
        int advance = 0, lsb = 0;
        stbtt_GetGlyphHMetrics(&f->info, index, &advance, &lsb);
        auto *glyph = (fontatlas_glyph *)SDL_calloc(1, sizeof(fontatlas_glyph));
        if (!glyph) {
            continue;
        }
        glyph->key = key;
        glyph->advance = (float)advance * s;
        glyph->left_side_bearing = (float)lsb * s;
        // The box is that of the outline itself, not the one the glyph's header
        // claims: a wrong header would put edges outside the bitmap, which the
        // rasteriser asserts against.
        stbtt_vertex *outline = nullptr;
        const int points = stbtt_GetGlyphShape(&f->info, index, &outline);
        if (points > 0) {
            int gx0 = INT_MAX, gy0 = INT_MAX, gx1 = INT_MIN, gy1 = INT_MIN;
            for (int k = 0; k < points; ++k) {
                const stbtt_vertex &v = outline[k];
                gx0 = std::min<int>(gx0, v.x), gx1 = std::max<int>(gx1, v.x);
                gy0 = std::min<int>(gy0, v.y), gy1 = std::max<int>(gy1, v.y);
                // A curve stays within its control points (one for TrueType's
                // quadratic curves, two for CFF's cubic ones).
                if (v.type == STBTT_vcurve || v.type == STBTT_vcubic) {
                    gx0 = std::min<int>(gx0, v.cx), gx1 = std::max<int>(gx1, v.cx);
                    gy0 = std::min<int>(gy0, v.cy), gy1 = std::max<int>(gy1, v.cy);
                }
                if (v.type == STBTT_vcubic) {
                    gx0 = std::min<int>(gx0, v.cx1), gx1 = std::max<int>(gx1, v.cx1);
                    gy0 = std::min<int>(gy0, v.cy1), gy1 = std::max<int>(gy1, v.cy1);
                }
            }
            glyph->x0 = pixel_edge(std::floor((float)gx0 * s));
            glyph->y0 = pixel_edge(std::floor((float)-gy1 * s));
            glyph->x1 = pixel_edge(std::ceil((float)gx1 * s));
            glyph->y1 = pixel_edge(std::ceil((float)-gy0 * s));
        }
        rendered_glyph r{glyph, nullptr, glyph->x1 - glyph->x0, glyph->y1 - glyph->y0};
        if (r.w < 0 || r.h < 0) {
            r.w = r.h = 0;
        }
        // Too big for a page: cached with its metrics only, never rasterised.
        if (r.w > 0 && r.h > 0 && r.w <= limit_w && r.h <= limit_h) {
            std::vector<uint8_t> coverage((size_t)r.w * (size_t)r.h);
            stbtt__bitmap bitmap{r.w, r.h, r.w, coverage.data()};
            if (!truetype_rasterize(&bitmap, 0.35f, outline, points, s, glyph->x0, glyph->y0)) {
                // Kept with its metrics and no pixels, like a glyph too big for a
                // page: the rasteriser would give up on it again.
                if (!atlas->raster_failure_told) {
                    atlas->raster_failure_told = 1;
                    log_warn("Render", "A glyph of a font (U+%04X at %g pixels) could not be drawn; it is left blank.",
                             (unsigned)cp, size);
                }
                stbtt_FreeShape(&f->info, outline);
                rendered.push_back({glyph, nullptr, 0, 0});
                continue;
            }
            r.pixels = (uint32_t *)SDL_malloc(coverage.size() * 4);
            if (!r.pixels) {
                stbtt_FreeShape(&f->info, outline);
                SDL_free(glyph);
                continue;  // tried again on the next use
            }
            for (size_t p = 0; p < coverage.size(); ++p) {
                r.pixels[p] = ((uint32_t)coverage[p] << 24) | 0xFFFFFFu;
            }
        }
        stbtt_FreeShape(&f->info, outline);
        rendered.push_back(r);
    }
    if (rendered.size() > 1) {
        std::stable_sort(rendered.begin(), rendered.end(), [](const rendered_glyph &a, const rendered_glyph &b) {
            return a.h != b.h ? a.h > b.h : a.w > b.w;
        });
    }
    for (rendered_glyph &r : rendered) {
        pack_glyph(atlas, r);
        SDL_free(r.pixels);
        const uint32_t bucket = fontatlas_bucket(r.glyph->key);
        r.glyph->next = atlas->buckets[bucket];
        atlas->buckets[bucket] = r.glyph;
        lru_push_front(atlas, r.glyph);
        ++atlas->glyph_count;
    }
    trim_glyphs(atlas);
}

const fontatlas_glyph *fontatlas_getglyph(fontatlas *f, int32_t codepoint, float size)
{
    if (!f || codepoint <= 0 || !size_usable(size)) {
        return nullptr;
    }
    const uint64_t key = glyph_key(codepoint, size);
    fontatlas_glyph *g = find_glyph(f, key);
    if (!g) {
        fontatlas_cacheglyphs(f, &codepoint, 1, size);
        g = find_glyph(f, key);
    }
    if (g) {
        touch(f->atlas, g);
    }
    return g;
}

const fontatlas_glyph *fontatlas_findglyph(fontatlas *f, int32_t codepoint, float size)
{
    if (!f || codepoint <= 0 || !size_usable(size)) {
        return nullptr;
    }
    fontatlas_glyph *g = find_glyph(f, glyph_key(codepoint, size));
    if (g) {
        touch(f->atlas, g);
    }
    return g;
}

float fontatlas_label_size(float size_enum, float size_px)
{
    // Truncated as a float: NaN or a huge size_enum stays what it is (the label
    // refuses it), where a conversion to int would be undefined.
    return size_px > 0.0f ? size_px : 22.0f + std::trunc(2.0f * size_enum);
}

int32_t fontatlas_next_codepoint(const char **cursor)
{
    // Invalid sequences are skipped: utf8codepoint always advances past them.
    for (;;) {
        int32_t c = utf8codepoint(cursor);
        if (c != -1) {
            return c;
        }
    }
}

void fontatlas_pen_begin(fontatlas_pen *pen, const fontatlas *f, float size, bool cached)
{
    pen->font = f;
    pen->size = size;
    pen->scale = fontatlas_get_scale(f, size);
    pen->unit = cached ? 1.0f : 100.0f;
    pen->cached = cached;
    pen->kerning = fontatlas_has_kerning(f);
    pen->keyed = cached && size_usable(size);
    pen->width = 0.0f;
    pen->previous = 0;
}

void fontatlas_pen_add(fontatlas_pen *pen, int32_t c)
{
    if (c <= 0) {
        return;
    }
    const fontatlas *f = pen->font;
    if (pen->previous != 0 && pen->kerning) {
        pen->width += pen->cached ? fontatlas_get_kerningadvance(f, pen->previous, c, pen->scale)
                                  : pen->scale * pen->unit * (float)kerning_of(f, pen->previous, c);
    }
    const fontatlas_glyph *g = pen->keyed ? find_glyph(f, glyph_key(c, pen->size)) : nullptr;
    int advance = 0;
    if (g) {
        pen->width += std::trunc(g->advance);
    } else if (glyph_metrics(f, c, &advance)) {
        pen->width += std::trunc(pen->scale * pen->unit * (float)advance);
    }
    pen->previous = c;
}

float fontatlas_pen_width(const fontatlas_pen *pen)
{
    return pen->width / pen->unit;
}

namespace {

// The width of a text at a size: its code points through one pen.
float string_width(const fontatlas *f, const char *text, float size, bool cached)
{
    fontatlas_pen pen;
    fontatlas_pen_begin(&pen, f, size, cached);
    const char *cursor = text;
    for (int32_t c = fontatlas_next_codepoint(&cursor); c != 0; c = fontatlas_next_codepoint(&cursor)) {
        fontatlas_pen_add(&pen, c);
    }
    return fontatlas_pen_width(&pen);
}

void measure(const fontatlas *f, const char *text, float *out_width, float *out_height, float size, bool cached)
{
    if (out_width) *out_width = 0.0f;
    if (out_height) *out_height = 0.0f;
    if (!f) {
        return;
    }
    if (out_height) {
        // Through the same unit as the width, so each measurement rounds as it always has.
        const float unit = cached ? 1.0f : 100.0f;
        *out_height = (float)(f->ascender - f->descender + f->line_gap) * fontatlas_get_scale(f, size) * unit / unit;
    }
    if (out_width && text) {
        *out_width = string_width(f, text, size, cached);
    }
}

} // namespace

void fontatlas_calcstringrect(const fontatlas *f, const char *text, float *out_width, float *out_height,
                              float size)
{
    measure(f, text, out_width, out_height, size, true);
}

void fontatlas_calcstringrect_uncached(const fontatlas *f, const char *text, float *out_width,
                                       float *out_height, float size)
{
    measure(f, text, out_width, out_height, size, false);
}

// Registry.

font_registry *font_map_allocate()
{
    return (font_registry *)SDL_calloc(1, sizeof(font_registry));
}

void font_map_delete(font_registry *map)
{
    registry_delete(map, [](font_entry *e) { fontatlas_delete(e->font); });
}

fontatlas *fontatlas_fallback_locked(render_context *ctx)
{
    if (!ctx->fallback_font && ctx->fallback_font_deferred) {
        ctx->fallback_font_deferred = 0;
        ctx->fallback_font = fontatlas_new(ctx->renderer, fontatlas_fallback_path);
        if (!ctx->fallback_font) {
            log_error("Render", "Failed to build the fallback font: %s", SDL_GetError());
        }
    }
    return ctx->fallback_font;
}

int fontatlas_load_fallback(render_context *ctx)
{
    if (!ctx) {
        return 0;
    }
    registry_lock lock(ctx->font_lock);
    return fontatlas_fallback_locked(ctx) ? 1 : 0;
}

// Caller holds the font lock. On a miss the lock is released while the file loads
// and parses, so the render thread's labels do not wait for another thread's load.
static fontatlas *lookup_font_locked(render_context *ctx, const char *path)
{
    if (!path || !ctx->font_map) {
        return fontatlas_fallback_locked(ctx);
    }
    if (const font_entry *e = registry_find(ctx->font_map, path)) {
        return e->font ? e->font : fontatlas_fallback_locked(ctx);
    }
    if (ctx->font_lock) SDL_UnlockMutex(ctx->font_lock);
    // A failed load keeps a null font: the file is not tried again, and the
    // reason is told once, when the entry is made.
    fontatlas *font = fontatlas_new(ctx->renderer, path);
    char reason[512] = "";
    if (!font) SDL_strlcpy(reason, SDL_GetError(), sizeof(reason));
    if (ctx->font_lock) SDL_LockMutex(ctx->font_lock);

    // Meanwhile another thread may have loaded the same file, or a reset may have
    // replaced the whole cache: the entry found now wins.
    font_registry *map = ctx->font_map;
    if (!map) {
        fontatlas_delete(font);
        return fontatlas_fallback_locked(ctx);
    }
    if (const font_entry *e = registry_find(map, path)) {
        fontatlas_delete(font);
        return e->font ? e->font : fontatlas_fallback_locked(ctx);
    }
    if (!registry_add(map, path, [font](font_entry *entry) { entry->font = font; })) {
        fontatlas_delete(font);
        return fontatlas_fallback_locked(ctx);
    }
    if (!font) {
        log_warn("Render", "%s. Text in the font '%s' is drawn and measured in the default font instead.", reason,
                 path);
    }
    return font ? font : fontatlas_fallback_locked(ctx);
}

fontatlas *lookup_font(render_context *ctx, const char *path)
{
    if (!ctx) {
        return nullptr;
    }
    registry_lock lock(ctx->font_lock);
    return lookup_font_locked(ctx, path);
}

int fontatlas_with_font(render_context *ctx, const char *path, void (*use)(const fontatlas *font, void *data),
                        void *data)
{
    if (!ctx) {
        return 0;
    }
    registry_lock lock(ctx->font_lock);
    const fontatlas *f = lookup_font_locked(ctx, path);
    if (!f) {
        return 0;
    }
    use(f, data);
    return 1;
}

int fontatlas_measure_uncached(render_context *ctx, const char *path, const char *text, float size,
                               float *out_width, float *out_height)
{
    if (out_width) *out_width = 0.0f;
    if (out_height) *out_height = 0.0f;
    struct request {
        const char *text;
        float size;
        float *out_width, *out_height;
    } r{text, size, out_width, out_height};
    return fontatlas_with_font(ctx, path, [](const fontatlas *f, void *data) {
        auto *q = static_cast<request *>(data);
        fontatlas_calcstringrect_uncached(f, q->text, q->out_width, q->out_height, q->size);
    }, &r);
}
