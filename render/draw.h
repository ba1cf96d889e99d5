// The draw iteration (main thread): each turn polls the window-system events,
// takes the newest finished frame stream and executes it against the renderer
// (older ones in catch-up mode), draws the letterbox bars and presents. The
// render loop calls draw_init once and draw_iteration every turn; tests and the
// benchmark also reach the frame executor.
#pragma once

#include "render/context.h"

// Draw iteration (main thread): prepares, then draws one frame per call. Returns 0
// when it only waited, else the number of streams executed in catch-up mode.
void draw_init(render_context *ctx, const char *game_directory);
int draw_iteration(render_context *ctx);

// Executes one frame stream. catch_up: an older frame that will not be presented
// (screen-only passes are skipped); redraw: the frame was executed before (one-shot
// records are skipped). Returns 0 when the stream stopped at an unknown top-level
// code (no letterbox bars), else 1.
int execute_frame_stream(render_context *ctx, threadstream *s, int catch_up, int redraw);

// Polls every pending window-system event into a fresh event stream, reacting to
// the few the renderer handles itself, and queues it (or releases it when empty).
void draw_poll_events(render_context *ctx);

// Accessibility hooks of the platform layer: this platform has no accessibility
// output, so they do nothing and report nothing.
extern "C" void draw_a11y_begin(void);
extern "C" void draw_a11y_queue(const char *id, const char *text, const char *trait,
                                const char *notification_target, float x, float y, float w, float h);
extern "C" void draw_a11y_end(void);
extern "C" int draw_a11y_get_activation(void);
extern "C" int draw_a11y_get_escape(void);
extern "C" int draw_a11y_get_magic_tap(void);
extern "C" int is_a11y_enabled(void);
