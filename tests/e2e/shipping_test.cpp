// A game shipped as one file: the README's shipping command, run as written,
// makes an executable that starts the game from its own archive; an executable
// whose appended archive cannot be read says so in the log. A shipped game and
// the player's data directory: files there override the game's data but never
// its code, and the game adds nothing there but its log and what it saves.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "e2e/e2e_fixture.h"

using kvn_e2e::describe;
using kvn_e2e::Installation;
using kvn_test::run_process;
using kvn_test::TempDir;

namespace {

constexpr const char *shipped_metadata =
    "devid=shipdev\n"
    "devtitle=Ship Developer\n"
    "gameid=shipped\n"
    "gametitle=Shipped Game\n"
    "version=1.0\n";

constexpr const char *shipped_main =
    "def tick args\n"
    "  puts \"shipped tick #{args.state.tick_count}\"\n"
    "  $kor.request_quit if args.state.tick_count == 2\n"
    "end\n";

constexpr const char *unreadable_warning = "carries a ZIP archive that cannot be read";

// The indented block that follows the paragraph starting with `heading` in the
// README, without its indentation; continuation lines are kept for the shell.
std::string readme_command(const std::string &heading)
{
    std::ifstream readme(std::string(KORVANE_SOURCE_DIR) + "/README.md");
    std::string line;
    bool in_paragraph = false;
    std::string command;
    while (std::getline(readme, line)) {
        if (!in_paragraph) {
            in_paragraph = line.rfind(heading, 0) == 0;
            continue;
        }
        if (line.rfind("    ", 0) == 0) {
            command += line.substr(4) + "\n";
        } else if (!command.empty()) {
            break;
        }
    }
    return command;
}

// A working copy laid out as the README assumes: build/korvane with the font
// beside it, and the game in mygame/.
struct Checkout {
    TempDir dir;

    Checkout()
    {
        dir.mkdir("build");
        EXPECT_TRUE(kvn_e2e::install_file(KORVANE_EXECUTABLE, dir.file("build/korvane")));
        std::string font = kvn_e2e::directory_of(KORVANE_EXECUTABLE) + "/font.ttf";
        EXPECT_TRUE(kvn_e2e::install_file(font, dir.file("build/font.ttf")));
        dir.write("mygame/metadata/game_metadata.txt", shipped_metadata);
        dir.write("mygame/app/main.rb", shipped_main);
    }

