// Labels and the font atlas: alignment against the measured width, vertical
// alignment, sizes, fonts and their fallback, the glyph cache, and measuring from
// another thread while the render thread draws.
#include "render/render_fixture.h"

#include <physfs.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <tuple>

#include "render/fontatlas.h"
#include "render/texture.h"
#include "render/textlayout.h"

using namespace render_test;

namespace {

// A read-only archive holding one font, "slow.ttf", whose first open blocks its
// first read until released: a font load that takes as long as the test wants.
struct SlowFont {
    std::string bytes;
    SDL_sem *entered = SDL_CreateSemaphore(0);
    SDL_sem *release = SDL_CreateSemaphore(0);
    std::atomic<int> opens{0};
    std::atomic<bool> timed_out{false};
    ~SlowFont()
    {
        SDL_DestroySemaphore(entered);
        SDL_DestroySemaphore(release);
    }
};
SlowFont *slow_font;

struct SlowReader {
    size_t pos = 0;
    bool gated = false;
};

PHYSFS_sint64 slow_read(PHYSFS_Io *io, void *buf, PHYSFS_uint64 len)
{
    auto *r = static_cast<SlowReader *>(io->opaque);
    if (r->gated) {
        r->gated = false;
        SDL_SemPost(slow_font->entered);
        if (SDL_SemWaitTimeout(slow_font->release, 5000) != 0) slow_font->timed_out = true;
    }
    const size_t n = std::min<size_t>(len, slow_font->bytes.size() - r->pos);
    std::memcpy(buf, slow_font->bytes.data() + r->pos, n);
    r->pos += n;
    return (PHYSFS_sint64)n;
}
int slow_seek(PHYSFS_Io *io, PHYSFS_uint64 offset)
{
    if (offset > slow_font->bytes.size()) return 0;
    static_cast<SlowReader *>(io->opaque)->pos = (size_t)offset;
    return 1;
}
PHYSFS_sint64 slow_tell(PHYSFS_Io *io) { return (PHYSFS_sint64) static_cast<SlowReader *>(io->opaque)->pos; }
PHYSFS_sint64 slow_length(PHYSFS_Io *) { return (PHYSFS_sint64)slow_font->bytes.size(); }
void slow_destroy(PHYSFS_Io *io)
{
    delete static_cast<SlowReader *>(io->opaque);
    delete io;
}

void *slow_open_archive(PHYSFS_Io *io, const char *name, int for_write, int *claimed)
{
    if (for_write || !SDL_strstr(name, ".kvnslow")) return nullptr;
    *claimed = 1;
    io->destroy(io);  // the archive owns its stream and needs nothing from it
    return slow_font;
}
PHYSFS_EnumerateCallbackResult slow_enumerate(void *, const char *, PHYSFS_EnumerateCallback, const char *, void *)
{
    return PHYSFS_ENUM_OK;
}
PHYSFS_Io *slow_open_read(void *, const char *name)
{
    if (SDL_strcmp(name, "slow.ttf") != 0) {
        PHYSFS_setErrorCode(PHYSFS_ERR_NOT_FOUND);
        return nullptr;
    }
    auto *io = new PHYSFS_Io{};
    io->opaque = new SlowReader{0, slow_font->opens++ == 0};
    io->read = slow_read;
    io->seek = slow_seek;
    io->tell = slow_tell;
    io->length = slow_length;
    io->destroy = slow_destroy;
    return io;
}
PHYSFS_Io *slow_open_write(void *, const char *)
{
    PHYSFS_setErrorCode(PHYSFS_ERR_READ_ONLY);
    return nullptr;
}
int slow_modify(void *, const char *)
{
    PHYSFS_setErrorCode(PHYSFS_ERR_READ_ONLY);
    return 0;
}
int slow_stat(void *, const char *name, PHYSFS_Stat *st)
{
    if (SDL_strcmp(name, "slow.ttf") != 0) {
        PHYSFS_setErrorCode(PHYSFS_ERR_NOT_FOUND);
        return 0;
    }
    *st = PHYSFS_Stat{};
    st->filesize = (PHYSFS_sint64)slow_font->bytes.size();
    st->filetype = PHYSFS_FILETYPE_REGULAR;
    st->readonly = 1;
    return 1;
}
void slow_close_archive(void *) {}

// The stream the archive is mounted from: empty, and static.
PHYSFS_sint64 empty_read(PHYSFS_Io *, void *, PHYSFS_uint64) { return 0; }
int empty_seek(PHYSFS_Io *, PHYSFS_uint64 offset) { return offset == 0; }
PHYSFS_sint64 empty_tell(PHYSFS_Io *) { return 0; }
void empty_destroy(PHYSFS_Io *) {}
PHYSFS_Io empty_archive_io = {0, nullptr, empty_read, nullptr, empty_seek, empty_tell, empty_tell,
                              nullptr, nullptr, empty_destroy};

const PHYSFS_Archiver slow_archiver = {
    0,
    {"KVNSLOW", "test archive with a slow font", "test", "", 0},
    slow_open_archive, slow_enumerate, slow_open_read, slow_open_write, slow_open_write,
    slow_modify, slow_modify, slow_stat, slow_close_archive,
};

class LabelTest : public RenderTest {
protected:
    Image draw_label(const Label &l)
    {
        Frame f;
        f.screen([&](Frame &fr) { fr.label(l); });
        present(f);
        return capture();
    }
    std::string font_bytes() { return kvn_test::read_os_file(dir_.file("font.ttf")); }
};

TEST_F(LabelTest, AlignmentPlacesTheMeasuredWidthAroundX)
{
    float width = 0, height = 0;
    fontatlas_calcstringrect(ctx_->fallback_font, "HHHH", &width, &height, 22);
    ASSERT_GT(width, 40);

    struct Case { int alignment; float expect_left; };
    const Case cases[] = {{0, 640}, {1, 640 - width / 2}, {2, 640 - width}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.alignment);
        const SDL_Rect e = draw_label({.x = 640, .y = 400, .text = "HHHH", .alignment = c.alignment}).extent(white);
        const float drawn = (float)(e.w - e.x + 1);
        // The ink is the advance width minus the side bearings of the end glyphs.
        EXPECT_NEAR(drawn, width, 6);
        EXPECT_NEAR((float)e.x, c.expect_left, 4);
        EXPECT_LE((float)e.w, c.expect_left + width);
    }
    // An explicit anchor wins over the alignment.
    const SDL_Rect anchored =
        draw_label({.x = 640, .y = 400, .text = "HHHH", .alignment = 0, .has_anchor_x = 1, .anchor_x = 1}).extent(white);
    EXPECT_NEAR((float)anchored.w, 640, 4);
}

