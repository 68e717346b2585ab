// Windows clipboard files (saved by the Clipboard viewer), little-endian.
//
// Windows 2.x: a 40-byte header, then the rows, top first, each row holding
// every plane's row in turn.
//   0  2  identifier E3 C7 (files starting 00 00 are read the same way)
//   10 2  width       12 2  height     (repeated at 18 and 20)
//   22 2  bytes per row of one plane
//   24 1  bits per pixel               25 1  planes
// Windows 3.0: identifier 0xC350, a format count, then per format an
// 89-byte directory entry {format (16), data length (32), data offset (32),
// name (79)}, then the data blocks. The formats read:
//   2  device-dependent bitmap: {type, width, height, bytes per row (16
//      each), planes, bits per pixel (8 each), 4 bytes}, then the rows as
//      in a Windows 2.x file
//   8  device-independent bitmap: a 40-byte information header (or a
//      12-byte core header), the colour table, the rows bottom first
//   9  palette: version, entry count (16 each), entries of red, green,
//      blue, flags
// With several planes, plane k gives bit k of the pixel value.
//
// Source: Microsoft Windows Clipboard viewer file format (CLIPBRD.EXE),
// as described in the Windows 3.0 SDK notes.
#include <algorithm>
#include <cstring>
#include <vector>

#include "common/bitmap.h"
#include "common/bytes.h"
#include "common/palette.h"
#include "common/rows.h"
#include "pixfilt/codecs.h"

