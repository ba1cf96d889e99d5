// Any bytes given to parse_xml must become a node tree or nil: never a crash, a
// hang, an entity expanded or fetched, or unbounded recursion. The length's
// parity picks whether content is stripped.
#include <mruby.h>
#include <mruby/hash.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "bindings/ffi_data.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static mrb_state *mrb = mrb_open();
    const int arena = mrb_gc_arena_save(mrb);
    mrb_value root = ffi_xml_parse(mrb, reinterpret_cast<const char *>(data), size, (size & 1) != 0);
    if (mrb->exc || !(mrb_nil_p(root) || mrb_hash_p(root))) {
        abort();
    }
    mrb_gc_arena_restore(mrb, arena);
    return 0;
}