TEST_F(LabelTest, VerticalAlignmentMovesByOneLineHeight)
{
    float width = 0, line = 0;
    fontatlas_calcstringrect(ctx_->fallback_font, "W", &width, &line, 22);
    const SDL_Rect top = draw_label({.x = 100, .y = 400, .text = "H", .valign = 2}).extent(white);
    const SDL_Rect up = draw_label({.x = 100, .y = 400, .text = "H", .valign = 0}).extent(white);
    const SDL_Rect mid = draw_label({.x = 100, .y = 400, .text = "H", .valign = 1}).extent(white);
    // Default: the top of the line box is at y (window row 320), the cap below it.
    EXPECT_GE(top.y, 320);
    EXPECT_LE(top.y, 320 + (int)line / 2);
    EXPECT_NEAR(up.y, top.y - (int)line, 1);
    EXPECT_NEAR(mid.y, top.y - (int)line / 2, 1);
    const SDL_Rect anchored = draw_label({.x = 100, .y = 400, .text = "H", .has_anchor_y = 1, .anchor_y = 0}).extent(white);
    EXPECT_EQ(anchored.y, up.y);
}

TEST_F(LabelTest, SizeEnumAndSizeInPixelsDrawTheSameText)
{
    struct Case { Label a, b; };
    const Case same[] = {
        {{.x = 100, .y = 400, .size_enum = 0}, {.x = 100, .y = 400, .size_px = 22}},
        {{.x = 100, .y = 400, .size_enum = 1}, {.x = 100, .y = 400, .size_px = 24}},
        {{.x = 100, .y = 400, .size_enum = -1}, {.x = 100, .y = 400, .size_px = 20}},
        {{.x = 100, .y = 400, .size_enum = 5, .size_px = 40}, {.x = 100, .y = 400, .size_px = 40}},
    };
    for (const Case &c : same) {
        EXPECT_EQ(draw_label(c.a).px, draw_label(c.b).px) << c.a.size_enum << " vs " << c.b.size_px;
    }
    EXPECT_NE(draw_label({.x = 100, .y = 400, .size_enum = 0}).px, draw_label({.x = 100, .y = 400, .size_enum = 1}).px);
}

TEST_F(LabelTest, ColourAndUtf8)
{
    const SDL_Rect e = draw_label({.x = 100, .y = 400, .text = "\xc3\xa9\xe2\x82\xac\xff!", .r = 255}).extent(white);
    EXPECT_GT(e.w - e.x, 20);  // é, € and ! drawn; the stray byte skipped
    const Image img = draw_label({.x = 100, .y = 400, .text = "HHHH", .r = 255, .size_px = 60});
    bool reddish = false;
    for (int x = 100; x < 200; ++x) reddish = reddish || img.at(x, 360) == red;
    EXPECT_TRUE(reddish);
}

