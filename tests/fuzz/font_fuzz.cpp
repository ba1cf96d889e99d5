// Any bytes as a TrueType font (a font a game ships, or names in a label):
// refused, or parsed, rasterised into atlas pages and measured without reading
// outside the file, looping or recursing without end.
#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "render/fontatlas.h"

namespace {

SDL_Renderer *software_renderer()
{
    SDL_Surface *surface = SDL_CreateRGBSurfaceWithFormat(0, 64, 64, 32, SDL_PIXELFORMAT_ARGB8888);
    SDL_Renderer *renderer = surface ? SDL_CreateSoftwareRenderer(surface) : nullptr;
    if (!renderer) {
        abort();
    }
    return renderer;
}

// Letters, digits, marks, a wide character, code points beyond the BMP and
// sizes from tiny to a glyph bigger than a page.
constexpr const char *texts[] = {"Hello, World! 0123", "\xC3\x85\xC3\xA9\xE2\x82\xAC\xE6\xBC\xA2",
                                 "\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF", "AVAWTo fi"};
constexpr float sizes[] = {0.5f, 22.5f, 90.0f, 1500.0f};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static SDL_Renderer *renderer = software_renderer();
    static const bool ready = [] {
        fuzz::quiet_log();
        return true;
    }();
    (void)ready;
    if (size > 1 << 20) {
        return -1;
    }
    auto *copy = static_cast<uint8_t *>(SDL_malloc(size ? size : 1));
    if (!copy) {
        return 0;
    }
    if (size) std::memcpy(copy, data, size);
    fontatlas *font = fontatlas_new_from_memory(renderer, copy, size, "fuzz.ttf");
    if (!font) {
        return 0;
    }
    // A glyph the size of a page costs milliseconds to rasterise; a few dozen
    // per input keep the fuzzer moving.
    int32_t codepoints[16];
    int count = 0;
    for (int32_t c = 33; c < 97 && count < 16; c += 4) codepoints[count++] = c;
    for (float s : sizes) {
        fontatlas_cacheglyphs(font, codepoints, count, s);
        for (const char *text : texts) {
            for (const char *p = text; *p; ++p) fontatlas_getglyph(font, static_cast<uint8_t>(*p), s);
            float w = 0, h = 0;
            fontatlas_calcstringrect(font, text, &w, &h, s);
            fontatlas_calcstringrect_uncached(font, text, &w, &h, s);
        }
        fontatlas_getglyph(font, 0x1F600, s);
        fontatlas_getglyph(font, 0x10FFFF, s);
    }
    fontatlas_get_kerningadvance(font, 'A', 'V', 1.0f);
    fontatlas_delete(font);
    return 0;
}
