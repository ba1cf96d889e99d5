// The renderer's scale arithmetic and the registries' name hash, as pure functions.
#include <gtest/gtest.h>

#include <cmath>

#include "render/fontatlas.h"
#include "render/sizing.h"
#include "render/texture.h"

namespace {

// Each input s maps to the largest ladder step not above it. percent is 100 for every step up to
// 1.0 and the step times 100 above it: 0.24 gives 0.1, 1.3 gives 1.25 with 125, and 9.0 stops at
// the top step 4.0. An input below the lowest step, 0.05, comes back unchanged.
TEST(SizingLadder, QuantisesToTheStepBelowWithItsPercent)
{
    struct Case { float s; float scale; int percent; };
    const Case cases[] = {
        {0.05f, 0.05f, 100}, {0.1f, 0.1f, 100}, {0.24f, 0.1f, 100}, {0.25f, 0.25f, 100}, {0.6f, 0.5f, 100},
        {0.99f, 0.75f, 100}, {1.0f, 1.0f, 100}, {1.3f, 1.25f, 125}, {1.5f, 1.5f, 150}, {1.8f, 1.75f, 175},
        {2.4f, 2.0f, 200}, {2.5f, 2.5f, 250}, {3.9f, 3.0f, 300}, {4.0f, 4.0f, 400}, {9.0f, 4.0f, 400},
    };
    for (const Case &c : cases) {
        // Zeroed first so that the check reads a known value even if the call leaves it unwritten.
        int percent = 0;
        EXPECT_FLOAT_EQ(sizing_ladder(c.s, &percent), c.scale) << c.s;
        EXPECT_EQ(percent, c.percent) << c.s;
    }
}

// Percents round down to the ladder's 100 to 400: 124 gives 100, 174 gives 150, 1000 gives 400.
// The window scale uses the same steps but never goes under 0.1, so 0.0 and -3.0 give 0.1 too.
TEST(SizingLadder, PercentFloorAndWindowScale)
{
    const int floors[][2] = {{0, 100}, {124, 100}, {125, 125}, {174, 150}, {199, 175}, {249, 200},
                             {299, 250}, {399, 300}, {400, 400}, {1000, 400}};
    for (const auto &f : floors) EXPECT_EQ(sizing_percent_floor(f[0]), f[1]) << f[0];

    const float scales[][2] = {{0.2f, 0.1f}, {0.0f, 0.1f}, {0.3f, 0.25f}, {0.74f, 0.5f}, {0.9f, 0.75f},
                               {1.0f, 1.0f}, {1.3f, 1.25f}, {1.6f, 1.5f}, {1.9f, 1.75f}, {2.2f, 2.0f},
                               {2.7f, 2.5f}, {3.5f, 3.0f}, {4.0f, 4.0f}, {100.0f, 4.0f}, {-3.0f, 0.1f}};
    for (const auto &s : scales) EXPECT_FLOAT_EQ(sizing_window_scale(s[0]), s[1]) << s[0];
    // NaN is expected to land on the lowest step instead of passing through as NaN.
    EXPECT_FLOAT_EQ(sizing_window_scale(NAN), 0.1f);
}

// Ladder percents give their own factor, except 175, which gives 1.5. Percents off the ladder,
// here 0 and -1, give the render scale passed in, 1.5.
TEST(SizingLadder, TextureFactorFallsBackToTheRenderScale)
{
    const float render_scale = 1.5f;
    const std::pair<int, float> cases[] = {{100, 1}, {125, 1.25f}, {150, 1.5f}, {175, 1.5f}, {200, 2},
                                           {250, 2.5f}, {300, 3}, {400, 4}, {0, 1.5f}, {-1, 1.5f}};
    for (const auto &[percent, factor] : cases) {
        EXPECT_FLOAT_EQ(sizing_texture_factor(percent, render_scale), factor) << percent;
    }
}

// A rescaled window keeps its centre and stays within the display's usable area.
TEST(SizingWindow, RescaledWindowKeepsItsCentreAndStaysOnTheDisplay)
{
    // current is the window's present rectangle, w and h its new size, usable the display's usable
    // area, and at the expected top-left corner.
    struct Case {
        const char *what;
        SDL_Rect current;
        int w, h;
        SDL_Rect usable;
        SDL_Point at;
    };
    // Worked: grown by half, the centre (640 + 640, 360 + 360) = (1280, 720) minus half of
    // 1920x1080 gives (320, 180). Near the right edge, the centred x of 1840 - 960 = 880 would end
    // at 2800, so it moves left to 2560 - 1920 = 640; y, 460 - 540 = -80, rises to 0.
    const Case cases[] = {
        {"doubled to fill the display", {640, 360, 1280, 720}, 2560, 1440, {0, 0, 2560, 1440}, {0, 0}},
        {"grown by half about its centre", {640, 360, 1280, 720}, 1920, 1080, {0, 0, 2560, 1440}, {320, 180}},
        {"shrunk about its centre", {640, 360, 1280, 720}, 640, 360, {0, 0, 2560, 1440}, {960, 540}},
        {"grown near the right edge", {1200, 100, 1280, 720}, 1920, 1080, {0, 0, 2560, 1440}, {640, 0}},
        {"below a panel", {0, 0, 1280, 720}, 1920, 1080, {0, 40, 2560, 1400}, {0, 40}},
        {"larger than the area", {640, 360, 1280, 720}, 5120, 2880, {0, 30, 2560, 1410}, {0, 30}},
        {"on a second display", {2560 + 320, 180, 1280, 720}, 2560, 1440, {2560, 0, 2560, 1440}, {2560, 0}},
    };
    for (const Case &c : cases) {
        const SDL_Point at = sizing_place_window(c.current, c.w, c.h, c.usable);
        EXPECT_EQ(at.x, c.at.x) << c.what;
        EXPECT_EQ(at.y, c.at.y) << c.what;
    }
}

// The logical size shrinks to fit the display with its ratio kept and is never enlarged, and
// results are truncated. 1280x720 into 1920x600 gives 600/720 of 1280 = 1066.7, so 1066; 720x1280
// into a 1080 height gives 607.5, so 607. A 0x0 display keeps the logical size.
TEST(SizingWindow, KeepsTheAspectRatioAndFitsTheDisplay)
{
    struct Case { int lw, lh, dw, dh, w, h; };
    const Case cases[] = {
        {1280, 720, 1920, 1080, 1280, 720},
        {1280, 720, 1024, 768, 1024, 576},
        {1280, 720, 1280, 720, 1280, 720},
        {1280, 720, 1920, 600, 1066, 600},
        {720, 1280, 1920, 1080, 607, 1080},
        {1280, 720, 0, 0, 1280, 720},
    };
    for (const Case &c : cases) {
        int w = 0, h = 0;
        sizing_requested_window(c.lw, c.lh, c.dw, c.dh, &w, &h);
        EXPECT_EQ(w, c.w) << c.dw << "x" << c.dh;
        EXPECT_EQ(h, c.h) << c.dw << "x" << c.dh;
    }
}

// Builds an HD input for a 1280x720 logical area. A window size of 0 means the window matches the
// output, while a smaller one, as in the high-DPI case, gives a drawable larger than the window.
sizing_input hd_input(int ow, int oh, int max, int letterbox = 1, int ww = 0, int wh = 0)
{
    sizing_input in{};
    in.hd = 1;
    in.hd_letterbox = letterbox;
    in.hd_max_scale = max;
    in.allscreen_max_scale = 100;
    in.logical_w = 1280;
    in.logical_h = 720;
    in.output_w = ow;
    in.output_h = oh;
    in.window_w = ww ? ww : ow;
    in.window_h = wh ? wh : oh;
    return in;
}

TEST(SizingCompute, HdLadderCases)
{
    struct Case {
        const char *name;
        sizing_input in;
        float scale;
        int percent, cx, cy, lx, ly, nw, nh;
    };
    // Worked: capped at 125, the 1280x720 area becomes 1600x900, leaving 320x180 of 1920x1080, so
    // the offsets are 160 and 90. Cap 130 is not a ladder percent, so the scale fits exactly,
    // 1920/1280 = 1.5, with no offsets. For 1400x720 with max 0, letterboxing turns the 60-pixel
    // centring into bars and shrinks the native size to 1280x720. Without letterboxing, the
    // letterbox offsets equal the centring.
    const Case cases[] = {
        {"2560x1440 at max 400", hd_input(2560, 1440, 400), 2.0f, 200, 0, 0, 0, 0, 2560, 1440},
        {"1920x1080 capped at 100", hd_input(1920, 1080, 100), 1.0f, 100, 320, 180, 320, 180, 1920, 1080},
        {"1920x1080 capped at 125", hd_input(1920, 1080, 125), 1.25f, 125, 160, 90, 160, 90, 1920, 1080},
        {"unknown cap leaves the ladder", hd_input(1920, 1080, 130), 1.5f, 150, 0, 0, 0, 0, 1920, 1080},
        {"max 0 with letterbox: exact fit, shrunk native size", hd_input(1400, 720, 0), 1.0f, 100, 60, 0, 0, 0,
         1280, 720},
        {"max 0 without letterbox keeps offsets", hd_input(1400, 720, 0, 0), 1.0f, 100, 60, 0, 60, 0, 1400, 720},
        {"high-DPI ratio 2", hd_input(2560, 1440, 400, 1, 1280, 720), 2.0f, 200, 0, 0, 0, 0, 2560, 1440},
        {"fixed-ratio device", hd_input(2338, 1080, 0), 1.5f, 300, 209, 0, 0, 0, 1920, 1080},
    };
    for (const Case &c : cases) {
        // Names the case in every failure of this iteration.
        SCOPED_TRACE(c.name);
        const sizing_result r = sizing_compute(c.in);
        EXPECT_FLOAT_EQ(r.scale, c.scale);
        EXPECT_EQ(r.percent, c.percent);
        EXPECT_EQ(r.centring_x, c.cx);
        EXPECT_EQ(r.centring_y, c.cy);
        EXPECT_EQ(r.letterbox_x, c.lx);
        EXPECT_EQ(r.letterbox_y, c.ly);
        EXPECT_EQ(r.native_w, c.nw);
        EXPECT_EQ(r.native_h, c.nh);
        // No case sets allscreen, so the warning stays off.
        EXPECT_EQ(r.allscreen_warning, 0);
    }
}

// An input that is zeroed apart from the logical size is not HD: scale 1, percent 100, and a
// native size equal to the logical one.
TEST(SizingCompute, NonHdAndDegenerateSizes)
{
    sizing_input plain{};
    plain.logical_w = 1280;
    plain.logical_h = 720;
    const sizing_result r = sizing_compute(plain);
    EXPECT_FLOAT_EQ(r.scale, 1.0f);
    EXPECT_EQ(r.percent, 100);
    EXPECT_EQ(r.native_w, 1280);
    EXPECT_EQ(r.letterbox_x, 0);

    // A minimised window reports 0 x 0: no division by zero, no NaN scale.
    const sizing_result z = sizing_compute(hd_input(0, 0, 0));
    // Only finiteness is required here; the value for a 0x0 output is not fixed.
    EXPECT_TRUE(std::isfinite(z.scale));

    // Turning on allscreen with its own maximum of 100 raises the warning flag.
    sizing_input all = hd_input(1920, 1080, 0);
    all.allscreen = 1;
    all.allscreen_max_scale = 100;
    const sizing_result a = sizing_compute(all);
    EXPECT_EQ(a.allscreen_warning, 1);
    EXPECT_FLOAT_EQ(a.scale, 1.5f);  // allscreen's maximum is nonzero: quantised
}

// The arguments are the output size, the centring offsets, the scale and the native size. The left
// bar is as wide as the x offset, 60. The right bar starts at 60 + 1280 = 1340 and takes the
// remaining 60. A y offset of 0 leaves the top bar empty.
TEST(SizingLetterbox, BarsFillWhatTheGameAreaLeaves)
{
    const sizing_bars b = sizing_letterbox_bars(1400, 720, 60, 0, 1.0f, 1280, 720);
    EXPECT_FLOAT_EQ(b.left.w, 60);
    EXPECT_FLOAT_EQ(b.right.x, 1340);
    EXPECT_FLOAT_EQ(b.right.w, 60);
    EXPECT_FLOAT_EQ(b.top.h, 0);

    // A game area that does not fill the native size exactly: the remainder is
    // split between both bars.
    const sizing_bars odd = sizing_letterbox_bars(1300, 720, 0, 0, 1.0f, 1280, 720);
    // 1300 - 1280 leaves 20 pixels: 10 go on the left, and the right bar starts at 1290.
    EXPECT_FLOAT_EQ(odd.left.w, 10);
    EXPECT_FLOAT_EQ(odd.right.x, 1290);
}

// The hash starts at 5 and, for each byte, multiplies by 33 and XORs the byte in, keeping 8 bits.
// The empty string gives the seed.
TEST(RegistryHash, EightBitsFromFiveTimes33XorByte)
{
    EXPECT_EQ(registry_hash(""), 5);
    EXPECT_EQ(registry_hash("a"), (uint8_t)((5 * 33) ^ 'a'));
    // The inner cast shows that the product is cut to 8 bits before the next byte is XORed in.
    EXPECT_EQ(registry_hash("ab"), (uint8_t)((uint8_t)(((5 * 33) ^ 'a') * 33) ^ 'b'));
    // The byte is taken unsigned: high bytes of UTF-8 names hash like any other.
    EXPECT_EQ(registry_hash("\xff"), (uint8_t)((5 * 33) ^ 0xff));
    // Compiles only if registry_hash can run at compile time.
    static_assert(registry_hash("") == 5);
}

// Keys put a code point in the upper 32 bits and a fixed 220000 in the lower ones. Every bucket
// must be below 32.
TEST(RegistryHash, GlyphBucketsStayInRange)
{
    for (uint64_t cp = 0; cp < 2000; cp += 7) {
        EXPECT_LT(fontatlas_bucket((cp << 32) | 220000), 32u);
    }
}

}  // namespace
