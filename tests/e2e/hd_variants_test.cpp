// HD sprite variants seen in the pixels: a 32x32 red sprites/hero.png and a 64x64
// blue sprites/hero@200.png, drawn as hero.png at several window scales. The
// variant for the window's texture scale is drawn, a missing one falls back as
// the atlas says, nothing changes without HD mode, and a variant file added while
// the game runs is not picked up (the table is made once at start-up).
#include <gtest/gtest.h>
#include <lodepng.h>

#include <string>
#include <vector>

#include "e2e/e2e_fixture.h"

using kvn_e2e::describe;
using kvn_e2e::Installation;

namespace {

std::string solid_png(unsigned size, unsigned char r, unsigned char g, unsigned char b)
{
    std::vector<unsigned char> rgba;
    for (unsigned i = 0; i < size * size; i++) rgba.insert(rgba.end(), {r, g, b, 255});
    std::vector<unsigned char> png;
    EXPECT_EQ(lodepng::encode(png, rgba, size, size), 0u);
    return std::string(png.begin(), png.end());
}

// Draws hero.png and villain.png; at tick 1 it adds villain@200.png (a copy of
// the blue image). The window takes a few ticks to reach the scale asked on the
// command line: two ticks after the texture scale is EXPECTED (or after 300
// ticks, when the probe then fails) it takes a screenshot of the logical screen
// and quits once the file is written.
constexpr const char *hd_game =
    "def tick args\n"
    "  t = args.state.tick_count\n"
    "  $kor.write_file('sprites/villain@200.png', $kor.read_file('spare/blue.png')) if t == 1\n"
    "  args.outputs.sprites << { x: 100, y: 100, w: 32, h: 32, path: 'sprites/hero.png' }\n"
    "  args.outputs.sprites << { x: 300, y: 100, w: 32, h: 32, path: 'sprites/villain.png' }\n"
    "  args.state.ready_at ||= t + 2 if t >= 2 && (args.grid.texture_scale_enum == EXPECTED || t > 300)\n"
    "  if t == args.state.ready_at\n"
    "    args.outputs.screenshots << { x: 0, y: 0, w: 1280, h: 720, path: 'screen.png' }\n"
    "    puts \"texture scale #{args.grid.texture_scale_enum}\"\n"
    "  end\n"
    "  $kor.request_quit if (args.state.ready_at && t > args.state.ready_at && $kor.ffi_file.stat('screen.png')) || t > 900\n"
    "end\n";

struct HdCase {
    const char *name;
    const char *scale;  // --scale
    bool hd;
    int texture_scale;
    bool blue;          // hero drawn from hero@200.png
};

void PrintTo(const HdCase &c, std::ostream *os)
{
    *os << c.name;
}

class HdVariants : public testing::TestWithParam<HdCase> {};

TEST_P(HdVariants, TheSpriteLookupDrawsTheVariantOfTheTextureScale)
{
    const HdCase &c = GetParam();
    Installation install;
    const std::string red = solid_png(32, 255, 0, 0);
    const std::string blue = solid_png(64, 0, 0, 255);
    std::string metadata = std::string(kvn_e2e::default_metadata) + (c.hd ? "hd=true\n" : "");
    const std::string main_rb = "EXPECTED = " + std::to_string(c.texture_scale) + "\n" + hd_game;
    const std::string game = install.write_game("hdgame", main_rb,
                                                {{"sprites/hero.png", red},
                                                 {"sprites/hero@200.png", blue},
                                                 {"sprites/villain.png", red},
                                                 {"spare/blue.png", blue}},
                                                metadata);
    auto result = kvn_test::run_process(install.options({game, "--scale", c.scale}), kvn_e2e::run_timeout_ms);
    ASSERT_EQ(result.exit_status, 0) << describe(result);
    EXPECT_NE(result.out.find("texture scale " + std::to_string(c.texture_scale)), std::string::npos)
        << describe(result);

    std::vector<unsigned char> file, rgba;
    unsigned width = 0, height = 0;
    ASSERT_EQ(lodepng::load_file(file, game + "/screen.png"), 0u);
    ASSERT_EQ(lodepng::decode(rgba, width, height, file), 0u);
    const double scale = width / 1280.0;
    // The middle of a 32x32 sprite at logical (x, 100), y up.
    auto middle = [&](int x) {
        const unsigned col = static_cast<unsigned>((x + 16) * scale);
        const unsigned row = height - 1 - static_cast<unsigned>(116 * scale);
        const unsigned char *p = &rgba[(row * width + col) * 4];
        return std::vector<int>{p[0], p[1], p[2]};
    };
    const std::vector<int> red_px{255, 0, 0}, blue_px{0, 0, 255};
    EXPECT_EQ(middle(100), c.blue ? blue_px : red_px) << "hero";
    EXPECT_EQ(middle(300), red_px) << "villain: its variant came after start-up";
}

INSTANTIATE_TEST_SUITE_P(
    Scales, HdVariants,
    testing::Values(HdCase{"Scale1", "1", true, 100, false}, HdCase{"Scale2", "2", true, 200, true},
                    // No @300 and no @150: the plain image.
                    HdCase{"Scale3FallsBackToPlain", "3", true, 300, false},
                    // No @400: the @200 variant.
                    HdCase{"Scale4FallsBackTo200", "4", true, 400, true},
                    HdCase{"NoHdMode", "2", false, 100, false}),
    [](const testing::TestParamInfo<HdCase> &info) { return std::string(info.param.name); });

} // namespace
