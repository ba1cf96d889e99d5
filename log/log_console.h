// Where a published log line appears besides the log file: natively on stdout,
// in the level's colour when log.stdout_color asks for it (log_console.cpp);
// in the web build on the page's console, errors through console.error and
// everything else through console.log (log_console_web.cpp). The log calls it
// with its output lock held, on whichever thread publishes.
//
// Whether a production build writes there by default (the cvar log.stdout):
// natively not (players see no terminal); in a page yes, since only someone
// who opens the browser's developer tools ever sees it.
#pragma once

#include <cstdint>

// colour: the terminal colour code of the level, 0 for none.
void log_console_line(int32_t level, const char *line, int colour);

extern const bool log_console_in_production;
