/*
 * Sets up the script interface for one interpreter. ffi_init first resets each subsystem's state,
 * then creates the FFI module. It walks a list of class paths through ffi_define_class, giving
 * each class its method tables and class methods. Next it runs the Ruby core extensions, and last
 * it attaches the runtime's native methods to the framework's KorRuntime class. ffi_define_class
 * resolves "A::B" paths one part at a time, reusing existing constants. ffi_quit undoes what the
 * begin calls set up.
 */
#include "bindings/ffi.h"

#include <SDL.h>
#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/data.h>
#include <mruby/variable.h>

#include "audio/audio_binding.h"
#include "bindings/extension/ffi_extension.h"
#include "bindings/ffi_httpserver.h"
#include "bindings/ffi_matrix.h"
#include "bindings/ffi_noise.h"
#include "bindings/ffi_numeric.h"
#include "bindings/ruby/ffi_float.h"
#include "bindings/ruby/ffi_regexp.h"
#include "bindings/ruby/ffi_string_case.h"
#include "bindings/ruby/ffi_string_tr.h"
#include "common/game_context.h"
#include "input/controller_binding.h"
#include "input/replay_binding.h"
#include "script/script.h"
#include "stream/ffi_draw.h"
#include "stream/frame_hash.h"

namespace {

// Array#value(index): like [] for one Integer, without the Range and length forms.
mrb_value array_value(mrb_state *mrb, mrb_value self)
{
    mrb_int index = 0;
    mrb_get_args(mrb, "i", &index);
    // mrb_ary_entry counts a negative index from the end and answers nil out of range: for
    // [1,2,3], value(-1) is 3 and value(5) is nil.
    return mrb_ary_entry(self, index);
}

constexpr ffi_method array_methods[] = {
    {"value", array_value, MRB_ARGS_REQ(1)},
};

// A class and the tables it gets, in order; data classes hold native records.
struct class_tables {
    // A constant path resolved by ffi_define_class; the tables are attached in the order listed.
    const char *path;
    std::span<const std::span<const ffi_method>> tables;
    std::span<const ffi_method> class_methods = {};
    // Marks classes whose instances carry a native pointer, so their instance type is set to
    // MRB_TT_DATA.
    bool data = false;
};

void define_tables(mrb_state *mrb, RClass *klass, std::span<const std::span<const ffi_method>> tables)
{
    for (std::span<const ffi_method> table : tables) {
        ffi_define_methods(mrb, klass, table);
    }
}

} // namespace

// An empty or null path never enters the loop and answers Object itself.
RClass *ffi_define_class(mrb_state *mrb, const char *path)
{
    RClass *outer = mrb->object_class;
    const char *part = path;
    while (part && *part) {
        const char *end = SDL_strstr(part, "::");
        // For "FFI::Draw" the first part has length 3 ("FFI") and the last runs to the end of the
        // string, giving length 4 ("Draw").
        const size_t length = end ? static_cast<size_t>(end - part) : SDL_strlen(part);
        mrb_sym name = mrb_intern(mrb, part, length);
        RClass *next = nullptr;
        if (mrb_const_defined_at(mrb, mrb_obj_value(outer), name)) {
            mrb_value value = mrb_const_get(mrb, mrb_obj_value(outer), name);
            // A constant holding a plain value, such as an Integer, stops the walk with null
            // rather than being replaced.
            if (mrb_type(value) != MRB_TT_CLASS && mrb_type(value) != MRB_TT_MODULE) {
                return nullptr;
            }
            next = mrb_class_ptr(value);
        } else if (end) {
            next = mrb_define_module_under_id(mrb, outer, name);  // FFI is a module
        } else {
            next = mrb_define_class_under_id(mrb, outer, name, mrb->object_class);
        }
        outer = next;
        // Skips the two colons to reach the next part.
        part = end ? end + 2 : nullptr;
    }
    return outer;
}

int ffi_init(game_context *game, render_context *render)
{
    mrb_state *mrb = game->mrb;
    // The begin calls run before any table is attached, so per-interpreter state is reset before
    // scripts can reach the methods.
    ffi_support_begin(mrb, game, render);
    ffi_xml_begin(mrb);
    ffi_http_begin(mrb);
    ffi_httpserver_begin(mrb);
    ffi_extension_begin();
    ffi_draw_begin(mrb);
    audio_binding_begin(mrb);

    // The FFI module and its classes.
    game->ffi_module = mrb_obj_value(mrb_define_module(mrb, "FFI"));
    const std::span<const ffi_method> file[] = {ffi_file_methods};
    // FFI::Misc is assembled from seven tables coming from different subsystems.
    const std::span<const ffi_method> misc[] = {controller_binding_methods, ffi_misc_methods, ffi_xml_methods,
                                                ffi_json_methods, ffi_http_methods, ffi_httpserver_methods,
                                                ffi_extension_methods};
    const std::span<const ffi_method> mrb_class[] = {ffi_mrb_methods};
    const std::span<const ffi_method> cptr_tables[] = {ffi_cptr_methods};
    const std::span<const ffi_method> compiler[] = {ffi_compiler_methods};
    const std::span<const ffi_method> draw[] = {ffi_draw_methods};
    const std::span<const ffi_method> replay_file[] = {replay_file_methods};
    const std::span<const ffi_method> array[] = {array_methods};
    const class_tables classes[] = {
        {"FFI::File", file},       {"FFI::Misc", misc}, {"FFI::MRB", mrb_class}, {"FFI::CPtr", cptr_tables, {}, true},
        {"FFI::Compiler", compiler}, {"FFI::Draw", draw},
        {"FFI::ReplayFile", replay_file, replay_file_class_methods, true}, {"Array", array},
    };
    for (const class_tables &entry : classes) {
        // A path blocked by a non-class constant is skipped, and the remaining classes are still
        // defined.
        if (RClass *klass = ffi_define_class(mrb, entry.path)) {
            if (entry.data) {
                // The instance type is set before the methods are attached and before any instance
                // exists.
                MRB_SET_INSTANCE_TT(klass, MRB_TT_DATA);
            }
            define_tables(mrb, klass, entry.tables);
            ffi_define_class_methods(mrb, klass, entry.class_methods);
        }
    }
    // Resolving the path again finds the class the loop defined, so both calls name the same
    // class.
    ffi_context.cptr_class = ffi_define_class(mrb, "FFI::CPtr");
    game->file_class = mrb_obj_value(ffi_define_class(mrb, "FFI::File"));

    // Ruby classes the engine extends or adds natively, in dependency order.
    ffi_init_fn(mrb);
    ffi_init_geometry(mrb);
    ffi_init_noise(mrb);
    ffi_init_outputs(mrb);
    ffi_init_matrix(mrb, game);
    ffi_init_numeric(mrb);
    ffi_init_float(mrb);
    ffi_init_array(mrb);
    ffi_init_hash(mrb);
    ffi_init_enumerable(mrb);
    ffi_init_regexp(mrb);
    ffi_init_string_case(mrb);
    ffi_init_string_tr(mrb);

    // The runtime's native methods, on the framework's own class.
    RClass *runtime = script_find_class(mrb, mrb->object_class, "KorRuntime");
    // Returning 0 here comes after every other class and extension is already in place.
    if (!runtime) {
        return 0;
    }
    const std::span<const ffi_method> runtime_tables[] = {script_runtime_methods, frame_hash_runtime_methods,
                                                          audio_binding_runtime_methods};
    define_tables(mrb, runtime, runtime_tables);
    return 1;
}

void ffi_quit()
{
    // The HTTP requests are given up before the shared context is ended.
    ffi_http_release_all();
    ffi_support_end();
}
