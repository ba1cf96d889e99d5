// Float#to_s and Float#inspect in the form Ruby writes them: fixed notation
// from 0.0001 up to below 1e16, "1.0e+16" form outside it, "NaN", "Infinity",
// rounded to 15 significant digits, which hides the noise of the interpreter's
// one-word Floats (0.15 * 2 shows as 0.3). While a game state is turned into
// text (Float.__exact_inspect__ true), Float#inspect writes instead the fewest
// digits that read back to the same Float, so a save loads to the numbers it
// held. The interpreter's own formatter garbled some exponents (1e26 came out
// as "0.0,6.04*2000001e+25", a save that could not be loaded). String#to_f
// reads as Ruby does and rounds correctly: the interpreter's reader could be
// an ulp or more off, so no text at all read back to some Floats.
// ffi_init calls ffi_init_float.
#pragma once

#include <mruby.h>

#include <cstddef>
#include <string_view>

void ffi_init_float(mrb_state *mrb);

enum class float_form { shown, exact };

// String#to_f: leading blanks, a sign, digits with single underscores between
// them, a fraction, an exponent; the rest of the text is ignored, no number
// reads as 0.0 and one out of range as an infinity or a zero.
double ffi_float_read(std::string_view text);

// Writes `value` as Float#to_s (shown) or Float#inspect (exact) does into
// `out` (at least 32 bytes) and returns its length. `mrb` decides how a Float
// is stored: the exact text, read back by ffi_float_read and stored as a Float,
// equals `value`.
size_t ffi_float_format(mrb_state *mrb, double value, float_form form, char *out);
