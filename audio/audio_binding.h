// The script side of audio: makes the audio engine follow args.audio (a Hash of
// entry Hashes, one per sound) and writes each sound's handle, length and play
// position back into its entry. The registry attaches the runtime method; the
// simulation tick calls audio_binding_tick right after the script tick. Simulation thread only.
#pragma once

#include <mruby.h>

#include <span>

#include "script/ffi_support.h"

// Makes the binding's state belong to this interpreter.
void audio_binding_begin(mrb_state *mrb);
// KorRuntime#update_simulation_audio_state, attached by the registry.
extern const std::span<const ffi_method> audio_binding_runtime_methods;

// One run over runtime.audio. What the game's own code raises while it runs (a
// generator, the collection's volume, a frozen entry, an input that is not a
// path) is raised again once the sources are back in order.
mrb_value audio_binding_update(mrb_state *mrb, mrb_value runtime);

// The simulation tick's run: as audio_binding_update, with an exception logged
// (once while it repeats) and cleared.
void audio_binding_tick(mrb_state *mrb, mrb_value runtime);
