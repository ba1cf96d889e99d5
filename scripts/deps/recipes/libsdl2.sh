# SDL2 as a static library. For the web, SDL's emscripten back ends: the window
# is a canvas, audio goes through Web Audio.
build_native() { # <src> <build> <prefix> <stage>
  deps_cmake "$1" "$3" "$4" -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TEST=OFF
}
build_web() {
  deps_cmake "$1" "$3" "$4" -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TEST=OFF
}
