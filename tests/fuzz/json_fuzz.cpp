// Any bytes given to parse_json (a server's answer, a file) must become script
// values or nil: never a crash, a hang or unbounded recursion.
#include <mruby.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "bindings/ffi_data.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static mrb_state *mrb = mrb_open();
    const int arena = mrb_gc_arena_save(mrb);
    mrb_value value = ffi_json_parse(mrb, reinterpret_cast<const char *>(data), size);
    if (mrb->exc) {
        abort();  // bad documents answer nil; they never raise
    }
    (void)value;
    mrb_gc_arena_restore(mrb, arena);
    return 0;
}
