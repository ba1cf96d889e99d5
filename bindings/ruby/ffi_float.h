// Float#to_s and Float#inspect in the form Ruby writes them: the shortest
// digits that read back to the same Float, fixed notation from 0.0001 up to
// below 1e16, "1.0e+16" form outside it, "NaN", "Infinity". String#to_f reads
// as Ruby does and rounds correctly. A game state written as text therefore
// loads back to the same numbers.
// ffi_init calls ffi_init_float.
#pragma once

#include <mruby.h>

#include <cstddef>
#include <string_view>

void ffi_init_float(mrb_state *mrb);

// String#to_f: leading blanks, a sign, digits with single underscores between
// them, a fraction, an exponent; the rest of the text is ignored, no number
// reads as 0.0 and one out of range as an infinity or a zero.
double ffi_float_read(std::string_view text);

// Writes `value` as Float#to_s does into `out` (at least 32 bytes) and
// returns its length.
size_t ffi_float_format(double value, char *out);
