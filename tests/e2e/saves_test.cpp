// Saved game state lives in the write directory (beside the executable in a
// development build, the player's directory in a production build), never in
// the game's folder, and is read back from there; a save that an earlier build
// left in the game folder is still read when the write directory has none.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "e2e/e2e_fixture.h"

using kvn_e2e::describe;
using kvn_e2e::Installation;
using kvn_test::run_process;

namespace {

// Reads the save (saying where it came from), saves anew and quits.
constexpr const char *saving_game =
    "def tick args\n"
    "  state = $kor.deserialize_state('game_state.txt')\n"
    "  puts \"e2e loaded #{state ? state.from : 'nothing'}\"\n"
    "  args.state.from = :this_run\n"
    "  $kor.save_state\n"
    "  $kor.request_quit\n"
    "end\n";

constexpr const char *game_folder_save = "{entity_id: 1, from: :game_folder}";
constexpr const char *write_dir_save = "{entity_id: 1, from: :write_dir}";

// Names in a directory that start with prefix.
std::vector<std::string> files_starting_with(const std::string &directory, const std::string &prefix)
{
    std::vector<std::string> names;
    if (DIR *dir = opendir(directory.c_str())) {
        while (dirent *entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name.rfind(prefix, 0) == 0) {
                names.push_back(name);
            }
        }
        closedir(dir);
    }
    return names;
}

struct SaveCase {
    const char *name;
    bool production;
    bool save_in_game_folder;  // left there by an earlier build
    bool save_in_write_dir;
    const char *loaded;
};

void PrintTo(const SaveCase &c, std::ostream *os)
{
    *os << c.name;
}

class Saves : public testing::TestWithParam<SaveCase> {};

TEST_P(Saves, AreWrittenToAndReadFromTheWriteDirectory)
{
    const SaveCase &c = GetParam();
    Installation install;
    std::vector<std::pair<std::string, std::string>> files;
    if (c.production) {
        files.emplace_back("metadata/korvane_production_build", "");
    }
    if (c.save_in_game_folder) {
        files.emplace_back("game_state.txt", game_folder_save);
    }
    std::string game = install.write_game("game", saving_game, files);
    std::string write_dir = c.production ? install.xdg() + "/E2E Developer/E2E Game" : install.root();
    if (c.save_in_write_dir) {
        install.write((c.production ? "xdg/E2E Developer/E2E Game" : ".") + std::string("/game_state.txt"),
                      write_dir_save);
    }

    auto result = run_process(install.options({game}), kvn_e2e::run_timeout_ms);

    ASSERT_EQ(result.exit_status, 0) << describe(result);
    EXPECT_NE(result.out.find(std::string("e2e loaded ") + c.loaded + "\n"), std::string::npos) << describe(result);
    EXPECT_NE(kvn_test::read_os_file(write_dir + "/game_state.txt").find(":this_run"), std::string::npos)
        << write_dir;
    EXPECT_EQ(files_starting_with(write_dir, "game_state_").size(), 1u) << write_dir;
    // The game folder keeps exactly what it had.
    EXPECT_EQ(kvn_test::read_os_file(game + "/game_state.txt"), c.save_in_game_folder ? game_folder_save : "");
    EXPECT_TRUE(files_starting_with(game, "game_state_").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Builds, Saves,
    testing::Values(SaveCase{"FirstSave", false, false, false, "nothing"},
                    SaveCase{"EarlierSaveInTheGameFolder", false, true, false, "game_folder"},
                    SaveCase{"WriteDirectoryWins", false, true, true, "write_dir"},
                    SaveCase{"ProductionEarlierSaveInTheGameFolder", true, true, false, "game_folder"},
                    SaveCase{"ProductionWriteDirectoryWins", true, true, true, "write_dir"}),
    [](const testing::TestParamInfo<SaveCase> &info) { return std::string(info.param.name); });

// The engine with file permissions in force. Tests run as root here, and root
// writes into a read-only directory anyway: the engine runs as root without
// the capabilities that override permissions.
kvn_test::ProcessOptions with_permissions_enforced(kvn_test::ProcessOptions options)
{
    if (geteuid() != 0) {
        return options;
    }
    options.args.insert(options.args.begin(),
                        {"setpriv", "--bounding-set", "-dac_override,-dac_read_search,-fowner", "--"});
    options.program = "/usr/bin/setpriv";
    return options;
}

// A shipped game whose data directory cannot be written: the game learns that
// its save failed, the old save stays, and since the log file cannot be written
// there either (and a shipped game does not log to stdout), standard error
// says what failed, the exception report included.
TEST(Saves, IntoAReadOnlyDataDirectoryFailAndSaySoOnStderr)
{
    if (geteuid() == 0 && access("/usr/bin/setpriv", X_OK) != 0) {
        GTEST_SKIP() << "running as root without setpriv (util-linux): permissions cannot be enforced";
    }
    Installation install;
    const std::string game = install.write_game(
        "game",
        "def tick args\n"
        "  if args.state.tick_count == 0\n"
        "    args.state.score = 7\n"
        "    puts \"e2e saved #{$kor.save_state ? 'yes' : 'no'}\"\n"
        "    puts \"e2e write_file #{$kor.write_file('notes.txt', 'x').inspect}\"\n"
        "  elsif args.state.tick_count == 1\n"
        "    $kor.request_quit\n"
        "    raise 'e2e boom'\n"
        "  end\n"
        "end\n",
        {{"metadata/korvane_production_build", ""}});
    const std::string data_dir = install.xdg() + "/E2E Developer/E2E Game";
    install.write("xdg/E2E Developer/E2E Game/game_state.txt", write_dir_save);
    ASSERT_EQ(chmod(data_dir.c_str(), 0555), 0);

    auto result = run_process(with_permissions_enforced(install.options({game})), kvn_e2e::run_timeout_ms);
    chmod(data_dir.c_str(), 0755);

    ASSERT_EQ(result.exit_status, 0) << describe(result);
    EXPECT_NE(result.out.find("e2e saved no\n"), std::string::npos) << describe(result);
    EXPECT_NE(result.out.find("e2e write_file false\n"), std::string::npos) << describe(result);
    EXPECT_EQ(kvn_test::read_os_file(data_dir + "/game_state.txt"), write_dir_save);
    for (const std::string &said : {
             "Couldn't write '" + data_dir + "/game_state.txt' (creating the temporary file): Permission denied",
             std::string("* ERROR: The state could not be saved to game_state.txt; the file keeps what it held."),
             "Couldn't write '" + data_dir + "/notes.txt'",
             std::string("* ERROR: The exception report could not be written to logs/exceptions/.\n"
                         "* EXCEPTION: e2e boom\napp/main.rb:8:in tick"),
         }) {
        EXPECT_NE(result.err.find(said), std::string::npos) << said << "\n" << describe(result);
    }
}

} // namespace
