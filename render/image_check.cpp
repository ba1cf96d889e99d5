#include "render/image_check.h"

#include <cstring>

namespace {

bool starts_with(const uint8_t *data, size_t length, const char *magic, size_t magic_length)
{
    return length >= magic_length && std::memcmp(data, magic, magic_length) == 0;
}

// Huffman tables hold at most 256 codes; the decoder fills its code list from the
// sixteen counts without adding them up. It takes any FF C4 it meets between
// segments for a table definition (it skips stray bytes looking for markers),
// so every such pair is read the way the decoder would read it, bytes past the
// end counting as zeros as they do there.
bool jpeg_huffman_tables_fit(const uint8_t *data, size_t length)
{
    const auto byte = [&](size_t at) -> unsigned { return at < length ? data[at] : 0u; };
    for (size_t at = 0; at + 1 < length; ++at) {
        if (data[at] != 0xFF || data[at + 1] != 0xC4) continue;
        long remaining = (long)((byte(at + 2) << 8) | byte(at + 3)) - 2;
        size_t pos = at + 4;
        while (remaining > 0) {
            const unsigned spec = byte(pos++);
            if ((spec >> 4) > 1 || (spec & 15) > 3) break;  // the decoder refuses this itself
            unsigned codes = 0;
            for (int i = 0; i < 16; ++i) codes += byte(pos++);
            if (codes > 256) return false;
            pos += codes;
            remaining -= 17 + (long)codes;
        }
    }
    return true;
}

}  // namespace

const char *image_check(const uint8_t *data, size_t length)
{
    if (!data || length == 0) {
        return "the file is empty";
    }
    if (starts_with(data, length, "8BPS", 4) || starts_with(data, length, "\x53\x80\xF6\x34", 4) ||
        starts_with(data, length, "#?", 2) ||
        (length >= 2 && data[0] == 'P' && (data[1] == '5' || data[1] == '6'))) {
        return "PSD, PIC, HDR and PNM images are not supported (use PNG, JPEG, BMP, GIF or TGA)";
    }
    // The decoder takes any run of FF bytes before D8 as the start of a JPEG.
    if (data[0] == 0xFF && !jpeg_huffman_tables_fit(data, length)) {
        return "a JPEG Huffman table holds more than 256 codes";
    }
    return nullptr;
}
