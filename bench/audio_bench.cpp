// Audio figures, all from one run on this machine:
//  1. decode cost of a 3-minute stereo 44.1 kHz file (WAV, Ogg, MP3) beside the
//     command-line decoders (sox, oggdec, mpg123) on the same file;
//  2. the longest tick of the running engine while a game starts such a file as
//     music, with background decoding on (the default) and off;
//  3. the cost per tick of 64 playing sources (63 looping effects and one
//     procedural stream): the binding's runs on the simulation thread and the
//     mix of one tick's worth of samples;
//  4. the time from the tick that adds an entry to its first mixed sample, on the
//     loopback device with the engine's device period;
//  5. two hours of music (Ogg and MP3) streamed: the time from the request to
//     the first mixed sample, to the first sample after a seek, and the peak of
//     decoded sound held (the engine's own count) and of the process's memory.
// Needs sox and lame (scripts/install-deps.sh --bench also brings oggdec and mpg123).
// The two-hour files take a few minutes to make; they are kept in
// build/bench/audio-files and reused.
#include <mruby.h>
#include <mruby/compile.h>
#include <physfs.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio.h"
#include "audio/audio_binding.h"
#include "audio/audio_decode.h"
#include "bindings/ffi.h"
#include "common/game_context.h"
#include "log/log.h"
#include "common/janitor.h"

