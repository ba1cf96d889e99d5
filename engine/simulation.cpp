#include "engine/simulation.h"

#include <SDL.h>
#include <mruby.h>
#include <mruby/array.h>
#include <mruby/hash.h>
#include <mruby/string.h>
#include <mruby/variable.h>

#include <climits>
#include <cstring>

#include "audio/audio_binding.h"
#include "bindings/ffi_httpserver.h"
#include "config/metadata.h"
#include "engine/crash.h"
#include "engine/startup.h"
#include "common/flags.h"
#include "log/frame_timings.h"
#include "common/fps.h"
#include "common/game_context.h"
#include "script/script.h"
#include "script/script_interrupt.h"
#include "log/startup_timings.h"
#include "input/controllers.h"
#include "input/events.h"
#include "log/log.h"
#include "net/http.h"
#include "common/janitor.h"
#include "render/render_context.h"
#include "stream/ffi_draw.h"
#include "stream/pack.h"
#include "stream/records.h"
#include "stream/threadstream.h"
#include "stream/walk.h"

namespace {

constexpr uint32_t fps_log_interval_ms = 1000;
// Steps before the game's first tick that may run without waiting for the 60 Hz
// schedule; later ones are paced even when the game has still not ticked (a run
// with --no-tick never does).
constexpr uint32_t max_unpaced_warmup_steps = 8;
constexpr uint32_t first_step_quiet_ms = 16;

struct SimulationState {
    sim_fps_window fps_window;
    uint32_t next_fps_log_at = fps_log_interval_ms;
    uint32_t log_publish_failures;
    int32_t queued_grid_centred;  // ffi_draw_grid_centred as of the last queued frame
    int32_t published_tick = -1;  // the value last stored for the render thread
    uint32_t steps;               // simulation steps run
    uint32_t first_step_clock;    // the clock value the first step gave the runtime
};
SimulationState sim;

// Input: the controller keys polled last tick, the window-system events in
// arrival order, a fresh poll of the controllers and their analog values.
void deliver_input(render_context *ctx)
{
    for (int player = 1; player <= game_player_count; player++) {
        controllers_deliver_key_events(&game, player);
    }
    events_deliver_queue(ctx, &game);
    for (int player = 1; player <= game_player_count; player++) {
        controllers_poll(&game, player);
    }
    controllers_deliver_analog(&game);
}

void deliver_positions(mrb_state *mrb)
{
    mrb_value zero = mrb_float_value(mrb, 0.0);
    for (mrb_sym method : {script_sym.left_controller_position, script_sym.right_controller_position,
                           script_sym.headset_position}) {
        script_runtime_call(method, {zero, zero, zero, zero, zero, zero});
    }
}

void deliver_window_sizes(mrb_state *mrb, render_context *ctx)
{
    // The flag is taken before the sizes are read: a resize the render thread makes
    // meanwhile sets it again and is reported next tick instead of being lost.
    if (ctx->grid_set && __atomic_exchange_n(&ctx->sizes_changed, 0, __ATOMIC_ACQ_REL)) {
        script_runtime_call(script_sym.windowevent_size_changed,
                            {mrb_fixnum_value(ctx->window_width), mrb_fixnum_value(ctx->window_height),
                             mrb_fixnum_value(ctx->allscreen_width_px), mrb_fixnum_value(ctx->allscreen_height_px),
                             mrb_fixnum_value(ctx->allscreen_offset_x_px), mrb_fixnum_value(ctx->allscreen_offset_y_px),
                             mrb_float_value(mrb, ctx->texture_scale), mrb_fixnum_value(ctx->texture_scale_enum)});
    }
    // Taken and cleared in one step, so a resize in between is not lost.
    const bool resized = SDL_AtomicSet(&atomic_resize_occurred, 0) == 1;
    script_runtime_call(script_sym.set_resize_occurred, {mrb_bool_value(resized)});
}

void hand_over_frame(threadstream *stream, render_context *ctx)
{
    if (stream->error) {
        threadstream_free(stream);  // a partly written frame is never drawn
        ffi_draw_grid_centred = sim.queued_grid_centred;  // nor is its set_grid
    } else {
        sim.queued_grid_centred = ffi_draw_grid_centred;
        uint32_t base = renderstream_tick_offset();
        int32_t stamp = static_cast<int32_t>(SDL_GetTicks() - base);
        std::memcpy(stream->data, &stamp, sizeof stamp);
        threadstreamqueue_putitem(ctx->frame_queue, stream);
    }
    current_threadstream = nullptr;
}

void publish_log_job(void *entries)
{
    log_entry *list = static_cast<log_entry *>(entries);
    log_publish(list);
    log_free_entries(list);
}

void hand_off_log(mrb_state *mrb)
{
    log_entry *entries = log_get_entries();
    if (!entries) {
        return;
    }
    for (const log_entry *entry = entries; entry; entry = entry->next) {
        int arena = mrb_gc_arena_save(mrb);
        // The game's own printed text reaches the console as plain text (level -1).
        const mrb_int level = entry->level == log_level_stdout ? -1 : entry->level;
        script_runtime_call(script_sym.new_log_entry,
                            {mrb_fixnum_value(level), mrb_fixnum_value(static_cast<mrb_int>(entry->ticks)),
                             mrb_str_new_cstr(mrb, entry->subsystem), mrb_str_new_cstr(mrb, entry->message)});
        mrb_gc_arena_restore(mrb, arena);
    }
    // One worker publishes every batch, so ticks reach the file in order.
    if (!janitor_queue_job(publish_log_job, entries, janitor_queue_last, 0)) {
        log_limited(&sim.log_publish_failures, "Engine", log_level_error,
                    "Failed to start janitor job to publish logs, have to do it immediately on the simulation "
                    "thread...");
        publish_log_job(entries);
    }
}

} // namespace

