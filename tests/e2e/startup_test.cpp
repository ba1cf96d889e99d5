// Start-up seen from outside: the log lines, the fatal messages and their exit
// status, cvar sources in their precedence, production builds and store keys,
// the timing line, and what start-up no longer waits for still being there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e_fixture.h"

using kvn_e2e::describe;
using kvn_e2e::Installation;
using kvn_test::contains_in_order;
using kvn_test::count_occurrences;
using kvn_test::run_process;

TEST(Startup, LogsTheGameThenRunsItsTicksAndShutsDownInOrder)
{
    Installation install;
    std::string game = install.write_game("game", kvn_e2e::quitting_game);

    auto result = run_process(install.options({game}), kvn_e2e::run_timeout_ms);

    ASSERT_EQ(result.exit_status, 0) << describe(result);
    EXPECT_TRUE(contains_in_order(result.out, {
        "[Engine] Log started at",
        "[Engine] Korvane Runtime",
        "[Engine] Process Working Directory: " + install.root() + "/",
        "[Engine] Game Dir: " + game,
        "[Engine] Game ID: e2egame",
        "[Engine] Game Title: E2E Game",
        "[Engine] Game Version: 2.5",
        "[Engine] Game Package ID: org.e2edev.e2egame",
        "[Engine] Game Developer ID: e2edev",
        "[Engine] Game Developer Title: E2E Developer",
        "[Engine] Production Build: no",
        "[Engine] Remote Hotload: no",
        "[Engine] Janitor is using ",
    })) << describe(result);
    // The game's first tick sees 0, and it stops on the tick that asked to quit.
    // Log lines are published a tick later by a janitor job, so only the game's
    // own output is compared for order.
    EXPECT_TRUE(contains_in_order(result.out, {"e2e tick 0\n", "e2e tick 1\n", "e2e tick 3\n", "e2e shutdown hook"}))
        << describe(result);
    EXPECT_NE(result.out.find("* INFO: Quit requested"), std::string::npos) << describe(result);
    EXPECT_EQ(result.out.find("e2e tick 4"), std::string::npos);
    // The log shuts down last, after the runtime's quit ran the game's hook.
    EXPECT_TRUE(contains_in_order(result.out, {"e2e shutdown hook", "[Engine] Logging shutting down"}));
    EXPECT_EQ(result.out.rfind("Logging shutting down\n") + 22, result.out.size()) << describe(result);

    // The same lines reach logs/<gameid>.log in the write directory (beside the
    // executable in a development build); the game's own output does not.
    std::string log = kvn_test::read_os_file(install.file("logs/e2egame.log"));
    EXPECT_NE(log.find("[Engine] Game Title: E2E Game\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Logging shutting down"), std::string::npos) << log;
    EXPECT_EQ(log.find("e2e tick"), std::string::npos);
}

TEST(Startup, RemoteHotloadMarkerIsReported)
{
    Installation install;
    std::string game = install.write_game("game", kvn_e2e::quitting_game, {{"metadata/korvane_remote_hotload", "x"}});

    auto result = run_process(install.options({game}), kvn_e2e::run_timeout_ms);

    ASSERT_EQ(result.exit_status, 0) << describe(result);
    EXPECT_NE(result.out.find("[Engine] Remote Hotload: yes"), std::string::npos) << describe(result);
    EXPECT_NE(result.out.find("[Engine] Production Build: no"), std::string::npos);
}

struct FatalCase {
    const char *name;
    std::vector<std::string> args;  // "GAME" is replaced by a valid game directory
    std::vector<std::pair<std::string, std::string>> env;
    std::string message_start;      // "ROOT" is replaced by the installation root
    bool without_font = false;      // the engine's font.ttf removed from the installation
};

void PrintTo(const FatalCase &c, std::ostream *os)
{
    *os << c.name;
}

class FatalStartup : public testing::TestWithParam<FatalCase> {};

