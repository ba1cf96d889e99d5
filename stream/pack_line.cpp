// The line record and its readers for Hashes and plain objects.
#include "stream/pack.h"
#include "stream/pack_attrs.h"

#include <mruby/string.h>

#include <cmath>

#include "stream/records.h"
#include "stream/threadstream.h"

namespace {

// A line with a width or a cap: the end point as for any line, the width a finite
// number of 0 or more (0 draws nothing), the cap :butt, :square or :round.
int write_thick_line(threadstream *s, mrb_state *mrb, const mrb_value *v)
{
    // The record is zeroed first, so any field not set below goes out as 0.
    thick_line_record f{};
    f.x = pack_to_float(v[attr_x], 0.0f);
    f.y = pack_to_float(v[attr_y], 0.0f);
    // With no y2, the end point is the start plus w and h: x 10 and w 5 give x2 15. x2 is read
    // only when y2 is given.
    if (mrb_nil_p(v[attr_y2])) {
        f.x2 = f.x + pack_to_float(v[attr_w], 0.0f);
        f.y2 = f.y + pack_to_float(v[attr_h], 0.0f);
    } else {
        f.x2 = pack_to_float(v[attr_x2], 0.0f);
        f.y2 = pack_to_float(v[attr_y2], 0.0f);
    }
    const mrb_value width = v[attr_width];
    // A missing width means 1. An Integer or Float is taken as it is. Any other value becomes NaN
    // so that it fails the range test below.
    const double given = mrb_nil_p(width)       ? 1.0
                         : mrb_integer_p(width) ? static_cast<double>(mrb_integer(width))
                         : mrb_float_p(width)   ? mrb_float(width)
                                                : NAN;
    // The test is a negated range so that NaN, which fails every comparison, also warns. For
    // example, -1, an infinity and a String are refused, while 0 and 2.5 pass.
    if (!(given >= 0.0 && given <= FLT_MAX)) {
        pack_fault_warn(fault_line_width,
                        "* WARNING: A line's ~width~ must be a finite number of 0 or more (it was %g); such lines "
                        "are not drawn.\n(This warning is shown once.)",
                        given);
        return 0;
    }
    f.width = static_cast<float>(given);
    const mrb_value cap = v[attr_cap];
    mrb_sym name = 0;
    if (mrb_symbol_p(cap)) {
        name = mrb_symbol(cap);
    } else if (mrb_string_p(cap)) {
        // mrb_intern_check_str creates no symbol. A String that names no existing symbol gives 0,
        // which matches no cap and so warns.
        name = mrb_intern_check_str(mrb, cap);
    }
    if (mrb_nil_p(cap) || name == pack_sym.cap_butt) {
        f.cap = cap_butt;
    } else if (name == pack_sym.cap_square) {
        f.cap = cap_square;
    } else if (name == pack_sym.cap_round) {
        f.cap = cap_round;
    } else {
        pack_fault_warn(fault_line_cap,
                        "* WARNING: A line's ~cap~ is :butt, :square or :round; lines with any other cap are not "
                        "drawn.\n(This warning is shown once.)");
        return 0;
    }
    // Width 0 is dropped only after the cap check, so a bad cap still warns on a zero-width line.
    if (f.width == 0.0f) {
        return 0;
    }
    f.r = pack_to_int(v[attr_r], 0);
    f.g = pack_to_int(v[attr_g], 0);
    f.b = pack_to_int(v[attr_b], 0);
    // The defaults match the plain line: alpha 255 and blend mode 1.
    f.a = pack_to_int(v[attr_a], 255);
    f.blendmode = pack_to_int(v[attr_blendmode_enum], 1);
    threadstream_pack_int(s, record_thick_line);
    // The struct is copied as raw bytes, so its layout is the layout of the record_thick_line
    // payload.
    threadstream_pack_bytes(s, &f, sizeof f);
    return s->error ? 0 : 1;
}

// The plain line record, or the one with a width.
int write_line(threadstream *s, mrb_state *mrb, const mrb_value *v)
{
    // Width 1 without a cap is the plain line of old, pixel for pixel.
    const bool plain = mrb_nil_p(v[attr_cap]) && (mrb_nil_p(v[attr_width]) || pack_to_float(v[attr_width], 0) == 1.0f);
    // A numeric width of exactly 1 counts as plain too, so width: 1 and no width both give the
    // same record_line.
    if (plain) {
        return threadstream_pack_line(s, mrb, v[attr_x], v[attr_y], v[attr_w], v[attr_h], v[attr_x2], v[attr_y2],
                                      v[attr_r], v[attr_g], v[attr_b], v[attr_a], v[attr_blendmode_enum]);
    }
    return write_thick_line(s, mrb, v);
}

// Shared by the Hash and object readers: opens the optional clip, writes the plain or thick line
// and closes the clip.
int pack_values_as_line(mrb_state *mrb, const pack_values &values)
{
    const mrb_value *v = values.v;
    threadstream *s = pack_primitive_stream();
    // The stream is checked before the clip, so no clip record is attempted without a stream.
    if (!s) {
        return 0;
    }
    const int clip = threadstream_pack_clip(s, mrb, clip_scope_primitive, v[attr_clip_rect]);
    if (clip < 0) {
        return 0;
    }
    const int written = write_line(s, mrb, v);
    // The clip is closed even when write_line wrote nothing, such as after a width or cap warning,
    // so the clip pair stays balanced.
    if (clip) {
        threadstream_pack_clip_end(s, clip_scope_primitive);
    }
    return written;
}

} // namespace

