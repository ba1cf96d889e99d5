// Regexp: compiling Ruby-syntax patterns with Oniguruma, the class methods
// (new, compile, escape, union, last_match), matching (=~, match, match?, ===)
// and the globals $~, $1 ... that a match sets. The interpreter has no frame-
// local match globals: $~ and friends are ordinary globals here, set by the
// last match anywhere.
#include "bindings/ruby/ffi_regexp.h"

#include <SDL.h>
#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/data.h>
#include <mruby/hash.h>
#include <mruby/string.h>
#include <mruby/variable.h>

#include <cstring>

#include "script/ffi_support.h"
#include "bindings/ruby/ffi_onig.h"

// Filled in by ffi_init_regexp, the symbols through intern_symbols. Every read or write of $~, $1
// ... and of the source instance variable goes through these.
regexp_symbols regexp_sym;
regexp_classes regexp_class;

namespace {

// Backtracking budget. A match attempt at one position may retry this often,
// one search (all positions together) ten times as often: ordinary patterns
// over a megabyte of text stay far below, a catastrophic pattern such as
// (a+)+$ on a few dozen characters stops within a few tens of milliseconds.
constexpr unsigned long retry_limit_in_match = 1000000;
constexpr unsigned long retry_limit_in_search = 10000000;

// Compiled literals by flags, then by source; bounded so that patterns built
// from changing text cannot grow it without end.
constexpr mrb_int literal_cache_limit = 512;

// Process-wide, not per interpreter. limits_set stops the backtracking limits from being set
// again. nth_set lets regexp_set_last_match clear only the numbered globals that an earlier match
// could have set.
struct regexp_state {
    bool limits_set;
    int nth_set;   // how many of $1 .. $9 the last match set
};
regexp_state state;

// Finalizer for the data type, also called directly by regexp_init before it recompiles. A record
// whose compile failed has a null onig, so only the record itself is freed.
void regexp_free(mrb_state *, void *pointer)
{
    regexp_data *re = static_cast<regexp_data *>(pointer);
    if (re) {
        if (re->onig) {
            ffi_onig.free(re->onig);
        }
        SDL_free(re);
    }
}

// regexp_get compares against the address of this descriptor, so only objects tagged with it are
// read as regexp_data.
const mrb_data_type regexp_type = {"Regexp", regexp_free};

// Instance variable on the Regexp class that holds the literal cache built by regexp_s_compile; it
// is not a Ruby global.
mrb_sym sym_literal_cache;

// True when Oniguruma is there; the backtracking limits are set once.
bool onig_setup()
{
    if (!ffi_onig_load()) {
        return false;
    }
    // The limits are library-wide settings, so one call each is enough. The web build's
    // ffi_onig_load answers true every time, and this flag keeps the calls to one there too.
    if (!state.limits_set) {
        ffi_onig.set_retry_limit_in_match(retry_limit_in_match);
        ffi_onig.set_retry_limit_in_search(retry_limit_in_search);
        state.limits_set = true;
    }
    return true;
}

// Maps the three Ruby flags one by one. The fixed-encoding and no-encoding bits have no option
// here; regexp_init handles them by choosing the encoding.
OnigOptionType onig_options_for(int options)
{
    // \w, \d, \s and \b are ASCII in Ruby; POSIX brackets and \p{} are Unicode.
    OnigOptionType onig = ONIG_OPTION_WORD_IS_ASCII | ONIG_OPTION_DIGIT_IS_ASCII | ONIG_OPTION_SPACE_IS_ASCII;
    if (options & regexp_ignorecase) onig |= ONIG_OPTION_IGNORECASE;
    if (options & regexp_extended) onig |= ONIG_OPTION_EXTEND;
    if (options & regexp_multiline) onig |= ONIG_OPTION_MULTILINE;
    return onig;
}

// Appends source to out the way inspect and to_s show it: an unescaped "/"
// becomes "\/", control characters other than white space and bytes that are
// not UTF-8 become \xHH.
void append_source(mrb_state *mrb, mrb_value out, mrb_value source)
{
    // Example: the source a/b\/c becomes a\/b\/c. The bare slash is written as \/, while the
    // escaped pair is passed over as one unit. A byte 0x01 becomes \x01 and a stray 0x80 becomes
    // \x80.
    const char *p = RSTRING_PTR(source);
    mrb_int length = RSTRING_LEN(source);
    mrb_int run = 0;
    mrb_int i = 0;
    while (i < length) {
        unsigned char c = static_cast<unsigned char>(p[i]);
        mrb_int step = regexp_utf8_at(p + i, p + length);
        // A backslash and the character after it, even a multi-byte one, are kept as written, so
        // an already escaped slash is not doubled. A lone trailing backslash falls through to the
        // checks below.
        if (c == '\\' && i + 1 < length) {
            i += 1 + regexp_char_length(p + i + 1, p + length);
            continue;
        }
        bool control = c < 0x20 && c != '\n' && c != '\t' && c != '\r' && c != '\f' && c != '\v';
        // step > 0 means a complete UTF-8 character starts here. It is not copied yet but left in
        // the pending run from run to i.
        if (c != '/' && !control && c != 0x7f && step > 0) {
            i += step;
            continue;
        }
        // Flushes the pending run, then writes the replacement for this one byte. A malformed
        // multi-byte start is escaped a byte at a time, because i advances by one.
        mrb_str_cat(mrb, out, p + run, static_cast<size_t>(i - run));
        if (c == '/') {
            mrb_str_cat_lit(mrb, out, "\\/");
        } else {
            // Backslash, x, two hex digits and the terminator fill the five bytes exactly.
            char hex[5];
            SDL_snprintf(hex, sizeof hex, "\\x%02X", c);
            mrb_str_cat_cstr(mrb, out, hex);
        }
        i++;
        run = i;
    }
    mrb_str_cat(mrb, out, p + run, static_cast<size_t>(length - run));
}

// Writes each flag whose state equals on, in the order m, i, x. to_s calls it twice to build lists
// such as i-mx.
void append_flags(mrb_state *mrb, mrb_value out, int options, bool on)
{
    if (((options & regexp_multiline) != 0) == on) mrb_str_cat_lit(mrb, out, "m");
    if (((options & regexp_ignorecase) != 0) == on) mrb_str_cat_lit(mrb, out, "i");
    if (((options & regexp_extended) != 0) == on) mrb_str_cat_lit(mrb, out, "x");
}

// The message is the library's text for code, followed by ": /source/" when source is a String.
// Search errors pass nil and get the bare text; compile errors pass info so the library's text can
// name the offending part.
void raise_regexp_error(mrb_state *mrb, int code, OnigErrorInfo *info, mrb_value source)
{
    OnigUChar text[ONIG_MAX_ERROR_MESSAGE_LEN];
    if (info) {
        ffi_onig.error_code_to_str(text, code, info);
    } else {
        ffi_onig.error_code_to_str(text, code);
    }
    mrb_value message = mrb_str_new_cstr(mrb, reinterpret_cast<const char *>(text));
    if (mrb_string_p(source)) {
        mrb_str_cat_lit(mrb, message, ": /");
        append_source(mrb, message, source);
        mrb_str_cat_lit(mrb, message, "/");
    }
    mrb_exc_raise(mrb, mrb_exc_new_str(mrb, E_REGEXP_ERROR, message));
}

// For escapes that regexp_preprocess refuses before Oniguruma sees the pattern; the message gets
// the same ": /source/" tail as compile errors.
void raise_escape_error(mrb_state *mrb, const char *what, mrb_value source)
{
    mrb_value message = mrb_str_new_cstr(mrb, what);
    mrb_str_cat_lit(mrb, message, ": /");
    append_source(mrb, message, source);
    mrb_str_cat_lit(mrb, message, "/");
    mrb_exc_raise(mrb, mrb_exc_new_str(mrb, E_REGEXP_ERROR, message));
}

bool hex_digit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The pattern text Oniguruma compiles for a Ruby source: \u{H ...} lists and
// \uHHHH become \x{H} escapes (Oniguruma's Ruby syntax has no lists), and the
// escapes Ruby refuses raise RegexpError with Ruby's messages. The source
// itself when nothing needs rewriting.
mrb_value regexp_preprocess(mrb_state *mrb, mrb_value source)
{
    // A source with no backslash has nothing to rewrite or refuse, so it is returned without a
    // scan.
    const char *p = RSTRING_PTR(source);
    mrb_int length = RSTRING_LEN(source);
    if (!std::memchr(p, '\\', static_cast<size_t>(length))) {
        return source;
    }
    mrb_value out = mrb_nil_value();
    mrb_int run = 0;
    mrb_int i = 0;
    while (i < length) {
        if (p[i] != '\\') {
            i++;
            continue;
        }
        // A backslash as the very last byte.
        if (i + 1 >= length) {
            raise_escape_error(mrb, "too short escape sequence", source);
        }
        char c = p[i + 1];
        // \x must be followed by at least one hex digit; \xZ, or \x at the end, raises here.
        if (c == 'x' && !(i + 2 < length && hex_digit(p[i + 2]))) {
            raise_escape_error(mrb, "invalid hex escape", source);
        }
        if (c != 'u') {
            i += 1 + regexp_char_length(p + i + 1, p + length);
            continue;
        }
        if (mrb_nil_p(out)) out = mrb_str_new_capa(mrb, static_cast<size_t>(length + 8));
        mrb_str_cat(mrb, out, p + run, static_cast<size_t>(i - run));
        mrb_int at = i + 2;
        if (at < length && p[at] == '{') {
            at++;
            int items = 0;
            for (;;) {
                while (at < length && (p[at] == ' ' || p[at] == '\t')) at++;
                if (at >= length) raise_escape_error(mrb, "invalid Unicode list", source);
                if (p[at] == '}') break;
                mrb_int digits = 0;
                uint32_t code = 0;
                while (at + digits < length && hex_digit(p[at + digits])) {
                    char d = p[at + digits];
                    // Only the first eight digits are accumulated, so code cannot overflow 32
                    // bits; longer runs are refused by the digits > 6 test anyway.
                    if (digits < 8) {
                        code = code * 16 + static_cast<uint32_t>(d <= '9' ? d - '0' : (d | 0x20) - 'a' + 10);
                    }
                    digits++;
                }
                if (digits == 0) raise_escape_error(mrb, "invalid Unicode list", source);
                if (digits > 6 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) {
                    raise_escape_error(mrb, "invalid Unicode range", source);
                }
                mrb_str_cat_lit(mrb, out, "\\x{");
                mrb_str_cat(mrb, out, p + at, static_cast<size_t>(digits));
                mrb_str_cat_lit(mrb, out, "}");
                at += digits;
                items++;
                if (at < length && p[at] != '}' && p[at] != ' ' && p[at] != '\t') {
                    raise_escape_error(mrb, "invalid Unicode list", source);
                }
            }
            if (items == 0) raise_escape_error(mrb, "invalid Unicode list", source);
            at++;   // the closing brace
        } else {
            for (int k = 0; k < 4; k++) {
                if (at + k >= length || !hex_digit(p[at + k])) raise_escape_error(mrb, "invalid Unicode escape", source);
            }
            mrb_str_cat_lit(mrb, out, "\\x{");
            mrb_str_cat(mrb, out, p + at, 4);
            mrb_str_cat_lit(mrb, out, "}");
            at += 4;
        }
        // Resumes after the escape; the bytes from here on form the next run, copied as they are.
        i = run = at;
    }
    if (mrb_nil_p(out)) {
        return source;
    }
    mrb_str_cat(mrb, out, p + run, static_cast<size_t>(length - run));
    return out;
}

// True when no byte has its high bit set; empty text counts as ASCII.
bool ascii_only(mrb_value text)
{
    const char *p = RSTRING_PTR(text);
    for (mrb_int i = 0; i < RSTRING_LEN(text); i++) {
        if (static_cast<unsigned char>(p[i]) >= 0x80) return false;
    }
    return true;
}

// The only option bits stored in regexp_data; any other bits in an Integer argument are dropped.
constexpr int kept_options = regexp_ignorecase | regexp_extended | regexp_multiline | regexp_fixedencoding |
                             regexp_noencoding;

// Compiles source (a String) with Ruby option bits into self, a Regexp object
// (new, or being initialized again). A source that is not UTF-8, or has the n
// option and bytes above ASCII, is a pattern over bytes.
void regexp_init(mrb_state *mrb, mrb_value self, mrb_value source, int options)
{
    // The object holds its record before the pattern is compiled, so a raise
    // (a bad pattern) leaves nothing that the collector would not free.
    if (!ffi_onig.handle) {
        mrb_raise(mrb, E_REGEXP_ERROR, "regular expressions are unavailable: libonig.so.5 could not be loaded");
    }
    // Re-initializing a Regexp frees its old compiled pattern first. Setting data to null before
    // anything can raise keeps the finalizer from seeing the freed record.
    RData *object = RDATA(self);
    if (object->type == &regexp_type && object->data) {
        regexp_free(mrb, object->data);
    }
    object->data = nullptr;
    object->type = &regexp_type;
    // The source is copied and frozen, so later changes to the caller's String cannot alter what
    // source, to_s and == report.
    mrb_value frozen_source = mrb_str_dup(mrb, source);
    mrb_obj_freeze(mrb, frozen_source);
    mrb_iv_set(mrb, self, regexp_sym.source, frozen_source);

    regexp_data *re = static_cast<regexp_data *>(SDL_calloc(1, sizeof(regexp_data)));
    if (!re) {
        mrb_raise(mrb, E_RUNTIME_ERROR, "out of memory compiling a regular expression");
    }
    re->options = options & kept_options;
    object->data = re;
    // Example: a source with byte 0xFF is binary, and so is "é" with the n option. A plain ASCII
    // source with n is still compiled as UTF-8.
    re->binary = !regexp_valid_utf8(RSTRING_PTR(frozen_source), static_cast<size_t>(RSTRING_LEN(frozen_source))) ||
                 ((re->options & regexp_noencoding) && !ascii_only(frozen_source));
    mrb_value text = regexp_preprocess(mrb, frozen_source);
    const OnigUChar *pattern = reinterpret_cast<const OnigUChar *>(RSTRING_PTR(text));
    OnigErrorInfo info{};
    int code = ffi_onig.compile(&re->onig, pattern, pattern + RSTRING_LEN(text), onig_options_for(re->options),
                                re->binary ? ffi_onig.ascii : ffi_onig.utf8, ffi_onig.ruby_syntax, &info);
    // On failure the record stays attached with a null onig, so regexp_checked reports the object
    // as uninitialized and the finalizer frees only the record.
    if (code != ONIG_NORMAL) {
        re->onig = nullptr;
        raise_regexp_error(mrb, code, &info, frozen_source);
    }
}

// A new Regexp of class klass for source (a String) and Ruby option bits.
mrb_value regexp_build(mrb_state *mrb, RClass *klass, mrb_value source, int options)
{
    // Allocated with the data type but no record, then filled by regexp_init. A compile error
    // raises from here, and the half-built object is left to the collector.
    RData *object = mrb_data_object_alloc(mrb, klass, nullptr, &regexp_type);
    mrb_value self = mrb_obj_value(object);
    regexp_init(mrb, self, source, options);
    return self;
}

mrb_value regexp_source(mrb_state *mrb, mrb_value self)
{
    return mrb_iv_get(mrb, self, regexp_sym.source);
}

// Guards every method that needs a compiled pattern. An object that regexp_s_new allocated but
// whose initialize has not yet compiled a pattern raises TypeError here.
regexp_data *regexp_checked(mrb_state *mrb, mrb_value self)
{
    regexp_data *re = regexp_get(self);
    if (!re || !re->onig) {
        mrb_raise(mrb, E_TYPE_ERROR, "uninitialized Regexp");
    }
    return re;
}

// Option bits from the second argument of Regexp.new: an Integer's bits, the
// letters of a String made of i, m and x (other letters of a literal's flags,
// such as the encoding and once flags, mean nothing here), nil or false for
// none, any other value for ignore-case.
int options_from(mrb_state *mrb, mrb_value value)
{
    // Example: "mi" gives multiline plus ignorecase. "mz" gives ignorecase alone, because an
    // unknown letter discards what was collected. true, or any other truthy non-String, gives
    // ignorecase.
    if (mrb_nil_p(value) || mrb_false_p(value)) {
        return 0;
    }
    if (mrb_integer_p(value)) {
        return static_cast<int>(mrb_integer(value)) & kept_options;
    }
    if (mrb_string_p(value)) {
        int options = 0;
        const char *p = RSTRING_PTR(value);
        for (mrb_int i = 0; i < RSTRING_LEN(value); i++) {
            switch (p[i]) {
            case 'i': options |= regexp_ignorecase; break;
            case 'x': options |= regexp_extended; break;
            case 'm': options |= regexp_multiline; break;
            case 'n': case 'u': case 'e': case 's': case 'o': break;
            default: return regexp_ignorecase;
            }
        }
        return options;
    }
    (void)mrb;
    return regexp_ignorecase;
}

// The encoding bits of a third argument: "n" or "none" (any case) makes a
// pattern over bytes; the other encodings Ruby 3.1 names are ignored, as there.
int encoding_option(mrb_value value)
{
    // Only the first character is checked, so "n", "N", "none" or any String starting with n or N
    // selects a pattern over bytes.
    if (mrb_string_p(value) && RSTRING_LEN(value) > 0 && (RSTRING_PTR(value)[0] | 0x20) == 'n') {
        return regexp_noencoding;
    }
    return 0;
}

// Regexp#initialize(pattern, options = nil, encoding = nil): a Regexp's source
// and options, or a String (or an object with to_str) compiled with options.
// Regexp.new allocates and calls it, so subclasses may override it.
mrb_value regexp_initialize(mrb_state *mrb, mrb_value self)
{
    mrb_value pattern;
    mrb_value options = mrb_nil_value();
    mrb_value encoding = mrb_nil_value();
    mrb_get_args(mrb, "o|oo", &pattern, &options, &encoding);
    // Refuses frozen receivers, which includes the literals that regexp_s_compile freezes and
    // caches.
    if (mrb_frozen_p(mrb_basic_ptr(self))) {
        mrb_raise(mrb, E_FROZEN_ERROR, "can't modify literal regexp");
    }
    // A Regexp argument supplies both source and options, and the second and third arguments are
    // then ignored.
    if (regexp_data *other = regexp_get(pattern)) {
        regexp_init(mrb, self, mrb_iv_get(mrb, pattern, regexp_sym.source), other->options);
        return self;
    }
    // mrb_str_implicit raises TypeError for a value that has no to_str.
    mrb_value source = mrb_str_implicit(mrb, pattern);
    regexp_init(mrb, self, source, options_from(mrb, options) | encoding_option(encoding));
    return self;
}

// dup and clone: the copy compiles the same source with the same options.
mrb_value regexp_initialize_copy(mrb_state *mrb, mrb_value self)
{
    mrb_value other = mrb_get_arg1(mrb);
    // x.send(:initialize_copy, x) would otherwise free x's pattern before reading its source; it
    // leaves x untouched instead.
    if (mrb_obj_equal(mrb, self, other)) {
        return self;
    }
    // The copy recompiles the source rather than sharing the Oniguruma object, so each Regexp
    // frees only its own pattern.
    regexp_data *re = regexp_get(other);
    if (!re || !re->onig) {
        mrb_raise(mrb, E_TYPE_ERROR, "wrong argument type (expected Regexp)");
    }
    regexp_init(mrb, self, mrb_iv_get(mrb, other, regexp_sym.source), re->options);
    return self;
}

mrb_value regexp_s_new(mrb_state *mrb, mrb_value klass)
{
    const mrb_value *argv;
    mrb_int argc;
    mrb_value block = mrb_nil_value();
    mrb_get_args(mrb, "*&", &argv, &argc, &block);
    // Copied: initialize may move the interpreter's stack under argv.
    mrb_value args = mrb_ary_new_from_values(mrb, argc, argv);
    // The object starts with no data type, so regexp_get answers null and the instance methods
    // raise "uninitialized Regexp" until initialize has compiled a pattern.
    RData *object = mrb_data_object_alloc(mrb, mrb_class_ptr(klass), nullptr, nullptr);
    mrb_value self = mrb_obj_value(object);
    // Dispatched by name so a subclass's initialize runs, and its super reaches regexp_initialize;
    // the block is passed along.
    mrb_funcall_with_block(mrb, self, mrb_intern_lit(mrb, "initialize"), RARRAY_LEN(args), RARRAY_PTR(args), block);
    return self;
}

// Regexp.compile: what a /.../ literal calls each time it is evaluated, with
// the literal's flags as a String. A literal in a loop must not recompile, so
// compiled patterns are kept by flags and source; they are frozen, as literals
// are.
mrb_value regexp_s_compile(mrb_state *mrb, mrb_value klass)
{
    mrb_value pattern;
    mrb_value flags = mrb_nil_value();
    mrb_value encoding = mrb_nil_value();
    mrb_int argc = mrb_get_args(mrb, "o|oo", &pattern, &flags, &encoding);
    // Anything other than a String pattern, nil/String/Integer flags and a nil/String encoding, or
    // a subclass as receiver, takes the uncached path through new.
    if (!mrb_string_p(pattern) || mrb_class_ptr(klass) != regexp_class.regexp ||
        !(mrb_nil_p(flags) || mrb_string_p(flags) || mrb_integer_p(flags)) ||
        !(mrb_nil_p(encoding) || mrb_string_p(encoding))) {
        return regexp_s_new(mrb, klass);
    }
    // A literal's encoding letter: n (bytes), or u, e, s (a fixed encoding).
    int encoding_bits = 0;
    // The letter counts only when a third argument was given and is exactly one character long.
    if (argc == 3 && mrb_string_p(encoding) && RSTRING_LEN(encoding) == 1) {
        char letter = RSTRING_PTR(encoding)[0];
        encoding_bits = letter == 'n' ? regexp_noencoding
                      : (letter == 'u' || letter == 'e' || letter == 's') ? regexp_fixedencoding : 0;
    }
    // Masking keeps the flag part of the slot index within 0 to 7.
    int options = options_from(mrb, flags) & 7;
    // The slot is the flags value plus 8 for n or 16 for u, e or s. For example, flags 3 with
    // encoding "u" give slot 19, so 24 hashes cover every combination.
    int slot = options + 8 * (encoding_bits == regexp_noencoding ? 1 : encoding_bits ? 2 : 0);
    // The cache lives on the class and is created on the first literal. Each slot's hash maps a
    // source String to its frozen Regexp.
    mrb_value caches = mrb_iv_get(mrb, klass, sym_literal_cache);
    if (!mrb_array_p(caches)) {
        caches = mrb_ary_new_capa(mrb, 24);
        for (int i = 0; i < 24; i++) mrb_ary_push(mrb, caches, mrb_hash_new(mrb));
        mrb_iv_set(mrb, klass, sym_literal_cache, caches);
    }
    mrb_value cache = mrb_ary_entry(caches, slot);
    mrb_value found = mrb_hash_fetch(mrb, cache, pattern, mrb_undef_value());
    // On a hit, the same frozen Regexp object is returned every time the literal is evaluated.
    if (!mrb_undef_p(found)) {
        return found;
    }
    mrb_value re = regexp_build(mrb, regexp_class.regexp, pattern, options | encoding_bits);
    mrb_obj_freeze(mrb, re);
    // A slot that reaches 512 entries is emptied entirely rather than pruned; this bounds memory,
    // and those patterns are compiled again on next use.
    if (mrb_hash_size(mrb, cache) >= literal_cache_limit) {
        mrb_hash_clear(mrb, cache);
    }
    mrb_hash_set(mrb, cache, pattern, re);
    return re;
}

// Backslash before every character that means something in a pattern.
mrb_value regexp_escaped(mrb_state *mrb, mrb_value text)
{
    const char *p = RSTRING_PTR(text);
    mrb_int length = RSTRING_LEN(text);
    mrb_value out = mrb_str_new_capa(mrb, static_cast<size_t>(length));
    mrb_int run = 0;
    for (mrb_int i = 0; i < length; i++) {
        const char *escape = nullptr;
        // pair holds the backslash-prefixed form of the current byte, used by all the
        // metacharacter cases.
        char pair[3] = {'\\', p[i], '\0'};
        switch (p[i]) {
        case '[': case ']': case '{': case '}': case '(': case ')': case '|': case '-': case '*': case '.':
        case '\\': case '?': case '+': case '^': case '$': case '#': case ' ':
            escape = pair;
            break;
        case '\t': escape = "\\t"; break;
        case '\f': escape = "\\f"; break;
        case '\v': escape = "\\v"; break;
        case '\n': escape = "\\n"; break;
        case '\r': escape = "\\r"; break;
        default: break;
        }
        if (escape) {
            mrb_str_cat(mrb, out, p + run, static_cast<size_t>(i - run));
            mrb_str_cat_cstr(mrb, out, escape);
            run = i + 1;
        }
    }
    mrb_str_cat(mrb, out, p + run, static_cast<size_t>(length - run));
    return out;
}

// A Symbol gives its name; anything else must be a String or convert through to_str.
mrb_value string_or_symbol(mrb_state *mrb, mrb_value value)
{
    if (mrb_symbol_p(value)) {
        return mrb_sym_str(mrb, mrb_symbol(value));
    }
    return mrb_str_implicit(mrb, value);
}

mrb_value regexp_s_escape(mrb_state *mrb, mrb_value)
{
    mrb_value text;
    mrb_get_args(mrb, "o", &text);
    return regexp_escaped(mrb, string_or_symbol(mrb, text));
}

mrb_value regexp_to_s(mrb_state *mrb, mrb_value self);

// Regexp.union(*patterns) or Regexp.union(array): Strings escaped, Regexps
// kept with their own options.
mrb_value regexp_s_union(mrb_state *mrb, mrb_value klass)
{
    const mrb_value *argv;
    mrb_int argc;
    mrb_get_args(mrb, "*", &argv, &argc);
    // A single Array argument is spread, so union(["a", "b"]) builds the same pattern as
    // union("a", "b").
    if (argc == 1 && mrb_array_p(argv[0])) {
        argc = RARRAY_LEN(argv[0]);
        argv = RARRAY_PTR(argv[0]);
    }
    if (argc == 0) {
        // (?!) is an empty negative lookahead, which fails at every position, so the union of
        // nothing matches nothing.
        return regexp_build(mrb, mrb_class_ptr(klass), mrb_str_new_lit(mrb, "(?!)"), 0);
    }
    // Copied: to_regexp and to_str may move the interpreter's stack under argv.
    mrb_value parts = mrb_ary_new_from_values(mrb, argc, argv);
    mrb_sym to_regexp = mrb_intern_lit(mrb, "to_regexp");
    for (mrb_int i = 0; i < argc; i++) {
        mrb_value part = mrb_ary_entry(parts, i);
        // A part that is not a Regexp, String or Symbol is converted through to_regexp when that
        // yields a Regexp, and otherwise through to_str, which raises TypeError if it is missing.
        if (!regexp_get(part) && !mrb_string_p(part) && !mrb_symbol_p(part)) {
            if (mrb_respond_to(mrb, part, to_regexp)) {
                mrb_value converted = mrb_funcall_id(mrb, part, to_regexp, 0);
                part = regexp_get(converted) ? converted : mrb_str_implicit(mrb, part);
            } else {
                part = mrb_str_implicit(mrb, part);
            }
            mrb_ary_set(mrb, parts, i, part);
        }
    }
    // A lone Regexp is returned itself, options and all, not wrapped in a new pattern.
    if (argc == 1 && regexp_get(mrb_ary_entry(parts, 0))) {
        return mrb_ary_entry(parts, 0);
    }
    mrb_value source = mrb_str_new_capa(mrb, 64);
    // Regexp parts go in through to_s, so each keeps its flags inside its own group: union("a.",
    // /b/i) builds a\.|(?i-mx:b), compiled with no outer options.
    for (mrb_int i = 0; i < argc; i++) {
        if (i > 0) mrb_str_cat_lit(mrb, source, "|");
        mrb_value part = mrb_ary_entry(parts, i);
        if (regexp_get(part)) {
            mrb_str_cat_str(mrb, source, regexp_to_s(mrb, part));
        } else {
            mrb_str_cat_str(mrb, source, regexp_escaped(mrb, string_or_symbol(mrb, part)));
        }
    }
    return regexp_build(mrb, mrb_class_ptr(klass), source, 0);
}

mrb_value regexp_s_last_match(mrb_state *mrb, mrb_value)
{
    mrb_value index = mrb_nil_value();
    mrb_get_args(mrb, "|o", &index);
    // Reads the global $~. With no index, or no last match, that value is returned as it is.
    mrb_value last = mrb_gv_get(mrb, regexp_sym.last_match);
    if (mrb_nil_p(index) || mrb_nil_p(last)) {
        return last;
    }
    // Objects that answer to_int, other than Integers, Strings and Symbols, are converted first;
    // the lookup itself is MatchData#[].
    if (!mrb_integer_p(index) && !mrb_string_p(index) && !mrb_symbol_p(index) &&
        regexp_responds_to(mrb, index, mrb_intern_lit(mrb, "to_int"))) {
        index = mrb_funcall_id(mrb, index, mrb_intern_lit(mrb, "to_int"), 0);
    }
    return mrb_funcall_id(mrb, last, mrb_intern_lit(mrb, "[]"), 1, index);
}

mrb_value regexp_source_m(mrb_state *mrb, mrb_value self)
{
    // Checked first so that an uninitialized Regexp raises rather than returning a nil instance
    // variable.
    regexp_checked(mrb, self);
    return regexp_source(mrb, self);
}

mrb_value regexp_to_s(mrb_state *mrb, mrb_value self)
{
    // Example: a pattern with only the multiline option and source a\/b gives (?m-ix:a\/b).
    regexp_data *re = regexp_checked(mrb, self);
    mrb_value out = mrb_str_new_lit(mrb, "(?");
    append_flags(mrb, out, re->options, true);
    // The dash and the off-list are left out only when all of the low three option bits are set.
    if ((re->options & 7) != 7) {
        mrb_str_cat_lit(mrb, out, "-");
        append_flags(mrb, out, re->options, false);
    }
    mrb_str_cat_lit(mrb, out, ":");
    append_source(mrb, out, regexp_source(mrb, self));
    mrb_str_cat_lit(mrb, out, ")");
    return out;
}

mrb_value regexp_inspect(mrb_state *mrb, mrb_value self)
{
    regexp_data *re = regexp_checked(mrb, self);
    mrb_value out = mrb_str_new_lit(mrb, "/");
    append_source(mrb, out, regexp_source(mrb, self));
    mrb_str_cat_lit(mrb, out, "/");
    append_flags(mrb, out, re->options, true);
    // The n suffix follows m, i and x, so options i and x with encoding "n" inspect as /src/ixn.
    if (re->options & regexp_noencoding) mrb_str_cat_lit(mrb, out, "n");
    return out;
}

mrb_value regexp_options(mrb_state *mrb, mrb_value self)
{
    // Returns the stored bits, a subset of kept_options that includes the encoding bits.
    return mrb_int_value(mrb, regexp_checked(mrb, self)->options);
}

mrb_value regexp_casefold_p(mrb_state *mrb, mrb_value self)
{
    return mrb_bool_value((regexp_checked(mrb, self)->options & regexp_ignorecase) != 0);
}

mrb_value regexp_equal(mrb_state *mrb, mrb_value self)
{
    mrb_value other = mrb_get_arg1(mrb);
    regexp_data *a = regexp_checked(mrb, self);
    // Comparing with a non-Regexp or an uninitialized Regexp gives false rather than an error;
    // only self must be initialized.
    regexp_data *b = regexp_get(other);
    if (!b || !b->onig) {
        return mrb_false_value();
    }
    // The n option alone does not tell two patterns apart (an ASCII source is
    // the same pattern either way); a fixed encoding does.
    return mrb_bool_value((a->options & ~regexp_noencoding) == (b->options & ~regexp_noencoding) &&
                          mrb_str_equal(mrb, regexp_source(mrb, self), regexp_source(mrb, other)));
}

mrb_value regexp_hash(mrb_state *mrb, mrb_value self)
{
    regexp_data *re = regexp_checked(mrb, self);
    // Mixes the source's hash with the same option bits that == compares, so equal Regexps hash
    // alike.
    mrb_int hash = mrb_integer(mrb_funcall_id(mrb, regexp_source(mrb, self), mrb_intern_lit(mrb, "hash"), 0));
    return mrb_int_value(mrb, hash ^ (re->options & ~regexp_noencoding));
}

// Passed through foreach_name's void pointer to collect_name.
struct name_list {
    mrb_state *mrb;
    mrb_value names;    // Array of [first group number, name]
    mrb_value by_name;  // Hash name => [group numbers], or nil
};

// Called once per group name. The entry keeps the name's first group number for sorting, and
// by_name, when given, gets every group number of a name used more than once. Returning 0 lets the
// iteration go on.
int collect_name(const OnigUChar *name, const OnigUChar *name_end, int count, int *groups, OnigRegex, void *arg)
{
    name_list *list = static_cast<name_list *>(arg);
    mrb_state *mrb = list->mrb;
    mrb_value text = mrb_str_new(mrb, reinterpret_cast<const char *>(name), name_end - name);
    mrb_value entry = mrb_assoc_new(mrb, mrb_int_value(mrb, count > 0 ? groups[0] : 0), text);
    mrb_ary_push(mrb, list->names, entry);
    if (!mrb_nil_p(list->by_name)) {
        mrb_value numbers = mrb_ary_new_capa(mrb, count);
        for (int i = 0; i < count; i++) mrb_ary_push(mrb, numbers, mrb_int_value(mrb, groups[i]));
        mrb_hash_set(mrb, list->by_name, text, numbers);
    }
    return 0;
}

// Names in the order the pattern defines them (Oniguruma's table has no order).
mrb_value sorted_names(mrb_state *mrb, regexp_data *re, mrb_value by_name)
{
    name_list list{mrb, mrb_ary_new(mrb), by_name};
    ffi_onig.foreach_name(re->onig, collect_name, &list);
    mrb_int count = RARRAY_LEN(list.names);
    mrb_value *entries = RARRAY_PTR(list.names);
    // Insertion sort by first group number, in place in the array's storage. Names reported as b
    // (group 2), a (group 1) come out as a, b.
    for (mrb_int i = 1; i < count; i++) {
        for (mrb_int j = i; j > 0; j--) {
            mrb_int a = mrb_integer(mrb_ary_entry(entries[j - 1], 0));
            mrb_int b = mrb_integer(mrb_ary_entry(entries[j], 0));
            if (a <= b) break;
            mrb_value swap = entries[j - 1];
            entries[j - 1] = entries[j];
            entries[j] = swap;
        }
    }
    mrb_value names = mrb_ary_new_capa(mrb, count);
    // Only the names are kept from the sorted pairs.
    for (mrb_int i = 0; i < count; i++) mrb_ary_push(mrb, names, mrb_ary_entry(entries[i], 1));
    return names;
}

mrb_value regexp_names(mrb_state *mrb, mrb_value self)
{
    return sorted_names(mrb, regexp_checked(mrb, self), mrb_nil_value());
}

mrb_value regexp_named_captures(mrb_state *mrb, mrb_value self)
{
    regexp_data *re = regexp_checked(mrb, self);
    mrb_value by_name = mrb_hash_new(mrb);
    mrb_value names = sorted_names(mrb, re, by_name);
    // Rebuilt in definition order.
    mrb_value ordered = mrb_hash_new(mrb);
    for (mrb_int i = 0; i < RARRAY_LEN(names); i++) {
        mrb_value name = mrb_ary_entry(names, i);
        // Each value is the Array of every group number that carries that name.
        mrb_hash_set(mrb, ordered, name, mrb_hash_get(mrb, by_name, name));
    }
    return ordered;
}

// The subject of a match call: nil stays nil, a Symbol becomes its name, a
// String (or an object with to_str) is checked for UTF-8 unless self is a
// pattern over bytes; anything else raises TypeError.
mrb_value subject_of(mrb_state *mrb, mrb_value self, mrb_value value)
{
    if (mrb_nil_p(value)) {
        return value;
    }
    mrb_value subject = string_or_symbol(mrb, value);
    // regexp_checked here makes every match method raise on an uninitialized Regexp before any
    // search.
    regexp_check_subject(mrb, subject, regexp_checked(mrb, self));
    return subject;
}

// The byte offset to search from for a character position (negative: from
// the end); -1 when it lies outside the subject.
mrb_int search_start(mrb_value subject, mrb_int pos)
{
    // Example: "héllo" has 5 characters in 6 bytes. pos -1 becomes 4, byte offset 5; pos 5 gives
    // 6, the end; pos 6 or -6 gives -1.
    if (pos < 0) {
        pos += regexp_char_offset(subject, RSTRING_LEN(subject));
        if (pos < 0) return -1;
    }
    return regexp_byte_offset(subject, pos);
}

// Matches self against subject from the character position pos (negative:
// from the end); sets $~ when set_last is given and returns the MatchData or
// nil.
mrb_value match_from(mrb_state *mrb, mrb_value self, mrb_value subject, mrb_int pos, bool set_last)
{
    regexp_data *re = regexp_checked(mrb, self);
    mrb_int length = RSTRING_LEN(subject);
    mrb_int start = search_start(subject, pos);
    mrb_value holder;
    OnigRegion *region = matchdata_scratch(mrb, &holder);
    // A start outside the subject counts as no match without searching; otherwise the search runs
    // from start to the end of the subject.
    mrb_int at = start < 0 ? -1 : regexp_search(mrb, re, subject, start, length, region);
    if (at < 0) {
        if (set_last) regexp_set_last_match(mrb, mrb_nil_value());
        return mrb_nil_value();
    }
    // The MatchData keeps a frozen copy of the subject, so its byte offsets keep referring to the
    // text that was searched even if the caller's String changes.
    mrb_value frozen = mrb_str_dup(mrb, subject);
    mrb_obj_freeze(mrb, frozen);
    mrb_value match = matchdata_new(mrb, self, frozen, region);
    if (set_last) regexp_set_last_match(mrb, match);
    return match;
}

mrb_value regexp_match(mrb_state *mrb, mrb_value self)
{
    mrb_value value;
    mrb_int pos = 0;
    mrb_value block = mrb_nil_value();
    mrb_get_args(mrb, "o|i&", &value, &pos, &block);
    mrb_value subject = subject_of(mrb, self, value);
    if (mrb_nil_p(subject)) {
        regexp_set_last_match(mrb, mrb_nil_value());
        return subject;
    }
    mrb_value match = match_from(mrb, self, subject, pos, true);
    // With a block, a successful match returns the block's value; a failed one returns nil without
    // yielding.
    if (!mrb_nil_p(match) && !mrb_nil_p(block)) {
        return mrb_yield(mrb, block, match);
    }
    return match;
}

mrb_value regexp_match_p(mrb_state *mrb, mrb_value self)
{
    mrb_value value;
    mrb_int pos = 0;
    // pos is a character index, as in match. This path never touches $~ or the numbered globals.
    mrb_get_args(mrb, "o|i", &value, &pos);
    mrb_value subject = subject_of(mrb, self, value);
    if (mrb_nil_p(subject)) {
        return mrb_false_value();
    }
    regexp_data *re = regexp_checked(mrb, self);
    mrb_int start = search_start(subject, pos);
    if (start < 0) {
        return mrb_false_value();
    }
    // A null region asks only whether a match exists.
    return mrb_bool_value(regexp_search(mrb, re, subject, start, RSTRING_LEN(subject), nullptr) >= 0);
}

mrb_value regexp_match_op(mrb_state *mrb, mrb_value self)
{
    mrb_value subject = subject_of(mrb, self, mrb_get_arg1(mrb));
    if (mrb_nil_p(subject)) {
        regexp_set_last_match(mrb, mrb_nil_value());
        return subject;
    }
    mrb_value match = match_from(mrb, self, subject, 0, true);
    if (mrb_nil_p(match)) {
        return match;
    }
    // Oniguruma reports byte offsets and =~ answers in characters: /l/ =~ "héllo" gives 2, not
    // byte 3.
    return mrb_int_value(mrb, regexp_char_offset(subject, matchdata_get(match)->region.beg[0]));
}

// case/when: anything that is not text (a String, a Symbol or an object with
// to_str) simply does not match.
mrb_value regexp_eqq(mrb_state *mrb, mrb_value self)
{
    mrb_value value = mrb_get_arg1(mrb);
    // Strings and Symbols go straight to subject_of; any other value needs a to_str that returns a
    // String, and without one the result is false with $~ cleared.
    if (!mrb_string_p(value) && !mrb_symbol_p(value)) {
        value = regexp_text_or_nil(mrb, value);
        if (mrb_nil_p(value)) {
            regexp_set_last_match(mrb, mrb_nil_value());
            return mrb_false_value();
        }
    }
    mrb_value subject = subject_of(mrb, self, value);
    // Kept in a variable: mrb_nil_p reads its argument twice.
    const mrb_value match = match_from(mrb, self, subject, 0, true);
    return mrb_bool_value(!mrb_nil_p(match));
}

// == and eql? share regexp_equal, so both ignore the n bit in the same way.
constexpr ffi_method regexp_methods[] = {
    {"initialize", regexp_initialize, MRB_ARGS_ARG(1, 2)},
    {"initialize_copy", regexp_initialize_copy, MRB_ARGS_REQ(1)},
    {"source", regexp_source_m, MRB_ARGS_NONE()},
    {"to_s", regexp_to_s, MRB_ARGS_NONE()},
    {"inspect", regexp_inspect, MRB_ARGS_NONE()},
    {"options", regexp_options, MRB_ARGS_NONE()},
    {"casefold?", regexp_casefold_p, MRB_ARGS_NONE()},
    {"names", regexp_names, MRB_ARGS_NONE()},
    {"named_captures", regexp_named_captures, MRB_ARGS_NONE()},
    {"==", regexp_equal, MRB_ARGS_REQ(1)},
    {"eql?", regexp_equal, MRB_ARGS_REQ(1)},
    {"hash", regexp_hash, MRB_ARGS_NONE()},
    {"match", regexp_match, MRB_ARGS_ARG(1, 1) | MRB_ARGS_BLOCK()},
    {"match?", regexp_match_p, MRB_ARGS_ARG(1, 1)},
    {"=~", regexp_match_op, MRB_ARGS_REQ(1)},
    {"===", regexp_eqq, MRB_ARGS_REQ(1)},
};

// quote is the same function as escape.
constexpr ffi_method regexp_class_methods[] = {
    {"new", regexp_s_new, MRB_ARGS_ANY()},
    {"compile", regexp_s_compile, MRB_ARGS_ARG(1, 2)},
    {"escape", regexp_s_escape, MRB_ARGS_REQ(1)},
    {"quote", regexp_s_escape, MRB_ARGS_REQ(1)},
    {"union", regexp_s_union, MRB_ARGS_ANY()},
    {"last_match", regexp_s_last_match, MRB_ARGS_OPT(1)},
};

void intern_symbols(mrb_state *mrb)
{
    regexp_sym.last_match = mrb_intern_lit(mrb, "$~");
    regexp_sym.whole = mrb_intern_lit(mrb, "$&");
    regexp_sym.pre = mrb_intern_lit(mrb, "$`");
    regexp_sym.post = mrb_intern_lit(mrb, "$'");
    regexp_sym.last_group = mrb_intern_lit(mrb, "$+");
    // "$N" plus its terminator fits in four bytes; only name[1] changes, and name[2] stays the
    // terminator.
    char name[4] = {'$', '0', '\0', '\0'};
    for (int i = 1; i <= 9; i++) {
        name[1] = static_cast<char>('0' + i);
        regexp_sym.nth[i] = mrb_intern_cstr(mrb, name);
    }
    regexp_sym.string = mrb_intern_lit(mrb, "string");
    regexp_sym.regexp = mrb_intern_lit(mrb, "regexp");
    regexp_sym.source = mrb_intern_lit(mrb, "source");
    regexp_sym.to_s = mrb_intern_lit(mrb, "to_s");
    regexp_sym.to_str = mrb_intern_lit(mrb, "to_str");
    regexp_sym.call = mrb_intern_lit(mrb, "call");
    regexp_sym.replace = mrb_intern_lit(mrb, "replace");
    sym_literal_cache = mrb_intern_lit(mrb, "literal_cache");
}

} // namespace

