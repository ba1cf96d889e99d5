// The frame hash behind `korvane GAME --replay FILE --verify`: what the game drew
// in the step that just ran (its passes walked into a stream of its own, the
// engine's overlay left out), hashed. The recorder calls it through
// KorRuntime#__frame_hash__ after every game tick it records or verifies; the
// simulation thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "script/ffi_support.h"

// A 64-bit hash of bytes: FNV-1a over 8-byte words, then a final mix.
uint64_t frame_hash_bytes(const uint8_t *data, size_t size);

// Walks the passes of the step that just ran and hashes the records; 0 when the
// walk could not be written (no render context, out of memory).
int frame_hash_current(uint64_t *out);

// KorRuntime#__frame_hash__ (the hash as 16 hexadecimal digits, or nil), attached
// by the registry.
extern const std::span<const ffi_method> frame_hash_runtime_methods;
