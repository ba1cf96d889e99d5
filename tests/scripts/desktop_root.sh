#!/usr/bin/env bash
# A new player's machine for the packaging test: a minimal Debian 12 root
# (debootstrap's minbase) plus only the display, graphics and sound client
# libraries a desktop has, which scripts/package.sh leaves to the system
# (its --system-packages). Made once and kept in the cache directory under a
# name derived from what was installed; later calls answer at once.
#   tests/scripts/desktop_root.sh CACHE_DIR
# Prints the root's path. Exit status 77 when the Debian archive cannot be
# reached (nothing to test against), 1 on any other failure (reason on stderr).
# Needs root, as debootstrap does.
set -euo pipefail

[ $# -eq 1 ] || { echo "usage: desktop_root.sh CACHE_DIR" >&2; exit 2; }
cache=$1
here=$(cd "$(dirname "$0")" && pwd)
suite=bookworm
# Long enough for a slow mirror, short enough for CI to get an answer.
build_timeout=${KORVANE_DESKTOP_ROOT_TIMEOUT:-1500}

fail() {
  echo "desktop_root: $*" >&2
  exit 1
}

[ "$(id -u)" -eq 0 ] || fail "debootstrap needs root"
command -v debootstrap >/dev/null || fail "debootstrap is missing (scripts/install-deps.sh --test installs it)"
packages=$("$here/../../scripts/package.sh" --system-packages | tr '\n' ',' | sed 's/,$//')
[ -n "$packages" ] || fail "scripts/package.sh --system-packages named no packages"

# $KORVANE_DEBIAN_MIRROR, else the archive this machine's apt uses, else
# Debian's own.
mirror=$(sed -n 's/^URIs:[[:space:]]*//p' /etc/apt/sources.list.d/debian.sources 2>/dev/null |
  grep -v security | awk 'NR == 1 { print $1 }' || true)
mirror=${KORVANE_DEBIAN_MIRROR:-${mirror:-http://deb.debian.org/debian}}

key=$(printf '%s\n' "$suite" minbase "$(dpkg --print-architecture)" "$packages" | sha256sum | cut -c1-16)
root="$cache/desktop-$suite-$key"
mkdir -p "$cache"
exec 9>"$root.lock"
flock 9  # one build at a time; the others wait and then find it made
if [ -f "$root/.korvane-complete" ]; then
  echo "$root"
  exit 0
fi

# Unreachable archive: skip. Reachable but debootstrap fails: a real failure.
if ! timeout 60 wget -q -O /dev/null "$mirror/dists/$suite/Release"; then
  echo "desktop_root: the Debian archive $mirror cannot be reached" >&2
  exit 77
fi

rm -rf "$root.partial"
log="$cache/desktop-$suite-$key.log"
if ! timeout "$build_timeout" debootstrap --variant=minbase --include="$packages" "$suite" "$root.partial" \
  "$mirror" > "$log" 2>&1; then
  rm -rf "$root.partial"
  tail -n 20 "$log" >&2
  fail "debootstrap failed or took longer than $build_timeout s (whole log: $log)"
fi
# Downloaded packages are not needed to run anything.
rm -rf "$root.partial/var/cache/apt/archives/"*.deb
printf '%s\n' "$packages" > "$root.partial/.korvane-complete"
rm -rf "$root"
mv "$root.partial" "$root"
echo "$root"
