// The buffer cache: one OpenAL buffer per file path, decoded on first use. A file
// that decodes within a small time budget is decoded at once on the simulation
// thread; a longer one in a janitor job, so the tick that starts it keeps its
// 16.7 ms, and its sources wait until the buffer is ready. A file long enough to
// be music is not cached at all: each of its sources streams it.
#include <physfs.h>

#include <cstring>

#include "audio/audio_decode.h"
#include "audio/audio_internal.h"
#include "fs/filehelpers.h"
#include "common/janitor.h"

namespace {

// Decode cost per byte of file, in nanoseconds, measured on a 2-core x86-64
// machine (bench/audio_bench): Ogg about 180 ns, MP3 about 120 ns; a WAV file is
// read, converted and copied into OpenAL for about 1 ns.
int64_t decode_cost_ns_per_byte(audio_codec codec)
{
    switch (codec) {
    case audio_codec::wav:
        return 1;
    case audio_codec::ogg:
        return 180;
    default:
        return 120;
    }
}

// Bytes of file per second of sound, to guess a length that the headers don't
// tell: 44.1 kHz 16-bit stereo for WAV, 128 kbit/s for the compressed formats.
double file_bytes_per_second(audio_codec codec)
{
    return codec == audio_codec::wav ? 176400.0 : 16000.0;
}

const char *loaded_message(audio_codec codec)
{
    switch (codec) {
    case audio_codec::wav:
        return "Loaded a .wav file";
    case audio_codec::ogg:
        return "Loaded an .ogg file";
    default:
        return "Loaded an .mp3 file";
    }
}

// Decodes a whole file; on failure why says what is wrong with it.
bool decode_file(const char *path, audio_decoded *out, std::string *why)
{
    audio_reader *reader = audio_reader_open_file(path, AUDIO.float32 != 0, why);
    if (!reader) {
        return false;
    }
    int ok = audio_reader_decode_all(reader, &AUDIO.cancel_decodes, out, why);
    audio_reader_close(reader);
    if (ok) {
        audio_trace_progress(loaded_message(out->codec));
    }
    return ok != 0;
}

// Generates the entry's buffer and uploads the decoded sound; the entry keeps the
// sound's shape either way (buffer 0 when no name could be generated).
void upload(audio_buffer *entry, audio_decoded *decoded)
{
    ALuint name = 0;
    alGetError();
    alGenBuffers(1, &name);
    if (alGetError() != AL_NO_ERROR || name == 0) {
        name = 0;
        audio_trace_failure("Failed to generate AL buffer!");
        audio_warn_unplayable(entry->path, "OpenAL could not make a buffer for it");
    } else {
        audio_trace_label_buffer(name, entry->path);
        alBufferData(name, audio_al_format(decoded->bits, decoded->channels), decoded->data,
                     static_cast<ALsizei>(decoded->size), decoded->frequency);
        audio_account_decoded(static_cast<int64_t>(decoded->size));
    }
    entry->buffer = name;
    entry->size = static_cast<int32_t>(decoded->size);
    entry->bits = decoded->bits;
    entry->channels = decoded->channels;
    entry->frequency = decoded->frequency;
    audio_decoded_free(decoded);
}

// A janitor job: decodes and uploads one entry, then publishes its state. The
// entry is not touched after the state is set: a failed one may be freed then.
void decode_job(void *argument)
{
    auto *entry = static_cast<audio_buffer *>(argument);
    audio_decoded decoded{};
    std::string why;
    bool ok = AUDIO.cancel_decodes.load() == 0 && decode_file(entry->path, &decoded, &why);
    if (ok) {
        upload(entry, &decoded);
    } else {
        audio_decoded_free(&decoded);
        if (AUDIO.cancel_decodes.load() == 0) {
            audio_trace_failure("Unsupported or corrupted audio file.");
            audio_warn_unplayable(entry->path, why.c_str());
        }
    }
    SDL_AtomicSet(&entry->state, ok ? audio_buffer_ready : audio_buffer_failed);
    AUDIO.decodes_in_flight.fetch_sub(1);
}

void free_entry(audio_buffer *entry)
{
    if (entry->buffer) {
        alDeleteBuffers(1, &entry->buffer);
        audio_account_decoded(-static_cast<int64_t>(entry->size));
    }
    SDL_free(entry->path);
    SDL_free(entry);
}

// The file's size and the codec its first bytes call for; false (and why) for
// anything that can't be a sound file.
bool inspect_file(const char *path, int64_t *size, audio_codec *codec, std::string *why)
{
    PHYSFS_Stat stat;
    if (!PHYSFS_stat(path, &stat)) {
        *why = "no such file";
        return false;
    }
    if (stat.filetype == PHYSFS_FILETYPE_DIRECTORY) {
        *why = "it is a directory, not a file";
        return false;
    }
    if (stat.filesize == 0) {
        *why = "the file is empty";
        return false;
    }
    PHYSFS_File *file = PHYSFS_openRead(path);
    if (!file) {
        *why = "the file could not be opened";
        return false;
    }
    uint8_t head[16] = {};
    PHYSFS_sint64 got = PHYSFS_readBytes(file, head, sizeof head);
    PHYSFS_close(file);
    if (got <= 0) {
        *why = "the file could not be read";
        return false;
    }
    *size = stat.filesize;
    *codec = audio_sniff_codec(head, static_cast<size_t>(got));
    if (*codec == audio_codec::none) {
        *why = "not a WAV, Ogg Vorbis or MP3 file";
        return false;
    }
    return true;
}

// Whether path is long enough to stream: its length from its headers, else
// guessed from its size.
bool stream_wanted(const char *path, int64_t size, audio_codec codec)
{
    if (AUDIO.stream_above_s < 0) {
        return false;
    }
    if (AUDIO.stream_above_s == 0) {
        return true;
    }
    double seconds = audio_probe_seconds(path);
    if (seconds < 0.0) {
        seconds = double(size) / file_bytes_per_second(codec);
    }
    return seconds > double(AUDIO.stream_above_s);
}

bool decode_in_background(int64_t size, audio_codec codec)
{
    if (AUDIO.decode_budget_us < 0 || janitor_thread_count() <= 0) {
        return false;
    }
    return size * decode_cost_ns_per_byte(codec) / 1000 > int64_t{AUDIO.decode_budget_us};
}

void refuse(const char *path, const std::string &why)
{
    audio_trace_failure("Unsupported or corrupted audio file.");
    audio_warn_unplayable(path, why.c_str());
}

audio_plan cachenew_buffer(const char *path, audio_buffer **out)
{
    audio_trace_scope scope("cachenew_buffer");
    audio_trace_progress("Load new audio file:");
    audio_trace_progress(path);
    int64_t size = 0;
    audio_codec codec = audio_codec::none;
    std::string why;
    if (!inspect_file(path, &size, &codec, &why)) {
        refuse(path, why);
        return audio_plan::failed;
    }
    if (stream_wanted(path, size, codec)) {
        return audio_plan::stream;
    }
    auto *entry = static_cast<audio_buffer *>(SDL_calloc(1, sizeof(audio_buffer)));
    char *copy = entry ? SDL_strdup(path) : nullptr;
    if (!copy) {
        SDL_free(entry);
        audio_trace_failure("Out of memory!");
        audio_warn_unplayable(path, "out of memory");
        return audio_plan::failed;
    }
    entry->path = copy;

    if (decode_in_background(size, codec)) {
        SDL_AtomicSet(&entry->state, audio_buffer_loading);
        AUDIO.decodes_in_flight.fetch_add(1);
        entry->next = AUDIO.cache;
        AUDIO.cache = entry;
        if (janitor_queue_job(decode_job, entry, janitor_queue_shared, 0)) {
            *out = entry;
            return audio_plan::cached;
        }
        AUDIO.cache = entry->next;  // no janitor after all: decode here
        AUDIO.decodes_in_flight.fetch_sub(1);
    }

    audio_decoded decoded{};
    if (!decode_file(path, &decoded, &why)) {
        audio_decoded_free(&decoded);
        refuse(path, why);
        free_entry(entry);
        return audio_plan::failed;
    }
    upload(entry, &decoded);
    SDL_AtomicSet(&entry->state, audio_buffer_ready);
    entry->next = AUDIO.cache;
    AUDIO.cache = entry;
    *out = entry;
    return audio_plan::cached;
}

} // namespace

