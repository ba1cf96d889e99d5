# korvane's interpreter: the build configuration of mruby 3.1 for Debian's source
# package, read by mruby's rake build (scripts/deps/recipes/mruby.sh sets
# MRUBY_CONFIG to this file). One configuration for every target, so the
# executable, native extensions, the web build and mrbc agree on the value
# layout and the bytecode (RITE0300).
#
# KORVANE_MRUBY_TARGET=native builds libmruby.a with mrbc and mruby;
# KORVANE_MRUBY_TARGET=web builds libmruby.a with emscripten and compiles its
# Ruby parts with the native mrbc named by KORVANE_MRBC.

# The build reads no lock file of gem versions (all gems come from the source
# tree) and writes none beside this file.
MRuby::Lockfile.disable

# What changes the value layout or behaviour. The installed mrbconf.h carries
# these, so code built against the installed headers needs no -D of its own.
KORVANE_MRUBY_DEFINES = %w[
  MRB_NO_BOXING
  MRB_INT64
  MRB_UTF8_STRING
  MRB_USE_DEBUG_HOOK
]
# MRB_NO_BOXING: a value is a tagged 16-byte struct, so a Float keeps all 64
# bits of its double without a heap object, and an Integer all 64 bits of its
# int64. Word boxing cuts 2 bits off every Float (or, with
# MRB_WORDBOX_NO_FLOAT_TRUNCATE, allocates one object per Float: 50 to 70 %
# slower on the benchmarks, most of it in the garbage collector); NaN boxing
# keeps Floats whole but allocates every Integer beyond 32 bits and decodes
# every object reference (20 % slower on the sprite benchmark). Without boxing
# the simulation side stays within 2 % of the distribution's interpreter. The
# figures are in docs/performance.md.
# MRB_UTF8_STRING: String#size, [], reverse, index, each_char, ljust and friends
# count characters, not bytes.
# MRB_USE_DEBUG_HOOK: the VM asks mrb_state's code_fetch_hook before each
# instruction when it is set. The engine sets it only to stop a game's code
# that does not end when the player quits (script/script_interrupt.h); unset,
# it costs one test per instruction.

# The gems of Debian's mruby package (its libmruby.a registers exactly these),
# which the engine and games rely on.
def korvane_mruby_gems(conf)
  conf.gembox 'stdlib'      # the *-ext gems, fiber, enumerator, lazy, objectspace
  conf.gembox 'stdlib-ext'  # pack, sprintf, time, struct, random
  conf.gembox 'stdlib-io'   # io, socket, print
  conf.gembox 'math'        # math, rational, complex
  conf.gembox 'metaprog'    # metaprog, method, eval, compiler
end

def korvane_mruby_flags(conf, flags)
  conf.compilers.each do |c|
    c.defines += KORVANE_MRUBY_DEFINES
    c.flags = [c == conf.cxx ? [] : %w[-std=gnu99], flags]
  end
end

case ENV['KORVANE_MRUBY_TARGET'] || 'native'
when 'native'
  MRuby::Build.new do |conf|
    conf.toolchain :gcc
    # Debian's optimisation level; position independent so the engine can put
    # it into shared objects too.
    korvane_mruby_flags(conf, %w[-g -O2 -fPIC -Wall -Wundef -Wwrite-strings])
    korvane_mruby_gems(conf)
    conf.gem core: 'mruby-bin-mrbc'
    conf.gem core: 'mruby-bin-mruby'
  end
when 'web'
  MRuby::CrossBuild.new('web') do |conf|
    conf.toolchain :clang
    conf.cc.command = 'emcc'
    conf.cxx.command = 'em++'
    conf.linker.command = 'emcc'
    conf.archiver.command = 'emar'
    korvane_mruby_flags(conf, %w[-O2 -Wall])
    conf.mrbcfile = ENV.fetch('KORVANE_MRBC')
    korvane_mruby_gems(conf)
  end
else
  raise "KORVANE_MRUBY_TARGET is native or web"
end