int simulation_iteration()
{
    if (SDL_AtomicGet(&sleep_occurred_flag)) {
        return 1;
    }
    render_context *ctx = the_render_context;
    mrb_state *mrb = game.mrb;

    const bool timed = frame_timings_active();
    tick_timing timing;
    if (timed) {
        frame_timings_tick_begin(&timing);
    }

    threadstream *stream = threadstream_allocate();
    if (!stream) {
        return 0;
    }
    current_threadstream = stream;
    threadstream_pack_int(stream, 0);  // time stamp, filled in at hand-over
    threadstream_pack_int(stream, frame_header_marker);

    uint32_t simulation_fps = fps_iteration(&sim.fps_window);
    uint32_t render_fps = static_cast<uint32_t>(SDL_AtomicGet(&ctx->render_fps));
    if (SDL_GetTicks() >= sim.next_fps_log_at) {
        sim.next_fps_log_at += fps_log_interval_ms;
        log_spam("Engine", "Simulation fps: %u", simulation_fps);
        log_spam("Render", "Render fps: %u", render_fps);
        // Recycled streams keep their buffers: in a steady state this stays put.
        log_spam("Engine", "Stream pool allocations: %llu (global tick %d)",
                 static_cast<unsigned long long>(threadstream_allocation_count()), ctx->global_tick_count);
    }

    // Objects the native side creates during the tick are released when it ends.
    int arena = mrb_gc_arena_save(mrb);

    script_runtime_call(script_sym.current_fps, {mrb_fixnum_value(simulation_fps), mrb_fixnum_value(render_fps)});
    deliver_input(ctx);
    deliver_positions(mrb);
    ffi_httpserver_deliver(mrb, game.runtime);  // development-server requests to the runtime
    deliver_window_sizes(mrb, ctx);

    if (timed) {
        timing.script_start = frame_timings_now();
    }
    const uint32_t clock = SDL_GetTicks();
    if (sim.steps == 0) {
        sim.first_step_clock = clock;
    }
    script_runtime_call(script_sym.sdl_tick, {mrb_fixnum_value(static_cast<mrb_int>(clock))});
    if (timed) {
        timing.script_end = frame_timings_now();
    }
    audio_binding_tick(mrb, game.runtime);
    script_runtime_call(script_sym.pixel_arrays);

    if (timed) {
        timing.walk_start = frame_timings_now();
    }
    const bool screenshot = walk_write_frame(stream, ctx, mrb, true);
    if (timed) {
        timing.walk_end = frame_timings_now();
    }
    if (screenshot) {
        script_runtime_call(script_sym.draw_screenshots);
    }
    hand_over_frame(stream, ctx);
    http_tick();  // the game's requests progress; their callbacks run here

    mrb_value quit_answer = script_runtime_call(script_sym.quit_requested);
    bool quit = game.controller_key_states[0][game_quit_request_slot] != 0;

    hand_off_log(mrb);
    mrb_gc_arena_restore(mrb, arena);

    // Published last: a render thread that sees the new count finds the frame queued.
    ctx->tick_count = script_int32(script_runtime_call(script_sym.tick_count));
    int32_t global_tick = script_int32(script_runtime_call(script_sym.global_tick_count));
    ctx->global_tick_count = global_tick;
    // The render thread draws, and polls the window's events, when this value
    // changes. A framework step that fails before it counts the tick (a game that
    // froze its outputs, say) leaves the count where it was; the value still
    // moves on, or the window would stop redrawing and never see a quit request.
    int32_t published = global_tick;
    if (published >= 0 && published <= sim.published_tick) {
        published = sim.published_tick + 1;
    }
    sim.published_tick = published;
    SDL_AtomicSet(&atomic_last_completed_global_tick_count, published);
    flags_signal_tick_completed();
    if (timed) {
        frame_timings_tick_end(&timing, global_tick);
    }

    // A tick the quit watch had to interrupt is the last one.
    return quit || mrb_test(quit_answer) || script_interrupt_delivered() ? 0 : 1;
}

