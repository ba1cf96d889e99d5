// Runs of sprites and glyphs handed to a GL renderer as one geometry call must
// draw exactly the pixels of one SDL copy each: the same frames are drawn with the
// batching on and off on SDL's opengl renderer (offscreen video driver, EGL) and
// compared byte for byte, in windows of several scales.
#include "render/render_fixture.h"

#include <cstdlib>
#include <functional>

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

#include "render/primitives.h"

using namespace render_test;

namespace {

class GlBatchTest : public RenderTest {
protected:
    void SetUp() override
    {
        setenv("SDL_RENDER_DRIVER", "opengl", 1);
#ifdef __SANITIZE_ADDRESS__
        // Mesa's GL driver keeps some of what it allocates and is unloaded before
        // the leak check, which then cannot name it to suppress it: the leak
        // check skips what this thread allocates until TearDown (the address and
        // undefined-behaviour checks stay on).
        __lsan_disable();
#endif
        RenderTest::SetUp();
        setenv("SDL_RENDER_DRIVER", "software", 1);
        if (HasFatalFailure()) {
            return;
        }
        SDL_RendererInfo info{};
        SDL_GetRendererInfo(ctx_->renderer, &info);
        if (!info.name || SDL_strcmp(info.name, "opengl") != 0) {
            GTEST_SKIP() << "no GL renderer here (" << (info.name ? info.name : "?") << ")";
        }
        // Colours that tell the textures apart, with translucent texels.
        std::vector<uint8_t> px(48 * 40 * 4);
        for (size_t i = 0; i < px.size(); i += 4) {
            px[i] = (uint8_t)(i * 7);
            px[i + 1] = (uint8_t)(i * 13);
            px[i + 2] = (uint8_t)(i / 3);
            px[i + 3] = (uint8_t)(64 + i % 192);
        }
        dir_.write("sprites/odd.png", png_bytes(px, 48, 40));
    }

    void TearDown() override
    {
        RenderTest::TearDown();
#ifdef __SANITIZE_ADDRESS__
        __lsan_enable();
#endif
    }

