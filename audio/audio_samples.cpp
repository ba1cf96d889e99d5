// The samples' road from file to OpenAL: the byte source a reader reads, the
// stored sample formats as floats, and the conversion into what read hands out,
// mixing more than two channels down to stereo.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/audio_decode_parts.h"

// Reads from the open PhysFS file when there is one, otherwise copies from the in-memory bytes. A
// zero or negative count reads nothing and returns 0.
int64_t audio_bytes_read(audio_bytes *source, void *out, int64_t count)
{
    if (count <= 0) {
        return 0;
    }
    if (source->file) {
        return PHYSFS_readBytes(source->file, out, static_cast<PHYSFS_uint64>(count));
    }
    // Clamps the request to what is left of the memory block. With size 100 and position 90, a
    // request for 32 copies 10 bytes and moves position to 100, so the next call returns 0.
    count = std::min(count, source->size - source->position);
    if (count <= 0) {
        return 0;
    }
    std::memcpy(out, source->bytes + source->position, static_cast<size_t>(count));
    source->position += count;
    return count;
}

int64_t audio_bytes_tell(audio_bytes *source)
{
    // Memory sources report their own position, while file sources ask PhysFS, whose tell can
    // answer -1.
    return source->file ? PHYSFS_tell(source->file) : source->position;
}

// lseek's contract: the new position, or -1 (positions outside the data are refused).
int64_t audio_bytes_seek(audio_bytes *source, int64_t offset, int whence)
{
    // SEEK_SET keeps base at 0, so the offset is taken as the absolute position.
    int64_t base = 0;
    if (whence == SEEK_CUR) {
        base = audio_bytes_tell(source);
    } else if (whence == SEEK_END) {
        base = source->size;
    } else if (whence != SEEK_SET) {
        return -1;
    }
    // A negative base, as from a failed tell, is refused. A positive offset that would overflow
    // base + offset is refused before the addition.
    if (base < 0 || offset > INT64_MAX - base) {
        return -1;
    }
    const int64_t target = base + offset;
    // File sources are checked against size too. Seeking exactly to the end is allowed, and reads
    // from there return nothing.
    if (target < 0 || target > source->size) {
        return -1;
    }
    if (source->file) {
        // Gives back the target only when PhysFS accepts the seek; position, the memory cursor, is
        // left as it was.
        return PHYSFS_seek(source->file, static_cast<PHYSFS_uint64>(target)) ? target : -1;
    }
    source->position = target;
    return target;
}

// After closing any file, every field is reset, so the source then reads as an empty memory block
// and a second close does nothing.
void audio_bytes_close(audio_bytes *source)
{
    if (source->file) {
        PHYSFS_close(source->file);
    }
    *source = {};
}

// Bytes per stored sample of one channel; one frame is this times the file's channel count. The
// trailing return of 1 is reached only for a value outside the named formats.
int audio_raw_bytes(audio_raw_format format)
{
    switch (format) {
    case audio_raw_format::u8:
    case audio_raw_format::alaw:
    case audio_raw_format::mulaw:
        return 1;
    case audio_raw_format::s16:
        return 2;
    case audio_raw_format::s24:
        return 3;
    case audio_raw_format::s32:
    case audio_raw_format::f32:
        return 4;
    case audio_raw_format::f64:
        return 8;
    }
    return 1;
}

