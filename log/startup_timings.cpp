/*
 * Measures where start-up time goes across three threads and logs it as one line once the game's
 * second frame is presented. The main thread's marks divide the time since startup_timings_begin
 * into phases, and work done off that path is added in from wherever it ran. The simulation thread
 * publishes the step that ran the first game tick. The render thread timestamps each frame
 * presented after the start-up frame, and frame numbers match step numbers.
 */
#include "log/startup_timings.h"

#include <SDL.h>
#include <sys/resource.h>

#include <atomic>
#include <ctime>

#include "config/cvar.h"
#include "log/log.h"

int32_t cvar_engine_startup_timings = 0;

namespace {

constexpr int phase_count = static_cast<int>(startup_phase::count);
// This table lists names in startup_phase order, because a phase's value indexes both this table
// and phase_ns.
constexpr const char *phase_names[phase_count] = {
    "sdl",    "threads",     "filesystem", "cvars_metadata", "video",
    "window", "interpreter", "audio",      "runtime",        "startup_frame",
};
constexpr int offpath_count = static_cast<int>(startup_offpath::count);
constexpr const char *offpath_names[offpath_count] = {
    "interpreter_thread",
    "audio_thread",
    "controllers",
    "fonts",
};

// Frames presented after the start-up frame, by number; the warm-up steps are
// bounded, so the game's first two frames are among the first few.
constexpr int recorded_frames = 64;

struct StartupTimings {
    uint64_t main_ns = 0;
    uint64_t last_mark_ns = 0;               // main thread
    uint64_t phase_ns[phase_count] = {};     // main thread
    uint64_t offpath_ns[offpath_count] = {}; // see startup_timings_offpath
    bool counting = false;                   // main thread, after the start-up frame
    // Simulation thread.
    uint32_t steps = 0;
    uint64_t step_start_ns = 0;
    // This stays 0 until the first tick. It is stored last, with release ordering, so a reader
    // that sees it nonzero also sees both tick times.
    std::atomic<uint32_t> first_game_step{0};  // the step that ran the game's first tick
    std::atomic<uint64_t> first_tick_start_ns{0};
    std::atomic<uint64_t> first_tick_end_ns{0};
    // Render thread.
    int frames = 0;
    // Index n holds the present time of the nth frame after the start-up frame. Index 0 stays
    // unused.
    uint64_t present_ns[recorded_frames] = {};
    bool reported = false;
};
StartupTimings startup;

// CLOCK_MONOTONIC, the clock a benchmark's own process reads too, so it can
// place the marks against the moment it started the engine.
uint64_t now_ns()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
}

double ms(uint64_t ns)
{
    return static_cast<double>(ns) / 1e6;
}

double since_main_ms(uint64_t at)
{
    // A time at or before main's mark gives 0.0 instead of a wrapped unsigned difference.
    return at > startup.main_ns ? ms(at - startup.main_ns) : 0.0;
}

void report(uint64_t first_present_ns, uint64_t second_present_ns)
{
    char phases[512];
    size_t used = 0;
    phases[0] = '\0';
    // SDL_snprintf returns the length it would have written. After a truncation, used reaches the
    // buffer size and the loop stops.
    for (int i = 0; i < phase_count && used < sizeof phases; i++) {
        int n = SDL_snprintf(phases + used, sizeof phases - used, "%s_ms=%.2f ", phase_names[i],
                             ms(startup.phase_ns[i]));
        used += n > 0 ? static_cast<size_t>(n) : 0;
    }
    char offpath[256];
    used = 0;
    offpath[0] = '\0';
    for (int i = 0; i < offpath_count && used < sizeof offpath; i++) {
        int n = SDL_snprintf(offpath + used, sizeof offpath - used, "%s_ms=%.2f ", offpath_names[i],
                             ms(startup.offpath_ns[i]));
        used += n > 0 ? static_cast<size_t>(n) : 0;
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const uint64_t tick_start = startup.first_tick_start_ns.load(std::memory_order_acquire);
    const uint64_t tick_end = startup.first_tick_end_ns.load(std::memory_order_acquire);
    // warmup_ms runs from the last main-thread mark to the start of the first tick. warmup_steps
    // counts the steps before that tick: a first tick on step 3 gives 2.
    log_info("Engine",
             "Start-up: main_at_ns=%llu %sstartup_ms=%.2f %swarmup_ms=%.2f warmup_steps=%u first_tick_ms=%.2f "
             "first_present_ms=%.2f second_present_ms=%.2f first_present_at_ns=%llu peak_rss_mib=%.1f",
             static_cast<unsigned long long>(startup.main_ns), phases, since_main_ms(startup.last_mark_ns), offpath,
             tick_start > startup.last_mark_ns ? ms(tick_start - startup.last_mark_ns) : 0.0,
             startup.first_game_step.load(std::memory_order_acquire) - 1,
             tick_end > tick_start ? ms(tick_end - tick_start) : 0.0, since_main_ms(first_present_ns),
             since_main_ms(second_present_ns), static_cast<unsigned long long>(first_present_ns),
             static_cast<double>(usage.ru_maxrss) / 1024.0);
}

}  // namespace