    // The same frame with the batch on and off; the pixels must not differ.
    void expect_same_pixels(const std::function<void(Frame &)> &screen_body)
    {
        ASSERT_TRUE(ctx_->batch_geometry) << "the GL renderer batches by default";
        const auto frame = [&](bool batched) {
            ctx_->batch_geometry = batched ? 1 : 0;
            Frame f;
            f.grid().passes(2);
            f.pass({.r = 0, .g = 0, .b = 0, .a = 0, .target = "rt", .w = 300, .h = 200, .transient = 1, .clear = 1});
            for (int i = 0; i < 12; ++i) {
                f.sprite({.path = i % 3 ? "sprites/quad.png" : "sprites/odd.png", .x = (float)(i * 23),
                          .y = (float)(i * 13), .w = 40, .h = 30, .r = 255 - i * 10, .a = 100 + i * 10});
            }
            f.label({.x = 5, .y = 190, .text = "target text", .r = 250, .g = 250, .size_px = 26});
            f.end_pass();
            f.pass({.r = 40, .g = 60, .b = 80});
            screen_body(f);
            f.sprite({.path = "rt", .x = 900, .y = 450, .w = 300, .h = 200});
            f.end_pass();
            present(f);
            return capture();
        };
        const Image copies = frame(false);
        const Image batched = frame(true);
        ASSERT_EQ(copies.px.size(), batched.px.size());
        size_t differing = 0;
        for (size_t i = 0; i < copies.px.size(); ++i) differing += copies.px[i] != batched.px[i];
        EXPECT_EQ(differing, 0u) << "bytes differ between copies and batched quads";
        EXPECT_NE(copies.extent({40, 60, 80, 255}, 1).x, -1) << "the frame drew nothing";
    }
};

// Sprites in runs of one texture and interleaved, with colours, alpha, the blend
// modes, source and tile rectangles (one reaching past its texture), texture
// scales, fractional positions, a missing file's fallback, whole turns (batched)
// and rotations and flips (copied), between labels, solids and lines.
void mixed_scene(Frame &f)
{
    for (int i = 0; i < 40; ++i) {
        Sprite s{.path = (i / 4) % 2 ? "sprites/quad.png" : "sprites/odd.png"};
        s.x = 13.37f * (float)i;
        s.y = 7.5f + 15.25f * (float)(i % 20);
        s.w = 30.0f + (float)(i % 5) * 7.3f;
        s.h = 24.0f + (float)(i % 3) * 9.1f;
        s.r = 255 - i * 5;
        s.g = 100 + i * 3;
        s.a = i % 6 ? 255 : 150;
        s.blend = i % 9 == 4 ? 2 : 1;
        f.sprite(s);
    }
    f.sprite({.x = 600, .y = 100, .w = 100, .h = 100, .source_x = 8, .source_y = 4, .source_w = 40, .source_h = 30});
    f.sprite({.x = 710, .y = 100, .w = 64, .h = 64, .tile_x = 16, .tile_y = 8, .tile_w = 32, .tile_h = 32});
    f.sprite({.x = 780, .y = 100, .w = 80, .h = 80, .source_x = 40, .source_y = 0, .source_w = 50, .source_h = 64});
    f.sprite({.x = 870, .y = 100, .w = 64, .h = 64, .texture_scale = 200});
    f.sprite({.path = "sprites/missing.png", .x = 950, .y = 100, .w = 50, .h = 50});
    f.label({.x = 20, .y = 700, .text = "Score: 0123456789", .r = 255, .g = 255, .b = 255, .size_px = 18});
    f.label({.x = 640, .y = 690, .text = "centred", .alignment = 1, .g = 200, .size_px = 30});
    f.label({.x = 1260, .y = 680, .text = "right", .alignment = 2, .r = 200, .a = 140, .size_px = 22});
    for (float angle : {360.0f, 720.0f, -360.0f, 90.0f, 33.3f}) {
        f.sprite({.x = 100 + angle, .y = 400, .w = 50, .h = 40, .angle = angle});
    }
    f.sprite({.x = 300, .y = 500, .w = 50, .h = 40, .flip_h = 1});
    f.sprite({.x = 360, .y = 500, .w = 50, .h = 40, .flip_v = 1});
    f.solid({.x = 420, .y = 500, .w = 30, .h = 30, .g = 200});
    f.sprite({.path = "sprites/odd.png", .x = 460, .y = 500, .w = 48, .h = 40});
    f.line({.x = 0, .y = 300, .x2 = 1280, .y2 = 320, .b = 255});
    f.label({.x = 500, .y = 560, .text = "after a line", .size_px = 16});
    f.sprite({.path = "sprites/odd.png", .x = 520, .y = 500, .w = 48, .h = 40});
    f.label({.x = 600, .y = 560, .text = "after a sprite", .r = 90, .g = 90, .b = 90, .blend = 2, .size_px = 16});
}

TEST_F(GlBatchTest, BatchedQuadsDrawTheSamePixelsAsCopies)
{
    expect_same_pixels(mixed_scene);
}

class ScaledGlBatchTest : public GlBatchTest {
protected:
    void configure() override { window_w_ = 640; window_h_ = 360; }
};

TEST_F(ScaledGlBatchTest, BatchedQuadsDrawTheSamePixelsAsCopies)
{
    expect_same_pixels(mixed_scene);
}

class HdGlBatchTest : public GlBatchTest {
protected:
    void configure() override
    {
        configure_hd(0, 1500, 800);
    }
};

TEST_F(HdGlBatchTest, BatchedQuadsDrawTheSamePixelsAsCopies)
{
    expect_same_pixels(mixed_scene);
}

}  // namespace
