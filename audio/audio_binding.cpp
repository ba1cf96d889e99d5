// args.audio, followed by the audio engine once per run: new entries start a
// source, known ones push their settings into it, finished ones are removed (or
// restarted when looping), and sources whose entry is gone are stopped.
//
// Exception safety: the interpreter raises with longjmp, so nothing here holds a
// destructor-bearing object across a call that may raise. The walk runs under
// mrb_protect_error; the list of sources is put back in order before anything
// it raised is raised again.
#include "audio/audio_binding.h"

#include <SDL.h>
#include <mruby/array.h>
#include <mruby/data.h>
#include <mruby/error.h>
#include <mruby/hash.h>
#include <mruby/string.h>

#include <climits>
#include <cmath>
#include <cstring>

#include "audio/audio.h"
#include "bindings/extension/kvn.h"
#include "log/log.h"

namespace {

struct binding_symbols {
    mrb_sym input, x, y, playtime, gain, pitch, looping, paused, cptr, length;
    mrb_sym audio, volume, call;
};

struct binding_state {
    mrb_state *mrb;
    binding_symbols sym;
    mrb_value registry;  // the FFI::CPtr of every kept source, so each can be cleared when its source stops
    bool running;        // a generator that runs the binding again gets nothing
    bool complete;       // the walk visited every entry
    uint32_t run;
    // Sources claimed in this run, oldest first; they become the playlist at the end.
    audio_source *kept_oldest, *kept_newest;
    // What a generator raised inside the engine's pull callback.
    bool pull_failed;
    mrb_value pull_error;
    // The simulation tick logs a repeating exception once.
    char last_tick_error[256];
};

binding_state B;

// The audio engine keeps a script value in one 64-bit field: the generator of a
// dynamic source, the handle of every source. Where a value is one word (the
// distribution's interpreter) the word itself is kept. Where it is two (an
// interpreter built without boxing) the object is kept: both are objects (a
// callable, an FFI::CPtr), and anything else reads back as nil, which a source
// treats as no generator.
#ifdef MRB_NO_BOXING
mrb_value word_value(uint64_t word)
{
    return word ? mrb_obj_value(reinterpret_cast<void *>(static_cast<uintptr_t>(word))) : mrb_nil_value();
}

uint64_t value_word(mrb_value value)
{
    return mrb_immediate_p(value) ? 0 : static_cast<uint64_t>(reinterpret_cast<uintptr_t>(mrb_ptr(value)));
}
#else
static_assert(sizeof(mrb_value) <= sizeof(uint64_t), "a script value must fit the engine's one-word fields");

mrb_value word_value(uint64_t word)
{
    mrb_value value;
    std::memcpy(&value, &word, sizeof value);
    return value;
}

uint64_t value_word(mrb_value value)
{
    uint64_t word = 0;
    std::memcpy(&word, &value, sizeof value);
    return word;
}
#endif

void intern_symbols(mrb_state *mrb)
{
    binding_symbols &s = B.sym;
    s.input = mrb_intern_lit(mrb, "input");
    s.x = mrb_intern_lit(mrb, "x");
    s.y = mrb_intern_lit(mrb, "y");
    s.playtime = mrb_intern_lit(mrb, "playtime");
    s.gain = mrb_intern_lit(mrb, "gain");
    s.pitch = mrb_intern_lit(mrb, "pitch");
    s.looping = mrb_intern_lit(mrb, "looping");
    s.paused = mrb_intern_lit(mrb, "paused");
    s.cptr = mrb_intern_lit(mrb, "cptr");
    s.length = mrb_intern_lit(mrb, "length");
    s.audio = mrb_intern_lit(mrb, "audio");
    s.volume = mrb_intern_lit(mrb, "volume");
    s.call = mrb_intern_lit(mrb, "call");
}

// --- Conversions (none of them calls into the interpreter) ---

float float_of(mrb_value value)
{
    if (mrb_integer_p(value)) {
        return static_cast<float>(mrb_integer(value));
    }
    if (mrb_float_p(value)) {
        return static_cast<float>(mrb_float(value));
    }
    return 0.0f;
}

// gain and pitch: nil means 1.0, anything that is not a number 0.0.
float factor_of(mrb_value value)
{
    return mrb_nil_p(value) ? 1.0f : float_of(value);
}

int32_t int_of(mrb_value value)
{
    if (mrb_integer_p(value)) {
        mrb_int v = mrb_integer(value);
        return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
    }
    if (mrb_float_p(value)) {
        double v = mrb_float(value);
        if (!(v > -2147483648.0 && v < 2147483647.0)) {
            return 0;
        }
        return static_cast<int32_t>(v);
    }
    return 0;
}

// One sample: a number, with anything else (and a value that is not finite) silent.
float sample_of(mrb_value value)
{
    float v = float_of(value);
    return std::isfinite(v) ? v : 0.0f;
}

mrb_value get(mrb_state *mrb, mrb_value hash, mrb_sym key)
{
    return mrb_hash_fetch(mrb, hash, mrb_symbol_value(key), mrb_nil_value());
}

void put(mrb_state *mrb, mrb_value hash, mrb_sym key, mrb_value value)
{
    mrb_hash_set(mrb, hash, mrb_symbol_value(key), value);
}

// An SDL-allocated copy of an Array's numbers as floats (at least one element, so
// an empty Array still gives a block); null when it cannot be allocated.
float *float_block(mrb_value array, int *count)
{
    const mrb_int length = RARRAY_LEN(array);
    const mrb_int used = length > INT_MAX ? INT_MAX : length;
    auto *block = static_cast<float *>(SDL_malloc(sizeof(float) * static_cast<size_t>(used > 0 ? used : 1)));
    if (!block) {
        return nullptr;
    }
    const mrb_value *elements = RARRAY_PTR(array);
    for (mrb_int i = 0; i < used; i++) {
        block[i] = sample_of(elements[i]);
    }
    *count = static_cast<int>(used);
    return block;
}

void read_settings(mrb_state *mrb, audio_source *record, mrb_value entry)
{
    const binding_symbols &s = B.sym;
    record->x = float_of(get(mrb, entry, s.x));
    record->y = float_of(get(mrb, entry, s.y));
    record->playtime = float_of(get(mrb, entry, s.playtime));
    record->gain = factor_of(get(mrb, entry, s.gain));
    record->pitch = factor_of(get(mrb, entry, s.pitch));
    record->looping = mrb_test(get(mrb, entry, s.looping)) ? 1 : 0;
    record->paused = mrb_test(get(mrb, entry, s.paused)) ? 1 : 0;
    if (record->kind == audio_kind_dynamic) {
        mrb_value input = get(mrb, entry, s.input);
        mrb_value generator = mrb_array_p(input) && RARRAY_LEN(input) >= 3 ? mrb_ary_ref(mrb, input, 2) : mrb_nil_value();
        record->callable = value_word(generator);
    }
}

float master_volume(mrb_state *mrb, mrb_value collection)
{
    if (!mrb_respond_to(mrb, collection, B.sym.volume)) {
        return 1.0f;
    }
    mrb_value volume = mrb_funcall_argv(mrb, collection, B.sym.volume, 0, nullptr);
    if (!mrb_integer_p(volume) && !mrb_float_p(volume)) {
        return 1.0f;
    }
    float v = float_of(volume);
    return std::isfinite(v) ? v : 1.0f;
}

// --- The pull callback of dynamic sources ---

mrb_value call_generator(mrb_state *mrb, void *generator)
{
    return mrb_funcall_argv(mrb, *static_cast<mrb_value *>(generator), B.sym.call, 0, nullptr);
}

// userdata points at the record's callable word, which holds the generator. A
// generator that raises ends the sound; its exception is raised once the engine
// call has returned.
float *pull_block(void *userdata, int *count)
{
    *count = 0;
    mrb_state *mrb = B.mrb;
    if (B.pull_failed || !mrb) {
        return nullptr;
    }
    mrb_value generator = word_value(*static_cast<uint64_t *>(userdata));
    if (!mrb_respond_to(mrb, generator, B.sym.call)) {
        return nullptr;
    }
    // Alive for the rest of this entry's turn even if the call replaces it in the
    // entry: the engine may ask the same word for a second block.
    mrb_gc_protect(mrb, generator);
    int arena = mrb_gc_arena_save(mrb);
    mrb_bool failed = FALSE;
    mrb_value result = mrb_protect_error(mrb, call_generator, &generator, &failed);
    float *block = nullptr;
    if (!failed && mrb_array_p(result)) {
        block = float_block(result, count);
    }
    mrb_gc_arena_restore(mrb, arena);
    if (failed) {
        B.pull_failed = true;
        B.pull_error = result;
        mrb_gc_protect(mrb, result);  // kept until the run raises it
    }
    return block;
}

// --- The walk ---

void remove_key(mrb_state *mrb, mrb_value collection, mrb_value key)
{
    mrb_hash_delete_key(mrb, collection, key);
}

void unlink_from_playlist(audio_source *record)
{
    if (record->next) {
        record->next->prev = record->prev;
    }
    if (record->prev) {
        record->prev->next = record->next;
    }
    if (audio_playlist == record) {
        audio_playlist = record->prev;
    }
    record->next = record->prev = nullptr;
}

void keep(audio_source *record)
{
    unlink_from_playlist(record);
    record->prev = B.kept_newest;
    if (B.kept_newest) {
        B.kept_newest->next = record;
    } else {
        B.kept_oldest = record;
    }
    B.kept_newest = record;
}

void clear_handle(audio_source *record)
{
    if (record->handle) {
        ffi_cptr_set(word_value(record->handle), nullptr);
        record->handle = 0;
    }
}

// A generator raised inside the engine: the entry goes with its sound, then the
// error propagates.
void raise_pull_error(mrb_state *mrb, mrb_value collection, mrb_value key, audio_source *record)
{
    if (record) {
        clear_handle(record);
        audio_stop_source(record);
    }
    remove_key(mrb, collection, key);
    B.pull_failed = false;
    mrb_exc_raise(mrb, B.pull_error);
}

void write_back(mrb_state *mrb, mrb_value collection, mrb_value key, mrb_value entry, audio_source *record)
{
    record->mark = B.run;
    put(mrb, entry, B.sym.playtime, mrb_float_value(mrb, record->last_playtime));
    if (record->finished) {
        // The record stays on the playlist and is stopped at the end of the run.
        if (!record->looping || record->failed) {
            remove_key(mrb, collection, key);
        }
        mrb_hash_delete_key(mrb, entry, mrb_symbol_value(B.sym.cptr));
        return;
    }
    keep(record);
}

void check_writable(mrb_state *mrb, mrb_value entry)
{
    if (mrb_frozen_p(mrb_basic_ptr(entry))) {
        mrb_frozen_error(mrb, mrb_ptr(entry));
    }
}

void start(mrb_state *mrb, mrb_value collection, mrb_value key, mrb_value entry, float volume)
{
    const binding_symbols &s = B.sym;
    check_writable(mrb, entry);
    audio_source request{};
    mrb_value input = get(mrb, entry, s.input);
    mrb_value data = mrb_nil_value();
    if (mrb_nil_p(input)) {
        remove_key(mrb, collection, key);
        return;
    }
    if (mrb_array_p(input)) {
        if (RARRAY_LEN(input) < 3) {
            remove_key(mrb, collection, key);
            return;
        }
        data = mrb_ary_ref(mrb, input, 2);
        request.channels = int_of(mrb_ary_ref(mrb, input, 0));
        request.frequency = int_of(mrb_ary_ref(mrb, input, 1));
        if (mrb_array_p(data)) {
            request.kind = audio_kind_static;
        } else if (mrb_respond_to(mrb, data, s.call)) {
            request.kind = audio_kind_dynamic;
        } else {
            remove_key(mrb, collection, key);
            return;
        }
    } else if (mrb_string_p(input)) {
        if (std::memchr(RSTRING_PTR(input), '\0', static_cast<size_t>(RSTRING_LEN(input)))) {
            remove_key(mrb, collection, key);  // no file has such a name
            return;
        }
        request.kind = audio_kind_file;
        request.path = mrb_str_to_cstr(mrb, input);
    } else {
        // Removed first, so the same mistake is not reported again every tick.
        remove_key(mrb, collection, key);
        mrb_raisef(mrb, E_TYPE_ERROR,
                   "no implicit conversion of %T into String (the :input of args.audio[%!v] must be a path "
                   "String or an Array [channels, rate, samples or generator])",
                   input, key);
    }
    read_settings(mrb, &request, entry);

    // From the block's allocation to its release nothing calls into the interpreter.
    float *samples = nullptr;
    if (request.kind == audio_kind_static) {
        samples = float_block(data, &request.sample_count);
        if (!samples) {
            remove_key(mrb, collection, key);
            return;
        }
        request.samples = samples;
    } else if (request.kind == audio_kind_dynamic) {
        request.callback = pull_block;
        request.userdata = &request.callable;
        B.pull_failed = false;
    }
    audio_source *record = audio_play_source(&request, volume);
    SDL_free(samples);
    if (B.pull_failed) {
        raise_pull_error(mrb, collection, key, record);
    }
    if (!record) {
        remove_key(mrb, collection, key);
        return;
    }
    if (record->kind == audio_kind_dynamic) {
        record->userdata = &record->callable;
    }
    mrb_value handle = ffi_cptr_new(mrb, record);
    record->handle = value_word(handle);
    put(mrb, entry, s.cptr, handle);
    if (!record->waiting) {
        put(mrb, entry, s.length, mrb_float_value(mrb, record->duration));
    }
    write_back(mrb, collection, key, entry, record);
}

void update(mrb_state *mrb, mrb_value collection, mrb_value key, mrb_value entry, audio_source *record, float volume)
{
    check_writable(mrb, entry);
    read_settings(mrb, record, entry);
    B.pull_failed = false;
    audio_update_source(record, volume);
    if (B.pull_failed) {
        raise_pull_error(mrb, collection, key, record);
    }
    if (record->duration_changed) {
        record->duration_changed = 0;
        put(mrb, entry, B.sym.length, mrb_float_value(mrb, record->duration));
    }
    write_back(mrb, collection, key, entry, record);
}

// The live record a handle points at, if this run has not claimed it yet; null
// for a handle whose sound has stopped, one made by a script, or a second entry
// holding the same handle: such an entry starts a sound of its own.
audio_source *claimable(mrb_value handle)
{
    auto *record = static_cast<audio_source *>(DATA_PTR(handle));
    if (!audio_source_is_live(record) || record->mark == B.run) {
        return nullptr;
    }
    return record;
}

void visit(mrb_state *mrb, mrb_value collection, mrb_value key, float volume)
{
    mrb_value entry = mrb_hash_fetch(mrb, collection, key, mrb_undef_value());
    if (mrb_undef_p(entry)) {
        return;  // removed while the walk ran (by a generator)
    }
    if (!mrb_hash_p(entry)) {
        remove_key(mrb, collection, key);
        return;
    }
    mrb_value handle = get(mrb, entry, B.sym.cptr);
    if (mrb_nil_p(handle)) {
        start(mrb, collection, key, entry, volume);
    } else if (mrb_data_p(handle) && DATA_TYPE(handle) == &ffi_cptr_type) {
        audio_source *record = claimable(handle);
        if (record) {
            update(mrb, collection, key, entry, record, volume);
        } else {
            start(mrb, collection, key, entry, volume);
        }
    } else {
        remove_key(mrb, collection, key);
    }
}

mrb_value walk(mrb_state *mrb, void *runtime_pointer)
{
    mrb_value runtime = *static_cast<mrb_value *>(runtime_pointer);
    mrb_value collection = mrb_funcall_argv(mrb, runtime, B.sym.audio, 0, nullptr);
    if (!mrb_hash_p(collection)) {
        return mrb_nil_value();  // nothing to follow: every source is left as it is
    }
    mrb_value keys = mrb_hash_keys(mrb, collection);
    const float volume = master_volume(mrb, collection);
    for (mrb_int i = 0; i < RARRAY_LEN(keys); i++) {
        int arena = mrb_gc_arena_save(mrb);
        visit(mrb, collection, RARRAY_PTR(keys)[i], volume);
        mrb_gc_arena_restore(mrb, arena);
    }
    B.complete = true;
    return mrb_nil_value();
}

// After the walk: a complete one stops every source no entry claimed and keeps the
// claimed ones; an interrupted one stops nothing and puts the claimed ones back.
void finish_run(mrb_state *mrb)
{
    if (B.complete) {
        while (audio_playlist) {
            clear_handle(audio_playlist);
            audio_stop_source(audio_playlist);
        }
    }
    if (B.kept_newest) {
        B.kept_oldest->prev = audio_playlist;
        if (audio_playlist) {
            audio_playlist->next = B.kept_oldest;
        }
        audio_playlist = B.kept_newest;
    }
    B.kept_oldest = B.kept_newest = nullptr;

    mrb_ary_resize(mrb, B.registry, 0);
    for (audio_source *record = audio_playlist; record; record = record->prev) {
        if (record->handle) {
            mrb_ary_push(mrb, B.registry, word_value(record->handle));
        }
    }
}

mrb_value update_simulation_audio_state(mrb_state *mrb, mrb_value self)
{
    return audio_binding_update(mrb, self);
}

mrb_value tick_body(mrb_state *mrb, void *runtime_pointer)
{
    return audio_binding_update(mrb, *static_cast<mrb_value *>(runtime_pointer));
}

} // namespace

