// Font atlas: one parsed TrueType font with a cache of rasterised glyphs keyed by
// code point and pixel size, packed into page textures; the font registry of the
// render context; text measurement. Labels (primitives.cpp) draw through it.
//
// Threads: glyph caching and drawing run on the render thread. The simulation
// thread measures text through fontatlas_measure_uncached and fontatlas_with_font
// only, which hold the context's font lock around the lookup and the
// measurement; the render thread holds the same lock whenever it changes the
// registry or deletes fonts. The measurement reads the font's immutable tables
// and the font's atomic memo of ASCII metrics, never the glyph cache.
#pragma once

#include "render/registry.h"

#include <SDL.h>
#include <cstdint>
#include <stb_truetype.h>

struct render_context;

// The glyph cache of one font is bounded: past fontatlas_max_pages pages the page
// used longest ago is emptied and reused, and past fontatlas_max_glyphs glyphs the
// glyph used longest ago is dropped. A dropped glyph is rasterised again, to the
// same pixels, when it is next drawn, so labels of steady sizes look the same and
// a label whose size changes every frame cannot grow the cache without end.
constexpr int fontatlas_max_pages = 8;      // 4 MiB each at 1024 x 1024
constexpr int fontatlas_max_glyphs = 8192;

struct fontatlas_page;

struct fontatlas_glyph {
    uint64_t key;              // (code point << 32) | (size * 10000)
    SDL_Texture *page;         // null when the glyph did not fit a page
    SDL_Rect rect;             // on the page
    float advance;             // pixels
    float left_side_bearing;   // pixels
    int x0, y0, x1, y1;        // glyph box relative to pen and baseline
    fontatlas_glyph *next;     // bucket link
    fontatlas_page *owner;     // the page holding its pixels, or null
    fontatlas_glyph *lru_prev, *lru_next;  // most recently used first
};

struct fontatlas_segment {
    int x, y, width;
};

struct fontatlas_page {
    SDL_Texture *texture;
    fontatlas_segment *skyline;
    int segment_count, segment_capacity;
    uint64_t last_used;        // the atlas clock when a glyph on it was last used
    fontatlas_page *next;      // older page
};

struct fontatlas_atlas {
    SDL_Renderer *renderer;
    int page_width, page_height;   // 0 until the first page is made
    fontatlas_page *pages;         // newest first
    fontatlas_glyph *buckets[32];
    int page_count, glyph_count;
    fontatlas_glyph *lru_head, *lru_tail;
    uint64_t clock;                // advances on every glyph use
    int raster_failure_told;       // a glyph the rasteriser gave up on was logged
};

constexpr int fontatlas_kern_table_side = 128;
constexpr int16_t fontatlas_kern_unknown = INT16_MIN;

struct fontatlas {
    stbtt_fontinfo info;
    uint32_t serial;               // unique among the fonts of the process: names this font in caches
    // What text measures with most, for the code points below 128, looked up in
    // the font's tables on first use by whichever thread measures first: each
    // glyph's index and advance ((index << 16 | advance) + 1; 0 until then), and
    // the kerning of each pair in font units (fontatlas_kern_unknown until then;
    // null for a font without kerning). Read and written atomically.
    SDL_atomic_t ascii_metrics[128];
    int16_t *kern_pairs;
    uint8_t *data;                 // the whole font file
    int glyph_count;               // glyph indices the file really has (font_check.h)
    int ascender, descender, line_gap;
    fontatlas_atlas *atlas;
};

fontatlas *fontatlas_new(SDL_Renderer *renderer, const char *path);
// The same from a font file already in memory (SDL-allocated); the atlas owns
// the bytes from now on, and frees them at once when they are refused. The name
// is used in the error text.
fontatlas *fontatlas_new_from_memory(SDL_Renderer *renderer, uint8_t *data, size_t length, const char *name);
void fontatlas_delete(fontatlas *f);

