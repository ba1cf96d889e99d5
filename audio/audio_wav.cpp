// WAV files: the chunks are walked for the format and the sound data, which is
// then read as stored (8- to 32-bit integers, 32- and 64-bit floats, A-law,
// mu-law) a block at a time from any position. Other encodings SDL's loader
// knows (ADPCM) are decoded whole by it and read from its result.
#include <algorithm>
#include <climits>
#include <cstring>

#include "audio/audio_decode_parts.h"

namespace {

// Names a few compressed tags for the message; any other tag gives nullptr, and the message then
// shows only the hex tag.
const char *wav_format_name(uint16_t tag)
{
    switch (tag) {
    case 0x0002:
        return "Microsoft ADPCM";
    case 0x0011:
        return "IMA ADPCM";
    case 0x0031:
        return "GSM 6.10";
    case 0x0050:
        return "MPEG audio";
    case 0x0055:
        return "MP3";
    case 0x0161:
    case 0x0162:
    case 0x0163:
        return "Windows Media Audio";
    case 0x2000:
        return "AC-3";
    default:
        return nullptr;
    }
}

std::string hex_tag(uint16_t tag)
{
    char text[16];
    // For example, tag 0x11 gives "0x0011".
    std::snprintf(text, sizeof text, "0x%04X", tag);
    return text;
}

// A compressed WAV that SDL's loader converts (ADPCM): the whole file through
// SDL, read afterwards from its result.
bool open_wav_through_sdl(audio_reader *reader, uint16_t tag, std::string *why)
{
    const int64_t size = reader->source.size;
    std::vector<uint8_t> bytes;
    // `SDL_RWFromConstMem` takes an int size, hence the INT_MAX bound; a failed seek gets the same
    // message.
    if (size > INT_MAX || audio_bytes_seek(&reader->source, 0, SEEK_SET) != 0) {
        audio_set_why(why, "the WAV file is too large to read");
        return false;
    }
    bytes.resize(static_cast<size_t>(size));
    if (audio_bytes_read(&reader->source, bytes.data(), size) != size) {
        audio_set_why(why, "the WAV file could not be read");
        return false;
    }
    SDL_RWops *rw = SDL_RWFromConstMem(bytes.data(), static_cast<int>(size));
    SDL_AudioSpec spec;
    Uint8 *data = nullptr;
    Uint32 length = 0;
    // With freesrc set to 1, `SDL_LoadWAV_RW` closes rw itself, on failure too; on success data is
    // SDL's buffer and must go back through `SDL_FreeWAV`.
    if (!rw || !SDL_LoadWAV_RW(rw, 1, &spec, &data, &length)) {
        const char *name = wav_format_name(tag);
        audio_set_why(why, std::string("a WAV file in a format that can't be played (format ") + hex_tag(tag) +
                         (name ? std::string(", ") + name : std::string()) + "); save it as PCM");
        return false;
    }
    audio_raw_format raw;
    // Only these four sample formats map to a raw format; anything else frees SDL's buffer and
    // fails.
    switch (spec.format) {
    case AUDIO_U8:
        raw = audio_raw_format::u8;
        break;
    case AUDIO_S16LSB:
        raw = audio_raw_format::s16;
        break;
    case AUDIO_S32LSB:
        raw = audio_raw_format::s32;
        break;
    case AUDIO_F32LSB:
        raw = audio_raw_format::f32;
        break;
    default:
        SDL_FreeWAV(data);
        audio_set_why(why, "a WAV file in a sample format that can't be played");
        return false;
    }
    if (spec.channels == 0 || spec.channels > 8 || spec.freq <= 0) {
        SDL_FreeWAV(data);
        audio_set_why(why, "a WAV file with a channel count or sample rate that can't be played");
        return false;
    }
    // The file source is closed and replaced by SDL's sample buffer. That buffer holds only
    // samples, so the data starts at 0.
    audio_bytes_close(&reader->source);
    reader->wav.converted = data;
    reader->source.bytes = data;
    reader->source.size = length;
    reader->wav.sample_bytes = audio_raw_bytes(raw);
    reader->wav.block_align = audio_raw_bytes(raw) * spec.channels;
    reader->wav.data_start = 0;
    reader->info.frequency = spec.freq;
    // Frames are bytes over frame size: 16-bit stereo with length 176400 gives 176400 / 4 = 44100
    // frames.
    reader->info.frames = length / static_cast<Uint32>(reader->wav.block_align);
    std::vector<audio_speaker> layout;
    // A mask of 0 leaves the layout to the channel count alone.
    audio_wav_layout(spec.channels, 0, &layout);
    audio_plan_output(reader, raw, spec.channels, layout);
    return true;
}

// Walks a WAV file's chunks for its format description (up to 40 bytes of it
// into fmt) and its sound data; false without a format description.
bool find_wav_chunks(audio_bytes *source, uint8_t fmt[40], uint32_t *fmt_size, int64_t *data_start,
                     int64_t *data_size)
{
    bool have_fmt = false;
    // Byte 12 is past the 12-byte RIFF header (id, size, form type); each pass needs a whole
    // 8-byte chunk header.
    int64_t at = 12;
    while (at + 8 <= source->size) {
        uint8_t chunk[8];
        if (audio_bytes_seek(source, at, SEEK_SET) != at || audio_bytes_read(source, chunk, 8) != 8) {
            break;
        }
        const uint32_t size = audio_le32(chunk + 4);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            *fmt_size = std::min<uint32_t>(size, 40);
            if (audio_bytes_read(source, fmt, *fmt_size) != *fmt_size) {
                break;
            }
            have_fmt = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            *data_start = at + 8;
            // A size past the end (a file cut short, or one written as a stream) means the rest.
            *data_size = std::min<int64_t>(size, source->size - *data_start);
            // The walk stops at a data chunk only once fmt is known; a data chunk before fmt is
            // noted and the walk goes on to find fmt.
            if (have_fmt) {
                break;
            }
        }
        // Chunks are padded to an even size: a 5-byte chunk at 12 puts the next header at 12 + 8 +
        // 5 + 1 = 26.
        at += 8 + int64_t{size} + (size & 1);
    }
    // Fewer than 16 bytes would lack the block-align and bits fields read at offsets 12 and 14.
    return have_fmt && *fmt_size >= 16;
}

} // namespace

