// Shapes and camera benchmark, on the render thread's side (the simulation
// thread packs the same records with or without them, in parallel):
//
// 1. N filled circles of mixed sizes a frame, drawn by the draw iteration from a
//    frame stream of circle records, and by a plain C loop that makes the same
//    triangles (the same segment counts, one fan per circle) and hands them to
//    SDL_RenderGeometry in one call, on the same renderer in the same run. From
//    the milliseconds per frame at several N: the largest N each draws at 60
//    frames a second, and their ratio (target: at least 0.9).
// 2. A 200 x 200 map of 32 x 32 tiles (40,000 sprite records from one tile
//    sheet) under a camera that moves across it and zooms between 1 and 1.6,
//    against the same map without a camera (target: at most 1.1 times the
//    time).
//
// Runs headless (offscreen video driver, software renderer) unless
// SDL_VIDEODRIVER / SDL_RENDER_DRIVER say otherwise. The software renderer does
// all its work on the calling thread, so it is timed by that thread's processor
// time, which other work on a shared machine disturbs far less than the clock;
// other back ends are timed by the clock with a one-pixel read-back per frame.
#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "log/log.h"
#include "render/render_context.h"
#include "stream/records.h"
#include "stream/threadstream.h"
#include "support/bench_support.h"
#include "support/render_bench_support.h"