namespace {

using clock_type = std::chrono::steady_clock;

double ms_since(clock_type::time_point start)
{
    return std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
}

std::string quote(const std::string &text)
{
    std::string quoted = "'";
    for (char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

bool have(const char *program)
{
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// --- 1. Decoding ---

// One wall-clock run of a shell command, in ms; negative when it failed.
double time_command(const std::string &command)
{
    auto start = clock_type::now();
    return std::system(command.c_str()) == 0 ? ms_since(start) : -1.0;
}

double time_decode(const std::string &bytes)
{
    audio_decoded decoded{};
    auto start = clock_type::now();
    int ok = audio_decode(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), true, nullptr, &decoded);
    double ms = ms_since(start);
    audio_decoded_free(&decoded);
    return ok ? ms : -1.0;
}

std::string figure(double ms)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", ms);
    return ms > 0 ? text : "-";
}

void decode_figures(const std::string &dir)
{
    std::printf("\n1. Decoding a 3-minute stereo 44.1 kHz file (best of 5, taken in turns, ms)\n");
    std::printf("   %-6s %10s %10s %14s %10s\n", "file", "korvane", "sox", "oggdec/mpg123", "ratio");
    // The dedicated decoders write what korvane keeps: 16-bit samples for Ogg,
    // 32-bit floats for MP3. sox cannot read MP3 on Debian without an extra package.
    struct Row {
        const char *file;
        std::string sox, dedicated;
    } rows[] = {
        {"music.wav", "sox -q {} -t raw /dev/null", ""},
        {"music.ogg", "sox -q {} -t raw /dev/null", have("oggdec") ? "oggdec -Q -o /dev/null {}" : ""},
        {"music.mp3", "", have("mpg123") ? "mpg123 -q -s -e f32 {} > /dev/null" : ""},
    };
    for (const Row &row : rows) {
        const std::string path = dir + "/" + row.file;
        auto with_path = [&](std::string command) {
            size_t at = command.find("{}");
            return command.empty() ? command : command.replace(at, 2, quote(path));
        };
        const std::string bytes = read_file(path);
        double ours = 1e30, sox = 1e30, dedicated = 1e30;
        for (int i = 0; i < 5; i++) {
            ours = std::min(ours, time_decode(bytes));
            if (!row.sox.empty()) {
                sox = std::min(sox, time_command(with_path(row.sox)));
            }
            if (!row.dedicated.empty()) {
                dedicated = std::min(dedicated, time_command(with_path(row.dedicated)));
            }
        }
        sox = sox < 1e30 ? sox : -1.0;
        dedicated = dedicated < 1e30 ? dedicated : -1.0;
        const double reference = dedicated > 0 ? dedicated : sox;
        char ratio[16] = "-";
        if (reference > 0 && ours > 0) {
            std::snprintf(ratio, sizeof ratio, "%.2f", ours / reference);
        }
        std::printf("   %-6s %10s %10s %14s %10s\n", row.file + 6, figure(ours).c_str(), figure(sox).c_str(),
                    figure(dedicated).c_str(), ratio);
    }
    std::printf("   (ratio: korvane / the dedicated decoder, else sox; target <= 1.5. The command-line\n"
                "   times include starting the process and reading the file; korvane's include\n"
                "   placing the whole sound in memory, as the engine keeps it.)\n");
}

// --- 2. The longest tick of the running engine ---

const char *tick_game =
    "def tick args\n"
    "  t = args.state.tick_count\n"
    "  now = Time.now\n"
    "  puts \"T #{t} #{now.to_i} #{now.usec}\"\n"
    "  args.audio[:ogg] = { input: 'sounds/music.ogg', looping: true } if t == 60\n"
    "  args.audio[:mp3] = { input: 'sounds/music.mp3', looping: true } if t == 150\n"
    "  args.audio[:wav] = { input: 'sounds/music.wav', looping: true } if t == 240\n"
    "  puts \"L #{args.audio.map { |k, v| [k, v[:length]] }.inspect}\" if t == 320\n"
    "  $kor.request_quit if t == 330\n"
    "end\n";

struct TickRun {
    std::map<int, double> start_ms;  // tick -> its start
    std::string lengths;
};

TickRun run_engine(const std::string &game, const std::string &extra)
{
    TickRun run;
    std::string command = "cd " + quote(game + "/..") +
                          " && SDL_VIDEODRIVER=offscreen SDL_RENDER_DRIVER=software ALSOFT_DRIVERS=null " +
                          quote(KORVANE_EXECUTABLE) + " " + quote(game) + " " + extra + " 2>/dev/null";
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) {
        return run;
    }
    char line[4096];
    while (std::fgets(line, sizeof line, pipe)) {
        int tick = 0;
        long long sec = 0, usec = 0;
        if (std::sscanf(line, "T %d %lld %lld", &tick, &sec, &usec) == 3) {
            run.start_ms[tick] = sec * 1000.0 + usec / 1000.0;
        } else if (line[0] == 'L' && line[1] == ' ') {
            run.lengths = line + 2;
        }
    }
    pclose(pipe);
    return run;
}

// The interval from the tick that starts a file to the next tick, and the longest
// interval of the run.
void tick_figures(const std::string &dir)
{
    std::printf("\n2. The running engine starting 3-minute music (ms between tick starts)\n");
    const std::string game = dir + "/game";
    std::system(("mkdir -p " + quote(game + "/app") + " " + quote(game + "/metadata") + " " + quote(game + "/sounds") +
                 " && cp " + quote(dir) + "/music.* " + quote(game + "/sounds/"))
                    .c_str());
    std::ofstream(game + "/app/main.rb") << tick_game;
    std::ofstream(game + "/metadata/game_metadata.txt")
        << "devid=bench\ndevtitle=Bench\ngameid=audiobench\ngametitle=Audio Bench\nversion=1\n";
    std::printf("   %-34s %8s %8s %8s %14s\n", "", "Ogg", "MP3", "WAV", "longest tick");
    struct Mode {
        const char *label, *options;
    } modes[] = {
        {"decoded in the tick", "--set audio.stream_above_s -1 --set audio.background_decode_us -1"},
        {"decoded whole in the background", "--set audio.stream_above_s -1"},
        {"streamed (default)", ""},
    };
    for (const Mode &mode : modes) {
        TickRun run = run_engine(game, mode.options);
        auto gap = [&](int tick) {
            return run.start_ms.count(tick) && run.start_ms.count(tick + 1) ? run.start_ms[tick + 1] - run.start_ms[tick]
                                                                          : -1.0;
        };
        double longest = 0.0;
        int longest_at = 0;
        for (int t = 30; t < 330; t++) {
            if (gap(t) > longest) {
                longest = gap(t);
                longest_at = t;
            }
        }
        std::printf("   %-34s %8.1f %8.1f %8.1f %8.1f (%d)\n", mode.label, gap(60), gap(150), gap(240), longest,
                    longest_at);
        if (!*mode.options) {
            std::printf("   lengths written back: %s", run.lengths.c_str());
        }
    }
    std::printf("   (target: no tick over 16.7 ms; a tick that starts late is followed by catch-up ticks)\n");
}

// --- 3 and 4: the binding and the mixer, in process ---

constexpr const char *prelude = R"RUBY(
class AudioHash < Hash
  def volume
    1.0
  end
end
class KorRuntime
  def audio
    $audio
  end
end
$audio = AudioHash.new
$runtime = KorRuntime.new
)RUBY";

