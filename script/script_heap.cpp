#include "script/script_heap.h"

#include <malloc.h>

#include <cstdlib>

#include "config/cvar.h"

namespace {

// Headroom granted once the limit has refused a request: enough for the
// exception report and the framework's own work while the game is paused.
constexpr size_t reserve_bytes = size_t{64} << 20;

struct heap_state {
    size_t in_use;
    uint32_t limit_mb;
    bool reserve_open;        // the limit was hit and the reserve is in use
    const void *failed_ptr;   // the request refused last, to know its retry
    size_t failed_size;
};
heap_state heap;

size_t limit_bytes()
{
    return static_cast<size_t>(heap.limit_mb) << 20;
}

// The interpreter's allocator (one thread: the interpreter's).
void *heap_allocf(mrb_state *, void *pointer, size_t size, void *)
{
    const size_t old = pointer ? malloc_usable_size(pointer) : 0;
    if (size == 0) {
        heap.in_use -= old;
        std::free(pointer);
        return nullptr;
    }
    const size_t limit = limit_bytes();
    if (limit != 0) {
        const size_t after = heap.in_use - old + size;
        const size_t cap = limit + (heap.reserve_open ? reserve_bytes : 0);
        if (after > cap) {
            // The interpreter collects garbage and asks again once before it
            // raises NoMemoryError; the reserve opens after that second refusal.
            if (heap.failed_ptr == pointer && heap.failed_size == size) {
                heap.reserve_open = true;
            }
            heap.failed_ptr = pointer;
            heap.failed_size = size;
            return nullptr;
        }
    }
    void *grown = std::realloc(pointer, size);
    if (!grown) {
        return nullptr;
    }
    heap.in_use = heap.in_use - old + malloc_usable_size(grown);
    heap.failed_ptr = nullptr;
    heap.failed_size = 0;
    if (heap.reserve_open && heap.in_use < limit) {
        heap.reserve_open = false;  // the game let go: the limit is whole again
    }
    return grown;
}

}  // namespace

int script_heap_register_cvars()
{
    if (cvar_get_uint("engine.script_heap_mb")) {
        return 1;
    }
    return cvar_register_uint("engine.script_heap_mb",
                              "Most memory the game's scripts may hold, in MiB (0: no limit); beyond it they get a "
                              "NoMemoryError",
                              &heap.limit_mb, 2048);
}

mrb_state *script_heap_open()
{
    return mrb_open_allocf(heap_allocf, nullptr);
}

size_t script_heap_in_use()
{
    return heap.in_use;
}

size_t script_heap_limit()
{
    return limit_bytes();
}
