// Render targets: textures a game's passes draw into, made at their wanted size,
// kept (a saved copy of their pixels rebuilds them after a lost render device) and
// recovered. The draw iteration calls these on the render thread.
#pragma once

#include <SDL.h>

#include "render/context.h"

struct texture_entry;

// The texture of a named render target at its wanted size, (re)made as needed and
// refilled from its saved copy; null (with one warning per target) when it cannot
// be drawn into.
SDL_Texture *targets_prepare(render_context *ctx, texture_entry *entry, int w, int h);
// After a pass drew into a non-transient target: its copy is brought up to date
// (or marked due, where the renderer cannot lose its targets).
void targets_save(render_context *ctx, texture_entry *entry);
// A target's saved copy is read now if it is still due: before its texture goes.
void targets_keep_copy(render_context *ctx, texture_entry *entry);
// Says once per target, until it is made again, why it cannot be drawn into.
void targets_warn(texture_entry *entry, const char *format, ...) SDL_PRINTF_VARARG_FUNC(2);
// A lost render device: every target keeps its copy and lets its texture go, and
// the screenshot canvas goes too; the next pass into a target rebuilds it.
void targets_recover(render_context *ctx);
