// The helper library every script binding calls: method tables and how they are
// registered, the symbols the bindings share, the context they read (game record,
// render context, base directory), FFI::CPtr handles, a protected call that frees
// a native buffer whatever the body raised, and a safe walk over an Array. The
// registry (bindings/ffi.cpp) sets the context and interns the symbols before any
// binding is defined; everything here runs on the simulation thread.
#pragma once

#include <mruby.h>
#include <mruby/array.h>
#include <mruby/data.h>
#include <mruby/error.h>

#include <span>

struct game_context;
struct render_context;

// One native method: the binding files list theirs in constexpr tables, in the
// order of the interface they implement.
struct ffi_method {
    const char *name;
    mrb_func_t function;
    mrb_aspec aspec;
};

// Registers a table of instance methods (or class methods, or module functions
// that are both) on a class or module, in table order.
void ffi_define_methods(mrb_state *mrb, RClass *klass, std::span<const ffi_method> methods);
void ffi_define_class_methods(mrb_state *mrb, RClass *klass, std::span<const ffi_method> methods);
void ffi_define_module_functions(mrb_state *mrb, RClass *module, std::span<const ffi_method> methods);

// What the native methods need besides their arguments.
struct ffi_binding_context {
    game_context *game;
    render_context *render;   // may be null: measurement then answers empty sizes
    char *base_directory;     // SDL_GetBasePath() copy, owned; write_root goes here
    RClass *cptr_class;
};

extern ffi_binding_context ffi_context;

// Symbols the bindings share, interned once per interpreter.
struct ffi_symbols {
    mrb_sym strip_bang, empty_p;
    mrb_sym http_response_header, http_response_data, http_done;
    // FFI::File#stat keys and file types.
    mrb_sym path, file_size, mod_time, create_time, access_time, readonly, file_type;
    mrb_sym regular, directory, symlink, other;
};

extern ffi_symbols ffi_sym;

// Sets the context for a new interpreter (the previous base directory copy is
// released) and interns the shared symbols.
void ffi_support_begin(mrb_state *mrb, game_context *game, render_context *render);
// Releases the context's own allocations.
void ffi_support_end();

// FFI::CPtr: a native pointer the script holds but never owns. The class itself is
// defined by the registry with ffi_cptr_methods; the extension header declares
// these three for native extensions as well.
extern "C" {
extern const mrb_data_type ffi_cptr_type;
mrb_value ffi_cptr_new(mrb_state *mrb, void *pointer);
void ffi_cptr_set(mrb_value cptr, void *pointer);
}
extern const std::span<const ffi_method> ffi_cptr_methods;

// Runs body(mrb, userdata) under the interpreter's protection, then frees owned
// with SDL_free, then re-raises whatever body raised. Native buffers handed to a
// conversion that may raise (a failed allocation) go through here, so a raise
// never leaks them.
mrb_value ffi_protect_and_free(mrb_state *mrb, mrb_protect_error_func *body, void *userdata, void *owned);

// Visits index 0 .. count - 1 of an Array as long as it was when the walk began,
// reading each element afresh at its turn and stopping at the Array's current end
// when a visit shortened it. Objects a visit creates are released after it (keep
// what must survive in a reachable object).
template <typename Visit>
void ffi_walk_array(mrb_state *mrb, mrb_value array, Visit visit)
{
    mrb_int count = RARRAY_LEN(array);
    for (mrb_int i = 0; i < count && i < RARRAY_LEN(array); i++) {
        int arena = mrb_gc_arena_save(mrb);
        visit(RARRAY_PTR(array)[i], i);
        mrb_gc_arena_restore(mrb, arena);
    }
}
