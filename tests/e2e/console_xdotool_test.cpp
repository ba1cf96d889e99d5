// The developer console with real keys: xdotool opens it with the backtick key,
// types commands and presses Enter, Tab, Up and Escape; the game writes the
// console's state and every key it saw to files that the test reads.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "e2e/e2e_fixture.h"
#include "e2e/x_display.h"

using kvn_e2e::Installation;
using kvn_e2e::XDisplay;
using kvn_test::Process;

namespace {

// Serves both as the process timeout and as the polling budget: at 20 ms a poll, wait_for tries up
// to 1500 times.
constexpr int wait_ms = 30000;

// keys.txt is appended to only on ticks where the game saw a key or text, so its absence proves
// the console kept every key. console.txt is rewritten each tick with the tick, visibility, prompt
// and the last 12 log lines.
const char *console_game = R"RUBY(
def tick args
  k = args.inputs.keyboard
  seen = (k.key_down.truthy_keys + k.key_held.truthy_keys + k.key_up.truthy_keys).map(&:to_s) + args.inputs.text
  $kor.ffi_file.append("keys.txt", "#{args.state.tick_count} #{seen.join(",")}\n") unless seen.empty?
  c = $console
  $kor.ffi_file.write("console.txt", "tick=#{args.state.tick_count}\nvisible=#{c.visible?}\n" \
                      "prompt=#{c.prompt.current_input_str}\n#{c.log.last(12).join("\n")}\n")
  puts "e2e ready" if args.state.tick_count == 2
end
)RUBY";

class ConsoleXdotool : public testing::Test {
protected:
    void SetUp() override
    {
        // A non-empty string from start() is the reason no X display is available, and the test is
        // skipped with it.
        std::string skip = display_.start();
        if (!skip.empty()) {
            GTEST_SKIP() << skip;
        }
        game_ = install_.write_game("game", console_game);
    }

    std::unique_ptr<Process> start()
    {
        auto options = install_.options({game_});
        // Dropping SDL_VIDEODRIVER lets SDL pick its driver itself.
        options.unset_env = {"SDL_VIDEODRIVER"};
        auto engine = std::make_unique<Process>(options);
        EXPECT_TRUE(engine->wait_for_output("e2e ready", wait_ms)) << engine->out() << engine->err();
        // The engine's window must hold focus, or the keys xdotool sends would not reach it.
        EXPECT_NE(XDisplay::focus_window_of(engine->pid()), 0u);
        return engine;
    }

    std::string state() const { return kvn_test::read_os_file(game_ + "/console.txt"); }

    // Waits until the console's state satisfies the test.
    bool wait_for(const std::function<bool(const std::string &)> &test) const
    {
        for (int waited = 0; waited < wait_ms; waited += 20) {
            if (test(state())) {
                return true;
            }
            usleep(20 * 1000);
        }
        return false;
    }

    bool wait_for_text(const std::string &text) const
    {
        return wait_for([&](const std::string &s) { return s.find(text) != std::string::npos; });
    }

    // Reads the number on the first line, or -1 when the file is missing or does not start with
    // "tick=".
    int tick() const
    {
        std::string s = state();
        return s.rfind("tick=", 0) == 0 ? std::atoi(s.c_str() + 5) : -1;
    }

    // Opens the console and waits past the first half of its slide, during
    // which Enter is ignored.
    void open_console()
    {
        // "grave" is the backtick key that toggles the console.
        ASSERT_EQ(XDisplay::xdotool({"key", "grave"}), 0);
        ASSERT_TRUE(wait_for_text("visible=true\n")) << state();
        usleep(400 * 1000);
    }

    void enter(const std::string &command)
    {
        // Typed 20 ms per character, then Enter submits the line.
        ASSERT_EQ(XDisplay::xdotool({"type", "--delay", "20", command}), 0);
        ASSERT_EQ(XDisplay::xdotool({"key", "Return"}), 0);
    }

    XDisplay display_;
    Installation install_;
    std::string game_;
};

