/*
 * Builds, resizes, restores and tears down the render thread's context: the window, the SDL
 * renderer, the checkerboard fallback texture, the font cache and fallback font, the frame and
 * event queues and the texture and font locks. render_context_new makes these in a fixed order,
 * and on any failure it hands the partly built context to render_context_delete and returns null.
 * choose_renderer picks SDL's software renderer over a GL driver that rasterises on the CPU.
 * render_context_update_sizes turns window and output sizes plus game metadata into the logical,
 * native and offset sizes through sizing_compute, and raises sizes_changed for the simulation
 * thread. render_context_recover_textures rebuilds the checkerboard, the fonts and every
 * non-target texture under the same renderer.
 */
#include "render/render_context.h"

#include "config/cvar.h"
#include "config/metadata.h"
#include "log/log.h"
#include "render/fontatlas.h"
#include "render/gpu_probe.h"
#include "render/image.h"
#include "render/primitives.h"
#include "render/renderer_cvars.h"
#include "render/sizing.h"
#include "render/texture.h"

namespace {

// Used for max_texture_width and max_texture_height in render_context_new when the renderer
// reports a limit of 0.
constexpr int unlimited_texture_size = 16384;

// Set by start-up: contexts made afterwards build the fallback font later.
bool fallback_font_deferred = false;

// An SDL game controller mapping, added once by render_context_new through
// SDL_GameControllerAddMapping.
constexpr const char *builtin_controller_mapping =
    "05000000ac05000001000000ff876d01,Pro Controller,platform:Mac OS X,a:b0,b:b1,x:b2,y:b3,"
    "leftx:a0,lefty:a1,leftstick:b6,rightx:a3,righty:a4,rightstick:b7,leftshoulder:b4,"
    "lefttrigger:+a2,rightshoulder:b5,righttrigger:+a5,dpup:h0.1,dpright:h0.2,dpdown:h0.4,"
    "dpleft:h0.8,back:b8,guide:b9,start:h0.6";

// A null a counts as unequal, so unset metadata such as the orientation takes the default branch.
bool text_equals(const char *a, const char *b)
{
    return a && SDL_strcmp(a, b) == 0;
}

const char *yes_no(bool v)
{
    return v ? "yes" : "no";
}

// With no icon path, or an image that fails to load, the window keeps SDL's default icon.
void set_window_icon(SDL_Window *window)
{
    const char *icon = cvar_game_metadata_icon;
    if (!icon || !*icon) {
        return;
    }
    int w = 0, h = 0;
    uint8_t *pixels = load_image(icon, &w, &h);
    if (!pixels) {
        return;
    }
    // The surface borrows the pixels without copying them, so it is freed before free_image
    // releases the buffer; 32-bit pixels give a pitch of w * 4.
    SDL_Surface *surface = SDL_CreateRGBSurfaceWithFormatFrom(pixels, w, h, 32, w * 4, SDL_PIXELFORMAT_ABGR8888);
    if (surface) {
        SDL_SetWindowIcon(window, surface);
        SDL_FreeSurface(surface);
    }
    free_image(pixels);
}

// renderer.avoid_software_gl: on a machine whose only accelerated renderer is a
// GL driver rasterising on the CPU, SDL's own software renderer draws the same
// pixels about twice as fast.
int32_t cvar_renderer_avoid_software_gl = 1;

constexpr unsigned int gl_renderer_string = 0x1F01;  // GL_RENDERER

// The CPU rasterisers of the common GL implementation, as GL_RENDERER names them.
bool is_software_rasteriser(const char *gl_renderer)
{
    // Substring matches, so the names may appear anywhere in the GL_RENDERER text, such as with a
    // version after them.
    return SDL_strstr(gl_renderer, "llvmpipe") || SDL_strstr(gl_renderer, "softpipe") ||
           SDL_strstr(gl_renderer, "Software Rasterizer");
}

// The GL_RENDERER text behind a GL-based SDL renderer, or null for the others.
// SDL's GL renderers leave their context current on the creating thread.
const char *gl_renderer_name(SDL_Renderer *renderer)
{
    SDL_RendererInfo info{};
    // Returns null when the info query fails, the name does not start with "opengl" (this covers
    // opengl and opengles2), or no GL context is current on this thread; glGetString is then
    // looked up through SDL.
    if (SDL_GetRendererInfo(renderer, &info) != 0 || !info.name || SDL_strncmp(info.name, "opengl", 6) != 0 ||
        !SDL_GL_GetCurrentContext()) {
        return nullptr;
    }
    using gl_get_string = const unsigned char *(*)(unsigned int);
    auto get_string = reinterpret_cast<gl_get_string>(SDL_GL_GetProcAddress("glGetString"));
    return get_string ? reinterpret_cast<const char *>(get_string(gl_renderer_string)) : nullptr;
}

// renderer.batch_geometry: on the GL renderers runs of quads of one texture go to
// SDL as one geometry call (render/primitives.h).
int32_t cvar_renderer_batch_geometry = 1;

bool renderer_batches_geometry(SDL_Renderer *renderer)
{
    // When reading the cvar yields false it is registered, bound to cvar_renderer_batch_geometry
    // with a default of 1.
    if (!cvar_get_bool("renderer.batch_geometry")) {
        cvar_register_bool("renderer.batch_geometry",
                           "True if runs of sprites and glyphs of one texture should reach a GL renderer as one "
                           "geometry call",
                           &cvar_renderer_batch_geometry, 1);
    }
    SDL_RendererInfo info{};
    // The renderers whose copies were measured to be exactly the batch's quads;
    // SDL's software renderer blits copies and would draw other pixels.
    return cvar_renderer_batch_geometry && SDL_GetRendererInfo(renderer, &info) == 0 && info.name &&
           (SDL_strcmp(info.name, "opengl") == 0 || SDL_strcmp(info.name, "opengles2") == 0);
}

// The index of the SDL render driver with exactly this name, or -1 when none matches, as
// SDL_CreateRenderer's index argument expects.
int render_driver_index(const char *name)
{
    const int count = SDL_GetNumRenderDrivers();
    for (int i = 0; i < count; ++i) {
        SDL_RendererInfo info{};
        if (SDL_GetRenderDriverInfo(i, &info) == 0 && info.name && SDL_strcmp(info.name, name) == 0) {
            return i;
        }
    }
    return -1;
}

// An accelerated renderer with vsync when wanted, then without, then any.
SDL_Renderer *create_renderer(SDL_Window *window)
{
    SDL_Renderer *renderer = nullptr;
    // Three tries of falling strictness: accelerated with vsync (only when renderer.vsync is on),
    // accelerated alone, then whatever SDL can make; null only if all fail.
    if (cvar_renderer_vsync) {
        renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
    }
    if (!renderer) {
        renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED);
    }
    if (!renderer) {
        renderer = SDL_CreateRenderer(window, -1, 0);
    }
    return renderer;
}