struct Interpreter {
    mrb_state *mrb = nullptr;
    game_context record{};

    Interpreter()
    {
        mrb = mrb_open();
        record.mrb = mrb;
        ffi_init(&record, nullptr);
        mrb_load_string(mrb, prelude);
        audio_binding_begin(mrb);
        ffi_define_methods(mrb, mrb_class_get(mrb, "KorRuntime"), audio_binding_runtime_methods);
    }
    ~Interpreter()
    {
        audio_quit();
        ffi_quit();
        mrb_close(mrb);
    }
    void eval(const char *source) { mrb_load_string(mrb, source); }
    void run() { eval("$runtime.update_simulation_audio_state"); }
};

void load_test_sounds(const std::string &dir)
{
    // The effect's directory is the search path of these in-process figures.
    PHYSFS_init(nullptr);
    PHYSFS_mount(dir.c_str(), nullptr, 1);
}

void sources_figures()
{
    std::printf("\n3. 64 playing sources: 63 looping effects and one procedural stream (per tick)\n");
    if (!audio_init_loopback(44100, 2)) {
        std::printf("   no loopback device\n");
        return;
    }
    Interpreter ruby;
    ruby.eval("63.times { |i| $audio[i] = { input: 'effect.wav', looping: true, gain: 0.2, pitch: 1.0 + i * 0.01 } };"
              "$block = [0.1] * 1470; $audio[:stream] = { input: [2, 44100, -> { $block }] }");
    ruby.run();
    constexpr int ticks = 600;
    constexpr int frames_per_tick = 735;
    std::vector<float> mix(frames_per_tick * 2);
    double simulation = 0.0, mixer = 0.0;
    for (int t = 0; t < ticks; t++) {
        auto start = clock_type::now();
        ruby.run();  // the framework's run after the step
        ruby.run();  // the native tick's run
        simulation += ms_since(start);
        start = clock_type::now();
        audio_render(mix.data(), frames_per_tick);
        mixer += ms_since(start);
    }
    int playing = 0;
    for (audio_source *s = audio_playlist; s; s = s->prev) {
        playing++;
    }
    std::printf("   sources playing: %d\n", playing);
    std::printf("   simulation thread: %.3f ms per tick (two runs of the binding; target < 1 ms)\n", simulation / ticks);
    std::printf("   mixer: %.3f ms per tick (735 stereo frames)\n", mixer / ticks);

    // Starting all 64 in one tick.
    ruby.eval("$audio.clear");
    ruby.run();
    auto start = clock_type::now();
    ruby.eval("63.times { |i| $audio[i] = { input: 'effect.wav', gain: 0.2 } }");
    ruby.run();
    ruby.run();
    std::printf("   starting 63 effects of a cached file in one tick: %.3f ms\n", ms_since(start));
}

void latency_figures()
{
    std::printf("\n4. Latency: from the start of the tick that adds an entry to its first mixed sample\n");
    constexpr int rate = 44100;
    constexpr int period = 512;             // the engine's device period
    constexpr double tick_frames = rate / 60.0;
    double worst = 0.0, total = 0.0;
    int runs = 0;
    for (int phase = 0; phase < period; phase += 32) {
        if (!audio_init_loopback(rate, 1)) {
            std::printf("   no loopback device\n");
            return;
        }
        Interpreter ruby;
        // Virtual time in frames: the mixer renders a period at phase + j * period,
        // the tick that adds the entry starts at tick_start and uses its whole
        // 16.7 ms before the binding runs (the worst case).
        const double tick_start = 3 * tick_frames;
        const double run_at = tick_start + tick_frames;
        bool added = false;
        double heard_at = -1.0;
        std::vector<float> out(period);
        for (int j = 0; j < 40 && heard_at < 0; j++) {
            const double mix_at = phase + double(j) * period;
            if (!added && run_at <= mix_at) {
                ruby.eval("$audio[:beep] = { input: 'effect.wav' }");
                ruby.run();
                added = true;
            }
            audio_render(out.data(), period);
            if (added && std::any_of(out.begin(), out.end(), [](float s) { return s != 0.0f; })) {
                heard_at = mix_at;
            }
        }
        double latency_ms = (heard_at - tick_start) * 1000.0 / rate;
        worst = std::max(worst, latency_ms);
        total += latency_ms;
        runs++;
    }
    std::printf("   device period %d frames (%.1f ms at %d Hz), %d periods on a real device\n", period,
                1000.0 * period / rate, rate, 3);
    std::printf("   worst %.1f ms, mean %.1f ms over %d mixer phases (bound: one tick + one period = %.1f ms;"
                " target < 40 ms)\n",
                worst, total / runs, runs, 1000.0 / 60 + 1000.0 * period / rate);
}

