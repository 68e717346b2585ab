// The file-to-file conversions of the image operations. They need nothing
// of the documents or the window system, so the fuzz targets run them.
#include "rasto/core/imageops.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "common/bytes.h"
#include "common/limits.h"
#include "common/palette.h"
#include "common/replace.h"
#include "common/rows.h"

namespace rasto {
namespace {

using common::BitmapHeader;

Status st(uint16_t code)
{
    return Status(code);
}

constexpr uint32_t kResultOffset = 62; // 14 + 40 + two colour entries

// One row of the result from one source row; fileRow counts from the
// bottom row of the file.
using RowRule = std::function<void(const uint8_t* src, size_t srcLength, uint8_t* dst, size_t dstLength,
                                   uint32_t fileRow)>;

// The result header: the source's, with 1 bit per pixel, no colours used,
// the image size of 1-bit rows and the pixel data at offset 62.
void writeResultHeader(const BitmapHeader& source, BitmapHeader& result, uint8_t bytes[kResultOffset])
{
    result = source;
    result.bitsPerPixel = 1;
    result.coloursUsed = 0;
    result.colourCount = 2;
    result.rowBytes = size_t(common::rowBytesOf(uint32_t(source.width), 1));
    result.rowStride = size_t(common::rowStrideOf(uint32_t(source.width), 1));
    result.imageSize = uint32_t(result.rowStride * uint32_t(source.height));
    result.pixelOffset = kResultOffset;
    result.fileSize = result.imageSize + kResultOffset;
    common::serializeHeaders(result, bytes);
    static const uint8_t blackWhite[8] = {0, 0, 0, 0, 255, 255, 255, 0};
    std::memcpy(bytes + common::kHeadersSize, blackWhite, sizeof blackWhite);
}

// Steps 5a to 5f shared by separation and dither. Rows are walked from
// the top of the image, the direction in which both the reader and the
// writer batch their rows; the result is the same whatever the order.
Status convertToMono(const char* source, const char* destination, Progress* progress,
                     const std::function<RowRule(const BitmapHeader&)>& makeRule)
{
    common::File in, out;
    Status s = common::openHandles(in, source, out, destination);
    if (s != Status::Ok) {
        return s;
    }
    BitmapHeader h, result;
    if ((s = common::readHeader(in, h)) != Status::Ok) {
        return s;
    }
    uint8_t header[kResultOffset];
    writeResultHeader(h, result, header);
    if (!out.writeAllAt(header, sizeof header, 0)) {
        return st(13);
    }
    RowRule rule = makeRule(h);
    common::RowSource rows(in, h);
    common::RowSink sink(out, result);
    std::vector<uint8_t> dst(result.rowStride, 0);
    auto height = uint32_t(h.height);
    for (uint32_t i = 0; i < height; ++i) {
        if (!progressStep(progress, i, height)) {
            return st(997);
        }
        const uint8_t* src = rows.row(i);
        if (src == nullptr) {
            return st(8);
        }
        rule(src, h.rowStride, dst.data(), dst.size(), height - 1 - i);
        if (!sink.put(i, dst.data(), dst.size())) {
            return st(13);
        }
    }
    return sink.finish(0xFF) ? Status::Ok : st(13);
}

// ---- dither tables --------------------------------------------------------

constexpr uint8_t kMatrix2[4] = {0, 2, 3, 1};
constexpr uint8_t kMatrix4[16] = {3, 11, 1, 9, 12, 4, 14, 6, 0, 8, 2, 10, 15, 7, 13, 5};
constexpr uint8_t kMatrix8[64] = {0,  32, 8,  40, 2,  34, 10, 42, 48, 16, 56, 24, 50, 18, 58, 26,
                                  12, 44, 4,  36, 14, 46, 6,  38, 60, 28, 52, 20, 62, 30, 54, 22,
                                  3,  35, 11, 43, 1,  33, 9,  41, 51, 19, 59, 27, 49, 17, 57, 25,
                                  15, 47, 7,  39, 13, 45, 5,  37, 63, 31, 55, 23, 61, 29, 53, 21};
constexpr uint16_t kBaseDivisor[3] = {6400, 1600, 400};

// What one conversion computes once: the scaled luminance c of every colour
// index, and the divisor for 24-bit pixels.
struct DitherRule {
    uint16_t divisor = kBaseDivisor[0];
    uint8_t density = 0;
    uint16_t level[256] = {};
};

DitherRule makeDitherRule(unsigned bitsPerPixel, const uint8_t* colourTable, uint16_t divisor,
                          uint8_t density)
{
    DitherRule r;
    r.divisor = divisor == 0 ? 1 : divisor;
    r.density = density;
    if (bitsPerPixel != 24) {
        for (unsigned i = 0; i < 256; ++i) {
            r.level[i] = uint16_t(common::entryLuminance(colourTable, i) / r.divisor);
        }
    }
    return r;
}

void ditherWithRule(const DitherRule& rule, const uint8_t* src, size_t srcLength, uint8_t* dst,
                    size_t dstLength, uint32_t width, unsigned bits, uint32_t fileRow)
{
    std::memset(dst, 0x00, dstLength);
    if (rule.density > 2 || (bits != 1 && bits != 4 && bits != 8 && bits != 24)) {
        return;
    }
    const unsigned n = 2u << rule.density; // 2, 4, 8
    const uint8_t* matrix = rule.density == 0 ? kMatrix2 : rule.density == 1 ? kMatrix4 : kMatrix8;
    const uint8_t* cells = matrix + (fileRow % n) * n;
    uint64_t pixels = std::min<uint64_t>(width, uint64_t(dstLength) * 8);
    pixels = std::min<uint64_t>(pixels, uint64_t(srcLength) * 8 / bits);
    for (uint32_t x = 0; x < pixels; ++x) {
        uint32_t c;
        switch (bits) {
        case 1:
            c = rule.level[(src[x / 8] >> (7 - x % 8)) & 1];
            break;
        case 4:
            c = rule.level[x % 2 == 0 ? src[x / 2] >> 4 : src[x / 2] & 0x0F];
            break;
        case 8:
            c = rule.level[src[x]];
            break;
        default:
            c = common::luminance(src[x * 3 + 2], src[x * 3 + 1], src[x * 3]) / rule.divisor;
            break;
        }
        if (cells[x % n] < c) {
            dst[x / 8] |= common::kSetMask[x % 8];
        }
    }
}

// ---- separation of indexed rows --------------------------------------------

// For 4- and 8-bit sources the tests depend on the colour only, so each
// index is separated once (through separateRow itself) and rows look the
// answer up.
struct SeparationRule {
    bool indexed = false;
    uint8_t whiteOf[256 / 8] = {}; // bit i: index i stays white
};

void separateWithRule(const SeparationRule& rule, const uint8_t* src, size_t srcLength, uint8_t* dst,
                      size_t dstLength, uint32_t width, unsigned bits)
{
    std::memset(dst, 0xFF, dstLength);
    uint64_t pixels = std::min<uint64_t>(width, uint64_t(dstLength) * 8);
    pixels = std::min<uint64_t>(pixels, uint64_t(srcLength) * 8 / bits);
    for (uint32_t x = 0; x < pixels; ++x) {
        unsigned index = bits == 8 ? src[x] : (x % 2 == 0 ? src[x / 2] >> 4 : src[x / 2] & 0x0F);
        if ((rule.whiteOf[index / 8] & common::kSetMask[index % 8]) == 0) {
            dst[x / 8] &= common::kClearMask[x % 8];
        }
    }
}

// ---- 24-bit pixels in the file ------------------------------------------------

void changeRow(uint8_t* row, uint32_t width, PixelChange change)
{
    for (uint32_t x = 0; x < width; ++x) {
        uint8_t* p = row + size_t(x) * 3;
        if (change == PixelChange::Invert) {
            p[0] = uint8_t(~p[0]), p[1] = uint8_t(~p[1]), p[2] = uint8_t(~p[2]);
        } else {
            uint8_t gray = grayOf(p[2], p[1], p[0]);
            p[0] = p[1] = p[2] = gray;
        }
    }
}

// Copies `count` bytes from `in` at `from` to `out` at the same offset.
bool copyBytes(common::File& in, common::File& out, uint64_t from, uint64_t count,
               std::vector<uint8_t>& buffer, bool& readFailed)
{
    while (count > 0) {
        size_t n = size_t(std::min<uint64_t>(count, buffer.size()));
        if (!in.readExactAt(buffer.data(), n, from)) {
            readFailed = true;
            return false;
        }
        if (!out.writeAllAt(buffer.data(), n, from)) {
            return false;
        }
        from += n;
        count -= n;
    }
    return true;
}

Status rewritePixels(common::File& in, common::File& out, PixelChange change, size_t chunkBytes)
{
    uint8_t bytes[common::kHeadersSize];
    if (!in.readExactAt(bytes, sizeof bytes, 0)) {
        return st(16);
    }
    BitmapHeader h;
    common::parseHeaders(bytes, h);
    if (h.fileType != common::kBitmapFileType || h.bitsPerPixel != 24 || h.width <= 0 || h.height <= 0 ||
        uint32_t(h.width) > common::kMaxWidth || uint32_t(h.height) > common::kMaxHeight ||
        h.pixelOffset < common::kHeadersSize) {
        return st(300);
    }
    int64_t length = in.size();
    uint64_t stride = common::rowStrideOf(uint32_t(h.width), 24);
    uint64_t end = uint64_t(h.pixelOffset) + stride * uint64_t(h.height);
    if (length < 0 || uint64_t(length) < end) {
        return st(16);
    }
    uint64_t rowsPerChunk = std::max<uint64_t>(1, chunkBytes / stride);
    std::vector<uint8_t> buffer(size_t(rowsPerChunk * stride));
    bool readFailed = false;
    // The headers (and any colour table) and whatever follows the rows
    // are copied unchanged.
    if (!copyBytes(in, out, 0, h.pixelOffset, buffer, readFailed) ||
        !copyBytes(in, out, end, uint64_t(length) - end, buffer, readFailed)) {
        return st(readFailed ? 16 : 17);
    }
    for (uint64_t row = 0; row < uint64_t(h.height); row += rowsPerChunk) {
        uint64_t rows = std::min<uint64_t>(rowsPerChunk, uint64_t(h.height) - row);
        uint64_t at = h.pixelOffset + row * stride;
        size_t n = size_t(rows * stride);
        if (!in.readExactAt(buffer.data(), n, at)) {
            return st(16);
        }
        for (uint64_t r = 0; r < rows; ++r) {
            changeRow(buffer.data() + r * stride, uint32_t(h.width), change);
        }
        if (!out.writeAllAt(buffer.data(), n, at)) {
            return st(17);
        }
    }
    return Status::Ok;
}

} // namespace

// ---- separation --------------------------------------------------------------

uint8_t separationFlags(uint8_t monoChannels)
{
    uint8_t flags = 0;
    if (monoChannels & 1) {
        flags |= common::kSeparateLuminance;
    }
    if (monoChannels & 2) {
        flags |= common::kSeparateRed;
    }
    if (monoChannels & 4) {
        flags |= common::kSeparateGreen;
    }
    if (monoChannels & 8) {
        flags |= common::kSeparateBlue;
    }
    return flags;
}

common::SeparationThresholds separationThresholds(const Settings& s)
{
    common::SeparationThresholds t;
    t.blackPercent = s.monoBlackPercent;
    t.redPercent = s.monoRedPercent;
    t.greenPercent = s.monoGreenPercent;
    t.bluePercent = s.monoBluePercent;
    return t;
}

Status separateFile(const char* source, const char* destination, const Settings& s, Progress* progress)
{
    uint8_t flags = separationFlags(s.monoChannels);
    common::SeparationThresholds thresholds = separationThresholds(s);
    return convertToMono(source, destination, progress, [&](const BitmapHeader& h) -> RowRule {
        unsigned bits = h.bitsPerPixel;
        uint32_t width = uint32_t(h.width);
        if (bits != 4 && bits != 8) {
            const uint8_t* table = h.colourTable;
            return [=](const uint8_t* src, size_t srcLength, uint8_t* dst, size_t dstLength, uint32_t) {
                common::separateRow(src, srcLength, dst, dstLength, width, bits, table, flags, thresholds);
            };
        }
        auto rule = std::make_shared<SeparationRule>();
        uint8_t indices[256];
        for (unsigned i = 0; i < 256; ++i) {
            indices[i] = uint8_t(i);
        }
        common::separateRow(indices, sizeof indices, rule->whiteOf, sizeof rule->whiteOf, 256, 8,
                            h.colourTable, flags, thresholds);
        return [=](const uint8_t* src, size_t srcLength, uint8_t* dst, size_t dstLength, uint32_t) {
            separateWithRule(*rule, src, srcLength, dst, dstLength, width, bits);
        };
    });
}

// ---- dither --------------------------------------------------------------------

uint16_t ditherDivisor(uint8_t density, uint8_t brightness, bool hasColourTable)
{
    uint16_t d = kBaseDivisor[density <= 2 ? density : 0];
    if (hasColourTable) {
        unsigned b = std::min<unsigned>(brightness, 99);
        d = uint16_t((uint16_t(d / 10) * uint16_t(100 - b)) / 5);
    }
    return d;
}

void ditherRow(const uint8_t* src, size_t srcLength, uint8_t* dst, size_t dstLength, uint32_t width,
               unsigned bitsPerPixel, const uint8_t* colourTable, uint16_t divisor, uint8_t density,
               uint32_t fileRow)
{
    DitherRule rule = makeDitherRule(bitsPerPixel, colourTable, divisor, density);
    ditherWithRule(rule, src, srcLength, dst, dstLength, width, bitsPerPixel, fileRow);
}

Status ditherFile(const char* source, const char* destination, const Settings& s, Progress* progress)
{
    return convertToMono(source, destination, progress, [&](const BitmapHeader& h) -> RowRule {
        unsigned bits = h.bitsPerPixel;
        uint32_t width = uint32_t(h.width);
        uint16_t divisor = ditherDivisor(s.ditherDensity, s.ditherBrightness, bits != 24);
        auto rule =
            std::make_shared<DitherRule>(makeDitherRule(bits, h.colourTable, divisor, s.ditherDensity));
        return [=](const uint8_t* src, size_t srcLength, uint8_t* dst, size_t dstLength, uint32_t fileRow) {
            ditherWithRule(*rule, src, srcLength, dst, dstLength, width, bits, fileRow);
        };
    });
}

// ---- grayscale and invert --------------------------------------------------------

Status changePixelsInFile(const char* path, PixelChange change, size_t chunkBytes)
{
    common::File in;
    if (!in.openRead(path)) {
        return st(18);
    }
    std::string temp = common::makeSiblingFile(path, "RA");
    if (temp.empty()) {
        return st(32);
    }
    common::File out;
    Status s = out.create(temp.c_str()) ? rewritePixels(in, out, change, chunkBytes) : st(32);
    out.close();
    if (s == Status::Ok && ::rename(temp.c_str(), path) != 0) {
        s = st(17);
    }
    if (s != Status::Ok) {
        ::unlink(temp.c_str());
    }
    return s;
}

} // namespace rasto
