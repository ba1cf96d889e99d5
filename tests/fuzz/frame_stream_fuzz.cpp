// Any bytes as a frame stream, drawn by the draw iteration on the offscreen
// driver with the software renderer: as the newest frame, as an older frame in
// catch-up mode, and again as a redraw. Streams the packers could never write
// (cut short, unknown codes, absurd counts, sizes and floats) must be refused or
// drawn without a crash, an out-of-bounds read or a hang.
#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "common/flags.h"
#include "fuzz/fuzz_support.h"
#include "render/draw.h"
#include "render/image.h"
#include "render/render_context.h"
#include "render/renderer_cvars.h"
#include "stream/threadstream.h"

// Opening a browser for every openurl record would start a process per input:
// the fuzzer's build answers as if no browser were there.
extern "C" int SDL_OpenURL(const char *) { return -1; }

namespace {

constexpr int window_w = 320, window_h = 180;

render_context *start()
{
    SDL_setenv("SDL_VIDEODRIVER", "offscreen", 1);
    SDL_setenv("SDL_RENDER_DRIVER", "software", 1);
    SDL_setenv("SDL_FRAMEBUFFER_ACCELERATION", "0", 1);
    SDL_setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    fuzz::quiet_log();
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0 || !threadstream_init()) {
        abort();
    }
    // A sprite (also a cursor image) and the fallback font the records can name.
    uint8_t pixels[4 * 4 * 4];
    for (size_t i = 0; i < sizeof pixels; ++i) pixels[i] = static_cast<uint8_t>(i * 37);
    size_t png_size = 0;
    uint8_t *png = encode_png(pixels, 4, 4, 0, 0, &png_size);
    if (!png) {
        abort();
    }
    fuzz::write_file("sprites/a.png", png, png_size);
    SDL_free(png);
    std::string font;
    if (FILE *in = std::fopen("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "rb")) {
        char buffer[65536];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) font.append(buffer, got);
        std::fclose(in);
    }
    if (font.empty()) {
        abort();
    }
    fuzz::write_file("font.ttf", font.data(), font.size());
    fuzz::mount_temp_dir();

    cvar_renderer_vsync = 0;
    cvar_renderer_start_headless = 1;
    cvar_renderer_background_sleep = 0;
    render_context *ctx = render_context_new(1, 0);
    if (!ctx) {
        abort();
    }
    // Screenshots are encoded but their files cannot be made (the directory is
    // below a regular file), so the fuzzer does not fill the disk.
    draw_init(ctx, (fuzz::temp_dir() + "/font.ttf/shots").c_str());
    // Render targets as a small GPU would allow them: the limit logic is the same
    // and a single input cannot ask for gigabytes of targets.
    ctx->max_texture_width = ctx->max_texture_height = 2048;
    SDL_SetWindowSize(ctx->window, window_w, window_h);
    render_context_update_sizes(ctx);
    return ctx;
}

threadstream *stream_of(const uint8_t *data, size_t size)
{
    threadstream *s = threadstream_allocate();
    if (!s || !threadstream_claim_space(s, size)) {
        abort();
    }
    if (size) std::memcpy(s->data, data, size);
    s->size = size;
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static render_context *ctx = start();
    static int tick = 0;
    if (size > 1 << 20) {
        return -1;
    }
    // Catch-up for the first copy, drawn for the second, then redrawn.
    threadstreamqueue_putitem(ctx->frame_queue, stream_of(data, size));
    threadstreamqueue_putitem(ctx->frame_queue, stream_of(data, size));
    SDL_AtomicSet(&atomic_last_completed_global_tick_count, ++tick);
    draw_iteration(ctx);
    SDL_AtomicSet(&atomic_last_completed_global_tick_count, ++tick);
    draw_iteration(ctx);

    // The next input starts from the same window.
    int w = 0, h = 0;
    SDL_GetWindowSize(ctx->window, &w, &h);
    if (w != window_w || h != window_h || (SDL_GetWindowFlags(ctx->window) & SDL_WINDOW_FULLSCREEN)) {
        SDL_SetWindowFullscreen(ctx->window, 0);
        SDL_SetWindowSize(ctx->window, window_w, window_h);
        render_context_update_sizes(ctx);
    }
    SDL_SetRelativeMouseMode(SDL_FALSE);
    fuzz::drain_log();
    return 0;
}
