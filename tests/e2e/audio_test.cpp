// Sound from the real executable: what OpenAL Soft's wave writer captured while a
// game played two tones one after the other, and a game that uses args.audio on
// a machine where no sound device opens (and asks for a file that is missing).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>

#include "e2e/e2e_fixture.h"

using kvn_e2e::describe;
using kvn_e2e::Installation;

namespace {

constexpr int wait_ms = 60000;
constexpr int capture_rate = 44100;

// The 16-bit mono samples of a WAV file, as floats.
std::vector<float> wav_samples(const std::string &bytes)
{
    std::vector<float> samples;
    size_t at = 12;
    while (at + 8 <= bytes.size()) {
        uint32_t size = 0;
        std::memcpy(&size, bytes.data() + at + 4, 4);
        if (bytes.compare(at, 4, "data") == 0) {
            size_t end = std::min(bytes.size(), at + 8 + size);
            for (size_t i = at + 8; i + 1 < end; i += 2) {
                int16_t v = 0;
                std::memcpy(&v, bytes.data() + i, 2);
                samples.push_back(v / 32768.0f);
            }
            break;
        }
        at += 8 + size + (size & 1);
    }
    return samples;
}

// Per 10 ms window: silence (0) or the tone's frequency from its zero crossings.
std::vector<double> window_frequencies(const std::vector<float> &samples)
{
    constexpr size_t window = capture_rate / 100;
    std::vector<double> out;
    for (size_t start = 0; start + window <= samples.size(); start += window) {
        double sum = 0.0;
        int crossings = 0;
        size_t first = 0, last = 0;
        for (size_t i = start; i < start + window; i++) {
            sum += double(samples[i]) * samples[i];
            if (i > start && samples[i - 1] < 0.0f && samples[i] >= 0.0f) {
                first = crossings == 0 ? i : first;
                last = i;
                crossings++;
            }
        }
        const bool tone = std::sqrt(sum / window) >= 0.02 && crossings >= 2;
        out.push_back(tone ? (crossings - 1) * double(capture_rate) / double(last - first) : 0.0);
    }
    return out;
}

struct Segment {
    double start_s;
    double length_s;
};

// The longest run of windows near the given frequency. A window where one tone
// stops holds only part of a wave, and its crossings may count as another
// tone's frequency: such a stray window is not a tone.
std::optional<Segment> find_tone(const std::vector<double> &windows, double hz)
{
    std::optional<Segment> longest;
    for (size_t i = 0; i < windows.size();) {
        size_t end = i;
        while (end < windows.size() && std::abs(windows[end] - hz) <= hz * 0.06) {
            end++;
        }
        if (end > i && (!longest || (end - i) / 100.0 > longest->length_s)) {
            longest = Segment{i / 100.0, (end - i) / 100.0};
        }
        i = end > i ? end : i + 1;
    }
    return longest;
}

} // namespace

// Decoded whole, and streamed on the janitor as music is.
TEST(Audio, WaveWriterCapturesTwoTonesAtTheirTicks)
{
    for (const char *stream_above_s : {"15", "0"}) {
        SCOPED_TRACE(std::string("audio.stream_above_s ") + stream_above_s);
        Installation install;
        std::string game = install.write_game("game",
            // The second tone starts twenty ticks after the first one's entry is
            // gone, that is after the mixer has played it to its end; the game
            // quits twenty ticks after the second one's entry is gone.
            "def tick args\n"
            "  s = args.state\n"
            "  t = s.tick_count\n"
            "  if t == 30\n"
            "    args.audio[:low] = { input: 'sounds/low.wav' }\n"
            "  elsif t > 30 && !args.audio.key?(:low) && !args.audio.key?(:high)\n"
            "    s.quiet ||= t\n"
            "    if t == s.quiet + 20\n"
            "      if s.high_started\n"
            "        $kor.request_quit\n"
            "      else\n"
            "        args.audio[:high] = { input: 'sounds/high.ogg' }\n"
            "        s.high_started = true\n"
            "        s.quiet = nil\n"
            "      end\n"
            "    end\n"
            "  end\n"
            "end\n");
        ASSERT_EQ(kvn_test::run_shell("mkdir -p " + kvn_test::shell_quote(game + "/sounds") + " && sox -q -n -r 44100 -c 1 -b 16 " +
                                      kvn_test::shell_quote(game + "/sounds/low.wav") + " synth 0.25 sine 440 vol 0.5 && " +
                                      "sox -q -n -r 44100 -c 1 " + kvn_test::shell_quote(game + "/sounds/high.ogg") +
                                      " synth 0.25 sine 880 vol 0.5"),
                  0);
        const std::string capture = install.file("capture.wav");
        const std::string conf = install.write("alsoft.conf", "[general]\ndrivers=wave\nchannels=mono\n"
                                                              "sample-type=int16\nfrequency=44100\n[wave]\nfile=" +
                                                                  capture + "\n");
        kvn_test::ProcessOptions options = install.options({game, "--set", "audio.stream_above_s", stream_above_s});
        options.env.push_back({"ALSOFT_CONF", conf});
        options.unset_env.push_back("ALSOFT_DRIVERS");  // the environment would win over the file's drivers
        auto result = kvn_test::run_process(options, wait_ms);
        ASSERT_EQ(result.exit_status, 0) << describe(result);

        std::vector<double> windows = window_frequencies(wav_samples(kvn_test::read_os_file(capture)));
        ASSERT_GT(windows.size(), 100u) << describe(result);
        std::optional<Segment> low = find_tone(windows, 440), high = find_tone(windows, 880);
        ASSERT_TRUE(low && high) << describe(result);
        // Each tone whole, and the second after the first has ended: the mixer
        // (the wave writer mixes in real time on its own thread, and on a busy
        // machine falls behind and catches up) played the first to its end
        // before the game started the second.
        EXPECT_NEAR(low->length_s, 0.25, 0.03) << describe(result);
        EXPECT_NEAR(high->length_s, 0.25, 0.03) << describe(result);
        EXPECT_GE(high->start_s, low->start_s + low->length_s - 0.02) << describe(result);
        // Nothing else sounded: silence before, between and after.
        int other = 0;
        for (double hz : windows) {
            other += hz != 0.0 && std::abs(hz - 440) > 440 * 0.06 && std::abs(hz - 880) > 880 * 0.06;
        }
        EXPECT_LE(other, 4);  // the windows where one tone starts or stops
    }
}

