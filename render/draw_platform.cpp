/*
 * Adds nothing before presenting and sleeps with SDL_Delay in the background.
 */
#include "render/draw_platform.h"

#include <SDL.h>

void draw_platform_before_present(render_context *) {}

void draw_platform_background_sleep(uint32_t ms)
{
    SDL_Delay(ms);
}
