// The camera, the clips and the shapes as the draw iteration draws them from
// their records, checked on the pixels of a presented frame (1280x720 window,
// scale 1: a world unit without a camera is one pixel, y up from the bottom).
#include "render/render_fixture.h"

#include <cmath>

using namespace render_test;

namespace {

class CameraClipTest : public RenderTest {
protected:
    // The pixels of the frame the body draws on a white screen pass.
    template <typename Body>
    Image draw(Body body, const Pass &pass = {})
    {
        Frame f;
        f.screen(body, pass);
        present(f);
        return capture();
    }
};

circle_record disc(float x, float y, float radius, RGBA c, int blend = 1)
{
    return {x, y, radius, radius, 0, 360, 1, 1, c.r, c.g, c.b, c.a, blend, 1};
}

Rect solid_at(float x, float y, float w, float h, RGBA c)
{
    return {.x = x, .y = y, .w = w, .h = h, .r = c.r, .g = c.g, .b = c.b, .a = c.a};
}

// Extent (left, top, right, bottom) within one pixel of the expected one.
void expect_extent(const SDL_Rect &got, int left, int top, int right, int bottom, const char *what, int slack = 1)
{
    EXPECT_NEAR(got.x, left, slack) << what;
    EXPECT_NEAR(got.y, top, slack) << what;
    EXPECT_NEAR(got.w, right, slack) << what;
    EXPECT_NEAR(got.h, bottom, slack) << what;
}

// The camera's world point is drawn at the centre of the screen, zoom times as
// large; the records after its end are drawn as they are.
TEST_F(CameraClipTest, CameraPutsItsWorldPointAtTheCentreUntilItEnds)
{
    Image img = draw([](Frame &f) {
        f.camera(100, 100, 2);
        f.solid(solid_at(90, 90, 20, 20, red));
        f.camera_end();
        f.solid(solid_at(0, 0, 10, 10, blue));
    });
    // World 90..110 is screen 620..660, y 340..380 from the bottom (rows 340..379).
    EXPECT_EQ(img.at(621, 341), red);
    EXPECT_EQ(img.at(658, 378), red);
    EXPECT_EQ(img.at(619, 360), white);
    EXPECT_EQ(img.at(660, 360), white);
    EXPECT_EQ(img.at(640, 339), white);
    EXPECT_EQ(img.at(640, 380), white);
    EXPECT_EQ(img.at(5, 715), blue) << "after the camera's end: unmoved";

    // Without x and y the camera keeps the centre and zooms about it.
    img = draw([](Frame &f) {
        f.camera(0, 0, 0.5f, 0, camera_active);
        f.solid(solid_at(640, 360, 100, 100, red));
    });
    expect_extent(img.extent(white), 640, 310, 689, 359, "zoomed about the centre");
}

// A positive angle turns the world counter-clockwise about the centre: what
// lies right of the camera's point is drawn above it.
TEST_F(CameraClipTest, TurnedCameraTurnsSolidsSpritesLinesAndShapes)
{
    const Image img = draw([](Frame &f) {
        f.camera(100, 100, 1, 90);
        f.solid(solid_at(110, 95, 40, 10, red));          // right of the point
        Sprite s;
        s.path = "sprites/white.png";
        s.x = 95, s.y = 55, s.w = 10, s.h = 40, s.g = 0, s.b = 0;
        f.sprite(s);                                      // below it
        f.circle(disc(40, 100, 8, blue));                 // left of it
        f.line({.x = 100, .y = 120, .x2 = 100, .y2 = 160, .r = 0, .g = 255, .b = 0});  // above it
    });
    // Right of the point (x 110..150) turns into up: screen x 635..645, rows
    // 310..350; the line (20..60 above) ends 60 left of the centre, the disc
    // (60 left) reaches 68 below it.
    expect_extent(img.extent(white, 200), 580, 310, 684, 427, "all four around the centre", 2);
    EXPECT_EQ(img.at(640, 330), red) << "right of the point, drawn above the centre";
    EXPECT_EQ(img.at(665, 360), red) << "the sprite below the point, drawn right of the centre";
    EXPECT_EQ(img.at(640, 420), blue) << "left of the point, drawn below the centre";
    EXPECT_EQ(img.at(600, 360), green) << "the line above the point, drawn left of the centre";
}

// Tiles that meet in the world meet on the screen at a zoom that puts their
// edges between pixels: no background between them and none drawn twice.
TEST_F(CameraClipTest, TilesUnderAFractionalZoomLeaveNoSeams)
{
    for (float zoom : {1.37f, 0.61f, 2.5f}) {
        const Image img = draw([&](Frame &f) {
            f.camera(100.3f, 50.7f, zoom);
            for (int k = 0; k < 40; ++k) {
                Sprite s;
                s.path = "sprites/white.png";
                s.x = (float)(k * 16), s.y = 40, s.w = 16, s.h = 16;
                s.r = k % 2 ? 255 : 0, s.g = 0, s.b = k % 2 ? 0 : 255, s.a = 128;  // overlaps would darken
                f.sprite(s);
            }
        });
        // Along the row through the tiles: only the two tile colours, blended
        // once over white, from the first tile's edge to the last one's.
        const int row = (int)(360 - (48 - 50.7f) * zoom);
        const RGBA half_red{255, 127, 127, 255}, half_blue{127, 127, 255, 255};
        int left = -1, right = -1, wrong = 0;
        for (int x = 0; x < 1280; ++x) {
            const RGBA p = img.at(x, row);
            if (p == white) continue;
            if (left < 0) left = x;
            right = x;
            wrong += !(near(p, half_red, 2) || near(p, half_blue, 2));
        }
        EXPECT_EQ(wrong, 0) << "zoom " << zoom;
        for (int x = left; x <= right; ++x) {
            ASSERT_NE(img.at(x, row), white) << "a seam at " << x << ", zoom " << zoom;
        }
    }
}

// Labels move with the world and grow with it, staying upright.
TEST_F(CameraClipTest, LabelsMoveAndGrowWithTheWorld)
{
    const auto ink = [&](float zoom) {
        return draw([&](Frame &f) {
                   f.camera(0, 0, zoom);
                   f.label({.x = 0, .y = 0, .text = "WWW", .size_px = 20});
               })
            .extent(white);
    };
    const SDL_Rect one = ink(1), two = ink(2);
    ASSERT_GE(one.x, 0);
    EXPECT_NEAR(one.x, 640, 3) << "the label's corner at the world point, drawn at the centre";
    EXPECT_NEAR(one.y, 360, 8);
    EXPECT_NEAR(two.w - two.x, 2 * (one.w - one.x), 4) << "twice as wide";
    EXPECT_NEAR(two.h - two.y, 2 * (one.h - one.y), 4) << "twice as high";
}

// A camera whose values cannot make a view hides the world (and nothing else).
TEST_F(CameraClipTest, UnusableCameraHidesTheWorldOnly)
{
    for (float zoom : {0.0f, -1.0f, NAN, INFINITY}) {
        const Image img = draw([&](Frame &f) {
            f.camera(0, 0, zoom);
            f.solid(solid_at(0, 0, 1280, 720, red));
            f.circle(disc(640, 360, 300, red));
            f.camera_end();
            f.solid(solid_at(0, 0, 10, 10, blue));
        });
        EXPECT_EQ(img.at(640, 360), white) << zoom;
        EXPECT_EQ(img.at(5, 715), blue) << zoom;
    }
}

// A camera in a render target puts its point at the target's centre.
TEST_F(CameraClipTest, CameraInARenderTargetCentresOnTheTarget)
{
    Frame f;
    f.grid().passes(2);
    f.pass({.r = 255, .g = 255, .b = 255, .a = 255, .target = "rt", .w = 200, .h = 100, .transient = 1, .clear = 1});
    f.camera(-1000, -1000, 1).solid(solid_at(-1005, -1005, 10, 10, red)).end_pass();
    f.pass();
    Sprite s;
    s.path = "rt", s.x = 0, s.y = 0, s.w = 200, s.h = 100;
    f.sprite(s).end_pass();
    present(f);
    const Image img = capture();
    // The target's centre (100, 50) is screen (100, 670).
    expect_extent(img.extent(white), 95, 665, 104, 674, "in the target's middle");
}

// Nothing outside a clip is drawn; a primitive's clip inside the pass's clip
// leaves their intersection; a clip's end lets the next primitive draw whole.
TEST_F(CameraClipTest, ClipsIntersectAndEnd)
{
    Image img = draw([](Frame &f) {
        f.clip(clip_scope_pass, 100, 100, 400, 300);                // screen x 100..500, rows 320..620
        f.solid(solid_at(0, 0, 1280, 720, grey));
        f.clip(clip_scope_primitive, 300, 0, 1000, 200);           // with the pass: x 300..500, rows 520..620
        f.solid(solid_at(0, 0, 1280, 720, red));
        f.clip_end(clip_scope_primitive);
        f.circle(disc(120, 120, 30, blue));                        // cut by the pass clip only
    });
    expect_extent(img.extent(white), 100, 320, 499, 619, "the pass's clip");
    EXPECT_EQ(img.at(310, 610), red);
    EXPECT_EQ(img.at(290, 610), grey);
    EXPECT_EQ(img.at(310, 510), grey);
    EXPECT_EQ(img.at(110, 590), blue) << "after the end, only the pass's clip";
    EXPECT_EQ(img.at(95, 600), white) << "the circle's part left of the pass clip";

    // An empty clip leaves nothing; the next primitive after its end is drawn.
    img = draw([](Frame &f) {
        f.clip(clip_scope_primitive, 0, 0, 0, 720);
        f.solid(solid_at(0, 0, 1280, 720, red));
        f.label({.x = 0, .y = 720, .text = "clipped away", .r = 255});
        f.clip_end(clip_scope_primitive);
        f.clip(clip_scope_primitive, 10, 10, NAN, 10);
        f.circle(disc(640, 360, 100, red));
        f.clip_end(clip_scope_primitive);
        f.solid(solid_at(0, 0, 10, 10, blue));
    });
    expect_extent(img.extent(white), 0, 710, 9, 719, "only the last solid");
}

// Labels are drawn in output pixels with a clip of their own: a clip in force
// cuts them too, and the clip is back for what follows them.
TEST_F(CameraClipTest, ClipCutsLabelsAndHoldsAfterThem)
{
    const Image img = draw([](Frame &f) {
        f.clip(clip_scope_pass, 0, 0, 660, 720);
        f.label({.x = 600, .y = 400, .text = "MMMMMMMM", .size_px = 40});
        f.solid(solid_at(0, 0, 1280, 100, red));
    });
    const SDL_Rect e = img.extent(white);
    EXPECT_EQ(e.w, 659) << "the label and the solid stop at the clip";
    EXPECT_EQ(img.at(700, 650), white);
    EXPECT_EQ(img.at(650, 650), red);
}

// Under a camera a primitive's clip is in the world, as the primitive is; the
// pass's clip stays in the pass's own coordinates.
TEST_F(CameraClipTest, PrimitiveClipUnderACameraIsInTheWorld)
{
    const Image img = draw([](Frame &f) {
        f.clip(clip_scope_pass, 0, 0, 650, 720);
        f.camera(100, 100, 2);
        f.clip(clip_scope_primitive, 95, 95, 10, 10);  // screen 630..650, rows 350..370
        f.solid(solid_at(0, 0, 1000, 1000, red));
        f.clip_end(clip_scope_primitive);
    });
    expect_extent(img.extent(white), 630, 350, 649, 369, "world clip, then the pass's");
}

// Shapes blend once everywhere: a translucent disc, ring, polygon, line and
// rounded solid are one even colour, with no seam drawn twice.
TEST_F(CameraClipTest, TranslucentShapesBlendOnceEverywhere)
{
    const RGBA half{255, 0, 0, 128}, blended{255, 127, 127, 255};
    const Image img = draw([&](Frame &f) {
        f.circle(disc(100, 600, 80, half));
        circle_record ring = disc(300, 600, 80, half);
        ring.filled = 0;
        ring.thickness = 20;
        f.circle(ring);
        polygon_record p{1, 1, half.r, half.g, half.b, half.a, 1, 5};
        f.polygon(p, {{420, 520}, {580, 520}, {580, 680}, {500, 600}, {420, 680}});
        f.thick_line({620, 600, 780, 650, 30, cap_round, half.r, half.g, half.b, half.a, 1});
        rounded_rect_record r{};
        r.rect = {820, 520, 0, 160, 160, half.r, half.g, half.b, half.a, 1, 0, 0};
        r.corner_radius = 40;
        f.rounded(r);
    });
    int inked = 0;
    for (int y = 0; y < 720; ++y) {
        for (int x = 0; x < 1280; ++x) {
            const RGBA p = img.at(x, y);
            if (p == white) continue;
            ++inked;
            // Edges of geometry are not smoothed: every pixel is blended once.
            ASSERT_TRUE(near(p, blended, 2)) << "(" << x << ", " << y << ") is " << p;
        }
    }
    EXPECT_GT(inked, 60000);
    EXPECT_EQ(img.at(300, 120), white) << "the ring is hollow";
    EXPECT_EQ(img.at(500, 60), white) << "the polygon's notch";
    EXPECT_EQ(img.at(822, 42), white) << "a rounded corner";
    EXPECT_TRUE(near(img.at(830, 120), blended, 2));
}

// Records no packer writes (counts past the limit, cut short, values that are
// not numbers, sizes far beyond the screen) draw nothing or what can be drawn,
// without a crash; a frame cut inside a polygon stops there.
TEST_F(CameraClipTest, HostileShapeRecordsAreRefused)
{
    Image img = draw([](Frame &f) {
        f.circle(disc(NAN, 100, 50, red));
        f.circle(disc(100, 100, INFINITY, red));
        f.circle(disc(100, 100, -5, red));
        f.circle(disc(640, 360, 1e7f, green));  // covers the screen
        polygon_record p{1, 1, 255, 0, 0, 255, 1, 3};
        f.polygon(p, {{0, 0}, {NAN, 0}, {100, 100}});
        f.thick_line({0, 0, 100, 100, NAN, cap_round, 255, 0, 0, 255, 1});
        rounded_rect_record r{};
        r.rect = {0, 0, 0, 100, 100, 255, 0, 0, 255, 1, 0, 0};
        r.corner_radius = NAN;
        f.rounded(r);
        f.solid(solid_at(0, 0, 10, 10, blue));
    });
    EXPECT_EQ(img.at(640, 360), green);
    EXPECT_EQ(img.at(0, 0), green);
    EXPECT_EQ(img.at(5, 715), blue);

    for (int32_t count : {-1, record_polygon_max_points + 1, 1000}) {
        Frame f;
        f.grid().passes(1).pass();
        polygon_record p{1, 1, 255, 0, 0, 255, 1, count};
        f.polygon(p, {{0, 0}, {100, 0}, {100, 100}});  // fewer points than the count says
        present(f);
        img = capture();
        EXPECT_EQ(img.at(50, 690), white) << count;
    }
}

}  // namespace
