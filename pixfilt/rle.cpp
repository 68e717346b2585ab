// CompuServe RLE: a one-bit picture of printable count characters.
//
//   ...        any text, skipped
//   ESC 'G'    start of the picture
//   'H' | 'M'  high resolution 256 x 192, or medium resolution 128 x 96
//   pairs      count characters: the first of a pair gives black pixels,
//              the second white pixels, each the character's value - 32
//              (modulo 256). Pixels run left to right, rows top to bottom,
//              with no regard to row ends.
//   [ESC G N]  optional end sequence, not read
//
// Source: CompuServe "RLE" graphics description (the VIDTEX terminal
// protocol, 1980s).
#include <algorithm>
#include <cstring>
#include <vector>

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

constexpr uint8_t kEscape = 0x1B;
constexpr uint8_t kCountBase = 32;
constexpr uint32_t kMaxCount = 95; // character 127, the last printable one

struct Resolution {
    uint32_t width;
    uint32_t height;
};
constexpr Resolution kHigh{256, 192};
constexpr Resolution kMedium{128, 96};

// Finds ESC 'G' and the resolution letter. False when the file has none.
bool readStart(ByteReader& in, Resolution& resolution)
{
    int b;
    do {
        b = in.get();
    } while (b >= 0 && b != kEscape);
    if (b < 0 || in.get() != 'G') {
        return false;
    }
    b = in.get();
    if (b == 'H') {
        resolution = kHigh;
    } else if (b == 'M') {
        resolution = kMedium;
    } else {
        return false;
    }
    return true;
}

// Places pixels into rows of the page, writing each full row to the sink.
class PixelPlacer {
  public:
    PixelPlacer(common::RowSink& sink, const BitmapHeader& h)
        : sink_(sink), width_(uint32_t(h.width)), height_(uint32_t(h.height)), row_(h.rowStride, 0xFF)
    {
    }

    bool full() const { return rowIndex_ >= height_; }

    // Places `count` pixels of one colour; false on a write error.
    bool place(uint32_t count, bool black)
    {
        while (count > 0 && !full()) {
            uint32_t n = std::min(count, width_ - x_);
            for (uint32_t i = 0; black && i < n; ++i) {
                row_[(x_ + i) / 8] &= common::kClearMask[(x_ + i) % 8];
            }
            x_ += n;
            count -= n;
            if (x_ == width_ && !flushRow()) {
                return false;
            }
        }
        return true;
    }

    // Writes a partly placed row (its unplaced pixels white).
    bool finish() { return x_ == 0 || full() || flushRow(); }

  private:
    bool flushRow()
    {
        bool ok = sink_.put(rowIndex_++, row_.data(), row_.size());
        std::fill(row_.begin(), row_.end(), uint8_t(0xFF));
        x_ = 0;
        return ok;
    }

    common::RowSink& sink_;
    uint32_t width_;
    uint32_t height_;
    std::vector<uint8_t> row_;
    uint32_t x_ = 0;
    uint32_t rowIndex_ = 0;
};

Status decodePairs(ByteReader& in, PixelPlacer& placer)
{
    while (!placer.full()) {
        int black = in.get();
        if (black < 0) {
            break;
        }
        if (!placer.place(uint8_t(black - kCountBase), true)) {
            return Status::OutputWriteError;
        }
        // A lone last count is the final black run of the picture: the
        // writer ends with it when the bottom-right pixels are black.
        int white = in.get();
        if (white < 0) {
            break;
        }
        if (!placer.place(uint8_t(white - kCountBase), false)) {
            return Status::OutputWriteError;
        }
    }
    return placer.finish() ? Status::Ok : Status::OutputWriteError;
}

// Writes counts of alternating colours, black first, inserting a zero count
// where two counts of one colour would follow each other.
class CountWriter {
  public:
    explicit CountWriter(ByteWriter& out) : out_(out) {}

    void pixel(bool black)
    {
        uint32_t& other = black ? white_ : black_;
        uint32_t& same = black ? black_ : white_;
        if (other > 0) {
            emit(!black, other);
            other = 0;
        }
        if (++same == kMaxCount) {
            emit(black, same);
            same = 0;
        }
    }

    void finish()
    {
        if (white_ > 0) {
            emit(false, white_);
        }
        if (black_ > 0) {
            emit(true, black_);
        }
    }

  private:
    void emit(bool black, uint32_t count)
    {
        if (black != nextIsBlack_) {
            out_.put(kCountBase);
            nextIsBlack_ = !nextIsBlack_;
        }
        out_.put(uint8_t(kCountBase + count));
        nextIsBlack_ = !nextIsBlack_;
    }

    ByteWriter& out_;
    uint32_t black_ = 0;
    uint32_t white_ = 0;
    bool nextIsBlack_ = true;
};

// Row r of the coded page: 1-bit, 1 = white; pixels outside the image
// (past its width or height) white.
bool pageRow(common::RowSource& rows, const BitmapHeader& h, uint32_t r, bool invert, uint8_t* out,
             size_t length)
{
    std::memset(out, 0xFF, length);
    if (r >= uint32_t(h.height)) {
        return true;
    }
    const uint8_t* src = rows.row(r);
    if (src == nullptr) {
        return false;
    }
    size_t n = std::min(length, h.rowStride);
    std::memcpy(out, src, n);
    if (invert) {
        common::invertBytes(out, n);
    }
    common::whitenPadding(out, length, uint32_t(h.width), 1, 1);
    return true;
}

} // namespace

Status importRle(const char* source, const char* interchange)
{
    File in, out;
    if (Status opened = common::openHandles(in, source, out, interchange); !common::ok(opened)) {
        return opened;
    }
    ByteReader reader(in);
    Resolution resolution{};
    if (!readStart(reader, resolution)) {
        return reader.error() ? Status::InputReadError : Status::CorruptedDataFile;
    }
    BitmapHeader h;
    Status s = common::setupHeader(h, resolution.width, resolution.height, 1);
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
    PixelPlacer placer(sink, h);
    s = decodePairs(reader, placer);
    if (!common::ok(s)) {
        return s;
    }
    if (reader.error()) {
        return Status::InputReadError;
    }
    // Rows the pairs never reached are white, like the rest of a cut row.
    return sink.finish(0xFF) ? Status::Ok : Status::OutputWriteError;
}

Status exportRle(const char* interchange, const char* destination, FilterOptions*)
{
    File in;
    BitmapHeader h;
    Status s = common::openInterchange(in, interchange, h);
    if (!common::ok(s)) {
        return s;
    }
    if (h.bitsPerPixel != 1) {
        return Status::NeedMonochrome;
    }
    File out;
    if (!out.create(destination)) {
        return Status::OutputOpenError;
    }
    const bool high = uint32_t(h.width) > kMedium.width;
    const Resolution resolution = high ? kHigh : kMedium;
    ByteWriter writer(out);
    writer.put(kEscape);
    writer.put('G');
    writer.put(high ? 'H' : 'M');
    common::RowSource rows(in, h);
    CountWriter counts(writer);
    const bool invert = common::monoNeedsInvert(h.colourTable);
    std::vector<uint8_t> row(resolution.width / 8);
    for (uint32_t r = 0; r < resolution.height; ++r) {
        if (!pageRow(rows, h, r, invert, row.data(), row.size())) {
            return Status::InputReadError;
        }
        for (uint32_t x = 0; x < resolution.width; ++x) {
            counts.pixel((row[x / 8] & common::kSetMask[x % 8]) == 0);
        }
    }
    counts.finish();
    return writer.flush() ? Status::Ok : Status::OutputWriteError;
}

} // namespace pixfilt
