// Recording and `--replay FILE --verify`: a play session recorded with real X
// input replays with every tick drawing what it drew while recording, and games
// that draw something that changes between runs are caught at the first tick
// that differs, with exit status 1.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "e2e/x_display.h"

using kvn_e2e::Installation;
using kvn_e2e::XDisplay;
using kvn_test::Process;

namespace {

// Bounds every wait in this file, whether for output, a process end or a polled state file, so a
// stuck engine fails a test instead of hanging it.
constexpr int wait_ms = 60000;

// Moves a square with the arrows, types text, counts clicks, adds sparks at
// random places on space, follows the mouse; records itself from tick 30 to 600.
const char *session_game = R"RUBY(
def tick args
  s = args.state
  k = args.inputs.keyboard
  s.x ||= 640
  s.y ||= 360
  s.x += 4 if k.right
  s.x -= 4 if k.left
  s.y += 4 if k.up
  s.y -= 4 if k.down
  s.text ||= ""
  s.text += args.inputs.text.join
  s.clicks ||= 0
  s.clicks += 1 if args.inputs.mouse.click
  s.sparks ||= []
  s.sparks << { x: rand(1280), y: rand(720), w: 4, h: 4, r: rand(256) } if k.key_down.space
  args.outputs.solids << { x: s.x, y: s.y, w: 20, h: 20, r: rand(256), g: 40, b: 40 }
  args.outputs.solids.concat s.sparks
  args.outputs.labels << { x: 10, y: 700, text: s.text }
  args.outputs.labels << { x: 10, y: 670, text: "clicks #{s.clicks} tick #{s.tick_count}" }
  args.outputs.sprites << { x: args.inputs.mouse.x, y: args.inputs.mouse.y, w: 8, h: 8, path: :pixel }
  if $recording.is_recording?
    puts "e2e ready" if s.tick_count == 30
    if s.tick_count == 600
      $recording.stop "session.txt"
      $kor.request_quit
    end
  end
end
)RUBY";

// Returns the last line that is not empty, ignoring trailing newlines: for "a\nb\n\n", end is 2
// (the 'b'), start is 1, so the result is "b"; for "x\n" no newline precedes, so it starts at 0;
// text made only of newlines, or empty, gives "".
std::string last_line(const std::string &text)
{
    size_t end = text.find_last_not_of('\n');
    if (end == std::string::npos) {
        return "";
    }
    size_t start = text.rfind('\n', end);
    return text.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1) + 1);
}

// Replays the file against the game with --verify; callers judge the result by its exit status and
// by the summary in its last line of output.
kvn_test::ProcessResult verify(const Installation &install, const std::string &game, const std::string &file)
{
    return kvn_test::run_process(install.options({game, "--replay", file, "--verify", "--speed", "60"}), wait_ms);
}

