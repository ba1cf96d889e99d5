# Helpers the recipes in scripts/deps/recipes/ share; sourced by build.sh, which
# sets $target (native or web), $jobs and $root. Recipes run with the build
# folder as the current directory and their output going to the build's log.

# deps_cmake <src> <prefix> <stage> [cmake options...]
# Configures, builds and installs a CMake project as a static Release build; for
# the web target through emcmake, which points CMake at emscripten's toolchain.
deps_cmake() {
  deps_cmake_configure "$@"
  deps_cmake_install "$2" "$3"
}

# The two halves, for a recipe that adjusts the configured build in between.
deps_cmake_configure() { # <src> <prefix> <stage> [cmake options...]
  local src=$1 prefix=$2
  shift 3
  local wrap=()
  [ "$target" = web ] && wrap=(emcmake)
  "${wrap[@]}" cmake -S "$src" -B . -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib \
    -DCMAKE_POSITION_INDEPENDENT_CODE=ON -DBUILD_SHARED_LIBS=OFF "$@"
}
deps_cmake_install() { # <prefix> <stage>
  nice cmake --build . -j"$jobs"
  DESTDIR=${2%"$1"} cmake --install .
}

# deps_configure <src> <prefix> <stage> [configure options...]
# The same for an autotools project (emconfigure and emmake for the web target).
# Builds out of the source tree: the shared source stays untouched.
deps_configure() {
  local src=$1 prefix=$2 stage=$3
  shift 3
  local wrap=() make_wrap=()
  [ "$target" = web ] && { wrap=(emconfigure); make_wrap=(emmake); }
  "${wrap[@]}" "$src/configure" --prefix="$prefix" --disable-shared --enable-static "$@"
  nice "${make_wrap[@]}" make -j"$jobs"
  "${make_wrap[@]}" make install DESTDIR="${stage%"$prefix"}"
}
