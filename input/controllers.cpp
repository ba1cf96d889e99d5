/*
 * Keeps one SDL game controller per player slot plus the raw joysticks opened for controller
 * configuration, and turns their state into script calls. SDL device events go through
 * controllers_handle_device_event, which fills the first free slot or controllers.raw and calls
 * the script's connected and disconnected methods. Each frame controllers_poll reads one player's
 * sticks and keys into controllers.analog and game->controller_key_states, and
 * controllers_deliver_key_events and controllers_deliver_analog then report them, so a change
 * reaches the script only after a poll. Key states run 0 idle, 1 just pressed, 2 held, 3 just
 * released.
 */
#include "input/controllers.h"

#include <SDL.h>
#include <mruby.h>
#include <mruby/string.h>

#include <vector>

#include "common/game_context.h"
#include "script/script.h"
#include "fs/filehelpers.h"
#include "input/input_symbols.h"
#include "log/log.h"

// Zero or less: controllers open into player slots on their own. Above zero: they do not, and
// every joystick, controllers included, is opened raw for the configuration screen. Below zero:
// joysticks that are not controllers are ignored.
int32_t cvar_controller_config_ui = 0;

namespace {

// Indexed by player - 1 in the disconnect log.
constexpr const char *player_words[game_player_count] = {"one", "two", "three", "four"};
// A device that presents itself as a joystick but is a 3D mouse: never opened.
constexpr Uint16 ignored_vendor = 0x046D;
constexpr Uint16 ignored_product = 0xC626;

// Shared by every function below. It owns one reference to each non-null player controller and to
// each raw joystick, and these are released on removal or in controllers_close_all.
struct ControllersState {
    // players[p] belongs to player p + 1; null means the slot is free.
    SDL_GameController *players[game_player_count];
    // Indexed by controller_left_x and the other axis constants. controllers_poll rewrites a
    // player's row on each call, so a row stays zero while its slot has no controller.
    int32_t analog[game_player_count][4];
    std::vector<SDL_Joystick *> raw;  // raw joysticks opened here
};
ControllersState controllers;

// How each key index is read from a controller: a button, a stick direction, a
// trigger, or both a stick direction and a button.
struct KeySource {
    // A key index into a row of controller_key_states and into controllers_poll's pressed array.
    int index;
    SDL_GameControllerButton button;  // SDL_CONTROLLER_BUTTON_INVALID when none
    SDL_GameControllerAxis axis;      // SDL_CONTROLLER_AXIS_INVALID when none
    // For a trigger (0), a value past the threshold on either side counts as pressed.
    int direction;                    // -1 / +1 for a stick, 0 for a trigger
};

// Each key index appears once. The four plain directions read the D-pad or the left stick, the
// directional_* keys read only the D-pad, and l2/r2 read only their trigger axes. Key indices not
// listed are never touched by polling or delivery.
constexpr KeySource key_sources[] = {
    {controller_key_up, SDL_CONTROLLER_BUTTON_DPAD_UP, SDL_CONTROLLER_AXIS_LEFTY, -1},
    {controller_key_down, SDL_CONTROLLER_BUTTON_DPAD_DOWN, SDL_CONTROLLER_AXIS_LEFTY, 1},
    {controller_key_left, SDL_CONTROLLER_BUTTON_DPAD_LEFT, SDL_CONTROLLER_AXIS_LEFTX, -1},
    {controller_key_right, SDL_CONTROLLER_BUTTON_DPAD_RIGHT, SDL_CONTROLLER_AXIS_LEFTX, 1},
    {controller_key_start, SDL_CONTROLLER_BUTTON_START, SDL_CONTROLLER_AXIS_INVALID, 0},
    {controller_key_b, SDL_CONTROLLER_BUTTON_B, SDL_CONTROLLER_AXIS_INVALID, 0},
    {controller_key_a, SDL_CONTROLLER_BUTTON_A, SDL_CONTROLLER_AXIS_INVALID, 0},
    {controller_key_x, SDL_CONTROLLER_BUTTON_X, SDL_CONTROLLER_AXIS_INVALID, 0},
    {controller_key_y, SDL_CONTROLLER_BUTTON_Y, SDL_CONTROLLER_AXIS_INVALID, 0},
    {controller_key_l1, SDL_CONTROLLER_BUTTON_LEFTSHOULDER, SDL_CONTROLLER_AXIS_INVALID, 0},
    {controller_key_r1, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, SDL_CONTROLLER_AXIS_INVALID, 0},
    {controller_key_l3, SDL_CONTROLLER_BUTTON_LEFTSTICK, SDL_CONTROLLER_AXIS_INVALID, 0},
    {controller_key_r3, SDL_CONTROLLER_BUTTON_RIGHTSTICK, SDL_CONTROLLER_AXIS_INVALID, 0},
    {controller_key_l2, SDL_CONTROLLER_BUTTON_INVALID, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 0},
    {controller_key_r2, SDL_CONTROLLER_BUTTON_INVALID, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 0},
    {controller_key_directional_up, SDL_CONTROLLER_BUTTON_DPAD_UP, SDL_CONTROLLER_AXIS_INVALID, 0},
    {controller_key_directional_down, SDL_CONTROLLER_BUTTON_DPAD_DOWN, SDL_CONTROLLER_AXIS_INVALID, 0},
    {controller_key_directional_left, SDL_CONTROLLER_BUTTON_DPAD_LEFT, SDL_CONTROLLER_AXIS_INVALID, 0},
    {controller_key_directional_right, SDL_CONTROLLER_BUTTON_DPAD_RIGHT, SDL_CONTROLLER_AXIS_INVALID, 0},
    {controller_key_select, SDL_CONTROLLER_BUTTON_BACK, SDL_CONTROLLER_AXIS_INVALID, 0},
    {controller_key_home, SDL_CONTROLLER_BUTTON_GUIDE, SDL_CONTROLLER_AXIS_INVALID, 0},
};

// Players are numbered from 1, slots from 0.
bool valid_player(int player)
{
    return player >= 1 && player <= game_player_count;
}

// The button is checked first, so a held D-pad counts whatever the stick does. A stick direction
// needs a value strictly past the threshold: with threshold T, up needs value <= -(T + 1), so a
// value of exactly -T reads as released.
bool source_pressed(SDL_GameController *controller, const KeySource &source)
{
    if (source.button != SDL_CONTROLLER_BUTTON_INVALID && SDL_GameControllerGetButton(controller, source.button)) {
        return true;
    }
    if (source.axis == SDL_CONTROLLER_AXIS_INVALID) {
        return false;
    }
    int value = SDL_GameControllerGetAxis(controller, source.axis);
    if (source.direction < 0) {
        return value <= -(controller_axis_threshold + 1);
    }
    if (source.direction > 0) {
        return value >= controller_axis_threshold + 1;
    }
    return value < -controller_axis_threshold || value > controller_axis_threshold;
}

// SDL writes 32 hex characters and a terminator, which is why the buffer holds 33.
void guid_text(SDL_JoystickGUID guid, char (&text)[33])
{
    SDL_JoystickGetGUIDString(guid, text, sizeof text);
}

// Keeps a null SDL name from reaching mruby: the script gets "" instead.
mrb_value string_or_empty(mrb_state *mrb, const char *text)
{
    return mrb_str_new_cstr(mrb, text ? text : "");
}

mrb_value call(game_context *game, mrb_sym method, std::initializer_list<mrb_value> args)
{
    return script_call(game->mrb, game->runtime, method, args);
}

// Returns the 1-based player whose controller has this instance id, or 0 when no slot holds it.
int player_of(SDL_JoystickID instance_id)
{
    for (int p = 0; p < game_player_count; p++) {
        SDL_GameController *controller = controllers.players[p];
        if (controller && SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(controller)) == instance_id) {
            return p + 1;
        }
    }
    return 0;
}

