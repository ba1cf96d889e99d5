// The quit watch: a quit request from outside the game's code (the window's
// close button, SIGTERM, SIGINT, SIGHUP) ends the process within a few seconds,
// whatever the game's code is doing. The request reaches the game as a
// window-close event, as always; when the tick, or later the game's shutdown,
// has not ended a second later, the interpreter is interrupted (Interrupt
// raised where the code stands, and the simulation ends after that tick); when
// it still has not ended three seconds later, the process exits at once with
// status 1. A second signal exits at once. Owns the signal handlers and the
// "quit watch" thread; start-up calls quit_watch_start, the render loop
// quit_watch_check_window, shutdown quit_watch_ruby_done.
#pragma once

#include <cstdint>

// The interrupt and the exit, in milliseconds after the request (or after the
// simulation ended, for the shutdown's Ruby part).
constexpr uint32_t quit_watch_interrupt_ms = 1000;
constexpr uint32_t quit_watch_exit_ms = 3000;

// Installs the signal handlers (in place of SDL's, which only queue a quit
// event nobody reads while a tick hangs) and starts the thread.
void quit_watch_start();

// The render loop, each turn: while no tick has completed for a quarter of a
// second (a tick that hangs), looks for the window's close button, which the
// draw iteration only reads when it draws.
void quit_watch_check_window();

// engine_shutdown, once the runtime's quit and quit! have returned: no game
// code runs after this point.
void quit_watch_ruby_done();
