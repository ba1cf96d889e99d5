// FFI::Draw as start-up defines it: every method present, drawing methods that
// take any arguments, and the two reset simulations that push one SDL event each.
#include <gtest/gtest.h>

#include <SDL.h>
#include <mruby.h>
#include <mruby/compile.h>
#include <mruby/string.h>

#include <string>

#include "bindings/ffi.h"
#include "stream/ffi_draw.h"

namespace {

// Each test gets its own event subsystem with an empty queue and its own interpreter, with
// FFI::Draw defined from ffi_draw_methods; no stream or render context is set up here.
class FfiDraw : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0) << SDL_GetError();
        // Flushing matters because the reset tests count every queued event, so anything left from
        // another test would make them fail.
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        mrb_ = mrb_open();
        ASSERT_NE(mrb_, nullptr);
        ffi_draw_begin(mrb_);
        ffi_define_methods(mrb_, ffi_define_class(mrb_, "FFI::Draw"), ffi_draw_methods);
    }
    void TearDown() override
    {
        // Teardown runs in the reverse order of SetUp: the interpreter closes first, then the
        // event subsystem.
        mrb_close(mrb_);
        SDL_QuitSubSystem(SDL_INIT_EVENTS);
    }

    // Returns the inspected value, or "raised " plus only the exception's class name, so tests can
    // match an error type without its message.
    std::string eval(const std::string &code)
    {
        mrb_value value = mrb_load_string(mrb_, code.c_str());
        if (mrb_->exc) {
            mrb_value exception = mrb_obj_value(mrb_->exc);
            // The pending exception is cleared so the next load starts clean; it is protected from
            // the collector before to_s allocates.
            mrb_->exc = nullptr;
            mrb_gc_protect(mrb_, exception);
            mrb_value name = mrb_funcall(mrb_, mrb_obj_value(mrb_obj_class(mrb_, exception)), "to_s", 0);
            return "raised " + std::string(RSTRING_PTR(name), RSTRING_LEN(name));
        }
        // The result is protected before mrb_inspect allocates, so a collection during inspect
        // cannot free it.
        mrb_gc_protect(mrb_, value);
        mrb_value text = mrb_inspect(mrb_, value);
        return std::string(RSTRING_PTR(text), RSTRING_LEN(text));
    }

    mrb_state *mrb_ = nullptr;
};

TEST_F(FfiDraw, DefinesEveryMethodUnderTheFfiModule)
{
    EXPECT_EQ(eval("FFI::Draw.superclass"), "Object");
    // The Ruby code collects the names FFI::Draw lacks, so "[]" means every listed method is
    // defined.
    EXPECT_EQ(eval(R"(
      %w[draw_triangle draw_solid draw_solid_2 draw_solid_3 draw_sprite draw_sprite_2 draw_sprite_3
         draw_sprite_4 draw_sprite_5 draw_sprite_hash draw_label draw_label_2 draw_label_3 draw_label_4
         draw_label_5 draw_label_6 draw_line draw_line_2 draw_border draw_border_2 draw_border_3 draw_screenshot set_grid
         unload_sprite set_cursor set_system_cursor toggle_cursor set_mouse_grab toggle_fullscreen
         set_window_scale set_window_title upload_pixel_array openurl simulate_render_targets_reset
         simulate_render_device_reset draw_a11ys].reject { |m| FFI::Draw.method_defined?(m.to_sym) }
    )"),
              "[]");
    // Without a stream or render context, these calls show only that the methods accept their
    // arguments and return nil.
    EXPECT_EQ(eval("FFI::Draw.new.draw_solid(1, 2, 3, 4, 255, 0, 0, 255)"), "nil");
    EXPECT_EQ(eval("FFI::Draw.new.draw_triangle(*Array.new(18, 0))"), "nil");
}

// One reset method, named as Ruby calls it, and the SDL event type it should push.
struct SimulateCase {
    const char *method;
    Uint32 type;
};

class FfiDrawSimulate : public FfiDraw, public testing::WithParamInterface<SimulateCase> {};

// The call must queue exactly one event of its type: the second peek must find nothing. An extra
// argument must raise ArgumentError.
TEST_P(FfiDrawSimulate, PushesOneEventOfItsTypeAndTakesNoArguments)
{
    EXPECT_EQ(eval(std::string("FFI::Draw.new.") + GetParam().method), "nil");

    SDL_Event event;
    ASSERT_EQ(SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT), 1);
    EXPECT_EQ(event.type, GetParam().type);
    SDL_Event nothing;
    EXPECT_EQ(SDL_PeepEvents(&nothing, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT), 0);

    EXPECT_EQ(eval(std::string("FFI::Draw.new.") + GetParam().method + "(1)"), "raised ArgumentError");
}

INSTANTIATE_TEST_SUITE_P(Resets, FfiDrawSimulate,
                         testing::Values(SimulateCase{"simulate_render_targets_reset", SDL_RENDER_TARGETS_RESET},
                                         SimulateCase{"simulate_render_device_reset", SDL_RENDER_DEVICE_RESET}),
                         [](const testing::TestParamInfo<SimulateCase> &info) {
                             // Names each instance after its method, so a failure shows which
                             // reset broke.
                             return std::string(info.param.method);
                         });

} // namespace
