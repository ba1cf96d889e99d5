/* The fuzz targets link their own build of the packaged stb image decoder,
 * compiled here from the system header with the fuzzer's coverage and the
 * address sanitizer, so that a read outside an image buffer is reported instead
 * of passing unseen in the prebuilt archive. These definitions come before the
 * archive on the link line, so its member is never pulled in. Assertions stay
 * on, as in the archive. The font parser and rasteriser is the engine's own
 * build (render/truetype.cpp), instrumented with the rest of the engine. */
#undef NDEBUG
#include <assert.h>

#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