// Device indices shift as devices come and go, but instance ids stay fixed. This maps an instance
// id to its current index, or to -1 once the device is gone.
int device_index_of(SDL_JoystickID instance_id)
{
    int count = SDL_NumJoysticks();
    for (int i = 0; i < count; i++) {
        if (SDL_JoystickGetDeviceInstanceID(i) == instance_id) {
            return i;
        }
    }
    return -1;
}

// instance_id comes from the removal event. When a slot holds the device, that slot's handle is
// used. The slot is cleared before the script call, so controllers_player already returns null
// during the callback, and the handle is closed only after it.
void controller_removed(game_context *game, SDL_JoystickID instance_id)
{
    int player = player_of(instance_id);
    SDL_GameController *controller = SDL_GameControllerFromInstanceID(instance_id);
    if (!player && !controller) {
        log_info("Engine", "Game controller disconnect: instance=%d (%s)", static_cast<int>(instance_id), "[unknown]");
        return;
    }
    if (player) {
        controller = controllers.players[player - 1];
    }
    const char *name = SDL_GameControllerName(controller);
    log_info("Engine", "Game controller disconnect: instance=%d (%s)", static_cast<int>(instance_id),
             name ? name : "");
    if (player) {
        log_info("Engine", "This was player %s's controller.", player_words[player - 1]);
        controllers.players[player - 1] = nullptr;
        call(game, input_sym.controller_disconnected[player - 1], {});
        SDL_GameControllerClose(controller);
    } else {
        // Opened by someone else (a raw joystick converted back and forth, a test):
        // not ours to close.
        log_info("Engine", "This controller was not assigned to a player.");
    }
}

