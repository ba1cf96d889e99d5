// The font check in front of the TrueType parser: every installed font passes,
// and each kind of damage the parser would read past, loop on or assert about is
// refused with its reason, while damaged optional kerning only turns kerning off.
#include "render/font_check.h"
#include "render/fontatlas.h"

#include "support/fs_fixture.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <stb_truetype.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

namespace {

std::string dejavu()
{
    return kvn_test::read_os_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
}

uint32_t get32(const std::string &f, size_t at)
{
    return ((uint32_t)(uint8_t)f[at] << 24) | ((uint32_t)(uint8_t)f[at + 1] << 16) |
           ((uint32_t)(uint8_t)f[at + 2] << 8) | (uint8_t)f[at + 3];
}
uint16_t get16(const std::string &f, size_t at) { return (uint16_t)(((uint8_t)f[at] << 8) | (uint8_t)f[at + 1]); }
void put16(std::string &f, size_t at, uint16_t v)
{
    f[at] = (char)(v >> 8);
    f[at + 1] = (char)v;
}
void put32(std::string &f, size_t at, uint32_t v)
{
    put16(f, at, (uint16_t)(v >> 16));
    put16(f, at + 2, (uint16_t)v);
}

// Offset of a table's directory record, and of the table itself.
size_t record_of(const std::string &f, const char *tag)
{
    for (size_t i = 0; i < get16(f, 4); ++i) {
        if (f.compare(12 + 16 * i, 4, tag) == 0) return 12 + 16 * i;
    }
    ADD_FAILURE() << "no table " << tag;
    return 0;
}
size_t table_of(const std::string &f, const char *tag) { return get32(f, record_of(f, tag) + 8); }

// The character-map subtable the parser uses (the last Unicode record).
size_t chosen_cmap(const std::string &f)
{
    const size_t cmap = table_of(f, "cmap");
    size_t chosen = 0;
    for (size_t i = 0; i < get16(f, cmap + 2); ++i) {
        const size_t r = cmap + 4 + 8 * i;
        const uint16_t platform = get16(f, r), encoding = get16(f, r + 2);
        if ((platform == 3 && (encoding == 1 || encoding == 10)) || platform == 0) chosen = cmap + get32(f, r + 4);
    }
    return chosen;
}

// Where a glyph's outline starts in the file.
size_t glyph_at(const std::string &f, int glyph)
{
    const bool long_loca = get16(f, table_of(f, "head") + 50) == 1;
    const size_t loca = table_of(f, "loca");
    const size_t offset = long_loca ? get32(f, loca + 4 * glyph) : 2 * (size_t)get16(f, loca + 2 * glyph);
    return table_of(f, "glyf") + offset;
}

// The first glyph built from other glyphs.
int first_composite(const std::string &f)
{
    for (int g = 0; g < get16(f, table_of(f, "maxp") + 4); ++g) {
        const size_t at = glyph_at(f, g);
        if (at != glyph_at(f, g + 1) && (int16_t)get16(f, at) < 0) return g;
    }
    ADD_FAILURE() << "no composite glyph";
    return 0;
}

int glyph_index(const std::string &f, int codepoint)
{
    stbtt_fontinfo info;
    EXPECT_TRUE(stbtt_InitFont(&info, reinterpret_cast<const unsigned char *>(f.data()), 0));
    return stbtt_FindGlyphIndex(&info, codepoint);
}

TEST(FontCheck, EveryInstalledTrueTypeFontPasses)
{
    int checked = 0;
    for (const auto &entry : std::filesystem::recursive_directory_iterator("/usr/share/fonts")) {
        if (entry.path().extension() != ".ttf") continue;
        const std::string font = kvn_test::read_os_file(entry.path());
        const font_check_result r = font_check(reinterpret_cast<const uint8_t *>(font.data()), font.size());
        EXPECT_EQ(r.problem, nullptr) << entry.path() << ": " << r.problem;
        EXPECT_GT(r.glyph_count, 0) << entry.path();
        ++checked;
    }
    EXPECT_GT(checked, 0);
    // DejaVu Sans keeps its kerning.
    const std::string font = dejavu();
    const font_check_result r = font_check(reinterpret_cast<const uint8_t *>(font.data()), font.size());
    EXPECT_TRUE(r.kern_usable || r.gpos_usable);
}

TEST(FontCheck, EveryCutOfTheFileIsRefused)
{
    const std::string font = dejavu();
    for (size_t length = 0; length < font.size(); length += 1 + length / 3) {
        const font_check_result r = font_check(reinterpret_cast<const uint8_t *>(font.data()), length);
        EXPECT_NE(r.problem, nullptr) << "first " << length << " bytes";
    }
    EXPECT_NE(font_check(nullptr, 100).problem, nullptr);
}

TEST(FontCheck, DamageThatTheParserWouldReadPastIsRefused)
{
    struct Case {
        const char *what;
        std::function<void(std::string &)> damage;
        const char *problem;  // part of the reason; null: still accepted
        bool kerning_kept = true;
    };
    const Case cases[] = {
        {"CFF outlines", [](std::string &f) { f.replace(0, 4, "OTTO"); }, "CFF"},
        {"a collection", [](std::string &f) { f.replace(0, 4, "ttcf"); }, "collections"},
        {"a table past the end", [](std::string &f) { put32(f, record_of(f, "hmtx") + 12, 0x7FFFFFF0); },
         "outside the file"},
        {"no glyph table", [](std::string &f) { f.replace(record_of(f, "glyf"), 4, "glyX"); }, "no TrueType outlines"},
        {"unknown glyph location format", [](std::string &f) { put16(f, table_of(f, "head") + 50, 2); },
         "location format"},
        {"no glyphs", [](std::string &f) { put16(f, table_of(f, "maxp") + 4, 0); }, "no glyphs"},
        {"more long metrics than the table holds",
         [](std::string &f) { put32(f, record_of(f, "hmtx") + 12, 4 * get16(f, table_of(f, "hhea") + 34) - 2); },
         "metrics are cut short"},
        {"a glyph located past the glyph table",
         [](std::string &f) {
             const size_t loca = table_of(f, "loca");
             const bool long_loca = get16(f, table_of(f, "head") + 50) == 1;
             const int last = get16(f, table_of(f, "maxp") + 4);
             if (long_loca) put32(f, loca + 4 * last, 0x7FFFFFF0);
             else put16(f, loca + 2 * last, 0xFFFF);
         },
         "outside the glyph table"},
        {"a composite glyph made of itself",
         [](std::string &f) {
             const int glyph = first_composite(f);
             put16(f, glyph_at(f, glyph) + 12, (uint16_t)glyph);
         },
         "contains itself"},
        {"a composite part placed by matching points",
         [](std::string &f) {
             const size_t at = glyph_at(f, first_composite(f));
             put16(f, at + 10, get16(f, at + 10) & ~2);
         },
         "matching points"},
        {"contour ends going backwards",
         [](std::string &f) {
             const size_t at = glyph_at(f, glyph_index(f, 'O'));  // two contours
             put16(f, at + 12, get16(f, at + 10));
         },
         "not increasing"},
        {"a character map format the parser asserts on", [](std::string &f) { put16(f, chosen_cmap(f), 2); },
         "format"},
        {"character map groups past the end",
         [](std::string &f) {
             const size_t m = chosen_cmap(f);
             if (get16(f, m) == 12) put32(f, m + 12, 0x00FFFFFF);
             else put16(f, m + 6, 0xFFFE);
         },
         "cut short"},
        {"a character map naming glyphs the font lacks",
         [](std::string &f) {
             const size_t m = chosen_cmap(f);
             ASSERT_EQ(get16(f, m), 12);
             for (uint32_t g = 0; g < get32(f, m + 12); ++g) put32(f, m + 16 + 12 * g + 8, 0xFFFFFF00);
         },
         nullptr},
        {"kerning offsets past the end",
         [](std::string &f) {
             put16(f, table_of(f, "GPOS") + 8, 0xFFF0);
             if (f.find("kern") < 12 + 16 * (size_t)get16(f, 4)) put16(f, table_of(f, "kern") + 10, 0xFFFF);
         },
         nullptr, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string font = dejavu();
        c.damage(font);
        if (::testing::Test::HasFatalFailure()) return;
        const font_check_result r = font_check(reinterpret_cast<const uint8_t *>(font.data()), font.size());
        if (c.problem) {
            ASSERT_NE(r.problem, nullptr);
            EXPECT_NE(std::string(r.problem).find(c.problem), std::string::npos) << r.problem;
            continue;
        }
        ASSERT_EQ(r.problem, nullptr) << r.problem;
        EXPECT_EQ(r.kern_usable || r.gpos_usable, c.kerning_kept);
        // Accepted: the font loads, draws and measures; what it lacks is missing.
        SDL_Surface *surface = SDL_CreateRGBSurfaceWithFormat(0, 16, 16, 32, SDL_PIXELFORMAT_ARGB8888);
        SDL_Renderer *renderer = SDL_CreateSoftwareRenderer(surface);
        auto *bytes = static_cast<uint8_t *>(SDL_malloc(font.size()));
        std::memcpy(bytes, font.data(), font.size());
        fontatlas *atlas = fontatlas_new_from_memory(renderer, bytes, font.size(), "damaged.ttf");
        ASSERT_NE(atlas, nullptr) << SDL_GetError();
        float w = -1, h = -1;
        fontatlas_calcstringrect_uncached(atlas, "AVAWAY To", &w, &h, 40);
        EXPECT_GE(w, 0);
        fontatlas_calcstringrect(atlas, "AVAWAY To", &w, &h, 40);
        fontatlas_getglyph(atlas, 'A', 40);
        EXPECT_GT(h, 0);
        fontatlas_delete(atlas);
        SDL_DestroyRenderer(renderer);
        SDL_FreeSurface(surface);
    }
}

// The scale divides by the line's height (ascender less descender): a font whose
// line has no height, or whose descender lies above its ascender, would draw at
// an infinite or upside-down scale, where the rasteriser asserts.
TEST(FontCheck, FontsWithoutALineHeightAreRefused)
{
    SDL_Surface *surface = SDL_CreateRGBSurfaceWithFormat(0, 16, 16, 32, SDL_PIXELFORMAT_ARGB8888);
    SDL_Renderer *renderer = SDL_CreateSoftwareRenderer(surface);
    ASSERT_NE(renderer, nullptr);
    const struct {
        const char *what;
        int16_t ascender, descender;
        bool loads;
    } cases[] = {{"as shipped", 0, 0, true}, {"no height", 800, 800, false}, {"descender above", 800, 12088, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string font = dejavu();
        if (c.ascender || c.descender) {
            put16(font, table_of(font, "hhea") + 4, (uint16_t)c.ascender);
            put16(font, table_of(font, "hhea") + 6, (uint16_t)c.descender);
        }
        auto *bytes = static_cast<uint8_t *>(SDL_malloc(font.size()));
        std::memcpy(bytes, font.data(), font.size());
        fontatlas *atlas = fontatlas_new_from_memory(renderer, bytes, font.size(), "metrics.ttf");
        EXPECT_EQ(atlas != nullptr, c.loads) << SDL_GetError();
        if (atlas) {
            fontatlas_getglyph(atlas, 'A', 40);
            fontatlas_delete(atlas);
        }
    }
    SDL_DestroyRenderer(renderer);
    SDL_FreeSurface(surface);
}

}  // namespace
