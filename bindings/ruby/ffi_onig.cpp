// Loading Oniguruma (see ffi_onig.h for why it is not linked).
#include "bindings/ruby/ffi_onig.h"

#include <SDL.h>

#include "log/log.h"

ffi_onig_library ffi_onig;

namespace {

constexpr const char *library_name = "libonig.so.5";

// tried makes the library open, and any failure get logged, at most once per process; later calls
// just return ready, which becomes true only after initialize has run.
struct load_state {
    bool tried;
    bool ready;
};
load_state state;

// The three data symbols are checked first, without a log line. Then each function in
// KVN_ONIG_FUNCTIONS is looked up in table order, stopping at the first one that is missing.
bool resolve()
{
    void *utf8 = SDL_LoadFunction(ffi_onig.handle, "OnigEncodingUTF8");
    void *ascii = SDL_LoadFunction(ffi_onig.handle, "OnigEncodingASCII");
    void *ruby = SDL_LoadFunction(ffi_onig.handle, "OnigSyntaxRuby");
    if (!utf8 || !ascii || !ruby) {
        return false;
    }
    ffi_onig.utf8 = static_cast<OnigEncoding>(utf8);
    ffi_onig.ascii = static_cast<OnigEncoding>(ascii);
    ffi_onig.ruby_syntax = static_cast<OnigSyntaxType *>(ruby);
#define KVN_ONIG_RESOLVE(member, symbol, type)                                                   \
    ffi_onig.member = reinterpret_cast<type>(SDL_LoadFunction(ffi_onig.handle, #symbol));          \
    if (!ffi_onig.member) {                                                                       \
        log_error("Engine", "Regexp: the symbol '%s' is missing from %s", #symbol, library_name); \
        return false;                                                                             \
    }
    KVN_ONIG_FUNCTIONS(KVN_ONIG_RESOLVE)
#undef KVN_ONIG_RESOLVE
    return true;
}

} // namespace

bool ffi_onig_load()
{
    if (state.tried) {
        return state.ready;
    }
    state.tried = true;
    ffi_onig.handle = SDL_LoadObject(library_name);
    if (!ffi_onig.handle) {
        log_error("Engine", "Regexp: loading %s failed (%s); regular expressions raise RegexpError", library_name,
                  SDL_GetError());
        return false;
    }
    if (!resolve()) {
        log_error("Engine", "Regexp: %s is not a usable Oniguruma; regular expressions raise RegexpError",
                  library_name);
        SDL_UnloadObject(ffi_onig.handle);
        // Clearing the whole table leaves handle null, and regexp_init tests handle before it
        // compiles anything.
        ffi_onig = {};
        return false;
    }
    // Both encodings are registered with initialize, since regexp_init compiles patterns in either
    // one.
    OnigEncoding encodings[] = {ffi_onig.utf8, ffi_onig.ascii};
    ffi_onig.initialize(encodings, 2);
    state.ready = true;
    return true;
}
