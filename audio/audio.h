// The audio engine: OpenAL sources fed from WAV, Ogg Vorbis and MP3 files or from
// procedural float samples, given once or pulled block by block. A short file is
// decoded whole into one buffer per path, shared by every source that plays it;
// a long one (music) is streamed: each of its sources decodes a few blocks ahead
// in janitor jobs and queues them, so memory stays small. Start-up calls
// audio_init_begin and audio_init_end on the main thread; the script binding
// (audio_binding.cpp) plays, updates and stops sources on the simulation thread;
// shutdown calls audio_quit.
#pragma once

#include <cstddef>
#include <cstdint>

struct audio_buffer;
struct audio_stream;

enum audio_source_kind : int32_t {
    audio_kind_file = 0,
    audio_kind_static = 1,   // float samples handed over once
    audio_kind_dynamic = 2,  // float blocks pulled from a callback
};

// A dynamic source's supplier: returns an SDL-allocated block of *count floats
// (interleaved when stereo) that the engine uploads and frees, or null when no
// more data will come. Called on the thread that plays or updates the source.
typedef float *(*audio_pull_callback)(void *userdata, int *count);

// One source. A caller fills a zeroed record as the request to audio_play_source;
// the engine keeps its own copy, the live record, until audio_stop_source.
struct audio_source {
    int32_t kind;
    const char *path;             // file: borrowed in the request; the cache's copy in the live record
    audio_buffer *buffer_entry;   // file: the cache entry played (null for a streamed file)
    audio_stream *stream;         // file: the decoder of a streamed file, owned by the source
    const float *samples;         // static: read only during audio_play_source
    int32_t sample_count;         // static: floats in samples, all channels
    uint32_t buffer;              // static: the source's own buffer
    audio_pull_callback callback; // dynamic
    void *userdata;               // dynamic: passed to callback
    uint64_t callable;            // one word the caller may point userdata at
    int32_t draining;             // dynamic: the callback said stop; nothing more is queued
    uint32_t stream_buffers[2];   // dynamic: filled and queued in turn
    int32_t channels;             // 1 or 2 (file: from the decoded file)
    int32_t frequency;            // Hz (file: from the decoded file)
    float duration;               // seconds; 0 for dynamic sources and files not yet opened
    float x, y;                   // OpenAL position (x, 0, y)
    float gain;                   // multiplied by the master volume
    float pitch;
    float playtime;               // requested position in seconds
    float last_playtime;          // last applied or read position; a differing playtime seeks
    int32_t looping;              // loops (in OpenAL, or a stream by decoding its start again); a position past the end becomes 0
    int32_t paused;
    int32_t finished;             // stopped by itself: the caller removes it
    uint32_t source;              // OpenAL source name
    audio_source *next, *prev;    // next: newer, prev: older

    // A file decoded or opened in the background: the source waits, silent, and
    // starts (at playtime, unless paused) in the first update after its sound is
    // ready. failed: that file could not be played; the source is finished for good.
    int32_t waiting;
    int32_t failed;
    // Set when duration became known after the start (a waited-for file; a
    // stream whose length is read from its end).
    int32_t duration_changed;
    // Free for the caller's bookkeeping (the binding keeps its script handle
    // and marks the records it has claimed in a run).
    uint64_t handle;
    uint32_t mark;
};

// The newest live source; older ones follow through prev.
extern audio_source *audio_playlist;

// How the engine is sounding.
enum class audio_output : int32_t {
    off,       // not initialised, or OpenAL gave no context at all: nothing plays
    device,    // a real output device
    silent,    // no device could be opened: sources play in time on a mixer nobody hears
    loopback,  // tests and benchmarks: mixes only when audio_render is called
};

// Opens the default device (after one retry with SDL's dummy audio driver); when
// none opens, runs a silent mixer in real time instead so games behave the same.
// Returns 1 when a device plays, 0 otherwise (one warning logged). The device's
// update period is asked for through OpenAL Soft's configuration unless
// ALSOFT_CONF names one already; the period and periods in use are logged.
int audio_init();
// audio_init in two halves, so the device opens while start-up goes on: begin
// registers the audio cvars and starts a thread that opens the device; end
// waits for it and does the rest of audio_init, with its result. Both on the
// thread that starts the engine; no other audio call comes in between
// (audio_quit may: it waits for the opening and closes what it opened).
// What the sound libraries read from the environment (the device period, their
// log level), set once before the engine starts any thread: changing the
// environment while another thread reads it is unsafe. audio_init_begin does
// it too when nothing did before.
void audio_prepare_environment();
int audio_init_begin();
int audio_init_end();
// For tests and benchmarks: OpenAL Soft's loopback device at the given rate,
// float samples, 1 or 2 channels. 1 on success.
int audio_init_loopback(int32_t frequency, int32_t channels);
// Loopback only: mixes frames sample frames into out (frames × channels floats).
int audio_render(float *out, int32_t frames);
audio_output audio_output_kind();

audio_source *audio_play_source(const audio_source *request, float volume);
void audio_update_source(audio_source *source, float volume);
// Unlinks, stops and frees; null does nothing.
void audio_stop_source(audio_source *source);
// Stops every source, frees every cached buffer and closes the device.
void audio_quit();

// Whether pointer is a live record of this engine (safe for any pointer value).
int audio_source_is_live(const audio_source *pointer);

// Files whose estimated decode time is above this many microseconds are decoded
// in a janitor job (default 2000; 0 sends every file there; negative: none).
// audio_init registers it as the cvar audio.background_decode_us.
void audio_set_background_decode_budget_us(int32_t microseconds);
// Files estimated to be longer than this many seconds are streamed (default 15;
// 0 streams every file; negative: none). audio_init registers it as the cvar
// audio.stream_above_s.
void audio_set_stream_above_seconds(int32_t seconds);
// Waits until no background decode or stream job is running; 0 when time ran out first.
int audio_wait_for_decodes(int32_t timeout_ms);

// Every trace message of the engine (progress and failures, as the OpenAL trace
// extension gets them; the log has them at spam level) also goes to listener,
// on the thread that emits it. For tests and tools; null removes it.
void audio_set_trace_listener(void (*listener)(const char *text));

// Bytes of decoded sound the engine holds: cached buffers, stream blocks decoded
// ahead and the buffers streams have queued in OpenAL. Any thread.
int64_t audio_decoded_bytes();
// The most it held since audio_init or the last reset.
int64_t audio_decoded_bytes_peak();
void audio_reset_decoded_bytes_peak();
