// What an image file must be before the decoder (stb_image) gets it. The loader
// takes the formats games use: PNG, JPEG, BMP, GIF and TGA. Files in the other
// formats the decoder knows (PSD, PIC, PNM, HDR) are refused by their signature,
// and JPEG files are refused when a structure the decoder trusts would make it
// write past its tables. image.cpp calls this before every decode.
#pragma once

#include <cstddef>
#include <cstdint>

// Null when the bytes may be decoded, else why not.
const char *image_check(const uint8_t *data, size_t length);
