// FFI::ReplayFile, the recorder's reader of replay files (replay_binding.cpp).
#pragma once

#include <span>

#include "script/ffi_support.h"

// Its instance and class methods, attached by the registry (bindings/ffi.cpp);
// instances are data objects.
extern const std::span<const ffi_method> replay_file_methods;
extern const std::span<const ffi_method> replay_file_class_methods;
