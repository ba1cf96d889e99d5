// Sprites: source and tile rectangles, flips, rotation about the angle anchor,
// anchors, texture scale, colour, blending, and the texture registry behind them
// (fallback, retries, unloading, pixel arrays, warnings).
#include "render/render_fixture.h"
#include "render/texture.h"

#include <functional>
#include <string>

using namespace render_test;

namespace {

// Fixture for sprite drawing. quadrants reads four pixels so that each case can be checked against
// the four coloured quarters of the default texture.
class SpriteTest : public RenderTest {
protected:
    // Draws one sprite over a grey screen and reads the centres of the four
    // quadrants of the rectangle (100, 100, 64, 64), shifted by (dx, dy) pixels.
    std::array<RGBA, 4> quadrants(const Sprite &s, int dx = 0, int dy = 0)
    {
        Frame f;
        // The second argument clears the screen to grey 100, giving the alpha and additive cases a
        // known background.
        f.screen([&](Frame &fr) { fr.sprite(s); }, {.r = 100, .g = 100, .b = 100});
        present(f);
        // Capture rows count down from the top while sprite y counts up. With y 100 and a 64-pixel
        // height, the rectangle's top row is 720 - 100 - 64 = 556, so rows 566 and 606 fall in its
        // upper and lower halves, and columns 110 and 150 in its left and right halves.
        const Image img = capture();
        return {img.at(110 + dx, 566 + dy), img.at(150 + dx, 566 + dy), img.at(110 + dx, 606 + dy),
                img.at(150 + dx, 606 + dy)};
    }
};

// The whole-texture case fixes the layout: red top-left, green top-right, blue bottom-left, white
// bottom-right. Source rectangles count y from the bottom and tile rectangles from the top, so
// (0,0,32,32) picks blue in one and red in the other. Texture scale 200 makes a 16x16 source cover
// 32x32 texels, the blue quarter.
TEST_F(SpriteTest, GeometryOfSourceTileFlipAndRotation)
{
    const RGBA cyan{0, 255, 255, 255};
    struct Case {
        const char *name;
        Sprite sprite;
        int dx, dy;
        RGBA tl, tr, bl, br;
    };
    // Only the position is set. with copies base and applies one change, so each case differs from
    // base only in the fields its lambda sets.
    const Sprite base{.x = 100, .y = 100};
    auto with = [&](auto change) { Sprite s = base; change(s); return s; };
    // Worked: half alpha blends 128/255 of 255 with the rest of grey 100, about 177, and a 0
    // channel gives about 50. Additive adds 100 to 255, clamped, so only the zero channels show
    // 100. Anchors of 0.5 move the rectangle 32 left and 32 down in capture rows, and turning 90
    // degrees about the bottom-left anchor moves it 64 left.
    const Case cases[] = {
        {"whole texture", base, 0, 0, red, green, blue, white},
        {"flip horizontally", with([](Sprite &s) { s.flip_h = 1; }), 0, 0, green, red, white, blue},
        {"flip vertically", with([](Sprite &s) { s.flip_v = 1; }), 0, 0, blue, white, red, green},
        {"both flips", with([](Sprite &s) { s.flip_h = s.flip_v = 1; }), 0, 0, white, blue, green, red},
        {"angle 90 turns counter-clockwise", with([](Sprite &s) { s.angle = 90; }), 0, 0, green, white, red, blue},
        {"rotation about the bottom-left angle anchor",
         with([](Sprite &s) { s.angle = 90; s.angle_anchor_x = 0; s.angle_anchor_y = 0; }), -64, 0, green, white,
         red, blue},
        {"source is bottom-up: (0,0,32,32) is the bottom-left",
         with([](Sprite &s) { s.source_w = 32; s.source_h = 32; }), 0, 0, blue, blue, blue, blue},
        {"source (32,32,32,32) is the top-right",
         with([](Sprite &s) { s.source_x = 32; s.source_y = 32; s.source_w = 32; s.source_h = 32; }), 0, 0, green,
         green, green, green},
        {"tile is top-down: (0,0,32,32) is the top-left", with([](Sprite &s) { s.tile_w = 32; s.tile_h = 32; }), 0, 0,
         red, red, red, red},
        {"tile (32,32,32,32) is the bottom-right",
         with([](Sprite &s) { s.tile_x = 32; s.tile_y = 32; s.tile_w = 32; s.tile_h = 32; }), 0, 0, white, white,
         white, white},
        {"texture scale 200 doubles the source rectangle",
         with([](Sprite &s) { s.texture_scale = 200; s.source_w = 16; s.source_h = 16; }), 0, 0, blue, blue, blue,
         blue},
        {"anchors move the sprite by its size", with([](Sprite &s) { s.anchor_x = 0.5f; s.anchor_y = 0.5f; }), -32, 32,
         red, green, blue, white},
        {"colour mod", with([](Sprite &s) { s.r = 0; }), 0, 0, black, green, blue, cyan},
        {"half alpha over grey", with([](Sprite &s) { s.a = 128; }), 0, 0, {177, 50, 50, 255}, {50, 177, 50, 255},
         {50, 50, 177, 255}, {177, 177, 177, 255}},
        {"additive blending", with([](Sprite &s) { s.blend = 2; }), 0, 0, {255, 100, 100, 255}, {100, 255, 100, 255},
         {100, 100, 255, 255}, white},
        {"source_x at the texture width draws nothing", with([](Sprite &s) { s.source_x = 64; }), 0, 0, grey, grey,
         grey, grey},
        {"zero width draws nothing", with([](Sprite &s) { s.w = 0; }), 0, 0, grey, grey, grey, grey},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto q = quadrants(c.sprite, c.dx, c.dy);
        // A tolerance of 3 per channel absorbs rounding in blending and sampling.
        EXPECT_TRUE(near(q[0], c.tl, 3)) << q[0];
        EXPECT_TRUE(near(q[1], c.tr, 3)) << q[1];
        EXPECT_TRUE(near(q[2], c.bl, 3)) << q[2];
        EXPECT_TRUE(near(q[3], c.br, 3)) << q[3];
    }
}

// A sprite millions of pixels across is drawn as the part that can be seen (the
// software renderer would otherwise scale the whole of it through a temporary
// surface of gigabytes): here the 64 x 64 quadrant texture is stretched so that
// its centre sits at the centre of the screen.
TEST_F(SpriteTest, SpritesFarLargerThanTheScreenShowTheirVisiblePart)
{
    // The sprite is 2e6 pixels across and centred on (640, 360), so each quarter of the screen
    // shows one quarter of the texture.
    constexpr float huge = 2.0e6f;
    const Sprite base{.x = 640 - huge / 2, .y = 360 - huge / 2, .w = huge, .h = huge};
    auto with = [&](auto change) { Sprite s = base; change(s); return s; };
    struct Case {
        const char *name;
        Sprite sprite;
        RGBA tl, tr, bl, br;
    };
    const Case cases[] = {
        {"whole texture", base, red, green, blue, white},
        {"flipped both ways", with([](Sprite &s) { s.flip_h = s.flip_v = 1; }), white, blue, green, red},
        {"turned 90 degrees about its centre", with([](Sprite &s) { s.angle = 90; }), green, white, red, blue},
        {"turned 45 degrees", with([](Sprite &s) { s.angle = 45; }), {-2, 0, 0, 0}, {-2, 0, 0, 0}, {-2, 0, 0, 0},
         {-2, 0, 0, 0}},
        {"half alpha over grey", with([](Sprite &s) { s.a = 128; }), {177, 50, 50, 255}, {50, 177, 50, 255},
         {50, 50, 177, 255}, {177, 177, 177, 255}},
        {"far off screen draws nothing", with([](Sprite &s) { s.x = -3 * huge; }), grey, grey, grey, grey},
        // Texels smaller than the screen: one piece of whole texels.
        {"20,000 pixels, flipped horizontally",
         with([](Sprite &s) { s.w = s.h = 20000; s.x = 640 - 10000; s.y = 360 - 10000; s.flip_h = 1; }), green, red,
         white, blue},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Frame f;
        f.screen([&](Frame &fr) { fr.sprite(c.sprite); }, {.r = 100, .g = 100, .b = 100});
        present(f);
        const Image img = capture();
        // Off the diagonals through the centre, where pieces of a turned sprite meet.
        const RGBA got[4] = {img.at(580, 340), img.at(700, 340), img.at(580, 380), img.at(700, 380)};
        const RGBA want[4] = {c.tl, c.tr, c.bl, c.br};
        for (int k = 0; k < 4; ++k) {
            // -2 is no channel value, so it marks the cases that are checked only for being drawn.
            if (want[k].r == -2) {
                // At 45 degrees the quadrant seams run diagonally: only "drawn" is checked.
                EXPECT_FALSE(near(got[k], grey, 3)) << k << " " << got[k];
            } else {
                EXPECT_TRUE(near(got[k], want[k], 3)) << k << " " << got[k];
            }
        }
    }
}

// A sprite whose file is missing draws a checkerboard in its place. The 256x256 sprite at y 100
// begins at row 720 - 100 - 256 = 364, so (100, 364) is its top-left corner. The warning is
// counted after three frames and must appear once.
TEST_F(SpriteTest, MissingFileDrawsTheCheckerboardWarnsOnceAndIsRetried)
{
    const Sprite s{.path = "sprites/later.png", .x = 100, .y = 100, .w = 256, .h = 256};
    for (int frame = 0; frame < 3; ++frame) {
        Frame f;
        f.screen([&](Frame &fr) { fr.sprite(s); }, {.r = 100, .g = 100, .b = 100});
        present(f);
    }
    const Image img = capture();
    EXPECT_EQ(img.at(100, 364), red);      // the red edge
    EXPECT_EQ(img.at(101, 365), white);    // row 1 starts black, columns 1-16 flip
    EXPECT_EQ(img.at(117, 365), black);
    EXPECT_EQ(img.at(101, 381), black);    // row 17 starts white
    EXPECT_EQ(count_containing(drain_log(), "sprites/later.png"), 1);

    // The file appears: the next draw loads it.
    dir_.write("sprites/later.png", png_bytes(solid_pixels(4, 4, green), 4, 4));
    Frame f;
    f.screen([&](Frame &fr) { fr.sprite(s); });
    present(f);
    EXPECT_EQ(capture().at(200, 500), green);
}

// Each of these falls back to the checkerboard, checked by its red edge: a file with a PNG
// signature but no valid image, an empty file, and an empty path.
TEST_F(SpriteTest, CorruptAndEmptyImageFilesFallBack)
{
    dir_.write("sprites/bad.png", std::string("\x89PNG\r\n\x1a\n garbage that is no png", 32));
    dir_.write("sprites/empty.png", "");
    for (const char *path : {"sprites/bad.png", "sprites/empty.png", ""}) {
        SCOPED_TRACE(path);
        Frame f;
        f.screen([&](Frame &fr) { fr.sprite({.path = path, .x = 100, .y = 100, .w = 256, .h = 256}); });
        present(f);
        EXPECT_EQ(capture().at(100, 364), red);
    }
    Frame f;  // a null path (the packers never write one) also falls back
    f.screen([&](Frame &fr) { fr.sprite({.path = nullptr, .x = 100, .y = 100, .w = 256, .h = 256}); });
    present(f);
    EXPECT_EQ(capture().at(100, 364), red);
}

// A file that exists but cannot be decoded is read once, not on every draw, and
// read again when it changes or is unloaded.
TEST_F(SpriteTest, AnUndecodableFileIsReadAgainOnlyWhenItChangesOrIsUnloaded)
{
    const char *path = "sprites/broken.png";
    const Sprite s{.path = path, .x = 100, .y = 100, .w = 256, .h = 256};
    // Three frames of three sprites each; returns the decodes they caused.
    auto frames = [&](bool unload_first = false) {
        // image_decode_count is cumulative, so the difference gives the decodes caused by these
        // nine draws.
        const uint64_t before = image_decode_count();
        for (int i = 0; i < 3; ++i) {
            Frame f;
            // The unload record goes into the first frame only, ahead of the screen, so the entry
            // is dropped before any of the nine draws.
            if (unload_first && i == 0) f.i(record_unload_sprite).str(path);
            f.screen([&](Frame &fr) { fr.sprite(s).sprite(s).sprite(s); });
            present(f);
        }
        return image_decode_count() - before;
    };
    struct Step {
        const char *name;
        std::string bytes;  // written first unless empty
        bool unload;
        uint64_t decodes;
        bool shows_image;
    };
    // Steps run in order on one file. unchanged expects no decode because broken already failed on
    // the same bytes, and each later change or unload costs exactly one decode for all nine draws.
    const Step steps[] = {
        {"broken", "not a png at all", false, 1, false},
        {"unchanged", "", false, 0, false},
        {"unloaded", "", true, 1, false},
        {"changed but still broken", "\x89PNG\r\n\x1a\n neither is this", false, 1, false},
        {"mended", png_bytes(solid_pixels(4, 4, green), 4, 4), false, 1, true},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        if (!step.bytes.empty()) dir_.write(path, step.bytes);
        EXPECT_EQ(frames(step.unload), step.decodes);
        const Image img = capture();
        EXPECT_EQ(img.at(200, 500) == green, step.shows_image) << img.at(200, 500);
        if (!step.shows_image) {
            EXPECT_EQ(img.at(100, 364), red);  // the checkerboard's edge
        }
    }
    // Over all steps the failure is logged once, although the file was decoded four times.
    EXPECT_EQ(count_containing(drain_log(), "Couldn't load image 'sprites/broken.png'"), 1);
}

// Sprites of one texture drawn one after another set its colour, alpha and blend
// mode once; whatever else is drawn between them with that texture must not leak
// its settings into the next sprite.
TEST_F(SpriteTest, EachSpriteGetsItsOwnColourAndBlendWhateverWasDrawnBefore)
{
    // Vertices and texture coordinates of a triangle drawn from x 600, away from the pixels that
    // are checked.
    const float at[6] = {600, 100, 664, 100, 600, 164};
    const float src[6] = {0, 0, 64, 0, 0, 64};
    struct Case {
        const char *name;
        std::function<void(Frame &)> between;
    };
    const Case cases[] = {
        {"nothing", [](Frame &) {}},
        {"a triangle of the texture, added", [&](Frame &fr) { fr.triangle(at, {255, 255, 255, 255}, "sprites/quad.png", src, 2); }},
        {"a sprite of the texture, added", [](Frame &fr) { fr.sprite({.x = 600, .y = 300, .blend = 2}); }},
        {"a sprite of the texture, tinted", [](Frame &fr) { fr.sprite({.x = 600, .y = 300, .r = 0, .a = 200}); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Frame f;
        f.screen([&](Frame &fr) {
            // Both checked sprites ask for half alpha. Whatever is drawn between them must not
            // change how the second one blends over grey.
            fr.sprite({.x = 100, .y = 100, .a = 128});
            c.between(fr);
            fr.sprite({.x = 300, .y = 100, .a = 128});
        }, {.r = 100, .g = 100, .b = 100});
        present(f);
        const Image img = capture();
        // x 110 and 310 lie in the left quarters of the two sprites, and x + 40 in their right
        // ones. The expected colours are those of the half-alpha geometry case.
        for (int x : {110, 310}) {
            EXPECT_TRUE(near(img.at(x, 566), {177, 50, 50, 255}, 3)) << x << " " << img.at(x, 566);
            EXPECT_TRUE(near(img.at(x + 40, 606), {177, 177, 177, 255}, 3)) << x << " " << img.at(x + 40, 606);
        }
    }
}

// A 128x128 source on the 64x64 texture runs past its edge. The message, naming the texture
// between = signs, must be logged once over three frames.
TEST_F(SpriteTest, StretchWarningComesOncePerTexture)
{
    for (int frame = 0; frame < 3; ++frame) {
        Frame f;
        f.screen([](Frame &fr) { fr.sprite({.source_w = 128, .source_h = 128}); });
        present(f);
    }
    EXPECT_EQ(count_containing(drain_log(), "You are rendering passed the boundaries of the =sprites/quad.png="), 1);
}

TEST_F(SpriteTest, UnloadReloadsFilesAndPixelArraysComeBackFromTheirCopy)
{
    // draw returns the pixel at (25, 695). That lies inside a 50x50 sprite at (0, 0), whose rows
    // run from 720 - 50 = 670 to 719.
    auto draw = [&](const char *path, bool unload_first) {
        Frame f;
        if (unload_first) f.i(record_unload_sprite).str(path);
        f.screen([&](Frame &fr) { fr.sprite({.path = path, .x = 0, .y = 0, .w = 50, .h = 50}); });
        present(f);
        return capture().at(25, 695);
    };
    EXPECT_EQ(draw("sprites/white.png", false), white);
    dir_.write("sprites/white.png", png_bytes(solid_pixels(8, 8, red), 8, 8));
    EXPECT_EQ(draw("sprites/white.png", false), white);  // still the loaded texture
    EXPECT_EQ(draw("sprites/white.png", true), red);     // unloaded: the file is read again

    const auto px = solid_pixels(4, 4, green);
    Frame up;
    // The upload record carries the name, width and height, followed by the pixel bytes packed as
    // a buffer.
    up.i(record_upload_pixel_array).str("pa").i(4).i(4);
    threadstream_pack_buffer(up.stream(), px.data(), (uint32_t)px.size());
    up.screen([](Frame &) {});
    present(up);
    EXPECT_EQ(draw("pa", false), green);
    // After unloading, the pixel array comes back from its kept copy, which has_pixels confirms
    // below.
    EXPECT_EQ(draw("pa", true), green);
    texture_entry_info info{};
    ASSERT_TRUE(texture_entry_query(ctx_, "pa", &info));
    EXPECT_EQ(info.width, 4);
    EXPECT_TRUE(info.has_pixels);
}

TEST_F(SpriteTest, PixelArraysRejectMismatchedData)
{
    // Cases: a height that does not match the data, negative sizes, an empty name, and a buffer of
    // only 10 bytes.
    const auto px = solid_pixels(4, 4, green);
    struct Case { const char *name; int w, h; uint32_t len; };
    const Case cases[] = {{"bad", 4, 5, (uint32_t)px.size()}, {"neg", -4, -4, (uint32_t)px.size()},
                          {"", 4, 4, (uint32_t)px.size()}, {"short", 4, 4, 10}};
    for (const Case &c : cases) {
        Frame f;
        f.i(record_upload_pixel_array).str(c.name).i(c.w).i(c.h);
        threadstream_pack_buffer(f.stream(), px.data(), c.len);
        f.screen([](Frame &) {});
        present(f);
        texture_entry_info info{};
        // A rejected upload may leave no entry at all. Where one exists, it must hold no texture.
        if (texture_entry_query(ctx_, c.name, &info)) {
            EXPECT_FALSE(info.has_texture) << c.name;
        }
    }
}

class DevelopmentSpriteTest : public RenderTest {
protected:
    // Sets development_ through configure, so these tests run with development mode on.
    void configure() override { development_ = 1; }
};

// A path with a capital letter and a space is reported once over two frames. The suggested name is
// in lower case, with a hyphen for the space.
TEST_F(DevelopmentSpriteTest, ProblematicPathIsReportedOnceWithASuggestion)
{
    for (int frame = 0; frame < 2; ++frame) {
        Frame f;
        f.screen([](Frame &fr) { fr.sprite({.path = "Sprites/My Hero.png"}); });
        present(f);
    }
    const auto lines = drain_log();
    EXPECT_EQ(count_containing(lines, "File path contains problematic characters"), 1);
    EXPECT_EQ(count_containing(lines, "=sprites/my-hero.png="), 1);
}

}  // namespace
