#!/usr/bin/env bash
# Builds a library from Debian's source package, our way, into a cache outside
# the source tree, and prints the install prefix (include/, lib/, bin/) as the
# last line of its output:
#
#   scripts/deps/build.sh <package> <native|web>     build if needed, print the prefix
#   scripts/deps/build.sh --prefix <package> <target>  print where it goes, build nothing
#
# <package> names a recipe in scripts/deps/recipes/ (the Debian source package's
# name). The cache is ${KORVANE_DEPS_CACHE:-$HOME/.cache/korvane-deps}:
#   src/<source>_<version>/                     unpacked source, Debian's patches applied
#   <target>/<package>_<version>-<key>/         the installed build; <key> is a hash of
#                                               the recipe, lib.sh, the files the recipe
#                                               names (our configuration), the compiler
#                                               and the prefixes of what it builds on
#   logs/<package>-<target>-<key>.log           the build's output
# A prefix that exists is complete: builds happen in tmp/ and are renamed into
# place, under a lock per package and target, so concurrent runs wait for each
# other instead of building twice, and a warm cache costs a look-up only.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
cache=${KORVANE_DEPS_CACHE:-$HOME/.cache/korvane-deps}
jobs=${KORVANE_DEPS_JOBS:-2}

say() { echo "korvane-deps: $*" >&2; }
die() { say "$*"; exit 1; }

prefix_only=0
if [ "${1:-}" = "--prefix" ]; then prefix_only=1; shift; fi
[ $# -eq 2 ] || die "usage: scripts/deps/build.sh [--prefix] <package> <native|web>"
package=$1
target=$2
case "$target" in native|web) ;; *) die "unknown target '$target' (native or web)" ;; esac
recipe=$here/recipes/$package.sh
[ -f "$recipe" ] || die "no recipe for '$package' (scripts/deps/recipes/)"

# The toolchain's flags come from the recipes alone: a CC or CFLAGS of the
# caller's shell must not change a build that the cache key does not describe.
unset CC CXX CFLAGS CXXFLAGS CPPFLAGS LDFLAGS MAKEFLAGS MRUBY_CONFIG MRUBY_BUILD_DIR

# What a recipe may set and define (see recipes/*.sh):
source_package=$package   # Debian's source package
inputs=()                 # files of this tree the build reads (our configuration)
depends=()                # other recipes this one builds on: <package> for the same
                          # target, <package>:<target> for another
source "$here/lib.sh"
source "$recipe"
declare -F "build_$target" >/dev/null || die "the recipe '$package' has no $target build"

# The version: the newest that apt's local lists name (no network), unless
# its files could not be had from this machine's archive (a failed fetch leaves
# src/<source>_<version>.unavailable in the cache), then the next newest.
choose_version() {
  local v
  version=""
  while read -r v; do
    if [ -f "$cache/src/${source_package}_$v/.korvane-complete" ] ||
       [ ! -f "$cache/src/${source_package}_$v.unavailable" ]; then
      version=$v
      return 0
    fi
  done < <(apt-cache showsrc "$source_package" 2>/dev/null | sed -n 's/^Version: //p' | sort -urV)
  die "no source of '$source_package' can be fetched: apt's lists name none (scripts/install-deps.sh adds the deb-src entry) or every fetch failed (the cache's src/*.unavailable say why; delete them to try again)"
}

# The version apt-get source would fetch for an argument (pkg=version or
# pkg/suite), from the local lists.
apt_version() {
  apt-get source --print-uris -qq "$1" 2>/dev/null |
    awk '$2 ~ /\.dsc$/ { v = $2; sub(/\.dsc$/, "", v); sub(/^[^_]*_/, "", v); print v; exit }'
}

