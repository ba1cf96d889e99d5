// Primitive rendering: the records inside a render pass (solid, sprite, label, line,
// border, triangle) read from the frame stream and turned into SDL renderer calls
// on the pass's current target. The draw iteration calls primitives_draw for each
// record of a pass; the coordinate transform uses the context's current origin,
// flip height, scale and letterbox offsets.
#pragma once

#include <SDL.h>
#include <cstdint>

#include "stream/records.h"

struct render_context;
struct threadstream;

// Reads n bytes of fixed fields; a record cut short sets the stream's error.
bool primitives_read(threadstream *s, void *out, uint64_t bytes);

// Reads one primitive record whose code was just read and draws it unless skip is
// set. Returns 0 when the record was cut short (the stream's error is then set).
int primitives_draw(render_context *ctx, threadstream *s, int32_t code, bool skip);

// Labels are drawn in output pixels: the first label of a run lifts the renderer's
// logical size and clips to the viewport instead, and the run ends (the screen's
// logical size and clipping restored) before any other primitive, at the end of
// the pass and before anything else reads or changes the renderer's state. So
// consecutive labels keep one renderer state and SDL batches their glyphs.
//
// On the GL renderers (ctx->batch_geometry), a run of unrotated, unflipped sprites
// or of glyphs that share a texture and blend mode is also handed to SDL as one
// SDL_RenderGeometry call with the vertices SDL itself makes for a copy, so the
// pixels are the same as one copy each, at a fraction of the cost per quad.
//
// Shapes (circles, polygons, lines with a width, rounded rectangles, and solids
// under a turned camera) are triangles that wait in the same batch on every
// renderer, handed to SDL_RenderGeometry together.
//
// primitives_flush draws the waiting quads and ends a run of labels.
void primitives_flush(render_context *ctx);

// A pass's records run between these two: begin forgets the camera and the
// clips of the pass before (width and height are the pass's logical size, whose
// centre a camera's world point goes to); end draws what waits and lifts the clip.
// A camera record applies to the records after it in its pass, a pass clip to
// the rest of the pass, a primitive clip until the next one; a clip with nothing
// inside leaves nothing drawn.
void primitives_begin_pass(render_context *ctx, int width, int height);
void primitives_end_pass(render_context *ctx);
// Frees the waiting quads' buffers (render_context_delete).
void primitives_release(render_context *ctx);

// Whether the solid would paint every pixel of the screen, the current target, in
// one opaque colour (given in *colour): clearing in that colour is then the same
// as clearing and drawing it.
bool primitives_solid_fills_screen(render_context *ctx, const rect_record &f, SDL_Color *colour);

// The SDL blend mode of a record's blendmode value.
SDL_BlendMode primitives_blend_mode(int32_t blendmode);
