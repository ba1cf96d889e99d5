// The window on a real X screen after $kor.set_window_scale: a 1280x720 game
// scaled up on a 2560x1440 screen (Xvfb of the test's own, the software
// renderer) shows the whole of its logical screen there, read back from the X
// server's own pixels.
#include <gtest/gtest.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <map>
#include <sstream>
#include <string>

#include "e2e/e2e_fixture.h"
#include "e2e/x_display.h"

using kvn_e2e::describe;
using kvn_e2e::Installation;
using kvn_e2e::XDisplay;

namespace {

constexpr int screen_w = 2560, screen_h = 1440;
constexpr int wait_ms = 60000;

// Four 100x100 squares in the corners of the logical screen, one colour each,
// on a blue background; the window is scaled on the first tick. The screenshot
// on tick 10 tells the test that the render thread has drawn past the resize;
// the game runs until the test has seen the screen.
const char *scaled_game = R"RUBY(
def tick args
  args.outputs.background_color = [40, 40, 200]
  [[0, 0, 255, 0, 0], [1180, 0, 0, 255, 0], [0, 620, 255, 255, 0], [1180, 620, 255, 0, 255]].each do |x, y, r, g, b|
    args.outputs.solids << { x: x, y: y, w: 100, h: 100, r: r, g: g, b: b }
  end
  $kor.set_window_scale SCALE if args.state.tick_count == 0
  args.outputs.screenshots << { path: "drawn.png" } if args.state.tick_count == 10
  if !$told && args.state.tick_count > 10 && $kor.ffi_file.stat("drawn.png")
    $told = true
    puts "e2e drawn"
  end
  $kor.request_quit if $kor.ffi_file.stat("seen.txt") || args.state.tick_count > 36000
end
)RUBY";

struct Box {
    int left = screen_w, top = screen_h, right = -1, bottom = -1;  // inclusive, screen rows top first
    int w() const { return right - left + 1; }
    int h() const { return bottom - top + 1; }
};

// Where each colour of the corners lies on the X screen.
std::map<std::string, Box> corners_on_screen(Display *display)
{
    const std::map<unsigned long, std::string> colours = {
        {0xFF0000, "red"}, {0x00FF00, "green"}, {0xFFFF00, "yellow"}, {0xFF00FF, "magenta"}};
    std::map<std::string, Box> found;
    XImage *image = XGetImage(display, DefaultRootWindow(display), 0, 0, screen_w, screen_h, AllPlanes, ZPixmap);
    if (!image) return found;
    // Xvfb's 24-bit screens keep a pixel in 32 bits; other layouts go through XGetPixel.
    const bool direct = image->bits_per_pixel == 32 && image->byte_order == LSBFirst;
    for (int y = 0; y < screen_h; ++y) {
        const auto *row = reinterpret_cast<const uint32_t *>(image->data + (size_t)y * image->bytes_per_line);
        for (int x = 0; x < screen_w; ++x) {
            const unsigned long pixel = direct ? row[x] : XGetPixel(image, x, y);
            if ((pixel & 0xFF) != 0 && (pixel & 0xFF) != 0xFF) continue;  // no corner's blue
            const auto c = colours.find(pixel & 0xFFFFFF);
            if (c == colours.end()) continue;
            Box &b = found[c->second];
            b.left = std::min(b.left, x);
            b.right = std::max(b.right, x);
            b.top = std::min(b.top, y);
            b.bottom = std::max(b.bottom, y);
        }
    }
    XDestroyImage(image);
    return found;
}

// Empty when the four corners show the whole logical screen at the scale; else
// what the screen shows.
std::string whole_game_shown(const std::map<std::string, Box> &corners, float scale)
{
    std::ostringstream seen;
    for (const auto &[name, b] : corners) {
        seen << name << " at (" << b.left << ", " << b.top << ") " << b.w() << "x" << b.h() << "; ";
    }
    if (corners.size() != 4) return "not every corner is on the screen: " + seen.str();
    const int square = (int)(100 * scale), game_w = (int)(1280 * scale), game_h = (int)(720 * scale);
    const Box &bottom_left = corners.at("red"), &bottom_right = corners.at("green");
    const Box &top_left = corners.at("yellow"), &top_right = corners.at("magenta");
    for (const Box *b : {&bottom_left, &bottom_right, &top_left, &top_right}) {
        if (b->w() != square || b->h() != square) return "a corner is cut or scaled wrongly: " + seen.str();
    }
    if (bottom_right.right - bottom_left.left + 1 != game_w || bottom_left.bottom - top_left.top + 1 != game_h ||
        top_left.left != bottom_left.left || top_right.top != top_left.top || bottom_right.bottom != bottom_left.bottom) {
        return "the corners are not those of the scaled game: " + seen.str();
    }
    return "";
}

TEST(WindowScale, TheScaledWindowShowsTheWholeGameOnTheScreen)
{
    for (float scale : {2.0f, 1.5f}) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        XDisplay x_display;
        const std::string skip = x_display.start(std::to_string(screen_w) + "x" + std::to_string(screen_h) + "x24");
        if (!skip.empty()) GTEST_SKIP() << skip;
        Display *display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        if (DisplayWidth(display, DefaultScreen(display)) != screen_w) {
            XCloseDisplay(display);
            GTEST_SKIP() << "no Xvfb to make a " << screen_w << "x" << screen_h << " screen";
        }

        Installation install;
        const std::string game =
            install.write_game("game", "SCALE = " + std::to_string(scale) + "\n" + scaled_game);
        auto options = install.options({game});
        options.unset_env = {"SDL_VIDEODRIVER"};
        kvn_test::Process engine(options);
        ASSERT_TRUE(engine.wait_for_output("e2e drawn", wait_ms)) << describe(engine.wait(0));

        // The frames after the resize keep coming; the screen shows the whole
        // game once one of them is presented.
        std::string problem = "nothing read";
        for (int attempt = 0; attempt < 60 && !problem.empty(); ++attempt) {
            XSync(display, False);
            problem = whole_game_shown(corners_on_screen(display), scale);
            if (!problem.empty()) usleep(50 * 1000);
        }
        EXPECT_EQ(problem, "");
        install.write("game/seen.txt", "seen");
        const kvn_test::ProcessResult result = engine.wait(wait_ms);
        EXPECT_EQ(result.exit_status, 0) << describe(result);
        XCloseDisplay(display);
    }
}

}  // namespace
