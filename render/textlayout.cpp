#include "render/textlayout.h"

#include <SDL.h>

#include <cmath>
#include <cstring>

#include "render/context.h"
#include "render/fontatlas.h"

namespace {

constexpr int cache_ways = 8;
constexpr int cache_sets = 256;
// Buffers past these sizes are given back when their entry is taken for a
// smaller text, so one huge label does not keep its memory in every entry.
constexpr uint32_t kept_text_bytes = 16 * 1024;
constexpr uint32_t kept_lines = 1024;

struct layout_entry {
    uint64_t hash;
    uint64_t used;              // the cache's clock at the last use; 0: empty
    uint32_t serial;            // the font's
    uint32_t size_bits, width_bits;
    uint32_t length;
    char *text;                 // a copy, to tell texts of the same hash apart
    uint32_t text_capacity;
    textlayout_line *lines;
    uint32_t count, line_capacity;
    float width;
};

uint32_t bits_of(float v)
{
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

uint64_t mix(uint64_t h, uint64_t v)
{
    h = (h ^ v) * 0x9E3779B97F4A7C15ull;
    return h ^ (h >> 29);
}

uint64_t hash_of(const char *text, uint32_t length, uint32_t serial, uint32_t size_bits, uint32_t width_bits)
{
    uint64_t h = mix(mix(mix(0x2545F4914F6CDD1Dull, serial), size_bits), width_bits);
    const char *p = text;
    uint32_t n = length;
    for (; n >= 8; p += 8, n -= 8) {
        uint64_t word;
        std::memcpy(&word, p, 8);
        h = mix(h, word);
    }
    uint64_t tail = 0;
    std::memcpy(&tail, p, n);
    h = mix(h, tail ^ ((uint64_t)length << 56));
    // A final mix of every bit into every other: texts differ in a few bytes.
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    return h ^ (h >> 33);
}

// Breaks the text into lines, handing each to emit(begin, end, width); false when
// emit did (out of memory). The widths are the font tables' measurement, so any
// thread breaks a text alike.
template <typename Emit>
bool break_lines(const fontatlas *font, const char *text, float size, float max_width, Emit emit)
{
    const bool wrap = max_width < INFINITY;
    uint32_t pos = 0;
    for (;;) {  // one line per turn
        const uint32_t begin = pos;
        fontatlas_pen pen;
        fontatlas_pen_begin(&pen, font, size, false);
        uint32_t word_end = begin;   // the line up to its last code point that is not a space
        float word_width = 0.0f;
        bool content = false;        // a code point is on the line
        bool visible = false;        // one that is not a space
        bool in_spaces = false;      // spaces after a visible code point
        bool can_break = false;      // a break after the last word but one: the line would end at
        uint32_t break_end = 0;      // break_end, break_width wide, and the next begin at resume
        uint32_t resume = 0;
        float break_width = 0.0f;
        for (;;) {
            const uint32_t at = pos;
            const char *cursor = text + pos;
            const int32_t c = fontatlas_next_codepoint(&cursor);
            pos = (uint32_t)(cursor - text);
            const bool newline = c == '\n' || (c == '\r' && text[pos] == '\n');
            if (c == 0 || newline) {
                if (!emit(begin, wrap ? word_end : at, wrap ? word_width : fontatlas_pen_width(&pen))) {
                    return false;
                }
                if (c == 0) {
                    return true;
                }
                pos += c == '\r';
                break;
            }
            if (c == ' ') {
                if (visible && !in_spaces) {
                    can_break = true;
                    break_end = word_end;
                    break_width = word_width;
                    in_spaces = true;
                }
                fontatlas_pen_add(&pen, c);
                content = true;
                continue;
            }
            if (in_spaces) {
                resume = at;
                in_spaces = false;
            }
            if (wrap) {
                fontatlas_pen trial = pen;
                fontatlas_pen_add(&trial, c);
                if (content && fontatlas_pen_width(&trial) > max_width) {
                    // Before this word when there is an earlier one, else before this character.
                    const bool ok = can_break ? emit(begin, break_end, break_width) : emit(begin, word_end, word_width);
                    if (!ok) {
                        return false;
                    }
                    pos = can_break ? resume : at;
                    break;
                }
                pen = trial;
            } else {
                fontatlas_pen_add(&pen, c);
            }
            content = visible = true;
            word_end = pos;
            word_width = fontatlas_pen_width(&pen);
        }
    }
}

bool reserve(void **buffer, uint32_t *capacity, uint32_t needed, size_t item)
{
    if (needed <= *capacity) {
        return true;
    }
    uint32_t grown = *capacity ? *capacity : 16;
    while (grown < needed) {
        grown = grown > UINT32_MAX / 2 ? needed : grown * 2;
    }
    void *more = SDL_realloc(*buffer, (size_t)grown * item);
    if (!more) {
        return false;
    }
    *buffer = more;
    *capacity = grown;
    return true;
}

void release_entry(layout_entry &e)
{
    SDL_free(e.text);
    SDL_free(e.lines);
    e = layout_entry{};
}

} // namespace

struct textlayout_cache {
    layout_entry entries[cache_sets * cache_ways];
    uint64_t clock;
};

textlayout_cache *textlayout_cache_new()
{
    return static_cast<textlayout_cache *>(SDL_calloc(1, sizeof(textlayout_cache)));
}

void textlayout_cache_delete(textlayout_cache *cache)
{
    if (!cache) {
        return;
    }
    for (layout_entry &e : cache->entries) {
        release_entry(e);
    }
    SDL_free(cache);
}

int textlayout_lines(textlayout_cache *cache, const fontatlas *font, const char *text, float size, float max_width,
                     textlayout *out)
{
    *out = textlayout{};
    if (!cache || !font || !text) {
        return 0;
    }
    const uint32_t length = (uint32_t)SDL_strlen(text);
    const uint32_t size_bits = bits_of(size), width_bits = bits_of(max_width);
    const uint64_t hash = hash_of(text, length, font->serial, size_bits, width_bits);
    layout_entry *set = &cache->entries[(hash % cache_sets) * cache_ways];
    layout_entry *victim = set;
    for (int way = 0; way < cache_ways; ++way) {
        layout_entry &e = set[way];
        if (e.used && e.hash == hash && e.serial == font->serial && e.size_bits == size_bits &&
            e.width_bits == width_bits && e.length == length && std::memcmp(e.text, text, length) == 0) {
            e.used = ++cache->clock;
            *out = {e.lines, e.count, e.width};
            return 1;
        }
        if (e.used < victim->used) {
            victim = &e;
        }
    }

    layout_entry &e = *victim;
    e.used = 0;
    if (e.text_capacity > kept_text_bytes && length < kept_text_bytes) {
        SDL_free(e.text);
        e.text = nullptr;
        e.text_capacity = 0;
    }
    if (e.line_capacity > kept_lines) {
        SDL_free(e.lines);
        e.lines = nullptr;
        e.line_capacity = 0;
    }
    if (!reserve(reinterpret_cast<void **>(&e.text), &e.text_capacity, length + 1, 1)) {
        return 0;
    }
    e.count = 0;
    e.width = 0.0f;
    const bool laid_out = break_lines(font, text, size, max_width, [&e](uint32_t begin, uint32_t end, float width) {
        if (!reserve(reinterpret_cast<void **>(&e.lines), &e.line_capacity, e.count + 1, sizeof(textlayout_line))) {
            return false;
        }
        e.lines[e.count++] = {begin, end, width};
        e.width = std::fmax(e.width, width);
        return true;
    });
    if (!laid_out) {
        return 0;
    }
    std::memcpy(e.text, text, length + 1);
    e.hash = hash;
    e.serial = font->serial;
    e.size_bits = size_bits;
    e.width_bits = width_bits;
    e.length = length;
    e.used = ++cache->clock;
    *out = {e.lines, e.count, e.width};
    return 1;
}

float textlayout_height(const fontatlas *font, float size, uint32_t lines, float line_spacing)
{
    float line_height = 0.0f;
    fontatlas_calcstringrect_uncached(font, "", nullptr, &line_height, size);
    return lines > 1 ? line_height + (float)(lines - 1) * line_height * line_spacing : line_height;
}

int textlayout_measure(render_context *ctx, const char *font_path, const char *text, float size, float max_width,
                       float line_spacing, float *out_width, float *out_height)
{
    *out_width = *out_height = 0.0f;
    // What a label draws nothing for measures nothing.
    if (!text || !(size > 0.0f) || !std::isfinite(size) || !(max_width > 0.0f) || !(line_spacing >= 0.0f) ||
        !std::isfinite(line_spacing)) {
        return 0;
    }
    struct request {
        render_context *ctx;
        const char *text;
        float size, max_width, line_spacing;
        float *width, *height;
        int ok;
    } r{ctx, text, size, max_width, line_spacing, out_width, out_height, 0};
    // The cache is the font lock's, like the fonts it names.
    const int found = fontatlas_with_font(ctx, font_path, [](const fontatlas *font, void *data) {
        auto *q = static_cast<request *>(data);
        if (!q->ctx->measured_layouts) {
            q->ctx->measured_layouts = textlayout_cache_new();
        }
        textlayout layout;
        if (!textlayout_lines(q->ctx->measured_layouts, font, q->text, q->size, q->max_width, &layout)) {
            return;
        }
        *q->width = layout.width;
        *q->height = textlayout_height(font, q->size, layout.count, q->line_spacing);
        q->ok = 1;
    }, &r);
    return found && r.ok;
}

textlayout_cache *textlayout_label_cache(render_context *ctx)
{
    if (!ctx->label_layouts) {
        ctx->label_layouts = textlayout_cache_new();
    }
    return ctx->label_layouts;
}

void textlayout_release(render_context *ctx)
{
    textlayout_cache_delete(ctx->label_layouts);
    textlayout_cache_delete(ctx->measured_layouts);
    ctx->label_layouts = nullptr;
    ctx->measured_layouts = nullptr;
}
