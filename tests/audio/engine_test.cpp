// The audio engine on OpenAL Soft's loopback device: what each kind of source
// mixes, decoder choice by content, the seek rule, pausing, streams that drain or
// starve, the buffer cache, and files decoded in the background.
#include <atomic>
#include <cstring>
#include <functional>

#include "audio_fixture.h"
#include "common/janitor.h"

namespace audio_test {
namespace {

// Builds a file request with unit gain and pitch. The `{}` zero-fills every other field, so
// playtime is 0 and the request is neither looping nor paused until a test changes it.
audio_source file_request(const char *path)
{
    audio_source request{};
    request.kind = audio_kind_file;
    request.path = path;
    request.gain = 1.0f;
    request.pitch = 1.0f;
    return request;
}

// The request only points at the caller's samples. Each test keeps its vector in scope until the
// source is stopped. `count` is the number of floats across all channels, not frames.
audio_source static_request(const float *samples, int32_t count, int32_t channels, int32_t frequency)
{
    audio_source request{};
    request.kind = audio_kind_static;
    request.samples = samples;
    request.sample_count = count;
    request.channels = channels;
    request.frequency = frequency;
    request.gain = 1.0f;
    request.pitch = 1.0f;
    return request;
}

// Blocks for a dynamic source from a test's function; null ends the stream.
struct Feeder {
    // Called with the number of earlier calls, starting at 0. Returning null tells the engine the
    // stream has ended. Returning a pointer to an empty vector gives a block of zero samples.
    std::function<std::vector<float> *(int call)> next;
    // Tests assert on this count to see how many blocks the engine asked for, for example two at
    // the start of a dynamic source.
    int calls = 0;
    std::vector<std::vector<float>> given;
};

// Matches the engine's callback shape. It hands out a fresh SDL_malloc'd copy of the block each
// time instead of the test's own vector, and writes the sample count through `count`.
float *feed(void *userdata, int *count)
{
    auto *feeder = static_cast<Feeder *>(userdata);
    // The post-increment makes the test's function see 0 on the first call, 1 on the second, and
    // so on.
    std::vector<float> *block = feeder->next(feeder->calls++);
    // The end of the stream returns null and leaves `*count` untouched.
    if (!block) {
        return nullptr;
    }
    // The extra float keeps the allocation from ever being zero bytes. An empty block therefore
    // still comes back as a pointer with a count of 0, which the starvation test relies on to tell
    // "no sound yet" from "end".
    auto *copy = static_cast<float *>(SDL_malloc(sizeof(float) * (block->size() + 1)));
    // Skipped for an empty vector, whose `data()` need not point anywhere usable.
    if (!block->empty()) {
        std::memcpy(copy, block->data(), sizeof(float) * block->size());
    }
    *count = static_cast<int>(block->size());
    return copy;
}

// Dynamic sources here are always mono. The rate defaults to the fixture's mixing rate, so one
// sample of a block is one sample of the mix.
audio_source dynamic_request(Feeder *feeder, int32_t frequency = rate)
{
    audio_source request{};
    request.kind = audio_kind_dynamic;
    request.callback = feed;
    request.userdata = feeder;
    request.channels = 1;
    request.frequency = frequency;
    request.gain = 1.0f;
    request.pitch = 1.0f;
    return request;
}

// Reads OpenAL's own state for the source (AL_INITIAL, AL_PLAYING, AL_PAUSED or AL_STOPPED), which
// the engine's flags don't show.
ALint state_of(const audio_source *source)
{
    ALint state = 0;
    alGetSourcei(source->source, AL_SOURCE_STATE, &state);
    return state;
}

using EngineTest = AudioTest;

// Each format, decoded whole and streamed.
TEST_F(EngineTest, EachFileFormatPlaysItsTone)
{
    // Each file and the tone frequency it must produce. The last entry is an Ogg file with a .wav
    // name.
    struct Case {
        const char *path;
        double hz;
    } cases[] = {
        {"tone440.wav", 440}, {"tone440_u8.wav", 440}, {"tone440_f32.wav", 440},
        {"tone440_s24.wav", 440}, {"tone440_s32.wav", 440},
        {"tone660.ogg", 660}, {"tone880.mp3", 880},
        {"wav_named.ogg", 440},  // content decides, not the name
    };
    // The first pass sets the stream threshold to -1 and the second to 0. The check below expects
    // no stream object at -1 and a stream at 0, so every file is tried both decoded whole and
    // streamed.
    for (int streamed : {0, 1}) {
        audio_set_stream_above_seconds(streamed ? 0 : -1);
        for (const Case &c : cases) {
            // Names the file and the mode in any failure message from this iteration.
            SCOPED_TRACE(std::string(c.path) + (streamed ? " streamed" : " whole"));
            audio_source request = file_request(c.path);
            audio_source *source = audio_play_source(&request, 1.0f);
            ASSERT_NE(source, nullptr);
            EXPECT_EQ(source->stream != nullptr, streamed == 1);
            // The tolerance is 0.06 s, because an MP3's length comes in whole frames.
            EXPECT_NEAR(source->duration, 1.0, 0.06);  // MP3 frames round the length
            // Slices are (start, count). This skips the first 2000 samples and measures 18000 of
            // the rendered 0.5 s, which stays inside the tone.
            std::vector<float> mixed = play(0.5);
            EXPECT_NEAR(frequency_of(slice(mixed, 2000, 18000)), c.hz, c.hz * 0.01);
            // A sine of peak 0.5 has an RMS of 0.5/√2 ≈ 0.354, so every format must come out at
            // half scale.
            EXPECT_NEAR(rms_of(slice(mixed, 2000, 18000)), 0.5 / std::sqrt(2.0), 0.03);
            audio_stop_source(source);
            // Stopping the only source unlinks it, leaving the playlist empty.
            EXPECT_EQ(audio_playlist, nullptr);
        }
        // The engine is reopened on the loopback device at the fixture's rate so the streamed pass
        // starts from an empty cache.
        audio_quit();  // empties the cache
        ASSERT_EQ(audio_init_loopback(rate, 1), 1);
    }
    // A 32-bit WAV of noise is a WAV like any other (it was once taken for MP3).
    audio_source noise = file_request("noise_s32.wav");
    audio_source *source = audio_play_source(&noise, 1.0f);
    ASSERT_NE(source, nullptr);
    // A WAV's length is exact, so here the tolerance is 1e-4 s rather than the MP3 allowance.
    EXPECT_NEAR(source->duration, 1.0, 1e-4);
    EXPECT_GT(rms_of(play(0.2)), 0.1);
    audio_stop_source(source);
}

// A file that can't be played is one warning naming it and saying why, and is
// looked at again (and refused again, silently) on its next request.
TEST_F(EngineTest, FileThatCantPlayIsOneWarningWithTheReason)
{
    // Each unplayable file and the reason the warning must give.
    struct Case {
        const char *path;
        const char *why;
    } cases[] = {
        {"missing.wav", "no such file"},
        {"folder.wav", "it is a directory, not a file"},
        {"empty.wav", "the file is empty"},
        {"cut_header.wav", "the WAV file holds no sound data (damaged or cut short)"},
        {"trunc.ogg", "the Ogg Vorbis data is damaged or cut short"},
        {"random.wav", "not a WAV, Ogg Vorbis or MP3 file"},
        {"random.ogg", "not a WAV, Ogg Vorbis or MP3 file"},
        {"random.mp3", "not a WAV, Ogg Vorbis or MP3 file"},
    };
    // Each failure is checked both for a file decoded whole and for a streamed one, since the two
    // find the problem at different points.
    for (int streamed : {0, 1}) {
        audio_set_stream_above_seconds(streamed ? 0 : -1);
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.path) + (streamed ? " streamed" : " whole"));
            audio_source request = file_request(c.path);
            // A whole decode is refused here with null. A stream may come back as a source that is
            // already finished and failed.
            audio_source *source = audio_play_source(&request, 1.0f);
            // A stream finds out while opening, which happens here without janitor workers.
            if (source) {
                EXPECT_TRUE(source->finished && source->failed);
                audio_stop_source(source);
            }
            std::vector<std::string> warnings = drain_warnings();
            // On a count mismatch, the message shows the first and last warning to help see what
            // was said.
            ASSERT_EQ(warnings.size(), 1u) << (warnings.empty() ? "" : warnings[0] + " | " + warnings.back());
            EXPECT_EQ(warnings[0], std::string("Can't play the sound file '") + c.path + "': " + c.why + ".");
            // A second request for the same bad path must look at the file again. It produces no
            // warning, but the "Load new audio file:" log line shows the result of the first try
            // was not cached.
            source = audio_play_source(&request, 1.0f);
            if (source) {
                audio_stop_source(source);
            }
            std::vector<std::string> others;
            EXPECT_EQ(drain_warnings(&others).size(), 0u);
            EXPECT_TRUE(logged(others, "Load new audio file:"));  // not cached
        }
        // After quitting and reopening, the engine may warn about these files again in the next
        // pass.
        audio_quit();  // forgets what was reported
        ASSERT_EQ(audio_init_loopback(rate, 1), 1);
    }
    EXPECT_EQ(audio_playlist, nullptr);
}

