// The per-sprite animation helpers of Numeric natively, since games call them
// for every sprite on every tick: Numeric#frame_index, Numeric.frame_index,
// Numeric.frame_index_no_repeat, Numeric#ease, Numeric#global_ease and
// Kor::Easing.ease. The eases compute chains of the built-in easing functions
// here and hand anything else (Procs, functions a game added to Easing) to the
// framework's Kor::Easing.__ease__.
// Float#round (digits and half:) and Float#divmod replace the interpreter's,
// which rounded on the scaled double (2.675.round(2) gave 2.67) and answered
// NaN quotients. ffi_init runs ffi_init_numeric after the framework image,
// replacing nothing the framework defines under these names.
#pragma once

#include <mruby.h>

void ffi_init_numeric(mrb_state *mrb);
