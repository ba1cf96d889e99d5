/*
 * Executes the frame streams that the simulation thread sends, and ships SDL events back to it.
 * draw_iteration is the per-frame entry: it first polls events into one stream for the event
 * queue. It then takes the queued frame streams, running every one but the newest in catch-up
 * mode, or redraws the last stream when none is queued, and presents. execute_frame_stream
 * dispatches each record by its code. Pass records go to render_passes, which selects the screen,
 * a named render target or the screenshot canvas for each pass, clears it, feeds its primitives to
 * primitives_draw, and saves the non-transient targets once every pass was read. On a redraw,
 * records for screenshots, cursors, fullscreen, scale, uploads, unloads and URLs are skipped.
 */
#include "render/draw.h"

#include <climits>
#include <cstdarg>
#include <initializer_list>
#include <cmath>

#include "config/metadata.h"
#include "common/flags.h"
#include "common/fps.h"
#include "log/frame_timings.h"
#include "log/startup_timings.h"
#include "fs/filehelpers.h"
#include "log/log.h"
#include "render/draw_platform.h"
#include "render/image.h"
#include "render/primitives.h"
#include "render/render_context.h"
#include "render/renderer_cvars.h"
#include "render/screenshot.h"
#include "render/sizing.h"
#include "render/targets.h"
#include "render/texture.h"
#include "stream/records.h"

// Event records are copied byte for byte from SDL_Event in draw_poll_events, so the stream's
// record size must equal it exactly.
static_assert(sizeof(SDL_Event) == event_record_size, "event stream records are raw SDL_Events");