// A WAV or MP3 cut short still yields a source whose length is what survived, between 0 and 0.1 s.
TEST_F(EngineTest, TruncatedFilesPlayWhatTheyHold)
{
    for (const char *path : {"trunc.wav", "trunc.mp3"}) {
        SCOPED_TRACE(path);
        audio_source request = file_request(path);
        audio_source *source = audio_play_source(&request, 1.0f);
        ASSERT_NE(source, nullptr);
        EXPECT_GT(source->duration, 0.0f);
        EXPECT_LT(source->duration, 0.1f);
        audio_stop_source(source);
    }
}

TEST_F(EngineTest, GainPitchAndMasterVolume)
{
    // Plays the 440 Hz tone with the given gain, pitch and master volume, then measures 8000
    // samples from sample 2000 of a 0.3 s render. It returns the pair (RMS, frequency).
    auto measure = [](float gain, float pitch, float volume) {
        audio_source request = file_request("tone440.wav");
        request.gain = gain;
        request.pitch = pitch;
        audio_source *source = audio_play_source(&request, volume);
        std::vector<float> mixed = slice(render(0.3), 2000, 8000);
        audio_stop_source(source);
        return std::pair{rms_of(mixed), frequency_of(mixed)};
    };
    auto [full_level, full_hz] = measure(1.0f, 1.0f, 1.0f);
    // A gain or master volume of zero must give exact silence, not just a small level.
    EXPECT_EQ(measure(0.0f, 1.0f, 1.0f).first, 0.0);
    EXPECT_EQ(measure(1.0f, 1.0f, 0.0f).first, 0.0);
    // Gain and volume scale amplitude linearly: 0.5 halves the RMS, for example from about 0.354
    // to about 0.177.
    EXPECT_NEAR(measure(0.5f, 1.0f, 1.0f).first / full_level, 0.5, 0.01);
    EXPECT_NEAR(measure(1.0f, 1.0f, 0.5f).first / full_level, 0.5, 0.01);
    // A pitch of 2 doubles the frequency, for example 440 Hz to about 880 Hz, within 2%.
    EXPECT_NEAR(measure(1.0f, 2.0f, 1.0f).second, 2 * full_hz, full_hz * 0.02);
}

