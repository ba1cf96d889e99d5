// Any bytes as metadata/cvars.txt or user_cvars.txt: every line is a setting, a
// comment, or refused with a warning; values reach registered cvars of every type,
// locked ones and ones registered later (pending values).
#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "config/cvar.h"
#include "fuzz/fuzz_support.h"

namespace {

struct values {
    char *text = nullptr, *locked = nullptr, *late_text = nullptr;
    int32_t i = 0, b = 0, late_i = 0, late_b = 0;
    uint32_t u = 0, late_u = 0;
    float f = 0, late_f = 0;
};

void register_early(values &v)
{
    cvar_register_string("game.name", "a string", &v.text, "default");
    cvar_register_int("game.lives", "an int", &v.i, 3);
    cvar_register_uint("game.seed", "a uint", &v.u, 4);
    cvar_register_float("game.speed", "a float", &v.f, 0.5f);
    cvar_register_bool("game.music", "a bool", &v.b, 1);
    cvar_register_string("game.locked", "locked", &v.locked, "fixed");
    cvar_lock("game.locked");
}

// Registered after the file: they take what the file left pending.
void register_late(values &v)
{
    cvar_register_string("late.name", "a string", &v.late_text, "x");
    cvar_register_int("late.lives", "an int", &v.late_i, 1);
    cvar_register_uint("late.seed", "a uint", &v.late_u, 2);
    cvar_register_float("late.speed", "a float", &v.late_f, 1.5f);
    cvar_register_bool("late.music", "a bool", &v.late_b, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool ready = [] {
        fuzz::quiet_log();
        fuzz::mount_temp_dir();
        return true;
    }();
    (void)ready;
    // Every input starts from an empty registry, so pending values of earlier
    // inputs neither pile up nor change what this one does.
    cvar_quit();
    values v;
    register_early(v);
    fuzz::write_file("cvars.txt", data, size);
    load_cvars_from_file("cvars.txt");
    register_late(v);
    if (!v.locked || SDL_strcmp(v.locked, "fixed") != 0) {
        abort();  // a locked cvar must keep its value
    }
    cvar_quit();
    fuzz::drain_log();
    return 0;
}
