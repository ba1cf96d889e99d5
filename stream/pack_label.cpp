// The label record and its readers for Hashes and plain objects.
#include "stream/pack.h"
#include "stream/pack_attrs.h"

#include <mruby/string.h>

#include "stream/records.h"
#include "stream/threadstream.h"

namespace {

// A label shows one line: no target is wide enough for more glyphs than this many
// bytes hold, even at the smallest size. Longer texts are cut (at a character
// boundary), so a huge String costs neither the stream nor the render thread.
constexpr uint32_t label_text_limit = 64 * 1024;

// A borrowed byte span pointing into a Symbol's name, a String's storage or a literal; it is
// packed as a buffer of length bytes and holds no ownership of them.
struct LabelText {
    const char *bytes;  // null: the null string
    uint32_t length;
};

// A Symbol's name bytes are packed whole; only the String path below applies label_text_limit.
LabelText symbol_text(mrb_state *mrb, mrb_value v)
{
    mrb_int length = 0;
    const char *name = mrb_sym_name_len(mrb, mrb_symbol(v), &length);
    return {name, static_cast<uint32_t>(length)};
}

// A String as its bytes, nil as "", anything else through its to_s (a result that
// is not a String writes the null string). False when to_s raised.
bool label_text(mrb_state *mrb, mrb_value text, LabelText *out)
{
    // nil gives a non-null pointer of length 0. This differs from the null pointer written when
    // to_s returns something that is not a String.
    if (mrb_nil_p(text)) {
        *out = {"", 0};
        return true;
    }
    if (mrb_symbol_p(text)) {
        *out = symbol_text(mrb, text);
        return true;
    }
    if (!mrb_string_p(text)) {
        // to_s can run any script code. If it raises, mrb->exc stays set and the caller writes no
        // record at all.
        text = mrb_funcall_argv(mrb, text, pack_sym.to_s, 0, nullptr);
        if (mrb->exc) {
            return false;
        }
    }
    if (mrb_string_p(text)) {
        const char *bytes = RSTRING_PTR(text);
        size_t length = static_cast<size_t>(RSTRING_LEN(text));
        // label_text_limit is 64 * 1024 = 65536. Only the count is cut; the span still points into
        // the String's own storage.
        if (length > label_text_limit) {
            length = label_text_limit;
            // Bytes of the form 10xxxxxx continue a UTF-8 character, so stepping back over them
            // leaves bytes[length] at the start of a character. For example, if bytes 65536 and
            // 65535 are continuation bytes and 65534 starts a character, length ends at 65534 and
            // that character is dropped whole.
            while (length > 0 && (static_cast<uint8_t>(bytes[length]) & 0xC0) == 0x80) {
                --length;  // not inside a character
            }
        }
        *out = {bytes, static_cast<uint32_t>(length)};
    } else {
        *out = {nullptr, 0};
    }
    return true;
}

// A String names a font, a Symbol its name; nil and anything else the default font.
LabelText label_font(mrb_state *mrb, mrb_value font)
{
    // A font name is neither converted nor cut to a limit; any other value, including nil, gives
    // the null span.
    if (mrb_string_p(font)) {
        return {RSTRING_PTR(font), static_cast<uint32_t>(RSTRING_LEN(font))};
    }
    if (mrb_symbol_p(font)) {
        return symbol_text(mrb, font);
    }
    return {nullptr, 0};
}

// Shared by the Hash and object readers: checks alpha, opens the optional clip, writes the label
// and closes the clip. It returns the label writer's 0 or 1.
int pack_values_as_label(mrb_state *mrb, const pack_values &values)
{
    int32_t alpha = 0;
    // Alpha is tested before the clip so a label that will not draw opens no clip record.
    if (!pack_alpha_passes(values.v[attr_a], &alpha)) {
        return 0;
    }
    const mrb_value *v = values.v;
    threadstream *s = pack_primitive_stream();
    const int clip = threadstream_pack_clip(s, mrb, clip_scope_primitive, v[attr_clip_rect]);
    // A clip_rect that leaves nothing (-1) drops the label; the clip writer has already warned.
    if (clip < 0) {
        return 0;
    }
    const int written = thread_stream_pack_label(s, mrb, v[attr_x], v[attr_y], v[attr_z], v[attr_text],
                                                 v[attr_font], v[attr_size_enum], v[attr_alignment_enum], v[attr_r],
                                                 v[attr_g], v[attr_b], v[attr_a], v[attr_vertical_alignment_enum],
                                                 v[attr_blendmode_enum], v[attr_size_px], v[attr_anchor_x],
                                                 v[attr_anchor_y]);
    // The clip is closed even when the label wrote nothing (for example when to_s raised), so each
    // clip record opened here has its closing record.
    if (clip) {
        threadstream_pack_clip_end(s, clip_scope_primitive);
    }
    return written;
}

} // namespace

