// PCL export: HP Printer Command Language (PCL 5 raster graphics, as in
// HP's "PCL 5 Printer Language Technical Reference Manual") printing the
// image as one monochrome raster graphic, one dot per pixel. Write only.
//
// Byte stream, no line ends anywhere (ESC = 0x1B):
//   [header]       "E<bytes> <memory> <width in> <height in>" (optional)
//   ESC &f0S       push cursor position
//   ESC *t<dpi>R   raster resolution
//   ESC *r<8*dpi>S raster width in dots: 8 inches
//   ESC *b0M       compression mode 0 (rows unencoded)
//   ESC *r0A       start raster graphics at the left graphics margin
//   ESC *r1U       one colour plane
//   per image row, top first: ESC *b<n>W and n bytes (bit 7 of the first
//                  byte is the leftmost pixel; a set bit prints a dot)
//   ESC *rB        end raster graphics
//   ESC &f1S       pop cursor position
//   [0C]           form feed (optional)
// n is the 1-bit stride of the image width (a multiple of 4 bytes).
// Deeper images are thresholded at 50 % luminance.
#include <array>
#include <charconv>
#include <cstring>
#include <string>
#include <vector>

#include "common/bitmap.h"
#include "common/bytes.h"
#include "common/rows.h"
#include "pixfilt/codecs.h"

