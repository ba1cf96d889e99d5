// The workbench's costs. The engine runs in-process on the offscreen driver:
// 1. the open console's work per tick (its Ruby tick and the whole simulation
//    tick) with a log of 100 lines against one of 100,000 lines;
// 2. ticks with 100 input events each, recording off against on (the recorder
//    keeps every event and hashes every frame);
// then, as separate processes of the built executable, 3. the speed of
// `--replay FILE --verify --speed 60` in ticks per second.
#include <SDL.h>
#include <mruby.h>
#include <mruby/compile.h>
#include <mruby/variable.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "common/game_context.h"
#include "script/script.h"
#include "engine/simulation.h"
#include "engine/startup.h"
#include "input/events.h"
#include "render/draw.h"
#include "render/render_context.h"
#include "stream/threadstream.h"

#include "support/bench_support.h"

extern "C" const uint8_t main_ruby[];

namespace {

using kvn_bench::write_file;
using kvn_bench::read_file;
using kvn_bench::median;
using kvn_bench::push_key;
using kvn_bench::push_motion;

constexpr int warm_up_ticks = 60;
constexpr int measured_ticks = 600;

// A modest scene: 200 sprites, some labels; reads the keyboard and the mouse.
const char *bench_game = R"RUBY(
def tick args
  k = args.inputs.keyboard
  m = args.inputs.mouse
  args.state.seen = [k.key_held.truthy_keys.length, m.x, m.y, args.inputs.text.length]
  t = args.state.tick_count
  200.times do |i|
    args.outputs.sprites << { x: (i * 7 + t) % 1280, y: (i * 13) % 720, w: 16, h: 16, path: :pixel, r: i }
  end
  10.times { |i| args.outputs.labels << { x: 10, y: 700 - i * 20, text: "label #{i} #{t}" } }
  if $bench_replay_started.nil? && $recording.is_replaying?
    $bench_replay_started = Time.now.to_f
    $bench_replay_first = t
  end
  $bench_replay_ticks = t if $recording.is_replaying?
  if $recording.is_recording? && $bench_record_until && t == $bench_record_until
    $recording.stop "bench_run.txt"
    $kor.request_quit
  end
end

def shutdown args
  if $bench_replay_started
    seconds = Time.now.to_f - $bench_replay_started
    puts "bench replay: #{$bench_replay_ticks - $bench_replay_first + 1} ticks in #{seconds} s"
  end
end
)RUBY";

std::string make_game(const std::string &extra_main)
{
    return kvn_bench::make_game_dir("korvane-console-bench", extra_main + bench_game, "consolebench");
}

double thread_cpu_microseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

// One tick as the two threads run it: the render thread's poll, the whole
// simulation tick, the frame dropped. Timed by this thread's CPU clock: time
// the shared machine gives to others is not counted.
double run_tick()
{
    render_context *ctx = the_render_context;
    draw_poll_events(ctx);
    double t0 = thread_cpu_microseconds();
    simulation_iteration();
    double t1 = thread_cpu_microseconds();
    while (threadstream *frame = threadstreamqueue_getitem(ctx->frame_queue)) {
        threadstream_free(frame);
    }
    return t1 - t0;
}

double measure_ticks(const std::function<void(int)> &before_tick)
{
    std::vector<double> total;
    for (int i = 0; i < warm_up_ticks + measured_ticks; i++) {
        before_tick(i);
        double us = run_tick();
        if (i >= warm_up_ticks) {
            total.push_back(us);
        }
    }
    return median(total);
}

void eval(const char *source)
{
    script_eval(game.mrb, source);
}

// The console's own tick, called as the runtime calls it, on the reserved
// collection of a fresh step.
double measure_console_tick()
{
    mrb_state *mrb = game.mrb;
    mrb_value console = mrb_gv_get(mrb, mrb_intern_lit(mrb, "$console"));
    mrb_value args = mrb_gv_get(mrb, mrb_intern_lit(mrb, "$args"));
    mrb_sym tick = mrb_intern_lit(mrb, "tick");
    std::vector<double> times;
    for (int i = 0; i < warm_up_ticks + measured_ticks; i++) {
        eval("$args.outputs.reserved.clear");
        int arena = mrb_gc_arena_save(mrb);
        double t0 = thread_cpu_microseconds();
        script_call(mrb, console, tick, {args});
        double t1 = thread_cpu_microseconds();
        mrb_gc_arena_restore(mrb, arena);
        if (i >= warm_up_ticks) {
            times.push_back(t1 - t0);
        }
    }
    return median(times);
}

