// Hostile game code never takes the engine down. Each game below does one thing
// a game should not (cycles, absurd nesting or sizes, NaN everywhere, core
// methods redefined, frozen collections, raising from its hooks, endless memory
// or recursion). Either the game runs on, or the exception is reported (report
// file and game state written) and the game pauses; in both cases the engine
// keeps ticking and drawing, and a quit request ends it with status 0.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "e2e/e2e_fixture.h"

using kvn_e2e::describe;
using kvn_e2e::Installation;
using kvn_test::count_occurrences;
using kvn_test::Process;

namespace {

// Each hostile game runs as its own engine process with spam logging and is checked in three
// steps. First the test waits for "e2e act". Then it polls until the exception report line or two
// alive lines appear after the act. Finally it needs two fresh "Render fps: " lines, the last one
// above zero, before SIGINT must end the process with status 0 and no timeout. The game helper
// builds most sources, and the table pairs each source with the Outcome that the test enforces.
// Every wait is bounded by wait_ms.
constexpr int wait_ms = 60000;

// With runs the test also demands that no report appeared, with reported a report alone is enough,
// and with either only the checks shared by every game apply.
enum class Outcome { runs, reported, either };

struct HostileGame {
    const char *name;
    std::string main_rb;  // prints "e2e act" just before the hostile act
    Outcome expected;
    std::vector<std::string> extra_args = {};
    // This is checked only when a report was actually seen, so it matters for games that reach the
    // report.
    std::string report_has = "";  // text the exception report must hold
};

void PrintTo(const HostileGame &g, std::ostream *os)
{
    *os << g.name;
}

// Every game prints "e2e alive N" every 20 ticks while its tick runs.
constexpr const char *alive = "  puts \"e2e alive #{args.state.tick_count}\" if args.state.tick_count % 20 == 0\n";

std::string game(const std::string &before_tick, const std::string &act, const std::string &after_tick = "")
{
    // The act is placed inside an if, so it runs only at tick 3, and the alive line is printed
    // before it on every tick. after_tick lands after tick's end, which lets a game add hooks such
    // as shutdown or reset. For example, game("def down(n)...", "    down(0)") defines down first,
    // then calls it once at tick 3 after printing "e2e act".
    return before_tick + "def tick args\n" + alive + "  if args.state.tick_count == 3\n    puts \"e2e act\"\n" + act +
           "\n  end\nend\n" + after_tick;
}

// The lambda picks the value by tick_count % 3: tick 3 gives NaN, tick 4 +infinity, tick 5
// -infinity. It feeds that value to every output kind, to a render target's width and height, and
// to the background colour.
const std::string nan_attributes = R"RUBY(
    v = [Float::NAN, Float::INFINITY, -Float::INFINITY]
    keys = %i[x y z w h r g b a angle anchor_x anchor_y angle_anchor_x angle_anchor_y source_x source_y source_w
              source_h tile_x tile_y tile_w tile_h size_enum size_px alignment_enum vertical_alignment_enum
              blendmode_enum x2 y2 x3 y3 flip_horizontally flip_vertically]
    keys += %i[max_width line_spacing]
    $hostile = lambda do |args|
      x = v[args.state.tick_count % 3]
      h = keys.map { |k| [k, x] }.to_h
      args.outputs.sprites << h.merge(path: "sprites/none.png") << h.merge(path: :pixel)
      args.outputs.solids << h
      args.outputs.borders << h
      args.outputs.labels << h.merge(text: "nan")
      args.outputs.lines << h
      args.outputs.primitives << h.merge(primitive_marker: :solid) << h.merge(primitive_marker: :label)
      args.outputs.sprites << [x, x, x, x, "sprites/none.png", x, x, x, x]
      args.outputs[:target].w = x
      args.outputs[:target].h = x
      args.outputs[:target].sprites << h.merge(path: :pixel)
      args.outputs.sprites << h.merge(path: :target)
      args.outputs.background_color = [x, x, x]
    end
)RUBY";

