# lodepng (the PNG encoder of screenshots and pixel arrays) for the web, built
# as Debian's rules build it, but static: one translation unit, lodepng.cpp.
# The native build takes the distribution's liblodepng-dev.
build_web() { # <src> <build> <prefix> <stage>
  local src=$1 stage=$4
  nice em++ -O2 -c "$src/lodepng.cpp" -o lodepng.o
  emar rcs liblodepng.a lodepng.o
  mkdir -p "$stage/lib" "$stage/include"
  cp liblodepng.a "$stage/lib/"
  cp "$src/lodepng.h" "$stage/include/"
}
