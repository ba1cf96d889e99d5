// Input dispatch cost per tick: the engine runs in-process on the offscreen
// driver with a game whose tick reads the keyboard and the mouse; per tick the
// benchmark times the delivery of the tick's window-system events (event hashes
// and the runtime's input calls) and the rest of the simulation tick (the
// framework's per-tick input transitions, the game's tick, the frame). Three
// loads: no input, ten keys held, and 1,000 mouse motions in one tick.
#include <SDL.h>
#include <mruby.h>
#include <mruby/compile.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "common/game_context.h"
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

const char *bench_game = R"RUBY(
def tick args
  k = args.inputs.keyboard
  m = args.inputs.mouse
  args.state.seen = [k.key_held.truthy_keys.length, m.x, m.y, args.inputs.left_right]
end
)RUBY";

std::string make_game()
{
    return kvn_bench::make_game_dir("korvane-input-bench", bench_game, "inputbench");
}

double microseconds(uint64_t from, uint64_t to)
{
    return static_cast<double>(to - from) * 1e6 / static_cast<double>(SDL_GetPerformanceFrequency());
}

struct Timing {
    double dispatch_us;
    double rest_us;
};

// One tick as the two threads run it: the render thread's poll, then the
// simulation tick with its event delivery timed on its own.
Timing run_tick()
{
    render_context *ctx = the_render_context;
    draw_poll_events(ctx);
    uint64_t t0 = SDL_GetPerformanceCounter();
    events_deliver_queue(ctx, &game);
    uint64_t t1 = SDL_GetPerformanceCounter();
    simulation_iteration();
    uint64_t t2 = SDL_GetPerformanceCounter();
    while (threadstream *frame = threadstreamqueue_getitem(ctx->frame_queue)) {
        threadstream_free(frame);
    }
    return {microseconds(t0, t1), microseconds(t1, t2)};
}

void measure(const char *label, const std::function<void(int)> &before_tick)
{
    std::vector<double> dispatch, rest, total;
    for (int i = 0; i < warm_up_ticks + measured_ticks; i++) {
        before_tick(i);
        Timing timing = run_tick();
        if (i >= warm_up_ticks) {
            dispatch.push_back(timing.dispatch_us);
            rest.push_back(timing.rest_us);
            total.push_back(timing.dispatch_us + timing.rest_us);
        }
    }
    printf("%-34s %14.1f %14.1f %14.1f\n", label, median(dispatch), median(rest), median(total));
}

} // namespace

int main()
{
    // Start-up runs the framework image; naming it makes the linker take it.
    const void *volatile image = main_ruby;
    (void)image;
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("KORVANE_NO_DIALOGS", "1", 1);
    std::string game_dir = make_game();
    if (game_dir.empty()) {
        fprintf(stderr, "cannot write the benchmark game\n");
        return 1;
    }
    std::string program = "bench_input_bench";
    char *argv[] = {program.data(), game_dir.data(), nullptr};
    engine_startup(2, argv);
    startup_run_deferred();  // the render loop's part of start-up
    for (int i = 0; i < 200; i++) {  // loading, boot and the first ticks
        SDL_Delay(2);
        run_tick();
    }

    printf("\nInput dispatch per tick, median of %d ticks (microseconds)\n", measured_ticks);
    printf("%-34s %14s %14s %14s\n", "load", "event dispatch", "rest of tick", "total");
    measure("no input", [](int) {});

    const SDL_Keycode keys[10] = {SDLK_a, SDLK_s, SDLK_d, SDLK_w, SDLK_LEFT, SDLK_RIGHT, SDLK_UP, SDLK_SPACE, SDLK_j, SDLK_k};
    const SDL_Scancode scancodes[10] = {SDL_SCANCODE_A, SDL_SCANCODE_S, SDL_SCANCODE_D, SDL_SCANCODE_W,
                                        SDL_SCANCODE_LEFT, SDL_SCANCODE_RIGHT, SDL_SCANCODE_UP,
                                        SDL_SCANCODE_SPACE, SDL_SCANCODE_J, SDL_SCANCODE_K};
    for (int k = 0; k < 10; k++) {
        push_key(SDL_KEYDOWN, keys[k], scancodes[k]);
    }
    run_tick();
    measure("10 keys held", [](int) {});
    for (int k = 0; k < 10; k++) {
        push_key(SDL_KEYUP, keys[k], scancodes[k]);
    }
    run_tick();

    measure("1,000 mouse motions per tick", [](int tick) {
        for (int e = 0; e < 1000; e++) {
            push_motion((tick + e) % 1280, e % 720);
        }
    });

    std::string cleanup = "rm -rf '" + game_dir + "'";
    if (system(cleanup.c_str()) != 0) {
        fprintf(stderr, "could not remove %s\n", game_dir.c_str());
    }
    // No orderly shutdown: the process ends here with the engine still up.
    fflush(stdout);
    _exit(0);
}
