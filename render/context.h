// The render context record: the render thread's whole state. Window and
// renderer, the two stream queues shared with the simulation thread, the sizes
// that map logical coordinates to pixels, the texture, cursor and font
// registries, and the draw state kept between frames. Fields marked "sim" are
// also touched by the simulation thread. The record only: render_context.h makes,
// sizes and recovers it.
#pragma once

#include <SDL.h>
#include <cstdint>

#include "common/fps.h"
#include "stream/threadstream.h"

struct fontatlas;
struct texture_registry;
struct texture_entry;
struct quad_batch;
struct cursor_registry;
struct font_registry;
struct textlayout_cache;

struct render_context {
    // Queues.
    threadstreamqueue *frame_queue;   // simulation -> render
    threadstreamqueue *event_queue;   // render -> simulation
    threadstream *last_drawn_stream;  // drawn again in redraw mode

    // Window.
    SDL_Window *window;
    SDL_Renderer *renderer;
    SDL_Texture *screen_target;       // always null: the window's own target
    SDL_Texture *checkerboard;        // 256 x 256 fallback for missing sprites
    SDL_Texture *screenshot_canvas;   // created on first screenshot
    cursor_registry *cursor_map;
    texture_registry *texture_map;    // sim finds entries and reads sizes (texture.h)
    texture_entry *last_texture_entry;         // render thread: the entry lookup_texture found last
    fontatlas *fallback_font;         // null while deferred (fontatlas_fallback_locked)
    int32_t fallback_font_deferred;   // 1 until a deferred fallback font was first tried
    font_registry *font_map;          // sim loads and measures fonts (fontatlas.h)
    // The lines of labels' texts (textlayout.h): the labels' own, and the one
    // the simulation thread measures through under the font lock.
    textlayout_cache *label_layouts;
    textlayout_cache *measured_layouts;
    uint32_t window_id;

    // Registry locks. The texture lock guards entry creation and the size fields the
    // simulation thread reads; the font lock guards the font registry and every use
    // of a font from the simulation thread.
    SDL_mutex *texture_lock;
    SDL_mutex *font_lock;

    // Sizes (sim reads).
    int letterbox_offset_x, letterbox_offset_y;
    int allscreen_offset_x_px, allscreen_offset_y_px;  // centring offset
    int logical_width, logical_height;
    int native_render_width, native_render_height;
    int window_width, window_height;
    float texture_scale;                               // game units -> native pixels
    int texture_scale_enum;                            // 100 .. 400
    int created_window_width, created_window_height;
    int game_logical_width, game_logical_height;       // 1280 x 720 or 720 x 1280
    int allscreen_width_px, allscreen_height_px;       // renderer output size
    int max_texture_width, max_texture_height;         // the renderer's limit; 16384 when it has none
    int landscape;

    // Focus (sim writes on focus events).
    int keyboard_focus;
    int mouse_focus;

    // Draw state.
    int screen_uncleared;
    uint8_t background_r, background_g, background_b;
    int grid_origin_x, grid_origin_y;
    int grid_set;                      // sim reads
    int grid_centred;                  // sim reads
    int current_origin_x, flip_height;
    int frames_presented;
    sim_fps_window render_fps_window;
    SDL_atomic_t render_fps;           // sim reads
    int sizes_changed;                 // sim reads and clears
    int last_drawn_global_tick;        // global tick count drawn last
    // Labels draw in output pixels: the renderer's logical size is lifted and a
    // clip rectangle stands for the viewport while a run of labels is drawn
    // (primitives.h); these hold the scale and viewport they replaced.
    int text_mode;
    float text_scale_x, text_scale_y;
    SDL_Rect text_viewport;
    // On GL renderers, runs of sprites and glyphs of one texture are handed to
    // SDL as one geometry call (primitives.h); the quads wait here meanwhile.
    int batch_geometry;
    // SDL's software renderer never loses its targets: their saved copies are
    // read only before a texture goes (render/draw.h).
    int targets_keep_contents;
    quad_batch *quads;
    // The pass being drawn (primitives.h): its size in logical units and its
    // bounds in render coordinates; the camera record in force, as the world-to-
    // render transform (m00 m01 m10 m11 tx ty); the clips.
    int pass_width, pass_height;
    SDL_FRect pass_bounds;
    // The renderer's viewport while sprites are drawn in this pass, asked once:
    // within a pass only a run of labels changes it (primitives.cpp).
    SDL_Rect pass_viewport;
    // The colour, alpha and blend mode the last sprite drawn by a copy gave its
    // texture, so a run of sprites of one texture sets them once; forgotten when
    // anything else may set them or a texture may go (null: nothing known).
    SDL_Texture *sprite_mod_texture;
    SDL_Color sprite_mod_colour;
    SDL_BlendMode sprite_mod_blend;
    int camera_on;                     // a camera record is in force
    int camera_hidden;                 // its values were unusable: the world draws nothing
    int camera_turned;                 // its angle is not a whole number of turns
    double camera_view[6];
    float camera_zoom, camera_angle;
    int clip_pass_on, clip_primitive_on;  // wanted, in render coordinates
    SDL_Rect clip_pass, clip_primitive;
    int clip_nothing;                  // the wanted clips leave nothing to draw
    int clip_set;                      // the clip the renderer has
    SDL_Rect clip_rect;
    SDL_Texture *current_target;       // target selected by the pass being drawn
    const char *current_target_name;   // null for the screen and the screenshot canvas
    char *game_directory;              // screenshots are written below it
    uint32_t log_counters[8];          // rate limits of the repeated warnings

    // Ticks (sim writes at the end of every tick).
    int tick_count;
    int global_tick_count;

    // Start-up: the two creation values.
    int development;
    int a11y_enabled;

    // Event layer.
    uint32_t user_event_types[3];
};

// Indexes into render_context::log_counters for the rate-limited messages of the
// render thread.
enum limited_log : int {
    limit_targets_reset,
    limit_device_reset,
    limit_mouse_grab,
    limit_target_oom,
    limit_target_read,
    limit_pixel_array_oom,
    limit_screenshot_path,
    limit_polygon_complex,
};