// Null for non-data values, other data types, and Regexps that regexp_s_new allocated but
// initialize has not yet set up.
regexp_data *regexp_get(mrb_value value)
{
    if (!mrb_data_p(value) || DATA_TYPE(value) != &regexp_type) {
        return nullptr;
    }
    return static_cast<regexp_data *>(DATA_PTR(value));
}

// A Regexp is returned as it is. A String, or a to_str result, is compiled with no options,
// escaped first when quote is set, so "a.b" with quote matches only that literal text.
mrb_value regexp_from_pattern(mrb_state *mrb, mrb_value pattern, bool quote)
{
    if (regexp_get(pattern)) {
        return pattern;
    }
    if (!mrb_string_p(pattern)) {
        mrb_value text = regexp_text_or_nil(mrb, pattern);
        if (mrb_nil_p(text)) {
            mrb_raisef(mrb, E_TYPE_ERROR, "wrong argument type %C (expected Regexp)", mrb_obj_class(mrb, pattern));
        }
        pattern = text;
    }
    return regexp_build(mrb, regexp_class.regexp, quote ? regexp_escaped(mrb, pattern) : pattern, 0);
}

mrb_int regexp_char_length(const char *p, const char *end)
{
    // Never less than 1, so scanners step over an invalid byte one at a time.
    mrb_int step = regexp_utf8_at(p, end);
    return step > 0 ? step : 1;
}

