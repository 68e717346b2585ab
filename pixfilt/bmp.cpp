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
// Detection for ".BMP": "BM" with header size 40 (Windows 3.0) or 12
// (OS/2); otherwise a Windows 2.x file has 1, 4 or 8 at offset 11.
#include <algorithm>
#include <cstring>
#include <vector>

#include "common/bitmap.h"
#include "common/bytes.h"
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
// the current position of `in` to `out`. A read error gives 8, input that
// ends before `count` bytes gives 8, a short write gives `writeFailure`.
Status copyBytes(File& in, File& out, int64_t count, Status writeFailure)
{
    std::vector<uint8_t> block(kCopyBlockSize);
    uint64_t left = count < 0 ? UINT64_MAX : uint64_t(count);
    while (left > 0) {
        size_t want = size_t(std::min<uint64_t>(left, block.size()));
        ptrdiff_t got = in.read(block.data(), want);
        if (got < 0) {
            return Status::InputReadError;
        }
        if (got == 0) {
            return count < 0 ? Status::Ok : Status::InputReadError;
        }
        if (!out.writeAll(block.data(), size_t(got))) {
            return writeFailure;
        }
        left -= uint64_t(got);
    }
    return Status::Ok;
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
// whose bit k comes from plane k.
Status readWindows2Planes(File& in, common::RowSink& sink, const BitmapHeader& h, uint32_t bytesPerRow,
                          unsigned planeCount)
{
    size_t quarter = h.rowStride / 4;
    size_t take = std::min<size_t>(bytesPerRow, quarter);
    std::vector<uint8_t> planeRows(4 * quarter);
    std::vector<uint8_t> pixels(h.rowStride);
    const uint8_t* planes[4] = {};
    for (unsigned p = 0; p < 4; ++p) {
        planes[p] = planeRows.data() + p * quarter;
    }
    uint64_t planeSize = uint64_t(uint32_t(h.height)) * bytesPerRow;
    int64_t fileSize = in.size();
    if (take == 0) {
        return Status::Ok;  // no stored bytes: every row is blank
    }
    for (uint32_t r = 0; r < uint32_t(h.height); ++r) {
        // Plane 0 of a row comes first; once it lies past the end of the
        // file, so does everything after it, and the remaining rows are blank.
        if (kWindows2HeaderSize + uint64_t(r) * bytesPerRow >= uint64_t(fileSize)) {
            break;
        }
        std::fill(planeRows.begin(), planeRows.end(), 0);
        for (unsigned p = 0; p < planeCount; ++p) {
            uint64_t at = kWindows2HeaderSize + p * planeSize + uint64_t(r) * bytesPerRow;
            if (in.readAt(planeRows.data() + p * quarter, take, at) < 0) {
                return Status::InputReadError;
            }
        }
        // Pixels past the stored plane bytes are zero.
        uint32_t stored = uint32_t(std::min<uint64_t>(uint32_t(h.width), uint64_t(take) * 8));
        std::fill(pixels.begin(), pixels.end(), 0);
        common::mergePlanes(planes, planeCount, stored, 4, pixels.data());
        if (!sink.put(r, pixels.data(), pixels.size())) {
            return Status::TempDriveFull;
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

Status importBmp(const char* source, const char* interchange)
{
    File in;
    if (!in.openRead(source)) {
        return Status::CorruptedDataFile;
    }
    uint8_t head[40] = {};
    ptrdiff_t got = in.read(head, sizeof head);
    in.close();
    if (got >= 16 && head[0] == 'B' && head[1] == 'M') {
        uint16_t headerSize = common::loadLE16(head + 14);
        if (headerSize == 40) {
            return importWindows3(source, interchange);
        }
        if (headerSize == 12) {
            return importOS2(source, interchange);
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
