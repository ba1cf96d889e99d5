// Solids, borders, lines, triangles and the coordinate transform, checked on the
// pixels of a presented frame.
#include "render/render_fixture.h"

using namespace render_test;

namespace {

class PrimitivesTest : public RenderTest {};

struct RectCase {
    const char *name;
    Rect rect;
    SDL_Rect covers;  // expected filled pixels: x, y, w, h in window pixels
};

// The transform puts the game origin at the window's bottom-left with y up, so a rect covers
// window rows 720 - y - h to 719 - y, after anchors move it left by anchor_x * w and down by
// anchor_y * h. For example, "centred by anchors" gives x 300 - 50 = 250 and y 300 - 25 = 275, so
// its top row is 720 - 275 - 50 = 395; a negative height of -50 at y 100 spans game rows 50..100,
// which are window rows 620..669.
TEST_F(PrimitivesTest, SolidsLandWhereTheTransformPutsThem)
{
    const RectCase cases[] = {
        {"bottom-left corner", {.x = 0, .y = 0, .w = 100, .h = 50}, {0, 670, 100, 50}},
        {"centred by anchors", {.x = 300, .y = 300, .w = 100, .h = 50, .anchor_x = 0.5f, .anchor_y = 0.5f},
         {250, 395, 100, 50}},
        {"top-right anchor", {.x = 300, .y = 300, .w = 100, .h = 50, .anchor_x = 1, .anchor_y = 1}, {200, 420, 100, 50}},
        {"negative width extends left", {.x = 200, .y = 100, .w = -100, .h = 50}, {100, 570, 100, 50}},
        {"negative height extends down", {.x = 200, .y = 100, .w = 100, .h = -50}, {200, 620, 100, 50}},
    };
    for (const RectCase &c : cases) {
        SCOPED_TRACE(c.name);
        Frame f;
        f.screen([&](Frame &fr) { fr.solid(c.rect); });
        present(f);
        const Image img = capture();
        // The pass's default clear is white, so every non-white pixel belongs to the solid.
        const SDL_Rect e = img.extent(white);
        EXPECT_EQ(e.x, c.covers.x);
        EXPECT_EQ(e.y, c.covers.y);
        EXPECT_EQ(e.w, c.covers.x + c.covers.w - 1);  // extent holds right and bottom
        EXPECT_EQ(e.h, c.covers.y + c.covers.h - 1);
        // The Rect default colour is red; the pixel one step in from the corner checks the fill
        // rather than just the edge.
        EXPECT_EQ(img.at(c.covers.x + 1, c.covers.y + 1), red);
    }
}

// Border and line use the same mapping, but a line point at game y lands on row 720 - y, so the
// line at y 100 is row 620, just below the border's bottom row 619 (720 - 100 - 1).
TEST_F(PrimitivesTest, BorderIsAnOutlineAndLineHitsItsEndPoints)
{
    Frame f;
    f.screen([](Frame &fr) {
        fr.border({.x = 100, .y = 100, .w = 50, .h = 40, .r = 0, .g = 0, .b = 255});
        fr.line({.x = 400, .y = 100, .x2 = 600, .y2 = 100, .r = 0, .g = 255, .b = 0});
    });
    present(f);
    const Image img = capture();
    // Border: rows 580..619, columns 100..149 in window pixels.
    EXPECT_EQ(img.at(100, 600), blue);
    EXPECT_EQ(img.at(149, 600), blue);
    EXPECT_EQ(img.at(120, 580), blue);
    EXPECT_EQ(img.at(120, 619), blue);
    // The border's inside stays the clear colour: only its outline is drawn.
    EXPECT_EQ(img.at(120, 600), white);
    // Line at window row 620.
    EXPECT_EQ(img.at(400, 620), green);
    EXPECT_EQ(img.at(500, 620), green);
    EXPECT_EQ(img.at(500, 610), white);
}

// Expected colours follow from the rect over the background: half alpha gives 255 * 127 / 255 ≈
// 127 on the white green and blue; additive gives 100 + 100 = 200 red over grey; modulate gives
// 128 * 100 / 255 ≈ 50 and 255 * 100 / 255 = 100.
TEST_F(PrimitivesTest, BlendModesAlphaAndColourClamping)
{
    struct Case {
        const char *name;
        Rect rect;
        RGBA bg;
        RGBA expect;
    };
    const Case cases[] = {
        {"blend at half alpha", {.r = 255, .g = 0, .b = 0, .a = 128, .blend = 1}, white, {255, 127, 127, 255}},
        {"no blending ignores alpha", {.r = 255, .g = 0, .b = 0, .a = 128, .blend = 0}, white, red},
        {"additive", {.r = 100, .g = 0, .b = 0, .a = 255, .blend = 2}, grey, {200, 100, 100, 255}},
        {"modulate", {.r = 128, .g = 255, .b = 0, .a = 255, .blend = 3}, grey, {50, 100, 0, 255}},
        {"unknown mode blends", {.r = 0, .g = 0, .b = 255, .a = 128, .blend = 99}, white, {127, 127, 255, 255}},
        {"channels clamp to 0..255", {.r = 300, .g = -20, .b = 1000, .a = 999, .blend = 1}, white, magenta},
        {"negative alpha clamps to transparent", {.r = 0, .g = 0, .b = 0, .a = -1, .blend = 1}, white, white},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rect r = c.rect;
        // A fixed 20 x 20 rect at (10, 10) covers window columns 10..29 and rows 690..709, so (20,
        // 700) is always inside it.
        r.x = 10; r.y = 10; r.w = 20; r.h = 20;
        Frame f;
        f.screen([&](Frame &fr) { fr.solid(r); }, {.r = c.bg.r, .g = c.bg.g, .b = c.bg.b});
        present(f);
        const RGBA got = capture().at(20, 700);
        // The tolerance of 3 allows for the renderer's rounding of blended channels.
        EXPECT_TRUE(near(got, c.expect, 3)) << got << " expected " << c.expect;
    }
}

// The pass has no grid record before it, so the extent stays all -1.
TEST_F(PrimitivesTest, NothingIsDrawnBeforeTheFirstGrid)
{
    Frame f;
    f.passes(1).pass().solid({.x = 0, .y = 0, .w = 1280, .h = 720}).line({.x = 0, .y = 0, .x2 = 0, .y2 = 0}).end_pass();
    present(f);
    EXPECT_EQ(capture().extent(white).x, -1);
}

TEST_F(PrimitivesTest, CentredGridMovesTheOrigin)
{
    // The grid origin is given in window pixels from the top-left, so the 10 x 10 solid's top row
    // is 360 - 10 = 350.
    Frame f;
    f.grid(640, 360).passes(1).pass().solid({.x = 0, .y = 0, .w = 10, .h = 10}).end_pass();
    present(f);
    const SDL_Rect e = capture().extent(white);
    EXPECT_EQ(e.x, 640);
    EXPECT_EQ(e.y, 350);
    EXPECT_TRUE(ctx_->grid_centred);
}

TEST_F(PrimitivesTest, TriangleIsFilledFromItsTexture)
{
    // In window pixels the corners are (100, 620), (300, 620) and (100, 420); (290, 430) is game
    // (290, 290), past the hypotenuse x + y = 400.
    const float pts[6] = {100, 100, 300, 100, 100, 300};
    const float src[6] = {0, 0, 8, 0, 0, 8};
    Frame f;
    // The white texture tinted red gives red inside the triangle.
    f.screen([&](Frame &fr) { fr.triangle(pts, {255, 0, 0, 255}, "sprites/white.png", src); });
    present(f);
    const Image img = capture();
    EXPECT_TRUE(near(img.at(130, 580), red));    // inside, near the right angle
    EXPECT_EQ(img.at(290, 430), white);           // beyond the hypotenuse
}

// Non-HD: the renderer's logical size scales the 1280 x 720 game to the window.
class ScaledWindowTest : public RenderTest {
protected:
    // Half the 1280 x 720 logical size, so each game pixel becomes half a window pixel.
    void configure() override { window_w_ = 640; window_h_ = 360; }
};

TEST_F(ScaledWindowTest, LogicalCoordinatesScaleToTheWindow)
{
    Frame f;
    // The 100 x 50 solid becomes 50 x 25: columns 0..49, rows 335..359.
    f.screen([](Frame &fr) { fr.solid({.x = 0, .y = 0, .w = 100, .h = 50}); });
    present(f);
    const SDL_Rect e = capture().extent(white);
    EXPECT_EQ(e.x, 0);
    EXPECT_EQ(e.y, 335);
    EXPECT_EQ(e.w, 49);
    EXPECT_EQ(e.h, 359);
}

// HD with hd_max_scale 100 in a wider window: scale 1, the game area centred with
// a 60-pixel letterbox offset and black bars beside it.
class LetterboxTest : public RenderTest {
protected:
    // A window 1400 wide at scale 1 leaves (1400 - 1280) / 2 = 60 pixels on each side.
    void configure() override
    {
        configure_hd(100, 1400, 720);
    }
};

TEST_F(LetterboxTest, GameAreaIsOffsetAndBarsAreBlack)
{
    EXPECT_EQ(ctx_->letterbox_offset_x, 60);
    EXPECT_EQ(ctx_->letterbox_offset_y, 0);
    EXPECT_FLOAT_EQ(ctx_->texture_scale, 1.0f);
    Frame f;
    f.screen([](Frame &fr) { fr.solid({.x = 0, .y = 0, .w = 100, .h = 50}); });
    present(f);
    const Image img = capture();
    EXPECT_EQ(img.at(30, 100), black);     // left bar over the white clear
    EXPECT_EQ(img.at(1370, 100), black);   // right bar
    EXPECT_EQ(img.at(700, 100), white);
    // The solid covers window columns 60..159 and rows 670..719, so column 161 is already past it.
    EXPECT_EQ(img.at(61, 700), red);       // the solid moved by the offset
    EXPECT_EQ(img.at(161, 700), white);
}

}  // namespace
