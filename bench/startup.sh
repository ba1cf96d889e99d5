#!/usr/bin/env bash
# The start-up benchmark in one command: builds korvane in build/ (or the directory
# given with --build), then times exec -> first frame presented -> second frame ->
# exit for korvane and the peer engine in alternating pairs on one fresh Xvfb
# display and prints medians, ratios and korvane's split by phase. Options go to
# bench/startup.py (--pairs 21 --korvane-set NAME VALUE --verbose ...).
# The peer engine comes with scripts/install-deps.sh --bench.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/support/build_option.sh" "$@"
cmake --build "$build" --target korvane -j2 >/dev/null
exec xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" \
  python3 "$here/startup.py" --build "$build" "${args[@]}"
