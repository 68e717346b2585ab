// PCX (ZSoft PC Paintbrush) import and export.
//
// Layout (little-endian), ZSoft "Technical Reference Manual" for PCX:
//   off size field
//     0   1  manufacturer (10)          1  1  version (5: 256-colour palette)
//     2   1  encoding (1 = RLE)         3  1  bits per pixel per plane (1, 2, 8)
//     4   2  xmin     6  2  ymin        8  2  xmax    10  2  ymax
//            width = xmax - xmin + 1, height = ymax - ymin + 1
//    12   2  horizontal resolution     14  2  vertical resolution
//    16  48  16 palette triples (red, green, blue)
//    64   1  reserved                  65  1  planes (1 to 4)
//    66   2  bytes per line (per plane; even)
//    68  60  palette information, filler
//   128      pixel data: for each row, for each plane, `bytes per line` bytes,
//            run-length coded as one stream: a byte >= 0xC0 is a count (low
//            6 bits) for the byte after it, any other byte stands for itself.
//            Runs may cross line and plane boundaries.
//   end-769  256-colour files: 0x0C, then 256 triples (red, green, blue).
//
// Variants read: 1 plane of 1, 2 or 8 bits; 2 to 4 planes of 1 bit; 3
// planes of 8 bits (red, green, blue lines: 24-bit colour) and 4 planes of
// 8 bits (the fourth, an alpha or unused line, is ignored). 1 plane of 4
// bits is refused with 350.
// Written: version 5, RLE, 1 plane of 1 bit, 4 planes of 1 bit, or 1 plane
// of 8 bits with the trailing palette.
//
// Pixel values of planar images: plane 0 holds bit 2 of the interchange
// value, plane 1 bit 1, plane 2 bit 0, plane 3 bit 3, so that file index i
// becomes value swap02(i) (bits 0 and 2 exchanged) and the EGA order of the
// files meets the 16-colour default table. 2-bit values 1 and 2 are
// exchanged the same way. Colours travel with the values: the interchange
// entry of a value is the file's triple of the index that maps to it.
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

