#include "engine/quit_watch.h"

#include <SDL.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "common/flags.h"
#include "common/game_context.h"
#include "log/log.h"
#include "script/script_interrupt.h"

namespace {

constexpr uint32_t watch_step_ms = 10;
constexpr uint32_t stall_ms = 250;
constexpr uint32_t stall_look_every_ms = 100;

struct QuitWatch {
    std::atomic<int> signals{0};     // signals received
    std::atomic<int> ruby_done{0};   // the shutdown's Ruby part has returned
    // The render thread's look at a stalled simulation.
    int last_tick = -1;
    uint32_t tick_seen_at;
    uint32_t looked_at;
    bool close_seen;
};
QuitWatch watch;

void quit_signal_handler(int)
{
    watch.signals.fetch_add(1);
    flags_request_quit();
}

[[noreturn]] void force_exit(const char *why)
{
    log_crash_flush_pending();
    log_crash_line(why);
    const char *tail = "\n";
    ssize_t ignored = write(STDERR_FILENO, why, SDL_strlen(why));
    ignored = write(STDERR_FILENO, tail, 1);
    (void)ignored;
    _exit(1);
}

bool simulation_running()
{
    return SDL_AtomicGet(&simulation_quit_flag) == 0;
}

// Waits until done() or ms milliseconds from `since` have passed; a second
// signal ends the process at once. Answers done().
template <typename Done>
bool wait_for(Done done, uint32_t since, uint32_t ms)
{
    while (!done()) {
        if (watch.signals.load() > 1) {
            force_exit("Quit: a second quit signal arrived; ending the process now.");
        }
        if (SDL_GetTicks() - since >= ms) {
            return done();
        }
        flags_wait_for_quit_request(watch_step_ms);
    }
    return true;
}

// One phase: the simulation's tick, then the shutdown's Ruby part.
template <typename Done>
void watch_phase(Done done, uint32_t since, const char *what)
{
    if (wait_for(done, since, quit_watch_interrupt_ms)) {
        return;
    }
    log_warn("Engine", "Quit: %s still running %u ms after the quit request; interrupting the game's code.", what,
             quit_watch_interrupt_ms);
    script_interrupt_request(game.mrb);
    if (wait_for(done, since, quit_watch_exit_ms)) {
        return;
    }
    char why[160];
    SDL_snprintf(why, sizeof why, "Quit: %s did not end within %u ms of the quit request; ending the process.", what,
                 quit_watch_exit_ms);
    force_exit(why);
}

int quit_watch_thread(void *)
{
    while (flags_wait_for_quit_request(60000) == 0) {
    }
    const uint32_t requested_at = SDL_GetTicks();
    if (watch.signals.load() > 0) {
        // The request takes the road of the window's close button.
        SDL_Event quit{};
        quit.type = SDL_QUIT;
        SDL_PushEvent(&quit);
    }
    watch_phase([] { return !simulation_running(); }, requested_at, "the tick");
    watch_phase([] { return watch.ruby_done.load() != 0; }, SDL_GetTicks(), "the game's shutdown");
    // From here on the engine ends in its own order; a second signal still
    // ends it at once.
    while (true) {
        flags_wait_for_quit_request(60000);
        if (watch.signals.load() > 1) {
            force_exit("Quit: a second quit signal arrived; ending the process now.");
        }
    }
    return 0;
}

}  // namespace

void quit_watch_start()
{
    struct sigaction action{};
    action.sa_handler = quit_signal_handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        sigaction(signal_number, &action, nullptr);
    }
    SDL_Thread *thread = SDL_CreateThread(quit_watch_thread, "quit watch", nullptr);
    if (!thread) {
        log_warn("Engine", "Couldn't start the quit watch: %s", SDL_GetError());
        return;
    }
    SDL_DetachThread(thread);
}

void quit_watch_check_window()
{
    const int tick = SDL_AtomicGet(&atomic_last_completed_global_tick_count);
    const uint32_t now = SDL_GetTicks();
    if (tick != watch.last_tick) {
        watch.last_tick = tick;
        watch.tick_seen_at = now;
        return;
    }
    if (watch.close_seen || now - watch.tick_seen_at < stall_ms || now - watch.looked_at < stall_look_every_ms) {
        return;
    }
    watch.looked_at = now;
    // The event stays queued for the draw iteration, which ships it to the
    // simulation as usual once the tick ends.
    SDL_PumpEvents();
    SDL_Event event;
    if (SDL_PeepEvents(&event, 1, SDL_PEEKEVENT, SDL_QUIT, SDL_QUIT) > 0) {
        watch.close_seen = true;
        flags_request_quit();
    }
}

void quit_watch_ruby_done()
{
    watch.ruby_done.store(1);
}
