// The render thread's wait for a completed tick: a tick signalled before or during
// the wait ends it early, and ticks that nobody waited for do not pile up into
// waits that end at once.
#include <gtest/gtest.h>

#include <SDL.h>

#include <thread>

#include "common/flags.h"

namespace {

// Far longer than any of these waits may take when they work.
constexpr uint32_t long_timeout_ms = 20000;

uint64_t ms_waiting_for_tick(uint32_t timeout_ms)
{
    const uint64_t start = SDL_GetTicks64();
    flags_wait_for_tick(timeout_ms);
    return SDL_GetTicks64() - start;
}

TEST(FlagsTest, ATickCompletedBeforeOrDuringTheWaitEndsIt)
{
    flags_wait_for_tick(0);  // a wake-up left by an earlier test
    flags_signal_tick_completed();
    EXPECT_LT(ms_waiting_for_tick(long_timeout_ms), long_timeout_ms / 2) << "signalled before the wait";

    std::thread simulation([] {
        SDL_Delay(20);
        flags_signal_tick_completed();
    });
    EXPECT_LT(ms_waiting_for_tick(long_timeout_ms), long_timeout_ms / 2) << "signalled during the wait";
    simulation.join();
}

TEST(FlagsTest, TicksNobodyWaitedForLeaveOneWakeUp)
{
    flags_wait_for_tick(0);
    for (int i = 0; i < 5; ++i) {
        flags_signal_tick_completed();
    }
    EXPECT_LT(ms_waiting_for_tick(long_timeout_ms), long_timeout_ms / 2);
    // Nothing is left: the next wait lasts its whole timeout.
    EXPECT_GE(ms_waiting_for_tick(30), 25u);
}

}  // namespace