// index is a device index. With the mode at zero or below, game controllers are left to their
// controller event. Above zero, every joystick comes through here, controllers included.
void joystick_added(game_context *game, int index)
{
    int mode = cvar_controller_config_ui;
    if (mode <= 0 && SDL_IsGameController(index)) {
        return;  // the controller event of the same device handles it
    }
    if (mode < 0) {
        log_info("Engine", "New non-controller joystick connected, but cvar_controller_config_ui is set to not "
                           "configure them. Ignoring.");
        return;
    }
    const char *name = SDL_JoystickNameForIndex(index);
    Uint16 vendor = SDL_JoystickGetDeviceVendor(index);
    Uint16 product = SDL_JoystickGetDeviceProduct(index);
    bool ignore = vendor == ignored_vendor && product == ignored_product;
    log_info("Engine", "New non-controller joystick connected! idx=%d name='%s' vendor=0x%X, product=0x%X, ignore=%s",
             index, name ? name : "", vendor, product, ignore ? "true" : "false");
    if (ignore) {
        return;
    }
    SDL_Joystick *joystick = SDL_JoystickOpen(index);
    if (!joystick) {
        log_error("Engine", "Failed to open joystick idx %d ('%s'): %s", index, name ? name : "", SDL_GetError());
        return;
    }
    // An instance id of -1 means SDL could not give one, so the handle is closed again.
    SDL_JoystickID jid = SDL_JoystickInstanceID(joystick);
    if (jid == -1) {
        log_error("Engine", "Failed get jid for joystick idx %d ('%s'): %s", index, name ? name : "",
                  SDL_GetError());
        SDL_JoystickClose(joystick);
        return;
    }
    char guid[33];
    guid_text(SDL_JoystickGetGUID(joystick), guid);
    const char *opened_name = SDL_JoystickName(joystick);
    log_info("Engine", "Opened joystick '%s': idx=%d jid=%u guid='%s'", opened_name ? opened_name : "", index,
             static_cast<unsigned>(jid), guid);
    // Stored before the script call, so the callback can already close or convert the joystick by
    // its id.
    controllers.raw.push_back(joystick);
    call(game, input_sym.rawjoystick_connected,
         {mrb_fixnum_value(jid), string_or_empty(game->mrb, opened_name), mrb_str_new_cstr(game->mrb, guid)});
}

// jid is the instance id from the event. Closing it first means the script's disconnect callback
// finds the joystick gone from controllers.raw.
void joystick_removed(game_context *game, SDL_JoystickID jid)
{
    log_info("Engine", "Joystick jid %u disconnected.", static_cast<unsigned>(jid));
    // A raw joystick of a device that is gone is closed, so its handle does not
    // linger until shutdown.
    controllers_close_raw_joystick(jid);
    call(game, input_sym.rawjoystick_disconnected, {mrb_fixnum_value(jid)});
}

} // namespace

