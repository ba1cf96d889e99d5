// Case mapping (see ffi_string_case.h): a table of letter ranges for the one
// to one mappings, the special cases by hand, and the option rules of Ruby.
#include "bindings/ruby/ffi_string_case.h"

#include <mruby/string.h>

#include <cstdint>

#include "bindings/ruby/ffi_regexp.h"
#include "script/ffi_support.h"

namespace {

// Upper-case letters and how their lower-case partners are found: at a fixed
// distance, or the next code point in blocks where pairs alternate (upper case
// on even or on odd code points).
enum class pairing : uint8_t { offset, even_upper, odd_upper };

struct case_range {
    uint32_t first, last;   // the block, both cases included for alternating ones
    pairing kind;
    int32_t delta;          // lower = upper + delta for offset ranges
};

constexpr case_range case_ranges[] = {
    {0x00c0, 0x00d6, pairing::offset, 32},       // Latin-1
    {0x00d8, 0x00de, pairing::offset, 32},
    {0x0100, 0x012f, pairing::even_upper, 1},    // Latin Extended-A
    {0x0132, 0x0137, pairing::even_upper, 1},
    {0x0139, 0x0148, pairing::odd_upper, 1},
    {0x014a, 0x0177, pairing::even_upper, 1},
    {0x0179, 0x017e, pairing::odd_upper, 1},
    {0x01cd, 0x01dc, pairing::odd_upper, 1},     // Latin Extended-B
    {0x01de, 0x01ef, pairing::even_upper, 1},
    {0x01f8, 0x021f, pairing::even_upper, 1},
    {0x0222, 0x0233, pairing::even_upper, 1},
    {0x0246, 0x024f, pairing::even_upper, 1},
    {0x0386, 0x0386, pairing::offset, 38},       // Greek
    {0x0388, 0x038a, pairing::offset, 37},
    {0x038c, 0x038c, pairing::offset, 64},
    {0x038e, 0x038f, pairing::offset, 63},
    {0x0391, 0x03a1, pairing::offset, 32},
    {0x03a3, 0x03ab, pairing::offset, 32},
    {0x03d8, 0x03ef, pairing::even_upper, 1},
    {0x0400, 0x040f, pairing::offset, 80},       // Cyrillic
    {0x0410, 0x042f, pairing::offset, 32},
    {0x0460, 0x0481, pairing::even_upper, 1},
    {0x048a, 0x04bf, pairing::even_upper, 1},
    {0x04c0, 0x04c0, pairing::offset, 15},
    {0x04c1, 0x04ce, pairing::odd_upper, 1},
    {0x04d0, 0x052f, pairing::even_upper, 1},
    {0x0531, 0x0556, pairing::offset, 48},       // Armenian
    {0x10a0, 0x10c5, pairing::offset, 7264},     // Georgian
    {0x1e00, 0x1e95, pairing::even_upper, 1},    // Latin Extended Additional
    {0x1ea0, 0x1eff, pairing::even_upper, 1},
    {0x2160, 0x216f, pairing::offset, 16},       // Roman numerals
    {0x24b6, 0x24cf, pairing::offset, 26},       // circled letters
    {0x2c00, 0x2c2f, pairing::offset, 48},       // Glagolitic
    {0xff21, 0xff3a, pairing::offset, 32},       // full-width Latin
    {0x10400, 0x10427, pairing::offset, 40},     // Deseret
};

// The Latin digraphs (DŽ, LJ, NJ, DZ) come in three forms: upper, title, lower.
bool digraph(uint32_t c, uint32_t *upper)
{
    if (c >= 0x01c4 && c <= 0x01cc) {
        *upper = 0x01c4 + (c - 0x01c4) / 3 * 3;
        return true;
    }
    if (c >= 0x01f1 && c <= 0x01f3) {
        *upper = 0x01f1;
        return true;
    }
    return false;
}

uint32_t to_lower(uint32_t c)
{
    if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 32 : c;
    if (uint32_t upper; digraph(c, &upper)) return upper + 2;
    if (c == 0x0178) return 0x00ff;
    if (c == 0x1e9e) return 0x00df;
    for (const case_range &r : case_ranges) {
        if (c < r.first || c > r.last) continue;
        switch (r.kind) {
        case pairing::offset: return c + static_cast<uint32_t>(r.delta);
        case pairing::even_upper: return c % 2 == 0 && c + 1 <= r.last ? c + 1 : c;
        case pairing::odd_upper: return c % 2 == 1 && c + 1 <= r.last ? c + 1 : c;
        }
    }
    return c;
}

uint32_t to_upper(uint32_t c)
{
    if (c < 0x80) return c >= 'a' && c <= 'z' ? c - 32 : c;
    if (uint32_t upper; digraph(c, &upper)) return upper;
    switch (c) {
    case 0x00b5: return 0x039c;   // micro sign
    case 0x00ff: return 0x0178;
    case 0x0131: return 'I';      // dotless i
    case 0x017f: return 'S';      // long s
    case 0x03c2: return 0x03a3;   // final sigma
    default: break;
    }
    for (const case_range &r : case_ranges) {
        switch (r.kind) {
        case pairing::offset: {
            uint32_t upper = c - static_cast<uint32_t>(r.delta);
            if (c >= static_cast<uint32_t>(r.delta) && upper >= r.first && upper <= r.last) return upper;
            break;
        }
        case pairing::even_upper:
            if (c > r.first && c <= r.last && c % 2 == 1) return c - 1;
            break;
        case pairing::odd_upper:
            if (c > r.first && c <= r.last && c % 2 == 0) return c - 1;
            break;
        }
    }
    return c;
}

bool is_upper(uint32_t c)
{
    return to_lower(c) != c || c == 0x0130;
}

bool is_lower(uint32_t c)
{
    return to_upper(c) != c || c == 0x00df;
}

enum class mapping { upcase, downcase, capitalize, swapcase };

struct case_options {
    bool ascii;
    bool turkic;
    bool fold;
};

// Appends c mapped up (title: only the first letter of a multi-letter result
// stays upper case, as capitalize wants).
void append_upper(mrb_state *mrb, mrb_value out, uint32_t c, const case_options &o, bool title)
{
    if (o.ascii) {
        regexp_utf8_append(mrb, out, c < 0x80 ? to_upper(c) : c);
        return;
    }
    if (c == 'i' && o.turkic) {
        regexp_utf8_append(mrb, out, 0x0130);
    } else if (c == 0x00df) {
        mrb_str_cat_cstr(mrb, out, title ? "Ss" : "SS");
    } else if (uint32_t upper; title && digraph(c, &upper)) {
        regexp_utf8_append(mrb, out, upper + 1);
    } else {
        regexp_utf8_append(mrb, out, to_upper(c));
    }
}

void append_lower(mrb_state *mrb, mrb_value out, uint32_t c, const case_options &o)
{
    if (o.ascii) {
        regexp_utf8_append(mrb, out, c < 0x80 ? to_lower(c) : c);
        return;
    }
    if (o.turkic && c == 'I') {
        regexp_utf8_append(mrb, out, 0x0131);
    } else if (c == 0x0130) {
        // Dotted capital I: "i" under :turkic, else "i" with a combining dot.
        mrb_str_cat_cstr(mrb, out, o.turkic ? "i" : "i\xcc\x87");
    } else if (o.fold && c == 0x00df) {
        mrb_str_cat_lit(mrb, out, "ss");
    } else if (o.fold && c == 0x03c2) {
        regexp_utf8_append(mrb, out, 0x03c3);
    } else {
        regexp_utf8_append(mrb, out, to_lower(c));
    }
}

mrb_value case_mapped(mrb_state *mrb, mrb_value self, mapping how, const case_options &o)
{
    const char *text = RSTRING_PTR(self);
    mrb_int length = RSTRING_LEN(self);
    mrb_value out = mrb_str_new_capa(mrb, static_cast<size_t>(length));
    bool first = true;
    mrb_int at = 0;
    while (at < length) {
        mrb_int step = regexp_utf8_at(text + at, text + length);
        if (step < 0) {
            // Bytes that are not UTF-8 are kept as they are.
            mrb_str_cat(mrb, out, text + at, static_cast<size_t>(-step));
            at -= step;
            first = false;
            continue;
        }
        uint32_t c = regexp_utf8_decode(reinterpret_cast<const unsigned char *>(text + at), step);
        switch (how) {
        case mapping::upcase: append_upper(mrb, out, c, o, false); break;
        case mapping::downcase: append_lower(mrb, out, c, o); break;
        case mapping::capitalize:
            if (first) append_upper(mrb, out, c, o, true);
            else append_lower(mrb, out, c, o);
            break;
        case mapping::swapcase:
            if (o.ascii ? (c >= 'A' && c <= 'Z') : is_upper(c)) append_lower(mrb, out, c, o);
            else if (o.ascii ? (c >= 'a' && c <= 'z') : is_lower(c)) append_upper(mrb, out, c, o, false);
            else mrb_str_cat(mrb, out, text + at, static_cast<size_t>(step));
            break;
        }
        first = false;
        at += step;
    }
    return out;
}

// Ruby's option rules: none; :ascii alone; :turkic and :lithuanian alone or
// together; :fold alone, for downcase only.
case_options read_options(mrb_state *mrb, mapping how)
{
    const mrb_value *argv;
    mrb_int argc;
    mrb_get_args(mrb, "*", &argv, &argc);
    case_options o{};
    if (argc == 0) {
        return o;
    }
    if (argc > 2) {
        mrb_raise(mrb, E_ARGUMENT_ERROR, "too many options");
    }
    mrb_sym turkic = mrb_intern_lit(mrb, "turkic"), lithuanian = mrb_intern_lit(mrb, "lithuanian");
    mrb_sym first = mrb_symbol_p(argv[0]) ? mrb_symbol(argv[0]) : 0;
    if (first && (first == turkic || first == lithuanian)) {
        o.turkic = first == turkic;
        if (argc == 2) {
            mrb_sym other = first == turkic ? lithuanian : turkic;
            if (!mrb_symbol_p(argv[1]) || mrb_symbol(argv[1]) != other) {
                mrb_raise(mrb, E_ARGUMENT_ERROR, "invalid second option");
            }
            o.turkic = true;
        }
        return o;
    }
    if (argc > 1) {
        mrb_raise(mrb, E_ARGUMENT_ERROR, "too many options");
    }
    if (first && first == mrb_intern_lit(mrb, "ascii")) {
        o.ascii = true;
    } else if (first && first == mrb_intern_lit(mrb, "fold")) {
        if (how != mapping::downcase) {
            mrb_raise(mrb, E_ARGUMENT_ERROR, "option :fold only allowed for downcasing");
        }
        o.fold = true;
    } else {
        mrb_raise(mrb, E_ARGUMENT_ERROR, "invalid option");
    }
    return o;
}

bool all_ascii(mrb_value self)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(RSTRING_PTR(self));
    for (mrb_int i = 0; i < RSTRING_LEN(self); i++) {
        if (p[i] >= 0x80) return false;
    }
    return true;
}