// Writes record_line as start x and y, a z of 0, end x and y, then the colour, with alpha
// defaulting to 255 and blend mode to 1. The mrb_state is unused.
int threadstream_pack_line(threadstream *s, mrb_state *, mrb_value x, mrb_value y, mrb_value w, mrb_value h,
                           mrb_value x2, mrb_value y2, mrb_value r, mrb_value g, mrb_value b, mrb_value a,
                           mrb_value blendmode)
{
    if (!s) {
        return 0;
    }
    float start_x = pack_to_float(x, 0.0f);
    float start_y = pack_to_float(y, 0.0f);
    float end_x, end_y;
    if (mrb_nil_p(y2)) {
        // Computed natively: no script objects for the end point.
        end_x = start_x + pack_to_float(w, 0.0f);
        end_y = start_y + pack_to_float(h, 0.0f);
    } else {
        end_x = pack_to_float(x2, 0.0f);
        end_y = pack_to_float(y2, 0.0f);
    }
    threadstream_pack_int(s, record_line);
    threadstream_pack_float(s, start_x);
    threadstream_pack_float(s, start_y);
    // This z slot is always 0.0 for lines; it keeps the start point's position in the record's
    // field order.
    threadstream_pack_float(s, 0.0f);
    threadstream_pack_float(s, end_x);
    threadstream_pack_float(s, end_y);
    threadstream_pack_ruby_int(s, r);
    threadstream_pack_ruby_int(s, g);
    threadstream_pack_ruby_int(s, b);
    threadstream_pack_ruby_int_or_default(s, a, 255);
    threadstream_pack_ruby_int_or_default(s, blendmode, 1);
    return s->error ? 0 : 1;
}

// Puts the loose arguments into a pack_values and runs write_line. The plain or thick record is
// therefore chosen by the same rule used for Hashes and objects. No clip_rect is read, so no clip
// record wraps this line.
int threadstream_pack_line_with_width(threadstream *s, mrb_state *mrb, mrb_value x, mrb_value y, mrb_value x2,
                                      mrb_value y2, mrb_value r, mrb_value g, mrb_value b, mrb_value a,
                                      mrb_value blendmode, mrb_value width, mrb_value cap)
{
    if (!s) {
        return 0;
    }
    pack_values values;
    mrb_value *v = values.v;
    v[attr_x] = x, v[attr_y] = y, v[attr_x2] = x2, v[attr_y2] = y2;
    v[attr_r] = r, v[attr_g] = g, v[attr_b] = b, v[attr_a] = a, v[attr_blendmode_enum] = blendmode;
    v[attr_width] = width, v[attr_cap] = cap;
    return write_line(s, mrb, v);
}

// Anything but a Hash returns 0 and writes nothing.
int threadstream_pack_line_hash(mrb_state *mrb, mrb_value hash)
{
    if (!mrb_hash_p(hash)) {
        return 0;
    }
    pack_values values;
    pack_fetch_hash(mrb, hash,
                    {attr_x, attr_y, attr_w, attr_h, attr_x2, attr_y2, attr_r, attr_g, attr_b, attr_a,
                     attr_blendmode_enum, attr_width, attr_cap, attr_clip_rect},
                    values);
    return pack_values_as_line(mrb, values);
}

// When pack_drew_itself reports true, or an attribute call fails, nothing is packed and 0 is
// returned.
int threadstream_pack_line_object(mrb_state *mrb, mrb_value obj)
{
    if (pack_drew_itself(mrb, obj)) {
        return 0;
    }
    pack_values values;
    if (!pack_call_attributes(mrb, obj,
                              {attr_x, attr_y, attr_w, attr_h, attr_x2, attr_y2, attr_r, attr_g, attr_b, attr_a,
                               attr_blendmode_enum, attr_width, attr_cap, attr_clip_rect},
                              values)) {
        return 0;
    }
    return pack_values_as_line(mrb, values);
}
