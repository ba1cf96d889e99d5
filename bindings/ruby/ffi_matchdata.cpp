// MatchData: one match's groups, by number and by name, with byte offsets into
// the frozen copy of the subject it keeps.
#include "bindings/ruby/ffi_regexp.h"

#include <SDL.h>
#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/data.h>
#include <mruby/hash.h>
#include <mruby/string.h>
#include <mruby/variable.h>

#include "script/ffi_support.h"
#include "bindings/ruby/ffi_onig.h"

namespace {

// Called by the collector. The pointer can be null when the object was collected after
// matchdata_alloc raised before attaching its block. The region is embedded in the block, so its
// arrays are released first and the block itself last.
void matchdata_free(mrb_state *, void *pointer)
{
    matchdata_data *md = static_cast<matchdata_data *>(pointer);
    if (md) {
        ffi_onig.region_free(&md->region, 0);
        SDL_free(md);
    }
}

const mrb_data_type matchdata_type = {"MatchData", matchdata_free};

// The object is made with no data before the block is allocated. If the allocation fails and
// raises, the orphan object holds null, which matchdata_free skips and matchdata_get hands back as
// null, so view_of reports it as uninitialized.
mrb_value matchdata_alloc(mrb_state *mrb, matchdata_data **out)
{
    RData *object = mrb_data_object_alloc(mrb, regexp_class.matchdata, nullptr, &matchdata_type);
    matchdata_data *md = static_cast<matchdata_data *>(SDL_calloc(1, sizeof(matchdata_data)));
    if (!md) {
        mrb_raise(mrb, E_RUNTIME_ERROR, "out of memory for a match");
    }
    ffi_onig.region_init(&md->region);
    object->data = md;
    *out = md;
    return mrb_obj_value(object);
}

// The three things nearly every method needs, fetched together once by view_of.
struct match_view {
    matchdata_data *md;
    mrb_value subject;
    mrb_value regexp;
};

// Raises TypeError for anything that is not a MatchData with a String subject. Every method that
// starts with it can then use md and subject without further checks.
match_view view_of(mrb_state *mrb, mrb_value self)
{
    matchdata_data *md = matchdata_get(self);
    mrb_value subject = md ? mrb_iv_get(mrb, self, regexp_sym.string) : mrb_nil_value();
    if (!md || !mrb_string_p(subject)) {
        mrb_raise(mrb, E_TYPE_ERROR, "uninitialized MatchData");
    }
    return {md, subject, mrb_iv_get(mrb, self, regexp_sym.regexp)};
}

// The group number a name refers to (the last one that took part when several
// groups share it); IndexError when the pattern has no such name.
int group_for_name(mrb_state *mrb, const match_view &view, mrb_value name)
{
    // A Symbol is turned into its String, so :year and "year" look up the same name.
    mrb_value text = mrb_symbol_p(name) ? mrb_sym_str(mrb, mrb_symbol(name)) : name;
    regexp_data *re = regexp_get(view.regexp);
    int number = -1;
    if (re && re->onig) {
        const OnigUChar *p = reinterpret_cast<const OnigUChar *>(RSTRING_PTR(text));
        number = ffi_onig.name_to_backref_number(re->onig, p, p + RSTRING_LEN(text), &view.md->region);
    }
    // Any result below 1 is treated as a missing name. That covers both a failed lookup and an
    // error code.
    if (number < 1) {
        mrb_raisef(mrb, E_INDEX_ERROR, "undefined group name reference: %v", text);
    }
    return number;
}

// A group given as an Integer, a String or a Symbol; IndexError when out of range.
int group_index(mrb_state *mrb, const match_view &view, mrb_value which)
{
    // Unlike md_aref, a negative number is not counted from the end here. With three groups, -1
    // raises IndexError.
    if (mrb_string_p(which) || mrb_symbol_p(which)) {
        return group_for_name(mrb, view, which);
    }
    mrb_int n;
    // Objects that are not Integers but answer to_int, such as a Float, are converted first.
    // Anything else goes to mrb_as_int, which raises on a bad type.
    if (!mrb_integer_p(which) && regexp_responds_to(mrb, which, mrb_intern_lit(mrb, "to_int"))) {
        mrb_value converted = mrb_funcall_id(mrb, which, mrb_intern_lit(mrb, "to_int"), 0);
        n = mrb_as_int(mrb, converted);
    } else {
        n = mrb_as_int(mrb, which);
    }
    if (n < 0 || n >= view.md->region.num_regs) {
        mrb_raisef(mrb, E_INDEX_ERROR, "index %i out of matches", n);
    }
    return static_cast<int>(n);
}

// One entry per register, group 0 (the whole match) first. Groups that took no part appear as nil.
mrb_value md_to_a(mrb_state *mrb, mrb_value self)
{
    match_view view = view_of(mrb, self);
    int count = view.md->region.num_regs;
    mrb_value list = mrb_ary_new_capa(mrb, count);
    for (int i = 0; i < count; i++) mrb_ary_push(mrb, list, matchdata_group(mrb, view.subject, &view.md->region, i));
    return list;
}

mrb_value md_captures(mrb_state *mrb, mrb_value self)
{
    match_view view = view_of(mrb, self);
    int count = view.md->region.num_regs;
    // Group 0 is left out, so the capacity is count - 1. The guard keeps it from going negative
    // for an empty region.
    mrb_value list = mrb_ary_new_capa(mrb, count > 0 ? count - 1 : 0);
    for (int i = 1; i < count; i++) mrb_ary_push(mrb, list, matchdata_group(mrb, view.subject, &view.md->region, i));
    return list;
}

mrb_value md_aref(mrb_state *mrb, mrb_value self)
{
    match_view view = view_of(mrb, self);
    mrb_int argc = mrb_get_argc(mrb);
    const mrb_value *argv = mrb_get_argv(mrb);
    if (argc == 1 && (mrb_string_p(argv[0]) || mrb_symbol_p(argv[0]))) {
        return matchdata_group(mrb, view.subject, &view.md->region, group_for_name(mrb, view, argv[0]));
    }
    if (argc == 1 && mrb_integer_p(argv[0])) {
        mrb_int n = mrb_integer(argv[0]);
        // A negative index counts from the end: with three registers, -1 becomes 2. Out of range
        // answers nil here instead of raising.
        if (n < 0) n += view.md->region.num_regs;
        if (n < 0 || n >= view.md->region.num_regs) return mrb_nil_value();
        return matchdata_group(mrb, view.subject, &view.md->region, static_cast<int>(n));
    }
    // Ranges and start, length: as the Array of all groups answers them. The
    // arguments are copied first: a call may move the interpreter's stack.
    mrb_value args = mrb_ary_new_from_values(mrb, argc, argv);
    // to_a is built afresh for each such call.
    return mrb_funcall_argv(mrb, md_to_a(mrb, self), mrb_intern_lit(mrb, "[]"), RARRAY_LEN(args), RARRAY_PTR(args));
}

// Shared by begin and end. A group that took no part has a negative position and answers nil.
// Otherwise the byte position goes through regexp_char_offset before it is returned.
mrb_value md_offset_part(mrb_state *mrb, mrb_value self, bool end)
{
    match_view view = view_of(mrb, self);
    int n = group_index(mrb, view, mrb_get_arg1(mrb));
    int at = end ? view.md->region.end[n] : view.md->region.beg[n];
    return at < 0 ? mrb_nil_value() : mrb_int_value(mrb, regexp_char_offset(view.subject, at));
}

mrb_value md_begin(mrb_state *mrb, mrb_value self)
{
    return md_offset_part(mrb, self, false);
}

mrb_value md_end(mrb_state *mrb, mrb_value self)
{
    return md_offset_part(mrb, self, true);
}

mrb_value md_offset(mrb_state *mrb, mrb_value self)
{
    match_view view = view_of(mrb, self);
    int n = group_index(mrb, view, mrb_get_arg1(mrb));
    int begin = view.md->region.beg[n], end = view.md->region.end[n];
    // Only begin is tested. A group that took no part has both positions negative, so [nil, nil]
    // is returned.
    if (begin < 0) {
        return mrb_assoc_new(mrb, mrb_nil_value(), mrb_nil_value());
    }
    return mrb_assoc_new(mrb, mrb_int_value(mrb, regexp_char_offset(view.subject, begin)),
                         mrb_int_value(mrb, regexp_char_offset(view.subject, end)));
}

// match(n): group n, nil when it took no part; match_length(n): its length.
mrb_value md_match(mrb_state *mrb, mrb_value self)
{
    match_view view = view_of(mrb, self);
    int n = group_index(mrb, view, mrb_get_arg1(mrb));
    return matchdata_group(mrb, view.subject, &view.md->region, n);
}

mrb_value md_match_length(mrb_state *mrb, mrb_value self)
{
    match_view view = view_of(mrb, self);
    int n = group_index(mrb, view, mrb_get_arg1(mrb));
    if (view.md->region.beg[n] < 0) {
        return mrb_nil_value();
    }
    // The length is counted in UTF-8 characters over the group's bytes. A group holding "é" spans
    // 2 bytes but reports 1.
    const char *p = RSTRING_PTR(view.subject) + view.md->region.beg[n];
    return mrb_int_value(mrb, mrb_utf8_strlen(p, view.md->region.end[n] - view.md->region.beg[n]));
}

mrb_value md_pre_match(mrb_state *mrb, mrb_value self)
{
    match_view view = view_of(mrb, self);
    // The bytes of the subject before the whole match starts.
    return mrb_str_byte_subseq(mrb, view.subject, 0, view.md->region.beg[0]);
}

mrb_value md_post_match(mrb_state *mrb, mrb_value self)
{
    match_view view = view_of(mrb, self);
    // From the end of the whole match to the end of the subject. An empty match at the end gives
    // "".
    mrb_int end = view.md->region.end[0];
    return mrb_str_byte_subseq(mrb, view.subject, end, RSTRING_LEN(view.subject) - end);
}

mrb_value md_to_s(mrb_state *mrb, mrb_value self)
{
    match_view view = view_of(mrb, self);
    return matchdata_group(mrb, view.subject, &view.md->region, 0);
}

mrb_value md_size(mrb_state *mrb, mrb_value self)
{
    return mrb_int_value(mrb, view_of(mrb, self).md->region.num_regs);
}

mrb_value md_string(mrb_state *mrb, mrb_value self)
{
    return view_of(mrb, self).subject;
}

mrb_value md_regexp(mrb_state *mrb, mrb_value self)
{
    return view_of(mrb, self).regexp;
}

mrb_value md_names(mrb_state *mrb, mrb_value self)
{
    // Delegated to the Regexp, so the names are listed whether or not their groups took part.
    return mrb_funcall_id(mrb, view_of(mrb, self).regexp, mrb_intern_lit(mrb, "names"), 0);
}

// name => the value of the last group of that name that took part.
mrb_value md_named_captures(mrb_state *mrb, mrb_value self)
{
    match_view view = view_of(mrb, self);
    mrb_value by_name = mrb_funcall_id(mrb, view.regexp, mrb_intern_lit(mrb, "named_captures"), 0);
    mrb_value result = mrb_hash_new(mrb);
    mrb_value keys = mrb_hash_keys(mrb, by_name);
    for (mrb_int i = 0; i < RARRAY_LEN(keys); i++) {
        mrb_value name = mrb_ary_entry(keys, i);
        mrb_value numbers = mrb_hash_get(mrb, by_name, name);
        mrb_value value = mrb_nil_value();
        // Every number that shares the name is visited in order. A later participating group
        // overwrites an earlier one, and the value stays nil when none took part. Numbers at or
        // beyond num_regs are skipped.
        for (mrb_int k = 0; k < RARRAY_LEN(numbers); k++) {
            int n = static_cast<int>(mrb_integer(mrb_ary_entry(numbers, k)));
            if (n < view.md->region.num_regs && view.md->region.beg[n] >= 0) {
                value = matchdata_group(mrb, view.subject, &view.md->region, n);
            }
        }
        mrb_hash_set(mrb, result, name, value);
    }
    return result;
}

mrb_value md_values_at(mrb_state *mrb, mrb_value self)
{
    const mrb_value *argv;
    mrb_int argc;
    // Integers, Strings and Symbols each give one value through self's own [] method. Anything
    // else, such as a Range, goes to Array#values_at on to_a. That Array is built at most once per
    // call, and its results are concatenated because one argument can yield several values.
    mrb_get_args(mrb, "*", &argv, &argc);
    // Copied: a call may move the interpreter's stack under argv.
    mrb_value args = mrb_ary_new_from_values(mrb, argc, argv);
    mrb_value list = mrb_ary_new_capa(mrb, argc);
    mrb_value all = mrb_nil_value();
    for (mrb_int i = 0; i < argc; i++) {
        mrb_value which = mrb_ary_entry(args, i);
        if (mrb_integer_p(which) || mrb_string_p(which) || mrb_symbol_p(which)) {
            mrb_ary_push(mrb, list, mrb_funcall_argv(mrb, self, mrb_intern_lit(mrb, "[]"), 1, &which));
        } else {
            if (mrb_nil_p(all)) all = md_to_a(mrb, self);
            mrb_value part = mrb_funcall_argv(mrb, all, mrb_intern_lit(mrb, "values_at"), 1, &which);
            mrb_ary_concat(mrb, list, part);
        }
    }
    return list;
}

// #<MatchData "whole" 1:"group" name:nil>
mrb_value md_inspect(mrb_state *mrb, mrb_value self)
{
    match_view view = view_of(mrb, self);
    int count = view.md->region.num_regs;
    // Labels: a group's name when it has one, else its number.
    mrb_value labels = mrb_ary_new_capa(mrb, count);
    // Every label starts as its group number, and named groups then overwrite theirs. When several
    // groups share a name, each of them shows that name.
    for (int i = 0; i < count; i++) mrb_ary_push(mrb, labels, mrb_int_value(mrb, i));
    mrb_value by_name = mrb_funcall_id(mrb, view.regexp, mrb_intern_lit(mrb, "named_captures"), 0);
    mrb_value keys = mrb_hash_keys(mrb, by_name);
    for (mrb_int i = 0; i < RARRAY_LEN(keys); i++) {
        mrb_value numbers = mrb_hash_get(mrb, by_name, mrb_ary_entry(keys, i));
        for (mrb_int k = 0; k < RARRAY_LEN(numbers); k++) {
            mrb_int n = mrb_integer(mrb_ary_entry(numbers, k));
            if (n < count) mrb_ary_set(mrb, labels, n, mrb_ary_entry(keys, i));
        }
    }
    mrb_value out = mrb_str_new_lit(mrb, "#<MatchData");
    for (int i = 0; i < count; i++) {
        mrb_str_cat_lit(mrb, out, " ");
        // Group 0, the whole match, is written without a label.
        if (i > 0) {
            mrb_str_cat_str(mrb, out, mrb_obj_as_string(mrb, mrb_ary_entry(labels, i)));
            mrb_str_cat_lit(mrb, out, ":");
        }
        mrb_str_cat_str(mrb, out, mrb_inspect(mrb, matchdata_group(mrb, view.subject, &view.md->region, i)));
    }
    mrb_str_cat_lit(mrb, out, ">");
    return out;
}

mrb_value md_equal(mrb_state *mrb, mrb_value self)
{
    mrb_value other = mrb_get_arg1(mrb);
    // A value of another type answers false without raising. A MatchData with no data still
    // reaches view_of and raises TypeError.
    matchdata_data *b = matchdata_get(other);
    if (!b) {
        return mrb_false_value();
    }
    match_view view = view_of(mrb, self);
    match_view theirs = view_of(mrb, other);
    const OnigRegion &x = view.md->region, &y = theirs.md->region;
    // Two matches are equal only with equal subject text, equal regexps, the same number of
    // registers and the same begin and end for every group.
    if (x.num_regs != y.num_regs || !mrb_str_equal(mrb, view.subject, theirs.subject) ||
        !mrb_equal(mrb, view.regexp, theirs.regexp)) {
        return mrb_false_value();
    }
    for (int i = 0; i < x.num_regs; i++) {
        if (x.beg[i] != y.beg[i] || x.end[i] != y.end[i]) return mrb_false_value();
    }
    return mrb_true_value();
}

constexpr ffi_method matchdata_methods[] = {
    {"[]", md_aref, MRB_ARGS_ARG(1, 1)},
    {"begin", md_begin, MRB_ARGS_REQ(1)},
    {"end", md_end, MRB_ARGS_REQ(1)},
    {"offset", md_offset, MRB_ARGS_REQ(1)},
    {"match", md_match, MRB_ARGS_REQ(1)},
    {"match_length", md_match_length, MRB_ARGS_REQ(1)},
    {"captures", md_captures, MRB_ARGS_NONE()},
    {"named_captures", md_named_captures, MRB_ARGS_NONE()},
    {"names", md_names, MRB_ARGS_NONE()},
    {"pre_match", md_pre_match, MRB_ARGS_NONE()},
    {"post_match", md_post_match, MRB_ARGS_NONE()},
    {"to_a", md_to_a, MRB_ARGS_NONE()},
    {"to_s", md_to_s, MRB_ARGS_NONE()},
    {"size", md_size, MRB_ARGS_NONE()},
    {"length", md_size, MRB_ARGS_NONE()},
    {"string", md_string, MRB_ARGS_NONE()},
    {"regexp", md_regexp, MRB_ARGS_NONE()},
    {"values_at", md_values_at, MRB_ARGS_ANY()},
    {"inspect", md_inspect, MRB_ARGS_NONE()},
    {"==", md_equal, MRB_ARGS_REQ(1)},
    {"eql?", md_equal, MRB_ARGS_REQ(1)},
};

} // namespace

