/*
 * Maps texture names to entries in a hash registry that two threads share, and turns those entries
 * into textures on the render thread. A name is first looked up without a lock; it is created
 * under the texture lock only when missing. lookup_texture then rebuilds a missing texture from
 * the entry's saved pixel copy, keeping it a render target if it was one, or loads the named file.
 * A file that failed is stat-ed at most once per presented frame and read again only when its
 * signature changes; until then the 256x256 checkerboard stands in. Cursors keep a separate,
 * lock-free registry, and pixel arrays can be packed as upload records into a thread stream.
 */
#include "render/texture.h"

#include <cctype>

#include <physfs.h>

#include "log/log.h"
#include "render/image.h"
#include "render/context.h"
#include "stream/records.h"
#include "stream/threadstream.h"

namespace {

texture_registry *registry_of(render_context *ctx)
{
    // The atomic read pairs with the atomic publish in lookup_texture_no_fallback, so a reader
    // without the lock sees either null or a map already zeroed by calloc.
    return (texture_registry *)SDL_AtomicGetPtr((void **)&ctx->texture_map);
}

}  // namespace

texture_entry *find_texture_entry(render_context *ctx, const char *name)
{
    if (!ctx || !name) {
        return nullptr;
    }
    texture_registry *map = registry_of(ctx);
    // A null map means no entry was ever made, and this function never creates one.
    return map ? registry_find(map, name) : nullptr;
}

texture_entry *lookup_texture_no_fallback(render_context *ctx, const char *name)
{
    if (!ctx || !name) {
        return nullptr;
    }
    // Lock-free walk first: a found entry is never freed, and links are only ever
    // prepended with an atomic publish.
    if (texture_entry *found = find_texture_entry(ctx, name)) {
        return found;
    }

    // Another thread may have made the map or added this name since the lock-free walk, so both
    // are checked again under the lock before anything is created.
    registry_lock lock(ctx->texture_lock);
    texture_registry *map = registry_of(ctx);
    if (!map) {
        map = (texture_registry *)SDL_calloc(1, sizeof(texture_registry));
        if (!map) {
            return nullptr;
        }
        // The map is published only after calloc has zeroed it, so lock-free readers see empty
        // buckets.
        SDL_AtomicSetPtr((void **)&ctx->texture_map, map);
    }
    if (texture_entry *found = registry_find(map, name)) {
        return found;  // the other thread made it meanwhile
    }
    // Never drawn as a target: no frame number can look like "the previous frame".
    return registry_add(map, name, [](texture_entry *entry) { entry->last_drawn_frame = INT32_MIN / 2; });
}

void texture_entry_set(render_context *ctx, texture_entry *entry, SDL_Texture *texture,
                       int width, int height, int is_render_target)
{
    // The lock keeps the texture pointer, size and target flag consistent as one set for
    // texture_entry_query on the simulation thread.
    registry_lock lock(ctx->texture_lock);
    entry->is_render_target = is_render_target;
    entry->texture = texture;
    entry->width = width;
    entry->height = height;
}

void texture_entry_set_pixels(render_context *ctx, texture_entry *entry, uint8_t *pixels,
                              uint32_t capacity)
{
    registry_lock lock(ctx->texture_lock);
    entry->pixels = pixels;
    entry->pixels_capacity = capacity;
}

int texture_entry_query(render_context *ctx, const char *name, texture_entry_info *out)
{
    texture_entry *entry = lookup_texture_no_fallback(ctx, name);
    if (!entry) {
        return 0;
    }
    // Under the lock the five fields come from a single texture_entry_set. A null out only tests
    // for existence, and the entry has been created by then either way.
    registry_lock lock(ctx->texture_lock);
    if (out) {
        out->width = entry->width;
        out->height = entry->height;
        out->has_texture = entry->texture != nullptr;
        out->has_pixels = entry->pixels != nullptr;
        out->is_render_target = entry->is_render_target;
    }
    return 1;
}