namespace {

using common::BitmapHeader;
using common::ByteReader;
using common::ByteWriter;
using common::File;

constexpr size_t kPcxHeaderSize = 128;
constexpr size_t kHeaderPaletteOffset = 16;
constexpr uint8_t kPaletteMarker = 0x0C;
constexpr uint64_t kTrailerSize = 1 + 256 * 3;
constexpr unsigned kMaxRun = 63;

// Exchanges bits 0 and 2 of a 4-bit value: the planar index convention,
// its own inverse.
constexpr unsigned swap02(unsigned v)
{
    return (v & 0x0Au) | ((v & 1u) << 2) | ((v >> 2) & 1u);
}

// 2-bit file values 0..3 become interchange values 0, 2, 1, 3.
constexpr uint8_t kCgaValue[4] = {0, 2, 1, 3};

// The 8 colours of 3-plane files without a header palette, by value.
constexpr uint8_t kEightColours[8][3] = {{0, 0, 0},   {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
                                         {0, 0, 255}, {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};

enum class PcxKind { Mono, Cga, Planar, Indexed8, Rgb };

struct PcxInfo {
    uint8_t version = 0;
    uint8_t bitsPerPlane = 0;
    unsigned planes = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t bytesPerLine = 0;
    uint8_t palette[48] = {};
    PcxKind kind = PcxKind::Mono;
    unsigned interchangeBits = 0;
};

void reportProgress(const FilterOptions* options, uint16_t total, uint16_t done)
{
    if (options != nullptr && options->progressProc != nullptr) {
        options->progressProc(total, done, nullptr);
    }
}

// Parses and checks the 128-byte header. Every size the decoder uses is
// proven here: 1 <= width, height <= the limits, and each plane line holds
// at least the bytes of one row.
Status parsePcxHeader(const uint8_t* b, PcxInfo& info)
{
    info.version = b[1];
    info.bitsPerPlane = b[3];
    int planes = int8_t(b[65]);
    int32_t width = int32_t(common::loadLE16(b + 8)) - int32_t(common::loadLE16(b + 4)) + 1;
    int32_t height = int32_t(common::loadLE16(b + 10)) - int32_t(common::loadLE16(b + 6)) + 1;
    info.bytesPerLine = common::loadLE16(b + 66);
    std::memcpy(info.palette, b + kHeaderPaletteOffset, sizeof info.palette);
    if (planes == 1 && info.bitsPerPlane == 1) {
        info.kind = PcxKind::Mono;
        info.interchangeBits = 1;
    } else if (planes == 1 && info.bitsPerPlane == 2) {
        info.kind = PcxKind::Cga;
        info.interchangeBits = 4;
    } else if (planes == 1 && info.bitsPerPlane == 8) {
        info.kind = PcxKind::Indexed8;
        info.interchangeBits = 8;
    } else if (planes >= 2 && planes <= 4 && info.bitsPerPlane == 1) {
        info.kind = PcxKind::Planar;
        info.interchangeBits = 4;
    } else if ((planes == 3 || planes == 4) && info.bitsPerPlane == 8) {
        info.kind = PcxKind::Rgb;
        info.interchangeBits = 24;
    } else {
        return Status::UnsupportedFormat; // 4 bits in 1 plane, planes 0 or > 4
    }
    info.planes = unsigned(planes);
    if (width < 1 || height < 1 || uint32_t(width) > common::kMaxWidth ||
        uint32_t(height) > common::kMaxHeight) {
        return Status::UnsupportedFormat;
    }
    info.width = uint32_t(width);
    info.height = uint32_t(height);
    if (info.bytesPerLine < common::rowBytesOf(info.width, info.bitsPerPlane)) {
        return Status::UnsupportedFormat; // a line could not hold its row
    }
    return Status::Ok;
}

bool paletteIsZero(const uint8_t* palette)
{
    return std::all_of(palette, palette + 48, [](uint8_t v) { return v == 0; });
}

// Reads the 256-colour palette behind the pixel data when the marker byte
// stands 769 bytes before the end; otherwise the table is a gray ramp.
// A file too short to hold header and palette has none.
void readTrailerPalette(File& in, uint8_t* colourTable)
{
    int64_t size = in.size();
    uint8_t trailer[kTrailerSize];
    if (size >= int64_t(kPcxHeaderSize + kTrailerSize) &&
        in.readExactAt(trailer, sizeof trailer, uint64_t(size) - kTrailerSize) &&
        trailer[0] == kPaletteMarker) {
        common::rgbToColourTable(trailer + 1, 256, colourTable);
        return;
    }
    common::grayRamp(256, colourTable);
}

void buildColourTable(File& in, const PcxInfo& info, BitmapHeader& h)
{
    const uint8_t* p = info.palette;
    switch (info.kind) {
    case PcxKind::Mono:
        common::defaultColourTable(2, h.colourTable);
        break;
    case PcxKind::Cga:
        for (unsigned i = 0; i < 4; ++i) {
            common::setEntry(h, kCgaValue[i], p[i * 3], p[i * 3 + 1], p[i * 3 + 2]);
        }
        break;
    case PcxKind::Planar:
        if (paletteIsZero(p)) {
            if (info.planes == 3) {
                for (unsigned v = 0; v < 8; ++v) {
                    common::setEntry(h, v, kEightColours[v][0], kEightColours[v][1], kEightColours[v][2]);
                }
            } else {
                common::defaultColourTable(16, h.colourTable);
            }
            break;
        }
        for (unsigned i = 0; i < (1u << info.planes); ++i) {
            common::setEntry(h, swap02(i), p[i * 3], p[i * 3 + 1], p[i * 3 + 2]);
        }
        break;
    case PcxKind::Indexed8:
        readTrailerPalette(in, h.colourTable);
        break;
    case PcxKind::Rgb:
        break;
    }
}

// The run-length decoder; a run left over at the end of a line carries
// into the next line. The input is read a batch at a time into `batch` and
// scanned from locals, so literal bytes cost a test and a store.
struct RunDecoder {
    ByteReader& in;
    std::vector<uint8_t> batch = std::vector<uint8_t>(65536);
    size_t position = 0;
    size_t end = 0;
    unsigned pending = 0;
    uint8_t value = 0;
};

// Fills up to n bytes; returns the count, less than n when the data ends.
size_t decodeRuns(RunDecoder& d, uint8_t* dst, size_t n)
{
    const uint8_t* batch = d.batch.data();
    size_t position = d.position;
    size_t end = d.end;
    auto refill = [&] {
        position = 0;
        end = d.in.read(d.batch.data(), d.batch.size());
        return end > 0;
    };
    size_t i = 0;
    while (i < n) {
        if (d.pending > 0) {
            size_t take = std::min<size_t>(d.pending, n - i);
            std::memset(dst + i, d.value, take);
            i += take;
            d.pending -= unsigned(take);
            continue;
        }
        if (position == end && !refill()) {
            break;
        }
        while (i < n && position < end && (batch[position] & 0xC0) != 0xC0) {
            dst[i++] = batch[position++];
        }
        if (i == n || position == end) {
            continue;
        }
        const uint8_t b = batch[position++];
        if (position == end && !refill()) {
            break;
        }
        // A run; a byte of 0xC0 or more is stored as a run of one.
        const unsigned count = b & 0x3Fu;
        const uint8_t value = batch[position++];
        const size_t take = std::min<size_t>(count, n - i);
        if (take == 1) {
            dst[i++] = value;
        } else {
            std::memset(dst + i, value, take);
            i += take;
        }
        d.pending = unsigned(count - take);
        d.value = value;
    }
    d.position = position;
    d.end = end;
    return i;
}

// Turns one decoded scan line (planes x bytesPerLine bytes) into an
// interchange row of rowStride bytes.
void lineToRow(const PcxInfo& info, const uint8_t* line, const uint8_t* zeroPlane, uint8_t* row,
               size_t rowStride)
{
    switch (info.kind) {
    case PcxKind::Mono:
    case PcxKind::Indexed8:
        std::memcpy(row, line, std::min<size_t>(rowStride, info.bytesPerLine));
        break;
    case PcxKind::Cga: {
        size_t sourceBytes = (size_t(info.width) + 3) / 4;
        for (size_t i = 0; i < sourceBytes && i * 2 < rowStride; ++i) {
            uint8_t b = line[i];
            row[i * 2] = uint8_t(kCgaValue[b >> 6] << 4 | kCgaValue[(b >> 4) & 3]);
            if (i * 2 + 1 < rowStride) {
                row[i * 2 + 1] = uint8_t(kCgaValue[(b >> 2) & 3] << 4 | kCgaValue[b & 3]);
            }
        }
        break;
    }
    case PcxKind::Planar: {
        // Value bit k comes from bySourceBit[k]: bit 0 plane 2, bit 1 plane 1,
        // bit 2 plane 0, bit 3 plane 3.
        auto plane = [&](unsigned p) {
            return p < info.planes ? line + size_t(p) * info.bytesPerLine : zeroPlane;
        };
        const uint8_t* bySourceBit[4] = {plane(2), plane(1), plane(0), plane(3)};
        common::mergePlanes(bySourceBit, 4, info.width, 4, row);
        break;
    }
    case PcxKind::Rgb: {
        const uint8_t* red = line;
        const uint8_t* green = line + info.bytesPerLine;
        const uint8_t* blue = line + 2 * size_t(info.bytesPerLine);
        uint8_t* __restrict out = row;
        for (size_t x = 0; x < info.width; ++x) {
            out[3 * x + 0] = blue[x];
            out[3 * x + 1] = green[x];
            out[3 * x + 2] = red[x];
        }
        break;
    }
    }
    common::whitenPadding(row, rowStride, info.width, info.interchangeBits, 0);
}

// Decodes the rows into the interchange file. A truncated file still
// imports: everything decoded is kept (a partial last line with zeros after
// its end) and the rows never reached are zero.
Status decodeRows(File& in, const PcxInfo& info, File& out, const BitmapHeader& h)
{
    if (!in.seek(kPcxHeaderSize)) {
        return Status::InputReadError;
    }
    ByteReader reader(in);
    RunDecoder runs{reader};
    size_t lineBytes = size_t(info.planes) * info.bytesPerLine;
    std::vector<uint8_t> line(lineBytes, 0);
    std::vector<uint8_t> zeroPlane(info.bytesPerLine, 0);
    std::vector<uint8_t> row(h.rowStride, 0);
    common::RowSink sink(out, h);
    for (uint32_t r = 0; r < info.height; ++r) {
        size_t got = decodeRuns(runs, line.data(), lineBytes);
        if (got == 0) {
            break;
        }
        std::fill(line.begin() + long(got), line.end(), 0);
        lineToRow(info, line.data(), zeroPlane.data(), row.data(), h.rowStride);
        if (!sink.put(r, row.data(), h.rowStride)) {
            return Status::OutputWriteError;
        }
        if (got < lineBytes) {
            break;
        }
    }
    if (reader.error()) {
        return Status::InputReadError;
    }
    return sink.finish(0) ? Status::Ok : Status::OutputWriteError;
}

// ---- export ---------------------------------------------------------------

// Bytes per plane line: even, and at least the bytes of one row.
uint16_t exportBytesPerLine(uint32_t width, unsigned bits)
{
    if (bits == 8) {
        return uint16_t((width + 1) & ~1u);
    }
    return uint16_t(((width + 15) / 8) & ~1u);
}

void emitRun(ByteWriter& out, uint8_t value, unsigned count)
{
    if (count == 0) {
        return;
    }
    if (count == 1 && value < 0xC0) {
        out.put(value);
        return;
    }
    out.put(uint8_t(0xC0 | count));
    out.put(value);
}

// Run-length codes one plane line; runs never cross lines.
void encodeLine(const uint8_t* src, size_t n, ByteWriter& out)
{
    if (n == 0) {
        return;
    }
    uint8_t value = src[0];
    unsigned count = 1;
    for (size_t i = 1; i < n; ++i) {
        if (src[i] == value) {
            if (++count == kMaxRun) {
                emitRun(out, value, count);
                count = 0;
            }
        } else {
            emitRun(out, value, count);
            value = src[i];
            count = 1;
        }
    }
    emitRun(out, value, count);
}

void putPaletteTriple(uint8_t* header, unsigned i, const BitmapHeader& h, unsigned entry)
{
    header[kHeaderPaletteOffset + i * 3 + 0] = common::entryRed(h, entry);
    header[kHeaderPaletteOffset + i * 3 + 1] = common::entryGreen(h, entry);
    header[kHeaderPaletteOffset + i * 3 + 2] = common::entryBlue(h, entry);
}

// The 128-byte header. 4-plane images store the colour of the value each
// file index maps to; 1-bit images that get inverted (see exportPcx) swap
// their two triples so the stored bits keep their colours.
void buildPcxHeader(const BitmapHeader& h, uint16_t bytesPerLine, bool invertMono, uint8_t* header)
{
    std::memset(header, 0, kPcxHeaderSize);
    unsigned bits = h.bitsPerPixel;
    header[0] = 10;
    header[1] = 5;
    header[2] = 1;
    header[3] = uint8_t(bits == 8 ? 8 : 1);
    common::storeLE16(header + 8, uint16_t(h.width - 1));
    common::storeLE16(header + 10, uint16_t(h.height - 1));
    common::storeLE16(header + 12, uint16_t(h.width));
    common::storeLE16(header + 14, uint16_t(h.height));
    header[65] = uint8_t(bits == 4 ? 4 : 1);
    common::storeLE16(header + 66, bytesPerLine);
    for (unsigned i = 0; i < 16; ++i) {
        unsigned entry = i;
        if (bits == 4) {
            entry = swap02(i);
        } else if (bits == 1 && invertMono) {
            entry = i ^ 1u;
        }
        if (entry < h.colourCount) {
            putPaletteTriple(header, i, h, entry); // triples the table lacks stay 0
        }
    }
}

// Codes one interchange row as the PCX scan line.
void encodeRow(const BitmapHeader& h, const uint8_t* row, uint16_t bytesPerLine, bool invertMono,
               std::vector<uint8_t>& work, ByteWriter& out)
{
    if (h.bitsPerPixel == 4) {
        // Plane p holds value bit: plane 0 bit 2, plane 1 bit 1, plane 2 bit 0, plane 3 bit 3.
        work.assign(size_t(bytesPerLine) * 4, 0);
        uint8_t* byBit[4] = {&work[2 * size_t(bytesPerLine)], &work[1 * size_t(bytesPerLine)], &work[0],
                             &work[3 * size_t(bytesPerLine)]};
        common::splitPlanes(row, uint32_t(h.width), 4, 4, byBit);
        for (unsigned p = 0; p < 4; ++p) {
            encodeLine(&work[p * size_t(bytesPerLine)], bytesPerLine, out);
        }
        return;
    }
    if (invertMono) {
        work.assign(row, row + bytesPerLine);
        common::invertBytes(work.data(), work.size());
        encodeLine(work.data(), bytesPerLine, out);
        return;
    }
    encodeLine(row, bytesPerLine, out);
}

} // namespace

Status importPcx(const char* source, const char* interchange)
{
    File in, out;
    if (Status opened = common::openHandles(in, source, out, interchange); !common::ok(opened)) {
        return opened;
    }
    uint8_t bytes[kPcxHeaderSize];
    if (!in.readExact(bytes, sizeof bytes)) {
        return Status::InputReadError;
    }
    PcxInfo info;
    Status s = parsePcxHeader(bytes, info);
    if (!common::ok(s)) {
        return s;
    }
    BitmapHeader h;
    s = common::setupHeader(h, info.width, info.height, info.interchangeBits);
    if (!common::ok(s)) {
        return s;
    }
    buildColourTable(in, info, h);
    if (!common::ok(common::writeHeader(out, h))) {
        return Status::TempDriveFull;
    }
    return decodeRows(in, info, out, h);
}

// 1-bit images are written so that bit 1 is the lighter colour, the way
// PCX readers that ignore the header palette show them.
Status exportPcx(const char* interchange, const char* destination, FilterOptions* options)
{
    File in, out;
    if (Status opened = common::openHandles(in, interchange, out, destination); !common::ok(opened)) {
        return opened;
    }
    BitmapHeader h;
    Status s = common::readHeader(in, h);
    if (!common::ok(s)) {
        return s;
    }
    if (h.bitsPerPixel == 24) {
        return Status::Cannot24Bit;
    }
    if (h.bitsPerPixel != 1 && h.bitsPerPixel != 4 && h.bitsPerPixel != 8) {
        return Status::InvalidInputFile;
    }
    reportProgress(options, 100, 0);
    uint16_t bytesPerLine = exportBytesPerLine(uint32_t(h.width), h.bitsPerPixel);
    bool invertMono = h.bitsPerPixel == 1 && common::monoNeedsInvert(h.colourTable);
    uint8_t header[kPcxHeaderSize];
    buildPcxHeader(h, bytesPerLine, invertMono, header);
    ByteWriter writer(out);
    writer.write(header, sizeof header);
    common::RowSource rows(in, h);
    std::vector<uint8_t> work;
    uint16_t height = uint16_t(h.height);
    for (uint32_t r = 0; r < uint32_t(h.height); ++r) {
        reportProgress(options, height, uint16_t(r));
        const uint8_t* row = rows.row(r);
        if (row == nullptr) {
            return Status::InputReadError;
        }
        encodeRow(h, row, bytesPerLine, invertMono, work, writer);
    }
    if (h.bitsPerPixel == 8) {
        uint8_t trailer[kTrailerSize];
        trailer[0] = kPaletteMarker;
        common::colourTableToRgb(h.colourTable, 256, trailer + 1);
        writer.write(trailer, sizeof trailer);
    }
    if (!writer.flush()) {
        return Status::TempDriveFull;
    }
    reportProgress(options, height, height);
    return Status::Ok;
}

} // namespace pixfilt
