# mruby 3.1 with korvane's configuration (cmake/mruby/korvane.rb): libmruby.a,
# the header set that matches it, and for the native target mrbc and mruby. The
# web build compiles its Ruby parts with the native mrbc, so bytecode agrees.
inputs=(cmake/mruby/korvane.rb cmake/mruby/float_read.c $(cd "$root" && echo cmake/mruby/patches/*.patch))
[ "$target" = web ] && depends=(mruby:native)

mruby_rake() { # <src> <build name>
  # mruby's rake build writes beside its sources (bin/, build/): it runs in a
  # copy, the cached source stays as Debian ships it.
  cp -a "$1" tree
  # Our Float reader in place of the package's, which can read a literal one
  # unit in the last place away from the nearest double (the file says more).
  cp "$root/cmake/mruby/float_read.c" tree/src/readflt.c
  # Our changes to the parser and code generator, each patch saying why; the
  # parser is generated anew from the patched grammar for every target (mruby's
  # build regenerates it only for the machine's own).
  local change
  for change in "$root"/cmake/mruby/patches/*.patch; do
    patch -d tree -p1 --no-backup-if-mismatch <"$change"
  done
  (cd tree/mrbgems/mruby-compiler/core && bison -o y.tab.c parse.y)
  [ -z "${KORVANE_MRUBY_PREPARE:-}" ] || "$KORVANE_MRUBY_PREPARE"
  MRUBY_CONFIG="$root/cmake/mruby/korvane.rb" MRUBY_BUILD_DIR="$PWD/out" INSTALL_DIR="$PWD/bin" \
    KORVANE_MRUBY_TARGET=$target nice rake -f tree/Rakefile -m -j"$jobs" all "$PWD/out/$2/lib/libmruby.flags.mak"
  [ -f "out/$2/lib/libmruby.a" ]
}

mruby_install() { # <build name> <stage>
  local out=out/$1 stage=$2
  mkdir -p "$stage/lib" "$stage/include"
  cp "$out/lib/libmruby.a" "$stage/lib/"
  cp -a tree/include/. "$stage/include/"
  # The symbol table made for this build: MRB_SYM() and friends then work in
  # code built against these headers (Debian's package leaves it out).
  cp -a "$out/include/mruby/presym/." "$stage/include/mruby/presym/"
  # The configuration's defines go into the installed mrbconf.h, so the headers
  # describe libmruby.a by themselves.
  local defines
  defines=$(sed -n 's/^MRUBY_CFLAGS = //p' "$out/lib/libmruby.flags.mak" | tr ' ' '\n' | sed -n 's/^-D//p' | sort -u)
  {
    echo "#ifndef MRUBYCONF_H"
    echo "/* korvane's interpreter configuration (cmake/mruby/korvane.rb): libmruby.a"
    echo "   beside these headers was built with exactly these. */"
    for d in $defines; do
      name=${d%%=*}
      value=""
      [ "$name" != "$d" ] && value=" ${d#*=}"
      printf '#ifndef %s\n#define %s%s\n#endif\n' "$name" "$name" "$value"
    done
    echo "#endif"
    cat tree/include/mrbconf.h
  } >"$stage/include/mrbconf.h"
  sed -n 's/^MRUBY_LIBS = //p' "$out/lib/libmruby.flags.mak" >"$stage/lib/libmruby.libs"
}

build_native() { # <src> <build> <prefix> <stage>
  mruby_rake "$1" host
  mruby_install host "$4"
  mkdir -p "$4/bin"
  cp out/host/bin/mrbc out/host/bin/mruby "$4/bin/"
}

# The web build is mruby's only 32-bit one, where its Random would take a
# different generator (xorshift96, whose state fits the smaller inline
# object): the same seed would give other numbers than natively, and a
# replay recorded in a page would not verify natively. The copy gets the
# 64-bit builds' generator and the room its 16 bytes of state need; an object
# slot then takes 32 bytes (8 words, the 8-byte alignment of a 64-bit
# Integer rounds it up) where mruby's own check asks for at most 6 words.
mruby_web_same_random() {
  sed -i 's/^#define ISTRUCT_DATA_SIZE (sizeof(void\*) \* 3)$/#define ISTRUCT_DATA_SIZE (sizeof(void*) < 8 ? 16 : sizeof(void*) * 3)/' \
    tree/include/mruby/istruct.h
  grep -q 'sizeof(void\*) < 8 ? 16' tree/include/mruby/istruct.h
  sed -i '/^#ifdef MRB_32BIT$/{N;/XORSHIFT96/s/^#ifdef MRB_32BIT/#if 0 \/* korvane: xoshiro128++ on every target *\//}' \
    tree/mrbgems/mruby-random/src/random.c
  grep -q '^#if 0 /\* korvane' tree/mrbgems/mruby-random/src/random.c
  sed -i 's/^  mrb_static_assert(sizeof(RVALUE) <= sizeof(void\*) \* 6,$/  mrb_static_assert(sizeof(RVALUE) <= sizeof(void*) * (sizeof(void*) < 8 ? 8 : 6),/' \
    tree/src/gc.c
  grep -q 'sizeof(void\*) < 8 ? 8 : 6' tree/src/gc.c
}

build_web() {
  KORVANE_MRBC=${dep_prefix[mruby:native]}/bin/mrbc KORVANE_MRUBY_PREPARE=mruby_web_same_random mruby_rake "$1" web
  mruby_install web "$4"
}
