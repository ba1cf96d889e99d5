// Native extensions: shared objects among the game's files loaded at run time
// (dlopenfile, dlsymfile, dlclosefile, exported for extensions and declared in
// bindings/extension/korvane_extension.h), and FFI::Misc#kor_dlopen, which loads one and
// runs its entry point. Everything runs on the simulation thread.
#pragma once

#include <mruby.h>

#include <span>

#include "bindings/extension/korvane_extension.h"
#include "script/ffi_support.h"

// The folder of the write directory that holds copies of shared objects taken
// out of an archive while they are being loaded.
constexpr const char *extension_copy_folder = "korvane-sharedobjs";

// A new interpreter: forgets which extensions it had loaded.
void ffi_extension_begin();
// FFI::Misc#kor_dlopen.
extern const std::span<const ffi_method> ffi_extension_methods;