// Writes the record_label tag and then the fields in a fixed order, so any reader must take them
// in this same order. It returns 1 when the stream has no error afterwards, and 0 otherwise.
int thread_stream_pack_label(threadstream *s, mrb_state *mrb, mrb_value x, mrb_value y, mrb_value z, mrb_value text,
                             mrb_value font, mrb_value size_enum, mrb_value alignment_enum, mrb_value r, mrb_value g,
                             mrb_value b, mrb_value a, mrb_value vertical_alignment_enum, mrb_value blendmode_enum,
                             mrb_value size_px, mrb_value anchor_x, mrb_value anchor_y)
{
    int32_t alpha = 0;
    // This function has external linkage and can be called directly, so it repeats the stream and
    // alpha checks that pack_values_as_label made.
    if (!s || !pack_alpha_passes(a, &alpha)) {
        return 0;
    }
    LabelText words;
    // Nothing is written before the text is known, so a raising to_s leaves the stream untouched.
    if (!label_text(mrb, text, &words)) {
        return 0;
    }
    LabelText face = label_font(mrb, font);
    threadstream_pack_int(s, record_label);
    threadstream_pack_ruby_float(s, x);
    threadstream_pack_ruby_float(s, y);
    threadstream_pack_ruby_float(s, z);
    threadstream_pack_buffer(s, words.bytes, words.length);
    threadstream_pack_buffer(s, face.bytes, face.length);
    threadstream_pack_ruby_float(s, size_enum);
    threadstream_pack_ruby_int(s, alignment_enum);
    threadstream_pack_ruby_int(s, r);
    threadstream_pack_ruby_int(s, g);
    threadstream_pack_ruby_int(s, b);
    // The alpha written is the value pack_alpha_passes produced, not the raw a.
    threadstream_pack_int(s, alpha);
    // A missing vertical alignment packs 2, a missing blend mode 1 and a missing size_px -1.0.
    threadstream_pack_ruby_int_or_default(s, vertical_alignment_enum, 2);
    threadstream_pack_ruby_int_or_default(s, blendmode_enum, 1);
    threadstream_pack_ruby_float_or_default(s, size_px, -1.0f);
    // Each anchor goes out as two fields: pack_to_flag of the value, then the value as a float.
    threadstream_pack_int(s, pack_to_flag(anchor_x));
    threadstream_pack_ruby_float(s, anchor_x);
    threadstream_pack_int(s, pack_to_flag(anchor_y));
    threadstream_pack_ruby_float(s, anchor_y);
    return s->error ? 0 : 1;
}

// Anything but a Hash returns 0 and writes nothing.
int threadstream_pack_label_hash(mrb_state *mrb, mrb_value hash)
{
    if (!mrb_hash_p(hash)) {
        return 0;
    }
    pack_values values;
    pack_fetch_hash(mrb, hash,
                    {attr_x, attr_y, attr_z, attr_text, attr_font, attr_size_enum, attr_alignment_enum, attr_r,
                     attr_g, attr_b, attr_a, attr_vertical_alignment_enum, attr_blendmode_enum, attr_size_px,
                     attr_anchor_x, attr_anchor_y, attr_clip_rect},
                    values);
    return pack_values_as_label(mrb, values);
}

// When pack_drew_itself reports true, or an attribute call fails, nothing is packed and 0 is
// returned.
int threadstream_pack_label_object(mrb_state *mrb, mrb_value obj)
{
    if (pack_drew_itself(mrb, obj)) {
        return 0;
    }
    pack_values values;
    if (!pack_call_attributes(mrb, obj,
                              {attr_x, attr_y, attr_z, attr_text, attr_font, attr_size_enum, attr_alignment_enum,
                               attr_r, attr_g, attr_b, attr_a, attr_vertical_alignment_enum, attr_blendmode_enum,
                               attr_size_px, attr_anchor_x, attr_anchor_y, attr_clip_rect},
                              values)) {
        return 0;
    }
    return pack_values_as_label(mrb, values);
}
