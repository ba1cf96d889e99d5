// What a font file must hold before stb_truetype may read it. The parser trusts
// every offset and count in the file and asserts on formats it does not know, so
// a corrupt font would read outside its buffer, loop, recurse without end or
// abort the engine. font_check walks every structure the parser can reach from
// the glyph lookups, metrics, outlines and kerning the engine uses, with the
// parser's own arithmetic, and says whether all of it lies inside the file.
// The font atlas (fontatlas.cpp) calls it before handing a file over; the CFF
// outlines are checked in font_check_cff.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

struct font_check_result {
    const char *problem;   // null when the font may be parsed; else why not
    bool unsupported;      // the problem is a kind of font the engine does not read, not damage
    uint32_t font_start;   // where the font's table directory starts (past a collection's header)
    uint16_t glyph_count;  // glyph indices at or above this are not in the font
    bool cff;              // the outlines are CFF charstrings, not TrueType contours
    bool kern_usable;      // the 'kern' table may be read (false when absent)
    bool gpos_usable;      // the 'GPOS' table may be read (false when absent)
};

// TrueType ('glyf') and CFF outlines are accepted, in a font file (.ttf, .otf)
// or as the first font of a collection (.ttc, .otc). Variable fonts with CFF2
// outlines, web fonts and Type 1 fonts are refused as unsupported. Broken
// optional kerning tables do not refuse the font: they are reported unusable
// and kerning falls back or is off.
font_check_result font_check(const uint8_t *data, size_t length);

// The 'CFF ' table of a font whose 'maxp' counts font_glyphs glyphs: null when
// the parser may read it, with the number of glyphs it has outlines for; else
// why not, and whether that is a kind of CFF the engine does not read.
const char *font_check_cff(const uint8_t *table, size_t length, uint16_t font_glyphs, uint16_t *out_glyph_count,
                           bool *out_unsupported);
