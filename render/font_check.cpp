/*
 * Examines a font file's bytes before the parser reads them, and answers with the first problem
 * found, or with null plus a few facts about the font. font_check locates the font, either
 * directly or as a collection's first font, and finds its tables in the directory. It then checks
 * the header sizes and the metrics, and hands the character map, the outlines (TrueType through
 * loca and glyf, else CFF through font_check_cff) and the optional kerning and GPOS tables to the
 * checkers above it. Every read is preceded by a has() test on a table, done in 64-bit arithmetic
 * so that sums of 32-bit file values cannot wrap. The kerning and GPOS checks only set flags and
 * never refuse the font.
 */
#include "render/font_check.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// A table of the file: reads past its end are refused rather than made.
struct table {
    const uint8_t *data = nullptr;
    uint64_t length = 0;

    // offset is compared with length first, so length - offset cannot underflow; e.g. with length
    // 10, has(8, 2) is true, has(8, 3) is false and has(11, 0) is false.
    bool has(uint64_t offset, uint64_t bytes) const { return offset <= length && bytes <= length - offset; }
    // The readers are big-endian, as font files are, and do no bounds check of their own, so
    // callers must first pass has() for the bytes they read.
    uint16_t u16(uint64_t offset) const { return (uint16_t)((data[offset] << 8) | data[offset + 1]); }
    int16_t s16(uint64_t offset) const { return (int16_t)u16(offset); }
    uint32_t u32(uint64_t offset) const
    {
        return ((uint32_t)data[offset] << 24) | ((uint32_t)data[offset + 1] << 16) | ((uint32_t)data[offset + 2] << 8) |
               data[offset + 3];
    }
    // An offset past the end gives an empty table, on which any has() with nonzero bytes fails, so
    // a chain of offsets fails at its first bad link.
    table sub(uint64_t offset) const { return offset <= length ? table{data + offset, length - offset} : table{}; }
};

// Composite glyphs may nest this deep and grow to this many outline points; the
// parser recurses once per level and copies the points at every level.
constexpr int max_composite_depth = 16;
constexpr uint64_t max_glyph_points = 1 << 16;

struct glyph_info {
    uint64_t points = 0;            // what the parser allocates for its outline
    std::vector<uint16_t> children; // glyphs a composite is made of
    bool composite = false;
};

// ---- Glyph outlines -------------------------------------------------------------

const char *check_simple_glyph(const table &g, int contours, glyph_info *out)
{
    // Contour ends, instructions, then flags and coordinates, read as the parser
    // reads them: it trusts every count.
    if (!g.has(10, 2 * (uint64_t)contours + 2)) {
        return "a glyph's contour list is cut short";
    }
    // Each contour end must exceed the one before. Because previous starts at -1, the first end
    // may be 0, and the last end plus one is the point count; e.g. ends 3 and 7 give 8 points.
    int previous = -1;
    for (int c = 0; c < contours; ++c) {
        const int end = g.u16(10 + 2 * (uint64_t)c);
        if (end <= previous) {
            return "a glyph's contour ends are not increasing";
        }
        previous = end;
    }
    const uint64_t points = (uint64_t)previous + 1;
    const uint64_t instructions = g.u16(10 + 2 * (uint64_t)contours);
    // Flags begin after the 10-byte glyph header, the contour ends and the two-byte instruction
    // length. The instructions are only skipped, and a skip past the end is caught by the first
    // has() below.
    uint64_t pos = 12 + 2 * (uint64_t)contours + instructions;
    std::vector<uint8_t> flags(points);
    uint8_t flag = 0, repeat = 0;
    for (uint64_t i = 0; i < points; ++i) {
        // A flag with bit 8 set is followed by a count of extra copies; e.g. a flag and then 3
        // fill four points, and the three later points only count repeat down without reading.
        if (repeat == 0) {
            if (!g.has(pos, 1)) return "a glyph's point flags are cut short";
            flag = g.data[pos++];
            if (flag & 8) {
                if (!g.has(pos, 1)) return "a glyph's point flags are cut short";
                repeat = g.data[pos++];
            }
        } else {
            --repeat;
        }
        flags[i] = flag;
    }
    uint64_t coordinates = 0;
    // A set bit 2 or 4 means a one-byte x or y. Otherwise a set bit 16 or 32 means the coordinate
    // takes no bytes, and anything else takes two. E.g. flags 2 and 0 need 1 + 2 bytes of x and 2
    // + 2 bytes of y, 7 in all.
    for (uint8_t f : flags) {
        coordinates += (f & 2) ? 1 : ((f & 16) ? 0 : 2);
        coordinates += (f & 4) ? 1 : ((f & 32) ? 0 : 2);
    }
    if (!g.has(pos, coordinates)) {
        return "a glyph's coordinates are cut short";
    }
    // A last contour of a single off-curve point makes the parser look at the
    // point after the last one.
    const uint64_t last_start = contours > 1 ? (uint64_t)g.u16(10 + 2 * (uint64_t)(contours - 2)) + 1 : 0;
    if (last_start == points - 1 && !(flags[points - 1] & 1)) {
        return "a glyph ends with a contour of one off-curve point";
    }
    // The estimate adds two points per contour to the outline points; e.g. 8 points in 2 contours
    // count as 12.
    out->points = points + 2 * (uint64_t)contours;
    return nullptr;
}

