// Native extensions: shared objects among the game's files loaded at run time
// (dlopenfile, dlsymfile, dlclosefile, exported for extensions and declared in
// bindings/extension/korvane_extension.h), and FFI::Misc#kor_dlopen, which loads one and
// runs its entry point. Everything runs on the simulation thread.
#pragma once

#include <mruby.h>

#include "bindings/extension/korvane_extension.h"

// The folder of the write directory that holds copies of shared objects taken
// out of an archive while they are being loaded.
constexpr const char *extension_copy_folder = "korvane-sharedobjs";

// Adds kor_dlopen to FFI::Misc.
void ffi_define_misc_extension(mrb_state *mrb, RClass *misc);
