#include "render/targets.h"

#include <cstdarg>

#include "log/log.h"
#include "render/screenshot.h"
#include "render/texture.h"

namespace {

bool is_target_texture(SDL_Texture *t)
{
    int access = -1;
    return SDL_QueryTexture(t, nullptr, &access, nullptr, nullptr) == 0 && access == SDL_TEXTUREACCESS_TARGET;
}

// Reads a render target's contents into its saved copy, the copy that rebuilds
// it after a lost render device; the renderer's target is selected again after.
void read_target_copy(render_context *ctx, texture_entry *entry)
{
    const char *name = entry->name;
    SDL_Texture *previous = SDL_GetRenderTarget(ctx->renderer);
    // Only ever read from the target itself: with any other target selected the
    // read would be of another size than the copy.
    if (SDL_SetRenderTarget(ctx->renderer, entry->texture) != 0) {
        log_limited(&ctx->log_counters[limit_target_read], "Render", log_level_error,
                    "Failed to read pixels for render target '%s'! Can't save a managed copy! (%s)", name,
                    SDL_GetError());
        SDL_SetRenderTarget(ctx->renderer, previous);
        return;
    }
    const uint64_t bytes = (uint64_t)entry->width * (uint64_t)entry->height * 4;
    if (!entry->pixels || entry->pixels_capacity < bytes) {
        auto *grown = (uint8_t *)SDL_realloc(entry->pixels, (size_t)bytes);
        if (!grown) {
            SDL_free(entry->pixels);
            texture_entry_set_pixels(ctx, entry, nullptr, 0);
            log_limited(&ctx->log_counters[limit_target_oom], "Render", log_level_error,
                        "Out of memory for render target '%s'! Can't save a managed copy!", name);
            SDL_SetRenderTarget(ctx->renderer, previous);
            return;
        }
        texture_entry_set_pixels(ctx, entry, grown, (uint32_t)bytes);
    }
    const SDL_Rect all{0, 0, entry->width, entry->height};
    if (SDL_RenderReadPixels(ctx->renderer, &all, SDL_PIXELFORMAT_ABGR8888, entry->pixels, entry->width * 4) != 0) {
        log_limited(&ctx->log_counters[limit_target_read], "Render", log_level_error,
                    "Failed to read pixels for render target '%s'! Can't save a managed copy! (%s)", name,
                    SDL_GetError());
        SDL_free(entry->pixels);
        texture_entry_set_pixels(ctx, entry, nullptr, 0);
    }
    SDL_SetRenderTarget(ctx->renderer, previous);
}

} // namespace

void targets_warn(texture_entry *entry, const char *format, ...)
{
    if (entry->target_warned) {
        return;
    }
    entry->target_warned = 1;
    char reason[256];
    va_list args;
    va_start(args, format);
    SDL_vsnprintf(reason, sizeof reason, format, args);
    va_end(args);
    log_error("Render", "Can't draw into render target '%s': %s Its passes draw nothing.", entry->name, reason);
}

// The texture of a named render target at its wanted size, (re)made as needed.
SDL_Texture *targets_prepare(render_context *ctx, texture_entry *entry, int w, int h)
{
    if (entry->texture && entry->is_render_target && entry->width == w && entry->height == h &&
        is_target_texture(entry->texture)) {
        return entry->texture;
    }
    // A target whose texture was lost (or was rebuilt as something a pass cannot
    // select) keeps its copy to refill the new texture.
    if (entry->width == w && entry->height == h) {
        targets_keep_copy(ctx, entry);
    }
    const bool reupload = entry->is_render_target && entry->pixels && entry->width == w && entry->height == h;
    if (entry->texture) {
        SDL_DestroyTexture(entry->texture);
    }
    if (!reupload && entry->pixels) {
        SDL_free(entry->pixels);
        texture_entry_set_pixels(ctx, entry, nullptr, 0);
    }
    // Marked as a target of the wanted size even when it cannot be made: drawing
    // it then shows the fallback without looking for a file of that name.
    texture_entry_set(ctx, entry, nullptr, w, h, 1);
    if (w <= 0 || h <= 0) {
        targets_warn(entry, "its size %dx%d is not positive.", w, h);
        return nullptr;
    }
    if (w > ctx->max_texture_width || h > ctx->max_texture_height) {
        targets_warn(entry, "%dx%d pixels is larger than the renderer's largest texture (%dx%d).", w, h,
                    ctx->max_texture_width, ctx->max_texture_height);
        return nullptr;
    }
    SDL_Texture *t = texture_target_from_pixels(ctx->renderer, reupload ? entry->pixels : nullptr, w, h);
    if (!t) {
        targets_warn(entry, "the renderer could not make a texture of %dx%d pixels (%s).", w, h,
                    SDL_GetError());
        return nullptr;
    }
    texture_entry_set(ctx, entry, t, w, h, 1);
    entry->target_warned = 0;
    if (reupload) {
        log_spam("Render", "Reuploaded render target '%s' after device reset", entry->name);
    }
    return t;
}

void targets_save(render_context *ctx, texture_entry *entry)
{
    const char *name = entry->name;
    if (SDL_strcmp(name, "pixel") != 0 && SDL_strcmp(name, "solid") != 0 && !entry->nontransient_warned &&
        entry->last_drawn_frame == ctx->frames_presented - 1) {
        log_warn("Render", "* WARNING: You are rendering to a non-transient render target multiple");
        log_warn("Render", "frames in a row. This is a performance hit. If you intend to draw to a");
        log_warn("Render", "render target that is only used later in the same frame, mark it as");
        log_warn("Render",
                 "transient ~outputs[:%s].transient! # sets render_target transient = true~ (so we know NOT to cache it).",
                 name);
        log_warn("Render", "If you have recently reset your game via $kor.reset, then ignore this warning.");
        log_warn("Render", "Render target's name: '%s'", name);
        entry->nontransient_warned = 1;
    }
    entry->last_drawn_frame = ctx->frames_presented;
    if (!entry->texture) {
        return;
    }
    // A renderer whose targets cannot be lost reads the copy only when the
    // texture is about to go (draw_keep_target_copy): reading every target back
    // every frame is most of what a non-transient target costs.
    if (ctx->targets_keep_contents) {
        entry->copy_pending = 1;
        return;
    }
    read_target_copy(ctx, entry);
}

void targets_keep_copy(render_context *ctx, texture_entry *entry)
{
    if (!ctx || !entry || !entry->copy_pending) {
        return;
    }
    entry->copy_pending = 0;
    if (entry->texture && entry->is_render_target) {
        read_target_copy(ctx, entry);
    }
}

void targets_recover(render_context *ctx)
{
    if (!ctx) {
        return;
    }
    screenshot_release(ctx);
    texture_registry *map = ctx->texture_map;
    if (!map) {
        return;
    }
    for (texture_entry *e : map->buckets) {
        for (; e; e = e->next) {
            if (e->is_render_target && e->texture) {
                targets_keep_copy(ctx, e);
                SDL_DestroyTexture(e->texture);
                texture_entry_set(ctx, e, nullptr, e->width, e->height, e->is_render_target);
            }
        }
    }
}