namespace pixfilt {

using common::BitmapHeader;
using common::ByteReader;
using common::ByteWriter;
using common::File;

namespace {

constexpr size_t kWindows2HeaderSize = 40;
constexpr uint16_t kWindows3Identifier = 50000;
constexpr size_t kEntrySize = 89;
constexpr size_t kEntryNameSize = 79;
constexpr uint16_t kFormatBitmap = 2;
constexpr uint16_t kFormatDib = 8;
constexpr uint16_t kFormatPalette = 9;
constexpr char kDibName[] = "Device Independent Bitmap";

// A device-dependent bitmap as both file kinds describe it.
struct DeviceBitmap {
    uint32_t width;
    uint32_t height;
    size_t bytesPerRow; // of one plane
    unsigned planes;
    unsigned bits;
};

struct ByteRange {
    uint64_t offset;
    uint64_t length;
};

// Interchange bits per pixel of a device bitmap, or 0 when the layout has
// no meaning here (bit counts above 8 or without a colour count, planes of
// more than one bit).
unsigned interchangeBits(const DeviceBitmap& d, unsigned maxPlanes)
{
    if (d.planes == 1) {
        return (d.bits == 1 || d.bits == 4 || d.bits == 8) ? d.bits : 0;
    }
    if (d.bits != 1 || d.planes > maxPlanes) {
        return 0;
    }
    if (d.planes >= 2 && d.planes <= 4) {
        return 4;
    }
    return d.planes == 8 ? 8 : 0;
}

// Writes the interchange file of a device bitmap whose rows start at
// `rows` in the source. `palette` (entries as blue, green, red, 0) replaces
// the default table of 4- and 8-bit images when given.
Status convertDeviceBitmap(File& in, ByteRange rows, const DeviceBitmap& d, unsigned maxPlanes,
                           const std::vector<uint8_t>* palette, File& out)
{
    const unsigned bits = interchangeBits(d, maxPlanes);
    if (bits == 0) {
        return Status::UnsupportedFormat;
    }
    BitmapHeader h;
    Status s = common::setupHeader(h, d.width, d.height, bits);
    if (!common::ok(s)) {
        return s;
    }
    common::defaultColourTable(h.colourCount, h.colourTable);
    if (palette != nullptr && !palette->empty() && bits > 1) {
        std::memcpy(h.colourTable, palette->data(), std::min<size_t>(palette->size(), h.colourCount * 4));
    }
    const uint64_t sourceRow = uint64_t(d.bytesPerRow) * d.planes;
    if (sourceRow * d.height > rows.length) {
        return Status::InputReadError;
    }
    s = common::writeHeader(out, h);
    if (!common::ok(s)) {
        return s;
    }
    const size_t planeBytes = std::max(d.bytesPerRow, (size_t(d.width) + 7) / 8);
    // At least one byte, so that a file declaring empty rows still hands
    // the sink a real buffer.
    std::vector<uint8_t> source(std::max<size_t>(static_cast<size_t>(sourceRow), 1));
    std::vector<uint8_t> planeData(planeBytes * d.planes, 0);
    std::vector<uint8_t> pixels(h.rowStride, 0);
    const uint8_t* planes[8];
    for (unsigned k = 0; k < d.planes; ++k) {
        planes[k] = planeData.data() + k * planeBytes;
    }
    // Pixels past the stored plane bytes are zero, so only those are merged.
    const uint32_t stored = uint32_t(std::min<uint64_t>(d.width, uint64_t(d.bytesPerRow) * 8));
    common::RowSink sink(out, h);
    for (uint32_t r = 0; r < d.height; ++r) {
        if (!in.readExactAt(source.data(), size_t(sourceRow), rows.offset + r * sourceRow)) {
            return Status::InputReadError;
        }
        const uint8_t* row = source.data();
        if (d.planes > 1) {
            if (stored > 0) {
                for (unsigned k = 0; k < d.planes; ++k) {
                    std::memcpy(planeData.data() + k * planeBytes, source.data() + k * d.bytesPerRow,
                                d.bytesPerRow);
                }
                common::mergePlanes(planes, d.planes, stored, bits, pixels.data());
            }
            row = pixels.data();
        }
        if (!sink.put(r, row,
                      std::min<size_t>(d.planes > 1 ? pixels.size() : size_t(sourceRow), h.rowStride))) {
            return Status::OutputWriteError;
        }
    }
    return sink.finish(0x00) ? Status::Ok : Status::OutputWriteError;
}

Status importWindows2Clip(File& in, const uint8_t* header, uint64_t fileSize, File& out)
{
    DeviceBitmap d{};
    d.width = common::loadLE16(header + 10);
    d.height = common::loadLE16(header + 12);
    d.bytesPerRow = common::loadLE16(header + 22);
    d.bits = header[24];
    d.planes = header[25];
    ByteRange rows{kWindows2HeaderSize, fileSize - kWindows2HeaderSize};
    return convertDeviceBitmap(in, rows, d, 4, nullptr, out);
}

// ---- Windows 3.0 files ----------------------------------------------------

struct ClipDirectory {
    bool hasDib = false, hasBitmap = false, hasPalette = false;
    ByteRange dib{}, bitmap{}, palette{};
};

// Reads the directory and keeps the first entry of each bitmap format.
// Entries of other formats are passed over.
Status readDirectory(File& in, uint64_t fileSize, ClipDirectory& dir)
{
    uint8_t head[4];
    if (!in.readExactAt(head, sizeof head, 0)) {
        return Status::InputReadError;
    }
    const uint16_t count = common::loadLE16(head + 2);
    for (uint16_t i = 0; i < count; ++i) {
        uint8_t entry[kEntrySize];
        if (!in.readExactAt(entry, sizeof entry, 4 + uint64_t(i) * kEntrySize)) {
            return Status::InputReadError;
        }
        const uint16_t format = common::loadLE16(entry);
        ByteRange range{common::loadLE32(entry + 6), common::loadLE32(entry + 2)};
        bool* seen = format == kFormatDib       ? &dir.hasDib
                     : format == kFormatBitmap  ? &dir.hasBitmap
                     : format == kFormatPalette ? &dir.hasPalette
                                                : nullptr;
        if (seen == nullptr || *seen) {
            continue;
        }
        if (range.offset + range.length > fileSize) {
            return Status::InputReadError;
        }
        *seen = true;
        (format == kFormatDib ? dir.dib : format == kFormatBitmap ? dir.bitmap : dir.palette) = range;
    }
    return Status::Ok;
}

// Reads a logical palette block into interchange entries (at most 256).
Status readPalette(File& in, ByteRange block, std::vector<uint8_t>& table)
{
    uint8_t head[4];
    if (block.length < sizeof head || !in.readExactAt(head, sizeof head, block.offset)) {
        return Status::InputReadError;
    }
    uint64_t count = std::min<uint64_t>({common::loadLE16(head + 2), 256, (block.length - 4) / 4});
    std::vector<uint8_t> entries(size_t(count) * 4);
    if (!in.readExactAt(entries.data(), entries.size(), block.offset + 4)) {
        return Status::InputReadError;
    }
    table.assign(entries.size(), 0);
    for (size_t i = 0; i < count; ++i) {
        table[i * 4 + 0] = entries[i * 4 + 2];
        table[i * 4 + 1] = entries[i * 4 + 1];
        table[i * 4 + 2] = entries[i * 4 + 0];
    }
    return Status::Ok;
}

Status convertBitmapEntry(File& in, const ClipDirectory& dir, File& out)
{
    uint8_t description[14];
    if (dir.bitmap.length < sizeof description ||
        !in.readExactAt(description, sizeof description, dir.bitmap.offset)) {
        return Status::InputReadError;
    }
    DeviceBitmap d{};
    d.width = common::loadLE16(description + 2);
    d.height = common::loadLE16(description + 4);
    d.bytesPerRow = common::loadLE16(description + 6);
    d.planes = description[8];
    d.bits = description[9];
    std::vector<uint8_t> palette;
    if (dir.hasPalette) {
        Status s = readPalette(in, dir.palette, palette);
        if (!common::ok(s)) {
            return s;
        }
    }
    ByteRange rows{dir.bitmap.offset + 14, dir.bitmap.length - 14};
    return convertDeviceBitmap(in, rows, d, 8, dir.hasPalette ? &palette : nullptr, out);
}

// The geometry of a device-independent bitmap entry, checked.
struct DibLayout {
    uint32_t width = 0, height = 0, bits = 0;
    uint64_t headerSize = 0;
    uint64_t tableEntries = 0; // stored in the block
    unsigned entrySize = 4;
};

Status readDibLayout(File& in, ByteRange block, DibLayout& dib)
{
    uint8_t header[40] = {};
    if (block.length < 4 || !in.readExactAt(header, 4, block.offset)) {
        return Status::InputReadError;
    }
    dib.headerSize = common::loadLE32(header);
    if (dib.headerSize != 40 && dib.headerSize != 12) {
        return Status::BadBitmapHeader;
    }
    if (block.length < dib.headerSize || !in.readExactAt(header, size_t(dib.headerSize), block.offset)) {
        return Status::InputReadError;
    }
    int64_t width, height;
    uint32_t planes, compression = 0, coloursUsed = 0;
    if (dib.headerSize == 12) {
        width = common::loadLE16(header + 4);
        height = common::loadLE16(header + 6);
        planes = common::loadLE16(header + 8);
        dib.bits = common::loadLE16(header + 10);
        dib.entrySize = 3;
    } else {
        width = int32_t(common::loadLE32(header + 4));
        height = int32_t(common::loadLE32(header + 8));
        planes = common::loadLE16(header + 12);
        dib.bits = common::loadLE16(header + 14);
        compression = common::loadLE32(header + 16);
        coloursUsed = common::loadLE32(header + 32);
    }
    const bool bitsOk = dib.bits == 1 || dib.bits == 4 || dib.bits == 8 || dib.bits == 24;
    if (width <= 0 || height <= 0 || planes != 1 || !bitsOk || compression != 0 || coloursUsed > 256) {
        return Status::BadBitmapHeader;
    }
    dib.width = uint32_t(std::min<int64_t>(width, UINT32_MAX));
    dib.height = uint32_t(std::min<int64_t>(height, UINT32_MAX));
    dib.tableEntries = coloursUsed != 0 ? coloursUsed : (dib.bits <= 8 ? 1u << dib.bits : 0);
    return Status::Ok;
}

Status convertDibEntry(File& in, ByteRange block, File& out)
{
    DibLayout dib;
    Status s = readDibLayout(in, block, dib);
    if (!common::ok(s)) {
        return s;
    }
    BitmapHeader h;
    s = common::setupHeader(h, dib.width, dib.height, dib.bits);
    if (!common::ok(s)) {
        return s;
    }
    const uint64_t tableBytes = dib.tableEntries * dib.entrySize;
    const uint64_t pixelStart = dib.headerSize + tableBytes;
    if (pixelStart + uint64_t(h.rowStride) * dib.height > block.length) {
        return Status::InputReadError;
    }
    std::vector<uint8_t> table(static_cast<size_t>(tableBytes));
    if (!in.readExactAt(table.data(), table.size(), block.offset + dib.headerSize)) {
        return Status::InputReadError;
    }
    for (uint64_t i = 0; i < std::min<uint64_t>(dib.tableEntries, h.colourCount); ++i) {
        std::memcpy(h.colourTable + i * 4, table.data() + i * dib.entrySize, 3);
    }
    s = common::writeHeader(out, h);
    if (!common::ok(s)) {
        return s;
    }
    common::RowSink sink(out, h);
    std::vector<uint8_t> row(h.rowStride);
    for (uint32_t i = 0; i < dib.height; ++i) {
        if (!in.readExactAt(row.data(), row.size(), block.offset + pixelStart + uint64_t(i) * h.rowStride)) {
            return Status::InputReadError;
        }
        if (!sink.put(dib.height - 1 - i, row.data(), row.size())) {
            return Status::OutputWriteError;
        }
    }
    return sink.finish(0x00) ? Status::Ok : Status::OutputWriteError;
}

// Converts one bitmap entry: the device-independent one when present, else
// the device-dependent one with the file's palette.
Status importWindows3Clip(File& in, uint64_t fileSize, File& out)
{
    ClipDirectory dir;
    Status s = readDirectory(in, fileSize, dir);
    if (!common::ok(s)) {
        return s;
    }
    if (dir.hasDib) {
        return convertDibEntry(in, dir.dib, out);
    }
    if (dir.hasBitmap) {
        return convertBitmapEntry(in, dir, out);
    }
    return Status::ClipboardFormat;
}

// ---- export ---------------------------------------------------------------

Status copyPixels(File& in, const BitmapHeader& h, ByteWriter& out)
{
    std::vector<uint8_t> block(65536);
    uint64_t left = uint64_t(h.rowStride) * uint32_t(h.height);
    uint64_t at = h.pixelOffset;
    while (left > 0) {
        size_t n = size_t(std::min<uint64_t>(left, block.size()));
        if (!in.readExactAt(block.data(), n, at)) {
            return Status::InputReadError;
        }
        out.write(block.data(), n);
        at += n;
        left -= n;
    }
    return Status::Ok;
}

Status exportWindows3Clip(File& in, const BitmapHeader& h, ByteWriter& out)
{
    uint8_t headers[common::kHeadersSize];
    common::serializeHeaders(h, headers);
    const uint32_t tableBytes = h.colourCount * 4;
    const uint32_t imageBytes = uint32_t(h.rowStride * uint32_t(h.height));
    out.le16(kWindows3Identifier);
    out.le16(1);
    out.le16(kFormatDib);
    out.le32(common::kInfoHeaderSize + tableBytes + imageBytes);
    out.le32(4 + kEntrySize);
    char name[kEntryNameSize] = {};
    std::memcpy(name, kDibName, sizeof kDibName);
    out.write(name, sizeof name);
    out.write(headers + common::kFileHeaderSize, common::kInfoHeaderSize);
    out.write(h.colourTable, tableBytes);
    return copyPixels(in, h, out);
}

Status exportWindows2Clip(File& in, const BitmapHeader& h, ByteWriter& out)
{
    if (h.bitsPerPixel == 24) {
        return Status::UnsupportedFormat;
    }
    if (h.rowStride > 65535) {
        return Status::FileTooBig;
    }
    uint8_t header[kWindows2HeaderSize] = {0xE3, 0xC7};
    for (size_t at : {size_t(10), size_t(18)}) {
        common::storeLE16(header + at, uint16_t(h.width));
        common::storeLE16(header + at + 2, uint16_t(h.height));
    }
    common::storeLE16(header + 22, uint16_t(h.rowStride));
    header[24] = uint8_t(h.bitsPerPixel);
    header[25] = 1;
    out.write(header, sizeof header);
    common::RowSource rows(in, h);
    for (uint32_t r = 0; r < uint32_t(h.height); ++r) {
        const uint8_t* row = rows.row(r);
        if (row == nullptr) {
            return Status::InputReadError;
        }
        out.write(row, h.rowStride);
    }
    return Status::Ok;
}

} // namespace

Status importClp(const char* source, const char* interchange)
{
    File in, out;
    if (Status opened = common::openHandles(in, source, out, interchange); !common::ok(opened)) {
        return opened;
    }
    const int64_t size = in.size();
    uint8_t header[kWindows2HeaderSize] = {};
    const ptrdiff_t got = in.readAt(header, sizeof header, 0);
    if (size < 0 || got < 2) {
        return Status::InputReadError;
    }
    const bool windows2 = (header[0] == 0xE3 && header[1] == 0xC7) || (header[0] == 0 && header[1] == 0);
    if (windows2) {
        if (got < ptrdiff_t(kWindows2HeaderSize)) {
            return Status::InputReadError;
        }
        return importWindows2Clip(in, header, uint64_t(size), out);
    }
    if (common::loadLE16(header) == kWindows3Identifier) {
        return importWindows3Clip(in, uint64_t(size), out);
    }
    return Status::UnsupportedFormat;
}

Status exportClp(const char* interchange, const char* destination, FilterOptions* options)
{
    const uint32_t option = options != nullptr ? options->formatOption : 0;
    if (option != 0 && option != 10 && option != 11) {
        return Status::UnsupportedFormat;
    }
    File in;
    BitmapHeader h;
    Status s = common::openInterchange(in, interchange, h);
    if (!common::ok(s)) {
        return s;
    }
    if (option == 10 && h.bitsPerPixel == 24) {
        return Status::UnsupportedFormat;
    }
    File out;
    if (!out.create(destination)) {
        return Status::OutputOpenError;
    }
    ByteWriter writer(out);
    s = option == 10 ? exportWindows2Clip(in, h, writer) : exportWindows3Clip(in, h, writer);
    if (!common::ok(s)) {
        return s;
    }
    return writer.flush() ? Status::Ok : Status::OutputWriteError;
}

} // namespace pixfilt
