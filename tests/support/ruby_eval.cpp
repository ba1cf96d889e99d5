/*
 * Evaluates Ruby source with mrb_load_nstring and reports the result as plain strings: on an
 * exception its class name and message, otherwise the value's inspect text, with an exception from
 * inspect reported as raised. The GC arena is saved first and restored last, so the objects each
 * run creates do not pile up in the arena across calls.
 */
#include "support/ruby_eval.h"

#include <mruby/compile.h>
#include <mruby/string.h>

namespace kvn_test {

RubyOutcome ruby_run(mrb_state *mrb, std::string_view source)
{
    RubyOutcome out;
    int arena = mrb_gc_arena_save(mrb);
    mrb_value value = mrb_load_nstring(mrb, source.data(), source.size());
    if (mrb->exc) {
        mrb_value exception = mrb_obj_value(mrb->exc);
        // exc is cleared here and again after calling message, so the interpreter is left with no
        // pending exception either way.
        mrb->exc = nullptr;
        // No longer reachable from the interpreter: keep it (and its
        // message) from the collections the calls below may run.
        mrb_gc_protect(mrb, exception);
        out.raised = true;
        out.error_class = mrb_obj_classname(mrb, exception);
        mrb_value message = mrb_funcall(mrb, exception, "message", 0);
        mrb->exc = nullptr;
        if (mrb_string_p(message)) {
            out.message.assign(RSTRING_PTR(message), RSTRING_LEN(message));
        }
    } else {
        // The value is protected while inspect runs, since inspect may allocate and collect.
        mrb_gc_protect(mrb, value);
        mrb_value text = mrb_inspect(mrb, value);
        if (mrb->exc) {
            mrb->exc = nullptr;
            out.raised = true;
            // An exception from inspect is reported under this fixed class text, with an empty
            // message.
            out.error_class = "inspect raised";
        } else if (mrb_string_p(text)) {
            out.inspect.assign(RSTRING_PTR(text), RSTRING_LEN(text));
        }
    }
    mrb_gc_arena_restore(mrb, arena);
    return out;
}

}  // namespace kvn_test
