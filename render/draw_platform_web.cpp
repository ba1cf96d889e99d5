/*
 * Draws, in the web build, a dark band with a centered notice over the finished frame until the
 * page reports that it has started, and makes the background sleep do nothing. page_started asks
 * the page through inline JavaScript, text_width sums glyph advances so the notice can be
 * centered, and draw_platform_before_present saves the renderer's viewport and scale, draws in raw
 * output pixels, then restores both.
 */
#include "render/draw_platform.h"

#include <SDL.h>
#include <emscripten.h>

#include "render/context.h"
#include "render/fontatlas.h"

namespace {

constexpr const char *notice = "Click to start";

// The page's side sets this on the player's first click or key press, when it
// resumes the page's sound (web/korvane_pre.js).
bool page_started()
{
    // This is asked on every frame, so the band disappears on the first frame after the page sets
    // the flag.
    return EM_ASM_INT({ return Module.korvaneStarted ? 1 : 0; }) != 0;
}

float text_width(fontatlas *font, const char *text, float size)
{
    float width = 0.0f;
    for (const char *c = text; *c; ++c) {
        if (const fontatlas_glyph *glyph = fontatlas_getglyph(font, static_cast<unsigned char>(*c), size)) {
            width += glyph->advance;
        }
    }
    return width;
}

} // namespace

// A dark band across the middle of the canvas with the notice in the engine's
// fallback font, over whatever the game drew.
void draw_platform_before_present(render_context *ctx)
{
    if (page_started()) {
        return;
    }
    SDL_Renderer *renderer = ctx->renderer;
    int width = 0, height = 0;
    if (SDL_GetRendererOutputSize(renderer, &width, &height) != 0 || width <= 0 || height <= 0) {
        return;
    }
    SDL_Rect viewport;
    float scale_x = 1.0f, scale_y = 1.0f;
    SDL_RenderGetViewport(renderer, &viewport);
    SDL_RenderGetScale(renderer, &scale_x, &scale_y);
    SDL_RenderSetViewport(renderer, nullptr);
    SDL_RenderSetScale(renderer, 1.0f, 1.0f);

    // The band is a sixth of the output height but never under 24 pixels; e.g. an output 600
    // pixels high gives a 100-pixel band starting at y 250.
    const int band_height = height / 6 > 24 ? height / 6 : 24;
    const SDL_Rect band{0, (height - band_height) / 2, width, band_height};
    SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 200);
    SDL_RenderFillRect(renderer, &band);

    fontatlas *font = ctx->fallback_font;
    if (font) {
        const float size = static_cast<float>(band_height) * 0.45f;
        const float scale = fontatlas_get_scale(font, size);
        float pen = (static_cast<float>(width) - text_width(font, notice, size)) / 2.0f;
        // Putting the baseline half the ascent below the band's middle centers the text roughly;
        // each glyph's x0 and y0 offsets are relative to the pen and this baseline.
        const float baseline = static_cast<float>(band.y) + static_cast<float>(band_height) / 2.0f +
                               fontatlas_get_ascent(font, scale) / 2.0f;
        for (const char *c = notice; *c; ++c) {
            const fontatlas_glyph *glyph = fontatlas_getglyph(font, static_cast<unsigned char>(*c), size);
            if (!glyph) {
                continue;
            }
            // A glyph without a texture page draws nothing but still advances the pen, so the
            // spacing stays the same.
            if (glyph->page) {
                const SDL_FRect where{pen + static_cast<float>(glyph->x0), baseline + static_cast<float>(glyph->y0),
                                      static_cast<float>(glyph->rect.w), static_cast<float>(glyph->rect.h)};
                SDL_SetTextureColorMod(glyph->page, 255, 255, 255);
                SDL_SetTextureAlphaMod(glyph->page, 255);
                SDL_RenderCopyF(renderer, glyph->page, &glyph->rect, &where);
            }
            pen += glyph->advance;
        }
    }
    SDL_RenderSetViewport(renderer, &viewport);
    SDL_RenderSetScale(renderer, scale_x, scale_y);
}

void draw_platform_background_sleep(uint32_t) {}
