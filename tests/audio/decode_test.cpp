// The decoders on files made the way game makers make them (sox, lame): every WAV
// encoding and channel count against sox's own reading of the same file, the
// mix-down of more than two channels, reading from a position, and the reason
// given for each file that can't be played.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstring>
#include <string>
#include <vector>

#include "audio/audio_decode.h"
#include "support/fs_fixture.h"

namespace {

struct Made {
    std::string path;
    std::string error;
};

// Makes a file in a directory of this test program's own with a shell command
// in which {f} is the file's path and {d} the directory.
class Files {
public:
    static Files &get()
    {
        static Files files;
        return files;
    }

    Made make(const std::string &name, std::string command)
    {
        const std::string path = dir_.file(name);
        for (size_t at; (at = command.find("{f}")) != std::string::npos;) {
            command.replace(at, 3, kvn_test::shell_quote(path));
        }
        for (size_t at; (at = command.find("{d}")) != std::string::npos;) {
            command.replace(at, 3, kvn_test::shell_quote(dir_.path()));
        }
        if (kvn_test::run_shell(command) != 0) {
            return {path, "command failed (sox and lame come with scripts/install-deps.sh --test): " + command};
        }
        return {path, ""};
    }

    const kvn_test::TempDir &dir() const { return dir_; }

private:
    kvn_test::TempDir dir_;
};

// sox's own reading of a file: interleaved floats, all channels.
std::vector<float> sox_samples(const std::string &path)
{
    const std::string raw = path + ".f32";
    if (kvn_test::run_shell("sox -q " + kvn_test::shell_quote(path) + " -t f32 " + kvn_test::shell_quote(raw)) != 0) {
        return {};
    }
    const std::string bytes = kvn_test::read_os_file(raw);
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

// The decoded sound as floats, whatever its sample size.
std::vector<float> as_floats(const audio_decoded &decoded)
{
    std::vector<float> out;
    const size_t count = decoded.size / static_cast<size_t>(decoded.bits / 8);
    out.reserve(count);
    for (size_t i = 0; i < count; i++) {
        if (decoded.bits == 8) {
            out.push_back((static_cast<const uint8_t *>(decoded.data)[i] - 128) / 128.0f);
        } else if (decoded.bits == 16) {
            out.push_back(static_cast<const int16_t *>(decoded.data)[i] / 32768.0f);
        } else {
            out.push_back(static_cast<const float *>(decoded.data)[i]);
        }
    }
    return out;
}

struct Decoded {
    int ok = 0;
    audio_decoded sound{};
    std::string why;
    Decoded() = default;
    Decoded(const Decoded &) = delete;
    ~Decoded() { audio_decoded_free(&sound); }
};

void decode_file(const std::string &path, bool float_output, Decoded *out)
{
    const std::string bytes = kvn_test::read_os_file(path);
    out->ok = audio_decode(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), float_output, nullptr,
                           &out->sound, &out->why);
}

TEST(Decode, EveryWavEncodingAndChannelCountReadsAsSoxReadsIt)
{
    struct Case {
        const char *encoding;  // sox options for the file
        int channels;
        int rate;
        bool float_output;
        int bits;              // what the decoder hands out
        double tolerance;
    } cases[] = {
        {"-b 8 -e unsigned-integer", 1, 8000, true, 8, 1e-6},
        {"-b 16", 2, 44100, true, 16, 1e-6},
        {"-b 24", 1, 48000, true, 32, 1e-6},
        {"-b 24", 2, 48000, false, 16, 1.0 / 32768},
        {"-b 32", 2, 22050, true, 32, 1e-6},  // sox's default for a new WAV
        {"-b 32", 1, 44100, false, 16, 1.0 / 32768},
        {"-e floating-point -b 32", 1, 32000, true, 32, 1e-6},
        {"-e floating-point -b 64", 2, 96000, true, 32, 1e-6},
        {"-e a-law", 1, 8000, true, 32, 1e-6},
        {"-e u-law", 2, 8000, true, 32, 1e-6},
        // SDL's and sox's ADPCM decoders round a little differently.
        {"-e ima-adpcm", 1, 22050, true, 16, 2e-3},
        {"-e ms-adpcm", 2, 11025, true, 16, 2e-3},
        // More than two channels come out as stereo; a sound that is the same in
        // every channel keeps its level. sox dithers each channel on its own,
        // hence the wider tolerance.
        {"-b 16", 3, 44100, true, 32, 3.0 / 32768},
        {"-b 16", 4, 44100, true, 32, 3.0 / 32768},
        {"-b 16", 5, 44100, true, 32, 3.0 / 32768},
        {"-b 16", 6, 44100, true, 32, 3.0 / 32768},
        {"-b 16", 7, 44100, true, 32, 3.0 / 32768},
        {"-b 16", 8, 44100, true, 32, 3.0 / 32768},
        {"-b 24", 6, 48000, false, 16, 3.0 / 32768},
        {"-e floating-point -b 64", 8, 44100, true, 32, 1e-6},
    };
    int n = 0;
    for (const Case &c : cases) {
        const std::string label = std::string(c.encoding) + " -c " + std::to_string(c.channels);
        SCOPED_TRACE(label);
        Made made = Files::get().make("enc" + std::to_string(n++) + ".wav",
                                      "sox -q -n -r " + std::to_string(c.rate) + " -c " + std::to_string(c.channels) +
                                          " " + c.encoding + " {f} synth 0.1 sine 440 vol 0.5");
        ASSERT_EQ(made.error, "");
        const std::vector<float> reference = sox_samples(made.path);
        ASSERT_FALSE(reference.empty());

        Decoded decoded;
        decode_file(made.path, c.float_output, &decoded);
        ASSERT_EQ(decoded.ok, 1) << decoded.why;
        EXPECT_EQ(decoded.sound.codec, audio_codec::wav);
        EXPECT_EQ(decoded.sound.bits, c.bits);
        EXPECT_EQ(decoded.sound.frequency, c.rate);
        const int out_channels = c.channels > 2 ? 2 : c.channels;
        ASSERT_EQ(decoded.sound.channels, out_channels);
        const std::vector<float> got = as_floats(decoded.sound);
        const size_t frames = reference.size() / c.channels;
        ASSERT_EQ(got.size(), frames * out_channels);
        int wrong = 0;
        for (size_t f = 0; f < frames; f++) {
            for (int o = 0; o < out_channels; o++) {
                double expected = reference[f * c.channels + o];
                if (c.channels > 2) {
                    expected = 0.0;  // every channel holds the same sound
                    for (int i = 0; i < c.channels; i++) {
                        expected += reference[f * c.channels + i];
                    }
                    expected /= c.channels;
                }
                if (std::abs(got[f * out_channels + o] - expected) > c.tolerance) {
                    if (wrong++ < 3) {
                        ADD_FAILURE() << "frame " << f << " channel " << o << ": " << got[f * out_channels + o]
                                      << " instead of " << expected;
                    }
                }
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

// Which way a channel goes when more than two are mixed down: by the WAV file's
// channel mask, and by Vorbis's own order (centre second) in an Ogg file.
TEST(Decode, MixDownPutsEachChannelOnItsSide)
{
    Made mono = Files::get().make("mono.wav", "sox -q -n -r 44100 -c 1 -b 16 {f} synth 0.2 sine 440 vol 0.5");
    ASSERT_EQ(mono.error, "");
    struct Case {
        const char *name;
        int channels;
        const char *remix;  // which channel holds the tone
        bool left, right;   // where it is heard
    } cases[] = {
        {"fl.wav", 6, "1 0 0 0 0 0", true, false},  // WAV: FL FR FC LFE BL BR (SL SR)
        {"fr.wav", 6, "0 1 0 0 0 0", false, true},
        {"fc.wav", 6, "0 0 1 0 0 0", true, true},
        {"lfe.wav", 6, "0 0 0 1 0 0", false, false},
        {"sr.wav", 8, "0 0 0 0 0 0 0 1", false, true},
        {"fr.ogg", 8, "0 0 1 0 0 0 0 0", false, true},  // Vorbis: FL FC FR SL SR BL BR LFE
        {"fc.ogg", 8, "0 1 0 0 0 0 0 0", true, true},
        {"sl.ogg", 8, "0 0 0 1 0 0 0 0", true, false},
        {"lfe.ogg", 8, "0 0 0 0 0 0 0 1", false, false},
    };
    auto level = [](const std::vector<float> &samples, int channel) {
        double sum = 0.0;
        for (size_t i = static_cast<size_t>(channel); i < samples.size(); i += 2) {
            sum += double(samples[i]) * samples[i];
        }
        return std::sqrt(sum / (samples.size() / 2));
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Made made = Files::get().make(c.name, "sox -q {d}/mono.wav -c " + std::to_string(c.channels) + " {f} remix " +
                                                  c.remix);
        ASSERT_EQ(made.error, "");
        Decoded decoded;
        decode_file(made.path, true, &decoded);
        ASSERT_EQ(decoded.ok, 1) << decoded.why;
        ASSERT_EQ(decoded.sound.channels, 2);
        const std::vector<float> got = as_floats(decoded.sound);
        // The tone alone is at 0.35; a share of it is heard, silence is silence.
        EXPECT_EQ(level(got, 0) > 0.05, c.left) << level(got, 0);
        EXPECT_EQ(level(got, 1) > 0.05, c.right) << level(got, 1);
        EXPECT_LT(level(got, 0), 0.36);
        EXPECT_LT(level(got, 1), 0.36);
        if (c.left && c.right) {
            EXPECT_NEAR(level(got, 0), level(got, 1), 0.01);
        }
    }
}

// Reading from a position gives the same samples as reading through to it:
// what a streamed sound relies on when the game seeks.
TEST(Decode, SeekingReadsWhatReadingThroughGives)
{
    Files &files = Files::get();
    const Made made[] = {
        files.make("seek.wav", "sox -q -n -r 44100 -c 2 -b 16 {f} synth 2 sine 300-900 vol 0.5"),
        files.make("seek24.wav", "sox -q -n -r 44100 -c 1 -b 24 {f} synth 2 sine 300-900 vol 0.5"),
        files.make("seek.ogg", "sox -q -n -r 44100 -c 2 {f} synth 2 sine 300-900 vol 0.5"),
        files.make("seek.mp3", "sox -q -n -r 44100 -c 2 -b 16 {d}/seek_src.wav synth 2 sine 300-900 vol 0.5 && "
                               "lame --quiet -b 128 {d}/seek_src.wav {f}"),
    };
    for (const Made &file : made) {
        SCOPED_TRACE(file.path);
        ASSERT_EQ(file.error, "");
        const std::string bytes = kvn_test::read_os_file(file.path);
        std::string why;
        audio_reader *reader = audio_reader_open_memory(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(),
                                                        true, &why);
        ASSERT_NE(reader, nullptr) << why;
        audio_decoded whole{};
        ASSERT_EQ(audio_reader_decode_all(reader, nullptr, &whole, &why), 1) << why;
        const std::vector<float> all = as_floats(whole);
        audio_decoded_free(&whole);
        const int channels = audio_reader_get_info(reader)->channels;
        const int64_t frames = static_cast<int64_t>(all.size()) / channels;
        EXPECT_EQ(audio_reader_find_length(reader), frames);

        for (int64_t at : {int64_t{0}, int64_t{1}, frames / 3, frames - 500}) {
            SCOPED_TRACE(at);
            ASSERT_EQ(audio_reader_seek(reader, at), 1);
            EXPECT_EQ(audio_reader_tell(reader), at);
            std::vector<uint8_t> block(500 * audio_reader_frame_bytes(reader));
            ASSERT_EQ(audio_reader_read(reader, block.data(), 500), 500);
            audio_decoded part{block.data(), block.size(), audio_reader_get_info(reader)->bits, channels, 0,
                               audio_codec::none};
            const std::vector<float> got = as_floats(part);
            for (size_t i = 0; i < got.size(); i += 97) {
                ASSERT_NEAR(got[i], all[static_cast<size_t>(at) * channels + i], 1e-5) << i;
            }
        }
        // Past the end there is nothing more to read, and a later seek reads again.
        ASSERT_EQ(audio_reader_seek(reader, frames + 10), 1);
        uint8_t scratch[4096];
        EXPECT_EQ(audio_reader_read(reader, scratch, 64), 0);
        ASSERT_EQ(audio_reader_seek(reader, 0), 1);
        EXPECT_EQ(audio_reader_read(reader, scratch, 64), 64);
        audio_reader_close(reader);
    }
}

TEST(Decode, EachRefusedFileSaysWhy)
{
    Files &files = Files::get();
    const kvn_test::TempDir &dir = files.dir();
    // A WAV header whose data is MP3 (format 0x55), an Ogg stream of Opus, noise.
    std::string mp3_in_wav("RIFF\x34\0\0\0WAVEfmt \x10\0\0\0\x55\0\x01\0\x44\xAC\0\0\0\x3E\0\0\x01\0\0\0data\x10\0\0\0",
                           44);
    mp3_in_wav += std::string(16, '\xFF');
    dir.write("mp3_in.wav", mp3_in_wav);
    std::string opus("OggS\0\x02", 6);
    opus += std::string(22, '\0');
    opus += "\x13OpusHead\x01\x01\x38\x01\x80\xBB\0\0\0\0\0";
    dir.write("opus.ogg", opus);
    std::string noise(3000, '\0');
    for (size_t i = 0; i < noise.size(); i++) {
        noise[i] = static_cast<char>((i * 7919 + 13) % 251);
    }
    dir.write("noise.mp3", noise);
    ASSERT_EQ(files.make("rifx.wav", "sox -q -n -r 8000 -c 1 -b 16 -B {f} synth 0.1 sine 440").error, "");
    ASSERT_EQ(files.make("tone.ogg", "sox -q -n -r 8000 -c 1 {f} synth 0.5 sine 440").error, "");
    ASSERT_EQ(files.make("cut.ogg", "head -c 300 {d}/tone.ogg > {f}").error, "");
    ASSERT_EQ(files.make("header_only.wav", "sox -q -n -r 8000 -c 1 -b 16 {d}/h.wav synth 0.1 sine 440 && "
                                            "head -c 40 {d}/h.wav > {f}").error, "");

    struct Case {
        const char *name;
        const char *why;
    } cases[] = {
        {"mp3_in.wav", "a WAV file in a format that can't be played (format 0x0055, MP3)"},
        {"opus.ogg", "an Ogg file that holds Opus, not Vorbis"},
        {"noise.mp3", "not a WAV, Ogg Vorbis or MP3 file"},
        {"rifx.wav", "big-endian (RIFX) WAV file"},
        {"cut.ogg", "the Ogg Vorbis data is damaged or cut short"},
        {"header_only.wav", "the WAV file holds no sound data"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Decoded decoded;
        decode_file(dir.file(c.name), true, &decoded);
        EXPECT_EQ(decoded.ok, 0);
        EXPECT_NE(decoded.why.find(c.why), std::string::npos) << decoded.why;
    }
}

} // namespace
