// Sound file readers: the codec chosen by the first bytes, Ogg Vorbis through
// stb_vorbis reading a stdio stream over the byte source, MP3 through libmpg123
// reading it directly, WAV in audio_wav.cpp; the public reader calls, the length
// probe and whole-file decoding.
#include "audio/audio_decode.h"

#define STB_VORBIS_HEADER_ONLY
#include <stb_vorbis.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>

#include "audio/audio_decode_parts.h"

namespace {

// --- Ogg Vorbis, through a stdio stream over the byte source ---

ssize_t cookie_read(void *cookie, char *out, size_t size)
{
    // Returns -1 on a read error, as fopencookie's read hook expects; 0 means the end of the data.
    int64_t got = audio_bytes_read(static_cast<audio_bytes *>(cookie), out, static_cast<int64_t>(size));
    return got < 0 ? -1 : static_cast<ssize_t>(got);
}

// fopencookie hands the offset in by pointer and expects the new absolute position written back,
// with 0 for success and -1 for failure.
int cookie_seek(void *cookie, off64_t *offset, int whence)
{
    int64_t at = audio_bytes_seek(static_cast<audio_bytes *>(cookie), *offset, whence);
    if (at < 0) {
        return -1;
    }
    *offset = at;
    return 0;
}

int cookie_close(void *)
{
    // audio_reader_close calls fclose on this stream and then closes the source itself through
    // audio_bytes_close, so closing here would close it twice.
    return 0;  // the reader closes its source itself
}

// What an Ogg file that stb_vorbis refuses holds instead, from its first packet.
std::string ogg_refusal(audio_bytes *source)
{
    // Reads up to 96 bytes from the start and looks for each codec's identification magic anywhere
    // in them. If the read fails, got is not positive, nothing matches, and the generic "damaged"
    // reason is returned.
    uint8_t head[96] = {};
    audio_bytes_seek(source, 0, SEEK_SET);
    const int64_t got = audio_bytes_read(source, head, sizeof head);
    auto holds = [&](const char *magic, size_t length) {
        // The bound i + length <= got keeps every memcmp inside the bytes actually read.
        for (int64_t i = 0; i + static_cast<int64_t>(length) <= got; i++) {
            if (std::memcmp(head + i, magic, length) == 0) {
                return true;
            }
        }
        return false;
    };
    if (holds("OpusHead", 8)) {
        return "an Ogg file that holds Opus, not Vorbis; save it as Ogg Vorbis";
    }
    // The literal is split in two so the hex escape stops after 7F and does not take the F of FLAC
    // as another hex digit.
    if (holds("\x7F" "FLAC", 5)) {
        return "an Ogg file that holds FLAC, not Vorbis; save it as Ogg Vorbis";
    }
    if (holds("Speex", 5)) {
        return "an Ogg file that holds Speex, not Vorbis; save it as Ogg Vorbis";
    }
    return "the Ogg Vorbis data is damaged or cut short";
}

bool open_ogg(audio_reader *reader, std::string *why)
{
    // The write hook is null, so the stream is read-only. The cookie is the address of
    // reader->source, which stays put because the reader is heap-allocated.
    cookie_io_functions_t functions{cookie_read, nullptr, cookie_seek, cookie_close};
    reader->ogg_file = fopencookie(&reader->source, "r", functions);
    if (!reader->ogg_file) {
        audio_set_why(why, "out of memory");
        return false;
    }
    int error = 0;
    // The second argument, 0, tells stb_vorbis not to close the FILE. audio_reader_close closes it
    // after closing the decoder.
    reader->vorbis = stb_vorbis_open_file(reader->ogg_file, 0, &error, nullptr);
    if (!reader->vorbis) {
        audio_set_why(why, ogg_refusal(&reader->source));
        return false;
    }
    const stb_vorbis_info info = stb_vorbis_get_info(reader->vorbis);
    // Only 1 to 8 channels and rates from 1 Hz to 1 MHz are accepted. This keeps the rate within
    // int32_t and the channel count within what audio_vorbis_layout is asked to place.
    if (info.channels < 1 || info.channels > 8 || info.sample_rate == 0 || info.sample_rate > 1000000) {
        audio_set_why(why, "an Ogg Vorbis file with " + std::to_string(info.channels) + " channels at " +
                         std::to_string(info.sample_rate) + " Hz, which can't be played");
        return false;
    }
    reader->info.frequency = static_cast<int32_t>(info.sample_rate);
    // Left at -1 here; audio_reader_find_length fills it in on request, and audio_reader_seek
    // treats -1 as an unknown end.
    reader->info.frames = -1;  // asked for later: it reads from the file's end
    std::vector<audio_speaker> layout;
    audio_vorbis_layout(info.channels, &layout);
    // Up to two channels stb_vorbis gives 16-bit samples itself; more are mixed from floats.
    audio_plan_output(reader, info.channels <= 2 ? audio_raw_format::s16 : audio_raw_format::f32, info.channels, layout);
    return true;
}

int64_t read_ogg(audio_reader *reader, void *out, int64_t frames)
{
    const int channels = reader->info.file_channels;
    // Caps the request so that most * channels stays at or below INT_MAX / 8. That keeps the int
    // sample count passed to stb_vorbis, and the float scratch size, in range. For example, with 2
    // channels at most 134217727 frames are read per call.
    const int64_t most = std::min<int64_t>(frames, INT_MAX / 8 / channels);
    int got = 0;
    if (reader->raw == audio_raw_format::s16) {
        // stb_vorbis takes the total number of shorts in the buffer and returns frames per
        // channel, so got is already a frame count.
        got = stb_vorbis_get_samples_short_interleaved(reader->vorbis, channels, static_cast<short *>(out),
                                                       static_cast<int>(most * channels));
    } else {
        // With more than two channels, the floats are decoded into scratch space and then turned
        // into the output format and mixed down by audio_convert_frames.
        auto *in = reinterpret_cast<float *>(audio_scratch(reader, static_cast<size_t>(most) * channels * sizeof(float)));
        got = stb_vorbis_get_samples_float_interleaved(reader->vorbis, channels, in, static_cast<int>(most * channels));
        if (got > 0) {
            audio_convert_frames(reader, reinterpret_cast<uint8_t *>(in), got, out);
        }
    }
    // A negative result from stb_vorbis becomes 0, the same value as the end of the sound.
    return got > 0 ? got : 0;
}

// --- MP3, through libmpg123 reading the byte source ---

mpg123_ssize_t mp3_read(void *handle, void *out, size_t size)
{
    // -1 signals a read error to libmpg123; any other value is the byte count, with 0 meaning end
    // of data.
    int64_t got = audio_bytes_read(static_cast<audio_bytes *>(handle), out, static_cast<int64_t>(size));
    return got < 0 ? -1 : static_cast<mpg123_ssize_t>(got);
}

off_t mp3_seek(void *handle, off_t offset, int whence)
{
    // Passes lseek's contract straight through: the new position, or -1 when it is refused.
    return static_cast<off_t>(audio_bytes_seek(static_cast<audio_bytes *>(handle), offset, whence));
}

bool open_mp3(audio_reader *reader, std::string *why)
{
    int error = MPG123_OK;
    reader->mp3 = mpg123_new(nullptr, &error);
    if (!reader->mp3) {
        audio_set_why(why, "the MP3 decoder could not be started");
        return false;
    }
    mpg123_handle *mh = reader->mp3;
    // Gapless: the encoder's delay and padding are cut, so a loop has no gap.
    mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS, 0.0);
    // All output formats are cleared first. The loop then allows every rate libmpg123 supports, in
    // mono or stereo, with only the one encoding chosen. Decoded data therefore always arrives as
    // 16-bit or 32-bit float samples.
    mpg123_format_none(mh);
    const long *rates = nullptr;
    size_t rate_count = 0;
    mpg123_rates(&rates, &rate_count);
    const int encoding = reader->float_output ? MPG123_ENC_FLOAT_32 : MPG123_ENC_SIGNED_16;
    for (size_t i = 0; i < rate_count; i++) {
        mpg123_format(mh, rates[i], MPG123_MONO | MPG123_STEREO, encoding);
    }
    long rate = 0;
    int channels = 0, got_encoding = 0;
    if (mpg123_replace_reader_handle(mh, mp3_read, mp3_seek, nullptr) != MPG123_OK ||
        mpg123_open_handle(mh, &reader->source) != MPG123_OK) {
        audio_set_why(why, "the MP3 decoder could not read the file");
        return false;
    }
    // Telling libmpg123 the byte size lets mpg123_length estimate the length of a file without an
    // encoder header.
    mpg123_set_filesize(mh, static_cast<off_t>(reader->source.size));
    // Only mono and stereo pass, so the output needs no mix-down and the empty layout below is
    // enough.
    if (mpg123_getformat(mh, &rate, &channels, &got_encoding) != MPG123_OK || (channels != 1 && channels != 2) ||
        rate <= 0 || rate > INT_MAX) {
        audio_set_why(why, "no MP3 audio could be decoded from it (damaged, or not an MP3 file)");
        return false;
    }
    const off_t length = mpg123_length(mh);
    reader->info.frequency = static_cast<int32_t>(rate);
    // mpg123_length gives a sample count per channel, or a negative error when the length is
    // unknown. Both that error and 0 are stored as -1.
    reader->info.frames = length > 0 ? static_cast<int64_t>(length) : -1;
    std::vector<audio_speaker> layout;
    audio_plan_output(reader, reader->float_output ? audio_raw_format::f32 : audio_raw_format::s16, channels, layout);
    return true;
}

