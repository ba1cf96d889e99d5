// Any bytes as a replay file and as its FILE.hashes: the reader refuses or
// takes them, and what it takes holds together (every entry names an input it
// was given, its texts lie inside the text store, the by-tick index is a
// permutation in tick and order), and the hashes come in whole slots, none
// past the bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "input/replay_file.h"

namespace {

const std::string_view names[] = {"key_down_raw", "key_up_raw", "scancode_down_raw", "scancode_up_raw",
                                  "textinput", "mouse_move", "mouse_wheel", "finger_down"};

void check(bool condition)
{
    if (!condition) {
        abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const char *text = reinterpret_cast<const char *>(data);
    replay_file file;
    std::string error;
    if (replayfile_parse(text, size, names, &file, &error)) {
        check(file.version == "2.0" || file.version == "2.1");
        check(file.by_tick.size() == file.entries.size());
        std::vector<bool> seen(file.entries.size(), false);
        for (size_t i = 0; i < file.by_tick.size(); i++) {
            const uint32_t index = file.by_tick[i];
            check(index < file.entries.size() && !seen[index]);
            seen[index] = true;
            if (i > 0) {
                const replay_entry &a = file.entries[file.by_tick[i - 1]];
                const replay_entry &b = file.entries[index];
                check(a.tick < b.tick || (a.tick == b.tick && a.order <= b.order));
            }
        }
        for (const replay_entry &entry : file.entries) {
            check(entry.name < sizeof names / sizeof names[0]);
            check(entry.value_count == 2 || entry.value_count == 3);
            check(entry.count <= entry.value_count);
            for (int v = 0; v < entry.value_count; v++) {
                const replay_value &value = entry.values[v];
                if (value.kind == replay_value_kind::text) {
                    check(value.text.length <= replayfile_max_text);
                    check(uint64_t(value.text.offset) + value.text.length <= file.texts.size());
                }
            }
            const replay_tick_range range = replayfile_tick(file, entry.tick);
            check(range.begin < range.end && range.end <= file.by_tick.size());
        }
    } else {
        check(!error.empty() && error.size() < 1024);
        check(file.entries.empty());
    }

    std::string hashes;
    bool has_mouse = false;
    double x = 0;
    double y = 0;
    if (replayfile_parse_hashes(text, size, 1000, &hashes, &has_mouse, &x, &y)) {
        check(hashes.size() % 16 == 0);
        check(hashes.size() / 16 <= 1001);
    } else {
        check(hashes.empty());
    }
    return 0;
}
