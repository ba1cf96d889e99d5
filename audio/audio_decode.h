// Sound file decoding: a reader opens a WAV, Ogg Vorbis or MP3 file (from the
// virtual file system or from memory), tells its format and length, and hands out
// its samples block by block, from any position. The first bytes choose the
// decoder: a file that says it is WAV is never given to another one. Sounds of
// more than two channels are mixed down to stereo. Pure CPU and file work with
// no OpenAL and no shared state: the buffer cache decodes short files whole with
// it (on the simulation thread or in a janitor job) and streams read long ones
// a block at a time in janitor jobs. A reader is used by one thread at a time.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "audio/audio_format.h"

// The decoder the first bytes call for: RIFF/WAVE (and the WAV variants RIFX and
// RF64), OggS, an ID3 tag or an MPEG audio frame header; none for anything else.
audio_codec audio_sniff_codec(const uint8_t *bytes, size_t length);

// One decoded sound: interleaved samples of 8 (unsigned), 16 (signed) or 32 (float)
// bits, 1 or 2 channels. data is SDL-allocated; audio_decoded_free releases it.
struct audio_decoded {
    void *data;
    size_t size;        // bytes of sample data
    int32_t bits;
    int32_t channels;
    int32_t frequency;
    audio_codec codec;
};

struct audio_reader;


// The sound's length in seconds from the file's headers, without decoding it: a
// WAV's data size, an Ogg file's last page, an MP3's header (or its size and
// bitrate). -1 when it can't be told.
double audio_probe_seconds(const char *path);

// Opens a sound. float_output allows 32-bit float samples (OpenAL's float
// extension); without it everything comes as 8 or 16 bits. On failure returns
// null and, when why is given, sets it to the reason in a game maker's words
// ("no such file", "a WAV file in a format that can't be played (...)").
audio_reader *audio_reader_open_file(const char *path, bool float_output, std::string *why);
// As above over bytes in memory, which must outlive the reader.
audio_reader *audio_reader_open_memory(const uint8_t *bytes, size_t length, bool float_output, std::string *why);

const audio_reader_info *audio_reader_get_info(const audio_reader *reader);
// Size in bytes of frames sample frames as read hands them out.
size_t audio_reader_frame_bytes(const audio_reader *reader);
// Reads up to frames sample frames into out; returns how many were read (0 at
// the end of the sound, also for damaged data past which nothing can be read).
int64_t audio_reader_read(audio_reader *reader, void *out, int64_t frames);
// The frame the next read starts at.
int64_t audio_reader_tell(const audio_reader *reader);
// Moves to frame (a frame at or past the end leaves nothing to read); 1 on success.
int audio_reader_seek(audio_reader *reader, int64_t frame);
// The length in frames, worked out when the header did not tell it (an Ogg file
// is then read from its end); -1 when it can't be. The read position stays.
int64_t audio_reader_find_length(audio_reader *reader);
void audio_reader_close(audio_reader *reader);

// Reads everything left into out (zeroed first); cancel, when set, stops early
// (a failure). Returns 1 on success; fails for a sound without a single frame.
int audio_reader_decode_all(audio_reader *reader, const std::atomic<int> *cancel, audio_decoded *out,
                            std::string *why);
// Opens, decodes whole and closes bytes in memory.
int audio_decode(const uint8_t *bytes, size_t length, bool float_output, const std::atomic<int> *cancel,
                 audio_decoded *out, std::string *why = nullptr);

void audio_decoded_free(audio_decoded *decoded);
