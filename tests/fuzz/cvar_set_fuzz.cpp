// Values given with --set, in cvars files or by the game reach cvar_set as text:
// every registered type must parse any bytes into a value or refuse them.
#include <cstddef>
#include <cstdint>
#include <string>

#include "config/cvar.h"
#include "log/log.h"
#include "log/log_settings.h"

namespace {

struct registry {
    char *text = nullptr;
    int32_t i = 0;
    uint32_t u = 0;
    float f = 0;
    int32_t b = 0;

    registry()
    {
        log_init();
        cvar_set("log.stdout", "false");
        cvar_set("log.level", "nothing");
        log_ready();
        cvar_register_string("f.string", "a string", &text, "default");
        cvar_register_int("f.int", "an int", &i, 3);
        cvar_register_uint("f.uint", "a uint", &u, 4);
        cvar_register_float("f.float", "a float", &f, 0.5f);
        cvar_register_bool("f.bool", "a bool", &b, 1);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static registry cvars;
    // The first byte picks the cvar, the rest is the value; values are C strings.
    if (size == 0) {
        return 0;
    }
    static const char *const names[] = {"f.string", "f.int", "f.uint", "f.float", "f.bool", "f.unknown"};
    const char *name = names[data[0] % 6];
    std::string value(reinterpret_cast<const char *>(data + 1), size - 1);
    cvar_set(name, value.c_str());
    return 0;
}