int64_t read_mp3(audio_reader *reader, void *out, int64_t frames)
{
    // The output frame size; libmpg123 decodes directly into out in that format.
    const size_t frame_bytes = audio_reader_frame_bytes(reader);
    auto *bytes = static_cast<uint8_t *>(out);
    size_t wanted = static_cast<size_t>(frames) * frame_bytes;
    size_t filled = 0;
    while (filled < wanted) {
        size_t done = 0;
        const int result = mpg123_read(reader->mp3, bytes + filled, wanted - filled, &done);
        filled += done;
        // A format change with the same rate and channel count is accepted, and decoding carries
        // on into the same buffer.
        if (result == MPG123_NEW_FORMAT) {
            long rate = 0;
            int channels = 0, encoding = 0;
            mpg123_getformat(reader->mp3, &rate, &channels, &encoding);
            // One format per sound: a stream that changes it part way ends there.
            if (rate != reader->info.frequency || channels != reader->info.channels) {
                reader->ended = true;
                break;
            }
            continue;
        }
        if (result != MPG123_OK) {
            break;  // MPG123_DONE, or damage past which nothing decodes
        }
        // An MPG123_OK that produced no bytes ends the loop, so it cannot spin forever.
        if (done == 0) {
            break;
        }
    }
    // Bytes of a trailing partial frame are dropped. For example, 10 bytes with 4-byte frames give
    // 2 frames.
    return static_cast<int64_t>(filled / frame_bytes);
}

