// Shared by the audio tests: sound files made with sox and lame at test time (one
// directory per test program, mounted as the game directory), OpenAL Soft's
// loopback device at 44.1 kHz mono so a test renders the mix itself, and the
// measurements the tests compare (frequency by zero crossings, RMS level).
#pragma once

#include <gtest/gtest.h>

#include <AL/al.h>
#include <SDL.h>

#include <cmath>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "log/log.h"
#include "support/log_lines.h"
#include "support/fs_fixture.h"

namespace audio_test {

constexpr int rate = 44100;

// The sound files every audio test may use, made once per test program.
class Sounds {
public:
    static Sounds &get()
    {
        static Sounds sounds;
        return sounds;
    }

    const std::string &dir() const { return dir_.path(); }
    const std::string &error() const { return error_; }

private:
    Sounds()
    {
        const std::string tone = "sox -q -n -r 44100 -c 1 ";
        const char *commands[] = {
            // 16-bit, 8-bit unsigned and 32-bit float WAV; Ogg; MP3 from a 16-bit WAV.
            "-b 16 {d}/tone440.wav synth 1.0 sine 440 vol 0.5",
            "-b 8 -e unsigned-integer {d}/tone440_u8.wav synth 1.0 sine 440 vol 0.5",
            "-b 32 -e floating-point {d}/tone440_f32.wav synth 1.0 sine 440 vol 0.5",
            "-b 32 -e signed-integer {d}/tone440_s32.wav synth 1.0 sine 440 vol 0.5",
            "-b 24 {d}/tone440_s24.wav synth 1.0 sine 440 vol 0.5",
            "-b 32 {d}/noise_s32.wav synth 1.0 whitenoise vol 0.5",
            "{d}/tone660.ogg synth 1.0 sine 660 vol 0.5",
            "-b 16 {d}/tone880_src.wav synth 1.0 sine 880 vol 0.5",
            "-b 16 {d}/half440.wav synth 0.5 sine 440 vol 0.5",
            "-b 16 {d}/half880.wav synth 0.5 sine 880 vol 0.5",
            "-b 16 {d}/short.wav synth 0.05 sine 440 vol 0.5",
            "-b 16 -c 2 {d}/long.wav synth 4.0 sine 440 vol 0.5",
        };
        for (const char *command : commands) {
            if (!run(tone + command)) {
                return;
            }
        }
        const std::string rest[] = {
            "lame --quiet -b 128 {d}/tone880_src.wav {d}/tone880.mp3",
            "sox -q {d}/half440.wav {d}/half880.wav {d}/halves.wav",
            "sox -q {d}/halves.wav {d}/halves.ogg",
            "lame --quiet -b 128 {d}/halves.wav {d}/halves.mp3",
            "cp {d}/tone440.wav {d}/wav_named.ogg",
            "head -c 2000 {d}/tone440.wav > {d}/trunc.wav",
            "head -c 40 {d}/tone440.wav > {d}/cut_header.wav",
            "head -c 300 {d}/tone660.ogg > {d}/trunc.ogg",
            "head -c 1500 {d}/tone880.mp3 > {d}/trunc.mp3",
            ": > {d}/empty.wav",
            "mkdir -p {d}/folder.wav",
        };
        for (const std::string &command : rest) {
            if (!run(command)) {
                return;
            }
        }
        // Random bytes under each format's name, the same every run.
        std::mt19937 random(20261213);
        for (const char *name : {"random.wav", "random.ogg", "random.mp3"}) {
            std::string bytes(24000, '\0');
            for (char &c : bytes) {
                c = static_cast<char>(random() & 0xFF);
            }
            dir_.write(name, bytes);
        }
    }

    bool run(std::string command)
    {
        for (size_t at; (at = command.find("{d}")) != std::string::npos;) {
            command.replace(at, 3, kvn_test::shell_quote(dir_.path()));
        }
        if (kvn_test::run_shell(command) != 0) {
            error_ = "fixture command failed (sox and lame are installed by scripts/install-deps.sh --test): " +
                     command;
            return false;
        }
        return true;
    }