SDL_Texture *texture_target_from_pixels(SDL_Renderer *renderer, const uint8_t *pixels, int w, int h)
{
    if (!renderer || w <= 0 || h <= 0) {
        return nullptr;
    }
    // Rows are w * 4 bytes; a 64-wide target takes 256-byte rows from pixels.
    SDL_Texture *t = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_TARGET, w, h);
    if (!t) {
        return nullptr;
    }
    SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
    // Null pixels leave the new target as the renderer made it. A failed upload destroys the
    // texture, so a half-filled target is never returned.
    if (pixels && SDL_UpdateTexture(t, nullptr, pixels, w * 4) != 0) {
        SDL_DestroyTexture(t);
        return nullptr;
    }
    return t;
}

SDL_Texture *texture_from_pixels(SDL_Renderer *renderer, const uint8_t *pixels, int w, int h)
{
    if (!renderer || !pixels || w <= 0 || h <= 0) {
        return nullptr;
    }
    SDL_Texture *t = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STATIC, w, h);
    if (!t) {
        return nullptr;
    }
    SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
    if (SDL_UpdateTexture(t, nullptr, pixels, w * 4) != 0) {
        SDL_DestroyTexture(t);
        return nullptr;
    }
    return t;
}

// Development-mode advice for paths that break on case-sensitive or
// space-hostile platforms.
static void warn_problematic_path(const char *path)
{
    bool problematic = false;
    for (const char *p = path; *p; ++p) {
        const unsigned char c = (unsigned char)*p;
        // Only ASCII capitals and whitespace count: "Art/My Ship.png" is flagged, and the
        // suggestion below becomes "art/my-ship.png".
        if ((c >= 'A' && c <= 'Z') || std::isspace(c)) {
            problematic = true;
            break;
        }
    }
    if (!problematic) {
        return;
    }
    char *suggestion = SDL_strdup(path);
    if (!suggestion) {
        return;
    }
    for (char *p = suggestion; *p; ++p) {
        const unsigned char c = (unsigned char)*p;
        if (std::isspace(c)) {
            *p = '-';
        } else if (c >= 'A' && c <= 'Z') {
            *p = (char)(c - 'A' + 'a');
        }
    }
    log_warn("Engine",
             "* WARNING: File path contains problematic characters.\n"
             "  To ensure cross-platform support, it is STRONGLY recommended\n"
             "  that file names be all lowercase with no spaces.\n\n"
             "  Consider renaming:\n    =%s=\n  to\n    =%s=",
             path, suggestion);
    SDL_free(suggestion);
}

