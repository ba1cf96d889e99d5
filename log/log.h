// The log: levelled, subsystem-tagged entries appended cheaply from any thread and
// published in batches (once per tick, through a janitor job) to the log file and
// stdout. Configured by the log.* cvars (log/log_settings.h registers them).
#pragma once

#include <cstddef>
#include <cstdint>

enum log_level : int32_t {
    log_level_spam = 0,
    log_level_debug = 1,
    log_level_info = 2,
    log_level_warn = 3,
    log_level_error = 4,
    log_level_unfiltered = 0x7FFFFFFE,
    log_level_nothing = 0x7FFFFFFF,
    // Not a level: the game's own standard output, kept in the entry list so
    // that it is published in order with the log lines (stdout only, never
    // filtered). Levels given from outside are clamped to spam..unfiltered.
    log_level_stdout = -0x7FFFFFFF - 1,
};

struct log_entry {
    int32_t level;
    uint32_t ticks;          // SDL_GetTicks() when appended
    const char *subsystem;   // points into the same allocation
    const char *message;     // points into the same allocation
    log_entry *next;
};

extern "C" void kvn_log_write(const char *subsystem, int32_t level, const char *message);
// Text the game wrote to standard output (puts, print, p): written to stdout as
// it is, in order with the log lines around it.
void log_stdout_text(const char *text, size_t length);

#define KVN_LOG_FORMAT(n) __attribute__((format(printf, n, n + 1)))
void log_spam(const char *subsystem, const char *format, ...) KVN_LOG_FORMAT(2);
void log_debug(const char *subsystem, const char *format, ...) KVN_LOG_FORMAT(2);
void log_info(const char *subsystem, const char *format, ...) KVN_LOG_FORMAT(2);
void log_warn(const char *subsystem, const char *format, ...) KVN_LOG_FORMAT(2);
void log_error(const char *subsystem, const char *format, ...) KVN_LOG_FORMAT(2);
void log_unfiltered(const char *subsystem, const char *format, ...) KVN_LOG_FORMAT(2);
void log_sdl_error(const char *subsystem, int32_t level, const char *format, ...) KVN_LOG_FORMAT(3);
void log_physfs_error(const char *subsystem, int32_t level, const char *format, ...) KVN_LOG_FORMAT(3);
void log_limited(uint32_t *counter, const char *subsystem, int32_t level, const char *format, ...) KVN_LOG_FORMAT(4);
void log_multiline(const char *subsystem, int32_t level, const char *text);
int log_should_be_filtered(const char *subsystem, int32_t level);

int log_init();
// Where the log.* cvars keep their values: the log reads them on every line.
struct log_settings {
    char **filename, **level_word, **filter_subsystems;
    int32_t *to_stdout, *timing, *level_char, *subsystem, *stdout_color;
};
log_settings log_settings_storage();
// Takes the settings in (level, filters, the log file) and filters what was logged
// before; 0 on failure. log_ready (log/log_settings.h) calls it.
int log_apply_settings(int production, const char *default_level);
// 1 once the settings were applied (and until the log shuts down).
int log_is_ready();
log_entry *log_get_entries();
void log_publish(const log_entry *entries);
void log_free_entries(log_entry *entries);
void log_quit();

// The published form of one entry (level char, time, subsystem, message) as the
// current log.* cvars shape it; SDL-allocated.
char *log_format_line(const log_entry *entry);
// Level character for a level ("?" for unknown values).
const char *log_level_char(int32_t level);

// For the crash handler only: async-signal-safe (write(2), no lock, no
// allocation). The entries not yet published go to the log file and stdout as
// log_publish would write them; log_crash_line writes one error line
// ("Engine"); log_crash_fd is the log file's descriptor, -1 without a file.
void log_crash_flush_pending();
void log_crash_line(const char *message);
int log_crash_fd();