namespace pixfilt {

namespace {

using common::BitmapHeader;

constexpr char kEsc = '\x1B';
constexpr uint16_t kDefaultResolution = 300;

// The resolution is kept from one export to the next when the caller
// gives no record: the printer choice of the last dialog stays in force.
uint16_t gResolution = kDefaultResolution;

struct PclSettings {
    bool formFeed = false;
    bool header = false;
    uint16_t resolution = kDefaultResolution;
};

std::string decimal(int64_t value)
{
    char text[24];
    auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

// Three decimals, independent of the locale.
std::string inches(double value)
{
    char text[64];
    auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 3);
    return std::string(text, result.ptr);
}

std::string escape(const char* group, int64_t value, char command)
{
    return std::string(1, kEsc) + group + decimal(value) + command;
}

// The header line: "E" and four numbers. The first two are sizes in bytes
// (raster data with its commands, and a memory estimate); the last two the
// printed width and height in inches. Both sizes use the interchange row
// stride. 353 when a size leaves the signed 32-bit range.
Status headerLine(const BitmapHeader& h, size_t transferLength, uint16_t resolution, std::string& text)
{
    const int64_t stride = int64_t(h.rowStride);
    const int64_t height = h.height;
    int64_t dataBytes = (int64_t(transferLength) + stride) * height + 9;
    int64_t memoryBytes = (stride + 10) * height + 100;
    if (dataBytes > INT32_MAX || memoryBytes > INT32_MAX) {
        return Status::FileTooBig;
    }
    text = "E" + decimal(dataBytes) + " " + decimal(memoryBytes) + " " +
           inches(8.0 * double(stride) / resolution) + " " + inches(double(height) / resolution);
    return Status::Ok;
}

// Which pixel values print a dot, for 4- and 8-bit rows: the separation
// of one row that holds every index once. For 4 bits the table is by
// source byte, two dots (left one high).
std::array<uint8_t, 256> dotsOfByte(const BitmapHeader& h)
{
    const unsigned bits = h.bitsPerPixel;
    const unsigned count = 1u << bits;
    std::array<uint8_t, 256> indices{};
    for (unsigned i = 0; i < count; ++i) {
        indices[i * bits / 8] |= uint8_t(bits == 8 ? i : i << (i % 2 == 0 ? 4 : 0));
    }
    uint8_t white[32];
    common::separateRow(indices.data(), count * bits / 8, white, count / 8, count, bits, h.colourTable,
                        common::kSeparateLuminance, common::SeparationThresholds{});
    std::array<uint8_t, 256> dot{};
    for (unsigned i = 0; i < count; ++i) {
        dot[i] = (white[i / 8] & common::kSetMask[i % 8]) == 0 ? 1 : 0;
    }
    if (bits == 8) {
        return dot;
    }
    std::array<uint8_t, 256> pairs{};
    for (unsigned b = 0; b < 256; ++b) {
        pairs[b] = uint8_t(dot[b >> 4] << 1 | dot[b & 15]);
    }
    return pairs;
}

// A 4- or 8-bit row as printer dots: eight dots a byte from the table,
// nothing past the width.
void packDots(const BitmapHeader& h, const std::array<uint8_t, 256>& dots, const uint8_t* row, uint8_t* out,
              size_t lineBytes)
{
    const uint32_t width = uint32_t(h.width);
    const size_t whole = width / 8;
    if (h.bitsPerPixel == 8) {
        for (size_t j = 0; j < whole; ++j) {
            const uint8_t* p = row + 8 * j;
            out[j] = uint8_t(dots[p[0]] << 7 | dots[p[1]] << 6 | dots[p[2]] << 5 | dots[p[3]] << 4 |
                             dots[p[4]] << 3 | dots[p[5]] << 2 | dots[p[6]] << 1 | dots[p[7]]);
        }
    } else {
        for (size_t j = 0; j < whole; ++j) {
            const uint8_t* p = row + 4 * j;
            out[j] = uint8_t(dots[p[0]] << 6 | dots[p[1]] << 4 | dots[p[2]] << 2 | dots[p[3]]);
        }
    }
    std::memset(out + whole, 0, lineBytes - whole);
    for (uint32_t x = uint32_t(8 * whole); x < width; ++x) {
        unsigned dot = h.bitsPerPixel == 8 ? dots[row[x]] : dots[row[x / 2]] >> (x % 2 == 0 ? 1 : 0) & 1;
        if (dot != 0) {
            out[x / 8] |= common::kSetMask[x % 8];
        }
    }
}

// One 1- or 24-bit interchange row as printer dots: 0 = black first (by
// separation for 24 bits, by the colour table for 1 bit), the padding
// white, then inverted so that a set bit prints.
void rowToDots(const BitmapHeader& h, const uint8_t* row, uint8_t* dots, size_t lineBytes)
{
    const uint32_t width = uint32_t(h.width);
    if (h.bitsPerPixel == 1) {
        std::memcpy(dots, row, lineBytes);
        if (common::monoNeedsInvert(h.colourTable)) {
            common::invertBytes(dots, lineBytes);
        }
    } else {
        common::separateRow(row, h.rowStride, dots, lineBytes, width, h.bitsPerPixel, h.colourTable,
                            common::kSeparateLuminance, common::SeparationThresholds{});
    }
    common::whitenPadding(dots, lineBytes, width, 1, 1);
    common::invertBytes(dots, lineBytes);
}

Status writeRaster(common::File& in, const BitmapHeader& h, const PclSettings& settings,
                   common::ByteWriter& out)
{
    const size_t lineBytes = size_t(common::rowStrideOf(uint32_t(h.width), 1));
    const std::string transfer = escape("*b", int64_t(lineBytes), 'W');
    if (settings.header) {
        std::string text;
        Status s = headerLine(h, transfer.size(), settings.resolution, text);
        if (!ok(s)) {
            return s;
        }
        out.write(text.data(), text.size());
    }
    const std::string start = std::string(1, kEsc) + "&f0S" + escape("*t", settings.resolution, 'R') +
                              escape("*r", 8 * int64_t(settings.resolution), 'S') + kEsc + "*b0M" + kEsc +
                              "*r0A" + escape("*r", 1, 'U');
    out.write(start.data(), start.size());
    common::RowSource rows(in, h);
    std::vector<uint8_t> dots(lineBytes);
    const bool indexed = h.bitsPerPixel == 4 || h.bitsPerPixel == 8;
    const std::array<uint8_t, 256> dotTable = indexed ? dotsOfByte(h) : std::array<uint8_t, 256>{};
    for (uint32_t r = 0; r < uint32_t(h.height); ++r) {
        const uint8_t* row = rows.row(r);
        if (row == nullptr) {
            return Status::InputReadError;
        }
        if (indexed) {
            packDots(h, dotTable, row, dots.data(), lineBytes);
        } else {
            rowToDots(h, row, dots.data(), lineBytes);
        }
        out.write(transfer.data(), transfer.size());
        out.write(dots.data(), lineBytes);
        if (out.failed()) {
            return Status::OutputWriteError;
        }
    }
    const std::string end = std::string(1, kEsc) + "*rB" + kEsc + "&f1S";
    out.write(end.data(), end.size());
    if (settings.formFeed) {
        out.put(0x0C);
    }
    return out.flush() ? Status::Ok : Status::OutputWriteError;
}

} // namespace

// A resolution of 0 is refused (34): it has no printed size.
Status exportPcl(const char* interchange, const char* destination, FilterOptions* options)
{
    PclSettings settings;
    if (options != nullptr) {
        settings.formFeed = filterOptionPclFormFeed(options) != 0;
        settings.header = filterOptionPclHeader(options) != 0;
        uint16_t resolution = filterOptionPclResolution(options);
        if (resolution == 0) {
            return Status::InvalidOption;
        }
        gResolution = resolution;
    }
    settings.resolution = gResolution;
    common::File in;
    BitmapHeader h;
    Status s = common::openInterchange(in, interchange, h);
    if (!ok(s)) {
        return s;
    }
    common::File outFile;
    if (!outFile.create(destination)) {
        return Status::OutputOpenError;
    }
    common::ByteWriter out(outFile);
    return writeRaster(in, h, settings, out);
}

} // namespace pixfilt