// Returns the 1-based player slot the controller got, or 0 when it could not be opened or no slot
// was free. In both cases the reference taken here is released.
int open_game_controller(game_context *game, int device_index)
{
    SDL_GameController *controller = SDL_GameControllerOpen(device_index);
    if (!controller) {
        log_error("Engine", "Failed to open new controller! (%s)", SDL_GetError());
        return 0;
    }
    SDL_Joystick *joystick = SDL_GameControllerGetJoystick(controller);
    SDL_JoystickGUID guid_value = SDL_JoystickGetGUID(joystick);
    char guid[33];
    guid_text(guid_value, guid);
    const char *name = SDL_GameControllerName(controller);
    char *mapping = SDL_GameControllerMappingForGUID(guid_value);
    log_info("Engine", "New controller info:");
    log_info("Engine", "  Instance: %d", static_cast<int>(SDL_JoystickInstanceID(joystick)));
    log_info("Engine", "  Device name: %s", name ? name : "");
    log_info("Engine", "  Player index: %d", SDL_GameControllerGetPlayerIndex(controller));
    log_info("Engine", "  GUID: %s", guid);
    log_info("Engine", "  USB Vendor: 0x%X", SDL_GameControllerGetVendor(controller));
    log_info("Engine", "  USB Product: 0x%X", SDL_GameControllerGetProduct(controller));
    log_info("Engine", "  USB Product version: 0x%X", SDL_GameControllerGetProductVersion(controller));
    log_info("Engine", "  Controller Mapping: %s", mapping ? mapping : "");
    SDL_free(mapping);

    // The same device opened twice (a second added event, a conversion) keeps its
    // slot: SDL hands back the same handle with one more reference.
    for (int p = 0; p < game_player_count; p++) {
        if (controllers.players[p] == controller) {
            SDL_GameControllerClose(controller);
            return p + 1;
        }
    }
    // The lowest free slot wins, so a controller plugged back in can land in a different slot than
    // before.
    int slot = -1;
    for (int p = 0; p < game_player_count; p++) {
        if (!controllers.players[p]) {
            slot = p;
            break;
        }
    }
    if (slot < 0) {
        log_info("Engine", "No available controller slots, ignoring.");
        SDL_GameControllerClose(controller);
        return 0;
    }
    // The slot keeps the reference opened above, and the script gets the controller's name.
    controllers.players[slot] = controller;
    call(game, input_sym.controller_connected[slot], {string_or_empty(game->mrb, name)});
    log_info("Engine", "  Assigned to: player %d", slot + 1);
    return slot + 1;
}

// In the added events, which is a device index; in the removed events, it is an instance id.
void controllers_handle_device_event(game_context *game, const SDL_Event *event)
{
    switch (event->type) {
    case SDL_CONTROLLERDEVICEADDED: {
        int index = event->cdevice.which;
        const char *name = SDL_GameControllerNameForIndex(index);
        log_info("Engine", "Game controller connect: idx=%d (%s)", index, name ? name : "");
        // With the configuration mode above zero, the controller is opened raw by the joystick
        // event and reaches a slot only through controllers_convert_raw_to_controller.
        if (cvar_controller_config_ui <= 0) {
            open_game_controller(game, index);
        }
        break;
    }
    case SDL_CONTROLLERDEVICEREMOVED:
        controller_removed(game, event->cdevice.which);
        break;
    case SDL_JOYDEVICEADDED:
        joystick_added(game, event->jdevice.which);
        break;
    case SDL_JOYDEVICEREMOVED:
        joystick_removed(game, event->jdevice.which);
        break;
    default:
        break;
    }
}

// One call advances every listed key one step. State 1 calls key_down and becomes 2, state 2 calls
// key_held on each call, and state 3 calls key_up and becomes 0. A press held across three polls
// gives down, held, held, then up after the releasing poll.
void controllers_deliver_key_events(game_context *game, int player)
{
    if (!valid_player(player)) {
        return;
    }
    // This row is shared with controllers_poll, which sets it to 1 and 3.
    int32_t *states = game->controller_key_states[player - 1];
    mrb_value player_value = mrb_fixnum_value(player);
    // Only indices that name a key: slot 5 of player one doubles as the quit request.
    for (const KeySource &source : key_sources) {
        int32_t &state = states[source.index];
        mrb_value key = mrb_fixnum_value(source.index);
        switch (state) {
        case 1:
            call(game, input_sym.controller_key_down, {player_value, key});
            state = 2;
            break;
        case 2:
            call(game, input_sym.controller_key_held, {player_value, key});
            break;
        case 3:
            call(game, input_sym.controller_key_up, {player_value, key});
            state = 0;
            break;
        default:
            break;
        }
    }
}