const char *check_composite_glyph(const table &g, uint16_t glyph_count, glyph_info *out)
{
    out->composite = true;
    // Part records begin after the 10-byte glyph header. Each record holds flags and a glyph
    // index, followed by arguments and an optional transform whose sizes come from the flags.
    uint64_t pos = 10;
    for (;;) {
        if (!g.has(pos, 4)) return "a composite glyph is cut short";
        const uint16_t flags = g.u16(pos);
        const uint16_t child = g.u16(pos + 2);
        pos += 4;
        if (!(flags & 2)) {
            return "a composite glyph places a part by matching points";  // the parser asserts
        }
        // Bit 1 makes the two arguments words (4 bytes), otherwise bytes (2). Then bit 8 adds one
        // two-byte scale, bit 64 adds two and bit 128 adds four. E.g. flags 35 (words, offsets,
        // more parts) advance pos by 4 + 4 = 8.
        pos += (flags & 1) ? 4 : 2;
        if (flags & 8) pos += 2;
        else if (flags & 64) pos += 4;
        else if (flags & 128) pos += 8;
        // This is checked after advancing, so a record's arguments and transform must lie wholly
        // inside the glyph even though they are never read.
        if (!g.has(0, pos)) return "a composite glyph is cut short";
        // The parser treats a part outside the font as empty.
        if (child < glyph_count) out->children.push_back(child);
        // Bit 32 means another part follows; without it the part list ends and the glyph is
        // accepted.
        if (!(flags & 32)) return nullptr;
        if (out->children.size() > max_glyph_points) return "a composite glyph has too many parts";
    }
}