// Skips, rather than fails, when the display cannot be started, since start() returns the reason
// as a non-empty string.
TEST(ReplayVerify, ASessionRecordedWithRealInputReplaysTickForTick)
{
    XDisplay display;
    std::string skip = display.start();
    if (!skip.empty()) {
        GTEST_SKIP() << skip;
    }
    Installation install;
    std::string game = install.write_game("game", session_game);
    auto options = install.options({game, "--record", "--seed", "17"});
    // Removing SDL_VIDEODRIVER from the engine's environment lets SDL choose its own backend, so
    // the window lives on the display xdotool drives.
    options.unset_env = {"SDL_VIDEODRIVER"};
    Process engine(options);
    // The game prints this only at tick 30 and only while recording, so every input sent after it
    // falls inside the recording.
    ASSERT_TRUE(engine.wait_for_output("e2e ready", wait_ms)) << engine.out() << engine.err();
    // The window id lets the mouse moves below target the engine's window.
    unsigned long window = XDisplay::focus_window_of(engine.pid());
    ASSERT_NE(window, 0u);
    std::string id = std::to_string(window);

    EXPECT_EQ(XDisplay::xdotool({"mousemove", "--window", id, "200", "150"}), 0);
    EXPECT_EQ(XDisplay::xdotool({"keydown", "Right"}), 0);
    usleep(300 * 1000);
    EXPECT_EQ(XDisplay::xdotool({"keyup", "Right"}), 0);
    EXPECT_EQ(XDisplay::xdotool({"type", "--delay", "30", "hi, there] \"quoted\" \\o/"}), 0);
    EXPECT_EQ(XDisplay::xdotool({"key", "space", "space", "Up", "space"}), 0);
    EXPECT_EQ(XDisplay::xdotool({"mousemove", "--window", id, "400", "300", "click", "1"}), 0);
    EXPECT_EQ(XDisplay::xdotool({"keydown", "Left", "keydown", "Down"}), 0);
    usleep(200 * 1000);
    EXPECT_EQ(XDisplay::xdotool({"keyup", "Down", "keyup", "Left"}), 0);

    // The game stops the recording at tick 600 and quits on its own, so this only waits.
    auto recorded = engine.wait(wait_ms);
    ASSERT_EQ(recorded.exit_status, 0) << kvn_e2e::describe(recorded);
    std::string replay = kvn_test::read_os_file(install.file("session.txt"));
    // The header must open the file: its version, stopped_at 600 from the tick that called stop,
    // and seed 17 from --seed.
    ASSERT_TRUE(replay.rfind("replay_version 2.1\nstopped_at 600\nseed 17\n", 0) == 0) << replay.substr(0, 200);
    // Each entry must appear somewhere: a raw key-down with that code, an escaped double quote, an
    // escaped backslash, a mouse move and a press of button 1.
    for (const char *event : {"[:key_down_raw, 1073741903, ", "[:textinput, \"\\\"\"", "[:textinput, \"\\\\\"",
                              "[:mouse_move, ", "[:mouse_button_pressed, 1, "}) {
        EXPECT_NE(replay.find(event), std::string::npos) << "no " << event << " in\n" << replay;
    }
    // The .hashes file beside the recording holds what verify compares; the last test shows that
    // verify fails without it.
    ASSERT_TRUE(kvn_test::os_file_exists(install.file("session.txt.hashes")));

    // The replay needs no window system: the frames are hashed, not shown.
    auto result = verify(install, game, "session.txt");
    EXPECT_EQ(result.exit_status, 0) << kvn_e2e::describe(result);
    // All 600 ticks of the recording must match.
    EXPECT_EQ(last_line(result.out), "600 ticks matched, 0 differed") << result.out;
}

// A player's recording made from the console: opened with the backtick key,
// started, played (text, a key held), and stopped from the console opened while
// a key is still held. Nothing of the console's use may reach the recording:
// the replay shows what the game showed, tick for tick.
const char *console_game = R"RUBY(
def tick args
  s = args.state
  k = args.inputs.keyboard
  s.x ||= 640
  s.x += 4 if k.right
  s.y ||= 360
  s.y += 4 if k.up
  s.text ||= ""
  s.text += args.inputs.text.join
  args.outputs.solids << { x: s.x, y: s.y, w: 20, h: 20, r: rand(256), g: 40, b: 40 }
  args.outputs.labels << { x: 10, y: 700, text: s.text }
  c = $console
  $kor.ffi_file.write("state.txt", "tick=#{Kernel.global_tick_count}\nvisible=#{c.visible?}\n" \
                      "ready=#{c.visible? && c.slide_progress > 0.9}\nrecording=#{$recording.is_recording?}\n")
  puts "e2e ready" if Kernel.global_tick_count == 30
end
)RUBY";