audio_plan audio_cache_plan(const char *path, audio_buffer **out)
{
    *out = nullptr;
    if (!path) {
        return audio_plan::failed;
    }
    for (audio_buffer **link = &AUDIO.cache; *link;) {
        audio_buffer *entry = *link;
        const int state = SDL_AtomicGet(&entry->state);
        if (state == audio_buffer_failed) {
            // A failed background decode is not kept: the path is decoded again
            // on its next request, like any file that failed to decode.
            if (entry->users == 0) {
                *link = entry->next;
                free_entry(entry);
            } else {
                link = &entry->next;
            }
            continue;
        }
        if (std::strcmp(entry->path, path) == 0) {
            if (state == audio_buffer_loading || entry->buffer != 0) {
                *out = entry;
                return audio_plan::cached;
            }
            return audio_plan::failed;
        }
        link = &entry->next;
    }
    return cachenew_buffer(path, out);
}

void audio_cache_release(audio_buffer *entry)
{
    if (entry && entry->users > 0) {
        entry->users--;
    }
}

void audio_cache_clear()
{
    AUDIO.cancel_decodes = 1;
    audio_wait_for_decodes(-1);
    while (AUDIO.cache) {
        audio_buffer *entry = AUDIO.cache;
        AUDIO.cache = entry->next;
        free_entry(entry);
    }
    AUDIO.cancel_decodes = 0;
}

int audio_wait_for_decodes(int32_t timeout_ms)
{
    const Uint32 start = SDL_GetTicks();
    while (AUDIO.decodes_in_flight.load() > 0) {
        if (timeout_ms >= 0 && SDL_GetTicks() - start >= static_cast<Uint32>(timeout_ms)) {
            return 0;
        }
        SDL_Delay(1);
    }
    return 1;
}

void audio_set_background_decode_budget_us(int32_t microseconds)
{
    AUDIO.decode_budget_us = microseconds;
}

void audio_set_stream_above_seconds(int32_t seconds)
{
    AUDIO.stream_above_s = seconds;
}