// Games whose act must repeat on every tick from tick 3 on are written out by hand, because game
// fires its act only once. The memory hog caps the script heap at 256 MB through --set so that
// running short comes quickly.
const HostileGame hostile_games[] = {
    {"cycles_in_state_then_a_raising_tick",
     game("", "    args.state.me = args.state\n    args.state.list = [args.state, { back: args.state }]\n"
              "    raise 'e2e cyclic'"),
     Outcome::reported, {}, ":me=>{...}"},
    {"nesting_100000_deep",
     game("", "    a = []; h = {}\n    100_000.times { a = [a]; h = { h: h } }\n"
              "    args.state.deep = a\n    args.state.deep_hash = h\n"
              "    args.outputs.labels << { x: 10, y: 10, text: a }\n    args.outputs.sprites << a\n"
              "    args.outputs.primitives << h\n    raise 'e2e deep'"),
     Outcome::reported},
    {"a_100_MB_string_as_a_label",
     "def tick args\n" + std::string(alive) +
         "  puts 'e2e act' if args.state.tick_count == 3\n"
         "  $text ||= 'x' * 100_000_000 if args.state.tick_count >= 3\n"
         "  args.outputs.labels << { x: 10, y: 100, text: $text } if $text\nend\n",
     Outcome::runs},
    {"a_million_primitives_in_one_tick",
     game("", "    1_000_000.times { |i| args.outputs.solids << { x: i % 1280, y: i % 720, w: 2, h: 2, g: 255 } }"),
     Outcome::runs},
    {"nan_and_infinities_in_every_attribute",
     "def tick args\n" + std::string(alive) + "  puts 'e2e act' if args.state.tick_count == 3\n" + nan_attributes +
         "  $hostile.call(args) if args.state.tick_count >= 3\nend\n",
     Outcome::either},
    {"the_outputs_pushed_into_their_own_sprites",
     "def tick args\n" + std::string(alive) + "  puts 'e2e act' if args.state.tick_count == 3\n"
         "  args.outputs.sprites << args.outputs << args.outputs.sprites if args.state.tick_count >= 3\nend\n",
     Outcome::either},
    {"hash_index_redefined", game("", "    Hash.class_eval { define_method(:[]) { |*| raise 'e2e Hash#[]' } }"),
     Outcome::either},
    {"array_each_redefined", game("", "    Array.class_eval { define_method(:each) { |*| self } }"), Outcome::either},
    {"object_to_s_redefined", game("", "    Object.class_eval { define_method(:to_s) { |*| raise 'e2e to_s' } }"),
     Outcome::either},
    {"frozen_args_collections",
     game("", "    args.outputs.sprites.freeze\n    args.outputs.labels.freeze\n    args.state.freeze\n"
              "    args.outputs.freeze\n    args.inputs.freeze"),
     Outcome::either},
    {"raise_in_boot",
     "def boot args\n  puts 'e2e act'\n  raise 'e2e boot'\nend\ndef tick args\n" + std::string(alive) + "end\n",
     Outcome::reported},
    {"raise_in_shutdown", game("", "", "def shutdown args\n  raise 'e2e shutdown'\nend\n"), Outcome::runs},
    {"raise_in_reset", game("", "    $kor.reset", "def reset args\n  raise 'e2e reset'\nend\n"), Outcome::reported},
    {"a_tick_that_allocates_until_memory_is_short",
     game("", "    $hog = []\n    loop { $hog << ('x' * 10_000_000) }"), Outcome::reported,
     {"--set", "engine.script_heap_mb", "256"}},
    {"infinite_recursion_in_ruby", game("def down(n)\n  down(n + 1)\nend\n", "    down(0)"), Outcome::reported},
    {"infinite_recursion_through_a_label_texts_to_s",
     "class Loop\n  def to_s\n    \"#{self}\"\n  end\nend\ndef tick args\n" + std::string(alive) +
         "  puts 'e2e act' if args.state.tick_count == 3\n"
         "  args.outputs.labels << { x: 10, y: 10, text: Loop.new } if args.state.tick_count >= 3\nend\n",
     Outcome::either},
};

