/*
 * Hashes what the game drew in the step that just ran. frame_hash_current swaps a scratch stream
 * in as current_threadstream, sets the tick's pack side buffers aside and walks the passes into
 * it. It then restores both and hashes the bytes with frame_hash_bytes. runtime_frame_hash hands
 * the result to scripts.
 */
#include "stream/frame_hash.h"

#include <SDL.h>
#include <mruby.h>
#include <mruby/string.h>

#include <cstring>

#include "common/game_context.h"
#include "render/render_context.h"
#include "stream/pack.h"
#include "script/script.h"
#include "stream/threadstream.h"
#include "stream/walk.h"

uint64_t frame_hash_bytes(const uint8_t *data, size_t size)
{
    constexpr uint64_t offset_basis = 14695981039346656037ull;
    constexpr uint64_t prime = 1099511628211ull;
    // The size is folded into the basis, so inputs that differ only in length start from different
    // states.
    uint64_t hash = offset_basis ^ size;
    size_t i = 0;
    // Whole 8-byte words come first, read with memcpy so unaligned data works, and the 0 to 7
    // leftover bytes go byte by byte below. For 13 bytes, that is one word, then 5 bytes.
    for (; i + 8 <= size; i += 8) {
        uint64_t word;
        std::memcpy(&word, data + i, sizeof word);
        hash = (hash ^ word) * prime;
        hash ^= hash >> 29;
    }
    for (; i < size; i++) {
        hash = (hash ^ data[i]) * prime;
    }
    // A final mix spreads the last words over every bit.
    hash ^= hash >> 33;
    hash *= 0xff51afd7ed558ccdull;
    hash ^= hash >> 33;
    hash *= 0xc4ceb9fe1a85ec53ull;
    hash ^= hash >> 33;
    return hash;
}

int frame_hash_current(uint64_t *out)
{
    mrb_state *mrb = game.mrb;
    if (!mrb || !the_render_context) {
        return 0;
    }
    threadstream *scratch = threadstream_allocate();
    if (!scratch) {
        return 0;
    }
    // Saving comes before the walk and restoring follows it in reverse order, so the scratch
    // walk's records never reach the tick's stream or side buffers.
    threadstream *tick_stream = current_threadstream;
    pack_sink_saved tick_sink;
    pack_sink_suspend(&tick_sink);
    current_threadstream = scratch;
    // This runs inside a script call: the walk's own script calls must catch
    // their exceptions themselves, as they do at the top of the tick, instead of
    // unwinding through this frame.
    mrb_jmpbuf *script_jump = mrb->jmp;
    mrb->jmp = nullptr;
    // This keeps objects the walk creates from piling up in the arena of the enclosing script
    // call.
    int arena = mrb_gc_arena_save(mrb);
    script_runtime_call(script_sym.pixel_arrays);
    walk_write_frame(scratch, the_render_context, mrb, false);
    mrb_gc_arena_restore(mrb, arena);
    mrb->jmp = script_jump;
    current_threadstream = tick_stream;
    pack_sink_resume(&tick_sink);
    // A scratch stream marked with an error gives no hash, and *out is left untouched.
    const int ok = scratch->error ? 0 : 1;
    if (ok) {
        *out = frame_hash_bytes(scratch->data, scratch->size);
    }
    threadstream_free(scratch);
    return ok;
}

namespace {

mrb_value runtime_frame_hash(mrb_state *mrb, mrb_value)
{
    uint64_t hash = 0;
    if (!frame_hash_current(&hash)) {
        return mrb_nil_value();
    }
    // Sixteen hex digits plus the terminator; the String takes exactly the 16 digits.
    char text[17];
    SDL_snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return mrb_str_new(mrb, text, 16);
}

} // namespace

namespace {

constexpr ffi_method runtime_methods[] = {
    {"__frame_hash__", runtime_frame_hash, MRB_ARGS_NONE()},
};

} // namespace

const std::span<const ffi_method> frame_hash_runtime_methods = runtime_methods;
