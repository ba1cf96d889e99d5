#!/usr/bin/env bash
# Ships a game in one command:
#   scripts/package.sh GAME_DIR [OUT_DIR]        (OUT_DIR defaults to dist/)
# makes OUT_DIR/<gameid>-<version>-linux-x86_64/ and a .tar.gz of it, holding
#   <gameid>    the engine, stripped, with the game appended as a ZIP archive
#               (production marker set, so saves go to the player's data
#               directory; the engine's font unless the game has a font.ttf),
#               looking for its libraries in lib/ beside itself first;
#   lib/        every shared library it needs (found with ldd, plus the ones
#               the engine loads at run time) but the C runtime and the
#               desktop's display, graphics and sound client libraries, with
#               what those link (see step 3);
#   licenses/   the copyright files of the packages those libraries come from.
# The engine is build/korvane (built first when missing), or $KORVANE_ENGINE.
#   scripts/package.sh --system-packages
# prints the Debian packages of the libraries left to the player's system.
#   scripts/package.sh --web GAME_DIR [OUT_DIR]
# makes a page any static web server can serve: OUT_DIR (default
# dist/<gameid>-<version>-web/) holds index.html, the web engine (korvane.js,
# korvane.wasm; build-web/ or $KORVANE_WEB_BUILD, brought up to date first,
# or $KORVANE_WEB_ENGINE's folder as it is), the game's files (game.data, unpacked by game.data.js; production
# marker set, the engine's font unless the game has a font.ttf) and licenses/;
# OUT_DIR.zip beside it holds the same, for hosts that take a ZIP.
set -euo pipefail

usage() {
  echo "usage: scripts/package.sh GAME_DIR [OUT_DIR]" >&2
  echo "       scripts/package.sh --web GAME_DIR [OUT_DIR]" >&2
  echo "       scripts/package.sh --system-packages" >&2
  exit 2
}
fail() {
  echo "package: $*" >&2
  exit 1
}

# The file the dynamic loader would open for a soname here; empty when none.
# awk reads to the end: leaving early would kill ldconfig with SIGPIPE, which
# pipefail turns into a failure of the whole script.
installed_library() {
  ldconfig -p | awk -v n="$1" '!found && $1 == n && $NF ~ /^\// { print $NF; found = 1 }'
}

# The Debian package that installed a library file. dpkg knows the path its
# package shipped, which on a merged-/usr system may differ from the one ldd
# or readlink answer (/lib/... against /usr/lib/...): each spelling is tried.
package_of() {
  local given real candidate spelling package
  given=$1
  real=$(readlink -f "$given")
  for candidate in "$given" "$real"; do
    for spelling in "$candidate" "${candidate#/usr}" "/usr$candidate"; do
      package=$(dpkg-query -S "$spelling" 2>/dev/null | awk -F': ' 'NR == 1 { sub(/:.*/, "", $1); print $1 }' || true)
      if [ -n "$package" ]; then
        echo "$package"
        return
      fi
    done
  done
}

# The display, graphics and sound client libraries left to the player's system
# (see step 3).
system_libraries="libX11.so.6 libX11-xcb.so.1 libxcb.so.1 libGL.so.1 libEGL.so.1 libGLX_mesa.so.0 libEGL_mesa.so.0
  libgbm.so.1 libdrm.so.2 libwayland-client.so.0 libwayland-cursor.so.0 libwayland-egl.so.1
  libasound.so.2 libpulse.so.0"

# --system-packages: the Debian packages that hold those libraries here, one a
# line; what a player's machine must have (besides the base system).
if [ "${1:-}" = "--system-packages" ] && [ $# -eq 1 ]; then
  for name in $system_libraries; do
    path=$(installed_library "$name")
    [ -n "$path" ] || fail "$name is not installed here"
    package=$(package_of "$path")
    [ -n "$package" ] || fail "no Debian package holds $path"
    echo "$package"
  done | sort -u
  exit 0
fi

web=0
if [ "${1:-}" = "--web" ]; then
  web=1
  shift
fi
[ $# -ge 1 ] && [ $# -le 2 ] || usage
[ "${1#-}" = "$1" ] || usage
root=$(cd "$(dirname "$0")/.." && pwd)
game=$1
out=${2:-dist}

[ -f "$game/app/main.rb" ] || [ -f "$game/app/main.rbc" ] || fail "$game has no app/main.rb: is it a game directory?"
metadata="$game/metadata/game_metadata.txt"
[ -f "$metadata" ] || fail "$game has no metadata/game_metadata.txt"
tools="zip strip patchelf ldd"
installer="scripts/install-deps.sh"
if [ "$web" -eq 1 ]; then
  tools="zip emcc em-config python3"
  installer="scripts/install-deps.sh --web"
fi
for tool in $tools; do
  command -v "$tool" >/dev/null 2>&1 || fail "$tool is missing ($installer installs it)"
done

# A metadata value: the last "key=value" line for it, comments and spaces ignored.
meta() {
  sed -n -e 's/\r$//' -e "s/^[[:space:]]*$1[[:space:]]*=[[:space:]]*//p" "$metadata" | tail -n 1 |
    sed 's/[[:space:]]*$//'
}
gameid=$(meta gameid)
version=$(meta version)
[ -n "$gameid" ] || fail "metadata/game_metadata.txt has no gameid"
case "$gameid" in
  *[!A-Za-z0-9_.-]*) fail "the gameid '$gameid' must be letters, digits, '.', '-' or '_'" ;;
esac
version=${version:-1.0}
case "$version" in
  *[!A-Za-z0-9_.-]*) fail "the version '$version' must be letters, digits, '.', '-' or '_'" ;;
