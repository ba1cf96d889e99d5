#include "audio/audio_decode.h"

#include <SDL.h>
#include <mpg123.h>
#define STB_VORBIS_HEADER_ONLY
#include <stb_vorbis.h>

#include <climits>
#include <cstring>

namespace {

bool cancelled(const std::atomic<int> *cancel)
{
    return cancel && cancel->load(std::memory_order_relaxed) != 0;
}

// A growable SDL-allocated byte block; doubling keeps growth amortised.
struct sample_block {
    uint8_t *data = nullptr;
    size_t size = 0;
    size_t capacity = 0;
};

bool block_reserve(sample_block *block, size_t wanted)
{
    if (wanted <= block->capacity) {
        return true;
    }
    size_t capacity = block->capacity ? block->capacity : 64 * 1024;
    while (capacity < wanted) {
        if (capacity > SIZE_MAX / 2) {
            return false;
        }
        capacity *= 2;
    }
    auto *grown = static_cast<uint8_t *>(SDL_realloc(block->data, capacity));
    if (!grown) {
        return false;
    }
    block->data = grown;
    block->capacity = capacity;
    return true;
}

// SDL's WAV loader; it converts ADPCM, A-law and mu-law to 16-bit and 24-bit to
// 32-bit integers. Only the formats OpenAL takes directly are kept.
bool decode_wav(const uint8_t *bytes, size_t length, bool float_output, audio_decoded *out)
{
    if (length > INT_MAX) {
        return false;
    }
    SDL_RWops *rw = SDL_RWFromConstMem(bytes, static_cast<int>(length));
    if (!rw) {
        return false;
    }
    SDL_AudioSpec spec;
    Uint8 *data = nullptr;
    Uint32 size = 0;
    if (!SDL_LoadWAV_RW(rw, 1, &spec, &data, &size)) {
        return false;
    }
    int bits = 0;
    if (spec.format == AUDIO_U8) {
        bits = 8;
    } else if (spec.format == AUDIO_S16LSB) {
        bits = 16;
    } else if (spec.format == AUDIO_F32LSB && float_output) {
        bits = 32;
    }
    if (bits == 0 || (spec.channels != 1 && spec.channels != 2) || spec.freq <= 0) {
        SDL_FreeWAV(data);
        return false;
    }
    out->data = data;  // SDL_FreeWAV is SDL_free
    out->size = size;
    out->bits = bits;
    out->channels = spec.channels;
    out->frequency = spec.freq;
    return true;
}

// Ogg Vorbis to 16-bit samples, in chunks so that a cancelled decode stops early.
bool decode_ogg(const uint8_t *bytes, size_t length, const std::atomic<int> *cancel, audio_decoded *out)
{
    if (length > INT_MAX) {
        return false;
    }
    int error = 0;
    stb_vorbis *vorbis = stb_vorbis_open_memory(bytes, static_cast<int>(length), &error, nullptr);
    if (!vorbis) {
        return false;
    }
    stb_vorbis_info info = stb_vorbis_get_info(vorbis);
    const int channels = info.channels;
    if ((channels != 1 && channels != 2) || info.sample_rate == 0 || info.sample_rate > INT_MAX) {
        stb_vorbis_close(vorbis);
        return false;
    }
    sample_block block;
    // The length from the last page: one allocation for a well-formed file
    // (a wrong figure only costs a regrowth).
    unsigned frames_expected = stb_vorbis_stream_length_in_samples(vorbis);
    if (frames_expected > 0 && frames_expected < (1u << 28)) {
        block_reserve(&block, size_t{frames_expected} * channels * sizeof(short) + 4096);
    }
    // Decoded straight into the result, a chunk at a time.
    constexpr size_t chunk_frames = 4096;
    const size_t chunk_bytes = chunk_frames * channels * sizeof(short);
    bool ok = true;
    for (;;) {
        if (cancelled(cancel) || !block_reserve(&block, block.size + chunk_bytes)) {
            ok = false;
            break;
        }
        int frames = stb_vorbis_get_samples_short_interleaved(vorbis, channels,
                                                              reinterpret_cast<short *>(block.data + block.size),
                                                              static_cast<int>(chunk_frames * channels));
        if (frames <= 0) {
            break;
        }
        block.size += size_t(frames) * channels * sizeof(short);
    }
    stb_vorbis_close(vorbis);
    if (!ok || block.size == 0) {
        SDL_free(block.data);
        return false;
    }
    out->data = block.data;
    out->size = block.size;
    out->bits = 16;
    out->channels = channels;
    out->frequency = static_cast<int32_t>(info.sample_rate);
    return true;
}

// MP3 through libmpg123's feed interface, every frame decoded to 32-bit floats
// straight into the result (sized up front from the stream's length when the
// file tells it).
bool decode_mp3(const uint8_t *bytes, size_t length, const std::atomic<int> *cancel, audio_decoded *out)
{
    int error = MPG123_OK;
    mpg123_handle *mh = mpg123_new(nullptr, &error);
    if (!mh) {
        return false;
    }
    mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
    mpg123_format_none(mh);
    const long *rates = nullptr;
    size_t rate_count = 0;
    mpg123_rates(&rates, &rate_count);
    for (size_t i = 0; i < rate_count; i++) {
        mpg123_format(mh, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
    }
    constexpr size_t step = 256 * 1024;
    sample_block block;
    long rate = 0;
    int channels = 0;
    bool ok = mpg123_open_feed(mh) == MPG123_OK && mpg123_feed(mh, bytes, length) == MPG123_OK;
    while (ok) {
        if (cancelled(cancel) || !block_reserve(&block, block.size + step)) {
            ok = false;
            break;
        }
        size_t done = 0;
        int result = mpg123_read(mh, block.data + block.size, block.capacity - block.size, &done);
        block.size += done;
        if (result == MPG123_NEW_FORMAT) {
            int encoding = 0;
            long new_rate = 0;
            int new_channels = 0;
            mpg123_getformat(mh, &new_rate, &new_channels, &encoding);
            // One format per sound: a stream that changes it mid-way ends there.
            if (channels != 0 && (new_rate != rate || new_channels != channels)) {
                break;
            }
            rate = new_rate;
            channels = new_channels;
            off_t frames = mpg123_length(mh);
            if (frames > 0 && frames < (off_t(1) << 28)) {
                block_reserve(&block, size_t(frames) * size_t(channels) * sizeof(float) + step);
            }
            continue;
        }
        if (result != MPG123_OK) {
            break;  // MPG123_NEED_MORE: every byte was fed and used; or an error
        }
    }
    mpg123_delete(mh);
    const size_t frame_bytes = size_t(channels > 0 ? channels : 1) * sizeof(float);
    if (!ok || block.size < frame_bytes || (channels != 1 && channels != 2) || rate <= 0 || rate > INT_MAX) {
        SDL_free(block.data);
        return false;
    }
    out->data = block.data;
    out->size = block.size - block.size % frame_bytes;
    out->bits = 32;
    out->channels = channels;
    out->frequency = static_cast<int32_t>(rate);
    return true;
}

} // namespace

audio_codec audio_sniff_codec(const uint8_t *bytes, size_t length)
{
    if (length >= 12 && std::memcmp(bytes, "RIFF", 4) == 0 && std::memcmp(bytes + 8, "WAVE", 4) == 0) {
        return audio_codec::wav;
    }
    if (length >= 4 && std::memcmp(bytes, "OggS", 4) == 0) {
        return audio_codec::ogg;
    }
    return audio_codec::mp3;
}

int audio_decode(const uint8_t *bytes, size_t length, bool float_output, const std::atomic<int> *cancel,
                 audio_decoded *out)
{
    *out = {};
    if (!bytes || length == 0) {
        return 0;
    }
    if (decode_wav(bytes, length, float_output, out)) {
        out->codec = audio_codec::wav;
    } else if (decode_ogg(bytes, length, cancel, out)) {
        out->codec = audio_codec::ogg;
    } else if (float_output && decode_mp3(bytes, length, cancel, out)) {
        out->codec = audio_codec::mp3;
    } else {
        *out = {};
        return 0;
    }
    return 1;
}

void audio_decoded_free(audio_decoded *decoded)
{
    if (decoded) {
        SDL_free(decoded->data);
        *decoded = {};
    }
}
