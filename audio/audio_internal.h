// Shared between the audio engine's own files (device, cache, sources, streams,
// trace): the one engine state record, the cache entry, the stream interface and
// the trace helpers. Nothing outside audio/ includes this.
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

    std::atomic<int> decodes_in_flight;  // background decodes and stream jobs
    std::atomic<int> cancel_decodes;
    int32_t decode_budget_us = 2000;  // cvar audio.background_decode_us
    int32_t stream_above_s = 15;      // cvar audio.stream_above_s

    std::atomic<int64_t> decoded_bytes;
    std::atomic<int64_t> decoded_peak;

    // The silent mixer of a machine without a sound device.
    SDL_Thread *silent_thread;
    std::atomic<int> silent_quit;

    // Failure texts already logged, as path + '\n' + text (decode jobs log too).
    std::mutex logged_lock;
    std::set<std::string> logged_failures;
};

extern audio_state AUDIO;

// Trace: the optional OpenAL trace extension's hooks (no-ops when it is missing),
// mirrored to the engine log under "Audio" at spam level. What a game maker must
// know goes to the log as one warning: a file that can't be played, with the
// reason, once per path and reason; other trouble once per text.
void audio_trace_install_hooks();
void audio_trace_reset_hooks();
void audio_trace_progress(const char *text);
void audio_trace_failure(const char *text);
void audio_trace_label_buffer(ALuint buffer, const char *label);
void audio_warn_unplayable(const char *path, const char *why);
void audio_warn_once(const char *text);

// The platform's output (audio_output.cpp natively, audio_output_web.cpp in
// the web build). Opens the output, fills AUDIO.device and AUDIO.context, calls
// audio_finish_context_setup and logs what it got: device, silent (a mixer
// nobody hears keeps time) or off. In two halves: begin starts the opening
// (natively on a thread of its own, so start-up goes on meanwhile), end waits
// for it and answers; abandon waits for a begun opening that end will never
// finish (start-up failed), leaving what it opened to audio_quit.
// Sets what the output reads from the environment; before any other thread runs.
void audio_output_prepare_environment();
void audio_output_open_begin();
audio_output audio_output_open_end();
void audio_output_open_abandon();
// A loopback device (tests, benchmarks); false where the platform has none.
bool audio_output_open_loopback(int32_t frequency, int32_t channels);
// Stops what audio_output_open started beside the device (the silent mixer).
void audio_output_stop();
// Everything after a context exists: make it current, the float formats, the
// trace hooks.
void audio_finish_context_setup();

// Decoded-sound accounting (any thread).
void audio_account_decoded(int64_t bytes);

// The OpenAL format of samples of bits (8, 16, 32 float) and 1 or 2 channels.
ALenum audio_al_format(int32_t bits, int32_t channels);
// Position, gain (volume × gain) and pitch of a source.
void audio_apply_settings(audio_source *source, float volume);

// Pushes a trace scope named after the operation; pops it on every way out.
struct audio_trace_scope {
    explicit audio_trace_scope(const char *name) { AUDIO.trace_push(name); }
    ~audio_trace_scope() { AUDIO.trace_pop(); }
    audio_trace_scope(const audio_trace_scope &) = delete;
    audio_trace_scope &operator=(const audio_trace_scope &) = delete;
};

// Cache (audio_cache.cpp).
enum class audio_plan { failed, cached, stream };
// How path plays: from its cache entry (*entry: ready, or loading in the
// background), streamed, or not at all (the reason logged).
audio_plan audio_cache_plan(const char *path, audio_buffer **entry);
// Frees every entry and its buffer; waits for background decodes first.
void audio_cache_clear();
// An entry a source stopped using (failed entries are freed when unused).
void audio_cache_release(audio_buffer *entry);

// Streams (audio_stream.cpp): a long file's source decodes a few blocks ahead in
// janitor jobs (or right here when there are no workers) and keeps a few OpenAL
// buffers queued. The source waits until the file is open.
// Attaches a new stream for source->path, starting at source->playtime; 0 on failure.
int audio_stream_attach(audio_source *source);
// The per-tick update of a streamed source (settings, seek rule, refill, end).
void audio_stream_update(audio_source *source, float volume);
// Stops using the stream; it is freed now, or by its job when one runs.
void audio_stream_detach(audio_source *source);
