// The sprite record: the core writer with atlas substitution, and its readers for
// Hashes (one walk over the keys), plain objects (method calls), strict entities
// (instance variables) and the three-dimensional variants.
#include "stream/pack.h"
#include "stream/pack_attrs.h"

#include <SDL.h>
#include <mruby/string.h>
#include <mruby/variable.h>

#include "stream/records.h"
#include "stream/threadstream.h"

namespace {

// This texture scale percent goes into the record whenever the path does not come from an atlas
// variant.
constexpr int sprite_default_texture_scale = 100;

// bytes need not be NUL-terminated: length carries the byte count written to the stream.
struct SpritePath {
    const char *bytes;
    uint32_t length;
    int32_t texture_scale;
};

// The atlas variant for a texture scale percent: the listed scale itself, else the
// largest listed scale below it.
int variant_index(int percent)
{
    // The loop keeps the last index, in list order, whose scale is at or below percent, and falls
    // back to index 0 when none is. For example, with listed scales 100, 200 and 400, percent 300
    // gives index 1 and percent 50 gives index 0.
    int index = 0;
    for (int i = 0; i < texture_atlas_variant_count; i++) {
        if (texture_atlas_scales[i] <= percent) {
            index = i;
        }
    }
    return index;
}

// A String path is replaced by the atlas variant's path and scale when the atlas entry was found
// and that variant has a path. Otherwise the String's own bytes are used with scale 100. A Symbol
// yields its name. Any other value, or a Symbol without a name, yields "pixel".
SpritePath sprite_path(mrb_state *mrb, mrb_value path, const texture_atlas_value *atlas, int percent)
{
    if (mrb_string_p(path)) {
        if (atlas && atlas->found) {
            const texture_atlas_variant &variant = atlas->variants[variant_index(percent)];
            if (variant.path) {
                // Variant paths are C strings, so their length comes from SDL_strlen.
                return {variant.path, static_cast<uint32_t>(SDL_strlen(variant.path)), variant.scale_enum};
            }
        }
        // Interpreter string bytes need not end at their length, so the length travels with the
        // pointer.
        return {RSTRING_PTR(path), static_cast<uint32_t>(RSTRING_LEN(path)), sprite_default_texture_scale};
    }
    if (mrb_symbol_p(path)) {
        mrb_int length = 0;
        const char *name = mrb_sym_name_len(mrb, mrb_symbol(path), &length);
        if (name) {
            return {name, static_cast<uint32_t>(length), sprite_default_texture_scale};
        }
    }
    return {"pixel", 5, sprite_default_texture_scale};
}

// Writes the 29 fields from attribute-indexed values: the path, then the fixed
// fields as one block. vr takes z and the two angle axes from the primitive and
// leaves the anchors at 0.
int write_sprite(threadstream *s, mrb_state *mrb, const mrb_value *v, bool flip_h, bool flip_v,
                 const texture_atlas_value *atlas, int percent, bool vr)
{
    int32_t alpha = 0;
    if (!s || !pack_alpha_passes(v[attr_a], &alpha)) {
        return 0;
    }
    // 3D sprites pass no atlas, so their path is never substituted.
    const SpritePath path = sprite_path(mrb, v[attr_path], vr ? nullptr : atlas, percent);
    // Each field goes through pack_to_float or pack_to_int with the fallback given on its line.
    const auto value = [v](int attr, float fallback) { return pack_to_float(v[attr], fallback); };
    const auto integer = [v](int attr, int32_t fallback) { return pack_to_int(v[attr], fallback); };
    sprite_record f;
    f.x = value(attr_x, 0.0f);
    f.y = value(attr_y, 0.0f);
    f.z = vr ? value(attr_z, 0.0f) : 0.0f;
    f.w = value(attr_w, 0.0f);
    f.h = value(attr_h, 0.0f);
    f.angle_x = vr ? value(attr_angle_x, 0.0f) : 0.0f;
    f.angle_y = vr ? value(attr_angle_y, 0.0f) : 0.0f;
    f.angle = value(attr_angle, 0.0f);
    // Colour channels fall back to 255 when missing, while alpha comes from the gate.
    f.r = integer(attr_r, 255);
    f.g = integer(attr_g, 255);
    f.b = integer(attr_b, 255);
    f.a = alpha;
    f.tile_x = value(attr_tile_x, 0.0f);
    f.tile_y = value(attr_tile_y, 0.0f);
    f.tile_w = value(attr_tile_w, -1.0f);
    f.tile_h = value(attr_tile_h, -1.0f);
    f.source_x = value(attr_source_x, 0.0f);
    f.source_y = value(attr_source_y, 0.0f);
    f.source_w = value(attr_source_w, -1.0f);
    f.source_h = value(attr_source_h, -1.0f);
    // The flips arrive as bools from the caller, who has already tested the script values.
    f.flip_horizontally = flip_h ? 1 : 0;
    f.flip_vertically = flip_v ? 1 : 0;
    f.angle_anchor_x = value(attr_angle_anchor_x, 0.5f);
    f.angle_anchor_y = value(attr_angle_anchor_y, 0.5f);
    f.blendmode = integer(attr_blendmode_enum, 1);
    // This is the chosen variant's scale_enum when the atlas substituted the path, and 100
    // otherwise.
    f.texture_scale = path.texture_scale;
    f.anchor_x = vr ? 0.0f : value(attr_anchor_x, 0.0f);
    f.anchor_y = vr ? 0.0f : value(attr_anchor_y, 0.0f);
    // The clip is written before the record code so that it applies to this sprite; a negative
    // result abandons the sprite.
    const int clip = threadstream_pack_clip(s, mrb, clip_scope_primitive, v[attr_clip_rect]);
    if (clip < 0) {
        return 0;
    }
    // The layout is the code, the path buffer, then the 28 fields of sprite_record as one block;
    // with the path that makes the 29 fields of record_sprite_fields.
    threadstream_pack_int(s, record_sprite);
    threadstream_pack_buffer(s, path.bytes, path.length);
    threadstream_pack_bytes(s, &f, sizeof f);
    // The primitive clip is closed right after the sprite so that it does not carry onto later
    // primitives.
    if (clip) {
        threadstream_pack_clip_end(s, clip_scope_primitive);
    }
    return s->error ? 0 : 1;
}

int pack_collected(mrb_state *mrb, const pack_values &values, bool vr)
{
    int32_t alpha = 0;
    if (!pack_alpha_passes(values.v[attr_a], &alpha)) {
        return 0;  // before any lookup: a transparent primitive costs nothing
    }
    texture_atlas_value atlas;
    atlas.found = 0;
    // Only 2D sprites look up the atlas; with found left at 0, sprite_path keeps the given path.
    if (!vr) {
        get_texture_atlas_value(&atlas, values.v[attr_path]);
    }
    // The record goes to pack_primitive_stream, which outside a pass is the side buffer. The
    // texture scale percent comes from the render context, and each flip is set when its value is
    // truthy.
    return write_sprite(pack_primitive_stream(), mrb, values.v, mrb_test(values.v[attr_flip_horizontally]),
                        mrb_test(values.v[attr_flip_vertically]), &atlas, pack_texture_scale_percent(), vr);
}

int pack_hash(mrb_state *mrb, mrb_value hash, bool vr)
{
    if (!mrb_hash_p(hash)) {
        return 0;
    }
    pack_values values;
    // pack_collect_hash fills values in one walk over the Hash's keys.
    pack_collect_hash(mrb, hash, values);
    if (!mrb_nil_p(values.v[attr_source_x3])) {
        return 0;  // a triangle: not drawn by this system
    }
    return pack_collected(mrb, values, vr);
}

int pack_object(mrb_state *mrb, mrb_value obj, bool vr)
{
    if (pack_drew_itself(mrb, obj)) {
        return 0;
    }
    pack_values values;
    // Only w, h and path are fetched first, so a triangle is rejected before the other accessors
    // are called.
    if (!pack_call_attributes(mrb, obj, {attr_w, attr_h, attr_path}, values)) {
        return 0;
    }
    if (mrb_nil_p(values.v[attr_w]) && mrb_nil_p(values.v[attr_h])) {
        return 0;  // a triangle
    }
    // The remaining 23 attributes are fetched in a second call; if any fetch fails, the sprite is
    // skipped.
    if (!pack_call_attributes(mrb, obj,
                              {attr_x, attr_y, attr_angle, attr_a, attr_r, attr_g, attr_b, attr_tile_x, attr_tile_y,
                               attr_tile_w, attr_tile_h, attr_flip_horizontally, attr_flip_vertically,
                               attr_angle_anchor_x, attr_angle_anchor_y, attr_source_x, attr_source_y,
                               attr_source_w, attr_source_h, attr_blendmode_enum, attr_anchor_x, attr_anchor_y,
                               attr_clip_rect},
                              values)) {
        return 0;
    }
    // Only 3D sprites also fetch z and the two angle axes.
    if (vr && !pack_call_attributes(mrb, obj, {attr_z, attr_angle_x, attr_angle_y}, values)) {
        return 0;
    }
    return pack_collected(mrb, values, vr);
}

} // namespace

