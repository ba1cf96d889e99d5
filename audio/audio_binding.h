// The script side of audio: makes the audio engine follow args.audio (a Hash of
// entry Hashes, one per sound) and writes each sound's handle, length and play
// position back into its entry. Start-up defines the runtime method through
// audio_binding_define; the simulation tick calls audio_binding_tick right after
// the script tick. Simulation thread only.
#pragma once

#include <mruby.h>

// Defines KorRuntime#update_simulation_audio_state on runtime_class and makes the
// binding's state belong to this interpreter.
void audio_binding_define(mrb_state *mrb, RClass *runtime_class);

// One run over runtime.audio. What the game's own code raises while it runs (a
// generator, the collection's volume, a frozen entry, an input that is not a
// path) is raised again once the sources are back in order.
mrb_value audio_binding_update(mrb_state *mrb, mrb_value runtime);

// The simulation tick's run: as audio_binding_update, with an exception logged
// (once while it repeats) and cleared.
void audio_binding_tick(mrb_state *mrb, mrb_value runtime);
