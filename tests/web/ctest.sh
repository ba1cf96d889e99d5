#!/usr/bin/env bash
# CTest's side of the web tests (label web):
#   ctest.sh engine BUILD_DIR   packages a fixture game with package.sh --web,
#                               which builds the web engine in BUILD_DIR first
#   ctest.sh page BUILD_DIR     the cases of web_test.py in headless Chromium
# Exits 77 (CTest's skip) with the reason when a tool the web build or the
# browser tests need is missing on this machine.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
mode=$1
build=$2

skip() { # <what is missing> <what installs it>
  echo "web tests skipped: $1 ($2)"
  exit 77
}
for tool in emcc em-config emcmake; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool is missing" "scripts/install-deps.sh --web installs it"
done

case "$mode" in
  engine)
    out=$(mktemp -d)
    trap 'rm -rf "$out"' EXIT
    KORVANE_WEB_BUILD=$build "$root/scripts/package.sh" --web "$here/games/scene" "$out/page"
    for file in index.html korvane.js korvane.wasm game.data game.data.js; do
      [ -s "$out/page/$file" ] || { echo "the packaged page has no $file"; exit 1; }
    done
    [ -s "$out/page.zip" ] || { echo "no ZIP beside the packaged page"; exit 1; }
    ;;
  page)
    chromium=${KORVANE_CHROMIUM:-/usr/bin/chromium}
    [ -x "$chromium" ] || skip "chromium is missing" "scripts/install-deps.sh --test installs it"
    # Debian's Python, which has Debian's python3-websocket.
    python=/usr/bin/python3
    [ -x "$python" ] || python=python3
    "$python" -c 'import websocket' 2>/dev/null ||
      skip "python3-websocket is missing" "scripts/install-deps.sh --test installs it"
    [ -f "$build/korvane.js" ] || { echo "no web engine in $build (the test web.engine builds it)"; exit 1; }
    KORVANE_WEB_ENGINE=$build/korvane.js exec "$python" "$here/web_test.py" -v
    ;;
  *)
    echo "usage: ctest.sh engine|page BUILD_DIR" >&2
    exit 2
    ;;
esac
