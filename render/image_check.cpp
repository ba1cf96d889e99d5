#include "render/image_check.h"

#include <algorithm>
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

// The decoder takes each Huffman table a scan names as it is in memory: a table
// no DHT segment defined before the scan is whatever the memory held, and
// decoding with it reads past its arrays. The file is walked the way the
// decoder walks it (segments up to the frame header, stray bytes between them
// skipped; then scans, their entropy-coded data up to the next marker, and
// segments, until the end of the image) and refused when a scan names a table
// not defined yet. Where the decoder would stop on an error the walk may go
// on: nothing after that point is decoded, so it can only refuse more.
class jpeg_walk {
public:
    jpeg_walk(const uint8_t *data, size_t length) : data_(data), length_(length) {}

    bool tables_defined_before_use()
    {
        if (next_marker() != 0xD8) return true;  // not a JPEG the decoder starts on
        unsigned m = next_marker();
        while (!is_frame(m)) {  // segments before the frame header
            if (!segment(m)) return true;
            m = next_marker();
            while (m == none) {
                if (pos_ >= length_) return true;
                m = next_marker();
            }
        }
        const bool progressive = m == 0xC2;
        skip(get16() - 2);
        for (m = next_marker(); m != 0xD9; m = next_marker()) {
            if (m == 0xDA) {
                if (!scan(progressive)) return false;
            } else if (m == 0xDC) {
                skip(4);
            } else if (!segment(m)) {
                return true;
            }
        }
        return true;
    }

private:
    static constexpr unsigned none = 0xFF;  // no marker where one was expected

    static bool is_frame(unsigned m) { return m == 0xC0 || m == 0xC1 || m == 0xC2; }
    static bool is_restart(unsigned m) { return m >= 0xD0 && m <= 0xD7; }

    // The decoder reads zeros past the end.
    unsigned get8() { return pos_ < length_ ? data_[pos_++] : 0u; }
    unsigned get16()
    {
        const unsigned high = get8();
        return (high << 8) | get8();
    }
    void skip(long count) { pos_ = count <= 0 ? pos_ : std::min(length_, pos_ + (size_t)count); }

    unsigned next_marker()
    {
        if (cached_ != none) {
            const unsigned m = cached_;
            cached_ = none;
            return m;
        }
        unsigned x = get8();
        if (x != 0xFF) return none;
        while (x == 0xFF) x = get8();
        return x;
    }

    // A segment the decoder reads between scans or before the frame; false where
    // it would stop.
    bool segment(unsigned m)
    {
        if (m == 0xDD) {
            if (get16() != 4) return false;
            skip(2);
            return true;
        }
        if (m == 0xDB) {
            long left = (long)get16() - 2;
            while (left > 0) {
                const unsigned q = get8();
                if ((q >> 4) > 1 || (q & 15) > 3) return false;
                skip((q >> 4) ? 128 : 64);
                left -= (q >> 4) ? 129 : 65;
            }
            return left == 0;
        }
        if (m == 0xC4) {
            long left = (long)get16() - 2;
            while (left > 0) {
                const unsigned q = get8();
                const unsigned kind = q >> 4, id = q & 15;
                if (kind > 1 || id > 3) return false;
                long codes = 0;
                for (int i = 0; i < 16; ++i) codes += get8();
                defined_[kind][id] = true;
                skip(codes);
                left -= 17 + codes;
            }
            return left == 0;
        }
        if ((m >= 0xE0 && m <= 0xEF) || m == 0xFE) {
            const unsigned length = get16();
            if (length < 2) return false;
            skip((long)length - 2);
            return true;
        }
        return false;
    }

    // A scan header, then its entropy-coded data up to the marker that ends it
    // (stuffed zeros and restart markers are part of the data).
    bool scan(bool progressive)
    {
        const unsigned length = get16(), count = get8();
        if (count < 1 || count > 4 || length != 6 + 2 * count) return true;  // the decoder stops here
        unsigned tables[4];
        for (unsigned i = 0; i < count; ++i) {
            get8();
            tables[i] = get8();
        }
        const unsigned spectral_start = get8();
        get8();
        const unsigned approximation = get8();
        // Baseline scans use both tables; progressive DC scans the DC table in
        // their first pass only, and AC scans the AC table.
        const bool dc = !progressive || (spectral_start == 0 && (approximation >> 4) == 0);
        const bool ac = !progressive || spectral_start > 0;
        for (unsigned i = 0; i < count; ++i) {
            const unsigned dc_id = tables[i] >> 4, ac_id = tables[i] & 15;
            if (dc_id > 3 || ac_id > 3) return true;  // refused by the decoder
            if ((dc && !defined_[0][dc_id]) || (ac && !defined_[1][ac_id])) return false;
        }
        while (pos_ < length_) {
            if (get8() != 0xFF) continue;
            unsigned c = get8();
            while (c == 0xFF) c = get8();
            if (c != 0 && !is_restart(c)) {
                cached_ = c;
                break;
            }
        }
        return true;
    }

