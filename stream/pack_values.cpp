// Conversion of script values into record fields, the alpha gate, string fields
// and the texture atlas lookup shared by every packer.
#include "stream/pack.h"

#include <SDL.h>
#include <mruby/string.h>

#include <cmath>
#include <cstring>

#include "render/render_context.h"
#include "stream/threadstream.h"

int32_t pack_to_flag(mrb_value v)
{
    // Any truthy value, meaning anything but nil and false, gives 1.
    return mrb_test(v) ? 1 : 0;
}

bool pack_alpha_passes(mrb_value a, int32_t *alpha)
{
    // A nil alpha means fully opaque: 255 passes.
    if (mrb_nil_p(a)) {
        *alpha = 255;
        return true;
    }
    // Integers and non-NaN floats are converted and pass only when the result is nonzero, so 128
    // passes as 128 and 0 fails. Any other value, such as NaN or a String, fails and leaves *alpha
    // untouched.
    if (mrb_integer_p(a) || (mrb_float_p(a) && !std::isnan(mrb_float(a)))) {
        *alpha = pack_to_int(a, 0);
        return *alpha != 0;
    }
    return false;
}

int threadstream_pack_ruby_int(threadstream *s, mrb_value v)
{
    return threadstream_pack_int(s, pack_to_int(v, 0));
}

int threadstream_pack_ruby_float(threadstream *s, mrb_value v)
{
    return threadstream_pack_float(s, pack_to_float(v, 0.0f));
}

int threadstream_pack_ruby_int_or_default(threadstream *s, mrb_value v, int32_t fallback)
{
    return threadstream_pack_int(s, pack_to_int(v, fallback));
}

int threadstream_pack_ruby_float_or_default(threadstream *s, mrb_value v, float fallback)
{
    return threadstream_pack_float(s, pack_to_float(v, fallback));
}

int threadstream_pack_ruby_string(threadstream *s, mrb_value str)
{
    if (!mrb_string_p(str)) {
        // A non-String writes an empty buffer, so the record keeps its field count.
        return threadstream_pack_buffer(s, nullptr, 0);
    }
    return threadstream_pack_buffer(s, RSTRING_PTR(str), static_cast<uint32_t>(RSTRING_LEN(str)));
}

int threadstream_pack_ruby_string_or_default(threadstream *s, mrb_value str, const char *text)
{
    if (!mrb_string_p(str)) {
        // A non-String writes the given C string instead.
        return threadstream_pack_string(s, text);
    }
    return threadstream_pack_ruby_string(s, str);
}

int threadstream_pack_c_string(threadstream *s, const char *text)
{
    return threadstream_pack_string(s, text);
}

void get_texture_atlas_value(texture_atlas_value *out, mrb_value path_value)
{
    out->found = 0;
    // Non-String paths and an empty atlas table skip the copy entirely.
    if (!mrb_string_p(path_value) || texture_atlas_table_count() == 0) {
        return;
    }
    // Interpreter strings that share another string's bytes are not terminated at
    // their own length: look up a terminated copy. Longer paths are never atlas keys.
    char key[1024];
    mrb_int length = RSTRING_LEN(path_value);
    // The key needs one byte for the terminator: a 1023-byte path fits, while 1024 bytes returns
    // with found still 0.
    if (length >= static_cast<mrb_int>(sizeof key)) {
        return;
    }
    std::memcpy(key, RSTRING_PTR(path_value), static_cast<size_t>(length));
    key[length] = '\0';
    const texture_atlas_entry *entry = texture_atlas_table_get(key);
    if (!entry) {
        return;
    }
    out->found = 1;
    // Every variant is copied so that sprite_path can pick one by scale later.
    for (int i = 0; i < texture_atlas_variant_count; i++) {
        out->variants[i] = entry->variants[i];
    }
}

int pack_texture_scale_percent()
{
    render_context *ctx = the_render_context;
    // With no render context or a texture_scale_enum of 0 or less, the percent is 100.
    return ctx && ctx->texture_scale_enum > 0 ? ctx->texture_scale_enum : 100;
}
