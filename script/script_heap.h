// The interpreter's memory. Every allocation of the interpreter goes through this
// allocator, which holds the script heap to the cvar engine.script_heap_mb (0: no
// limit). A game that allocates without end then gets a NoMemoryError in its own
// code, which the framework reports like any other exception, instead of the
// machine running out of memory. Once the limit is hit, a reserve above it lets
// the report, the console and the paused game go on until memory is freed.
// Start-up registers the limit's cvar with the engine cvars and opens the
// interpreter with script_heap_open.
#pragma once

#include <mruby.h>

#include <cstddef>

// Registers engine.script_heap_mb unless it is registered (main thread).
int script_heap_register_cvars();
// mrb_open over the counting allocator; null when it cannot be created. It
// touches no cvar, so the interpreter may be opened on another thread while the
// main thread goes on with the cvar registry.
mrb_state *script_heap_open();

// Bytes the interpreter holds now, and the limit in force (0 without one).
size_t script_heap_in_use();
size_t script_heap_limit();
