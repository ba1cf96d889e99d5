/*
 * Helpers the benchmark programs call directly: whole-file write and read through stdio, POSIX
 * shell quoting, a median, a scratch game directory built with those file helpers, and synthetic
 * SDL key and mouse events put on SDL's event queue.
 */
#include "bench_support.h"

#include <algorithm>
#include <cstdio>

#include <sys/stat.h>

namespace kvn_bench {

bool write_file(const std::string &path, const std::string &contents)
{
    FILE *file = fopen(path.c_str(), "wb");
    if (!file) {
        return false;
    }
    // ok is combined with the close result because stdio may hold bytes until fclose, and that
    // close can fail on its own.
    bool ok = fwrite(contents.data(), 1, contents.size(), file) == contents.size();
    return fclose(file) == 0 && ok;
}

std::string read_file(const std::string &path)
{
    std::string bytes;
    if (FILE *file = fopen(path.c_str(), "rb")) {
        char buffer[65536];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, file)) > 0) {
            bytes.append(buffer, n);
        }
        fclose(file);
    }
    return bytes;
}

std::string shell_quote(const std::string &text)
{
    std::string quoted = "'";
    for (char c : text) {
        // Each quote ends the quoted run, adds an escaped quote and starts a new run, so it's
        // becomes 'it'\''s'.
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    // For an even count this is the upper of the two middle values: {1,2,3,4} gives values[2] = 3;
    // no values give 0.
    return values.empty() ? 0.0 : values[values.size() / 2];
}

std::string make_game_dir(const std::string &prefix, const std::string &main_rb, const std::string &gameid)
{
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    // mkdtemp replaces the XXXXXX in pattern's own buffer, so pattern then holds the real
    // directory name.
    if (!mkdtemp(pattern.data())) {
        return "";
    }
    const std::string &root = pattern;
    mkdir((root + "/app").c_str(), 0755);
    mkdir((root + "/metadata").c_str(), 0755);
    // The mkdir results are not checked; a missing directory shows up as a failed write. An
    // unreadable font gives an empty font.ttf without making ok false.
    bool ok = write_file(root + "/app/main.rb", main_rb) &&
              write_file(root + "/metadata/game_metadata.txt",
                         "devid=bench\ndevtitle=Bench\ngameid=" + gameid + "\ngametitle=" + gameid + "\nversion=1.0\n") &&
              write_file(root + "/font.ttf", read_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
    return ok ? root : "";
}

void push_key(Uint32 type, SDL_Keycode sym, SDL_Scancode scancode)
{
    SDL_Event event{};
    event.type = type;
    // The key state is derived from the event type: pressed for a key-down event, released for
    // anything else.
    event.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    event.key.keysym.sym = sym;
    event.key.keysym.scancode = scancode;
    SDL_PushEvent(&event);
}

void push_motion(int x, int y)
{
    SDL_Event event{};
    event.type = SDL_MOUSEMOTION;
    event.motion.x = x;
    event.motion.y = y;
    event.motion.xrel = 1;
    event.motion.yrel = 1;
    SDL_PushEvent(&event);
}

}  // namespace kvn_bench
