// Textured triangles that SDL's software rasteriser cannot take as they are: its
// 32-bit products overflow for a triangle large against its texture or reaching
// far off the screen (it then read far outside the texture and crashed), and a
// triangle whose texture coordinates all lie on the texture's far edge read the
// row just past it. Each must draw the texels it maps to, without gaps.
#include "render/render_fixture.h"

#include <cmath>
#include <array>
#include <functional>
#include <string>

#include "render/triangle_clip.h"

using namespace render_test;

namespace {

constexpr RGBA grey_texel{128, 128, 128, 255};

// 2048 x 8 texels: columns 0-1023 grey, 1024-1535 red, 1536-2047 blue; the
// bottom row (source y 0) green all along.
std::vector<uint8_t> wide_pixels()
{
    const int w = 2048, h = 8;
    std::vector<uint8_t> px((size_t)w * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const RGBA c = y == h - 1 ? green : x < 1024 ? grey_texel : x < 1536 ? red : blue;
            uint8_t *p = &px[((size_t)y * w + x) * 4];
            p[0] = (uint8_t)c.r; p[1] = (uint8_t)c.g; p[2] = (uint8_t)c.b; p[3] = 255;
        }
    return px;
}

class TriangleClipTest : public RenderTest {
protected:
    void SetUp() override
    {
        RenderTest::SetUp();
        dir_.write("sprites/wide.png", png_bytes(wide_pixels(), 2048, 8));
    }
};

struct TriangleCase {
    const char *name;
    float pts[6];  // game coordinates (y up), window 1280 x 720 at scale 1
    float src[6];  // texels of sprites/wide.png, y from the bottom
    std::function<RGBA(float x, float y)> expected;  // inside, at game (x, y)
    float unsure_x;  // texel boundary: columns this close to it are not checked
};

// Distance of p inside the triangle from its nearest edge (negative outside).
float inside_by(const float t[6], float px, float py)
{
    float d = INFINITY;
    for (int k = 0; k < 3; ++k) {
        const float ax = t[2 * k], ay = t[2 * k + 1], bx = t[(2 * k + 2) % 6], by = t[(2 * k + 3) % 6];
        const float cx = t[(2 * k + 4) % 6], cy = t[(2 * k + 5) % 6];
        const float ex = bx - ax, ey = by - ay, len = std::hypot(ex, ey);
        float side = (ex * (py - ay) - ey * (px - ax)) / len;
        if (ex * (cy - ay) - ey * (cx - ax) < 0) side = -side;  // the third corner's side is inside
        d = std::min(d, side);
    }
    return d;
}

TEST_F(TriangleClipTest, TrianglesTheRasteriserWouldOverflowDrawTheirTexels)
{
    const TriangleCase cases[] = {
        // The fuzzer's crash: a sliver reaching 131072 pixels below the screen.
        {"reaching far off the screen", {0, 0, 0, -131072, 50, 80}, {1600, 4, 2000, 4, 1800, 4},
         [](float, float) { return blue; }, -1},
        // On the screen, only large against its 2048-texel texture.
        {"half the screen on a wide texture", {0, 0, 1280, 0, 0, 720}, {1024, 4, 2048, 4, 1024, 4},
         [](float x, float) { return x < 640 ? red : blue; }, 640},
        {"reaching far on every side", {-200000, -100000, 300000, -100000, 640, 500000}, {1024, 4, 2040, 4, 1536, 6},
         [](float, float) { return RGBA{-1, -1, -1, -1}; }, -1},
        // Source y 0 everywhere is texture coordinate 1: the last row, not the one past it.
        {"sampling only the far edge", {100, 100, 300, 100, 100, 300}, {1100, 0, 1400, 0, 1100, 0},
         [](float, float) { return green; }, -1},
    };
    for (const TriangleCase &c : cases) {
        SCOPED_TRACE(c.name);
        Frame f;
        f.screen([&](Frame &fr) { fr.triangle(c.pts, white, "sprites/wide.png", c.src); });
        present(f);
        const Image img = capture();
        int checked = 0, wrong = 0;
        std::string first;
        for (int y = 0; y < img.h; y += 3) {
            for (int x = 0; x < img.w; x += 3) {
                const float gx = (float)x + 0.5f, gy = 720.0f - ((float)y + 0.5f);
                const float d = inside_by(c.pts, gx, gy);
                const RGBA got = img.at(x, y);
                bool ok = true;
                if (d < -2.0f) {
                    ok = got == white;
                } else if (d > 2.0f && !(c.unsure_x >= 0 && std::fabs(gx - c.unsure_x) < 4.0f)) {
                    ++checked;
                    const RGBA want = c.expected(gx, gy);
                    // -1: any texel of the red or blue columns.
                    ok = want.r < 0 ? got == red || got == blue : got == want;
                }
                if (!ok && wrong++ == 0) {
                    first = "pixel " + std::to_string(x) + "," + std::to_string(y) + " inside by " +
                            std::to_string(d) + " is " + ::testing::PrintToString(got);
                }
            }
        }
        EXPECT_GT(checked, 100);
        EXPECT_EQ(wrong, 0) << "first: " << first;
    }
}

// A triangle the rasteriser takes as it is goes to SDL unchanged; the checks
// follow SDL's arithmetic (positions in half pixels, the third corner's texel
// times twice the area in half pixels squared).
TEST_F(TriangleClipTest, FitsFollowsTheRasterisersIntegerRange)
{
    const auto tri = [](float x1, float y1, float x2, float y2, float x3, float y3, float u3, float v3) {
        return std::array<SDL_Vertex, 3>{SDL_Vertex{{x1, y1}, {255, 255, 255, 255}, {0, 0}},
                                         SDL_Vertex{{x2, y2}, {255, 255, 255, 255}, {0, 0}},
                                         SDL_Vertex{{x3, y3}, {255, 255, 255, 255}, {u3, v3}}};
    };
    struct Case {
        const char *name;
        std::array<SDL_Vertex, 3> v;
        float scale;
        bool fits;
    };
    // Twice the area in half pixels is 8 x 100 x 100 / 2 = 40000: 40000 x 53687 < 2^31 <= 40000 x 53688.
    const Case cases[] = {
        {"third texel within range", tri(0, 0, 100, 0, 0, 100, 53687.0f / 65536, 0), 1, true},
        {"third texel one past range", tri(0, 0, 100, 0, 0, 100, 53688.0f / 65536, 0), 1, false},
        {"the renderer's scale counts", tri(0, 0, 50, 0, 0, 50, 53688.0f / 65536, 0), 2, false},
        {"a side of 16381 pixels", tri(0, 0, 16381, 0, 0, 1, 0, 0), 1, true},
        {"a side of 16382 pixels", tri(0, 0, 16382, 0, 0, 1, 0, 0), 1, false},
        {"NaN position", tri(NAN, 0, 1, 0, 0, 1, 0, 0), 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(triangle_clip_fits(c.v.data(), c.scale, c.scale, 65536, 1), c.fits);
    }
}

}  // namespace
