/* What a native extension of korvane includes: the entry point it defines and
 * the support functions the engine exports for it. An extension is a shared
 * object named <name>.so among the game's files; the game loads it with
 * $kor.dlopen("<name>"), the engine then calls its entry point once with the
 * interpreter, on the simulation thread. The extension calls the interpreter's
 * C API (mruby.h and friends, installed by the distribution's mruby package)
 * and the kvn_ functions below; the korvane executable provides all of them, so
 * an extension links against neither. Works from C and C++. */
#ifndef KORVANE_EXTENSION_H
#define KORVANE_EXTENSION_H

#include <mruby.h>
#include <mruby/data.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The entry point, by this exact name:
 *
 *     KORVANE_EXTENSION_INIT(mrb)
 *     {
 *         mrb_define_method(mrb, mrb->kernel_module, "answer", answer, MRB_ARGS_NONE());
 *         return 1;
 *     }
 *
 * It defines the extension's classes and methods and returns nonzero on
 * success; returning 0 makes $kor.dlopen answer false (the methods it defined
 * stay). It may raise a script exception, which reaches the game's code. The
 * shared object stays loaded until the process exits. */
#define KORVANE_EXTENSION_ENTRY_NAME "korvane_extension_init"
#ifdef __cplusplus
#define KORVANE_EXTENSION_INIT(mrb) \
    extern "C" __attribute__((visibility("default"))) int korvane_extension_init(mrb_state *mrb)
#else
#define KORVANE_EXTENSION_INIT(mrb) \
    __attribute__((visibility("default"))) int korvane_extension_init(mrb_state *mrb)
#endif
typedef int (*korvane_extension_init_fn)(mrb_state *mrb);

/* The data type of every FFI::CPtr: named "CPtr", its free function does
 * nothing (the pointer belongs to whoever handed it out). */
extern const mrb_data_type ffi_cptr_type;

/* A native value an extension wraps for scripts. kind 1 means data is a block
 * from the C library's malloc, freed with the wrapper when owns_data is set. */
struct kvn_foreign_object {
    int kind;
    void *data;
    int owns_data;
};

/* Raise the interpreter's type errors; return normally when the value passes. */
void kvn_typecheck_float(mrb_state *mrb, mrb_value value);
void kvn_typecheck_int(mrb_state *mrb, mrb_value value);
/* nil, false and true pass; anything else raises TypeError
 * "wrong argument type <value> (expected true or false)". */
void kvn_typecheck_bool(mrb_state *mrb, mrb_value value);
/* A native data object whose data type has the same struct name as type
 * passes; anything else raises TypeError
 * "wrong argument type <value> (expected <class>)". */
void kvn_typecheck_aggregate(mrb_state *mrb, mrb_value value, struct RClass *klass, const mrb_data_type *type);

mrb_value kvn_float_value(mrb_state *mrb, double value);
struct RClass *kvn_getruntime_error(mrb_state *mrb);
struct RClass *kvn_getargument_error(mrb_state *mrb);
/* Frees a wrapper the extension allocated with malloc (null allowed). */
void kvn_free_foreign_object(mrb_state *mrb, struct kvn_foreign_object *object);

/* A new FFI::CPtr holding pointer; nil before the engine defined the class. */
mrb_value ffi_cptr_new(mrb_state *mrb, void *pointer);
/* Points an existing CPtr at pointer; other values are left alone. */
void ffi_cptr_set(mrb_value cptr, void *pointer);

/* One log entry under the subsystem named (such as "MyExtension"): level 0
 * spam, 1 debug, 2 info, 3 warn, 4 error. */
void kvn_log_write(const char *subsystem, int32_t level, const char *message);

/* An upload_pixel_array record (width x height x 4 bytes, ABGR) into the frame
 * being written: a texture of that name for sprites; nothing outside a tick. */
void kvn_upload_pixel_array(const char *name, int width, int height, const void *pixels);
/* Placeholders of the extension interface: no image, nothing to free. */
void *kvn_load_image(void);
void kvn_free_image(void *pixels);

/* The engine's loader, for extensions that load further shared objects from
 * the game's files: <name>.so through the virtual file system (copied to the
 * write directory first when it lies inside an archive). */
struct kvn_library;
struct kvn_library *dlopenfile(const char *name);
void *dlsymfile(struct kvn_library *library, const char *symbol);
void dlclosefile(struct kvn_library *library);

#ifdef __cplusplus
}
#endif

#endif
