// Start-up timing: where the time between main and the second presented frame of
// the game goes, split by phase. Start-up marks the end of each phase on the main
// thread, the simulation thread marks its first tick and the draw iteration the
// presented frames; with the cvar engine.startup_timings set, one "Start-up:"
// line is logged when the game's second frame is presented. The marks are taken
// whether or not the cvar is set: each is one clock read until the line is due.
// Work start-up took off the main thread's path (the interpreter and the audio
// device on threads of their own, the controllers and the fallback font after
// the start-up frame) is timed where it runs and reported beside the phases.
#pragma once

#include <cstdint>

// Phases of the main thread in the order start-up passes them; each mark ends
// its phase, and together they add up to the start-up time.
enum class startup_phase : int {
    sdl,              // SDL core, log, engine cvars, command line
    threads,          // stream pool and janitor threads
    filesystem,       // PhysicsFS, the mounts of the executable, base and game directories
    cvars_metadata,   // metadata, marker files, cvars files, write directory, log file
    video,            // SDL's video subsystem (connecting to the display)
    window,           // window and renderer, fallback textures
    interpreter,      // waiting for the interpreter thread to finish
    audio,            // waiting for the audio device, then the rest of its set-up
    runtime,          // bindings, the runtime object, the texture atlas table
    startup_frame,    // the render loop draws and presents the start-up frame
    count
};

// Work off the main thread's path, each timed by whoever runs it.
enum class startup_offpath : int {
    interpreter_thread,  // the interpreter and the framework image (its own thread)
    audio_thread,        // opening the audio device (its own thread)
    controllers,         // mapping files, the controller subsystem (after the start-up frame)
    fonts,               // the fallback font (after the start-up frame)
    count
};

extern int32_t cvar_engine_startup_timings;

// Main thread, first thing in main: the origin of every figure.
void startup_timings_begin();
// Registers engine.startup_timings (start-up, with the engine cvars).
int startup_timings_register();
// Main thread: the phase ends now (a phase marked twice adds up).
void startup_timings_mark(startup_phase phase);
// The clock of every mark, in nanoseconds.
uint64_t startup_timings_now_ns();
// The work ran from start_ns to end_ns. Recorded by the thread that ran it,
// before the main thread waits for that thread (or by the main thread itself).
void startup_timings_offpath(startup_offpath work, uint64_t start_ns, uint64_t end_ns);
// Simulation thread, around every step; global_tick is the count the step left
// (negative until the game's first tick has run).
void startup_timings_step_begin();
void startup_timings_step_end(int32_t global_tick);
// Render thread, right after a present that showed new_frames new frame streams
// (0 for a redraw). Frames count once start-up marked startup_frame; each step
// queues one, so the game's first frame is the one its first tick queued.
void startup_timings_presented(int new_frames);
