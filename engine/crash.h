// The crash handler: what a crashing process still says before it ends. main
// installs it first thing; it writes the log entries not yet published, a crash
// line and a backtrace to the log file, stdout and stderr, then exits with 1.
#pragma once

// Catches SIGSEGV, SIGABRT, SIGBUS, SIGFPE and SIGILL (on an alternate stack, so
// a stack overflow is reported too).
void crash_handler_install();
void crash_signal_handler(int signal);
