// The CFF half of font_check (font_check.h): what an OpenType font with CFF
// outlines must hold before stb_truetype may read it. The parser's CFF reader
// looks at the table through a window of 512 MiB, whatever the table's real
// size, asserts on offsets outside that window and on number formats it does
// not know, and interprets every glyph's charstring program with calls into
// subroutines. So the indexes, dictionaries and the FDSelect table are read
// here as the parser reads them, and every glyph's program is run once, with
// the parser's own rules, to see that it stays inside its table, never trips an
// assertion and stays within bounds of time and size.
#include "render/font_check.h"

#include <cmath>
#include <vector>

namespace {

// A part of the CFF table. Reads past its end are never made: the caller checks
// has() first, or uses get8(), which answers 0 there as the parser does.
struct span {
    const uint8_t *data = nullptr;
    uint64_t size = 0;

    bool has(uint64_t offset, uint64_t bytes) const { return offset <= size && bytes <= size - offset; }
    uint8_t get8(uint64_t offset) const { return offset < size ? data[offset] : 0; }
    uint32_t get(uint64_t offset, int bytes) const
    {
        uint32_t v = 0;
        for (int i = 0; i < bytes; ++i) v = (v << 8) | get8(offset + (uint64_t)i);
        return v;
    }
    span sub(uint64_t offset, uint64_t bytes) const
    {
        return has(offset, bytes) ? span{data + offset, bytes} : span{};
    }
};

// The parser's window on the CFF table: seeks beyond it assert.
constexpr int64_t parser_window = 512 * 1024 * 1024;

// A glyph's program may run this many operators and make this many outline
// points; the parser itself has no limit, and subroutine calls nest ten deep,
// so a small table can ask for work that grows exponentially.
constexpr int max_charstring_operators = 1 << 17;
constexpr int max_charstring_points = 1 << 16;
// Outline coordinates are converted to ints by the parser; beyond this they
// would not fit.
constexpr float max_coordinate = 1.0e9f;

struct cff_index {
    span bytes;            // the whole index as the parser sees it
    uint64_t end = 0;      // where the next structure starts
    uint32_t count = 0;
    int offsize = 0;

