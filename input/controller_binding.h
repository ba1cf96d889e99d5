// The controller methods of FFI::Misc (close_raw_joystick, add_controller_config,
// convert_rawjoystick_to_controller), attached by the registry (bindings/ffi.cpp).
#pragma once

#include <span>

#include "script/ffi_support.h"

extern const std::span<const ffi_method> controller_binding_methods;