const char *check_glyphs(const table &loca, const table &glyf, int loca_format, uint16_t glyph_count)
{
    // Short-format entries hold halved offsets, hence the doubling below, while long entries hold
    // the offsets themselves. There is one entry more than there are glyphs, because each glyph
    // ends where the next begins.
    const uint64_t entry = loca_format == 0 ? 2 : 4;
    if (!loca.has(0, ((uint64_t)glyph_count + 1) * entry)) {
        return "the glyph location table is too short";
    }
    std::vector<glyph_info> glyphs(glyph_count);
    for (uint32_t i = 0; i < glyph_count; ++i) {
        const uint64_t start = loca_format == 0 ? 2 * (uint64_t)loca.u16(2 * i) : loca.u32(4 * i);
        const uint64_t end = loca_format == 0 ? 2 * (uint64_t)loca.u16(2 * i + 2) : loca.u32(4 * i + 4);
        if (start == end) {
            continue;  // an empty glyph: the parser reads nothing
        }
        // A glyph shorter than its 10-byte header is refused, as is an entry that runs backward.
        if (start > end || !glyf.has(start, end - start) || end - start < 10) {
            return "a glyph lies outside the glyph table";
        }
        const table g{glyf.data + start, end - start};
        // The sign of the contour count picks the check: positive is a simple outline and negative
        // is a composite. Zero gives a glyph with no contours, which is accepted unchecked and
        // keeps zero points.
        const int contours = g.s16(0);
        const char *problem = nullptr;
        if (contours > 0) {
            problem = check_simple_glyph(g, contours, &glyphs[i]);
        } else if (contours < 0) {
            problem = check_composite_glyph(g, glyph_count, &glyphs[i]);
        }
        if (problem) {
            return problem;
        }
    }

    // Composites: no cycles, bounded depth and size. Each glyph's total is worked
    // out once, its parts first (an explicit stack: the file decides the depth).
    enum : uint8_t { unseen, open, done };
    // Every glyph on the current path stays open, so meeting an open child means a cycle. A done
    // glyph already has its total and is never entered again, which keeps the whole walk linear in
    // the number of parts.
    std::vector<uint8_t> state(glyph_count, unseen);
    std::vector<uint64_t> total(glyph_count, 0);
    struct frame {
        uint16_t glyph;
        size_t next_child;
    };
    std::vector<frame> stack;
    for (uint32_t root = 0; root < glyph_count; ++root) {
        if (state[root] != unseen) continue;
        stack.push_back({(uint16_t)root, 0});
        state[root] = open;
        while (!stack.empty()) {
            frame &top = stack.back();
            const glyph_info &info = glyphs[top.glyph];
            // Children are taken one per pass, and next_child records where to resume after a
            // pushed child finishes. top refers into stack, so the continue right after a
            // push_back keeps it from being used once the push may have moved the frames.
            if (top.next_child < info.children.size()) {
                const uint16_t child = info.children[top.next_child++];
                if (state[child] == open) return "a composite glyph contains itself";
                if (state[child] == unseen) {
                    // stack.size() counts the root too, so at most max_composite_depth glyphs can
                    // nest along a path; pushing a seventeenth level is refused.
                    if (stack.size() >= max_composite_depth) return "composite glyphs nest too deep";
                    state[child] = open;
                    stack.push_back({child, 0});
                }
                continue;
            }
            // All children are done at this point, so their totals are final. A part used twice
            // counts twice; e.g. a composite with no points of its own that uses a 30-point glyph
            // twice totals 60.
            uint64_t points = info.points;
            for (uint16_t child : info.children) points += total[child];
            if (points > max_glyph_points) return "a glyph has too many outline points";
            total[top.glyph] = points;
            state[top.glyph] = done;
            stack.pop_back();
        }
    }
    return nullptr;
}

// ---- Character map --------------------------------------------------------------

