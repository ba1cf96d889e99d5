// The kvn_ support functions native extensions link against, and the platform
// hooks of other systems. FFI::Misc calls the hooks, which also keeps this object
// in the executable so that every function here is exported.
#include "bindings/extension/kvn.h"

#include <mruby/class.h>

#include <cstdlib>
#include <cstring>

#include "render/texture.h"
#include "stream/pack.h"

// Checks run in a fixed order and Integer comes before the class-name fallback, so 5 gives
// "Fixnum" rather than "Integer", while 2.5 falls through and gives "Float".
const char *kvn_value_description(mrb_state *mrb, mrb_value value)
{
    if (mrb_nil_p(value)) {
        return "nil";
    }
    if (mrb_integer_p(value)) {
        return "Fixnum";
    }
    if (mrb_symbol_p(value)) {
        return "Symbol";
    }
    if (mrb_true_p(value)) {
        return "true";
    }
    if (mrb_false_p(value)) {
        return "false";
    }
    return mrb_obj_classname(mrb, value);
}

extern "C" {

void kvn_upload_pixel_array(const char *name, int width, int height, const void *pixels)
{
    // Only passes the record on to the texture packer, writing into the top-level stream.
    texture_pack_pixel_array(pack_toplevel_stream(), name, width, height, pixels);
}

void *kvn_load_image(void)
{
    return nullptr;
}

void kvn_free_image(void *)
{
}


void kvn_typecheck_float(mrb_state *mrb, mrb_value value)
{
    // mrb_check_type compares the exact value type, so an Integer such as 3 raises here while 3.0
    // passes.
    mrb_check_type(mrb, value, MRB_TT_FLOAT);
}

void kvn_typecheck_int(mrb_state *mrb, mrb_value value)
{
    mrb_check_type(mrb, value, MRB_TT_INTEGER);
}

void kvn_typecheck_bool(mrb_state *mrb, mrb_value value)
{
    // nil counts as a boolean here, so an optional flag left unset passes.
    if (mrb_nil_p(value) || mrb_true_p(value) || mrb_false_p(value)) {
        return;
    }
    mrb_raisef(mrb, E_TYPE_ERROR, "wrong argument type %s (expected true or false)",
               kvn_value_description(mrb, value));
}

// klass is used only to name the expected class in the error message; a null type, or a type
// without a struct name, always raises.
void kvn_typecheck_aggregate(mrb_state *mrb, mrb_value value, RClass *klass, const mrb_data_type *type)
{
    // Type names, not addresses: an extension may carry its own copy of a type.
    if (mrb_data_p(value) && type && type->struct_name) {
        const mrb_data_type *actual = DATA_TYPE(value);
        if (actual && actual->struct_name && std::strcmp(actual->struct_name, type->struct_name) == 0) {
            return;
        }
    }
    // This point is reached for non-data values, for data objects without a named type and for
    // mismatched names; a null klass prints "(unknown)".
    mrb_raisef(mrb, E_TYPE_ERROR, "wrong argument type %s (expected %s)", kvn_value_description(mrb, value),
               klass ? mrb_class_name(mrb, klass) : "(unknown)");
}

mrb_value kvn_float_value(mrb_state *mrb, double value)
{
    // The cast narrows the value when the interpreter is built with a single-precision mrb_float.
    return mrb_float_value(mrb, static_cast<mrb_float>(value));
}

RClass *kvn_getruntime_error(mrb_state *mrb)
{
    // Looks the class up by its constant name on each call, so nothing is cached between
    // interpreters.
    return mrb_exc_get(mrb, "RuntimeError");
}

RClass *kvn_getargument_error(mrb_state *mrb)
{
    return mrb_exc_get(mrb, "ArgumentError");
}

void kvn_free_foreign_object(mrb_state *mrb, kvn_foreign_object *object)
{
    (void)mrb;
    // A null wrapper is a no-op.
    if (!object) {
        return;
    }
    // The data block is freed only for kind 1 with owns_data set; otherwise it stays with its
    // owner, though the wrapper itself is always freed.
    if (object->kind == 1 && object->owns_data) {
        std::free(object->data);
    }
    std::free(object);
}

// The platform hooks below answer null or do nothing, so their callers in FFI::Misc must accept
// empty results.
const char *ffi_ios_get_thermal_state(void)
{
    return nullptr;
}

void *ffi_ios_get_standard_user_defaults(void)
{
    return nullptr;
}

void ffi_ios_request_quit_fatal(const char *message)
{
    (void)message;
}

void *ffi_android_get_shared_preferences(void)
{
    return nullptr;
}

} // extern "C"
