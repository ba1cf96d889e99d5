# expat as a static library (the library's CMake project lives in expat/).
expat_build() {
  deps_cmake "$1/expat" "$3" "$4" -DEXPAT_SHARED_LIBS=OFF -DEXPAT_BUILD_TOOLS=OFF \
    -DEXPAT_BUILD_EXAMPLES=OFF -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_DOCS=OFF
}
build_native() { expat_build "$@"; }
build_web() { expat_build "$@"; }
