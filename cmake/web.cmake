# The web build's libraries: every one built from Debian's source for
# emscripten by scripts/deps/build.sh (cached outside the tree, docs/building.md),
# OpenAL from emscripten itself (on Web Audio). korvane_deps carries them, as
# cmake/dependencies.cmake does for the native build. No PhysicsFS: the archive
# these machines use cannot serve its source, so the web file layer is
# fs/vfs_web.cpp over emscripten's own file system (fs/web/physfs.h).
if(NOT EMSCRIPTEN)
  message(FATAL_ERROR "KORVANE_WEB needs emscripten's toolchain: configure with "
                      "emcmake cmake -S . -B build-web -DKORVANE_WEB=ON (or use scripts/package.sh --web)")
endif()

set(_deps_inputs scripts/deps/build.sh scripts/deps/lib.sh cmake/mruby/korvane.rb)
foreach(_package libsdl2 mruby expat libonig mpg123 libstb lodepng)
  list(APPEND _deps_inputs scripts/deps/recipes/${_package}.sh)
endforeach()
# The interpreter's own changes: a new or changed patch rebuilds it, as natively.
file(GLOB _mruby_patches CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/cmake/mruby/patches/*.patch)
list(APPEND _deps_inputs cmake/mruby/float_read.c ${_mruby_patches})
list(TRANSFORM _deps_inputs PREPEND ${CMAKE_SOURCE_DIR}/)
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_deps_inputs})

# Builds (or finds in the cache) one package and sets KORVANE_<PACKAGE>_PREFIX.
function(korvane_web_dependency package target)
  execute_process(COMMAND ${CMAKE_SOURCE_DIR}/scripts/deps/build.sh ${package} ${target}
    OUTPUT_VARIABLE _out RESULT_VARIABLE _status OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT _status EQUAL 0)
    message(FATAL_ERROR "Building ${package} from Debian's source failed (scripts/deps/build.sh ${package} ${target})")
  endif()
  string(REGEX REPLACE "^.*\n" "" _prefix "${_out}")
  string(TOUPPER "${package}_${target}" _name)
  set(KORVANE_${_name}_PREFIX ${_prefix} PARENT_SCOPE)
  message(STATUS "Web dependency ${package} (${target}): ${_prefix}")
endfunction()

foreach(_package libsdl2 mruby expat libonig mpg123 libstb lodepng)
  korvane_web_dependency(${_package} web)
endforeach()
# The framework image is compiled by the native compiler of the same interpreter
# and configuration, so its bytecode is what the web interpreter reads.
korvane_web_dependency(mruby native)

set(MRUBY_INCLUDE_DIR ${KORVANE_MRUBY_WEB_PREFIX}/include)
set(MRUBY_LIBRARY ${KORVANE_MRUBY_WEB_PREFIX}/lib/libmruby.a)
set(MRBC ${KORVANE_MRUBY_NATIVE_PREFIX}/bin/mrbc)

add_library(korvane_deps INTERFACE)
target_include_directories(korvane_deps INTERFACE
  ${CMAKE_SOURCE_DIR}/fs/web
  ${KORVANE_LIBSDL2_WEB_PREFIX}/include/SDL2
  ${KORVANE_EXPAT_WEB_PREFIX}/include
  ${KORVANE_LIBONIG_WEB_PREFIX}/include
  ${KORVANE_MPG123_WEB_PREFIX}/include
  ${KORVANE_LIBSTB_WEB_PREFIX}/include/stb
  ${KORVANE_LODEPNG_WEB_PREFIX}/include)
target_include_directories(korvane_deps SYSTEM INTERFACE ${MRUBY_INCLUDE_DIR})
target_link_libraries(korvane_deps INTERFACE
  ${KORVANE_LIBSDL2_WEB_PREFIX}/lib/libSDL2.a
  ${KORVANE_EXPAT_WEB_PREFIX}/lib/libexpat.a
  ${KORVANE_LIBONIG_WEB_PREFIX}/lib/libonig.a
  ${KORVANE_MPG123_WEB_PREFIX}/lib/libmpg123.a
  ${KORVANE_LIBSTB_WEB_PREFIX}/lib/libstb.a
  ${KORVANE_LODEPNG_WEB_PREFIX}/lib/liblodepng.a
  ${MRUBY_LIBRARY}
  openal idbfs.js)

# The prefixes the engine was linked with, for scripts/package.sh --web, which
# ships each library's copyright file with the page.
file(WRITE ${CMAKE_BINARY_DIR}/web-libraries.txt "")
foreach(_package libsdl2 mruby expat libonig mpg123 libstb lodepng)
  string(TOUPPER "${_package}" _name)
  file(APPEND ${CMAKE_BINARY_DIR}/web-libraries.txt "${KORVANE_${_name}_WEB_PREFIX}\n")
endforeach()
