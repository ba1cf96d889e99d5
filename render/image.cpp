// Image files from the virtual file system to 8-bit RGBA pixels (stb_image over
// the whole file, checked first), and RGBA pixels to PNG file images (lodepng).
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

// stb's allocator cannot be redirected, so its result is copied into SDL
// memory; 16-bit channels keep their high byte.
uint8_t *decode(const file_bytes &file, int *width, int *height)
{
    int header_w = 0;
    int header_h = 0;
    int channels = 0;
    if (!stbi_info_from_memory(file.bytes(), file.size(), &header_w, &header_h, &channels) ||
        !dimensions_usable(header_w, header_h, file.length)) {
        return nullptr;
    }
    int w = 0;
    int h = 0;
    const bool sixteen = stbi_is_16_bit_from_memory(file.bytes(), file.size()) != 0;
    void *decoded = sixteen ? static_cast<void *>(stbi_load_16_from_memory(file.bytes(), file.size(), &w, &h,
                                                                           &channels, 4))
                            : static_cast<void *>(stbi_load_from_memory(file.bytes(), file.size(), &w, &h,
                                                                        &channels, 4));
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
        if (sixteen) {
            const auto *wide = static_cast<const stbi_us *>(decoded);
            for (size_t i = 0; i < count; ++i) {
                pixels[i] = static_cast<uint8_t>(wide[i] >> 8);
            }
        } else {
            std::memcpy(pixels, decoded, count);
        }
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
    int channels = 0;
    if (!stbi_info_from_memory(file.bytes(), file.size(), &w, &h, &channels) ||
        !dimensions_usable(w, h, file.length)) {
        return 0;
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
