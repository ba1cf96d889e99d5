// Shipping a game in one command: scripts/package.sh makes a directory with
// the stripped engine carrying the game as a ZIP and the production marker,
// the libraries it needs in lib/ and their licences in licenses/. The sample
// game, packaged, must start, draw and exit 0 where the system's copies of
// those libraries are hidden (a private mount namespace binds /dev/null over
// each of them), and on a new player's desktop: a minimal Debian root with
// only the display, graphics and sound client libraries
// (tests/scripts/desktop_root.sh). In both places the engine of the build,
// which relies on the system's copies, must fail to start.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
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

// The sample game packaged once for every test of this program: the script
// takes a while, and nothing here changes what it made.
struct PackagedSample {
    TempDir out;
    int status = -1;
    std::string log;

    std::string package() const { return out.file(package_name); }
};

const PackagedSample &packaged_sample()
{
    static const std::unique_ptr<PackagedSample> sample = [] {
        auto made = std::make_unique<PackagedSample>();
        const std::string command = "KORVANE_ENGINE=" + shell_quote(KORVANE_EXECUTABLE) + " " +
                                    shell_quote(source("scripts/package.sh")) + " " + shell_quote(source("mygame")) +
                                    " " + shell_quote(made->out.path()) + " > " +
                                    shell_quote(made->out.file("package.log")) + " 2>&1";
        made->status = kvn_test::run_shell(command);
        made->log = kvn_test::read_os_file(made->out.file("package.log"));
        return made;
    }();
    return *sample;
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

// Every library in lib/ comes with the copyright file of the package it came
// from, whichever spelling of its path dpkg recorded (/lib or /usr/lib).
constexpr const char *licence_check_script = R"SH(
set -u
for lib in "$PKG"/lib/*; do
  name=$(basename "$lib")
  path=/usr/lib/x86_64-linux-gnu/$name
  real=$(readlink -f "$path")
  package=""
  for spelling in "$path" "$real" "${real#/usr}"; do
    package=$(dpkg-query -S "$spelling" 2>/dev/null | head -n 1 | cut -d: -f1)
    [ -n "$package" ] && break
  done
  [ -n "$package" ] || { echo "$name: no package"; continue; }
  cmp -s "/usr/share/doc/$package/copyright" "$PKG/licenses/$package.copyright" ||
    echo "$name: licenses/$package.copyright missing"
done
)SH";

TEST(Package, TheSampleGameRunsWithItsLibrariesHiddenFromTheSystem)
{
    const PackagedSample &sample = packaged_sample();
    ASSERT_EQ(sample.status, 0) << sample.log;

    const std::string package = sample.package();
    const std::string executable = package + "/mygame";
    ASSERT_TRUE(kvn_test::os_file_exists(executable));
    EXPECT_TRUE(kvn_test::os_file_exists(sample.out.file(std::string(package_name) + ".tar.gz")));
    // The engine's own libraries and what SDL links that a desktop may lack;
    // not the C runtime, not the display and sound clients, nor what those
    // link themselves (expat: the graphics drivers' own).
    for (const char *lib : {"libSDL2-2.0.so.0", "libphysfs.so.1", "libopenal.so.1", "libonig.so.5",
                            "libdecor-0.so.0", "libsndio.so.7.0"}) {
        EXPECT_TRUE(kvn_test::os_file_exists(package + "/lib/" + lib)) << lib;
    }
    for (const char *system_lib : {"libc.so.6", "libstdc++.so.6", "libX11.so.6", "libasound.so.2", "libpulse.so.0",
                                   "libexpat.so.1", "libxcb.so.1"}) {
        EXPECT_FALSE(kvn_test::os_file_exists(package + "/lib/" + system_lib)) << system_lib;
    }
    kvn_test::ProcessOptions licences;
    licences.program = "/bin/sh";
    licences.args = {"/bin/sh", "-c", licence_check_script};
    licences.env = {{"PKG", package}};
    auto licence_result = kvn_test::run_process(licences, 60000);
    EXPECT_EQ(licence_result.out, "") << describe(licence_result);
    // Stripped (no symbol table, the exports for native extensions stay) and
    // looking in lib/ beside itself.
    auto inspect = run_shell_script("readelf -S -d " + shell_quote(executable), sample.out.path());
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
    options.cwd = sample.out.path();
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

// Where the desktop roots are kept between runs: outside the source tree,
// $KORVANE_TEST_CACHE, else the user's cache directory.
std::string test_cache_directory()
{
    if (const char *dir = std::getenv("KORVANE_TEST_CACHE"); dir && dir[0] == '/') {
        return dir;
    }
    if (const char *dir = std::getenv("XDG_CACHE_HOME"); dir && dir[0] == '/') {
        return std::string(dir) + "/korvane";
    }
    const char *home = std::getenv("HOME");
    return std::string(home && home[0] == '/' ? home : "/tmp") + "/.cache/korvane";
}

// In a private mount namespace: a fresh /tmp (the cached root stays as it
// was), /proc, /dev and the X server's socket when there is a display, then as
// a player would with a clean environment: the build's engine (it must fail),
// the packaged game with the probe in a window (offscreen without a display),
// and what the game wrote copied out to $OUT.
constexpr const char *desktop_run_script = R"SH(
set -eu
mount -t tmpfs tmpfs "$ROOT/tmp"
mount -t proc proc "$ROOT/proc"
mount --rbind /dev "$ROOT/dev"
mkdir -p "$ROOT/tmp/game" "$ROOT/tmp/probe" "$ROOT/tmp/home"
cp -a "$PKG/." "$ROOT/tmp/game/"
cp "$PROBE/probe.rb" "$ROOT/tmp/probe/"
cp "$ENGINE" "$ROOT/tmp/engine"
video="SDL_VIDEODRIVER=offscreen SDL_RENDER_DRIVER=software"
if [ -n "${DISPLAY:-}" ] && [ -d /tmp/.X11-unix ]; then
  mkdir -p "$ROOT/tmp/.X11-unix"
  mount --bind /tmp/.X11-unix "$ROOT/tmp/.X11-unix"
  if [ -n "${XAUTHORITY:-}" ] && [ -f "$XAUTHORITY" ]; then
    cp "$XAUTHORITY" "$ROOT/tmp/home/.Xauthority"
  fi
  video="DISPLAY=$DISPLAY"
fi
player() {
  chroot "$ROOT" /usr/bin/env -i PATH=/usr/bin:/bin HOME=/tmp/home $video \
    SDL_AUDIODRIVER=dummy ALSOFT_DRIVERS=null /bin/sh -c "cd /tmp/game && $1"
}
echo "--- the build's engine"
player "/tmp/engine --version" 2>&1 || echo "exit $?"
echo "--- the packaged game"
status=0
player "./mygame /tmp/probe --eval probe.rb" 2>&1 || status=$?
echo "exit $status"
cp -a "$ROOT/tmp/home/." "$OUT/"
)SH";

TEST(Package, TheSampleGameStartsOnANewPlayersDesktop)
{
    const PackagedSample &sample = packaged_sample();
    ASSERT_EQ(sample.status, 0) << sample.log;

    // The root is made at most once per cache (a few minutes); bounded by the
    // script's own time limit on debootstrap.
    kvn_test::ProcessOptions make_root;
    make_root.program = source("tests/scripts/desktop_root.sh");
    make_root.args = {make_root.program, test_cache_directory()};
    kvn_test::ProcessResult made = kvn_test::run_process(make_root, 1800000);
    if (made.exit_status == 77) {
        GTEST_SKIP() << "no new player's desktop to start the game on: " << made.err;
    }
    ASSERT_EQ(made.exit_status, 0) << describe(made);
    const std::string root = made.out.substr(0, made.out.find('\n'));

    TempDir probe;
    probe.write("probe.rb", kvn_scripts::probe_rb(20, "  puts \"regexp: #{$~[1]}\" if \"lib-ok\" =~ /-(\\w+)/\n"));
    TempDir home;
    kvn_test::ProcessOptions options;
    options.program = "/usr/bin/unshare";
    options.args = {options.program, "-m", "--propagation", "private", "/bin/sh", "-c", desktop_run_script};
    options.env = {{"ROOT", root}, {"PKG", sample.package()}, {"PROBE", probe.path()},
                   {"ENGINE", KORVANE_EXECUTABLE}, {"OUT", home.path()}};
    kvn_test::ProcessResult result = kvn_test::run_process(options, kvn_e2e::run_timeout_ms);

    ASSERT_EQ(result.exit_status, 0) << describe(result);
    const size_t game_part = result.out.find("--- the packaged game");
    ASSERT_NE(game_part, std::string::npos) << describe(result);
    EXPECT_NE(result.out.substr(0, game_part).find("error while loading shared libraries"), std::string::npos)
        << "the root has the libraries the game bundles: it is no new player's machine\n" << describe(result);
    EXPECT_NE(result.out.find("exit 0", game_part), std::string::npos) << describe(result);
    EXPECT_NE(result.out.find("mygame: tick 0,", game_part), std::string::npos) << describe(result);
    EXPECT_NE(result.out.find("regexp: ok", game_part), std::string::npos) << describe(result);
    const std::string data = home.file(".local/share/Korvane Works/My Game");
    if (std::getenv("DISPLAY")) {
        EXPECT_NE(kvn_test::read_os_file(data + "/logs/mygame.log").find("[Render] SDL video backend: x11"),
                  std::string::npos)
            << kvn_test::read_os_file(data + "/logs/mygame.log");
    }
    kvn_scripts::Screenshot shot = kvn_scripts::load_screenshot(data + "/probe.png");
    ASSERT_TRUE(shot.ok()) << describe(result);
    EXPECT_EQ(shot.check(5, 5, 18, 22, 38), "");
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
