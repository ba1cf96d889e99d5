// Audio figures, all from one run on this machine:
//  1. decode cost of a 3-minute stereo 44.1 kHz file (WAV, Ogg, MP3) beside the
//     command-line decoders (sox, oggdec, mpg123) on the same file;
//  2. the longest tick of the running engine while a game starts such a file as
//     music, with background decoding on (the default) and off;
//  3. the cost per tick of 64 playing sources (63 looping effects and one
//     procedural stream): the binding's runs on the simulation thread and the
//     mix of one tick's worth of samples;
//  4. the time from the tick that adds an entry to its first mixed sample, on the
//     loopback device with the engine's device period.
// Needs sox and lame (scripts/install-deps.sh --bench also brings oggdec and mpg123).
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
#include <vector>

#include "audio/audio.h"
#include "audio/audio_binding.h"
#include "audio/audio_decode.h"
#include "bindings/ffi.h"
#include "common/game_context.h"
#include "log/log.h"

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
    for (const char *mode : {"", "--set audio.background_decode_us -1"}) {
        TickRun run = run_engine(game, mode);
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
        std::printf("   %-34s %8.1f %8.1f %8.1f %8.1f (%d)\n",
                    *mode ? "decoded in the tick (before)" : "decoded in the background (after)", gap(60), gap(150),
                    gap(240), longest, longest_at);
        if (!*mode) {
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

} // namespace

int main()
{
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
    if (std::system(make.c_str()) != 0) {
        std::fprintf(stderr, "making the files failed\n");
        return 1;
    }
    log_init();
    decode_figures(dir);
    tick_figures(dir);
    load_test_sounds(dir);
    sources_figures();
    latency_figures();
    std::system(("rm -rf " + q).c_str());
    return 0;
}