// Returns the length of a well-formed UTF-8 character at text, or minus the length of the longest
// valid prefix when it is malformed or cut off by end. E2 82 AC gives 3, E2 82 followed by A gives
// -2, and a lone 0x80 or 0xC0 gives -1. Needs text < end.
mrb_int regexp_utf8_at(const char *text, const char *end)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    mrb_int available = end - text;
    unsigned char c = p[0];
    if (c < 0x80) {
        return 1;
    }
    mrb_int need;
    // low and high limit the second byte only. This refuses overlong forms (E0, F0), surrogates
    // (ED) and code points above 0x10FFFF (F4).
    unsigned char low = 0x80, high = 0xbf;
    if (c >= 0xc2 && c <= 0xdf) need = 1;
    else if (c == 0xe0) { need = 2; low = 0xa0; }
    else if (c == 0xed) { need = 2; high = 0x9f; }
    else if (c >= 0xe1 && c <= 0xef) need = 2;
    else if (c == 0xf0) { need = 3; low = 0x90; }
    else if (c == 0xf4) { need = 3; high = 0x8f; }
    else if (c >= 0xf1 && c <= 0xf3) need = 3;
    else return -1;
    // The longest start of a well-formed sequence, counted as one bad unit
    // when it breaks off.
    mrb_int good = 1;
    while (good <= need && good < available) {
        unsigned char next = p[good];
        bool fits = good == 1 ? next >= low && next <= high : (next & 0xc0) == 0x80;
        if (!fits) break;
        good++;
    }
    // good reaches need + 1 only when the lead byte and all need continuation bytes fit.
    return good == need + 1 ? good : -good;
}