int threadstream_pack_sprite(threadstream *s, const texture_atlas_value *atlas_entry, int texture_scale_percent,
                             mrb_state *mrb, mrb_value x, mrb_value y, mrb_value w, mrb_value h, mrb_value path,
                             mrb_value angle, mrb_value a, mrb_value r, mrb_value g, mrb_value b, mrb_value tile_x,
                             mrb_value tile_y, mrb_value tile_w, mrb_value tile_h, bool flip_horizontally,
                             bool flip_vertically, mrb_value angle_anchor_x, mrb_value angle_anchor_y,
                             mrb_value source_x, mrb_value source_y, mrb_value source_w, mrb_value source_h,
                             mrb_value blendmode_enum, mrb_value anchor_x, mrb_value anchor_y)
{
    // The arguments are laid into an attribute-indexed array so that write_sprite serves both the
    // argument and the collected forms. This form writes to the caller's s with the caller's atlas
    // entry and percent.
    pack_values values;
    mrb_value *v = values.v;
    v[attr_x] = x, v[attr_y] = y, v[attr_w] = w, v[attr_h] = h, v[attr_path] = path, v[attr_angle] = angle;
    v[attr_a] = a, v[attr_r] = r, v[attr_g] = g, v[attr_b] = b;
    v[attr_tile_x] = tile_x, v[attr_tile_y] = tile_y, v[attr_tile_w] = tile_w, v[attr_tile_h] = tile_h;
    v[attr_angle_anchor_x] = angle_anchor_x, v[attr_angle_anchor_y] = angle_anchor_y;
    v[attr_source_x] = source_x, v[attr_source_y] = source_y, v[attr_source_w] = source_w;
    v[attr_source_h] = source_h, v[attr_blendmode_enum] = blendmode_enum;
    v[attr_anchor_x] = anchor_x, v[attr_anchor_y] = anchor_y;
    return write_sprite(s, mrb, v, flip_horizontally, flip_vertically, atlas_entry, texture_scale_percent, false);
}

