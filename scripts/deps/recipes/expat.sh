# expat as a static library (the library's CMake project lives in expat/).
expat_build() {
  deps_cmake_configure "$1/expat" "$3" "$4" -DEXPAT_SHARED_LIBS=OFF -DEXPAT_BUILD_TOOLS=OFF \
    -DEXPAT_BUILD_EXAMPLES=OFF -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_DOCS=OFF
  # Debian's security patches test "#if XML_DTD == 1", as the autotools
  # configuration Debian builds with defines it; CMake's defines it empty.
  sed -i 's/^#define XML_DTD$/#define XML_DTD 1/' expat_config.h
  grep -q '^#define XML_DTD 1$' expat_config.h
  deps_cmake_install "$3" "$4"
}
build_native() { expat_build "$@"; }
build_web() { expat_build "$@"; }