SDL_Renderer *create_software_renderer(SDL_Window *window)
{
    // No software driver built into SDL gives null, and callers then fall back to create_renderer.
    const int software = render_driver_index("software");
    if (software < 0) {
        return nullptr;
    }
    // Otherwise SDL brings the window surface to the screen through a texture of
    // a CPU-rasterised GL, which costs more than the drawing itself.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    SDL_Renderer *renderer = SDL_CreateRenderer(
        window, software, SDL_RENDERER_SOFTWARE | (cvar_renderer_vsync ? SDL_RENDERER_PRESENTVSYNC : 0));
    // Vsync may be refused, so the software renderer is retried without it.
    if (!renderer) {
        renderer = SDL_CreateRenderer(window, software, SDL_RENDERER_SOFTWARE);
    }
    return renderer;
}

// The renderer of a new context. With renderer.avoid_software_gl on and no
// SDL_RENDER_DRIVER given, SDL's software renderer replaces a GL renderer that
// rasterises on the CPU: chosen at once when no GPU is visible (making a GL
// context only to learn that costs more than the rest of start-up), otherwise
// after asking the accelerated renderer's GL which rasteriser it is.
SDL_Renderer *choose_renderer(SDL_Window *window)
{
    // Registered in the same way as renderer.batch_geometry, bound to
    // cvar_renderer_avoid_software_gl with a default of 1.
    if (!cvar_get_bool("renderer.avoid_software_gl")) {
        cvar_register_bool("renderer.avoid_software_gl",
                           "True if SDL's software renderer should replace a GL renderer that rasterises on the CPU",
                           &cvar_renderer_avoid_software_gl, 1);
    }
    const char *driver = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
    // An explicit SDL_RENDER_DRIVER hint, or the cvar turned off, leaves the choice to
    // create_renderer's ordinary fallbacks.
    if (!cvar_renderer_avoid_software_gl || (driver && *driver)) {
        return create_renderer(window);
    }
    if (!render_gpu_device_visible()) {
        // If the software renderer cannot be made, the ordinary chain still runs, so a GPU-less
        // machine keeps any renderer SDL can give.
        if (SDL_Renderer *renderer = create_software_renderer(window)) {
            log_info("Render", "No GPU device is visible, so GL would rasterise on the CPU: using SDL's software "
                               "renderer (set renderer.avoid_software_gl to false to use GL)");
            return renderer;
        }
        return create_renderer(window);
    }
    SDL_Renderer *renderer = create_renderer(window);
    const char *gl = renderer ? gl_renderer_name(renderer) : nullptr;
    // The GL renderer is kept when it is not GL, when it names a hardware rasteriser, or when no
    // software driver exists, and this is checked before destroying it so a working renderer is
    // never thrown away for nothing.
    if (!gl || !is_software_rasteriser(gl) || render_driver_index("software") < 0) {
        return renderer;
    }
    char *gl_name = SDL_strdup(gl);  // the text belongs to the context destroyed below
    SDL_DestroyRenderer(renderer);
    renderer = create_software_renderer(window);
    if (renderer) {
        log_info("Render", "GL renderer '%s' rasterises on the CPU: using SDL's software renderer instead "
                           "(set renderer.avoid_software_gl to false to keep GL)",
                 gl_name ? gl_name : "?");
    } else {
        // The software renderer failed after the GL one was destroyed, so the full
        // accelerated-then-any chain runs again.
        renderer = create_renderer(window);
    }
    SDL_free(gl_name);
    return renderer;
}

}  // namespace

