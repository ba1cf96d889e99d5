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
#include <map>
#include <string>
#include <vector>

namespace {

// Tests built on a real font read DejaVu Sans from its system install path.
std::string dejavu()
{
    return kvn_test::read_os_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
}

// Big-endian read. Each char is cast to uint8_t before shifting, so bytes of 0x80 or more do not
// sign-extend.
uint32_t get32(const std::string &f, size_t at)
{
    return ((uint32_t)(uint8_t)f[at] << 24) | ((uint32_t)(uint8_t)f[at + 1] << 16) |
           ((uint32_t)(uint8_t)f[at + 2] << 8) | (uint8_t)f[at + 3];
}
uint16_t get16(const std::string &f, size_t at) { return (uint16_t)(((uint8_t)f[at] << 8) | (uint8_t)f[at + 1]); }
// The high byte is written first (big-endian), as get16 reads it.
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
    // The table count is at offset 4, and 16-byte table records start at offset 12.
    for (size_t i = 0; i < get16(f, 4); ++i) {
        if (f.compare(12 + 16 * i, 4, tag) == 0) return 12 + 16 * i;
    }
    // Returning 0 lets the caller carry on reading header bytes. The failure is already recorded.
    ADD_FAILURE() << "no table " << tag;
    return 0;
}
// A table's offset is at byte 8 of its record.
size_t table_of(const std::string &f, const char *tag) { return get32(f, record_of(f, tag) + 8); }

// The character-map subtable the parser uses (the last Unicode record).
size_t chosen_cmap(const std::string &f)
{
    // The cmap table starts with a record count at +2, then 8-byte records from +4: platform,
    // encoding and a 32-bit offset from the cmap start.
    const size_t cmap = table_of(f, "cmap");
    size_t chosen = 0;
    for (size_t i = 0; i < get16(f, cmap + 2); ++i) {
        const size_t r = cmap + 4 + 8 * i;
        const uint16_t platform = get16(f, r), encoding = get16(f, r + 2);
        // Each match overwrites the last, so the last record that is platform 0, or platform 3
        // with encoding 1 or 10, wins.
        if ((platform == 3 && (encoding == 1 || encoding == 10)) || platform == 0) chosen = cmap + get32(f, r + 4);
    }
    return chosen;
}

// Where a glyph's outline starts in the file.
size_t glyph_at(const std::string &f, int glyph)
{
    // The head field at +50 picks the location format. With short offsets, stored values are
    // halved: 0x0040 means byte 128 of the glyph table.
    const bool long_loca = get16(f, table_of(f, "head") + 50) == 1;
    const size_t loca = table_of(f, "loca");
    const size_t offset = long_loca ? get32(f, loca + 4 * glyph) : 2 * (size_t)get16(f, loca + 2 * glyph);
    return table_of(f, "glyf") + offset;
}

// The first glyph built from other glyphs.
int first_composite(const std::string &f)
{
    // The glyph count is at maxp+4. The location table holds one entry more than that, so reading
    // glyph g + 1 stays in bounds for the last glyph.
    for (int g = 0; g < get16(f, table_of(f, "maxp") + 4); ++g) {
        const size_t at = glyph_at(f, g);
        // A glyph whose offset equals the next one's is empty. A negative contour count marks a
        // composite glyph.
        if (at != glyph_at(f, g + 1) && (int16_t)get16(f, at) < 0) return g;
    }
    ADD_FAILURE() << "no composite glyph";
    return 0;
}

int glyph_index(const std::string &f, int codepoint)
{
    // stbtt_InitFont is checked with EXPECT rather than ASSERT, because a fatal assertion cannot
    // return an int from this helper.
    stbtt_fontinfo info;
    EXPECT_TRUE(stbtt_InitFont(&info, reinterpret_cast<const unsigned char *>(f.data()), 0));
    return stbtt_FindGlyphIndex(&info, codepoint);
}

