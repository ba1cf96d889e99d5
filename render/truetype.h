// The font parser and rasteriser (stb_truetype), built into the engine from the
// packaged header by truetype.cpp, so that its allocations go through SDL's
// allocator and a glyph it gives up on costs that glyph, not the process. The
// font atlas (fontatlas.cpp) calls it on the render thread.
//
// The rasteriser checks its own float arithmetic with assertions, and a glyph
// whose edges meet pixel boundaries in an unlucky way fails one. Inside
// truetype_rasterize such a failure abandons the glyph: what the rasteriser had
// allocated is freed and the call answers 0. Everywhere else a failed
// assertion still stops the process, as the packaged library does (the font
// check, font_check.h, keeps files that would reach one away from the parser).
#pragma once

#include <stb_truetype.h>

// stbtt_Rasterize into bitmap, with one scale for both axes and no shift; 1 when
// the glyph was drawn, 0 when the rasteriser gave up on it (the bitmap is then
// cleared).
int truetype_rasterize(stbtt__bitmap *bitmap, float flatness, stbtt_vertex *vertices, int count, float scale,
                       int x_off, int y_off);
