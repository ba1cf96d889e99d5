// Device and context: the engine's one state record, the output the platform
// opens (audio_output.cpp, or audio_output_web.cpp in the web build), the
// loopback device of tests and benchmarks, and closing them all at shutdown.
#include "audio/audio_internal.h"
#include "config/cvar.h"
#include "log/log.h"

audio_state AUDIO;
audio_source *audio_playlist = nullptr;

// Everything after a context exists: make it current, the float formats, the trace hooks.
void audio_finish_context_setup()
{
    alcMakeContextCurrent(AUDIO.context);
    // Named in capitals by OpenAL Soft, in lower case by the web build's OpenAL,
    // whose look-up is case-sensitive.
    AUDIO.float32 = alIsExtensionPresent("AL_EXT_FLOAT32") || alIsExtensionPresent("AL_EXT_float32") ? 1 : 0;
    if (AUDIO.float32) {
        AUDIO.mono_float = alGetEnumValue("AL_FORMAT_MONO_FLOAT32");
        AUDIO.stereo_float = alGetEnumValue("AL_FORMAT_STEREO_FLOAT32");
    }
    audio_trace_install_hooks();
    AUDIO.trace_device_label(AUDIO.device, "Main output device");
    AUDIO.trace_context_label(AUDIO.context, "Main output context");
}

ALenum audio_al_format(int32_t bits, int32_t channels)
{
    const bool stereo = channels == 2;
    switch (bits) {
    case 8:
        return stereo ? AL_FORMAT_STEREO8 : AL_FORMAT_MONO8;
    case 16:
        return stereo ? AL_FORMAT_STEREO16 : AL_FORMAT_MONO16;
    default:
        return stereo ? AUDIO.stereo_float : AUDIO.mono_float;
    }
}

void audio_account_decoded(int64_t bytes)
{
    const int64_t now = AUDIO.decoded_bytes.fetch_add(bytes) + bytes;
    int64_t peak = AUDIO.decoded_peak.load();
    while (now > peak && !AUDIO.decoded_peak.compare_exchange_weak(peak, now)) {
    }
}

int64_t audio_decoded_bytes()
{
    return AUDIO.decoded_bytes.load();
}

int64_t audio_decoded_bytes_peak()
{
    return AUDIO.decoded_peak.load();
}

void audio_reset_decoded_bytes_peak()
{
    AUDIO.decoded_peak = AUDIO.decoded_bytes.load();
}

namespace {
bool init_begun = false;
}

void audio_prepare_environment()
{
    audio_output_prepare_environment();
}

int audio_init_begin()
{
    if (init_begun) {
        return 1;
    }
    audio_trace_reset_hooks();
    cvar_register_int("audio.background_decode_us",
                      "Sound files whose decoding would take longer than this many microseconds are decoded "
                      "in the background and start a few ticks later (-1: always at once)",
                      &AUDIO.decode_budget_us, 2000);
    cvar_register_int("audio.stream_above_s",
                      "Sound files longer than about this many seconds are streamed (decoded a little ahead "
                      "while they play) instead of decoded whole (-1: never)",
                      &AUDIO.stream_above_s, 15);
    init_begun = true;
    audio_output_open_begin();
    return 1;
}

int audio_init_end()
{
    if (!init_begun) {
        audio_init_begin();
    }
    init_begun = false;
    AUDIO.output = audio_output_open_end();
    return AUDIO.output == audio_output::device ? 1 : 0;
}

int audio_init()
{
    audio_init_begin();
    return audio_init_end();
}

int audio_init_loopback(int32_t frequency, int32_t channels)
{
    audio_trace_reset_hooks();
    if (!audio_output_open_loopback(frequency, channels)) {
        return 0;
    }
    AUDIO.output = audio_output::loopback;
    audio_finish_context_setup();
    return 1;
}

int audio_render(float *out, int32_t frames)
{
    if (AUDIO.output != audio_output::loopback || !out || frames < 0) {
        return 0;
    }
    AUDIO.render_samples(AUDIO.device, out, frames);
    return 1;
}

audio_output audio_output_kind()
{
    return AUDIO.output;
}

void audio_quit()
{
    if (init_begun) {
        // Start-up ended before the device was taken into use (a fatal error):
        // the opening is waited for and what it opened is closed below.
        audio_output_open_abandon();
        init_begun = false;
    }
    if (AUDIO.context) {
        {
            audio_trace_scope scope("audio_quit");
            alListenerf(AL_GAIN, 0.0f);
            while (audio_playlist) {
                audio_stop_source(audio_playlist);
            }
        }
        audio_cache_clear();
        audio_output_stop();
        alcMakeContextCurrent(nullptr);
        alcDestroyContext(AUDIO.context);
    }
    if (AUDIO.device) {
        alcCloseDevice(AUDIO.device);
    }
    AUDIO.device = nullptr;
    AUDIO.context = nullptr;
    AUDIO.output = audio_output::off;
    AUDIO.float32 = 0;
    AUDIO.mono_float = 0;
    AUDIO.stereo_float = 0;
    AUDIO.render_samples = nullptr;
    AUDIO.live.clear();
    {
        std::lock_guard<std::mutex> hold(AUDIO.logged_lock);
        AUDIO.logged_failures.clear();
    }
    audio_trace_reset_hooks();
}