// The subtable the parser picks: that of the last Microsoft Unicode (BMP or full)
// or Unicode-platform record.
const char *check_cmap(const table &cmap)
{
    // The header holds a version and the record count. Each 8-byte record gives a platform, an
    // encoding and a 32-bit subtable offset counted from the start of the character map.
    if (!cmap.has(0, 4)) return "the character map is cut short";
    const uint16_t records = cmap.u16(2);
    if (!cmap.has(4, 8 * (uint64_t)records)) return "the character map's records are cut short";
    uint64_t chosen = 0;
    bool matched = false;
    for (uint32_t i = 0; i < records; ++i) {
        const uint64_t r = 4 + 8 * (uint64_t)i;
        const uint16_t platform = cmap.u16(r), encoding = cmap.u16(r + 2);
        if ((platform == 3 && (encoding == 1 || encoding == 10)) || platform == 0) {
            chosen = cmap.u32(r + 4);
            matched = true;
        }
    }
    if (!matched) return "the character map has no Unicode subtable";
    // The chosen offset may point anywhere; sub turns one past the end into an empty table, which
    // the next has() refuses.
    const table m = cmap.sub(chosen);
    if (!m.has(0, 2)) return "the character map's subtable lies outside it";
    switch (m.u16(0)) {
    case 0: {
        // The stated length is checked only when it exceeds the 6-byte header, so a smaller stated
        // length passes.
        if (!m.has(0, 6)) return "the character map's subtable is cut short";
        const uint16_t bytes = m.u16(2);
        if (bytes > 6 && !m.has(0, bytes)) return "the character map's subtable is cut short";
        return nullptr;
    }
    case 6: {
        // The entry count at offset 8 sizes the array of two-byte glyph indices that follows the
        // 10-byte header.
        if (!m.has(0, 10) || !m.has(10, 2 * (uint64_t)m.u16(8))) return "the character map's subtable is cut short";
        return nullptr;
    }
    case 4: {
        if (!m.has(0, 14)) return "the character map's subtable is cut short";
        // The stored segment count is doubled, hence the halving. After the 14-byte header, the
        // four arrays of two-byte values plus 2 reserved bytes take 16 + 8 bytes per segment.
        const uint32_t segments = m.u16(6) >> 1;
        if (segments == 0 || !m.has(0, 16 + 8 * (uint64_t)segments)) {
            return "the character map's segments are cut short";
        }
        // The parser's binary search trusts these three: only their true values
        // keep it inside the segment list.
        int log2 = 0;
        while ((2u << log2) <= segments) ++log2;
        // log2 ends as the exponent of the largest power of two not above the segment count. E.g.
        // 5 segments give log2 2 and range 4, so the header must store 8, 2 and 2, because the
        // first and last of these are stored doubled.
        const uint32_t range = 1u << log2;
        if ((uint32_t)(m.u16(8) >> 1) != range || m.u16(10) != log2 || (uint32_t)(m.u16(12) >> 1) != segments - range) {
            return "the character map's search header is wrong";
        }
        for (uint32_t k = 0; k < segments; ++k) {
            const uint32_t end = m.u16(14 + 2 * (uint64_t)k);
            const uint32_t start = m.u16(16 + 2 * (uint64_t)segments + 2 * k);
            const uint32_t range_offset = m.u16(16 + 6 * (uint64_t)segments + 2 * k);
            // A segment with a zero range offset reads no glyph array, and an inverted segment
            // maps nothing, so neither needs room.
            if (range_offset == 0 || start > end) continue;
            // A nonzero range offset counts bytes from that segment's own slot in the range-offset
            // array, and the indices it names for start through end must all fit; e.g. a segment
            // from 65 to 70 needs 12 bytes there.
            const uint64_t first = 16 + 6 * (uint64_t)segments + 2 * (uint64_t)k + range_offset;
            if (!m.has(first, 2 * (uint64_t)(end - start) + 2)) {
                return "the character map points outside itself";
            }
        }
        return nullptr;
    }
    case 12:
    case 13: {
        // Formats 12 and 13 share a 16-byte header whose 32-bit group count at offset 12 sizes the
        // 12-byte groups that follow.
        if (!m.has(0, 16) || !m.has(16, 12 * (uint64_t)m.u32(12))) return "the character map's groups are cut short";
        return nullptr;
    }
    default:
        return "the character map's subtable has a format the parser does not read";
    }
}

// ---- Kerning --------------------------------------------------------------------

bool kern_usable(const table &kern)
{
    // Twelve bytes cover the table header and the first subtable's fields up to its pair count at
    // offset 10.
    if (!kern.has(0, 12)) return false;
    if (kern.u16(2) < 1 || kern.u16(8) != 1) return true;  // the parser stops there
    // The pair count sizes 6-byte pairs (two glyphs and a value) that begin at offset 18.
    return kern.has(18, 6 * (uint64_t)kern.u16(10));
}

