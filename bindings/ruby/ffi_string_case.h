// Case mapping for scripts: String#upcase, downcase, capitalize, swapcase and
// their bang forms over UTF-8 text, with Ruby's options (:ascii, :turkic,
// :lithuanian, and :fold for downcase). ffi_init calls ffi_init_string_case
// once per interpreter, on the simulation thread.
//
// The mapping covers the Latin, Greek, Cyrillic, Armenian, Georgian and
// full-width letters (and a few more blocks) one to one, plus the special
// cases scripts meet first: "ß" upcases to "SS" (capitalizes to "Ss"), dotted
// and dotless i under :turkic. Other characters are left as they are.
#pragma once

#include <mruby.h>

void ffi_init_string_case(mrb_state *mrb);
