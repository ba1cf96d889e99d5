// The web build's output: emscripten's OpenAL on the page's Web Audio context.
// Browsers keep that context suspended until the player's first click or key
// press; sources play (silently, their clocks still) until then, and the page
// resumes the context on that gesture (web/korvane_pre.js). There is no
// loopback device and no silent mixer.
#include "audio/audio_internal.h"
#include "log/log.h"

void audio_output_prepare_environment() {}

void audio_output_open_begin() {}

void audio_output_open_abandon() {}

audio_output audio_output_open_end()
{
    AUDIO.device = alcOpenDevice(nullptr);
    AUDIO.context = AUDIO.device ? alcCreateContext(AUDIO.device, nullptr) : nullptr;
    if (!AUDIO.context) {
        if (AUDIO.device) {
            alcCloseDevice(AUDIO.device);
            AUDIO.device = nullptr;
        }
        log_warn("Audio", "This browser gives the page no audio output: sounds are skipped.");
        return audio_output::off;
    }
    audio_finish_context_setup();
    ALCint frequency = 0;
    alcGetIntegerv(AUDIO.device, ALC_FREQUENCY, 1, &frequency);
    log_info("Audio", "Audio output: the page's Web Audio context, %d Hz%s.", frequency,
             AUDIO.float32 ? ", float samples" : "");
    return audio_output::device;
}

bool audio_output_open_loopback(int32_t, int32_t)
{
    return false;
}

void audio_output_stop() {}
