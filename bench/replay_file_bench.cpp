// Reading replay files: a recording of about 800,000 inputs just under the size
// bound (mouse moves and texts), and a hostile file of one 30 MiB line. Prints
// the median time of five reads and the rate.
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "input/replay_file.h"
#include "support/bench_support.h"

namespace {

// The input names handed to the parser; the generated recording uses only textinput and
// mouse_move.
const std::string_view names[] = {"key_down_raw", "key_up_raw", "scancode_down_raw", "scancode_up_raw",
                                  "textinput", "mouse_move"};

// Only the parse is timed; its result and error text are ignored, and entries is whatever
// file.entries holds afterwards, refused input included.
double read_ms(const std::string &text, size_t *entries)
{
    replay_file file;
    std::string error;
    const auto start = std::chrono::steady_clock::now();
    replayfile_parse(text.data(), text.size(), names, &file, &error);
    const auto end = std::chrono::steady_clock::now();
    *entries = file.entries.size();
    return std::chrono::duration<double, std::milli>(end - start).count();
}

void report(const char *name, const std::string &text)
{
    std::vector<double> times;
    size_t entries = 0;
    for (int run = 0; run < 5; run++) {
        times.push_back(read_ms(text, &entries));
    }
    const double ms = kvn_bench::median(times);
    // The size is shown in MiB while the rate is decimal MB per second: bytes / 1e3 / ms, so
    // 31,457,280 bytes in 100 ms gives 314.6 MB/s.
    std::printf("%-28s %6.1f MiB  %8zu inputs  %7.1f ms  %6.1f MB/s\n", name, text.size() / 1048576.0, entries, ms,
                text.size() / 1e3 / ms);
}

} // namespace

int main()
{
    const std::string head = "replay_version 2.1\nstopped_at 400000\nseed 7\nrecorded_at now\n";
    std::string recording = head;
    // Each tick adds a mouse_move at time tick * 2 and a textinput at tick * 2 + 1, until the text
    // reaches 30 MiB.
    for (int tick = 0; recording.size() < 30u * 1024 * 1024; tick++) {
        recording += "[:mouse_move, " + std::to_string(tick % 1280) + ", " + std::to_string(tick % 720) + ", 2, " +
                     std::to_string(tick * 2) + ", " + std::to_string(tick) + "]\n";
        recording += "[:textinput, \"a\", nil, 1, " + std::to_string(tick * 2 + 1) + ", " + std::to_string(tick) +
                     "]\n";
    }
    // Repeated "1, " with no line break until past 30 MiB, closed by "1]".
    std::string line = head + "[";
    while (line.size() < 30u * 1024 * 1024) {
        line += "1, ";
    }
    line += "1]\n";
    report("recording", recording);
    report("one line (refused)", line);
    return 0;
}
