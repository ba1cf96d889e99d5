// The formats sound files decode to: which decoder a file calls for and what a
// reader hands out. Shared by the decoding interface (audio_decode.h) and the
// decoders' own parts (audio_decode_parts.h).
#pragma once

#include <cstdint>

enum class audio_codec : int32_t { none, wav, ogg, mp3 };

struct audio_reader_info {
    audio_codec codec;
    int32_t channels;       // 1 or 2, as read hands them out
    int32_t file_channels;  // as stored (more than 2 are mixed down)
    int32_t frequency;
    int32_t bits;           // 8 (unsigned), 16 (signed) or 32 (float)
    int64_t frames;         // the sound's length in sample frames; -1 while unknown
};
