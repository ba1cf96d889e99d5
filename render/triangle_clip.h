// Textured triangles that SDL's software renderer can draw safely. Its rasteriser
// works in 32-bit integers (positions in half pixels, edge cross products, a
// texel coordinate times twice the area), so a triangle large for its texture or
// reaching far beyond the target overflows there and reads texels far outside the
// texture, as does a triangle that samples only the texel row or column just past
// the texture's edge. draw_triangle (primitives.cpp) draws through here on the
// render thread.
#pragma once

#include <SDL.h>

// Draws what SDL_RenderGeometry(renderer, texture, v, 3, nullptr, 0) shows. On
// the software renderer a triangle whose arithmetic would overflow is cut to the
// viewport and into pieces that all share their corners (no seams), each drawn
// with its own call; a triangle that fits is handed over unchanged, and one whose
// texture coordinates all lie on the far edge samples the last texel instead.
// Other renderers compute in floating point and get the triangle as it is.
void triangle_clip_draw(SDL_Renderer *renderer, SDL_Texture *texture, const SDL_Vertex v[3]);

// Whether the software renderer draws v (render coordinates; the renderer's scale
// sx, sy; a tw x th texture) without overflowing or reading outside the texture.
bool triangle_clip_fits(const SDL_Vertex v[3], float sx, float sy, int tw, int th);
