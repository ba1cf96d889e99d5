// The crash handler: what a crashing process still says before it ends. main
// installs it first thing; it writes the log entries not yet published, a crash
// line and a backtrace to the log file, stdout and stderr, then exits with 1.
#pragma once

// Catches SIGSEGV, SIGABRT, SIGBUS, SIGFPE and SIGILL (on an alternate stack, so
// a stack overflow is reported too).
void crash_handler_install();
void crash_signal_handler(int signal);
// The alternate stack is per thread: a thread that runs deep code (the
// simulation) gives itself one at its start and removes it at its end.
void crash_handler_thread_begin();
void crash_handler_thread_end();
