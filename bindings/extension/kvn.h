// Support functions the executable exports for native extensions (type checks,
// values, error classes, foreign-object wrappers, FFI::CPtr; declared in the
// extension header that authors include), and the platform hooks other systems
// provide; on this platform the hooks do nothing. Extensions call these by name
// after the engine has loaded them.
#pragma once

#include "bindings/extension/korvane_extension.h"

extern "C" {

// Platform hooks: empty results here.
const char *ffi_ios_get_thermal_state(void);
void *ffi_ios_get_standard_user_defaults(void);
void ffi_ios_request_quit_fatal(const char *message);
void *ffi_android_get_shared_preferences(void);

}

// The text the two fixed type errors use for a rejected value: "nil", "Fixnum"
// for any Integer, "Symbol", "true", "false", else the class name.
const char *kvn_value_description(mrb_state *mrb, mrb_value value);
