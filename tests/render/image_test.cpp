#include "render/image.h"
#include "render/image_check.h"

#include "support/fs_fixture.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <lodepng.h>
#include <physfs.h>
#include <stb/stb_image_write.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using kvn_test::PhysfsSession;
using kvn_test::TempDir;

namespace {

using Bytes = std::vector<uint8_t>;

struct Rgba {
    uint8_t r, g, b, a;
};

Bytes flatten(const std::vector<Rgba> &pixels)
{
    Bytes bytes;
    for (const Rgba &p : pixels) {
        bytes.insert(bytes.end(), {p.r, p.g, p.b, p.a});
    }
    return bytes;
}

// PNG fixtures in exactly the colour type and depth asked for (lodepng would
// otherwise pick the smallest type on its own).
std::string encode_fixture(const Bytes &raw, unsigned w, unsigned h, LodePNGColorType type,
                           unsigned depth, const std::vector<Rgba> &palette = {})
{
    LodePNGState state;
    lodepng_state_init(&state);
    state.encoder.auto_convert = 0;
    state.info_raw.colortype = type;
    state.info_raw.bitdepth = depth;
    state.info_png.color.colortype = type;
    state.info_png.color.bitdepth = depth;
    for (const Rgba &p : palette) {
        lodepng_palette_add(&state.info_raw, p.r, p.g, p.b, p.a);
        lodepng_palette_add(&state.info_png.color, p.r, p.g, p.b, p.a);
    }
    unsigned char *png = nullptr;
    size_t size = 0;
    const unsigned error = lodepng_encode(&png, &size, raw.data(), w, h, &state);
    lodepng_state_cleanup(&state);
    EXPECT_EQ(error, 0u) << lodepng_error_text(error);
    std::string bytes(reinterpret_cast<const char *>(png), size);
    free(png);
    return bytes;
}

// An 8-bit BMP, one row, with the given palette entries (B, G, R, 0 each) and
// pixel indices.
std::string paletted_bmp(unsigned entries, const Bytes &indices)
{
    const auto le32 = [](uint32_t v) {
        return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                           static_cast<char>(v >> 24)};
    };
    std::string palette;
    for (unsigned i = 0; i < entries; ++i) palette += le32(0x00102030u * (i + 1));
    std::string row(indices.begin(), indices.end());
    row.resize((row.size() + 3) & ~size_t{3}, '\0');
    const uint32_t offset = 14 + 40 + static_cast<uint32_t>(palette.size());
    return "BM" + le32(offset + static_cast<uint32_t>(row.size())) + le32(0) + le32(offset) + le32(40) +
           le32(static_cast<uint32_t>(indices.size())) + le32(1) + std::string("\x01\x00\x08\x00", 4) + le32(0) +
           le32(static_cast<uint32_t>(row.size())) + le32(2835) + le32(2835) + le32(entries) + le32(0) + palette + row;
}

struct ImageDeleter {
    void operator()(uint8_t *pixels) const { free_image(pixels); }
};
using Image = std::unique_ptr<uint8_t, ImageDeleter>;

class Images : public ::testing::Test {
protected:
    void SetUp() override
    {
        session = std::make_unique<PhysfsSession>(std::vector<std::string>{dir.path()});
        ASSERT_TRUE(session->ok()) << session->error();
    }

    TempDir dir;
    std::unique_ptr<PhysfsSession> session;
};

