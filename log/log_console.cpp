/*
 * Prints each log line to stdout, inside an ANSI colour escape when colour is nonzero, then
 * flushes.
 */
#include "log/log_console.h"

#include <cstdio>

const bool log_console_in_production = false;

void log_console_line(int32_t, const char *line, int colour)
{
    if (colour) {
        std::printf("\33[%dm%s\33[m\n", colour, line);
    } else {
        std::puts(line);
    }
    std::fflush(stdout);
}
