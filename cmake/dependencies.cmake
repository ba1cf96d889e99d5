# Every library comes from the distribution's packages; korvane_deps carries them all.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(SDL2 CONFIG REQUIRED)
find_package(OpenAL REQUIRED)
find_package(PhysFS REQUIRED)
find_package(EXPAT REQUIRED)
find_package(cJSON CONFIG REQUIRED) # only the parse benchmark's reference: the engine reads JSON itself
find_package(CURL REQUIRED) # headers only: libcurl is loaded at run time
pkg_check_modules(MPG123 REQUIRED IMPORTED_TARGET libmpg123)
# Oniguruma: headers only; the library is loaded at run time (bindings/ffi_onig.h says why).
pkg_check_modules(ONIG REQUIRED oniguruma)
find_path(STB_INCLUDE_DIR stb_image.h PATH_SUFFIXES stb REQUIRED)
find_library(STB_STATIC NAMES libstb.a REQUIRED)
find_path(LODEPNG_INCLUDE_DIR lodepng.h REQUIRED)
find_library(LODEPNG_LIBRARY lodepng REQUIRED)
option(KORVANE_MRUBY_SOURCE "Build the interpreter from Debian's mruby source with cmake/mruby/korvane.rb (OFF: the distribution's libmruby-dev, whose value layout cuts Floats)" ON)
if(KORVANE_MRUBY_SOURCE)
  include(${CMAKE_CURRENT_LIST_DIR}/mruby_source.cmake)
else()
  find_path(MRUBY_INCLUDE_DIR mruby.h REQUIRED)
  find_library(MRUBY_LIBRARY NAMES libmruby.a REQUIRED)
  find_program(MRBC mrbc REQUIRED)
endif()

add_library(korvane_deps INTERFACE)
target_include_directories(korvane_deps INTERFACE
  ${PHYSFS_INCLUDE_DIR} ${STB_INCLUDE_DIR} ${LODEPNG_INCLUDE_DIR}
  ${CURL_INCLUDE_DIRS} ${ONIG_INCLUDE_DIRS})
# A system folder, as the distribution's is: the interpreter's headers are not
# held to the engine's warnings.
target_include_directories(korvane_deps SYSTEM INTERFACE ${MRUBY_INCLUDE_DIR})
target_link_libraries(korvane_deps INTERFACE
  SDL2::SDL2 OpenAL::OpenAL ${PHYSFS_LIBRARY} EXPAT::EXPAT PkgConfig::MPG123
  ${STB_STATIC} ${LODEPNG_LIBRARY} ${MRUBY_LIBRARY} m Threads::Threads ${CMAKE_DL_LIBS})