mrb_value case_method(mrb_state *mrb, mrb_value self, mapping how, bool bang)
{
    case_options o = read_options(mrb, how);
    if (bang) {
        mrb_check_frozen(mrb, mrb_basic_ptr(self));
    }
    // ASCII text maps the same under every option but :turkic: byte by byte.
    mrb_value out;
    if (all_ascii(self) && !o.turkic) {
        out = mrb_str_new(mrb, RSTRING_PTR(self), static_cast<size_t>(RSTRING_LEN(self)));
        char *p = RSTRING_PTR(out);
        for (mrb_int i = 0; i < RSTRING_LEN(out); i++) {
            char c = p[i];
            bool upper = c >= 'A' && c <= 'Z', lower = c >= 'a' && c <= 'z';
            bool to_up = how == mapping::upcase || (how == mapping::capitalize && i == 0) ||
                         (how == mapping::swapcase && lower);
            if (to_up && lower) p[i] = static_cast<char>(c - 32);
            else if (!to_up && upper) p[i] = static_cast<char>(c + 32);
        }
    } else {
        out = case_mapped(mrb, self, how, o);
    }
    if (!bang) {
        return out;
    }
    if (mrb_str_equal(mrb, out, self)) {
        return mrb_nil_value();
    }
    mrb_funcall_id(mrb, self, mrb_intern_lit(mrb, "replace"), 1, out);
    return self;
}