namespace {

// G.711 expansions to 16-bit linear samples.
int16_t alaw_sample(uint8_t code)
{
    // The low four bits give the magnitude and the next three the segment, which sets how far it
    // is shifted; the top bit picks the sign.
    code ^= 0x55;
    int magnitude = (code & 0x0F) << 4;
    const int segment = (code & 0x70) >> 4;
    if (segment == 0) {
        magnitude += 8;
    } else {
        magnitude = (magnitude + 0x108) << (segment - 1);
    }
    return static_cast<int16_t>((code & 0x80) ? magnitude : -magnitude);
}

int16_t mulaw_sample(uint8_t code)
{
    // Bits 4 to 6 of the inverted code pick the shift and the top bit picks the sign.
    code = static_cast<uint8_t>(~code);
    int magnitude = (((code & 0x0F) << 3) + 0x84) << ((code & 0x70) >> 4);
    magnitude -= 0x84;
    return static_cast<int16_t>((code & 0x80) ? -magnitude : magnitude);
}

// Integer formats are read little-endian and divided by 2 to the power (bits - 1), so s16 bytes 00
// 80 give exactly -1.0 and FF 7F give 32767/32768. Float formats pass through unscaled and may lie
// outside -1..1.
float raw_sample(audio_raw_format format, const uint8_t *at)
{
    switch (format) {
    case audio_raw_format::u8:
        return (static_cast<int>(at[0]) - 128) / 128.0f;
    case audio_raw_format::s16:
        return static_cast<int16_t>(at[0] | at[1] << 8) / 32768.0f;
    case audio_raw_format::s24: {
        // The three bytes fill the top of a 32-bit word, so the arithmetic shift right by 8
        // sign-extends them. Bytes 00 00 80 become -8388608, which gives -1.0.
        int32_t v = static_cast<int32_t>(static_cast<uint32_t>(at[0]) << 8 | static_cast<uint32_t>(at[1]) << 16 |
                                         static_cast<uint32_t>(at[2]) << 24);
        return static_cast<float>(v >> 8) / 8388608.0f;
    }
    case audio_raw_format::s32: {
        int32_t v = static_cast<int32_t>(static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
                                         static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24);
        // The division is done in double, and only the quotient is narrowed to float.
        return static_cast<float>(static_cast<double>(v) / 2147483648.0);
    }
    case audio_raw_format::f32: {
        float v;
        std::memcpy(&v, at, sizeof v);
        return v;
    }
    case audio_raw_format::f64: {
        double v;
        std::memcpy(&v, at, sizeof v);
        return static_cast<float>(v);
    }
    case audio_raw_format::alaw:
        return alaw_sample(at[0]) / 32768.0f;
    case audio_raw_format::mulaw:
        return mulaw_sample(at[0]) / 32768.0f;
    }
    return 0.0f;
}

// -1 and below give -32768. A value that is not a number fails both tests and gives 0. On the high
// side, 1.0 scales to 32768 and is clamped to 32767.
int16_t to_s16(float v)
{
    if (!(v > -1.0f)) {
        return v < 0.0f ? -32768 : 0;  // -1 and below; a value that is not a number is silence
    }
    const long scaled = std::lround(v * 32768.0f);
    return static_cast<int16_t>(scaled > 32767 ? 32767 : scaled);
}

// Equal to 1/√2, so a channel fed equally to both sides keeps its power.
constexpr float side = 0.70710678f;
// Each speaker is the weight its channel adds to the left and right output; the low-frequency
// channel adds nothing to either side.
constexpr audio_speaker front_left{1, 0}, front_right{0, 1}, front_center{side, side}, low_frequency{0, 0},
    back_left{side, 0}, back_right{0, side}, back_center{0.5f, 0.5f}, elsewhere{0.5f, 0.5f};

// WAV's channel mask bits in order: FL FR FC LFE BL BR FLC FRC BC SL SR, then the
// top speakers (heard in the middle).
constexpr audio_speaker mask_speakers[] = {front_left,  front_right, front_center, low_frequency,
                                     back_left,   back_right,  front_left,   front_right,
                                     back_center, back_left,   back_right};

} // namespace

void audio_wav_layout(int channels, uint32_t mask, std::vector<audio_speaker> *out)
{
    out->clear();
    // The mask is used only when its set bits count exactly the channels. Bits 11 and up map to
    // elsewhere, which is heard equally on both sides.
    if (mask != 0 && __builtin_popcount(mask) == channels) {
        for (int bit = 0; bit < 32; bit++) {
            if (mask & (1u << bit)) {
                out->push_back(bit < 11 ? mask_speakers[bit] : elsewhere);
            }
        }
        return;
    }
    // The usual order for each count, as WAV writers lay channels out without a mask.
    switch (channels) {
    case 3:
        *out = {front_left, front_right, front_center};
        break;
    case 4:
        *out = {front_left, front_right, back_left, back_right};
        break;
    case 5:
        *out = {front_left, front_right, front_center, back_left, back_right};
        break;
    case 6:
        *out = {front_left, front_right, front_center, low_frequency, back_left, back_right};
        break;
    case 7:
        *out = {front_left, front_right, front_center, low_frequency, back_center, back_left, back_right};
        break;
    default:
        *out = {front_left, front_right, front_center, low_frequency, back_left, back_right, back_left, back_right};
        break;
    }
    // This pads the list with elsewhere for channel counts beyond the table, or cuts it down for
    // fewer than 3 channels; a mono file keeps only front_left.
    out->resize(static_cast<size_t>(channels), elsewhere);
}