// --- Opening ---

audio_reader *open_reader(audio_reader *reader, std::string *why)
{
    // Sixteen bytes cover the longest check audio_sniff_codec makes, the 12 bytes of a RIFF/WAVE
    // header.
    uint8_t head[16] = {};
    const int64_t got = audio_bytes_read(&reader->source, head, sizeof head);
    if (got <= 0) {
        audio_set_why(why, reader->source.size == 0 ? "the file is empty" : "the file could not be read");
        // On every failure the reader is closed here, which also closes its source. The caller
        // gets null and owns nothing.
        audio_reader_close(reader);
        return nullptr;
    }
    reader->info.codec = audio_sniff_codec(head, static_cast<size_t>(got));
    bool ok = false;
    if (reader->info.codec == audio_codec::none) {
        audio_set_why(why, "not a WAV, Ogg Vorbis or MP3 file");
    } else if (audio_bytes_seek(&reader->source, 0, SEEK_SET) != 0) {
        audio_set_why(why, "the file could not be read");
    } else if (reader->info.codec == audio_codec::wav) {
        ok = audio_wav_open(reader, why);
    } else if (reader->info.codec == audio_codec::ogg) {
        ok = open_ogg(reader, why);
    } else {
        ok = open_mp3(reader, why);
    }
    if (!ok) {
        audio_reader_close(reader);
        return nullptr;
    }
    return reader;
}

} // namespace

audio_codec audio_sniff_codec(const uint8_t *bytes, size_t length)
{
    // Needs 12 bytes: a 4-byte container tag at 0 and "WAVE" at 8.
    if (length >= 12 && std::memcmp(bytes + 8, "WAVE", 4) == 0 &&
        (std::memcmp(bytes, "RIFF", 4) == 0 || std::memcmp(bytes, "RIFX", 4) == 0 || std::memcmp(bytes, "RF64", 4) == 0)) {
        return audio_codec::wav;
    }
    if (length >= 4 && std::memcmp(bytes, "OggS", 4) == 0) {
        return audio_codec::ogg;
    }
    if (length >= 3 && std::memcmp(bytes, "ID3", 3) == 0) {
        return audio_codec::mp3;
    }
    // An MPEG audio frame header: sync, a version and layer that exist, a usable
    // bitrate and sample rate.
    if (length >= 4 && bytes[0] == 0xFF && (bytes[1] & 0xE0) == 0xE0 && (bytes[1] & 0x18) != 0x08 &&
        (bytes[1] & 0x06) != 0 && (bytes[2] & 0xF0) != 0xF0 && (bytes[2] & 0x0C) != 0x0C) {
        return audio_codec::mp3;
    }
    return audio_codec::none;
}

