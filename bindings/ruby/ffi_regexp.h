// Regular expressions for scripts: the Regexp and MatchData classes over
// Oniguruma (Ruby syntax, UTF-8) and the String methods that take a pattern.
// ffi_init calls ffi_init_regexp once per interpreter; the three binding files
// (ffi_regexp.cpp, ffi_matchdata.cpp, ffi_string_pattern.cpp) share the rest.
//
// Oniguruma works in byte offsets; what scripts see (MatchData#begin,
// String#index, =~) are character offsets, as Strings count characters.
// Subjects are read as UTF-8; a subject with invalid UTF-8 raises
// ArgumentError "invalid byte sequence in UTF-8" before any search, unless the
// pattern itself is over bytes (its source is not UTF-8, or it has the n
// option): such a pattern matches bytes and takes any subject. Backtracking is bounded by Oniguruma's retry limits: a
// search that exceeds them raises RegexpError instead of stalling the tick.
#pragma once

#include <mruby.h>
#include <oniguruma.h>

void ffi_init_regexp(mrb_state *mrb);

// Between the regexp binding files.

// Ruby's option bits, as Regexp#options reports them.
constexpr int regexp_ignorecase = 1;
constexpr int regexp_extended = 2;
constexpr int regexp_multiline = 4;
constexpr int regexp_fixedencoding = 16;   // a literal with u, e or s
constexpr int regexp_noencoding = 32;      // a literal with n

struct regexp_data {
    OnigRegex onig;
    int options;   // Ruby option bits
    bool binary;   // compiled over bytes rather than UTF-8
};

// A match's offsets: the region Oniguruma filled, owned by a MatchData object
// (or by a scratch one that lives for one String call).
struct matchdata_data {
    OnigRegion region;
};

struct regexp_symbols {
    mrb_sym last_match;                 // $~
    mrb_sym whole, pre, post, last_group;   // $& $` $' $+
    mrb_sym nth[10];                    // $0 unused; $1 .. $9
    mrb_sym string, regexp, source;     // hidden instance variables
    mrb_sym to_s, to_str, call, replace;
};
extern regexp_symbols regexp_sym;

struct regexp_classes {
    RClass *regexp, *matchdata;
};
extern regexp_classes regexp_class;

// The Regexp's native record, or null when value is not a Regexp.
regexp_data *regexp_get(mrb_value value);
// The pattern argument as a Regexp: a Regexp as it is, a String compiled (as a
// literal text when quote is set, else as a pattern); anything else raises
// TypeError.
mrb_value regexp_from_pattern(mrb_state *mrb, mrb_value pattern, bool quote);

// Whether value answers name: a method it has, or its own respond_to? says so
// (objects that answer through method_missing).
bool regexp_responds_to(mrb_state *mrb, mrb_value value, mrb_sym name);
// value as text: a String as it is, else what its to_str answers (TypeError
// when that is not a String); nil when it has no to_str.
mrb_value regexp_text_or_nil(mrb_state *mrb, mrb_value value);

// Raises ArgumentError when the String is not valid UTF-8 (and re, when
// given, is not a pattern over bytes).
void regexp_check_subject(mrb_state *mrb, mrb_value string, const regexp_data *re = nullptr);
// The character offset of a byte offset in string, and back (a character
// index past the end answers -1).
mrb_int regexp_char_offset(mrb_value string, mrb_int byte);
mrb_int regexp_byte_offset(mrb_value string, mrb_int chars);
// The byte length of the UTF-8 character at p (1 for an invalid byte).
mrb_int regexp_char_length(const char *p, const char *end);
// The length of the well-formed UTF-8 character at p, or minus the length of
// the invalid bytes there (the longest start of a sequence that breaks off,
// else one byte).
mrb_int regexp_utf8_at(const char *p, const char *end);
bool regexp_valid_utf8(const char *text, size_t length);
// The code point of the well-formed UTF-8 character of n bytes at p (n as
// regexp_utf8_at answered it).
uint32_t regexp_utf8_decode(const unsigned char *p, mrb_int n);
// Appends code point c to the String out, as UTF-8.
void regexp_utf8_append(mrb_state *mrb, mrb_value out, uint32_t c);

// Searches string (already checked) from start towards range: forwards when
// range >= start, backwards otherwise. The match position, or -1; a search
// that runs into the retry limits raises RegexpError.
mrb_int regexp_search(mrb_state *mrb, regexp_data *re, mrb_value string, mrb_int start, mrb_int range,
                      OnigRegion *region);
// Matches at exactly position at; the match length or -1.
mrb_int regexp_match_at(mrb_state *mrb, regexp_data *re, mrb_value string, mrb_int at, OnigRegion *region);

// A MatchData for the region, referring to the (frozen) subject and the Regexp.
mrb_value matchdata_new(mrb_state *mrb, mrb_value regexp, mrb_value subject, const OnigRegion *region);
// A scratch region owned by the interpreter's garbage collector, so a raise in
// the middle of a String call frees it. Keep the returned holder reachable
// (a C local within the call is enough: it stays in the GC arena).
OnigRegion *matchdata_scratch(mrb_state *mrb, mrb_value *holder);
// The MatchData's region, or null when value is not a MatchData.
matchdata_data *matchdata_get(mrb_value value);
// The number of the group a name (String or Symbol) refers to in a match;
// IndexError when the pattern has no such name.
int matchdata_name_to_group(mrb_state *mrb, mrb_value match, mrb_value name);
// Group n of a match as a new String, or nil when the group took no part.
mrb_value matchdata_group(mrb_state *mrb, mrb_value subject, const OnigRegion *region, int n);

// Sets $~ and the globals derived from it ($&, $`, $', $+, $1 .. $9); nil
// clears them all.
void regexp_set_last_match(mrb_state *mrb, mrb_value matchdata);

// Defines the String methods that take a pattern (ffi_string_pattern.cpp).
void ffi_define_string_patterns(mrb_state *mrb);
// Defines MatchData (ffi_matchdata.cpp).
RClass *ffi_define_matchdata(mrb_state *mrb);
