// Image files from the virtual file system to 8-bit RGBA pixels (lodepng for PNG,
// stb_image over the whole file, checked first, for the rest), and RGBA pixels
// to PNG file images (lodepng).
#include "render/image.h"

#include "fs/filehelpers.h"
#include "render/image_check.h"

#include <SDL.h>
#include <lodepng.h>
#include <physfs.h>
#include <stb_image.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<uint64_t> decode_count{0};

// No texture can be larger on any renderer, and no game needs a single image of
// more than 64 million pixels (256 MiB decoded): a small file that claims more
// (a corrupt header, a decompression bomb) is refused before anything is
// allocated for it.
constexpr int image_max_side = 16384;
constexpr uint64_t image_max_pixels = uint64_t{1} << 26;

// No format the loader reads packs more than a few thousand pixels into a byte
// (deflate's best is about a thousand to one, at eight one-bit pixels a byte), so
// a file claiming more is cut short or lying: the decoder would invent the rest.
constexpr uint64_t image_max_pixels_per_byte = 16384;

bool dimensions_usable(int w, int h, size_t file_length)
{
    const uint64_t pixels = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
    return w > 0 && h > 0 && w <= image_max_side && h <= image_max_side && pixels <= image_max_pixels &&
           pixels / image_max_pixels_per_byte < file_length;
}

struct SurfaceFreer {
    SDL_Surface *surface;
    ~SurfaceFreer() { SDL_FreeSurface(surface); }
};

// The whole file, or null when it cannot be read or must not reach the decoder
// (image_check.h).
struct file_bytes {
    char *data = nullptr;
    size_t length = 0;
    file_bytes(const file_bytes &) = delete;
    file_bytes &operator=(const file_bytes &) = delete;
    explicit file_bytes(const char *path)
    {
        data = path ? loadfile(path, &length) : nullptr;
        if (data && image_check(reinterpret_cast<const uint8_t *>(data), length)) {
            SDL_free(data);
            data = nullptr;
        }
    }
    ~file_bytes() { SDL_free(data); }
    const stbi_uc *bytes() const { return reinterpret_cast<const stbi_uc *>(data); }
    int size() const { return length > INT32_MAX ? INT32_MAX : static_cast<int>(length); }
};

bool is_png(const file_bytes &file)
{
    static constexpr uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    return file.length >= 8 && std::memcmp(file.data, signature, 8) == 0;
}

// The decoder's settings for a PNG: 8-bit RGBA out, every chunk's CRC checked,
// text chunks skipped.
struct png_state {
    LodePNGState state;
    png_state()
    {
        lodepng_state_init(&state);
        state.info_raw.colortype = LCT_RGBA;
        state.info_raw.bitdepth = 8;
        state.decoder.read_text_chunks = 0;
    }
    ~png_state() { lodepng_state_cleanup(&state); }
    png_state(const png_state &) = delete;
    png_state &operator=(const png_state &) = delete;
};

// The size of the filtered rows the image data must inflate to (each pass of
// an interlaced image on its own).
size_t png_filtered_size(unsigned w, unsigned h, unsigned bits_per_pixel, bool interlaced)
{
    const auto rows = [&](size_t pw, size_t ph) {
        return pw == 0 || ph == 0 ? size_t{0} : ph * (1 + (pw * bits_per_pixel + 7) / 8);
    };
    if (!interlaced) {
        return rows(w, h);
    }
    static constexpr unsigned x0[7] = {0, 4, 0, 2, 0, 1, 0}, y0[7] = {0, 0, 4, 0, 2, 0, 1};
    static constexpr unsigned dx[7] = {8, 8, 4, 4, 2, 2, 1}, dy[7] = {8, 8, 8, 4, 4, 2, 2};
    size_t total = 0;
    for (int pass = 0; pass < 7; ++pass) {
        total += rows((size_t{w} + dx[pass] - x0[pass] - 1) / dx[pass], (size_t{h} + dy[pass] - y0[pass] - 1) / dy[pass]);
    }
    return total;
}

// The header's size, when it is one the loader takes.
bool png_dimensions(const file_bytes &file, png_state &png, unsigned *w, unsigned *h)
{
    return lodepng_inspect(w, h, &png.state, reinterpret_cast<const unsigned char *>(file.data), file.length) == 0 &&
           dimensions_usable(static_cast<int>(*w > INT32_MAX ? 0 : *w), static_cast<int>(*h > INT32_MAX ? 0 : *h),
                             file.length);
}

// PNG goes to lodepng rather than stb_image: it checks every CRC and gives an
// index past the palette a fixed colour (opaque black, as libpng does) where
// stb_image reads past its palette into whatever the memory held. 16-bit
// channels keep their high byte; gamma and colour-space chunks are not applied.
uint8_t *decode_png(const file_bytes &file, int *width, int *height)
{
    png_state png;
    unsigned w = 0;
    unsigned h = 0;
    if (!png_dimensions(file, png, &w, &h)) {
        return nullptr;
    }
    // Inflating stops at the size the rows need: a little file of compressed
    // zeros cannot balloon into gigabytes first.
    png.state.decoder.zlibsettings.max_output_size = png_filtered_size(
        w, h, lodepng_get_bpp(&png.state.info_png.color), png.state.info_png.interlace_method != 0);
    unsigned char *decoded = nullptr;
    if (lodepng_decode(&decoded, &w, &h, &png.state, reinterpret_cast<const unsigned char *>(file.data),
                       file.length) != 0 ||
        !decoded) {
        free(decoded);
        return nullptr;
    }
    const size_t count = static_cast<size_t>(w) * static_cast<size_t>(h) * 4;
    auto *pixels = static_cast<uint8_t *>(SDL_malloc(count));
    if (pixels) {
        std::memcpy(pixels, decoded, count);
        *width = static_cast<int>(w);
        *height = static_cast<int>(h);
    }
    free(decoded);
    return pixels;
}