namespace {

// The rate from the identification header on the first page, the length from
// the granule position of the last page.
double probe_ogg(audio_bytes *source)
{
    uint8_t first[64] = {};
    // At least 28 bytes are needed: the 27-byte page header plus one segment-table entry.
    if (audio_bytes_seek(source, 0, SEEK_SET) != 0 || audio_bytes_read(source, first, sizeof first) < 28) {
        return -1.0;
    }
    // Byte 26 is the page's segment count. With one segment, the packet starts at 28: a type byte,
    // "vorbis", a 4-byte version, a channel byte, and then the rate at +12. The check header + 16
    // <= 64 keeps those four rate bytes inside first.
    const int64_t header = 27 + first[26];  // after the page header and its segment table
    if (header + 16 > int64_t{sizeof first} || std::memcmp(first + header, "\x01vorbis", 7) != 0) {
        return -1.0;
    }
    const uint32_t rate = audio_le32(first + header + 12);
    // Only the last 64 KiB (or the whole file, if it is smaller) is searched for the last page.
    const int64_t tail_size = std::min<int64_t>(source->size, 65536);
    std::vector<uint8_t> tail(static_cast<size_t>(tail_size));
    // A zero rate is refused before it can become a divisor.
    if (rate == 0 || audio_bytes_seek(source, source->size - tail_size, SEEK_SET) < 0 ||
        audio_bytes_read(source, tail.data(), tail_size) != tail_size) {
        return -1.0;
    }
    // The scan runs backwards from the last offset where a 27-byte page header still fits, so the
    // first "OggS" found belongs to the last page. If the tail holds fewer than 27 bytes, nothing
    // is scanned and the result is -1.
    for (int64_t at = tail_size - 27; at >= 0; at--) {
        if (std::memcmp(tail.data() + at, "OggS", 4) == 0) {
            int64_t granule = 0;
            std::memcpy(&granule, tail.data() + at + 6, sizeof granule);
            // The granule position at offset 6 counts samples per channel. For example, 441000 at
            // 44100 Hz gives 10.0 seconds.
            return granule > 0 ? double(granule) / rate : -1.0;
        }
    }
    return -1.0;
}

} // namespace

double audio_probe_seconds(const char *path)
{
    PHYSFS_File *file = path ? PHYSFS_openRead(path) : nullptr;
    if (!file) {
        return -1.0;
    }
    audio_bytes source;
    source.file = file;
    source.size = PHYSFS_fileLength(file);
    uint8_t head[16] = {};
    // An empty file is not read; sniffing zero bytes gives none, and the result stays -1.
    const int64_t got = source.size > 0 ? audio_bytes_read(&source, head, sizeof head) : 0;
    const audio_codec codec = audio_sniff_codec(head, got > 0 ? static_cast<size_t>(got) : 0);
    double seconds = -1.0;
    if (codec == audio_codec::wav) {
        seconds = audio_wav_probe(&source);
    } else if (codec == audio_codec::ogg) {
        seconds = probe_ogg(&source);
    }
    // The source is closed before the MP3 case, which opens the path again through a full reader.
    audio_bytes_close(&source);
    if (codec == audio_codec::mp3) {
        // libmpg123 reads the length from the encoder's header, or works it out
        // from the size and the first frame's bitrate.
        audio_reader *reader = audio_reader_open_file(path, true, nullptr);
        // info.frames is positive only when mpg123_length could tell the length.
        if (reader && reader->info.frames > 0) {
            seconds = double(reader->info.frames) / reader->info.frequency;
        }
        audio_reader_close(reader);
    }
    return seconds;
}