TEST_F(LabelTest, FontsLoadOnceAndMissingFontsFallBackForGood)
{
    dir_.write("fonts/other.ttf", font_bytes());
    fontatlas *other = lookup_font(ctx_, "fonts/other.ttf");
    EXPECT_NE(other, nullptr);
    EXPECT_NE(other, ctx_->fallback_font);
    EXPECT_EQ(lookup_font(ctx_, "fonts/other.ttf"), other);
    EXPECT_EQ(lookup_font(ctx_, nullptr), ctx_->fallback_font);

    EXPECT_EQ(lookup_font(ctx_, "fonts/late.ttf"), ctx_->fallback_font);
    dir_.write("fonts/late.ttf", font_bytes());
    EXPECT_EQ(lookup_font(ctx_, "fonts/late.ttf"), ctx_->fallback_font);  // not tried again

    EXPECT_EQ(draw_label({.x = 100, .y = 400, .font = "fonts/none.ttf"}).px, draw_label({.x = 100, .y = 400}).px);
}

// Installed by scripts/install-deps.sh --test: an OpenType font with CFF
// outlines and a collection whose fonts have TrueType outlines.
constexpr const char *cff_font_file = "/usr/share/fonts/opentype/cantarell/Cantarell-Regular.otf";
constexpr const char *collection_file = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";

// A label in an .otf or .ttc font is drawn and measured in that font's glyphs,
// not the default font's, and the measurement is the width drawn.
TEST_F(LabelTest, OpenTypeAndCollectionFontsDrawAndMeasureInTheirOwnGlyphs)
{
    struct Case {
        const char *file, *path, *text;
    };
    const Case cases[] = {
        {cff_font_file, "fonts/cantarell.otf", "Hello, Wolf"},
        {collection_file, "fonts/wqy.ttc", "\xe4\xb8\xad\xe6\x96\x87 Hello"},  // two CJK ideographs
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        const std::string bytes = kvn_test::read_os_file(c.file);
        ASSERT_FALSE(bytes.empty()) << c.file << " is missing: run scripts/install-deps.sh --test";
        dir_.write(c.path, bytes);

        fontatlas *font = lookup_font(ctx_, c.path);
        ASSERT_NE(font, ctx_->fallback_font) << "refused: " << count_containing(drain_log(), c.path);
        float own = 0, fallback = 0, height = 0;
        ASSERT_TRUE(fontatlas_measure_uncached(ctx_, c.path, c.text, 30, &own, &height));
        fontatlas_measure_uncached(ctx_, nullptr, c.text, 30, &fallback, nullptr);
        EXPECT_GT(own, 0);
        EXPECT_GT(height, 0);
        EXPECT_GT(std::fabs(own - fallback), 5) << "measured like the default font";

        const Label label{.x = 100, .y = 400, .text = c.text, .font = c.path, .size_px = 30};
        Label in_default = label;
        in_default.font = nullptr;
        const Image drawn = draw_label(label);
        EXPECT_NE(drawn.px, draw_label(in_default).px);
        // The ink spans the measured width, less the side bearings of the end glyphs.
        const SDL_Rect ink = drawn.extent(white);
        ASSERT_NE(ink.x, -1);
        EXPECT_NEAR((float)(ink.w - ink.x + 1), own, 6);
        EXPECT_EQ(count_containing(drain_log(), c.path), 0);
    }
}

// A label's font that cannot be used is named once in the log, with the reason,
// however often it is drawn or measured; the text falls back to the default font.
TEST_F(LabelTest, AFontThatCannotBeUsedSaysWhyOnce)
{
    std::string cff2 = kvn_test::read_os_file(cff_font_file);
    ASSERT_FALSE(cff2.empty()) << cff_font_file << " is missing: run scripts/install-deps.sh --test";
    cff2.replace(cff2.find("CFF "), 4, "CFF2");  // its directory record: now a variable font's outlines
    dir_.write("fonts/variable.otf", cff2);
    dir_.write("fonts/garbage.ttf", std::string(4096, '\x7f'));
    struct Case {
        const char *path, *reason;
    };
    const Case cases[] = {
        {"fonts/missing.ttf", "Couldn't load 'fonts/missing.ttf'"},
        {"fonts/variable.otf", "CFF2 outlines are not supported"},
        {"fonts/garbage.ttf", "is bogus or corrupt"},
    };
    const Image in_default = draw_label({.x = 100, .y = 400});
    drain_log();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        float w = 0;
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(draw_label({.x = 100, .y = 400, .font = c.path}).px, in_default.px);
            fontatlas_measure_uncached(ctx_, c.path, "Hello", 22, &w, nullptr);
        }
        const std::vector<std::string> log = drain_log();
        ASSERT_EQ(count_containing(log, c.path), 1) << ::testing::PrintToString(log);
        EXPECT_EQ(count_containing(log, c.reason), 1) << ::testing::PrintToString(log);
        EXPECT_EQ(count_containing(log, "default font"), 1) << ::testing::PrintToString(log);
    }
}

