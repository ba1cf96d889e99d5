// Screenshots against the window: the presented frame is the same with or without
// one, the region is the one the game named in every sizing mode, and the canvas
// follows the window when it is resized or rescaled.
#include "render/render_fixture.h"

#include <cstdio>
#include <sstream>
#include <string>

using namespace render_test;

namespace {

struct Sizing {
    const char *name;
    int hd, hd_max_scale, window_w, window_h;
    float scale;  // game units to screenshot pixels
};

const Sizing sizings[] = {
    {"window at game size", 0, 0, 1280, 720, 1.0f},
    {"scaled window without HD", 0, 0, 1920, 1080, 1.0f},
    {"HD letterboxed at scale 1", 1, 100, 1920, 1080, 1.0f},
    {"HD at the exact fit", 1, 0, 1920, 1080, 1.5f},
};

// The first pixel where two captures differ, or "" when they are the same.
std::string difference(const Image &a, const Image &b)
{
    if (a.w != b.w || a.h != b.h) return "sizes differ";
    for (int y = 0; y < a.h; ++y)
        for (int x = 0; x < a.w; ++x)
            if (!(a.at(x, y) == b.at(x, y))) {
                std::ostringstream os;
                os << "at (" << x << ", " << y << "): " << a.at(x, y) << " vs " << b.at(x, y);
                return os.str();
            }
    return "";
}

class ScreenshotTest : public RenderTest {
protected:
    void apply(const Sizing &s)
    {
        cvar_game_metadata_hd = s.hd;
        cvar_game_metadata_hd_max_scale = s.hd_max_scale;
        cvar_game_metadata_hd_letterbox = 1;
        resize(s.window_w, s.window_h);
    }

    // Four 100 x 100 quadrants with the game's origin at their bottom-left corner:
    // red top-left, green top-right, blue bottom-left, white bottom-right, on grey.
    static void quadrants(Frame &f)
    {
        f.solid({.x = 0, .y = 100, .w = 100, .h = 100, .r = 255, .g = 0, .b = 0})
            .solid({.x = 100, .y = 100, .w = 100, .h = 100, .r = 0, .g = 255, .b = 0})
            .solid({.x = 0, .y = 0, .w = 100, .h = 100, .r = 0, .g = 0, .b = 255})
            .solid({.x = 100, .y = 0, .w = 100, .h = 100, .r = 255, .g = 255, .b = 255});
    }

    // A frame with a kept target and the screen; with a path, it takes a shot of
    // (x, y, w, h) in game units.
    void frame(const char *path, float x = 0, float y = 0, float w = 200, float h = 200)
    {
        Frame f;
        f.grid().passes(2, path ? 1 : 0);
        f.pass({.r = 0, .g = 0, .b = 0, .a = 0, .target = "rt", .w = 50, .h = 50, .clear = 1})
            .solid({.x = 0, .y = 0, .w = 50, .h = 50, .r = 0, .g = 255, .b = 0})
            .end_pass();
        f.pass({.r = 100, .g = 100, .b = 100});
        quadrants(f);
        f.sprite({.path = "rt", .x = 600, .y = 300, .w = 50, .h = 50}).end_pass();
        if (path) {
            f.i(record_screenshot).str(path).f(x).f(y).f(w).f(h).i(0).i(0).i(0).i(0).i(255);
        }
        present(f);
    }

    struct Shot {
        int w = 0, h = 0;
        std::vector<uint8_t> px;
        RGBA at(int x, int y) const
        {
            const uint8_t *p = &px[((size_t)y * w + x) * 4];
            return {p[0], p[1], p[2], p[3]};
        }
    };
    Shot load(const std::string &path)
    {
        Shot s;
        uint8_t *px = load_image(path.c_str(), &s.w, &s.h);
        EXPECT_NE(px, nullptr) << path;
        if (px) {
            s.px.assign(px, px + (size_t)s.w * s.h * 4);
            free_image(px);
        }
        std::remove(dir_.file(path).c_str());
        return s;
    }
};

TEST_F(ScreenshotTest, TheWindowShowsTheSameFrameWithOrWithoutAShot)
{
    for (const Sizing &s : sizings) {
        SCOPED_TRACE(s.name);
        apply(s);
        frame(nullptr);
        const Image plain = capture();
        frame("shots/same.png");
        const Image shot = capture();
        EXPECT_EQ(difference(shot, plain), "");
        // And the frame after it, without a shot, is the same again.
        frame(nullptr);
        EXPECT_EQ(difference(capture(), plain), "");
        std::remove(dir_.file("shots/same.png").c_str());
    }
}

TEST_F(ScreenshotTest, TheRegionIsWhatTheGameNamedInEverySizing)
{
    for (const Sizing &s : sizings) {
        SCOPED_TRACE(s.name);
        apply(s);
        frame("shots/quad.png");
        const Shot shot = load("shots/quad.png");
        const int side = (int)(200 * s.scale), q = side / 4;
        ASSERT_EQ(shot.w, side);
        ASSERT_EQ(shot.h, side);
        EXPECT_EQ(shot.at(q, q), red);
        EXPECT_EQ(shot.at(3 * q, q), green);
        EXPECT_EQ(shot.at(q, 3 * q), blue);
        EXPECT_EQ(shot.at(3 * q, 3 * q), white);
        EXPECT_EQ(shot.at(side - 1, side - 1), white);
        EXPECT_EQ(shot.at(0, 0), red);
    }
}

// The canvas is made at the render size of the first shot; later shots after the
// window changed must cover the whole screen of their own frame.
TEST_F(ScreenshotTest, TheCanvasFollowsTheWindowSize)
{
    cvar_game_metadata_hd = 1;
    cvar_game_metadata_hd_max_scale = 0;
    for (const char *change : {"resize", "window scale record"}) {
        SCOPED_TRACE(change);
        resize(1280, 720);
        frame("shots/first.png", 0, 0, 1280, 720);
        EXPECT_EQ(load("shots/first.png").w, 1280);

        if (SDL_strcmp(change, "resize") == 0) {
            resize(1920, 1080);
        } else {
            Frame f;
            f.i(record_set_window_scale).f(1.5f);
            present(f);
        }
        ASSERT_EQ(ctx_->native_render_width, 1920);
        frame("shots/later.png", 0, 0, 1280, 720);
        const Shot later = load("shots/later.png");
        ASSERT_EQ(later.w, 1920);
        ASSERT_EQ(later.h, 1080);
        EXPECT_EQ(later.at(75, 1080 - 75), blue);
        EXPECT_EQ(later.at(225, 1080 - 225), green);
        EXPECT_EQ(later.at(1919, 0), (RGBA{100, 100, 100, 255}));
    }
}

}  // namespace