// The engine seeks only when the game writes a position that differs from the one it last wrote
// back. A requested position is clamped to the sound's length.
TEST_F(EngineTest, SeekRule)
{
    // halves.wav: 0.5 s of 440 Hz, then 0.5 s of 880 Hz.
    audio_source request = file_request("halves.wav");
    request.playtime = 0.5f;
    audio_source *source = audio_play_source(&request, 1.0f);
    ASSERT_NE(source, nullptr);
    // `last_playtime` records the position that was actually applied at the start.
    EXPECT_EQ(source->last_playtime, 0.5f);
    // Starting at 0.5 s puts playback in the second half, so the first audible tone is 880 Hz.
    EXPECT_NEAR(frequency_of(slice(render(0.2), 500, 6000)), 880, 9);

    // A position written back unchanged does not seek; a new one does.
    audio_update_source(source, 1.0f);
    const float read_back = source->playtime;
    EXPECT_NEAR(read_back, 0.7, 0.02);
    // The test leaves `playtime` as the engine wrote it, so the next update does not seek. The
    // position simply advances another 0.1 s to about 0.8.
    render(0.1);
    audio_update_source(source, 1.0f);
    EXPECT_NEAR(source->playtime, 0.8, 0.02);
    // 0.1 differs from the value written back, so this update seeks into the first half, where the
    // tone is 440 Hz.
    source->playtime = 0.1f;
    audio_update_source(source, 1.0f);
    EXPECT_NEAR(frequency_of(slice(render(0.2), 500, 6000)), 440, 5);
    audio_stop_source(source);

    // A position at or past the end ends a sound that does not loop.
    struct Clamp {
        float asked;
        int looping;
        float applied;
        bool ends;
    } clamps[] = {{5.0f, 0, 1.0f, true}, {5.0f, 1, 0.0f, false}, {1.0f, 0, 1.0f, true},
                  {-2.0f, 0, 0.0f, false}, {NAN, 0, 0.0f, false}};
    for (const Clamp &c : clamps) {
        SCOPED_TRACE(c.asked);
        request.playtime = c.asked;
        request.looping = c.looping;
        source = audio_play_source(&request, 1.0f);
        EXPECT_EQ(source->last_playtime, c.applied);
        EXPECT_EQ(source->finished != 0, c.ends);
        // A sound that ends at once must be silent from the first render. One that plays must be
        // audible.
        EXPECT_EQ(rms_of(render(0.05)) > 0.1, !c.ends);
        audio_stop_source(source);
    }
}

// Setting a position past the end while a sound plays ends it at that update,
// for a file decoded whole, a streamed one and samples given by the game.
TEST_F(EngineTest, PositionPastTheEndEndsThePlayingSound)
{
    // One second of a constant 0.25 in mono at the mixing rate.
    std::vector<float> samples(rate, 0.25f);
    for (int kind = 0; kind < 3; kind++) {
        SCOPED_TRACE(kind);
        // Kind 0 is a file decoded whole, kind 1 the same file streamed, and kind 2 the game's own
        // samples.
        audio_set_stream_above_seconds(kind == 1 ? 0 : -1);
        audio_source request = kind == 2 ? static_request(samples.data(), rate, 1, rate) : file_request("halves.wav");
        audio_source *source = audio_play_source(&request, 1.0f);
        ASSERT_NE(source, nullptr);
        EXPECT_GT(rms_of(play(0.1)), 0.1);
        // 5.0 s is past the 1 s length of both halves.wav and the samples, so the update must end
        // the sound.
        source->playtime = 5.0f;
        audio_update_source(source, 1.0f);
        EXPECT_TRUE(source->finished);
        EXPECT_EQ(rms_of(render(0.2)), 0.0);
        audio_stop_source(source);
    }
}

// A paused request creates the OpenAL source but does not start it, so its state stays AL_INITIAL.
TEST_F(EngineTest, PausedRequestIsHeldThenStartsWhereAsked)
{
    audio_source request = file_request("halves.wav");
    request.paused = 1;
    request.playtime = 0.5f;
    audio_source *source = audio_play_source(&request, 1.0f);
    EXPECT_EQ(state_of(source), AL_INITIAL);
    audio_update_source(source, 1.0f);
    // Updating a paused source neither makes sound nor marks it finished.
    EXPECT_EQ(rms_of(render(0.1)), 0.0);
    EXPECT_FALSE(source->finished);

    // Unpausing starts playback at the 0.5 s held since the request, so the tone heard is 880 Hz.
    source->paused = 0;
    audio_update_source(source, 1.0f);
    EXPECT_EQ(state_of(source), AL_PLAYING);
    EXPECT_NEAR(frequency_of(slice(render(0.2), 500, 6000)), 880, 9);

    source->paused = 1;
    audio_update_source(source, 1.0f);
    EXPECT_EQ(state_of(source), AL_PAUSED);
    // While paused, the position written back does not move, even though 0.2 s of mix is rendered.
    const float held_at = source->playtime;
    render(0.2);
    audio_update_source(source, 1.0f);
    EXPECT_EQ(source->playtime, held_at);
    audio_stop_source(source);
}

// short.wav ends within the 0.1 s rendered. The update sets `finished`, but the source stays on
// the playlist until audio_stop_source.
TEST_F(EngineTest, FileSourceFinishesAndTheCallerStopsIt)
{
    audio_source request = file_request("short.wav");
    audio_source *source = audio_play_source(&request, 1.0f);
    render(0.1);
    audio_update_source(source, 1.0f);
    EXPECT_TRUE(source->finished);
    EXPECT_EQ(audio_playlist, source);  // removal is the caller's
    audio_stop_source(source);
}