TEST_F(LabelTest, BadFontFilesAreRefused)
{
    const std::string font = font_bytes();
    dir_.write("fonts/garbage.ttf", std::string(4096, '\x7f'));
    dir_.write("fonts/truncated.ttf", font.substr(0, 2000));
    std::string lying = font.substr(0, 64);  // a table directory pointing past the end
    dir_.write("fonts/lying.ttf", lying);
    for (const char *path : {"fonts/garbage.ttf", "fonts/truncated.ttf", "fonts/lying.ttf"}) {
        EXPECT_EQ(fontatlas_new(ctx_->renderer, path), nullptr) << path;
        EXPECT_NE(std::string(SDL_GetError()).find("is bogus or corrupt"), std::string::npos) << SDL_GetError();
    }
    EXPECT_EQ(fontatlas_new(ctx_->renderer, "fonts/missing.ttf"), nullptr);
    EXPECT_EQ(std::string(SDL_GetError()).rfind("Couldn't load 'fonts/missing.ttf': ", 0), 0u) << SDL_GetError();
}

TEST_F(LabelTest, GlyphCacheAndMeasuring)
{
    fontatlas *f = ctx_->fallback_font;
    float w = -1, h = -1;
    fontatlas_calcstringrect(f, "", &w, &h, 22);
    EXPECT_EQ(w, 0);
    EXPECT_FLOAT_EQ(h, (float)(f->ascender - f->descender + f->line_gap) * fontatlas_get_scale(f, 22));

    const char *text = "Kerning AVATAR, Wolf!";
    float before = 0, after = 0, uncached = 0;
    fontatlas_calcstringrect(f, text, &before, nullptr, 31.5f);
    fontatlas_calcstringrect_uncached(f, text, &uncached, nullptr, 31.5f);
    for (const char *p = text; *p; ++p) ASSERT_NE(fontatlas_getglyph(f, *p, 31.5f), nullptr) << *p;
    fontatlas_calcstringrect(f, text, &after, nullptr, 31.5f);
    EXPECT_NEAR(before, after, 1e-3);
    EXPECT_NEAR(before, uncached, (float)SDL_strlen(text));  // truncation of each advance

    EXPECT_EQ(fontatlas_getglyph(f, 0, 22), nullptr);
    EXPECT_EQ(fontatlas_getglyph(f, 0x10FFFD, 22), nullptr);
    EXPECT_EQ(fontatlas_getglyph(f, 0x10FFFD, 22), nullptr);
    for (float bad : {0.0f, -5.0f, NAN, INFINITY}) EXPECT_EQ(fontatlas_getglyph(f, 'A', bad), nullptr) << bad;

    // Bigger than a page: cached with its metrics, without a texture.
    const fontatlas_glyph *huge = fontatlas_getglyph(f, 'W', 3000);
    ASSERT_NE(huge, nullptr);
    EXPECT_EQ(huge->page, nullptr);
    EXPECT_GT(huge->advance, 1000);
    EXPECT_EQ(fontatlas_getglyph(f, 'W', 3000), huge);

    // Many sizes fill more than one page without losing glyphs.
    for (int size = 60; size < 160; size += 3)
        for (char c = 'A'; c <= 'Z'; ++c) ASSERT_NE(fontatlas_getglyph(f, c, (float)size), nullptr);
    const fontatlas_glyph *g = fontatlas_getglyph(f, 'Q', 99);
    ASSERT_NE(g->page, nullptr);
    EXPECT_GE(g->rect.x, 1);
    EXPECT_GE(g->rect.y, 1);
    EXPECT_LE(g->rect.x + g->rect.w, f->atlas->page_width - 1);
    EXPECT_LE(g->rect.y + g->rect.h, f->atlas->page_height - 1);
    EXPECT_NE(f->atlas->pages->next, nullptr);
}

// What the glyph cache of a font holds, counted from its lists.
struct CacheSize {
    int pages = 0, glyphs = 0;
};
CacheSize cache_size(const fontatlas *f)
{
    CacheSize c;
    for (const fontatlas_page *p = f->atlas->pages; p; p = p->next) ++c.pages;
    for (const fontatlas_glyph *head : f->atlas->buckets)
        for (const fontatlas_glyph *g = head; g; g = g->next) ++c.glyphs;
    return c;
}