// Builds a 256x256 static ABGR8888 texture with blending: 16-pixel black and white squares inside
// a one-pixel red border. Returns null, with nothing left behind, if creation, allocation or
// upload fails.
SDL_Texture *create_checkerboard_texture(SDL_Renderer *renderer)
{
    constexpr int size = 256;
    constexpr uint32_t black = 0xFF000000u, white = 0xFFFFFFFFu, red = 0xFF0000FFu;
    SDL_Texture *t = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STATIC, size, size);
    if (!t) {
        return nullptr;
    }
    SDL_SetTextureBlendMode(t, SDL_BLENDMODE_BLEND);
    // 256 * 256 pixels at 4 bytes each make 262144 bytes.
    auto *pixels = (uint32_t *)SDL_malloc(size * size * 4);
    if (!pixels) {
        SDL_DestroyTexture(t);
        return nullptr;
    }
    for (int y = 0; y < size; ++y) {
        // Bit 16 of y flips the starting colour every 16 rows: rows 0-15 start black, rows 16-31
        // start white.
        const uint32_t start = (y & 16) ? white : black;
        uint32_t *row = pixels + y * size;
        row[0] = start;
        // The colour flips after pixel 0, 16, 32, ...: columns 1-16 opposite,
        // 17-32 the starting colour, and so on.
        for (int x = 1; x < size; ++x) {
            // For x = 17, (17 - 1) / 16 = 1 is odd, so the pixel keeps the row's starting colour;
            // x = 16 gives 0, the opposite colour.
            const bool opposite = (((x - 1) / 16) & 1) == 0;
            row[x] = opposite ? (start == black ? white : black) : start;
        }
    }
    // Paints the first and last row and column red, over the checker pixels there, including each
    // row's pixel 0.
    for (int i = 0; i < size; ++i) {
        pixels[i] = red;
        pixels[(size - 1) * size + i] = red;
        pixels[i * size] = red;
        pixels[i * size + size - 1] = red;
    }
    const int rc = SDL_UpdateTexture(t, nullptr, pixels, size * 4);
    SDL_free(pixels);
    if (rc != 0) {
        SDL_DestroyTexture(t);
        return nullptr;
    }
    return t;
}

