// Shipping a game in one command: scripts/package.sh makes a directory with
// the stripped engine carrying the game as a ZIP and the production marker,
// and the libraries it needs in lib/. The sample game, packaged, must start,
// draw and exit 0 where the system's copies of those libraries are hidden (a
// private mount namespace binds /dev/null over each of them; the engine of
// the build, which relies on them, must then fail to start).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/e2e_fixture.h"
#include "scripts/probe.h"

using kvn_e2e::describe;
using kvn_e2e::Installation;
using kvn_test::shell_quote;
using kvn_test::TempDir;

namespace {

const char *package_name = "mygame-0.1-linux-x86_64";

std::string source(const std::string &relative)
{
    return std::string(KORVANE_SOURCE_DIR) + "/" + relative;
}

kvn_test::ProcessResult run_shell_script(const std::string &script, const std::string &cwd)
{
    kvn_test::ProcessOptions options;
    options.program = "/bin/sh";
    options.args = {"/bin/sh", "-c", script};
    options.cwd = cwd;
    return kvn_test::run_process(options, 180000);
}

// How to enter a private mount namespace here: as root, or as a user mapped
// to root in a user namespace; empty when neither is allowed.
std::string unshare_command()
{
    for (const char *command : {"unshare -m --propagation private", "unshare -r -m --propagation private"}) {
        if (kvn_test::run_shell(std::string(command) + " true >/dev/null 2>&1") == 0) {
            return command;
        }
    }
    return "";
}

// Binds /dev/null over every system copy of the libraries in $PKG/lib, runs
// the build's engine (it must fail), then the packaged game with the probe.
constexpr const char *hidden_run_script = R"SH(
set -u
for lib in "$PKG"/lib/*; do
  name=$(basename "$lib")
  for path in $(ldconfig -p | awk -v n="$name" '$1 == n { print $NF }') \
              /lib/x86_64-linux-gnu/"$name" /usr/lib/x86_64-linux-gnu/"$name" /lib/"$name" /usr/lib/"$name"; do
    [ -e "$path" ] || continue
    mount --bind /dev/null "$(readlink -f "$path")" || { echo "cannot hide $path"; exit 90; }
  done
done
echo "--- the build's engine"
"$ENGINE" --no-such-switch 2>&1 | head -n 3
echo "--- the packaged game"
cd "$PKG" && exec ./mygame "$PROBE" --eval probe.rb
)SH";

TEST(Package, TheSampleGameRunsWithItsLibrariesHiddenFromTheSystem)
{
    TempDir out;
    const std::string command = "KORVANE_ENGINE=" + shell_quote(KORVANE_EXECUTABLE) + " " +
                                shell_quote(source("scripts/package.sh")) + " " + shell_quote(source("mygame")) +
                                " " + shell_quote(out.path()) + " > " + shell_quote(out.file("package.log")) + " 2>&1";
    ASSERT_EQ(kvn_test::run_shell(command), 0) << kvn_test::read_os_file(out.file("package.log"));

    const std::string package = out.file(package_name);
    const std::string executable = package + "/mygame";
    ASSERT_TRUE(kvn_test::os_file_exists(executable));
    EXPECT_TRUE(kvn_test::os_file_exists(out.file(std::string(package_name) + ".tar.gz")));
    for (const char *lib : {"libSDL2-2.0.so.0", "libphysfs.so.1", "libopenal.so.1", "libonig.so.5"}) {
        EXPECT_TRUE(kvn_test::os_file_exists(package + "/lib/" + lib)) << lib;
    }
    for (const char *system_lib : {"libc.so.6", "libstdc++.so.6", "libX11.so.6", "libasound.so.2"}) {
        EXPECT_FALSE(kvn_test::os_file_exists(package + "/lib/" + system_lib)) << system_lib;
    }
    // Stripped (no symbol table, the exports for native extensions stay) and
    // looking in lib/ beside itself.
    auto inspect = run_shell_script("readelf -S -d " + shell_quote(executable), out.path());
    EXPECT_EQ(inspect.out.find(".symtab"), std::string::npos) << inspect.out;
    EXPECT_NE(inspect.out.find(".dynsym"), std::string::npos) << inspect.out;
    EXPECT_NE(inspect.out.find("(RPATH)              Library rpath: [$ORIGIN/lib]"), std::string::npos)
        << inspect.out;

    const std::string unshare = unshare_command();
    if (unshare.empty()) {
        GTEST_SKIP() << "no private mount namespace can be made here (unshare -m and unshare -r -m both refused)";
    }
    Installation install;
    TempDir probe;
    probe.write("probe.rb", kvn_scripts::probe_rb(20, "  puts \"regexp: #{$~[1]}\" if \"lib-ok\" =~ /-(\\w+)/\n"));
    kvn_test::ProcessOptions options = install.options({});
    options.program = "/bin/sh";
    options.args = {"/bin/sh", "-c", unshare + " /bin/sh -c " + shell_quote(hidden_run_script)};
    options.env.push_back({"PKG", package});
    options.env.push_back({"PROBE", probe.path()});
    options.env.push_back({"ENGINE", KORVANE_EXECUTABLE});
    options.cwd = out.path();
    kvn_test::ProcessResult result = kvn_test::run_process(options, kvn_e2e::run_timeout_ms);

    ASSERT_EQ(result.exit_status, 0) << describe(result);
    const size_t game_part = result.out.find("--- the packaged game");
    ASSERT_NE(game_part, std::string::npos) << describe(result);
    EXPECT_NE(result.out.substr(0, game_part).find("error while loading shared libraries"), std::string::npos)
        << "the system's libraries were not hidden: the build's engine still started\n" << describe(result);
    EXPECT_NE(result.out.find("mygame: tick 0,", game_part), std::string::npos) << describe(result);
    // Oniguruma, loaded at run time, came from lib/ too.
    EXPECT_NE(result.out.find("regexp: ok", game_part), std::string::npos) << describe(result);

    // A production build: what it writes goes to the player's data directory.
    const std::string data = install.xdg() + "/Korvane Works/My Game";
    EXPECT_TRUE(kvn_test::os_file_exists(data + "/logs/mygame.log"));
    kvn_scripts::Screenshot shot = kvn_scripts::load_screenshot(data + "/probe.png");
    ASSERT_TRUE(shot.ok()) << "no screenshot in " << data << "\n" << describe(result);
    // The backdrop's checkerboard in the bottom-left corner, under the movers.
    EXPECT_EQ(shot.check(5, 5, 18, 22, 38), "");
    EXPECT_EQ(shot.check(45, 5, 24, 30, 52), "");
}

TEST(Package, RefusesWhatIsNotAGameDirectory)
{
    TempDir dir;
    dir.write("notagame/readme.txt", "hello");
    dir.write("noid/app/main.rb", "def tick args; end\n");
    dir.write("noid/metadata/game_metadata.txt", "gametitle=No Id\n");
    struct Case {
        const char *game;
        const char *message;
    };
    for (const Case &c : {Case{"notagame", "has no app/main.rb"}, Case{"noid", "has no gameid"}}) {
        auto result = run_shell_script("KORVANE_ENGINE=" + shell_quote(KORVANE_EXECUTABLE) + " " +
                                           shell_quote(source("scripts/package.sh")) + " " + c.game + " out",
                                       dir.path());
        EXPECT_EQ(result.exit_status, 1) << c.game << describe(result);
        EXPECT_NE(result.err.find(c.message), std::string::npos) << c.game << describe(result);
        EXPECT_FALSE(kvn_test::os_file_exists(dir.file("out"))) << c.game;
    }
}

} // namespace
