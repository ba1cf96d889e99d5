// FFI::Misc: text and sprite measurement for the framework, the clipboard, the
// log, cvars, locale and the platform queries that have fixed answers here.
#include "bindings/ffi.h"

#include <SDL.h>
#include <mruby/array.h>
#include <mruby/hash.h>
#include <mruby/string.h>

#include <cstdint>

#include "bindings/ffi_data.h"
#include "bindings/extension/ffi_extension.h"
#include "bindings/ffi_httpserver.h"
#include "bindings/extension/kvn.h"
#include "config/cvar.h"
#include "log/frame_timings.h"
#include "log/log.h"
#include "render/fontatlas.h"
#include "render/image.h"
#include "render/textlayout.h"
#include "render/texture.h"
#include "stream/pack.h"

namespace {

// Reported as both width and height by misc_calcspritebox when a path is known to the renderer but
// holds neither texture nor pixels, and load_image_only_dimensions also fails.
constexpr int unknown_sprite_size = 256;

// Links a type name that the script passes to cvar_register with the cvar type constant that the
// config code expects.
struct cvar_type_entry {
    const char *name;
    int type;
};

// misc_cvar_register searches this table in order and compares names exactly with SDL_strcmp, so
// "int" gives cvar_type_int while "Int" or "integer" matches no entry.
constexpr cvar_type_entry cvar_type_names[] = {
    {"string", cvar_type_string}, {"int", cvar_type_int},   {"uint", cvar_type_uint},
    {"float", cvar_type_float},   {"bool", cvar_type_bool},
};

// Builds the two-element Array [a, b] that the measurement functions return as [width, height].
mrb_value pair(mrb_state *mrb, mrb_value a, mrb_value b)
{
    mrb_value values[2] = {a, b};
    return mrb_ary_new_from_values(mrb, 2, values);
}

mrb_value misc_get_thermal_state(mrb_state *mrb, mrb_value)
{
    // When the platform call returns null the result is nil; otherwise its text is copied into a
    // new String.
    const char *state = ffi_ios_get_thermal_state();
    return state ? mrb_str_new_cstr(mrb, state) : mrb_nil_value();
}

// text, size_enum, font, then size_px, max_width and line_spacing as a label
// takes them: [width, height] of the block of lines the label draws.
mrb_value misc_calcstringbox(mrb_state *mrb, mrb_value)
{
    const char *text = nullptr;
    mrb_float size_enum = 0;
    const char *font = nullptr;
    mrb_float size_px = -1;
    mrb_value max_width = mrb_nil_value(), line_spacing = mrb_nil_value();
    // The first three arguments are required; size_px stays -1 when omitted, and max_width and
    // line_spacing stay nil, leaving pack_label_wrap to decide what an absent value means.
    mrb_get_args(mrb, "zfz|foo", &text, &size_enum, &font, &size_px, &max_width, &line_spacing);
    // The size the label draws at, so the measurement is its width.
    const float size = fontatlas_label_size(static_cast<float>(size_enum), static_cast<float>(size_px));
    float wrap_width = 0.0f, spacing = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
    // When pack_label_wrap returns false no text is measured, and the result is [0.0, 0.0].
    if (pack_label_wrap(max_width, line_spacing, &wrap_width, &spacing)) {
        textlayout_measure(ffi_context.render, font, text, size, wrap_width, spacing, &width, &height);
    }
    return pair(mrb, mrb_float_value(mrb, width), mrb_float_value(mrb, height));
}

mrb_value misc_calcspritebox(mrb_state *mrb, mrb_value)
{
    const char *path = nullptr;
    mrb_get_args(mrb, "z", &path);
    texture_entry_info info{};
    // nil when there is no render context or the texture entries don't know the path, so a script
    // can tell an unknown sprite from one with a size.
    if (!ffi_context.render || !texture_entry_query(ffi_context.render, path, &info)) {
        return mrb_nil_value();
    }
    int width = info.width;
    int height = info.height;
    // A known entry with nothing loaded yet takes its size from load_image_only_dimensions, and
    // when that fails it falls back to 256 by 256.
    if (!info.has_texture && !info.has_pixels) {
        if (!load_image_only_dimensions(path, &width, &height)) {
            width = unknown_sprite_size;
            height = unknown_sprite_size;
        }
    } else if (width == -1) {
        return mrb_nil_value();
    }
    return pair(mrb, mrb_int_value(mrb, width), mrb_int_value(mrb, height));
}

// Carries the clipboard pointer through the void* userdata that ffi_protect_and_free passes to
// string_from_text.
struct text_view {
    const char *text;
};

// Copies the carried C text into a new Ruby String; it is the callback that misc_getclipboard
// runs.
mrb_value string_from_text(mrb_state *mrb, void *userdata)
{
    return mrb_str_new_cstr(mrb, static_cast<text_view *>(userdata)->text);
}

mrb_value misc_getclipboard(mrb_state *mrb, mrb_value)
{
    // SDL allocates the returned text. A null result becomes an empty String, and otherwise the
    // buffer is given to ffi_protect_and_free together with the callback that copies it.
    char *text = SDL_GetClipboardText();
    if (!text) {
        return mrb_str_new_lit(mrb, "");
    }
    text_view view{text};
    return ffi_protect_and_free(mrb, string_from_text, &view, text);
}

mrb_value misc_device_size(mrb_state *mrb, mrb_value)
{
    // Always returns an empty Array.
    return mrb_ary_new(mrb);
}

mrb_value misc_log(mrb_state *mrb, mrb_value)
{
    const char *subsystem = nullptr;
    mrb_int level = 0;
    const char *message = nullptr;
    // "z!" accepts nil for subsystem and message; a nil subsystem is logged as "Game", and a nil
    // message reaches kvn_log_write as a null pointer.
    mrb_get_args(mrb, "z!iz!", &subsystem, &level, &message);
    // mrb_int can be wider than 32 bits, so the level is clamped before narrowing; for example
    // 2^40 is written as INT32_MAX.
    if (level < INT32_MIN) {
        level = INT32_MIN;
    } else if (level > INT32_MAX) {
        level = INT32_MAX;
    }
    kvn_log_write(subsystem ? subsystem : "Game", static_cast<int32_t>(level), message);
    return mrb_nil_value();
}

// The game's puts, print and p: the text joins the log's entries so both reach
// stdout in the order they happened.
mrb_value misc_write_stdout(mrb_state *mrb, mrb_value)
{
    const char *text = nullptr;
    mrb_int length = 0;
    // "s" yields a pointer and a length, so the whole String, including any NUL bytes inside it,
    // reaches the log with its exact size.
    mrb_get_args(mrb, "s", &text, &length);
    log_stdout_text(text, static_cast<size_t>(length));
    return mrb_nil_value();
}

mrb_value misc_cvar_register(mrb_state *mrb, mrb_value)
{
    const char *name = nullptr;
    const char *description = nullptr;
    const char *type_name = nullptr;
    const char *default_text = nullptr;
    mrb_get_args(mrb, "zzzz", &name, &description, &type_name, &default_text);
    // The first matching name registers the cvar, and the result is true when cvar_register
    // returns nonzero; an unknown type name logs an error and returns false.
    for (const cvar_type_entry &entry : cvar_type_names) {
        if (SDL_strcmp(entry.name, type_name) == 0) {
            return mrb_bool_value(cvar_register(name, entry.type, description, nullptr, default_text) != 0);
        }
    }
    log_error("Engine", "Can't register cvar '%s' with unknown type '%s' (try 'string', 'int', 'uint', 'float', or 'bool').",
              name, type_name);
    return mrb_false_value();
}

mrb_value misc_cvar_get(mrb_state *mrb, mrb_value)
{
    const char *name = nullptr;
    mrb_get_args(mrb, "z", &name);
    int type = 0;
    // cvar_get returns a pointer to the cvar's storage and writes its type, and each case reads
    // that storage at the matching width.
    void *value = cvar_get(name, &type, nullptr);
    if (!value) {
        return mrb_nil_value();
    }
    switch (type) {
    case cvar_type_string: {
        // A string cvar's storage holds a char pointer, and a null pointer is returned as "".
        const char *text = *static_cast<char **>(value);
        return mrb_str_new_cstr(mrb, text ? text : "");
    }
    case cvar_type_int: return mrb_int_value(mrb, *static_cast<int32_t *>(value));
    case cvar_type_uint: return mrb_int_value(mrb, *static_cast<uint32_t *>(value));
    case cvar_type_float: return mrb_float_value(mrb, *static_cast<float *>(value));
    // A bool is stored as a 32-bit integer, and any nonzero value reads as true.
    case cvar_type_bool: return mrb_bool_value(*static_cast<int32_t *>(value) != 0);
    default: return mrb_nil_value();
    }
}

// The registered default as text; nil for an unknown name.
mrb_value misc_cvar_default(mrb_state *mrb, mrb_value)
{
    const char *name = nullptr;
    mrb_get_args(mrb, "z", &name);
    const char *text = cvar_default_text(name);
    return text ? mrb_str_new_cstr(mrb, text) : mrb_nil_value();
}

mrb_value misc_cvar_set(mrb_state *mrb, mrb_value)
{
    const char *name = nullptr;
    const char *text = nullptr;
    mrb_get_args(mrb, "zz", &name, &text);
    // true when cvar_set returns nonzero for this name and text.
    return mrb_bool_value(cvar_set(name, text) != 0);
}

mrb_value misc_cvar_islocked(mrb_state *mrb, mrb_value)
{
    const char *name = nullptr;
    mrb_get_args(mrb, "z", &name);
    return mrb_bool_value(cvar_islocked(name) != 0);
}

mrb_value misc_touch_enabled(mrb_state *, mrb_value)
{
    // Always false.
    return mrb_false_value();
}

mrb_value misc_get_locale(mrb_state *mrb, mrb_value)
{
    // Copied out before the list is freed, so nothing is owned when the string is made.
    char language[64] = "";
    // Only the first preferred locale's language is used, and it is cut to 63 bytes. nil is
    // returned when SDL gives no list or the language is missing or empty.
    if (SDL_Locale *locales = SDL_GetPreferredLocales()) {
        if (locales[0].language) {
            SDL_strlcpy(language, locales[0].language, sizeof language);
        }
        SDL_free(locales);
    }
    return language[0] ? mrb_str_new_cstr(mrb, language) : mrb_nil_value();
}

mrb_value misc_android_get_shared_preferences(mrb_state *mrb, mrb_value)
{
    mrb_value ignored;
    // The argument is required for arity but ignored. The platform call runs and nil is returned.
    mrb_get_args(mrb, "o", &ignored);
    ffi_android_get_shared_preferences();
    return mrb_nil_value();
}

mrb_value misc_ios_get_standard_user_defaults(mrb_state *mrb, mrb_value)
{
    mrb_value ignored;
    // The argument is ignored, and the result is always a new empty Hash.
    mrb_get_args(mrb, "o", &ignored);
    ffi_ios_get_standard_user_defaults();
    return mrb_hash_new(mrb);
}

mrb_value misc_request_quit_fatal(mrb_state *mrb, mrb_value)
{
    mrb_value ignored;
    // The argument is ignored, and the platform call receives null.
    mrb_get_args(mrb, "o", &ignored);
    ffi_ios_request_quit_fatal(nullptr);
    return mrb_nil_value();
}

// Benchmarks: the runtime marks the start and end of the game's own tick.
mrb_value misc_timings_game_tick(mrb_state *mrb, mrb_value)
{
    mrb_bool begin = false;
    // "b" takes the argument's truthiness, so a script passes true at the start of its tick and
    // false at the end.
    mrb_get_args(mrb, "b", &begin);
    frame_timings_game_tick(begin);
    return mrb_nil_value();
}

// Controllers, XML and JSON, HTTP, the development server and native extensions
// add their methods with their subsystems.
constexpr ffi_method misc_methods[] = {
    {"get_thermal_state", misc_get_thermal_state, MRB_ARGS_NONE()},
    {"calcstringbox", misc_calcstringbox, MRB_ARGS_ARG(3, 3)},
    {"calcspritebox", misc_calcspritebox, MRB_ARGS_REQ(1)},
    {"getclipboard", misc_getclipboard, MRB_ARGS_NONE()},
    {"device_size", misc_device_size, MRB_ARGS_NONE()},
    {"log", misc_log, MRB_ARGS_REQ(3)},
    {"write_stdout", misc_write_stdout, MRB_ARGS_REQ(1)},
    {"cvar_register", misc_cvar_register, MRB_ARGS_REQ(4)},
    {"cvar_get", misc_cvar_get, MRB_ARGS_REQ(1)},
    {"cvar_default", misc_cvar_default, MRB_ARGS_REQ(1)},
    {"cvar_set", misc_cvar_set, MRB_ARGS_REQ(2)},
    {"cvar_islocked", misc_cvar_islocked, MRB_ARGS_REQ(1)},
    {"touch_enabled?", misc_touch_enabled, MRB_ARGS_NONE()},
    {"get_locale", misc_get_locale, MRB_ARGS_NONE()},
    {"android_get_sharedPreferences", misc_android_get_shared_preferences, MRB_ARGS_REQ(1)},
    {"ios_get_standardUserDefaults", misc_ios_get_standard_user_defaults, MRB_ARGS_REQ(1)},
    {"request_quit_fatal", misc_request_quit_fatal, MRB_ARGS_REQ(1)},
    {"timings_game_tick", misc_timings_game_tick, MRB_ARGS_REQ(1)},
};

} // namespace

// Exports the table as a span whose length comes from the array, so an entry added to misc_methods
// is included without other changes.
const std::span<const ffi_method> ffi_misc_methods = misc_methods;