bool audio_wav_open(audio_reader *reader, std::string *why)
{
    audio_bytes *source = &reader->source;
    uint8_t head[12];
    if (audio_bytes_read(source, head, 12) != 12) {
        audio_set_why(why, "the WAV file is cut short");
        return false;
    }
    if (std::memcmp(head, "RIFX", 4) == 0) {
        audio_set_why(why, "a big-endian (RIFX) WAV file, which can't be played; save it as a little-endian WAV");
        return false;
    }
    if (std::memcmp(head, "RF64", 4) == 0) {
        audio_set_why(why, "an RF64 WAV file, which can't be played; save it as a plain WAV (or Ogg Vorbis)");
        return false;
    }
    uint8_t fmt[40] = {};
    uint32_t fmt_size = 0;
    // A data_start of -1 marks that no data chunk was found.
    int64_t data_start = -1, data_size = 0;
    const bool have_fmt = find_wav_chunks(source, fmt, &fmt_size, &data_start, &data_size);
    if (!have_fmt) {
        audio_set_why(why, "the WAV file has no format description (damaged or cut short)");
        return false;
    }
    // The fmt fields are the tag at 0, channels at 2, sample rate at 4, block align at 12, and
    // bits at 14.
    uint16_t tag = audio_le16(fmt);
    const int channels = audio_le16(fmt + 2);
    const uint32_t rate = audio_le32(fmt + 4);
    const int block_align = audio_le16(fmt + 12);
    const int bits = audio_le16(fmt + 14);
    uint32_t mask = 0;
    // In the extensible form, the channel mask is at 20. The real tag is the first two bytes of
    // the sub-format at 24, taken only when the 14 bytes after it equal base_guid.
    if (tag == 0xFFFE && fmt_size >= 40) {
        static const uint8_t base_guid[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                              0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        mask = audio_le32(fmt + 20);
        if (std::memcmp(fmt + 26, base_guid, sizeof base_guid) == 0) {
            tag = audio_le16(fmt + 24);
        }
    }
    if (channels == 0 || channels > 8) {
        audio_set_why(why, "a WAV file with " + std::to_string(channels) + " channels (1 to 8 can be played)");
        return false;
    }
    if (rate == 0 || rate > 1000000) {
        audio_set_why(why, "a WAV file with a sample rate of " + std::to_string(rate) + " Hz");
        return false;
    }
    if (data_start < 0) {
        audio_set_why(why, "the WAV file holds no sound data (damaged or cut short)");
        return false;
    }
    audio_raw_format raw;
    int sample_bytes = 0;
    if (tag == 0x0001) {
        // Sample size comes from block_align when it divides evenly by the channel count, else
        // from bits rounded up. Stereo 24-bit with block_align 6 gives 3; with block_align 0, 20
        // bits give (20 + 7) / 8 = 3. Either way it selects s24 below.
        sample_bytes = block_align > 0 && block_align % channels == 0 ? block_align / channels : (bits + 7) / 8;
        static constexpr audio_raw_format by_bytes[] = {audio_raw_format::u8, audio_raw_format::s16, audio_raw_format::s24, audio_raw_format::s32};
        if (sample_bytes < 1 || sample_bytes > 4) {
            audio_set_why(why, "a WAV file with " + std::to_string(bits) + "-bit samples (8 to 32 can be played)");
            return false;
        }
        raw = by_bytes[sample_bytes - 1];
    } else if (tag == 0x0003) {
        if (bits != 32 && bits != 64) {
            audio_set_why(why, "a WAV file with " + std::to_string(bits) + "-bit floating-point samples (32 or 64 can be played)");
            return false;
        }
        raw = bits == 32 ? audio_raw_format::f32 : audio_raw_format::f64;
        sample_bytes = bits / 8;
    } else if (tag == 0x0006 || tag == 0x0007) {
        raw = tag == 0x0006 ? audio_raw_format::alaw : audio_raw_format::mulaw;
        sample_bytes = 1;
    } else {
        // Every other tag, ADPCM included, is left to SDL's loader.
        return open_wav_through_sdl(reader, tag, why);
    }
    const int frame_bytes = sample_bytes * channels;
    reader->wav.format = raw;
    reader->wav.sample_bytes = sample_bytes;
    // A block_align smaller than a frame is raised to the frame size, so frames never overlap; a
    // larger one is kept as padding, which `audio_wav_read` removes.
    reader->wav.block_align = block_align >= frame_bytes ? block_align : frame_bytes;
    reader->wav.data_start = data_start;
    reader->info.frequency = static_cast<int32_t>(rate);
    // A partial frame at the end of the data is dropped.
    reader->info.frames = data_size / reader->wav.block_align;
    std::vector<audio_speaker> layout;
    audio_wav_layout(channels, mask, &layout);
    audio_plan_output(reader, raw, channels, layout);
    // The source is left at the first frame, so the first read needs no seek.
    return audio_bytes_seek(source, data_start, SEEK_SET) == data_start;
}

int64_t audio_wav_read(audio_reader *reader, void *out, int64_t frames)
{
    // Clamped to the frames left after reader->frame; at or past the end the read returns 0.
    frames = std::min(frames, reader->info.frames - reader->frame);
    if (frames <= 0) {
        return 0;
    }
    const int align = reader->wav.block_align;
    const int tight = reader->wav.sample_bytes * reader->info.file_channels;
    const bool packed = align == tight;
    // Only packed frames that need no conversion are read straight into out; otherwise they go
    // through scratch of frames * align bytes.
    uint8_t *in = packed && reader->passthrough ? static_cast<uint8_t *>(out)
                                                : audio_scratch(reader, static_cast<size_t>(frames) * align);
    const int64_t got = audio_bytes_read(&reader->source, in, frames * align);
    // A trailing partial frame is not counted.
    const int64_t whole = got > 0 ? got / align : 0;
    if (!packed) {
        // Padding after each frame's samples: close it up.
        for (int64_t f = 1; f < whole; f++) {
            // Frame 0 is already in place, so f starts at 1. memmove is used because source and
            // target overlap: with align 8 and tight 6, frame 1's bytes 8..13 move to 6..11.
            std::memmove(in + f * tight, in + f * align, static_cast<size_t>(tight));
        }
    }
    if (!reader->passthrough) {
        audio_convert_frames(reader, in, whole, out);
    } else if (in != out) {
        std::memcpy(out, in, static_cast<size_t>(whole * tight));
    }
    if (whole < frames) {
        // The data ends early after all (a read error): what came is the sound.
        reader->info.frames = reader->frame + whole;
    }
    return whole;
}

bool audio_wav_seek(audio_reader *reader, int64_t frame)
{
    // The offset is data_start + frame * block_align: with data_start 44, align 4 and frame 1000,
    // it is 4044.
    const int64_t offset = reader->wav.data_start + frame * reader->wav.block_align;
    return audio_bytes_seek(&reader->source, offset, SEEK_SET) == offset;
}

double audio_wav_probe(audio_bytes *source)
{
    uint8_t fmt[40] = {};
    uint32_t fmt_size = 0;
    int64_t data_start = -1, data_size = 0;
    if (!find_wav_chunks(source, fmt, &fmt_size, &data_start, &data_size) || data_start < 0) {
        return -1.0;
    }
    const uint32_t bytes_per_second = audio_le32(fmt + 8);
    // Duration in seconds is the data size over the byte rate at fmt offset 8: 1,764,000 bytes at
    // 176400 bytes per second gives 10.0. It returns -1 without fmt or data chunks, or with a zero
    // byte rate.
    return bytes_per_second > 0 ? double(data_size) / bytes_per_second : -1.0;
}
