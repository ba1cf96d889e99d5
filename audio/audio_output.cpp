// The native output: OpenAL Soft's default device (asked for a short update
// period, with the sound libraries' complaints kept in the log), the silent
// mixer that stands in for it on a machine without sound, and OpenAL Soft's
// loopback device, which that mixer and the tests use.
#include <AL/alext.h>
#include <unistd.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "audio/audio_internal.h"
#include "log/log.h"
#include "log/startup_timings.h"

namespace {

// A device period of 512 frames (11.6 ms at 44.1 kHz) keeps the time from the
// tick that starts a sound to its first mixed sample under 30 ms (one 16.7 ms
// tick plus one period); three periods give the device 35 ms of buffered sound,
// enough to ride out a busy moment of the machine.
constexpr int device_period_frames = 512;
constexpr int device_periods = 3;

constexpr int silent_frequency = 44100;
constexpr int silent_render_frames = 512;
constexpr Uint32 silent_wake_ms = 10;
constexpr double silent_catch_up_limit_s = 0.25;

// OpenAL Soft reads its configuration when the first device opens; without a
// configuration file of the user's (ALSOFT_CONF) a temporary one asks for the
// period above. The environment is changed only here, before the engine starts
// any thread (audio_output_prepare_environment), and never again: another
// thread's getenv running while setenv or unsetenv moves the environment reads
// freed memory. So the file stays for the life of the process (removed at exit)
// and the variable stays set.
std::string period_request_path;

void remove_period_request()
{
    if (!period_request_path.empty()) {
        unlink(period_request_path.c_str());
    }
}

// The file asking for the period, or empty when the user's configuration rules.
std::string request_device_period()
{
    if (!period_request_path.empty() || SDL_getenv("ALSOFT_CONF")) {
        return period_request_path;
    }
    const char *tmp = SDL_getenv("TMPDIR");
    std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/korvane-openal-XXXXXX";
    int fd = mkstemp(path.data());
    if (fd < 0) {
        return {};
    }
    char text[96];
    int length = std::snprintf(text, sizeof text, "[general]\nperiod_size = %d\nperiods = %d\n",
                               device_period_frames, device_periods);
    bool written = write(fd, text, static_cast<size_t>(length)) == length;
    close(fd);
    if (!written || setenv("ALSOFT_CONF", path.c_str(), 1) != 0) {
        unlink(path.c_str());
        return {};
    }
    period_request_path = path;
    static bool removed_at_exit = std::atexit(remove_period_request) == 0;
    (void)removed_at_exit;
    return path;
}

// While the device opens, the sound libraries' own complaints (ALSA prints nine
// lines for a machine without a sound card, OpenAL Soft one more per backend)
// go to the log at spam level; the engine says what matters once, in its own words.
typedef void (*alsa_error_handler)(const char *file, int line, const char *function, int error, const char *format,
                                   ...);
typedef int (*alsa_set_error_handler)(alsa_error_handler handler);

void alsa_error_to_log(const char *, int, const char *, int, const char *format, ...)
{
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    log_spam("Audio", "ALSA: %s", text);
}

struct quiet_sound_libraries {
    void *alsa = nullptr;
    alsa_set_error_handler set_handler = nullptr;

