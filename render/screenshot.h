// Screenshots: the canvas a frame's passes are drawn into when the game asked
// for a screenshot (drawn again to the window afterwards), and the PNG files cut
// from it. The draw iteration calls these on the render thread.
#pragma once

#include <SDL.h>

#include "render/context.h"

// A screenshot request of the frame stream: the region in game coordinates, and
// a colour made transparent (within tolerance) unless a is 255.
struct screenshot_record {
    const char *path;
    float x, y, w, h;
    int tolerance, r, g, b, a;
};

// The canvas at the current render size, made on first use and again whenever
// the window's render size changed; null when it cannot be made.
SDL_Texture *screenshot_canvas(render_context *ctx);
// Lets the canvas go (a lost render device; a stale canvas).
void screenshot_release(render_context *ctx);
// Cuts the region out of the canvas and writes it as a PNG file below the game
// directory; a path that leaves it is refused with a warning.
void screenshot_take(render_context *ctx, const screenshot_record &rec);