// Only render_context_new reads this flag, so it affects contexts made after the call, not ones
// that already exist.
void render_context_defer_fallback_font(int defer)
{
    fallback_font_deferred = defer != 0;
}

render_context *render_context_new(int development, int a11y_enabled)
{
    // calloc zeroes every field, so only the fields that need a value other than zero are set
    // below.
    auto *ctx = (render_context *)SDL_calloc(1, sizeof(render_context));
    if (!ctx) {
        SDL_OutOfMemory();
        return nullptr;
    }
    ctx->tick_count = -1;
    ctx->global_tick_count = -1;
    ctx->last_drawn_global_tick = -1;
    ctx->frame_queue = threadstreamqueue_create();
    ctx->event_queue = threadstreamqueue_create();
    ctx->texture_lock = SDL_CreateMutex();
    ctx->font_lock = SDL_CreateMutex();
    // From here on, each failure hands the partly built context to render_context_delete and
    // returns null.
    if (!ctx->frame_queue || !ctx->event_queue || !ctx->texture_lock || !ctx->font_lock) {
        render_context_delete(ctx);
        return nullptr;
    }

    SDL_SetHint("SDL_ANDROID_TRAP_BACK_BUTTON", "1");
    SDL_SetHint("SDL_GAMECONTROLLER_USE_BUTTON_LABELS", "1");
    SDL_SetHint("SDL_IOS_HIDE_HOME_INDICATOR", "1");

    // Only the exact text "portrait" gives 720x1280 portrait; an unset or any other value gives
    // 1280x720 landscape. The iOS orientation hint follows the same choice.
    if (text_equals(cvar_game_metadata_orientation, "portrait")) {
        SDL_SetHint("SDL_IOS_ORIENTATIONS", "Portrait");
        ctx->landscape = 0;
        ctx->game_logical_width = 720;
        ctx->game_logical_height = 1280;
    } else {
        SDL_SetHint("SDL_IOS_ORIENTATIONS", "LandscapeRight");
        ctx->landscape = 1;
        ctx->game_logical_width = 1280;
        ctx->game_logical_height = 720;
    }
    ctx->logical_width = ctx->game_logical_width;
    ctx->logical_height = ctx->game_logical_height;
    ctx->texture_scale = 1.0f;
    ctx->texture_scale_enum = 100;
    ctx->sizes_changed = 0;

    const int quality = cvar_game_metadata_scale_quality;
    // Scale quality 1 or 2 is passed on as is; any other value becomes "0".
    SDL_SetHint("SDL_RENDER_SCALE_QUALITY", quality == 1 ? "1" : quality == 2 ? "2" : "0");

    // HighDPI needs both hd and highdpi in the metadata; hd alone leaves the window at its normal
    // density.
    const bool highdpi = cvar_game_metadata_hd && cvar_game_metadata_highdpi;
    // The window starts hidden and is shown after the renderer exists, unless start_headless is
    // set, then cleared to black and presented once.
    Uint32 flags = SDL_WINDOW_HIDDEN;
    if (highdpi) {
        flags |= SDL_WINDOW_ALLOW_HIGHDPI;
    }
    // Fullscreen always uses desktop fullscreen; only a windowed, non-fullscreen window is made
    // resizable.
    if (cvar_renderer_fullscreen && cvar_renderer_borderless) {
        flags |= SDL_WINDOW_FULLSCREEN_DESKTOP | SDL_WINDOW_BORDERLESS;
    } else if (cvar_renderer_fullscreen) {
        flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    } else if (cvar_renderer_borderless) {
        flags |= SDL_WINDOW_BORDERLESS | SDL_WINDOW_RESIZABLE;
    } else {
        flags |= SDL_WINDOW_RESIZABLE;
    }

    int req_w = ctx->game_logical_width, req_h = ctx->game_logical_height;
    SDL_Rect bounds{};
    // The request is fitted to display 0's bounds by sizing_requested_window; if the bounds query
    // fails, the logical size is requested unchanged.
    if (SDL_GetDisplayBounds(0, &bounds) == 0) {
        sizing_requested_window(req_w, req_h, bounds.w, bounds.h, &req_w, &req_h);
    }

    // Set before choose_renderer so that the renderer is created with it, like the batching hint
    // below.
    SDL_SetHint("SDL_RENDER_LINE_METHOD", "3");
    const char *title = cvar_game_metadata_gametitle ? cvar_game_metadata_gametitle : "";
    ctx->window = SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, req_w, req_h, flags);
    if (!ctx->window) {
        render_context_delete(ctx);
        return nullptr;
    }
    ctx->window_id = SDL_GetWindowID(ctx->window);
    // The size the window really got, which may differ from the request, is kept and logged beside
    // it.
    SDL_GetWindowSize(ctx->window, &ctx->created_window_width, &ctx->created_window_height);

    set_window_icon(ctx->window);

    SDL_SetHint("SDL_RENDER_BATCHING", "1");
    ctx->renderer = choose_renderer(ctx->window);
    if (!ctx->renderer) {
        render_context_delete(ctx);
        return nullptr;
    }
    // Decided once for the chosen renderer; primitives reads ctx->batch_geometry instead of asking
    // again.
    ctx->batch_geometry = renderer_batches_geometry(ctx->renderer) ? 1 : 0;
    SDL_RendererInfo chosen{};
    // Set only when the chosen renderer reports SDL_RENDERER_SOFTWARE; every other renderer gets
    // 0.
    ctx->targets_keep_contents =
        SDL_GetRendererInfo(ctx->renderer, &chosen) == 0 && (chosen.flags & SDL_RENDERER_SOFTWARE) ? 1 : 0;

    if (!cvar_renderer_start_headless) {
        SDL_ShowWindow(ctx->window);
    }
    SDL_SetRenderDrawColor(ctx->renderer, 0, 0, 0, 255);
    SDL_RenderClear(ctx->renderer);
    SDL_RenderPresent(ctx->renderer);

    SDL_RendererInfo info{};
    SDL_GetRendererInfo(ctx->renderer, &info);
    // A renderer that reports 0 has no limit of its own (SDL's software renderer
    // draws into plain memory); it is held to the largest size common GPUs take,
    // so full-screen targets of any HD display fit and a mistyped size cannot ask
    // for gigabytes.
    ctx->max_texture_width = info.max_texture_width ? info.max_texture_width : unlimited_texture_size;
    ctx->max_texture_height = info.max_texture_height ? info.max_texture_height : unlimited_texture_size;

    // An interim logical size for the SDL_RenderSetLogicalSize call below;
    // render_context_update_sizes then replaces it with the game's logical size and sets the
    // native size as SDL's logical size.
    SDL_GetWindowSize(ctx->window, &ctx->logical_width, &ctx->logical_height);
    ctx->checkerboard = create_checkerboard_texture(ctx->renderer);
    if (!ctx->checkerboard) {
        render_context_delete(ctx);
        return nullptr;
    }
    ctx->font_map = font_map_allocate();
    if (!ctx->font_map) {
        SDL_OutOfMemory();
        render_context_delete(ctx);
        return nullptr;
    }
    // A deferred context only records the flag and builds no fallback font here; otherwise a
    // failed font aborts creation.
    if (fallback_font_deferred) {
        ctx->fallback_font_deferred = 1;
    } else {
        ctx->fallback_font = fontatlas_new(ctx->renderer, fontatlas_fallback_path);
        if (!ctx->fallback_font) {
            render_context_delete(ctx);
            return nullptr;
        }
    }
    SDL_RenderSetLogicalSize(ctx->renderer, ctx->logical_width, ctx->logical_height);
    SDL_SetRenderDrawBlendMode(ctx->renderer, SDL_BLENDMODE_BLEND);
    ctx->keyboard_focus = 1;
    ctx->mouse_focus = 1;
    // Must come after the renderer exists, because render_context_update_sizes returns early
    // without one.
    render_context_update_sizes(ctx);

    SDL_GameControllerAddMapping(builtin_controller_mapping);

    ctx->development = development;
    ctx->a11y_enabled = a11y_enabled;
    // Each slot gets its own event type from SDL_RegisterEvents.
    for (uint32_t &type : ctx->user_event_types) {
        type = SDL_RegisterEvents(1);
    }

    // All bits are compared, because SDL's desktop-fullscreen flag includes the plain fullscreen
    // bit as well.
    const bool fullscreen_desktop = (flags & SDL_WINDOW_FULLSCREEN_DESKTOP) == SDL_WINDOW_FULLSCREEN_DESKTOP;
    log_info("Render", "SDL video backend: %s", SDL_GetCurrentVideoDriver());
    log_info("Render", "SDL renderer backend: %s", info.name ? info.name : "");
    log_info("Render", "Window size: %dx%d (requested %dx%d)", ctx->created_window_width,
             ctx->created_window_height, req_w, req_h);
    log_info("Render", "Fullscreen Desktop mode: %s", yes_no(fullscreen_desktop));
    log_info("Render", "HD: %s", yes_no(cvar_game_metadata_hd != 0));
    log_info("Render", "HighDPI: %s", yes_no(highdpi));
    log_info("Render", "Max texture size: %dx%d (system reported %dx%d)", ctx->max_texture_width,
             ctx->max_texture_height, info.max_texture_width, info.max_texture_height);
    log_info("Render", "Logical render size: %dx%d", ctx->logical_width, ctx->logical_height);
    log_info("Render", "Native render size: %dx%d", ctx->native_render_width, ctx->native_render_height);
    return ctx;
}