    kvn_test::TempDir dir_;
    std::string error_;
};

// Frequency of a tone from its rising zero crossings.
inline double frequency_of(const std::vector<float> &samples)
{
    int crossings = 0;
    size_t first = 0, last = 0;
    for (size_t i = 1; i < samples.size(); i++) {
        if (samples[i - 1] < 0.0f && samples[i] >= 0.0f) {
            if (crossings == 0) {
                first = i;
            }
            last = i;
            crossings++;
        }
    }
    if (crossings < 2) {
        return 0.0;
    }
    return (crossings - 1) * double(rate) / double(last - first);
}

inline double rms_of(const std::vector<float> &samples)
{
    if (samples.empty()) {
        return 0.0;
    }
    double sum = 0.0;
    for (float s : samples) {
        sum += double(s) * s;
    }
    return std::sqrt(sum / samples.size());
}

inline std::vector<float> slice(const std::vector<float> &samples, size_t from, size_t count)
{
    from = std::min(from, samples.size());
    count = std::min(count, samples.size() - from);
    return std::vector<float>(samples.begin() + from, samples.begin() + from + count);
}

// The loopback device over the sound files; each test starts with an empty engine.
class AudioTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static bool log_started = false;
        if (!log_started) {
            log_started = log_init() != 0;
        }
        audio_set_trace_listener(hear_trace);
    }

    static std::mutex &trace_lock()
    {
        static std::mutex lock;
        return lock;
    }
    static std::vector<std::string> &traces()
    {
        static std::vector<std::string> heard;
        return heard;
    }
    static void hear_trace(const char *text)
    {
        std::lock_guard<std::mutex> hold(trace_lock());
        traces().emplace_back(text);
    }

    void SetUp() override
    {
        ASSERT_EQ(Sounds::get().error(), "");
        physfs_ = std::make_unique<kvn_test::PhysfsSession>(std::vector<std::string>{Sounds::get().dir()});
        ASSERT_TRUE(physfs_->ok()) << physfs_->error();
        ASSERT_EQ(audio_init_loopback(rate, 1), 1);
        audio_set_background_decode_budget_us(-1);  // every file at once, as in a short tick
        audio_set_stream_above_seconds(-1);          // and decoded whole
        drain_log();
    }

    void TearDown() override
    {
        audio_quit();
        audio_set_background_decode_budget_us(2000);
        audio_set_stream_above_seconds(15);
        physfs_.reset();
        drain_log();
    }

    // Mixes seconds of sound.
    static std::vector<float> render(double seconds)
    {
        std::vector<float> out(static_cast<size_t>(seconds * rate));
        audio_render(out.data(), static_cast<int32_t>(out.size()));
        return out;
    }

    // Log messages and the engine's trace messages since the last drain.
    static std::vector<std::string> drain_log()
    {
        std::vector<std::string> lines = kvn_test::take_log_messages();
        std::lock_guard<std::mutex> hold(trace_lock());
        lines.insert(lines.end(), traces().begin(), traces().end());
        traces().clear();
        return lines;
    }

    static bool logged(const std::vector<std::string> &lines, const std::string &text)
    {
        return kvn_test::any_line_contains(lines, text);
    }

    // Warnings and errors logged since the last drain (the log is drained; the
    // other messages go to *others when given).
    static std::vector<std::string> drain_warnings(std::vector<std::string> *others = nullptr)
    {
        std::vector<std::string> lines;
        log_entry *entries = log_get_entries();
        for (const log_entry *e = entries; e; e = e->next) {
            if (e->level >= log_level_warn && e->level != log_level_stdout) {
                lines.emplace_back(e->message);
            } else if (others) {
                others->emplace_back(e->message);
            }
        }
        log_free_entries(entries);
        if (others) {
            std::lock_guard<std::mutex> hold(trace_lock());
            others->insert(others->end(), traces().begin(), traces().end());
        }
        std::lock_guard<std::mutex> hold(trace_lock());
        traces().clear();
        return lines;
    }

    // Mixes seconds of sound in ticks of 1/60 s, updating every source before
    // each, as the simulation thread does; finished sources are stopped.
    static std::vector<float> play(double seconds)
    {
        std::vector<float> all;
        const size_t total = static_cast<size_t>(seconds * rate);
        while (all.size() < total) {
            update_all();
            std::vector<float> part(std::min<size_t>(rate / 60, total - all.size()));
            audio_render(part.data(), static_cast<int32_t>(part.size()));
            all.insert(all.end(), part.begin(), part.end());
        }
        return all;
    }

    static void update_all()
    {
        for (audio_source *s = audio_playlist; s; s = s->prev) {
            audio_update_source(s, 1.0f);
        }
    }

    std::unique_ptr<kvn_test::PhysfsSession> physfs_;
};

} // namespace audio_test
