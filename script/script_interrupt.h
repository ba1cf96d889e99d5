// Stopping the game's code from another thread: when the player quits and a
// tick (or the game's shutdown) does not end by itself, engine/quit_watch asks
// for an interrupt, and the interpreter raises Interrupt at the next
// instruction it runs on its own thread, wherever the code is. The VM calls
// the hook only while one is pending (the interpreter is built with
// MRB_USE_DEBUG_HOOK: unset, the hook costs one test per instruction).
#pragma once

#include <mruby.h>

// Any thread: the next instruction the interpreter runs raises Interrupt
// (once per request). Code that is not running Ruby (a native call that
// blocks) is not reached: the quit watch's time limit covers that.
void script_interrupt_request(mrb_state *mrb);

// 1 once a requested interrupt has been raised; the simulation then ends
// after the tick it cut short.
int script_interrupt_delivered();
