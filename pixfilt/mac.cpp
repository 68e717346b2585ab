// MacPaint (and FullPaint, which stores the same page): one fixed page of
// 576 x 720 pixels, one bit per pixel, 1 = black.
//
//   [128 bytes]  optional MacBinary header (byte 0 is 0, byte 1 the name
//                length 1..63, so its first four bytes never read 0, 2 or 3)
//   0    4       version, big-endian: 0, 2 or 3 in a bare file
//   4    304     38 fill patterns of 8 bytes
//   308  204     zero filler
//   512  ...     720 rows of 72 bytes, PackBits coded: a control byte n of
//                0..127 copies the next n + 1 bytes, 129..255 repeats the
//                next byte 257 - n times, 128 is skipped. Runs may cross
//                row ends.
//
// Source: Apple Macintosh Technical Note #86, "MacPaint Document Format".
#include <algorithm>
#include <cstring>

#include "common/bitmap.h"
#include "common/bytes.h"
#include "common/rows.h"
#include "pixfilt/codecs.h"

namespace pixfilt {

using common::BitmapHeader;
using common::ByteReader;
using common::ByteWriter;
using common::File;

namespace {

constexpr uint32_t kPageWidth = 576;
constexpr uint32_t kPageHeight = 720;
constexpr size_t kPageRowBytes = 72;
constexpr size_t kMacBinarySize = 128;
constexpr size_t kHeaderSize = 512;

// The fill patterns of the header we write, in MacPaint's own order.
constexpr uint8_t kPatterns[38][8] = {
    {255, 255, 255, 255, 255, 255, 255, 255},
    {221, 255, 119, 255, 221, 255, 119, 255},
    {221, 119, 221, 119, 221, 119, 221, 119},
    {170, 85, 170, 85, 170, 85, 170, 85},
    {85, 255, 85, 255, 85, 255, 85, 255},
    {170, 170, 170, 170, 170, 170, 170, 170},
    {238, 221, 187, 119, 238, 221, 187, 119},
    {136, 136, 136, 136, 136, 136, 136, 136},
    {177, 48, 3, 27, 216, 192, 12, 141},
    {128, 16, 2, 32, 1, 8, 64, 4},
    {255, 136, 136, 136, 255, 136, 136, 136},
    {255, 128, 128, 128, 255, 8, 8, 8},
    {128, 0, 0, 0, 0, 0, 0, 0},
    {128, 64, 32, 0, 2, 4, 8, 0},
    {130, 68, 57, 68, 130, 1, 1, 1},
    {248, 116, 34, 71, 143, 23, 34, 113},
    {85, 160, 64, 64, 85, 10, 4, 4},
    {32, 80, 136, 136, 136, 136, 5, 2},
    {191, 0, 191, 191, 176, 176, 176, 176},
    {0, 0, 0, 0, 0, 0, 0, 0},
    {128, 0, 8, 0, 128, 0, 8, 0},
    {136, 0, 34, 0, 136, 0, 34, 0},
    {136, 34, 136, 34, 136, 34, 136, 34},
    {170, 0, 170, 0, 170, 0, 170, 0},
    {255, 0, 255, 0, 255, 0, 255, 0},
    {17, 34, 68, 136, 17, 34, 68, 136},
    {255, 0, 0, 0, 255, 0, 0, 0},
    {1, 2, 4, 8, 16, 32, 64, 128},
    {170, 0, 128, 0, 136, 0, 128, 0},
    {255, 128, 128, 128, 128, 128, 128, 128},
    {8, 28, 34, 193, 128, 1, 2, 4},
    {136, 20, 34, 65, 136, 0, 170, 0},
    {64, 160, 0, 0, 4, 10, 0, 0},
    {3, 132, 72, 48, 12, 2, 1, 1},
    {128, 128, 65, 62, 8, 8, 20, 227},
    {16, 32, 84, 170, 255, 2, 4, 8},
    {119, 137, 143, 143, 119, 152, 248, 248},
    {0, 8, 20, 42, 85, 42, 20, 8},
};

// A bare MacPaint file starts with version 0, 2 or 3; anything else is
// taken as a MacBinary header in front of the document.
bool hasMacBinaryHeader(const uint8_t first[4])
{
    uint32_t version = common::loadBE32(first);
    return !(version == 0 || version == 2 || version == 3);
}

// Decodes the PackBits page. Returns the bytes produced (fewer than the page
// when the data ends between records) or -1 when the data ends inside a
// record, after its control byte, before the page is full.
ptrdiff_t decodePage(ByteReader& in, uint8_t* page, size_t pageSize)
{
    size_t produced = 0;
    while (produced < pageSize) {
        int control = in.get();
        if (control < 0) {
            return in.error() ? -1 : ptrdiff_t(produced);
        }
        if (control < 128) {
            // The page ends the import at once: bytes a literal declares
            // past the last row are not needed.
            for (int i = 0; i <= control && produced < pageSize; ++i) {
                int b = in.get();
                if (b < 0) {
                    return -1;
                }
                page[produced++] = uint8_t(b);
            }
        } else if (control > 128) {
            int b = in.get();
            if (b < 0) {
                return -1;
            }
            size_t count = std::min<size_t>(257 - control, pageSize - produced);
            std::memset(page + produced, b, count);
            produced += count;
        }
    }
    return ptrdiff_t(produced);
}

Status writePage(File& out, const uint8_t* page, size_t produced)
{
    BitmapHeader h;
    Status s = common::setupHeader(h, kPageWidth, kPageHeight, 1);
    if (!common::ok(s)) {
        return s;
    }
    common::setEntry(h, 0, 0, 0, 0);
    common::setEntry(h, 1, 255, 255, 255);
    s = common::writeHeader(out, h);
    if (!common::ok(s)) {
        return s;
    }
    common::RowSink sink(out, h);
    uint8_t row[kPageRowBytes];
    for (uint32_t r = 0; r < kPageHeight; ++r) {
        size_t start = r * kPageRowBytes;
        if (start >= produced) {
            break;
        }
        // MacPaint 1 = black; the interchange table says 0 = black. Bytes the
        // file never reached stay 0 (black), as the page was left unpainted.
        size_t have = std::min(kPageRowBytes, produced - start);
        std::memcpy(row, page + start, have);
        common::invertBytes(row, have);
        if (!sink.put(r, row, have)) {
            return Status::OutputWriteError;
        }
    }
    return sink.finish(0x00) ? Status::Ok : Status::OutputWriteError;
}

// PackBits coding of one row, run and literal records of at most 128 bytes.
class RowPacker {
  public:
    explicit RowPacker(ByteWriter& out) : out_(out) {}

