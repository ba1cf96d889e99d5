// Sprites that reach far beyond the target they are drawn into. SDL's software
// renderer scales and rotates a copy through a temporary surface the size of the
// whole destination, so a sprite a million pixels wide would allocate gigabytes
// and take seconds for a few visible pixels. Such a sprite is cut down to the part
// that can be seen, in pieces of whole texels so it looks the same. The sprite
// drawing of the draw iteration (primitives.cpp) calls this on the render thread.
#pragma once

#include <SDL.h>

// True when dst (the unrotated destination in render coordinates) reaches
// further beyond the viewport (SDL_RenderGetViewport's) than half its size.
bool sprite_clip_needed(const SDL_Rect &viewport, const SDL_FRect &dst);

// Draws what SDL_RenderCopyEx(renderer, texture, &src, &dst, angle, &centre, flip)
// would show inside the viewport, as at most nine copies of whole source texels
// none of which reaches further than a few viewports: where a texel is smaller
// than the viewport, one copy of the visible texels; where it is larger, one copy
// of each visible texel, cut to what can be seen. The texture's colour, alpha and
// blend settings apply as for any copy.
void sprite_clip_draw(SDL_Renderer *renderer, SDL_Texture *texture, const SDL_Rect &src, const SDL_FRect &dst,
                      double angle, SDL_FPoint centre, int flip);
