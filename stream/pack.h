// Primitive packing: turns one script primitive (a Hash, an object answering the
// attribute names, a Kor::StrictEntity) into one frame-stream record, converting
// every attribute and filling in the default of each one left out. Called by the
// tick's walk over the render passes and by FFI::Draw; simulation thread only.
#pragma once

#include <SDL.h>
#include <mruby.h>

#include <cfloat>
#include <cmath>
#include <cstdint>

#include "common/game_context.h"

struct threadstream;

// Attribute names the packers, FFI::Draw and the tick share. attr_names gives the
// script name of each; the order is the order of the name table.
enum pack_attr : int {
    attr_x, attr_y, attr_z, attr_z2, attr_z3, attr_w, attr_h, attr_angle_x, attr_angle_y, attr_angle,
    attr_r, attr_g, attr_b, attr_a, attr_tile_x, attr_tile_y, attr_tile_w, attr_tile_h,
    attr_source_x, attr_source_y, attr_source_w, attr_source_h, attr_flip_horizontally,
    attr_flip_vertically, attr_angle_anchor_x, attr_angle_anchor_y, attr_blendmode_enum,
    attr_draw_override, attr_x2, attr_y2, attr_x3, attr_y3, attr_source_x2, attr_source_y2,
    attr_source_x3, attr_source_y3, attr_anchor_x, attr_anchor_y, attr_font, attr_text, attr_size_enum,
    attr_alignment_enum, attr_vertical_alignment_enum, attr_size_px, attr_path, attr_primitive_marker,
    attr_radius, attr_radius_y, attr_start_angle, attr_end_angle, attr_thickness, attr_filled, attr_points,
    attr_width, attr_cap, attr_corner_radius, attr_clip_rect,
    attr_count
};

// Symbols interned once by threadstream_ruby_init.
struct pack_symbols {
    mrb_sym attr[attr_count];   // :x, :y, ...
    mrb_sym ivar[attr_count];   // :@x, :@y, ... (read from strict entities)
    mrb_sym ivar_hash;          // :@hash, the Hash a Kor::OpenEntity wraps
    mrb_sym as_hash, to_s, call, to_enum, to_a, respond_to;
    mrb_sym marker_sprite, marker_label, marker_line, marker_pending, marker_circle, marker_polygon;
    mrb_sym cap_butt, cap_square, cap_round;
    mrb_sym camera, zoom;
    mrb_sym a11y_id, a11y_text, a11y_trait, a11y_notification_target;
};
extern pack_symbols pack_sym;
extern const char *const attr_names[attr_count];

// Interns every name the packers and the tick use into game->mrb. Runs once at
// start-up after the framework is loaded. 1 on success.
int threadstream_ruby_init(game_context *g);
// The same for an interpreter alone (FFI::Draw and the tick call it when start-up
// has not).
int pack_intern_symbols(mrb_state *mrb);
// Whether the names were interned for this interpreter.
int threadstream_ruby_ready(mrb_state *mrb);

// The attribute a Symbol names, or -1 (a fixed-size table filled at init).
int pack_attr_of(mrb_sym sym);

// --- Where records go -------------------------------------------------------
// Records belong in two places: primitives inside a pass of the passes record,
// everything else at the top level. Script code runs both inside the tick's walk
// (draw_override, the runtime's draw_* fallbacks) and outside it (the game's
// tick), so each kind has a side buffer for the place it cannot go right now:
// primitives drawn outside a pass are kept and written at the start of the screen
// pass; top-level records made inside a pass are kept and written after the
// passes record. Both null when there is no current stream.
threadstream *pack_primitive_stream();
threadstream *pack_toplevel_stream();
// The walk: a pass header was written / the pass's end_pass is next.
void pack_pass_begin();
void pack_pass_end();
int pack_in_pass();
// Writes the primitives kept from outside a pass into s (the screen pass, right
// after its header). 1 when there were any.
int pack_flush_stray_primitives(threadstream *s);
// After the passes record: writes the deferred top-level records into s and drops
// primitives that found no screen pass (logged once).
void pack_frame_end(threadstream *s);
// Gives both side buffers back to the pool, leaves the pass and forgets which
// explanations were logged (tests, shutdown).
void pack_sink_reset();
// A walk of its own in the middle of a tick (the frame hash) keeps the tick's
// side buffers apart: suspend takes them out of the sink and leaves it empty;
// resume drops whatever the own walk left there and puts them back.
struct pack_sink_saved {
    bool in_pass;
    threadstream *strays;
    threadstream *deferred;
};
void pack_sink_suspend(pack_sink_saved *saved);
void pack_sink_resume(const pack_sink_saved *saved);

