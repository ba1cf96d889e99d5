// Render benchmark: N moving 64 x 64 sprites from one texture, drawn once by the
// draw iteration from a hand-written frame stream and once by a plain loop of
// SDL_RenderCopyExF calls on the same renderer. Prints milliseconds per frame for
// both and their ratio (the stream decoding should cost next to nothing: target
// ratio at most 1.10). Runs headless by default (offscreen video driver); set
// SDL_VIDEODRIVER / SDL_RENDER_DRIVER to measure another back end (GL back ends are
// timed with a one-pixel read-back per frame, or their times mean nothing).
#include <SDL.h>

#include <cstdio>
#include <string>
#include <vector>

#include "log/log.h"
#include "render/render_context.h"
#include "render/texture.h"
#include "stream/records.h"
#include "stream/threadstream.h"
#include "support/bench_support.h"
#include "support/render_bench_support.h"

namespace {

using namespace kvn_bench;

constexpr const char *sprite_path = "sprites/bench.png";

struct sprite_pos {
    float x, y;
};

sprite_pos position(int i, int frame)
{
    return {(float)((i * 37 + frame * 3) % 1216), (float)((i * 91 + frame * 2) % 656)};
}

threadstream *write_frame(int n, int frame)
{
    threadstream *s = threadstream_allocate();
    const int black[4] = {0, 0, 0, 255};
    render_bench_begin_frame(s, black);
    for (int i = 0; i < n; ++i) {
        const sprite_pos p = position(i, frame);
        threadstream_pack_int(s, record_sprite);
        threadstream_pack_string(s, sprite_path);
        for (float v : {p.x, p.y, 0.0f, 64.0f, 64.0f, 0.0f, 0.0f, 0.0f}) threadstream_pack_float(s, v);
        for (int v : {255, 255, 255, 255}) threadstream_pack_int(s, v);
        for (float v : {0.0f, 0.0f, -1.0f, -1.0f, 0.0f, 0.0f, -1.0f, -1.0f}) threadstream_pack_float(s, v);
        threadstream_pack_int(s, 0);
        threadstream_pack_int(s, 0);
        threadstream_pack_float(s, 0.5f);
        threadstream_pack_float(s, 0.5f);
        threadstream_pack_int(s, 1);
        threadstream_pack_int(s, 100);
        threadstream_pack_float(s, 0);
        threadstream_pack_float(s, 0);
    }
    threadstream_pack_int(s, record_end_pass);
    return s;
}

// The same sprites as the stream, straight through SDL.
void plain_frame(render_context *ctx, SDL_Texture *tex, int n, int frame)
{
    SDL_Renderer *r = ctx->renderer;
    SDL_SetRenderTarget(r, nullptr);
    SDL_SetRenderDrawColor(r, 0, 0, 0, 255);
    SDL_RenderClear(r);
    const SDL_Rect src{0, 0, 64, 64};
    const SDL_FPoint centre{32, 32};
    for (int i = 0; i < n; ++i) {
        const sprite_pos p = position(i, frame);
        const SDL_FRect dst{p.x, 720.0f - p.y - 64.0f, 64, 64};
        SDL_SetTextureColorMod(tex, 255, 255, 255);
        SDL_SetTextureAlphaMod(tex, 255);
        SDL_SetTextureBlendMode(tex, SDL_BLENDMODE_BLEND);
        SDL_RenderCopyExF(r, tex, &src, &dst, 360.0, &centre, SDL_FLIP_NONE);
    }
    SDL_RenderPresent(r);
}

bool prepare_files(const std::string &dir)
{
    std::vector<uint8_t> px(64 * 64 * 4);
    for (size_t i = 0; i < px.size(); i += 4) {
        px[i] = (uint8_t)(i / 4 % 64 * 4);
        px[i + 1] = 128;
        px[i + 2] = (uint8_t)(i / 256 * 4);
        px[i + 3] = 200;  // partly transparent: every sprite blends
    }
    return render_bench_write_png(dir + "/" + sprite_path, px, 64, 64);
}

}  // namespace

int main(int argc, char **argv)
{
    render_bench bench;
    if (!render_bench_open(&bench, argc > 0 ? argv[0] : nullptr, "render-bench", prepare_files)) {
        return 1;
    }
    std::printf("SDL video driver: %s, renderer: %s\n", SDL_GetCurrentVideoDriver(), bench.info.name);
    std::printf("%8s %14s %14s %8s\n", "sprites", "stream ms/f", "plain ms/f", "ratio");

    const texture_lookup tex = lookup_texture(bench.ctx, sprite_path);
    for (int n : {1000, 5000, 10000, 20000, 50000}) {
        const int frames = n >= 20000 ? 6 : 20;
        std::vector<double> stream_ms, plain_ms;
        // Warm both paths, then alternate so drift hits both equally.
        for (int frame = -2; frame < frames; ++frame) {
            threadstream *s = write_frame(n, frame);
            double t0 = render_bench_clock_ms();
            render_bench_draw(&bench, s);
            double t1 = render_bench_clock_ms();
            plain_frame(bench.ctx, tex.texture, n, frame);
            render_bench_sync(bench);
            double t2 = render_bench_clock_ms();
            if (frame >= 0) {
                stream_ms.push_back(t1 - t0);
                plain_ms.push_back(t2 - t1);
            }
            // Keep the log from growing without a consumer.
            log_free_entries(log_get_entries());
        }
        const double a = median(stream_ms), b = median(plain_ms);
        std::printf("%8d %14.3f %14.3f %8.3f\n", n, a, b, a / b);
    }
    render_bench_close(&bench);
    return 0;
}