// n must be 1 to 4 and come from a sequence regexp_utf8_at accepted; the masks strip the lead and
// continuation markers. C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
uint32_t regexp_utf8_decode(const unsigned char *p, mrb_int n)
{
    switch (n) {
    case 1: return p[0];
    case 2: return (static_cast<uint32_t>(p[0] & 0x1f) << 6) | (p[1] & 0x3f);
    case 3: return (static_cast<uint32_t>(p[0] & 0x0f) << 12) | (static_cast<uint32_t>(p[1] & 0x3f) << 6) | (p[2] & 0x3f);
    default:
        return (static_cast<uint32_t>(p[0] & 0x07) << 18) | (static_cast<uint32_t>(p[1] & 0x3f) << 12) |
               (static_cast<uint32_t>(p[2] & 0x3f) << 6) | (p[3] & 0x3f);
    }
}

// Picks 1 to 4 bytes by range: 0xE9 becomes C3 A9, and 0x1F600 becomes four bytes starting with
// F0.
void regexp_utf8_append(mrb_state *mrb, mrb_value out, uint32_t c)
{
    char bytes[4];
    int n;
    if (c < 0x80) {
        bytes[0] = static_cast<char>(c);
        n = 1;
    } else if (c < 0x800) {
        bytes[0] = static_cast<char>(0xc0 | (c >> 6));
        bytes[1] = static_cast<char>(0x80 | (c & 0x3f));
        n = 2;
    } else if (c < 0x10000) {
        bytes[0] = static_cast<char>(0xe0 | (c >> 12));
        bytes[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        bytes[2] = static_cast<char>(0x80 | (c & 0x3f));
        n = 3;
    } else {
        bytes[0] = static_cast<char>(0xf0 | (c >> 18));
        bytes[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3f));
        bytes[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        bytes[3] = static_cast<char>(0x80 | (c & 0x3f));
        n = 4;
    }
    mrb_str_cat(mrb, out, bytes, static_cast<size_t>(n));
}

bool regexp_valid_utf8(const char *text, size_t length)
{
    const char *end = text + length;
    const char *p = text;
    while (p < end) {
        // Eight ASCII bytes at a time: most game text is ASCII.
        while (end - p >= 8) {
            uint64_t word;
            SDL_memcpy(&word, p, 8);
            // Any high bit among the eight bytes leaves the fast loop, and that spot is checked
            // one character at a time.
            if (word & 0x8080808080808080ull) break;
            p += 8;
        }
        // The fast loop can stop exactly at end; this ends the scan without reading past the text.
        if (p >= end) break;
        mrb_int step = regexp_utf8_at(p, end);
        if (step < 0) return false;
        p += step;
    }
    return true;
}

// Beyond mrb_respond_to, asks respond_to?(name, true) of non-immediate objects that define it, so
// objects that answer only through respond_to? count too.
bool regexp_responds_to(mrb_state *mrb, mrb_value value, mrb_sym name)
{
    if (mrb_respond_to(mrb, value, name)) {
        return true;
    }
    mrb_sym asks = mrb_intern_lit(mrb, "respond_to?");
    if (mrb_immediate_p(value) || !mrb_respond_to(mrb, value, asks)) {
        return false;
    }
    mrb_value args[2] = {mrb_symbol_value(name), mrb_true_value()};
    return mrb_test(mrb_funcall_argv(mrb, value, asks, 2, args));
}

// A String is returned itself, and an object without to_str gives nil. A to_str that returns
// anything but a String raises TypeError.
mrb_value regexp_text_or_nil(mrb_state *mrb, mrb_value value)
{
    if (mrb_string_p(value)) {
        return value;
    }
    if (!regexp_responds_to(mrb, value, regexp_sym.to_str)) {
        return mrb_nil_value();
    }
    mrb_value text = mrb_funcall_id(mrb, value, regexp_sym.to_str, 0);
    if (!mrb_string_p(text)) {
        mrb_raisef(mrb, E_TYPE_ERROR, "can't convert %T to String (%T#to_str gives %T)", value, value, text);
    }
    return text;
}

mrb_int regexp_char_offset(mrb_value string, mrb_int byte)
{
    // The number of characters in the first byte bytes; byte must lie within the string.
    return mrb_utf8_strlen(RSTRING_PTR(string), byte);
}

mrb_int regexp_byte_offset(mrb_value string, mrb_int chars)
{
    // Steps one character at a time. Returns -1 when the string has fewer than chars characters;
    // chars equal to the length gives the byte length.
    const char *p = RSTRING_PTR(string);
    const char *end = p + RSTRING_LEN(string);
    const char *at = p;
    for (mrb_int i = 0; i < chars; i++) {
        if (at >= end) return -1;
        at += mrb_utf8len(at, end);
    }
    return at - p;
}

void regexp_check_subject(mrb_state *mrb, mrb_value string, const regexp_data *re)
{
    // A pattern over bytes accepts any subject; with a null re the UTF-8 check always runs.
    if (re && re->binary) {
        return;
    }
    if (!regexp_valid_utf8(RSTRING_PTR(string), static_cast<size_t>(RSTRING_LEN(string)))) {
        mrb_raise(mrb, E_ARGUMENT_ERROR, "invalid byte sequence in UTF-8");
    }
}

namespace {

mrb_int search_result(mrb_state *mrb, int result)
{
    // A match position is returned as it is, and a mismatch becomes -1. Retry-limit errors raise a
    // RegexpError with a hint, and any other negative code raises with the library's message and
    // no source.
    if (result >= 0 || result == ONIG_MISMATCH) {
        return result >= 0 ? result : -1;
    }
    if (result == ONIGERR_RETRY_LIMIT_IN_MATCH_OVER || result == ONIGERR_RETRY_LIMIT_IN_SEARCH_OVER) {
        mrb_raise(mrb, E_REGEXP_ERROR,
                  "match gave up: the pattern backtracks too much on this text (simplify nested repetition such as (a+)+)");
    }
    raise_regexp_error(mrb, result, nullptr, mrb_nil_value());
    return -1;
}

} // namespace

// start and range are byte offsets into string, range being where the search window ends. region
// may be null when only the position is wanted. Returns the byte offset where the match starts, or
// -1.
mrb_int regexp_search(mrb_state *mrb, regexp_data *re, mrb_value string, mrb_int start, mrb_int range,
                      OnigRegion *region)
{
    const OnigUChar *s = reinterpret_cast<const OnigUChar *>(RSTRING_PTR(string));
    const OnigUChar *end = s + RSTRING_LEN(string);
    return search_result(mrb, ffi_onig.search(re->onig, s, end, s + start, s + range, region, ONIG_OPTION_NONE));
}

// Anchored: tries only at byte offset at, and returns the match length in bytes or -1.
mrb_int regexp_match_at(mrb_state *mrb, regexp_data *re, mrb_value string, mrb_int at, OnigRegion *region)
{
    const OnigUChar *s = reinterpret_cast<const OnigUChar *>(RSTRING_PTR(string));
    const OnigUChar *end = s + RSTRING_LEN(string);
    return search_result(mrb, ffi_onig.match(re->onig, s, end, s + at, region, ONIG_OPTION_NONE));
}

void regexp_set_last_match(mrb_state *mrb, mrb_value match)
{
    mrb_gv_set(mrb, regexp_sym.last_match, match);
    matchdata_data *md = matchdata_get(match);
    // nil, or any value that is not a MatchData, clears $&, $`, $', $+ and the numbered globals;
    // $~ takes the value itself.
    if (!md) {
        mrb_value nil = mrb_nil_value();
        mrb_gv_set(mrb, regexp_sym.whole, nil);
        mrb_gv_set(mrb, regexp_sym.pre, nil);
        mrb_gv_set(mrb, regexp_sym.post, nil);
        mrb_gv_set(mrb, regexp_sym.last_group, nil);
        for (int i = 1; i <= state.nth_set; i++) mrb_gv_set(mrb, regexp_sym.nth[i], nil);
        state.nth_set = 0;
        return;
    }
    mrb_value subject = mrb_iv_get(mrb, match, regexp_sym.string);
    const OnigRegion *region = &md->region;
    mrb_int begin = region->beg[0], end = region->end[0];
    // $&, $` and $' are byte slices of the frozen subject the MatchData holds.
    mrb_gv_set(mrb, regexp_sym.whole, mrb_str_byte_subseq(mrb, subject, begin, end - begin));
    mrb_gv_set(mrb, regexp_sym.pre, mrb_str_byte_subseq(mrb, subject, 0, begin));
    mrb_gv_set(mrb, regexp_sym.post, mrb_str_byte_subseq(mrb, subject, end, RSTRING_LEN(subject) - end));
    int last = region->num_regs - 1;
    while (last > 0 && region->beg[last] < 0) last--;
    mrb_gv_set(mrb, regexp_sym.last_group, last > 0 ? matchdata_group(mrb, subject, region, last) : mrb_nil_value());
    // Only $1 to $9 exist as globals, so a pattern with 12 groups sets nine of them.
    int groups = region->num_regs - 1 < 9 ? region->num_regs - 1 : 9;
    for (int i = 1; i <= groups; i++) mrb_gv_set(mrb, regexp_sym.nth[i], matchdata_group(mrb, subject, region, i));
    // Example: the last match set $1 to $3 and this one has a single group, so $2 and $3 become
    // nil; higher ones were already nil.
    for (int i = groups + 1; i <= state.nth_set; i++) mrb_gv_set(mrb, regexp_sym.nth[i], mrb_nil_value());
    state.nth_set = groups;
}

void ffi_init_regexp(mrb_state *mrb)
{
    // The library is loaded before the class is defined. If that fails, Regexp is still defined
    // and regexp_init raises at every construction.
    bool ready = onig_setup();
    intern_symbols(mrb);
    state.nth_set = 9;   // a new interpreter: clear all of them on the first miss

    RClass *regexp = mrb_define_class(mrb, "Regexp", mrb->object_class);
    // Instances are data objects, as mrb_data_object_alloc in regexp_s_new and regexp_build
    // requires.
    MRB_SET_INSTANCE_TT(regexp, MRB_TT_DATA);
    regexp_class.regexp = regexp;
    mrb_define_const(mrb, regexp, "IGNORECASE", mrb_int_value(mrb, regexp_ignorecase));
    mrb_define_const(mrb, regexp, "EXTENDED", mrb_int_value(mrb, regexp_extended));
    mrb_define_const(mrb, regexp, "MULTILINE", mrb_int_value(mrb, regexp_multiline));
    mrb_define_const(mrb, regexp, "FIXEDENCODING", mrb_int_value(mrb, regexp_fixedencoding));
    mrb_define_const(mrb, regexp, "NOENCODING", mrb_int_value(mrb, regexp_noencoding));
    for (const ffi_method &method : regexp_class_methods) {
        mrb_define_class_method(mrb, regexp, method.name, method.function, method.aspec);
    }
    ffi_define_methods(mrb, regexp, regexp_methods);

    // MatchData is defined whether or not the library loaded.
    regexp_class.matchdata = ffi_define_matchdata(mrb);
    // Without the library the interpreter's own String methods stay.
    if (ready) {
        ffi_define_string_patterns(mrb);
    }
}