void controllers_poll(game_context *game, int player)
{
    if (!valid_player(player)) {
        return;
    }
    int32_t *analog = controllers.analog[player - 1];
    // Zero-initialised, so a player without a controller reads every key as released and any held
    // key moves to 3.
    bool pressed[game_controller_key_count] = {};
    // Cleared first, so an empty slot reports zero on every axis.
    analog[controller_left_x] = analog[controller_left_y] = 0;
    analog[controller_right_x] = analog[controller_right_y] = 0;
    if (SDL_GameController *controller = controllers.players[player - 1]) {
        analog[controller_left_x] = SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_LEFTX);
        analog[controller_left_y] = SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_LEFTY);
        analog[controller_right_x] = SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_RIGHTX);
        analog[controller_right_y] = SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_RIGHTY);
        for (const KeySource &source : key_sources) {
            pressed[source.index] = source_pressed(controller, source);
        }
    }
    int32_t *states = game->controller_key_states[player - 1];
    for (const KeySource &source : key_sources) {
        int32_t &state = states[source.index];
        // Only state 2 moves to 3. A tap that is released before delivery stays 1, so it still
        // gives down, and the next poll then turns it to 3 for up. Any pressed key not in state 2
        // becomes 1, including a key in state 3 whose release was not yet delivered.
        if (pressed[source.index] && state != 2) {
            state = 1;
        } else if (!pressed[source.index] && state == 2) {
            state = 3;
        }
    }
}

// Called for every player and all four axes on each call, zeros included. Player p + 1's axis a
// goes to input_sym.analog[p * 4 + a], so player two's first axis is entry 4.
void controllers_deliver_analog(game_context *game)
{
    for (int p = 0; p < game_player_count; p++) {
        for (int a = 0; a < 4; a++) {
            call(game, input_sym.analog[p * 4 + a], {mrb_fixnum_value(controllers.analog[p][a])});
        }
    }
}

// Out-of-range players or axes read as 0 rather than failing.
int32_t controllers_analog_value(int player, int axis)
{
    if (!valid_player(player) || axis < 0 || axis > 3) {
        return 0;
    }
    return controllers.analog[player - 1][axis];
}

SDL_GameController *controllers_player(int player)
{
    return valid_player(player) ? controllers.players[player - 1] : nullptr;
}

// Returns 1 only for a joystick opened by joystick_added and not yet closed.
int controllers_raw_joystick_open(SDL_JoystickID instance_id)
{
    for (SDL_Joystick *joystick : controllers.raw) {
        if (SDL_JoystickInstanceID(joystick) == instance_id) {
            return 1;
        }
    }
    return 0;
}

// Returns right after erasing, so the invalidated iterator is never advanced. The result is 0 when
// no stored joystick has this id.
int controllers_close_raw_joystick(SDL_JoystickID instance_id)
{
    for (auto it = controllers.raw.begin(); it != controllers.raw.end(); ++it) {
        if (SDL_JoystickInstanceID(*it) == instance_id) {
            SDL_JoystickClose(*it);
            controllers.raw.erase(it);
            return 1;
        }
    }
    return 0;
}

// The raw handle is closed first, even when the conversion then fails. The current device index is
// looked up by instance id, and a device without a controller mapping returns 0.
int controllers_convert_raw_to_controller(game_context *game, SDL_JoystickID instance_id)
{
    controllers_close_raw_joystick(instance_id);
    int index = device_index_of(instance_id);
    if (index < 0 || !SDL_IsGameController(index)) {
        return 0;
    }
    return open_game_controller(game, index);
}

// Releases every reference held here without calling the script. Slots are set to null, so the
// state can be filled again afterwards.
void controllers_close_all()
{
    for (SDL_GameController *&controller : controllers.players) {
        if (controller) {
            SDL_GameControllerClose(controller);
            controller = nullptr;
        }
    }
    for (SDL_Joystick *joystick : controllers.raw) {
        SDL_JoystickClose(joystick);
    }
    controllers.raw.clear();
}
