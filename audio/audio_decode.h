// Sound file decoding: a whole file in memory to one block of samples, trying WAV
// (SDL's loader), then Ogg Vorbis, then MP3, so the content decides and never the
// file name. Pure CPU work with no OpenAL and no shared state: the buffer cache
// calls it on the simulation thread for short files and in a janitor job for long ones.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

enum class audio_codec : int32_t { none, wav, ogg, mp3 };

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

// The decoder whose signature the first bytes carry (RIFF/WAVE, OggS), else mp3:
// used only to estimate how long decoding will take, never to choose the decoder.
audio_codec audio_sniff_codec(const uint8_t *bytes, size_t length);

// Decodes bytes into out (zeroed first); float_output allows 32-bit float WAV data
// and enables the MP3 step, which decodes to floats. cancel, when non-null and set,
// stops a long decode early (the result is then a failure). Returns 1 on success.
int audio_decode(const uint8_t *bytes, size_t length, bool float_output, const std::atomic<int> *cancel,
                 audio_decoded *out);

void audio_decoded_free(audio_decoded *decoded);
