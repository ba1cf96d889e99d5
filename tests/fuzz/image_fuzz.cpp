// Any bytes as an image file of the game (a sprite, a cursor, the window icon or
// a file dropped on the window): decoded to RGBA pixels or refused, the header
// query agrees with the decoder, and no file asks for more memory than its
// pixels could ever fill.
#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz/fuzz_support.h"
#include "render/image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool ready = [] {
        fuzz::quiet_log();
        fuzz::mount_temp_dir();
        return true;
    }();
    (void)ready;
    fuzz::write_file("image", data, size);
    int iw = -1, ih = -1;
    const int known = load_image_only_dimensions("image", &iw, &ih);
    // Decoding millions of pixels is the same loops many times over, and slow
    // under the fuzzer's instrumentation: the headers are checked at any size,
    // whole images up to a million pixels.
    if (known && static_cast<uint64_t>(iw) * static_cast<uint64_t>(ih) > (1u << 20)) {
        return 0;
    }
    int w = -1, h = -1;
    uint8_t *pixels = load_image("image", &w, &h);
    if (pixels) {
        if (w <= 0 || h <= 0) {
            abort();
        }
        // The buffer holds w x h pixels: its last byte is readable.
        volatile uint8_t last = pixels[static_cast<size_t>(w) * static_cast<size_t>(h) * 4 - 1];
        (void)last;
        if (!known || iw != w || ih != h) {
            abort();  // what calcspritebox reports must match what is drawn
        }
        free_image(pixels);
    }
    return 0;
}