    quiet_sound_libraries()
    {
        const bool reported = SDL_GetError()[0] != '\0';
        alsa = SDL_LoadObject("libasound.so.2");
        if (!alsa && !reported) {
            SDL_ClearError();  // no ALSA on this machine: nothing to quieten
        }
        set_handler = alsa ? reinterpret_cast<alsa_set_error_handler>(SDL_LoadFunction(alsa, "snd_lib_error_set_handler"))
                           : nullptr;
        if (set_handler) {
            set_handler(alsa_error_to_log);
        }
    }
    ~quiet_sound_libraries()
    {
        if (set_handler) {
            set_handler(nullptr);  // ALSA's own handler again
        }
        if (alsa) {
            SDL_UnloadObject(alsa);
        }
    }
    quiet_sound_libraries(const quiet_sound_libraries &) = delete;
    quiet_sound_libraries &operator=(const quiet_sound_libraries &) = delete;
};

bool open_default_device()
{
    AUDIO.device = alcOpenDevice(nullptr);
    AUDIO.context = AUDIO.device ? alcCreateContext(AUDIO.device, nullptr) : nullptr;
    if (AUDIO.context) {
        return true;
    }
    if (AUDIO.device) {
        alcCloseDevice(AUDIO.device);
        AUDIO.device = nullptr;
    }
    return false;
}

bool open_loopback(int32_t frequency, int32_t channels)
{
    if (!alcIsExtensionPresent(nullptr, "ALC_SOFT_loopback")) {
        return false;
    }
    auto open = reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
    auto supported =
        reinterpret_cast<LPALCISRENDERFORMATSUPPORTEDSOFT>(alcGetProcAddress(nullptr, "alcIsRenderFormatSupportedSOFT"));
    auto render = reinterpret_cast<LPALCRENDERSAMPLESSOFT>(alcGetProcAddress(nullptr, "alcRenderSamplesSOFT"));
    if (!open || !supported || !render || (channels != 1 && channels != 2) || frequency <= 0) {
        return false;
    }
    ALCdevice *device = open(nullptr);
    if (!device) {
        return false;
    }
    const ALCenum layout = channels == 2 ? ALC_STEREO_SOFT : ALC_MONO_SOFT;
    if (!supported(device, frequency, layout, ALC_FLOAT_SOFT)) {
        alcCloseDevice(device);
        return false;
    }
    // No limiter and no HRTF: the mix is the plain sum of the sources, as tests expect.
    const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT, layout, ALC_FORMAT_TYPE_SOFT, ALC_FLOAT_SOFT,
                                 ALC_FREQUENCY, frequency, ALC_OUTPUT_LIMITER_SOFT, ALC_FALSE,
                                 ALC_HRTF_SOFT, ALC_FALSE, 0};
    ALCcontext *context = alcCreateContext(device, attributes);
    if (!context) {
        alcCloseDevice(device);
        return false;
    }
    AUDIO.device = device;
    AUDIO.context = context;
    AUDIO.render_channels = channels;
    AUDIO.render_samples = render;
    return true;
}

// Mixes the silent device in real time, so sounds end when they would have been heard.
int silent_mixer(void *)
{
    static float scratch[silent_render_frames * 2];
    uint64_t frequency = SDL_GetPerformanceFrequency();
    uint64_t last = SDL_GetPerformanceCounter();
    double owed = 0.0;
    while (AUDIO.silent_quit.load() == 0) {
        SDL_Delay(silent_wake_ms);
        uint64_t now = SDL_GetPerformanceCounter();
        owed += double(now - last) / double(frequency) * silent_frequency;
        last = now;
        owed = std::fmin(owed, silent_catch_up_limit_s * silent_frequency);
        while (owed >= silent_render_frames && AUDIO.silent_quit.load() == 0) {
            AUDIO.render_samples(AUDIO.device, scratch, silent_render_frames);
            owed -= silent_render_frames;
        }
    }
    return 0;
}

// Also run at exit: a process that ends without audio_quit (a fatal start-up
// error, a test) must not leave the mixer running into the library's own clean-up.
void stop_silent_mixer()
{
    if (AUDIO.silent_thread) {
        AUDIO.silent_quit = 1;
        SDL_WaitThread(AUDIO.silent_thread, nullptr);
        AUDIO.silent_thread = nullptr;
    }
}

