// BMP: the Windows 3.0 bitmap (the interchange layout itself), the OS/2 1.x
// bitmap and the Windows 2.x bitmap.
//
// OS/2 1.x (little-endian):
//    0  2  "BM"                  2  4  file size
//    6  4  reserved             10  4  pixel offset (26 + 3 * colours)
//   14  4  header size = 12     18  2  width      20  2  height
//   22  2  planes = 1           24  2  bits per pixel (1, 4, 8, 24)
//   26     colour entries of blue, green, red; then rows as in the
//          interchange file (bottom row first, padded to 4 bytes).
//
// Windows 2.x (little-endian), a device-dependent bitmap description:
//    0  2  file key (0)          2  2  bitmap type (0)
//    4  2  width                 6  2  height
//    8  2  bytes per stored row (per plane)
//   10  1  planes (1 to 4)      11  1  bits per pixel of a plane (1, 4, 8)
//   12  2  640                  14  2  480  (screen size, not read)
//   16     rows top first; with 2 to 4 planes (1 bit each) each plane is
//          stored whole, plane p at 16 + p * height * bytesPerRow.
// There is no colour table: readers use the default tables.
//
// Windows 3.0 and later (little-endian), after the 14-byte file header:
//   14  4  header size: 40 (BITMAPINFOHEADER), 52 and 56 (with masks),
//          108 (BITMAPV4HEADER), 124 (BITMAPV5HEADER)
//   18  4  width      22  4  height (negative: rows stored top first)
//   26  2  planes (1) 28  2  bits per pixel (1, 2, 4, 8, 16, 24, 32)
//   30  4  compression: 0 none, 1 RLE8, 2 RLE4, 3 bit fields
//   46  4  colours used (0: 2^bits)
//   54     52+ byte headers: red, green, blue masks (56+: alpha mask)
//   then   40-byte header with bit fields: the three masks (12 bytes);
//          colour entries of blue, green, red, 0; pixels at the offset
//          of the file header (10).
// Rows are padded to 4 bytes. RLE8 / RLE4 code pairs (count, value): a
// count above 0 repeats the value (RLE4: its two nibbles in turn); count 0
// with value 0 ends the row, 1 ends the bitmap, 2 moves right and up by the
// next two bytes, 3 or more starts that many literal pixels padded to an
// even byte count. 16- and 32-bit pixels hold masked channels (without
// masks: 5-5-5 and 8-8-8). Microsoft, "Bitmap Storage" (Win32 GDI).
//
// A Windows 3.0 bitmap in the interchange layout itself (40-byte header,
// rows bottom first, no compression, 1, 4, 8 or 24 bits, the pixels right
// after the table) is copied byte for byte, as is one whose header the
// copy does not understand either way. Other Windows bitmaps are converted
// into that layout: indices stay indices (2-bit ones widen to 4 bits), 16-
// and 32-bit pixels become 24-bit, alpha channels are ignored.
//
// Detection for ".BMP": "BM" with header size 40, 52, 56, 108 or 124
// (Windows) or 12 (OS/2); otherwise a Windows 2.x file has 1, 4 or 8 at
// offset 11.
#include <algorithm>
#include <cstring>
#include <vector>

#include "common/bitmap.h"
#include "common/bytes.h"
#include "common/filecopy.h"
#include "common/limits.h"
#include "common/palette.h"
#include "common/rows.h"
#include "pixfilt/codecs.h"