TEST_P(FatalStartup, WritesTheMessageToStderrAndExitsWithOne)
{
    const FatalCase &c = GetParam();
    Installation install;
    std::string game = install.write_game("game", kvn_e2e::running_game);
    auto expand = [&](std::string text) {
        if (text == "GAME") {
            return game;
        }
        if (auto at = text.find("ROOT"); at != std::string::npos) {
            text.replace(at, 4, install.root());
        }
        return text;
    };
    std::vector<std::string> args;
    for (const auto &arg : c.args) {
        args.push_back(expand(arg));
    }
    std::string message = expand(c.message_start);
    if (c.without_font) {
        ASSERT_EQ(std::remove(install.file("font.ttf").c_str()), 0);
    }
    auto options = install.options(args);
    options.env.insert(options.env.end(), c.env.begin(), c.env.end());
    // No display at all: nobody could click a message box, so none may block.
    options.unset_env = {"DISPLAY", "WAYLAND_DISPLAY", "KORVANE_NO_DIALOGS"};

    auto result = run_process(options, kvn_e2e::run_timeout_ms);

    ASSERT_FALSE(result.timed_out) << describe(result);
    EXPECT_EQ(result.exit_status, 1) << describe(result);
    EXPECT_EQ(result.err.find("\n\nStartup failure!:\n" + message), 0u) << describe(result);
    EXPECT_EQ(result.out.find("[Render]"), std::string::npos) << "a window was opened\n" << describe(result);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, FatalStartup,
    testing::Values(
        FatalCase{"SwitchBeforeGameDirectory", {"--fullscreen"}, {},
                  "The game directory must be provided as the first argument to ./korvane if you want to use "
                  "switches.\n\n"},
        FatalCase{"SingleDashSwitchBeforeGameDirectory", {"-set", "a", "b", "GAME"}, {},
                  "The game directory must be provided as the first argument"},
        FatalCase{"UnmountableGameDirectory", {"ROOT/no-such-game"}, {},
                  "Couldn't mount 'ROOT/no-such-game' directory: "},
        FatalCase{"VideoDriverMissing", {"GAME"}, {{"SDL_VIDEODRIVER", "no-such-driver"}},
                  "SDL_Init(SDL_INIT_VIDEO) failed: "},
        FatalCase{"PreferenceDirectoryCannotBeMade", {"GAME", "--production"},
                  {{"XDG_DATA_HOME", "/dev/null/not-a-directory"}}, "Couldn't mount write directory: "},
        // The font is parsed after the first frame, but its absence still stops
        // start-up before a window opens.
        FatalCase{"FontMissing", {"GAME"}, {}, "Couldn't create render context: Couldn't load 'font.ttf'", true}),
    [](const testing::TestParamInfo<FatalCase> &info) { return std::string(info.param.name); });

struct CvarSourceCase {
    const char *name;
    std::vector<std::string> switches;  // after the game directory
    std::string cvars_txt;              // metadata/cvars.txt, none when empty
    std::string user_cvars_txt;         // user_cvars.txt in the game, none when empty
    std::string expected_log;           // the one file that must appear under logs/
    std::vector<std::string> expected_output;  // also on stdout
};

void PrintTo(const CvarSourceCase &c, std::ostream *os)
{
    *os << c.name;
}

class CvarSources : public testing::TestWithParam<CvarSourceCase> {};