namespace {

using namespace kvn_bench;

constexpr const char *tiles_path = "sprites/tiles.png";
constexpr double frame_budget_ms = 1000.0 / 60.0;

bool thread_time = false;

double now_ms()
{
    return thread_time ? render_bench_thread_ms() : render_bench_clock_ms();
}

void begin_frame(threadstream *s)
{
    const int black[4] = {0, 0, 0, 255};
    render_bench_begin_frame(s, black);
}

// ---- Circles --------------------------------------------------------------------

struct circle {
    float x, y, r;
    SDL_Color colour;
};

// The same circles every run: radii 2 to 40, mostly small, moving a little per frame.
circle circle_at(int i, int frame)
{
    uint32_t h = (uint32_t)i * 2654435761u;
    const float r = 2.0f + (float)((h >> 8) % 1000) / 1000.0f * (float)((h >> 20) % 4 == 0 ? 38 : 10);
    return {(float)((i * 37 + frame * 3) % 1280), (float)((i * 91 + frame * 2) % 720), r,
            {(Uint8)(h >> 3), (Uint8)(h >> 11), (Uint8)(h >> 19), 255}};
}

threadstream *circle_frame(int n, int frame)
{
    threadstream *s = threadstream_allocate();
    begin_frame(s);
    for (int i = 0; i < n; ++i) {
        const circle c = circle_at(i, frame);
        const circle_record f{c.x, c.y, c.r, c.r, 0, 360, 1, 1, c.colour.r, c.colour.g, c.colour.b, 255, 1, 1};
        threadstream_pack_int(s, record_circle);
        threadstream_pack_bytes(s, &f, sizeof f);
    }
    threadstream_pack_int(s, record_end_pass);
    return s;
}

// As many segments as keep every chord within a quarter pixel of the circle.
int segments(float r)
{
    const double step = r <= 0.125 ? M_PI : 2.0 * std::acos(1.0 - 0.25 / r);
    return (int)std::clamp(std::ceil(2.0 * M_PI / step), 8.0, 1024.0);
}

// The same circles as triangle fans, straight into SDL.
void plain_circles(SDL_Renderer *r, int n, int frame, std::vector<SDL_Vertex> &vertices, std::vector<int> &indices)
{
    SDL_SetRenderTarget(r, nullptr);
    SDL_SetRenderDrawColor(r, 0, 0, 0, 255);
    SDL_RenderClear(r);
    vertices.clear();
    indices.clear();
    for (int i = 0; i < n; ++i) {
        const circle c = circle_at(i, frame);
        const int count = segments(c.r);
        const float cx = c.x, cy = 720.0f - c.y;
        const int base = (int)vertices.size();
        vertices.push_back({{cx, cy}, c.colour, {0, 0}});
        const double step = 2.0 * M_PI / count, cs = std::cos(step), sn = std::sin(step);
        double cosine = 1.0, sine = 0.0;
        for (int k = 0; k < count; ++k) {
            vertices.push_back({{(float)(cx + c.r * cosine), (float)(cy - c.r * sine)}, c.colour, {0, 0}});
            const double next = cosine * cs - sine * sn;
            sine = sine * cs + cosine * sn;
            cosine = next;
        }
        for (int k = 0; k < count; ++k) {
            indices.insert(indices.end(), {base, base + 1 + k, base + 1 + (k + 1) % count});
        }
    }
    SDL_SetRenderDrawBlendMode(r, SDL_BLENDMODE_BLEND);
    SDL_RenderGeometry(r, nullptr, vertices.data(), (int)vertices.size(), indices.data(), (int)indices.size());
    SDL_RenderPresent(r);
}

// The largest N under the frame budget, from (N, ms) in increasing N, by
// straight lines between the measured points.
double largest_n(const std::vector<std::pair<int, double>> &points)
{
    for (size_t k = 0; k < points.size(); ++k) {
        if (points[k].second > frame_budget_ms) {
            if (k == 0) return points[0].first * frame_budget_ms / points[0].second;
            const auto &[n0, t0] = points[k - 1];
            const auto &[n1, t1] = points[k];
            return n0 + (n1 - n0) * (frame_budget_ms - t0) / (t1 - t0);
        }
    }
    const auto &[n, t] = points.back();
    return n * frame_budget_ms / t;  // beyond the last point: time grows with N
}

void bench_circles(render_bench *bench)
{
    std::printf("\nFilled circles, radius 2..40 (mixed): milliseconds per frame\n");
    std::printf("%8s %14s %14s %8s\n", "circles", "stream ms/f", "plain ms/f", "ratio");
    std::vector<SDL_Vertex> vertices;
    std::vector<int> indices;
    std::vector<std::pair<int, double>> stream_points, plain_points;
    for (int n : {1000, 2500, 5000, 10000, 20000, 40000}) {
        const int frames = n >= 20000 ? 10 : 20;
        std::vector<double> stream_ms, plain_ms;
        for (int frame = -2; frame < frames; ++frame) {
            threadstream *stream = circle_frame(n, frame);
            const double t0 = now_ms();
            render_bench_draw(bench, stream);
            const double t1 = now_ms();
            plain_circles(bench->ctx->renderer, n, frame, vertices, indices);
            render_bench_sync(*bench);
            const double t2 = now_ms();
            if (frame >= 0) {
                stream_ms.push_back(t1 - t0);
                plain_ms.push_back(t2 - t1);
            }
            log_free_entries(log_get_entries());
        }
        const double a = median(stream_ms), b = median(plain_ms);
        stream_points.emplace_back(n, a);
        plain_points.emplace_back(n, b);
        std::printf("%8d %14.3f %14.3f %8.3f\n", n, a, b, a / b);
    }
    const double ours = largest_n(stream_points), plain = largest_n(plain_points);
    std::printf("largest N at 60 fps: stream %.0f, plain %.0f, ratio %.3f (target >= 0.9)\n", ours, plain,
                ours / plain);
}

// ---- Tile map under a camera ------------------------------------------------------

constexpr int map_size = 200, tile = 32;

threadstream *map_frame(int frame, bool camera)
{
    threadstream *s = threadstream_allocate();
    begin_frame(s);
    if (camera) {
        // Across the map and back, zooming between 1 and 1.6.
        const double t = frame * 0.05;
        const camera_record c{camera_active | camera_has_x | camera_has_y,
                              (float)(3200 + 2400 * std::sin(t)), (float)(3200 + 2400 * std::cos(t * 0.7)),
                              (float)(1.3 + 0.3 * std::sin(t * 1.3)), 0.0f};
        threadstream_pack_int(s, record_camera);
        threadstream_pack_bytes(s, &c, sizeof c);
    }
    for (int ty = 0; ty < map_size; ++ty) {
        for (int tx = 0; tx < map_size; ++tx) {
            threadstream_pack_int(s, record_sprite);
            threadstream_pack_string(s, tiles_path);
            const int kind = (tx * 7 + ty * 13) % 64;
            sprite_record f{};
            f.x = (float)(tx * tile), f.y = (float)(ty * tile), f.w = tile, f.h = tile;
            f.r = f.g = f.b = f.a = 255;
            f.tile_x = (float)(kind % 8 * tile), f.tile_y = (float)(kind / 8 * tile), f.tile_w = tile, f.tile_h = tile;
            f.source_w = f.source_h = -1;
            f.angle_anchor_x = f.angle_anchor_y = 0.5f;
            f.blendmode = 1;
            f.texture_scale = 100;
            threadstream_pack_bytes(s, &f, sizeof f);
        }
    }
    threadstream_pack_int(s, record_end_pass);
    return s;
}

void bench_tile_map(render_bench *bench)
{
    std::printf("\nA 200 x 200 tile map (40,000 sprites), moving and zooming camera against none\n");
    std::vector<double> with_ms, without_ms;
    for (int frame = -2; frame < 60; ++frame) {
        for (bool camera : {false, true}) {
            threadstream *stream = map_frame(frame, camera);
            const double t0 = now_ms();
            render_bench_draw(bench, stream);
            if (frame >= 0) {
                (camera ? with_ms : without_ms).push_back(now_ms() - t0);
            }
            log_free_entries(log_get_entries());
        }
    }
    const double a = median(with_ms), b = median(without_ms);
    std::printf("camera %.3f ms/frame, none %.3f ms/frame, ratio %.3f (target <= 1.1)\n", a, b, a / b);
}

bool prepare_files(const std::string &dir)
{
    // Eight by eight tiles of 32 x 32, each its own colour with a darker rim.
    const int size = 8 * tile;
    std::vector<uint8_t> px((size_t)size * size * 4);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const int kind = (y / tile) * 8 + x / tile;
            const bool rim = x % tile == 0 || y % tile == 0;
            uint8_t *p = &px[((size_t)y * size + x) * 4];
            p[0] = (uint8_t)(kind * 37 / (rim ? 2 : 1));
            p[1] = (uint8_t)(kind * 71 / (rim ? 2 : 1));
            p[2] = (uint8_t)(kind * 13 / (rim ? 2 : 1));
            p[3] = 255;
        }
    }
    return render_bench_write_png(dir + "/" + tiles_path, px, size, size);
}

}  // namespace

int main(int argc, char **argv)
{
    render_bench bench;
    if (!render_bench_open(&bench, argc > 0 ? argv[0] : nullptr, "shapes-bench", prepare_files)) {
        return 1;
    }
    std::printf("SDL video driver: %s, renderer: %s\n", SDL_GetCurrentVideoDriver(), bench.info.name);
    thread_time = bench.software;
    std::printf("timed by %s\n", bench.software ? "this thread's processor time" : "the clock");
    bench_circles(&bench);
    bench_tile_map(&bench);
    render_bench_close(&bench);
    return 0;
}