// The recording is started and stopped by commands typed into the console, not by --record, and
// the input between them includes a key still held when the console opens.
TEST(ReplayVerify, ARecordingMadeFromTheConsoleReplaysTickForTick)
{
    XDisplay display;
    std::string skip = display.start();
    if (!skip.empty()) {
        GTEST_SKIP() << skip;
    }
    Installation install;
    std::string game = install.write_game("game", console_game);
    auto options = install.options({game});
    options.unset_env = {"SDL_VIDEODRIVER"};
    Process engine(options);
    ASSERT_TRUE(engine.wait_for_output("e2e ready", wait_ms)) << engine.out() << engine.err();
    ASSERT_NE(XDisplay::focus_window_of(engine.pid()), 0u);
    // Reads the state file the game rewrites every tick in its own directory; it is polled rather
    // than waited on through output.
    const auto state = [&] { return kvn_test::read_os_file(game + "/state.txt"); };
    // Polls every 10 ms and returns false after wait_ms.
    const auto wait_for = [&](const std::string &text) {
        for (int waited = 0; waited < wait_ms; waited += 10) {
            if (state().find(text) != std::string::npos) {
                return true;
            }
            usleep(10 * 1000);
        }
        return false;
    };
    // Gives -1 when the file does not start with "tick=", for example while it is empty.
    const auto tick = [&] {
        std::string s = state();
        return s.rfind("tick=", 0) == 0 ? std::atoi(s.c_str() + 5) : -1;
    };
    // Waits until the global tick count is the given number of ticks past its current value, or
    // until wait_ms, returning nothing either way.
    const auto wait_ticks = [&](int ticks) {
        const int until = tick() + ticks;
        for (int waited = 0; waited < wait_ms && tick() < until; waited += 10) {
            usleep(10 * 1000);
        }
    };
    // The console must be visible and more than 0.9 slid in before typing. Because the ASSERTs sit
    // in a lambda, a failure returns only from the lambda, and the test goes on.
    const auto console_command = [&](const std::string &command) {
        ASSERT_TRUE(wait_for("ready=true\n")) << state();
        ASSERT_EQ(XDisplay::xdotool({"key", "Escape"}), 0);
        ASSERT_EQ(XDisplay::xdotool({"type", "--delay", "20", command}), 0);
        ASSERT_EQ(XDisplay::xdotool({"key", "Return"}), 0);
    };

    // The backtick key opens the console.
    ASSERT_EQ(XDisplay::xdotool({"key", "grave"}), 0);
    console_command("$recording.start 17");
    // Both must hold before playing: recording on and the console hidden, so the typed text and
    // held keys reach the game.
    ASSERT_TRUE(wait_for("recording=true\n")) << state();
    ASSERT_TRUE(wait_for("visible=false\n")) << state();
    ASSERT_EQ(XDisplay::xdotool({"type", "--delay", "30", "hi there"}), 0);
    ASSERT_EQ(XDisplay::xdotool({"keydown", "Right"}), 0);
    wait_ticks(10);
    ASSERT_EQ(XDisplay::xdotool({"keyup", "Right"}), 0);
    ASSERT_EQ(XDisplay::xdotool({"keydown", "Up"}), 0);
    wait_ticks(10);
    // Up is still held here, and it is released only once the console is visible.
    ASSERT_EQ(XDisplay::xdotool({"key", "grave"}), 0);
    ASSERT_TRUE(wait_for("visible=true\n")) << state();
    wait_ticks(10);
    ASSERT_EQ(XDisplay::xdotool({"keyup", "Up"}), 0);
    console_command("$recording.stop 'console.txt'");
    ASSERT_TRUE(wait_for("recording=false\n")) << state();
    // SIGINT ends the game with status 0, as the wait below expects.
    engine.send_signal(SIGINT);
    auto recorded = engine.wait(wait_ms);
    ASSERT_EQ(recorded.exit_status, 0) << kvn_e2e::describe(recorded);

    std::string replay = kvn_test::read_os_file(install.file("console.txt"));
    // None of the raw events with these codes, nor the backtick text input, may appear in the
    // recording.
    for (const char *console_key : {"[:scancode_down_raw, 53,", "[:textinput, \"`\"", "[:key_up_raw, 13,",
                                    "[:scancode_up_raw, 40,"}) {
        EXPECT_EQ(replay.find(console_key), std::string::npos) << console_key << " in\n" << replay;
    }
    // The text typed while the console was hidden must still be recorded.
    EXPECT_NE(replay.find("[:textinput, \"h\""), std::string::npos) << replay;
    auto result = verify(install, game, "console.txt");
    EXPECT_EQ(result.exit_status, 0) << kvn_e2e::describe(result);
    // The number of ticks depends on how long the recording ran, so only the summary's tail is
    // matched.
    EXPECT_NE(last_line(result.out).find("ticks matched, 0 differed"), std::string::npos) << result.out;
}

