// The two threads' waits for each other: the render thread's for a completed
// tick and the benchmark simulation's for a frame taken from the queue. A signal
// given before or during the wait ends it early, signals that nobody waited for
// do not pile up into waits that end at once, and one kind of signal never ends
// a wait for the other.
#include <gtest/gtest.h>

#include <SDL.h>

#include <thread>

#include "common/flags.h"

namespace {

// Far longer than any of these waits may take when they work.
constexpr uint32_t long_timeout_ms = 20000;

struct handshake {
    const char *name;
    void (*signal)();
    void (*wait)(uint32_t timeout_ms);
};

const handshake handshakes[] = {
    {"tick_completed", flags_signal_tick_completed, flags_wait_for_tick},
    {"frame_taken", flags_signal_frame_taken, flags_wait_for_frame_taken},
};

uint64_t ms_waiting(const handshake &h, uint32_t timeout_ms)
{
    const uint64_t start = SDL_GetTicks64();
    h.wait(timeout_ms);
    return SDL_GetTicks64() - start;
}

class FlagsTest : public testing::TestWithParam<handshake> {};

TEST_P(FlagsTest, ASignalBeforeOrDuringTheWaitEndsIt)
{
    const handshake &h = GetParam();
    h.wait(0);  // a wake-up left by an earlier test
    h.signal();
    EXPECT_LT(ms_waiting(h, long_timeout_ms), long_timeout_ms / 2) << "signalled before the wait";

    std::thread other([&h] {
        SDL_Delay(20);
        h.signal();
    });
    EXPECT_LT(ms_waiting(h, long_timeout_ms), long_timeout_ms / 2) << "signalled during the wait";
    other.join();
}

TEST_P(FlagsTest, SignalsNobodyWaitedForLeaveOneWakeUp)
{
    const handshake &h = GetParam();
    h.wait(0);
    for (int i = 0; i < 5; ++i) {
        h.signal();
    }
    EXPECT_LT(ms_waiting(h, long_timeout_ms), long_timeout_ms / 2);
    // Nothing is left: the next wait lasts its whole timeout.
    EXPECT_GE(ms_waiting(h, 30), 25u);
}

TEST_P(FlagsTest, TheOtherSignalDoesNotEndTheWait)
{
    const handshake &h = GetParam();
    const handshake &other = h.signal == handshakes[0].signal ? handshakes[1] : handshakes[0];
    h.wait(0);
    other.wait(0);
    other.signal();
    EXPECT_GE(ms_waiting(h, 30), 25u);
    other.wait(0);
}

INSTANTIATE_TEST_SUITE_P(Handshakes, FlagsTest, testing::ValuesIn(handshakes),
                         [](const testing::TestParamInfo<handshake> &info) { return std::string(info.param.name); });

}  // namespace
