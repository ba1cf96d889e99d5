// The web build's quit watch: a page has no signals and no second thread to
// watch from, and the player ends a page by closing its tab, which ends the
// module whatever the game's code is doing.
#include "engine/quit_watch.h"

void quit_watch_start() {}

void quit_watch_check_window() {}

void quit_watch_ruby_done() {}
