// Render targets across the ways their texture goes away and comes back: reset
// events, unloading, a sprite use before the next pass, targets larger than the
// old fixed limit, and a target the renderer refuses to select.
#include "render/targets.h"
#include "render/render_fixture.h"

#include "render/draw.h"
#include "render/texture.h"

#include <algorithm>

using namespace render_test;

namespace {

class RenderTargetTest : public RenderTest {
protected:
    // One frame: optionally a cleared pass into the 100 x 100 target "rt" with a
    // solid over its left half, then a screen pass that shows the target at
    // (300, 0) in game units.
    void frame(const RGBA *fill)
    {
        Frame f;
        f.grid().passes(fill ? 2 : 1);
        if (fill) {
            f.pass({.r = 0, .g = 0, .b = 0, .a = 0, .target = "rt", .w = 100, .h = 100, .clear = 1});
            f.solid({.x = 0, .y = 0, .w = 50, .h = 100, .r = fill->r, .g = fill->g, .b = fill->b}).end_pass();
        }
        f.pass().sprite({.path = "rt", .x = 300, .y = 0, .w = 100, .h = 100}).end_pass();
        present(f);
    }

    int texture_access(const char *name)
    {
        texture_entry *e = find_texture_entry(ctx_, name);
        int access = -1;
        if (e && e->texture) SDL_QueryTexture(e->texture, nullptr, &access, nullptr, nullptr);
        return access;
    }
};

// The target's texture is lost, the target is shown as a sprite (rebuilt from its
// saved copy), and only then drawn into again. The rebuilt texture must be one a
// pass can draw into: the new contents land in the target, nothing of them on the
// screen, and the saved copy keeps the target's size.
TEST_F(RenderTargetTest, UsedAsASpriteFirstThenRedrawnAfterItsTextureWentAway)
{
    enum class loss { targets_reset, device_reset, unload };
    const std::pair<const char *, loss> cases[] = {
        {"render targets reset", loss::targets_reset},
        {"render device reset", loss::device_reset},
        {"unload_sprite", loss::unload},
    };
    for (const auto &[name, how] : cases) {
        SCOPED_TRACE(name);
        frame(&red);
        ASSERT_EQ(capture().at(325, 670), red);

        if (how == loss::unload) {
            Frame f;
            f.i(record_unload_sprite).str("rt").grid().passes(1).pass().end_pass();
            present(f);
        } else {
            SDL_Event ev{};
            ev.type = how == loss::targets_reset ? SDL_RENDER_TARGETS_RESET : SDL_RENDER_DEVICE_RESET;
            SDL_PushEvent(&ev);
        }
        // Shown as a sprite: its saved copy comes back.
        frame(nullptr);
        Image img = capture();
        EXPECT_EQ(img.at(325, 670), red);
        EXPECT_EQ(texture_access("rt"), SDL_TEXTUREACCESS_TARGET);

        // Drawn into again, for a few frames (each one saves a copy).
        for (int i = 0; i < 3; ++i) frame(&blue);
        img = capture();
        EXPECT_EQ(img.at(325, 670), blue);    // the new contents are in the target
        EXPECT_EQ(img.at(375, 670), white);   // its cleared half is transparent
        EXPECT_EQ(img.at(25, 670), white);    // and nothing of them reached the screen
        texture_entry_info info{};
        ASSERT_TRUE(texture_entry_query(ctx_, "rt", &info));
        EXPECT_EQ(info.width, 100);
        EXPECT_EQ(info.height, 100);
        EXPECT_TRUE(info.is_render_target);
        texture_entry *e = find_texture_entry(ctx_, "rt");
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->pixels_capacity, 100u * 100u * 4u);
        drain_log();
    }
}

