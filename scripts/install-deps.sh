#!/usr/bin/env bash
# Installs the distribution packages korvane builds, runs and tests with; only what
# is missing is fetched. Needs root (or sudo).
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libsdl2-dev libmruby-dev mruby libphysfs-dev libopenal-dev libstb-dev liblodepng-dev
  libcjson-dev libcurl4-openssl-dev libmpg123-dev libexpat1-dev libonig-dev
  fonts-dejavu-core xvfb xauth python3
  zip patchelf  # scripts/package.sh
  dpkg-dev xz-utils ruby rake bison  # scripts/deps/: apt-get source, unpacking, the interpreter's build
)
if [ "${1:-}" = "--test" ]; then
  # sox and lame make the audio tests' sound files; ruby is the reference
  # interpreter the Ruby-compatibility test compares against; xfonts-base gives
  # Xvfb the core fonts without which SDL cannot show a message box.
  packages+=(libgtest-dev googletest zip xdotool python3 sox lame clang-14 libfuzzer-14-dev openssl ruby xfonts-base)
  # slowhttptest and iproute2 attack the development server with slow clients
  # and from a network namespace of the test's own.
  packages+=(slowhttptest iproute2)
  packages+=(debootstrap)  # the packaging test's new player's desktop (tests/scripts/desktop_root.sh)
  packages+=(libpng-dev)   # the reference decoder the PNG loader is checked against
  # The font tests read an OpenType font with CFF outlines and a font collection.
  packages+=(fonts-cantarell fonts-wqy-microhei)
  # The web tests drive headless Chromium through its DevTools protocol.
  packages+=(chromium python3-websocket)
fi
# The web build's compiler (it compiles offline from its own frozen cache); the
# test command builds the web libraries too.
if [ "${1:-}" = "--web" ] || [ "${1:-}" = "--test" ]; then
  packages+=(emscripten)
fi
# The frame benchmarks (bench/sprites.sh, bench/startup.sh) also run their scenes
# in a peer engine and count GL draw calls with apitrace; the audio benchmark
# compares its decoders with the command-line ones and makes its files with sox
# and lame; the server benchmark loads the development server with ab.
if [ "${1:-}" = "--bench" ]; then
  packages+=(love python3 sox lame mpg123 vorbis-tools apache2-utils apitrace)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

# Debian's source packages (scripts/deps/ builds some libraries from them) need a
# deb-src entry for the archive this machine already uses, in a file of its own.
src_list=/etc/apt/sources.list.d/korvane-src.sources
need_update=0
entries=$("$(dirname "$0")/deps/source-entries.sh")
if [ -n "$entries" ] && [ "$entries" != "$(cat "$src_list" 2>/dev/null)" ]; then
  printf '%s\n' "$entries" | $sudo tee "$src_list" >/dev/null
  need_update=1
fi
# The source indexes arrive with the next update.
if [ -n "$entries" ] && ! compgen -G "/var/lib/apt/lists/*_Sources*" >/dev/null; then
  need_update=1
fi

[ ${#missing[@]} -eq 0 ] && [ "$need_update" -eq 0 ] && exit 0

export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
[ ${#missing[@]} -eq 0 ] || $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
