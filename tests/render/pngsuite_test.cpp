// The PNG loader against the public PNG conformance suite (fixtures/pngsuite):
// every corrupt file (x*) refused, every other file decoded to the pixels
// Debian's libpng gives when asked for 8-bit RGBA with 16-bit samples cut to
// their high byte and no gamma applied. Palette indices past the palette get a
// fixed colour, the one libpng gives them.
#include "render/image.h"

#include "support/fs_fixture.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <lodepng.h>
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using kvn_test::PhysfsSession;
using kvn_test::TempDir;

namespace {

using Bytes = std::vector<uint8_t>;

const std::string suite_dir = KORVANE_SOURCE_DIR "/tests/render/fixtures/pngsuite/png";

struct memory_reader {
    const uint8_t *data;
    size_t length;
    size_t pos;
};

void read_from_memory(png_structp png, png_bytep out, size_t count)
{
    auto *reader = static_cast<memory_reader *>(png_get_io_ptr(png));
    if (reader->length - reader->pos < count) {
        png_error(png, "the file ends early");
    }
    std::memcpy(out, reader->data + reader->pos, count);
    reader->pos += count;
}

void quiet_warning(png_structp, png_const_charp) {}

void quiet_error(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

// libpng's errors jump out of this frame: only plain data lives in it, and what
// it allocated is freed on both roads. 1 with the pixels (malloc'd) in *out, 0
// when libpng refuses the file.
int libpng_decode(const std::string &file, unsigned *width, unsigned *height, uint8_t **out)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, quiet_error, quiet_warning);
    png_infop info = png_create_info_struct(png);
    memory_reader reader{reinterpret_cast<const uint8_t *>(file.data()), file.size(), 0};
    uint8_t *volatile pixels = nullptr;
    png_bytep *volatile rows = nullptr;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::free(pixels);
        std::free(rows);
        return 0;
    }
    png_set_read_fn(png, &reader, read_from_memory);
    png_read_info(png, info);
    png_set_expand(png);  // palettes, grey below 8 bits and tRNS to 8-bit RGB(A)
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const png_uint_32 w = png_get_image_width(png, info);
    const png_uint_32 h = png_get_image_height(png, info);
    if (png_get_rowbytes(png, info) != size_t{w} * 4) {
        png_error(png, "not RGBA");
    }
    pixels = static_cast<uint8_t *>(std::malloc(size_t{w} * h * 4));
    rows = static_cast<png_bytep *>(std::malloc(sizeof(png_bytep) * h));
    for (png_uint_32 y = 0; y < h; ++y) {
        rows[y] = pixels + size_t{y} * w * 4;
    }
    png_read_image(png, rows);
    png_read_end(png, nullptr);  // checks the chunks after the image data too
    png_destroy_read_struct(&png, &info, nullptr);
    std::free(rows);
    *width = w;
    *height = h;
    *out = pixels;
    return 1;
}

struct reference_image {
    bool ok = false;
    unsigned width = 0;
    unsigned height = 0;
    Bytes rgba;
};

reference_image reference(const std::string &file)
{
    reference_image image;
    uint8_t *pixels = nullptr;
    if (libpng_decode(file, &image.width, &image.height, &pixels)) {
        image.ok = true;
        image.rgba.assign(pixels, pixels + size_t{image.width} * image.height * 4);
        std::free(pixels);
    }
    return image;
}

struct ImageDeleter {
    void operator()(uint8_t *pixels) const { free_image(pixels); }
};
using Image = std::unique_ptr<uint8_t, ImageDeleter>;

// Where the loader's pixels first differ from the reference, or "" when equal.
std::string first_difference(const uint8_t *pixels, const reference_image &expected)
{
    for (size_t i = 0; i < expected.rgba.size(); i += 4) {
        if (std::memcmp(pixels + i, expected.rgba.data() + i, 4) != 0) {
            const size_t p = i / 4;
            char text[160];
            std::snprintf(text, sizeof text, "pixel (%zu, %zu): %u %u %u %u, libpng %u %u %u %u", p % expected.width,
                          p / expected.width, pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3],
                          expected.rgba[i], expected.rgba[i + 1], expected.rgba[i + 2], expected.rgba[i + 3]);
            return text;
        }
    }
    return "";
}