TEST_F(Images, DecodesEveryPngColourTypeToEightBitRgba)
{
    const struct {
        const char *name;
        LodePNGColorType type;
        unsigned depth;
        Bytes raw; // 3 × 2 pixels
        std::vector<Rgba> palette;
        std::vector<Rgba> expected;
    } cases[] = {
        {"rgba8", LCT_RGBA, 8,
         flatten({{255, 0, 0, 255}, {0, 255, 0, 128}, {0, 0, 255, 0},
                  {1, 2, 3, 4}, {250, 251, 252, 253}, {9, 99, 199, 255}}),
         {},
         {{255, 0, 0, 255}, {0, 255, 0, 128}, {0, 0, 255, 0},
          {1, 2, 3, 4}, {250, 251, 252, 253}, {9, 99, 199, 255}}},
        // Big-endian 16-bit samples: the high byte survives, with no rounding
        // (0x12FF stays 0x12, 0xFF00 stays 0xFF).
        {"rgba16", LCT_RGBA, 16,
         {0x12, 0xFF, 0xFF, 0x00, 0x01, 0x00, 0xFF, 0xFF,   0x00, 0xFF, 0x80, 0x80, 0x7F, 0xFF, 0xAB, 0xCD,
          0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01, 0x80, 0x00,   0x11, 0x11, 0x22, 0x22, 0x33, 0x33, 0x44, 0x44,
          0xFE, 0xFF, 0x01, 0xFF, 0x02, 0x80, 0x03, 0x7F,   0xC0, 0xDE, 0xBE, 0xEF, 0x00, 0x00, 0xFF, 0x01},
         {},
         {{0x12, 0xFF, 0x01, 0xFF}, {0x00, 0x80, 0x7F, 0xAB}, {0xFF, 0x00, 0x00, 0x80},
          {0x11, 0x22, 0x33, 0x44}, {0xFE, 0x01, 0x02, 0x03}, {0xC0, 0xBE, 0x00, 0xFF}}},
        {"grey8", LCT_GREY, 8, {0, 1, 127, 128, 254, 255}, {},
         {{0, 0, 0, 255}, {1, 1, 1, 255}, {127, 127, 127, 255},
          {128, 128, 128, 255}, {254, 254, 254, 255}, {255, 255, 255, 255}}},
        {"grey16", LCT_GREY, 16, {0x12, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0x80, 0x01, 0x01, 0x00, 0xFF, 0xFF},
         {},
         {{0x12, 0x12, 0x12, 255}, {0xFF, 0xFF, 0xFF, 255}, {0x00, 0x00, 0x00, 255},
          {0x80, 0x80, 0x80, 255}, {0x01, 0x01, 0x01, 255}, {0xFF, 0xFF, 0xFF, 255}}},
        {"grey-alpha8", LCT_GREY_ALPHA, 8, {10, 0, 20, 64, 30, 128, 40, 192, 50, 255, 60, 1}, {},
         {{10, 10, 10, 0}, {20, 20, 20, 64}, {30, 30, 30, 128},
          {40, 40, 40, 192}, {50, 50, 50, 255}, {60, 60, 60, 1}}},
        {"palette8 with transparency", LCT_PALETTE, 8, {0, 1, 2, 2, 1, 0},
         {{255, 0, 0, 255}, {0, 200, 100, 50}, {7, 8, 9, 0}},
         {{255, 0, 0, 255}, {0, 200, 100, 50}, {7, 8, 9, 0},
          {7, 8, 9, 0}, {0, 200, 100, 50}, {255, 0, 0, 255}}},
        // Two bits per index, four to a byte; the encoder's raw rows are not
        // padded, so the second row starts inside the first byte.
        {"palette2", LCT_PALETTE, 2, {0b00011011, 0b10010000},
         {{1, 1, 1, 255}, {2, 2, 2, 255}, {3, 3, 3, 255}, {4, 4, 4, 255}},
         {{1, 1, 1, 255}, {2, 2, 2, 255}, {3, 3, 3, 255},
          {4, 4, 4, 255}, {3, 3, 3, 255}, {2, 2, 2, 255}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = std::string(c.name) + ".png";
        dir.write(file, encode_fixture(c.raw, 3, 2, c.type, c.depth, c.palette));

        int w = -1;
        int h = -1;
        Image pixels{load_image(file.c_str(), &w, &h)};
        ASSERT_NE(pixels, nullptr);
        EXPECT_EQ(w, 3);
        EXPECT_EQ(h, 2);
        EXPECT_EQ(Bytes(pixels.get(), pixels.get() + 3 * 2 * 4), flatten(c.expected));

        w = h = -1;
        EXPECT_EQ(load_image_only_dimensions(file.c_str(), &w, &h), 1);
        EXPECT_EQ(w, 3);
        EXPECT_EQ(h, 2);
    }
}

TEST_F(Images, DecodesFromAZipArchiveAndOtherFormats)
{
    TempDir content;
    const Bytes raw = flatten({{1, 2, 3, 255}, {4, 5, 6, 7}});
    content.write("sprites/in_zip.png", encode_fixture(raw, 1, 2, LCT_RGBA, 8));
    const std::string zip = dir.file("archive.zip");
    ASSERT_TRUE(kvn_test::make_zip(content.path(), zip));
    ASSERT_TRUE(PHYSFS_mount(zip.c_str(), nullptr, 1));

    int w = 0;
    int h = 0;
    Image from_zip{load_image("sprites/in_zip.png", &w, &h)};
    ASSERT_NE(from_zip, nullptr);
    EXPECT_EQ(w, 1);
    EXPECT_EQ(h, 2);
    EXPECT_EQ(Bytes(from_zip.get(), from_zip.get() + raw.size()), raw);
    EXPECT_EQ(load_image_only_dimensions("sprites/in_zip.png", &w, &h), 1);

    // A BMP written by SDL: not only PNG is accepted.
    SDL_Surface *surface = SDL_CreateRGBSurfaceWithFormat(0, 5, 3, 32, SDL_PIXELFORMAT_ABGR8888);
    ASSERT_NE(surface, nullptr);
    SDL_FillRect(surface, nullptr, SDL_MapRGBA(surface->format, 10, 20, 30, 255));
    const std::string bmp = dir.file("cursor.bmp");
    ASSERT_EQ(SDL_SaveBMP(surface, bmp.c_str()), 0);
    SDL_FreeSurface(surface);
    Image from_bmp{load_image("cursor.bmp", &w, &h)};
    ASSERT_NE(from_bmp, nullptr);
    EXPECT_EQ(w, 5);
    EXPECT_EQ(h, 3);
    EXPECT_EQ(from_bmp.get()[0], 10);
    EXPECT_EQ(from_bmp.get()[1], 20);
    EXPECT_EQ(from_bmp.get()[2], 30);

    // A paletted BMP whose pixels stay within its three colours.
    dir.write("paletted.bmp", paletted_bmp(3, {2, 0, 1}));
    Image from_palette{load_image("paletted.bmp", &w, &h)};
    ASSERT_NE(from_palette, nullptr);
    EXPECT_EQ(Bytes(from_palette.get(), from_palette.get() + 12),
              Bytes({0x30, 0x60, 0x90, 255, 0x10, 0x20, 0x30, 255, 0x20, 0x40, 0x60, 255}));

    // Both size outputs are optional.
    Image no_outputs{load_image("cursor.bmp", nullptr, nullptr)};
    EXPECT_NE(no_outputs, nullptr);
    EXPECT_EQ(load_image_only_dimensions("cursor.bmp", nullptr, nullptr), 1);
}

// Files that must not reach the decoder: formats games do not ship whose
// decoders are the least trodden, sizes no texture can have, and a JPEG whose
// Huffman table would overflow the decoder's code list. Each is refused by both
// the loader and the size query (which decodes the same headers).
TEST_F(Images, FilesTheDecoderMustNotSeeAreRefused)
{
    const Bytes pixel = flatten({{1, 2, 3, 255}});
    std::string huge_png = encode_fixture(pixel, 1, 1, LCT_RGBA, 8);
    // IHDR width and height (the chunk's CRC is not what the size check looks at).
    huge_png.replace(16, 8, std::string("\x00\x00\x4e\x20\x00\x00\x4e\x20", 8));
    std::string jpeg = "\xFF\xD8\xFF\xC4";
    jpeg += std::string("\x00\x13\x00", 3);          // length 19, class 0 table 0
    jpeg += std::string(16, '\x13');                 // 16 x 19 = 304 codes
    jpeg += std::string(400, '\x01') + "\xFF\xD9";
    // A JPEG written by the encoder decodes; with its scan naming an AC table
    // that no segment defined, the decoder would read past its tables.
    std::string good_jpeg;
    std::vector<uint8_t> stripes(16 * 8 * 3);
    for (size_t i = 0; i < stripes.size(); ++i) stripes[i] = (uint8_t)(i * 37);
    ASSERT_TRUE(stbi_write_jpg_to_func(
        [](void *out, void *data, int size) { static_cast<std::string *>(out)->append((const char *)data, size); },
        &good_jpeg, 16, 8, 3, stripes.data(), 90));
    EXPECT_EQ(image_check(reinterpret_cast<const uint8_t *>(good_jpeg.data()), good_jpeg.size()), nullptr);
    dir.write("good.jpg", good_jpeg);
    int gw = 0, gh = 0;
    Image decoded{load_image("good.jpg", &gw, &gh)};
    EXPECT_NE(decoded, nullptr);
    EXPECT_EQ(gw, 16);
    std::string undefined_table = good_jpeg;
    const size_t scan = undefined_table.find("\xFF\xDA");
    ASSERT_NE(scan, std::string::npos);
    undefined_table[scan + 6] = (char)((undefined_table[scan + 6] & 0xF0) | 2);  // first component: AC table 2

    struct Case {
        const char *name;
        std::string bytes;
        const char *reason;  // from image_check, or null when the decoder refuses
    } const cases[] = {
        {"jpeg whose scan names a table never defined", undefined_table, "never defined"},
        {"pnm of zero height", "P6\n5 0\n255\n", "not supported"},
        {"psd", "8BPS" + std::string(40, '\0'), "not supported"},
        {"hdr", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 1\n\x80\x80\x80\x80", "not supported"},
        {"20000 x 20000 png", huge_png, nullptr},
        {"jpeg with 304 Huffman codes", jpeg, "Huffman"},
        {"the same after fill bytes", "\xFF\xFF" + jpeg.substr(1), "Huffman"},
        // 40 bytes of run-length TGA claiming 7473 x 4429 pixels: the decoder
        // would make up 33 million of them.
        {"a tga far bigger than its file", std::string("\x00\x00\x0a\x00\x00\x00\x00\x00\x00\x00\x00\x00\x31\x1d\x4d\x11\x20\xcb\xcb\xcb\xcb\xff\xfe\x00\xff\xff\x00\x5a\xa0\x32\xf5\x00\x78\xa0\xeb\x81\xb4\xa0\xc8\xd7", 40), nullptr},
        // The decoder keeps the palette in a stack array filled only as far as
        // the file's entries go: index 200 would be whatever the stack held.
        {"bmp naming a colour past its palette", paletted_bmp(3, {2, 200, 1}), "palette"},
        {"empty", "", "empty"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const char *reason = image_check(reinterpret_cast<const uint8_t *>(c.bytes.data()), c.bytes.size());
        if (c.reason) {
            ASSERT_NE(reason, nullptr);
            EXPECT_NE(std::string(reason).find(c.reason), std::string::npos) << reason;
        } else {
            EXPECT_EQ(reason, nullptr) << reason;
        }
        dir.write("bad.img", c.bytes);
        int w = -1, h = -1;
        EXPECT_EQ(load_image("bad.img", &w, &h), nullptr);
        EXPECT_EQ(load_image_only_dimensions("bad.img", &w, &h), 0);
    }
}

TEST_F(Images, UnreadableFilesFail)
{
    const std::string good = encode_fixture(flatten(std::vector<Rgba>(64 * 64, {1, 2, 3, 4})),
                                            64, 64, LCT_RGBA, 8);
    dir.write("empty.png", "");
    dir.write("garbage.png", "this is not an image at all, just some text");
    // The header survives, the pixel data is cut off.
    dir.write("truncated.png", good.substr(0, 40));
    dir.mkdir("folder.png");

    const struct {
        const char *path;
        int header_ok;
    } cases[] = {
        {"missing.png", 0}, {"empty.png", 0}, {"garbage.png", 0}, {"folder.png", 0},
        {"truncated.png", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        int w = -7;
        int h = -7;
        EXPECT_EQ(load_image(c.path, &w, &h), nullptr);
        EXPECT_EQ(w, -7); // untouched on failure
        EXPECT_EQ(load_image_only_dimensions(c.path, &w, &h), c.header_ok);
        if (c.header_ok) {
            EXPECT_EQ(w, 64);
            EXPECT_EQ(h, 64);
        }
    }
    EXPECT_EQ(load_image(nullptr, nullptr, nullptr), nullptr);
}

struct DecodedPng {
    unsigned width = 0;
    unsigned height = 0;
    Bytes pixels;
    unsigned colour_type = 99;
    unsigned depth = 0;
};

DecodedPng decode_png(const uint8_t *png, size_t size)
{
    DecodedPng result;
    unsigned char *pixels = nullptr;
    const unsigned error = lodepng_decode32(&pixels, &result.width, &result.height, png, size);
    EXPECT_EQ(error, 0u) << lodepng_error_text(error);
    if (pixels) {
        result.pixels.assign(pixels, pixels + result.width * result.height * 4);
        free(pixels);
    }
    // IHDR: bit depth and colour type follow the two 4-byte sizes.
    if (size > 25) {
        result.depth = png[24];
        result.colour_type = png[25];
    }
    return result;
}

struct PngDeleter {
    void operator()(uint8_t *bytes) const { SDL_free(bytes); }
};
using Png = std::unique_ptr<uint8_t, PngDeleter>;

// 2 × 2 with translucent pixels and a fully grey image would both tempt an
// encoder into another colour type.
const Bytes square = flatten({{200, 100, 50, 128}, {0, 0, 0, 0}, {10, 10, 10, 255}, {255, 255, 255, 1}});

TEST(EncodePng, UnscaledRoundTripKeepsRgbaEightBit)
{
    const struct {
        const char *name;
        int scaled_width;
        int scaled_height;
    } cases[] = {
        {"no scale", 0, 0},
        {"only height given", 0, 4},
        {"same width", 2, 6},
        {"same height", 5, 2},
        {"same size", 2, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        size_t size = 0;
        Png png{encode_png(square.data(), 2, 2, c.scaled_width, c.scaled_height, &size)};
        ASSERT_NE(png, nullptr);
        const DecodedPng decoded = decode_png(png.get(), size);
        EXPECT_EQ(decoded.width, 2u);
        EXPECT_EQ(decoded.height, 2u);
        EXPECT_EQ(decoded.colour_type, 6u); // RGBA
        EXPECT_EQ(decoded.depth, 8u);
        EXPECT_EQ(decoded.pixels, square);
    }

    // A grey, opaque image still comes out as RGBA.
    const Bytes grey = flatten({{7, 7, 7, 255}});
    size_t size = 0;
    Png png{encode_png(grey.data(), 1, 1, 0, 0, &size)};
    ASSERT_NE(png, nullptr);
    EXPECT_EQ(decode_png(png.get(), size).colour_type, 6u);
}

TEST(EncodePng, ScaledCopiesPixelsWithoutBlending)
{
    size_t size = 0;
    Png png{encode_png(square.data(), 2, 2, 4, 6, &size)};
    ASSERT_NE(png, nullptr);
    const DecodedPng decoded = decode_png(png.get(), size);
    ASSERT_EQ(decoded.width, 4u);
    ASSERT_EQ(decoded.height, 6u);
    // Each source pixel becomes a 2 × 3 block, translucent ones unchanged.
    for (unsigned y = 0; y < 6; ++y) {
        for (unsigned x = 0; x < 4; ++x) {
            const size_t source = ((y / 3) * 2 + x / 2) * 4;
            const size_t target = (y * 4 + x) * 4;
            SCOPED_TRACE(testing::Message() << "x " << x << " y " << y);
            EXPECT_EQ(Bytes(decoded.pixels.begin() + target, decoded.pixels.begin() + target + 4),
                      Bytes(square.begin() + source, square.begin() + source + 4));
        }
    }

    // Shrinking works too.
    const Bytes big(8 * 8 * 4, 0x5A);
    Png small{encode_png(big.data(), 8, 8, 3, 2, &size)};
    ASSERT_NE(small, nullptr);
    const DecodedPng shrunk = decode_png(small.get(), size);
    EXPECT_EQ(shrunk.width, 3u);
    EXPECT_EQ(shrunk.height, 2u);
    EXPECT_EQ(shrunk.pixels, Bytes(3 * 2 * 4, 0x5A));
}

TEST(EncodePng, RejectsInvalidInput)
{
    size_t size = 77;
    EXPECT_EQ(encode_png(nullptr, 2, 2, 0, 0, &size), nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(encode_png(square.data(), 0, 2, 0, 0, &size), nullptr);
    EXPECT_EQ(encode_png(square.data(), 2, -1, 0, 0, &size), nullptr);
    EXPECT_EQ(encode_png(square.data(), 2, 2, -4, -4, &size), nullptr);
}

// Screenshot path end to end: encode, store, decode through the file system.
TEST_F(Images, EncodedPngLoadsBackThroughTheFileSystem)
{
    size_t size = 0;
    Png png{encode_png(square.data(), 2, 2, 0, 0, &size)};
    ASSERT_NE(png, nullptr);
    dir.write("shot.png", std::string(reinterpret_cast<const char *>(png.get()), size));
    int w = 0;
    int h = 0;
    Image pixels{load_image("shot.png", &w, &h)};
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 2);
    EXPECT_EQ(Bytes(pixels.get(), pixels.get() + square.size()), square);
}

} // namespace
