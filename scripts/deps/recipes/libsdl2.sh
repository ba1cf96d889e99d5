# SDL2 as a static library. For the web, SDL's emscripten back ends: the window
# is a canvas, audio goes through Web Audio.
#
# SDL's configuration asks some 160 questions of the compiler (headers,
# functions, flags), each a compile; through emcc every one costs a slow
# compiler start, and together they were most of the web build. For the SDL
# and the emscripten this tree is checked with, the answers come from
# libsdl2-web-checks.cmake (what those checks answer there); any other version
# asks them again.
inputs=(scripts/deps/recipes/libsdl2-web-checks.cmake)

build_native() { # <src> <build> <prefix> <stage>
  deps_cmake "$1" "$3" "$4" -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TEST=OFF
}
build_web() {
  local answers=()
  if [[ "$version" == 2.26.* ]] && emcc --version 2>/dev/null | sed -n 1p | grep -q ' 3\.1\.6 '; then
    answers=(-C "$root/scripts/deps/recipes/libsdl2-web-checks.cmake")
  fi
  deps_cmake "$1" "$3" "$4" "${answers[@]}" -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TEST=OFF
}