// Thousands of distinct sizes, as a label whose size changes every frame asks
// for, keep the cache within its budget whether the glyphs fill pages or carry
// metrics only; every glyph asked for is still there when asked for.
TEST_F(LabelTest, GlyphCacheStaysWithinItsBudgetWhateverTheSizes)
{
    struct Case {
        const char *name;
        const char *text;
        int sizes;
        float from, step;
    };
    const Case cases[] = {
        {"glyphs on pages", "Hello, Wor", 3000, 20.0f, 0.02f},
        {"glyphs without pixels", " ", fontatlas_max_glyphs + 3000, 5.0f, 0.001f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fontatlas *f = fontatlas_new(ctx_->renderer, "font.ttf");
        ASSERT_NE(f, nullptr);
        CacheSize most;
        for (int i = 0; i < c.sizes; ++i) {
            const float size = c.from + (float)i * c.step;
            for (const char *p = c.text; *p; ++p) {
                const fontatlas_glyph *g = fontatlas_getglyph(f, *p, size);
                ASSERT_NE(g, nullptr) << size;
                EXPECT_EQ(g, fontatlas_getglyph(f, *p, size));  // the glyph just made stays
            }
            const CacheSize now = cache_size(f);
            ASSERT_LE(now.pages, fontatlas_max_pages) << size;
            ASSERT_LE(now.glyphs, fontatlas_max_glyphs) << size;
            most.pages = std::max(most.pages, now.pages);
            most.glyphs = std::max(most.glyphs, now.glyphs);
        }
        // The budget was reached, so the bound was what held the cache.
        EXPECT_TRUE(most.pages == fontatlas_max_pages || most.glyphs == fontatlas_max_glyphs);
        EXPECT_EQ(f->atlas->glyph_count, cache_size(f).glyphs);
        fontatlas_delete(f);
    }
}

// A label of a steady size looks the same in every frame while another label's
// size changes every frame and pushes glyphs out of the cache.
TEST_F(LabelTest, SteadyLabelsLookTheSameWhileAnotherLabelPulses)
{
    const Label steady{.x = 100, .y = 100, .text = "Score: 1234", .size_px = 30};
    const Image baseline = draw_label(steady);
    const SDL_Rect ink = baseline.extent(white);
    ASSERT_NE(ink.w, -1);
    for (int frame = 0; frame < 300; ++frame) {
        // A distinct size in every frame, between 80 and 310 pixels.
        const float size = 80.0f + (float)(frame % 100) * 2.3f + (float)frame * 0.01f;
        Frame f;
        f.screen([&](Frame &fr) {
            fr.label(steady).label({.x = 0, .y = 720, .text = "Pulse!", .size_px = size});
        });
        present(f);
        const Image img = capture();
        for (int y = ink.y; y <= ink.h; ++y)
            for (int x = ink.x; x <= ink.w; ++x)
                ASSERT_EQ(img.at(x, y), baseline.at(x, y)) << "frame " << frame << " at " << x << "," << y;
    }
    // 300 sizes of "Pulse!" are 1800 glyphs with pixels: many had to go.
    const CacheSize cached = cache_size(ctx_->fallback_font);
    EXPECT_EQ(cached.pages, fontatlas_max_pages);
    EXPECT_LT(cached.glyphs, 1800);
}

TEST_F(LabelTest, MeasuringFromAnotherThreadWhileTheRenderThreadDrawsAndResets)
{
    for (int k = 0; k < 4; ++k) dir_.write("fonts/f" + std::to_string(k) + ".ttf", font_bytes());
    std::atomic<bool> stop{false};
    std::atomic<int> measured{0};
    std::thread sim([&] {
        int k = 0;
        while (!stop.load()) {
            const std::string font = "fonts/f" + std::to_string(k % 4) + ".ttf";
            const std::string sprite = "sprites/s" + std::to_string(k % 16) + ".png";
            float w = 0, h = 0;
            if (fontatlas_measure_uncached(ctx_, font.c_str(), "measure me", 22, &w, &h) && w > 0) ++measured;
            texture_entry_info info{};
            texture_entry_query(ctx_, sprite.c_str(), &info);
            ++k;
        }
    });
    for (int frame = 0; frame < 30; ++frame) {
        const std::string font = "fonts/f" + std::to_string(frame % 4) + ".ttf";
        const std::string sprite = "sprites/s" + std::to_string(frame % 16) + ".png";
        if (frame % 10 == 5) {
            SDL_Event ev{};
            ev.type = SDL_RENDER_DEVICE_RESET;
            SDL_PushEvent(&ev);
        }
        Frame f;
        f.screen([&](Frame &fr) {
            fr.label({.x = 10, .y = 300, .text = "drawn", .font = font.c_str()});
            fr.sprite({.path = sprite.c_str()});
        });
        present(f);
    }
    while (measured.load() < 10) SDL_Delay(1);
    stop = true;
    sim.join();
    EXPECT_GE(measured.load(), 10);
}

// Rows of ink, each run of them one line of text: {top, bottom, left, right}
// (inclusive) of each.
std::vector<SDL_Rect> ink_bands(const Image &img)
{
    std::vector<SDL_Rect> bands;
    bool inside = false;
    for (int y = 0; y < img.h; ++y) {
        int left = img.w, right = -1;
        for (int x = 0; x < img.w; ++x)
            if (!near(img.at(x, y), white, 40)) left = std::min(left, x), right = std::max(right, x);
        if (right < 0) {
            inside = false;
            continue;
        }
        if (!inside) bands.push_back({y, y, left, right});
        inside = true;
        SDL_Rect &b = bands.back();
        b.y = y;
        b.w = std::min(b.w, left);
        b.h = std::max(b.h, right);
    }
    return bands;
}

// A wrapped label draws the lines the layout makes, one below the other, each
// aligned on x by alignment_enum.
TEST_F(LabelTest, WrappedLinesAreDrawnAndEachAligned)
{
    const char *text = "Wrapped Labels Keep Each Line Inside Its Width";
    textlayout_cache *cache = textlayout_cache_new();
    textlayout layout{};
    ASSERT_EQ(textlayout_lines(cache, ctx_->fallback_font, text, 22, 150, &layout), 1);
    ASSERT_GE(layout.count, 3u);
    for (int alignment : {0, 1, 2}) {
        SCOPED_TRACE(alignment);
        const Image img = draw_label(
            {.x = 640, .y = 600, .text = text, .alignment = alignment, .max_width = 150, .line_spacing = 1.5f});
        const std::vector<SDL_Rect> bands = ink_bands(img);
        ASSERT_EQ(bands.size(), layout.count);
        for (uint32_t i = 0; i < layout.count; ++i) {
            const float w = layout.lines[i].width, left = (float)bands[i].w, right = (float)bands[i].h + 1;
            EXPECT_LE(right - left, 150.0f + 1);
            // Ink lies inside the advance box, short of it by the end glyphs' bearings.
            const float box_left = 640 - w * (alignment / 2.0f);
            EXPECT_NEAR(left, box_left, 3) << "line " << i;
            EXPECT_NEAR(right, box_left + w, 3) << "line " << i;
            if (i > 0) {
                EXPECT_NEAR(bands[i].x - bands[i - 1].x, 1.5f * 22, 1) << "line " << i;
            }
        }
    }
    textlayout_cache_delete(cache);
}

// What calcstringbox measures is the block the label draws: full-block glyphs
// fill their lines, and their ink (pixels more than half covered) lies within a
// pixel of the measured box wherever the alignments put it, in a window of the
// game's size and one half as large.
void expect_ink_fills_the_measured_box(render_context *ctx, const std::function<Image(const Label &)> &draw)
{
    struct Case {
        const char *pattern;  // # stands for a full block
        int alignment, valign;
        float max_width, spacing;
    };
    const Case cases[] = {
        {"### # ## ####", 0, 2, 100, 1},          // wrapped, each line from x, the top at y
        {"## #######", 1, 1, 90, 1.5f},            // a word broken, centred, the middle at y
        {"#\n###\n##", 2, 0, INFINITY, 0.75f},    // newlines, right-aligned, the bottom at y
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pattern);
        std::string text;
        for (const char *p = c.pattern; *p; ++p) text += *p == '#' ? std::string("\xe2\x96\x88") : std::string(1, *p);
        float w = 0, h = 0;
        ASSERT_TRUE(textlayout_measure(ctx, nullptr, text.c_str(), 40, c.max_width, c.spacing, &w, &h));
        ASSERT_GT(h, 80) << "more than two lines";
        const Image img = draw({.x = 640, .y = 400, .text = text.c_str(), .alignment = c.alignment,
                                .valign = c.valign, .size_px = 40, .max_width = c.max_width,
                                .line_spacing = c.spacing});
        const SDL_Rect ink = img.extent(white, 128);
        const float scale = (float)img.w / 1280;  // window pixels per game unit
        const float left = (640 - w * (c.alignment / 2.0f)) * scale;
        const float top = (720 - 400 - h * (1 - c.valign / 2.0f)) * scale;
        EXPECT_NEAR((float)ink.x, left, 1);
        EXPECT_NEAR((float)ink.w + 1, left + w * scale, 1);
        EXPECT_NEAR((float)ink.y, top, 1);
        EXPECT_NEAR((float)ink.h + 1, top + h * scale, 1);
    }
}