// Requests for one path share one decoded buffer entry but each gets its own OpenAL source.
TEST_F(EngineTest, SamePathSharesOneBuffer)
{
    audio_source request = file_request("tone440.wav");
    audio_source *first = audio_play_source(&request, 1.0f);
    audio_source *second = audio_play_source(&request, 1.0f);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->buffer_entry, second->buffer_entry);
    EXPECT_NE(first->source, second->source);
    // The newest source heads the playlist and links back to older ones through `prev`.
    EXPECT_EQ(audio_playlist, second);
    EXPECT_EQ(second->prev, first);
    EXPECT_TRUE(logged(drain_log(), "Loaded a .wav file"));

    // Stopping the older source unlinks it without disturbing the newer one, which keeps playing
    // at the tone's level (RMS ≈ 0.354 > 0.3).
    audio_stop_source(first);
    EXPECT_EQ(second->prev, nullptr);
    EXPECT_EQ(state_of(second), AL_PLAYING);
    EXPECT_GT(rms_of(render(0.1)), 0.3);
    // A third request hits the cache: nothing is decoded again.
    audio_source *third = audio_play_source(&request, 1.0f);
    EXPECT_FALSE(logged(drain_log(), "Loaded a .wav file"));
    audio_stop_source(third);
    audio_stop_source(second);
}

TEST_F(EngineTest, StaticProceduralSource)
{
    // The count is in floats across channels, and duration = count / channels / frequency in whole
    // frames. For example, 800/1/800 = 1 s and 1600/2/800 = 1 s. 801 floats in stereo make 400
    // whole frames, which is exactly 0.5 s, so the odd float adds nothing. A count of 0 gives 0 s.
    struct Duration {
        int32_t count, channels;
        float seconds;
    } durations[] = {{800, 1, 1.0f}, {1600, 2, 1.0f}, {801, 2, 0.5f}, {0, 2, 0.0f}};
    std::vector<float> zeros(1600, 0.0f);
    for (const Duration &d : durations) {
        SCOPED_TRACE(d.count);
        audio_source request = static_request(zeros.data(), d.count, d.channels, 800);
        audio_source *source = audio_play_source(&request, 1.0f);
        ASSERT_NE(source, nullptr);
        EXPECT_EQ(source->duration, d.seconds);
        audio_stop_source(source);
    }

    // The samples come out as given (a mono source in the middle of a mono mix).
    std::vector<float> ramp(441);
    for (size_t i = 0; i < ramp.size(); i++) {
        ramp[i] = -0.5f + float(i) / ramp.size();
    }
    audio_source request = static_request(ramp.data(), int32_t(ramp.size()), 1, rate);
    audio_source *source = audio_play_source(&request, 1.0f);
    std::vector<float> mixed = render(0.02);
    // One mono source in a mono mix at unit gain must come out sample for sample, checked every 40
    // samples within 1e-4.
    for (size_t i = 0; i < ramp.size(); i += 40) {
        EXPECT_NEAR(mixed[i], ramp[i], 1e-4) << i;
    }
    // Just past the ramp's end the mix is silent: the sound does not repeat.
    EXPECT_EQ(mixed[ramp.size() + 10], 0.0f);
    audio_update_source(source, 1.0f);
    EXPECT_TRUE(source->finished);
    audio_stop_source(source);

    // An empty sound ends at once, looping or not.
    for (int32_t looping : {0, 1}) {
        audio_source empty = static_request(zeros.data(), 0, 1, rate);
        empty.looping = looping;
        audio_source *source = audio_play_source(&empty, 1.0f);
        ASSERT_NE(source, nullptr);
        render(0.01);
        audio_update_source(source, 1.0f);
        EXPECT_TRUE(source->finished) << looping;
        audio_stop_source(source);
    }

    // Each case makes a static request with a count of 4 but one bad field: 0 or 3 channels, a
    // frequency of 0, or no samples. Every one must be refused with null.
    struct Bogus {
        int32_t channels, frequency;
        bool null_samples;
    } bogus[] = {{0, 800, false}, {3, 800, false}, {1, 0, false}, {1, 800, true}};
    for (const Bogus &b : bogus) {
        audio_source bad = static_request(b.null_samples ? nullptr : zeros.data(), 4, b.channels, b.frequency);
        EXPECT_EQ(audio_play_source(&bad, 1.0f), nullptr);
    }
    audio_source unknown = file_request("tone440.wav");
    // A kind outside the known ones is refused with null and logged.
    unknown.kind = 7;
    EXPECT_EQ(audio_play_source(&unknown, 1.0f), nullptr);
    EXPECT_TRUE(logged(drain_log(), "unknown audio source input type?!"));
}

TEST_F(EngineTest, DynamicSourcePlaysItsBlocksAndDrains)
{
    // Two blocks of 0.1 s (a constant level each), then the end.
    std::vector<float> a(4410, 0.25f), b(4410, -0.5f);
    Feeder feeder;
    feeder.next = [&](int call) -> std::vector<float> * { return call == 0 ? &a : call == 1 ? &b : nullptr; };
    audio_source request = dynamic_request(&feeder);
    audio_source *source = audio_play_source(&request, 1.0f);
    ASSERT_NE(source, nullptr);
    // The engine queues two blocks when the source starts, so the feeder has been called twice.
    EXPECT_EQ(feeder.calls, 2);
    // A dynamic source has no known length, so its duration reads 0.
    EXPECT_EQ(source->duration, 0.0f);
    std::vector<float> mixed = render(0.15);
    // Sample 100 falls in the first block and sample 4510 in the second, each with its own
    // constant level.
    EXPECT_NEAR(mixed[100], 0.25f, 1e-4);
    EXPECT_NEAR(mixed[4410 + 100], -0.5f, 1e-4);

    // After 0.15 s the first block has been used up. Refilling it makes the third call, which
    // returns null: the source drains but is not finished while the second block is still queued.
    audio_update_source(source, 1.0f);  // the first block played: its refill gets null
    EXPECT_EQ(feeder.calls, 3);
    EXPECT_TRUE(source->draining);
    EXPECT_FALSE(source->finished);
    mixed = render(0.1);  // the queued second block still plays out
    EXPECT_NEAR(mixed[100], -0.5f, 1e-4);
    // Rendering ends 0.25 s in, 0.05 s after the second block ran out, so the last sample is
    // silent.
    EXPECT_EQ(mixed.back(), 0.0f);
    audio_update_source(source, 1.0f);
    // Once the queue is empty the update finishes the source without asking the feeder again.
    EXPECT_TRUE(source->finished);
    EXPECT_EQ(feeder.calls, 3);
    audio_stop_source(source);
}

