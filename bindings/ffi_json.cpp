// FFI::Misc#parse_json and #parse_json_file: cJSON parses the text, and the tree
// is converted depth-first into Hashes, Arrays and scalars. Bad documents answer
// nil; only running out of memory raises.
#include "bindings/ffi_data.h"

#include <SDL.h>
#include <cjson/cJSON.h>
#include <mruby/array.h>
#include <mruby/gc.h>
#include <mruby/hash.h>
#include <mruby/string.h>

#include <cmath>
#include <cstring>

#include "bindings/ffi.h"
#include "fs/filehelpers.h"

namespace {

// cJSON refuses deeper documents itself; the conversion checks again so that a
// differently built cJSON cannot make it recurse without bound.
constexpr int max_depth = 1000;
// 2^63: the first double past the Integer range.
constexpr double integer_limit = 9223372036854775808.0;

struct conversion {
    const cJSON *root;
    bool too_deep;
};

mrb_value convert(mrb_state *mrb, const cJSON *item, int depth, conversion *state);

mrb_value number_value(mrb_state *mrb, double d)
{
    // Whole numbers inside the Integer range become Integers; everything else
    // (fractions, ±2^63 and beyond) stays a Float.
    if (std::isfinite(d) && d >= -integer_limit && d < integer_limit && d == std::trunc(d)) {
        return mrb_int_value(mrb, static_cast<mrb_int>(d));
    }
    return mrb_float_value(mrb, d);
}

mrb_value frozen_key(mrb_state *mrb, const char *text)
{
    // A frozen String goes into the Hash as it is; an unfrozen one is copied.
    mrb_value key = mrb_str_new_cstr(mrb, text ? text : "");
    MRB_SET_FROZEN_FLAG(mrb_str_ptr(key));
    return key;
}

mrb_value convert(mrb_state *mrb, const cJSON *item, int depth, conversion *state)
{
    if (depth > max_depth) {
        state->too_deep = true;
        return mrb_nil_value();
    }
    switch (item->type & 0xFF) {
    case cJSON_False: return mrb_false_value();
    case cJSON_True: return mrb_true_value();
    case cJSON_NULL: return mrb_nil_value();
    case cJSON_Number: return number_value(mrb, item->valuedouble);
    case cJSON_String:
    case cJSON_Raw: return mrb_str_new_cstr(mrb, item->valuestring ? item->valuestring : "");
    case cJSON_Array: {
        mrb_value array = mrb_ary_new(mrb);
        for (const cJSON *child = item->child; child && !state->too_deep; child = child->next) {
            const int arena = mrb_gc_arena_save(mrb);
            mrb_ary_push(mrb, array, convert(mrb, child, depth + 1, state));
            mrb_gc_arena_restore(mrb, arena);
        }
        return array;
    }
    case cJSON_Object: {
        mrb_value hash = mrb_hash_new(mrb);
        for (const cJSON *child = item->child; child && !state->too_deep; child = child->next) {
            const int arena = mrb_gc_arena_save(mrb);
            mrb_value key = frozen_key(mrb, child->string);
            mrb_hash_set(mrb, hash, key, convert(mrb, child, depth + 1, state));
            mrb_gc_arena_restore(mrb, arena);
        }
        return hash;
    }
    default: return mrb_nil_value();
    }
}

mrb_value convert_root(mrb_state *mrb, void *userdata)
{
    auto *state = static_cast<conversion *>(userdata);
    return convert(mrb, state->root, 0, state);
}

// Converts and deletes the tree; nil for a null tree or one nested too deeply.
mrb_value convert_tree(mrb_state *mrb, cJSON *root)
{
    if (!root) {
        return mrb_nil_value();
    }
    conversion state{root, false};
    mrb_bool failed = FALSE;
    // Everything the conversion makes stays reachable until it ends, so a
    // collection meanwhile would only mark the growing tree again and again.
    const mrb_bool gc_was_disabled = mrb->gc.disabled;
    mrb->gc.disabled = TRUE;
    mrb_value value = mrb_protect_error(mrb, convert_root, &state, &failed);
    mrb->gc.disabled = gc_was_disabled;
    cJSON_Delete(root);
    if (failed) {
        mrb_exc_raise(mrb, value);
    }
    return state.too_deep ? mrb_nil_value() : value;
}

mrb_value misc_parse_json(mrb_state *mrb, mrb_value)
{
    const char *text = nullptr;
    mrb_int length = 0;
    mrb_get_args(mrb, "s", &text, &length);
    return ffi_json_parse(mrb, text, static_cast<size_t>(length));
}

mrb_value misc_parse_json_file(mrb_state *mrb, mrb_value)
{
    const char *path = nullptr;
    mrb_get_args(mrb, "z", &path);
    size_t length = 0;
    char *text = loadfile(path, &length);
    if (!text) {
        return mrb_nil_value();
    }
    // The tree holds its own copies: the text is freed before anything can raise.
    cJSON *root = cJSON_ParseWithLengthOpts(text, length, nullptr, 0);
    SDL_free(text);
    return convert_tree(mrb, root);
}

constexpr ffi_method json_methods[] = {
    {"parse_json_file", misc_parse_json_file, MRB_ARGS_REQ(1)},
    {"parse_json", misc_parse_json, MRB_ARGS_REQ(1)},
};

} // namespace

mrb_value ffi_json_parse(mrb_state *mrb, const char *text, size_t length)
{
    if (!text) {
        return mrb_nil_value();
    }
    return convert_tree(mrb, cJSON_ParseWithLengthOpts(text, length, nullptr, 0));
}

const std::span<const ffi_method> ffi_json_methods = json_methods;
