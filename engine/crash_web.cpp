// The web build's crash handler: a page has no signals to catch. A fault in
// the engine ends the module; the page's side (web/korvane_pre.js) reports it
// in the page and the browser's console instead.
#include "engine/crash.h"

void crash_handler_install() {}

void crash_signal_handler(int) {}

void crash_handler_thread_begin() {}

void crash_handler_thread_end() {}
