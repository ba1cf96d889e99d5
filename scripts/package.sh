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
set -euo pipefail

usage() {
  echo "usage: scripts/package.sh GAME_DIR [OUT_DIR]" >&2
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

[ $# -ge 1 ] && [ $# -le 2 ] || usage
[ "${1#-}" = "$1" ] || usage
root=$(cd "$(dirname "$0")/.." && pwd)
game=$1
out=${2:-dist}

[ -f "$game/app/main.rb" ] || [ -f "$game/app/main.rbc" ] || fail "$game has no app/main.rb: is it a game directory?"
metadata="$game/metadata/game_metadata.txt"
[ -f "$metadata" ] || fail "$game has no metadata/game_metadata.txt"
for tool in zip strip patchelf ldd; do
  command -v "$tool" >/dev/null 2>&1 || fail "$tool is missing (scripts/install-deps.sh installs it)"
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

# 1. The game's files, without the directories its metadata names in
# ignore_directories (at any depth) and without version-control folders.
mkdir "$work/game"
(cd "$game" && tar -cf - .) | (cd "$work/game" && tar -xf -)
ignored=$(meta ignore_directories | tr ',' '\n')
for name in .git .svn .hg $ignored; do
  name=$(printf '%s' "$name" | sed 's/^[[:space:]]*//; s/[[:space:]]*$//; s:/*$::')
  [ -n "$name" ] || continue
  find "$work/game" -depth -type d -name "$name" -exec rm -rf {} +
done
touch "$work/game/metadata/korvane_production_build"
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