void startup_timings_begin()
{
    startup.main_ns = now_ns();
    startup.last_mark_ns = startup.main_ns;
}

int startup_timings_register()
{
    if (cvar_get_bool("engine.startup_timings")) {
        return 1;
    }
    return cvar_register_bool("engine.startup_timings",
                              "True if the engine should log how long each phase of start-up took",
                              &cvar_engine_startup_timings, 0);
}

void startup_timings_mark(startup_phase phase)
{
    const int index = static_cast<int>(phase);
    if (index < 0 || index >= phase_count || startup.main_ns == 0) {
        return;  // not started by main (tests build render contexts directly)
    }
    const uint64_t now = now_ns();
    // Each phase gets the time since the previous mark, so together the phases cover everything
    // from begin to the last mark.
    startup.phase_ns[index] += now - startup.last_mark_ns;
    startup.last_mark_ns = now;
    // Once set, counting never turns off again.
    startup.counting = startup.counting || phase == startup_phase::startup_frame;
}

uint64_t startup_timings_now_ns()
{
    return now_ns();
}

void startup_timings_offpath(startup_offpath work, uint64_t start_ns, uint64_t end_ns)
{
    const int index = static_cast<int>(work);
    // A reversed interval is dropped. The same work timed twice adds up.
    if (index < 0 || index >= offpath_count || end_ns < start_ns) {
        return;
    }
    startup.offpath_ns[index] += end_ns - start_ns;
}

void startup_timings_step_begin()
{
    // Only steps up to the first game tick are timed. After that, both calls return at once.
    if (startup.first_game_step.load(std::memory_order_relaxed) == 0) {
        startup.step_start_ns = now_ns();
    }
}

void startup_timings_step_end(int32_t global_tick)
{
    if (startup.first_game_step.load(std::memory_order_relaxed) != 0) {
        return;
    }
    ++startup.steps;
    // The first step that leaves a non-negative tick ends the warm-up, and its start and end
    // become the first tick's times.
    if (global_tick >= 0) {
        startup.first_tick_start_ns.store(startup.step_start_ns, std::memory_order_relaxed);
        startup.first_tick_end_ns.store(now_ns(), std::memory_order_relaxed);
        startup.first_game_step.store(startup.steps, std::memory_order_release);
    }
}

void startup_timings_presented(int new_frames)
{
    if (!startup.counting || startup.reported || new_frames <= 0) {
        return;
    }
    const uint64_t now = now_ns();
    // Every frame of one present gets the same time. Recording stops at index 63.
    for (int i = 0; i < new_frames && startup.frames + 1 < recorded_frames; i++) {
        startup.present_ns[++startup.frames] = now;
    }
    const uint32_t first = startup.first_game_step.load(std::memory_order_acquire);
    // If the buffer is full and there is still no first tick, the code falls through and gives up
    // for good.
    if (first == 0 && startup.frames + 1 < recorded_frames) {
        return;  // the game has not ticked yet, or its step is still finishing
    }
    startup.reported = true;
    // If frame first+1 cannot fit in the buffer, nothing is reported.
    if (first == 0 || static_cast<int>(first) + 1 >= recorded_frames) {
        return;
    }
    // With the first tick on step 3, frames 3 and 4 are needed; if only 3 are recorded, the next
    // present tries again.
    if (static_cast<int>(first) + 1 > startup.frames) {
        startup.reported = false;  // its second frame is still to come
        return;
    }
    // The cvar is read only here, so setting it any time before the line is due still logs it.
    if (cvar_engine_startup_timings) {
        report(startup.present_ns[first], startup.present_ns[first + 1]);
    }
}