namespace pixfilt {

using common::BitmapHeader;
using common::File;

namespace {

constexpr uint32_t kOs2FileHeaderSize = 14;
constexpr uint32_t kOs2CoreHeaderSize = 12;
constexpr uint32_t kOs2HeadersSize = kOs2FileHeaderSize + kOs2CoreHeaderSize;  // 26
constexpr uint32_t kWindows2HeaderSize = 16;
constexpr size_t kCopyBlockSize = 256 * 1024;

// Copies `count` bytes (or, with count < 0, everything up to the end) from
// the current position of `in` to the current position of `out`, inside
// the kernel where it can (common::copyFileRange); the positions stay
// where they were. A read error gives 8, input that ends before `count`
// bytes gives 8, a short write gives `writeFailure`.
Status copyBytes(File& in, File& out, int64_t count, Status writeFailure)
{
    int64_t inAt = in.tell(), outAt = out.tell();
    if (inAt < 0 || outAt < 0) {
        return inAt < 0 ? Status::InputReadError : writeFailure;
    }
    common::CopyOutcome r = common::copyFileRange(in.fd(), uint64_t(inAt), out.fd(), uint64_t(outAt),
                                                  count < 0 ? common::kToTheEnd : uint64_t(count));
    switch (r) {
    case common::CopyOutcome::Complete:
        return Status::Ok;
    case common::CopyOutcome::InputEnded:
        return count < 0 ? Status::Ok : Status::InputReadError;
    case common::CopyOutcome::WriteFailed:
        return writeFailure;
    default:
        return Status::InputReadError;
    }
}

// The number of OS/2 colour entries the file holds before its pixels: the
// full table normally; fewer when the pixel offset says the table is short
// (such files exist and other readers accept them).
uint32_t os2EntriesPresent(uint32_t pixelOffset, uint32_t fullCount)
{
    uint32_t fullEnd = kOs2HeadersSize + 3 * fullCount;
    if (pixelOffset >= fullEnd || pixelOffset < kOs2HeadersSize) {
        return fullCount;
    }
    return (pixelOffset - kOs2HeadersSize) / 3;
}

} // namespace

namespace {

// The Windows 3.0 bitmap is the interchange layout: both directions copy
// the file byte for byte, unchecked.
Status copyFile(const char* from, const char* to, Status writeFailure)
{
    File in, out;
    Status s = common::openHandles(in, from, out, to);
    if (!common::ok(s)) {
        return s;
    }
    return copyBytes(in, out, -1, writeFailure);
}

} // namespace

Status importWindows3(const char* source, const char* interchange)
{
    return copyFile(source, interchange, Status::TempDriveFull);
}

Status exportWindows3(const char* interchange, const char* destination)
{
    return copyFile(interchange, destination, Status::DiskFull);
}

Status importOS2(const char* source, const char* interchange)
{
    File in, out;
    Status s = common::openHandles(in, source, out, interchange);
    if (!common::ok(s)) {
        return s;
    }
    uint8_t head[kOs2HeadersSize];
    if (!in.readExact(head, sizeof head)) {
        return Status::InputReadError;
    }
    uint32_t pixelOffset = common::loadLE32(head + 10);
    uint32_t width = common::loadLE16(head + 18);
    uint32_t height = common::loadLE16(head + 20);
    unsigned planes = common::loadLE16(head + 22);
    unsigned bits = common::loadLE16(head + 24);
    if ((bits != 1 && bits != 4 && bits != 8 && bits != 24) || planes != 1 || width == 0 || height == 0) {
        return Status::CorruptedDataFile;
    }
    BitmapHeader h;
    s = common::setupHeader(h, width, height, bits);
    if (!common::ok(s)) {
        return s;
    }
    uint32_t present = os2EntriesPresent(pixelOffset, h.colourCount);
    std::vector<uint8_t> entries(3 * size_t(present));
    if (!entries.empty() && !in.readExact(entries.data(), entries.size())) {
        return Status::InputReadError;
    }
    for (uint32_t i = 0; i < present; ++i) {
        common::setEntry(h, i, entries[i * 3 + 2], entries[i * 3 + 1], entries[i * 3]);
    }
    s = common::writeHeader(out, h);
    if (!common::ok(s)) {
        return s;
    }
    // Rows start at the stated offset when it lies past the colour table
    // (some files leave a gap), else right after the table.
    uint64_t rowsAt = kOs2HeadersSize + 3u * uint64_t(present);
    if (pixelOffset > rowsAt) {
        rowsAt = pixelOffset;
    }
    if (!in.seek(rowsAt)) {
        return Status::InputReadError;
    }
    return copyBytes(in, out, int64_t(h.imageSize), Status::TempDriveFull);
}

Status exportOS2(const char* interchange, const char* destination)
{
    File in, out;
    Status s = common::openHandles(in, interchange, out, destination);
    if (!common::ok(s)) {
        return s;
    }
    BitmapHeader h;
    s = common::readHeader(in, h);
    if (!common::ok(s)) {
        return s;
    }
    if (uint32_t(h.width) > 0xFFFF || uint32_t(h.height) > 0xFFFF) {
        return Status::FileTooBig;
    }
    // A core header implies 2^bits entries: write them all, so that readers
    // which take the table size from the bit count stay in step.
    uint32_t entries = h.bitsPerPixel == 24 ? 0 : (1u << h.bitsPerPixel);
    uint32_t imageBytes = uint32_t(h.rowStride * uint32_t(h.height));
    uint32_t offset = kOs2HeadersSize + 3 * entries;
    std::vector<uint8_t> head(offset, 0);
    head[0] = 'B';
    head[1] = 'M';
    common::storeLE32(&head[2], offset + imageBytes);
    common::storeLE32(&head[10], offset);
    common::storeLE32(&head[14], kOs2CoreHeaderSize);
    common::storeLE16(&head[18], uint16_t(h.width));
    common::storeLE16(&head[20], uint16_t(h.height));
    common::storeLE16(&head[22], 1);
    common::storeLE16(&head[24], h.bitsPerPixel);
    for (uint32_t i = 0; i < entries; ++i) {
        head[kOs2HeadersSize + i * 3 + 0] = h.colourTable[i * 4 + 0];
        head[kOs2HeadersSize + i * 3 + 1] = h.colourTable[i * 4 + 1];
        head[kOs2HeadersSize + i * 3 + 2] = h.colourTable[i * 4 + 2];
    }
    if (!out.writeAll(head.data(), head.size())) {
        return Status::TempDriveFull;
    }
    return copyBytes(in, out, int64_t(imageBytes), Status::DiskFull);
}

namespace {

// Rows of a one-plane Windows 2.x file, top first.
Status readWindows2Rows(File& in, common::RowSink& sink, const BitmapHeader& h, uint32_t bytesPerRow)
{
    common::ByteReader reader(in);
    std::vector<uint8_t> row(std::max<size_t>(bytesPerRow, 1));
    size_t keep = std::min<size_t>(bytesPerRow, h.rowStride);
    for (uint32_t r = 0; r < uint32_t(h.height); ++r) {
        size_t got = reader.read(row.data(), bytesPerRow);
        if (reader.error()) {
            return Status::InputReadError;
        }
        if (got == 0 && bytesPerRow > 0) {
            break;  // the file ends: the remaining rows stay blank
        }
        std::memset(row.data() + got, 0, row.size() - got);
        if (!sink.put(r, row.data(), keep)) {
            return Status::OutputWriteError;
        }
        if (got < bytesPerRow) {
            break;
        }
    }
    return Status::Ok;
}

// Rows of a 2- to 4-plane file (1 bit per plane), merged into 4-bit pixels
// whose bit k comes from plane k. The planes lie apart in the file, so a
// batch of rows (about kCopyBlockSize bytes in all) is read from each plane
// at a time: a read per plane row costs more than the merging.
Status readWindows2Planes(File& in, common::RowSink& sink, const BitmapHeader& h, uint32_t bytesPerRow,
                          unsigned planeCount)
{
    size_t quarter = h.rowStride / 4;
    size_t take = std::min<size_t>(bytesPerRow, quarter);
    if (take == 0) {
        return Status::Ok;  // no stored bytes: every row is blank
    }
    const uint32_t height = uint32_t(h.height);
    const uint64_t planeSize = uint64_t(height) * bytesPerRow;
    const int64_t fileSize = in.size();
    const uint32_t batchRows =
        uint32_t(std::clamp<uint64_t>(kCopyBlockSize / (uint64_t(planeCount) * bytesPerRow), 1, height));
    std::vector<uint8_t> batch(size_t(planeCount) * batchRows * bytesPerRow);
    std::vector<uint8_t> planeRows(4 * quarter, 0);
    std::vector<uint8_t> pixels(h.rowStride);
    const uint8_t* planes[4] = {};
    for (unsigned p = 0; p < 4; ++p) {
        planes[p] = planeRows.data() + p * quarter;
    }
    // Pixels past the stored plane bytes are zero.
    const uint32_t stored = uint32_t(std::min<uint64_t>(uint32_t(h.width), uint64_t(take) * 8));
    for (uint32_t first = 0; first < height; first += batchRows) {
        const uint32_t count = std::min(batchRows, height - first);
        // Bytes past the end of the file read as zero.
        std::fill(batch.begin(), batch.end(), 0);
        for (unsigned p = 0; p < planeCount; ++p) {
            uint64_t at = kWindows2HeaderSize + p * planeSize + uint64_t(first) * bytesPerRow;
            if (in.readAt(batch.data() + size_t(p) * batchRows * bytesPerRow, size_t(count) * bytesPerRow, at) < 0) {
                return Status::InputReadError;
            }
        }
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t r = first + i;
            // Plane 0 of a row comes first; once it lies past the end of the
            // file, so does everything after it, and the remaining rows are
            // blank.
            if (kWindows2HeaderSize + uint64_t(r) * bytesPerRow >= uint64_t(fileSize)) {
                return Status::Ok;
            }
            for (unsigned p = 0; p < planeCount; ++p) {
                std::memcpy(planeRows.data() + p * quarter,
                            batch.data() + (size_t(p) * batchRows + i) * bytesPerRow, take);
            }
            std::fill(pixels.begin(), pixels.end(), 0);
            common::mergePlanes(planes, planeCount, stored, 4, pixels.data());
            if (!sink.put(r, pixels.data(), pixels.size())) {
                return Status::TempDriveFull;
            }
        }
    }
    return Status::Ok;
}

} // namespace