    uint32_t offset(uint32_t i) const { return bytes.get(3 + (uint64_t)offsize * i, offsize); }
    // Element i as the parser cuts it out: an element whose offsets are reversed
    // is empty.
    span element(uint32_t i) const
    {
        if (i >= count) return {};
        const uint32_t first = offset(i), past = offset(i + 1);
        if (past < first) return {};
        return bytes.sub(2 + (uint64_t)(count + 1) * (uint64_t)offsize + first, past - first);
    }
};

// Reads the INDEX at pos. The parser trusts the count, the offset size and the
// last offset; the other offsets must lie within the data so that its element
// arithmetic (in ints) stays inside the index.
const char *read_index(const span &cff, int64_t pos, cff_index *out)
{
    if (pos < 0 || pos > parser_window || !cff.has((uint64_t)pos, 2)) return "a CFF index lies outside the table";
    const uint64_t at = (uint64_t)pos;
    out->count = cff.get(at, 2);
    if (out->count == 0) {
        out->offsize = 0;
        out->bytes = cff.sub(at, 2);
        out->end = at + 2;
        return nullptr;
    }
    if (!cff.has(at, 3)) return "a CFF index is cut short";
    out->offsize = cff.get8(at + 2);
    if (out->offsize < 1 || out->offsize > 4) return "a CFF index has an offset size the parser does not read";
    const uint64_t offsets = at + 3;
    const uint64_t offset_bytes = (uint64_t)out->offsize * ((uint64_t)out->count + 1);
    if (!cff.has(offsets, offset_bytes)) return "a CFF index's offsets are cut short";
    const uint64_t last = cff.get(offsets + offset_bytes - (uint64_t)out->offsize, out->offsize);
    if (last < 1 || !cff.has(offsets + offset_bytes, last - 1)) return "a CFF index's data lies outside the table";
    out->bytes = cff.sub(at, 3 + offset_bytes + last - 1);
    out->end = at + out->bytes.size;
    for (uint32_t i = 0; i < out->count; ++i) {
        const uint32_t o = out->offset(i);
        if (o < 1 || o > last) return "a CFF index's offsets point outside its data";
    }
    return nullptr;
}

// ---- Dictionaries ---------------------------------------------------------------

// The parser's integer operand reader; false for the bytes it asserts on.
bool read_int(const span &d, uint64_t *pos, uint32_t *out)
{
    const int b0 = d.get8(*pos);
    ++*pos;
    if (b0 >= 32 && b0 <= 246) {
        *out = (uint32_t)(b0 - 139);
    } else if (b0 >= 247 && b0 <= 250) {
        *out = (uint32_t)((b0 - 247) * 256 + d.get8(*pos) + 108);
        *pos += 1;
    } else if (b0 >= 251 && b0 <= 254) {
        *out = (uint32_t)(-(b0 - 251) * 256 - d.get8(*pos) - 108);
        *pos += 1;
    } else if (b0 == 28) {
        *out = d.get(*pos, 2);
        *pos += 2;
    } else if (b0 == 29) {
        *out = d.get(*pos, 4);
        *pos += 4;
    } else {
        return false;
    }
    return true;
}

// Walks a whole DICT as the parser does when it looks for any key: every operand
// must be one it can skip. Then, for each wanted key, reads its first
// occurrence's operands as integers, up to count of them; a real number there
// would make the parser assert.
struct dict_key {
    int key;          // operator, escaped ones as 0x100 | second byte
    int count;
    uint32_t *out;    // keeps its default when the key is absent
};

const char *read_dict(const span &d, dict_key *keys, int key_count)
{
    std::vector<bool> seen((size_t)key_count, false);
    uint64_t pos = 0;
    while (pos < d.size) {
        const uint64_t start = pos;
        while (d.get8(pos) >= 28) {
            if (d.get8(pos) == 30) {  // a real number: nibbles up to an end nibble
                ++pos;
                while (pos < d.size) {
                    const uint8_t v = d.get8(pos++);
                    if ((v & 0xF) == 0xF || (v >> 4) == 0xF) break;
                }
                continue;
            }
            uint32_t ignored = 0;
            if (!read_int(d, &pos, &ignored)) return "a CFF dictionary holds a number the parser does not read";
        }
        const uint64_t end = pos;
        int op = d.get8(pos++);
        if (op == 12) op = d.get8(pos++) | 0x100;
        for (int k = 0; k < key_count; ++k) {
            if (seen[(size_t)k] || keys[k].key != op) continue;
            seen[(size_t)k] = true;
            uint64_t at = start;
            for (int i = 0; i < keys[k].count && at < end; ++i) {
                if (!read_int(d, &at, &keys[k].out[i])) {
                    return "a CFF dictionary gives a real number where the parser reads an integer";
                }
            }
        }
    }
    return nullptr;
}

// ---- The font -------------------------------------------------------------------

struct cff_font {
    span cff;
    cff_index gsubrs, charstrings, fontdicts;
    span subrs;                 // the top dictionary's local subroutines (an index, or empty)
    bool cid = false;
    uint64_t fdselect = 0;      // offset of the FDSelect table in a CID font
    // Per font dictionary of a CID font: 0 unchecked, 1 usable, 2 refused; and
    // its local subroutines.
    std::vector<uint8_t> fd_state;
    std::vector<span> fd_subrs;
};

// The local subroutines a (top or font) dictionary names through its private
// dictionary, as the parser finds them; empty when it names none.
const char *private_subrs(const span &cff, const span &dict, span *out)
{
    *out = {};
    uint32_t private_loc[2] = {0, 0};
    dict_key keys[] = {{18, 2, private_loc}};
    if (const char *problem = read_dict(dict, keys, 1)) return problem;
    if (!private_loc[0] || !private_loc[1]) return nullptr;
    const int64_t size = (int32_t)private_loc[0], offset = (int32_t)private_loc[1];
    if (offset < 0 || size < 0 || offset > parser_window || size > parser_window - offset) {
        return nullptr;  // the parser takes an empty private dictionary
    }
    if (!cff.has((uint64_t)offset, (uint64_t)size)) return "a CFF private dictionary lies outside the table";
    uint32_t subrs_offset = 0;
    dict_key subr_keys[] = {{19, 1, &subrs_offset}};
    if (const char *problem = read_dict(cff.sub((uint64_t)offset, (uint64_t)size), subr_keys, 1)) return problem;
    if (!subrs_offset) return nullptr;
    cff_index subrs;
    if (const char *problem = read_index(cff, (int32_t)(private_loc[1] + subrs_offset), &subrs)) return problem;
    *out = subrs.bytes;
    return nullptr;
}

// The parser's view of an index kept as bytes (the local subroutines).
bool as_index(const span &bytes, cff_index *out)
{
    *out = {};
    out->bytes = bytes;
    out->count = bytes.get(0, 2);
    out->offsize = bytes.get8(2);
    return out->count > 0;
}

// The font dictionary the FDSelect table gives a glyph, -1 for none, as the
// parser looks it up; false when its reads would leave the table.
bool fd_of_glyph(const cff_font &font, uint32_t glyph, int *out)
{
    const span &cff = font.cff;
    const uint64_t at = font.fdselect;
    *out = -1;
    if (!cff.has(at, 1)) return false;
    const uint8_t format = cff.get8(at);
    if (format == 0) {
        if (!cff.has(at + 1, (uint64_t)glyph + 1)) return false;
        *out = cff.get8(at + 1 + glyph);
        return true;
    }
    if (format == 3) {
        if (!cff.has(at + 1, 4)) return false;
        const uint32_t ranges = cff.get(at + 1, 2);
        uint32_t start = cff.get(at + 3, 2);
        for (uint32_t i = 0; i < ranges; ++i) {
            const uint64_t r = at + 5 + 3 * (uint64_t)i;
            if (!cff.has(r, 3)) return false;
            const uint32_t end = cff.get(r + 1, 2);
            if (glyph >= start && glyph < end) {
                *out = cff.get8(r);
                return true;
            }
            start = end;
        }
    }
    return true;
}

// The local subroutines of a glyph of a CID font: those of its font dictionary.
const char *cid_subrs(cff_font &font, uint32_t glyph, span *out)
{
    int fd = -1;
    if (!fd_of_glyph(font, glyph, &fd)) return "the CFF font's FDSelect table lies outside the table";
    if (fd < 0 || (uint32_t)fd >= font.fontdicts.count) {
        return "a CFF glyph calls a subroutine but has no font dictionary";  // the parser asserts
    }
    if (font.fd_state.empty()) {
        font.fd_state.assign(font.fontdicts.count, 0);
        font.fd_subrs.assign(font.fontdicts.count, span{});
    }
    if (font.fd_state[(size_t)fd] == 0) {
        const char *problem = private_subrs(font.cff, font.fontdicts.element((uint32_t)fd), &font.fd_subrs[(size_t)fd]);
        font.fd_state[(size_t)fd] = problem ? 2 : 1;
        if (problem) return problem;
    }
    if (font.fd_state[(size_t)fd] == 2) return "a CFF font dictionary is unusable";
    *out = font.fd_subrs[(size_t)fd];
    return nullptr;
}

// ---- Charstrings ----------------------------------------------------------------

// A subroutine as the parser finds it by its biased number; empty when there is
// none.
span subroutine(const span &index_bytes, int n)
{
    cff_index index;
    if (!as_index(index_bytes, &index)) return {};
    const int bias = index.count >= 33900 ? 32768 : index.count >= 1240 ? 1131 : 107;
    n += bias;
    if (n < 0 || (uint32_t)n >= index.count) return {};
    return index.element((uint32_t)n);
}

struct outline_pen {
    float x = 0, y = 0, first_x = 0, first_y = 0;
    int points = 0;
    bool too_far = false;