// The largest index a coverage table can answer, or -1 when it is unreadable.
int64_t coverage_limit(const table &c)
{
    if (!c.has(0, 2)) return -1;
    const uint16_t format = c.u16(0);
    if (format != 1 && format != 2) return 0;  // the parser answers "not covered"
    if (!c.has(0, 4)) return -1;
    const uint16_t count = c.u16(2);
    // A format 1 table lists glyphs, so its count is the number of indices it can answer.
    if (format == 1) return c.has(4, 2 * (uint64_t)count) ? (int64_t)count : -1;
    if (!c.has(4, 6 * (uint64_t)count)) return -1;
    // Format 2 ranges hand out indices from first_index on, and the result is one past the
    // highest; e.g. a range from 10 to 14 at index 3 gives 8. Inverted ranges add nothing.
    int64_t limit = 0;
    for (uint32_t r = 0; r < count; ++r) {
        const uint64_t at = 4 + 6 * (uint64_t)r;
        const uint16_t start = c.u16(at), end = c.u16(at + 2), first_index = c.u16(at + 4);
        if (end >= start) limit = std::max<int64_t>(limit, (int64_t)first_index + (end - start) + 1);
    }
    return limit;
}

bool class_table_readable(const table &c)
{
    if (!c.has(0, 2)) return false;
    switch (c.u16(0)) {
    // Format 1 holds a count at offset 4 of two-byte classes from offset 6; format 2 holds a count
    // at offset 2 of 6-byte ranges from offset 4.
    case 1: return c.has(0, 6) && c.has(6, 2 * (uint64_t)c.u16(4));
    case 2: return c.has(0, 4) && c.has(4, 6 * (uint64_t)c.u16(2));
    default: return true;  // the parser answers "malformed" without reading
    }
}

bool pair_subtable_readable(const table &t)
{
    if (!t.has(0, 4)) return false;
    // The coverage offset at 2 is relative to this subtable. A coverage that answers no index ends
    // the check as readable.
    const int64_t covered = coverage_limit(t.sub(t.u16(2)));
    if (covered < 0) return false;
    if (covered == 0) return true;
    const uint16_t format = t.u16(0);
    if (format != 1 && format != 2) return true;
    if (!t.has(0, 8)) return false;
    if (t.u16(4) != 4 || t.u16(6) != 0) return true;  // value formats the parser skips
    if (format == 1) {
        // The parser reads a pair set's offset and count for any covered index,
        // and searches the sets that exist.
        if (!t.has(0, 10) || !t.has(10, 2 * (uint64_t)covered)) return false;
        const uint16_t sets = t.u16(8);
        for (int64_t i = 0; i < covered; ++i) {
            // Every covered index gets an offset slot and a pair count, even past the stated
            // number of sets. Only sets below that number must hold their pairs, each 4 bytes
            // under these value formats: a glyph and one two-byte value.
            const table pairs = t.sub(t.u16(10 + 2 * (uint64_t)i));
            if (!pairs.has(0, 2)) return false;
            if (i < sets && !pairs.has(2, 4 * (uint64_t)pairs.u16(0))) return false;
        }
        return true;
    }
    // The offsets at 8 and 10 lead to the two class definitions. The class counts at 12 and 14
    // size a matrix of two-byte values; e.g. 3 by 4 classes need 24 bytes from offset 16.
    if (!t.has(0, 16) || !class_table_readable(t.sub(t.u16(8))) || !class_table_readable(t.sub(t.u16(10)))) {
        return false;
    }
    return t.has(16, 2 * (uint64_t)t.u16(12) * t.u16(14));
}

bool gpos_usable(const table &gpos)
{
    if (!gpos.has(0, 4)) return false;
    if (gpos.u16(0) != 1 || gpos.u16(2) != 0) return true;  // the parser stops there
    if (!gpos.has(0, 10)) return false;
    // Offset 8 of the header leads to the lookup list. Each lookup holds its type at 0 and its
    // subtable count at 4, with subtable offsets from 6 counted from the lookup, and only type 2
    // (pair adjustment) is looked into.
    const table list = gpos.sub(gpos.u16(8));
    if (!list.has(0, 2) || !list.has(2, 2 * (uint64_t)list.u16(0))) return false;
    for (uint32_t i = 0; i < list.u16(0); ++i) {
        const table lookup = list.sub(list.u16(2 + 2 * (uint64_t)i));
        if (!lookup.has(0, 6)) return false;
        if (lookup.u16(0) != 2) continue;
        const uint16_t subtables = lookup.u16(4);
        if (!lookup.has(6, 2 * (uint64_t)subtables)) return false;
        for (uint32_t k = 0; k < subtables; ++k) {
            if (!pair_subtable_readable(lookup.sub(lookup.u16(6 + 2 * (uint64_t)k)))) return false;
        }
    }
    return true;
}

}  // namespace

