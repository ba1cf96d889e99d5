/*
 * Registers the log.* cvars, with defaults chosen by the deployment flag and game id, and then
 * hands them to the log. The emergency quit path uses the same registration, so a log that never
 * got its settings still gets them before it shuts down.
 */
#include "log/log_settings.h"

#include <SDL.h>
#include <unistd.h>

#include "common/strings.h"
#include "config/cvar.h"
#include "log/log.h"
#include "log/log_console.h"

int log_ready()
{
    // Read by name: the metadata module logs (and stops the process through
    // log_emergency_quit), so this one cannot depend on it.
    const int32_t *deployment = cvar_get_bool("game_metadata.deployment");
    char **gameid = cvar_get_string("game_metadata.gameid");
    // A deployment cvar that is not registered counts as development, which means the debug level
    // and stdout on.
    const bool production = deployment && *deployment != 0;
    const char *const default_level = production ? "info" : "debug";
    // A game id such as "mygame" gives "mygame.log". If there is no game id cvar or its string is
    // null, the default is empty. An allocation failure is reported through SDL and fails.
    char *default_filename = gameid && *gameid ? sprintf_alloc("%s.log", *gameid) : SDL_strdup("");
    if (!default_filename) {
        SDL_OutOfMemory();
        return 0;
    }
    const log_settings log = log_settings_storage();
    // The chain stops at the first failed registration or lock, so the cvars after it stay
    // unregistered. log.stdout is on in development, and in production only where the console is
    // part of the build.
    const bool registered =
        cvar_register_string("log.filename", "filename to write log data to", log.filename, default_filename) &&
        cvar_lock("log.filename") &&
        cvar_register_string("log.level",
                             "One of [spam, debug, info, warn, error, unfiltered, nothing]. Filter out everything "
                             "less than.",
                             log.level_word, default_level) &&
        cvar_lock("log.level") &&
        cvar_register_string("log.filter_subsystems", "Comma-separated list of subsystems to ignore logging for",
                             log.filter_subsystems, "") &&
        cvar_lock("log.filter_subsystems") &&
        cvar_register_bool("log.stdout", "True if we should write logs to stdout", log.to_stdout,
                           !production || log_console_in_production) &&
        cvar_register_bool("log.timing", "True if we should include the timing in the log output", log.timing, 1) &&
        cvar_register_bool("log.level_char", "True if we should include the logging level character in the log output",
                           log.level_char, 1) &&
        cvar_register_bool("log.subsystem", "True if we should include the subsystem name in the log output",
                           log.subsystem, 1) &&
        cvar_register_bool("log.stdout_color", "True if we should colorize logs sent to stdout", log.stdout_color,
                           isatty(1) ? 1 : 0);
    // It is freed on success and on failure, after its registration has run.
    SDL_free(default_filename);
    if (!registered) {
        return 0;
    }
    return log_apply_settings(production ? 1 : 0, default_level);
}

void log_emergency_quit()
{
    // The log first gets its settings if it has none, so pending entries are filtered and reach
    // the file. log_quit runs even if that fails.
    if (!log_is_ready()) {
        log_ready();
    }
    log_quit();
}
