# The interpreter built from Debian's mruby source with korvane's configuration
# (cmake/mruby/korvane.rb), instead of the distribution's libmruby-dev. The build
# runs here, at configure time, through scripts/deps/build.sh, which caches it
# outside the tree (docs/building.md); a warm cache costs a look-up. Sets what
# the distribution's package would: MRUBY_INCLUDE_DIR, MRUBY_LIBRARY, MRBC, and
# MRUBY_PROGRAM (the plain interpreter the tests compare the engine with).
set(_mruby_inputs scripts/deps/build.sh scripts/deps/lib.sh scripts/deps/recipes/mruby.sh
    cmake/mruby/korvane.rb cmake/mruby/float_read.c)
list(TRANSFORM _mruby_inputs PREPEND ${CMAKE_SOURCE_DIR}/)
file(GLOB _mruby_patches CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/mruby/patches/*.patch)
list(APPEND _mruby_inputs ${_mruby_patches})
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_mruby_inputs})

message(STATUS "Interpreter: mruby from Debian's source with cmake/mruby/korvane.rb")
execute_process(COMMAND ${CMAKE_SOURCE_DIR}/scripts/deps/build.sh mruby native
  OUTPUT_VARIABLE _mruby_out RESULT_VARIABLE _mruby_status OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT _mruby_status EQUAL 0)
  message(FATAL_ERROR "Building mruby from Debian's source failed (scripts/deps/build.sh mruby native)")
endif()
string(REGEX REPLACE "^.*\n" "" KORVANE_MRUBY_PREFIX "${_mruby_out}")
message(STATUS "Interpreter: ${KORVANE_MRUBY_PREFIX}")

set(MRUBY_INCLUDE_DIR ${KORVANE_MRUBY_PREFIX}/include)
set(MRUBY_LIBRARY ${KORVANE_MRUBY_PREFIX}/lib/libmruby.a)
set(MRBC ${KORVANE_MRUBY_PREFIX}/bin/mrbc)
set(MRUBY_PROGRAM ${KORVANE_MRUBY_PREFIX}/bin/mruby)

# Extension authors build against the headers that match the executable's
# interpreter: installed beside korvane_extension.h, so one -I<prefix>/include/korvane
# finds both, with the configuration built into mrbconf.h.
install(DIRECTORY ${MRUBY_INCLUDE_DIR}/ DESTINATION include/korvane)
