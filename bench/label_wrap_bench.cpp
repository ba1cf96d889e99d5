// Wrapped labels against the same labels unwrapped: 200 labels of one sentence
// each (about 70 characters at 16 pixels), drawn by the draw iteration from a
// frame stream once with max_width 220 (three or four lines each) and once
// without (one line each, kept on the screen so both draw the same glyphs), in
// turns on one renderer; and the same 200 label Hashes packed into a frame
// stream by the label packer. Prints milliseconds per frame for both and their
// ratio (target: wrapped at most 1.2x unwrapped). A last row gives texts that
// change every frame, which are broken into lines anew each time.
//
//   build/bench/bench_label_wrap_bench [frames]
#include <SDL.h>
#include <mruby.h>
#include <mruby/array.h>
#include <mruby/compile.h>
#include <mruby/variable.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/game_context.h"
#include "log/log.h"
#include "stream/pack.h"
#include "stream/records.h"
#include "stream/threadstream.h"
#include "support/bench_support.h"
#include "support/render_bench_support.h"

namespace {

using namespace kvn_bench;

constexpr int label_count = 200;
constexpr float wrap_width = 220.0f;

std::string sentence(int i, int frame)
{
    return "Label " + std::to_string(i + frame * label_count) +
           ": the quick brown fox jumps over the lazy dog by the river.";
}

// 5 columns of 40 rows; an unwrapped line (about 500 pixels) stays on screen.
void place(int i, float *x, float *y)
{
    *x = 10.0f + (float)(i % 5) * 150.0f;
    *y = 700.0f - (float)(i / 5) * 17.0f;
}

threadstream *write_frame(bool wrapped, int frame)
{
    threadstream *s = threadstream_allocate();
    const int white[4] = {255, 255, 255, 255};
    render_bench_begin_frame(s, white);
    for (int i = 0; i < label_count; ++i) {
        float x, y;
        place(i, &x, &y);
        threadstream_pack_int(s, record_label);
        for (float v : {x, y, 0.0f}) threadstream_pack_float(s, v);
        threadstream_pack_string(s, sentence(i, frame).c_str());
        threadstream_pack_string(s, nullptr);
        threadstream_pack_float(s, 0);                            // size_enum
        for (int v : {0, 0, 0, 0, 255, 2, 1}) threadstream_pack_int(s, v);
        threadstream_pack_float(s, 16);                           // size_px
        for (int k = 0; k < 2; ++k) {
            threadstream_pack_int(s, 0);
            threadstream_pack_float(s, 0);
        }
        threadstream_pack_float(s, wrapped ? wrap_width : INFINITY);
        threadstream_pack_float(s, 1.0f);
    }
    threadstream_pack_int(s, record_end_pass);
    return s;
}

struct Pair {
    double unwrapped, wrapped;
};

// Render thread: the draw iteration of each frame, the two kinds in turns.
Pair time_drawing(render_bench *bench, int frames, bool changing)
{
    std::vector<double> times[2];
    for (int frame = -3; frame < frames; ++frame) {
        for (int wrapped = 0; wrapped < 2; ++wrapped) {
            threadstream *stream = write_frame(wrapped, changing ? frame + 3 : 0);
            const double t0 = render_bench_clock_ms();
            render_bench_draw(bench, stream);
            const double t1 = render_bench_clock_ms();
            if (frame >= 0) times[wrapped].push_back(t1 - t0);
            log_free_entries(log_get_entries());
        }
    }
    return {median(times[0]), median(times[1])};
}

// Simulation thread: the label packer over the game's Hashes.
Pair time_packing(int frames)
{
    mrb_state *mrb = mrb_open();
    game.mrb = mrb;
    game.ffi_draw = mrb_nil_value();
    pack_intern_symbols(mrb);
    std::string source = "$plain = []; $wrapped = []\n";
    for (int i = 0; i < label_count; ++i) {
        float x, y;
        place(i, &x, &y);
        const std::string hash = "{ x: " + std::to_string(x) + ", y: " + std::to_string(y) + ", text: '" +
                                 sentence(i, 0) + "', size_px: 16";
        source += "$plain << " + hash + " }\n$wrapped << " + hash + ", max_width: 220 }\n";
    }
    mrb_load_string(mrb, source.c_str());
    const mrb_value lists[2] = {mrb_gv_get(mrb, mrb_intern_lit(mrb, "$plain")),
                                mrb_gv_get(mrb, mrb_intern_lit(mrb, "$wrapped"))};
    std::vector<double> times[2];
    for (int frame = -3; frame < frames * 10; ++frame) {
        for (int wrapped = 0; wrapped < 2; ++wrapped) {
            threadstream *s = threadstream_allocate();
            current_threadstream = s;
            pack_pass_begin();
            const double t0 = render_bench_clock_ms();
            for (int i = 0; i < label_count; ++i) {
                threadstream_pack_label_hash(mrb, mrb_ary_ref(mrb, lists[wrapped], i));
            }
            const double t1 = render_bench_clock_ms();
            pack_pass_end();
            current_threadstream = nullptr;
            threadstream_free(s);
            if (frame >= 0) times[wrapped].push_back(t1 - t0);
        }
    }
    pack_sink_reset();
    game.mrb = nullptr;
    mrb_close(mrb);
    return {median(times[0]), median(times[1])};
}

}  // namespace

int main(int argc, char **argv)
{
    const int frames = argc > 1 ? std::max(5, std::atoi(argv[1])) : 60;
    render_bench bench;
    if (!render_bench_open(&bench, argc > 0 ? argv[0] : nullptr, "label-wrap-bench", nullptr)) {
        return 1;
    }
    std::printf("%d labels of about 70 characters at 16 px, wrapped at %g against one line; SDL %s, %s; "
                "median of %d frames\n",
                label_count, (double)wrap_width, SDL_GetCurrentVideoDriver(), bench.info.name, frames);
    std::printf("%-36s %12s %12s %8s\n", "", "unwrapped", "wrapped", "ratio");
    const Pair steady = time_drawing(&bench, frames, false);
    std::printf("%-36s %12.3f %12.3f %8.3f\n", "draw iteration, ms per frame", steady.unwrapped, steady.wrapped,
                steady.wrapped / steady.unwrapped);
    const Pair packing = time_packing(frames);
    std::printf("%-36s %12.3f %12.3f %8.3f\n", "packing the Hashes, ms per frame", packing.unwrapped,
                packing.wrapped, packing.wrapped / packing.unwrapped);
    const double a = steady.unwrapped + packing.unwrapped, b = steady.wrapped + packing.wrapped;
    std::printf("%-36s %12.3f %12.3f %8.3f\n", "both, ms per frame", a, b, b / a);
    const Pair changing = time_drawing(&bench, frames, true);
    std::printf("%-36s %12.3f %12.3f %8.3f\n", "texts changing every frame", changing.unwrapped, changing.wrapped,
                changing.wrapped / changing.unwrapped);
    std::printf("target: wrapped at most 1.2x unwrapped (texts that stay the same)\n");
    render_bench_close(&bench);
    return 0;
}
