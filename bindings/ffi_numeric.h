// The per-sprite animation helpers of Numeric natively, since games call them
// for every sprite on every tick: Numeric#frame_index, Numeric.frame_index,
// Numeric.frame_index_no_repeat, Numeric#ease and Numeric#global_ease. ease and
// global_ease compute chains of the built-in easing functions here and hand
// anything else (Procs, functions a game added to Easing) to Kor::Easing.ease.
// ffi_init runs ffi_init_numeric after the framework image, replacing nothing
// the framework defines under these names.
#pragma once

#include <mruby.h>

void ffi_init_numeric(mrb_state *mrb);
