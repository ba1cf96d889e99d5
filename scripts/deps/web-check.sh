#!/usr/bin/env bash
# Builds every web library with scripts/deps/build.sh (cached), links them into
# the small program scripts/deps/web-check/check.c and runs it twice: under node
# (no canvas: SDL without video) and in headless Chromium (SDL with a canvas).
# Prints each library's result and exits non-zero if any library failed to
# build, link or run. The output goes to a temporary folder, or to $1.
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
out=${1:-$(mktemp -d)}
mkdir -p "$out"
status=0

declare -A prefix=()
for package in libsdl2 mruby libphysfs expat libonig mpg123; do
  start=$(date +%s)
  if p=$("$here/build.sh" "$package" web | tail -n 1) && [ -d "$p" ]; then
    prefix[$package]=$p
    echo "built $package ($(( $(date +%s) - start )) s): $p"
  else
    echo "FAILED to build $package for the web"
    status=1
  fi
done
[ -n "${prefix[libsdl2]:-}" ] && [ -n "${prefix[mruby]:-}" ] || { echo "SDL and mruby are needed for the check"; exit 1; }

flags=(-O1 -I"${prefix[libsdl2]}/include/SDL2" -I"${prefix[mruby]}/include")
libs=("${prefix[libsdl2]}/lib/libSDL2.a" "${prefix[mruby]}/lib/libmruby.a")
add() { # <package> <define> <library file>
  [ -n "${prefix[$1]:-}" ] || return 0
  flags+=(-D"$2" -I"${prefix[$1]}/include")
  libs+=("${prefix[$1]}/lib/$3")
}
add libphysfs HAVE_PHYSFS libphysfs.a
add expat HAVE_EXPAT libexpat.a
add libonig HAVE_ONIG libonig.a
add mpg123 HAVE_MPG123 libmpg123.a

# Under node: the program runs as a script of its own. The module is inside the
# script (emscripten 3.1.6 would fetch a separate .wasm by path, which node's
# fetch refuses).
emcc "${flags[@]}" "$here/web-check/check.c" "${libs[@]}" -lopenal -sENVIRONMENT=node -sEXIT_RUNTIME=1 -sSINGLE_FILE=1 \
  -o "$out/check-node.js" || { echo "FAILED to link the check for node"; exit 1; }
echo "== node"
node "$out/check-node.js" | tee "$out/node.txt"
grep -q "web-check done: 0 failed" "$out/node.txt" || status=1

# In a browser: one HTML file with the program inside (no server needed). The
# HTML is not minified: Debian's emscripten calls its minifier wrongly.
emcc "${flags[@]}" "$here/web-check/check.c" "${libs[@]}" -lopenal -sSINGLE_FILE=1 -sEXIT_RUNTIME=1 -sMINIFY_HTML=0 \
  --shell-file "$here/web-check/shell.html" -o "$out/check.html" || { echo "FAILED to link the check for the browser"; exit 1; }
if command -v chromium >/dev/null; then
  echo "== chromium"
  profile=$(mktemp -d)
  # The program's lines reach the browser's console (see web-check/shell.html),
  # which Chromium logs to stderr.
  timeout 120 chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync --user-data-dir="$profile" \
    --enable-logging=stderr --v=0 --virtual-time-budget=30000 --dump-dom "file://$out/check.html" 2>&1 >/dev/null |
    sed -n 's/.*:CONSOLE:[0-9]*\] "\(.*\)", source: .*/\1/p' | grep -E '^(check |web-check done)' | tee "$out/chromium.txt"
  rm -rf "$profile"
  grep -q "web-check done: 0 failed" "$out/chromium.txt" || status=1
else
  echo "chromium is not installed: the browser check was skipped"
fi
exit $status
