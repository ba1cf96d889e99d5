/*
 * Runs the native render thread. It clears the flags shared with the simulation, draws the
 * start-up frame, then starts the simulation thread. It draws each turn until the simulation sets
 * simulation_quit_flag, running start-up's deferred work once the first hand-shake clears
 * atomic_is_first_simulation_iteration. It then joins the thread, draws once more, shuts the
 * engine down and exits with the script's status.
 */
#include "engine/render_loop.h"

#include <SDL.h>

#include <cstdlib>

#include "common/flags.h"
#include "common/game_context.h"
#include "script/script.h"
#include "engine/quit_watch.h"
#include "engine/shutdown.h"
#include "engine/simulation.h"
#include "engine/startup.h"
#include "log/startup_timings.h"
#include "common/janitor.h"
#include "render/draw.h"
#include "render/render_context.h"
#include "stream/threadstream.h"

namespace {
constexpr size_t simulation_stack_size = 8 * 1024 * 1024;
}

void render_loop()
{
    render_context *ctx = the_render_context;
    // Cleared before the simulation thread exists, so neither thread starts on a stale value.
    SDL_AtomicSet(&wake_occurred_flag, 0);
    SDL_AtomicSet(&sleep_occurred_flag, 0);
    SDL_AtomicSet(&atomic_resize_occurred, 0);
    SDL_AtomicSet(&atomic_a11y_activation_occurred_at, 0);
    SDL_AtomicSet(&simulation_quit_flag, 0);

    draw_iteration(ctx);  // the start-up frame
    startup_timings_mark(startup_phase::startup_frame);

    SDL_Thread *simulation =
        SDL_CreateThreadWithStackSize(simulation_thread, "simulation", simulation_stack_size, ctx);
    if (!simulation) {
        fatal_startup_error("Couldn't create simulation thread: %s", SDL_GetError());
    }
    while (SDL_AtomicGet(&simulation_quit_flag) == 0) {
        draw_iteration(ctx);
        // After the first hand-shake the simulation's first step only notes the
        // clock: start-up's deferred work fits in the pause before its second.
        if (!startup_deferred_done() && SDL_AtomicGet(&atomic_is_first_simulation_iteration) == 0) {
            startup_run_deferred();
        }
        janitor_tick();
        quit_watch_check_window();
    }
    // simulation_thread sets simulation_quit_flag as it leaves, so this join follows at once.
    SDL_WaitThread(simulation, nullptr);

    draw_iteration(ctx);
    // The last drawn stream goes back to the queue before engine_shutdown frees the streams.
    renderstream_queue_scene(ctx->last_drawn_stream);
    ctx->last_drawn_stream = nullptr;
    engine_shutdown();
    script_print_final_line();
    // Ends the process here; render_loop never returns to main.
    exit(script_exit_status());
}
