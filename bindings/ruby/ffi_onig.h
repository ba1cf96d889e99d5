// Oniguruma for the regexp bindings, loaded at run time with its symbols kept
// private. The library also exports POSIX regcomp and regexec; linked into the
// executable, those would replace the C library's for every other library in
// the process (the GL driver's configuration parser calls them), mixing two
// incompatible implementations. ffi_init_regexp loads it once; the regexp
// binding files call it through ffi_onig.
#pragma once

#include <oniguruma.h>

#define KVN_ONIG_FUNCTIONS(X)                                                                              \
    X(initialize, onig_initialize, int (*)(OnigEncoding[], int))                                           \
    X(set_retry_limit_in_match, onig_set_retry_limit_in_match, int (*)(unsigned long))                      \
    X(set_retry_limit_in_search, onig_set_retry_limit_in_search, int (*)(unsigned long))                    \
    X(compile, onig_new,                                                                                   \
      int (*)(OnigRegex *, const OnigUChar *, const OnigUChar *, OnigOptionType, OnigEncoding,              \
              OnigSyntaxType *, OnigErrorInfo *))                                                           \
    X(free, onig_free, void (*)(OnigRegex))                                                                \
    X(search, onig_search,                                                                                 \
      int (*)(OnigRegex, const OnigUChar *, const OnigUChar *, const OnigUChar *, const OnigUChar *,        \
              OnigRegion *, OnigOptionType))                                                                \
    X(match, onig_match,                                                                                   \
      int (*)(OnigRegex, const OnigUChar *, const OnigUChar *, const OnigUChar *, OnigRegion *, OnigOptionType)) \
    X(region_init, onig_region_init, void (*)(OnigRegion *))                                               \
    X(region_free, onig_region_free, void (*)(OnigRegion *, int))                                          \
    X(region_copy, onig_region_copy, void (*)(OnigRegion *, OnigRegion *))                                 \
    X(region_resize, onig_region_resize, int (*)(OnigRegion *, int))                                       \
    X(error_code_to_str, onig_error_code_to_str, int (*)(OnigUChar *, int, ...))                           \
    X(name_to_backref_number, onig_name_to_backref_number,                                                 \
      int (*)(OnigRegex, const OnigUChar *, const OnigUChar *, OnigRegion *))                               \
    X(foreach_name, onig_foreach_name,                                                                     \
      int (*)(OnigRegex, int (*)(const OnigUChar *, const OnigUChar *, int, int *, OnigRegex, void *), void *))

struct ffi_onig_library {
    void *handle;
    OnigEncoding utf8;            // the library's UTF-8 encoding
    OnigEncoding ascii;           // bytes, for patterns that are not UTF-8
    OnigSyntaxType *ruby_syntax;  // Ruby's pattern syntax
#define KVN_ONIG_MEMBER(member, symbol, type) \
    using member##_function = type;            \
    member##_function member;
    KVN_ONIG_FUNCTIONS(KVN_ONIG_MEMBER)
#undef KVN_ONIG_MEMBER
};

extern ffi_onig_library ffi_onig;

// Loads "libonig.so.5" once and initialises it for UTF-8; true when ready.
// A failure is logged once and answered false every time.
bool ffi_onig_load();
