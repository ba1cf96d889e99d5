// Replay files of input recording, read into plain records: the header
// (replay_version 2.0 or 2.1, stopped_at, seed, recorded_at) and one record per
// input, each a Ruby array literal such as [:key_down_raw, 32, 0, 2, 5, 12]
// (input, values, how many values count, order, tick), plus the frame hashes
// kept beside a replay (FILE.hashes). The reading is one pass over the text,
// bounded in size, and makes no script objects: an input's name is matched
// against the caller's list of input names, never turned into a Symbol, and a
// value is nil, true, false, an integer, a float or a text. The recorder
// (replay_binding.cpp, FFI::ReplayFile) calls it on the simulation thread;
// nothing here touches the interpreter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Larger files are refused unread: hours of recorded input fit well below it.
constexpr size_t replayfile_max_bytes = 32u * 1024 * 1024;
// A text longer than this is no input an engine delivers (the system's text
// events hold 32 bytes).
constexpr size_t replayfile_max_text = 4096;

enum class replay_value_kind : uint8_t { nil, is_false, is_true, integer, number, text };

struct replay_value {
    replay_value_kind kind = replay_value_kind::nil;
    union {
        int64_t integer = 0;
        double number;
        struct {
            uint32_t offset;   // into replay_file::texts
            uint32_t length;
        } text;
    };
};

struct replay_entry {
    int64_t order = 0;
    int64_t tick = 0;
    replay_value values[3];
    uint16_t name = 0;          // index into the names given to replayfile_parse
    uint8_t value_count = 0;    // values written in the record: 2 or 3
    uint8_t count = 0;          // values the input method takes, 0..value_count
};

struct replay_file {
    std::string version;        // "2.0" or "2.1"
    bool has_seed = false;
    int64_t seed = 0;
    int64_t stopped_at = 0;
    bool has_recorded_at = false;
    std::string recorded_at;
    std::vector<replay_entry> entries;   // in file order
    std::vector<uint32_t> by_tick;       // entry indices by tick, then order
    std::string texts;                   // the text values, one after another
};

// Reads a replay file. names are the inputs a record may name (a 2.0 file's
// w, a, s and d key records also press their scancodes, so the names
// "scancode_down_raw" and "scancode_up_raw" should be among them). Returns 1 on
// success; 0 with *error set to the reason, which quotes the first 80
// characters of the line it concerns.
int replayfile_parse(const char *text, size_t length, std::span<const std::string_view> names, replay_file *out,
                     std::string *error);

// The entries of one tick: a range of replay_file::by_tick.
struct replay_tick_range {
    size_t begin = 0;
    size_t end = 0;
};
replay_tick_range replayfile_tick(const replay_file &file, int64_t tick);

// FILE.hashes: "frame_hashes 1", "mouse X Y", then "TICK HASH" lines, a hash
// being 16 characters. hashes receives one 16-character slot per tick
// 0..highest tick read ("----------------" where none was), ticks above
// max_tick ignored. Returns 0 when the text is not a hash file.
int replayfile_parse_hashes(const char *text, size_t length, int64_t max_tick, std::string *hashes,
                            bool *has_mouse, double *mouse_x, double *mouse_y);
