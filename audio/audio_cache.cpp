// The buffer cache: one OpenAL buffer per file path, decoded on first use. A file
// that decodes within a small time budget is decoded at once on the simulation
// thread; a longer one (music) in a janitor job, so the tick that starts it keeps
// its 16.7 ms, and its sources wait until the buffer is ready.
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

bool decode_file(const char *path, audio_decoded *out)
{
    size_t length = 0;
    char *bytes = loadfile(path, &length);
    if (!bytes) {
        return false;
    }
    int ok = audio_decode(reinterpret_cast<const uint8_t *>(bytes), length, AUDIO.float32 != 0,
                          &AUDIO.cancel_decodes, out);
    SDL_free(bytes);
    if (ok) {
        audio_trace_progress(loaded_message(out->codec));
    }
    return ok != 0;
}

ALenum buffer_format(const audio_decoded &decoded)
{
    const bool stereo = decoded.channels == 2;
    switch (decoded.bits) {
    case 8:
        return stereo ? AL_FORMAT_STEREO8 : AL_FORMAT_MONO8;
    case 16:
        return stereo ? AL_FORMAT_STEREO16 : AL_FORMAT_MONO16;
    default:
        return stereo ? AUDIO.stereo_float : AUDIO.mono_float;
    }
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
        audio_trace_failure("Failed to generate AL buffer!", entry->path);
    } else {
        audio_trace_label_buffer(name, entry->path);
        alBufferData(name, buffer_format(*decoded), decoded->data, static_cast<ALsizei>(decoded->size),
                     decoded->frequency);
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
    bool ok = AUDIO.cancel_decodes.load() == 0 && decode_file(entry->path, &decoded) &&
              decoded.size <= size_t{INT32_MAX};
    if (ok) {
        upload(entry, &decoded);
    } else {
        audio_decoded_free(&decoded);
        if (AUDIO.cancel_decodes.load() == 0) {
            audio_trace_failure("Unsupported or corrupted audio file.", entry->path);
        }
    }
    SDL_AtomicSet(&entry->state, ok ? audio_buffer_ready : audio_buffer_failed);
    AUDIO.decodes_in_flight.fetch_sub(1);
}

void free_entry(audio_buffer *entry)
{
    if (entry->buffer) {
        alDeleteBuffers(1, &entry->buffer);
    }
    SDL_free(entry->path);
    SDL_free(entry);
}

// The file's size and the codec its first bytes suggest; false for anything
// that is not a readable regular file.
bool inspect_file(const char *path, int64_t *size, audio_codec *codec)
{
    PHYSFS_Stat stat;
    if (!PHYSFS_stat(path, &stat)) {
        audio_trace_failure("No such audio file.", path);
        return false;
    }
    if (stat.filetype != PHYSFS_FILETYPE_REGULAR) {
        audio_trace_failure("Not a file.", path);
        return false;
    }
    if (stat.filesize <= 0) {
        audio_trace_failure("The audio file is empty.", path);
        return false;
    }
    PHYSFS_File *file = PHYSFS_openRead(path);
    if (!file) {
        return false;
    }
    uint8_t head[12] = {};
    PHYSFS_sint64 got = PHYSFS_readBytes(file, head, sizeof head);
    PHYSFS_close(file);
    if (got <= 0) {
        return false;
    }
    *size = stat.filesize;
    *codec = audio_sniff_codec(head, static_cast<size_t>(got));
    return true;
}

bool decode_in_background(int64_t size, audio_codec codec)
{
    if (AUDIO.decode_budget_us < 0 || janitor_thread_count() <= 0) {
        return false;
    }
    return size * decode_cost_ns_per_byte(codec) / 1000 > int64_t{AUDIO.decode_budget_us};
}

audio_buffer *cachenew_buffer(const char *path)
{
    audio_trace_scope scope("cachenew_buffer");
    audio_trace_progress("Load new audio file:");
    audio_trace_progress(path);
    auto *entry = static_cast<audio_buffer *>(SDL_calloc(1, sizeof(audio_buffer)));
    char *copy = entry ? SDL_strdup(path) : nullptr;
    if (!copy) {
        SDL_free(entry);
        audio_trace_failure("Out of memory!", path);
        return nullptr;
    }
    entry->path = copy;

    int64_t size = 0;
    audio_codec codec = audio_codec::none;
    if (!inspect_file(path, &size, &codec)) {
        audio_trace_failure("Unsupported or corrupted audio file.", path);
        free_entry(entry);
        return nullptr;
    }
    if (decode_in_background(size, codec)) {
        SDL_AtomicSet(&entry->state, audio_buffer_loading);
        AUDIO.decodes_in_flight.fetch_add(1);
        entry->next = AUDIO.cache;
        AUDIO.cache = entry;
        if (janitor_queue_job(decode_job, entry, janitor_queue_shared, 0)) {
            return entry;
        }
        AUDIO.cache = entry->next;  // no janitor after all: decode here
        AUDIO.decodes_in_flight.fetch_sub(1);
    }

    audio_decoded decoded{};
    if (!decode_file(path, &decoded) || decoded.size > size_t{INT32_MAX}) {
        audio_decoded_free(&decoded);
        audio_trace_failure("Unsupported or corrupted audio file.", path);
        free_entry(entry);
        return nullptr;
    }
    upload(entry, &decoded);
    SDL_AtomicSet(&entry->state, audio_buffer_ready);
    entry->next = AUDIO.cache;
    AUDIO.cache = entry;
    return entry;
}

} // namespace

audio_buffer *audio_cache_get(const char *path)
{
    if (!path) {
        return nullptr;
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
            return state == audio_buffer_loading || entry->buffer != 0 ? entry : nullptr;
        }
        link = &entry->next;
    }
    return cachenew_buffer(path);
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