TEST_F(ConsoleXdotool, CommandsKeepLocalsErrorsAreShownAndTheGameSeesNoKey)
{
    auto engine = start();
    open_console();

    enter("a = 5");
    // The second command sees `a` from the first: 5 * 2 gives 10, echoed after "-> a * 2".
    ASSERT_TRUE(wait_for_text("\n=> 5\n")) << state();
    enter("a * 2");
    ASSERT_TRUE(wait_for_text("-> a * 2\n=> 10\n")) << state();

    enter("raise 'console boom'");
    ASSERT_TRUE(wait_for_text("* EXCEPTION: console boom")) << state();
    int after_error = tick();
    // More than ten further ticks show the raised error did not stop the game.
    ASSERT_TRUE(wait_for([&](const std::string &) { return tick() > after_error + 10; })) << "the game stopped";

    ASSERT_EQ(XDisplay::xdotool({"type", "--delay", "20", "$kor.request_qu"}), 0);
    ASSERT_EQ(XDisplay::xdotool({"key", "Tab"}), 0);
    // The first Tab only lists candidates. The second fills the prompt, and Escape then clears it.
    ASSERT_TRUE(wait_for_text("* AUTOCOMPLETE CANDIDATES: $kor.request_qu..")) << state();
    ASSERT_EQ(XDisplay::xdotool({"key", "Tab"}), 0);
    ASSERT_TRUE(wait_for_text("prompt=$kor.request_quit\n")) << state();
    ASSERT_EQ(XDisplay::xdotool({"key", "Escape"}), 0);
    ASSERT_TRUE(wait_for_text("prompt=\n")) << state();

    // Held as a person holds a key: its release comes ticks after the console
    // closed, and is still the console's.
    ASSERT_EQ(XDisplay::xdotool({"keydown", "grave"}), 0);
    ASSERT_TRUE(wait_for_text("visible=false\n")) << state();
    // The key stays down 150 ms, so its release arrives ticks after the console has closed.
    usleep(150 * 1000);
    ASSERT_EQ(XDisplay::xdotool({"keyup", "grave"}), 0);
    int closed = tick();
    // Ten more ticks give the game time to log any leaked key before the file's absence is
    // checked.
    ASSERT_TRUE(wait_for([&](const std::string &) { return tick() > closed + 10; }));
    EXPECT_FALSE(kvn_test::os_file_exists(game_ + "/keys.txt"))
        << "the game saw keys:\n" << kvn_test::read_os_file(game_ + "/keys.txt");

    // Keys pressed after the console closed are the game's again.
    ASSERT_EQ(XDisplay::xdotool({"key", "x"}), 0);
    for (int waited = 0; waited < wait_ms && !kvn_test::os_file_exists(game_ + "/keys.txt"); waited += 20) {
        usleep(20 * 1000);
    }
    // Lines are "<tick> <keys>", so " x" finds the key after the tick number.
    EXPECT_NE(kvn_test::read_os_file(game_ + "/keys.txt").find(" x"), std::string::npos);

    // SIGINT must end the engine with status 0.
    engine->send_signal(SIGINT);
    auto result = engine->wait(wait_ms);
    EXPECT_EQ(result.exit_status, 0) << kvn_e2e::describe(result);
}

TEST_F(ConsoleXdotool, HistorySurvivesARestart)
{
    {
        auto engine = start();
        open_console();
        enter("first_command = 1");
        ASSERT_TRUE(wait_for_text("=> 1\n")) << state();
        enter("second_command = 2");
        ASSERT_TRUE(wait_for_text("=> 2\n")) << state();
        engine->send_signal(SIGINT);
        EXPECT_EQ(engine->wait(wait_ms).exit_status, 0);
    }
    // The history file holds one command per line in entry order, with no trailing newline.
    std::string history = kvn_test::read_os_file(install_.file("logs/console_history.txt"));
    EXPECT_EQ(history, "first_command = 1\nsecond_command = 2");

    auto engine = start();
    open_console();
    // Up steps back newest first. Two Downs pass the oldest entry's successor and return to the
    // empty prompt.
    ASSERT_EQ(XDisplay::xdotool({"key", "Up"}), 0);
    ASSERT_TRUE(wait_for_text("prompt=second_command = 2\n")) << state();
    ASSERT_EQ(XDisplay::xdotool({"key", "Up"}), 0);
    ASSERT_TRUE(wait_for_text("prompt=first_command = 1\n")) << state();
    ASSERT_EQ(XDisplay::xdotool({"key", "Down", "Down"}), 0);
    ASSERT_TRUE(wait_for_text("prompt=\n")) << state();
    engine->send_signal(SIGINT);
    EXPECT_EQ(engine->wait(wait_ms).exit_status, 0);
}

} // namespace
