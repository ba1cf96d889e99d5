// Sources: starting one from a request, the per-tick update (settings, seeking,
// pausing, refilling a procedural stream, noticing the end) and stopping one;
// streamed files have their own update in audio_stream.cpp. Simulation thread
// only; OpenAL serialises these calls against its mixer.
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "audio/audio_internal.h"

namespace {

ALenum float_format(const audio_source *source)
{
    return audio_al_format(32, source->channels);
}

// Uploads the callback's next block into buffer and queues it; 0 when no data came.
int fill_procedural_buffer(audio_source *source, ALuint buffer)
{
    audio_trace_scope scope("fill_procedural_buffer");
    if (!AUDIO.float32) {
        audio_trace_failure("uhoh, no float32 support!");
        return 0;
    }
    if (source->kind != audio_kind_dynamic) {
        audio_trace_failure("uhoh, not a procedural source!");
        return 0;
    }
    int count = 0;
    float *block = source->callback(source->userdata, &count);
    if (!block) {
        audio_trace_progress("Procedural callback returned NULL, we're done.");
        return 0;
    }
    // Whole sample frames only: OpenAL refuses a stereo block of odd length.
    count = count < 0 ? 0 : count - count % source->channels;
    alBufferData(buffer, float_format(source), block, static_cast<ALsizei>(size_t(count) * sizeof(float)),
                 source->frequency);
    SDL_free(block);
    alSourceQueueBuffers(source->source, 1, &buffer);
    return 1;
}

// The seek rule: a requested position that differs from the last applied or read
// one is clamped into the sound and applied. A position at or past the end ends
// a sound that does not loop (OpenAL refuses such an offset, which would leave
// it playing on): returns true when the source was stopped for that.
bool apply_seek(audio_source *source)
{
    if (source->playtime == source->last_playtime) {
        return false;
    }
    float at = source->playtime;
    // A dynamic source has no length: only a negative position is clamped.
    const bool has_end = source->kind != audio_kind_dynamic;
    if (!(at >= 0.0f)) {
        at = 0.0f;  // negative, and a position that is not a number
    } else if (has_end && at >= source->duration) {
        at = source->looping ? 0.0f : source->duration;
    }
    source->last_playtime = at;
    if (has_end && !source->looping && at >= source->duration) {
        alSourceStop(source->source);
        return true;
    }
    alSourcef(source->source, AL_SEC_OFFSET, at);
    return false;
}

// A file source whose cache entry is ready plays its buffer from now on.
void attach_file_buffer(audio_source *source)
{
    const audio_buffer *entry = source->buffer_entry;
    alSourcei(source->source, AL_BUFFER, static_cast<ALint>(entry->buffer));
    alSourcei(source->source, AL_LOOPING, source->looping ? AL_TRUE : AL_FALSE);
    source->channels = entry->channels;
    source->frequency = entry->frequency;
    const unsigned frames = static_cast<unsigned>(entry->size) /
                            (static_cast<unsigned>(entry->bits / 8) * static_cast<unsigned>(entry->channels));
    source->duration = static_cast<float>(frames) / static_cast<float>(entry->frequency);
}

// A source waiting for its file: 1 while it still waits (nothing else to do).
int resolve_waiting(audio_source *source)
{
    const int state = SDL_AtomicGet(&source->buffer_entry->state);
    if (state == audio_buffer_loading) {
        // Held at its requested position until the sound is there.
        source->last_playtime = source->playtime >= 0.0f ? source->playtime : 0.0f;
        return 1;
    }
    source->waiting = 0;
    if (state == audio_buffer_failed || source->buffer_entry->buffer == 0) {
        source->failed = 1;
        source->finished = 1;
        audio_trace_progress("Marking source as finished.");
        return 1;
    }
    attach_file_buffer(source);
    source->duration_changed = 1;
    source->last_playtime = std::numeric_limits<float>::quiet_NaN();  // seek to the held position
    return 0;
}

void unlink(audio_source *source)
{
    if (source->next) {
        source->next->prev = source->prev;
    }
    if (source->prev) {
        source->prev->next = source->next;
    }
    if (audio_playlist == source) {
        audio_playlist = source->prev;
    }
    source->next = source->prev = nullptr;
}

// Releases what a record holds in OpenAL and the cache, and the record.
void destroy(audio_source *source)
{
    audio_stream_detach(source);
    if (source->source) {
        alSourceStop(source->source);
        alSourcei(source->source, AL_BUFFER, 0);
        alDeleteSources(1, &source->source);
    }
    if (source->kind == audio_kind_static && source->buffer) {
        alDeleteBuffers(1, &source->buffer);
    } else if (source->kind == audio_kind_dynamic) {
        alDeleteBuffers(2, source->stream_buffers);
    } else if (source->kind == audio_kind_file) {
        audio_cache_release(source->buffer_entry);
    }
    AUDIO.live.erase(source);
    SDL_free(source);
}

bool valid_procedural_request(const audio_source *request)
{
    const bool has_data = request->kind == audio_kind_static ? request->samples != nullptr : request->callback != nullptr;
    return AUDIO.float32 && has_data && (request->channels == 1 || request->channels == 2) &&
           request->frequency > 0 && (request->kind != audio_kind_static || request->sample_count >= 0);
}

} // namespace

