# libmpg123 as a static library, from the CMake project the source ships in
# ports/cmake: the decoder only (no output library, no programs). For the web
# the project finds no known processor and takes its portable C decoder.
mpg123_build() {
  # The project calls check_type_size without including its module (a native
  # configuration gets it included by chance): included after project().
  echo 'include(CheckTypeSize)' >korvane-project-include.cmake
  local sizes=()
  # CMake cannot read type sizes out of emscripten's output: wasm32's are given
  # (long 4 bytes, off_t 8).
  [ "$target" = web ] && sizes=(-DHAVE_SIZEOF_LONG=TRUE -DSIZEOF_LONG=4 -DHAVE_SIZEOF_OFF_T=TRUE -DSIZEOF_OFF_T=8)
  deps_cmake "$1/ports/cmake" "$3" "$4" -DBUILD_LIBOUT123=OFF -DBUILD_PROGRAMS=OFF \
    -DCMAKE_PROJECT_INCLUDE="$PWD/korvane-project-include.cmake" "${sizes[@]}"
}
build_native() { mpg123_build "$@"; }
build_web() { mpg123_build "$@"; }
