// Any arguments (the input split at zero bytes): the scan finds the game
// directory and applies --set NAME VALUE to cvars of every type, a --set cut
// short ends the scan, and the argument string for the framework stays within
// its buffer.
#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/cvar.h"
#include "engine/command_line.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::quiet_log();
    if (size > 4096) {
        return -1;
    }
    std::vector<std::string> words{"korvane"};
    std::string current;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            words.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    words.push_back(current);
    std::vector<char *> argv;
    for (std::string &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    cvar_quit();
    char *text = nullptr;
    int32_t i = 0, b = 0, fullscreen = 0, headless = 0;
    uint32_t u = 0;
    float f = 0;
    cvar_register_string("f.string", "a string", &text, "default");
    cvar_register_int("f.int", "an int", &i, 3);
    cvar_register_uint("f.uint", "a uint", &u, 4);
    cvar_register_float("f.float", "a float", &f, 0.5f);
    cvar_register_bool("f.bool", "a bool", &b, 1);
    cvar_register_bool("renderer.fullscreen", "fullscreen", &fullscreen, 0);
    cvar_register_bool("renderer.start_headless", "headless", &headless, 0);

    startup_command_line line{};
    startup_scan_command_line(static_cast<int>(words.size()), argv.data(), &line);
    if (line.game_dir && line.game_dir[0] == '-') {
        abort();  // a switch is never taken for the game directory
    }
    char buffer[startup_argument_buffer_size + 64];
    std::memset(buffer, 0x5A, sizeof buffer);
    startup_join_arguments(buffer, static_cast<int>(words.size()), argv.data());
    if (std::memchr(buffer, 0, startup_argument_buffer_size) == nullptr ||
        buffer[startup_argument_buffer_size] != 0x5A) {
        abort();  // unterminated, or written past its buffer
    }
    cvar_quit();
    fuzz::drain_log();
    return 0;
}
