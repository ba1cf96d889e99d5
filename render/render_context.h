// Making, sizing and recovering the render context (render/context.h holds the
// record): the window and renderer with the configured logical size, orientation,
// HD scale ladder and letterbox, the fallback textures and fonts. Created once by
// start-up on the main thread.
#pragma once

#include "render/context.h"

render_context *render_context_new(int development, int a11y_enabled);
// Start-up: contexts made after a call with 1 leave the fallback font to
// fontatlas_load_fallback or its first use (render/fontatlas.h) instead of
// parsing it while the window is made.
void render_context_defer_fallback_font(int defer);
void render_context_update_sizes(render_context *ctx);
void render_context_delete(render_context *ctx);
void render_context_recover_textures(render_context *ctx);
SDL_Texture *create_checkerboard_texture(SDL_Renderer *renderer);