// Every font file installed passes, TrueType and CFF outlines, single fonts and
// collections; a kind the engine does not read (a variable font with CFF2
// outlines) is refused as such, never as damage. The test list of the install
// script brings an OpenType font with CFF outlines and a collection.
TEST(FontCheck, EveryInstalledFontPassesOrIsAKindNotRead)
{
    // Fonts checked are counted per extension, so that each kind can be required below.
    std::map<std::string, int> checked;
    for (const auto &entry : std::filesystem::recursive_directory_iterator("/usr/share/fonts")) {
        const std::string extension = entry.path().extension();
        if (extension != ".ttf" && extension != ".otf" && extension != ".ttc") continue;
        const std::string font = kvn_test::read_os_file(entry.path());
        const font_check_result r = font_check(reinterpret_cast<const uint8_t *>(font.data()), font.size());
        // Only a .otf or .ttc font may come back as not read, and then only with a reason that
        // names CFF2. A .ttf font never may.
        if (r.problem && r.unsupported && extension != ".ttf") {
            EXPECT_NE(std::string(r.problem).find("CFF2"), std::string::npos) << entry.path() << ": " << r.problem;
            continue;
        }
        EXPECT_EQ(r.problem, nullptr) << entry.path() << ": " << r.problem;
        EXPECT_GT(r.glyph_count, 0) << entry.path();
        // Only .otf files are expected to have CFF outlines, and only collections to start their
        // font past offset 0.
        EXPECT_EQ(r.cff, extension == ".otf") << entry.path();
        EXPECT_EQ(r.font_start != 0, extension == ".ttc") << entry.path();
        ++checked[extension];
    }
    for (const char *extension : {".ttf", ".otf", ".ttc"}) {
        // Each of the three kinds must have been found at least once, or the test proves nothing
        // about it.
        EXPECT_GT(checked[extension], 0) << "no " << extension << " font installed: run scripts/install-deps.sh --test";
    }
    // DejaVu Sans keeps its kerning.
    const std::string font = dejavu();
    const font_check_result r = font_check(reinterpret_cast<const uint8_t *>(font.data()), font.size());
    EXPECT_TRUE(r.kern_usable || r.gpos_usable);
}