TEST_F(LabelTest, TheMeasuredBoxIsTheInkedBox)
{
    expect_ink_fills_the_measured_box(ctx_, [&](const Label &l) { return draw_label(l); });
}

// Wrapping values no label can be drawn with (the packer refuses them) draw
// nothing when a stream holds them anyway.
TEST_F(LabelTest, UnusableWrappingDrawsNothing)
{
    const Image blank = draw_label({.x = 100, .y = 400, .text = ""});
    for (const auto &[max_width, spacing] : {std::pair{0.0f, 1.0f}, {-5.0f, 1.0f}, {NAN, 1.0f}, {100.0f, -1.0f},
                                             {100.0f, NAN}, {100.0f, INFINITY}}) {
        SCOPED_TRACE(::testing::Message() << max_width << " " << spacing);
        EXPECT_EQ(draw_label({.x = 100, .y = 400, .text = "Hello there", .max_width = max_width,
                              .line_spacing = spacing}).px,
                  blank.px);
    }
}

// A label drawn into a named render target must not leave the screen pass that
// follows without its logical scaling.
class ScaledLabelTest : public LabelTest {
protected:
    void configure() override { window_w_ = 640; window_h_ = 360; }
};

TEST_F(ScaledLabelTest, ScreenPassAfterALabelInATargetKeepsItsScale)
{
    Frame f;
    f.grid().passes(2);
    f.pass({.target = "rt", .w = 200, .h = 100, .transient = 1, .clear = 1}).label({.x = 10, .y = 90}).end_pass();
    f.pass().solid({.x = 0, .y = 0, .w = 100, .h = 50}).end_pass();
    present(f);
    const SDL_Rect e = capture().extent(white);
    EXPECT_EQ(e.x, 0);
    EXPECT_EQ(e.y, 335);
    EXPECT_EQ(e.w, 49);
}

