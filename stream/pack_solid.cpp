// Solid and border records: one layout of 12 fields, both behind the alpha gate.
// Solids come only from FFI::Draw (and the tick's letterbox); borders also from
// Hashes and plain objects.
#include "stream/pack.h"
#include "stream/pack_attrs.h"

#include "stream/records.h"
#include "stream/threadstream.h"

namespace {

// Writes the record code and then the 12 rect_record fields one at a time: x, y, a z of 0, w, h,
// r, g, b, the gated alpha, the blendmode (1 when missing) and the two anchors. It returns 0 with
// nothing written when s is null or the alpha gate fails, and 0 after writing when the stream
// reports an error.
int write_rect(threadstream *s, int32_t code, mrb_value x, mrb_value y, mrb_value w, mrb_value h, mrb_value r,
               mrb_value g, mrb_value b, mrb_value a, mrb_value blendmode, mrb_value anchor_x, mrb_value anchor_y)
{
    int32_t alpha = 0;
    // The gate runs before any write, so a transparent or non-numeric alpha leaves no partial
    // record behind. For example, a = 0 writes nothing, while a = nil passes with alpha 255.
    if (!s || !pack_alpha_passes(a, &alpha)) {
        return 0;
    }
    threadstream_pack_int(s, code);
    threadstream_pack_ruby_float(s, x);
    threadstream_pack_ruby_float(s, y);
    // This is the z slot of rect_record; solids and borders packed here always carry 0.
    threadstream_pack_float(s, 0.0f);
    threadstream_pack_ruby_float(s, w);
    threadstream_pack_ruby_float(s, h);
    threadstream_pack_ruby_int(s, r);
    threadstream_pack_ruby_int(s, g);
    threadstream_pack_ruby_int(s, b);
    // The value written is the one produced by the gate, not a itself, so a nil alpha reaches the
    // stream as 255.
    threadstream_pack_int(s, alpha);
    threadstream_pack_ruby_int_or_default(s, blendmode, 1);
    threadstream_pack_ruby_float(s, anchor_x);
    threadstream_pack_ruby_float(s, anchor_y);
    // A failed write at any of the 13 writes above marks s->error, so one check at the end covers
    // them all.
    return s->error ? 0 : 1;
}

// Shared by the Hash and object border readers. It writes through threadstream_pack_rounded_rect,
// so these borders carry corner_radius and nil anchors instead of becoming plain record_border
// records.
int pack_values_as_border(mrb_state *mrb, const pack_values &values)
{
    int32_t alpha = 0;
    if (!pack_alpha_passes(values.v[attr_a], &alpha)) {
        return 0;
    }
    const mrb_value *v = values.v;
    // This is null when no frame stream is current. Outside a pass it is the side buffer that the
    // frame later copies into the screen pass.
    threadstream *s = pack_primitive_stream();
    const int clip = threadstream_pack_clip(s, mrb, clip_scope_primitive, v[attr_clip_rect]);
    // A negative clip result abandons the border before its record is written.
    if (clip < 0) {
        return 0;
    }
    const int written = threadstream_pack_rounded_rect(s, mrb, true, v[attr_x], v[attr_y], v[attr_w], v[attr_h],
                                                       v[attr_r], v[attr_g], v[attr_b], v[attr_a],
                                                       v[attr_blendmode_enum], mrb_nil_value(), mrb_nil_value(),
                                                       v[attr_corner_radius]);
    // A primitive clip holds until the next primitive clip, so it is closed here even when the
    // rectangle was not written; otherwise it would clip the primitives that follow.
    if (clip) {
        threadstream_pack_clip_end(s, clip_scope_primitive);
    }
    return written;
}

} // namespace

// Solid and border records share one layout, and only the record code differs. Both take the
// caller's stream s and ignore mrb.
int threadstream_pack_solid(threadstream *s, mrb_state *, mrb_value x, mrb_value y, mrb_value w, mrb_value h,
                            mrb_value r, mrb_value g, mrb_value b, mrb_value a, mrb_value blendmode,
                            mrb_value anchor_x, mrb_value anchor_y)
{
    return write_rect(s, record_solid, x, y, w, h, r, g, b, a, blendmode, anchor_x, anchor_y);
}

int threadstream_pack_border(threadstream *s, mrb_state *, mrb_value x, mrb_value y, mrb_value w, mrb_value h,
                             mrb_value r, mrb_value g, mrb_value b, mrb_value a, mrb_value blendmode,
                             mrb_value anchor_x, mrb_value anchor_y)
{
    return write_rect(s, record_border, x, y, w, h, r, g, b, a, blendmode, anchor_x, anchor_y);
}

int threadstream_pack_border_hash(mrb_state *mrb, mrb_value hash)
{
    // Anything other than a Hash is skipped and returns 0.
    if (!mrb_hash_p(hash)) {
        return 0;
    }
    pack_values values;
    pack_fetch_hash(mrb, hash,
                    {attr_x, attr_y, attr_w, attr_h, attr_r, attr_g, attr_b, attr_a, attr_blendmode_enum,
                     attr_corner_radius, attr_clip_rect},
                    values);
    return pack_values_as_border(mrb, values);
}

int threadstream_pack_border_object(mrb_state *mrb, mrb_value obj)
{
    if (pack_drew_itself(mrb, obj)) {
        return 0;
    }
    pack_values values;
    // If any attribute fetch fails, nothing is written and 0 is returned.
    if (!pack_call_attributes(mrb, obj,
                              {attr_x, attr_y, attr_w, attr_h, attr_r, attr_g, attr_b, attr_a, attr_blendmode_enum,
                               attr_corner_radius, attr_clip_rect},
                              values)) {
        return 0;
    }
    return pack_values_as_border(mrb, values);
}
