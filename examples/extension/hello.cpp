// A native extension in a few lines: the module Hello with Hello.greet(name) and
// Hello.half(float). Built against the installed header only; the korvane
// executable provides the interpreter's functions and the kvn_ ones at load time.
#include <korvane_extension.h>
#include <mruby/string.h>

static mrb_value hello_greet(mrb_state *mrb, mrb_value)
{
    const char *name = nullptr;
    mrb_get_args(mrb, "z", &name);
    mrb_value text = mrb_str_new_cstr(mrb, "Hello, ");
    mrb_str_cat_cstr(mrb, text, name);
    mrb_str_cat_lit(mrb, text, "!");
    return text;
}

static mrb_value hello_half(mrb_state *mrb, mrb_value)
{
    mrb_value value;
    mrb_get_args(mrb, "o", &value);
    kvn_typecheck_float(mrb, value);  // TypeError for anything but a Float
    return kvn_float_value(mrb, mrb_float(value) / 2.0);
}

KORVANE_EXTENSION_INIT(mrb)
{
    RClass *hello = mrb_define_module(mrb, "Hello");
    mrb_define_module_function(mrb, hello, "greet", hello_greet, MRB_ARGS_REQ(1));
    mrb_define_module_function(mrb, hello, "half", hello_half, MRB_ARGS_REQ(1));
    kvn_log_write("Hello", 2, "The hello extension is ready.");
    return 1;
}
