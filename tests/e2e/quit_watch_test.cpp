// A quit request while the game's code never returns: a signal or the window's
// close button must still end the process, first by interrupting the Ruby that
// runs (Interrupt raised where it stands), then, when the game swallows even
// that, by ending the process.
#include <gtest/gtest.h>
#include <signal.h>

#include "e2e/e2e_fixture.h"

using kvn_e2e::describe;
using kvn_e2e::Installation;
using kvn_test::contains_in_order;
using kvn_test::Process;

namespace {

// Bounds for a loaded machine; the engine's own bounds are 1 and 3 seconds.
constexpr int wait_ms = 60000;

// A tick's puts lines are written once it completes: the line comes one tick
// before the tick that never ends.
const char *endless_tick =
    "def tick args\n"
    "  puts 'e2e stuck' if args.state.tick_count == 1\n"
    "  return if args.state.tick_count < 2\n"
    "  n = 0\n"
    "  loop { n += 1 }\n"
    "end\n"
    "def shutdown args\n"
    "  puts 'e2e shutdown hook'\n"
    "end\n";

// The tick rescues everything, Interrupt included, and goes on looping.
const char *stubborn_tick =
    "def tick args\n"
    "  puts 'e2e stuck' if args.state.tick_count == 1\n"
    "  return if args.state.tick_count < 2\n"
    "  loop do\n"
    "    begin\n"
    "      loop {}\n"
    "    rescue Exception => e\n"
    "      puts \"e2e swallowed #{e.class}\" unless $swallowed\n"
    "      $swallowed = true\n"
    "    end\n"
    "  end\n"
    "end\n";

struct SignalCase {
    const char *name;
    int signal;
};

class EndlessTick : public testing::TestWithParam<SignalCase> {};

} // namespace

// The tick is interrupted, the game's shutdown still runs and the engine ends
// in its usual order with status 0.
TEST_P(EndlessTick, SignalInterruptsTheTickAndEndsInOrder)
{
    Installation install;
    std::string game = install.write_game("game", endless_tick);
    Process engine(install.options({game}));
    ASSERT_TRUE(engine.wait_for_output("e2e stuck", wait_ms)) << engine.out() << engine.err();

    engine.send_signal(GetParam().signal);
    auto result = engine.wait(wait_ms);

    EXPECT_EQ(result.exit_status, 0) << describe(result);
    EXPECT_TRUE(contains_in_order(result.out, {"interrupting the game's code", "e2e shutdown hook",
                                               "[Engine] Logging shutting down"}))
        << describe(result);
}

INSTANTIATE_TEST_SUITE_P(Signals, EndlessTick,
                         testing::Values(SignalCase{"Term", SIGTERM}, SignalCase{"Interrupt", SIGINT},
                                         SignalCase{"Hangup", SIGHUP}),
                         [](const testing::TestParamInfo<SignalCase> &info) { return info.param.name; });

// Interrupt rescued and ignored: the process ends anyway, with status 1 and a
// line saying why.
TEST(QuitWatch, CodeThatSwallowsTheInterruptIsEndedWithTheProcess)
{
    Installation install;
    std::string game = install.write_game("game", stubborn_tick);
    Process engine(install.options({game}));
    ASSERT_TRUE(engine.wait_for_output("e2e stuck", wait_ms)) << engine.out() << engine.err();

    engine.send_signal(SIGTERM);
    auto result = engine.wait(wait_ms);

    EXPECT_EQ(result.exit_status, 1) << describe(result);
    EXPECT_NE(result.out.find("e2e swallowed Interrupt"), std::string::npos) << describe(result);
    EXPECT_NE((result.out + result.err).find("did not end within 3000 ms of the quit request; ending the process"),
              std::string::npos)
        << describe(result);
}

// A second signal does not wait for the bounds (two different ones: the
// kernel may merge a signal sent twice before it is handled).
TEST(QuitWatch, SecondSignalEndsTheProcessAtOnce)
{
    Installation install;
    std::string game = install.write_game("game", stubborn_tick);
    Process engine(install.options({game}));
    ASSERT_TRUE(engine.wait_for_output("e2e stuck", wait_ms)) << engine.out() << engine.err();

    engine.send_signal(SIGTERM);
    engine.send_signal(SIGINT);
    auto result = engine.wait(wait_ms);

    EXPECT_EQ(result.exit_status, 1) << describe(result);
    EXPECT_NE((result.out + result.err).find("a second quit signal arrived"), std::string::npos) << describe(result);
}
