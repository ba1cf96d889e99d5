// What the render-side benchmarks share: a headless window and renderer
// drawing from a throwaway game directory, the frame header every hand-written
// frame stream opens with, one frame drawn and waited for, and the two clocks
// they time with. Used on the thread that made the renderer.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <string>
#include <vector>

struct render_context;
struct threadstream;

namespace kvn_bench {

struct render_bench {
    render_context *ctx = nullptr;
    std::string dir;        // the game directory: font.ttf, sprites/ and what prepare wrote
    bool software = false;  // SDL's software renderer, which does all its work on this thread
    SDL_RendererInfo info{};
    int tick = 0;           // ticks handed to the draw iteration so far
};

// Opens a 1280 x 720 window and renderer on SDL's offscreen video driver and
// software renderer unless SDL_VIDEODRIVER / SDL_RENDER_DRIVER say otherwise,
// over a new directory /tmp/korvane-<name>-XXXXXX holding the system's sans
// font as font.ttf, an empty sprites/ and whatever prepare (may be null)
// writes there. False, with the reason on stderr, when any of it fails.
bool render_bench_open(render_bench *bench, const char *argv0, const char *name,
                       bool (*prepare)(const std::string &dir));
void render_bench_close(render_bench *bench);

// The frame header and the one pass of a 1280 x 720 frame cleared to clear_rgba;
// the caller packs the pass's records and record_end_pass.
void render_bench_begin_frame(threadstream *s, const int clear_rgba[4]);
// Hands the frame to the draw iteration as the next tick's and draws it; a GPU
// back end is waited for with a one-pixel read-back (or its times mean nothing).
void render_bench_draw(render_bench *bench, threadstream *frame);
// Waits for a GPU back end to finish what it was given; nothing for the software renderer.
void render_bench_sync(const render_bench &bench);

double render_bench_clock_ms();
// This thread's processor time, which other work on a shared machine disturbs
// far less than the clock (the software renderer's work is all on this thread).
double render_bench_thread_ms();

// rgba (width * height * 4 bytes) as a PNG file at path.
bool render_bench_write_png(const std::string &path, const std::vector<uint8_t> &rgba, int width, int height);

}  // namespace kvn_bench
