// Kor::Noise.gradient: coherent gradient noise in one, two or three dimensions,
// summed over octaves, the same for a seed in every run. Games call it for every
// tile of a map, so it is native; the framework's Kor::Noise::Reference computes
// the same values in plain Ruby (framework/korva/noise.rb), for cross-checks.
// ffi_init runs ffi_init_noise after the framework image; simulation thread.
#pragma once

#include <mruby.h>

void ffi_init_noise(mrb_state *mrb);
