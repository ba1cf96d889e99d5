// What the platform adds to a draw iteration (render/draw.cpp calls these on
// the render thread): natively nothing before presenting, and a sleep after it
// while the window is in the background; in the web build (draw_platform_web.cpp)
// the engine-drawn "Click to start" notice until the player's first click or
// key press lets the page's sound start, and no sleep (the browser itself
// slows a page in the background, and a sleep there would stall the page).
#pragma once

#include <cstdint>

struct render_context;

// Called after the frame and the letterbox bars are drawn, before presenting.
void draw_platform_before_present(render_context *ctx);
// Called after presenting while the window lacks keyboard focus, with the
// milliseconds renderer.background_sleep asks for (nonzero).
void draw_platform_background_sleep(uint32_t ms);
