# Sourced by the benchmark scripts with their arguments: sets $root, $build (the
# directory given with --build, or build/ of the tree) and $args (every argument,
# --build included, for the Python driver), and configures $build if it never was.
root="$(dirname "$here")"
build="$root/build"
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="$(realpath "$2")"; args+=("$1" "$build"); shift 2 ;;
    *) args+=("$1"); shift ;;
  esac
done
[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
