// stb_truetype's implementation, compiled here from the packaged header (see
// truetype.h). The engine's own definitions of its functions take the place of
// those in the packaged archive, which is then never linked in.
#include <SDL.h>

#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

namespace {

// A rasterising call's allocations are chained so that an abandoned call can
// free them; the header keeps the block's alignment.
struct alignas(alignof(std::max_align_t)) block_header {
    block_header *prev, *next;
};

// The rasterising call in progress on this thread, handed to the rasteriser as
// its allocation context. It is not an automatic variable of the function that
// calls setjmp: those may lose the changes made before a longjmp returns there.
// Only plain data, since leaving the rasteriser by longjmp skips every frame in
// between.
struct raster_call {
    std::jmp_buf abandon;
    block_header *blocks;
};

thread_local raster_call this_call;
thread_local raster_call *current_call = nullptr;

void *allocate(size_t size, void *context)
{
    auto *call = static_cast<raster_call *>(context);
    if (!call) {
        return SDL_malloc(size);
    }
    auto *block = static_cast<block_header *>(SDL_malloc(sizeof(block_header) + size));
    if (!block) {
        return nullptr;
    }
    block->prev = nullptr;
    block->next = call->blocks;
    if (call->blocks) call->blocks->prev = block;
    call->blocks = block;
    return block + 1;
}

void release(void *pointer, void *context)
{
    auto *call = static_cast<raster_call *>(context);
    if (!pointer || !call) {
        SDL_free(pointer);
        return;
    }
    block_header *block = static_cast<block_header *>(pointer) - 1;
    (block->prev ? block->prev->next : call->blocks) = block->next;
    if (block->next) block->next->prev = block->prev;
    SDL_free(block);
}

void assertion_failed(const char *what)
{
    if (raster_call *call = current_call) {
        std::longjmp(call->abandon, 1);
    }
    std::fprintf(stderr, "stb_truetype: assertion failed: %s\n", what);
    std::abort();
}

}  // namespace

#define STBTT_malloc(size, context) allocate((size), (context))
#define STBTT_free(pointer, context) release((pointer), (context))
#define STBTT_assert(condition) ((condition) ? (void)0 : assertion_failed(#condition))
#define STB_TRUETYPE_IMPLEMENTATION
#include "render/truetype.h"

int truetype_rasterize(stbtt__bitmap *bitmap, float flatness, stbtt_vertex *vertices, int count, float scale,
                       int x_off, int y_off)
{
    raster_call *call = &this_call;
    call->blocks = nullptr;
    if (setjmp(call->abandon) != 0) {
        current_call = nullptr;
        while (this_call.blocks) {
            block_header *next = this_call.blocks->next;
            SDL_free(this_call.blocks);
            this_call.blocks = next;
        }
        SDL_memset(bitmap->pixels, 0, (size_t)bitmap->stride * (size_t)bitmap->h);
        return 0;
    }
    current_call = call;
    stbtt_Rasterize(bitmap, flatness, vertices, count, scale, scale, 0.0f, 0.0f, x_off, y_off, 1, call);
    current_call = nullptr;
    return 1;
}