TEST_F(EngineTest, DynamicSourceEndingAtOnceOrAfterOneBlock)
{
    // If the first call returns null, the source is still returned, but it is paused, finished and
    // logged.
    Feeder none;
    none.next = [](int) -> std::vector<float> * { return nullptr; };
    audio_source request = dynamic_request(&none);
    audio_source *source = audio_play_source(&request, 1.0f);
    ASSERT_NE(source, nullptr);
    EXPECT_TRUE(source->paused);
    EXPECT_TRUE(source->finished);
    EXPECT_TRUE(logged(drain_log(), "Failed to fill first procedural buffer!"));
    audio_stop_source(source);

    // A single 10 ms block. The second call made at start already returns null, so the source
    // starts out draining after two calls.
    std::vector<float> block(441, 0.1f);
    Feeder one;
    one.next = [&](int call) -> std::vector<float> * { return call == 0 ? &block : nullptr; };
    request = dynamic_request(&one);
    source = audio_play_source(&request, 1.0f);
    EXPECT_TRUE(source->draining);
    EXPECT_FALSE(source->finished);
    EXPECT_NEAR(render(0.005)[10], 0.1f, 1e-4);
    render(0.02);
    // By this update the block has played out during the 25 ms rendered, so the source finishes.
    audio_update_source(source, 1.0f);
    EXPECT_TRUE(source->finished);
    EXPECT_EQ(one.calls, 2);
    audio_stop_source(source);
}

TEST_F(EngineTest, StarvedStreamRestartsAndEmptyBlocksAreNotAnEnd)
{
    // Two 10 ms blocks at 0.2. Once `dry` is set, calls 2 to 5 get empty blocks, and any later
    // call gets the real block again.
    std::vector<float> block(441, 0.2f), empty;
    bool dry = false;
    Feeder feeder;
    feeder.next = [&](int call) -> std::vector<float> * { return dry && call < 6 ? &empty : &block; };
    audio_source request = dynamic_request(&feeder);
    audio_source *source = audio_play_source(&request, 1.0f);
    // Both queued blocks last 20 ms, so 50 ms of rendering lets OpenAL run out and stop the
    // source.
    render(0.05);  // both 10 ms blocks played: the source has stopped
    EXPECT_EQ(state_of(source), AL_STOPPED);
    dry = true;  // empty blocks keep the stream alive without sound
    // The update finds the source stopped with its queue used up and logs starvation. Empty blocks
    // have a count of 0 but are not null, so the source neither drains nor finishes.
    audio_update_source(source, 1.0f);
    EXPECT_FALSE(source->draining);
    EXPECT_FALSE(source->finished);
    EXPECT_TRUE(logged(drain_log(), "Streaming source appears to have suffered buffer queue starvation."));
    render(0.01);
    dry = false;
    // A few update and render rounds use up the feeder's remaining empty calls and queue real
    // blocks again, after which the source is playing.
    for (int i = 0; i < 3; i++) {
        audio_update_source(source, 1.0f);
        render(0.001);
    }
    EXPECT_EQ(state_of(source), AL_PLAYING);
    EXPECT_NEAR(render(0.005)[5], 0.2f, 1e-4);
    EXPECT_FALSE(source->finished);
    audio_stop_source(source);
}

TEST_F(EngineTest, QuitStopsAndFreesEverything)
{
    // A source of each kind is started: a file, static samples and a dynamic feeder.
    std::vector<float> samples(4410, 0.1f);
    audio_source file = file_request("tone440.wav");
    audio_source fixed = static_request(samples.data(), int32_t(samples.size()), 1, rate);
    std::vector<float> block(441, 0.1f);
    Feeder feeder;
    // This feeder never ends, so only quitting stops the dynamic source.
    feeder.next = [&](int) { return &block; };
    audio_source stream = dynamic_request(&feeder);
    audio_source *sources[] = {audio_play_source(&file, 1.0f), audio_play_source(&fixed, 1.0f),
                               audio_play_source(&stream, 1.0f)};
    for (audio_source *source : sources) {
        EXPECT_TRUE(audio_source_is_live(source));
    }
    // Quitting stops and frees every source of every kind, empties the playlist and turns the
    // output off.
    audio_quit();
    EXPECT_EQ(audio_playlist, nullptr);
    for (audio_source *source : sources) {
        EXPECT_FALSE(audio_source_is_live(source));
    }
    EXPECT_EQ(audio_output_kind(), audio_output::off);
    // A second quit must be harmless, after which the engine is reopened for the fixture's own
    // teardown.
    audio_quit();  // harmless twice, and on an engine that never opened
    ASSERT_EQ(audio_init_loopback(rate, 1), 1);
}

