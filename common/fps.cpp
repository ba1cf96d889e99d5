/*
 * Keeps a sliding frame-rate window of eight closed 125 ms slots plus the running one, and turns
 * it into whole frames per second.
 */
#include "common/fps.h"

#include <SDL.h>

namespace {
constexpr uint32_t fps_slot_ms = 125;
constexpr int32_t fps_slot_count = 8;
} // namespace

uint32_t fps_iteration_at(sim_fps_window *window, uint32_t now)
{
    // Unsigned arithmetic keeps the elapsed time right across the 49-day wrap.
    uint32_t elapsed = now - window->slot_start;
    // Counted before the slot check, so the frame that closes a slot belongs to it.
    uint32_t frames = ++window->slot_frames;

    if (elapsed >= fps_slot_ms) {
        int32_t slot = window->next_slot;
        // An out-of-range next_slot restarts at slot 0 instead of indexing past the arrays.
        if (slot < 0 || slot >= fps_slot_count) {
            slot = 0;
        }
        // Subtracting the overwritten slot first keeps the totals equal to the sum of the eight
        // stored slots.
        window->total_ms = window->total_ms - window->slot_ms[slot] + elapsed;
        window->total_frames = window->total_frames - window->slot_frame_counts[slot] + frames;
        window->slot_ms[slot] = elapsed;
        window->slot_frame_counts[slot] = frames;
        window->slot_start = now;
        window->slot_frames = 0;
        window->next_slot = (slot + 1) % fps_slot_count;
        elapsed = frames = 0;
    }

    uint32_t total_ms = elapsed + window->total_ms;
    if (total_ms == 0) {
        return 0;
    }
    double seconds = static_cast<double>(total_ms) / 1000.0;
    // For example, 60 frames over 1000 ms plus 3 running frames over 50 ms gives 63 / 1.05 = 60;
    // adding 0.5 rounds to nearest.
    return static_cast<uint32_t>(static_cast<double>(frames + window->total_frames) / seconds + 0.5);
}

uint32_t fps_iteration(sim_fps_window *window)
{
    return fps_iteration_at(window, SDL_GetTicks());
}
