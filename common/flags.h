// Cross-thread flags of the two main threads, each a 32-bit SDL atomic. The
// simulation thread and the render thread meet through these and the stream queues.
#pragma once

#include <SDL.h>

extern SDL_atomic_t atomic_is_first_simulation_iteration;  // 1 until the first hand-shake
extern SDL_atomic_t atomic_draw_occurred;                   // render thread drew a frame
extern SDL_atomic_t atomic_last_completed_global_tick_count;// newest completed tick, -1 at start
extern SDL_atomic_t sleep_occurred_flag;                    // application in the background
extern SDL_atomic_t wake_occurred_flag;                     // back in the foreground: re-base pacing
extern SDL_atomic_t atomic_resize_occurred;                 // the window was resized
extern SDL_atomic_t atomic_a11y_activation_occurred_at;     // reserved
extern SDL_atomic_t simulation_quit_flag;                   // the simulation has ended

// The simulation thread calls this right after it set
// atomic_last_completed_global_tick_count; the render thread, finding no new tick,
// waits at most timeout_ms for one instead of sleeping the whole time, so a frame
// is drawn as soon as its tick is complete.
void flags_signal_tick_completed();
void flags_wait_for_tick(uint32_t timeout_ms);

// The render thread calls this after it took frames from the frame queue; the
// simulation thread, running ticks back to back for a benchmark, waits at most
// timeout_ms for it while a frame is still queued, instead of polling the queue
// (each poll wakes a thread on a machine whose cores the drawing needs).
void flags_signal_frame_taken();
void flags_wait_for_frame_taken(uint32_t timeout_ms);

// A quit request from outside the game's code: the window's close button (the
// render thread) or a signal (SIGTERM, SIGINT, SIGHUP; safe inside a signal
// handler). engine/quit_watch waits for them and makes sure the process ends.
void flags_request_quit();
// Waits up to timeout_ms for a request; answers how many arrived in all (0:
// none yet). A request is counted once, however many waits see it.
int flags_wait_for_quit_request(uint32_t timeout_ms);
