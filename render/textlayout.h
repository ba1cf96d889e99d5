// Text layout of labels: the lines a label's text is drawn in (broken at "\n",
// and, given a maximum width, at spaces, or inside a word wider than the width)
// and the size of the block they make. Labels (primitives.cpp) lay their text out
// on the render thread; calcstringbox measures through textlayout_measure on the
// simulation thread. Both break lines with the font-table measurement at the
// label's size in game units, so a text breaks into the same lines on either
// thread, and both keep the lines of the texts they saw in a cache, so a label
// drawn again costs no measuring and no allocation.
#pragma once

#include <cstdint>

struct fontatlas;
struct render_context;

// One line: bytes [begin, end) of the text, and its width in game units.
struct textlayout_line {
    uint32_t begin, end;
    float width;
};

struct textlayout {
    const textlayout_line *lines;  // valid until the cache is used again
    uint32_t count;                // 1 or more
    float width;                   // the widest line's
};

// Lines, with their widths, of recently laid-out texts: 2048 of them, the ones
// used longest ago giving way. One cache per thread that uses it.
struct textlayout_cache;
textlayout_cache *textlayout_cache_new();
void textlayout_cache_delete(textlayout_cache *cache);

// Lays text (UTF-8, up to its first zero byte) out at size (pixels, game units)
// in the font. max_width: the widest a line may be, +infinity for none. Lines
// break at every "\n" (or "\r\n"). With a maximum, a line also ends before the
// word that would not fit, the spaces at such a break belonging to neither line;
// a word wider than the maximum on its own is broken between two characters,
// and a single character wider than it gets a line to itself. With a maximum
// the spaces a line ends with do not count in its width. 0 when memory ran out.
int textlayout_lines(textlayout_cache *cache, const fontatlas *font, const char *text, float size, float max_width,
                     textlayout *out);

// Height of a block of lines: one line height, plus line_spacing line heights
// for every further line (game units).
float textlayout_height(const fontatlas *font, float size, uint32_t lines, float line_spacing);

// Any thread: [width, height] of the block a label with this text, font (null:
// the default), size, max_width and line_spacing draws, under the font lock.
// 0 when no font is available or memory ran out (both sizes are then 0).
int textlayout_measure(render_context *ctx, const char *font_path, const char *text, float size, float max_width,
                       float line_spacing, float *out_width, float *out_height);

// Render thread: the labels' cache of the context (made on first use; null when
// memory ran out). textlayout_release frees both of the context's caches.
textlayout_cache *textlayout_label_cache(render_context *ctx);
void textlayout_release(render_context *ctx);