// Does nothing without a context or renderer.
void render_context_update_sizes(render_context *ctx)
{
    if (!ctx || !ctx->renderer) {
        return;
    }
    sizing_input in{};
    in.hd = cvar_game_metadata_hd;
    in.allscreen = cvar_game_metadata_allscreen;
    in.hd_letterbox = cvar_game_metadata_hd_letterbox;
    in.hd_max_scale = cvar_game_metadata_hd_max_scale;
    in.allscreen_max_scale = cvar_game_metadata_allscreen_max_scale;
    in.logical_w = ctx->game_logical_width;
    in.logical_h = ctx->game_logical_height;
    // Outside HD the window and output sizes are taken to be the logical size, so sizing_compute
    // sees a 1:1 screen whatever the real window is.
    if (in.hd) {
        SDL_GetWindowSize(ctx->window, &in.window_w, &in.window_h);
        SDL_GetRendererOutputSize(ctx->renderer, &in.output_w, &in.output_h);
    } else {
        in.window_w = in.output_w = in.logical_w;
        in.window_h = in.output_h = in.logical_h;
    }
    const sizing_result out = sizing_compute(in);
    // Logged on each call that sizing_compute raises allscreen_warning, with allscreen_max_scale
    // repeated in the text.
    if (out.allscreen_warning) {
        log_info("Engine",
                 "* WARNING: The All Screen Mode metadata property names you are using are deprecated.\n"
                 "In =game_metadata.txt= change\n\n#+begin_src\n  hd=true\n  allscreen=true\n"
                 "  allscreen_max_scale=%d\n#+end_src\n\nto\n\n#+begin_src\n  hd=true\n"
                 "  hd_letterbox=false\n  hd_max_scale=%d\n#+end_src\n\n",
                 in.allscreen_max_scale, in.allscreen_max_scale);
    }
    ctx->logical_width = in.logical_w;
    ctx->logical_height = in.logical_h;
    ctx->allscreen_width_px = in.output_w;
    ctx->allscreen_height_px = in.output_h;
    ctx->window_width = in.window_w;
    ctx->window_height = in.window_h;
    ctx->texture_scale = out.scale;
    ctx->texture_scale_enum = out.percent;
    ctx->allscreen_offset_x_px = out.centring_x;
    ctx->allscreen_offset_y_px = out.centring_y;
    ctx->letterbox_offset_x = out.letterbox_x;
    ctx->letterbox_offset_y = out.letterbox_y;
    ctx->native_render_width = out.native_w;
    ctx->native_render_height = out.native_h;
    __atomic_store_n(&ctx->sizes_changed, 1, __ATOMIC_RELEASE);  // the simulation takes it
    // SDL's logical size becomes the native render size, after the context fields it was derived
    // from are stored.
    SDL_RenderSetLogicalSize(ctx->renderer, out.native_w, out.native_h);
}