namespace {


int centred_height(const render_context *ctx, int height)
{
    // When the grid is centred, the flip height is half the height: 720 gives 360, the landscape
    // origin that set_grid treats as centred.
    return ctx->grid_centred ? height / 2 : height;
}

void select_screen(render_context *ctx, int flip_height)
{
    // Returns drawing to the window and resets the origin and flip height that passes depend on; a
    // null current_target_name marks the screen.
    SDL_SetRenderTarget(ctx->renderer, nullptr);
    ctx->current_target = nullptr;
    ctx->current_target_name = nullptr;
    ctx->current_origin_x = ctx->grid_origin_x;
    ctx->flip_height = flip_height;
}

// Reads the byte-string fields of a record; the caller checks s->error once.
const char *read_string(threadstream *s, uint32_t *len = nullptr)
{
    return threadstream_unpack_string(s, len);
}

// ---- Window and cursor records -------------------------------------------------

void apply_system_cursor(render_context *ctx, const char *name)
{
    int id;
    // Only four system cursor names are known; any other name leaves the cursor as it is.
    if (SDL_strcmp(name, "arrow") == 0) id = SDL_SYSTEM_CURSOR_ARROW;
    else if (SDL_strcmp(name, "ibeam") == 0) id = SDL_SYSTEM_CURSOR_IBEAM;
    else if (SDL_strcmp(name, "wait") == 0) id = SDL_SYSTEM_CURSOR_WAIT;
    else if (SDL_strcmp(name, "hand") == 0) id = SDL_SYSTEM_CURSOR_HAND;
    else return;
    SDL_SetCursor(lookup_system_cursor(ctx, id));
}

void apply_mouse_grab(render_context *ctx, int mode)
{
    // Mode 2 is relative mouse mode, with the window grab released first. Modes 0 and 1 leave
    // relative mode and then release or take the grab. Any other value is logged, rate-limited,
    // and ignored.
    if (mode == 2) {
        SDL_SetWindowGrab(ctx->window, SDL_FALSE);
        SDL_SetRelativeMouseMode(SDL_TRUE);
    } else if (mode == 0 || mode == 1) {
        SDL_SetRelativeMouseMode(SDL_FALSE);
        SDL_SetWindowGrab(ctx->window, mode == 1 ? SDL_TRUE : SDL_FALSE);
    } else {
        log_limited(&ctx->log_counters[limit_mouse_grab], "Engine", log_level_error,
                    "App tried to set an invalid mouse grab value of %d, ignoring", mode);
    }
}

// The window grows or shrinks about its centre and is kept on its display: a
// window that grew past the display's edge (as one scaled to the display's
// size does from the centred place it was made at) would show only a part of
// the game, and the window system moves it nowhere by itself.
void apply_window_scale(render_context *ctx, float scale)
{
    const float q = sizing_window_scale(scale);
    // The size is the game's logical size times the factor that sizing_window_scale yields; if
    // that factor is 1.5, 1280 x 720 becomes 1920 x 1080.
    const int w = (int)((float)ctx->game_logical_width * q), h = (int)((float)ctx->game_logical_height * q);
    SDL_Rect before{};
    // The old rectangle is read before resizing so that the new place can be worked out about its
    // centre.
    SDL_GetWindowPosition(ctx->window, &before.x, &before.y);
    SDL_GetWindowSize(ctx->window, &before.w, &before.h);
    const int display = SDL_GetWindowDisplayIndex(ctx->window);
    // The shared resize flag is raised here, as it is for a window size event.
    SDL_AtomicSet(&atomic_resize_occurred, 1);
    SDL_SetWindowSize(ctx->window, w, h);
    SDL_Rect usable{};
    // Fullscreen windows, and windows whose display or usable bounds cannot be read, keep whatever
    // position the window system gives them.
    if ((SDL_GetWindowFlags(ctx->window) & SDL_WINDOW_FULLSCREEN) == 0 && display >= 0 &&
        SDL_GetDisplayUsableBounds(display, &usable) == 0 && usable.w > 0 && usable.h > 0) {
        const SDL_Point at = sizing_place_window(before, w, h, usable);
        SDL_SetWindowPosition(ctx->window, at.x, at.y);
    }
    // Sizes are recomputed from the new window at once, instead of waiting for the size event.
    render_context_update_sizes(ctx);
}

// ---- Pixel arrays --------------------------------------------------------------

void upload_pixel_array(render_context *ctx, const char *name, int width, int height, const uint8_t *pixels,
                        uint32_t length)
{
    // Records without a name, with a non-positive size or with no data change nothing.
    if (!name || !*name || width <= 0 || height <= 0 || !pixels) {
        return;
    }
    // The data must be exactly width x height x 4 bytes, so 2 x 3 needs 24; the product is
    // computed in 64 bits.
    const uint64_t bytes = (uint64_t)width * (uint64_t)height * 4;
    if (bytes != length) {
        return;
    }
    // Only an existing registry entry is filled; no fallback texture stands in for a missing one.
    texture_entry *entry = lookup_texture_no_fallback(ctx, name);
    if (!entry) {
        return;
    }
    entry->copy_pending = 0;  // the pixel array replaces whatever a target held
    // A texture of another size, or one that was a render target, is dropped and the entry
    // emptied, so that a static texture of the array's size takes its place.
    if (entry->texture && (entry->width != width || entry->height != height || entry->is_render_target)) {
        SDL_DestroyTexture(entry->texture);
        texture_entry_set(ctx, entry, nullptr, entry->width, entry->height, entry->is_render_target);
    }
    if (!entry->texture) {
        // The new texture is static with alpha blending; the bytes are uploaded with a pitch of
        // four bytes per pixel.
        SDL_Texture *t = SDL_CreateTexture(ctx->renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STATIC,
                                           width, height);
        if (!t) {
            return;
        }
        SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
        texture_entry_set(ctx, entry, t, width, height, 0);
    }
    SDL_UpdateTexture(entry->texture, nullptr, pixels, width * 4);

    // The saved copy rebuilds the texture after a lost render device.
    if (!entry->pixels || entry->pixels_capacity < bytes) {
        auto *grown = (uint8_t *)SDL_realloc(entry->pixels, (size_t)bytes);
        if (!grown) {
            SDL_free(entry->pixels);
            texture_entry_set_pixels(ctx, entry, nullptr, 0);
            log_limited(&ctx->log_counters[limit_pixel_array_oom], "Render", log_level_error,
                        "Out of memory for pixel array '%s'! Can't save a managed copy!", name);
            return;
        }
        texture_entry_set_pixels(ctx, entry, grown, (uint32_t)bytes);
    }
    SDL_memcpy(entry->pixels, pixels, (size_t)bytes);
}

// ---- Render passes -------------------------------------------------------------

struct pass_header {
    // Colour components as sent; they are clamped to 0..255 only where they are used.
    int r, g, b, a;
    // Null for the screen; otherwise the name of the render target the pass draws into.
    const char *target;
    int render_width, render_height;
    // Transient passes are never saved and may be skipped in catch-up; clear_before_render asks
    // for a named target to be cleared first.
    int transient, clear_before_render;
};

// go_on keeps reading records; stop ends the stream after a failed read or allocation;
// unknown_code ends it on an unrecognised record, which also leaves out the letterbox.
enum class stream_status { go_on, stop, unknown_code };

// Reads the primitive records of one pass up to its end_pass.
bool draw_pass_records(render_context *ctx, threadstream *s, bool skipped, int width, int height)
{
    // Begin and end always pair, even when the stream breaks inside the pass, so the pass state is
    // restored either way.
    primitives_begin_pass(ctx, width, height);
    bool complete = false;
    for (;;) {
        const int32_t code = threadstream_unpack_int(s);
        if (s->error) {
            break;  // the stream ends inside the pass
        }
        if (code == record_end_pass) {
            complete = true;
            break;
        }
        // A false return from primitives_draw leaves the pass incomplete, which stops the whole
        // stream.
        if (!primitives_draw(ctx, s, code, skipped)) {
            break;
        }
    }
    primitives_end_pass(ctx);
    return complete;
}

// A screen pass that opens with an opaque solid over the whole screen (the game
// area in the letterbox case) is cleared in the solid's colour and the solid is
// taken from the stream: the same pixels for one full-screen fill instead of two.
void take_opening_fill(render_context *ctx, threadstream *s, SDL_Color *colour)
{
    // The read position is kept so that the record can be put back when it is not such a fill.
    const uint64_t at = s->read_pos;
    rect_record f;
    // Room for the code and a whole rect_record is checked first: read_pos must not lie beyond
    // size, and then the bytes after it must suffice.
    if (s->size < at || s->size - at < sizeof(int32_t) + sizeof f) {
        return;  // a record cut short is left to the pass, which reports it
    }
    if (threadstream_unpack_int(s) == record_solid && primitives_read(s, &f, sizeof f) &&
        primitives_solid_fills_screen(ctx, f, colour)) {
        // primitives_solid_fills_screen decides and sets colour; the record stays consumed and is
        // not drawn again.
        return;
    }
    // Anything else rewinds the stream to the pass's first record.
    s->read_pos = at;
}

stream_status render_passes(render_context *ctx, threadstream *s, bool catch_up)
{
    // A passes record holds a pass count and a screenshot flag, then that many passes, each a
    // header followed by primitives up to end_pass.
    const int32_t pass_count = threadstream_unpack_int(s);
    int take_screenshot = threadstream_unpack_int(s);
    if (s->error) {
        return stream_status::stop;
    }
    // At most one saved target per pass; a pass needs at least 9 words, so the
    // stream's own length bounds the list whatever pass_count claims.
    const uint64_t remaining = s->size - s->read_pos;
    // With nine 4-byte words per pass, 100 bytes left gives 100 / 36 + 1 = 3 slots, however large
    // pass_count is.
    const uint64_t possible = remaining / 36 + 1;
    // A count of zero or less still gets one slot, so calloc is never asked for zero entries.
    const int capacity = pass_count <= 0 ? 1 : (int)SDL_min((uint64_t)pass_count, possible);
    // A frame with a few passes keeps the list on the stack: no allocation per frame.
    texture_entry *few[16] = {};
    auto **saved = capacity <= 16 ? few : (texture_entry **)SDL_calloc((size_t)capacity, sizeof(texture_entry *));
    if (!saved) {
        log_error("Render", "Out of memory for render_targets_to_save in render_passes!");
        return stream_status::stop;
    }
    int saved_count = 0;
    stream_status status = stream_status::go_on;

    // i may step back: a pass is read twice when it is drawn to the screenshot canvas, or read
    // again as an ordinary pass when no canvas can be had.
    for (int i = 0; i < pass_count; ++i) {
        ctx->current_origin_x = ctx->grid_origin_x;
        ctx->flip_height = ctx->grid_origin_y;
        // Kept so that the pass can be read again from its header.
        const uint64_t header_pos = s->read_pos;

        pass_header h{};
        h.r = threadstream_unpack_int(s);
        h.g = threadstream_unpack_int(s);
        h.b = threadstream_unpack_int(s);
        h.a = threadstream_unpack_int(s);
        h.target = threadstream_unpack_string(s, nullptr);
        h.render_width = threadstream_unpack_int(s);
        h.render_height = threadstream_unpack_int(s);
        h.transient = threadstream_unpack_int(s);
        h.clear_before_render = threadstream_unpack_int(s);
        if (s->error) {
            status = stream_status::stop;
            break;
        }

        SDL_Texture *target = nullptr;
        texture_entry *entry = nullptr;
        bool canvas = false;
        // Only the last pass goes to the screenshot canvas.
        if (take_screenshot && i == pass_count - 1) {
            target = screenshot_canvas(ctx);
            if (!target) {
                // No canvas: this pass runs again as an ordinary one.
                take_screenshot = 0;
                s->read_pos = header_pos;
                --i;
                continue;
            }
            canvas = true;
        } else if (h.target) {
            entry = lookup_texture_no_fallback(ctx, h.target);
            // Target sizes are logical sizes scaled to native pixels, e.g. 256 at scale 2 gives
            // 512.
            const int w = sizing_to_int((float)h.render_width * ctx->texture_scale);
            const int hh = sizing_to_int((float)h.render_height * ctx->texture_scale);
            // A missing entry or a failed targets_prepare leaves target null, and the pass is then
            // skipped.
            target = entry ? targets_prepare(ctx, entry, w, hh) : nullptr;
        }
        const bool named = h.target && !canvas;
        const bool screen = !named && !canvas;
        // The canvas stands in for the screen in this frame.
        const bool screen_like = screen || canvas;

        bool skipped = named && !target;  // the render target could not be made
        // In catch-up, the frame will not be shown. Screen-like or clearing passes are skipped
        // when transient, and screen-like passes are also skipped when no screenshot is pending. A
        // named pass that does not clear is never skipped here, since it draws on top of what its
        // target already holds.
        if (catch_up && (screen_like || h.clear_before_render) &&
            (h.transient || (screen_like && !take_screenshot))) {
            skipped = true;
        }

        if (!named || target) {
            // The screen is selected again only when it is not already current, while a named
            // target is always selected again.
            if (target != ctx->current_target || named) {
                if (SDL_SetRenderTarget(ctx->renderer, target) != 0) {
                    // Never draw a target's pass onto the screen instead, nor save it.
                    if (entry) {
                        targets_warn(entry, "the renderer could not select it (%s).", SDL_GetError());
                    } else if (canvas) {
                        screenshot_release(ctx);  // no screenshot of a stale canvas
                    }
                    SDL_SetRenderTarget(ctx->renderer, nullptr);
                    target = nullptr;
                    skipped = true;
                }
                ctx->current_target = target;
                ctx->current_target_name = named && target ? entry->name : nullptr;
                ctx->current_origin_x = ctx->grid_origin_x;
                // The flip height follows the pass's render height, halved when the grid is
                // centred.
                ctx->flip_height = centred_height(ctx, h.render_height);
            }
        }

        if (!skipped) {
            if (named && !h.transient) {
                bool listed = false;
                // Each entry is listed once, however many passes draw to it, and the list never
                // grows past capacity.
                for (int k = 0; k < saved_count; ++k) listed = listed || saved[k] == entry;
                if (!listed && saved_count < capacity) saved[saved_count++] = entry;
            }
            if (screen) {
                // The screen was cleared in this frame, so draw_iteration does not clear it again
                // with the background colour.
                ctx->screen_uncleared = 0;
                ctx->background_r = (uint8_t)SDL_clamp(h.r, 0, 255);
                ctx->background_g = (uint8_t)SDL_clamp(h.g, 0, 255);
                ctx->background_b = (uint8_t)SDL_clamp(h.b, 0, 255);
            }
            // The canvas is cleared like the screen: a screenshot must not show the
            // previous screenshot frame behind this one.
            if (screen_like || h.clear_before_render) {
                SDL_Color colour{(uint8_t)SDL_clamp(h.r, 0, 255), (uint8_t)SDL_clamp(h.g, 0, 255),
                                 (uint8_t)SDL_clamp(h.b, 0, 255), (uint8_t)SDL_clamp(h.a, 0, 255)};
                if (screen) {
                    // Only the real screen takes the opening fill, which may change colour before
                    // the clear.
                    take_opening_fill(ctx, s, &colour);
                }
                SDL_SetRenderDrawColor(ctx->renderer, colour.r, colour.g, colour.b, colour.a);
                SDL_RenderClear(ctx->renderer);
            }
        }

        // Skipped passes are still read through, so the next record is found in place; a pass that
        // does not end properly stops the stream.
        if (!draw_pass_records(ctx, s, skipped, h.render_width, h.render_height)) {
            status = stream_status::stop;
            break;
        }
        if (canvas) {
            // The canvas holds this pass for the screenshot; the window shows it
            // too, drawn again where it would go in a frame without a screenshot.
            take_screenshot = 0;
            // Rewinding to the header draws the same pass again, this time to the screen, because
            // take_screenshot is now cleared.
            s->read_pos = header_pos;
            --i;
        }
    }

    // Targets are saved only when every pass was read, so a broken stream saves nothing.
    select_screen(ctx, centred_height(ctx, ctx->logical_height));
    if (status == stream_status::go_on) {
        for (int k = 0; k < saved_count; ++k) {
            targets_save(ctx, saved[k]);
        }
    }
    if (saved != few) {
        SDL_free(saved);
    }
    return status;
}

// ---- Letterbox -----------------------------------------------------------------

void draw_letterbox(render_context *ctx)
{
    // No bars are drawn unless the HD letterbox is on, and none in allscreen mode 1.
    if (!cvar_game_metadata_hd_letterbox || cvar_game_metadata_allscreen == 1) {
        return;
    }
    const sizing_bars bars = sizing_letterbox_bars(ctx->native_render_width, ctx->native_render_height,
                                                   ctx->letterbox_offset_x, ctx->letterbox_offset_y,
                                                   ctx->texture_scale, ctx->game_logical_width,
                                                   ctx->game_logical_height);
    // Opaque black with blending off, so the bars cover whatever lies beneath them.
    SDL_SetRenderDrawColor(ctx->renderer, 0, 0, 0, 255);
    SDL_SetRenderDrawBlendMode(ctx->renderer, SDL_BLENDMODE_NONE);
    for (const SDL_FRect &bar : {bars.left, bars.bottom, bars.right, bars.top}) {
        // Bars of zero width or height are not drawn.
        if (bar.w > 0.0f && bar.h > 0.0f) {
            SDL_RenderFillRectF(ctx->renderer, &bar);
        }
    }
}

}  // namespace

