// Packed bitmaps: a device-independent bitmap in one global memory block
// (40-byte information header, or a 12-byte core header, then the colour
// table and the rows bottom first), and the helpers that move images
// between packed bitmaps, screen bitmaps (RGB32 here), palettes and files.
//
// Headers given to these helpers are never trusted: sizes are computed from
// width, height and bits, and a header outside 1..32767 pixels, 1/4/8/24
// bits, no compression and at most 2^bits colours is refused.
#ifndef RASTO_CORE_PACKED_H
#define RASTO_CORE_PACKED_H

#include <cstdint>
#include <vector>

#include "common/bytes.h"
#include "platform/platform.h"
#include "rasto/core/handles.h"

namespace rasto {

// A bitmap "compatible with the screen": 0xFFRRGGBB pixels, top row first.
struct ScreenBitmap {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    bool empty() const { return pixels.empty(); }
};

// The size of a packed bitmap's parts, from its header; false for a header
// that fails the checks above.
struct PackedLayout {
    uint32_t headerSize = 0; // 40 or 12
    int32_t width = 0, height = 0;
    uint16_t bits = 0;
    uint32_t colours = 0;   // entries in the table
    uint32_t entrySize = 4; // 3 for a core header
    uint32_t rowStride = 0;
    uint32_t imageSize = 0; // computed
    uint32_t pixelOffset() const { return headerSize + colours * entrySize; }
};
bool packedLayout(const uint8_t* header, uint32_t available, PackedLayout& out);

// A screen bitmap as a 24-bit packed bitmap (a true-colour screen is
// deeper than 8 bits). 0 when memory runs out.
PlatHandle packDeviceBitmap(const ScreenBitmap& bitmap, Hpalette palette);
// The rows of a packed bitmap (or `pixels`, a pixel block, when given) as a
// screen bitmap, the colour table taken as explicit RGB. Empty on failure.
ScreenBitmap createBitmapFromDib(PlatHandle dib, Hpalette palette, const uint8_t* pixels = nullptr,
                                 uint32_t pixelBytes = 0);
Hpalette paletteFromDib(PlatHandle dib);
Hpalette paletteFromLockedDib(const uint8_t* dib, uint32_t size);
// A true-colour display has no palette.
inline Hpalette paletteOfDisplay()
{
    return 0;
}
Hpalette duplicatePalette(Hpalette palette);

// Writes a bitmap file (file header + the packed bitmap) through a sibling
// temporary file renamed into place: 1 when all of it was written, 0
// otherwise (and no file is left behind).
int writePackedBitmapFile(const char* path, PlatHandle dib);
PlatHandle loadPackedBitmapFile(const char* path);
// Header and colour table from an open file (with or without a file
// header), widened to a 40-byte header with 4-byte entries; the file is left
// at the first pixel byte. 0 on failure.
PlatHandle readBitmapInfoFromFile(common::File& file);

} // namespace rasto

#endif