// log.filename shows which source won: the log file is named after it.
TEST_P(CvarSources, LaterSourcesWin)
{
    const CvarSourceCase &c = GetParam();
    Installation install;
    std::vector<std::pair<std::string, std::string>> files;
    if (!c.cvars_txt.empty()) {
        files.emplace_back("metadata/cvars.txt", c.cvars_txt);
    }
    if (!c.user_cvars_txt.empty()) {
        files.emplace_back("user_cvars.txt", c.user_cvars_txt);
    }
    std::string game = install.write_game("game", kvn_e2e::quitting_game, files);
    std::vector<std::string> args = {game};
    args.insert(args.end(), c.switches.begin(), c.switches.end());

    auto result = run_process(install.options(args), kvn_e2e::run_timeout_ms);

    ASSERT_EQ(result.exit_status, 0) << describe(result);
    EXPECT_TRUE(kvn_test::os_file_exists(install.file("logs/" + c.expected_log))) << describe(result);
    for (const char *other : {"from_set.log", "from_meta.log", "from_user.log", "e2egame.log"}) {
        if (c.expected_log != other) {
            EXPECT_FALSE(kvn_test::os_file_exists(install.file(std::string("logs/") + other))) << other;
        }
    }
    for (const auto &text : c.expected_output) {
        EXPECT_NE(result.out.find(text), std::string::npos) << text << "\n" << describe(result);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Precedence, CvarSources,
    testing::Values(
        CvarSourceCase{"SetSwitch", {"--set", "log.filename", "from_set.log"}, "", "", "from_set.log", {}},
        CvarSourceCase{"OneDash", {"-set", "log.filename", "from_set.log"}, "", "", "from_set.log", {}},
        CvarSourceCase{"ThreeDashes", {"---set", "log.filename", "from_set.log"}, "", "", "from_set.log", {}},
        CvarSourceCase{"GameCvarsBeatTheSwitch",
                       {"--set", "log.filename", "from_set.log"},
                       "# the game's settings\n  log.filename = from_meta.log  \n",
                       "",
                       "from_meta.log",
                       {}},
        CvarSourceCase{"UserCvarsBeatBoth",
                       {"--set", "log.filename", "from_set.log"},
                       "log.filename=from_meta.log\n",
                       "log.filename=from_user.log\r\n",
                       "from_user.log",
                       {}},
        CvarSourceCase{"SetWithoutValueIsIgnoredWithTheRest",
                       {"--set", "log.filename"},
                       "",
                       "",
                       "e2egame.log",
                       {}},
        CvarSourceCase{"SetConsumesItsTwoArguments",
                       {"--set", "log.filename", "--windowed"},
                       "",
                       "",
                       "--windowed",
                       {}},
        CvarSourceCase{"LockedMetadataRefusesTheSwitch",
                       {"--set", "game_metadata.gameid", "hacked"},
                       "",
                       "",
                       "e2egame.log",
                       {"Refusing to set locked cvar 'game_metadata.gameid' to 'hacked'", "Game ID: e2egame"}},
        CvarSourceCase{"MalformedCvarsLineIsWarnedAndSkipped",
                       {},
                       "log.filename=from_meta.log\n= no key\nnot a setting\n",
                       "",
                       "from_meta.log",
                       {"metadata/cvars.txt: invalid data on line 2, ignored",
                        "metadata/cvars.txt: invalid data on line 3, ignored"}}),
    [](const testing::TestParamInfo<CvarSourceCase> &info) { return std::string(info.param.name); });

struct BuildKindCase {
    const char *name;
    bool production_marker;
    std::string expected_log;  // relative to the root; "PREF" is the preference directory
};

void PrintTo(const BuildKindCase &c, std::ostream *os)
{
    *os << c.name;
}

class BuildKind : public testing::TestWithParam<BuildKindCase> {};

// A player's user_cvars.txt in the per-user directory shadows the game's in a
// production build (even when the marker file is empty) and is not consulted in a
// development build, whose write directory is beside the executable.
TEST_P(BuildKind, WriteDirectoryAndTheUserCvarsItHolds)
{
    const BuildKindCase &c = GetParam();
    Installation install;
    std::vector<std::pair<std::string, std::string>> files = {{"user_cvars.txt", "log.filename=game_side.log\n"}};
    if (c.production_marker) {
        files.emplace_back("metadata/korvane_production_build", "");
    }
    std::string game = install.write_game("game", kvn_e2e::quitting_game, files);
    // The per-user directory: $XDG_DATA_HOME/<developer title>/<game title>/.
    std::string pref = install.xdg() + "/E2E Developer/E2E Game";
    install.write("xdg/E2E Developer/E2E Game/user_cvars.txt", "log.filename = player_side.log\n");

    auto result = run_process(install.options({game}), kvn_e2e::run_timeout_ms);

    ASSERT_EQ(result.exit_status, 0) << describe(result);
    std::string expected = c.expected_log;
    if (expected.rfind("PREF", 0) == 0) {
        expected = pref + expected.substr(4);
    } else {
        expected = install.file(expected);
    }
    std::string log = kvn_test::read_os_file(expected);
    ASSERT_FALSE(log.empty()) << expected << "\n" << describe(result);
    EXPECT_NE(log.find(c.production_marker ? "Production Build: yes" : "Production Build: no"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("Process Working Directory") == std::string::npos, c.production_marker) << log;
    if (c.production_marker) {
        EXPECT_FALSE(kvn_test::os_file_exists(install.file("logs")));
        EXPECT_EQ(result.out.find("[Engine]"), std::string::npos) << "production builds log to the file only";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Builds, BuildKind,
    testing::Values(BuildKindCase{"Development", false, "logs/game_side.log"},
                    BuildKindCase{"ProductionWithEmptyMarker", true, "PREF/logs/player_side.log"}),
    [](const testing::TestParamInfo<BuildKindCase> &info) { return std::string(info.param.name); });

struct StoreKeyCase {
    const char *name;
    const char *line;
    const char *message;
};

void PrintTo(const StoreKeyCase &c, std::ostream *os)
{
    *os << c.name;
}

class StoreKeys : public testing::TestWithParam<StoreKeyCase> {};

TEST_P(StoreKeys, ExitWithOneBeforeAnyWindowOpens)
{
    const StoreKeyCase &c = GetParam();
    Installation install;
    std::string metadata = std::string(kvn_e2e::default_metadata) + c.line + "\n";
    std::string game = install.write_game("game", kvn_e2e::running_game, {}, metadata);

    auto result = run_process(install.options({game}), kvn_e2e::run_timeout_ms);

    EXPECT_EQ(result.exit_status, 1) << describe(result);
    EXPECT_TRUE(contains_in_order(result.out, {c.message, "Quitting now so you know to FIX THIS RIGHT NOW."}))
        << describe(result);
    EXPECT_EQ(result.out.find("[Render]"), std::string::npos) << describe(result);
    EXPECT_EQ(result.out.find("Janitor is using"), std::string::npos) << describe(result);
}

INSTANTIATE_TEST_SUITE_P(
    Metadata, StoreKeys,
    testing::Values(StoreKeyCase{"Steam", "steam.appid=480", "Steam publishing details in game_metadata.txt line 6!"},
                    StoreKeyCase{"SteamAnyCase", "Steam.AppID=480",
                                 "Steam publishing details in game_metadata.txt line 6!"},
                    StoreKeyCase{"Itch", "itchio.page=x", "itch.io publishing details in game_metadata.txt line 6!"}),
    [](const testing::TestParamInfo<StoreKeyCase> &info) { return std::string(info.param.name); });

struct RelativeGameDirCase {
    const char *name;
    const char *game;      // where the game is written, under the root (the executable's directory)
    const char *cwd;       // the working directory the engine starts in, under the root
    const char *argument;  // the game directory as typed
    bool from_cwd;         // the log names the game by its absolute path
};

void PrintTo(const RelativeGameDirCase &c, std::ostream *os)
{
    *os << c.name;
}

class RelativeGameDir : public testing::TestWithParam<RelativeGameDirCase> {};

// A relative game directory means what it means in the shell that started the
// engine; only one that does not exist there is looked up beside the executable.
TEST_P(RelativeGameDir, IsFoundFromTheWorkingDirectoryFirst)
{
    const RelativeGameDirCase &c = GetParam();
    Installation install;
    std::string game = install.write_game(c.game, kvn_e2e::quitting_game);
    install.write(std::string(c.cwd) + "/.keep", "");

    auto options = install.options({c.argument});
    options.cwd = install.file(c.cwd);
    auto result = run_process(options, kvn_e2e::run_timeout_ms);

    ASSERT_EQ(result.exit_status, 0) << describe(result);
    std::string named = c.from_cwd ? game : std::string(c.argument);
    EXPECT_NE(result.out.find("[Engine] Game Dir: " + named + "\n"), std::string::npos) << describe(result);
    EXPECT_NE(result.out.find("e2e tick 3\n"), std::string::npos) << describe(result);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, RelativeGameDir,
    testing::Values(RelativeGameDirCase{"InTheWorkingDirectory", "work/mine", "work", "mine", true},
                    RelativeGameDirCase{"ParentOfTheWorkingDirectory", "work/mine", "work/sub", "../mine", true},
                    RelativeGameDirCase{"OnlyBesideTheExecutable", "beside", "work", "beside", false}),
    [](const testing::TestParamInfo<RelativeGameDirCase> &info) { return std::string(info.param.name); });

struct InfoSwitchCase {
    const char *name;
    std::vector<std::string> args;
    std::vector<std::string> expected;  // on stdout, in order
};

void PrintTo(const InfoSwitchCase &c, std::ostream *os)
{
    *os << c.name;
}

class InfoSwitch : public testing::TestWithParam<InfoSwitchCase> {};

// --version and --help are the switches allowed before the game directory:
// they answer on stdout and exit with 0 before anything starts.
TEST_P(InfoSwitch, AnswersAndExitsWithZero)
{
    const InfoSwitchCase &c = GetParam();
    Installation install;
    auto options = install.options(c.args);
    options.unset_env = {"DISPLAY", "WAYLAND_DISPLAY"};

    auto result = run_process(options, kvn_e2e::run_timeout_ms);

    EXPECT_EQ(result.exit_status, 0) << describe(result);
    EXPECT_TRUE(contains_in_order(result.out, c.expected)) << describe(result);
    EXPECT_EQ(result.out.find("[Engine]"), std::string::npos) << "nothing started\n" << describe(result);
    EXPECT_EQ(result.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Switches, InfoSwitch,
    testing::Values(
        InfoSwitchCase{"Version", {"--version"}, {"korvane 0.1.0 (build "}},
        InfoSwitchCase{"VersionOneDash", {"-version", "--fullscreen"}, {"korvane 0.1.0 (build "}},
        InfoSwitchCase{"Help",
                       {"--help"},
                       {"Usage: korvane [game-dir] [switches]\n", "--set NAME VALUE", "--production",
                        "--record [--seed N]", "--replay FILE [--verify]"}}),
    [](const testing::TestParamInfo<InfoSwitchCase> &info) { return std::string(info.param.name); });

struct HelpReadmeCase {
    const char *name;
    bool in_source;  // the executable in build/ of a tree with README.md and docs/
    bool shipped;    // a ZIP archive (here an empty one) appended to it
    bool names_readme;
};

void PrintTo(const HelpReadmeCase &c, std::ostream *os)
{
    *os << c.name;
}

class HelpReadme : public testing::TestWithParam<HelpReadmeCase> {};

// --help names the README only when the engine runs from a build inside its
// source tree; a shipped game names no path of the machine it was built on,
// wherever it is unpacked.
TEST_P(HelpReadme, IsNamedOnlyForAnEngineInItsSourceTree)
{
    const HelpReadmeCase &c = GetParam();
    kvn_test::TempDir root;
    if (c.in_source) {
        root.write("README.md", "# korvane\n");
        root.write("docs/command-line.md", "# The command line\n");
    }
    root.mkdir("build");
    const std::string engine = root.file("build/korvane");
    if (c.shipped) {
        const std::string empty_zip("PK\x05\x06" + std::string(18, '\0'));
        root.write("empty.zip", empty_zip);
        ASSERT_TRUE(kvn_test::append_archive(KORVANE_EXECUTABLE, root.file("empty.zip"), engine));
    } else {
        ASSERT_TRUE(kvn_e2e::install_file(KORVANE_EXECUTABLE, engine));
    }
    kvn_test::ProcessOptions options;
    options.program = engine;
    options.args = {engine, "--help"};
    options.cwd = root.path();

    auto result = run_process(options, kvn_e2e::run_timeout_ms);

    ASSERT_EQ(result.exit_status, 0) << describe(result);
    EXPECT_NE(result.out.find("--replay FILE [--verify]"), std::string::npos) << describe(result);
    const std::string readme = std::filesystem::canonical(root.path()).string() + "/README.md";
    EXPECT_EQ(result.out.find("The README explains set-up, the game layout and shipping: " + readme + "\n") !=
                  std::string::npos,
              c.names_readme)
        << describe(result);
    EXPECT_EQ(result.out.find(KORVANE_SOURCE_DIR), std::string::npos) << describe(result);
    if (!c.names_readme) {
        EXPECT_EQ(result.out.find("README"), std::string::npos) << describe(result);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, HelpReadme,
    testing::Values(HelpReadmeCase{"InstalledAlone", false, false, false},
                    HelpReadmeCase{"BuiltInItsSource", true, false, true},
                    HelpReadmeCase{"ShippedGameUnpackedInASourceTree", true, true, false}),
    [](const testing::TestParamInfo<HelpReadmeCase> &info) { return std::string(info.param.name); });

// A value for a cvar nobody registers (a misspelt name) is named in a warning
// at the end of start-up, whichever source set it; registered ones are not.
TEST(Startup, ValuesForUnknownCvarsAreNamedOnce)
{
    Installation install;
    std::string game = install.write_game("game", kvn_e2e::quitting_game,
                                          {{"metadata/cvars.txt", "renderer.vsyncc = false\nrenderer.vsync = false\n"}});

    auto result = run_process(install.options({game, "--set", "log.levle", "spam"}), kvn_e2e::run_timeout_ms);

    ASSERT_EQ(result.exit_status, 0) << describe(result);
    const std::string warning = "but no cvar of that name exists";
    EXPECT_EQ(count_occurrences(result.out, warning), 2u) << describe(result);
    EXPECT_TRUE(contains_in_order(result.out, {"[Engine] Janitor is using ",
                                               "[Engine] Cvar 'log.levle' was set to 'spam', " + warning,
                                               "Cvar 'renderer.vsyncc' was set to 'false', " + warning}))
        << describe(result);
    EXPECT_EQ(result.out.find("Cvar 'renderer.vsync' was set"), std::string::npos) << describe(result);
}

// engine.startup_timings: one "Start-up:" line once the game's second frame is
// shown, its phases in start-up order adding up to the start-up time, the work
// taken off the main thread's path beside them, the frames after it; nothing
// without the cvar, and nothing when the game never shows a second frame.
TEST(Startup, TimingLineSplitsStartupByPhase)
{
    const char *phases[] = {"sdl",    "threads",     "filesystem", "cvars_metadata", "video",
                            "window", "interpreter", "audio",      "runtime",        "startup_frame"};
    const char *offpath[] = {"interpreter_thread", "audio_thread", "controllers", "fonts"};
    struct Case {
        const char *name;
        const char *game;
        std::vector<std::string> sets;
        bool logged;
    };
    const Case cases[] = {
        {"on", kvn_e2e::quitting_game, {"--set", "engine.startup_timings", "true"}, true},
        {"off by default", kvn_e2e::quitting_game, {}, false},
        {"game quits in its first tick", "def tick args\n  $kor.request_quit\nend\n",
         {"--set", "engine.startup_timings", "true"}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Installation install;
        std::string game = install.write_game("game", c.game);
        std::vector<std::string> args = {game};
        args.insert(args.end(), c.sets.begin(), c.sets.end());
        auto result = run_process(install.options(args), kvn_e2e::run_timeout_ms);
        ASSERT_EQ(result.exit_status, 0) << describe(result);
        EXPECT_EQ(result.out.find("no cvar of that name"), std::string::npos) << describe(result);
        const std::string marker = "[Engine] Start-up: ";
        if (!c.logged) {
            EXPECT_EQ(result.out.find(marker), std::string::npos) << describe(result);
            continue;
        }
        ASSERT_EQ(count_occurrences(result.out, marker), 1u) << describe(result);
        const size_t at = result.out.find(marker) + marker.size();
        const std::string line = result.out.substr(at, result.out.find('\n', at) - at);
        std::vector<std::pair<std::string, double>> fields;
        std::istringstream words(line);
        for (std::string word; words >> word;) {
            const size_t eq = word.find('=');
            ASSERT_NE(eq, std::string::npos) << line;
            fields.emplace_back(word.substr(0, eq), std::stod(word.substr(eq + 1)));
        }
        const auto value = [&](const std::string &key) {
            for (const auto &[name, v] : fields)
                if (name == key) return v;
            ADD_FAILURE() << "no " << key << " in " << line;
            return -1.0;
        };
        // The phases come in start-up order, each once.
        std::vector<std::string> names;
        for (const auto &field : fields) names.push_back(field.first);
        std::vector<std::string> expected_order;
        for (const char *p : phases) expected_order.push_back(std::string(p) + "_ms");
        EXPECT_TRUE(contains_in_order(line, expected_order)) << line;
        double sum = 0;
        for (const std::string &key : expected_order) {
            EXPECT_EQ(std::count(names.begin(), names.end(), key), 1) << key << " in " << line;
            const double ms = value(key);
            EXPECT_GE(ms, 0.0) << key;
            sum += ms;
        }
        const double startup = value("startup_ms");
        EXPECT_NEAR(sum, startup, 0.01 * (double)expected_order.size() + 0.01) << line;
        // The work off the path follows the start-up time, each once; the
        // interpreter's own thread did work, whatever the main thread waited.
        std::vector<std::string> offpath_order = {"startup_ms"};
        for (const char *p : offpath) offpath_order.push_back(std::string(p) + "_ms");
        offpath_order.push_back("warmup_ms");
        EXPECT_TRUE(contains_in_order(line, offpath_order)) << line;
        for (const char *p : offpath) {
            const std::string key = std::string(p) + "_ms";
            EXPECT_EQ(std::count(names.begin(), names.end(), key), 1) << key << " in " << line;
            EXPECT_GE(value(key), 0.0) << key;
        }
        EXPECT_GT(value("interpreter_thread_ms"), 0.0) << line;
        EXPECT_GT(value("controllers_ms"), 0.0) << "the deferred work ran before the game's first tick\n" << line;
        EXPECT_GT(value("main_at_ns"), 0.0) << line;
        // The game's frames follow start-up and the start of its first tick.
        // Nothing more is ordered between the threads: the step reads its end
        // time after it queued the frame, which the render thread may show
        // first, and a frame that was late to the render thread is drawn in
        // catch-up mode and shown with the next one in a single present.
        const double first = value("first_present_ms"), second = value("second_present_ms");
        EXPECT_GE(first, startup + value("warmup_ms") - 0.05) << line;
        EXPECT_GE(value("first_tick_ms"), 0.0) << line;
        EXPECT_GE(second, first) << line;
        EXPECT_LT(second, (double)kvn_e2e::run_timeout_ms) << line;
        EXPECT_GE(value("warmup_steps"), 0.0) << line;
        EXPECT_GT(value("peak_rss_mib"), 1.0) << line;
    }
}

// The audio device opens on a thread of its own while start-up goes on; a sound
// the game starts in its very first tick still plays whole. OpenAL Soft's wave
// writer records what the device played.
TEST(Startup, ASoundStartedInTheFirstTickPlaysWhole)
{
    Installation install;
    std::string game = install.write_game("game",
                                          "def tick args\n"
                                          "  args.audio[:first] = { input: 'sounds/first.wav' } if args.state.tick_count == 0\n"
                                          "  $kor.request_quit if args.state.tick_count == 40\n"
                                          "end\n");
    ASSERT_EQ(kvn_test::run_shell("mkdir -p " + kvn_test::shell_quote(game + "/sounds") +
                                  " && sox -q -n -r 44100 -c 1 -b 16 " +
                                  kvn_test::shell_quote(game + "/sounds/first.wav") + " synth 0.3 sine 660 vol 0.5"),
              0);
    const std::string capture = install.file("capture.wav");
    const std::string conf = install.write("alsoft.conf", "[general]\ndrivers=wave\nchannels=mono\n"
                                                          "sample-type=int16\nfrequency=44100\n[wave]\nfile=" +
                                                              capture + "\n");
    kvn_test::ProcessOptions options = install.options({game});
    options.env.push_back({"ALSOFT_CONF", conf});
    options.unset_env.push_back("ALSOFT_DRIVERS");  // the environment would win over the file's drivers
    auto result = run_process(options, kvn_e2e::run_timeout_ms);
    ASSERT_EQ(result.exit_status, 0) << describe(result);

    // The 16-bit samples after the header, in 10 ms windows: a window holds the
    // tone when it is loud enough and crosses zero upwards 6 or 7 times (660 Hz).
    const std::string wav = kvn_test::read_os_file(capture);
    const size_t data = wav.find("data");
    ASSERT_NE(data, std::string::npos) << "no capture\n" << describe(result);
    const size_t count = (wav.size() - data - 8) / 2;
    const auto sample = [&](size_t i) {
        int16_t v = 0;
        std::memcpy(&v, wav.data() + data + 8 + 2 * i, 2);
        return v / 32768.0;
    };
    constexpr size_t window = 441;
    int tone_windows = 0;
    for (size_t start = 0; start + window <= count; start += window) {
        double energy = 0;
        int crossings = 0;
        for (size_t i = start; i < start + window; i++) {
            energy += sample(i) * sample(i);
            crossings += i > start && sample(i - 1) < 0 && sample(i) >= 0;
        }
        tone_windows += std::sqrt(energy / window) > 0.1 && crossings >= 6 && crossings <= 7;
    }
    // 0.3 s of tone: 30 windows, less the two it starts and stops in.
    EXPECT_GE(tone_windows, 27) << describe(result);
    EXPECT_LE(tone_windows, 31) << describe(result);
}
