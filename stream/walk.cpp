#include "stream/walk.h"

#include <SDL.h>
#include <mruby/array.h>
#include <mruby/hash.h>
#include <mruby/string.h>
#include <mruby/variable.h>

#include "common/game_context.h"
#include "config/metadata.h"
#include "render/render_context.h"
#include "script/script.h"
#include "stream/ffi_draw.h"
#include "stream/pack.h"
#include "stream/records.h"
#include "stream/threadstream.h"

namespace {

// How a pass collection's elements reach the stream.
enum class CollectionKind { solids, sprites, primitives, circles, polygons, labels, lines, borders, debug };

// World collections are drawn under the pass's camera; the rest (the HUD, debug
// and the engine's overlay) as they are.
struct Collection {
    const char *name;
    CollectionKind kind;
    bool world;
};

constexpr Collection collections[] = {
    {"solids", CollectionKind::solids, true},         {"static_solids", CollectionKind::solids, true},
    {"sprites", CollectionKind::sprites, true},       {"static_sprites", CollectionKind::sprites, true},
    {"primitives", CollectionKind::primitives, true}, {"static_primitives", CollectionKind::primitives, true},
    {"circles", CollectionKind::circles, true},       {"static_circles", CollectionKind::circles, true},
    {"polygons", CollectionKind::polygons, true},     {"static_polygons", CollectionKind::polygons, true},
    {"labels", CollectionKind::labels, true},         {"static_labels", CollectionKind::labels, true},
    {"lines", CollectionKind::lines, true},           {"static_lines", CollectionKind::lines, true},
    {"borders", CollectionKind::borders, true},       {"static_borders", CollectionKind::borders, true},
    {"hud", CollectionKind::primitives, false},       {"static_hud", CollectionKind::primitives, false},
    {"debug", CollectionKind::debug, false},          {"static_debug", CollectionKind::debug, false},
    // The engine's own overlay (the console): marked hashes, packed natively,
    // never clipped by the game's clip of the screen.
    {"reserved", CollectionKind::primitives, false},  {"static_reserved", CollectionKind::primitives, false},
};
constexpr int collection_count = sizeof collections / sizeof collections[0];
// The two reserved collections come last: a walk without the engine's overlay
// stops before them.
constexpr int game_collection_count = collection_count - 2;
mrb_sym collection_syms[collection_count];

int32_t array_int(mrb_value array, mrb_int index)
{
    if (!mrb_array_p(array) || index >= RARRAY_LEN(array)) {
        return 0;
    }
    return script_int32(mrb_ary_entry(array, index));
}

// The screen is cleared black in the letterbox case; the game area is this solid.
void write_letterbox(threadstream *stream, render_context *ctx, mrb_value background)
{
    float w = static_cast<float>(ctx->logical_width);
    float h = static_cast<float>(ctx->logical_height);
    float x = 0.0f, y = 0.0f;
    // The grid this frame is drawn with, not the one the render thread drew last:
    // it may be some frames behind.
    if (ffi_draw_grid_centred) {
        x = static_cast<float>(-(ctx->logical_width / 2));
        y = static_cast<float>(-(ctx->logical_height / 2));
    }
    threadstream_pack_int(stream, record_solid);
    threadstream_pack_float(stream, x);
    threadstream_pack_float(stream, y);
    threadstream_pack_float(stream, 0.0f);
    threadstream_pack_float(stream, w);
    threadstream_pack_float(stream, h);
    threadstream_pack_int(stream, array_int(background, 0));
    threadstream_pack_int(stream, array_int(background, 1));
    threadstream_pack_int(stream, array_int(background, 2));
    threadstream_pack_int(stream, 255);
    threadstream_pack_int(stream, 1);  // blend
    threadstream_pack_float(stream, 0.0f);
    threadstream_pack_float(stream, 0.0f);
}

// A native packer that read an object's attributes by method call, or an
// object's own draw_override, leaves an exception pending here. The runtime
// reports it like an exception in tick (once, and the game pauses until a
// reload, an unpause or a reset); drawing goes on with the next element.
void report_packer_exception(mrb_state *mrb, const char *what)
{
    if (!mrb->exc) {
        return;
    }
    mrb_sym report = mrb_intern_lit(mrb, "report_draw_exception");
    if (!mrb_respond_to(mrb, game.runtime, report)) {
        script_report_pending_exception(mrb, what);
        return;
    }
    mrb_value exception = mrb_obj_value(mrb->exc);
    mrb->exc = nullptr;
    script_runtime_call(report, {exception});
}

bool kind_of(mrb_state *mrb, mrb_value element, RClass *klass)
{
    return klass && mrb_obj_is_kind_of(mrb, element, klass);
}

// The Hash behind a Kor::OpenEntity, or nil.
mrb_value open_entity_hash(mrb_state *mrb, mrb_value element)
{
    mrb_value hash = mrb_iv_get(mrb, element, pack_sym.ivar_hash);
    return mrb_hash_p(hash) ? hash : mrb_nil_value();
}

// A Hash in a mixed collection names its kind by primitive_marker.
mrb_sym hash_marker(mrb_state *mrb, mrb_value hash)
{
    mrb_sym method = pack_sym.attr[attr_primitive_marker];
    mrb_value marker = mrb_respond_to(mrb, hash, method)
                           ? script_call(mrb, hash, method)
                           : mrb_hash_fetch(mrb, hash, mrb_symbol_value(method), mrb_nil_value());
    return mrb_symbol_p(marker) ? mrb_symbol(marker) : 0;
}

void draw_sprite_element(mrb_state *mrb, mrb_value element)
{
    if (mrb_hash_p(element)) {
        threadstream_pack_sprite_hash(mrb, element);
    } else if (kind_of(mrb, element, game.open_entity_class)) {
        mrb_value hash = open_entity_hash(mrb, element);
        if (mrb_hash_p(hash)) {
            threadstream_pack_sprite_hash(mrb, hash);
        }
    } else if (kind_of(mrb, element, game.strict_entity_class)) {
        threadstream_pack_sprite_strict_entity(mrb, element);
    } else if (mrb_array_p(element)) {
        script_runtime_call(script_sym.draw_sprite, {element});
    } else {
        threadstream_pack_sprite_object(mrb, element);
        report_packer_exception(mrb, "drawing a sprite");
    }
}

// Labels and lines: the same dispatch with their own packers and fallback.
void draw_label_or_line_element(mrb_state *mrb, mrb_value element, bool label)
{
    auto pack_hash = label ? threadstream_pack_label_hash : threadstream_pack_line_hash;
    if (mrb_hash_p(element)) {
        pack_hash(mrb, element);
    } else if (kind_of(mrb, element, game.open_entity_class)) {
        mrb_value hash = script_call(mrb, element, pack_sym.as_hash);
        if (mrb_hash_p(hash)) {
            pack_hash(mrb, hash);
        }
    } else if (mrb_array_p(element)) {
        script_runtime_call(label ? script_sym.draw_label : script_sym.draw_line, {element});
    } else {
        (label ? threadstream_pack_label_object : threadstream_pack_line_object)(mrb, element);
        report_packer_exception(mrb, label ? "drawing a label" : "drawing a line");
    }
}

// Circles and polygons: hashes and entities natively, objects by method call.
void draw_shape_element(mrb_state *mrb, mrb_value element, bool circle)
{
    auto pack_hash = circle ? threadstream_pack_circle_hash : threadstream_pack_polygon_hash;
    if (mrb_hash_p(element)) {
        pack_hash(mrb, element);
    } else if (kind_of(mrb, element, game.open_entity_class)) {
        mrb_value hash = open_entity_hash(mrb, element);
        if (mrb_hash_p(hash)) {
            pack_hash(mrb, hash);
        }
    } else {
        (circle ? threadstream_pack_circle_object : threadstream_pack_polygon_object)(mrb, element);
        report_packer_exception(mrb, circle ? "drawing a circle" : "drawing a polygon");
    }
}

void draw_primitive_element(mrb_state *mrb, mrb_value element)
{
    if (mrb_hash_p(element)) {
        mrb_sym marker = hash_marker(mrb, element);
        if (marker == pack_sym.marker_sprite) {
            threadstream_pack_sprite_hash(mrb, element);
        } else if (marker == pack_sym.marker_label) {
            threadstream_pack_label_hash(mrb, element);
        } else if (marker == pack_sym.marker_line) {
            threadstream_pack_line_hash(mrb, element);
        } else if (marker == pack_sym.marker_circle) {
            threadstream_pack_circle_hash(mrb, element);
        } else if (marker == pack_sym.marker_polygon) {
            threadstream_pack_polygon_hash(mrb, element);
        } else {
            script_runtime_call(script_sym.draw_primitive, {element});
        }
    } else if (mrb_respond_to(mrb, element, script_sym.draw_override)) {
        mrb_value ffi_draw = game.ffi_draw;
        mrb_funcall_argv(mrb, element, script_sym.draw_override, 1, &ffi_draw);
        report_packer_exception(mrb, "draw_override");
    } else {
        script_runtime_call(script_sym.draw_primitive, {element});
    }
}

void draw_element(mrb_state *mrb, CollectionKind kind, mrb_value element)
{
    switch (kind) {
    case CollectionKind::solids:
        script_runtime_call(script_sym.draw_solid, {element});
        break;
    case CollectionKind::borders:
        script_runtime_call(script_sym.draw_border, {element});
        break;
    case CollectionKind::debug:
        script_runtime_call(script_sym.draw_primitive, {element});
        break;
    case CollectionKind::sprites:
        draw_sprite_element(mrb, element);
        break;
    case CollectionKind::labels:
        draw_label_or_line_element(mrb, element, true);
        break;
    case CollectionKind::lines:
        draw_label_or_line_element(mrb, element, false);
        break;
    case CollectionKind::primitives:
        draw_primitive_element(mrb, element);
        break;
    case CollectionKind::circles:
    case CollectionKind::polygons:
        draw_shape_element(mrb, element, kind == CollectionKind::circles);
        break;
    }
}

// The pass's camera (attr -1) or clip_rect, nil when the pass has none.
mrb_value pass_attribute(mrb_state *mrb, mrb_value pass, int attr)
{
    const mrb_sym name = attr < 0 ? pack_sym.camera : pack_sym.attr[attr];
    return mrb_respond_to(mrb, pass, name) ? script_call(mrb, pass, name) : mrb_nil_value();
}

void write_pass(threadstream *stream, render_context *ctx, mrb_state *mrb, mrb_value pass, int walked_collections)
{
    mrb_value target = script_runtime_call(script_sym.target, {pass});
    mrb_value transient = script_runtime_call(script_sym.render_transient, {pass});
    mrb_value width = script_runtime_call(script_sym.render_width, {pass});
    mrb_value height = script_runtime_call(script_sym.render_height, {pass});
    mrb_value background = script_call(mrb, pass, script_sym.background_color);
    mrb_value clear = script_call(mrb, pass, script_sym.clear_before_render);

    bool letterbox = cvar_game_metadata_hd_letterbox == 1 && game.top_level_outputs_class &&
                     mrb_obj_is_kind_of(mrb, pass, game.top_level_outputs_class);
    if (letterbox) {
        for (int32_t v : {0, 0, 0, 255}) {
            threadstream_pack_int(stream, v);
        }
    } else {
        for (mrb_int i = 0; i < 4; i++) {
            threadstream_pack_int(stream, array_int(background, i));
        }
    }
    if (mrb_string_p(target)) {
        threadstream_pack_buffer(stream, RSTRING_PTR(target), static_cast<uint32_t>(RSTRING_LEN(target)));
    } else {
        threadstream_pack_int(stream, -1);
    }
    threadstream_pack_int(stream, script_int32(width));
    threadstream_pack_int(stream, script_int32(height));
    threadstream_pack_int(stream, mrb_test(transient) ? 1 : 0);
    threadstream_pack_int(stream, mrb_test(clear) ? 1 : 0);
    if (letterbox) {
        write_letterbox(stream, ctx, background);
    }

    // The game's clip of the whole pass, in the pass's own coordinates.
    const int pass_clip = threadstream_pack_clip(stream, mrb, clip_scope_pass, pass_attribute(mrb, pass, attr_clip_rect));

    pack_pass_begin();
    if (!mrb_string_p(target)) {
        pack_flush_stray_primitives(stream);  // drawn during tick, before the outputs
    }
    if (mrb_respond_to(mrb, game.runtime, script_sym.primitives)) {
        script_runtime_call(script_sym.primitives, {pass});
    } else {
        // The world collections come first: the camera's record before them and
        // its end after them; an unusable camera leaves them out.
        const int camera = threadstream_pack_camera(stream, mrb, pass_attribute(mrb, pass, -1));
        bool in_world = true;
        for (int c = 0; c < walked_collections; c++) {
            if (in_world && !collections[c].world) {
                in_world = false;
                if (camera > 0) {
                    threadstream_pack_camera_end(stream);
                }
            }
            if (collections[c].world && camera < 0) {
                continue;
            }
            if (pass_clip != 0 && c == game_collection_count) {
                threadstream_pack_clip_end(stream, clip_scope_pass);  // the overlay is never clipped
            }
            mrb_value elements = script_call(mrb, pass, collection_syms[c]);
            if (!mrb_array_p(elements)) {
                continue;
            }
            for (mrb_int i = 0; i < RARRAY_LEN(elements); i++) {
                int arena = mrb_gc_arena_save(mrb);
                mrb_value element = mrb_ary_ref(mrb, elements, i);
                if (!mrb_nil_p(element)) {
                    draw_element(mrb, collections[c].kind, element);
                }
                mrb_gc_arena_restore(mrb, arena);
            }
        }
    }
    pack_pass_end();
    threadstream_pack_int(stream, record_end_pass);
}

// Interning is a search of the interpreter's symbol table, which grows with the
// game (tens of microseconds per name in a large one): the names are interned
// once, and each frame only checks that every kept symbol still names its
// collection in this interpreter (a table read), as a new interpreter may sit
// at the address of an old one.
void intern_collection_names(mrb_state *mrb)
{
    for (int c = 0; c < collection_count; c++) {
        mrb_int length = 0;
        const char *name = collection_syms[c] ? mrb_sym_name_len(mrb, collection_syms[c], &length) : nullptr;
        const size_t expected = SDL_strlen(collections[c].name);
        if (!name || static_cast<size_t>(length) != expected || SDL_memcmp(name, collections[c].name, expected) != 0) {
            collection_syms[c] = mrb_intern_static(mrb, collections[c].name, expected);
        }
    }
}

} // namespace

bool walk_write_frame(threadstream *stream, render_context *ctx, mrb_state *mrb, bool with_overlay)
{
    const int walked_collections = with_overlay ? collection_count : game_collection_count;
    // Interned for the interpreter at hand (a static-name lookup, no allocation).
    if (!threadstream_ruby_ready(mrb)) {
        pack_intern_symbols(mrb);
    }
    intern_collection_names(mrb);
    threadstream_pack_int(stream, record_passes);
    mrb_value passes = script_runtime_call(script_sym.passes);
    mrb_int count = mrb_array_p(passes) ? RARRAY_LEN(passes) : 0;
    threadstream_pack_int(stream, static_cast<int32_t>(count));
    bool screenshot = mrb_test(script_runtime_call(script_sym.take_screenshot));
    threadstream_pack_int(stream, screenshot ? 1 : 0);
    for (mrb_int i = 0; i < count; i++) {
        write_pass(stream, ctx, mrb, mrb_ary_ref(mrb, passes, i), walked_collections);
    }
    pack_frame_end(stream);
    return screenshot;
}

