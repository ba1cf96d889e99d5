// Every example of the guide runs in the engine: a block marked "ruby example"
// becomes the app/main.rb of a fresh game (a snippet without `def tick` is the
// body of tick), runs for a few ticks and must end without an exception; the
// lines the guide says it prints must appear in that order, and the pixels it
// says it draws must be on a screenshot of the last tick. An example marked
// "test" is a test file for the example above it, run with --test. The game
// directory holds the files of a new game (scripts/new-game/), so examples can
// use its sprite and sound. A "cpp extension NAME" block is a native extension
// that an example marked extension=NAME loads: it is compiled into the game.
#include <gtest/gtest.h>
#include <lodepng.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "docs/guide.h"
#include "e2e/e2e_fixture.h"

using kvn_docs::Example;
using kvn_docs::guide_examples;
using kvn_e2e::describe;
using kvn_e2e::Installation;

namespace {

constexpr int default_ticks = 5;
constexpr int pixel_tolerance = 3;
constexpr const char *shot_file = "guide_example.png";

std::string template_dir()
{
    return std::string(KORVANE_SOURCE_DIR) + "/scripts/new-game";
}

// The template's files as (relative path, bytes), metadata and main.rb aside.
std::vector<std::pair<std::string, std::string>> template_files()
{
    std::vector<std::pair<std::string, std::string>> files;
    for (const char *path : {"sprites/hero.png", "sounds/blip.wav"}) {
        files.emplace_back(path, kvn_test::read_os_file(template_dir() + "/" + path));
    }
    return files;
}

bool defines_tick(const std::string &code)
{
    for (const std::string &line : kvn_docs::split_lines(code)) {
        if (kvn_docs::trim(line).rfind("def tick", 0) == 0) {
            return true;
        }
    }
    return false;
}

// The example as a game's main.rb: a snippet becomes the body of tick.
std::string game_source(const Example &example)
{
    if (defines_tick(example.code)) {
        return example.code;
    }
    return "def tick args\n" + example.code + "end\n";
}

// Appended to the example: counts ticks, takes the screenshot, quits, and
// turns an exception (which would pause the game) into exit status 1.
std::string runner_source(int ticks, bool shot)
{
    return "\n# --- the guide's example runner\n"
           "GUIDE_TICKS = " + std::to_string(ticks) + "\n"
           "GUIDE_SHOT = " + (shot ? "true" : "false") + "\n"
           "class Object\n"
           "  alias_method :__guide_example_tick__, :tick\n"
           "end\n"
           "$guide_ticks = 0\n"
           "def tick args\n"
           "  __guide_example_tick__ args\n"
           "  $guide_ticks += 1\n"
           "  if GUIDE_SHOT && $guide_ticks == GUIDE_TICKS\n"
           "    args.outputs.screenshots << { x: args.grid.left, y: args.grid.bottom, w: 1280, h: 720,\n"
           "                                  path: \"" + shot_file + "\" }\n"
           "  end\n"
           "  return if $guide_ticks < GUIDE_TICKS\n"
           "  shot_done = !GUIDE_SHOT || $kor.ffi_file.stat(\"" + shot_file + "\")\n"
           "  $kor.request_quit if shot_done || $guide_ticks > GUIDE_TICKS + 600\n"
           "end\n"
           "class Kor::Runtime\n"
           "  alias_method :__guide_report__, :pretty_print_exception_and_export!\n"
           "  def pretty_print_exception_and_export! e\n"
           "    __guide_report__ e\n"
           "    self.exit_status = 1\n"
           "    request_quit\n"
           "  end\n"
           "end\n";
}

// A printed line matches the guide's line when it is that line, or a log line
// ("* 000012 [Game] text") whose text is that line.
bool line_matches(const std::string &printed, const std::string &expected)
{
    if (printed == expected) {
        return true;
    }
    const std::string tail = "] " + expected;
    return printed.size() >= tail.size() && printed.compare(printed.size() - tail.size(), tail.size(), tail) == 0;
}

// Empty when the expected lines appear in order, else the first one missing.
std::string missing_output(const std::string &out, const std::vector<std::string> &expected)
{
    std::vector<std::string> printed = kvn_docs::split_lines(out);
    size_t at = 0;
    for (const std::string &line : expected) {
        while (at < printed.size() && !line_matches(printed[at], line)) {
            at++;
        }
        if (at == printed.size()) {
            return line;
        }
        at++;
    }
    return "";
}

std::string check_pixels(const std::string &png_path, const Example &example)
{
    std::vector<unsigned char> file, rgba;
    unsigned width = 0, height = 0;
    unsigned rc = lodepng::load_file(file, png_path);
    if (rc == 0) {
        rc = lodepng::decode(rgba, width, height, file);
    }
    if (rc != 0 || file.empty()) {
        return "no screenshot could be read from " + png_path;
    }
    const double scale = width / 1280.0;
    std::string problems;
    for (const kvn_docs::PixelProbe &p : example.pixels) {
        int col = static_cast<int>(p.x * scale);
        int row = static_cast<int>(height) - 1 - static_cast<int>(p.y * scale);
        if (col < 0 || row < 0 || col >= static_cast<int>(width) || row >= static_cast<int>(height)) {
            problems += "  " + p.text + ": outside the screen\n";
            continue;
        }
        const unsigned char *px = &rgba[(static_cast<size_t>(row) * width + col) * 4];
        if (std::abs(px[0] - p.r) > pixel_tolerance || std::abs(px[1] - p.g) > pixel_tolerance ||
            std::abs(px[2] - p.b) > pixel_tolerance) {
            problems += "  " + p.text + ": the screen shows " + std::to_string(px[0]) + ", " +
                        std::to_string(px[1]) + ", " + std::to_string(px[2]) + "\n";
        }
    }
    return problems;
}

std::string where(const Example &example)
{
    return "docs/" + example.page + ":" + std::to_string(example.line);
}

// Builds a native extension of the guide as a game maker does: a shared object
// compiled against the extension header and the interpreter's headers, linked
// against nothing. Empty when it compiled, else the compiler's complaint.
std::string build_extension(Installation &install, const std::string &name, const std::string &source,
                            const std::string &out)
{
    std::string file = name;
    std::replace(file.begin(), file.end(), '/', '_');
    const std::string cpp = install.write("extensions/" + file + ".cpp", source);
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(out).parent_path(), error);
    kvn_test::ProcessOptions compile;
    compile.program = KORVANE_CXX_COMPILER;
    compile.args = {KORVANE_CXX_COMPILER, "-std=c++17", "-O2", "-shared", "-fPIC",
                    "-I" + std::string(KORVANE_SOURCE_DIR) + "/bindings/extension", "-I" MRUBY_INCLUDE_DIR, cpp, "-o", out};
    kvn_test::ProcessResult result = kvn_test::run_process(compile, kvn_e2e::run_timeout_ms);
    return result.exit_status == 0 ? "" : describe(result);
}