void audio_apply_settings(audio_source *source, float volume)
{
    alSource3f(source->source, AL_POSITION, source->x, 0.0f, source->y);
    alSourcef(source->source, AL_GAIN, volume * source->gain);
    alSourcef(source->source, AL_PITCH, source->pitch);
}

audio_source *audio_play_source(const audio_source *request, float volume)
{
    audio_trace_scope scope("audio_play_source");
    switch (request->kind) {
    case audio_kind_file:
        audio_trace_progress("audio from a file");
        break;
    case audio_kind_static:
        audio_trace_progress("static procedural audio");
        break;
    case audio_kind_dynamic:
        audio_trace_progress("dynamic procedural audio");
        break;
    default:
        audio_trace_failure("unknown audio source input type?!");
        return nullptr;
    }
    if (!AUDIO.context) {
        audio_warn_once("No audio output: sounds are skipped.");
        return nullptr;
    }
    audio_buffer *entry = nullptr;
    audio_plan plan = audio_plan::cached;
    if (request->kind == audio_kind_file) {
        // A file that can't be played has had its one warning with the reason.
        plan = audio_cache_plan(request->path, &entry);
        if (plan == audio_plan::failed) {
            audio_trace_failure("get_buffer failed!");
            return nullptr;
        }
    } else if (!valid_procedural_request(request)) {
        audio_trace_failure("bogus params supplied");
        return nullptr;
    }

    auto *source = static_cast<audio_source *>(SDL_malloc(sizeof(audio_source)));
    if (!source) {
        audio_warn_once("Out of memory!");
        return nullptr;
    }
    *source = *request;
    source->next = source->prev = nullptr;
    source->source = 0;
    source->buffer = 0;
    source->stream_buffers[0] = source->stream_buffers[1] = 0;
    source->finished = source->waiting = source->failed = source->duration_changed = 0;
    source->buffer_entry = nullptr;
    source->stream = nullptr;
    try {
        AUDIO.live.insert(source);
    } catch (const std::bad_alloc &) {
        SDL_free(source);
        audio_warn_once("Out of memory!");
        return nullptr;
    }
    // Every failure from here on goes through destroy(), which releases what exists.
    if (entry) {
        source->path = entry->path;
        source->buffer_entry = entry;
        entry->users++;
    } else if (plan != audio_plan::stream) {
        source->path = nullptr;  // a stream keeps its own copy, made when it is attached
    }
    alGetError();
    alGenSources(1, &source->source);
    if (alGetError() != AL_NO_ERROR) {
        source->source = 0;
        destroy(source);
        audio_warn_once("Couldn't create an OpenAL source (too many sounds at once?)");
        return nullptr;
    }

    switch (source->kind) {
    case audio_kind_file:
        if (plan == audio_plan::stream) {
            alSourcei(source->source, AL_LOOPING, AL_FALSE);  // a stream loops by decoding the start again
            if (!audio_stream_attach(source)) {
                destroy(source);
                audio_warn_once("Out of memory!");
                return nullptr;
            }
        } else if (SDL_AtomicGet(&entry->state) == audio_buffer_ready) {
            attach_file_buffer(source);
        } else {
            source->waiting = 1;
            source->channels = source->frequency = 0;
            source->duration = 0.0f;
        }
        break;
    case audio_kind_static: {
        alGenBuffers(1, &source->buffer);
        if (alGetError() != AL_NO_ERROR) {
            source->buffer = 0;
            destroy(source);
            audio_trace_failure("Failed to generate AL buffer!");
            return nullptr;
        }
        const unsigned frames = static_cast<unsigned>(source->sample_count) / static_cast<unsigned>(source->channels);
        alBufferData(source->buffer, float_format(source), source->samples,
                     static_cast<ALsizei>(size_t(frames) * source->channels * sizeof(float)), source->frequency);
        source->samples = nullptr;  // borrowed for this call only
        source->duration = static_cast<float>(frames) / static_cast<float>(source->frequency);
        alSourcei(source->source, AL_BUFFER, static_cast<ALint>(source->buffer));
        alSourcei(source->source, AL_LOOPING, source->looping ? AL_TRUE : AL_FALSE);
        break;
    }
    case audio_kind_dynamic:
        alGenBuffers(2, source->stream_buffers);
        if (alGetError() != AL_NO_ERROR) {
            source->stream_buffers[0] = source->stream_buffers[1] = 0;
            destroy(source);
            audio_trace_failure("Failed to generate AL buffer!");
            return nullptr;
        }
        source->draining = 0;
        source->duration = 0.0f;
        if (!fill_procedural_buffer(source, source->stream_buffers[0])) {
            audio_trace_failure("Failed to fill first procedural buffer!");
            source->paused = 1;
            source->finished = 1;
        } else if (!fill_procedural_buffer(source, source->stream_buffers[1])) {
            audio_trace_progress("Failed to fill second procedural buffer!");
            source->draining = 1;
        }
        break;
    }

    if (source->stream) {
        // Opened at once when there is no janitor worker: then it starts here.
        audio_stream_update(source, volume);
    } else if (source->waiting) {
        audio_apply_settings(source, volume);
        source->last_playtime = source->playtime >= 0.0f ? source->playtime : 0.0f;
    } else {
        audio_apply_settings(source, volume);
        if (apply_seek(source)) {
            audio_trace_progress("Marking source as finished.");
            source->finished = 1;
        } else if (!source->paused) {
            alSourcePlay(source->source);
        }
    }

    source->prev = audio_playlist;
    if (audio_playlist) {
        audio_playlist->next = source;
    }
    audio_playlist = source;
    return source;
}