TEST_F(ScaledLabelTest, TheMeasuredBoxIsTheInkedBox)
{
    expect_ink_fills_the_measured_box(ctx_, [&](const Label &l) { return draw_label(l); });
}

TEST_F(ScaledLabelTest, GlyphsAreDrawnAtTheOutputResolution)
{
    const SDL_Rect e = draw_label({.x = 100, .y = 400, .text = "HHHH"}).extent(white);
    float width = 0;
    fontatlas_calcstringrect(ctx_->fallback_font, "HHHH", &width, nullptr, 22);
    EXPECT_NEAR(e.x, 50, 3);
    EXPECT_NEAR((float)(e.w - e.x + 1), width / 2, 5);
}

// Consecutive labels share one lifted logical size and clip rectangle, so SDL can
// batch their glyphs. They must draw exactly as labels drawn one at a time with the
// renderer's state restored after each (an empty solid between two labels ends a
// run), also with the primitives that follow them, inside a render target, in a
// window of another size or aspect ratio and with HD letterboxing.
void expect_runs_draw_like_single_labels(const std::function<int(Frame &)> &present,
                                         const std::function<Image()> &capture)
{
    const Label labels[] = {
        {.x = 40, .y = 700, .text = "Score: 12345", .size_px = 14},
        {.x = 640, .y = 600, .text = "Centred, red", .alignment = 1, .r = 200, .size_px = 28},
        {.x = 1240, .y = 500, .text = "Right, faint", .alignment = 2, .b = 200, .a = 120, .valign = 0},
        {.x = 300, .y = 360, .text = "Gr\xc3\xbc\xc3\x9f AV To", .size_enum = 4, .valign = 1},
        {.x = 310, .y = 350, .text = "added on top", .r = 90, .g = 90, .b = 90, .blend = 2, .size_px = 20},
        {.x = 1270, .y = 30, .text = "clipped at the edge", .size_px = 40},
    };
    enum class mode { one_by_one, run, no_labels };
    const auto frame = [&](mode m) {
        const auto label = [&](Frame &f, const Label &l) {
            if (m == mode::no_labels) return;
            f.label(l);
            if (m == mode::one_by_one) f.solid({.w = 0, .h = 0});
        };
        Frame f;
        f.grid().passes(2);
        f.pass({.r = 0, .g = 0, .b = 0, .a = 0, .target = "rt", .w = 400, .h = 200, .transient = 1, .clear = 1});
        label(f, {.x = 10, .y = 190, .text = "in a target", .r = 255, .size_px = 30});
        label(f, {.x = 390, .y = 60, .text = "right", .alignment = 2, .g = 200, .size_px = 24});
        f.sprite({.x = 150, .y = 20, .w = 40, .h = 40});
        f.end_pass();
        f.pass();
        // What follows a run is drawn in logical coordinates again, and a pass
        // that ends with a label leaves the letterbox bars theirs.
        for (const Label &l : labels) label(f, l);
        f.solid({.x = 1200, .y = 600, .w = 60, .h = 60, .r = 0, .g = 160, .b = 0});
        label(f, {.x = 20, .y = 160, .text = "between", .size_px = 18});
        f.line({.x = 0, .y = 0, .x2 = 1280, .y2 = 720, .r = 0, .g = 0, .b = 255});
        label(f, {.x = 20, .y = 140, .text = "and", .size_px = 18});
        f.sprite({.x = 600, .y = 330, .w = 64, .h = 64});
        f.sprite({.path = "rt", .x = 700, .y = 40, .w = 400, .h = 200});
        label(f, {.x = 20, .y = 120, .text = "last in its pass", .size_px = 18});
        f.end_pass();
        present(f);
        return capture();
    };
    // Where the pixels of exactly one colour lie: the solid, the line and the
    // texture's quadrants, none of which the labels' colours match.
    const auto extent_of = [](const Image &img, const RGBA &c) {
        SDL_Rect e{img.w, img.h, -1, -1};
        for (int y = 0; y < img.h; ++y)
            for (int x = 0; x < img.w; ++x)
                if (img.at(x, y) == c) {
                    e.x = std::min(e.x, x); e.y = std::min(e.y, y); e.w = std::max(e.w, x); e.h = std::max(e.h, y);
                }
        return e;
    };
    const Image one_by_one = frame(mode::one_by_one);
    const Image run = frame(mode::run);
    const Image none = frame(mode::no_labels);
    ASSERT_EQ(one_by_one.w, run.w);
    ASSERT_NE(one_by_one.extent(white).x, -1);
    size_t differing = 0;
    for (size_t i = 0; i < one_by_one.px.size() && i < run.px.size(); ++i) differing += one_by_one.px[i] != run.px[i];
    EXPECT_EQ(differing, 0u) << "bytes differ between labels drawn one by one and in a run";
    for (const RGBA &c : {RGBA{0, 160, 0, 255}, blue, green, red}) {
        const SDL_Rect want = extent_of(none, c), got = extent_of(run, c);
        EXPECT_EQ(std::make_tuple(got.x, got.y, got.w, got.h), std::make_tuple(want.x, want.y, want.w, want.h))
            << "pixels of " << c << " moved";
    }
}

