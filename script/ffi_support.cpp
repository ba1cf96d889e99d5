/*
 * Holds the binding context and interned symbols every script binding reads, registers method
 * tables, and makes and re-points FFI::CPtr handles. ffi_support_begin must run before any
 * binding: it fills ffi_sym, stores the game and render pointers, replaces the base directory copy
 * and clears cptr_class. Until cptr_class is set again, ffi_cptr_new answers nil. ffi_support_end
 * frees the directory copy and zeroes the context.
 */
#include "script/ffi_support.h"

#include <SDL.h>
#include <mruby/class.h>

ffi_binding_context ffi_context;
ffi_symbols ffi_sym;

// The free function is null, so collecting a CPtr never frees the pointer it holds.
extern "C" const mrb_data_type ffi_cptr_type = {"CPtr", nullptr};

namespace {

void intern_symbols(mrb_state *mrb)
{
    ffi_sym.strip_bang = mrb_intern_lit(mrb, "strip!");
    ffi_sym.empty_p = mrb_intern_lit(mrb, "empty?");
    ffi_sym.http_response_header = mrb_intern_lit(mrb, "http_response_header");
    ffi_sym.http_response_data = mrb_intern_lit(mrb, "http_response_data");
    ffi_sym.http_done = mrb_intern_lit(mrb, "http_done");
    ffi_sym.path = mrb_intern_lit(mrb, "path");
    ffi_sym.file_size = mrb_intern_lit(mrb, "file_size");
    ffi_sym.mod_time = mrb_intern_lit(mrb, "mod_time");
    ffi_sym.create_time = mrb_intern_lit(mrb, "create_time");
    ffi_sym.access_time = mrb_intern_lit(mrb, "access_time");
    ffi_sym.readonly = mrb_intern_lit(mrb, "readonly");
    ffi_sym.file_type = mrb_intern_lit(mrb, "file_type");
    ffi_sym.regular = mrb_intern_lit(mrb, "regular");
    ffi_sym.directory = mrb_intern_lit(mrb, "directory");
    ffi_sym.symlink = mrb_intern_lit(mrb, "symlink");
    ffi_sym.other = mrb_intern_lit(mrb, "other");
}

// FFI::CPtr#initialize: a CPtr made by a script points at nothing.
mrb_value cptr_initialize(mrb_state *mrb, mrb_value self)
{
    (void)mrb;
    // Giving the object this type lets ffi_cptr_set re-point it later.
    DATA_TYPE(self) = &ffi_cptr_type;
    DATA_PTR(self) = nullptr;
    return self;
}

constexpr ffi_method cptr_methods[] = {
    {"initialize", cptr_initialize, MRB_ARGS_NONE()},
};

} // namespace

const std::span<const ffi_method> ffi_cptr_methods = cptr_methods;

void ffi_define_methods(mrb_state *mrb, RClass *klass, std::span<const ffi_method> methods)
{
    for (const ffi_method &method : methods) {
        mrb_define_method(mrb, klass, method.name, method.function, method.aspec);
    }
}

void ffi_define_class_methods(mrb_state *mrb, RClass *klass, std::span<const ffi_method> methods)
{
    for (const ffi_method &method : methods) {
        mrb_define_class_method(mrb, klass, method.name, method.function, method.aspec);
    }
}

void ffi_define_module_functions(mrb_state *mrb, RClass *module, std::span<const ffi_method> methods)
{
    for (const ffi_method &method : methods) {
        mrb_define_module_function(mrb, module, method.name, method.function, method.aspec);
    }
}

void ffi_support_begin(mrb_state *mrb, game_context *game, render_context *render)
{
    intern_symbols(mrb);
    ffi_context.game = game;
    ffi_context.render = render;
    // Frees the copy left by a previous interpreter; on the first call the field is null and
    // SDL_free does nothing.
    SDL_free(ffi_context.base_directory);
    ffi_context.base_directory = SDL_GetBasePath();
    // Cleared so that ffi_cptr_new answers nil until the new interpreter's class is stored.
    ffi_context.cptr_class = nullptr;
}

void ffi_support_end()
{
    SDL_free(ffi_context.base_directory);
    // Zeroing after the free leaves no stale base_directory pointer for a later begin to free
    // twice.
    ffi_context = {};
}

mrb_value ffi_protect_and_free(mrb_state *mrb, mrb_protect_error_func *body, void *userdata, void *owned)
{
    mrb_bool failed = FALSE;
    // When body raised, failed is set and result holds the exception.
    mrb_value result = mrb_protect_error(mrb, body, userdata, &failed);
    // Freed before the re-raise, because mrb_exc_raise leaves by longjmp and never comes back
    // here.
    SDL_free(owned);
    if (failed) {
        mrb_exc_raise(mrb, result);
    }
    return result;
}

extern "C" mrb_value ffi_cptr_new(mrb_state *mrb, void *pointer)
{
    if (!ffi_context.cptr_class) {
        return mrb_nil_value();
    }
    RData *data = mrb_data_object_alloc(mrb, ffi_context.cptr_class, pointer, &ffi_cptr_type);
    return mrb_obj_value(data);
}

extern "C" void ffi_cptr_set(mrb_value cptr, void *pointer)
{
    // Only a CPtr (or an untyped data object) may be re-pointed: another data
    // object would lose its free function and meet a foreign type.
    if (!mrb_data_p(cptr) || (DATA_TYPE(cptr) && DATA_TYPE(cptr) != &ffi_cptr_type)) {
        return;
    }
    // An untyped data object takes the CPtr type here.
    DATA_TYPE(cptr) = &ffi_cptr_type;
    DATA_PTR(cptr) = pointer;
}
