// FFI::Draw: the script class through which scripts write records into the current
// frame stream. The registry (bindings/ffi.cpp) defines it; the runtime keeps one
// instance as ffi_draw. Runs on the thread that owns the interpreter.
#pragma once

#include <mruby.h>

#include <cstdint>
#include <span>

#include "script/ffi_support.h"

// Whether the frames being written are drawn with a centred grid: the render
// thread executes every queued frame in order, so this is what the last set_grid
// record written says (1 centred, 0 not; 0 before any). The simulation puts back
// the last queued value when it drops a frame stream.
extern int32_t ffi_draw_grid_centred;

// Interns the packers' symbols for this interpreter (unless start-up already has).
void ffi_draw_begin(mrb_state *mrb);
// FFI::Draw's methods in interface order, attached by the registry. Primitives go
// where pack_primitive_stream says, every other record where pack_toplevel_stream
// says (stream/pack.h).
extern const std::span<const ffi_method> ffi_draw_methods;