class GuideExample : public testing::TestWithParam<size_t> {};

TEST_P(GuideExample, RunsAndShowsWhatTheGuideSays)
{
    const std::vector<Example> &all = guide_examples();
    const Example &example = all[GetParam()];
    ASSERT_TRUE(example.problems.empty()) << where(example) << ": " << example.problems.front();

    Installation install;
    kvn_test::ProcessOptions options;
    std::string game;
    if (example.has("test")) {
        ASSERT_GE(example.game, 0) << where(example) << ": a test example needs a game example above it";
        auto files = template_files();
        files.emplace_back("guide_test.rb", example.code);
        game = install.write_game("game", game_source(all[example.game]), files);
        options = install.options({game, "--test", "guide_test.rb", "--set", "devserver.port", "0"});
    } else {
        const int ticks = std::atoi(example.option("ticks", std::to_string(default_ticks)).c_str());
        ASSERT_GT(ticks, 0) << where(example) << ": ticks=N needs a positive N";
        std::string main_rb = game_source(example) + runner_source(ticks, !example.pixels.empty());
        game = install.write_game("game", main_rb, template_files());
        // Port 0: examples run side by side, each development server on a port of its own.
        options = install.options({game, "--set", "devserver.port", "0"});
    }
    for (const auto &[name, source] : example.extensions) {
        std::string problem = build_extension(install, name, source, game + "/" + name + ".so");
        ASSERT_EQ(problem, "") << where(example) << ": the extension " << name << " does not build";
    }
    kvn_test::ProcessResult result = kvn_test::run_process(options, kvn_e2e::run_timeout_ms);

    const int expected_status = example.has("raises") ? 1 : 0;
    EXPECT_EQ(result.exit_status, expected_status)
        << where(example) << (expected_status ? ": the example should raise" : ": the example failed")
        << "\n--- code\n" << example.code << describe(result);
    std::string missing = missing_output(result.out, example.output);
    EXPECT_EQ(missing, "") << where(example) << ": the guide says it prints this line, in this order"
                           << "\n--- code\n" << example.code << describe(result);
    if (!example.pixels.empty()) {
        // Screenshots are written into the game directory.
        std::string problems = check_pixels(game + "/" + shot_file, example);
        EXPECT_EQ(problems, "") << where(example) << ": the guide says it draws\n--- code\n" << example.code;
    }
}

std::vector<size_t> example_indices()
{
    std::vector<size_t> indices;
    for (size_t i = 0; i < guide_examples().size(); i++) {
        indices.push_back(i);
    }
    return indices;
}

INSTANTIATE_TEST_SUITE_P(Guide, GuideExample, testing::ValuesIn(example_indices()),
                         [](const testing::TestParamInfo<size_t> &info) {
                             return guide_examples()[info.param].id();
                         });

// Every Ruby block is either run or explicitly a fragment, so no example can
// quietly stop being checked; every page is reachable from the guide's first
// page, so no page is left out of docs.html.
TEST(GuideFormat, RubyBlocksAreExamplesOrFragmentsAndEveryPageIsListed)
{
    const std::string &contents = kvn_docs::read_page("README.md").text;
    for (const kvn_docs::Page &page : kvn_docs::guide_pages()) {
        for (const kvn_docs::Block &block : page.blocks) {
            std::vector<std::string> info = kvn_docs::words(block.info);
            if (!info.empty() && info[0] == "ruby") {
                EXPECT_TRUE(info.size() >= 2 && (info[1] == "example" || info[1] == "fragment"))
                    << "docs/" << page.name << ":" << block.line
                    << ": mark a Ruby block \"ruby example\" (run by the tests) or \"ruby fragment\"";
            }
        }
        if (page.name != "README.md") {
            EXPECT_NE(contents.find("](" + page.name + ")"), std::string::npos)
                << "docs/README.md does not link to " << page.name;
        }
    }
    EXPECT_FALSE(guide_examples().empty());
}

} // namespace