void render_context_recover_textures(render_context *ctx)
{
    if (!ctx) {
        return;
    }
    // The checkerboard is rebuilt only if one existed; a failed rebuild leaves it null and logs an
    // error.
    if (ctx->checkerboard) {
        SDL_DestroyTexture(ctx->checkerboard);
        ctx->checkerboard = create_checkerboard_texture(ctx->renderer);
        if (!ctx->checkerboard) {
            log_error("Render", "Failed to recreate the checkerboard fallback texture!");
        }
    }
    // The font lock keeps the simulation thread's measuring off the fonts while
    // they are replaced.
    SDL_LockMutex(ctx->font_lock);
    if (ctx->fallback_font) {
        // The new font is made before the old one is deleted, so a failure keeps the old atlas
        // instead of leaving none.
        fontatlas *fresh = fontatlas_new(ctx->renderer, fontatlas_fallback_path);
        if (fresh) {
            fontatlas_delete(ctx->fallback_font);
            ctx->fallback_font = fresh;
        } else {
            log_error("Render", "Failed to recreate the fallback font!");
        }
    }
    if (ctx->font_map) {
        // The font cache is replaced by an empty one; if allocation fails, font_map stays null.
        font_map_delete(ctx->font_map);
        ctx->font_map = font_map_allocate();
        if (!ctx->font_map) {
            log_error("Render", "Failed to recreate the font cache!");
        }
    }
    SDL_UnlockMutex(ctx->font_lock);

    texture_registry *map = ctx->texture_map;
    if (map) {
        for (texture_entry *e : map->buckets) {
            for (; e; e = e->next) {
                // Only non-target textures are destroyed and their entries set back to no texture
                // with their old size, so entries and names stay valid for lookups; render targets
                // are left as they are.
                if (!e->is_render_target && e->texture) {
                    SDL_DestroyTexture(e->texture);
                    texture_entry_set(ctx, e, nullptr, e->width, e->height, e->is_render_target);
                }
            }
        }
    }
}

