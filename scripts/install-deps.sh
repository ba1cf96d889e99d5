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
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