void audio_binding_begin(mrb_state *mrb)
{
    B = binding_state{};
    B.mrb = mrb;
    intern_symbols(mrb);
    B.registry = mrb_ary_new(mrb);
    mrb_gc_register(mrb, B.registry);
}

namespace {

constexpr ffi_method runtime_methods[] = {
    {"update_simulation_audio_state", update_simulation_audio_state, MRB_ARGS_NONE()},
};

} // namespace

const std::span<const ffi_method> audio_binding_runtime_methods = runtime_methods;

mrb_value audio_binding_update(mrb_state *mrb, mrb_value runtime)
{
    if (B.running || mrb != B.mrb) {
        return mrb_nil_value();
    }
    B.running = true;
    B.complete = false;
    B.run = B.run == UINT32_MAX ? 1 : B.run + 1;
    mrb_bool failed = FALSE;
    mrb_value error = mrb_protect_error(mrb, walk, &runtime, &failed);
    finish_run(mrb);
    B.running = false;
    if (failed) {
        mrb_exc_raise(mrb, error);
    }
    return mrb_nil_value();
}

void audio_binding_tick(mrb_state *mrb, mrb_value runtime)
{
    int arena = mrb_gc_arena_save(mrb);
    mrb_bool failed = FALSE;
    mrb_value error = mrb_protect_error(mrb, tick_body, &runtime, &failed);
    if (failed) {
        char message[sizeof B.last_tick_error] = "?";
        // The message as stored: no method of the game's exception class runs here.
        RException *exception = mrb_exc_ptr(error);
        mrb_value text = exception->mesg ? mrb_obj_value(exception->mesg) : mrb_nil_value();
        if (mrb_string_p(text)) {
            size_t length = static_cast<size_t>(RSTRING_LEN(text));
            length = length < sizeof message - 1 ? length : sizeof message - 1;
            std::memcpy(message, RSTRING_PTR(text), length);
            message[length] = '\0';
        }
        if (std::strcmp(message, B.last_tick_error) != 0) {
            log_error("Audio", "args.audio: %s (%s)", message, mrb_obj_classname(mrb, error));
            SDL_strlcpy(B.last_tick_error, message, sizeof B.last_tick_error);
        }
    } else {
        B.last_tick_error[0] = '\0';
    }
    mrb->exc = nullptr;
    mrb_gc_arena_restore(mrb, arena);
}