// Vorbis orders channels with the centre second.
void audio_vorbis_layout(int channels, std::vector<audio_speaker> *out)
{
    // The same fallback counts as the WAV layout, but in Vorbis order and with low frequency last;
    // the resize below pads or cuts the list in the same way.
    switch (channels) {
    case 3:
        *out = {front_left, front_center, front_right};
        break;
    case 4:
        *out = {front_left, front_right, back_left, back_right};
        break;
    case 5:
        *out = {front_left, front_center, front_right, back_left, back_right};
        break;
    case 6:
        *out = {front_left, front_center, front_right, back_left, back_right, low_frequency};
        break;
    case 7:
        *out = {front_left, front_center, front_right, back_left, back_right, back_center, low_frequency};
        break;
    default:
        *out = {front_left, front_center, front_right, back_left, back_right, back_left, back_right, low_frequency};
        break;
    }
    out->resize(static_cast<size_t>(channels), elsewhere);
}

// Settles the output format once the codec's own is known.
void audio_plan_output(audio_reader *reader, audio_raw_format raw, int file_channels, const std::vector<audio_speaker> &layout)
{
    reader->raw = raw;
    reader->info.file_channels = file_channels;
    reader->info.channels = file_channels > 2 ? 2 : file_channels;
    // The samples pass through unchanged when they are already an OpenAL format: u8 and s16
    // always, f32 only when the reader wants float output. Everything else is converted to 32-bit
    // float or 16-bit.
    if (file_channels <= 2 && (raw == audio_raw_format::u8 || raw == audio_raw_format::s16)) {
        reader->info.bits = raw == audio_raw_format::u8 ? 8 : 16;
        reader->passthrough = true;
    } else if (file_channels <= 2 && raw == audio_raw_format::f32 && reader->float_output) {
        reader->info.bits = 32;
        reader->passthrough = true;
    } else {
        reader->info.bits = reader->float_output ? 32 : 16;
        reader->passthrough = false;
    }
    // For the default 6-channel WAV layout, the left weights sum to 1 + 0.707 + 0.707 = 2.414, so
    // left_scale is about 0.414. A full-scale sample in every channel then comes out at exactly
    // 1.0.
    if (file_channels > 2) {
        reader->layout = layout;
        float left = 0.0f, right = 0.0f;
        for (const audio_speaker &s : layout) {
            left += s.left;
            right += s.right;
        }
        // A sound in every channel comes out at its own level, and never louder.
        reader->left_scale = left > 0.0f ? 1.0f / left : 0.0f;
        reader->right_scale = right > 0.0f ? 1.0f / right : 0.0f;
    }
}

// Turns frames frames of raw samples (file_channels each) into the output format.
void audio_convert_frames(const audio_reader *reader, const uint8_t *in, int64_t frames, void *out)
{
    // Each input frame takes in_channels × step bytes. The caller's output must hold frames ×
    // info.channels samples of the output width. layout is only set by audio_plan_output when
    // file_channels > 2, which is the only case that reads it here.
    const int in_channels = reader->info.file_channels;
    const int step = audio_raw_bytes(reader->raw);
    const bool as_float = reader->info.bits == 32;
    auto *out_float = static_cast<float *>(out);
    auto *out_s16 = static_cast<int16_t *>(out);
    for (int64_t f = 0; f < frames; f++) {
        const uint8_t *frame = in + f * in_channels * step;
        // With one or two channels, each sample is converted by itself and keeps its place in the
        // frame.
        if (in_channels <= 2) {
            for (int c = 0; c < in_channels; c++) {
                const float v = raw_sample(reader->raw, frame + c * step);
                if (as_float) {
                    *out_float++ = v;
                } else {
                    *out_s16++ = to_s16(v);
                }
            }
            continue;
        }
        // More than two channels are mixed into a weighted left and right sum, then scaled by the
        // planned factors.
        float left = 0.0f, right = 0.0f;
        for (int c = 0; c < in_channels; c++) {
            const float v = raw_sample(reader->raw, frame + c * step);
            left += v * reader->layout[static_cast<size_t>(c)].left;
            right += v * reader->layout[static_cast<size_t>(c)].right;
        }
        left *= reader->left_scale;
        right *= reader->right_scale;
        if (as_float) {
            *out_float++ = left;
            *out_float++ = right;
        } else {
            *out_s16++ = to_s16(left);
            *out_s16++ = to_s16(right);
        }
    }
}

// The buffer grows but never shrinks, and its contents are not cleared. A call that grows it can
// move it, which makes pointers from earlier calls stale.
uint8_t *audio_scratch(audio_reader *reader, size_t bytes)
{
    if (reader->scratch.size() < bytes) {
        reader->scratch.resize(bytes);
    }
    return reader->scratch.data();
}