namespace {

// Packs four characters big-endian, in file order, so tag("OTTO") equals u32() of those four
// bytes.
constexpr uint32_t tag(const char (&t)[5])
{
    return ((uint32_t)(uint8_t)t[0] << 24) | ((uint32_t)(uint8_t)t[1] << 16) | ((uint32_t)(uint8_t)t[2] << 8) |
           (uint8_t)t[3];
}

// Where the font starts: 0 for a font file, the first font's table directory in a
// collection (the parser reads only that one). Null, or why the file is refused.
const char *locate_font(const table &file, uint32_t *out_start, bool *out_unsupported)
{
    *out_start = 0;
    // The caller has checked 12 bytes, which covers this read and the single-font case.
    uint32_t version = file.u32(0);
    if (version == tag("ttcf")) {
        // A collection header holds its tag, a version, the font count and the first font's
        // offset: 16 bytes in all.
        if (!file.has(0, 16)) return "the font collection's header is cut short";
        if (file.u32(4) != 0x00010000 && file.u32(4) != 0x00020000) {
            *out_unsupported = true;
            return "the font collection's header has an unknown version";
        }
        if (file.u32(8) == 0) return "the font collection holds no font";
        *out_start = file.u32(12);
        // Twelve bytes cover the first font's own directory header, enough for the version read
        // here and the table count read by font_check.
        if (!file.has(*out_start, 12)) return "the collection's first font lies outside the file";
        version = file.u32(*out_start);
        if (version == tag("ttcf")) return "the collection's first font is a collection";
    }
    if (version == 0x00010000 || version == tag("true") || version == tag("OTTO")) {
        return nullptr;
    }
    *out_unsupported = true;
    // unsupported marks a recognized kind of font that is refused, as opposed to bytes that are no
    // font at all, so it is cleared again before the last answer.
    if (version == tag("wOFF") || version == tag("wOF2")) {
        return "web fonts (WOFF) are not supported: convert it to a .ttf or .otf file";
    }
    if (version == tag("typ1")) return "Type 1 fonts are not supported";
    *out_unsupported = false;
    return "not a TrueType or OpenType font";
}

}  // namespace

