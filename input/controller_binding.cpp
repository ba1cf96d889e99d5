// The controller methods of FFI::Misc: closing raw joysticks, adding a mapping the
// configuration screen built, and turning a raw joystick into a controller.
#include <SDL.h>
#include <mruby.h>
#include <physfs.h>

#include <cstdint>

#include "input/controller_binding.h"
#include "common/game_context.h"
#include "input/controllers.h"

namespace {

SDL_JoystickID joystick_id(mrb_int value)
{
    // Out-of-range ids name no joystick; -1 never does.
    return value < INT32_MIN || value > INT32_MAX ? -1 : static_cast<SDL_JoystickID>(value);
}

mrb_value misc_close_raw_joystick(mrb_state *mrb, mrb_value)
{
    mrb_int jid = 0;
    mrb_get_args(mrb, "i", &jid);
    controllers_close_raw_joystick(joystick_id(jid));
    return mrb_nil_value();
}

mrb_value misc_add_controller_config(mrb_state *mrb, mrb_value)
{
    const char *mapping = nullptr;
    mrb_get_args(mrb, "z", &mapping);
    // The write directory: beside the executable in a development build, the
    // player's data directory in a production build; start-up reads the file
    // from there.
    const char *directory = PHYSFS_isInit() ? PHYSFS_getWriteDir() : nullptr;
    controllers_add_user_mapping(mapping, directory ? directory : ffi_context.base_directory);
    return mrb_nil_value();
}

mrb_value misc_convert_rawjoystick_to_controller(mrb_state *mrb, mrb_value)
{
    mrb_int jid = 0;
    mrb_get_args(mrb, "i", &jid);
    controllers_convert_raw_to_controller(&game, joystick_id(jid));
    return mrb_nil_value();
}

constexpr ffi_method misc_methods[] = {
    {"close_raw_joystick", misc_close_raw_joystick, MRB_ARGS_REQ(1)},
    {"add_controller_config", misc_add_controller_config, MRB_ARGS_REQ(1)},
    {"convert_rawjoystick_to_controller", misc_convert_rawjoystick_to_controller, MRB_ARGS_REQ(1)},
};

} // namespace

const std::span<const ffi_method> controller_binding_methods = misc_methods;
