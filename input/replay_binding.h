// FFI::ReplayFile, the recorder's reader of replay files (replay_binding.cpp).
#pragma once

#include <mruby.h>

// Defines the class, creating FFI when it does not exist yet. events_init calls it.
void ffi_init_replay_file(mrb_state *mrb);
