// The replay-file reader against hostile files: whatever the text, it is read
// in one pass and either refused with a short reason or taken, with memory in
// proportion to the file, and nothing in it becomes a name the caller did not
// give. The recorder's own texts (and the messages it shows) are tested with
// the framework (tests/framework/recording_test.rb).
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "input/replay_file.h"

namespace {

// The names a file may use for its inputs; an entry's name is its index here, so key_down_raw is
// 0, textinput 4, mouse_move 5 and mouse_wheel 6.
const std::string_view input_names[] = {"key_down_raw", "key_up_raw", "scancode_down_raw", "scancode_up_raw",
                                         "textinput", "mouse_move", "mouse_wheel"};

// Header shared by the cases; stopped_at 100 and seed 7 are what the large test checks after a
// good reading.
const std::string head = "replay_version 2.1\nstopped_at 100\nseed 7\nrecorded_at now\n";

bool read(const std::string &text, replay_file *file, std::string *error)
{
    // Only a return of 1 counts as taken; any other value is treated as a refusal.
    return replayfile_parse(text.data(), text.size(), input_names, file, error) == 1;
}

// Appends whole pieces until the text has at least the given bytes, so it may run past the bound
// by less than one piece; the reserve covers that overshoot.
std::string repeated(const std::string &piece, size_t bytes)
{
    std::string text;
    text.reserve(bytes + piece.size());
    while (text.size() < bytes) {
        text += piece;
    }
    return text;
}

TEST(ReplayFile, HostileFilesAreRefusedWithAShortReason)
{
    struct Case {
        const char *name;
        std::string text;
        const char *reason;
    };
    // Each case is refused for the reason quoted beside it. The first one adds a head to at least
    // replayfile_max_bytes of entries, so it is always above the bound, and 20u << 20 is 20 MiB.
    const Case cases[] = {
        {"over the size bound", head + repeated("[:mouse_move, 1, 2, 2, 1, 0]\n", replayfile_max_bytes),
         "larger than 32 MiB"},
        {"one line of 20 MiB", head + "[" + repeated("1, ", 20u << 20) + "1]\n", "Expected 6 or 7 values"},
        {"a text of 20 MiB", head + "[:textinput, \"" + repeated("x", 20u << 20) + "\", nil, 1, 1, 0]\n",
         "longer than 4096 bytes"},
        {"an unterminated text", head + "[:textinput, \"open, nil, 1, 1, 0]\n", "I don't know how to parse"},
        {"a name that is no input", head + "[:exit!, 0, nil, 1, 1, 0]\n", ":exit! in [:exit!"},
        {"a quoted name that is no input", head + "[:\"system\", \"rm\", nil, 1, 1, 0]\n", "is not an input event"},
        {"a code point past Unicode", head + "[:textinput, \"\\u{7fffffff}\", nil, 1, 1, 0]\n",
         "I don't know how to parse"},
        {"a number too long", head + "[:key_down_raw, 99999999999999999999999, 0, 2, 1, 0]\n",
         "a number does not fit"},
        {"words for order and tick", head + "[:key_down_raw, 1, 0, 2, one, two]\n", "must be numbers"},
        {"no version", "stopped_at 5\n[:key_down_raw, 1, 0, 2, 1, 0]\n", "not compatible"},
        {"a binary file", std::string("\x7f" "ELF\x02\x01\x01\0\0\0", 10) + repeated("\xff\xfe", 1000),
         "not compatible"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        replay_file file;
        std::string error;
        EXPECT_FALSE(read(c.text, &file, &error));
        // The reason is searched for, not matched whole, and it must stay under 400 bytes even
        // when the bad line is 20 MiB long.
        EXPECT_NE(error.find(c.reason), std::string::npos) << error.substr(0, 300);
        EXPECT_LT(error.size(), 400u) << "the reason quotes the line's start only";
        // A refused file keeps no entries from the part read before the fault.
        EXPECT_TRUE(file.entries.empty());
    }
}

TEST(ReplayFile, SixHundredThousandInputsAreReadAndHandedOutByTick)
{
    // Written out of order within each tick: a tick's entries come by order.
    std::string text = head;
    // Four entries per tick, so 150000 ticks give the 600000 entries checked below.
    const int ticks = 150000;  // 28 MiB, below the bound
    for (int tick = 0; tick < ticks; tick++) {
        // Each tick owns orders tick*4+1 to tick*4+4, written in the order +2, +1, +3, +4 so that
        // reading has to sort them back.
        const int order = tick * 4;
        text += "[:mouse_move, " + std::to_string(tick) + ", 2, 2, " + std::to_string(order + 2) + ", " +
                std::to_string(tick) + "]\n";
        text += "[:key_down_raw, 32, 0, 2, " + std::to_string(order + 1) + ", " + std::to_string(tick) + "]\n";
        text += "[:textinput, :\"sym_" + std::to_string(tick) + "\", nil, 1, " + std::to_string(order + 3) + ", " +
                std::to_string(tick) + "]\n";
        text += "[:mouse_wheel, 0.5, -1.25, true, 3, " + std::to_string(order + 4) + ", " + std::to_string(tick) +
                "]\n";
    }
    replay_file file;
    std::string error;
    ASSERT_TRUE(read(text, &file, &error)) << error;
    EXPECT_EQ(file.entries.size(), 600000u);
    EXPECT_EQ(file.stopped_at, 100);
    EXPECT_TRUE(file.has_seed);
    EXPECT_EQ(file.seed, 7);

    // The range indexes by_tick, which in turn indexes entries; for tick 123456 the orders must
    // run 493825 to 493828.
    const replay_tick_range range = replayfile_tick(file, 123456);
    ASSERT_EQ(range.end - range.begin, 4u);
    std::vector<int> names;
    for (size_t i = range.begin; i < range.end; i++) {
        const replay_entry &entry = file.entries[file.by_tick[i]];
        EXPECT_EQ(entry.tick, 123456);
        EXPECT_EQ(entry.order, 123456 * 4 + 1 + static_cast<int64_t>(i - range.begin));
        names.push_back(entry.name);
    }
    // Sorted by order: key_down_raw (0), mouse_move (5), textinput (4), mouse_wheel (6).
    EXPECT_EQ(names, (std::vector<int>{0, 5, 4, 6}));
    // A Symbol among the values stays text: nothing in a file is interned.
    const replay_entry &text_entry = file.entries[file.by_tick[range.begin + 2]];
    ASSERT_EQ(text_entry.values[0].kind, replay_value_kind::text);
    // Text values are offset and length into the file's one texts buffer, not separate strings.
    EXPECT_EQ(file.texts.substr(text_entry.values[0].text.offset, text_entry.values[0].text.length), "sym_123456");
    const replay_entry &wheel = file.entries[file.by_tick[range.begin + 3]];
    // The wheel line has seven values: three event values, then 3 as the count, then order and
    // tick.
    EXPECT_EQ(wheel.value_count, 3);
    EXPECT_EQ(wheel.count, 3);
    EXPECT_EQ(wheel.values[1].number, -1.25);
    EXPECT_EQ(wheel.values[2].kind, replay_value_kind::is_true);
    // Ticks run 0 to 149999, so 150000 and -1 both give an empty range.
    EXPECT_EQ(replayfile_tick(file, ticks).begin, replayfile_tick(file, ticks).end);
    EXPECT_EQ(replayfile_tick(file, -1).begin, replayfile_tick(file, -1).end);
}

TEST(ReplayFile, HashFilesAreBoundedByTheirLengthAndTheReplay)
{
    struct Case {
        const char *name;
        std::string text;
        int64_t max_tick;
        int ok;
        std::string hashes;
    };
    const std::string a = "0123456789abcdef";
    const std::string none = "----------------";
    // Hashes come back as one 16-character hash per tick, with a run of dashes for a tick that has
    // none; ticks past max_tick are dropped, so a huge tick number gives an empty result instead
    // of a huge one.
    const Case cases[] = {
        {"two ticks and a gap", "frame_hashes 1\nmouse 3 4.5\n0 " + a + "\n2 " + a + "\n", 10, 1, a + none + a},
        {"a tick past the replay", "frame_hashes 1\n0 " + a + "\n5 " + a + "\n", 3, 1, a},
        {"a tick far past the file", "frame_hashes 1\n999999999999 " + a + "\n", INT64_MAX, 1, ""},
        {"not a hash file", "hashes\n0 " + a + "\n", 10, 0, ""},
        {"short hashes", "frame_hashes 1\n0 0123\n", 10, 1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from "stale" shows that the output is overwritten on every call, even when the
        // file is refused.
        std::string hashes = "stale";
        bool has_mouse = false;
        double x = 0;
        double y = 0;
        EXPECT_EQ(replayfile_parse_hashes(c.text.data(), c.text.size(), c.max_tick, &hashes, &has_mouse, &x, &y),
                  c.ok);
        EXPECT_EQ(hashes, c.hashes);
    }
}

} // namespace
