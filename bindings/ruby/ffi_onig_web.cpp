// The web build's Oniguruma: linked into the module (a page has no shared
// objects to load, and no other library there could mix up the POSIX regexp
// functions the native build keeps it apart from). Same table, same answers.
#include "bindings/ruby/ffi_onig.h"

ffi_onig_library ffi_onig;

namespace {

bool ready;

} // namespace

bool ffi_onig_load()
{
    if (ready) {
        return true;
    }
    // No shared object: the handle only says that the library is there.
    ffi_onig.handle = &ffi_onig;
    ffi_onig.utf8 = ONIG_ENCODING_UTF8;
    ffi_onig.ascii = ONIG_ENCODING_ASCII;
    ffi_onig.ruby_syntax = ONIG_SYNTAX_RUBY;
#define KVN_ONIG_LINK(member, symbol, type) ffi_onig.member = static_cast<type>(&symbol);
    KVN_ONIG_FUNCTIONS(KVN_ONIG_LINK)
#undef KVN_ONIG_LINK
    OnigEncoding encodings[] = {ffi_onig.utf8, ffi_onig.ascii};
    ffi_onig.initialize(encodings, 2);
    ready = true;
    return true;
}