float fontatlas_get_scale(const fontatlas *f, float size);
float fontatlas_get_ascent(const fontatlas *f, float scale);
int fontatlas_has_kerning(const fontatlas *f);
// Any thread.
float fontatlas_get_kerningadvance(const fontatlas *f, int32_t c1, int32_t c2, float scale);

const fontatlas_glyph *fontatlas_getglyph(fontatlas *f, int32_t codepoint, float size);
// The cached glyph or null, never caching (so never changing a page).
const fontatlas_glyph *fontatlas_findglyph(fontatlas *f, int32_t codepoint, float size);
void fontatlas_cacheglyphs(fontatlas *f, const int32_t *codepoints, int count, float size);

// The pixel size a label is drawn at: size_px when it is above 0, else 22 plus
// 2 x size_enum with the fraction dropped. Text measured for the game is measured
// at this size too, so that it has the width the label will draw.
float fontatlas_label_size(float size_enum, float size_px);

// Measuring one code point at a time, the one loop behind every measurement:
// the advance of each code point plus the kerning of each pair. cached: as labels
// lay glyphs out, in whole pixels per glyph, reading cached glyphs' advances and
// the kerning pair table (render thread). Otherwise without touching the glyph
// cache (any thread may measure), in hundredths of a pixel per glyph. A pen that
// adds the code points of a text one by one gives exactly the width measured for
// the whole text.
struct fontatlas_pen {
    const fontatlas *font;
    float size, scale, unit;
    bool cached, kerning, keyed;
    float width;                   // in 1/unit pixels
    int32_t previous;              // 0 before the first code point
};
void fontatlas_pen_begin(fontatlas_pen *pen, const fontatlas *f, float size, bool cached);
void fontatlas_pen_add(fontatlas_pen *pen, int32_t codepoint);
// The width so far, in pixels.
float fontatlas_pen_width(const fontatlas_pen *pen);
// The next code point of UTF-8 text, skipping invalid sequences; 0 at the end.
int32_t fontatlas_next_codepoint(const char **cursor);

void fontatlas_calcstringrect(const fontatlas *f, const char *text, float *out_width,
                              float *out_height, float size);
void fontatlas_calcstringrect_uncached(const fontatlas *f, const char *text, float *out_width,
                                       float *out_height, float size);

// Glyph bucket index of a glyph key (0..31).
uint32_t fontatlas_bucket(uint64_t key);

// Registry.
struct font_entry {
    char *name;                    // the font file's path
    fontatlas *font;               // null when the file failed to load
    font_entry *next;
};

struct font_registry : registry<font_entry, 256> {};

font_registry *font_map_allocate();
void font_map_delete(font_registry *map);
// The fallback font, "font.ttf". render_context_new builds it, unless start-up
// deferred it (render_context_defer_fallback_font): then it is built by
// fontatlas_load_fallback, which start-up calls after its first frame, or by the
// first lookup that needs it, whichever comes first; a failure is not retried.
constexpr const char *fontatlas_fallback_path = "font.ttf";
// Caller holds the font lock. Null when the font cannot be built.
fontatlas *fontatlas_fallback_locked(render_context *ctx);
// Takes the font lock; 1 when the fallback font exists after the call.
int fontatlas_load_fallback(render_context *ctx);
// Render thread: the font for a path (null gives the fallback font).
fontatlas *lookup_font(render_context *ctx, const char *path);
// Any thread: measures text in the named font (null: the fallback) without
// touching the glyph cache; 0 when no font at all is available.
int fontatlas_measure_uncached(render_context *ctx, const char *path, const char *text, float size,
                               float *out_width, float *out_height);
// Any thread: runs use(font, data) with the named font (null: the fallback) while
// holding the font lock, so the font stays while it is read (only its tables:
// never its glyph cache). 0, without calling, when no font at all is available.
int fontatlas_with_font(render_context *ctx, const char *path, void (*use)(const fontatlas *font, void *data),
                        void *data);
