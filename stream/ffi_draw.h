// FFI::Draw: the script class through which scripts write records into the current
// frame stream. Start-up defines it under the FFI module; the runtime keeps one
// instance as ffi_draw. Runs on the thread that owns the interpreter.
#pragma once

#include <mruby.h>

#include <cstdint>

// Whether the frames being written are drawn with a centred grid: the render
// thread executes every queued frame in order, so this is what the last set_grid
// record written says (1 centred, 0 not; 0 before any). The simulation puts back
// the last queued value when it drops a frame stream.
extern int32_t ffi_draw_grid_centred;

// Defines module FFI (when missing) and class FFI::Draw with its methods in
// interface order; returns the class. Primitives go where pack_primitive_stream
// says, every other record where pack_toplevel_stream says (stream/pack.h).
RClass *ffi_draw_define(mrb_state *mrb);