// Records a game headless for 120 ticks and verifies the replay.
kvn_test::ProcessResult record_and_verify(const Installation &install, const std::string &name,
                                          const std::string &drawing)
{
    // The game's drawing comes first in tick. The solid at x = tick_count makes each tick's frame
    // different from the one before, and the recording stops at tick 120, then the game quits.
    std::string main_rb = "def tick args\n" + drawing +
                          "  args.outputs.solids << { x: args.state.tick_count, y: 10, w: 5, h: 5 }\n"
                          "  if $recording.is_recording? && args.state.tick_count == 120\n"
                          "    $recording.stop 'run.txt'\n"
                          "    $kor.request_quit\n"
                          "  end\n"
                          "end\n";
    std::string game = install.write_game(name, main_rb);
    // No --seed is given here, unlike the session test.
    auto recorded = kvn_test::run_process(install.options({game, "--record"}), wait_ms);
    EXPECT_EQ(recorded.exit_status, 0) << kvn_e2e::describe(recorded);
    // The hint names the command that ran this game.
    const std::string log = kvn_test::read_os_file(install.file("logs/e2egame.log"));
    // The hint in the game's log must name the engine's path and the game directory, followed by
    // --replay run.txt.
    EXPECT_NE(log.find("You can run the replay later on startup using: " + install.engine() + " " + game +
                       " --replay run.txt"),
              std::string::npos)
        << log;
    return verify(install, game, "run.txt");
}

// Each case starts drawing something that differs between runs from its tick `first`: a clock
// reading from tick 42, or a generator seeded from the clock at tick 17.
TEST(ReplayVerify, AGameThatDrawsSomethingElseEachRunIsCaughtAtTheFirstTickThatDiffers)
{
    struct Case {
        const char *name;
        const char *drawing;
        int first;
    };
    const Case cases[] = {
        {"clock", "  args.outputs.labels << { x: 0, y: 0, text: Time.now.usec.to_s } if args.state.tick_count >= 42\n",
         42},
        {"clock_seeded",
         "  $gen = Random.new(Time.now.usec) if args.state.tick_count == 17\n"
         "  4.times { |i| args.outputs.solids << { x: $gen.rand(1000), y: i, w: 9, h: 9 } } if args.state.tick_count >= 17\n",
         17},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Installation install;
        auto result = record_and_verify(install, c.name, c.drawing);
        EXPECT_EQ(result.exit_status, 1) << kvn_e2e::describe(result);
        EXPECT_NE(result.out.find("the first tick that differs is tick " + std::to_string(c.first) + "."),
                  std::string::npos)
            << result.out;
        std::smatch match;
        std::string last = last_line(result.out);
        // Matched must equal first: with first 42, ticks 0 to 41 match and no later tick counts as
        // matched.
        ASSERT_TRUE(std::regex_match(last, match, std::regex("(\\d+) ticks matched, (\\d+) differed"))) << last;
        EXPECT_EQ(std::stoi(match[1]), c.first) << last;
        EXPECT_GT(std::stoi(match[2]), 0) << last;
    }
}