audio_reader *audio_reader_open_file(const char *path, bool float_output, std::string *why)
{
    PHYSFS_Stat stat;
    // A null path and a failed stat both report "no such file".
    if (!path || !PHYSFS_stat(path, &stat)) {
        audio_set_why(why, "no such file");
        return nullptr;
    }
    if (stat.filetype == PHYSFS_FILETYPE_DIRECTORY) {
        audio_set_why(why, "it is a directory, not a file");
        return nullptr;
    }
    PHYSFS_File *file = PHYSFS_openRead(path);
    if (!file) {
        audio_set_why(why, "the file could not be opened");
        return nullptr;
    }
    auto *reader = new (std::nothrow) audio_reader;
    if (!reader) {
        PHYSFS_close(file);
        audio_set_why(why, "out of memory");
        return nullptr;
    }
    reader->float_output = float_output;
    reader->source.file = file;
    const PHYSFS_sint64 length = PHYSFS_fileLength(file);
    // PHYSFS_fileLength returns -1 when the length can't be determined; the size from stat is used
    // instead.
    reader->source.size = length >= 0 ? length : stat.filesize;
    return open_reader(reader, why);
}

audio_reader *audio_reader_open_memory(const uint8_t *bytes, size_t length, bool float_output, std::string *why)
{
    auto *reader = new (std::nothrow) audio_reader;
    if (!reader) {
        audio_set_why(why, "out of memory");
        return nullptr;
    }
    reader->float_output = float_output;
    reader->source.bytes = bytes;
    // Null bytes give a size of 0, which open_reader reports as "the file is empty".
    reader->source.size = bytes ? static_cast<int64_t>(length) : 0;
    return open_reader(reader, why);
}

const audio_reader_info *audio_reader_get_info(const audio_reader *reader)
{
    return &reader->info;
}

size_t audio_reader_frame_bytes(const audio_reader *reader)
{
    // bits / 8 turns 8, 16 and 32 into 1, 2 and 4 bytes. For example, stereo 16-bit gives 4 bytes
    // per frame.
    return static_cast<size_t>(reader->info.channels) * static_cast<size_t>(reader->info.bits / 8);
}

int64_t audio_reader_read(audio_reader *reader, void *out, int64_t frames)
{
    // ended is set by a seek past the end, or by an MP3 whose format changes partway.
    if (reader->ended || frames <= 0) {
        return 0;
    }
    int64_t got = 0;
    switch (reader->info.codec) {
    case audio_codec::wav:
        got = audio_wav_read(reader, out, frames);
        break;
    case audio_codec::ogg:
        got = read_ogg(reader, out, frames);
        break;
    case audio_codec::mp3:
        got = read_mp3(reader, out, frames);
        break;
    default:
        break;
    }
    // The position advances by exactly what was read, which is what audio_reader_tell reports.
    reader->frame += got;
    return got;
}

int64_t audio_reader_tell(const audio_reader *reader)
{
    return reader->frame;
}

int audio_reader_seek(audio_reader *reader, int64_t frame)
{
    if (frame < 0) {
        frame = 0;
    }
    // When the length is known, a seek at or past it is not an error. For example, with 1000
    // frames, a seek to 1500 leaves frame at 1000 with ended set, and returns 1.
    if (reader->info.frames >= 0 && frame >= reader->info.frames) {
        reader->ended = true;
        reader->frame = reader->info.frames;
        return 1;
    }
    bool ok = false;
    switch (reader->info.codec) {
    case audio_codec::wav:
        ok = audio_wav_seek(reader, frame);
        break;
    case audio_codec::ogg:
        // stb_vorbis refuses a frame past the end: that is the end.
        ok = stb_vorbis_seek(reader->vorbis, static_cast<unsigned>(std::min<int64_t>(frame, UINT_MAX))) != 0;
        if (!ok) {
            reader->ended = true;
            reader->frame = frame;
            return 1;
        }
        break;
    case audio_codec::mp3:
        // The offset is in samples because SEEK_SET is used; a negative return is an error.
        ok = mpg123_seek(reader->mp3, static_cast<off_t>(frame), SEEK_SET) >= 0;
        break;
    default:
        break;
    }
    // On failure, neither frame nor ended is changed.
    if (!ok) {
        return 0;
    }
    // Success clears ended, so reading resumes after an earlier seek past the end.
    reader->ended = false;
    reader->frame = frame;
    return 1;
}

int64_t audio_reader_find_length(audio_reader *reader)
{
    if (reader->info.frames < 0 && reader->info.codec == audio_codec::ogg) {
        const unsigned length = stb_vorbis_stream_length_in_samples(reader->vorbis);
        // stb_vorbis returns 0 when it can't find the length; frames then stays -1.
        if (length > 0) {
            reader->info.frames = length;
        }
    }
    return reader->info.frames;
}