// The other formats go to stb_image, whose allocator cannot be redirected, so
// its result is copied into SDL memory.
uint8_t *decode(const file_bytes &file, int *width, int *height)
{
    if (is_png(file)) {
        return decode_png(file, width, height);
    }
    int header_w = 0;
    int header_h = 0;
    int channels = 0;
    if (!stbi_info_from_memory(file.bytes(), file.size(), &header_w, &header_h, &channels) ||
        !dimensions_usable(header_w, header_h, file.length)) {
        return nullptr;
    }
    int w = 0;
    int h = 0;
    stbi_uc *decoded = stbi_load_from_memory(file.bytes(), file.size(), &w, &h, &channels, 4);
    if (!decoded) {
        return nullptr;
    }
    // What calcspritebox reports from the header must be what is drawn.
    if (w != header_w || h != header_h) {
        stbi_image_free(decoded);
        return nullptr;
    }
    const size_t count = static_cast<size_t>(w) * static_cast<size_t>(h) * 4;
    auto *pixels = static_cast<uint8_t *>(SDL_malloc(count));
    if (pixels) {
        std::memcpy(pixels, decoded, count);
        *width = w;
        *height = h;
    }
    stbi_image_free(decoded);
    return pixels;
}

} // namespace

uint8_t *load_image(const char *path, int *out_width, int *out_height)
{
    if (!path || !PHYSFS_exists(path)) {
        return nullptr;
    }
    decode_count.fetch_add(1, std::memory_order_relaxed);
    const file_bytes file(path);
    if (!file.data) {
        return nullptr;
    }
    int w = 0;
    int h = 0;
    uint8_t *pixels = decode(file, &w, &h);
    if (pixels) {
        if (out_width) {
            *out_width = w;
        }
        if (out_height) {
            *out_height = h;
        }
    }
    return pixels;
}

int load_image_only_dimensions(const char *path, int *out_width, int *out_height)
{
    const file_bytes file(path);
    if (!file.data) {
        return 0;
    }
    int w = 0;
    int h = 0;
    if (is_png(file)) {
        png_state png;
        unsigned pw = 0;
        unsigned ph = 0;
        if (!png_dimensions(file, png, &pw, &ph)) {
            return 0;
        }
        w = static_cast<int>(pw);
        h = static_cast<int>(ph);
    } else {
        int channels = 0;
        if (!stbi_info_from_memory(file.bytes(), file.size(), &w, &h, &channels) ||
            !dimensions_usable(w, h, file.length)) {
            return 0;
        }
    }
    if (out_width) {
        *out_width = w;
    }
    if (out_height) {
        *out_height = h;
    }
    return 1;
}

uint8_t *encode_png(const uint8_t *pixels, int width, int height, int scaled_width,
                    int scaled_height, size_t *out_size)
{
    if (out_size) {
        *out_size = 0;
    }
    if (!pixels || width <= 0 || height <= 0 || scaled_width < 0 || scaled_height < 0) {
        return nullptr;
    }

    // SDL only reads through the surface; the cast serves its non-const API.
    SurfaceFreer source{SDL_CreateRGBSurfaceWithFormatFrom(
        const_cast<uint8_t *>(pixels), width, height, 32, width * 4, SDL_PIXELFORMAT_ABGR8888)};
    if (!source.surface) {
        return nullptr;
    }
    SurfaceFreer scaled{nullptr};
    SDL_Surface *image = source.surface;
    if (scaled_width != 0 && scaled_height != 0 && scaled_width != width &&
        scaled_height != height) {
        scaled.surface = SDL_CreateRGBSurfaceWithFormat(0, scaled_width, scaled_height, 32,
                                                        SDL_PIXELFORMAT_ABGR8888);
        if (!scaled.surface) {
            return nullptr;
        }
        // A plain copy: blending onto the empty target would darken every
        // translucent pixel.
        SDL_SetSurfaceBlendMode(source.surface, SDL_BLENDMODE_NONE);
        if (SDL_UpperBlitScaled(source.surface, nullptr, scaled.surface, nullptr) != 0) {
            return nullptr;
        }
        image = scaled.surface;
    }

    // The rows must be packed for the encoder; 32-bit surfaces always are.
    if (image->pitch != image->w * 4) {
        return nullptr;
    }

    LodePNGState state;
    lodepng_state_init(&state);
    state.info_raw.colortype = LCT_RGBA;
    state.info_raw.bitdepth = 8;
    state.info_png.color.colortype = LCT_RGBA;
    state.info_png.color.bitdepth = 8;
    // Keep RGBA output: automatic conversion would pick grey or palette types.
    state.encoder.auto_convert = 0;

    unsigned char *png = nullptr;
    size_t png_size = 0;
    const unsigned error =
        lodepng_encode(&png, &png_size, static_cast<const unsigned char *>(image->pixels),
                       static_cast<unsigned>(image->w), static_cast<unsigned>(image->h), &state);
    lodepng_state_cleanup(&state);
    if (error || !png) {
        free(png);
        return nullptr;
    }
    auto *result = static_cast<uint8_t *>(SDL_malloc(png_size));
    if (result) {
        std::memcpy(result, png, png_size);
        if (out_size) {
            *out_size = png_size;
        }
    }
    free(png);
    return result;
}

void free_image(uint8_t *pixels)
{
    SDL_free(pixels);
}

uint64_t image_decode_count()
{
    return decode_count.load(std::memory_order_relaxed);
}