    void point(float px, float py)
    {
        ++points;
        too_far = too_far || !(std::fabs(px) < max_coordinate && std::fabs(py) < max_coordinate);
    }
    void close()
    {
        if (first_x != x || first_y != y) point(first_x, first_y);
    }
    void move(float dx, float dy)
    {
        close();
        first_x = x = x + dx;
        first_y = y = y + dy;
        point(x, y);
    }
    void line(float dx, float dy)
    {
        x += dx;
        y += dy;
        point(x, y);
    }
    void curve(float dx1, float dy1, float dx2, float dy2, float dx3, float dy3)
    {
        const float cx1 = x + dx1, cy1 = y + dy1;
        const float cx2 = cx1 + dx2, cy2 = cy1 + dy2;
        x = cx2 + dx3;
        y = cy2 + dy3;
        point(x, y);
        point(cx1, cy1);
        point(cx2, cy2);
        points -= 2;  // one outline point with two control points
    }
};

// Runs a glyph's program with the parser's rules. Programs the parser gives up on
// (an operator it does not know, a stack too short, a missing subroutine) are
// fine: that glyph has no outline. Returns why the font must be refused, or null;
// the pen has seen every point the parser would make.
const char *interpret(cff_font &font, uint32_t glyph, outline_pen &pen)
{
    float s[48];
    int sp = 0, maskbits = 0, depth = 0, operators = 0;
    bool in_header = true, has_subrs = false;
    span subrs = font.subrs;
    struct frame {
        span buf;
        uint64_t cursor;
    } stack[10];
    span b = font.charstrings.element(glyph);
    uint64_t cursor = 0;

    while (cursor < b.size) {
        if (++operators > max_charstring_operators || pen.points > max_charstring_points) {
            return "a CFF glyph's outline program is too long";
        }
        if (pen.too_far) return nullptr;  // the caller refuses it
        int i = 0;
        bool clear_stack = true;
        const int b0 = b.get8(cursor++);
        switch (b0) {
        case 0x13:  // hintmask
        case 0x14:  // cntrmask
            if (in_header) maskbits += sp / 2;
            in_header = false;
            if (!b.has(cursor, (uint64_t)(maskbits + 7) / 8)) {
                return "a CFF glyph's hint mask runs past its program";  // the parser asserts
            }
            cursor += (uint64_t)(maskbits + 7) / 8;
            break;
        case 0x01: case 0x03: case 0x12: case 0x17:  // stem hints
            maskbits += sp / 2;
            break;
        case 0x15:
            in_header = false;
            if (sp < 2) return nullptr;
            pen.move(s[sp - 2], s[sp - 1]);
            break;
        case 0x04:
            in_header = false;
            if (sp < 1) return nullptr;
            pen.move(0, s[sp - 1]);
            break;
        case 0x16:
            in_header = false;
            if (sp < 1) return nullptr;
            pen.move(s[sp - 1], 0);
            break;
        case 0x05:
            if (sp < 2) return nullptr;
            for (; i + 1 < sp; i += 2) pen.line(s[i], s[i + 1]);
            break;
        case 0x06:  // hlineto, then vlineto, alternating
        case 0x07:  // vlineto, then hlineto
            if (sp < 1) return nullptr;
            for (bool horizontal = b0 == 0x06; i < sp; ++i, horizontal = !horizontal) {
                if (horizontal) pen.line(s[i], 0);
                else pen.line(0, s[i]);
            }
            break;
        case 0x1E:  // vhcurveto
        case 0x1F:  // hvcurveto
            if (sp < 4) return nullptr;
            for (bool vertical = b0 == 0x1E; i + 3 < sp; i += 4, vertical = !vertical) {
                const float last = (sp - i == 5) ? s[i + 4] : 0.0f;
                if (vertical) pen.curve(0, s[i], s[i + 1], s[i + 2], s[i + 3], last);
                else pen.curve(s[i], 0, s[i + 1], s[i + 2], last, s[i + 3]);
            }
            break;
        case 0x08:
            if (sp < 6) return nullptr;
            for (; i + 5 < sp; i += 6) pen.curve(s[i], s[i + 1], s[i + 2], s[i + 3], s[i + 4], s[i + 5]);
            break;
        case 0x18:  // rcurveline
            if (sp < 8) return nullptr;
            for (; i + 5 < sp - 2; i += 6) pen.curve(s[i], s[i + 1], s[i + 2], s[i + 3], s[i + 4], s[i + 5]);
            if (i + 1 >= sp) return nullptr;
            pen.line(s[i], s[i + 1]);
            break;
        case 0x19:  // rlinecurve
            if (sp < 8) return nullptr;
            for (; i + 1 < sp - 6; i += 2) pen.line(s[i], s[i + 1]);
            if (i + 5 >= sp) return nullptr;
            pen.curve(s[i], s[i + 1], s[i + 2], s[i + 3], s[i + 4], s[i + 5]);
            break;
        case 0x1A:  // vvcurveto
        case 0x1B: {  // hhcurveto
            if (sp < 4) return nullptr;
            float f = 0.0f;
            if (sp & 1) f = s[i++];
            for (; i + 3 < sp; i += 4) {
                if (b0 == 0x1B) pen.curve(s[i], f, s[i + 1], s[i + 2], s[i + 3], 0.0f);
                else pen.curve(f, s[i], s[i + 1], s[i + 2], 0.0f, s[i + 3]);
                f = 0.0f;
            }
            break;
        }
        case 0x0A:  // callsubr
        case 0x1D: {  // callgsubr
            if (b0 == 0x0A && !has_subrs) {
                if (font.cid) {
                    if (const char *problem = cid_subrs(font, glyph, &subrs)) return problem;
                }
                has_subrs = true;
            }
            if (sp < 1) return nullptr;
            const int n = (int)s[--sp];
            if (depth >= 10) return nullptr;
            stack[depth++] = {b, cursor};
            b = subroutine(b0 == 0x0A ? subrs : font.gsubrs.bytes, n);
            if (b.size == 0) return nullptr;
            cursor = 0;
            clear_stack = false;
            break;
        }
        case 0x0B:  // return
            if (depth <= 0) return nullptr;
            --depth;
            b = stack[depth].buf;
            cursor = stack[depth].cursor;
            clear_stack = false;
            break;
        case 0x0E:  // endchar
            pen.close();
            return nullptr;
        case 0x0C: {  // two-byte operators: only the flexes are drawn
            const int b1 = b.get8(cursor++);
            if (b1 == 0x22) {  // hflex
                if (sp < 7) return nullptr;
                pen.curve(s[0], 0, s[1], s[2], s[3], 0);
                pen.curve(s[4], 0, s[5], -s[2], s[6], 0);
            } else if (b1 == 0x23) {  // flex
                if (sp < 13) return nullptr;
                pen.curve(s[0], s[1], s[2], s[3], s[4], s[5]);
                pen.curve(s[6], s[7], s[8], s[9], s[10], s[11]);
            } else if (b1 == 0x24) {  // hflex1
                if (sp < 9) return nullptr;
                pen.curve(s[0], s[1], s[2], s[3], s[4], 0);
                pen.curve(s[5], 0, s[6], s[7], s[8], -(s[1] + s[3] + s[7]));
            } else if (b1 == 0x25) {  // flex1
                if (sp < 11) return nullptr;
                const float dx = s[0] + s[2] + s[4] + s[6] + s[8];
                const float dy = s[1] + s[3] + s[5] + s[7] + s[9];
                float dx6 = s[10], dy6 = s[10];
                if (std::fabs(dx) > std::fabs(dy)) dy6 = -dy;
                else dx6 = -dx;
                pen.curve(s[0], s[1], s[2], s[3], s[4], s[5]);
                pen.curve(s[6], s[7], s[8], s[9], dx6, dy6);
            } else {
                return nullptr;
            }
            break;
        }
        default: {
            if (b0 != 255 && b0 != 28 && b0 < 32) return nullptr;  // reserved: the parser stops
            float f;
            if (b0 == 255) {
                f = (float)(int32_t)b.get(cursor, 4) / 0x10000;
                cursor += 4;
            } else {
                --cursor;
                uint32_t v = 0;
                read_int(b, &cursor, &v);
                f = (float)(int16_t)v;
            }
            if (sp >= 48) return nullptr;
            s[sp++] = f;
            clear_stack = false;
            break;
        }
        }
        if (clear_stack) sp = 0;
    }
    return nullptr;  // no endchar: the parser gives the glyph no outline
}

const char *run_charstring(cff_font &font, uint32_t glyph)
{
    outline_pen pen;
    if (const char *problem = interpret(font, glyph, pen)) return problem;
    // The parser converts every coordinate it reaches to an int, also on a
    // program it then gives up on.
    if (pen.too_far) return "a CFF glyph's outline lies too far out";
    if (pen.points > max_charstring_points) return "a CFF glyph's outline program is too long";
    return nullptr;
}

}  // namespace