// Streamed files (every file streams here; without janitor workers the decoding
// runs inside the engine's calls, so each step is exact).
class StreamTest : public AudioTest {
protected:
    // A stream threshold of 0 makes every file request in these tests stream.
    void SetUp() override
    {
        AudioTest::SetUp();
        audio_set_stream_above_seconds(0);
    }
};

// Frequency of each tenth of a second that holds a tone (0 for silence).
std::vector<double> tenths(const std::vector<float> &mixed)
{
    std::vector<double> out;
    for (size_t at = 0; at + rate / 10 <= mixed.size(); at += rate / 10) {
        std::vector<float> part = slice(mixed, at + 200, rate / 10 - 400);
        out.push_back(rms_of(part) > 0.05 ? frequency_of(part) : 0.0);
    }
    return out;
}

// Each format must stream, seek both ways, end in silence and release all its decoded memory.
TEST_F(StreamTest, PlaysSeeksAndEnds)
{
    // halves: 0.5 s of 440 Hz, then 0.5 s of 880 Hz.
    for (const char *path : {"halves.wav", "halves.ogg", "halves.mp3"}) {
        SCOPED_TRACE(path);
        // Resets the peak so this format's high-water mark of decoded bytes can be checked on its
        // own.
        audio_reset_decoded_bytes_peak();
        audio_source request = file_request(path);
        audio_source *source = audio_play_source(&request, 1.0f);
        ASSERT_NE(source, nullptr);
        ASSERT_NE(source->stream, nullptr);
        EXPECT_NEAR(source->duration, 1.0, 0.03);
        EXPECT_NEAR(frequency_of(slice(play(0.2), 500, 6000)), 440, 5);
        // Unlike a bare render, play moves the written-back position along with the sound, here to
        // about 0.2 s.
        EXPECT_NEAR(source->playtime, 0.2, 0.02);

        source->playtime = 0.6f;  // a seek
        audio_update_source(source, 1.0f);
        // A seek lands within 1 ms of the position asked, even though a stream has to be decoded
        // again from there.
        EXPECT_NEAR(source->playtime, 0.6, 0.001);
        EXPECT_NEAR(frequency_of(slice(play(0.2), 500, 6000)), 880, 9);
        EXPECT_NEAR(source->playtime, 0.8, 0.02);

        source->playtime = 0.1f;  // and back
        audio_update_source(source, 1.0f);
        EXPECT_NEAR(frequency_of(slice(play(0.2), 500, 6000)), 440, 5);

        // A second of play covers the remaining ~0.7 s and then silence.
        std::vector<double> rest = tenths(play(1.0));
        EXPECT_TRUE(source->finished);
        EXPECT_NEAR(source->playtime, source->duration, 0.03);
        EXPECT_EQ(rest.back(), 0.0);  // silence after the end
        audio_stop_source(source);
        // Once stopped, the stream holds no decoded bytes, though the peak shows some were held
        // while playing.
        EXPECT_EQ(audio_decoded_bytes(), 0);
        EXPECT_GT(audio_decoded_bytes_peak(), 0);
    }
}

// A looping stream must restart without a gap. Turning looping off after the start is queued again
// must still end the sound at its end.
TEST_F(StreamTest, LoopsWithoutAGapAndEndsAfterLoopingIsSwitchedOff)
{
    audio_source request = file_request("halves.wav");
    request.looping = 1;
    audio_source *source = audio_play_source(&request, 1.0f);
    ASSERT_NE(source, nullptr);
    // 2.3 s of play goes through the 1 s sound twice and ends 0.3 s into its third pass.
    std::vector<float> mixed = play(2.3);
    // No sample missing where the sound starts over.
    int silent = 0;
    // Each 10 ms window (441 samples) must keep an RMS of 0.1 or more. A missing or late block at
    // the wrap would show up as a quiet window.
    for (size_t at = 0; at + 441 <= mixed.size(); at += 441) {
        silent += rms_of(slice(mixed, at, 441)) < 0.1;
    }
    EXPECT_EQ(silent, 0);
    EXPECT_NEAR(source->playtime, 0.3, 0.03);
    EXPECT_FALSE(source->finished);

    // The start is decoded and queued again by now: switched off, the sound
    // plays to its end and does not start over.
    source->looping = 0;
    // Starting from 0.3 s, the expected rest is about two tenths at 440 Hz, five at 880 Hz, then
    // silence. The checks ask for at least one 440 tenth, at least four 880 tenths and nothing but
    // silence after them.
    std::vector<double> rest = tenths(play(1.2));
    EXPECT_TRUE(source->finished);
    size_t i = 0;
    while (i < rest.size() && std::abs(rest[i] - 440) < 9) {
        i++;
    }
    EXPECT_GE(i, 1u);
    size_t high = i;
    while (i < rest.size() && std::abs(rest[i] - 880) < 18) {
        i++;
    }
    EXPECT_GE(i - high, 4u);
    for (; i < rest.size(); i++) {
        EXPECT_EQ(rest[i], 0.0) << i;
    }
    audio_stop_source(source);
}

TEST_F(StreamTest, PausedRequestIsHeldThenStartsWhereAsked)
{
    // A paused streamed request holds silent at the asked position, 0.55 s.
    audio_source request = file_request("halves.ogg");
    request.paused = 1;
    request.playtime = 0.55f;
    audio_source *source = audio_play_source(&request, 1.0f);
    EXPECT_EQ(rms_of(play(0.1)), 0.0);
    EXPECT_NEAR(source->playtime, 0.55, 0.001);
    source->paused = 0;
    // Clearing `paused` alone, with play doing the update, starts playback at 0.55 s in the 880 Hz
    // half.
    EXPECT_NEAR(frequency_of(slice(play(0.2), 1000, 6000)), 880, 9);
    source->paused = 1;
    audio_update_source(source, 1.0f);
    const float held = source->playtime;
    EXPECT_EQ(rms_of(play(0.1)), 0.0);
    EXPECT_EQ(source->playtime, held);
    audio_stop_source(source);
}