int simulation_thread(void *render_context_pointer)
{
    (void)render_context_pointer;  // the same context start-up made process-wide
    crash_handler_thread_begin();
    SDL_SetThreadPriority(SDL_THREAD_PRIORITY_TIME_CRITICAL);
    frame_timings_start(game.mrb);
    render_context *ctx = the_render_context;
    const uint64_t frequency = SDL_GetPerformanceFrequency();
    const uint64_t period = frequency / 60;
    const uint64_t one_ms = frequency / 1000;
    uint64_t target = SDL_GetPerformanceCounter();

    while (SDL_AtomicGet(&simulation_quit_flag) == 0) {
        if (SDL_AtomicGet(&atomic_is_first_simulation_iteration) == 1) {
            // The first tick waits for a frame the render thread drew after this point.
            SDL_AtomicSet(&atomic_draw_occurred, 0);
            while (SDL_AtomicGet(&atomic_draw_occurred) == 0) {
                SDL_Delay(1);
            }
            SDL_AtomicSet(&atomic_is_first_simulation_iteration, 0);
            SDL_Delay(1);
        }
        // Every step after the first may use what the render loop sets up after
        // the first hand-shake (the controllers, the fallback font).
        while (sim.steps > 0 && !startup_deferred_done() && SDL_AtomicGet(&simulation_quit_flag) == 0) {
            SDL_Delay(1);
        }
        startup_timings_step_begin();
        const int go_on = simulation_iteration();
        startup_timings_step_end(SDL_AtomicGet(&atomic_last_completed_global_tick_count));
        if (!go_on) {
            break;
        }
        // The framework's steps before the game's first tick (loading app/main.rb,
        // booting, priming the built-in render targets) leave the global tick
        // count negative; they follow each other at once instead of on the 60 Hz
        // schedule, so the game's first frame is not held back. The framework
        // does nothing in a step whose clock value is within 16 ms of the first
        // step's, so none starts before that.
        if (++sim.steps <= max_unpaced_warmup_steps && SDL_AtomicGet(&atomic_last_completed_global_tick_count) < 0) {
            while (SDL_GetTicks() - sim.first_step_clock < first_step_quiet_ms &&
                   SDL_AtomicGet(&simulation_quit_flag) == 0) {
                SDL_Delay(1);
            }
            target = SDL_GetPerformanceCounter();
            continue;
        }
        if (frame_timings_unpaced()) {
            // Benchmarks: the next tick starts once the render thread took this
            // frame, so the simulation stays one frame ahead of the drawing.
            while (threadstreamqueue_getcount(ctx->frame_queue) > 0 && SDL_AtomicGet(&simulation_quit_flag) == 0) {
                flags_wait_for_frame_taken(5);
            }
            target = SDL_GetPerformanceCounter();
            continue;
        }
        uint64_t now = SDL_GetPerformanceCounter();
        if (SDL_AtomicGet(&wake_occurred_flag)) {
            target = now - one_ms;  // back from the background: no catch-up
            SDL_AtomicSet(&wake_occurred_flag, 0);
        } else {
            target += period;  // never re-based: after a slow tick, ticks run back to back
        }
        // Sleep in 1 ms steps while at least 2 ms remain, then spin to the deadline.
        while (target > now && target - now >= 2 * one_ms) {
            SDL_Delay(1);
            now = SDL_GetPerformanceCounter();
        }
        while (SDL_GetPerformanceCounter() < target) {
        }
    }
    frame_timings_report();
    SDL_AtomicSet(&simulation_quit_flag, 1);
    crash_handler_thread_end();
    return 0;
}
