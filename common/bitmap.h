// The interchange bitmap file: an uncompressed Windows 3.0 device-independent
// bitmap (14-byte file header, 40-byte information header, colour table of
// blue, green, red, 0 entries, rows bottom first padded to 4 bytes).
// Every image crosses between the application and the filters in this form.
//
//  off size field
//    0   2  "BM"
//    2   4  file size = pixel offset + rowStride * height
//   10   4  pixel offset = 54 + 4 * colourCount
//   14   4  header size (40)
//   18   4  width             22  4  height (rows, bottom first)
//   26   2  planes (1)        28  2  bits per pixel (1, 4, 8, 24)
//   30   4  compression (0)   34  4  image size = rowStride * height
//   38   4  x resolution      42  4  y resolution
//   46   4  colours used      50  4  colours important
//   54      colour table, then pixel rows
#ifndef RASTO_COMMON_BITMAP_H
#define RASTO_COMMON_BITMAP_H

#include <cstddef>
#include <cstdint>

#include "common/bytes.h"
#include "common/status.h"

namespace common {

constexpr uint16_t kBitmapFileType = 0x4D42;  // "BM"
constexpr uint32_t kFileHeaderSize = 14;
constexpr uint32_t kInfoHeaderSize = 40;
constexpr uint32_t kHeadersSize = kFileHeaderSize + kInfoHeaderSize;  // 54

// The header of one interchange file. Filled by readHeader, or set up by
// an importer (width, height, bits, colour table) before writeHeader.
struct BitmapHeader {
    // file header
    uint16_t fileType = kBitmapFileType;
    uint32_t fileSize = 0;
    uint16_t reserved1 = 0;
    uint16_t reserved2 = 0;
    uint32_t pixelOffset = 0;
    // information header
    uint32_t headerSize = kInfoHeaderSize;
    int32_t width = 0;
    int32_t height = 0;
    uint16_t planes = 1;
    uint16_t bitsPerPixel = 0;
    uint32_t compression = 0;
    uint32_t imageSize = 0;
    int32_t xResolution = 0;  // pixels per metre
    int32_t yResolution = 0;
    uint32_t coloursUsed = 0;
    uint32_t coloursImportant = 0;
    // colour table: up to 256 entries of blue, green, red, 0
    uint8_t colourTable[256 * 4] = {};
    // derived
    uint32_t colourCount = 0;  // entries in the table (0 for 24 bits)
    size_t rowBytes = 0;       // bytes of pixels per row
    size_t rowStride = 0;      // rowBytes rounded up to 4
};

// Starts a header for a new image: clears everything, sets width, height
// and bits per pixel (1, 4, 8 or 24), and computes the derived fields.
// Returns 353 when the image is beyond the limits, 304 for other bits.
Status setupHeader(BitmapHeader& h, uint32_t width, uint32_t height, unsigned bitsPerPixel);

// Colour table entry i as red, green, blue.
inline uint8_t entryRed(const BitmapHeader& h, unsigned i) { return h.colourTable[i * 4 + 2]; }
inline uint8_t entryGreen(const BitmapHeader& h, unsigned i) { return h.colourTable[i * 4 + 1]; }
inline uint8_t entryBlue(const BitmapHeader& h, unsigned i) { return h.colourTable[i * 4 + 0]; }
inline void setEntry(BitmapHeader& h, unsigned i, uint8_t r, uint8_t g, uint8_t b)
{
    h.colourTable[i * 4 + 0] = b;
    h.colourTable[i * 4 + 1] = g;
    h.colourTable[i * 4 + 2] = r;
    h.colourTable[i * 4 + 3] = 0;
}

// Reads and checks the interchange header of `in` from offset 0. On success
// `in` is positioned at the first pixel row (the bottom row).
// 8: a header or colour table came up short; 350: not "BM"; 300: any
// inconsistency (zero or negative sizes, planes != 1, bits not 1/4/8/24,
// compression, more than 256 colours, pixel offset, a file size field that
// does not hold the rows or differs from the file's length); 353: beyond
// the limits.
Status readHeader(File& in, BitmapHeader& h);

// Fills every derived field from width, height and bits per pixel (colour
// count 2/16/256/0, rowBytes, rowStride, sizes, offset), seeks `out` to 0
// and writes both headers and the colour table. The resolutions are written
// as set. 13 when a write fails, 353 beyond the limits.
Status writeHeader(File& out, BitmapHeader& h);

// Decodes / encodes the 54 header bytes. parseHeaders sets the derived
// fields from the parsed values without checking them.
void parseHeaders(const uint8_t bytes[kHeadersSize], BitmapHeader& h);
void serializeHeaders(const BitmapHeader& h, uint8_t bytes[kHeadersSize]);

// Opens the file pair of a conversion: the input read-only and, when
// `output` is not null, the output created. 10: the input cannot be opened;
// 14: the output cannot be created (the input is closed again).
Status openHandles(File& in, const char* input, File& out, const char* output);

// Opens the interchange file an export reads and checks its headers with
// readHeader. 10: it cannot be opened; otherwise readHeader's status.
Status openInterchange(File& in, const char* path, BitmapHeader& h);

// Reads the first 14 and next 40 bytes of a file. 10: cannot open; 8: short.
Status readHeaderPair(const char* path, uint8_t info[40], uint8_t fileHeader[14]);

// Fields of a 40-byte information header held as bytes (the form the
// application keeps it in), at their offsets in that record.
inline uint32_t infoHeaderSize(const uint8_t* info) { return loadLE32(info); }
inline int32_t infoWidth(const uint8_t* info) { return int32_t(loadLE32(info + 4)); }
inline int32_t infoHeight(const uint8_t* info) { return int32_t(loadLE32(info + 8)); }
inline uint16_t infoPlanes(const uint8_t* info) { return loadLE16(info + 12); }
inline uint16_t infoBits(const uint8_t* info) { return loadLE16(info + 14); }
inline uint32_t infoCompression(const uint8_t* info) { return loadLE32(info + 16); }
inline uint32_t infoColoursUsed(const uint8_t* info) { return loadLE32(info + 32); }

// Colour count of a 40-byte information header or a 12-byte core header
// record (by its 32-bit size field): colours used when nonzero (core headers
// have none), else 2, 16, 256 for 1, 4, 8 bits, 0 for any other.
uint32_t colourCountOf(const uint8_t* headerRecord);

// The colours of the display's palette. The displays Rasto runs on are
// true-colour (more than 8 bits per pixel) and report no palette, so the
// count is always 0, the table is left alone and the default tables stay in
// force.
void systemPalette(uint8_t* colourTable, uint32_t& count);

// The extension of a path: the text after the last '.' of the last path
// component, or nullptr when there is none or the name ends in '.'.
// Blanks are ordinary characters; the path is never changed.
const char* fileExtension(const char* path);

// True when each of the first `count` entries has red = green = blue.
bool isGrayPalette(unsigned count, const uint8_t* colourTable);

// Colour separation flags and thresholds of separateRow.
enum : uint8_t {
    kSeparateLuminance = 0x80,
    kSeparateRed = 0x40,
    kSeparateGreen = 0x20,
    kSeparateBlue = 0x10,
};
struct SeparationThresholds {
    uint8_t blackPercent = 50;
    uint8_t redPercent = 50;
    uint8_t greenPercent = 50;
    uint8_t bluePercent = 50;
};

// Turns one interchange row of `width` pixels into a 1-bit row (1 = white).
// A 1-bit source is copied (dstLength bytes). Otherwise the destination is
// filled white and a pixel turns black when any enabled test holds:
// luminance 30R+59G+11B below black level * 100, or a component below its
// level (level = 255 * percent / 100). Never reads or writes past either
// length.
void separateRow(const uint8_t* src, size_t srcLength, uint8_t* dst, size_t dstLength, uint32_t width,
                 unsigned bitsPerPixel, const uint8_t* colourTable, uint8_t flags,
                 const SeparationThresholds& thresholds);

// The bit masks of 1-bit row builders, by pixel position modulo 8.
extern const uint8_t kSetMask[8];
extern const uint8_t kClearMask[8];

} // namespace common

#endif