// Music as long as a game has it: made once per run in the test directory, a
// sweep whose pitch tells where in the file the sound is (440 Hz at the start,
// rising an octave over its two minutes).
const std::string &long_sweep(const char *extension)
{
    static std::string made[2];
    std::string &path = made[extension[0] == 'o' ? 0 : 1];
    if (path.empty()) {
        // The directory is shell-quoted because it is pasted into a shell command line.
        const std::string dir = kvn_test::shell_quote(Sounds::get().dir());
        const std::string command =
            extension[0] == 'o'
                ? "sox -q -n -r 22050 -c 1 " + dir + "/sweep.ogg synth 120 sine 440-880 vol 0.5"
                : "sox -q -n -r 22050 -c 1 -b 16 " + dir + "/sweep_src.wav synth 120 sine 440-880 vol 0.5 && "
                  "lame --quiet -b 32 " + dir + "/sweep_src.wav " + dir + "/sweep.mp3 && rm " + dir + "/sweep_src.wav";
        if (kvn_test::run_shell(command) == 0) {
            path = std::string("sweep.") + extension;
        }
    }
    return path;
}

TEST_F(AudioTest, LongMusicStreamsInLittleMemoryWithSeekingAndLooping)
{
    // With a 15 s threshold, the 120 s sweep streams while short effects would not.
    audio_set_stream_above_seconds(15);  // as in a game
    for (const char *extension : {"ogg", "mp3"}) {
        SCOPED_TRACE(extension);
        const std::string path = long_sweep(extension);
        ASSERT_FALSE(path.empty());
        audio_reset_decoded_bytes_peak();
        audio_source request = file_request(path.c_str());
        request.looping = 1;
        audio_source *source = audio_play_source(&request, 1.0f);
        ASSERT_NE(source, nullptr);
        ASSERT_NE(source->stream, nullptr);
        EXPECT_NEAR(source->duration, 120.0, 1.0);  // an MP3 without a length header: estimated
        // Decoded whole it would hold 120 s × 22050 frames of 2 or 4 bytes.
        const double whole = 120.0 * 22050 * (std::string(extension) == "mp3" ? 4 : 2);

        // Rises one octave per 120 s: 440 Hz at 0 s, about 741 Hz at 90.2 s, 880 Hz at the end.
        auto sweep_hz = [](double seconds) { return 440.0 * std::exp2(seconds / 120.0); };
        // Samples 11025 to 19025 of the first 0.5 s cover about 0.25 to 0.43 s, whose middle is
        // near 0.35 s.
        EXPECT_NEAR(frequency_of(slice(play(0.5), 11025, 8000)), sweep_hz(0.35), 3);
        source->playtime = 90.0f;
        audio_update_source(source, 1.0f);
        // After the seek to 90 s, samples 2000 to 17000 cover about 0.05 to 0.39 s of play,
        // centred near 90.2 s.
        EXPECT_NEAR(frequency_of(slice(play(0.5), 2000, 15000)), sweep_hz(90.2), 4);
        // At 119.7 s, 0.3 s remain, so playback wraps to the start 0.3 s into this second of play.
        source->playtime = 119.7f;  // near the end: it loops back to the start
        audio_update_source(source, 1.0f);
        std::vector<float> mixed = play(1.0);
        // Samples 26000 to 41000 lie about 0.59 to 0.93 s into the second, which is roughly 0.3 to
        // 0.6 s after the wrap, centred near 0.5 s.
        EXPECT_NEAR(frequency_of(slice(mixed, 26000, 15000)), sweep_hz(0.5), 4);
        EXPECT_LT(source->playtime, 1.5);
        EXPECT_FALSE(source->finished);
        // Two more seconds of streaming run before the memory peak is checked.
        play(2.0);

        EXPECT_LT(audio_decoded_bytes_peak(), 600 * 1024);
        EXPECT_LT(audio_decoded_bytes_peak(), whole / 10);
        audio_stop_source(source);
        EXPECT_EQ(audio_decoded_bytes(), 0);
    }
}

// Long files are decoded by a janitor job; their sources wait, silent, and start
// at their requested position once the buffer is there.
class BackgroundDecodeTest : public AudioTest {
protected:
    // Starts janitor workers for 2 CPUs and sets a zero decode budget. With both, the tests below
    // expect file decoding to go to a janitor job, with the source left waiting.
    void SetUp() override
    {
        AudioTest::SetUp();
        ASSERT_EQ(janitor_init_for_cpus(2), 1);
        audio_set_background_decode_budget_us(0);
    }
    // Releases any held workers before the base teardown and quits the janitor last, so no blocker
    // is still spinning when the janitor shuts down.
    void TearDown() override
    {
        release_workers();
        AudioTest::TearDown();
        janitor_quit();
    }

    // Occupies every janitor worker until release_workers, so a decode queued
    // meanwhile cannot finish early.
    void hold_workers()
    {
        // Queues one blocker per worker and waits until all of them have started, so every worker
        // is busy before the test queues a decode.
        const int workers = janitor_thread_count();
        ASSERT_GT(workers, 0);
        for (int i = 0; i < workers; i++) {
            janitor_queue_job(blocker, this, i + 1, 0);
        }
        while (started_.load() < workers) {
            SDL_Delay(1);
        }
    }
    void release_workers() { released_ = 1; }