font_check_result font_check(const uint8_t *data, size_t length)
{
    font_check_result result{};
    // A null data pointer is taken as zero bytes, so the size check below refuses it.
    const table file{data, data ? (uint64_t)length : 0};
    // The parser keeps offsets in ints.
    if (!file.has(0, 12) || length > 0x7FFFFFFF) {
        result.problem = "not a font file";
        return result;
    }
    uint32_t start = 0;
    if ((result.problem = locate_font(file, &start, &result.unsupported))) {
        return result;
    }
    result.font_start = start;
    // The table count sits 4 bytes into the font's directory, and 16-byte records follow its
    // 12-byte header.
    const uint16_t count = file.u16(start + 4);
    if (count == 0 || !file.has(start + 12, 16 * (uint64_t)count)) {
        result.problem = "the table directory is cut short";
        return result;
    }
    // The parser takes the first table of each name; table offsets count from the
    // start of the file, also in a collection.
    const auto find = [&](const char *tag, bool *found, table *out) -> bool {
        *found = false;
        // There are three outcomes. The lambda returns false when the named table exists but has
        // offset zero or runs past the file. It returns true with found cleared when the table is
        // absent, and true with found set and out filled otherwise.
        for (uint32_t i = 0; i < count; ++i) {
            const uint64_t r = start + 12 + 16 * (uint64_t)i;
            if (std::memcmp(data + r, tag, 4) == 0) {
                const uint64_t offset = file.u32(r + 8), size = file.u32(r + 12);
                *found = true;
                if (offset == 0 || !file.has(offset, size)) return false;
                *out = table{data + offset, size};
                return true;
            }
        }
        return true;
    };
    table head, hhea, maxp, hmtx, loca, glyf, cmap, kern, gpos, cff;
    bool found = false;
    struct required {
        const char *tag;
        table *out;
    } const needed[] = {{"head", &head}, {"hhea", &hhea}, {"maxp", &maxp}, {"hmtx", &hmtx}, {"cmap", &cmap}};
    // Each of the five must be present and inside the file, and found tells which of the two
    // messages fits the first failure.
    for (const required &r : needed) {
        if (!find(r.tag, &found, r.out) || !found) {
            result.problem = found ? "a table lies outside the file" : "a required table is missing";
            return result;
        }
    }
    // The parser reads TrueType outlines when there is a 'glyf' table, else CFF.
    bool has_glyf = false, has_cff = false;
    // glyf and CFF are optional at this point, but either one placed outside the file refuses the
    // font.
    if (!find("glyf", &has_glyf, &glyf) || !find("CFF ", &has_cff, &cff)) {
        result.problem = "a table lies outside the file";
        return result;
    }
    // loca is needed only alongside glyf. find clears found first, so the message reflects this
    // lookup and not an earlier one.
    if (has_glyf && (!find("loca", &found, &loca) || !found)) {
        result.problem = found ? "a table lies outside the file" : "a required table is missing";
        return result;
    }
    if (!has_glyf && !has_cff) {
        table ignored;
        // Only whether CFF2 exists matters here; a CFF2 table outside the file counts as absent
        // and gives the plain no-outlines answer.
        result.unsupported = find("CFF2", &found, &ignored) && found;
        result.problem = result.unsupported ? "variable fonts with CFF2 outlines are not supported"
                                            : "the font has no outlines";
        return result;
    }
    result.cff = !has_glyf;
    // Offset 50 of the header holds the glyph location format that check_glyphs receives, and 54
    // bytes reach past it.
    if (!head.has(0, 54) || (has_glyf && head.s16(50) != 0 && head.s16(50) != 1)) {
        result.problem = "the font header is cut short or names an unknown glyph location format";
        return result;
    }
    // The glyph count at offset 4 sizes the metrics, the location table and the CFF check.
    if (!maxp.has(0, 6) || maxp.u16(4) == 0) {
        result.problem = "the font has no glyphs";
        return result;
    }
    const uint16_t glyph_count = maxp.u16(4);
    if (!hhea.has(0, 36) || hhea.u16(34) == 0) {
        result.problem = "the horizontal header is cut short or has no metrics";
        return result;
    }
    // The horizontal metrics hold a 4-byte entry for each of the first long_metrics glyphs and a
    // 2-byte bearing for each glyph after them. E.g. 10 glyphs with 4 long metrics need 16 + 12 =
    // 28 bytes. A long count above the glyph count is capped at 4 bytes per glyph.
    const uint64_t long_metrics = hhea.u16(34);
    const uint64_t metric_bytes = long_metrics <= glyph_count ? 4 * long_metrics + 2 * (glyph_count - long_metrics)
                                                              : 4 * (uint64_t)glyph_count;
    if (!hmtx.has(0, metric_bytes)) {
        result.problem = "the horizontal metrics are cut short";
        return result;
    }
    if ((result.problem = check_cmap(cmap))) {
        return result;
    }
    if (has_glyf) {
        if ((result.problem = check_glyphs(loca, glyf, head.s16(50), glyph_count))) {
            return result;
        }
        // For TrueType the count reported is the glyph count from maxp, while font_check_cff fills
        // in its own count for CFF fonts.
        result.glyph_count = glyph_count;
    } else if ((result.problem = font_check_cff(cff.data, (size_t)cff.length, glyph_count, &result.glyph_count,
                                                &result.unsupported))) {
        return result;
    }
    // These flags only say whether the optional tables can be used. A missing, misplaced or
    // unreadable table leaves its flag false and does not refuse the font.
    result.kern_usable = find("kern", &found, &kern) && found && kern_usable(kern);
    result.gpos_usable = find("GPOS", &found, &gpos) && found && gpos_usable(gpos);
    return result;
}
