/*
 * Sets up and drives a headless renderer for the render benchmarks. render_bench_open sets SDL
 * hints, makes a temporary game directory, mounts it with PhysFS and creates the render context. A
 * benchmark then packs each frame starting with render_bench_begin_frame and passes it to
 * render_bench_draw, timing with the two clocks. render_bench_close tears the pieces down in
 * reverse order. The bench struct carries the context, the directory and the tick count between
 * these calls.
 */
#include "render_bench_support.h"

#include <physfs.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "bench_support.h"
#include "common/flags.h"
#include "log/log.h"
#include "render/draw.h"
#include "render/image.h"
#include "render/render_context.h"
#include "render/renderer_cvars.h"
#include "stream/records.h"
#include "stream/threadstream.h"

namespace kvn_bench {

bool render_bench_open(render_bench *bench, const char *argv0, const char *name,
                       bool (*prepare)(const std::string &dir))
{
    // The overwrite flag is 0, so values already in the environment win and a run can choose
    // another driver.
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("SDL_FRAMEBUFFER_ACCELERATION", "0", 0);
    // The software renderer is the fast one on a machine without a GPU.
    setenv("SDL_RENDER_DRIVER", "software", 0);
    if (SDL_Init(SDL_INIT_VIDEO) != 0 || !threadstream_init()) {
        std::fprintf(stderr, "SDL: %s\n", SDL_GetError());
        return false;
    }
    std::string pattern = std::string("/tmp/korvane-") + name + "-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        std::fprintf(stderr, "could not make a directory like %s\n", pattern.c_str());
        return false;
    }
    bench->dir = pattern;
    const std::string files = "mkdir -p " + shell_quote(bench->dir + "/sprites") +
                              " && cp /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf " +
                              shell_quote(bench->dir + "/font.ttf");
    // prepare runs only after the shell has made sprites/ and copied the font, and PhysFS mounts
    // the directory only after prepare has written into it.
    if (std::system(files.c_str()) != 0 || (prepare && !prepare(bench->dir)) || !PHYSFS_init(argv0) ||
        !PHYSFS_mount(bench->dir.c_str(), nullptr, 1)) {
        std::fprintf(stderr, "could not set up the benchmark files in %s\n", bench->dir.c_str());
        return false;
    }
    // These are set before render_context_new, the first call after them that can read them.
    cvar_renderer_vsync = 0;
    cvar_renderer_start_headless = 1;
    cvar_renderer_background_sleep = 0;
    bench->ctx = render_context_new(0, 0);
    if (!bench->ctx) {
        std::fprintf(stderr, "render context: %s\n", SDL_GetError());
        return false;
    }
    // The window is resized first and the context's sizes are refreshed afterwards, so draw_init
    // sees 1280 x 720.
    SDL_SetWindowSize(bench->ctx->window, 1280, 720);
    render_context_update_sizes(bench->ctx);
    draw_init(bench->ctx, bench->dir.c_str());
    SDL_GetRendererInfo(bench->ctx->renderer, &bench->info);
    // This flag decides whether render_bench_sync reads back a pixel.
    bench->software = SDL_strcmp(bench->info.name, "software") == 0;
    return true;
}

void render_bench_close(render_bench *bench)
{
    // A bench that open left half made can be closed: a null ctx is skipped and an empty dir is
    // not removed.
    if (bench->ctx) render_context_delete(bench->ctx);
    bench->ctx = nullptr;
    PHYSFS_deinit();
    threadstream_quit();
    SDL_Quit();
    if (!bench->dir.empty() && std::system(("rm -rf " + shell_quote(bench->dir)).c_str()) != 0) {
        std::fprintf(stderr, "could not remove %s\n", bench->dir.c_str());
    }
}

void render_bench_begin_frame(threadstream *s, const int clear_rgba[4])
{
    // Fields are packed in the order the frame reader takes them, so moving or dropping one shifts
    // every field after it.
    threadstream_pack_int(s, 0);
    threadstream_pack_int(s, frame_header_marker);
    threadstream_pack_int(s, record_set_grid);
    threadstream_pack_float(s, 0);
    threadstream_pack_float(s, 720);
    threadstream_pack_int(s, 1);
    threadstream_pack_int(s, record_passes);
    threadstream_pack_int(s, 1);
    threadstream_pack_int(s, 0);
    for (int i = 0; i < 4; ++i) threadstream_pack_int(s, clear_rgba[i]);
    threadstream_pack_string(s, nullptr);
    for (int v : {1280, 720, 0, 0}) threadstream_pack_int(s, v);
}

void render_bench_draw(render_bench *bench, threadstream *frame)
{
    threadstreamqueue_putitem(bench->ctx->frame_queue, frame);
    // The tick is incremented before it is published, so the first frame drawn is tick 1.
    SDL_AtomicSet(&atomic_last_completed_global_tick_count, ++bench->tick);
    draw_iteration(bench->ctx);
    render_bench_sync(*bench);
}

void render_bench_sync(const render_bench &bench)
{
    if (!bench.software) {
        uint32_t pixel = 0;
        const SDL_Rect one{0, 0, 1, 1};
        // Reading pixels back makes the GPU back end finish its queued work before the call
        // returns; the pixel value itself is not used.
        SDL_RenderReadPixels(bench.ctx->renderer, &one, SDL_PIXELFORMAT_ABGR8888, &pixel, 4);
    }
}

double render_bench_clock_ms()
{
    // Counter ticks become milliseconds: at a frequency of 1,000,000,000, a count of 2,500,000,000
    // gives 2500 ms.
    return (double)SDL_GetPerformanceCounter() * 1000.0 / (double)SDL_GetPerformanceFrequency();
}

double render_bench_thread_ms()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    // tv_sec 1 and tv_nsec 500,000 give 1000.5 ms.
    return (double)t.tv_sec * 1000.0 + (double)t.tv_nsec / 1e6;
}

bool render_bench_write_png(const std::string &path, const std::vector<uint8_t> &rgba, int width, int height)
{
    size_t size = 0;
    uint8_t *png = encode_png(rgba.data(), width, height, 0, 0, &size);
    if (!png) return false;
    FILE *f = std::fopen(path.c_str(), "wb");
    bool ok = f && std::fwrite(png, 1, size, f) == size;
    // The file is closed even after a short write, and a failing close also makes the result
    // false; png is freed on every path once it exists.
    if (f && std::fclose(f) != 0) ok = false;
    SDL_free(png);
    return ok;
}

}  // namespace kvn_bench
