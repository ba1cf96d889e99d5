/*
 * Holds the storage and defaults of the renderer.* cvars, registers each with the cvar system, and
 * reads renderer.background_sleep back held to its allowed maximum. Registration binds each name
 * to one of these globals, so later reads see values set from files or the command line.
 */
#include "render/renderer_cvars.h"

#include "config/cvar.h"
#include "log/log.h"

int32_t cvar_renderer_fullscreen = 0;
int32_t cvar_renderer_borderless = 0;
int32_t cvar_renderer_start_headless = 0;
int32_t cvar_renderer_vsync = 1;
uint32_t cvar_renderer_background_sleep = 50;

int register_renderer_cvars()
{
    // The && chain stops at the first failed registration and leaves the later cvars unregistered;
    // each default passed repeats its global's initial value.
    return cvar_register_bool("renderer.fullscreen", "True if we should use the whole display",
                              &cvar_renderer_fullscreen, 0) &&
           cvar_register_bool("renderer.borderless", "True if non-fullscreen windows should be borderless",
                              &cvar_renderer_borderless, 0) &&
           cvar_register_bool("renderer.start_headless", "True if we shouldn't show a window at startup",
                              &cvar_renderer_start_headless, 0) &&
           cvar_register_bool("renderer.vsync", "True if we should sync-to-vblank when presenting",
                              &cvar_renderer_vsync, 1) &&
           cvar_register_uint("renderer.background_sleep",
                              "Milliseconds to sleep per frame when in the background (zero to disable)",
                              &cvar_renderer_background_sleep, 50);
}

uint32_t renderer_background_sleep_ms()
{
    const uint32_t value = cvar_renderer_background_sleep;
    if (value <= renderer_background_sleep_max_ms) {
        return value;
    }
    // Read on the render thread; a value warned about once is not warned again.
    static uint32_t warned_value = 0;
    // The exchange stores the current value and compares it with the last out-of-range one. With
    // 1500, the first frame warns, because 0 was stored and 0 is never out of range; later frames
    // stay silent while the value stays 1500.
    if (__atomic_exchange_n(&warned_value, value, __ATOMIC_RELAXED) != value) {
        log_warn("Render",
                 "renderer.background_sleep is %u ms, more than the %u ms allowed (a negative value reads as a huge "
                 "one); sleeping %u ms per frame in the background.",
                 value, renderer_background_sleep_max_ms, renderer_background_sleep_max_ms);
    }
    return renderer_background_sleep_max_ms;
}