// Every cut length checked must be refused, and so must a null pointer with a non-zero size.
TEST(FontCheck, EveryCutOfTheFileIsRefused)
{
    const std::string font = dejavu();
    // The step grows with the length, so short cuts are tried densely and long ones sparsely: 0,
    // 1, 2, 3, 5, 7, 10, 14 and so on.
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
        // A non-null value must be part of the reason given.
        const char *problem;  // part of the reason; null: still accepted
        // The expected kerning result, checked only for fonts that are accepted.
        bool kerning_kept = true;
    };
    const Case cases[] = {
        {"a collection header of an unknown version", [](std::string &f) { f.replace(0, 4, "ttcf"); },
         "unknown version"},
        {"a web font", [](std::string &f) { f.replace(0, 4, "wOFF"); }, "WOFF"},
        {"a table past the end", [](std::string &f) { put32(f, record_of(f, "hmtx") + 12, 0x7FFFFFF0); },
         "outside the file"},
        {"no glyph table", [](std::string &f) { f.replace(record_of(f, "glyf"), 4, "glyX"); }, "no outlines"},
        {"unknown glyph location format", [](std::string &f) { put16(f, table_of(f, "head") + 50, 2); },
         "location format"},
        {"no glyphs", [](std::string &f) { put16(f, table_of(f, "maxp") + 4, 0); }, "no glyphs"},
        {"more long metrics than the table holds",
         [](std::string &f) { put32(f, record_of(f, "hmtx") + 12, 4 * get16(f, table_of(f, "hhea") + 34) - 2); },
         "metrics are cut short"},
        {"a glyph located past the glyph table",
         [](std::string &f) {
             // The location entry at index count (one past the last glyph) marks where the last
             // glyph ends. Moving it far out puts that glyph outside the glyph table.
             const size_t loca = table_of(f, "loca");
             const bool long_loca = get16(f, table_of(f, "head") + 50) == 1;
             const int last = get16(f, table_of(f, "maxp") + 4);
             if (long_loca) put32(f, loca + 4 * last, 0x7FFFFFF0);
             else put16(f, loca + 2 * last, 0xFFFF);
         },
         "outside the glyph table"},
        {"a composite glyph made of itself",
         [](std::string &f) {
             // In a composite glyph, the 10-byte header is followed by the first part's 2-byte
             // flags at +10 and its glyph index at +12. Writing the glyph's own index there makes
             // it contain itself.
             const int glyph = first_composite(f);
             put16(f, glyph_at(f, glyph) + 12, (uint16_t)glyph);
         },
         "contains itself"},
        {"a composite part placed by matching points",
         [](std::string &f) {
             const size_t at = glyph_at(f, first_composite(f));
             // Clearing flag bit 1 (value 2) makes the first part's arguments point numbers to be
             // matched, rather than x and y offsets.
             put16(f, at + 10, get16(f, at + 10) & ~2);
         },
         "matching points"},
        {"contour ends going backwards",
         [](std::string &f) {
             // The contour end points of 'O' are at +10 and +12. Copying the first into the second
             // makes them equal, so they no longer increase.
             const size_t at = glyph_at(f, glyph_index(f, 'O'));  // two contours
             put16(f, at + 12, get16(f, at + 10));
         },
         "not increasing"},
        {"a character map format the parser asserts on", [](std::string &f) { put16(f, chosen_cmap(f), 2); },
         "format"},
        {"character map groups past the end",
         [](std::string &f) {
             const size_t m = chosen_cmap(f);
             // In format 12 the group count is at +12. In format 4 the doubled segment count is at
             // +6, so 0xFFFE claims 32767 segments.
             if (get16(f, m) == 12) put32(f, m + 12, 0x00FFFFFF);
             else put16(f, m + 6, 0xFFFE);
         },
         "cut short"},
        {"a character map naming glyphs the font lacks",
         [](std::string &f) {
             const size_t m = chosen_cmap(f);
             ASSERT_EQ(get16(f, m), 12);
             // Groups are 12 bytes each from +16, with the start glyph at +8. Every group now
             // names glyphs far above the count. The ASSERT above ends only the lambda, and the
             // check after the damage step stops the test.
             for (uint32_t g = 0; g < get32(f, m + 12); ++g) put32(f, m + 16 + 12 * g + 8, 0xFFFFFF00);
         },
         nullptr},
        {"kerning offsets past the end",
         [](std::string &f) {
             // The GPOS lookup-list offset (at +8) is pushed far out. If the font has a kern table
             // in its directory, a count inside that table is overrun too.
             put16(f, table_of(f, "GPOS") + 8, 0xFFF0);
             if (f.find("kern") < 12 + 16 * (size_t)get16(f, 4)) put16(f, table_of(f, "kern") + 10, 0xFFFF);
         },
         nullptr, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string font = dejavu();
        c.damage(font);
        // An ASSERT inside a damage lambda only leaves the lambda, so a fatal failure is checked
        // here before the damaged font is used.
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
        // The atlas is given a separate SDL_malloc copy of the bytes, not the string's own buffer.
        auto *bytes = static_cast<uint8_t *>(SDL_malloc(font.size()));
        std::memcpy(bytes, font.data(), font.size());
        fontatlas *atlas = fontatlas_new_from_memory(renderer, bytes, font.size(), "damaged.ttf");
        ASSERT_NE(atlas, nullptr) << SDL_GetError();
        float w = -1, h = -1;
        // Measuring without and with the cache, and fetching a glyph, each run on the damaged
        // data. Only a width of at least 0 and a height above 0 are required.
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

// ---- CFF outlines ----------------------------------------------------------------

// A small OpenType font with CFF outlines, written here so that each case shows
// one fault: glyph 0 and glyph 1 (for 'A') are the given charstring programs,
// with the given local and global subroutines. A CID-keyed font keeps its local
// subroutines in its one font dictionary, which FDSelect (format 3) gives to the
// glyphs below fd_glyphs.
struct CffFont {
    // By default glyph 0 is only endchar, so every case's fault lies in glyph 1 or its
    // subroutines.
    std::string glyph0 = std::string("\x0e");  // endchar
    std::string glyph1;
    std::vector<std::string> subrs, gsubrs;
    bool cid = false;
    // FDSelect gives the one font dictionary to glyphs below this count. At 1, glyph 1 ('A') has
    // none.
    int fd_glyphs = 2;
    // The CharStrings INDEX offset size. 1 to 4 are valid, and 5 is the case the parser asserts
    // on.
    int charstrings_offsize = 4;
    bool real_charstrings_offset = false;  // the CharStrings operand written as a real number
    uint32_t private_offset_shift = 0;     // moves the private dictionary's offset

    // Writes v high byte first over the given number of bytes. Bytes beyond the fourth are zero,
    // so be(0, 6) gives six zero bytes.
    static std::string be(uint32_t v, int bytes)
    {
        std::string out;
        for (int i = bytes - 1; i >= 0; --i) out += (char)(i < 4 ? (uint8_t)(v >> (8 * i)) : 0);
        return out;
    }
    // A CFF INDEX: a 2-byte count, the offset size, count + 1 offsets counting from 1, then the
    // data. An empty INDEX is just a count of 0.
    static std::string index(const std::vector<std::string> &items, int offsize = 4)
    {
        if (items.empty()) return be(0, 2);
        std::string out = be((uint32_t)items.size(), 2) + (char)offsize;
        uint32_t at = 1;
        for (const std::string &item : items) {
            out += be(at, offsize);
            at += (uint32_t)item.size();
        }
        out += be(at, offsize == 5 ? 4 : offsize);
        for (const std::string &item : items) out += item;
        return out;
    }
    // Prefix 29 always takes five bytes, so dictionary sizes are known before the offsets placed
    // in them.
    static std::string dict_int(uint32_t v) { return "\x1d" + be(v, 4); }  // always five bytes
    // Charstring operands.
    static std::string num(int v) { return "\x1c" + be((uint16_t)(int16_t)v, 2); }
    // Prefix 255 is 16.16 fixed point: 32000.0 becomes 0x7D000000.
    static std::string fixed(float v) { return "\xff" + be((uint32_t)(int32_t)(v * 65536.0f), 4); }
    // Calls local subroutine n (its biased number: fewer than 1240 subroutines).
    static std::string call(int n) { return num(n - 107) + "\x0a"; }

    std::string cff() const
    {
        // CFF version 1.0, a 4-byte header, and 4-byte absolute offsets.
        const std::string header("\x01\x00\x04\x04", 4);
        const std::string names = index({"Test"});
        const std::string strings = index({});
        const std::string global = index(gsubrs);
        const std::string local = index(subrs);
        const std::string charstrings = index({glyph0, glyph1}, charstrings_offsize);
        // Fixed sizes first, offsets after: every integer takes five bytes.
        const size_t top_size = cid ? 3 * 5 + 2 + 5 + 2 + 5 + 2 + 5 + 1 : 5 + 1 + 10 + 1;
        // The top INDEX holds one item: a 2-byte count, a 1-byte offset size, two 4-byte offsets
        // and the dictionary.
        const size_t top_index_size = 2 + 1 + 4 * 2 + top_size;
        const uint32_t charstrings_at = (uint32_t)(header.size() + names.size() + top_index_size + strings.size() +
                                                   global.size());
        // Subrs (operator 19) is relative to the private dictionary's start, and 6 is the
        // dictionary's own size, so the local subroutines follow it directly.
        const std::string private_dict = subrs.empty() ? std::string() : dict_int(6) + "\x13";  // Subrs after it
        const uint32_t private_at = charstrings_at + (uint32_t)charstrings.size();
        const uint32_t local_at = private_at + (uint32_t)private_dict.size();
        // Private (operator 18) takes the size and then the offset. A non-zero shift sends that
        // offset past the table.
        std::string private_ref = dict_int((uint32_t)private_dict.size()) + dict_int(private_at + private_offset_shift) + "\x12";
        std::string after = charstrings + private_dict + local;
        std::string top;
        std::string charstrings_ref = real_charstrings_offset ? std::string("\x1e\x11\x11\x11\xff", 5) : dict_int(charstrings_at);
        if (cid) {
            const uint32_t fdarray_at = local_at + (uint32_t)local.size();
            const std::string font_dict = private_ref;
            const std::string fdarray = index({font_dict});
            const uint32_t fdselect_at = fdarray_at + (uint32_t)fdarray.size();
            // Format 3 with one range: glyphs 0 up to fd_glyphs use dictionary 0, and fd_glyphs is
            // the sentinel.
            const std::string fdselect = std::string("\x03", 1) + be(1, 2) + be(0, 2) + std::string("\x00", 1) +
                                         be((uint32_t)fd_glyphs, 2);
            // ROS is 12 30, FDArray is 12 36, FDSelect is 12 37, and CharStrings is 17.
            top = dict_int(0) + dict_int(0) + dict_int(0) + std::string("\x0c\x1e", 2) +  // ROS
                  dict_int(fdarray_at) + std::string("\x0c\x24", 2) + dict_int(fdselect_at) +
                  std::string("\x0c\x25", 2) + charstrings_ref + "\x11";
            after += fdarray + fdselect;
        } else {
            top = charstrings_ref + "\x11" + private_ref;
        }
        // A top dictionary whose size differs from the precomputed one would shift every offset
        // written into it.
        EXPECT_EQ(top.size(), top_size);
        return header + names + index({top}) + strings + global + after;
    }

    std::string build() const
    {
        // One cmap record (platform 3, encoding 1) pointing to a 32-byte format 4 subtable with
        // two segments. The 'A' segment's delta, 1 - 'A', maps 'A' to glyph 1. The final 0xFFFF
        // segment is required.
        std::string cmap = be(0, 2) + be(1, 2) + be(3, 2) + be(1, 2) + be(12, 4);
        cmap += be(4, 2) + be(32, 2) + be(0, 2) + be(4, 2) + be(4, 2) + be(1, 2) + be(0, 2);
        cmap += be('A', 2) + be(0xFFFF, 2) + be(0, 2) + be('A', 2) + be(0xFFFF, 2);
        cmap += be((uint16_t)(1 - 'A'), 2) + be(1, 2) + be(0, 2) + be(0, 2);
        // head gets the magic number at 12 and 1000 units per em at 18. The location format stays
        // 0, since CFF outlines need no location table.
        std::string head(54, '\0');
        head.replace(12, 4, be(0x5F0F3CF5, 4));
        head.replace(18, 2, be(1000, 2));
        // An ascender of 800, a descender of -200, and two long metrics (at offset 34).
        std::string hhea(36, '\0');
        hhea.replace(0, 4, be(0x00010000, 4));
        hhea.replace(4, 2, be(800, 2));
        hhea.replace(6, 2, be((uint16_t)-200, 2));
        hhea.replace(34, 2, be(2, 2));
        // Advance widths of 500 and 600 with side bearings 0 and 50. At 100 pixels per 1000 units,
        // 600 gives the advance of 60 checked later.
        const std::string hmtx = be(500, 2) + be(0, 2) + be(600, 2) + be(50, 2);
        // maxp version 0.5 holds just the glyph count, 2, as used with CFF outlines.
        const std::string maxp = be(0x00005000, 4) + be(2, 2);
        const std::vector<std::pair<std::string, std::string>> tables = {
            {"CFF ", cff()}, {"cmap", cmap}, {"head", head}, {"hhea", hhea}, {"hmtx", hmtx}, {"maxp", maxp}};
        // "OTTO" marks CFF outlines. The table count is followed by six zero bytes for the search
        // fields.
        std::string out = std::string("OTTO") + be((uint32_t)tables.size(), 2) + be(0, 6);
        uint32_t at = (uint32_t)(12 + 16 * tables.size());
        std::string data;
        for (const auto &[tag, bytes] : tables) {
            // Checksums are left at 0, and each table is padded to a 4-byte boundary.
            out += tag + be(0, 4) + be(at + (uint32_t)data.size(), 4) + be((uint32_t)bytes.size(), 4);
            data += bytes;
            while (data.size() % 4) data += '\0';
        }
        return out + data;
    }
};

// An outline for 'A': a box with a stem hint and a hint mask, moved and drawn
// through a local and a global subroutine.
CffFont box_font()
{
    CffFont f;
    // The subroutine pushes only 400. The caller pushes the 0 before calling.
    f.subrs = {CffFont::num(400) + "\x05\x0b"};                       // 0 400 rlineto, return
    f.gsubrs = {CffFont::num(400) + CffFont::num(0) + "\x05\x0b"};     // 400 0 rlineto, return
    // A stem from 100 to 300, a one-byte hint mask, a move to (100, 100), then up 400 through
    // local subroutine 0 and right 400 through global subroutine 0 (callgsubr 29, with the same
    // bias of 107). A line down closes the 400-unit box.
    f.glyph1 = CffFont::num(100) + CffFont::num(300) + "\x01" +        // hstem
               "\x13" + std::string(1, '\x80') +                       // hintmask, one byte
               CffFont::num(100) + CffFont::num(100) + "\x15" +        // rmoveto
               CffFont::num(0) + CffFont::call(0) +                     // 0 400 rlineto
               CffFont::num(-107) + "\x1d" +                            // 400 0 rlineto
               CffFont::num(0) + CffFont::num(-400) + "\x05" + "\x0e";
    return f;
}

TEST(FontCheck, CffOutlinesAreCheckedAsTheParserRunsThem)
{
    struct Case {
        const char *what;
        std::function<void(CffFont &)> change;
        const char *problem;  // part of the reason; null: accepted, and 'A' draws
    };
    const Case cases[] = {
        {"a box through subroutines", [](CffFont &) {}, nullptr},
        {"a CID-keyed font whose glyphs all have a font dictionary", [](CffFont &f) { f.cid = true; }, nullptr},
        {"a program the parser gives up on (no endchar, unknown operator)",
         [](CffFont &f) { f.glyph0 = std::string("\x00\x02", 2); }, nullptr},
        {"a hint mask past the end of the program",
         [](CffFont &f) { f.glyph1 = CffFont::num(100) + CffFont::num(300) + "\x01" + "\x13"; }, "hint mask"},
        {"a CID glyph calling a subroutine without a font dictionary",
         [](CffFont &f) {
             f.cid = true;
             // Glyph 1 calls a local subroutine but lies outside the one FDSelect range.
             f.fd_glyphs = 1;
         },
         "no font dictionary"},
        {"subroutine calls that fan out beyond any time",
         [](CffFont &f) {
             // Subroutine i calls subroutine i + 1 eight times: 8^9 calls.
             f.subrs.clear();
             for (int i = 0; i < 9; ++i) {
                 std::string body;
                 for (int k = 0; k < 8; ++k) body += CffFont::call(i + 1);
                 f.subrs.push_back(body + "\x0b");
             }
             // The tenth subroutine only returns, ending the chain.
             f.subrs.push_back("\x0b");
             f.glyph1 = CffFont::call(0) + "\x0e";
         },
         "too long"},
        {"lines that add up beyond an int",
         [](CffFont &f) {
             std::string far;
             // Each call draws 24 lines of 32000 units in both x and y, 768000 per call, and glyph
             // 1 makes 1400 calls.
             for (int k = 0; k < 48; ++k) far += CffFont::fixed(32000.0f);
             f.subrs = {far + "\x05\x0b"};
             f.glyph1.clear();
             for (int k = 0; k < 1400; ++k) f.glyph1 += CffFont::call(0);
             f.glyph1 += "\x0e";
         },
         "too far"},
        {"an index offset size the parser asserts on", [](CffFont &f) { f.charstrings_offsize = 5; }, "offset size"},
        {"a real number where the parser reads an integer", [](CffFont &f) { f.real_charstrings_offset = true; },
         "real number"},
        {"a private dictionary past the table", [](CffFont &f) { f.private_offset_shift = 1 << 20; }, "private"},
    };
    // One software renderer serves all cases.
    SDL_Surface *surface = SDL_CreateRGBSurfaceWithFormat(0, 16, 16, 32, SDL_PIXELFORMAT_ARGB8888);
    SDL_Renderer *renderer = SDL_CreateSoftwareRenderer(surface);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CffFont built = box_font();
        c.change(built);
        const std::string font = built.build();
        const font_check_result r = font_check(reinterpret_cast<const uint8_t *>(font.data()), font.size());
        if (c.problem) {
            ASSERT_NE(r.problem, nullptr);
            EXPECT_NE(std::string(r.problem).find(c.problem), std::string::npos) << r.problem;
            continue;
        }
        ASSERT_EQ(r.problem, nullptr) << r.problem;
        EXPECT_TRUE(r.cff);
        EXPECT_EQ(r.glyph_count, 2);
        auto *bytes = static_cast<uint8_t *>(SDL_malloc(font.size()));
        std::memcpy(bytes, font.data(), font.size());
        fontatlas *atlas = fontatlas_new_from_memory(renderer, bytes, font.size(), "box.otf");
        ASSERT_NE(atlas, nullptr) << SDL_GetError();
        // 1000 units to 100 pixels: the 400-unit box is 40 pixels wide and high.
        const fontatlas_glyph *a = fontatlas_getglyph(atlas, 'A', 100);
        ASSERT_NE(a, nullptr);
        // The 400-unit box at 100 pixels per 1000 units is 40 pixels on each side.
        EXPECT_EQ(a->x1 - a->x0, 40);
        EXPECT_EQ(a->y1 - a->y0, 40);
        EXPECT_NE(a->page, nullptr);
        EXPECT_FLOAT_EQ(a->advance, 60);
        fontatlas_delete(atlas);
    }
    SDL_DestroyRenderer(renderer);
    SDL_FreeSurface(surface);
}

// The rasteriser checks its own float arithmetic with assertions; a glyph whose
// nearly vertical edge ends just short of a pixel boundary fails one at this
// size (found by fuzzing). Such a glyph is kept without pixels, and the font
// goes on drawing its other glyphs.
TEST(FontCheck, AGlyphTheRasteriserGivesUpOnIsDrawnEmpty)
{
    CffFont built = box_font();
    // Three cubic curves: (153, 0) to (346, 313), to (696, 156), to (346, -194), closed by a line.
    built.glyph0 = CffFont::num(100) + CffFont::num(100) + "\x15" + CffFont::num(400) + CffFont::num(0) + "\x05\x0e";
    built.glyph1 = CffFont::num(153) + CffFont::num(0) + "\x15" +
                   CffFont::num(193) + CffFont::num(0) + CffFont::num(0) + CffFont::num(156) + CffFont::num(0) +
                   CffFont::num(157) + CffFont::num(0) + CffFont::num(0) + CffFont::num(193) + CffFont::num(-157) +
                   CffFont::num(157) + CffFont::num(0) + CffFont::num(-193) + CffFont::num(0) + CffFont::num(-157) +
                   CffFont::num(-157) + CffFont::num(0) + CffFont::num(-193) + "\x08\x0e";
    const std::string font = built.build();
    SDL_Surface *surface = SDL_CreateRGBSurfaceWithFormat(0, 16, 16, 32, SDL_PIXELFORMAT_ARGB8888);
    SDL_Renderer *renderer = SDL_CreateSoftwareRenderer(surface);
    auto *bytes = static_cast<uint8_t *>(SDL_malloc(font.size()));
    std::memcpy(bytes, font.data(), font.size());
    fontatlas *atlas = fontatlas_new_from_memory(renderer, bytes, font.size(), "edge.otf");
    ASSERT_NE(atlas, nullptr) << SDL_GetError();
    // At 1500 pixels this glyph trips the rasteriser. It comes back without a page rather than as
    // null.
    const fontatlas_glyph *given_up = fontatlas_getglyph(atlas, 'A', 1500);
    ASSERT_NE(given_up, nullptr);
    EXPECT_EQ(given_up->page, nullptr);
    // The same pointer on a second request shows that the empty result is cached.
    EXPECT_EQ(fontatlas_getglyph(atlas, 'A', 1500), given_up);  // not tried again
    // The same glyph at 100 pixels still draws.
    const fontatlas_glyph *drawn = fontatlas_getglyph(atlas, 'A', 100);
    ASSERT_NE(drawn, nullptr);
    EXPECT_NE(drawn->page, nullptr);
    fontatlas_delete(atlas);
    SDL_DestroyRenderer(renderer);
    SDL_FreeSurface(surface);
}

// A collection is read through its first font; its header decides where that is.
TEST(FontCheck, CollectionsAreReadThroughTheirFirstFont)
{
    const std::string single = dejavu();
    const auto collection = [&](uint32_t version, uint32_t fonts, uint32_t first) {
        // The font's tables keep their offsets: the header replaces nothing they use.
        std::string f = std::string("ttcf") + CffFont::be(version, 4) + CffFont::be(fonts, 4) + CffFont::be(first, 4);
        f += std::string(16, '\0');
        const uint32_t start = (uint32_t)f.size();
        std::string font = single;
        // In a collection, table offsets count from the file's start, so each one is moved by the
        // header's length.
        for (size_t i = 0; i < get16(font, 4); ++i) put32(font, 12 + 16 * i + 8, get32(font, 12 + 16 * i + 8) + start);
        f += font;
        // A first offset of 0 asks for the real start, 32. Other values are written as they are.
        if (first == 0) put32(f, 12, start);
        return f;
    };
    struct Case {
        const char *what;
        std::string file;
        const char *problem;
    };
    const Case cases[] = {
        {"version 1", collection(0x00010000, 1, 0), nullptr},
        {"version 2 with two fonts", collection(0x00020000, 2, 0), nullptr},
        {"no font", collection(0x00010000, 0, 0), "holds no font"},
        {"first font past the end", collection(0x00010000, 1, 0x7FFFFFF0), "outside the file"},
        {"an unknown version", collection(0x00030000, 1, 0), "unknown version"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const font_check_result r = font_check(reinterpret_cast<const uint8_t *>(c.file.data()), c.file.size());
        if (c.problem) {
            ASSERT_NE(r.problem, nullptr);
            EXPECT_NE(std::string(r.problem).find(c.problem), std::string::npos) << r.problem;
        } else {
            EXPECT_EQ(r.problem, nullptr) << r.problem;
            EXPECT_EQ(r.font_start, 32u);
        }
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
            // In the hhea table the ascender is at +4 and the descender at +6.
            put16(font, table_of(font, "hhea") + 4, (uint16_t)c.ascender);
            put16(font, table_of(font, "hhea") + 6, (uint16_t)c.descender);
        }
        auto *bytes = static_cast<uint8_t *>(SDL_malloc(font.size()));
        std::memcpy(bytes, font.data(), font.size());
        fontatlas *atlas = fontatlas_new_from_memory(renderer, bytes, font.size(), "metrics.ttf");
        EXPECT_EQ(atlas != nullptr, c.loads) << SDL_GetError();
        if (atlas) {
            // A glyph is fetched from the loaded font before it is freed, so drawing runs as well
            // as loading.
            fontatlas_getglyph(atlas, 'A', 40);
            fontatlas_delete(atlas);
        }
    }
    SDL_DestroyRenderer(renderer);
    SDL_FreeSurface(surface);
}

}  // namespace