Status importWindows2(const char* source, const char* interchange)
{
    File in, out;
    Status s = common::openHandles(in, source, out, interchange);
    if (!common::ok(s)) {
        return s;
    }
    uint8_t head[kWindows2HeaderSize];
    if (!in.readExact(head, sizeof head)) {
        return Status::InputReadError;
    }
    uint32_t width = common::loadLE16(head + 4);
    uint32_t height = common::loadLE16(head + 6);
    uint32_t bytesPerRow = common::loadLE16(head + 8);
    unsigned planes = head[10];
    unsigned bits = head[11];
    unsigned outBits;
    if (planes == 1 && (bits == 1 || bits == 4 || bits == 8)) {
        outBits = bits;
    } else if (planes >= 2 && planes <= 4 && bits == 1) {
        outBits = 4;
    } else {
        return Status::UnsupportedFormat;
    }
    if (width == 0 || height == 0) {
        return Status::CorruptedDataFile;
    }
    BitmapHeader h;
    s = common::setupHeader(h, width, height, outBits);
    if (!common::ok(s)) {
        return s;
    }
    if (outBits == 1) {
        common::setEntry(h, 0, 0, 0, 0);
        common::setEntry(h, 1, 255, 255, 255);
    } else {
        common::defaultColourTable(h.colourCount, h.colourTable);
    }
    s = common::writeHeader(out, h);
    if (!common::ok(s)) {
        return s;
    }
    common::RowSink sink(out, h);
    s = planes == 1 ? readWindows2Rows(in, sink, h, bytesPerRow) : readWindows2Planes(in, sink, h, bytesPerRow, planes);
    if (!common::ok(s)) {
        return s;
    }
    // Rows the file does not hold stay zero.
    return sink.finish(0x00) ? Status::Ok : Status::TempDriveFull;
}