matchdata_data *matchdata_get(mrb_value value)
{
    // Answers null for any value that is not a MatchData, so callers check the type and fetch the
    // data in one step.
    if (!mrb_data_p(value) || DATA_TYPE(value) != &matchdata_type) {
        return nullptr;
    }
    return static_cast<matchdata_data *>(DATA_PTR(value));
}

mrb_value matchdata_new(mrb_state *mrb, mrb_value regexp, mrb_value subject, const OnigRegion *region)
{
    matchdata_data *md;
    mrb_value self = matchdata_alloc(mrb, &md);
    // The region is copied, so the caller may reuse or free its own afterwards. The subject and
    // regexp are stored as instance variables, which view_of reads back.
    ffi_onig.region_copy(&md->region, const_cast<OnigRegion *>(region));
    mrb_iv_set(mrb, self, regexp_sym.string, subject);
    mrb_iv_set(mrb, self, regexp_sym.regexp, regexp);
    return self;
}

// Gives the caller an empty region owned by a fresh MatchData, for a search to fill in place. The
// region lives only as long as the object, so holder must stay reachable while the region is used.
OnigRegion *matchdata_scratch(mrb_state *mrb, mrb_value *holder)
{
    matchdata_data *md;
    *holder = matchdata_alloc(mrb, &md);
    return &md->region;
}

mrb_value matchdata_group(mrb_state *mrb, mrb_value subject, const OnigRegion *region, int n)
{
    // Nil for a number outside the region or a group that took no part. Otherwise the group's
    // bytes are copied out of the subject.
    if (n < 0 || n >= region->num_regs || region->beg[n] < 0) {
        return mrb_nil_value();
    }
    return mrb_str_byte_subseq(mrb, subject, region->beg[n], region->end[n] - region->beg[n]);
}

int matchdata_name_to_group(mrb_state *mrb, mrb_value match, mrb_value name)
{
    // Runs the same checks as the methods do: TypeError for a bad match, IndexError for an unknown
    // name.
    return group_for_name(mrb, view_of(mrb, match), name);
}

RClass *ffi_define_matchdata(mrb_state *mrb)
{
    RClass *matchdata = mrb_define_class(mrb, "MatchData", mrb->object_class);
    // Instances are data objects. With new undefined, scripts cannot build one directly.
    MRB_SET_INSTANCE_TT(matchdata, MRB_TT_DATA);
    mrb_undef_class_method(mrb, matchdata, "new");
    ffi_define_methods(mrb, matchdata, matchdata_methods);
    return matchdata;
}