const char *font_check_cff(const uint8_t *table, size_t length, uint16_t font_glyphs, uint16_t *out_glyph_count,
                           bool *out_unsupported)
{
    *out_glyph_count = 0;
    *out_unsupported = false;
    cff_font font;
    font.cff = span{table, (uint64_t)length};
    const span &cff = font.cff;
    if (!cff.has(0, 4)) return "the CFF table is cut short";
    if (cff.get8(0) != 1) {
        *out_unsupported = true;
        return "the CFF table has a version other than 1";
    }
    cff_index names, top_dicts, strings;
    const char *problem = nullptr;
    if ((problem = read_index(cff, cff.get8(2), &names)) ||
        (problem = read_index(cff, (int64_t)names.end, &top_dicts)) ||
        (problem = read_index(cff, (int64_t)top_dicts.end, &strings)) ||
        (problem = read_index(cff, (int64_t)strings.end, &font.gsubrs))) {
        return problem;
    }
    if (top_dicts.count == 0) return "the CFF table has no font";  // the parser asserts

    const span top = top_dicts.element(0);
    uint32_t charstrings = 0, charstring_type = 2, fdarray = 0, fdselect = 0;
    dict_key keys[] = {{17, 1, &charstrings}, {0x100 | 6, 1, &charstring_type}, {0x100 | 36, 1, &fdarray},
                       {0x100 | 37, 1, &fdselect}};
    if ((problem = read_dict(top, keys, 4)) || (problem = private_subrs(cff, top, &font.subrs))) return problem;
    if (charstring_type != 2) {
        *out_unsupported = true;
        return "the CFF outlines are not Type 2 charstrings";
    }
    if (charstrings == 0) return "the CFF table has no charstrings";
    if (fdarray) {
        if (!fdselect) return "the CFF font has font dictionaries but no FDSelect table";
        if ((problem = read_index(cff, (int32_t)fdarray, &font.fontdicts))) return problem;
        if ((int32_t)fdselect < 0 || (uint64_t)(int32_t)fdselect > cff.size) {
            return "the CFF font's FDSelect table lies outside the table";
        }
        font.cid = true;
        font.fdselect = fdselect;
    }
    if ((problem = read_index(cff, (int32_t)charstrings, &font.charstrings))) return problem;

    const uint32_t glyphs = font.charstrings.count < font_glyphs ? font.charstrings.count : font_glyphs;
    if (glyphs == 0) return "the CFF table has no charstrings";
    for (uint32_t g = 0; g < glyphs; ++g) {
        if ((problem = run_charstring(font, g))) return problem;
    }
    *out_glyph_count = (uint16_t)glyphs;
    return nullptr;
}