# The source, fetched once per version and shared by every target and key. A
# version can sit in several suites of the archive, and a mirror may serve all
# its files from only one of them: each is tried.
fetch_source() {
  local work=$1 unpacked spec suite
  exec 8>"$cache/locks/src-$source_package.lock"
  flock 8
  # Another run may have failed to fetch this version while this one waited.
  if [ -f "$cache/src/${source_package}_$version.unavailable" ]; then
    exec 8>&-
    return 1
  fi
  if [ ! -f "$src/.korvane-complete" ]; then
    local specs=("$source_package=$version")
    for suite in $(sed -n 's/^Suites://p' /etc/apt/sources.list.d/korvane-src.sources 2>/dev/null); do
      [ "$(apt_version "$source_package/$suite")" = "$version" ] && specs+=("$source_package/$suite")
    done
    mkdir -p "$work"
    # apt hands downloads to its own unprivileged user when it may write here.
    chmod 0777 "$work"
    for spec in "${specs[@]}"; do
      say "fetching Debian's source of $source_package $version ($spec)"
      rm -rf "${work:?}"/*
      if (cd "$work" && apt-get source -qq "$spec" >>"$work/../fetch.log" 2>&1); then
        unpacked=$(find "$work" -mindepth 1 -maxdepth 1 -type d | sed -n 1p)
        [ -n "$unpacked" ] || die "apt-get source $spec gave no source tree"
        touch "$unpacked/.korvane-complete"
        rm -rf "$src"
        mv -T "$unpacked" "$src"
        exec 8>&-
        return 0
      fi
    done
    grep -E '^E:' "$work/../fetch.log" >&2 || cat "$work/../fetch.log" >&2
    cp "$work/../fetch.log" "$cache/src/${source_package}_$version.unavailable"
    exec 8>&-
    return 1
  fi
  exec 8>&-
}

mkdir -p "$cache/locks" "$cache/tmp" "$cache/src" "$cache/logs" "$cache/$target"
work=$(mktemp -d "$cache/tmp/$package-$target-XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 1' INT TERM HUP
while :; do
  choose_version
  src=$cache/src/${source_package}_$version
  [ "$prefix_only" -eq 1 ] || [ -f "$src/.korvane-complete" ] && break
  fetch_source "$work/fetch" && break
  say "$source_package $version cannot be fetched: trying the next version"
done

# The prefixes of the dependencies, built first.
declare -A dep_prefix=()
for dep in "${depends[@]}"; do
  dep_target=$target
  [[ "$dep" == *:* ]] && dep_target=${dep#*:}
  only=()
  [ "$prefix_only" -eq 1 ] && only=(--prefix)
  dep_prefix[$dep]=$("$here/build.sh" "${only[@]}" "${dep%%:*}" "$dep_target" | tail -n 1)
done

# (sed, not head: with pipefail a compiler that is still writing when head
# has had its line fails the pipeline.)
case "$target" in
  native) toolchain="$(cc --version | sed -n 1p); $(c++ --version | sed -n 1p)" ;;
  web) toolchain="$(emcc --version 2>/dev/null | sed -n 1p)" ;;
esac
key=$(
  {
    cat "$here/lib.sh" "$recipe"
    for f in "${inputs[@]}"; do echo "== $f"; cat "$root/$f"; done
    echo "== $target $version $toolchain"
    for dep in "${depends[@]}"; do echo "== $dep ${dep_prefix[$dep]}"; done
  } | sha256sum | cut -c1-12
)
prefix=$cache/$target/${package}_${version}-$key
if [ "$prefix_only" -eq 1 ] || [ -f "$prefix/.korvane-complete" ]; then
  echo "$prefix"
  exit 0
fi

exec 9>"$cache/locks/$package-$target.lock"
if ! flock -n 9; then
  say "waiting for another build of $package ($target)"
  flock 9
fi
if [ -f "$prefix/.korvane-complete" ]; then
  echo "$prefix"
  exit 0
fi

log=$cache/logs/$package-$target-$key.log
say "building $package $version for $target (log: $log)"
start=$(date +%s)
stage=$work/stage
mkdir -p "$work/build" "$stage"
# A recipe builds out of $src (which it must not change) in $work/build and
# installs below $stage$prefix (DESTDIR style: paths inside the files name the
# final prefix).
# The recipe runs in a subshell of its own so that errexit holds inside it.
set +e
(
  set -e
  cd "$work/build"
  "build_$target" "$src" "$work/build" "$prefix" "$stage$prefix"
) >"$log" 2>&1
status=$?
set -e
if [ "$status" -ne 0 ]; then
  tail -n 40 "$log" >&2
  die "building $package for $target failed (whole log: $log)"
fi
[ -d "$stage$prefix" ] || die "the recipe '$package' installed nothing"
{
  echo "package: $package"
  echo "source: $source_package $version"
  echo "target: $target"
  echo "toolchain: $toolchain"
  for dep in "${depends[@]}"; do echo "depends: ${dep_prefix[$dep]}"; done
  echo "seconds: $(( $(date +%s) - start ))"
} >"$stage$prefix/korvane-build.txt"
touch "$stage$prefix/.korvane-complete"
rm -rf "$prefix"
mv -T "$stage$prefix" "$prefix"
say "built $package for $target in $(( $(date +%s) - start )) s"
echo "$prefix"
