// The native walk of a tick's outputs: after the game's tick it goes through the
// runtime's render passes and their collections in the fixed drawing order and
// packs every primitive into the frame stream (hashes, entities and objects
// natively, arrays and the rest through the runtime's draw methods). The
// simulation tick calls it for the frame it hands to the render thread, the frame
// hash for a copy without the engine's overlay; simulation thread only.
#pragma once

#include <mruby.h>

struct render_context;
struct threadstream;

// Writes the passes record and every pass into the stream (which must be the
// current one) and ends the frame; with_overlay false leaves the engine's own
// overlay collections out. Returns whether the game asked for screenshots.
bool walk_write_frame(threadstream *stream, render_context *ctx, mrb_state *mrb, bool with_overlay);
