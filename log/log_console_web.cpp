#include "log/log_console.h"

#include <cstdio>

#include "log/log.h"

const bool log_console_in_production = true;

// The page sends standard output to console.log and standard error to
// console.error (web/korvane_pre.js); colours mean nothing there.
void log_console_line(int32_t level, const char *line, int)
{
    std::FILE *out = level == log_level_error ? stderr : stdout;
    std::fputs(line, out);
    std::fputc('\n', out);
    std::fflush(out);
}