TEST(PngSuite, CorruptFilesAreRefusedAndTheRestDecodeAsLibpngDoes)
{
    PhysfsSession session({suite_dir});
    ASSERT_TRUE(session.ok()) << session.error();
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(suite_dir)) {
        if (entry.path().extension() == ".png") names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names.size(), 175u) << "the suite is incomplete";

    size_t refused = 0;
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        const reference_image expected = reference(kvn_test::read_os_file(suite_dir + "/" + name));
        int w = -1;
        int h = -1;
        Image pixels{load_image(name.c_str(), &w, &h)};
        if (name[0] == 'x') {
            refused++;
            EXPECT_FALSE(expected.ok) << "libpng takes a file the suite calls corrupt";
            EXPECT_EQ(pixels, nullptr);
            continue;
        }
        ASSERT_TRUE(expected.ok) << "libpng refuses a file the suite calls sound";
        ASSERT_NE(pixels, nullptr);
        ASSERT_EQ(w, static_cast<int>(expected.width));
        ASSERT_EQ(h, static_cast<int>(expected.height));
        EXPECT_EQ(first_difference(pixels.get(), expected), "");
        int dw = -1;
        int dh = -1;
        EXPECT_EQ(load_image_only_dimensions(name.c_str(), &dw, &dh), 1);
        EXPECT_EQ(dw, w);
        EXPECT_EQ(dh, h);
    }
    EXPECT_EQ(refused, 14u);
}

// A PNG chunk: length, type, data, CRC.
std::string chunk(const char *type, const std::string &data)
{
    std::string out;
    const auto be32 = [&](uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
    };
    be32(static_cast<uint32_t>(data.size()));
    const std::string body = std::string(type, 4) + data;
    out += body;
    be32(lodepng_crc32(reinterpret_cast<const unsigned char *>(body.data()), body.size()));
    return out;
}

// A one-row paletted PNG written byte by byte: encoders refuse indices past the
// palette, which is exactly what this has to hold.
std::string paletted_png(unsigned depth, const Bytes &row, unsigned width, const std::string &palette,
                         const std::string &alphas)
{
    std::string header;
    for (uint32_t v : {width, 1u}) {
        for (int shift = 24; shift >= 0; shift -= 8) header += static_cast<char>((v >> shift) & 0xFF);
    }
    header += {static_cast<char>(depth), 3, 0, 0, 0};
    Bytes raw{0};  // filter: none
    raw.insert(raw.end(), row.begin(), row.end());
    unsigned char *compressed = nullptr;
    size_t compressed_size = 0;
    LodePNGCompressSettings settings;
    lodepng_compress_settings_init(&settings);
    EXPECT_EQ(lodepng_zlib_compress(&compressed, &compressed_size, raw.data(), raw.size(), &settings), 0u);
    const std::string idat(reinterpret_cast<const char *>(compressed), compressed_size);
    std::free(compressed);
    std::string png = "\x89PNG\r\n\x1a\n";
    png += chunk("IHDR", header) + chunk("PLTE", palette);
    if (!alphas.empty()) png += chunk("tRNS", alphas);
    return png + chunk("IDAT", idat) + chunk("IEND", "");
}

TEST(PngPalette, IndicesPastThePaletteAreOpaqueBlack)
{
    const std::string three("\xFF\x00\x00\x00\xFF\x00\x00\x00\xFF", 9);  // red, green, blue
    const struct {
        const char *name;
        unsigned depth;
        Bytes row;
        unsigned width;
        std::string alphas;
        Bytes expected;
    } cases[] = {
        {"8-bit index 200", 8, {0, 200, 2, 3}, 4, "",
         {255, 0, 0, 255, 0, 0, 0, 255, 0, 0, 255, 255, 0, 0, 0, 255}},
        {"4-bit index 15", 4, {0x1F}, 2, "", {0, 255, 0, 255, 0, 0, 0, 255}},
        // tRNS covers the first two entries; entries past the palette stay opaque.
        {"with transparency", 8, {0, 1, 255}, 3, std::string("\x80\x00", 2),
         {255, 0, 0, 128, 0, 255, 0, 0, 0, 0, 0, 255}},
    };
    TempDir dir;
    PhysfsSession session({dir.path()});
    ASSERT_TRUE(session.ok()) << session.error();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string png = paletted_png(c.depth, c.row, c.width, three, c.alphas);
        dir.write("index.png", png);
        const reference_image expected = reference(png);
        ASSERT_TRUE(expected.ok);
        EXPECT_EQ(expected.rgba, c.expected) << "libpng's colour for such an index";
        int w = 0;
        int h = 0;
        Image pixels{load_image("index.png", &w, &h)};
        ASSERT_NE(pixels, nullptr);
        ASSERT_EQ(w, static_cast<int>(c.width));
        EXPECT_EQ(Bytes(pixels.get(), pixels.get() + c.expected.size()), c.expected);
    }
}

} // namespace
