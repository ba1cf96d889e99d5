// The web build has no native extensions: a page cannot load shared objects.
// FFI::Misc#kor_dlopen answers false with one warning per name, and the
// exported loader functions answer null, so a game that checks the answer
// runs on without its extension.
#include "bindings/extension/ffi_extension.h"

#include <SDL.h>

#include <string>
#include <vector>

#include "log/log.h"

struct kvn_library {
    void *handle;
};

namespace {

std::vector<std::string> refused;

mrb_value misc_kor_dlopen(mrb_state *mrb, mrb_value)
{
    const char *name = nullptr;
    mrb_get_args(mrb, "z", &name);
    for (const std::string &seen : refused) {
        if (seen == name) {
            return mrb_false_value();
        }
    }
    refused.emplace_back(name);
    log_warn("Engine", "* WARNING: Native extensions do not run in a browser: =%s.so= is not loaded.", name);
    return mrb_false_value();
}

constexpr ffi_method extension_methods[] = {
    {"kor_dlopen", misc_kor_dlopen, MRB_ARGS_REQ(1)},
};

} // namespace

const std::span<const ffi_method> ffi_extension_methods = extension_methods;

void ffi_extension_begin() {}

extern "C" kvn_library *dlopenfile(const char *)
{
    return nullptr;
}

extern "C" void *dlsymfile(kvn_library *, const char *)
{
    return nullptr;
}

extern "C" void dlclosefile(kvn_library *library)
{
    SDL_free(library);
}
