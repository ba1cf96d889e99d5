#include "common/flags.h"

#include <semaphore.h>

#include <atomic>
#include <cerrno>
#include <ctime>

SDL_atomic_t atomic_is_first_simulation_iteration;
SDL_atomic_t atomic_draw_occurred;
SDL_atomic_t atomic_last_completed_global_tick_count;
SDL_atomic_t sleep_occurred_flag;
SDL_atomic_t wake_occurred_flag;
SDL_atomic_t atomic_resize_occurred;
SDL_atomic_t atomic_a11y_activation_occurred_at;
SDL_atomic_t simulation_quit_flag;

namespace {

SDL_sem *tick_completed_signal()
{
    // Made on first use by either thread; lives as long as the process.
    static SDL_sem *signal = SDL_CreateSemaphore(0);
    return signal;
}

SDL_sem *frame_taken_signal()
{
    static SDL_sem *signal = SDL_CreateSemaphore(0);
    return signal;
}

// One pending wake-up is enough: posts nobody waited for must not make later
// waits return at once.
void post_once(SDL_sem *signal)
{
    if (signal && SDL_SemValue(signal) == 0) {
        SDL_SemPost(signal);
    }
}

void wait_or_sleep(SDL_sem *signal, uint32_t timeout_ms)
{
    if (!signal || SDL_SemWaitTimeout(signal, timeout_ms) < 0) {
        SDL_Delay(timeout_ms);
    }
}

}  // namespace

void flags_signal_tick_completed()
{
    post_once(tick_completed_signal());
}

void flags_wait_for_tick(uint32_t timeout_ms)
{
    wait_or_sleep(tick_completed_signal(), timeout_ms);
}

void flags_signal_frame_taken()
{
    post_once(frame_taken_signal());
}

void flags_wait_for_frame_taken(uint32_t timeout_ms)
{
    wait_or_sleep(frame_taken_signal(), timeout_ms);
}

namespace {

// A POSIX semaphore: sem_post may be called from a signal handler, SDL's
// semaphores make no such promise. Made before main, so a handler never
// meets it unmade.
struct QuitRequests {
    sem_t posted;
    std::atomic<int> count{0};
    QuitRequests() { sem_init(&posted, 0, 0); }
};
QuitRequests quit_requests;

}  // namespace

void flags_request_quit()
{
    quit_requests.count.fetch_add(1);
    sem_post(&quit_requests.posted);
}

int flags_wait_for_quit_request(uint32_t timeout_ms)
{
    timespec until{};
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += static_cast<time_t>(timeout_ms / 1000);
    until.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }
    while (sem_timedwait(&quit_requests.posted, &until) != 0 && errno == EINTR) {
    }
    return quit_requests.count.load();
}