void log_device(bool period_asked)
{
    ALCint frequency = 0, refresh = 0;
    alcGetIntegerv(AUDIO.device, ALC_FREQUENCY, 1, &frequency);
    alcGetIntegerv(AUDIO.device, ALC_REFRESH, 1, &refresh);
    const int period = refresh > 0 ? frequency / refresh : 0;
    const char *name = alcGetString(AUDIO.device, ALC_DEVICE_SPECIFIER);
    const double period_ms = frequency > 0 ? 1000.0 * period / frequency : 0.0;
    if (period_asked) {
        log_info("Audio", "Audio device '%s': %d Hz, update period %d frames (%.1f ms), %d periods.",
                 name ? name : "?", frequency, period, period_ms, device_periods);
    } else {
        log_info("Audio", "Audio device '%s': %d Hz, update period %d frames (%.1f ms), periods as ALSOFT_CONF says.",
                 name ? name : "?", frequency, period, period_ms);
    }
}

// The device opens on a thread of its own while start-up goes on: loading the
// sound libraries and asking a sound server can take tens of milliseconds.
struct device_opening {
    bool begun = false;
    SDL_Thread *thread = nullptr;
    bool period_asked = false;  // our configuration file asks for the period
    bool opened = false;        // the opening thread's answer, read after it ended
};
device_opening opening;

int open_device_thread(void *)
{
    const uint64_t start = startup_timings_now_ns();
    {
        quiet_sound_libraries quiet;
        opening.opened = open_default_device();
    }
    startup_timings_offpath(startup_offpath::audio_thread, start, startup_timings_now_ns());
    return 0;
}

// Waits for the opening thread; true when it opened the device.
bool finish_opening()
{
    if (opening.thread) {
        SDL_WaitThread(opening.thread, nullptr);
        opening.thread = nullptr;
    }
    opening.begun = false;
    return opening.opened;
}

} // namespace

void audio_output_prepare_environment()
{
    request_device_period();
    // OpenAL Soft reads its log level once, when it first starts; a level the
    // user chose stays.
    setenv("ALSOFT_LOGLEVEL", "0", 0);
}

void audio_output_open_begin()
{
    if (opening.begun) {
        return;
    }
    opening.begun = true;
    opening.opened = false;
    // Changes nothing when start-up prepared it already (tests may not have).
    audio_output_prepare_environment();
    opening.period_asked = !period_request_path.empty();
    opening.thread = SDL_CreateThread(open_device_thread, "audio-open", nullptr);
    if (!opening.thread) {
        open_device_thread(nullptr);  // no thread to spare: open it here
    }
}

audio_output audio_output_open_end()
{
    if (!opening.begun) {
        audio_output_open_begin();
    }
    bool opened = finish_opening();
    if (!opened) {
        // Some implementations reach the sound card through SDL's audio drivers;
        // "dummy" then still gives a device.
        // A hint, not the environment, which other threads may be reading.
        quiet_sound_libraries quiet;
        SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, "dummy", SDL_HINT_OVERRIDE);
        opened = open_default_device();
    }
    if (opened) {
        audio_finish_context_setup();
        log_device(opening.period_asked);
        return audio_output::device;
    }

    // No sound device: games still run, and sounds still start, play for their
    // length and end, on a mixer whose output nobody hears.
    if (open_loopback(silent_frequency, 2)) {
        audio_finish_context_setup();
        AUDIO.silent_quit = 0;
        AUDIO.silent_thread = SDL_CreateThread(silent_mixer, "audio-silent", nullptr);
        static bool stop_at_exit = std::atexit(stop_silent_mixer) == 0;
        (void)stop_at_exit;
        log_warn("Audio", "No sound device could be opened: the game runs without sound.");
        return audio_output::silent;
    }
    log_warn("Audio", "No sound device could be opened and no silent mixer is available: sounds are skipped.");
    return audio_output::off;
}

void audio_output_open_abandon()
{
    if (opening.begun) {
        finish_opening();
    }
}

bool audio_output_open_loopback(int32_t frequency, int32_t channels)
{
    return open_loopback(frequency, channels);
}

void audio_output_stop()
{
    stop_silent_mixer();
}