TEST(Audio, NoSoundDeviceStillRunsTheGame)
{
    Installation install;
    std::string game = install.write_game("game",
        "def tick args\n"
        "  t = args.state.tick_count\n"
        "  if t == 1\n"
        "    args.audio[:beep] = { input: 'sounds/beep.wav' }\n"
        "    args.audio[:music] = { input: 'sounds/beep.wav', looping: true, gain: 0.5 }\n"
        "    args.audio[:gen] = { input: [1, 8000, -> { [0.0] * 80 }] }\n"
        "  end\n"
        "  args.audio[:missing] = { input: 'sounds/missing.wav' } if t == 3 || t == 4\n"
        "  puts \"e2e length #{args.audio[:beep][:length]}\" if t == 2\n"
        "  if t == 40\n"
        "    puts \"e2e keys #{args.audio.keys.inspect}\"\n"
        "    puts \"e2e music #{args.audio[:music].key?(:cptr)}\"\n"
        "    $kor.request_quit\n"
        "  end\n"
        "end\n");
    ASSERT_EQ(kvn_test::run_shell("mkdir -p " + kvn_test::shell_quote(game + "/sounds") + " && sox -q -n -r 44100 -c 1 -b 16 " +
                                  kvn_test::shell_quote(game + "/sounds/beep.wav") + " synth 0.2 sine 440"),
              0);
    kvn_test::ProcessOptions options = install.options({game});
    // ALSA with a card that does not exist: it complains at length while
    // OpenAL tries it, on any machine.
    options.env.push_back({"ALSOFT_DRIVERS", "alsa"});
    options.env.push_back({"ALSA_CARD", "korvane_no_such_card"});
    options.env.push_back({"SDL_AUDIODRIVER", "no-such-driver"});
    options.unset_env.push_back("ALSOFT_LOGLEVEL");
    auto result = kvn_test::run_process(options, wait_ms);
    EXPECT_EQ(result.exit_status, 0) << describe(result);
    // Said once, in the engine's words; nothing from the sound libraries, and a
    // missing sound is one line saying so (however often the game asks for it).
    auto lines_with = [](const std::string &text, const std::string &part) {
        int count = 0;
        for (size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) {
            count++;
        }
        return count;
    };
    EXPECT_EQ(lines_with(result.out, "No sound device could be opened"), 1) << describe(result);
    EXPECT_EQ(lines_with(result.err, "ALSA lib"), 0) << describe(result);
    EXPECT_EQ(lines_with(result.err, "AL lib"), 0) << describe(result);
    EXPECT_EQ(lines_with(result.out, "[Audio]"), 2) << describe(result);
    EXPECT_EQ(lines_with(result.out, "Can't play the sound file 'sounds/missing.wav': no such file."), 1)
        << describe(result);
    // Sounds keep their timing without a device: the beep ended and went, the
    // music loops, the stream plays on.
    EXPECT_NE(result.out.find("e2e length 0.2"), std::string::npos) << describe(result);
    EXPECT_NE(result.out.find("e2e keys [:music, :gen]"), std::string::npos) << describe(result);
    EXPECT_NE(result.out.find("e2e music true"), std::string::npos) << describe(result);
}
