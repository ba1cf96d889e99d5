// Shared between the audio engine's own files (device, cache, sources, trace):
// the one engine state record, the cache entry, and the trace helpers. Nothing
// outside audio/ includes this.
#pragma once

#include <AL/al.h>
#include <AL/alc.h>
#include <SDL.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <unordered_set>

#include "audio/audio.h"

enum audio_buffer_state : int {
    audio_buffer_loading = 0,  // a janitor job is decoding it
    audio_buffer_ready = 1,
    audio_buffer_failed = 2,   // the background decode failed; never handed out again
};

// One cache entry per distinct path.
struct audio_buffer {
    char *path;           // owned copy, compared byte for byte
    ALuint buffer;        // 0 when no buffer name could be generated
    int32_t size;         // bytes of sample data
    int32_t bits;
    int32_t channels;
    int32_t frequency;
    audio_buffer *next;   // older entry
    SDL_atomic_t state;   // audio_buffer_state; set last by the decoding job
    int32_t users;        // live sources that play it (simulation thread only)
};

typedef void (*audio_trace_label_device_fn)(ALCdevice *, const ALCchar *);
typedef void (*audio_trace_label_context_fn)(ALCcontext *, const ALCchar *);
typedef void (*audio_trace_push_fn)(const ALchar *);
typedef void (*audio_trace_pop_fn)();
typedef void (*audio_trace_message_fn)(const ALchar *);
typedef void (*audio_trace_buffer_label_fn)(ALuint, const ALchar *);

struct audio_state {
    ALCdevice *device;
    ALCcontext *context;
    audio_output output;
    int32_t float32;
    ALenum mono_float;
    ALenum stereo_float;
    int32_t render_channels;  // loopback and silent mixer
    void (*render_samples)(ALCdevice *, ALCvoid *, ALCsizei);

    audio_buffer *cache;

    audio_trace_label_device_fn trace_device_label;
    audio_trace_label_context_fn trace_context_label;
    audio_trace_push_fn trace_push;
    audio_trace_pop_fn trace_pop;
    audio_trace_message_fn trace_message;
    audio_trace_buffer_label_fn trace_buffer_label;

    // Records handed out and not yet stopped: lets a caller check a stored pointer.
    std::unordered_set<const audio_source *> live;

    std::atomic<int> decodes_in_flight;
    std::atomic<int> cancel_decodes;
    int32_t decode_budget_us = 2000;  // cvar audio.background_decode_us

    // The silent mixer of a machine without a sound device.
    SDL_Thread *silent_thread;
    std::atomic<int> silent_quit;

    // Failure texts already logged, as path + '\n' + text (decode jobs log too).
    std::mutex logged_lock;
    std::set<std::string> logged_failures;
};

extern audio_state AUDIO;

// Trace: the optional OpenAL trace extension's hooks (no-ops when it is missing),
// mirrored to the engine log under "Audio": progress at debug level, failures as
// warnings, each failure text at most once per path.
void audio_trace_install_hooks();
void audio_trace_reset_hooks();
void audio_trace_progress(const char *text);
void audio_trace_failure(const char *text, const char *path = nullptr);
void audio_trace_label_buffer(ALuint buffer, const char *label);

// Pushes a trace scope named after the operation; pops it on every way out.
struct audio_trace_scope {
    explicit audio_trace_scope(const char *name) { AUDIO.trace_push(name); }
    ~audio_trace_scope() { AUDIO.trace_pop(); }
    audio_trace_scope(const audio_trace_scope &) = delete;
    audio_trace_scope &operator=(const audio_trace_scope &) = delete;
};

// Cache (audio_cache.cpp).
// The entry for path: ready, or loading in the background; null on failure.
audio_buffer *audio_cache_get(const char *path);
// Frees every entry and its buffer; waits for background decodes first.
void audio_cache_clear();
// An entry a source stopped using (failed entries are freed when unused).
void audio_cache_release(audio_buffer *entry);
