# The stb single-file libraries the engine links for the web: the image
# decoder and the Ogg Vorbis decoder, compiled as Debian's Makefile compiles
# them (one implementation per header), into libstb.a, with the headers in
# include/stb/ as Debian installs them. The native build takes the
# distribution's libstb-dev; the font rasteriser is compiled by the engine
# itself (render/truetype.cpp).
stb_parts=(stb_image stb_vorbis)

build_web() { # <src> <build> <prefix> <stage>
  local src=$1 stage=$4 part objects=()
  for part in "${stb_parts[@]}"; do
    local file=$src/$part.c
    [ -f "$file" ] || { cp "$src/$part.h" "$part.c"; file=$part.c; }
    # Debian's flags: the implementation switched on, wrapping arithmetic.
    nice emcc -O2 -fwrapv -DSTB_DEFINE -DSTB_PERFECT_HASH \
      -D"$(echo "$part" | tr a-z A-Z)_IMPLEMENTATION" -c "$file" -o "$part.o"
    objects+=("$part.o")
  done
  emar rcs libstb.a "${objects[@]}"
  mkdir -p "$stage/lib" "$stage/include/stb"
  cp libstb.a "$stage/lib/"
  cp "$src"/stb_image.h "$src"/stb_truetype.h "$stage/include/stb/"
  cp "$src/stb_vorbis.c" "$stage/include/stb/stb_vorbis.h"
}