// --- 5. Two hours of music ---

// VmHWM: the most resident memory the process has had, in KB.
long peak_resident_kb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::atol(line.c_str() + 6);
        }
    }
    return -1;
}

// The two-hour files, made once, as cheaply as the machine allows: Ogg encoded
// by sox from a mono 22.05 kHz sweep (a small, low-bitrate file like much game
// music); MP3 as one minute of stereo 44.1 kHz from lame (without its length
// header) repeated 120 times, which is a valid MP3 stream.
bool make_long_files(const std::string &dir)
{
    const std::string q = quote(dir);
    if (std::system(("test -s " + q + "/long.ogg && test -s " + q + "/long.mp3").c_str()) == 0) {
        return true;
    }
    std::printf("Making two hours of Ogg and MP3 in %s (once; a minute or two)...\n", dir.c_str());
    std::fflush(stdout);
    const std::string make =
        "mkdir -p " + q + " && nice sox -q -n -r 22050 -c 1 " + q +
        "/long.ogg synth 7200 sine 220-880 vol 0.4 && nice sox -q -n -r 44100 -c 2 -b 16 " + q +
        "/minute.wav synth 60 sine 220-880 brownnoise vol 0.4 && nice lame --quiet -t -b 128 " + q + "/minute.wav " +
        q + "/minute.mp3 && for i in $(seq 120); do cat " + q + "/minute.mp3; done > " + q + "/long.mp3 && rm " + q +
        "/minute.wav " + q + "/minute.mp3";
    return std::system(make.c_str()) == 0;
}

bool heard(const std::vector<float> &mix)
{
    return std::any_of(mix.begin(), mix.end(), [](float s) { return s != 0.0f; });
}

// Ticks of 16.7 ms in real time (the simulation thread's pace) until the mix
// holds sound; the time from start, in ms (-1 if none within two seconds).
double ms_to_first_sample(audio_source *source, clock_type::time_point start)
{
    std::vector<float> mix(735 * 2);
    for (int tick = 0; tick < 120; tick++) {
        audio_update_source(source, 1.0f);
        audio_render(mix.data(), 735);
        if (heard(mix)) {
            return ms_since(start);
        }
        std::this_thread::sleep_until(start + std::chrono::microseconds(16667 * (tick + 1)));
    }
    return -1.0;
}

