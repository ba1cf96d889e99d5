// Any bytes as a controller mapping file (metadata/*_controller_mappings.txt or
// user_controller_mappings.txt): each line is added, skipped for another
// platform, or refused with a warning. The first line is made to name a virtual
// joystick that is attached, so whatever it maps is then opened and read as a
// game controller the way the engine polls one.
#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_support.h"
#include "input/controllers.h"

namespace {

int attach_virtual_joystick(std::string *guid)
{
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_UNKNOWN;
    desc.naxes = 6;
    desc.nbuttons = 12;
    desc.nhats = 2;
    desc.vendor_id = 0x1209;
    desc.product_id = 0x0FF5;
    desc.name = "Fuzz Pad";
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    if (index < 0) {
        abort();
    }
    char text[33];
    SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(index), text, sizeof text);
    *guid = text;
    return index;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static std::string guid;
    static int index = [] {
        SDL_setenv("SDL_JOYSTICK_HIDAPI", "0", 1);
        fuzz::quiet_log();
        fuzz::mount_temp_dir();
        // The joystick subsystem is held on its own, so resetting the game
        // controller layer below keeps the virtual device attached.
        if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0 || SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
            abort();
        }
        return attach_virtual_joystick(&guid);
    }();
    static int inputs = 0;
    if (size > 1 << 16) {
        return -1;
    }
    // Every new GUID stays in SDL's list of mappings: start it afresh now and then.
    if (++inputs % 512 == 0) {
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
        SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER);
    }
    std::string file = guid + "," + fuzz::text(data, size);
    fuzz::write_file("mappings.txt", file.data(), file.size());
    controllers_add_mappings_file("mappings.txt");

    if (SDL_IsGameController(index)) {
        if (SDL_GameController *pad = SDL_GameControllerOpen(index)) {
            for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX; ++b) {
                SDL_GameControllerGetButton(pad, static_cast<SDL_GameControllerButton>(b));
            }
            for (int a = 0; a < SDL_CONTROLLER_AXIS_MAX; ++a) {
                SDL_GameControllerGetAxis(pad, static_cast<SDL_GameControllerAxis>(a));
            }
            SDL_free(SDL_GameControllerMapping(pad));
            SDL_GameControllerName(pad);
            SDL_GameControllerClose(pad);
        }
    }
    fuzz::drain_log();
    return 0;
}
