// What an image file must be before a decoder gets it. The loader takes the
// formats games use: PNG (decoded by lodepng), JPEG, BMP, GIF and TGA (by
// stb_image). Files in the other formats stb_image knows (PSD, PIC, PNM, HDR)
// are refused by their signature, JPEG files when a structure the decoder
// trusts would make it write past its tables, and BMP files when a pixel names
// a palette entry the file does not have (the decoder would read stale memory).
// image.cpp calls this before every decode.
#pragma once

#include <cstddef>
#include <cstdint>

// Null when the bytes may be decoded, else why not.
const char *image_check(const uint8_t *data, size_t length);