// Event streams nobody delivered: their drop and edit texts were handed over with
// the events and are freed here, once.
static void free_queued_event_texts(threadstreamqueue *queue)
{
    if (!queue) {
        return;
    }
    while (threadstream *s = threadstreamqueue_getitem(queue)) {
        // A count word, then raw events.
        for (uint64_t pos = sizeof(uint64_t); pos <= s->size && s->size - pos >= sizeof(SDL_Event);
             pos += sizeof(SDL_Event)) {
            SDL_Event ev;
            SDL_memcpy(&ev, s->data + pos, sizeof(SDL_Event));
            if (ev.type == SDL_DROPFILE || ev.type == SDL_DROPTEXT) {
                SDL_free(ev.drop.file);
            } else if (ev.type == SDL_TEXTEDITING_EXT) {
                SDL_free(ev.editExt.text);
            }
        }
        threadstream_free(s);
    }
}

// Null does nothing. The waiting quads, fonts and textures go before the renderer that owns them,
// and the renderer before its window.
void render_context_delete(render_context *ctx)
{
    if (!ctx) {
        return;
    }
    primitives_release(ctx);
    font_map_delete(ctx->font_map);
    texture_map_delete(ctx->texture_map);
    cursor_map_delete(ctx->cursor_map);
    fontatlas_delete(ctx->fallback_font);
    if (ctx->checkerboard) SDL_DestroyTexture(ctx->checkerboard);
    if (ctx->screenshot_canvas) SDL_DestroyTexture(ctx->screenshot_canvas);
    if (ctx->renderer) SDL_DestroyRenderer(ctx->renderer);
    if (ctx->window) SDL_DestroyWindow(ctx->window);
    if (ctx->last_drawn_stream) threadstream_free(ctx->last_drawn_stream);
    threadstreamqueue_unref(ctx->frame_queue);
    // Queued events still own their drop and edit texts, so they are freed before the last queue
    // reference is dropped.
    free_queued_event_texts(ctx->event_queue);
    threadstreamqueue_unref(ctx->event_queue);
    // The locks are destroyed last, after everything they guarded is gone.
    if (ctx->texture_lock) SDL_DestroyMutex(ctx->texture_lock);
    if (ctx->font_lock) SDL_DestroyMutex(ctx->font_lock);
    SDL_free(ctx->game_directory);
    SDL_free(ctx);
}
