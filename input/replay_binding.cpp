// FFI::ReplayFile: a replay file read by replay_file.cpp for the recorder, its
// inputs handed out one tick at a time so that a long recording stays out of
// the script heap. events_init defines it.
//
//   FFI::ReplayFile.new(text, names)    reads text; names are the input Symbols a record may name
//   #error                              nil, or why the file was refused
//   #version, #seed, #stopped_at, #recorded_at, #size
//   #[](tick)                           [[name, values, count, order, tick], ...] by order, or nil
//   #entries                            every entry, in file order
//   FFI::ReplayFile.parse_hashes(text, max_tick)  [hashes, mouse_x, mouse_y] (mouse nil when absent), or nil
#include "input/replay_binding.h"

#include <SDL.h>
#include <mruby.h>
#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/data.h>
#include <mruby/string.h>

#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "input/replay_file.h"

namespace {

// The native data behind each FFI::ReplayFile object. names runs parallel to the names array given
// to new, and each entry's name indexes it.
struct ReplayReader {
    replay_file file;
    std::string error;
    // A 0 stands for an element of names that was not a Symbol, so the indices still line up.
    std::vector<mrb_sym> names;   // Symbols live as long as the interpreter
};

// mruby's finalizer; the reader may be null when initialize never stored one, and deleting null
// does nothing.
void reader_free(mrb_state *, void *pointer)
{
    delete static_cast<ReplayReader *>(pointer);
}

const mrb_data_type reader_type = {"ReplayFile", reader_free};

ReplayReader *reader_of(mrb_state *mrb, mrb_value self)
{
    // Returns null when self holds no reader, so every accessor checks the result before using it.
    return static_cast<ReplayReader *>(mrb_data_check_get_ptr(mrb, self, &reader_type));
}

// Fills a new reader; false only when memory ran out.
bool read_into(mrb_state *mrb, ReplayReader *reader, const char *text, size_t length, mrb_value names)
{
    // A file that replayfile_parse refuses still returns true: its reason stays in reader->error
    // for #error. Only bad_alloc gives false.
    try {
        std::vector<std::string_view> views;
        const mrb_int count = RARRAY_LEN(names);
        for (mrb_int i = 0; i < count; i++) {
            mrb_value name = mrb_ary_ref(mrb, names, i);
            mrb_int name_length = 0;
            // Non-Symbol elements get an empty name, so no record matches them.
            const char *bytes = mrb_symbol_p(name) ? mrb_sym_name_len(mrb, mrb_symbol(name), &name_length) : nullptr;
            reader->names.push_back(mrb_symbol_p(name) ? mrb_symbol(name) : 0);
            views.emplace_back(bytes ? bytes : "", bytes ? static_cast<size_t>(name_length) : 0);
        }
        if (!replayfile_parse(text, length, views, &reader->file, &reader->error)) {
            return true;
        }
        reader->error.clear();
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

mrb_value reader_initialize(mrb_state *mrb, mrb_value self)
{
    mrb_value text, names;
    mrb_get_args(mrb, "SA", &text, &names);
    // Calling initialize again frees the previous reader rather than leaking it.
    if (ReplayReader *old = static_cast<ReplayReader *>(DATA_PTR(self))) {
        delete old;
    }
    DATA_TYPE(self) = &reader_type;
    // The pointer stays null while the new reader is built, so no accessor or finalizer can reach
    // a half-made one.
    DATA_PTR(self) = nullptr;
    ReplayReader *reader = new (std::nothrow) ReplayReader;
    bool ok = reader && read_into(mrb, reader, RSTRING_PTR(text), static_cast<size_t>(RSTRING_LEN(text)), names);
    // When memory runs out during parsing, the object is still usable: it holds an empty file and
    // an error message instead of raising.
    if (reader && !ok) {
        reader->file = replay_file{};
        reader->error = "Not enough memory to read the replay file.";
    }
    DATA_PTR(self) = reader;
    if (!reader) {
        // Raises only when the reader object itself could not be allocated; the pointer is already
        // null then.
        mrb_raise(mrb, E_RUNTIME_ERROR, "out of memory for a replay file");
    }
    return self;
}

mrb_value reader_error(mrb_state *mrb, mrb_value self)
{
    ReplayReader *reader = reader_of(mrb, self);
    // A file that was read without error reports nil, not an empty string.
    if (!reader || reader->error.empty()) {
        return mrb_nil_value();
    }
    return mrb_str_new(mrb, reader->error.data(), static_cast<mrb_int>(reader->error.size()));
}

mrb_value reader_version(mrb_state *mrb, mrb_value self)
{
    ReplayReader *reader = reader_of(mrb, self);
    return reader ? mrb_str_new_cstr(mrb, reader->file.version.c_str()) : mrb_nil_value();
}

mrb_value reader_seed(mrb_state *mrb, mrb_value self)
{
    ReplayReader *reader = reader_of(mrb, self);
    // seed is nil when the file carried none, and likewise recorded_at; stopped_at and size give 0
    // when there is no reader.
    return reader && reader->file.has_seed ? mrb_int_value(mrb, reader->file.seed) : mrb_nil_value();
}

mrb_value reader_stopped_at(mrb_state *mrb, mrb_value self)
{
    ReplayReader *reader = reader_of(mrb, self);
    return mrb_int_value(mrb, reader ? reader->file.stopped_at : 0);
}

mrb_value reader_recorded_at(mrb_state *mrb, mrb_value self)
{
    ReplayReader *reader = reader_of(mrb, self);
    if (!reader || !reader->file.has_recorded_at) {
        return mrb_nil_value();
    }
    return mrb_str_new(mrb, reader->file.recorded_at.data(), static_cast<mrb_int>(reader->file.recorded_at.size()));
}

mrb_value reader_size(mrb_state *mrb, mrb_value self)
{
    ReplayReader *reader = reader_of(mrb, self);
    return mrb_int_value(mrb, reader ? static_cast<mrb_int>(reader->file.entries.size()) : 0);
}

mrb_value value_of(mrb_state *mrb, const ReplayReader *reader, const replay_value &value)
{
    switch (value.kind) {
    case replay_value_kind::nil: return mrb_nil_value();
    case replay_value_kind::is_false: return mrb_false_value();
    case replay_value_kind::is_true: return mrb_true_value();
    case replay_value_kind::integer: return mrb_int_value(mrb, value.integer);
    case replay_value_kind::number: return mrb_float_value(mrb, value.number);
    case replay_value_kind::text:
        // Text values are offset and length into the one texts buffer that the whole file shares.
        return mrb_str_new(mrb, reader->file.texts.data() + value.text.offset, value.text.length);
    }
    return mrb_nil_value();
}

mrb_value entry_of(mrb_state *mrb, const ReplayReader *reader, const replay_entry &entry)
{
    mrb_value values = mrb_ary_new_capa(mrb, entry.value_count);
    for (int v = 0; v < entry.value_count; v++) {
        mrb_ary_push(mrb, values, value_of(mrb, reader, entry.values[v]));
    }
    // The name is nil when its index falls outside names or its element was not a Symbol.
    const mrb_sym name = entry.name < reader->names.size() ? reader->names[entry.name] : 0;
    mrb_value items[5] = {name ? mrb_symbol_value(name) : mrb_nil_value(), values, mrb_fixnum_value(entry.count),
                          mrb_int_value(mrb, entry.order), mrb_int_value(mrb, entry.tick)};
    return mrb_ary_new_from_values(mrb, 5, items);
}

mrb_value reader_tick(mrb_state *mrb, mrb_value self)
{
    mrb_value tick;
    mrb_get_args(mrb, "o", &tick);
    ReplayReader *reader = reader_of(mrb, self);
    if (!reader || !(mrb_integer_p(tick) || mrb_float_p(tick))) {
        return mrb_nil_value();
    }
    // A Float tick is truncated toward zero, so 3.9 reads tick 3; any other type gives nil.
    const int64_t t = mrb_integer_p(tick) ? mrb_integer(tick) : static_cast<int64_t>(mrb_float(tick));
    const replay_tick_range range = replayfile_tick(reader->file, t);
    // A tick with no entries gives nil, not an empty array.
    if (range.begin == range.end) {
        return mrb_nil_value();
    }
    mrb_value entries = mrb_ary_new_capa(mrb, static_cast<mrb_int>(range.end - range.begin));
    for (size_t i = range.begin; i < range.end; i++) {
        // Each entry array is kept alive by the outer array, so the arena can be restored after
        // every push.
        int arena = mrb_gc_arena_save(mrb);
        // by_tick maps positions in the tick's range to entry indices, in the order the entries
        // keep within that tick.
        mrb_ary_push(mrb, entries, entry_of(mrb, reader, reader->file.entries[reader->file.by_tick[i]]));
        mrb_gc_arena_restore(mrb, arena);
    }
    return entries;
}

mrb_value reader_entries(mrb_state *mrb, mrb_value self)
{
    ReplayReader *reader = reader_of(mrb, self);
    // Without a reader this gives an empty array.
    const size_t count = reader ? reader->file.entries.size() : 0;
    mrb_value entries = mrb_ary_new_capa(mrb, static_cast<mrb_int>(count));
    for (size_t i = 0; i < count; i++) {
        int arena = mrb_gc_arena_save(mrb);
        mrb_ary_push(mrb, entries, entry_of(mrb, reader, reader->file.entries[i]));
        mrb_gc_arena_restore(mrb, arena);
    }
    return entries;
}

// The hashes of a hash file in memory from SDL's allocator (the caller frees
// them), or null when the text is not a hash file.
char *parse_hashes(const char *text, size_t length, int64_t max_tick, size_t *size, bool *has_mouse, double *x,
                   double *y)
{
    try {
        std::string hashes;
        if (!replayfile_parse_hashes(text, length, max_tick, &hashes, has_mouse, x, y)) {
            return nullptr;
        }
        // The extra byte keeps the request nonzero for an empty hash string. Copying out of the
        // std::string lets it be destroyed here, before any mruby call that may raise.
        char *copy = static_cast<char *>(SDL_malloc(hashes.size() + 1));
        if (copy) {
            SDL_memcpy(copy, hashes.data(), hashes.size());
            *size = hashes.size();
        }
        return copy;
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

mrb_value reader_parse_hashes(mrb_state *mrb, mrb_value)
{
    mrb_value text;
    mrb_int max_tick = 0;
    mrb_get_args(mrb, "Si", &text, &max_tick);
    size_t size = 0;
    bool has_mouse = false;
    double mouse_x = 0.0;
    double mouse_y = 0.0;
    char *hashes = parse_hashes(RSTRING_PTR(text), static_cast<size_t>(RSTRING_LEN(text)), max_tick, &size,
                                &has_mouse, &mouse_x, &mouse_y);
    // Running out of memory and text that is not a hash file both come back as nil.
    if (!hashes) {
        return mrb_nil_value();
    }
    mrb_value string = mrb_str_new(mrb, hashes, static_cast<mrb_int>(size));
    SDL_free(hashes);
    mrb_value items[3] = {string, has_mouse ? mrb_float_value(mrb, mouse_x) : mrb_nil_value(),
                          has_mouse ? mrb_float_value(mrb, mouse_y) : mrb_nil_value()};
    return mrb_ary_new_from_values(mrb, 3, items);
}

// Instance methods with their argument counts, for the code that defines FFI::ReplayFile.
constexpr ffi_method reader_methods[] = {
    {"initialize", reader_initialize, MRB_ARGS_REQ(2)},
    {"error", reader_error, MRB_ARGS_NONE()},
    {"version", reader_version, MRB_ARGS_NONE()},
    {"seed", reader_seed, MRB_ARGS_NONE()},
    {"stopped_at", reader_stopped_at, MRB_ARGS_NONE()},
    {"recorded_at", reader_recorded_at, MRB_ARGS_NONE()},
    {"size", reader_size, MRB_ARGS_NONE()},
    {"[]", reader_tick, MRB_ARGS_REQ(1)},
    {"entries", reader_entries, MRB_ARGS_NONE()},
};

constexpr ffi_method reader_class_methods[] = {
    {"parse_hashes", reader_parse_hashes, MRB_ARGS_REQ(2)},
};

} // namespace

// Exposes both method tables to the binding setup without also exposing the functions themselves.
const std::span<const ffi_method> replay_file_methods = reader_methods;
const std::span<const ffi_method> replay_file_class_methods = reader_class_methods;
