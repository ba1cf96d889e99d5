// The registry of script classes: every native class and module the engine
// defines into the interpreter, and every method table attached to them, is
// listed once in ffi_init (bindings/ffi.cpp), in definition order. Start-up calls
// ffi_init once, after the framework image has run and before the runtime object
// is made; tests call it (or ffi_define_class with one table) for a fresh
// interpreter. Everything runs on the simulation thread.
//
// Below: what each binding file of this folder hands the registry. Bindings that
// live with their subsystem (FFI::Draw in stream/, the audio and controller
// methods, the frame hash) and the Ruby core classes under bindings/ruby/ declare
// theirs in their own headers.
#pragma once

#include <mruby.h>

#include <cstdint>
#include <span>

#include "script/ffi_support.h"

struct game_context;
struct render_context;

// Defines everything; 0 when the framework lacks KorRuntime (nothing to attach the
// runtime's native methods to), after defining the rest. May run again for a new
// interpreter (tests do).
int ffi_init(game_context *game, render_context *render);
// Releases what the bindings hold across ticks (HTTP requests, the context).
void ffi_quit();

// The class or module a constant path names ("FFI::Draw", "KorRuntime"), defined
// as a class under Object where missing; null when a part names something else.
RClass *ffi_define_class(mrb_state *mrb, const char *path);

// FFI::File, FFI::MRB, FFI::Compiler.
extern const std::span<const ffi_method> ffi_file_methods;
extern const std::span<const ffi_method> ffi_mrb_methods;
extern const std::span<const ffi_method> ffi_compiler_methods;

// FFI::Misc gets its methods from these tables (and the controller binding's).
extern const std::span<const ffi_method> ffi_misc_methods;
extern const std::span<const ffi_method> ffi_json_methods;
void ffi_xml_begin(mrb_state *mrb);
extern const std::span<const ffi_method> ffi_xml_methods;
void ffi_http_begin(mrb_state *mrb);
extern const std::span<const ffi_method> ffi_http_methods;

// The Ruby-side helpers: Fn, Array and Enumerable class methods, the framework's
// Kor::OutputsArray (needs the framework loaded), Kor::Geometry's collision
// searches and the Hash attribute accessors.
void ffi_init_fn(mrb_state *mrb);
void ffi_init_array(mrb_state *mrb);
void ffi_init_enumerable(mrb_state *mrb);
void ffi_init_outputs(mrb_state *mrb);
void ffi_init_geometry(mrb_state *mrb);
void ffi_init_hash(mrb_state *mrb);

// Whether Hash#name is still the native fixed getter that reads the key name,
// so a native caller may read the key instead of calling the method.
bool ffi_hash_reads_key(mrb_state *mrb, mrb_sym name);
// The entries of a small Hash as the interpreter stores them (a deleted entry has
// an undefined key), for reading Symbol keys without a call per entry; null when
// the Hash is in table form or ffi_init_hash found the layout unlike this one.
struct ffi_hash_entry {
    mrb_value key, value;
};
const ffi_hash_entry *ffi_hash_small_entries(mrb_value hash, uint32_t *count);

// Gives up every request the HTTP binding still holds (they are not completed)
// and frees their records; ffi_quit calls it.
void ffi_http_release_all();
