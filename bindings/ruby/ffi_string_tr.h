// Character sets for scripts: String#tr, tr_s, delete, squeeze, count and
// their bang forms over UTF-8 characters (the interpreter's own versions work
// on bytes, so "é" in a set also matched the first byte of every other
// character from the same block). ffi_init calls ffi_init_string_tr once per
// interpreter, on the simulation thread.
//
// A set is written as in Ruby: characters, ranges such as "a-z", a leading
// "^" for everything else, and "\" before "-", "^" or "\" for the character
// itself. A descending range raises ArgumentError. Bytes that are not UTF-8
// are kept and never belong to a set.
#pragma once

#include <mruby.h>

void ffi_init_string_tr(mrb_state *mrb);