int threadstream_pack_sprite_hash(mrb_state *mrb, mrb_value hash)
{
    return pack_hash(mrb, hash, false);
}

int threadstream_pack_sprite_object(mrb_state *mrb, mrb_value obj)
{
    return pack_object(mrb, obj, false);
}

int threadstream_pack_sprite_strict_entity(mrb_state *mrb, mrb_value entity)
{
    // Strict entities are read through their "@" instance variables; a set @source_x3 marks a
    // triangle, which is skipped.
    if (!mrb_nil_p(mrb_iv_get(mrb, entity, pack_sym.ivar[attr_source_x3]))) {
        return 0;  // a triangle
    }
    pack_values values;
    for (int attr : {attr_path, attr_x, attr_y, attr_w, attr_h, attr_angle, attr_a, attr_r, attr_g, attr_b,
                     attr_tile_x, attr_tile_y, attr_tile_w, attr_tile_h, attr_flip_horizontally,
                     attr_flip_vertically, attr_angle_anchor_x, attr_angle_anchor_y, attr_source_x, attr_source_y,
                     attr_source_w, attr_source_h, attr_blendmode_enum, attr_anchor_x, attr_anchor_y,
                     attr_clip_rect}) {
        values.v[attr] = mrb_iv_get(mrb, entity, pack_sym.ivar[attr]);
    }
    // Strict entities always go through the 2D path, with the atlas lookup included.
    return pack_collected(mrb, values, false);
}

int threadstream_pack_sprite_vr(threadstream *s, mrb_state *mrb, mrb_value x, mrb_value y, mrb_value z, mrb_value w,
                                mrb_value h, mrb_value path, mrb_value angle_x, mrb_value angle_y, mrb_value angle,
                                mrb_value a, mrb_value r, mrb_value g, mrb_value b, mrb_value tile_x,
                                mrb_value tile_y, mrb_value tile_w, mrb_value tile_h, bool flip_horizontally,
                                bool flip_vertically, mrb_value angle_anchor_x, mrb_value angle_anchor_y,
                                mrb_value source_x, mrb_value source_y, mrb_value source_w, mrb_value source_h,
                                mrb_value blendmode_enum)
{
    pack_values values;
    mrb_value *v = values.v;
    v[attr_x] = x, v[attr_y] = y, v[attr_z] = z, v[attr_w] = w, v[attr_h] = h, v[attr_path] = path;
    v[attr_angle_x] = angle_x, v[attr_angle_y] = angle_y, v[attr_angle] = angle;
    v[attr_a] = a, v[attr_r] = r, v[attr_g] = g, v[attr_b] = b;
    v[attr_tile_x] = tile_x, v[attr_tile_y] = tile_y, v[attr_tile_w] = tile_w, v[attr_tile_h] = tile_h;
    v[attr_angle_anchor_x] = angle_anchor_x, v[attr_angle_anchor_y] = angle_anchor_y;
    v[attr_source_x] = source_x, v[attr_source_y] = source_y, v[attr_source_w] = source_w;
    v[attr_source_h] = source_h, v[attr_blendmode_enum] = blendmode_enum;
    // The 3D form uses no atlas and a fixed percent of 100, and write_sprite sets its anchors to
    // 0.
    return write_sprite(s, mrb, v, flip_horizontally, flip_vertically, nullptr, 100, true);
}

int threadstream_pack_sprite_hash_vr(mrb_state *mrb, mrb_value hash)
{
    return pack_hash(mrb, hash, true);
}

int threadstream_pack_sprite_object_vr(mrb_state *mrb, mrb_value obj)
{
    return pack_object(mrb, obj, true);
}

int threadstream_pack_triangle(threadstream *, mrb_state *)
{
    // Triangles write nothing and always report 0.
    return 0;
}

int threadstream_pack_triangle_vr(threadstream *, mrb_state *)
{
    // The 3D triangle form likewise writes nothing and returns 0.
    return 0;
}
