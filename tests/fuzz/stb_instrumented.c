/* The fuzz targets link their own build of the packaged stb decoders (image,
 * TrueType, rectangle packing), compiled here from the system headers with the
 * fuzzer's coverage and the address sanitizer, so that a read outside a font or
 * image buffer is reported instead of passing unseen in the prebuilt archive.
 * These definitions come before the archive on the link line, so its members
 * are never pulled in. Assertions stay on, as in the archive. */
#undef NDEBUG
#include <assert.h>

#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

#define STB_RECT_PACK_IMPLEMENTATION
#include <stb_rect_pack.h>

#define STB_TRUETYPE_IMPLEMENTATION
#include <stb_truetype.h>
