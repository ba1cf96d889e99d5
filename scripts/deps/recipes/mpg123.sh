# libmpg123 as a static library, from the CMake project the source ships in
# ports/cmake: the decoder only (no output library, no programs). For the web
# the project finds no known processor and takes its portable C decoder.
mpg123_build() {
  deps_cmake "$1/ports/cmake" "$3" "$4" -DBUILD_LIBOUT123=OFF -DBUILD_PROGRAMS=OFF
}
build_native() { mpg123_build "$@"; }
build_web() { mpg123_build "$@"; }
