// Numbers shared by the TIFF reader and writer (TIFF 6.0, Adobe 1992):
// tags, field types, compressions and the LZW code values.
#ifndef RASTO_PIXFILT_TIFF_COMMON_H
#define RASTO_PIXFILT_TIFF_COMMON_H

#include <cstdint>

namespace pixfilt::tiff {

constexpr uint16_t kMagic = 42;
constexpr uint32_t kHeaderSize = 8;
constexpr uint32_t kEntrySize = 12;

enum Tag : uint16_t {
    kNewSubfileType = 254,
    kImageWidth = 256,
    kImageLength = 257,
    kBitsPerSample = 258,
    kCompression = 259,
    kPhotometric = 262,
    kFillOrder = 266,
    kStripOffsets = 273,
    kSamplesPerPixel = 277,
    kRowsPerStrip = 278,
    kStripByteCounts = 279,
    kXResolution = 282,
    kYResolution = 283,
    kPlanarConfiguration = 284,
    kT4Options = 292,
    kT6Options = 293,
    kResolutionUnit = 296,
    kSoftware = 305,
    kPredictor = 317,
    kTileWidth = 322,
    kTileLength = 323,
    kTileOffsets = 324,
    kTileByteCounts = 325,
    kColorMap = 320,
};

enum FieldType : uint16_t {
    kByte = 1,
    kAscii = 2,
    kShort = 3,
    kLong = 4,
    kRational = 5,
};

enum Compression : uint16_t {
    kNone = 1,
    kModifiedHuffman = 2,
    kT4 = 3,
    kT6 = 4,
    kLzw = 5,
    kDeflate = 8,
    kDeflateOld = 32946,
    kPackBits = 32773,
};

enum Photometric : uint16_t {
    kWhiteIsZero = 0,
    kBlackIsZero = 1,
    kRgb = 2,
    kPalette = 3,
};

// Predictor (TIFF 6.0 section 14): 1 none, 2 horizontal differencing.
constexpr uint16_t kPredictorNone = 1;
constexpr uint16_t kPredictorHorizontal = 2;

// T4Options bits: 2-D coding, uncompressed mode, fill before EOL.
constexpr uint32_t kT4TwoDimensional = 1;
constexpr uint32_t kT4Uncompressed = 2;

// TIFF LZW: codes of 9 to 12 bits, most significant bit first.
constexpr unsigned kLzwClear = 256;
constexpr unsigned kLzwEnd = 257;
constexpr unsigned kLzwFirstFree = 258;
constexpr unsigned kLzwMaxBits = 12;
constexpr unsigned kLzwTableSize = 1u << kLzwMaxBits;

} // namespace pixfilt::tiff

#endif
