/*
 * Reads the command line for start-up. startup_answer_info_switch looks for --version or --help
 * before any game directory, and when it finds one it prints the answer and exits the process.
 * startup_scan_command_line records the game directory and --production. It hands the window,
 * headless and --set switches to the registry as cvar_set calls, so a name that is not registered
 * yet is kept pending. startup_join_arguments packs every argument into one fixed-size string for
 * the framework, whatever the scan made of them.
 */
#include "engine/command_line.h"

#include <SDL.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "config/cvar.h"
#include "common/version.h"
#include "fs/searchpath.h"

namespace {
// Each argument is counted with its trailing space, and the joined text is kept to at most 253
// bytes, so the terminator still fits in the 255-byte buffer.
constexpr size_t argument_text_limit = 253;

// The README of the engine's source, when this executable is a build inside it
// (<source>/<build directory>/korvane, the source holding README.md and
// docs/); empty otherwise. A shipped game names nothing, whatever lies around
// it: its players have no use for a path on the developer's machine.
std::string source_readme(const char *argv0)
{
    if (searchpath_executable_has_archive(argv0)) {
        return {};
    }
    char *base = SDL_GetBasePath();
    if (!base) {
        return {};
    }
    // SDL_GetBasePath ends with a separator, so appending "../" names the directory above the
    // executable's.
    const std::string source = std::string(base) + "../";
    SDL_free(base);
    char resolved[PATH_MAX];
    // Both files must be present for the directory to count as the engine's source tree; realpath
    // gives the README an absolute path without the "..".
    if (access((source + "docs/command-line.md").c_str(), R_OK) != 0 ||
        !realpath((source + "README.md").c_str(), resolved)) {
        return {};
    }
    return resolved;
}

// The name the user typed for the executable, without its directory.
const char *program_name(const char *argv0)
{
    // Example: "/usr/local/bin/korvane" gives "korvane". Only '/' counts as a separator.
    if (!argv0 || argv0[0] == '\0') {
        return "korvane";
    }
    const char *slash = SDL_strrchr(argv0, '/');
    return slash ? slash + 1 : argv0;
}
} // namespace

int startup_join_arguments(char *buffer, int argc, char **argv)
{
    // Zeroed first so that the first strlcat appends to an empty string.
    SDL_memset(buffer, 0, startup_argument_buffer_size);
    size_t total = 0;
    int left_out = 0;
    for (int i = 0; i < argc; i++) {
        const char *argument = argv[i] ? argv[i] : "";
        // total also grows for arguments that are left out, so once it passes the limit every
        // later argument is left out too. Example: with 250 bytes used, "abc" brings it to 254 and
        // is dropped.
        total += SDL_strlen(argument) + 1;
        if (total > argument_text_limit) {
            SDL_Log("WARNING: ARGV is too long. The following argument will not be sent over: %s.", argument);
            left_out++;
            continue;
        }
        SDL_strlcat(buffer, argument, startup_argument_buffer_size);
        SDL_strlcat(buffer, " ", startup_argument_buffer_size);
    }
    return left_out;
}

int startup_info_switch(int argc, char **argv)
{
    // Leading dashes are stripped, so "-version" and "---help" also match. The first of the two
    // found decides, and other switches before the game directory are passed over here.
    for (int i = 1; i < argc; i++) {
        const char *argument = argv[i];
        if (!argument || argument[0] != '-') {
            return 0;  // the game directory: later switches belong to the game
        }
        while (*argument == '-') {
            argument++;
        }
        if (SDL_strcmp(argument, "version") == 0) {
            return 1;
        }
        if (SDL_strcmp(argument, "help") == 0) {
            return 2;
        }
    }
    return 0;
}

void startup_answer_info_switch(int argc, char **argv)
{
    const int which = startup_info_switch(argc, argv);
    if (which == 1) {
        printf("korvane %s (build %s, %s %s)\n", korvane_version, korvane_build_id, korvane_build_date,
               korvane_build_time);
    } else if (which == 2) {
        const char *name = program_name(argc > 0 ? argv[0] : nullptr);
        printf("Usage: %s [game-dir] [switches]\n"
               "       %s --version | --help\n"
               "\n"
               "Runs the game in game-dir: a directory with app/main.rb and metadata/game_metadata.txt.\n"
               "Without one, mygame/ beside the executable or a game appended to the executable.\n"
               "Switches come after the game directory:\n"
               "  --fullscreen | --windowed   start full screen or in a window\n"
               "  --set NAME VALUE            set a cvar, for example --set log.level spam\n"
               "  --eval FILE [--no-tick]     load FILE once the game is loaded (--no-tick: then quit)\n"
               "  --test FILE                 run the test_ methods in FILE, then quit\n"
               "  --production                run as a shipped game would\n"
               "  --speed N, --scale S        simulation steps per tick, window scale\n"
               "  --record [--seed N]         record the inputs, random numbers seeded with N (100)\n"
               "  --replay FILE [--verify]    replay a recording; --verify: check that every tick draws\n"
               "                              what it drew when recorded\n",
               name, name);
        const std::string readme = source_readme(argc > 0 ? argv[0] : nullptr);
        if (!readme.empty()) {
            printf("\nThe README explains set-up, the game layout and shipping: %s\n", readme.c_str());
        }
    } else {
        return;
    }
    fflush(stdout);
    exit(0);
}

int startup_scan_command_line(int argc, char **argv, startup_command_line *out)
{
    *out = {};
    for (int i = 1; i < argc; i++) {
        const char *argument = argv[i];
        if (!argument) {
            continue;
        }
        // Only the first non-dash argument becomes the game directory; later ones, such as the
        // values of --eval or --speed, are skipped.
        if (argument[0] != '-') {
            if (!out->game_dir) {
                out->game_dir = argument;
            }
            continue;
        }
        // Nothing has been applied yet at this point, because any earlier switch would have
        // stopped the scan here.
        if (!out->game_dir) {
            out->switch_before_game = 1;
            return 0;
        }
        while (*argument == '-') {
            argument++;
        }
        if (SDL_strcmp(argument, "fullscreen") == 0) {
            cvar_set("renderer.fullscreen", "true");
        } else if (SDL_strcmp(argument, "windowed") == 0) {
            cvar_set("renderer.fullscreen", "false");
        } else if (SDL_strcmp(argument, "no-tick") == 0 || SDL_strcmp(argument, "test") == 0) {
            cvar_set("renderer.start_headless", "true");
        } else if (SDL_strcmp(argument, "production") == 0) {
            out->production = 1;
        } else if (SDL_strcmp(argument, "set") == 0) {
            if (i + 2 >= argc) {
                break;  // a --set without its name and value ends the scan
            }
            // Stepping past the name and value keeps a value such as "-1" from being read as a
            // switch.
            cvar_set(argv[i + 1], argv[i + 2]);
            i += 2;
        }
        // "eval" and unknown switches only reach the framework.
    }
    return 1;
}
