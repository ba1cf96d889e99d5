// The web build's loop: one thread, because threads in a browser need
// cross-origin isolation headers that most static hosts do not send. Each
// animation frame the browser gives the page runs the ticks that are due on
// the 60 Hz schedule (the same simulation_iteration the native simulation
// thread runs, which describes its frame into a threadstream and queues it),
// then one draw iteration, which takes the newest queued stream and draws it,
// then the janitor's jobs. The frame stream stays the contract between the
// two halves, exactly as between the native threads; only who waits for whom
// changes: nobody waits, the browser paces.
#include "engine/render_loop.h"

#include <SDL.h>
#include <emscripten.h>
#include <physfs.h>

#include "common/flags.h"
#include "common/janitor.h"
#include "engine/shutdown.h"
#include "engine/simulation.h"
#include "engine/startup.h"
#include "log/frame_timings.h"
#include "log/log.h"
#include "log/startup_timings.h"
#include "render/draw.h"
#include "render/render_context.h"
#include "script/script.h"
#include "common/game_context.h"

namespace {

// Steps before the game's first tick run back to back in one frame, as the
// native loop runs them without waiting for the schedule; the framework does
// nothing in a step within 16 ms of the first one.
constexpr uint32_t max_unpaced_warmup_steps = 8;
constexpr uint32_t first_step_quiet_ms = 16;
// Ticks one animation frame may catch up on. After a longer stall (a page in a
// background tab gets no frames) the schedule starts afresh instead.
constexpr int max_ticks_per_frame = 4;
// Janitor jobs run after the frame for at most this long, so that background
// work never holds the next frame back by more than a few milliseconds.
constexpr uint32_t janitor_budget_us = 4000;

struct web_loop_state {
    uint64_t period;
    uint64_t one_ms;
    uint64_t target;
    bool scheduled;
    uint32_t steps;
    uint32_t first_step_clock;
    uint32_t frames;
    bool ended;
};
web_loop_state loop;

// One simulation step with the start-up timing hooks the native thread has;
// false when the simulation ends.
bool step()
{
    // Start-up's deferred part (the controllers and the devices connected
    // now, the fallback font) runs after the first step and before the
    // second, where the native render loop runs it.
    if (loop.steps > 0 && !startup_deferred_done()) {
        startup_run_deferred();
    }
    startup_timings_step_begin();
    if (loop.steps == 0) {
        loop.first_step_clock = SDL_GetTicks();
    }
    const int go_on = simulation_iteration();
    ++loop.steps;
    startup_timings_step_end(SDL_AtomicGet(&atomic_last_completed_global_tick_count));
    return go_on != 0;
}

// The ticks due in this frame; -1 when the simulation ended.
int run_due_ticks()
{
    int ran = 0;
    if (frame_timings_unpaced()) {
        // Benchmarks: one tick per turn of the loop, which then runs as fast as
        // the browser allows instead of once per animation frame.
        return step() ? 1 : -1;
    }
    if (SDL_AtomicGet(&atomic_last_completed_global_tick_count) < 0 && loop.steps < max_unpaced_warmup_steps) {
        while (SDL_AtomicGet(&atomic_last_completed_global_tick_count) < 0 &&
               loop.steps < max_unpaced_warmup_steps) {
            if (loop.steps > 0 && SDL_GetTicks() - loop.first_step_clock < first_step_quiet_ms) {
                break;  // the next frame comes later
            }
            if (!step()) {
                return -1;
            }
            ++ran;
        }
        loop.scheduled = false;
        return ran;
    }
    const uint64_t now = SDL_GetPerformanceCounter();
    if (!loop.scheduled || SDL_AtomicGet(&wake_occurred_flag) ||
        now - loop.target > loop.period * max_ticks_per_frame) {
        loop.target = now - loop.one_ms;  // a fresh schedule: no burst of catch-up ticks
        loop.scheduled = true;
        SDL_AtomicSet(&wake_occurred_flag, 0);
    }
    while (loop.target <= now && ran < max_ticks_per_frame) {
        if (!step()) {
            return -1;
        }
        loop.target += loop.period;
        ++ran;
    }
    return ran;
}

void end_game()
{
    loop.ended = true;
    emscripten_cancel_main_loop();
    frame_timings_report();
    SDL_AtomicSet(&simulation_quit_flag, 1);
    render_context *ctx = the_render_context;
    draw_iteration(ctx);
    renderstream_queue_scene(ctx->last_drawn_stream);
    ctx->last_drawn_stream = nullptr;
    engine_shutdown();
    script_print_final_line();
    const int status = script_exit_status();
    // The page says that the game has ended; the module stays, so the log
    // lines stay readable in the console.
    EM_ASM({
        if (Module.korvaneEnded) {
            Module.korvaneEnded($0);
        }
    }, status);
}

void frame()
{
    if (loop.ended) {
        return;
    }
    const int ran = run_due_ticks();
    if (ran < 0) {
        end_game();
        return;
    }
    if (ran > 0) {
        draw_iteration(the_render_context);
        // For the page and its tests: frames drawn, and when the first one
        // that shows a tick of the game itself was (milliseconds since the
        // page started loading).
        ++loop.frames;
        const bool game_frame = SDL_AtomicGet(&atomic_last_completed_global_tick_count) >= 0;
        EM_ASM({
            Module.korvaneFrames = $0;
            if ($1 && Module.korvaneFirstFrameAt === undefined) {
                Module.korvaneFirstFrameAt = performance.now();
            }
        }, loop.frames, game_frame ? 1 : 0);
    }
    janitor_tick_within(janitor_budget_us);
}

// What a game has natively and not in a page, said once at start-up.
void log_what_the_web_lacks()
{
    log_info("Engine", "In a browser: one thread runs each tick, then draws the frame it described.");
    log_info("Engine", "Not in a browser: the development server (a page cannot listen for connections).");
    log_info("Engine", "Not in a browser: hot reload (the game's files are packaged with the page).");
    log_info("Engine", "Not in a browser: native extensions (a page cannot load shared objects).");
    log_info("Engine", "Not in a browser: the crash handler (the page reports a crash itself).");
    log_info("Engine", "Not in a browser: command-line switches (the page's address may set cvars: "
                       "?set=NAME:VALUE).");
}

} // namespace