    void pack(const uint8_t* row, size_t n)
    {
        uint8_t previous = uint8_t(~row[0]);
        for (size_t i = 0; i < n; ++i) {
            uint8_t b = row[i];
            if (b == previous) {
                flushLiteral();
                if (++run_ == 128) {
                    flushRun(previous);
                }
            } else {
                flushRun(previous);
                literal_[literalCount_++] = b;
                if (literalCount_ == 128) {
                    flushLiteral();
                }
                previous = b;
            }
        }
        flushRun(previous);
        flushLiteral();
    }

  private:
    void flushRun(uint8_t value)
    {
        if (run_ > 0) {
            out_.put(uint8_t(1 - run_));
            out_.put(value);
            run_ = 0;
        }
    }
    void flushLiteral()
    {
        if (literalCount_ > 0) {
            out_.put(uint8_t(literalCount_ - 1));
            out_.write(literal_, literalCount_);
            literalCount_ = 0;
        }
    }

    ByteWriter& out_;
    uint8_t literal_[128] = {};
    size_t literalCount_ = 0;
    int run_ = 0;
};

void writeDocumentHeader(ByteWriter& out)
{
    uint8_t header[kHeaderSize] = {};
    common::storeBE32(header, 2);
    std::memcpy(header + 4, kPatterns, sizeof kPatterns);
    out.write(header, sizeof header);
}

// The separation flags come from the option byte; without any separation
// bit (the byte is whatever another format's dialog left) luminance is used,
// so a deep image never comes out as an empty page.
uint8_t separationFlags(const FilterOptions* options)
{
    uint8_t flags = options != nullptr ? uint8_t(options->formatOption & 0xF0) : 0;
    return flags != 0 ? flags : uint8_t(common::kSeparateLuminance);
}

// One page row from interchange row `source` (a top-first row of
// `sourceBytes`, the part that lands on the page): 1-bit with 1 = white, the
// pixels past the image width white.
void pageRow(const BitmapHeader& h, const uint8_t* source, size_t sourceBytes, uint8_t flags, uint8_t* out)
{
    const uint32_t width = std::min(uint32_t(h.width), kPageWidth);
    common::monoRow(source, sourceBytes, out, kPageRowBytes, width, h, flags);
}

} // namespace

Status importMac(const char* source, const char* interchange)
{
    File in, out;
    if (Status opened = common::openHandles(in, source, out, interchange); !common::ok(opened)) {
        return opened;
    }
    ByteReader reader(in);
    uint8_t first[4] = {};
    if (!reader.readExact(first, sizeof first)) {
        return Status::InputReadError;
    }
    uint64_t documentStart = hasMacBinaryHeader(first) ? kMacBinarySize : 0;
    if (!reader.seek(documentStart) || !reader.skip(kHeaderSize)) {
        return Status::InputReadError;
    }
    std::vector<uint8_t> page(kPageHeight * kPageRowBytes, 0);
    ptrdiff_t produced = decodePage(reader, page.data(), page.size());
    if (produced < 0) {
        return Status::InputReadError;
    }
    return writePage(out, page.data(), size_t(produced));
}

Status exportMac(const char* interchange, const char* destination, FilterOptions* options)
{
    File in;
    BitmapHeader h;
    Status s = common::openInterchange(in, interchange, h);
    if (!common::ok(s)) {
        return s;
    }
    File out;
    if (!out.create(destination)) {
        return Status::OutputOpenError;
    }
    ByteWriter writer(out);
    writeDocumentHeader(writer);
    RowPacker packer(writer);
    const uint8_t flags = separationFlags(options);
    // Only the rows on the page are read, a batch at a time.
    const size_t sourceBytes = std::min<size_t>(h.rowStride, common::rowBytesOf(kPageWidth, h.bitsPerPixel));
    common::RowSource rows(in, h);
    uint8_t row[kPageRowBytes];
    const uint32_t imageRows = std::min(uint32_t(h.height), kPageHeight);
    for (uint32_t r = 0; r < kPageHeight; ++r) {
        if (r < imageRows) {
            const uint8_t* source = rows.row(r);
            if (source == nullptr) {
                return Status::InputReadError;
            }
            pageRow(h, source, sourceBytes, flags, row);
        } else {
            std::memset(row, 0xFF, sizeof row);
        }
        common::invertBytes(row, sizeof row);
        packer.pack(row, sizeof row);
    }
    return writer.flush() ? Status::Ok : Status::OutputWriteError;
}

} // namespace pixfilt