// ---- Frame streams -------------------------------------------------------------

int execute_frame_stream(render_context *ctx, threadstream *s, int catch_up, int redraw)
{
    // Each frame stream opens with two words that are not used here.
    threadstream_unpack_int(s);  // time stamp
    threadstream_unpack_int(s);  // marker
    stream_status status = stream_status::go_on;

    // Records run until the stream ends, a read fails, or a record stops the stream.
    while (status == stream_status::go_on && !s->error && s->read_pos < s->size) {
        const int32_t code = threadstream_unpack_int(s);
        if (s->error) {
            break;
        }
        switch (code) {
        case record_nop:
            break;
        case record_screenshot: {
            screenshot_record rec{};
            rec.path = read_string(s);
            rec.x = threadstream_unpack_float(s);
            rec.y = threadstream_unpack_float(s);
            rec.w = threadstream_unpack_float(s);
            rec.h = threadstream_unpack_float(s);
            rec.tolerance = threadstream_unpack_int(s);
            rec.r = threadstream_unpack_int(s);
            rec.g = threadstream_unpack_int(s);
            rec.b = threadstream_unpack_int(s);
            rec.a = threadstream_unpack_int(s);
            // Screenshots are taken only on a stream's first run, never on a redraw of it.
            if (!s->error && !redraw) screenshot_take(ctx, rec);
            break;
        }
        case record_set_grid: {
            const float ox = threadstream_unpack_float(s);
            const float oy = threadstream_unpack_float(s);
            threadstream_unpack_int(s);  // y direction: always up
            if (s->error) break;
            ctx->grid_origin_x = sizing_to_int(ox);
            ctx->grid_origin_y = sizing_to_int(oy);
            // The grid counts as centred when its y origin is the middle of the logical height:
            // 360 in landscape, 640 in portrait.
            ctx->grid_centred = ctx->grid_origin_y == (ctx->landscape ? 360 : 640);
            ctx->grid_set = 1;
            // The simulation thread reads and clears this flag; the release store publishes the
            // grid fields written before it.
            __atomic_store_n(&ctx->sizes_changed, 1, __ATOMIC_RELEASE);
            break;
        }
        case record_passes:
            status = render_passes(ctx, s, catch_up != 0);
            break;
        case record_unload_sprite: {
            uint32_t len = 0;
            const char *path = read_string(s, &len);
            // Missing or empty paths, and redraws, change nothing.
            if (s->error || redraw || !path || len == 0) break;
            if (texture_entry *e = find_texture_entry(ctx, path)) {
                e->load_failed = 0;  // a file that failed is read again too
                // The copy is kept before the texture goes, since saved copies are read only
                // before a texture is destroyed.
                targets_keep_copy(ctx, e);
                if (e->texture) {
                    SDL_DestroyTexture(e->texture);
                    // The entry keeps its sizes and loses only its texture.
                    texture_entry_set(ctx, e, nullptr, e->width, e->height, e->is_render_target);
                }
            }
            break;
        }
        case record_toggle_cursor: {
            const int show = threadstream_unpack_int(s);
            if (!s->error && !redraw) SDL_ShowCursor(show != 0 ? SDL_ENABLE : SDL_DISABLE);
            break;
        }
        case record_toggle_fullscreen: {
            const int fullscreen = threadstream_unpack_int(s);
            if (!s->error && !redraw) {
                // Fullscreen uses the desktop's mode rather than a mode change.
                SDL_SetWindowFullscreen(ctx->window, fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
            }
            break;
        }
        case record_set_window_scale: {
            const float scale = threadstream_unpack_float(s);
            if (!s->error && !redraw) apply_window_scale(ctx, scale);
            break;
        }
        case record_upload_pixel_array: {
            const char *name = read_string(s);
            const int width = threadstream_unpack_int(s);
            const int height = threadstream_unpack_int(s);
            uint32_t len = 0;
            const char *pixels = threadstream_unpack_buffer(s, &len);
            if (!s->error && !redraw) upload_pixel_array(ctx, name, width, height, (const uint8_t *)pixels, len);
            break;
        }
        case record_openurl: {
            const char *url = read_string(s);
            if (!s->error && !redraw && url) SDL_OpenURL(url);
            break;
        }
        case record_set_cursor: {
            const char *path = read_string(s);
            const int hot_x = threadstream_unpack_int(s);
            const int hot_y = threadstream_unpack_int(s);
            if (!s->error && !redraw) {
                // A null path brings back SDL's default cursor.
                SDL_SetCursor(path ? lookup_cursor(ctx, path, hot_x, hot_y) : SDL_GetDefaultCursor());
            }
            break;
        }
        case record_set_system_cursor: {
            const char *name = read_string(s);
            if (!s->error && !redraw && name) apply_system_cursor(ctx, name);
            break;
        }
        case record_set_mouse_grab: {
            const int mode = threadstream_unpack_int(s);
            if (!s->error && !redraw) apply_mouse_grab(ctx, mode);
            break;
        }
        case record_set_window_title: {
            const char *title = read_string(s);
            // The title is set even on a redraw, and a null title becomes empty.
            if (!s->error) SDL_SetWindowTitle(ctx->window, title ? title : "");
            break;
        }
        case record_a11ys: {
            // No accessibility output on this platform: read and drop the entries.
            const int32_t count = threadstream_unpack_int(s);
            // Each entry is four strings and four floats, read only to step past them; the loop
            // ends early once a read fails.
            for (int32_t i = 0; i < count && !s->error; ++i) {
                for (int k = 0; k < 4; ++k) read_string(s);
                for (int k = 0; k < 4; ++k) threadstream_unpack_float(s);
            }
            break;
        }
        default:
            // After an unknown code the rest cannot be parsed, so the loop ends and no letterbox
            // is drawn.
            status = stream_status::unknown_code;
            break;
        }
    }

    // A stream that stopped inside a target pass puts the renderer back on the screen.
    if (ctx->current_target) {
        select_screen(ctx, centred_height(ctx, ctx->logical_height));
    }
    if (status == stream_status::unknown_code) {
        // 0 for an unknown record, 1 otherwise; draw_iteration does not use the value.
        return 0;
    }
    draw_letterbox(ctx);
    return 1;
}

void draw_poll_events(render_context *ctx)
{
    // A drop's or an edit's text belongs to whoever takes the event from SDL: the
    // simulation thread once the event is shipped, this thread otherwise.
    const auto free_text = [](SDL_Event &e) {
        if (e.type == SDL_DROPFILE || e.type == SDL_DROPTEXT) {
            SDL_free(e.drop.file);
        } else if (e.type == SDL_TEXTEDITING_EXT) {
            SDL_free(e.editExt.text);
        }
    };
    // All the events of one poll go into one stream: a leading count, written as 0 and overwritten
    // once known, then raw SDL_Event records.
    threadstream *events = threadstream_allocate();
    threadstream_pack_size_t(events, 0);
    uint64_t count = 0;
    SDL_Event ev;
    while (SDL_PollEvent(&ev)) {
        switch (ev.type) {
        case SDL_QUIT:
            flags_request_quit();  // the quit watch makes sure the process ends
            break;
        case SDL_APP_WILLENTERBACKGROUND:
            // The sleep and wake flags are kept opposite: going to the background sets sleep and
            // clears wake, and the foreground does the reverse.
            SDL_AtomicSet(&sleep_occurred_flag, 1);
            SDL_AtomicSet(&wake_occurred_flag, 0);
            break;
        case SDL_APP_DIDENTERFOREGROUND:
            SDL_AtomicSet(&sleep_occurred_flag, 0);
            SDL_AtomicSet(&wake_occurred_flag, 1);
            break;
        case SDL_WINDOWEVENT:
            // Only size changes of this game's own window update the sizes.
            if (ev.window.windowID == ctx->window_id && ev.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                SDL_AtomicSet(&atomic_resize_occurred, 1);
                render_context_update_sizes(ctx);
            }
            break;
        case SDL_RENDER_TARGETS_RESET:
            log_limited(&ctx->log_counters[limit_targets_reset], "Render", log_level_warn,
                        "The system has reset all of our render targets! :(   Recovering...");
            targets_recover(ctx);
            break;
        case SDL_RENDER_DEVICE_RESET:
            log_limited(&ctx->log_counters[limit_device_reset], "Render", log_level_warn,
                        "The system has reset the render device! All textures and render targets need to be "
                        "rebuilt! :( :( :(  Recovering...");
            // After a device reset, textures are recovered first and targets after them.
            render_context_recover_textures(ctx);
            targets_recover(ctx);
            break;
        default:
            break;
        }
        // Every event is shipped after it is handled; when the stream cannot grow, the event's
        // text is freed here instead.
        if (events && threadstream_claim_space(events, sizeof(SDL_Event))) {
            SDL_memcpy(events->data + events->size, &ev, sizeof(SDL_Event));
            events->size += sizeof(SDL_Event);
            ++count;
        } else {
            free_text(ev);
        }
    }
    if (!events) {
        return;
    }
    // An empty poll sends nothing, and a failed stream is dropped together with the texts of its
    // events.
    if (events->error || count == 0) {
        // Not shipped after all: the events stored so far give their texts back.
        for (uint64_t i = 0; i < count; ++i) {
            // Event i starts after the count, at sizeof(count) + i * sizeof(SDL_Event).
            SDL_memcpy(&ev, events->data + sizeof(count) + i * sizeof(SDL_Event), sizeof(SDL_Event));
            free_text(ev);
        }
        threadstream_free(events);
        return;
    }
    // The count is written over the placeholder, and only then is the stream queued.
    SDL_memcpy(events->data, &count, sizeof(count));
    threadstreamqueue_putitem(ctx->event_queue, events);
}

void draw_init(render_context *ctx, const char *game_directory)
{
    if (!ctx) {
        return;
    }
    // A second call replaces the saved directory; grid_set is cleared, so a set_grid record must
    // come again.
    SDL_free(ctx->game_directory);
    ctx->game_directory = game_directory ? SDL_strdup(game_directory) : nullptr;
    ctx->grid_set = 0;
}

int draw_iteration(render_context *ctx)
{
    // The last global tick the simulation finished, compared with the tick drawn last to tell
    // whether anything is new.
    const int tick = SDL_AtomicGet(&atomic_last_completed_global_tick_count);
    // While the app is in the background the check is passed over, and a frame is drawn on each
    // call.
    if (!SDL_AtomicGet(&sleep_occurred_flag)) {
        // Before the game's first tick the count stays negative over several
        // framework steps: a frame is drawn when one is queued or the simulation
        // waits for its first hand-shake, not over and over in between, which
        // would take a core from the start-up work on the other thread.
        const bool unchanged = tick >= 0 ? tick == ctx->last_drawn_global_tick
                                         : ctx->last_drawn_stream && SDL_AtomicGet(&atomic_draw_occurred) &&
                                               threadstreamqueue_getcount(ctx->frame_queue) == 0;
        if (unchanged) {
            // Nothing new: wait for the next tick and report no catch-up.
            flags_wait_for_tick(1);
            return 0;
        }
    }

    const bool timed = frame_timings_active();
    frame_timing timing;
    if (timed) {
        frame_timings_frame_begin(&timing);
    }

    draw_poll_events(ctx);

    const int queued = threadstreamqueue_getcount(ctx->frame_queue);
    SDL_AtomicSet(&atomic_draw_occurred, 1);
    // Every frame starts on the screen, at the grid's origin.
    select_screen(ctx, centred_height(ctx, ctx->logical_height));

    int catch_up = 0;
    threadstream *frame = nullptr;
    int redraw = 0;
    if (queued > 0) {
        // A new frame replaces the stream kept for redraws.
        if (ctx->last_drawn_stream) {
            threadstream_free(ctx->last_drawn_stream);
            ctx->last_drawn_stream = nullptr;
        }
        frame = threadstreamqueue_getitem(ctx->frame_queue);
        // With several frames queued, all but the newest run in catch-up mode and are counted. For
        // example, 3 queued gives two catch-up runs, the third drawn normally, and a return of 2.
        for (int i = 1; i < queued && frame; ++i) {
            execute_frame_stream(ctx, frame, 1, 0);
            threadstream_free(frame);
            ++catch_up;
            frame = threadstreamqueue_getitem(ctx->frame_queue);
        }
        flags_signal_frame_taken();
    } else {
        // With no new frame, the last stream is drawn again in redraw mode; with none at all, the
        // screen is cleared to black.
        frame = ctx->last_drawn_stream;
        redraw = 1;
    }

    if (frame) {
        // Set before the stream runs; a screen pass clears it, so a stream without one still gets
        // the background colour.
        ctx->screen_uncleared = 1;
        execute_frame_stream(ctx, frame, 0, redraw);
        if (ctx->screen_uncleared) {
            SDL_SetRenderDrawColor(ctx->renderer, ctx->background_r, ctx->background_g, ctx->background_b, 255);
            SDL_RenderClear(ctx->renderer);
        }
        // Rewound for the next redraw; a stream cut short stops at the same place again.
        frame->read_pos = 0;
        // The error is reset so that the next redraw reads the stream again from the start.
        frame->error = 0;
        ctx->last_drawn_stream = frame;
    } else {
        SDL_SetRenderDrawColor(ctx->renderer, 0, 0, 0, 255);
        SDL_RenderClear(ctx->renderer);
    }

    if (timed) {
        timing.executed = frame_timings_now();
    }
    draw_platform_before_present(ctx);
    SDL_RenderPresent(ctx->renderer);
    // Frames run for start-up timing: none for a redraw or an empty frame, otherwise the catch-ups
    // plus the frame shown.
    startup_timings_presented(redraw || !frame ? 0 : catch_up + 1);
    if (timed) {
        frame_timings_frame_end(&timing, tick, redraw);
    }
    // Without keyboard focus, the thread sleeps after each frame for the configured time; a time
    // of zero means no sleep.
    if (!__atomic_load_n(&ctx->keyboard_focus, __ATOMIC_RELAXED)) {
        if (uint32_t sleep_ms = renderer_background_sleep_ms()) {
            draw_platform_background_sleep(sleep_ms);
        }
    }

    ++ctx->frames_presented;
    SDL_AtomicSet(&ctx->render_fps, (int)fps_iteration(&ctx->render_fps_window));
    // Kept so that the next call can tell whether a new tick has completed.
    ctx->last_drawn_global_tick = tick;
    return catch_up;
}

// Accessibility calls do nothing on this platform, and every getter answers 0.
extern "C" void draw_a11y_begin(void) {}
extern "C" void draw_a11y_queue(const char *, const char *, const char *, const char *, float, float, float, float) {}
extern "C" void draw_a11y_end(void) {}
extern "C" int draw_a11y_get_activation(void) { return 0; }
extern "C" int draw_a11y_get_escape(void) { return 0; }
extern "C" int draw_a11y_get_magic_tap(void) { return 0; }
extern "C" int is_a11y_enabled(void) { return 0; }
