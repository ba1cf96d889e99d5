// The renderer.* cvars: window and presentation settings read by the render context
// and the draw iteration. Registered by start-up before the command line is read.
#pragma once

#include <cstdint>

extern int32_t cvar_renderer_fullscreen;
extern int32_t cvar_renderer_borderless;
extern int32_t cvar_renderer_start_headless;
extern int32_t cvar_renderer_vsync;
extern uint32_t cvar_renderer_background_sleep;

// Registers the five cvars in order; 0 at the first failure.
int register_renderer_cvars();

// The longest sleep per frame while the window is in the background.
constexpr uint32_t renderer_background_sleep_max_ms = 1000;
// renderer.background_sleep held to 0..renderer_background_sleep_max_ms (a "-1"
// in a cvars file reads as 4294967295); an out-of-range value is logged once as
// a warning. Read by the draw iteration every frame and by start-up.
uint32_t renderer_background_sleep_ms();
