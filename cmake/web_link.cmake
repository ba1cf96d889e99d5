# Linking the web engine: build-web/korvane.js and korvane.wasm, one pair for
# every game (scripts/package.sh --web adds the page and the game's files).
#
# One thread: the page runs on any static host, and threads in a browser need
# cross-origin isolation headers that most hosts do not send (docs/shipping.md).
# The interpreter's stack is as large as the native simulation thread's.
set(_web_page ${CMAKE_SOURCE_DIR}/web)
target_link_options(korvane PRIVATE
  -sENVIRONMENT=web
  -sALLOW_MEMORY_GROWTH=1
  -sINITIAL_MEMORY=67108864
  -sTOTAL_STACK=8388608
  -sFORCE_FILESYSTEM=1
  -sEXIT_RUNTIME=0
  -sEXPORTED_FUNCTIONS=[_main,_malloc,_free]
  -sEXPORTED_RUNTIME_METHODS=[FS,addRunDependency,removeRunDependency]
  --pre-js ${_web_page}/korvane_pre.js)
set_property(TARGET korvane APPEND PROPERTY LINK_DEPENDS ${_web_page}/korvane_pre.js)
# Emscripten's JavaScript optimiser runs under node and needs Debian's acorn
# (node-acorn, in /usr/share/nodejs): a node from elsewhere does not look there.
set_property(TARGET korvane PROPERTY CXX_LINKER_LAUNCHER ${CMAKE_COMMAND} -E env NODE_PATH=/usr/share/nodejs)
