// Hash attribute accessors: hash.x reads hash[:x] and hash.x = 1 writes it, for a
// fixed table of primitive attribute names (native methods, one hash lookup each)
// and, through method_missing, for any other name (a native method is defined on
// Hash the first time a name is used). Also the class methods Hash.merge,
// Hash.merge!, Hash.find_all and Hash.select, and native Hash#hash and Hash#eql?
// (Hashes as keys of Hashes).
#include "bindings/ffi.h"

#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/hash.h>
#include <mruby/proc.h>
#include <mruby/string.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cstddef>
#include <string_view>
#include <utility>

namespace {

// One getter and its setter per row: the method name and the key it reads.
struct FixedAccessor {
    const char *name;
    const char *key;
};

constexpr FixedAccessor fixed_accessors[] = {
    {"x", "x"}, {"x1", "x"}, {"y", "y"}, {"y1", "y"},
    {"dx", "dx"}, {"dy", "dy"}, {"x2", "x2"}, {"y2", "y2"}, {"x3", "x3"}, {"y3", "y3"},
    {"w", "w"}, {"h", "h"},
    {"text", "text"}, {"size_enum", "size_enum"}, {"size_px", "size_px"}, {"alignment_enum", "alignment_enum"},
    {"vertical_alignment_enum", "vertical_alignment_enum"}, {"pos", "pos"},
    {"z", "z"}, {"r", "r"}, {"g", "g"}, {"b", "b"}, {"a", "a"},
    {"font", "font"},
    {"tile_x", "tile_x"}, {"tile_y", "tile_y"}, {"tile_w", "tile_w"}, {"tile_h", "tile_h"},
    {"source_x", "source_x"}, {"source_y", "source_y"}, {"source_w", "source_w"}, {"source_h", "source_h"},
    {"flip_horizontally", "flip_horizontally"}, {"flip_vertically", "flip_vertically"},
    {"angle_anchor_x", "angle_anchor_x"}, {"angle_anchor_y", "angle_anchor_y"},
    {"angle", "angle"}, {"angle_x", "angle_x"}, {"angle_y", "angle_y"},
    {"blendmode_enum", "blendmode_enum"},
    {"at", "at"}, {"path", "path"},
    {"anchor_x", "anchor_x"}, {"anchor_y", "anchor_y"},
    {"s", "s"}, {"id", "id"}, {"area", "area"}, {"hypotenuse", "hypotenuse"},
};
constexpr size_t fixed_count = std::size(fixed_accessors);

// Names the interpreter and the engine probe on any object (conversions, the
// packers' self-drawing hook). Turned into accessors they would make every Hash
// claim a conversion that answers nil, so they keep the ordinary no-method error.
constexpr std::string_view hook_names[] = {"to_ary", "to_str", "to_int", "to_proc", "to_hash", "draw_override"};

struct HashState {
    RClass *hash_class = nullptr;
    mrb_value fixed_key[fixed_count];   // Symbol values, made once
    mrb_sym original_method_missing, to_enum, hash;
    bool small_view;                    // the entry-array view below checked out
};
HashState hs;

// The interpreter keeps a small Hash's entries in one array of key/value pairs
// (a deleted entry keeps its slot with an undefined key) and finds a key by
// calling its generic equality on each entry. A Symbol is an immediate value, so
// a read of a Symbol key can compare the words directly: several times cheaper
// for the 5 to 10 keys of a primitive. The layout is checked once at start-up
// (small_view_works); without it every access goes through the interpreter's
// own functions.
ffi_hash_entry *small_entries(mrb_value hash, uint32_t &count)
{
    RHash *h = mrb_hash_ptr(hash);
    if (!hs.small_view || (h->flags & MRB_HASH_HT)) {
        return nullptr;
    }
#ifdef MRB_64BIT
    count = h->ea_n_used;
#else
    // A 32-bit interpreter (the web build) keeps the count in the flags.
    count = (h->flags & MRB_HASH_AR_EA_N_USED_MASK) >> MRB_HASH_AR_EA_N_USED_SHIFT;
#endif
    return reinterpret_cast<ffi_hash_entry *>(h->hsh.ea);
}

// Two values hold the same Symbol: with word boxing (the distribution's
// interpreter) a Symbol is one word and the words are compared; with another
// value layout the tag and the symbol.
inline bool same_symbol(mrb_value entry_key, mrb_value symbol)
{
#ifdef MRB_WORD_BOXING
    return entry_key.w == symbol.w;
#else
    return mrb_symbol_p(entry_key) && mrb_symbol(entry_key) == mrb_symbol(symbol);
#endif
}

// The value slot of a Symbol key, or null (absent, or no direct view).
inline mrb_value *symbol_slot(mrb_value hash, mrb_value key)
{
    uint32_t count = 0;
    ffi_hash_entry *entries = small_entries(hash, count);
    if (!entries) {
        return nullptr;
    }
    for (uint32_t i = 0; i < count; i++) {
        if (same_symbol(entries[i].key, key)) {
            return &entries[i].value;
        }
    }
    return nullptr;
}

inline mrb_value hash_read(mrb_state *mrb, mrb_value hash, mrb_value key)
{
    uint32_t count = 0;
    if (const ffi_hash_entry *entries = small_entries(hash, count)) {
        for (uint32_t i = 0; i < count; i++) {
            if (same_symbol(entries[i].key, key)) {
                return entries[i].value;
            }
        }
        // Absent from a plain Hash without a default: nil, without a second
        // search. A default, or a subclass (which may define default), decides
        // through the interpreter.
        const RHash *h = mrb_hash_ptr(hash);
        if (h->c == hs.hash_class && !(h->flags & (MRB_HASH_DEFAULT | MRB_HASH_PROC_DEFAULT))) {
            return mrb_nil_value();
        }
    }
    return mrb_hash_get(mrb, hash, key);
}

inline void hash_write(mrb_state *mrb, mrb_value hash, mrb_value key, mrb_value value)
{
    RHash *h = mrb_hash_ptr(hash);
    if (!MRB_FROZEN_P(h)) {
        if (mrb_value *slot = symbol_slot(hash, key)) {
            *slot = value;
            mrb_field_write_barrier_value(mrb, reinterpret_cast<RBasic *>(h), value);
            return;
        }
    }
    mrb_hash_set(mrb, hash, key, value);   // new key, frozen Hash (raises), or no view
}

// Whether the entry view reads what the interpreter wrote: two live keys, one
// deleted, then a Hash big enough to switch to table form.
bool small_view_works(mrb_state *mrb)
{
    int arena = mrb_gc_arena_save(mrb);
    mrb_value a = mrb_symbol_value(mrb_intern_lit(mrb, "__view_a__"));
    mrb_value b = mrb_symbol_value(mrb_intern_lit(mrb, "__view_b__"));
    mrb_value c = mrb_symbol_value(mrb_intern_lit(mrb, "__view_c__"));
    mrb_value hash = mrb_hash_new(mrb);
    mrb_hash_set(mrb, hash, a, mrb_fixnum_value(1));
    mrb_hash_set(mrb, hash, b, mrb_fixnum_value(2));
    mrb_hash_set(mrb, hash, c, mrb_fixnum_value(3));
    mrb_hash_delete_key(mrb, hash, b);
    hs.small_view = true;
    uint32_t count = 0;
    ffi_hash_entry *entries = small_entries(hash, count);
    bool ok = entries && count >= 2 && count <= 3 && same_symbol(entries[0].key, a) && mrb_integer_p(entries[0].value) &&
              mrb_integer(entries[0].value) == 1 && same_symbol(entries[count - 1].key, c) &&
              mrb_integer_p(entries[count - 1].value) && mrb_integer(entries[count - 1].value) == 3 &&
              symbol_slot(hash, b) == nullptr;
    if (ok) {
        *symbol_slot(hash, c) = mrb_fixnum_value(4);
        ok = mrb_integer(mrb_hash_get(mrb, hash, c)) == 4 && mrb_hash_size(mrb, hash) == 2;
    }
    mrb_value big = mrb_hash_new(mrb);
    for (int i = 0; i < 64; i++) {
        mrb_hash_set(mrb, big, mrb_fixnum_value(i), mrb_fixnum_value(i));
    }
    ok = ok && (mrb_hash_ptr(big)->flags & MRB_HASH_HT);
    hs.small_view = ok;
    mrb_gc_arena_restore(mrb, arena);
    return ok;
}

// The argument count is read from the call's own record: a getter or setter is
// called for every attribute of every primitive, and two calls into the
// interpreter per access (or its generic no-argument check) cost as much as the
// lookup itself. Any other form of call takes the interpreter's functions.
inline void require_no_arguments(mrb_state *mrb)
{
    const mrb_callinfo *ci = mrb->c->ci;
    if (ci->n != 0 || ci->nk != 0) {
        mrb_argnum_error(mrb, mrb_get_argc(mrb), 0, 0);
    }
}

inline mrb_value the_one_argument(mrb_state *mrb)
{
    const mrb_callinfo *ci = mrb->c->ci;
    if (ci->n == 1 && ci->nk == 0) {
        return ci->stack[1];
    }
    mrb_int argc = mrb_get_argc(mrb);
    if (argc != 1) {
        mrb_argnum_error(mrb, argc, 1, 1);
    }
    return mrb_get_argv(mrb)[0];
}

template <size_t I>
mrb_value fixed_get(mrb_state *mrb, mrb_value self)
{
    require_no_arguments(mrb);
    return hash_read(mrb, self, hs.fixed_key[I]);
}

template <size_t I>
mrb_value fixed_set(mrb_state *mrb, mrb_value self)
{
    mrb_value value = the_one_argument(mrb);
    hash_write(mrb, self, hs.fixed_key[I], value);
    return value;
}

template <size_t... I>
constexpr std::array<mrb_func_t, fixed_count> make_getters(std::index_sequence<I...>)
{
    return {fixed_get<I>...};
}

template <size_t... I>
constexpr std::array<mrb_func_t, fixed_count> make_setters(std::index_sequence<I...>)
{
    return {fixed_set<I>...};
}

constexpr auto fixed_getters = make_getters(std::make_index_sequence<fixed_count>{});
constexpr auto fixed_setters = make_setters(std::make_index_sequence<fixed_count>{});

void define_fixed(mrb_state *mrb, RClass *hash)
{
    char setter_name[64];
    for (size_t i = 0; i < fixed_count; i++) {
        hs.fixed_key[i] = mrb_symbol_value(mrb_intern_cstr(mrb, fixed_accessors[i].key));
        // Declared as taking any arguments so the interpreter skips its own
        // check: the getter makes it inline.
        mrb_define_method(mrb, hash, fixed_accessors[i].name, fixed_getters[i], MRB_ARGS_ANY());
        std::snprintf(setter_name, sizeof setter_name, "%s=", fixed_accessors[i].name);
        mrb_define_method(mrb, hash, setter_name, fixed_setters[i], MRB_ARGS_REQ(1));
    }
}

// Accessors made at run time: closures holding their key Symbol.
mrb_value dynamic_get(mrb_state *mrb, mrb_value self)
{
    return hash_read(mrb, self, mrb_proc_cfunc_env_get(mrb, 0));
}

mrb_value dynamic_set(mrb_state *mrb, mrb_value self)
{
    mrb_value value = the_one_argument(mrb);
    hash_write(mrb, self, mrb_proc_cfunc_env_get(mrb, 0), value);
    return value;
}

std::string_view sym_text(mrb_state *mrb, mrb_sym sym)
{
    mrb_int length = 0;
    const char *text = mrb_sym_name_len(mrb, sym, &length);
    return {text, static_cast<size_t>(length)};
}

// Defines name on Hash as a closure over key, unless Hash already has a method of
// that name: an explicit __get_hash_property__(:size) must not replace Hash#size
// for every Hash in the process (the engine's own Hashes included).
void define_accessor(mrb_state *mrb, mrb_sym name, mrb_sym key, mrb_func_t function)
{
    if (mrb_obj_respond_to(mrb, hs.hash_class, name)) {
        return;
    }
    mrb_value env = mrb_symbol_value(key);
    RProc *proc = mrb_proc_new_cfunc_with_env(mrb, function, 1, &env);
    mrb_method_t method;
    MRB_METHOD_FROM_PROC(method, proc);
    mrb_define_method_raw(mrb, hs.hash_class, name, method);
}

// The getter's key: the name, or the name without a trailing "_" (hash.class_
// reads :class, a name that is taken as a method).
mrb_sym getter_key(mrb_state *mrb, mrb_sym name)
{
    std::string_view text = sym_text(mrb, name);
    if (text.size() > 1 && text.back() == '_') {
        return mrb_intern(mrb, text.data(), text.size() - 1);
    }
    return name;
}

mrb_sym setter_key(mrb_state *mrb, mrb_sym name)
{
    std::string_view text = sym_text(mrb, name);
    return mrb_intern(mrb, text.data(), text.empty() ? 0 : text.size() - 1);
}

mrb_value get_property(mrb_state *mrb, mrb_value self, mrb_sym name)
{
    mrb_sym key = getter_key(mrb, name);
    define_accessor(mrb, name, key, dynamic_get);
    return mrb_hash_get(mrb, self, mrb_symbol_value(key));
}

mrb_value set_property(mrb_state *mrb, mrb_value self, mrb_sym name, mrb_value value)
{
    mrb_sym key = setter_key(mrb, name);
    define_accessor(mrb, name, key, dynamic_set);
    mrb_hash_set(mrb, self, mrb_symbol_value(key), value);
    return value;
}

// The name argument of the two explicit entry points: a Symbol, or a String.
mrb_sym property_name(mrb_state *mrb, mrb_value name)
{
    if (mrb_symbol_p(name)) {
        return mrb_symbol(name);
    }
    if (mrb_string_p(name)) {
        return mrb_intern_str(mrb, name);
    }
    mrb_raisef(mrb, E_TYPE_ERROR, "%Y cannot be converted to String", name);
    return 0;   // not reached: the raise does not return
}

mrb_value hash_get_hash_property(mrb_state *mrb, mrb_value self)
{
    mrb_value name;
    mrb_get_args(mrb, "o", &name);
    return get_property(mrb, self, property_name(mrb, name));
}

mrb_value hash_set_hash_property(mrb_state *mrb, mrb_value self)
{
    mrb_value name, value;
    mrb_get_args(mrb, "oo", &name, &value);
    return set_property(mrb, self, property_name(mrb, name), value);
}

mrb_value original_method_missing(mrb_state *mrb, mrb_value self, mrb_sym name, const mrb_value *argv,
                                  mrb_int argc, mrb_value block)
{
    // The original takes the name first, then the arguments.
    mrb_value args = mrb_ary_new_capa(mrb, argc + 1);
    mrb_ary_push(mrb, args, mrb_symbol_value(name));
    for (mrb_int i = 0; i < argc; i++) {
        mrb_ary_push(mrb, args, argv[i]);
    }
    return mrb_funcall_with_block(mrb, self, hs.original_method_missing, RARRAY_LEN(args), RARRAY_PTR(args),
                                  block);
}

bool is_hook_name(std::string_view text)
{
    for (std::string_view hook : hook_names) {
        if (text == hook) {
            return true;
        }
    }
    return false;
}

mrb_value hash_method_missing(mrb_state *mrb, mrb_value self)
{
    mrb_sym name;
    const mrb_value *argv;
    mrb_int argc;
    mrb_value block;
    mrb_get_args(mrb, "n*&", &name, &argv, &argc, &block);
    std::string_view text = sym_text(mrb, name);
    char last = text.empty() ? '\0' : text.back();
    if (!mrb_nil_p(block) || argc >= 2 || last == '?' || last == '!' || is_hook_name(text)) {
        return original_method_missing(mrb, self, name, argv, argc, block);
    }
    if (argc == 1 && last == '=') {
        return set_property(mrb, self, name, argv[0]);
    }
    if (argc == 0) {
        return get_property(mrb, self, name);
    }
    return original_method_missing(mrb, self, name, argv, argc, block);
}

// Hash.merge! and the second half of Hash.merge.
void merge_into(mrb_state *mrb, mrb_value target, mrb_value other, mrb_value block)
{
    if (mrb_nil_p(block)) {
        mrb_hash_merge(mrb, target, other);
        return;
    }
    mrb_value keys = mrb_hash_keys(mrb, other);   // a snapshot: the block may change other
    int arena = mrb_gc_arena_save(mrb);
    for (mrb_int i = 0; i < RARRAY_LEN(keys); i++) {
        mrb_value key = RARRAY_PTR(keys)[i];
        mrb_value value = mrb_hash_get(mrb, other, key);
        mrb_gc_protect(mrb, value);   // the block may delete it from other
        if (mrb_hash_key_p(mrb, target, key)) {
            mrb_value args[3] = {key, mrb_hash_get(mrb, target, key), value};
            value = mrb_yield_argv(mrb, block, 3, args);
        }
        mrb_hash_set(mrb, target, key, value);
        mrb_gc_arena_restore(mrb, arena);
    }
}

mrb_value hash_class_merge(mrb_state *mrb, mrb_value)
{
    mrb_value target, other, block;
    mrb_get_args(mrb, "HH&", &target, &other, &block);
    mrb_value copy = mrb_hash_new(mrb);
    // The copy has target's own class (a Hash subclass stays one), without
    // calling that class's initialize.
    mrb_obj_ptr(copy)->c = mrb_obj_class(mrb, target);
    mrb_hash_merge(mrb, copy, target);
    merge_into(mrb, copy, other, block);
    return copy;
}

mrb_value hash_class_merge_bang(mrb_state *mrb, mrb_value)
{
    mrb_value target, other, block;
    mrb_get_args(mrb, "HH&", &target, &other, &block);
    merge_into(mrb, target, other, block);
    return target;
}

mrb_value hash_class_find_all(mrb_state *mrb, mrb_value)
{
    mrb_value hash, block;
    mrb_get_args(mrb, "H&", &hash, &block);
    if (mrb_nil_p(block)) {
        return mrb_funcall_argv(mrb, hash, hs.to_enum, 0, nullptr);
    }
    mrb_value result = mrb_ary_new(mrb);
    mrb_value keys = mrb_hash_keys(mrb, hash);
    int arena = mrb_gc_arena_save(mrb);
    for (mrb_int i = 0; i < RARRAY_LEN(keys); i++) {
        mrb_value pair[2] = {RARRAY_PTR(keys)[i], mrb_nil_value()};
        pair[1] = mrb_hash_get(mrb, hash, pair[0]);
        mrb_gc_protect(mrb, pair[1]);   // the block may delete it from the Hash
        if (mrb_test(mrb_yield_argv(mrb, block, 2, pair))) {
            mrb_ary_push(mrb, result, mrb_ary_new_from_values(mrb, 2, pair));
        }
        mrb_gc_arena_restore(mrb, arena);
    }
    return result;
}

// Hash#hash: a content hash that does not depend on the order of the entries
// (Hashes with the same entries are eql? in any order). The interpreter's own
// walks the entries in script code, which made a Hash keyed by rect Hashes (as
// find_collisions answers) cost tens of microseconds per key.
uint64_t mix(uint64_t x)
{
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return x;
}

// Equal codes for eql? values: the value itself for the immediate kinds, the
// object's own hash method for everything else.
uint64_t value_code(mrb_state *mrb, mrb_value value)
{
    switch (mrb_type(value)) {
    case MRB_TT_FALSE: return mrb_nil_p(value) ? 0x6e696cULL : 0x66616c7365ULL;
    case MRB_TT_TRUE: return 0x74727565ULL;
    case MRB_TT_SYMBOL: return mix(0x73796dULL ^ mrb_symbol(value));
    case MRB_TT_INTEGER: return mix(static_cast<uint64_t>(mrb_integer(value)));
    case MRB_TT_FLOAT: {
        double d = mrb_float(value);
        if (d == 0) {
            d = 0;   // 0.0 and -0.0 are eql?
        }
        uint64_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        return mix(bits ^ 0x666c6fULL);
    }
    default: {
        mrb_value code = mrb_funcall_argv(mrb, value, hs.hash, 0, nullptr);
        return mrb_integer_p(code) ? mix(static_cast<uint64_t>(mrb_integer(code))) : 0;
    }
    }
}

struct HashCode {
    mrb_state *mrb;
    uint64_t sum;
};

int add_entry_code(mrb_state *mrb, mrb_value key, mrb_value value, void *data)
{
    auto *code = static_cast<HashCode *>(data);
    code->sum += mix(value_code(mrb, key) * 31 + value_code(mrb, value));
    return 0;
}

mrb_value hash_hash(mrb_state *mrb, mrb_value self)
{
    HashCode code{mrb, mix(static_cast<uint64_t>(mrb_hash_size(mrb, self)))};
    mrb_hash_foreach(mrb, mrb_hash_ptr(self), add_entry_code, &code);
    // Kept within the immediate Integer range: no allocation per call.
    return mrb_int_value(mrb, static_cast<mrb_int>(code.sum >> 4));
}

// Hash#eql?: the same entries, values compared with eql?. Native for the same
// reason as Hash#hash: a Hash keyed by Hashes compares keys on every probe.
struct EqlWalk {
    mrb_value other;
    bool equal;
};

int compare_entry(mrb_state *mrb, mrb_value key, mrb_value value, void *data)
{
    auto *walk = static_cast<EqlWalk *>(data);
    if (!mrb_hash_key_p(mrb, walk->other, key) || !mrb_eql(mrb, value, mrb_hash_get(mrb, walk->other, key))) {
        walk->equal = false;
        return 1;   // stop the walk
    }
    return 0;
}

mrb_value hash_eql(mrb_state *mrb, mrb_value self)
{
    mrb_value other = mrb_get_arg1(mrb);
    if (mrb_obj_eq(mrb, self, other)) {
        return mrb_true_value();
    }
    if (!mrb_hash_p(other) || mrb_hash_size(mrb, self) != mrb_hash_size(mrb, other)) {
        return mrb_false_value();
    }
    EqlWalk walk{other, true};
    mrb_hash_foreach(mrb, mrb_hash_ptr(self), compare_entry, &walk);
    return mrb_bool_value(walk.equal);
}

constexpr ffi_method hash_methods[] = {
    {"__get_hash_property__", hash_get_hash_property, MRB_ARGS_REQ(1)},
    {"__set_hash_property__", hash_set_hash_property, MRB_ARGS_REQ(2)},
    {"method_missing", hash_method_missing, MRB_ARGS_ANY()},
    {"hash", hash_hash, MRB_ARGS_NONE()},
    {"eql?", hash_eql, MRB_ARGS_REQ(1)},
};

constexpr ffi_method hash_class_methods[] = {
    {"merge", hash_class_merge, MRB_ARGS_REQ(2) | MRB_ARGS_BLOCK()},
    {"merge!", hash_class_merge_bang, MRB_ARGS_REQ(2) | MRB_ARGS_BLOCK()},
    {"find_all", hash_class_find_all, MRB_ARGS_REQ(1) | MRB_ARGS_BLOCK()},
    {"select", hash_class_find_all, MRB_ARGS_REQ(1) | MRB_ARGS_BLOCK()},
};

} // namespace