namespace {

struct file_signature {
    int64_t mtime, size, ctime;
    bool operator==(const file_signature &) const = default;
};

// What the file system says about a file, enough to tell that it changed.
file_signature file_signature_of(const char *path)
{
    PHYSFS_Stat st;
    // A missing path gives {-1, -1, -1}, so a file that stays missing matches its stored signature
    // and is not read again, while one that appears differs.
    if (!PHYSFS_stat(path, &st)) {
        return {-1, -1, -1};
    }
    return {st.modtime, st.filesize, st.createtime};
}

texture_lookup found(const texture_entry *entry)
{
    return {entry->is_render_target, entry->texture, const_cast<texture_entry *>(entry), entry->width, entry->height};
}

// Loads the entry's file into a texture. A file that failed before is read again
// only once it changed; it is looked at once per presented frame at most.
void load_file_texture(render_context *ctx, texture_entry *entry, const char *path)
{
    if (entry->load_failed) {
        // Comparing with frames_presented limits the stat call to once per presented frame,
        // however often the sprite is drawn.
        if (entry->load_checked_frame == ctx->frames_presented) {
            return;
        }
        entry->load_checked_frame = ctx->frames_presented;
        const file_signature now = file_signature_of(path);
        if (now == file_signature{entry->failed_mtime, entry->failed_size, entry->failed_ctime}) {
            return;
        }
    }
    // Both warnings come once per path: a missing file is retried whenever it
    // changes, and a line per frame would drown the log.
    if (ctx->development && !entry->load_warned) {
        warn_problematic_path(path);
    }
    // Taken before reading: a change during the read is seen on the next look.
    const file_signature before = file_signature_of(path);
    int w = 0, h = 0;
    SDL_Texture *t = nullptr;
    uint8_t *pixels = load_image(path, &w, &h);
    if (pixels) {
        if (ctx->development && (w > 4000 || h > 4000)) {
            log_warn("Engine",
                     "* WARNING: Texture size exceeds what Android can handle.\n"
                     "  The texture with path =%s= has dimensions that are larger than "
                     "1600x1600  and WILL NOT render on Android devices in HD Mode.",
                     path);
        }
        t = texture_from_pixels(ctx->renderer, pixels, w, h);
        // The decoded pixels are freed once uploaded. No copy is kept for a file texture, so a
        // lost texture is loaded from its file again.
        free_image(pixels);
    }
    if (!t) {
        // A failure stores a null texture of size 0, so lookup_texture hands out the checkerboard
        // for this entry.
        w = h = 0;
        if (!entry->load_warned) {
            log_warn("Render", "Couldn't load image '%s', drawing the fallback checkerboard instead.", path);
        }
        entry->load_failed = 1;
        entry->load_checked_frame = ctx->frames_presented;
        entry->failed_mtime = before.mtime;
        entry->failed_size = before.size;
        entry->failed_ctime = before.ctime;
    } else {
        entry->load_failed = 0;
    }
    entry->load_warned = 1;
    texture_entry_set(ctx, entry, t, w, h, 0);
    // A newly loaded texture may differ in size, so the per-texture warnings may be given once
    // more.
    entry->stretch_warned = 0;
    entry->nontransient_warned = 0;
}

}  // namespace

texture_lookup lookup_texture(render_context *ctx, const char *path)
{
    // Sprites mostly come in runs of one path: the entry found last is compared
    // before the name is hashed and looked up (entries live as long as the context).
    if (ctx && path) {
        // The shortcut holds only while that entry still has a texture, so a texture lost with the
        // device goes through the full path below. Names are compared by content because callers
        // pass their own strings.
        const texture_entry *last = ctx->last_texture_entry;
        if (last && last->texture && SDL_strcmp(last->name, path) == 0) {
            return found(last);
        }
    }
    texture_entry *entry = lookup_texture_no_fallback(ctx, path);
    if (entry) {
        if (entry->texture) {
            // Only an entry that already had a texture is remembered. One just rebuilt or loaded
            // below takes the full path once more on its next lookup before it is remembered.
            ctx->last_texture_entry = entry;
            return found(entry);
        }
        // The saved copy comes before the file, because pixel arrays and targets have no file, and
        // a copy rebuilds them with the same size and kind.
        if (entry->pixels) {
            // A pixel array, or a render target whose texture was lost. A target
            // comes back as a target: the next pass draws into this same texture.
            SDL_Texture *t = entry->is_render_target
                                 ? texture_target_from_pixels(ctx->renderer, entry->pixels, entry->width, entry->height)
                                 : texture_from_pixels(ctx->renderer, entry->pixels, entry->width, entry->height);
            if (t) {
                texture_entry_set(ctx, entry, t, entry->width, entry->height, entry->is_render_target);
                log_spam("Render", "Reuploaded managed pixels for '%s' after device reset", path);
            }
        } else if (!entry->is_render_target) {
            // A render target without texture or copy has no file behind its name.
            load_file_texture(ctx, entry, path);
        }
        if (entry->texture) {
            return found(entry);
        }
    }
    texture_lookup out{};
    // The fallback returns entry null and is_render_target 0, which is how callers tell it from a
    // real texture.
    out.texture = ctx ? ctx->checkerboard : nullptr;
    if (out.texture) {
        out.width = 256;
        out.height = 256;
    }
    return out;
}