void long_music_figures(const std::string &dir)
{
    std::printf("\n5. Two hours of music, streamed (wall-clock ms, ticks every 16.7 ms)\n");
    if (!make_long_files(dir)) {
        std::printf("   making the files failed\n");
        return;
    }
    PHYSFS_mount(dir.c_str(), nullptr, 1);
    janitor_init();
    std::printf("   %-5s %8s %22s %18s %11s %13s %15s\n", "file", "size MB", "first sample (med/max)",
                "request (med/max)", "after seek", "decoded peak", "whole would be");
    const long resident_before = peak_resident_kb();
    for (const char *name : {"long.ogg", "long.mp3"}) {
        std::vector<double> firsts, requests;
        double seek_ms = -1.0, whole_mb = 0.0;
        int64_t peak = 0;
        // Five starts; the last plays on: ten seconds of ticks (as fast as the
        // decoder keeps up), a seek to the middle, one just before the end (it
        // loops), ten seconds more.
        for (int run = 0; run < 5; run++) {
            if (!audio_init_loopback(44100, 2)) {
                std::printf("   no loopback device\n");
                return;
            }
            audio_reset_decoded_bytes_peak();
            audio_source request{};
            request.kind = audio_kind_file;
            request.path = name;
            request.gain = request.pitch = 1.0f;
            request.looping = 1;
            auto start = clock_type::now();
            audio_source *source = audio_play_source(&request, 1.0f);
            requests.push_back(ms_since(start));
            firsts.push_back(source ? ms_to_first_sample(source, start) : -1.0);
            std::vector<float> mix(735 * 2);
            for (int round = 0; source && run == 4 && round < 3; round++) {
                for (int tick = 0; tick < 600; tick++) {
                    audio_update_source(source, 1.0f);
                    audio_render(mix.data(), 735);
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                if (round < 2) {
                    source->playtime = round == 0 ? 3600.0f : 7199.0f;
                    auto seek_start = clock_type::now();
                    seek_ms = std::max(seek_ms, ms_to_first_sample(source, seek_start));
                }
            }
            // Decoded whole: Ogg as 16-bit samples, MP3 as floats.
            if (source) {
                whole_mb = double(source->duration) * source->frequency * source->channels *
                           (name[5] == 'm' ? 4 : 2) / 1e6;
            }
            peak = std::max(peak, audio_decoded_bytes_peak());
            audio_stop_source(source);
            audio_quit();
        }
        std::sort(firsts.begin(), firsts.end());
        std::sort(requests.begin(), requests.end());
        PHYSFS_File *file = PHYSFS_openRead(name);
        const double size_mb = file ? double(PHYSFS_fileLength(file)) / 1e6 : 0.0;
        PHYSFS_close(file);
        std::printf("   %-5s %8.1f %13.1f / %6.1f %10.2f / %5.2f %11.1f %10.2f MB %12.0f MB\n", name + 5, size_mb,
                    firsts[2], firsts.back(), requests[2], requests.back(), seek_ms, peak / 1e6, whole_mb);
    }
    janitor_quit();
    std::printf("   process peak resident memory: %.1f MB before, %.1f MB after\n", resident_before / 1024.0,
                peak_resident_kb() / 1024.0);
    std::printf("   (first sample: from the request to the first mixed sample, with the simulation's\n"
                "   ticks; request: the time the tick spends asking; after seek: the worse of two seeks;\n"
                "   targets: start within 100 ms, under 20 MB of decoded sound)\n");
}

} // namespace

int main(int argc, char **argv)
{
    // "long": only the two hours of music (section 5).
    const bool only_long = argc > 1 && std::string(argv[1]) == "long";
    if (!have("sox") || !have("lame")) {
        std::fprintf(stderr, "audio_bench needs sox and lame: scripts/install-deps.sh --bench\n");
        return 1;
    }
    char pattern[] = "/tmp/korvane-audio-bench-XXXXXX";
    const char *made = mkdtemp(pattern);
    if (!made) {
        return 1;
    }
    const std::string dir = made;
    const std::string q = quote(dir);
    std::printf("Making the files (3 minutes of pink noise and a tone, stereo 44.1 kHz)...\n");
    std::string make = "sox -q -n -r 44100 -c 2 -b 16 " + q + "/music.wav synth 180 pinknoise sine 440 vol 0.5 && " +
                       "sox -q " + q + "/music.wav " + q + "/music.ogg && lame --quiet -b 160 " + q + "/music.wav " + q +
                       "/music.mp3 && sox -q -n -r 44100 -c 1 -b 16 " + q + "/effect.wav synth 0.5 sine 600 vol 0.5";
    if (only_long) {
        make = "true";
    }
    if (std::system(make.c_str()) != 0) {
        std::fprintf(stderr, "making the files failed\n");
        return 1;
    }
    log_init();
    load_test_sounds(dir);
    if (!only_long) {
        decode_figures(dir);
        tick_figures(dir);
        sources_figures();
        latency_figures();
    }
    // Beside the build's executable, so later runs find the files made once.
    const std::string executable = KORVANE_EXECUTABLE;
    long_music_figures(executable.substr(0, executable.rfind('/')) + "/bench/audio-files");
    std::system(("rm -rf " + q).c_str());
    return 0;
}