void ffi_init_hash(mrb_state *mrb)
{
    RClass *hash = mrb->hash_class;
    hs.hash_class = hash;
    hs.original_method_missing = mrb_intern_lit(mrb, "__original_method_missing__");
    hs.to_enum = mrb_intern_lit(mrb, "to_enum");
    hs.hash = mrb_intern_lit(mrb, "hash");
    small_view_works(mrb);
    // Run twice on one interpreter (tests), the alias must keep the interpreter's
    // own method_missing, not this file's.
    if (!mrb_obj_respond_to(mrb, hash, hs.original_method_missing)) {
        mrb_alias_method(mrb, hash, hs.original_method_missing, mrb_intern_lit(mrb, "method_missing"));
    }
    define_fixed(mrb, hash);
    ffi_define_methods(mrb, hash, hash_methods);
    RClass *singleton = mrb_class_ptr(mrb_singleton_class(mrb, mrb_obj_value(hash)));
    ffi_define_methods(mrb, singleton, hash_class_methods);
}

bool ffi_hash_reads_key(mrb_state *mrb, mrb_sym name)
{
    RClass *klass = mrb->hash_class;
    mrb_method_t method = mrb_method_search_vm(mrb, &klass, name);
    if (MRB_METHOD_UNDEF_P(method) || !MRB_METHOD_CFUNC_P(method)) {
        return false;
    }
    mrb_func_t function = MRB_METHOD_CFUNC(method);
    for (size_t i = 0; i < fixed_count; i++) {
        if (fixed_getters[i] == function) {
            return mrb_symbol(hs.fixed_key[i]) == name;
        }
    }
    return false;
}

const ffi_hash_entry *ffi_hash_small_entries(mrb_value hash, uint32_t *count)
{
    uint32_t n = 0;
    const ffi_hash_entry *entries = small_entries(hash, n);
    *count = entries ? n : 0;
    return entries;
}