void console_section()
{
    printf("\n1. Console open, work per tick (median of %d ticks, milliseconds)\n", measured_ticks);
    printf("%-26s %16s %16s %16s\n", "log", "console tick", "whole tick", "tick - hidden");
    eval("$console.hide; $console.clear; $console.max_log_lines = 100_000");
    double hidden = measure_ticks([](int) {});
    double console_tick[2] = {0, 0};
    const int sizes[2] = {100, 100000};
    for (int s = 0; s < 2; s++) {
        char source[256];
        SDL_snprintf(source, sizeof source,
                     "$console.hide; $console.clear; %d.times { |i| $console.log << \"log line number #{i} of the "
                     "benchmark, long enough to fill a good part of the console's width\" }; $console.show",
                     sizes[s]);
        eval(source);
        for (int i = 0; i < 80; i++) {  // past the slide-in
            run_tick();
        }
        console_tick[s] = measure_console_tick() / 1000.0;
        double whole = measure_ticks([](int) {}) / 1000.0;
        char label[64];
        SDL_snprintf(label, sizeof label, "%d lines", sizes[s]);
        printf("%-26s %16.3f %16.3f %16.3f\n", label, console_tick[s], whole, whole - hidden / 1000.0);
    }
    // What grows with the log outside the console: the runtime's full garbage
    // collection of every step marks each kept line.
    eval("$kor.disable_aggressive_gc!");
    double whole_no_gc = measure_ticks([](int) {}) / 1000.0;
    eval("$kor.instance_variable_set(:@disable_aggressive_gc, nil)");
    printf("%-26s %16s %16.3f\n", "100000 lines, no full GC", "", whole_no_gc);
    printf("100,000 lines / 100 lines (console tick): %.2f (target <= 1.2); console tick at 100,000 lines "
           "%.3f ms (target < 0.5)\n",
           console_tick[1] / console_tick[0], console_tick[1]);
    eval("$console.hide; $console.clear; $console.max_log_lines = 1000");
}

void recording_section()
{
    printf("\n2. Ticks with 100 input events each (median of 720 ticks each, milliseconds)\n");
    // 40 key presses and releases, 40 motions, 20 typed texts per tick.
    auto events = [](int tick) {
        for (int e = 0; e < 20; e++) {
            push_key(SDL_KEYDOWN, SDLK_a + (e % 26), static_cast<SDL_Scancode>(SDL_SCANCODE_A + (e % 26)));
            push_key(SDL_KEYUP, SDLK_a + (e % 26), static_cast<SDL_Scancode>(SDL_SCANCODE_A + (e % 26)));
        }
        for (int e = 0; e < 40; e++) {
            push_motion((tick + e) % 1280, e % 720);
        }
        for (int e = 0; e < 20; e++) {
            SDL_Event event{};
            event.type = SDL_TEXTINPUT;
            SDL_strlcpy(event.text.text, "x", sizeof event.text.text);
            SDL_PushEvent(&event);
        }
    };
    // Off and on alternate in short rounds, so that the shared machine's
    // busy spells fall on both alike; the recorder is switched without the
    // reset a new recording makes.
    eval("$recording.start_recording 7");
    std::vector<double> off_ticks, on_ticks;
    int tick = 0;
    for (int round = 0; round < 40; round++) {
        for (int recording = 0; recording < 2; recording++) {
            eval(recording ? "$recording.instance_variable_set(:@is_recording, true)"
                           : "$recording.instance_variable_set(:@is_recording, false)");
            for (int i = 0; i < 20; i++) {
                events(tick++);
                double us = run_tick();
                if (i >= 2) {
                    (recording ? on_ticks : off_ticks).push_back(us);
                }
            }
        }
    }
    // The frame hash alone, on the passes the last tick left.
    std::vector<double> hash_times;
    mrb_sym frame_hash = mrb_intern_lit(game.mrb, "__frame_hash__");
    for (int i = 0; i < 200; i++) {
        double t0 = thread_cpu_microseconds();
        script_call(game.mrb, game.runtime, frame_hash);
        hash_times.push_back(thread_cpu_microseconds() - t0);
    }
    eval("$recording.instance_variable_set(:@is_recording, true)");
    // Every event of the recorded rounds must have reached the recorder.
    eval("puts \"events recorded: #{$recording.input_history.length} in 800 ticks\"");
    eval("$recording.cancel");
    double off = median(off_ticks) / 1000.0;
    double on = median(on_ticks) / 1000.0;
    printf("%-26s %16.3f\n%-26s %16.3f\n", "recording off", off, "recording on", on);
    printf("on / off: %.2f (target <= 1.2); of the difference, the frame hash %.3f ms, the rest %.2f us per "
           "recorded input (140 per tick: every key event is also a scancode event)\n",
           on / off, median(hash_times) / 1000.0, (on - off - median(hash_times) / 1000.0) * 1000.0 / 140.0);
}