mrb_value string_upcase(mrb_state *mrb, mrb_value self) { return case_method(mrb, self, mapping::upcase, false); }
mrb_value string_upcase_bang(mrb_state *mrb, mrb_value self) { return case_method(mrb, self, mapping::upcase, true); }
mrb_value string_downcase(mrb_state *mrb, mrb_value self) { return case_method(mrb, self, mapping::downcase, false); }
mrb_value string_downcase_bang(mrb_state *mrb, mrb_value self)
{
    return case_method(mrb, self, mapping::downcase, true);
}
mrb_value string_capitalize(mrb_state *mrb, mrb_value self)
{
    return case_method(mrb, self, mapping::capitalize, false);
}
mrb_value string_capitalize_bang(mrb_state *mrb, mrb_value self)
{
    return case_method(mrb, self, mapping::capitalize, true);
}
mrb_value string_swapcase(mrb_state *mrb, mrb_value self) { return case_method(mrb, self, mapping::swapcase, false); }
mrb_value string_swapcase_bang(mrb_state *mrb, mrb_value self)
{
    return case_method(mrb, self, mapping::swapcase, true);
}

constexpr ffi_method string_case_methods[] = {
    {"upcase", string_upcase, MRB_ARGS_ANY()},
    {"upcase!", string_upcase_bang, MRB_ARGS_ANY()},
    {"downcase", string_downcase, MRB_ARGS_ANY()},
    {"downcase!", string_downcase_bang, MRB_ARGS_ANY()},
    {"capitalize", string_capitalize, MRB_ARGS_ANY()},
    {"capitalize!", string_capitalize_bang, MRB_ARGS_ANY()},
    {"swapcase", string_swapcase, MRB_ARGS_ANY()},
    {"swapcase!", string_swapcase_bang, MRB_ARGS_ANY()},
};

} // namespace

void ffi_init_string_case(mrb_state *mrb)
{
    ffi_define_methods(mrb, mrb->string_class, string_case_methods);
}