    const uint8_t *data_;
    size_t length_;
    size_t pos_ = 0;
    unsigned cached_ = none;
    bool defined_[2][4] = {};
};

uint32_t le16(const uint8_t *data, size_t length, size_t at)
{
    return at + 2 <= length ? data[at] | (uint32_t)data[at + 1] << 8 : 0;
}

uint32_t le32(const uint8_t *data, size_t length, size_t at)
{
    return at + 4 <= length ? le16(data, length, at) | le16(data, length, at + 2) << 16 : 0;
}

// The decoder keeps a BMP palette in a 256-entry array on the stack and fills
// only the entries the file has (their count follows from the pixel data's
// offset); a pixel naming a later entry takes whatever the stack held, a
// different colour every run. The pixels are read the way the decoder reads
// them, and the file is refused when one names an entry past the palette.
// Bytes past the end read as zeros, index 0, which every palette has.
bool bmp_indices_within_palette(const uint8_t *data, size_t length)
{
    if (length < 30 || data[0] != 'B' || data[1] != 'M') return true;
    const int32_t offset = (int32_t)le32(data, length, 10);
    const uint32_t header = le32(data, length, 14);
    uint32_t width;
    uint32_t height;
    uint32_t bpp;
    if (header == 12) {
        width = le16(data, length, 18);
        height = le16(data, length, 20);
        bpp = le16(data, length, 24);
    } else if (header == 40 || header == 56 || header == 108 || header == 124) {
        width = le32(data, length, 18);
        const int32_t h = (int32_t)le32(data, length, 22);
        height = h < 0 ? 0u - (uint32_t)h : (uint32_t)h;
        bpp = le16(data, length, 28);
    } else {
        return true;  // the decoder refuses the file itself
    }
    if ((bpp != 1 && bpp != 4 && bpp != 8) || offset < 0 || width == 0 || height == 0) return true;
    const int64_t palette = header == 12 ? ((int64_t)offset - 14 - 24) / 3 : ((int64_t)offset - 14 - header) >> 2;
    if (palette > 256 || palette >= (int64_t)1 << bpp) return true;
    if (palette <= 0) return false;

    size_t pos = (size_t)offset;
    const auto fits = [&](unsigned index) { return index < (uint64_t)palette; };
    const size_t row_bytes = bpp == 1 ? (width + 7) / 8 : bpp == 4 ? (width + 1) / 2 : width;
    const size_t pad = (0 - row_bytes) & 3;
    for (uint32_t y = 0; y < height; ++y) {
        if (bpp == 1) {
            if (pos >= length) return true;
            unsigned bits = data[pos++];
            int bit = 7;
            for (uint32_t x = 0; x < width; ++x) {
                if (!fits((bits >> bit) & 1)) return false;
                if (x + 1 == width) break;
                if (--bit < 0) {
                    if (pos >= length) return true;
                    bit = 7;
                    bits = data[pos++];
                }
            }
        } else {
            for (uint32_t x = 0; x < width; x += 2) {
                if (pos >= length) return true;
                unsigned v = data[pos++];
                unsigned second = 0;
                if (bpp == 4) {
                    second = v & 15;
                    v >>= 4;
                }
                if (!fits(v)) return false;
                if (x + 1 == width) break;
                if (bpp == 8) {
                    if (pos >= length) return true;
                    second = data[pos++];
                }
                if (!fits(second)) return false;
            }
        }
        pos += pad;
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
    if (data[0] == 0xFF && !jpeg_walk(data, length).tables_defined_before_use()) {
        return "a JPEG scan uses a Huffman table that was never defined";
    }
    if (!bmp_indices_within_palette(data, length)) {
        return "a BMP pixel names a colour past the end of its palette";
    }
    return nullptr;
}
