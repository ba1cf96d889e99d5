/*
 * Keeps a render-target texture at the native render size, which the draw iteration renders a
 * frame into, and cuts requested regions from it into PNG files below the game directory.
 * screenshot_canvas must have made the canvas before screenshot_take reads it. screenshot_release
 * drops it, so the next screenshot_canvas call makes it again.
 */
#include "render/screenshot.h"

#include <cmath>

#include "fs/filehelpers.h"
#include "log/log.h"
#include "render/image.h"
#include "render/sizing.h"

namespace {

// The screenshot path below the game directory: leading slashes are dropped and a
// path with a ".." component is refused, so a game cannot write outside it.
bool path_safe(const char *path)
{
    if (!path || !*path) {
        return false;
    }
    const char *p = path;
    while (*p) {
        const char *end = p;
        while (*end && *end != '/' && *end != '\\') ++end;
        if (end - p == 2 && p[0] == '.' && p[1] == '.') {
            return false;
        }
        p = *end ? end + 1 : end;
    }
    return true;
}

} // namespace

SDL_Texture *screenshot_canvas(render_context *ctx)
{
    if (ctx->screenshot_canvas) {
        int w = 0, h = 0;
        SDL_QueryTexture(ctx->screenshot_canvas, nullptr, nullptr, &w, &h);
        // A change in the render size makes the old canvas useless, so it is destroyed and
        // rebuilt. If the create fails, the canvas is left null and screenshot_take then writes
        // nothing.
        if (w == ctx->native_render_width && h == ctx->native_render_height) {
            return ctx->screenshot_canvas;
        }
        SDL_DestroyTexture(ctx->screenshot_canvas);
        ctx->screenshot_canvas = nullptr;
    }
    ctx->screenshot_canvas = SDL_CreateTexture(ctx->renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_TARGET,
                                               ctx->native_render_width, ctx->native_render_height);
    return ctx->screenshot_canvas;
}

void screenshot_release(render_context *ctx)
{
    if (ctx->screenshot_canvas) {
        SDL_DestroyTexture(ctx->screenshot_canvas);
        ctx->screenshot_canvas = nullptr;
    }
}

void screenshot_take(render_context *ctx, const screenshot_record &rec)
{
    if (!ctx->screenshot_canvas || !ctx->grid_set) {
        return;
    }
    if (!path_safe(rec.path)) {
        log_limited(&ctx->log_counters[limit_screenshot_path], "Render", log_level_warn,
                    "Refusing to write a screenshot to '%s': the path must stay inside the game directory.",
                    rec.path ? rec.path : "(null)");
        return;
    }
    const float scale = ctx->texture_scale;
    // y is flipped against flip_height, so the top edge is flip_height - y - h when h is positive,
    // and a negative w moves x left. With scale 2, letterbox x 10, origin 0, x 5 and w -4, fx is
    // 12 and fw is 8.
    const float fx = ((rec.x + (float)ctx->current_origin_x) + (rec.w < 0 ? rec.w : 0.0f)) * scale +
                     (float)ctx->letterbox_offset_x;
    const float fy = ((float)ctx->flip_height - rec.y - (rec.h > 0 ? rec.h : 0.0f)) * scale +
                     (float)ctx->letterbox_offset_y;
    const float fw = std::fabs(rec.w) * scale, fh = std::fabs(rec.h) * scale;
    if (!std::isfinite(fx) || !std::isfinite(fy) || !std::isfinite(fw) || !std::isfinite(fh)) {
        return;
    }
    // A region larger than the canvas holds nothing more; cap it before allocating.
    int canvas_w = 0, canvas_h = 0;
    SDL_QueryTexture(ctx->screenshot_canvas, nullptr, nullptr, &canvas_w, &canvas_h);
    const int w = (int)std::fmin(fw, (float)canvas_w), h = (int)std::fmin(fh, (float)canvas_h);
    if (w <= 0 || h <= 0) {
        return;
    }
    // The memory is zeroed, so every pixel the read does not cover stays transparent black.
    auto *pixels = (uint8_t *)SDL_calloc((size_t)w * (size_t)h, 4);
    if (!pixels) {
        return;
    }
    // The part of the region outside the canvas stays transparent. SDL clips the
    // region to the canvas in int arithmetic, which overflows for a region far
    // outside it (and then reads before the canvas): a region that misses the
    // canvas is not read at all.
    const bool on_canvas = fx < (float)canvas_w && fy < (float)canvas_h && fx + (float)w > 0.0f &&
                           fy + (float)h > 0.0f;
    if (on_canvas) {
        const SDL_Rect region{sizing_to_int(fx), sizing_to_int(fy), w, h};
        int rc = SDL_SetRenderTarget(ctx->renderer, ctx->screenshot_canvas);
        if (rc == 0) {
            rc = SDL_RenderReadPixels(ctx->renderer, &region, SDL_PIXELFORMAT_ABGR8888, pixels, w * 4);
        }
        // The previous target is restored even after a failed read, or later passes would draw
        // into the canvas.
        SDL_SetRenderTarget(ctx->renderer, ctx->current_target);
        if (rc != 0) {
            SDL_free(pixels);
            return;
        }
    }

    // Alpha is held to 0..255, and at 255 no colour keying runs. A negative tolerance matches no
    // pixel.
    int a = rec.a > 255 ? 255 : rec.a;
    if (a < 1) a = 0;
    if (a != 255) {
        const int r = SDL_clamp(rec.r, 0, 255), g = SDL_clamp(rec.g, 0, 255), b = SDL_clamp(rec.b, 0, 255);
        const int tol = rec.tolerance;
        const size_t count = (size_t)w * (size_t)h;
        for (size_t i = 0; i < count; ++i) {
            uint8_t *p = pixels + i * 4;
            if (SDL_abs(p[0] - r) <= tol && SDL_abs(p[1] - g) <= tol && SDL_abs(p[2] - b) <= tol) {
                p[3] = (uint8_t)a;
            }
        }
    }

    size_t png_size = 0;
    uint8_t *png = encode_png(pixels, w, h, 0, 0, &png_size);
    SDL_free(pixels);
    if (!png) {
        return;
    }
    // The path was already checked to be non-null and free of .. components. Dropping the leading
    // separators keeps it relative to the directory.
    const char *name = rec.path;
    while (*name == '/' || *name == '\\') ++name;
    const char *directory = ctx->game_directory ? ctx->game_directory : ".";
    // A failed write is only logged, and the request is not retried.
    if (!storefile_write_override(directory, name, png, png_size)) {
        log_warn("Render", "Couldn't write screenshot '%s/%s'.", directory, name);
    }
    SDL_free(png);
}
