#!/usr/bin/env bash
# The frame benchmarks in one command: builds korvane and the plain SDL loop in
# build/ (or the directory given with --build), then runs korvane's bunnymark, the
# peer engine's version and the SDL loop on one fresh Xvfb display, on the default
# renderer and with SDL_RENDER_DRIVER=software, counts GL draw calls with apitrace,
# and prints the table. Options go to bench/sprites.py (--scene sprites|mixed|tiles|
# labels --sizes 1000,5000 --frames 300 --no-bisect --draw-calls 0 --verbose ...).
# The peer engine and apitrace come with scripts/install-deps.sh --bench.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/support/build_option.sh" "$@"
cmake --build "$build" --target korvane bench_bunnymark_sdl -j2 >/dev/null
exec xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" \
  python3 "$here/sprites.py" --build "$build" "${args[@]}"
