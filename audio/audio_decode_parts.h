// Inside the sound decoders (audio_decode.cpp, audio_wav.cpp, audio_samples.cpp):
// where a reader's bytes come from, the sample formats files store and how they
// become what OpenAL takes (more than two channels mixed down to stereo), the
// reader record, and the WAV reader. Nothing else includes it.
#pragma once

#include <SDL.h>
#include <mpg123.h>
#include <physfs.h>

#include <cstdio>
#include <string>
#include <vector>

#include "audio/audio_format.h"

struct stb_vorbis;

// A file of the virtual file system, or bytes in memory.
struct audio_bytes {
    PHYSFS_File *file = nullptr;
    const uint8_t *bytes = nullptr;
    int64_t size = 0;
    int64_t position = 0;  // memory only
};

int64_t audio_bytes_read(audio_bytes *source, void *out, int64_t count);
int64_t audio_bytes_tell(audio_bytes *source);
// lseek's contract: the new position, or -1 (positions outside the data are refused).
int64_t audio_bytes_seek(audio_bytes *source, int64_t offset, int whence);
void audio_bytes_close(audio_bytes *source);

// Samples as files store them (little-endian).
enum class audio_raw_format { u8, s16, s24, s32, f32, f64, alaw, mulaw };
int audio_raw_bytes(audio_raw_format format);

// Where a stored channel goes in the stereo mix: its share of left and right.
struct audio_speaker {
    float left, right;
};
// The channels of a WAV file (by its channel mask, or the usual order without
// one) and of a Vorbis stream (centre second).
void audio_wav_layout(int channels, uint32_t mask, std::vector<audio_speaker> *out);
void audio_vorbis_layout(int channels, std::vector<audio_speaker> *out);

struct audio_wav_data {
    audio_raw_format format = audio_raw_format::s16;
    int block_align = 0;     // bytes per frame as stored
    int sample_bytes = 0;    // bytes of one sample's container
    int64_t data_start = 0;  // offset of the first frame in the source
    Uint8 *converted = nullptr;  // SDL's decoding of a compressed WAV (ADPCM): the source reads it
};

struct audio_reader {
    audio_reader_info info{};
    bool float_output = false;
    audio_bytes source;
    int64_t frame = 0;    // next frame to read
    bool ended = false;   // a seek past the end: nothing more to read

    // How read turns what the codec gives (raw, file_channels) into info's format.
    audio_raw_format raw = audio_raw_format::s16;
    bool passthrough = false;
    std::vector<audio_speaker> layout;  // more than 2 channels: the mix-down
    float left_scale = 1.0f, right_scale = 1.0f;
    std::vector<uint8_t> scratch;

    audio_wav_data wav;
    FILE *ogg_file = nullptr;
    stb_vorbis *vorbis = nullptr;
    mpg123_handle *mp3 = nullptr;
};

inline void audio_set_why(std::string *why, const std::string &text)
{
    if (why) {
        *why = text;
    }
}

inline uint16_t audio_le16(const uint8_t *at)
{
    return static_cast<uint16_t>(at[0] | at[1] << 8);
}

inline uint32_t audio_le32(const uint8_t *at)
{
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
           static_cast<uint32_t>(at[3]) << 24;
}

// Settles what read hands out once the codec's own format is known: as stored
// for 8- and 16-bit (and float) samples in one or two channels, else floats
// (16 bits without the float extension), mixed down to stereo by layout.
void audio_plan_output(audio_reader *reader, audio_raw_format raw, int file_channels,
                       const std::vector<audio_speaker> &layout);
// Turns frames frames of raw samples (file_channels each) into the output format.
void audio_convert_frames(const audio_reader *reader, const uint8_t *in, int64_t frames, void *out);
// The reader's scratch space, at least bytes long.
uint8_t *audio_scratch(audio_reader *reader, size_t bytes);

// WAV (audio_wav.cpp): integer, float, A-law and mu-law samples are read as they
// are stored; a compressed WAV (ADPCM) goes through SDL's loader whole.
bool audio_wav_open(audio_reader *reader, std::string *why);
int64_t audio_wav_read(audio_reader *reader, void *out, int64_t frames);
bool audio_wav_seek(audio_reader *reader, int64_t frame);
// Seconds of sound from the header (data size over bytes per second); -1 unknown.
double audio_wav_probe(audio_bytes *source);
