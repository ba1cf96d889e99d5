// What the scripts' tests run inside a game without changing it: a file given
// to --eval that wraps the game's tick, takes a screenshot of the logical
// screen on a given tick and quits once it is written; and reading pixels of
// that screenshot in the game's coordinates (origin at the bottom left).
#pragma once

#include <lodepng.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace kvn_scripts {

inline std::string probe_rb(int shot_tick, const std::string &extra = "")
{
    return "$probe_ticks = 0\n"
           "class Object\n"
           "  alias_method :__probed_tick__, :tick\n"
           "end\n"
           "def tick args\n"
           "  __probed_tick__ args\n"
           "  $probe_ticks += 1\n"
           "  args.outputs.screenshots << { x: 0, y: 0, w: 1280, h: 720, path: \"probe.png\" } if $probe_ticks == " +
           std::to_string(shot_tick) + "\n" + extra +
           "  $kor.request_quit if $probe_ticks > " + std::to_string(shot_tick) +
           " && ($kor.ffi_file.stat(\"probe.png\") || $probe_ticks > 600)\n"
           "end\n";
}

struct Screenshot {
    unsigned width = 0, height = 0;
    std::vector<unsigned char> rgba;

    bool ok() const { return width > 0; }

    // Empty when the pixel at logical (x, y) is within 3 of the colour, else what is there.
    std::string check(int x, int y, int r, int g, int b) const
    {
        double scale = width / 1280.0;
        int col = static_cast<int>(x * scale);
        int row = static_cast<int>(height) - 1 - static_cast<int>(y * scale);
        const unsigned char *p = &rgba[(static_cast<size_t>(row) * width + col) * 4];
        if (std::abs(p[0] - r) <= 3 && std::abs(p[1] - g) <= 3 && std::abs(p[2] - b) <= 3) {
            return "";
        }
        return "(" + std::to_string(x) + ", " + std::to_string(y) + ") is " + std::to_string(p[0]) + ", " +
               std::to_string(p[1]) + ", " + std::to_string(p[2]) + ", not " + std::to_string(r) + ", " +
               std::to_string(g) + ", " + std::to_string(b);
    }
};

inline Screenshot load_screenshot(const std::string &path)
{
    Screenshot shot;
    std::vector<unsigned char> file;
    if (lodepng::load_file(file, path) != 0 || file.empty() ||
        lodepng::decode(shot.rgba, shot.width, shot.height, file) != 0) {
        shot.width = shot.height = 0;
    }
    return shot;
}

} // namespace kvn_scripts
