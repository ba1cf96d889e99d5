// What start-up leaves until after its first frame, seen from inside the engine:
// the controller mappings and subsystem and the fallback font are set up by
// startup_run_deferred, which the render loop runs once the simulation's first
// hand-shake is done. A controller connected before then, named by the game's
// own mapping file, still reaches the game's first tick, and the default font of
// labels is there once it ran. The engine runs in a child process of its own
// (start-up runs once per process), which says on stderr what went wrong.
#include <gtest/gtest.h>

#include <SDL.h>
#include <mruby.h>
#include <mruby/compile.h>
#include <mruby/string.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/game_context.h"
#include "engine/simulation.h"
#include "engine/startup.h"
#include "render/context.h"
#include "render/draw.h"
#include "stream/threadstream.h"
#include "support/fs_fixture.h"

extern "C" const uint8_t main_ruby[];

namespace {

// The game's first tick records what it saw of the first controller.
constexpr const char *game_main_rb = R"RUBY(
$seen = nil
def tick args
  $seen ||= [args.state.tick_count, args.inputs.controller_one.connected, args.inputs.controller_one.name]
end
)RUBY";

std::string ruby(const char *source)
{
    mrb_state *mrb = game.mrb;
    mrb_value value = mrb_load_string(mrb, source);
    if (mrb->exc) {
        mrb->exc = nullptr;
        return "<raised>";
    }
    return mrb_string_p(value) ? std::string(RSTRING_PTR(value), static_cast<size_t>(RSTRING_LEN(value))) : "";
}

// The child's end when something did not hold.
[[noreturn]] void fail(const std::string &why)
{
    std::fprintf(stderr, "FAILED: %s\n", why.c_str());
    std::fflush(stderr);
    std::_Exit(1);
}

[[noreturn]] void run_engine()
{
    const void *volatile image = main_ruby;  // link the framework image
    (void)image;
    SDL_setenv("SDL_VIDEODRIVER", "offscreen", 1);
    SDL_setenv("KORVANE_NO_DIALOGS", "1", 1);
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    static kvn_test::TempDir dir;
    dir.write("app/main.rb", game_main_rb);
    dir.write("metadata/game_metadata.txt",
              "devid=korvane\ndevtitle=Korvane Tests\ngameid=deferred\ngametitle=Deferred\nversion=1.0\n");
    dir.write("font.ttf", kvn_test::read_os_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
    std::string program = "korvane_engine_tests";
    std::string directory = dir.path();
    char *argv[] = {program.data(), directory.data(), nullptr};
    engine_startup(2, argv);

    // Start-up has left both for later.
    if (SDL_WasInit(SDL_INIT_GAMECONTROLLER)) {
        fail("the controller subsystem started with the window");
    }
    if (the_render_context->fallback_font) {
        fail("the fallback font was parsed with the window");
    }

    // A pad connected before the controller subsystem starts, and the game's
    // mapping file naming it.
    if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0) {
        fail(std::string("joystick subsystem: ") + SDL_GetError());
    }
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = 15;
    desc.button_mask = (1u << 15) - 1;
    desc.axis_mask = (1u << SDL_CONTROLLER_AXIS_MAX) - 1;
    desc.vendor_id = 0x1209;
    desc.product_id = 0x0d0e;
    desc.name = "Virtual Pad";
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    if (index < 0) {
        fail(std::string("virtual pad: ") + SDL_GetError());
    }
    char guid[33];
    SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(index), guid, sizeof guid);
    dir.write("metadata/game_controller_mappings.txt",
              std::string(guid) + ",Mapped Pad,a:b0,b:b1,x:b2,y:b3,start:b6,leftx:a0,lefty:a1,platform:Linux,\n");

    startup_run_deferred();
    if (!startup_deferred_done()) {
        fail("startup_deferred_done is still 0");
    }
    if (!the_render_context->fallback_font) {
        fail("no fallback font after the deferred work");
    }

    // The simulation's steps, each after the render thread's event poll, until
    // the game's first tick ran (loading, boot and priming come first).
    render_context *ctx = the_render_context;
    for (int i = 0; i < 1000 && ruby("$seen.inspect") == "nil"; i++) {
        SDL_Delay(2);
        draw_poll_events(ctx);
        simulation_iteration();
        while (threadstream *frame = threadstreamqueue_getitem(ctx->frame_queue)) {
            threadstream_free(frame);
        }
    }
    const std::string seen = ruby("$seen.inspect");
    if (seen != "[0, true, \"Mapped Pad\"]") {
        fail("the game's first tick saw " + seen);
    }
    std::_Exit(0);
}

TEST(StartupDeferred, AControllerConnectedBeforeItsSubsystemStartsIsThereForTheGamesFirstTick)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(run_engine(), testing::ExitedWithCode(0), "");
}

} // namespace