void texture_map_delete(texture_registry *map)
{
    // Each entry's texture and saved copy are freed; the names and links are left to
    // registry_delete.
    registry_delete(map, [](texture_entry *e) {
        if (e->texture) {
            SDL_DestroyTexture(e->texture);
        }
        SDL_free(e->pixels);
    });
}

// Cursors: render thread only.

cursor_entry *lookup_cursor_no_fallback(render_context *ctx, const char *name)
{
    if (!ctx || !name) {
        return nullptr;
    }
    // There is no lock here, unlike the texture map, since cursors are made only on the render
    // thread.
    if (!ctx->cursor_map) {
        ctx->cursor_map = (cursor_registry *)SDL_calloc(1, sizeof(cursor_registry));
        if (!ctx->cursor_map) {
            return nullptr;
        }
    }
    if (cursor_entry *found = registry_find(ctx->cursor_map, name)) {
        return found;
    }
    return registry_add(ctx->cursor_map, name);
}

SDL_Cursor *lookup_cursor(render_context *ctx, const char *path, int hot_x, int hot_y)
{
    cursor_entry *entry = lookup_cursor_no_fallback(ctx, path);
    if (!entry) {
        return SDL_GetDefaultCursor();
    }
    // A cursor that could not be made stays null and is tried again on the next call. Once made,
    // it keeps the hot spot it was made with, whatever later calls pass.
    if (!entry->cursor) {
        int w = 0, h = 0;
        uint8_t *pixels = load_image(path, &w, &h);
        if (pixels) {
            // The surface borrows pixels without copying them, so it is freed before free_image
            // releases them.
            SDL_Surface *surface = SDL_CreateRGBSurfaceWithFormatFrom(pixels, w, h, 32, w * 4,
                                                                      SDL_PIXELFORMAT_ABGR8888);
            if (surface) {
                entry->cursor = SDL_CreateColorCursor(surface, hot_x, hot_y);
                SDL_FreeSurface(surface);
            }
            free_image(pixels);
        }
    }
    return entry->cursor ? entry->cursor : SDL_GetDefaultCursor();
}

SDL_Cursor *lookup_system_cursor(render_context *ctx, int id)
{
    char key[32];
    // The key is built from the id so that each system cursor has its own entry in the same
    // registry as file cursors.
    SDL_snprintf(key, sizeof(key), "$KORVN$%d", id);
    cursor_entry *entry = lookup_cursor_no_fallback(ctx, key);
    if (!entry) {
        return SDL_GetDefaultCursor();
    }
    if (!entry->cursor) {
        entry->cursor = SDL_CreateSystemCursor((SDL_SystemCursor)id);
    }
    return entry->cursor ? entry->cursor : SDL_GetDefaultCursor();
}

void cursor_map_delete(cursor_registry *map)
{
    registry_delete(map, [](cursor_entry *e) {
        if (e->cursor) {
            SDL_FreeCursor(e->cursor);
        }
    });
}

int texture_pack_pixel_array(threadstream *s, const char *name, int width, int height,
                             const void *pixels)
{
    if (!s) {
        return 0;
    }
    // Negative sizes count as 0; 1000 x 1000 gives 4,000,000 bytes. A size past the limit returns
    // before anything is packed, so no partial record is written.
    const uint64_t bytes = (uint64_t)(width > 0 ? width : 0) * (uint64_t)(height > 0 ? height : 0) * 4;
    if (bytes > 0xFFFFFFF0u) {
        return 0;
    }
    threadstream_pack_int(s, record_upload_pixel_array);
    threadstream_pack_string(s, name);
    threadstream_pack_int(s, width);
    threadstream_pack_int(s, height);
    threadstream_pack_buffer(s, pixels, (uint32_t)bytes);
    // The stream's error flag covers all five packs, so a failure in any of them gives 0.
    return s->error == 0;
}