Status exportWindows2(const char* interchange, const char* destination)
{
    File in, out;
    Status s = common::openHandles(in, interchange, out, destination);
    if (!common::ok(s)) {
        return s;
    }
    BitmapHeader h;
    s = common::readHeader(in, h);
    if (!common::ok(s)) {
        return s;
    }
    // Its own reader refuses 24-bit files (no 24-bit device bitmaps).
    if (h.bitsPerPixel == 24) {
        return Status::Cannot24Bit;
    }
    if (uint32_t(h.width) > 0xFFFF || uint32_t(h.height) > 0xFFFF || h.rowStride > 0xFFFF) {
        return Status::FileTooBig;
    }
    uint8_t head[kWindows2HeaderSize] = {};
    common::storeLE16(head + 4, uint16_t(h.width));
    common::storeLE16(head + 6, uint16_t(h.height));
    common::storeLE16(head + 8, uint16_t(h.rowStride));
    head[10] = 1;
    head[11] = uint8_t(h.bitsPerPixel);
    common::storeLE16(head + 12, 640);
    common::storeLE16(head + 14, 480);
    if (!out.writeAll(head, sizeof head)) {
        return Status::TempDriveFull;
    }
    common::RowSource rows(in, h);
    common::ByteWriter writer(out);
    for (uint32_t r = 0; r < uint32_t(h.height); ++r) {
        const uint8_t* row = rows.row(r);
        if (row == nullptr) {
            return Status::OutputWriteError;
        }
        writer.write(row, h.rowStride);
    }
    return writer.flush() ? Status::Ok : Status::DiskFull;
}