    int run(const std::string &command) const
    {
        return kvn_test::run_shell("cd " + kvn_test::shell_quote(dir.path()) + " && " + command);
    }
};

// Runs an executable alone in a directory of its own: nothing beside it (no
// mygame/, no font) can stand in for what its archive should hold.
kvn_test::ProcessResult run_alone(const Installation &install, const std::string &executable)
{
    TempDir elsewhere;
    std::string moved = elsewhere.file("mygame-release");
    EXPECT_EQ(std::rename(executable.c_str(), moved.c_str()), 0) << executable;
    kvn_test::ProcessOptions options = install.options({});
    options.program = moved;
    options.args = {moved};
    options.cwd = elsewhere.path();
    return run_process(options, kvn_e2e::run_timeout_ms);
}

TEST(Shipping, TheReadmeCommandMakesAnExecutableThatStartsTheGame)
{
    const std::string command = readme_command("Shipping a game as one file");
    ASSERT_NE(command.find("mygame-release"), std::string::npos) << "no shipping command found in the README";
    Checkout checkout;
    ASSERT_EQ(checkout.run(command), 0) << command;

    Installation install;
    auto result = run_alone(install, checkout.dir.file("mygame-release"));

    ASSERT_EQ(result.exit_status, 0) << command << describe(result);
    // Log lines are published a tick later than the game's own output.
    EXPECT_NE(result.out.find("[Engine] Game Title: Shipped Game\n"), std::string::npos) << describe(result);
    EXPECT_TRUE(kvn_test::contains_in_order(result.out, {"shipped tick 0\n", "shipped tick 2\n"})) << describe(result);
    EXPECT_EQ(result.out.find(unreadable_warning), std::string::npos) << describe(result);
}

// An EOCD record (no comment) announcing one entry whose central directory
// lies far beyond the end of the file.
std::string dangling_zip_directory()
{
    const unsigned char record[22] = {'P', 'K', 5, 6, 0, 0, 0, 0, 1, 0, 1, 0,
                                      46, 0, 0, 0, 0, 0, 0, 0x10, 0, 0};
    return std::string(reinterpret_cast<const char *>(record), sizeof record);
}

struct BrokenArchiveCase {
    const char *name;
    const char *recipe;  // shell command run in the checkout, makes mygame-release
    bool warned;
};

void PrintTo(const BrokenArchiveCase &c, std::ostream *os)
{
    *os << c.name;
}

class ExecutableArchive : public testing::TestWithParam<BrokenArchiveCase> {};

TEST_P(ExecutableArchive, AnArchiveThatCannotBeReadIsWarnedAbout)
{
    const BrokenArchiveCase &c = GetParam();
    Checkout checkout;
    checkout.dir.write("dangling.bin", dangling_zip_directory());
    ASSERT_EQ(checkout.run(c.recipe), 0) << c.recipe;

    Installation install;
    auto result = run_alone(install, checkout.dir.file("mygame-release"));

    EXPECT_EQ(result.out.find(unreadable_warning) != std::string::npos, c.warned) << describe(result);
    // Without its archive the game is not there: start-up fails on the missing
    // font rather than running something else.
    if (c.warned) {
        EXPECT_EQ(result.exit_status, 1) << describe(result);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Recipes, ExecutableArchive,
    testing::Values(
        // zip seeks in a file opened for appending: the archive mounts but its
        // offsets are wrong.
        BrokenArchiveCase{"ZipWrittenIntoAnAppendedFile",
                          "cp build/korvane mygame-release && (cd mygame && zip -qr - .) >> mygame-release", true},
        // A directory record whose entries are not there: the mount fails.
        BrokenArchiveCase{"DanglingCentralDirectory", "cat build/korvane dangling.bin > mygame-release && chmod +x mygame-release", true},
        BrokenArchiveCase{"PlainExecutable", "cp build/korvane mygame-release", false}),
    [](const testing::TestParamInfo<BrokenArchiveCase> &info) { return std::string(info.param.name); });

// The game's own code and data, and what already sits in the player's data
// directory: files of the same names (one of them the example extension, which
// would load), a compiled file that would win over the game's source, and a
// level the player made.
constexpr const char *guarded_main =
    "require 'app/lib.rb'\n"
    "def tick args\n"
    "  if Kernel.tick_count == 0\n"
    "    puts \"guard lib #{guard_lib}\"\n"
    "    puts \"guard level #{$kor.read_file('data/level.txt')}\"\n"
    "    puts \"guard shipped extension #{$kor.dlopen('lib/hello')}\"\n"
    "    puts \"guard player extension #{$kor.dlopen('lib/player')}\"\n"
    "    puts \"guard saved #{$kor.write_file('save.txt', 'saved')}\"\n"
    "  end\n"
    "  $kor.request_quit if Kernel.tick_count == 2\n"
    "end\n";

const std::vector<std::pair<std::string, std::string>> &players_files()
{
    static const std::vector<std::pair<std::string, std::string>> files = {
        {"app/main.rb", "def tick args\n  puts 'guard player main ran'\n  $kor.request_quit\nend\n"},
        {"app/lib.rb", "def guard_lib; 'from the player'; end\n"},
        {"app/lib.rbc", "not compiled code"},
        {"lib/hello.so", "not a shared object"},
        {"lib/player.so", kvn_test::read_os_file(KORVANE_EXAMPLE_EXTENSION)},
        {"data/level.txt", "the player's level"},
    };
    return files;
}

struct GuardCase {
    const char *name;
    bool appended;  // the game as a ZIP appended to the executable, else a game directory
};

void PrintTo(const GuardCase &c, std::ostream *os)
{
    *os << c.name;
}

class PlayersDataDirectory : public testing::TestWithParam<GuardCase> {};

TEST_P(PlayersDataDirectory, OverridesDataNeverCodeAndGetsOnlyTheLogAndSaves)
{
    Installation install;
    const std::string game =
        install.write_game("game", guarded_main,
                           {{"app/lib.rb", "def guard_lib; 'shipped'; end\n"},
                            {"data/level.txt", "the shipped level"},
                            {"lib/hello.so", kvn_test::read_os_file(KORVANE_EXAMPLE_EXTENSION)},
                            {"metadata/korvane_production_build", ""}},
                           shipped_metadata);
    const std::string data = install.xdg() + "/Ship Developer/Shipped Game";
    std::set<std::string> expected_files = {"logs/shipped.log", "save.txt"};
    for (const auto &[path, contents] : players_files()) {
        install.write("xdg/Ship Developer/Shipped Game/" + path, contents);
        expected_files.insert(path);
    }
    kvn_test::ProcessOptions options = install.options({game});
    TempDir shipped_dir;
    if (GetParam().appended) {
        std::string font = kvn_e2e::directory_of(KORVANE_EXECUTABLE) + "/font.ttf";
        ASSERT_TRUE(kvn_e2e::install_file(font, game + "/font.ttf"));
        const std::string archive = install.file("game.zip");
        ASSERT_TRUE(kvn_test::make_zip(game, archive));
        const std::string shipped = shipped_dir.file("shipped");
        ASSERT_TRUE(kvn_test::append_archive(KORVANE_EXECUTABLE, archive, shipped));
        options.program = shipped;
        options.args = {shipped};
        options.cwd = shipped_dir.path();
    }

    auto result = run_process(options, kvn_e2e::run_timeout_ms);

    ASSERT_EQ(result.exit_status, 0) << describe(result);
    EXPECT_TRUE(kvn_test::contains_in_order(
        result.out, {"guard lib shipped", "guard level the player's level", "guard shipped extension true",
                     "guard player extension false", "guard saved true"}))
        << describe(result);
    EXPECT_EQ(result.out.find("guard player main ran"), std::string::npos) << describe(result);

    // No development files (printed text, source backups, boot stamps), no
    // copies of extensions: the player's files, the log and the save.
    std::set<std::string> files;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(data)) {
        if (entry.is_regular_file()) {
            files.insert(std::filesystem::relative(entry.path(), data).string());
        }
    }
    EXPECT_EQ(files, expected_files);
    for (const auto &[path, contents] : players_files()) {
        EXPECT_EQ(kvn_test::read_os_file(data + "/" + path), contents) << path;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Packagings, PlayersDataDirectory,
    testing::Values(GuardCase{"GameDirectory", false}, GuardCase{"AppendedArchive", true}),
    [](const testing::TestParamInfo<GuardCase> &info) { return std::string(info.param.name); });

} // namespace
