// The audio engine's trace messages: to the OpenAL trace extension when the
// implementation has it and to the log at spam level; and the one warning a game maker
// sees when a sound does not play, saying why.
#include <atomic>

#include "audio/audio_internal.h"
#include "log/log.h"

namespace {

void no_device_label(ALCdevice *, const ALCchar *) {}
void no_context_label(ALCcontext *, const ALCchar *) {}
void no_push(const ALchar *) {}
void no_pop() {}
void no_message(const ALchar *) {}
void no_buffer_label(ALuint, const ALchar *) {}

template <typename Fn>
Fn resolved(void *address, Fn fallback)
{
    // Returns the looked-up function when the lookup found one, otherwise the no-op fallback, so a
    // missing entry point leaves a callable hook.
    return address ? reinterpret_cast<Fn>(address) : fallback;
}

} // namespace

void audio_trace_reset_hooks()
{
    AUDIO.trace_device_label = no_device_label;
    AUDIO.trace_context_label = no_context_label;
    AUDIO.trace_push = no_push;
    AUDIO.trace_pop = no_pop;
    AUDIO.trace_message = no_message;
    AUDIO.trace_buffer_label = no_buffer_label;
}

void audio_trace_install_hooks()
{
    // All hooks go back to the no-ops first, so a hook from an earlier device never survives when
    // the current one lacks the extension; callers call the hooks without a null check.
    audio_trace_reset_hooks();
    if (AUDIO.device && alcIsExtensionPresent(AUDIO.device, "ALC_EXT_trace_info")) {
        AUDIO.trace_device_label =
            resolved(alcGetProcAddress(AUDIO.device, "alcTraceDeviceLabel"), no_device_label);
        AUDIO.trace_context_label =
            resolved(alcGetProcAddress(AUDIO.device, "alcTraceContextLabel"), no_context_label);
    }
    // The AL queries go through the current context, hence the check on AUDIO.context beside the
    // extension check.
    if (AUDIO.context && alIsExtensionPresent("AL_EXT_trace_info")) {
        AUDIO.trace_push = resolved(alGetProcAddress("alTracePushScope"), no_push);
        AUDIO.trace_pop = resolved(alGetProcAddress("alTracePopScope"), no_pop);
        AUDIO.trace_message = resolved(alGetProcAddress("alTraceMessage"), no_message);
        AUDIO.trace_buffer_label = resolved(alGetProcAddress("alTraceBufferLabel"), no_buffer_label);
    }
}

namespace {

// Null means no listener; loads and stores of the pointer are atomic.
std::atomic<void (*)(const char *)> trace_listener{nullptr};

void tell_listener(const char *text)
{
    if (auto listener = trace_listener.load()) {
        listener(text);
    }
}

} // namespace

void audio_set_trace_listener(void (*listener)(const char *text))
{
    trace_listener = listener;
}

// Each message goes to the trace extension (or a no-op), the listener if one is set, and the spam
// log, in that order.
void audio_trace_progress(const char *text)
{
    AUDIO.trace_message(text);
    tell_listener(text);
    log_spam("Audio", "%s", text);
}

void audio_trace_failure(const char *text)
{
    AUDIO.trace_message(text);
    tell_listener(text);
    log_spam("Audio", "%s", text);
}

namespace {

// True the first time key is seen (since audio_init).
bool first_time(const std::string &key)
{
    std::lock_guard<std::mutex> hold(AUDIO.logged_lock);
    return AUDIO.logged_failures.insert(key).second;
}

} // namespace

void audio_warn_unplayable(const char *path, const char *why)
{
    // The key joins the path and reason with a newline, so one file failing for two different
    // reasons warns twice; a null path counts as empty.
    std::string key = path ? path : "";
    key += '\n';
    key += why;
    if (first_time(key)) {
        log_warn("Audio", "Can't play the sound file '%s': %s.", path ? path : "", why);
    }
}

void audio_warn_once(const char *text)
{
    AUDIO.trace_message(text);
    tell_listener(text);
    // The trace hook and listener get every repeat; only the first occurrence is a warning, and
    // later ones drop to the spam log.
    if (first_time(std::string("\n") + text)) {
        log_warn("Audio", "%s", text);
    } else {
        log_spam("Audio", "%s", text);
    }
}

void audio_trace_label_buffer(ALuint buffer, const char *label)
{
    AUDIO.trace_buffer_label(buffer, label);
}