namespace {

constexpr uint32_t kCompressionNone = 0;
constexpr uint32_t kCompressionRle8 = 1;
constexpr uint32_t kCompressionRle4 = 2;
constexpr uint32_t kCompressionBitFields = 3;

bool isWindowsHeaderSize(uint32_t size)
{
    return size == 40 || size == 52 || size == 56 || size == 108 || size == 124;
}

// The fields of a Windows bitmap header that the conversion uses.
struct DibInfo {
    uint32_t headerSize = 0;
    uint32_t pixelOffset = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    bool topDown = false;
    unsigned bits = 0;
    uint32_t compression = 0;
    uint32_t coloursUsed = 0;
    uint32_t masks[3] = {};  // red, green, blue
    uint64_t tableOffset = 0;
    uint64_t fileSize = 0;
};

// A 40-byte header file that is already an interchange file (or that the
// conversion would not read either): the byte copy keeps it as it is.
bool copiesAsIs(const uint8_t* head, uint64_t fileSize)
{
    int32_t height = int32_t(common::loadLE32(head + 22));
    unsigned bits = common::loadLE16(head + 28);
    uint32_t compression = common::loadLE32(head + 30);
    uint32_t pixelOffset = common::loadLE32(head + 10);
    bool rle = (compression == kCompressionRle8 && bits == 8) || (compression == kCompressionRle4 && bits == 4);
    bool fields = (bits == 16 || bits == 32) && (compression == kCompressionNone || compression == kCompressionBitFields);
    bool plainBits = bits == 1 || bits == 4 || bits == 8 || bits == 24;
    if (rle || fields || (bits == 2 && compression == kCompressionNone)) {
        return false;
    }
    if (!plainBits || compression != kCompressionNone) {
        return true;  // the interchange reader refuses it later
    }
    // Top-down rows, pixels behind a gap after the colour table, or a
    // 24-bit file with an unused table longer than an interchange one.
    uint32_t used = common::loadLE32(head + 46);
    uint64_t tableEnd = common::kHeadersSize + 4ull * (used != 0 ? used : (bits == 24 ? 0 : 1u << bits));
    bool gap = used <= (bits == 24 ? 256u : (1u << bits)) && pixelOffset > tableEnd && pixelOffset < fileSize;
    bool longTable = bits == 24 && used > 256 && pixelOffset < fileSize;
    return !(height < 0 || gap || longTable);
}

// The bit counts each compression allows. 300: a count it does not;
// 36: a compression this reader does not know (JPEG, PNG and others).
Status checkCompression(const DibInfo& d)
{
    switch (d.compression) {
    case kCompressionNone:
        if (d.bits != 1 && d.bits != 2 && d.bits != 4 && d.bits != 8 && d.bits != 16 && d.bits != 24 && d.bits != 32) {
            return Status::BadBitmapHeader;
        }
        return Status::Ok;
    case kCompressionRle8:
    case kCompressionRle4:
        if (d.bits != (d.compression == kCompressionRle8 ? 8u : 4u)) {
            return Status::BadBitmapHeader;
        }
        return Status::Ok;
    case kCompressionBitFields:
        if (d.bits != 16 && d.bits != 32) {
            return Status::BadBitmapHeader;
        }
        return Status::Ok;
    default:
        return Status::CorruptedDataFile;
    }
}

// Reads and checks the headers. 8: the file ends inside them; 300: sizes,
// planes, depth or masks that make no sense; 36: a compression this reader
// does not know; 353: beyond the limits.
Status parseDibHeader(File& in, DibInfo& d)
{
    uint8_t head[14 + 124 + 12] = {};
    int64_t size = in.size();
    if (size < 0 || !in.readExactAt(head, 18, 0)) {
        return Status::InputReadError;
    }
    d.fileSize = uint64_t(size);
    d.headerSize = common::loadLE32(head + 14);
    if (!isWindowsHeaderSize(d.headerSize) || !in.readExactAt(head, 14 + d.headerSize, 0)) {
        return Status::InputReadError;
    }
    d.pixelOffset = common::loadLE32(head + 10);
    int32_t width = int32_t(common::loadLE32(head + 18));
    int32_t height = int32_t(common::loadLE32(head + 22));
    unsigned planes = common::loadLE16(head + 26);
    d.bits = common::loadLE16(head + 28);
    d.compression = common::loadLE32(head + 30);
    d.coloursUsed = common::loadLE32(head + 46);
    if (width <= 0 || height == 0 || height == INT32_MIN || planes != 1) {
        return Status::BadBitmapHeader;
    }
    d.width = uint32_t(width);
    d.topDown = height < 0;
    d.height = uint32_t(height < 0 ? -height : height);
    if (d.width > common::kMaxWidth || d.height > common::kMaxHeight) {
        return Status::FileTooBig;
    }
    Status s = checkCompression(d);
    if (!common::ok(s)) {
        return s;
    }
    uint64_t tableOffset = 14 + d.headerSize;
    if (d.compression == kCompressionBitFields && d.headerSize == 40) {
        // The masks follow a 40-byte header.
        if (!in.readExactAt(head + 54, 12, 54)) {
            return Status::InputReadError;
        }
        tableOffset += 12;
    }
    if (d.compression == kCompressionBitFields) {
        // Right after the 40-byte part, inside the larger headers or not.
        for (unsigned c = 0; c < 3; ++c) {
            d.masks[c] = common::loadLE32(head + common::kHeadersSize + 4 * c);
        }
    } else if (d.bits == 16) {
        d.masks[0] = 0x7C00, d.masks[1] = 0x03E0, d.masks[2] = 0x001F;
    } else if (d.bits == 32) {
        d.masks[0] = 0xFF0000, d.masks[1] = 0x00FF00, d.masks[2] = 0x0000FF;
    }
    d.tableOffset = tableOffset;
    if (d.pixelOffset < tableOffset || d.pixelOffset >= d.fileSize) {
        return Status::BadBitmapHeader;
    }
    if (d.bits <= 8 && d.coloursUsed > 256) {
        return Status::BadBitmapHeader;
    }
    return Status::Ok;
}

// The colour table: the entries before the pixels (a table cut short by
// the pixel offset keeps what it has; the rest is black).
Status readDibTable(File& in, const DibInfo& d, BitmapHeader& h)
{
    if (d.bits > 8) {
        return Status::Ok;
    }
    uint32_t count = d.coloursUsed != 0 ? d.coloursUsed : (1u << d.bits);
    count = std::min<uint32_t>({count, 1u << d.bits, uint32_t((d.pixelOffset - d.tableOffset) / 4)});
    uint8_t table[256 * 4];
    if (count > 0 && !in.readExactAt(table, 4 * size_t(count), d.tableOffset)) {
        return Status::InputReadError;
    }
    for (uint32_t i = 0; i < count; ++i) {
        common::setEntry(h, i, table[i * 4 + 2], table[i * 4 + 1], table[i * 4 + 0]);
    }
    return Status::Ok;
}

// One masked channel of 16- or 32-bit pixels, scaled to 8 bits by
// v * 255 / max, rounded down as the peers do. A mask whose bits are not contiguous is refused.
struct Channel {
    unsigned shift = 0;
    uint32_t max = 0;  // 0: the channel is absent and reads as 0
    std::vector<uint8_t> scale;
};

bool setupChannel(uint32_t mask, Channel& c)
{
    if (mask == 0) {
        return true;
    }
    c.shift = unsigned(__builtin_ctz(mask));
    uint32_t bits = mask >> c.shift;
    if ((bits & (bits + 1)) != 0) {
        return false;
    }
    c.max = bits;
    if (c.max <= 0xFFFF) {
        c.scale.resize(size_t(c.max) + 1);
        for (uint32_t v = 0; v <= c.max; ++v) {
            c.scale[v] = uint8_t(uint64_t(v) * 255 / c.max);
        }
    }
    return true;
}

uint8_t channelValue(const Channel& c, uint32_t pixel)
{
    if (c.max == 0) {
        return 0;
    }
    uint32_t v = (pixel >> c.shift) & c.max;
    return c.scale.empty() ? uint8_t(uint64_t(v) * 255 / c.max) : c.scale[v];
}

// One stored row of an uncompressed file into an interchange row.
void convertDibRow(const DibInfo& d, const Channel* channels, const uint8_t* in, uint8_t* out, size_t outStride)
{
    std::memset(out, 0, outStride);
    if (d.bits == 2) {
        common::widenTwoBitPixels(in, d.width, out);
        return;
    }
    if (d.bits == 16 || d.bits == 32) {
        unsigned step = d.bits / 8;
        for (uint32_t x = 0; x < d.width; ++x) {
            uint32_t p = step == 2 ? common::loadLE16(in + 2 * size_t(x)) : common::loadLE32(in + 4 * size_t(x));
            out[3 * size_t(x) + 0] = channelValue(channels[2], p);
            out[3 * size_t(x) + 1] = channelValue(channels[1], p);
            out[3 * size_t(x) + 2] = channelValue(channels[0], p);
        }
        return;
    }
    std::memcpy(out, in, common::rowBytesOf(d.width, d.bits));
}

// Uncompressed rows; a file that ends before its last row gives 8.
Status readDibRows(File& in, const DibInfo& d, const BitmapHeader& h, common::RowSink& sink)
{
    Channel channels[3];
    for (unsigned c = 0; c < 3; ++c) {
        if (!setupChannel(d.masks[c], channels[c])) {
            return Status::BadBitmapHeader;
        }
    }
    size_t stored = size_t(common::rowStrideOf(d.width, d.bits));
    if (!in.seek(d.pixelOffset)) {
        return Status::InputReadError;
    }
    common::ByteReader reader(in, common::kRowBatchBytes);
    std::vector<uint8_t> source(stored);
    std::vector<uint8_t> row(h.rowStride);
    for (uint32_t i = 0; i < d.height; ++i) {
        if (!reader.readExact(source.data(), stored)) {
            return Status::InputReadError;
        }
        convertDibRow(d, channels, source.data(), row.data(), row.size());
        if (!sink.put(d.topDown ? i : d.height - 1 - i, row.data(), row.size())) {
            return Status::TempDriveFull;
        }
    }
    return Status::Ok;
}

// RLE8 and RLE4 decoding into indices. Rows are sent as they are left
// (end of row, a delta that moves up, the end of the bitmap); pixels the
// codes skip stay index 0. Pixels in the row's padding are dropped (some
// writers code whole stored rows); a run or delta past the stored row or
// the last row gives 300, data that ends before the end-of-bitmap code 8.
struct RleState {
    const DibInfo& d;
    const BitmapHeader& h;
    common::RowSink& sink;
    std::vector<uint8_t> row;
    uint32_t limit;  // pixels in a stored row, padding included
    uint32_t x = 0;
    uint32_t y = 0;  // stored row, the bottom first (top first when topDown)
};

void putIndex(RleState& s, unsigned v)
{
    if (s.x >= s.d.width) {
        // padding
    } else if (s.d.bits == 8) {
        s.row[s.x] = uint8_t(v);
    } else {
        s.row[s.x / 2] |= uint8_t(s.x % 2 == 0 ? v << 4 : v);
    }
    ++s.x;
}

bool sendRow(RleState& s)
{
    uint32_t imageRow = s.d.topDown ? s.y : s.d.height - 1 - s.y;
    bool ok = s.sink.put(imageRow, s.row.data(), s.row.size());
    std::fill(s.row.begin(), s.row.end(), 0);
    ++s.y;
    s.x = 0;
    return ok;
}

// A delta: right dx pixels and up dy stored rows (the rows passed are sent
// as they are).
Status rleDelta(RleState& s, common::ByteReader& reader)
{
    int dx = reader.get();
    int dy = reader.get();
    if (dy < 0) {
        return Status::InputReadError;
    }
    if (uint32_t(dx) > s.limit - s.x || uint64_t(s.y) + uint32_t(dy) > s.d.height) {
        return Status::BadBitmapHeader;
    }
    uint32_t x = s.x + uint32_t(dx);
    for (int k = 0; k < dy; ++k) {
        if (!sendRow(s)) {
            return Status::TempDriveFull;
        }
    }
    s.x = x;
    return Status::Ok;
}

// A literal run of n pixels, padded to an even byte count.
Status rleLiteral(RleState& s, common::ByteReader& reader, uint32_t n)
{
    if (s.y >= s.d.height || n > s.limit - s.x) {
        return Status::BadBitmapHeader;
    }
    bool rle4 = s.d.bits == 4;
    uint32_t bytes = rle4 ? (n + 1) / 2 : n;
    uint8_t literal[256];
    if (!reader.readExact(literal, bytes + (bytes & 1))) {
        return Status::InputReadError;
    }
    for (uint32_t i = 0; i < n; ++i) {
        putIndex(s, rle4 ? (i % 2 == 0 ? literal[i / 2] >> 4 : literal[i / 2] & 15) : literal[i]);
    }
    return Status::Ok;
}

Status decodeRle(File& in, const DibInfo& d, const BitmapHeader& h, common::RowSink& sink)
{
    if (!in.seek(d.pixelOffset)) {
        return Status::InputReadError;
    }
    common::ByteReader reader(in, common::kRowBatchBytes);
    RleState s{d, h, sink, std::vector<uint8_t>(h.rowStride, 0),
               uint32_t(common::rowStrideOf(d.width, d.bits) * 8 / d.bits)};
    for (;;) {
        int count = reader.get();
        int value = reader.get();
        if (value < 0) {
            // Data that stops after the last row lacks only its end code.
            return !reader.error() && s.y >= d.height ? Status::Ok : Status::InputReadError;
        }
        Status status = Status::Ok;
        if (count > 0) {  // a run
            if (s.y >= d.height || uint32_t(count) > s.limit - s.x) {
                return Status::BadBitmapHeader;
            }
            for (int i = 0; i < count; ++i) {
                putIndex(s, d.bits == 4 ? (i % 2 == 0 ? unsigned(value) >> 4 : unsigned(value) & 15)
                                        : unsigned(value));
            }
        } else if (value == 0 || value == 1) {  // end of row, end of bitmap
            if (s.y < d.height && !sendRow(s)) {
                return Status::TempDriveFull;
            }
            if (value == 1) {
                return Status::Ok;
            }
        } else if (value == 2) {
            status = rleDelta(s, reader);
        } else {
            status = rleLiteral(s, reader, uint32_t(value));
        }
        if (!common::ok(status)) {
            return status;
        }
    }
}

// A Windows bitmap that is not in the interchange layout, converted into it.
Status importWindowsDib(const char* source, const char* interchange)
{
    File in, out;
    Status s = common::openHandles(in, source, out, interchange);
    if (!common::ok(s)) {
        return s;
    }
    DibInfo d;
    s = parseDibHeader(in, d);
    if (!common::ok(s)) {
        return s;
    }
    unsigned outBits = d.bits == 2 ? 4 : (d.bits > 8 ? 24 : d.bits);
    BitmapHeader h;
    s = common::setupHeader(h, d.width, d.height, outBits);
    if (!common::ok(s)) {
        return s;
    }
    s = readDibTable(in, d, h);
    if (!common::ok(s)) {
        return s;
    }
    s = common::writeHeader(out, h);
    if (!common::ok(s)) {
        return s;
    }
    common::RowSink sink(out, h);
    bool rle = d.compression == kCompressionRle8 || d.compression == kCompressionRle4;
    s = rle ? decodeRle(in, d, h, sink) : readDibRows(in, d, h, sink);
    if (!common::ok(s)) {
        return s;
    }
    return sink.finish(0x00) ? Status::Ok : Status::TempDriveFull;
}

} // namespace

