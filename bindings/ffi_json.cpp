// FFI::Misc#parse_json and #parse_json_file: the strict reader (json.h) turns the
// text into a flat list of values, and the list becomes Hashes, Arrays and
// scalars in one loop with an explicit stack. A text that is not JSON answers
// nil with one log line saying where and why; only running out of memory raises.
#include "bindings/ffi_data.h"

#include <SDL.h>
#include <mruby/array.h>
#include <mruby/gc.h>
#include <mruby/hash.h>
#include <mruby/string.h>

#include <cmath>
#include <new>
#include <vector>

#include "bindings/ffi.h"
#include "formats/json.h"
#include "fs/filehelpers.h"
#include "log/log.h"

namespace {

// 2^63: the first double past the Integer range.
constexpr double integer_limit = 9223372036854775808.0;

struct open_value {
    mrb_value container;
    uint32_t remaining;  // elements, or members, still to come
    bool object;
    bool have_key;
    mrb_value key;
};

struct conversion {
    const json_document *document;
    std::vector<open_value> *open;  // reserved for the deepest nesting up front
};

mrb_value scalar(mrb_state *mrb, const json_document &document, const json_value &v)
{
    switch (v.kind) {
    case json_kind::false_value: return mrb_false_value();
    case json_kind::true_value: return mrb_true_value();
    case json_kind::integer: return mrb_int_value(mrb, static_cast<mrb_int>(v.integer));
    case json_kind::real:
        // A whole number inside the Integer range is an Integer however it is
        // written (1.0, 2e3); fractions, infinities and everything past ±2^63
        // stay Floats.
        if (v.real >= -integer_limit && v.real < integer_limit && v.real == std::trunc(v.real)) {
            return mrb_int_value(mrb, static_cast<mrb_int>(v.real));
        }
        return mrb_float_value(mrb, v.real);
    case json_kind::string:
        return mrb_str_new(mrb, document.strings.data() + v.offset, static_cast<mrb_int>(v.length));
    default: return mrb_nil_value();
    }
}

// Runs under the interpreter's protection: no object here owns memory, so a
// raise (out of memory) leaves nothing behind.
mrb_value convert(mrb_state *mrb, void *userdata)
{
    auto *c = static_cast<conversion *>(userdata);
    const json_document &document = *c->document;
    std::vector<open_value> &open = *c->open;
    mrb_value root = mrb_nil_value();
    const int arena = mrb_gc_arena_save(mrb);
    for (const json_value &v : document.values) {
        if (!open.empty() && open.back().object && !open.back().have_key) {
            // A member name: a frozen String goes into a Hash without a copy.
            mrb_value key = scalar(mrb, document, v);
            MRB_SET_FROZEN_FLAG(mrb_str_ptr(key));
            open.back().key = key;
            open.back().have_key = true;
            continue;
        }
        mrb_value value;
        if (v.kind == json_kind::array) {
            value = mrb_ary_new_capa(mrb, static_cast<mrb_int>(v.length));
        } else if (v.kind == json_kind::object) {
            value = mrb_hash_new_capa(mrb, static_cast<mrb_int>(v.length));
        } else {
            value = scalar(mrb, document, v);
        }
        if (open.empty()) {
            root = value;
        } else {
            open_value &parent = open.back();
            if (parent.object) {
                mrb_hash_set(mrb, parent.container, parent.key, value);
                parent.have_key = false;
            } else {
                mrb_ary_push(mrb, parent.container, value);
            }
            parent.remaining--;
        }
        if ((v.kind == json_kind::array || v.kind == json_kind::object) && v.length > 0) {
            open.push_back({value, v.length, v.kind == json_kind::object, false, mrb_nil_value()});
        }
        while (!open.empty() && open.back().remaining == 0) {
            open.pop_back();
        }
        // Everything made so far hangs from the root, which the arena keeps.
        mrb_gc_arena_restore(mrb, arena);
        mrb_gc_protect(mrb, root);
    }
    return root;
}

// The value of a JSON text, without raising: 1 with *out set; 0 for a text that
// is not JSON (*error says why) or when the conversion raised (*exception is
// the exception, *error's message null).
int read_value(mrb_state *mrb, const char *text, size_t length, mrb_value *out, json_error *error,
               mrb_value *exception)
{
    *out = mrb_nil_value();
    *exception = mrb_nil_value();
    json_document document;
    if (!json_read(text, length, &document, error)) {
        return 0;
    }
    std::vector<open_value> open;
    try {
        open.reserve(json_max_depth + 1);
    } catch (const std::bad_alloc &) {
        error->message = "the document does not fit in memory";
        return 0;
    }
    conversion state{&document, &open};
    // Everything the conversion makes stays reachable until it ends, so a
    // collection meanwhile would only mark the growing tree again and again.
    const mrb_bool gc_was_disabled = mrb->gc.disabled;
    mrb->gc.disabled = TRUE;
    mrb_bool failed = FALSE;
    mrb_value value = mrb_protect_error(mrb, convert, &state, &failed);
    mrb->gc.disabled = gc_was_disabled;
    if (failed) {
        error->message = nullptr;
        *exception = value;
        return 0;
    }
    *out = value;
    return 1;
}

void log_failure(const char *what, const char *path, const json_error &error)
{
    log_warn("Engine", "%s: %s%s%sthe text is not JSON: line %zu, column %zu: %s.", what, path ? "'" : "",
             path ? path : "", path ? "': " : "", error.line, error.column, error.message);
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
    mrb_value value;
    mrb_value exception;
    json_error error{};
    const int ok = read_value(mrb, text, length, &value, &error, &exception);
    SDL_free(text);
    if (mrb_nil_p(exception) && !ok) {
        log_failure("parse_json_file", path, error);
    }
    if (!mrb_nil_p(exception)) {
        mrb_exc_raise(mrb, exception);
    }
    return value;
}

constexpr ffi_method json_methods[] = {
    {"parse_json_file", misc_parse_json_file, MRB_ARGS_REQ(1)},
    {"parse_json", misc_parse_json, MRB_ARGS_REQ(1)},
};

} // namespace

int ffi_json_read(mrb_state *mrb, const char *text, size_t length, mrb_value *out, json_error *error)
{
    mrb_value exception;
    const int ok = read_value(mrb, text, length, out, error, &exception);
    if (!mrb_nil_p(exception)) {
        mrb_exc_raise(mrb, exception);
    }
    return ok;
}

mrb_value ffi_json_parse(mrb_state *mrb, const char *text, size_t length)
{
    if (!text) {
        return mrb_nil_value();
    }
    mrb_value value;
    json_error error{};
    if (!ffi_json_read(mrb, text, length, &value, &error)) {
        log_failure("parse_json", nullptr, error);
        return mrb_nil_value();
    }
    return value;
}

const std::span<const ffi_method> ffi_json_methods = json_methods;