void audio_update_source(audio_source *source, float volume)
{
    audio_trace_scope scope("audio_update_source");
    if (source->stream) {
        audio_stream_update(source, volume);
        return;
    }
    if (source->waiting) {
        audio_apply_settings(source, volume);
        if (resolve_waiting(source)) {
            return;
        }
    }
    if (source->finished && source->failed) {
        return;
    }
    // A looping sound loops inside OpenAL, without a gap; one that stops looping
    // plays to its end and finishes. (A stream loops by being started again.)
    if (source->kind != audio_kind_dynamic) {
        alSourcei(source->source, AL_LOOPING, source->looping ? AL_TRUE : AL_FALSE);
    }
    const bool ended = apply_seek(source);
    audio_apply_settings(source, volume);

    ALint state = AL_INITIAL;
    alGetSourcei(source->source, AL_SOURCE_STATE, &state);
    if (source->paused) {
        if (state == AL_PLAYING) {
            alSourcePause(source->source);
        } else if (state == AL_STOPPED) {
            audio_trace_progress("Marking source as finished.");
            source->finished = 1;
        }
    } else {
        if (source->kind == audio_kind_dynamic && !source->draining) {
            ALint processed = 0;
            alGetSourcei(source->source, AL_BUFFERS_PROCESSED, &processed);
            for (ALint i = 0; i < processed; i++) {
                ALuint buffer = 0;
                alSourceUnqueueBuffers(source->source, 1, &buffer);
                if (!fill_procedural_buffer(source, buffer)) {
                    audio_trace_progress(
                        "Procedural buffer says stop. Marking source as draining so we don't queue more.");
                    source->draining = 1;
                    break;
                }
                if (state == AL_STOPPED) {
                    audio_trace_progress("Streaming source appears to have suffered buffer queue starvation.");
                    state = AL_PAUSED;
                }
            }
        }
        if (!ended && (state == AL_INITIAL || state == AL_PAUSED)) {
            alSourcePlay(source->source);
        } else if (state == AL_STOPPED || ended) {
            audio_trace_progress("Marking source as finished.");
            source->finished = 1;
        }
    }
    ALfloat offset = source->last_playtime;
    if (!ended) {
        alGetSourcef(source->source, AL_SEC_OFFSET, &offset);
    }
    source->last_playtime = offset;
    source->playtime = offset;
}

void audio_stop_source(audio_source *source)
{
    if (!source) {
        return;
    }
    audio_trace_scope scope("audio_stop_source");
    unlink(source);
    destroy(source);
}

int audio_source_is_live(const audio_source *pointer)
{
    return pointer && AUDIO.live.count(pointer) != 0;
}
