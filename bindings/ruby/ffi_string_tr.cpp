// Character sets over UTF-8 (see ffi_string_tr.h).
#include "bindings/ruby/ffi_string_tr.h"

#include <mruby/array.h>
#include <mruby/string.h>

#include <cstdint>
#include <cstring>

#include "bindings/ruby/ffi_regexp.h"
#include "script/ffi_support.h"

namespace {

constexpr uint32_t not_a_character = 0xffffffffu;   // a byte that is not UTF-8

struct segment {
    uint32_t low, high;
};

// A parsed set lives in an interpreter String (a raise in the middle of a
// call then leaves nothing to free): a flag word, then the segments in the
// order written. char_set is a view of it.
struct char_set {
    const segment *segments;
    size_t count;
    bool negated;
};

char_set view_of(mrb_value storage)
{
    const char *p = RSTRING_PTR(storage);
    uint32_t negated;
    std::memcpy(&negated, p, sizeof negated);
    return {reinterpret_cast<const segment *>(p + sizeof(segment)),
            static_cast<size_t>(RSTRING_LEN(storage)) / sizeof(segment) - 1, negated != 0};
}

void add_segment(mrb_state *mrb, mrb_value storage, uint32_t low, uint32_t high)
{
    segment s{low, high};
    mrb_str_cat(mrb, storage, reinterpret_cast<const char *>(&s), sizeof s);
}

// The character at p (advancing p), or not_a_character for a byte that is
// not UTF-8.
uint32_t next_char(const char *&p, const char *end)
{
    mrb_int n = regexp_utf8_at(p, end);
    const unsigned char *u = reinterpret_cast<const unsigned char *>(p);
    if (n < 0) {
        p += -n;
        return not_a_character;
    }
    p += n;
    return regexp_utf8_decode(u, n);
}

// Parses a set as Ruby writes it into its storage; negation only where
// allowed (not in the replacement of tr). A descending range raises
// ArgumentError.
mrb_value parse_set(mrb_state *mrb, mrb_value text, bool allow_negation)
{
    mrb_value storage = mrb_str_new_capa(mrb, 8 * sizeof(segment));
    const char *p = RSTRING_PTR(text);
    const char *end = p + RSTRING_LEN(text);
    uint32_t negated = allow_negation && RSTRING_LEN(text) > 1 && *p == '^';
    if (negated) p++;
    add_segment(mrb, storage, negated, 0);
    while (p < end) {
        const char *start = p;
        uint32_t c = next_char(p, end);
        if (c == '\\' && p < end) {
            c = next_char(p, end);
        }
        if (c == not_a_character) {
            continue;
        }
        if (p + 1 < end && *p == '-') {
            const char *after = p + 1;
            uint32_t d = next_char(after, end);
            if (d == '\\' && after < end) d = next_char(after, end);
            if (d != not_a_character) {
                if (d < c) {
                    mrb_value range = mrb_str_new(mrb, start, static_cast<size_t>(after - start));
                    mrb_raisef(mrb, E_ARGUMENT_ERROR, "invalid range \"%v\" in string transliteration", range);
                }
                add_segment(mrb, storage, c, d);
                p = after;
                continue;
            }
        }
        add_segment(mrb, storage, c, c);
    }
    return storage;
}

bool in_set(const char_set &set, uint32_t c)
{
    bool found = false;
    if (c != not_a_character) {
        for (size_t i = 0; i < set.count; i++) {
            if (c >= set.segments[i].low && c <= set.segments[i].high) {
                found = true;
                break;
            }
        }
    }
    return found != set.negated && c != not_a_character;
}

// sets: an Array of set storages.
bool in_all(mrb_value sets, uint32_t c)
{
    for (mrb_int i = 0; i < RARRAY_LEN(sets); i++) {
        if (!in_set(view_of(mrb_ary_entry(sets, i)), c)) return false;
    }
    return true;
}

uint64_t set_size(const char_set &set)
{
    uint64_t total = 0;
    for (size_t i = 0; i < set.count; i++) total += set.segments[i].high - set.segments[i].low + 1;
    return total;
}

// The position of c in the written order of a set (the last place it is
// written, as the last mapping wins), or -1.
int64_t position_in(const char_set &set, uint32_t c)
{
    uint64_t before = set_size(set);
    for (size_t i = set.count; i-- > 0;) {
        const segment &s = set.segments[i];
        before -= s.high - s.low + 1;
        if (c >= s.low && c <= s.high) return static_cast<int64_t>(before + (c - s.low));
    }
    return -1;
}

// The character at a position of a set; past its end, its last character.
uint32_t char_at(const char_set &set, uint64_t position)
{
    for (size_t i = 0; i < set.count; i++) {
        uint64_t size = set.segments[i].high - set.segments[i].low + 1;
        if (position < size) return set.segments[i].low + static_cast<uint32_t>(position);
        position -= size;
    }
    return set.segments[set.count - 1].high;
}

// tr and tr_s: a new String, or nil when nothing changed.
mrb_value translated(mrb_state *mrb, mrb_value self, mrb_value from_text, mrb_value to_text, bool squeeze)
{
    mrb_value from_storage = parse_set(mrb, from_text, true);
    mrb_value to_storage = parse_set(mrb, to_text, false);
    // Views taken once both are parsed; the storages no longer change. The
    // output String is a separate object, so appending to it moves neither.
    char_set from = view_of(from_storage);
    char_set to = view_of(to_storage);
    if (from.count == 0 && !from.negated) {
        return mrb_nil_value();
    }
    bool remove = to.count == 0;
    const char *p = RSTRING_PTR(self);
    const char *end = p + RSTRING_LEN(self);
    mrb_value out = mrb_str_new_capa(mrb, static_cast<size_t>(RSTRING_LEN(self)));
    bool changed = false;
    uint32_t last_translated = not_a_character;
    while (p < end) {
        const char *start = p;
        uint32_t c = next_char(p, end);
        if (!in_set(from, c)) {
            mrb_str_cat(mrb, out, start, static_cast<size_t>(p - start));
            last_translated = not_a_character;
            continue;
        }
        if (remove) {
            changed = true;
            continue;
        }
        uint32_t r = from.negated ? to.segments[to.count - 1].high
                                  : char_at(to, static_cast<uint64_t>(position_in(from, c)));
        if (squeeze && r == last_translated) {
            changed = true;
            continue;
        }
        last_translated = r;
        if (r != c) changed = true;
        regexp_utf8_append(mrb, out, r);
    }
    return changed ? out : mrb_nil_value();
}

// What the method answers given its new text (nil when nothing changed): the
// plain form a new String either way, the ! form self changed, or nil.
mrb_value finished(mrb_state *mrb, mrb_value self, mrb_value out, bool bang)
{
    if (!bang) {
        return mrb_nil_p(out) ? mrb_str_new(mrb, RSTRING_PTR(self), static_cast<size_t>(RSTRING_LEN(self))) : out;
    }
    if (mrb_nil_p(out)) {
        return out;
    }
    mrb_funcall_id(mrb, self, mrb_intern_lit(mrb, "replace"), 1, out);
    return self;
}

mrb_value tr_method(mrb_state *mrb, mrb_value self, bool squeeze, bool bang)
{
    mrb_value from, to;
    mrb_get_args(mrb, "SS", &from, &to);
    if (bang) mrb_check_frozen(mrb, mrb_basic_ptr(self));
    mrb_value out = translated(mrb, self, from, to, squeeze);
    return finished(mrb, self, out, bang);
}

mrb_value string_tr(mrb_state *mrb, mrb_value self) { return tr_method(mrb, self, false, false); }
mrb_value string_tr_bang(mrb_state *mrb, mrb_value self) { return tr_method(mrb, self, false, true); }
mrb_value string_tr_s(mrb_state *mrb, mrb_value self) { return tr_method(mrb, self, true, false); }
mrb_value string_tr_s_bang(mrb_state *mrb, mrb_value self) { return tr_method(mrb, self, true, true); }

// The sets given to delete, count and squeeze (at least one when required),
// as an Array of set storages.
mrb_value sets_from_arguments(mrb_state *mrb, bool required)
{
    const mrb_value *argv;
    mrb_int argc;
    mrb_get_args(mrb, "*", &argv, &argc);
    if (required && argc == 0) {
        mrb_raise(mrb, E_ARGUMENT_ERROR, "wrong number of arguments (given 0, expected 1+)");
    }
    // Copied: to_str may move the interpreter's stack under argv.
    mrb_value args = mrb_ary_new_from_values(mrb, argc, argv);
    mrb_value sets = mrb_ary_new_capa(mrb, argc);
    for (mrb_int i = 0; i < argc; i++) {
        mrb_value text = mrb_str_implicit(mrb, mrb_ary_entry(args, i));
        mrb_ary_push(mrb, sets, parse_set(mrb, text, true));
    }
    return sets;
}

// delete (squeeze false) and squeeze: a new String, or nil when nothing changed.
mrb_value filtered(mrb_state *mrb, mrb_value self, mrb_value sets, bool squeeze)
{
    const char *p = RSTRING_PTR(self);
    const char *end = p + RSTRING_LEN(self);
    mrb_value out = mrb_str_new_capa(mrb, static_cast<size_t>(RSTRING_LEN(self)));
    bool changed = false;
    uint32_t previous = not_a_character;
    while (p < end) {
        const char *start = p;
        uint32_t c = next_char(p, end);
        bool member = (squeeze && RARRAY_LEN(sets) == 0) ? c != not_a_character : in_all(sets, c);
        bool drop = squeeze ? member && c == previous : member;
        previous = c;
        if (drop) {
            changed = true;
            continue;
        }
        mrb_str_cat(mrb, out, start, static_cast<size_t>(p - start));
    }
    return changed ? out : mrb_nil_value();
}

mrb_value filter_method(mrb_state *mrb, mrb_value self, bool squeeze, bool bang)
{
    mrb_value sets = sets_from_arguments(mrb, !squeeze);
    if (bang) mrb_check_frozen(mrb, mrb_basic_ptr(self));
    mrb_value out = filtered(mrb, self, sets, squeeze);
    return finished(mrb, self, out, bang);
}

mrb_value string_delete(mrb_state *mrb, mrb_value self) { return filter_method(mrb, self, false, false); }
mrb_value string_delete_bang(mrb_state *mrb, mrb_value self) { return filter_method(mrb, self, false, true); }
mrb_value string_squeeze(mrb_state *mrb, mrb_value self) { return filter_method(mrb, self, true, false); }
mrb_value string_squeeze_bang(mrb_state *mrb, mrb_value self) { return filter_method(mrb, self, true, true); }

mrb_value string_count(mrb_state *mrb, mrb_value self)
{
    mrb_value sets = sets_from_arguments(mrb, true);
    const char *p = RSTRING_PTR(self);
    const char *end = p + RSTRING_LEN(self);
    mrb_int count = 0;
    while (p < end) {
        if (in_all(sets, next_char(p, end))) count++;
    }
    return mrb_int_value(mrb, count);
}

constexpr ffi_method string_tr_methods[] = {
    {"tr", string_tr, MRB_ARGS_REQ(2)},
    {"tr!", string_tr_bang, MRB_ARGS_REQ(2)},
    {"tr_s", string_tr_s, MRB_ARGS_REQ(2)},
    {"tr_s!", string_tr_s_bang, MRB_ARGS_REQ(2)},
    {"delete", string_delete, MRB_ARGS_ANY()},
    {"delete!", string_delete_bang, MRB_ARGS_ANY()},
    {"squeeze", string_squeeze, MRB_ARGS_ANY()},
    {"squeeze!", string_squeeze_bang, MRB_ARGS_ANY()},
    {"count", string_count, MRB_ARGS_ANY()},
};

} // namespace

void ffi_init_string_tr(mrb_state *mrb)
{
    ffi_define_methods(mrb, mrb->string_class, string_tr_methods);
}
