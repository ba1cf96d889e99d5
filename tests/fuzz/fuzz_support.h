// What the fuzz targets share: a private temporary directory (removed at exit),
// a silent log whose entries are dropped after every input, PhysicsFS over that
// directory, and the whole engine started in-process over a small game there
// (offscreen window, software renderer, the real framework and runtime).
// Each target calls the set-up it needs once, from its first input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct game_context;

namespace fuzz {

// The target's own directory under $TMPDIR, made on first use.
const std::string &temp_dir();
// Writes bytes to a file below temp_dir() (parent directories made); aborts on
// failure, which is a broken harness rather than a finding.
void write_file(std::string_view relative, const void *data, size_t size);

// Log set up with nothing printed, nothing kept.
void quiet_log();
// Drops the log entries collected since the last call (the engine publishes them
// once per tick; targets that never tick must not let them pile up).
void drain_log();

// PhysicsFS with temp_dir() searched and as the write directory.
void mount_temp_dir();

// engine_startup over a game in temp_dir() with this app/main.rb, the metadata
// and the fallback font; the render context is the_render_context and the
// interpreter game.mrb. The sanitizers' crash handlers stay in place.
game_context &start_engine(const char *main_rb);

// The bytes as text with at most max bytes.
std::string text(const uint8_t *data, size_t size, size_t max = 1 << 20);

}  // namespace fuzz