// --- Value conversion -------------------------------------------------------
// Integer: its value (int conversion keeps the low 32 bits); Float: truncated
// toward zero, clamped to the int range, single precision for floats; NaN and
// every non-number: the default. Inline: the packers call them for every field.
inline int32_t pack_to_int(mrb_value v, int32_t fallback)
{
    if (mrb_integer_p(v)) {
        // Low 32 bits, as the record field holds them (pixels such as 0xFF0000FF).
        return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(mrb_integer(v))));
    }
    if (mrb_float_p(v)) {
        double d = mrb_float(v);
        if (std::isnan(d)) {
            return fallback;
        }
        if (d >= 2147483647.0) {
            return INT32_MAX;
        }
        if (d <= -2147483648.0) {
            return INT32_MIN;
        }
        return static_cast<int32_t>(d);
    }
    return fallback;
}

inline float pack_to_float(mrb_value v, float fallback)
{
    if (mrb_integer_p(v)) {
        return static_cast<float>(mrb_integer(v));
    }
    if (mrb_float_p(v)) {
        double d = mrb_float(v);
        if (std::isnan(d)) {
            return fallback;
        }
        // Out-of-range values would be undefined as floats: clamp them.
        if (d > FLT_MAX) {
            return FLT_MAX;
        }
        if (d < -FLT_MAX) {
            return -FLT_MAX;
        }
        return static_cast<float>(d);
    }
    return fallback;
}
// Truthiness: 1 unless nil or false.
int32_t pack_to_flag(mrb_value v);
// The alpha gate: nil passes (alpha 255), a number passes when its int conversion
// is not 0, anything else does not. *alpha receives the alpha to write.
bool pack_alpha_passes(mrb_value a, int32_t *alpha);

int threadstream_pack_ruby_int(threadstream *s, mrb_value v);
int threadstream_pack_ruby_float(threadstream *s, mrb_value v);
int threadstream_pack_ruby_int_or_default(threadstream *s, mrb_value v, int32_t fallback);
int threadstream_pack_ruby_float_or_default(threadstream *s, mrb_value v, float fallback);
// A String's bytes; anything else (a missing String) the null string.
int threadstream_pack_ruby_string(threadstream *s, mrb_value str);
int threadstream_pack_ruby_string_or_default(threadstream *s, mrb_value str, const char *text);
int threadstream_pack_c_string(threadstream *s, const char *text);

// --- Texture atlas ----------------------------------------------------------
struct texture_atlas_value {
    int found;
    texture_atlas_variant variants[texture_atlas_variant_count];
};
// out->found = 1 and the eight variants when path_value is a String the atlas
// table holds; Symbols, nil and other values are not looked up.
void get_texture_atlas_value(texture_atlas_value *out, mrb_value path_value);
// The render context's texture scale percent (100 without a render context).
int pack_texture_scale_percent();

// --- Packers ----------------------------------------------------------------
// Each appends one record or nothing and returns 1 when it wrote one. A packer that
// reads attributes through method calls stops at the first exception: nothing is
// written and the exception stays in mrb->exc for the caller to report (outside a
// script frame) or propagates (inside one).