Status importBmp(const char* source, const char* interchange)
{
    File in;
    if (!in.openRead(source)) {
        return Status::CorruptedDataFile;
    }
    uint8_t head[common::kHeadersSize] = {};
    ptrdiff_t got = in.read(head, sizeof head);
    int64_t fileSize = in.size();
    in.close();
    if (got >= 16 && head[0] == 'B' && head[1] == 'M') {
        uint16_t headerSize = common::loadLE16(head + 14);
        if (headerSize == 40) {
            if (got < ptrdiff_t(sizeof head) || copiesAsIs(head, uint64_t(fileSize))) {
                return importWindows3(source, interchange);
            }
            return importWindowsDib(source, interchange);
        }
        if (headerSize == 12) {
            return importOS2(source, interchange);
        }
        if (isWindowsHeaderSize(headerSize) && common::loadLE32(head + 14) == headerSize) {
            return importWindowsDib(source, interchange);
        }
        return Status::CorruptedDataFile;
    }
    if (got >= 12 && (head[11] == 1 || head[11] == 4 || head[11] == 8)) {
        return importWindows2(source, interchange);
    }
    return Status::CorruptedDataFile;
}

Status exportBmp(const char* interchange, const char* destination, FilterOptions* options)
{
    uint32_t option = options != nullptr ? options->formatOption : 0;
    switch (option) {
    case 0:
    case 11:
        return exportWindows3(interchange, destination);
    case 12:
        return exportOS2(interchange, destination);
    case 10:
        return exportWindows2(interchange, destination);
    default:
        return Status::UnsupportedOption;
    }
}

} // namespace pixfilt
