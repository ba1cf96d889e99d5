#!/usr/bin/env bash
# Ships a game in one command:
#   scripts/package.sh GAME_DIR [OUT_DIR]        (OUT_DIR defaults to dist/)
# makes OUT_DIR/<gameid>-<version>-linux-x86_64/ and a .tar.gz of it, holding
#   <gameid>    the engine, stripped, with the game appended as a ZIP archive
#               (production marker set, so saves go to the player's data
#               directory; the engine's font unless the game has a font.ttf),
#               looking for its libraries in lib/ beside itself first;
#   lib/        the shared libraries it needs that a desktop Linux may lack
#               (found with ldd, plus the ones the engine loads at run time);
#   licenses/   the copyright files of the packages those libraries come from.
# The engine is build/korvane (built first when missing), or $KORVANE_ENGINE.
set -euo pipefail

usage() {
  echo "usage: scripts/package.sh GAME_DIR [OUT_DIR]" >&2
  exit 2
}
[ $# -ge 1 ] && [ $# -le 2 ] || usage
root=$(cd "$(dirname "$0")/.." && pwd)
game=$1
out=${2:-dist}

fail() {
  echo "package: $*" >&2
  exit 1
}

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

# 3. The libraries. Left to the system: the C and C++ runtime, and the display,
# graphics and sound stacks with their own dependencies; every desktop has them
# and they must match the machine's drivers and servers.
base_system='^(linux-vdso|ld-linux|libc|libm|libdl|libpthread|librt|libresolv|libutil|libanl|libgcc_s|libstdc\+\+)\.so'
base_system+='|^lib(X[a-zA-Z0-9-]*|xcb[a-z0-9-]*|xkbcommon[a-z-]*|wayland-[a-z]*|decor-[0-9]*|GL[a-zA-Z]*|EGL|OpenGL|drm|gbm|vulkan)\.so'
base_system+='|^lib(asound|pulse|pulse-simple|pulsecommon-[0-9.]*|sndio|jack|pipewire-[0-9.]*)\.so'
base_system+='|^lib(dbus-1|systemd|udev|cap|gcrypt|gpg-error|lzma|zstd|lz4|z|bz2|ffi|bsd|md|selinux|pcre2?-?[0-9]*|uuid|blkid|mount)\.so'
base_system+='|^lib(sndfile|FLAC|vorbis|vorbisenc|ogg|opus|mp3lame|asyncns)\.so'
# Opened by the engine while it runs, so ldd cannot see them. libcurl stays with
# the system (it brings its own TLS stack, which should get the system's
# security updates); without it HTTP requests fail and the game runs on.
runtime_loaded="libonig.so.5"

libs="$work/libs.txt"
: > "$libs"
collect() { # the "name path" pairs ldd finds for an object
  ldd "$1" | awk '$2 == "=>" && $3 ~ /^\// { print $1, $3 }' >> "$libs"
}
collect "$work/engine"
for name in $runtime_loaded; do
  # awk reads to the end: leaving early would kill ldconfig with SIGPIPE, which
  # pipefail turns into a failure of the whole script.
  path=$(ldconfig -p | awk -v n="$name" '!found && $1 == n && $NF ~ /^\// { print $NF; found = 1 }')
  if [ -z "$path" ]; then
    echo "package: warning: $name is not installed here; the game will look for it on the player's machine" >&2
    continue
  fi
  echo "$name $path" >> "$libs"
  collect "$path"
done

name="$gameid-$version-linux-x86_64"
dest="$out/$name"
rm -rf "$dest" "$out/$name.tar.gz"
mkdir -p "$dest/lib" "$dest/licenses"
sort -u "$libs" | while read -r soname path; do
  if [[ $soname =~ $base_system ]]; then
    continue
  fi
  cp -L "$path" "$dest/lib/$soname"
  # The package's copyright file travels with its library.
  package=$(dpkg-query -S "$(readlink -f "$path")" 2>/dev/null | head -n 1 | cut -d: -f1 || true)
  if [ -n "$package" ] && [ -f "/usr/share/doc/$package/copyright" ]; then
    cp "/usr/share/doc/$package/copyright" "$dest/licenses/$package.copyright"
  fi
done
if [ -f "$root/licenses/font.md" ] && [ ! -f "$game/font.ttf" ]; then
  cp "$root/licenses/font.md" "$dest/licenses/font.md"
fi

cat "$work/engine" "$work/game.zip" > "$dest/$gameid"
chmod 755 "$dest/$gameid"
tar -C "$out" -czf "$out/$name.tar.gz" "$name"

echo "Packaged $game as $dest/ ($(ls "$dest/lib" | wc -l) libraries in lib/) and $out/$name.tar.gz."
echo "Players unpack it and run ./$gameid; saves go to \$XDG_DATA_HOME (~/.local/share)/<devtitle>/<gametitle>/."