class Hostile : public testing::TestWithParam<HostileGame> {};

TEST_P(Hostile, TheEngineKeepsAnsweringAndExitsCleanly)
{
    const HostileGame &g = GetParam();
    Installation install;
    const std::string dir = install.write_game("game", g.main_rb);
    std::vector<std::string> args{dir, "--set", "log.level", "spam"};
    args.insert(args.end(), g.extra_args.begin(), g.extra_args.end());
    Process engine(install.options(args));

    ASSERT_TRUE(engine.wait_for_output("e2e act", wait_ms)) << describe(engine.wait(1000));
    // What followed the act: the framework's exception report, or the game
    // ticking on (errors the drawing meets are logged and the game goes on).
    bool reported = false, runs = false;
    // The loop polls in 100 ms steps and stops at the first of a report, two alive lines, or
    // wait_ms in total.
    for (int waited = 0; waited < wait_ms && !reported && !runs; waited += 100) {
        // Waiting for text that is never printed only drains the output gathered during those 100
        // ms.
        engine.wait_for_output("\x01never", 100);  // reads what came for 100 ms
        // The search starts at the first "e2e act", so alive lines from ticks 0 and earlier don't
        // count. Two matches mean ticks 20 and 40 both ran after the act.
        const std::string after = engine.out().substr(engine.out().find("e2e act"));
        reported = after.find("Game state and exception will be written to") != std::string::npos;
        runs = count_occurrences(after, "e2e alive ") >= 2;
    }
    ASSERT_TRUE(reported || runs) << "neither a report nor ticks after the act\n" << engine.out();
    // Still answering: the simulation ticks and the render thread presents frames.
    const size_t seen = count_occurrences(engine.out(), "Render fps: ");
    ASSERT_TRUE(engine.wait_for_output("Render fps: ", wait_ms, seen + 2)) << engine.out();
    // The offset 12 skips the length of "Render fps: ", so atoi reads the number that follows it.
    const std::string last = engine.out().substr(engine.out().rfind("Render fps: ") + 12);
    EXPECT_GT(std::atoi(last.c_str()), 0) << "the window is not redrawn";

    // SIGINT serves as the quit request, and the engine must answer it with exit status 0 even
    // after a reported exception.
    engine.send_signal(SIGINT);
    const kvn_test::ProcessResult result = engine.wait(wait_ms);
    EXPECT_EQ(result.exit_status, 0) << describe(result);
    EXPECT_FALSE(result.timed_out);

    if (reported) {
        // The report is read from the installation's logs directory and is shown truncated to 2000
        // characters on failure.
        const std::string report = kvn_test::read_os_file(install.file("logs/exceptions/current.txt"));
        EXPECT_NE(report.find("# * EXCEPTION"), std::string::npos) << report.substr(0, 2000);
        EXPECT_NE(report.find(g.report_has), std::string::npos) << report.substr(0, 2000);
    }
    if (g.expected == Outcome::reported) {
        EXPECT_TRUE(reported) << engine.out();
    } else if (g.expected == Outcome::runs) {
        EXPECT_TRUE(runs && !reported) << engine.out();
    }
    // The outcome line is printed for every game, including either games, whose result no
    // assertion pins.
    std::printf("[ hostile ] %s: %s, exit status %d\n", g.name, reported ? "reported and paused" : "runs",
                result.exit_status);
}

// Each table name becomes the test name, so names must stay made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Games, Hostile, testing::ValuesIn(hostile_games),
                         [](const testing::TestParamInfo<HostileGame> &info) { return std::string(info.param.name); });

}  // namespace