void render_loop()
{
    render_context *ctx = the_render_context;
    SDL_AtomicSet(&wake_occurred_flag, 0);
    SDL_AtomicSet(&sleep_occurred_flag, 0);
    SDL_AtomicSet(&atomic_resize_occurred, 0);
    SDL_AtomicSet(&atomic_a11y_activation_occurred_at, 0);
    SDL_AtomicSet(&simulation_quit_flag, 0);

    draw_iteration(ctx);  // the start-up frame
    startup_timings_mark(startup_phase::startup_frame);
    SDL_AtomicSet(&atomic_is_first_simulation_iteration, 0);
    log_what_the_web_lacks();
    // Where the page finds the files the game wrote (its download helper).
    const char *write_dir = PHYSFS_getWriteDir();
    EM_ASM({ Module.korvaneWriteDirPath = UTF8ToString($0); }, write_dir ? write_dir : "");

    frame_timings_start(game.mrb);
    const uint64_t frequency = SDL_GetPerformanceFrequency();
    loop.period = frequency / 60;
    loop.one_ms = frequency / 1000;
    // The browser's animation frames pace the loop; unpaced benchmarks run it
    // as often as the browser lets a page run.
    emscripten_set_main_loop(frame, 0, 0);
    if (frame_timings_unpaced()) {
        emscripten_set_main_loop_timing(EM_TIMING_SETIMMEDIATE, 0);
    }
    // Returns to the browser: start-up is over, the loop runs from its frames.
    emscripten_exit_with_live_runtime();
    __builtin_unreachable();
}
