// The log.* cvars: registered (locked, with defaults that depend on whether this
// is a production build) once the metadata and cvars files are read, then handed
// to the log. Start-up calls log_ready right after the metadata; the main thread.
#pragma once

// Registers the log.* cvars and applies them; 0 on failure.
int log_ready();
// Shuts the log down on a fatal error: what is pending still reaches stdout and
// the log file, with the settings as far as they are known.
void log_emergency_quit();