esac

# The game's files as they ship: copied without the directories its metadata
# names in ignore_directories (at any depth) and version-control folders, with
# the production marker set (saves go to the player's own place).
stage_game() { # <destination>
  mkdir "$1"
  (cd "$game" && tar -cf - .) | (cd "$1" && tar -xf -)
  local ignored name
  ignored=$(meta ignore_directories | tr ',' '\n')
  for name in .git .svn .hg $ignored; do
    name=$(printf '%s' "$name" | sed 's/^[[:space:]]*//; s/[[:space:]]*$//; s:/*$::')
    [ -n "$name" ] || continue
    find "$1" -depth -type d -name "$name" -exec rm -rf {} +
  done
  touch "$1/metadata/korvane_production_build"
}

if [ "$web" -eq 1 ]; then
  # The web engine is the same for every game: built once into build-web/.
  engine_dir=${KORVANE_WEB_ENGINE:+$(dirname "$KORVANE_WEB_ENGINE")}
  engine_dir=${engine_dir:-${KORVANE_WEB_BUILD:-$root/build-web}}
  if [ -z "${KORVANE_WEB_ENGINE:-}" ]; then
    # The build's own logs stay inside its folder.
    mkdir -p "$engine_dir"
    if [ ! -f "$engine_dir/build.ninja" ] && [ ! -f "$engine_dir/Makefile" ]; then
      echo "Building the web engine first (its libraries come from Debian's source; a first build takes a while)."
      generator=()
      command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
      emcmake cmake -S "$root" -B "$engine_dir" "${generator[@]}" -DKORVANE_WEB=ON -DCMAKE_BUILD_TYPE=Release \
        >"$engine_dir/package-configure.log" 2>&1 || { tail -n 30 "$engine_dir/package-configure.log" >&2; fail "configuring the web engine failed (log: $engine_dir/package-configure.log)"; }
    fi
    # Brought up to date on every run: a changed engine source rebuilds.
    nice cmake --build "$engine_dir" -j"${KORVANE_JOBS:-2}" --target korvane korvane_assets >"$engine_dir/package-build.log" 2>&1 ||
      { tail -n 30 "$engine_dir/package-build.log" >&2; fail "building the web engine failed (log: $engine_dir/package-build.log)"; }
  fi
  for file in korvane.js korvane.wasm font.ttf web-libraries.txt; do
    [ -f "$engine_dir/$file" ] || fail "no $file in $engine_dir: is it a web engine build?"
  done

  dest=${2:-dist/$gameid-$version-web}
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  # The page's file system: the game as mygame/ (found as the native engine
  # finds a game beside it) and the engine's font beside it.
  mkdir "$work/root"
  stage_game "$work/root/mygame"
  cp "$engine_dir/font.ttf" "$work/root/font.ttf"

  rm -rf "$dest" "$dest.zip"
  mkdir -p "$dest/licenses"
  python3 "$(em-config EMSCRIPTEN_ROOT)/tools/file_packager.py" "$dest/game.data" --preload "$work/root@/" \
    --js-output="$dest/game.data.js" --no-node >"$work/packager.log" 2>&1 ||
    { cat "$work/packager.log" >&2; fail "packing the game's files failed"; }
  cp "$engine_dir/korvane.js" "$engine_dir/korvane.wasm" "$dest/"
  # The page's title is the game's, as text: HTML's special characters escaped.
  title=$(meta gametitle)
  title=${title:-$gameid}
  title=$(printf '%s' "$title" | sed -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/>/\&gt;/g' -e 's/"/\&quot;/g')
  title_sed=$(printf '%s' "$title" | sed -e 's/[\/&|]/\\&/g')
  sed -e "s|@TITLE@|$title_sed|g" -e "s|@GAME_ID@|$gameid|g" "$root/web/index.html" >"$dest/index.html"

  # Licences: each library's copyright file from its Debian source, the
  # toolchain's runtime, the font's.
  cache=${KORVANE_DEPS_CACHE:-$HOME/.cache/korvane-deps}
  while read -r prefix; do
    [ -n "$prefix" ] || continue
    source=$(sed -n 's/^source: //p' "$prefix/korvane-build.txt" 2>/dev/null | tr ' ' '_')
    [ -n "$source" ] && [ -f "$cache/src/$source/debian/copyright" ] ||
      fail "no copyright file for the web library in $prefix: a library cannot be shipped without its licence"
    cp "$cache/src/$source/debian/copyright" "$dest/licenses/${source%%_*}.copyright"
  done <"$engine_dir/web-libraries.txt"
  [ -f /usr/share/doc/emscripten/copyright ] && cp /usr/share/doc/emscripten/copyright "$dest/licenses/emscripten.copyright"
  [ -f "$root/licenses/font.md" ] && [ ! -f "$game/font.ttf" ] && cp "$root/licenses/font.md" "$dest/licenses/font.md"

  (cd "$dest" && zip -q -r -X "$(cd .. && pwd)/$(basename "$dest").zip" .)
  echo "Packaged $game for the web as $dest/ and $dest.zip."
  echo "Upload the folder's files (or the ZIP) to a static web host; to try it here: python3 -m http.server -d $dest"
  exit 0
fi

engine=${KORVANE_ENGINE:-$root/build/korvane}
if [ -z "${KORVANE_ENGINE:-}" ] && [ ! -x "$engine" ]; then
  echo "Building the engine first."
  cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_TESTS=OFF >/dev/null
  cmake --build "$root/build" -j"$(nproc 2>/dev/null || echo 2)" --target korvane
fi
[ -x "$engine" ] || fail "no engine at $engine"
font="$(dirname "$engine")/font.ttf"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# 1. The game's files (stage_game above).
stage_game "$work/game"
if [ ! -f "$work/game/font.ttf" ]; then
  [ -f "$font" ] || fail "no font.ttf beside $engine and none in the game"
  cp "$font" "$work/game/font.ttf"
fi
# The archive is made as a file of its own: zip writing into a file opened for
# appending would record wrong offsets.
(cd "$work/game" && zip -q -r -X "$work/game.zip" .)

# 2. The executable: stripped and given its run path before the archive is
# appended (both rewrite the file and would destroy an archive at its end).
# DT_RPATH, not DT_RUNPATH: it also applies to the libraries those libraries
# need and to the ones the engine opens at run time.
cp "$engine" "$work/engine"
strip "$work/engine"
patchelf --force-rpath --set-rpath '$ORIGIN/lib' "$work/engine"

# 3. The libraries. Left to the player's system: the C and C++ runtime, and
# the display, graphics and sound client libraries every desktop has, which
# must match the machine's servers and drivers (system_libraries above),
# together with every library those link themselves: a process holds one copy
# of a library, so a copy in lib/ would replace the system's for them too, and
# an older copy there could lack what a newer system needs. Everything else
# the engine links or loads while it runs goes into lib/.
c_runtime='^(linux-vdso|ld-linux-x86-64|libc|libm|libdl|libpthread|librt|libresolv|libutil|libanl|libgcc_s|libstdc\+\+)\.so'
# Opened by the engine while it runs, so ldd cannot see them. libcurl stays with
# the system (it brings its own TLS stack, which should get the system's
# security updates); without it HTTP requests fail and the game runs on.
runtime_loaded="libonig.so.5"

libs="$work/libs.txt"      # "soname path" of everything the engine may load
system="$work/system.txt"  # the sonames left to the system
: > "$libs"
: > "$system"
collect() { # the "soname path" pairs ldd finds for an object
  ldd "$1" | awk '$2 == "=>" && $3 ~ /^\// { print $1, $3 }'
}
collect "$work/engine" >> "$libs"
for name in $runtime_loaded; do
  path=$(installed_library "$name")
  if [ -z "$path" ]; then
    echo "package: warning: $name is not installed here; the game will look for it on the player's machine" >&2
    continue
  fi
  echo "$name $path" >> "$libs"
  collect "$path" >> "$libs"
done
for name in $system_libraries; do
  echo "$name" >> "$system"
  path=$(installed_library "$name")
  [ -z "$path" ] || collect "$path" | cut -d' ' -f1 >> "$system"
done

name="$gameid-$version-linux-x86_64"
dest="$out/$name"
rm -rf "$dest" "$out/$name.tar.gz"
mkdir -p "$dest/lib" "$dest/licenses"
sort -u "$libs" | while read -r soname path; do
  if [[ $soname =~ $c_runtime ]] || grep -qxF "$soname" "$system"; then
    continue
  fi
  cp -L "$path" "$dest/lib/$soname"
  # The package's copyright file travels with its library.
  package=$(package_of "$path")
  [ -n "$package" ] && [ -f "/usr/share/doc/$package/copyright" ] ||
    fail "no copyright file found for $soname ($path): a library cannot be shipped without its licence"
  cp "/usr/share/doc/$package/copyright" "$dest/licenses/$package.copyright"
done
if [ -f "$root/licenses/font.md" ] && [ ! -f "$game/font.ttf" ]; then
  cp "$root/licenses/font.md" "$dest/licenses/font.md"
fi

cat "$work/engine" "$work/game.zip" > "$dest/$gameid"
chmod 755 "$dest/$gameid"
tar -C "$out" -czf "$out/$name.tar.gz" "$name"

echo "Packaged $game as $dest/ ($(ls "$dest/lib" | wc -l) libraries in lib/) and $out/$name.tar.gz."
echo "Players unpack it and run ./$gameid; saves go to \$XDG_DATA_HOME (~/.local/share)/<devtitle>/<gametitle>/."