int threadstream_pack_sprite(threadstream *s, const texture_atlas_value *atlas_entry, int texture_scale_percent,
                             mrb_state *mrb, mrb_value x, mrb_value y, mrb_value w, mrb_value h, mrb_value path,
                             mrb_value angle, mrb_value a, mrb_value r, mrb_value g, mrb_value b, mrb_value tile_x,
                             mrb_value tile_y, mrb_value tile_w, mrb_value tile_h, bool flip_horizontally,
                             bool flip_vertically, mrb_value angle_anchor_x, mrb_value angle_anchor_y,
                             mrb_value source_x, mrb_value source_y, mrb_value source_w, mrb_value source_h,
                             mrb_value blendmode_enum, mrb_value anchor_x, mrb_value anchor_y);
int threadstream_pack_sprite_hash(mrb_state *mrb, mrb_value hash);
int threadstream_pack_sprite_object(mrb_state *mrb, mrb_value obj);
int threadstream_pack_sprite_strict_entity(mrb_state *mrb, mrb_value entity);

// Three-dimensional variants: z, angle_x and angle_y from the primitive, no atlas
// substitution (texture scale 100), anchors 0.0.
int threadstream_pack_sprite_vr(threadstream *s, mrb_state *mrb, mrb_value x, mrb_value y, mrb_value z, mrb_value w,
                                mrb_value h, mrb_value path, mrb_value angle_x, mrb_value angle_y, mrb_value angle,
                                mrb_value a, mrb_value r, mrb_value g, mrb_value b, mrb_value tile_x,
                                mrb_value tile_y, mrb_value tile_w, mrb_value tile_h, bool flip_horizontally,
                                bool flip_vertically, mrb_value angle_anchor_x, mrb_value angle_anchor_y,
                                mrb_value source_x, mrb_value source_y, mrb_value source_w, mrb_value source_h,
                                mrb_value blendmode_enum);
int threadstream_pack_sprite_hash_vr(mrb_state *mrb, mrb_value hash);
int threadstream_pack_sprite_object_vr(mrb_state *mrb, mrb_value obj);

// Triangles are not drawn by this system: these accept their input and write nothing.
int threadstream_pack_triangle(threadstream *s, mrb_state *mrb);
int threadstream_pack_triangle_vr(threadstream *s, mrb_state *mrb);

int thread_stream_pack_label(threadstream *s, mrb_state *mrb, mrb_value x, mrb_value y, mrb_value z, mrb_value text,
                             mrb_value font, mrb_value size_enum, mrb_value alignment_enum, mrb_value r, mrb_value g,
                             mrb_value b, mrb_value a, mrb_value vertical_alignment_enum, mrb_value blendmode_enum,
                             mrb_value size_px, mrb_value anchor_x, mrb_value anchor_y);
int threadstream_pack_label_hash(mrb_state *mrb, mrb_value hash);
int threadstream_pack_label_object(mrb_state *mrb, mrb_value obj);

// No alpha gate (FFI::Draw applies one of its own). Without y2 the end point is
// (x + w, y + h).
int threadstream_pack_line(threadstream *s, mrb_state *mrb, mrb_value x, mrb_value y, mrb_value w, mrb_value h,
                           mrb_value x2, mrb_value y2, mrb_value r, mrb_value g, mrb_value b, mrb_value a,
                           mrb_value blendmode);
// A line with width and cap (a width of 1 and no cap write the plain line record).
int threadstream_pack_line_with_width(threadstream *s, mrb_state *mrb, mrb_value x, mrb_value y, mrb_value x2,
                                      mrb_value y2, mrb_value r, mrb_value g, mrb_value b, mrb_value a,
                                      mrb_value blendmode, mrb_value width, mrb_value cap);
int threadstream_pack_line_hash(mrb_state *mrb, mrb_value hash);
int threadstream_pack_line_object(mrb_state *mrb, mrb_value obj);

