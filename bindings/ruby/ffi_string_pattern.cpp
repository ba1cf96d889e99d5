// The String methods that take a pattern: =~, match, match?, sub, gsub, sub!,
// gsub!, scan, split, index, rindex, [], []=, slice, slice!, start_with?,
// partition and rpartition. A String pattern is matched as literal text
// (sub, gsub, scan, split, start_with?) as in Ruby; the methods the
// interpreter already had keep their own behaviour for everything but a
// Regexp argument. Empty matches advance by one UTF-8 character.
#include "bindings/ruby/ffi_regexp.h"

#include <SDL.h>
#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/hash.h>
#include <mruby/proc.h>
#include <mruby/range.h>
#include <mruby/string.h>
#include <mruby/variable.h>

#include <cstring>
#include <string_view>

#include "script/ffi_support.h"
#include "bindings/ruby/ffi_onig.h"

namespace {

// The interpreter's own implementation of a method replaced here, called for
// the arguments it already handled: directly when it is a C function (the
// arguments are still in place), else through an alias.
struct original_method {
    // The Ruby method name that save_originals looks up on String before this file's definition
    // replaces it.
    const char *name;
    // The name save_originals aliases the original under when that original is not a C function;
    // call_original sends this name when cfunc is null.
    const char *alias;
    // The original's C function, called directly with this call's arguments still on the
    // interpreter's stack; null means the alias route is used instead.
    mrb_func_t cfunc;
};

// Indices into originals; orig_count sizes that table, so a new method needs an enumerator here
// and a row in originals at the same position.
enum original_id { orig_aref, orig_aset, orig_slice, orig_index, orig_rindex, orig_slice_bang, orig_partition,
                   orig_rpartition, orig_count };

// Rows are in the same order as original_id; cfunc starts null and is filled by save_originals.
original_method originals[orig_count] = {
    {"[]", "__string_aref", nullptr},
    {"[]=", "__string_aset", nullptr},
    {"slice", "__string_slice", nullptr},
    {"index", "__string_index", nullptr},
    {"rindex", "__string_rindex", nullptr},
    {"slice!", "__string_slice_bang", nullptr},
    {"partition", "__string_partition", nullptr},
    {"rpartition", "__string_rpartition", nullptr},
};

// Forwards the current call to the interpreter's own method, keeping whatever arguments and block
// the caller passed.
mrb_value call_original(mrb_state *mrb, mrb_value self, original_id id)
{
    // The C path needs no argument handling: the original reads the same argument area through its
    // own mrb_get_args, including any values convert_arguments wrote back into it.
    if (originals[id].cfunc) {
        return originals[id].cfunc(mrb, self);
    }
    const mrb_value *argv;
    mrb_int argc;
    mrb_value block = mrb_nil_value();
    // "*&" gathers every positional argument plus the block, so the aliased original sees exactly
    // what this call received.
    mrb_get_args(mrb, "*&", &argv, &argc, &block);
    // Copied: the call may move the interpreter's stack under argv.
    mrb_value args = mrb_ary_new_from_values(mrb, argc, argv);
    // Calls the alias name set up by save_originals, passing the copied Array's elements and the
    // block.
    return mrb_funcall_with_block(mrb, self, mrb_intern_cstr(mrb, originals[id].alias), RARRAY_LEN(args),
                                  RARRAY_PTR(args), block);
}

// Declared ahead because convert_arguments and converts_to_int's callers use it before its
// definition further down.
mrb_int integer_argument(mrb_state *mrb, mrb_value value);

// True only for an object outside Integer, Float and nil that answers to_int; those three are left
// for the original method to take or reject as it already does.
bool converts_to_int(mrb_state *mrb, mrb_value value)
{
    return !mrb_integer_p(value) && !mrb_float_p(value) && !mrb_nil_p(value) &&
           regexp_responds_to(mrb, value, mrb_intern_lit(mrb, "to_int"));
}

// Converts, in place, the first count arguments of this call for the
// interpreter's own method, which takes only Integers, Ranges of Integers and
// Strings: an object with to_int becomes its Integer, a Range with such ends a
// Range of Integers. With text set, the first argument is text instead: an
// object with to_str becomes its String (index and rindex).
void convert_arguments(mrb_state *mrb, mrb_int count, bool text)
{
    // Only the first min(argc, count) arguments are visited; later ones (such as the value in []=)
    // are never converted.
    mrb_int argc = mrb_get_argc(mrb);
    for (mrb_int i = 0; i < argc && i < count; i++) {
        // Read anew each time: a conversion may move the interpreter's stack.
        mrb_value arg = mrb_get_argv(mrb)[i];
        mrb_value converted = arg;
        // Values the original already accepts, and Regexps, need no conversion and keep their
        // identity.
        if (mrb_integer_p(arg) || mrb_string_p(arg) || mrb_nil_p(arg) || regexp_get(arg)) {
            continue;
        }
        if (mrb_range_p(arg)) {
            RRange *range = mrb_range_ptr(mrb, arg);
            mrb_value begin = RANGE_BEG(range), end = RANGE_END(range);
            bool exclusive = RANGE_EXCL(range);
            // A Range whose ends both need no conversion is left untouched, so no new Range is
            // built.
            if (!converts_to_int(mrb, begin) && !converts_to_int(mrb, end)) {
                continue;
            }
            // Each end is converted on its own; for example (a..3) where a.to_int answers 1
            // becomes 1..3, and exclusivity is carried over.
            if (converts_to_int(mrb, begin)) begin = mrb_int_value(mrb, integer_argument(mrb, begin));
            if (converts_to_int(mrb, end)) end = mrb_int_value(mrb, integer_argument(mrb, end));
            converted = mrb_range_new(mrb, begin, end, exclusive);
        } else if (text && i == 0) {
            // Text mode turns a to_str object into its String; nil means it has no to_str, so the
            // argument is left for the original to reject.
            converted = regexp_text_or_nil(mrb, arg);
            if (mrb_nil_p(converted)) continue;
        } else if (converts_to_int(mrb, arg)) {
            converted = mrb_int_value(mrb, integer_argument(mrb, arg));
        } else {
            continue;
        }
        // Written back into the interpreter's argument area so that call_original's direct C path,
        // which rereads the arguments, sees the converted value; the cast drops the const of
        // mrb_get_argv.
        const_cast<mrb_value *>(mrb_get_argv(mrb))[i] = converted;
    }
}

// Chooses between this file's Regexp handling and forwarding to the interpreter's own method.
bool first_argument_is_regexp(mrb_state *mrb)
{
    return mrb_get_argc(mrb) >= 1 && regexp_get(mrb_get_argv(mrb)[0]);
}

// Searches run over a frozen duplicate, so a block or conversion that changes self cannot change
// the bytes that region offsets point into, and MatchData built from it refer to text that stays
// put.
mrb_value frozen_copy(mrb_state *mrb, mrb_value string)
{
    mrb_value copy = mrb_str_dup(mrb, string);
    mrb_obj_freeze(mrb, copy);
    return copy;
}

// Byte offsets, half open: begin is included, end is not.
mrb_value substring(mrb_state *mrb, mrb_value string, mrb_int begin, mrb_int end)
{
    return mrb_str_byte_subseq(mrb, string, begin, end - begin);
}

// --- Finding a pattern: a Regexp, or a String as literal text ---

struct finder {
    // Built lazily by finder_regexp for a literal, so only callers that need a MatchData pay for
    // compiling one.
    mrb_value regexp;   // the Regexp (made on demand for a literal)
    // Its null-ness is what selects literal search in finder_search and disables \k<name> in
    // append_replacement.
    regexp_data *re;    // null for a literal
    // The String (or to_str result) searched for byte for byte; nil when a Regexp is used.
    mrb_value needle;   // the literal text
};

// A Regexp argument is used as is; anything else must convert through regexp_text_or_nil or the
// call raises TypeError.
finder finder_for(mrb_state *mrb, mrb_value pattern, mrb_value subject)
{
    if (regexp_data *re = regexp_get(pattern)) {
        regexp_check_subject(mrb, subject, re);
        return {pattern, re, mrb_nil_value()};
    }
    mrb_value text = regexp_text_or_nil(mrb, pattern);
    if (mrb_nil_p(text)) {
        mrb_raisef(mrb, E_TYPE_ERROR, "wrong argument type %C (expected Regexp)", mrb_obj_class(mrb, pattern));
    }
    return {mrb_nil_value(), nullptr, text};
}

// Answers the byte offset of the next match at or after start, or -1, and leaves group 0 of region
// describing it.
mrb_int finder_search(mrb_state *mrb, const finder &f, mrb_value subject, mrb_int start, OnigRegion *region)
{
    mrb_int length = RSTRING_LEN(subject);
    // start equal to length is still searched, so an empty pattern can match at the very end;
    // anything past the end has no match.
    if (start > length) {
        return -1;
    }
    if (f.re) {
        return regexp_search(mrb, f.re, subject, start, length, region);
    }
    // Literal search is a plain byte search from start; e.g. subject "a.b.c", needle ".", start 2:
    // haystack "b.c" finds it at 1, so at is 3 and group 0 is 3..4.
    std::string_view haystack(RSTRING_PTR(subject) + start, static_cast<size_t>(length - start));
    std::string_view needle(RSTRING_PTR(f.needle), static_cast<size_t>(RSTRING_LEN(f.needle)));
    size_t found = haystack.find(needle);
    if (found == std::string_view::npos) {
        return -1;
    }
    // A literal has no capture groups, so region is sized to group 0 alone before it is filled.
    if (ffi_onig.region_resize(region, 1) != 0) {
        mrb_raise(mrb, E_RUNTIME_ERROR, "out of memory for a match");
    }
    mrb_int at = start + static_cast<mrb_int>(found);
    // OnigRegion stores offsets as int, hence the narrowing casts.
    region->beg[0] = static_cast<int>(at);
    region->end[0] = static_cast<int>(at + RSTRING_LEN(f.needle));
    return at;
}

// The Regexp a MatchData refers to; for a literal, its quoted form.
mrb_value finder_regexp(mrb_state *mrb, finder &f)
{
    // Compiled once and cached in f, so every MatchData made for the same literal shares one
    // Regexp object.
    if (mrb_nil_p(f.regexp)) {
        f.regexp = regexp_from_pattern(mrb, f.needle, true);
    }
    return f.regexp;
}

// Where the next search starts after a match: past it, or one character on
// after an empty match.
mrb_int next_start(mrb_value subject, const OnigRegion *region)
{
    // Non-empty matches resume at their end; an empty one must move on or the same empty match
    // would be found forever.
    mrb_int begin = region->beg[0], end = region->end[0];
    if (begin != end) {
        return end;
    }
    const char *p = RSTRING_PTR(subject);
    mrb_int length = RSTRING_LEN(subject);
    // Steps over one whole UTF-8 character, e.g. an empty match at byte 1 before a two-byte
    // character resumes at 3; at the end it answers length + 1, which finder_search then rejects.
    return end < length ? end + regexp_char_length(p + end, p + length) : end + 1;
}

// --- Replacement text: \0 \& \1..\9 \k<name> \` \' \+ \\ ---

void append_group(mrb_state *mrb, mrb_value out, mrb_value subject, const OnigRegion *region, int n)
{
    // A group number outside the region or a group that took no part in the match appends nothing.
    if (n >= 0 && n < region->num_regs && region->beg[n] >= 0) {
        mrb_str_cat(mrb, out, RSTRING_PTR(subject) + region->beg[n],
                    static_cast<size_t>(region->end[n] - region->beg[n]));
    }
}

void append_replacement(mrb_state *mrb, mrb_value out, mrb_value replacement, mrb_value subject,
                        const OnigRegion *region, const finder &f)
{
    // Expands backslash escapes in replacement against the current match and appends the result to
    // out.
    const char *p = RSTRING_PTR(replacement);
    mrb_int length = RSTRING_LEN(replacement);
    const void *slash = std::memchr(p, '\\', static_cast<size_t>(length));
    // Without any backslash the replacement is copied whole in one step.
    if (!slash) {
        mrb_str_cat(mrb, out, p, static_cast<size_t>(length));
        return;
    }
    // run marks the first byte of the literal stretch not yet copied to out.
    mrb_int run = 0;
    // The loop stops one byte short so every escape has a following character; a trailing lone
    // backslash is left for the final copy after the loop.
    for (mrb_int i = 0; i + 1 < length; i++) {
        if (p[i] != '\\') {
            continue;
        }
        mrb_str_cat(mrb, out, p + run, static_cast<size_t>(i - run));
        char c = p[i + 1];
        mrb_int used = 2;
        switch (c) {
        // Only one digit is read: "\10" is group 1 followed by a literal 0.
        case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
            append_group(mrb, out, subject, region, c - '0');
            break;
        case '0': case '&':
            append_group(mrb, out, subject, region, 0);
            break;
        case '`':
            // \` is the text before the match.
            mrb_str_cat(mrb, out, RSTRING_PTR(subject), static_cast<size_t>(region->beg[0]));
            break;
        // \' is the text after the match.
        case '\'':
            mrb_str_cat(mrb, out, RSTRING_PTR(subject) + region->end[0],
                        static_cast<size_t>(RSTRING_LEN(subject) - region->end[0]));
            break;
        case '\\':
            mrb_str_cat_lit(mrb, out, "\\");
            break;
        case '+': {
            // \+ is the highest-numbered group that took part; with none above group 0 nothing is
            // appended.
            int last = region->num_regs - 1;
            while (last > 0 && region->beg[last] < 0) last--;
            if (last > 0) append_group(mrb, out, subject, region, last);
            break;
        }
        case 'k': {
            // \k needs a '<' and a later '>'; otherwise the two bytes are copied literally.
            const char *close = i + 2 < length && p[i + 2] == '<'
                ? static_cast<const char *>(std::memchr(p + i + 3, '>', static_cast<size_t>(length - i - 3)))
                : nullptr;
            if (!close) {
                mrb_str_cat(mrb, out, p + i, 2);
                break;
            }
            const OnigUChar *name = reinterpret_cast<const OnigUChar *>(p + i + 3);
            const OnigUChar *name_end = reinterpret_cast<const OnigUChar *>(close);
            // A literal pattern has no named groups, so any \k<name> with it raises IndexError, as
            // does an unknown name with a Regexp.
            int n = f.re ? ffi_onig.name_to_backref_number(f.re->onig, name, name_end, const_cast<OnigRegion *>(region))
                         : -1;
            if (n < 1) {
                mrb_raisef(mrb, E_INDEX_ERROR, "undefined group name reference: %v",
                           mrb_str_new(mrb, reinterpret_cast<const char *>(name), name_end - name));
            }
            append_group(mrb, out, subject, region, n);
            // used covers the bytes through '>', e.g. "\k<ab>" starting at i = 0 has its '>' at 5,
            // so used is 6.
            used = (close - (p + i)) + 1;
            break;
        }
        default:
            // An unknown escape is copied as its two bytes, backslash included.
            mrb_str_cat(mrb, out, p + i, 2);
            break;
        }
        // Skips the bytes the escape consumed, less one for the loop's own increment; e.g. "\1x"
        // at i = 0 leaves i at 1, run at 2, and the next pass examines 'x'.
        i += used - 1;
        run = i + 1;
    }
    // Copies whatever follows the last escape.
    mrb_str_cat(mrb, out, p + run, static_cast<size_t>(length - run));
}

// --- sub, gsub, sub!, gsub! ---

enum class replace_mode { text, hash, block };

// Shared body of sub, gsub and their bang forms: global repeats the search, bang writes the result
// back into self.
mrb_value substitute(mrb_state *mrb, mrb_value self, bool global, bool bang)
{
    mrb_value pattern;
    mrb_value replacement = mrb_nil_value();
    mrb_value block = mrb_nil_value();
    // "o|o&" takes the pattern, an optional replacement and an optional block; argc counts
    // positional arguments only.
    mrb_int argc = mrb_get_args(mrb, "o|o&", &pattern, &replacement, &block);
    // A frozen receiver is rejected before any search, whether or not anything would match.
    if (bang) {
        mrb_check_frozen(mrb, mrb_basic_ptr(self));
    }
    // Two arguments choose a Hash or text (through to_str) replacement; one argument needs a
    // block; neither gives gsub an enumerator and sub an ArgumentError.
    replace_mode mode = replace_mode::block;
    if (argc == 2) {
        if (mrb_hash_p(replacement)) {
            mode = replace_mode::hash;
        } else {
            replacement = mrb_str_implicit(mrb, replacement);
            mode = replace_mode::text;
        }
    } else if (mrb_nil_p(block)) {
        if (global) {
            mrb_sym name = bang ? mrb_intern_lit(mrb, "gsub!") : mrb_intern_lit(mrb, "gsub");
            // Answers to_enum(:gsub or :gsub!, pattern), so the search runs only when the
            // enumerator is used.
            return mrb_funcall_id(mrb, self, mrb_intern_lit(mrb, "to_enum"), 2, mrb_symbol_value(name), pattern);
        }
        mrb_raisef(mrb, E_ARGUMENT_ERROR, "wrong number of arguments (given %i, expected 2)", argc);
    }
    mrb_value subject = frozen_copy(mrb, self);
    finder f = finder_for(mrb, pattern, subject);
    mrb_value holder;
    // One scratch region is reused for every search below; holder receives the value that owns it.
    OnigRegion *region = matchdata_scratch(mrb, &holder);

    mrb_int at = finder_search(mrb, f, subject, 0, region);
    // No match clears $~; sub! and gsub! answer nil, sub and gsub a copy of self.
    if (at < 0) {
        regexp_set_last_match(mrb, mrb_nil_value());
        return bang ? mrb_nil_value() : mrb_str_dup(mrb, self);
    }
    mrb_int length = RSTRING_LEN(subject);
    // Output starts with room for the subject's length, the common size when replacements are
    // short.
    mrb_value out = mrb_str_new_capa(mrb, static_cast<size_t>(length));
    mrb_int offset = 0;
    mrb_int last_search = 0;   // where the search that found the last match began
    // The arena is restored on each pass so temporaries from many matches do not pile up; out,
    // subject and the finder's values were made before this point and are unaffected.
    int arena = mrb_gc_arena_save(mrb);
    for (;;) {
        mrb_int begin = region->beg[0], end = region->end[0];
        // Copies the unmatched text between the previous match and this one.
        mrb_str_cat(mrb, out, RSTRING_PTR(subject) + offset, static_cast<size_t>(begin - offset));
        if (mode == replace_mode::text) {
            append_replacement(mrb, out, replacement, subject, region, f);
        } else if (mode == replace_mode::hash) {
            // The key is the matched text; the Hash's answer is turned to text with to_s, so a
            // missing key with a nil default inserts nothing.
            mrb_value value = mrb_hash_get(mrb, replacement, substring(mrb, subject, begin, end));
            mrb_str_cat_str(mrb, out, mrb_obj_as_string(mrb, value));
        } else {
            // $~ is set before the block runs so the block can read the current match.
            regexp_set_last_match(mrb, matchdata_new(mrb, finder_regexp(mrb, f), subject, region));
            // self's buffer pointer and length are captured to detect a block that changes self.
            const char *before = RSTRING_PTR(self);
            mrb_int before_length = RSTRING_LEN(self);
            mrb_value value = mrb_yield(mrb, block, substring(mrb, subject, begin, end));
            // sub! and gsub! replace self at the end: a block that changed it
            // would lose that change without a word.
            if (bang && (RSTRING_PTR(self) != before || RSTRING_LEN(self) != before_length)) {
                mrb_raise(mrb, E_RUNTIME_ERROR, "string modified");
            }
            mrb_str_cat_str(mrb, out, mrb_obj_as_string(mrb, value));
        }
        // offset is the first byte of the subject not yet written to out.
        offset = end;
        if (begin == end) {
            if (end >= length) break;
            mrb_int step = regexp_char_length(RSTRING_PTR(subject) + end, RSTRING_PTR(subject) + length);
            mrb_str_cat(mrb, out, RSTRING_PTR(subject) + end, static_cast<size_t>(step));
            offset = end + step;
        }
        // sub stops after its single replacement.
        if (!global || offset > length) break;
        mrb_gc_arena_restore(mrb, arena);
        mrb_int from = offset;
        if (finder_search(mrb, f, subject, from, region) < 0) break;
        // Kept so the last match can be found again once the loop is over.
        last_search = from;
    }
    // Appends whatever follows the last match.
    if (offset < length) {
        mrb_str_cat(mrb, out, RSTRING_PTR(subject) + offset, static_cast<size_t>(length - offset));
    }
    // $~ ends as the last match, whatever a block matched meanwhile; a String
    // pattern sets it too, with the pattern quoted.
    if (global && finder_search(mrb, f, subject, last_search, region) < 0) {
        region = nullptr;
    }
    // For sub the region still holds its one match; for gsub the search from last_search rebuilds
    // the final match, which blocks may have displaced.
    regexp_set_last_match(mrb, region ? matchdata_new(mrb, finder_regexp(mrb, f), subject, region) : mrb_nil_value());
    if (bang) {
        // Writes the result into self through String#replace, so the receiver keeps its identity.
        mrb_funcall_id(mrb, self, regexp_sym.replace, 1, out);
        return self;
    }
    return out;
}

// sub: first match only, answers a new String.
mrb_value string_sub(mrb_state *mrb, mrb_value self)
{
    return substitute(mrb, self, false, false);
}

// gsub: every match, answers a new String.
mrb_value string_gsub(mrb_state *mrb, mrb_value self)
{
    return substitute(mrb, self, true, false);
}

// sub!: first match only, in place.
mrb_value string_sub_bang(mrb_state *mrb, mrb_value self)
{
    return substitute(mrb, self, false, true);
}

// gsub!: every match, in place.
mrb_value string_gsub_bang(mrb_state *mrb, mrb_value self)
{
    return substitute(mrb, self, true, true);
}

// --- scan ---

mrb_value scan_value(mrb_state *mrb, mrb_value subject, const OnigRegion *region)
{
    // Without groups each item is the matched text; with groups it is an Array of them, e.g.
    // "a1b2".scan(/(\w)(\d)/) gives [["a", "1"], ["b", "2"]].
    if (region->num_regs <= 1) {
        return matchdata_group(mrb, subject, region, 0);
    }
    mrb_value groups = mrb_ary_new_capa(mrb, region->num_regs - 1);
    for (int i = 1; i < region->num_regs; i++) mrb_ary_push(mrb, groups, matchdata_group(mrb, subject, region, i));
    return groups;
}

mrb_value string_scan(mrb_state *mrb, mrb_value self)
{
    mrb_value pattern;
    mrb_value block = mrb_nil_value();
    mrb_get_args(mrb, "o&", &pattern, &block);
    mrb_value subject = frozen_copy(mrb, self);
    finder f = finder_for(mrb, pattern, subject);
    mrb_value holder;
    OnigRegion *region = matchdata_scratch(mrb, &holder);
    // Without a block the matches are collected; with one, scan answers self.
    mrb_value result = mrb_nil_p(block) ? mrb_ary_new(mrb) : self;
    mrb_int start = 0;
    // Stays -1 when nothing matched, so $~ is cleared at the end.
    mrb_int last_search = -1;
    int arena = mrb_gc_arena_save(mrb);
    while (finder_search(mrb, f, subject, start, region) >= 0) {
        last_search = start;
        // The next start is taken before the block runs, from the region of this match.
        start = next_start(subject, region);
        mrb_value value = scan_value(mrb, subject, region);
        if (mrb_nil_p(block)) {
            mrb_ary_push(mrb, result, value);
        } else {
            regexp_set_last_match(mrb, matchdata_new(mrb, finder_regexp(mrb, f), subject, region));
            mrb_yield(mrb, block, value);
        }
        // The result Array was created before the arena save, so only this pass's temporaries are
        // released.
        mrb_gc_arena_restore(mrb, arena);
    }
    // $~ ends as the last match, whatever a block matched meanwhile.
    bool found = last_search >= 0 && finder_search(mrb, f, subject, last_search, region) >= 0;
    regexp_set_last_match(mrb, found ? matchdata_new(mrb, finder_regexp(mrb, f), subject, region) : mrb_nil_value());
    return result;
}

// --- split ---

bool ascii_space(char c)
{
    // The six ASCII whitespace bytes; other whitespace characters do not separate awk-style
    // fields.
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Splits self into fields by awk whitespace, single characters, literal text or a Regexp,
// honouring Ruby's limit rules, and yields each field when a block is given.
mrb_value string_split(mrb_state *mrb, mrb_value self)
{
    mrb_value pattern = mrb_nil_value();
    mrb_value limit_value = mrb_nil_value();
    mrb_value block = mrb_nil_value();
    mrb_int argc = mrb_get_args(mrb, "|oo&", &pattern, &limit_value, &block);
    // limit > 0: at most that many fields; < 0: no limit, trailing empty
    // fields kept; 0 or absent: no limit, trailing empty fields dropped.
    mrb_int limit = 0;
    bool limited = false;
    if (argc == 2) {
        limit = integer_argument(mrb, limit_value);
        // A limit of 1 is the whole text as one field; a block gets it and split answers self.
        if (limit == 1) {
            // One field: the whole text (none for an empty one).
            mrb_value result = mrb_ary_new(mrb);
            if (RSTRING_LEN(self) > 0) mrb_ary_push(mrb, result, mrb_str_dup(mrb, self));
            if (mrb_nil_p(block)) return result;
            if (RARRAY_LEN(result) > 0) mrb_yield(mrb, block, mrb_ary_entry(result, 0));
            return self;
        }
        limited = limit > 0;
    }
    // Starts at 1 because the tail pushed after the loop is the last field.
    mrb_int fields = 1;   // counts fields as they are cut, when limited
    mrb_value subject = frozen_copy(mrb, self);
    const char *p = RSTRING_PTR(subject);
    mrb_int length = RSTRING_LEN(subject);
    mrb_value result = mrb_ary_new(mrb);
    mrb_int begin = 0;

    // nil or a single space means awk splitting, an empty String one field per character, any
    // other String literal text.
    enum { awk, chars, literal, regexp } kind;
    regexp_data *re = regexp_get(pattern);
    if (re) {
        kind = regexp;
    } else if (mrb_nil_p(pattern)) {
        kind = awk;
    } else {
        pattern = mrb_str_implicit(mrb, pattern);
        mrb_int n = RSTRING_LEN(pattern);
        kind = n == 0 ? chars : (n == 1 && RSTRING_PTR(pattern)[0] == ' ') ? awk : literal;
    }

    if (kind == awk) {
        // skip is true while passing whitespace; begin is where the current field starts and end
        // one past its last non-space byte.
        bool skip = true;
        mrb_int end = 0;
        for (mrb_int i = 0; i < length; i++) {
            bool space = ascii_space(p[i]);
            if (skip) {
                if (space) {
                    begin = i + 1;
                } else {
                    end = i + 1;
                    skip = false;
                    // Once the limit is reached the loop stops at the first byte of the next
                    // field, which with everything after it becomes the tail; e.g. "a b
                    // c".split(" ", 2) gives ["a", "b  c"].
                    if (limited && limit <= fields) break;
                }
            } else if (space) {
                // The field excludes its trailing whitespace because end stops at the last
                // non-space byte.
                mrb_ary_push(mrb, result, substring(mrb, subject, begin, end));
                skip = true;
                begin = i + 1;
                if (limited) fields++;
            } else {
                end = i + 1;
            }
        }
    } else if (kind == chars) {
        mrb_int at = 0;
        while (at < length) {
            // Each UTF-8 character becomes its own field.
            mrb_int step = regexp_char_length(p + at, p + length);
            mrb_ary_push(mrb, result, substring(mrb, subject, at, at + step));
            at += step;
            // ++fields counts the field just cut, e.g. "abcd".split("", 3) cuts "a" and "b" and
            // leaves "cd" as the tail.
            if (limited && limit <= ++fields) break;
        }
        begin = at;
    } else if (kind == literal) {
        std::string_view text(p, static_cast<size_t>(length));
        std::string_view needle(RSTRING_PTR(pattern), static_cast<size_t>(RSTRING_LEN(pattern)));
        mrb_int at = 0;
        while (at < length) {
            // Adjacent separators give empty fields between them; a separator at the very start
            // gives a leading empty field.
            size_t found = text.find(needle, static_cast<size_t>(at));
            if (found == std::string_view::npos) break;
            mrb_ary_push(mrb, result, substring(mrb, subject, at, static_cast<mrb_int>(found)));
            at = static_cast<mrb_int>(found) + RSTRING_LEN(pattern);
            if (limited && limit <= ++fields) break;
        }
        begin = at;
    } else {
        regexp_check_subject(mrb, subject, re);
        mrb_value holder;
        OnigRegion *region = matchdata_scratch(mrb, &holder);
        mrb_int start = 0;
        // last_null records that the previous pass met an empty match at start and only moved
        // start on by one character without cutting.
        bool last_null = false;
        while (regexp_search(mrb, re, subject, start, length, region) >= 0) {
            mrb_int match_begin = region->beg[0], match_end = region->end[0];
            // An empty match exactly at the search start is handled in two passes so that each
            // character becomes a field.
            if (start == match_begin && match_begin == match_end) {
                // An empty subject yields one empty field, which the trailing-empty removal below
                // drops when limit is 0.
                if (length == 0) {
                    mrb_ary_push(mrb, result, mrb_str_new_lit(mrb, ""));
                    break;
                }
                // Second pass: the character at begin is cut as a field; e.g. "ab".split(//) cuts
                // "a" here when the search from 1 matches empty at 1, and later "b" the same way.
                if (last_null) {
                    mrb_ary_push(mrb, result,
                                 substring(mrb, subject, begin, begin + regexp_char_length(p + begin, p + length)));
                    begin = start;
                } else {
                    // At the end of the text start moves past it, which ends the loop.
                    start += start == length ? 1 : regexp_char_length(p + start, p + length);
                    last_null = true;
                    if (start > length) break;
                    continue;
                }
            } else {
                // A non-empty match, or an empty one further on, ends the field at match_begin;
                // the search resumes at match_end.
                mrb_ary_push(mrb, result, substring(mrb, subject, begin, match_begin));
                begin = start = match_end;
            }
            last_null = false;
            // Each captured group that took part is added as an extra field after the field it
            // follows.
            for (int i = 1; i < region->num_regs; i++) {
                if (region->beg[i] < 0) continue;
                mrb_ary_push(mrb, result, substring(mrb, subject, region->beg[i], region->end[i]));
            }
            if (limited && limit <= ++fields) break;
        }
    }
    // The tail after the last separator is added when a limit applies, when text remains or with a
    // negative limit; an empty subject never gets one.
    if (length > 0 && (limited || length > begin || limit < 0)) {
        mrb_ary_push(mrb, result, substring(mrb, subject, begin, length));
    }
    // With limit 0 or absent, trailing empty fields are dropped.
    if (!limited && limit == 0) {
        while (RARRAY_LEN(result) > 0) {
            mrb_value last = mrb_ary_entry(result, -1);
            if (!mrb_string_p(last) || RSTRING_LEN(last) > 0) break;
            mrb_ary_pop(mrb, result);
        }
    }
    // With a block each field is yielded in order and split answers self.
    if (!mrb_nil_p(block)) {
        for (mrb_int i = 0; i < RARRAY_LEN(result); i++) mrb_yield(mrb, block, mrb_ary_entry(result, i));
        return self;
    }
    return result;
}

// --- Matching ---

// A String pattern for match and match? is a pattern, not literal text.
mrb_value pattern_regexp(mrb_state *mrb, mrb_value pattern)
{
    // A Regexp is used as is; a String (or to_str object) is compiled with Regexp.compile, so its
    // metacharacters have meaning here.
    if (regexp_get(pattern)) {
        return pattern;
    }
    mrb_value text = regexp_text_or_nil(mrb, pattern);
    if (mrb_nil_p(text)) {
        mrb_raisef(mrb, E_TYPE_ERROR, "wrong argument type %C (expected Regexp)", mrb_obj_class(mrb, pattern));
    }
    return mrb_funcall_id(mrb, mrb_obj_value(regexp_class.regexp), mrb_intern_lit(mrb, "compile"), 1, text);
}

mrb_value string_match_op(mrb_state *mrb, mrb_value self)
{
    // A String operand raises TypeError; any other object is asked other =~ self.
    mrb_value other = mrb_get_arg1(mrb);
    if (mrb_string_p(other)) {
        mrb_raise(mrb, E_TYPE_ERROR, "wrong argument type String (expected Regexp)");
    }
    return mrb_funcall_id(mrb, other, mrb_intern_lit(mrb, "=~"), 1, self);
}

mrb_value string_match(mrb_state *mrb, mrb_value self)
{
    mrb_value pattern;
    mrb_value pos = mrb_int_value(mrb, 0);
    mrb_value block = mrb_nil_value();
    mrb_get_args(mrb, "o|o&", &pattern, &pos, &block);
    // Forwards to Regexp#match(self, pos) with the block, so that method does the matching and
    // sets $~.
    mrb_value args[2] = {self, pos};
    return mrb_funcall_with_block(mrb, pattern_regexp(mrb, pattern), mrb_intern_lit(mrb, "match"), 2, args, block);
}

mrb_value string_match_p(mrb_state *mrb, mrb_value self)
{
    mrb_value pattern;
    mrb_value pos = mrb_int_value(mrb, 0);
    mrb_get_args(mrb, "o|o", &pattern, &pos);
    // Forwards to Regexp#match?(self, pos).
    return mrb_funcall_id(mrb, pattern_regexp(mrb, pattern), mrb_intern_lit(mrb, "match?"), 2, self, pos);
}

// Searches self with the Regexp argument from start towards range and sets $~;
// the MatchData or nil.
mrb_value search_and_remember(mrb_state *mrb, mrb_value self, mrb_value regexp, mrb_int start, mrb_int range)
{
    // Searches a frozen copy, so the MatchData refers to text that later changes to self cannot
    // alter.
    mrb_value subject = frozen_copy(mrb, self);
    regexp_check_subject(mrb, subject, regexp_get(regexp));
    mrb_value holder;
    OnigRegion *region = matchdata_scratch(mrb, &holder);
    mrb_int length = RSTRING_LEN(subject);
    // A start outside 0..length answers nil without searching; range is the search's far bound and
    // may lie below start for a backward search.
    mrb_int at = start < 0 || start > length ? -1 : regexp_search(mrb, regexp_get(regexp), subject, start, range, region);
    mrb_value match = at < 0 ? mrb_nil_value() : matchdata_new(mrb, regexp, subject, region);
    regexp_set_last_match(mrb, match);
    return match;
}

// The character offset where a match begins.
mrb_int match_begin(mrb_state *mrb, mrb_value match)
{
    // Converts the byte offset of group 0, taken in the MatchData's own string, to a character
    // index.
    return regexp_char_offset(mrb_iv_get(mrb, match, regexp_sym.string), matchdata_get(match)->region.beg[0]);
}

// An Integer argument, or what the value's to_int answers.
mrb_int integer_argument(mrb_state *mrb, mrb_value value)
{
    // Integers and Floats go straight to mrb_as_int; another object answering to_int must give an
    // Integer or TypeError is raised; anything else is left to mrb_as_int.
    if (!mrb_integer_p(value) && !mrb_float_p(value)) {
        mrb_sym to_int = mrb_intern_lit(mrb, "to_int");
        if (regexp_responds_to(mrb, value, to_int)) {
            mrb_value converted = mrb_funcall_id(mrb, value, to_int, 0);
            if (!mrb_integer_p(converted)) {
                mrb_raisef(mrb, E_TYPE_ERROR, "can't convert %T to Integer (%T#to_int gives %T)", value, value,
                           converted);
            }
            return mrb_integer(converted);
        }
    }
    return mrb_as_int(mrb, value);
}

mrb_value string_index(mrb_state *mrb, mrb_value self)
{
    // Non-Regexp arguments are converted (first as text) and passed to the interpreter's own
    // index.
    if (!first_argument_is_regexp(mrb)) {
        convert_arguments(mrb, 2, true);
        return call_original(mrb, self, orig_index);
    }
    mrb_value regexp;
    mrb_value pos_value = mrb_int_value(mrb, 0);
    mrb_get_args(mrb, "o|o", &regexp, &pos_value);
    mrb_int pos = integer_argument(mrb, pos_value);
    mrb_int chars = regexp_char_offset(self, RSTRING_LEN(self));
    // A negative position counts characters from the end, e.g. "héllo".index(/l/, -2): 5
    // characters, pos 3, byte offset 4, answer 3.
    if (pos < 0) pos += chars;
    // A negative start, whether from pos or from the offset conversion, gives nil and clears $~.
    mrb_int start = pos < 0 ? -1 : regexp_byte_offset(self, pos);
    if (start < 0) {
        regexp_set_last_match(mrb, mrb_nil_value());
        return mrb_nil_value();
    }
    mrb_value match = search_and_remember(mrb, self, regexp, start, RSTRING_LEN(self));
    // The answer is a character index, not a byte offset.
    return mrb_nil_p(match) ? match : mrb_int_value(mrb, match_begin(mrb, match));
}

// rindex(regexp, pos): the last match that starts at or before the character
// position pos (the end by default).
mrb_value string_rindex(mrb_state *mrb, mrb_value self)
{
    // Non-Regexp arguments are converted and passed to the interpreter's own rindex.
    if (!first_argument_is_regexp(mrb)) {
        convert_arguments(mrb, 2, true);
        return call_original(mrb, self, orig_rindex);
    }
    mrb_value regexp;
    mrb_value pos_value = mrb_nil_value();
    mrb_int argc = mrb_get_args(mrb, "o|o", &regexp, &pos_value);
    mrb_int chars = regexp_char_offset(self, RSTRING_LEN(self));
    // Without a position the search may start at the last character boundary, the end of the text.
    mrb_int pos = argc > 1 ? integer_argument(mrb, pos_value) : chars;
    if (pos < 0) {
        pos += chars;
        if (pos < 0) {
            regexp_set_last_match(mrb, mrb_nil_value());
            return mrb_nil_value();
        }
    }
    // A position past the end is clamped to the end.
    if (pos > chars) pos = chars;
    // The first match anywhere bounds the walk back from pos, where a match
    // attempt at each character start finds the last one (a backward search
    // would miss a match that starts before pos but ends after it).
    mrb_value subject = frozen_copy(mrb, self);
    regexp_data *re = regexp_get(regexp);
    regexp_check_subject(mrb, subject, re);
    mrb_value holder;
    OnigRegion *region = matchdata_scratch(mrb, &holder);
    const char *p = RSTRING_PTR(subject);
    mrb_int start = regexp_byte_offset(subject, pos);
    // The first match anywhere; if there is none, or it begins after start, nothing can begin at
    // or before pos.
    mrb_int first = regexp_search(mrb, re, subject, 0, RSTRING_LEN(subject), region);
    mrb_int at = start;
    bool found = false;
    // Tries an anchored match at each position walking backwards, stopping below first since no
    // match begins before it.
    while (first >= 0 && first <= at) {
        if (regexp_match_at(mrb, re, subject, at, region) >= 0) {
            found = true;
            break;
        }
        if (at == 0) break;
        at--;
        while (!re->binary && at > 0 && (static_cast<unsigned char>(p[at]) & 0xc0) == 0x80) at--;
    }
    if (!found) {
        regexp_set_last_match(mrb, mrb_nil_value());
        return mrb_nil_value();
    }
    mrb_value match = matchdata_new(mrb, regexp, subject, region);
    regexp_set_last_match(mrb, match);
    return mrb_int_value(mrb, match_begin(mrb, match));
}

// The group `which` (a number, negative from the end, or a name) of a match,
// with its offsets; nil when there is no such number or the group took no part.
mrb_value group_of(mrb_state *mrb, mrb_value match, mrb_value which, mrb_int *begin, mrb_int *end)
{
    // Group numbers index the match's own region, so they are the Regexp's capture groups with 0
    // for the whole match.
    const OnigRegion *region = &matchdata_get(match)->region;
    mrb_int n;
    if (mrb_string_p(which) || mrb_symbol_p(which)) {
        // A String or Symbol is looked up as a group name through matchdata_name_to_group.
        n = matchdata_name_to_group(mrb, match, which);
    } else {
        n = integer_argument(mrb, which);
        if (n < 0) {
            // A negative index counts groups from the last; it never reaches
            // the whole match.
            n += region->num_regs;
            if (n <= 0) return mrb_nil_value();
        }
        // A number past the last group answers nil.
        if (n >= region->num_regs) return mrb_nil_value();
    }
    // A group that took no part in the match answers nil and leaves begin and end unset.
    if (region->beg[n] < 0) {
        return mrb_nil_value();
    }
    *begin = region->beg[n];
    *end = region->end[n];
    // The group's text is cut from the frozen string the MatchData holds.
    return matchdata_group(mrb, mrb_iv_get(mrb, match, regexp_sym.string), region, static_cast<int>(n));
}

// str[regexp, which]: searches from the start, sets $~, and answers the chosen group; begin and
// end are filled only when the answer is not nil.
mrb_value aref_regexp(mrb_state *mrb, mrb_value self, mrb_int *begin, mrb_int *end)
{
    mrb_value regexp;
    mrb_value which = mrb_int_value(mrb, 0);
    mrb_get_args(mrb, "o|o", &regexp, &which);
    mrb_value match = search_and_remember(mrb, self, regexp, 0, RSTRING_LEN(self));
    if (mrb_nil_p(match)) {
        return match;
    }
    return group_of(mrb, match, which, begin, end);
}

mrb_value string_aref(mrb_state *mrb, mrb_value self)
{
    // Non-Regexp arguments are converted and passed to the interpreter's own [].
    if (!first_argument_is_regexp(mrb)) {
        convert_arguments(mrb, 2, false);
        return call_original(mrb, self, orig_aref);
    }
    mrb_int begin, end;
    return aref_regexp(mrb, self, &begin, &end);
}

// str[regexp] = text, str[regexp, group] = text: replaces the match (or the
// group) in place; IndexError when there is none.
mrb_value string_aset(mrb_state *mrb, mrb_value self)
{
    if (!first_argument_is_regexp(mrb)) {
        mrb_int argc = mrb_get_argc(mrb);
        // Every argument except the last, the value being assigned, is converted.
        convert_arguments(mrb, argc - 1, false);
        mrb_value index = argc >= 2 ? mrb_get_argv(mrb)[0] : mrb_nil_value();
        // Only a two-argument Range index with an Integer start is checked here; e.g. "abc"[5..6]
        // = "x" raises RangeError, as does a start of -4.
        if (argc == 2 && mrb_range_p(index) && mrb_integer_p(RANGE_BEG(mrb_range_ptr(mrb, index)))) {
            // A Range that starts outside the text is a RangeError, as in Ruby.
            mrb_int chars = regexp_char_offset(self, RSTRING_LEN(self));
            mrb_int begin = mrb_integer(RANGE_BEG(mrb_range_ptr(mrb, index)));
            if (begin < 0) begin += chars;
            if (begin < 0 || begin > chars) {
                mrb_raisef(mrb, E_RANGE_ERROR, "%v out of range", index);
            }
        }
        // Everything else goes to the interpreter's own []=.
        return call_original(mrb, self, orig_aset);
    }
    mrb_value regexp, which, text;
    mrb_int argc = mrb_get_args(mrb, "oo|o", &regexp, &which, &text);
    // With two arguments the second is the text and the whole match (group 0) is replaced.
    if (argc == 2) {
        text = which;
        which = mrb_int_value(mrb, 0);
    }
    // A frozen receiver is rejected before the search, so $~ is not changed in that case.
    mrb_check_frozen(mrb, mrb_basic_ptr(self));
    mrb_value match = search_and_remember(mrb, self, regexp, 0, RSTRING_LEN(self));
    if (mrb_nil_p(match)) {
        mrb_raise(mrb, E_INDEX_ERROR, "regexp not matched");
    }
    mrb_int begin = 0, end = 0;
    const mrb_value group = group_of(mrb, match, which, &begin, &end);
    if (mrb_nil_p(group)) {
        mrb_raisef(mrb, E_INDEX_ERROR, "regexp group %v not matched", which);
    }
    // Converted only once the match is known, as Ruby does.
    text = mrb_str_implicit(mrb, text);
    // Rebuilds self as prefix, text and suffix, e.g. "hello"[/l+/] = "L" replaces bytes 2..4 and
    // gives "heLo".
    mrb_value changed = substring(mrb, self, 0, begin);
    mrb_str_cat_str(mrb, changed, text);
    mrb_str_cat(mrb, changed, RSTRING_PTR(self) + end, static_cast<size_t>(RSTRING_LEN(self) - end));
    mrb_funcall_id(mrb, self, regexp_sym.replace, 1, changed);
    // Answers the converted text, as assignment does.
    return text;
}

mrb_value string_slice(mrb_state *mrb, mrb_value self)
{
    // slice without a Regexp is the interpreter's own slice after conversion; with one it works as
    // [].
    if (!first_argument_is_regexp(mrb)) {
        convert_arguments(mrb, 2, false);
        return call_original(mrb, self, orig_slice);
    }
    mrb_int begin, end;
    return aref_regexp(mrb, self, &begin, &end);
}

mrb_value string_slice_bang(mrb_state *mrb, mrb_value self)
{
    if (!first_argument_is_regexp(mrb) && mrb_get_argc(mrb) == 2) {
        // slice!(start, length): removes what self[start, length] answers
        // (an empty String for a zero length within the text).
        mrb_value start_value, length_value;
        // Both arguments go through integer_argument, so Integers, Floats and to_int objects are
        // all accepted.
        mrb_get_args(mrb, "oo", &start_value, &length_value);
        mrb_check_frozen(mrb, mrb_basic_ptr(self));
        mrb_int start = integer_argument(mrb, start_value);
        mrb_int count = integer_argument(mrb, length_value);
        mrb_int chars = regexp_char_offset(self, RSTRING_LEN(self));
        if (start < 0) start += chars;
        // A start past the end or a negative count answers nil and leaves self unchanged.
        if (start < 0 || start > chars || count < 0) {
            return mrb_nil_value();
        }
        // The count is clamped to what remains, e.g. "hello".slice!(3, 10) counts 2 and removes
        // "lo".
        if (count > chars - start) count = chars - start;
        mrb_int begin = regexp_byte_offset(self, start);
        mrb_int end = regexp_byte_offset(self, start + count);
        mrb_value found = mrb_str_new(mrb, RSTRING_PTR(self) + begin, static_cast<size_t>(end - begin));
        // A zero-length slice answers an empty String without rewriting self.
        if (end > begin) {
            mrb_value rest = substring(mrb, self, 0, begin);
            mrb_str_cat(mrb, rest, RSTRING_PTR(self) + end, static_cast<size_t>(RSTRING_LEN(self) - end));
            mrb_funcall_id(mrb, self, regexp_sym.replace, 1, rest);
        }
        return found;
    }
    if (!first_argument_is_regexp(mrb)) {
        // Only the first argument is converted; anything still not an Integer, Float, String or
        // Range raises TypeError before the original runs.
        convert_arguments(mrb, 1, false);
        mrb_value which = mrb_get_argc(mrb) == 1 ? mrb_get_argv(mrb)[0] : mrb_int_value(mrb, 0);
        if (!mrb_integer_p(which) && !mrb_float_p(which) && !mrb_string_p(which) && !mrb_range_p(which)) {
            mrb_raisef(mrb, E_TYPE_ERROR, "no implicit conversion of %Y into Integer", which);
        }
        return call_original(mrb, self, orig_slice_bang);
    }
    // With a Regexp, the match (or chosen group) is removed from self and answered.
    mrb_check_frozen(mrb, mrb_basic_ptr(self));
    mrb_int begin = 0, end = 0;
    mrb_value found = aref_regexp(mrb, self, &begin, &end);
    if (mrb_nil_p(found)) {
        return found;
    }
    mrb_value rest = substring(mrb, self, 0, begin);
    mrb_str_cat(mrb, rest, RSTRING_PTR(self) + end, static_cast<size_t>(RSTRING_LEN(self) - end));
    mrb_funcall_id(mrb, self, regexp_sym.replace, 1, rest);
    return found;
}

mrb_value string_start_with_p(mrb_state *mrb, mrb_value self)
{
    const mrb_value *argv;
    mrb_int argc;
    mrb_get_args(mrb, "*", &argv, &argc);
    // The arguments are copied into an Array before any Regexp runs, as call_original does for the
    // same reason.
    mrb_value prefixes = mrb_ary_new_from_values(mrb, argc, argv);
    bool tried_regexp = false;
    for (mrb_int i = 0; i < RARRAY_LEN(prefixes); i++) {
        mrb_value prefix = mrb_ary_entry(prefixes, i);
        // A Regexp prefix must match anchored at byte 0; the first success sets $~ and answers
        // true.
        if (regexp_data *re = regexp_get(prefix)) {
            tried_regexp = true;
            mrb_value subject = frozen_copy(mrb, self);
            regexp_check_subject(mrb, subject, re);
            mrb_value holder;
            OnigRegion *region = matchdata_scratch(mrb, &holder);
            if (regexp_match_at(mrb, re, subject, 0, region) >= 0) {
                regexp_set_last_match(mrb, matchdata_new(mrb, prefix, subject, region));
                return mrb_true_value();
            }
            continue;
        }
        // Other prefixes go through to_str and are compared byte for byte against the start of
        // self.
        prefix = mrb_str_implicit(mrb, prefix);
        mrb_int n = RSTRING_LEN(prefix);
        if (n <= RSTRING_LEN(self) && SDL_memcmp(RSTRING_PTR(self), RSTRING_PTR(prefix), static_cast<size_t>(n)) == 0) {
            return mrb_true_value();
        }
    }
    // $~ is cleared only when a Regexp was tried and every prefix failed; a String success leaves
    // $~ untouched.
    if (tried_regexp) {
        regexp_set_last_match(mrb, mrb_nil_value());
    }
    return mrb_false_value();
}

// Splits around group 0 of match; with no match, partition answers [self, "", ""] and rpartition
// ["", "", self].
mrb_value three_parts(mrb_state *mrb, mrb_value self, mrb_value match, bool from_right)
{
    mrb_value parts[3];
    if (mrb_nil_p(match)) {
        mrb_value empty = mrb_str_new_lit(mrb, "");
        parts[0] = from_right ? empty : mrb_str_dup(mrb, self);
        parts[1] = mrb_str_new_lit(mrb, "");
        parts[2] = from_right ? mrb_str_dup(mrb, self) : mrb_str_new_lit(mrb, "");
    } else {
        const OnigRegion *region = &matchdata_get(match)->region;
        mrb_value subject = mrb_iv_get(mrb, match, regexp_sym.string);
        // The parts are cut from the MatchData's frozen string, which holds the same bytes as self
        // at the time of the search.
        parts[0] = substring(mrb, subject, 0, region->beg[0]);
        parts[1] = substring(mrb, subject, region->beg[0], region->end[0]);
        parts[2] = substring(mrb, subject, region->end[0], RSTRING_LEN(subject));
    }
    return mrb_ary_new_from_values(mrb, 3, parts);
}

// partition and rpartition with text (a String or an object with to_str):
// three new Strings, whatever class self is.
mrb_value text_parts(mrb_state *mrb, mrb_value self, bool from_right)
{
    // The separator goes through to_str; the search is on bytes, from the left or, with rfind,
    // from the right.
    mrb_value separator = mrb_str_implicit(mrb, mrb_get_arg1(mrb));
    std::string_view text(RSTRING_PTR(self), static_cast<size_t>(RSTRING_LEN(self)));
    std::string_view needle(RSTRING_PTR(separator), static_cast<size_t>(RSTRING_LEN(separator)));
    // E.g. "a-b-c".rpartition("-") finds the last "-" at 3 and gives ["a-b", "-", "c"].
    size_t found = from_right ? text.rfind(needle) : text.find(needle);
    mrb_value parts[3];
    if (found == std::string_view::npos) {
        mrb_value whole = mrb_str_new(mrb, text.data(), static_cast<size_t>(text.size()));
        parts[0] = from_right ? mrb_str_new_lit(mrb, "") : whole;
        parts[1] = mrb_str_new_lit(mrb, "");
        parts[2] = from_right ? whole : mrb_str_new_lit(mrb, "");
    } else {
        mrb_int at = static_cast<mrb_int>(found);
        parts[0] = mrb_str_new(mrb, text.data(), static_cast<size_t>(at));
        // The middle part is a new String holding the separator's bytes.
        parts[1] = mrb_str_new(mrb, needle.data(), needle.size());
        parts[2] = substring(mrb, self, at + RSTRING_LEN(separator), RSTRING_LEN(self));
    }
    return mrb_ary_new_from_values(mrb, 3, parts);
}

mrb_value string_partition(mrb_state *mrb, mrb_value self)
{
    if (!first_argument_is_regexp(mrb)) {
        return text_parts(mrb, self, false);
    }
    mrb_value regexp = mrb_get_arg1(mrb);
    // Searches forward from byte 0 and sets $~.
    return three_parts(mrb, self, search_and_remember(mrb, self, regexp, 0, RSTRING_LEN(self)), false);
}

mrb_value string_rpartition(mrb_state *mrb, mrb_value self)
{
    if (!first_argument_is_regexp(mrb)) {
        return text_parts(mrb, self, true);
    }
    mrb_value regexp = mrb_get_arg1(mrb);
    // Starts at the end with 0 as the bound, so the search runs backwards and finds the match that
    // begins last.
    return three_parts(mrb, self, search_and_remember(mrb, self, regexp, RSTRING_LEN(self), 0), true);
}

// --- UTF-8 checks ---

mrb_value string_valid_encoding_p(mrb_state *mrb, mrb_value self)
{
    (void)mrb;
    // Checks the raw bytes as UTF-8.
    return mrb_bool_value(regexp_valid_utf8(RSTRING_PTR(self), static_cast<size_t>(RSTRING_LEN(self))));
}

// A copy with every invalid byte sequence replaced by the replacement (U+FFFD
// by default) or by what the block answers for its bytes.
mrb_value scrubbed(mrb_state *mrb, mrb_value self)
{
    mrb_value replacement = mrb_nil_value();
    mrb_value block = mrb_nil_value();
    // "|S!&" accepts a String or nil replacement and an optional block.
    mrb_get_args(mrb, "|S!&", &replacement, &block);
    if (mrb_nil_p(replacement) && mrb_nil_p(block)) {
        replacement = mrb_str_new_lit(mrb, "\xEF\xBF\xBD");
    } else if (!mrb_nil_p(replacement) &&
               !regexp_valid_utf8(RSTRING_PTR(replacement), static_cast<size_t>(RSTRING_LEN(replacement)))) {
        // A replacement that is not itself valid UTF-8 raises ArgumentError.
        mrb_raisef(mrb, E_ARGUMENT_ERROR, "replacement must be valid byte sequence '%v'", replacement);
    }
    mrb_value subject = frozen_copy(mrb, self);
    const char *p = RSTRING_PTR(subject);
    mrb_int length = RSTRING_LEN(subject);
    mrb_value out = mrb_str_new_capa(mrb, static_cast<size_t>(length));
    mrb_int run = 0;
    mrb_int at = 0;
    while (at < length) {
        // A positive step is the length of a valid character; otherwise it is the negated length
        // of the invalid sequence starting at at.
        mrb_int step = regexp_utf8_at(p + at, p + length);
        if (step > 0) {
            at += step;
            continue;
        }
        // The valid run before the bad bytes is copied first, then the replacement for them.
        mrb_str_cat(mrb, out, p + run, static_cast<size_t>(at - run));
        mrb_value bad = substring(mrb, subject, at, at - step);
        // The block receives the bad bytes as a String and must answer a String.
        mrb_value text = mrb_nil_p(block) ? replacement : mrb_ensure_string_type(mrb, mrb_yield(mrb, block, bad));
        mrb_str_cat_str(mrb, out, text);
        // Moves past the bad sequence; the next valid run begins there.
        at -= step;
        run = at;
    }
    mrb_str_cat(mrb, out, p + run, static_cast<size_t>(length - run));
    return out;
}

mrb_value string_scrub(mrb_state *mrb, mrb_value self)
{
    return scrubbed(mrb, self);
}

mrb_value string_scrub_bang(mrb_state *mrb, mrb_value self)
{
    // The scrubbed copy is made first, so valid text needs no write.
    mrb_value clean = scrubbed(mrb, self);
    // Valid text is left alone, frozen or not.
    if (!mrb_str_equal(mrb, clean, self)) {
        mrb_check_frozen(mrb, mrb_basic_ptr(self));
        // Only a real change checks frozenness and replaces self's contents.
        mrb_funcall_id(mrb, self, regexp_sym.replace, 1, clean);
    }
    return self;
}

// Besides being defined on String, this table lets save_originals recognise its own functions on a
// repeated run.
constexpr ffi_method string_methods[] = {
    {"=~", string_match_op, MRB_ARGS_REQ(1)},
    {"match", string_match, MRB_ARGS_ARG(1, 1) | MRB_ARGS_BLOCK()},
    {"match?", string_match_p, MRB_ARGS_ARG(1, 1)},
    {"sub", string_sub, MRB_ARGS_ARG(1, 1) | MRB_ARGS_BLOCK()},
    {"gsub", string_gsub, MRB_ARGS_ARG(1, 1) | MRB_ARGS_BLOCK()},
    {"sub!", string_sub_bang, MRB_ARGS_ARG(1, 1) | MRB_ARGS_BLOCK()},
    {"gsub!", string_gsub_bang, MRB_ARGS_ARG(1, 1) | MRB_ARGS_BLOCK()},
    {"scan", string_scan, MRB_ARGS_REQ(1) | MRB_ARGS_BLOCK()},
    {"split", string_split, MRB_ARGS_OPT(2) | MRB_ARGS_BLOCK()},
    {"index", string_index, MRB_ARGS_ANY()},
    {"rindex", string_rindex, MRB_ARGS_ANY()},
    {"[]", string_aref, MRB_ARGS_ANY()},
    {"[]=", string_aset, MRB_ARGS_ANY()},
    {"slice", string_slice, MRB_ARGS_ANY()},
    {"slice!", string_slice_bang, MRB_ARGS_ANY()},
    {"start_with?", string_start_with_p, MRB_ARGS_ANY()},
    {"partition", string_partition, MRB_ARGS_ANY()},
    {"rpartition", string_rpartition, MRB_ARGS_ANY()},
    {"valid_encoding?", string_valid_encoding_p, MRB_ARGS_NONE()},
    {"scrub", string_scrub, MRB_ARGS_OPT(1) | MRB_ARGS_BLOCK()},
    {"scrub!", string_scrub_bang, MRB_ARGS_OPT(1) | MRB_ARGS_BLOCK()},
};

// Remembers the interpreter's own methods before they are replaced. Run again
// on the same interpreter it finds the replacements and keeps what it had.
void save_originals(mrb_state *mrb, RClass *string)
{
    // Each row is handled on its own; a method String does not have is skipped and keeps an empty
    // cfunc.
    for (original_method &original : originals) {
        mrb_sym name = mrb_intern_cstr(mrb, original.name);
        RClass *owner = string;
        // Searches String and its ancestors; owner is updated to the class where the method was
        // found.
        mrb_method_t method = mrb_method_search_vm(mrb, &owner, name);
        if (MRB_METHOD_UNDEF_P(method)) {
            continue;
        }
        mrb_func_t cfunc = MRB_METHOD_CFUNC_P(method) ? MRB_METHOD_CFUNC(method) : nullptr;
        bool replaced = false;
        for (const ffi_method &mine : string_methods) {
            // Finding one of this file's functions means the replacements are already in place, so
            // the earlier saved values are kept.
            replaced = replaced || cfunc == mine.function;
        }
        if (replaced) {
            continue;
        }
        original.cfunc = cfunc;
        if (!cfunc) {
            // A method written in Ruby is kept under the alias name, which still refers to it
            // after String's method is redefined.
            mrb_alias_method(mrb, string, mrb_intern_cstr(mrb, original.alias), name);
        }
    }
}

} // namespace

void ffi_define_string_patterns(mrb_state *mrb)
{
    RClass *string = mrb->string_class;
    // Must run before ffi_define_methods; afterwards the lookups would find the replacements and
    // no original would be saved.
    save_originals(mrb, string);
    ffi_define_methods(mrb, string, string_methods);
}