TEST_F(LabelTest, ARunOfLabelsDrawsLikeLabelsOneByOne)
{
    expect_runs_draw_like_single_labels([&](Frame &f) { return present(f); }, [&] { return capture(); });
}

TEST_F(ScaledLabelTest, ARunOfLabelsDrawsLikeLabelsOneByOne)
{
    expect_runs_draw_like_single_labels([&](Frame &f) { return present(f); }, [&] { return capture(); });
}

// A window of another aspect ratio: SDL keeps bars around the viewport, and the
// clip rectangle of a run stands for that viewport.
class TallWindowLabelTest : public LabelTest {
protected:
    void configure() override { window_w_ = 1280; window_h_ = 900; }
};

TEST_F(TallWindowLabelTest, ARunOfLabelsDrawsLikeLabelsOneByOne)
{
    expect_runs_draw_like_single_labels([&](Frame &f) { return present(f); }, [&] { return capture(); });
}

class HdLetterboxLabelTest : public LabelTest {
protected:
    void configure() override
    {
        configure_hd(0, 1500, 800);
    }
};

TEST_F(HdLetterboxLabelTest, ARunOfLabelsDrawsLikeLabelsOneByOne)
{
    ASSERT_NE(ctx_->texture_scale, 1.0f);
    expect_runs_draw_like_single_labels([&](Frame &f) { return present(f); }, [&] { return capture(); });
}

}  // namespace

// While another thread loads a font, the render thread still gets its fonts and
// draws labels; when both miss the same font at once, one copy is kept.
TEST_F(LabelTest, LoadingAFontDoesNotHoldUpOtherLookups)
{
    SlowFont slow;
    slow.bytes = font_bytes();
    slow_font = &slow;
    ASSERT_TRUE(PHYSFS_registerArchiver(&slow_archiver)) << PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode());
    ASSERT_TRUE(PHYSFS_mountIo(&empty_archive_io, "slow.kvnslow", "/", 1))
        << PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode());

    float sim_width = 0, sim_height = 0;
    int sim_ok = 0;
    std::thread sim([&] { sim_ok = fontatlas_measure_uncached(ctx_, "slow.ttf", "measure me", 22, &sim_width, &sim_height); });
    ASSERT_EQ(SDL_SemWaitTimeout(slow.entered, 5000), 0);

    // The simulation thread is inside its load now.
    fontatlas *plain = lookup_font(ctx_, "font.ttf");
    EXPECT_NE(plain, ctx_->fallback_font);
    Frame f;
    f.screen([&](Frame &fr) { fr.label({.x = 10, .y = 300, .text = "drawn", .font = "font.ttf"}); });
    present(f);
    fontatlas *mine = lookup_font(ctx_, "slow.ttf");  // a second, unhindered load
    EXPECT_NE(mine, ctx_->fallback_font);
    EXPECT_FALSE(slow.timed_out.load()) << "the lookups waited for the other thread's load";

    SDL_SemPost(slow.release);
    sim.join();
    EXPECT_FALSE(slow.timed_out.load());
    EXPECT_EQ(sim_ok, 1);
    EXPECT_GT(sim_width, 0);
    EXPECT_EQ(lookup_font(ctx_, "slow.ttf"), mine);  // the later copy was discarded
    EXPECT_EQ(slow.opens.load(), 2);

    EXPECT_TRUE(PHYSFS_unmount("slow.kvnslow"));
    EXPECT_TRUE(PHYSFS_deregisterArchiver("KVNSLOW"));
    slow_font = nullptr;
}
