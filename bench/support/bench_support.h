// What the benchmark programs share: whole files written and read, a shell
// quote, a median, a throwaway game directory, and window-system events
// pushed as if a player pressed keys and moved the mouse.
#pragma once

#include <SDL.h>

#include <string>
#include <vector>

namespace kvn_bench {

bool write_file(const std::string &path, const std::string &contents);
// The file's bytes; empty when it cannot be read.
std::string read_file(const std::string &path);
// text in single quotes for a POSIX shell.
std::string shell_quote(const std::string &text);
double median(std::vector<double> values);

// A new game directory under /tmp named after prefix: app/main.rb holding
// main_rb, metadata naming the game gameid, and the system's sans font as
// font.ttf. Empty when it could not be made.
std::string make_game_dir(const std::string &prefix, const std::string &main_rb, const std::string &gameid);

void push_key(Uint32 type, SDL_Keycode sym, SDL_Scancode scancode);
void push_motion(int x, int y);

}  // namespace kvn_bench