// A target's texture that a pass cannot select is made again when it can be (a
// static texture left in the entry) and otherwise neither drawn over the screen
// nor read back (a texture of another renderer, which SDL refuses to select).
TEST_F(RenderTargetTest, ATextureThatCannotBeSelectedIsRemadeOrLeftAlone)
{
    frame(&red);
    texture_entry *e = find_texture_entry(ctx_, "rt");
    ASSERT_NE(e, nullptr);
    // The software renderer reads a target's copy only before its texture goes.
    EXPECT_TRUE(e->copy_pending);
    targets_keep_copy(ctx_, e);
    const auto px = solid_pixels(100, 100, green);
    SDL_Texture *static_texture = texture_from_pixels(ctx_->renderer, px.data(), 100, 100);
    ASSERT_NE(static_texture, nullptr);
    SDL_DestroyTexture(e->texture);
    texture_entry_set(ctx_, e, static_texture, 100, 100, 1);
    frame(&blue);
    Image img = capture();
    EXPECT_EQ(img.at(325, 670), blue);
    EXPECT_EQ(img.at(25, 670), white);
    EXPECT_EQ(texture_access("rt"), SDL_TEXTUREACCESS_TARGET);
    drain_log();

    SDL_Window *other_window = SDL_CreateWindow("other", 0, 0, 64, 64, SDL_WINDOW_HIDDEN);
    ASSERT_NE(other_window, nullptr) << SDL_GetError();
    SDL_Renderer *other = SDL_CreateRenderer(other_window, -1, SDL_RENDERER_SOFTWARE);
    ASSERT_NE(other, nullptr) << SDL_GetError();
    SDL_Texture *foreign = SDL_CreateTexture(other, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_TARGET, 100, 100);
    ASSERT_NE(foreign, nullptr) << SDL_GetError();
    SDL_Texture *own = e->texture;
    targets_keep_copy(ctx_, e);
    ASSERT_NE(e->pixels, nullptr);
    const std::vector<uint8_t> copy(e->pixels, e->pixels + 100 * 100 * 4);
    texture_entry_set(ctx_, e, foreign, 100, 100, 1);
    for (int i = 0; i < 2; ++i) {
        Frame f;
        f.grid().passes(2).pass({.r = 0, .g = 0, .b = 0, .a = 0, .target = "rt", .w = 100, .h = 100, .clear = 1});
        f.solid({.x = 0, .y = 0, .w = 1280, .h = 720, .r = 0, .g = 255, .b = 0}).end_pass();
        f.pass().end_pass();
        present(f);
    }
    img = capture();
    EXPECT_EQ(img.at(25, 670), white);  // the pass did not fall through to the screen
    EXPECT_EQ(img.at(640, 360), white);
    ASSERT_EQ(e->pixels_capacity, 100u * 100u * 4u);
    EXPECT_TRUE(std::equal(copy.begin(), copy.end(), e->pixels));  // nor replaced the saved copy
    const auto lines = drain_log();
    EXPECT_EQ(count_containing(lines, "Can't draw into render target 'rt'"), 1);

    texture_entry_set(ctx_, e, own, 100, 100, 1);
    SDL_DestroyTexture(foreign);
    SDL_DestroyRenderer(other);
    SDL_DestroyWindow(other_window);
}

// Full-screen targets of an HD display are larger than 2048 pixels; the software
// renderer reports no limit of its own and must not be held to one it never had.
// A target no renderer could make is refused with a line naming it, and drawing
// it then shows the checkerboard without claiming an image file failed to load.
TEST_F(RenderTargetTest, LargeTargetsAreMadeAndImpossibleOnesAreReportedAsTargets)
{
    Frame f;
    f.grid().passes(2).pass({.r = 0, .g = 0, .b = 255, .target = "big", .w = 2560, .h = 1440, .clear = 1}).end_pass();
    f.pass().sprite({.path = "big", .x = 0, .y = 0, .w = 100, .h = 100}).end_pass();
    present(f);
    EXPECT_EQ(capture().at(50, 670), blue);
    texture_entry_info info{};
    ASSERT_TRUE(texture_entry_query(ctx_, "big", &info));
    EXPECT_EQ(info.width, 2560);
    EXPECT_TRUE(info.has_texture);
    drain_log();

    const int too_big = ctx_->max_texture_width + 1;
    for (int i = 0; i < 2; ++i) {
        Frame g;
        g.grid().passes(2).pass({.r = 0, .g = 0, .b = 255, .target = "huge", .w = too_big, .h = 10, .clear = 1});
        g.end_pass().pass().sprite({.path = "huge", .x = 0, .y = 0, .w = 256, .h = 256}).end_pass();
        present(g);
    }
    EXPECT_EQ(capture().at(0, 600), red);  // the checkerboard's left edge
    const auto lines = drain_log();
    EXPECT_EQ(count_containing(lines, "render target 'huge'"), 1);
    EXPECT_EQ(count_containing(lines, "Couldn't load image"), 0);
}

}  // namespace