    // Runs on a janitor worker. It counts itself as started, then polls every millisecond until
    // the test releases it.
    static void blocker(void *self)
    {
        auto *test = static_cast<BackgroundDecodeTest *>(self);
        test->started_++;
        while (test->released_.load() == 0) {
            SDL_Delay(1);
        }
    }

    // Shared between the test thread and the workers, so both counters are atomic.
    std::atomic<int> started_{0};
    std::atomic<int> released_{0};
};

TEST_F(BackgroundDecodeTest, SourceWaitsThenStartsWhereAsked)
{
    // With every worker held, the decode queued by this request cannot run yet.
    hold_workers();
    audio_source request = file_request("halves.wav");
    request.playtime = 0.5f;
    audio_source *source = audio_play_source(&request, 1.0f);
    ASSERT_NE(source, nullptr);
    EXPECT_TRUE(source->waiting);
    // While waiting, an update keeps the source silent and leaves its position where the request
    // put it.
    audio_update_source(source, 1.0f);  // still waiting: silent, held where asked
    EXPECT_TRUE(source->waiting);
    EXPECT_EQ(source->last_playtime, 0.5f);
    EXPECT_EQ(source->last_playtime, 0.5f);  // written back as asked while waiting
    // A second request for the same path while it is still loading joins the same buffer entry
    // instead of queuing another decode.
    audio_source *second = audio_play_source(&request, 1.0f);  // the same entry, still loading
    EXPECT_EQ(second->buffer_entry, source->buffer_entry);
    audio_stop_source(second);
    EXPECT_EQ(rms_of(render(0.05)), 0.0);

    release_workers();
    // Workers released, this waits for the decode to finish and must report success.
    ASSERT_EQ(audio_wait_for_decodes(10000), 1);
    audio_update_source(source, 1.0f);
    EXPECT_FALSE(source->waiting);
    // The length is only known once decoding is done, so the update reports it as changed.
    EXPECT_TRUE(source->duration_changed);
    EXPECT_NEAR(source->duration, 1.0f, 0.001f);
    // The source then starts at the 0.5 s asked for, in the 880 Hz half.
    EXPECT_NEAR(source->playtime, 0.5f, 0.001f);
    EXPECT_NEAR(frequency_of(slice(render(0.2), 500, 6000)), 880, 9);
    audio_stop_source(source);
}

TEST_F(BackgroundDecodeTest, FailedDecodeFinishesTheSourceAndIsRetriedLater)
{
    // Workers are not held here, so the failing decode runs in the background right away.
    audio_source request = file_request("trunc.ogg");
    audio_source *source = audio_play_source(&request, 1.0f);
    ASSERT_NE(source, nullptr);
    ASSERT_EQ(audio_wait_for_decodes(10000), 1);
    audio_update_source(source, 1.0f);
    EXPECT_TRUE(source->finished);
    EXPECT_TRUE(source->failed);
    EXPECT_TRUE(logged(drain_warnings(), "Can't play the sound file 'trunc.ogg': the Ogg Vorbis data is damaged"));
    audio_stop_source(source);

    // Not cached: the next request decodes it again.
    hold_workers();
    source = audio_play_source(&request, 1.0f);
    EXPECT_TRUE(source->waiting);
    audio_stop_source(source);
}

TEST_F(BackgroundDecodeTest, StreamWaitsForItsFirstBlocksThenPlays)
{
    // Every file streams here. The stream's opening and first blocks come from a janitor job, so
    // the source waits like a whole decode.
    audio_set_stream_above_seconds(0);
    hold_workers();
    audio_source request = file_request("halves.mp3");
    request.playtime = 0.5f;
    audio_source *source = audio_play_source(&request, 1.0f);
    ASSERT_NE(source, nullptr);
    EXPECT_TRUE(source->waiting);
    audio_update_source(source, 1.0f);
    EXPECT_TRUE(source->waiting);
    // While the source waits, `playtime` keeps the 0.5 s asked for.
    EXPECT_EQ(source->playtime, 0.5f);
    EXPECT_EQ(rms_of(render(0.05)), 0.0);

    release_workers();
    ASSERT_EQ(audio_wait_for_decodes(10000), 1);
    audio_update_source(source, 1.0f);
    EXPECT_FALSE(source->waiting);
    EXPECT_TRUE(source->duration_changed);
    EXPECT_NEAR(source->duration, 1.0f, 0.03f);
    EXPECT_NEAR(frequency_of(slice(render(0.2), 500, 6000)), 880, 9);
    audio_stop_source(source);

    // One that fails to open finishes, with its one warning.
    request = file_request("trunc.ogg");
    source = audio_play_source(&request, 1.0f);
    ASSERT_EQ(audio_wait_for_decodes(10000), 1);
    audio_update_source(source, 1.0f);
    EXPECT_TRUE(source->finished && source->failed);
    std::vector<std::string> warnings = drain_warnings();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("'trunc.ogg': the Ogg Vorbis data is damaged"), std::string::npos);
    audio_stop_source(source);
}

TEST_F(BackgroundDecodeTest, QuitWhileDecodingWaitsForTheJob)
{
    // long.wav is requested once decoded whole and once as a stream. With the workers free, both
    // jobs may still be running when quit is called.
    audio_source request = file_request("long.wav");
    EXPECT_NE(audio_play_source(&request, 1.0f), nullptr);
    audio_set_stream_above_seconds(0);
    EXPECT_NE(audio_play_source(&request, 1.0f), nullptr);  // and a stream
    audio_quit();  // must not free the entry or the stream under their jobs
    // A zero-length wait after quit must report no decode outstanding, so quit has waited for both
    // jobs.
    EXPECT_EQ(audio_wait_for_decodes(0), 1);
    ASSERT_EQ(audio_init_loopback(rate, 1), 1);
}

} // namespace
} // namespace audio_test