TEST(ReplayVerify, ADeterministicGameMatchesAndBadFilesFail)
{
    Installation install;
    // A label drawn from rand must still match, so replay has to repeat the random numbers of the
    // recording.
    auto result = record_and_verify(install, "steady", "  args.outputs.labels << { x: 9, y: 9, text: rand(99).to_s }\n");
    EXPECT_EQ(result.exit_status, 0) << kvn_e2e::describe(result);
    EXPECT_EQ(last_line(result.out), "120 ticks matched, 0 differed") << result.out;

    std::string game = install.file("steady");
    // A header with version 1.0 stands for a file from an older format.
    install.write("old.txt", "replay_version 1.0\nstopped_at 5\nseed 1\n");
    struct Case {
        const char *file;
        const char *message;
    };
    const Case cases[] = {
        {"missing.txt", "* VERIFY: the replay file missing.txt was not found."},
        {"old.txt", "The replay file is not compatible"},
    };
    for (const Case &c : cases) {
        auto bad = verify(install, game, c.file);
        EXPECT_EQ(bad.exit_status, 1) << kvn_e2e::describe(bad);
        EXPECT_NE(bad.out.find(c.message), std::string::npos) << bad.out;
        // A file that fails to load replays nothing: both counts are 0.
        EXPECT_EQ(last_line(bad.out), "0 ticks matched, 0 differed") << bad.out;
    }
    // A replay file without its hashes cannot be verified.
    install.write("plain.txt", kvn_test::read_os_file(install.file("run.txt")));
    auto plain = verify(install, game, "plain.txt");
    EXPECT_EQ(plain.exit_status, 1) << kvn_e2e::describe(plain);
    EXPECT_NE(plain.out.find("plain.txt.hashes is missing"), std::string::npos) << plain.out;
}

// A hostile file given to --replay is refused with one log line; the game runs
// on and a SIGTERM still ends it at once.
TEST(ReplayVerify, HostileReplayFilesAreRefusedAndTheGameRunsOn)
{
    Installation install;
    std::string game = install.write_game("hostile", "def tick args\n"
                                                     "  puts \"e2e ticking\" if args.state.tick_count == 30\n"
                                                     "end\n");
    // 300000 textinput events, each carrying a different quoted symbol, end with an event whose
    // name is a quoted symbol; the refusal reason is "is not an input event".
    std::string symbols = "replay_version 2.1\nstopped_at 9\nseed 1\n";
    for (int i = 0; i < 300000; i++) {
        symbols += "[:textinput, :\"s" + std::to_string(i) + "\", nil, 1, " + std::to_string(i) + ", 0]\n";
    }
    symbols += "[:\"no_input\", 1, 2, 2, 1, 0]\n";
    // A single event line of over 30 MiB (30u << 20 is 31457280 bytes) of "1, " values; the
    // refusal reason is "Expected 6 or 7 values".
    std::string line = "replay_version 2.1\nstopped_at 9\n[";
    while (line.size() < (30u << 20)) {
        line += "1, ";
    }
    line += "1]\n";
    const struct {
        const char *file;
        std::string text;
        const char *reason;
    } cases[] = {
        {"symbols.txt", symbols, "is not an input event"},
        {"line.txt", line, "Expected 6 or 7 values"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        install.write(c.file, c.text);
        // Plain --replay, without --verify: the game must reach tick 30 despite the refused file.
        Process engine(install.options({game, "--replay", c.file}));
        ASSERT_TRUE(engine.wait_for_output("e2e ticking", wait_ms)) << engine.out() << engine.err();
        engine.send_signal(SIGTERM);
        auto result = engine.wait(wait_ms);
        EXPECT_EQ(result.exit_status, 0) << kvn_e2e::describe(result);
        const std::string log = kvn_test::read_os_file(install.file("logs/e2egame.log"));
        // Exactly one refusal line, the given reason, and no exception report.
        EXPECT_EQ(kvn_test::count_occurrences(log, "was not replayed"), 1u) << log.substr(0, 2000);
        EXPECT_NE(log.find(c.reason), std::string::npos);
        EXPECT_EQ(log.find("* EXCEPTION"), std::string::npos) << log.substr(0, 2000);
    }
}

} // namespace