// Solids and borders share one layout; both apply the alpha gate.
int threadstream_pack_solid(threadstream *s, mrb_state *mrb, mrb_value x, mrb_value y, mrb_value w, mrb_value h,
                            mrb_value r, mrb_value g, mrb_value b, mrb_value a, mrb_value blendmode,
                            mrb_value anchor_x, mrb_value anchor_y);
int threadstream_pack_border(threadstream *s, mrb_state *mrb, mrb_value x, mrb_value y, mrb_value w, mrb_value h,
                             mrb_value r, mrb_value g, mrb_value b, mrb_value a, mrb_value blendmode,
                             mrb_value anchor_x = mrb_nil_value(), mrb_value anchor_y = mrb_nil_value());
int threadstream_pack_border_hash(mrb_state *mrb, mrb_value hash);
int threadstream_pack_border_object(mrb_state *mrb, mrb_value obj);

// Solids and borders with corner_radius: a radius of nil or 0 writes the plain
// record; any other must be a finite number of 0 or more (else nothing is written
// and the fault is logged once).
int threadstream_pack_rounded_rect(threadstream *s, mrb_state *mrb, bool border, mrb_value x, mrb_value y,
                                   mrb_value w, mrb_value h, mrb_value r, mrb_value g, mrb_value b, mrb_value a,
                                   mrb_value blendmode, mrb_value anchor_x, mrb_value anchor_y,
                                   mrb_value corner_radius);

// Circles (x, y, radius, radius_y, start_angle, end_angle, filled, thickness,
// r, g, b, a, blendmode_enum, clip_rect) and polygons (points, filled,
// thickness, the colour, blendmode_enum, clip_rect). Behind the alpha gate;
// unusable values (a radius that is not a finite number of 0 or more, points
// that are not pairs of finite numbers, fewer than three points or all on one
// line, more than record_polygon_max_points) write nothing and are logged once
// per kind of fault.
int threadstream_pack_circle_hash(mrb_state *mrb, mrb_value hash);
int threadstream_pack_circle_object(mrb_state *mrb, mrb_value obj);
int threadstream_pack_polygon_hash(mrb_state *mrb, mrb_value hash);
int threadstream_pack_polygon_object(mrb_state *mrb, mrb_value obj);

// --- Camera and clips ---------------------------------------------------------
// A pass's camera (a Hash or object answering x, y, zoom, angle; nil for none):
// writes the camera record and answers 1, answers 0 for none, and -1 when its
// values are unusable (logged once; nothing written).
int threadstream_pack_camera(threadstream *s, mrb_state *mrb, mrb_value camera);
// Writes the record that ends the camera: what follows is drawn as it is.
void threadstream_pack_camera_end(threadstream *s);
// A clip rectangle (a Hash or object answering x, y, w, h, or an Array of the
// four; nil for none) of the pass or of the next primitive: 1 written, 0 none,
// -1 unusable (a missing or non-finite value, a size of 0 or less; logged once).
// An unusable pass clip is written as an empty one, so the pass shows nothing.
int threadstream_pack_clip(threadstream *s, mrb_state *mrb, int32_t scope, mrb_value clip);
void threadstream_pack_clip_end(threadstream *s, int32_t scope);

// Faults in primitives that draw nothing, each logged once (until
// pack_sink_reset).
enum pack_fault : int {
    fault_radius, fault_thickness, fault_angle, fault_line_width, fault_line_cap, fault_corner_radius,
    fault_points_count, fault_points_degenerate, fault_point_value, fault_clip, fault_camera, fault_count
};
void pack_fault_warn(pack_fault kind, const char *format, ...) SDL_PRINTF_VARARG_FUNC(2);

// The a11ys record from an Array of Hashes; elements that are not Hashes are left out.
int threadstream_pack_a11ys(threadstream *s, mrb_state *mrb, mrb_value entries);
