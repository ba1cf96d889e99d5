// Saved game state lives in the write directory (beside the executable in a
// development build, the player's directory in a production build), never in
// the game's folder, and is read back from there; a save that an earlier build
// left in the game folder is still read when the write directory has none.
#include <gtest/gtest.h>

#include <dirent.h>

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

} // namespace
