// A new game in one command: scripts/new-game.sh makes a directory that runs,
// draws its hero, passes its own tests under --test, and carries the name it
// was given; it never writes into a directory that already has files.
#include <gtest/gtest.h>

#include <string>

#include "e2e/e2e_fixture.h"
#include "scripts/probe.h"

using kvn_e2e::describe;
using kvn_e2e::Installation;
using kvn_test::shell_quote;

namespace {

std::string new_game_command(const std::string &args)
{
    return shell_quote(std::string(KORVANE_SOURCE_DIR) + "/scripts/new-game.sh") + " " + args;
}

TEST(NewGame, MakesAGameThatRunsDrawsAndPassesItsTests)
{
    Installation install;
    const std::string game = install.file("Star Dodger");
    ASSERT_EQ(kvn_test::run_shell(new_game_command(shell_quote(game) + " 'Stars & Co' >/dev/null")), 0);

    const std::string metadata = kvn_test::read_os_file(game + "/metadata/game_metadata.txt");
    EXPECT_NE(metadata.find("\ngameid=star-dodger\n"), std::string::npos) << metadata;
    EXPECT_NE(metadata.find("\ngametitle=Stars & Co\n"), std::string::npos) << metadata;
    for (const char *file : {"app/main.rb", "sprites/hero.png", "sounds/blip.wav", "tests/main_test.rb"}) {
        EXPECT_TRUE(kvn_test::os_file_exists(game + "/" + file)) << file;
    }

    auto tests = kvn_test::run_process(install.options({game, "--test", "tests/main_test.rb"}),
                                       kvn_e2e::run_timeout_ms);
    EXPECT_EQ(tests.exit_status, 0) << describe(tests);
    // Among them: Space pressed on the very first tick beeps.
    EXPECT_NE(tests.out.find("3 passed, 0 failed"), std::string::npos) << describe(tests);

    install.write("Star Dodger/probe.rb", kvn_scripts::probe_rb(10));
    auto run = kvn_test::run_process(install.options({game, "--eval", "probe.rb"}), kvn_e2e::run_timeout_ms);
    ASSERT_EQ(run.exit_status, 0) << describe(run);
    EXPECT_EQ(run.out.find("EXCEPTION"), std::string::npos) << describe(run);
    kvn_scripts::Screenshot shot = kvn_scripts::load_screenshot(game + "/probe.png");
    ASSERT_TRUE(shot.ok()) << describe(run);
    EXPECT_EQ(shot.check(10, 10, 40, 44, 60), "");    // the background colour
    EXPECT_EQ(shot.check(656, 376, 240, 150, 50), "");  // the middle of the hero, 64x64 at (624, 344)
}

TEST(NewGame, LeavesAnExistingDirectoryAlone)
{
    kvn_test::TempDir dir;
    dir.write("taken/notes.txt", "mine");
    EXPECT_EQ(kvn_test::run_shell(new_game_command(shell_quote(dir.file("taken")) + " 2>/dev/null")), 1);
    EXPECT_FALSE(kvn_test::os_file_exists(dir.file("taken/app/main.rb")));
    EXPECT_EQ(kvn_test::read_os_file(dir.file("taken/notes.txt")), "mine");
    EXPECT_EQ(kvn_test::run_shell(new_game_command("2>/dev/null")), 2);  // no directory given
}

} // namespace