void audio_reader_close(audio_reader *reader)
{
    if (!reader) {
        return;
    }
    // The order matters: the decoder is closed before its FILE, and the FILE before the source it
    // reads through.
    if (reader->vorbis) {
        stb_vorbis_close(reader->vorbis);
    }
    if (reader->ogg_file) {
        std::fclose(reader->ogg_file);
    }
    if (reader->mp3) {
        mpg123_delete(reader->mp3);
    }
    audio_bytes_close(&reader->source);
    SDL_FreeWAV(reader->wav.converted);
    delete reader;
}

int audio_reader_decode_all(audio_reader *reader, const std::atomic<int> *cancel, audio_decoded *out,
                            std::string *why)
{
    *out = {};
    const size_t frame_bytes = audio_reader_frame_bytes(reader);
    constexpr int64_t chunk_frames = 16384;
    // This is the number of frames left from the current position. An unknown length (-1) makes it
    // negative, and the capacity then falls back to one chunk.
    const int64_t expected = audio_reader_find_length(reader) - reader->frame;
    // The expected size is trusted only below 2^30 frames.
    size_t capacity = expected > 0 && expected < (int64_t{1} << 30) ? static_cast<size_t>(expected) * frame_bytes : 0;
    const size_t chunk_bytes = static_cast<size_t>(chunk_frames) * frame_bytes;
    // One chunk of slack is added so a length that was worked out right needs no realloc. For
    // example, stereo 16-bit with 100000 frames left gives 400000 + 65536 bytes.
    capacity = std::max(capacity, chunk_bytes) + chunk_bytes;
    auto *data = static_cast<uint8_t *>(SDL_malloc(capacity));
    size_t size = 0;
    bool ok = data != nullptr;
    while (ok) {
        // Cancellation is checked once per chunk, before each read.
        if (cancel && cancel->load(std::memory_order_relaxed) != 0) {
            ok = false;
            break;
        }
        // Room for a whole chunk is made before each read, doubling the capacity each time.
        if (size + chunk_frames * frame_bytes > capacity) {
            // Doubling beyond SIZE_MAX / 2 would overflow.
            if (capacity > SIZE_MAX / 2) {
                ok = false;
                break;
            }
            auto *grown = static_cast<uint8_t *>(SDL_realloc(data, capacity * 2));
            if (!grown) {
                ok = false;
                break;
            }
            data = grown;
            capacity *= 2;
        }
        const int64_t got = audio_reader_read(reader, data + size, chunk_frames);
        if (got <= 0) {
            break;
        }
        size += static_cast<size_t>(got) * frame_bytes;
    }
    // The result is capped at INT32_MAX bytes.
    if (!ok || size == 0 || size > size_t{INT32_MAX}) {
        SDL_free(data);
        // Cancellation is looked at again so that it is reported ahead of the out-of-memory
        // reason.
        if (cancel && cancel->load() != 0) {
            audio_set_why(why, "decoding was cancelled");
        } else if (!ok) {
            audio_set_why(why, "out of memory while decoding");
        } else {
            audio_set_why(why, size == 0 ? "it holds no sound (damaged or cut short)" : "the sound is too long to hold whole");
        }
        return 0;
    }
    // The buffer now belongs to out and is released with audio_decoded_free.
    out->data = data;
    out->size = size;
    out->bits = reader->info.bits;
    out->channels = reader->info.channels;
    out->frequency = reader->info.frequency;
    out->codec = reader->info.codec;
    return 1;
}

int audio_decode(const uint8_t *bytes, size_t length, bool float_output, const std::atomic<int> *cancel,
                 audio_decoded *out, std::string *why)
{
    *out = {};
    // The reader is closed before this returns, so the bytes only need to live for the call.
    audio_reader *reader = audio_reader_open_memory(bytes, length, float_output, why);
    if (!reader) {
        return 0;
    }
    int ok = audio_reader_decode_all(reader, cancel, out, why);
    // out->data is a separate SDL allocation, so it survives closing the reader.
    audio_reader_close(reader);
    return ok;
}

void audio_decoded_free(audio_decoded *decoded)
{
    if (decoded) {
        // Zeroing afterwards means a second call only frees a null pointer.
        SDL_free(decoded->data);
        *decoded = {};
    }
}
