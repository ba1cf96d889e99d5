// Reading a decimal number text into the nearest double, as std::from_chars
// does: the JSON reader and the interpreter's Float text use it. The native
// build calls the standard library; the web build's standard library has no
// floating-point from_chars, so float_text_web.cpp answers the same through
// strtod (correctly rounded there too). Any thread.
#pragma once

#include <charconv>

// Reads the longest number at the start of [begin, end) (digits, an optional
// point and fraction, an optional exponent; an optional leading '-'). ptr
// names the first character not read; ec is std::errc::invalid_argument when
// no number starts there, std::errc::result_out_of_range when the number
// overflows to infinity or underflows to zero (value is then left unchanged).
std::from_chars_result float_text_read(const char *begin, const char *end, double &value);
