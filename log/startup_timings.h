// Start-up timing: where the time between main and the second presented frame of
// the game goes, split by phase. Start-up marks the end of each phase on the main
// thread, the simulation thread marks its first tick and the draw iteration the
// presented frames; with the cvar engine.startup_timings set, one "Start-up:"
// line is logged when the game's second frame is presented. The marks are taken
// whether or not the cvar is set: each is one clock read until the line is due.
#pragma once

#include <cstdint>

// Phases in the order start-up passes them; each mark ends its phase.
enum class startup_phase : int {
    sdl,              // SDL core, log, engine cvars, command line, video subsystem
    threads,          // stream pool and janitor threads
    filesystem,       // PhysicsFS, the mounts of the executable, base and game directories
    cvars_metadata,   // metadata, marker files, cvars files, write directory, log file
    controllers,      // controller mappings and the game-controller subsystem
    interpreter,      // the interpreter, the framework image, the start-up symbols
    window,           // window and renderer, fallback textures
    fonts,            // the fallback font
    audio,            // the audio device
    runtime,          // bindings, the runtime object, the texture atlas table
    startup_frame,    // the render loop draws and presents the start-up frame
    count
};

extern int32_t cvar_engine_startup_timings;

// Main thread, first thing in main: the origin of every figure.
void startup_timings_begin();
// Registers engine.startup_timings (start-up, with the engine cvars).
int startup_timings_register();
// Main thread: the phase ends now (a phase marked twice adds up).
void startup_timings_mark(startup_phase phase);
// Simulation thread, around every step; global_tick is the count the step left
// (negative until the game's first tick has run).
void startup_timings_step_begin();
void startup_timings_step_end(int32_t global_tick);
// Render thread, right after a present that showed new_frames new frame streams
// (0 for a redraw). Frames count once start-up marked startup_frame; each step
// queues one, so the game's first frame is the one its first tick queued.
void startup_timings_presented(int new_frames);
