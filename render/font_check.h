// What a TrueType font file must hold before stb_truetype may read it. The parser
// trusts every offset and count in the file and asserts on formats it does not
// know, so a corrupt font would read outside its buffer, loop, recurse without
// end or abort the engine. font_check walks every structure the parser can reach
// from the glyph lookups, metrics, outlines and kerning the engine uses, with the
// parser's own arithmetic, and says whether all of it lies inside the file.
// The font atlas (fontatlas.cpp) calls it before handing a file over.
#pragma once

#include <cstddef>
#include <cstdint>

struct font_check_result {
    const char *problem;   // null when the font may be parsed; else why not
    uint16_t glyph_count;  // glyph indices at or above this are not in the font
    bool kern_usable;      // the 'kern' table may be read (false when absent)
    bool gpos_usable;      // the 'GPOS' table may be read (false when absent)
};

// Only TrueType outlines are accepted ('glyf'); OpenType files with CFF outlines
// and font collections are refused. Broken optional kerning tables do not
// refuse the font: they are reported unusable and kerning falls back or is off.
font_check_result font_check(const uint8_t *data, size_t length);