// Records 3,600 ticks at 60 ticks per frame, then verifies the replay at
// --speed 60; the game prints how long the replayed ticks took.
void verify_section(const std::string &game_dir)
{
    printf("\n3. --replay FILE --verify --speed 60\n");
    fflush(stdout);
    std::string env = "SDL_VIDEODRIVER=offscreen SDL_RENDER_DRIVER=software SDL_AUDIODRIVER=dummy ";
    std::string exe = KORVANE_EXECUTABLE;
    std::string base = exe.substr(0, exe.find_last_of('/'));
    std::string record = "cd '" + base + "' && " + env + "'" + exe + "' '" + game_dir +
                         "' --record --speed 60 > /dev/null 2>&1";
    if (system(record.c_str()) != 0) {
        printf("recording failed\n");
        return;
    }
    std::string replay = "cd '" + base + "' && " + env + "'" + exe + "' '" + game_dir +
                         "' --replay bench_run.txt --verify --speed 60 2>&1 | grep -E 'bench replay|ticks matched'";
    if (system(replay.c_str()) != 0) {
        printf("verification failed\n");
    }
    printf("(ticks per second = ticks / seconds; the hash of each tick's frame is part of the cost)\n");
    std::string cleanup = "rm -f '" + base + "/bench_run.txt' '" + base + "/bench_run.txt.hashes'";
    if (system(cleanup.c_str()) != 0) {
        fprintf(stderr, "could not remove the replay files\n");
    }
}

} // namespace

// Arguments: the sections to run (console, recording, verify); all by default.
int main(int argc, char **argv_in)
{
    auto wanted = [&](const char *name) {
        if (argc < 2) {
            return true;
        }
        for (int i = 1; i < argc; i++) {
            if (SDL_strcmp(argv_in[i], name) == 0) {
                return true;
            }
        }
        return false;
    };
    // Start-up runs the framework image; naming it makes the linker take it.
    const void *volatile image = main_ruby;
    (void)image;
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("KORVANE_NO_DIALOGS", "1", 1);
    std::string game_dir = make_game("");
    std::string verify_game = make_game("$bench_record_until = 3600\n");
    if (game_dir.empty() || verify_game.empty()) {
        fprintf(stderr, "cannot write the benchmark games\n");
        return 1;
    }
    if (wanted("verify")) {
        verify_section(verify_game);
    }

    std::string program = "bench_console_replay_bench";
    char *argv[] = {program.data(), game_dir.data(), nullptr};
    engine_startup(2, argv);
    startup_run_deferred();  // the render loop's part of start-up
    for (int i = 0; i < 200; i++) {  // loading, boot and the first ticks
        SDL_Delay(2);
        run_tick();
    }
    if (wanted("console")) {
        console_section();
    }
    if (wanted("recording")) {
        recording_section();
    }

    std::string cleanup = "rm -rf '" + game_dir + "' '" + verify_game + "'";
    if (system(cleanup.c_str()) != 0) {
        fprintf(stderr, "could not remove the benchmark games\n");
    }
    fflush(stdout);
    _exit(0);
}
