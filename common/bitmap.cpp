/*
 * Reads, checks and writes the headers and colour table of interchange bitmaps, and reduces pixel
 * rows to 1 bit. A reader goes through openInterchange or readHeader, which decodes the 54 bytes
 * with parseHeaders, tests them against each other and the file's length, and leaves the file at
 * the first pixel row. A writer calls setupHeader, fills the colour table, then calls writeHeader,
 * which derives the sizes again and leaves the output where the rows must follow. Nothing is kept
 * between calls: the state lives in the caller's BitmapHeader and File.
 */
#include "common/bitmap.h"

#include <algorithm>
#include <cstring>

#include "common/limits.h"

namespace common {

// Pixel 0 of a byte is its highest bit. Pixel 10 of a row is in byte 1 at position 2, so kSetMask
// gives 0x20 and kClearMask its complement 0xDF.
const uint8_t kSetMask[8] = {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01};
const uint8_t kClearMask[8] = {0x7F, 0xBF, 0xDF, 0xEF, 0xF7, 0xFB, 0xFD, 0xFE};

namespace {

// Returns 0 for 24 bits and for unsupported depths alike, so a zero count does not show that the
// depth is valid.
uint32_t colourCountForBits(unsigned bits)
{
    switch (bits) {
    case 1:
        return 2;
    case 4:
        return 16;
    case 8:
        return 256;
    default:
        return 0;
    }
}

bool supportedBits(unsigned bits)
{
    return bits == 1 || bits == 4 || bits == 8 || bits == 24;
}

// Fills the derived fields for a header about to be written.
Status deriveForWrite(BitmapHeader& h)
{
    // The signs are tested before the casts, since a negative size would turn into a huge unsigned
    // one. Negative heights are refused too, as rows are stored bottom first.
    if (h.width <= 0 || h.height <= 0 || uint32_t(h.width) > kMaxWidth || uint32_t(h.height) > kMaxHeight) {
        return Status::FileTooBig;
    }
    if (!supportedBits(h.bitsPerPixel)) {
        return Status::UnsupportedBitmapType;
    }
    h.fileType = kBitmapFileType;
    h.reserved1 = h.reserved2 = 0;
    h.headerSize = kInfoHeaderSize;
    h.planes = 1;
    h.compression = 0;
    // Zero colours used stands for the full table of the depth. An 8-bit header read with 16
    // colours is therefore written with 256 entries, and colourCount changes to match.
    h.coloursUsed = 0;
    h.coloursImportant = 0;
    h.colourCount = colourCountForBits(h.bitsPerPixel);
    h.rowBytes = size_t(rowBytesOf(uint32_t(h.width), h.bitsPerPixel));
    h.rowStride = size_t(rowStrideOf(uint32_t(h.width), h.bitsPerPixel));
    // Summed in 64 bits so that the limit is tested before the values are narrowed to the 32-bit
    // fields. For 100 x 50 pixels at 8 bits the stride is 100, the image 5000, the offset 54 +
    // 1024 = 1078 and the file size 6078.
    uint64_t image = uint64_t(h.rowStride) * uint64_t(h.height);
    uint64_t offset = kHeadersSize + 4u * h.colourCount;
    if (offset + image > kMaxFileSize) {
        return Status::FileTooBig;
    }
    h.imageSize = uint32_t(image);
    h.pixelOffset = uint32_t(offset);
    h.fileSize = uint32_t(offset + image);
    return Status::Ok;
}

} // namespace

Status setupHeader(BitmapHeader& h, uint32_t width, uint32_t height, unsigned bitsPerPixel)
{
    // This also clears the colour table and resolutions, so callers set those after this call.
    h = BitmapHeader{};
    if (width == 0 || height == 0 || width > kMaxWidth || height > kMaxHeight) {
        return Status::FileTooBig;
    }
    h.width = int32_t(width);
    h.height = int32_t(height);
    h.bitsPerPixel = uint16_t(bitsPerPixel);
    return deriveForWrite(h);
}

void parseHeaders(const uint8_t b[kHeadersSize], BitmapHeader& h)
{
    h.fileType = loadLE16(b + 0);
    h.fileSize = loadLE32(b + 2);
    h.reserved1 = loadLE16(b + 6);
    h.reserved2 = loadLE16(b + 8);
    h.pixelOffset = loadLE32(b + 10);
    h.headerSize = loadLE32(b + 14);
    h.width = int32_t(loadLE32(b + 18));
    h.height = int32_t(loadLE32(b + 22));
    h.planes = loadLE16(b + 26);
    h.bitsPerPixel = loadLE16(b + 28);
    h.compression = loadLE32(b + 30);
    h.imageSize = loadLE32(b + 34);
    h.xResolution = int32_t(loadLE32(b + 38));
    h.yResolution = int32_t(loadLE32(b + 42));
    h.coloursUsed = loadLE32(b + 46);
    h.coloursImportant = loadLE32(b + 50);
    // Colours used, else the count of the bit depth. The header size field
    // is not consulted: an interchange header is always the 40-byte layout.
    h.colourCount = h.coloursUsed != 0 ? h.coloursUsed : colourCountForBits(h.bitsPerPixel);
    // Nothing has been checked yet, so a negative width counts as 0 and a large one is cut to the
    // limit before the row size is computed.
    uint32_t width = h.width > 0 ? uint32_t(h.width) : 0;
    h.rowBytes = size_t(rowBytesOf(std::min(width, kMaxWidth), h.bitsPerPixel, h.planes));
    h.rowStride = (h.rowBytes + 3) & ~size_t(3);
}

void serializeHeaders(const BitmapHeader& h, uint8_t b[kHeadersSize])
{
    storeLE16(b + 0, h.fileType);
    storeLE32(b + 2, h.fileSize);
    storeLE16(b + 6, h.reserved1);
    storeLE16(b + 8, h.reserved2);
    storeLE32(b + 10, h.pixelOffset);
    storeLE32(b + 14, h.headerSize);
    storeLE32(b + 18, uint32_t(h.width));
    storeLE32(b + 22, uint32_t(h.height));
    storeLE16(b + 26, h.planes);
    storeLE16(b + 28, h.bitsPerPixel);
    storeLE32(b + 30, h.compression);
    storeLE32(b + 34, h.imageSize);
    storeLE32(b + 38, uint32_t(h.xResolution));
    storeLE32(b + 42, uint32_t(h.yResolution));
    storeLE32(b + 46, h.coloursUsed);
    storeLE32(b + 50, h.coloursImportant);
}

Status readHeader(File& in, BitmapHeader& h)
{
    // Clearing first matters for short tables: an 8-bit file with 16 colours leaves entries 16 to
    // 255 zero, so a pixel with a higher index reads as black instead of leftover data.
    h = BitmapHeader{};
    uint8_t bytes[kHeadersSize];
    // The file header is read alone so that a file that is not a bitmap is reported as an
    // unsupported format, even when it is too short to hold both headers.
    ptrdiff_t got = in.readAt(bytes, kFileHeaderSize, 0);
    if (got != ptrdiff_t(kFileHeaderSize)) {
        return Status::InputReadError;
    }
    if (loadLE16(bytes) != kBitmapFileType) {
        return Status::UnsupportedFormat;
    }
    if (in.readAt(bytes + kFileHeaderSize, kInfoHeaderSize, kFileHeaderSize) != ptrdiff_t(kInfoHeaderSize)) {
        return Status::InputReadError;
    }
    parseHeaders(bytes, h);
    // The reader is the only guard of files copied in unchanged, so it
    // checks everything later readers rely on.
    if (h.width <= 0 || h.height <= 0 || h.planes != 1 || !supportedBits(h.bitsPerPixel) || h.compression != 0) {
        return Status::BadBitmapHeader;
    }
    if (uint32_t(h.width) > kMaxWidth || uint32_t(h.height) > kMaxHeight) {
        return Status::FileTooBig;
    }
    // The count may come straight from the file's colours used field, so it is bounded before it
    // sizes the read into the fixed table.
    if (h.colourCount > kMaxColours) {
        return Status::BadBitmapHeader;
    }
    if (h.colourCount > 0) {
        size_t tableBytes = 4u * h.colourCount;
        if (in.readAt(h.colourTable, tableBytes, kHeadersSize) != ptrdiff_t(tableBytes)) {
            return Status::InputReadError;
        }
    }
    // Pixels must start directly after the table. A 24-bit file may carry a table as well: with 16
    // colours used, the offset has to be 54 + 64 = 118.
    uint64_t dataStart = kHeadersSize + 4u * uint64_t(h.colourCount);
    if (h.pixelOffset != dataStart) {
        return Status::BadBitmapHeader;
    }
    h.rowBytes = size_t(rowBytesOf(uint32_t(h.width), h.bitsPerPixel));
    h.rowStride = size_t(rowStrideOf(uint32_t(h.width), h.bitsPerPixel));
    if (dataStart == h.fileSize) {
        return Status::BadBitmapHeader;  // no pixel data
    }
    // The size field must equal the real length exactly, while the next test lets that length
    // exceed what the rows need.
    int64_t length = in.size();
    if (length < 0 || uint64_t(length) != h.fileSize) {
        return Status::BadBitmapHeader;
    }
    if (dataStart + uint64_t(h.rowStride) * uint64_t(h.height) > h.fileSize) {
        return Status::BadBitmapHeader;  // the size field cannot hold the rows
    }
    if (!in.seek(dataStart)) {
        return Status::InputReadError;
    }
    return Status::Ok;
}

Status writeHeader(File& out, BitmapHeader& h)
{
    Status s = deriveForWrite(h);
    if (!ok(s)) {
        return s;
    }
    uint8_t bytes[kHeadersSize];
    serializeHeaders(h, bytes);
    if (!out.seek(0) || !out.writeAll(bytes, sizeof bytes)) {
        return Status::OutputWriteError;
    }
    if (h.colourCount > 0) {
        // The fourth byte of each entry is zeroed in the caller's header as well as in the file.
        for (uint32_t i = 0; i < h.colourCount; ++i) {
            h.colourTable[i * 4 + 3] = 0;
        }
        if (!out.writeAll(h.colourTable, 4u * h.colourCount)) {
            return Status::OutputWriteError;
        }
    }
    return Status::Ok;
}

Status openHandles(File& in, const char* input, File& out, const char* output)
{
    // The input is opened first, so a missing input does not create an output file.
    if (!in.openRead(input)) {
        return Status::InputOpenError;
    }
    if (output != nullptr && !out.create(output)) {
        in.close();
        return Status::OutputOpenError;
    }
    return Status::Ok;
}

Status openInterchange(File& in, const char* path, BitmapHeader& h)
{
    if (!in.openRead(path)) {
        return Status::InputOpenError;
    }
    return readHeader(in, h);
}

Status readHeaderPair(const char* path, uint8_t info[40], uint8_t fileHeader[14])
{
    File f;
    if (!f.openRead(path)) {
        return Status::InputOpenError;
    }
    // The file header comes first on disk, though it is the last parameter. Only the lengths are
    // checked; the contents, even the "BM" mark, are left to the caller.
    if (!f.readExact(fileHeader, kFileHeaderSize) || !f.readExact(info, kInfoHeaderSize)) {
        return Status::InputReadError;
    }
    return Status::Ok;
}

uint32_t colourCountOf(const uint8_t* record)
{
    uint32_t size = loadLE32(record);
    unsigned bits;
    // A core header has only 12 bytes, with its bit count at offset 10, so the colours used field
    // at offset 32 must not be read from it.
    if (size == 12) {
        bits = loadLE16(record + 10);
    } else {
        uint32_t used = loadLE32(record + 32);
        if (used != 0) {
            // Returned as stored, without an upper bound; a caller that sizes a table by it has to
            // limit it.
            return used;
        }
        bits = loadLE16(record + 14);
    }
    return colourCountForBits(bits);
}

void systemPalette(uint8_t*, uint32_t& count)
{
    count = 0;
}

const char* fileExtension(const char* path)
{
    if (path == nullptr) {
        return nullptr;
    }
    // Only the last component is searched, so "/a.b/file" has no extension. The result points into
    // the caller's path and lives no longer than it.
    const char* name = std::strrchr(path, '/');
    name = name != nullptr ? name + 1 : path;
    const char* dot = std::strrchr(name, '.');
    if (dot == nullptr || dot[1] == '\0') {
        return nullptr;
    }
    return dot + 1;
}

// An empty table counts as gray, so a count of 0, as for 24 bits, gives true. The order of the
// entries does not matter.
bool isGrayPalette(unsigned count, const uint8_t* t)
{
    for (unsigned i = 0; i < count; ++i) {
        if (t[i * 4] != t[i * 4 + 1] || t[i * 4 + 1] != t[i * 4 + 2]) {
            return false;
        }
    }
    return true;
}

void separateRow(const uint8_t* src, size_t srcLength, uint8_t* dst, size_t dstLength, uint32_t width,
                 unsigned bitsPerPixel, const uint8_t* colourTable, uint8_t flags,
                 const SeparationThresholds& th)
{
    // The bits are copied as they stand, without consulting the table or flags; destination bytes
    // beyond the source become white.
    if (bitsPerPixel == 1) {
        size_t n = std::min(srcLength, dstLength);
        std::memcpy(dst, src, n);
        std::memset(dst + n, 0xFF, dstLength - n);
        return;
    }
    // The loop below only clears bits, so padding, pixels the source does not hold and pixels that
    // pass no test stay white.
    std::memset(dst, 0xFF, dstLength);
    if (bitsPerPixel != 4 && bitsPerPixel != 8 && bitsPerPixel != 24) {
        return;
    }
    // Levels round down: 50 percent gives 127. At 0 percent a test never turns a pixel black.
    uint32_t black = 255u * th.blackPercent / 100u;
    uint32_t redLevel = 255u * th.redPercent / 100u;
    uint32_t greenLevel = 255u * th.greenPercent / 100u;
    uint32_t blueLevel = 255u * th.bluePercent / 100u;
    // The pixel count is cut to what both buffers hold. Ten source bytes at 24 bits give 80 / 24 =
    // 3 whole pixels, whatever the width says.
    uint64_t pixels = std::min<uint64_t>(width, uint64_t(dstLength) * 8);
    pixels = std::min<uint64_t>(pixels, uint64_t(srcLength) * 8 / bitsPerPixel);
    for (uint32_t x = 0; x < pixels; ++x) {
        uint8_t r, g, b;
        if (bitsPerPixel == 24) {
            b = src[x * 3];
            g = src[x * 3 + 1];
            r = src[x * 3 + 2];
        } else {
            // At 4 bits the even pixel is the high half of the byte. Indexes are not compared with
            // a colour count, so the table needs 16 entries at 4 bits and 256 at 8.
            unsigned index = bitsPerPixel == 8 ? src[x] : (x % 2 == 0 ? src[x / 2] >> 4 : src[x / 2] & 0x0F);
            b = colourTable[index * 4];
            g = colourTable[index * 4 + 1];
            r = colourTable[index * 4 + 2];
        }
        // The weights add up to 100, hence the level times 100 instead of a division. At level 127
        // a gray of 126 gives 12600 < 12700 and turns black, while 127 stays white. One enabled
        // test is enough; with no flags the row stays white.
        bool isBlack = ((flags & kSeparateLuminance) && 30u * r + 59u * g + 11u * b < black * 100u) ||
                       ((flags & kSeparateRed) && r < redLevel) || ((flags & kSeparateGreen) && g < greenLevel) ||
                       ((flags & kSeparateBlue) && b < blueLevel);
        if (isBlack) {
            dst[x / 8] &= kClearMask[x % 8];
        }
    }
}

} // namespace common
