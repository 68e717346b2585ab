// GEM bit images (Digital Research GEM VDI), one plane or four planes; a
// set bit is ink.
//
// Header, eight big-endian 16-bit words:
//   0 version   1 header length in words (8; longer XIMG headers are not
//   read)       2 planes (1 or 4)   3 pattern length in bytes
//   4 pixel width and 5 pixel height (microns; not read)
//   6 line width in pixels          7 number of lines
// Body: scan lines, top first; each holds its planes in turn (plane 0
// first), each plane row (line width + 7) / 8 bytes, coded as items:
//   00 n p...      pattern run: the pattern-length bytes p, n times
//   00 00 FF n     vertical replication: the next scan line occurs n times
//   80 n b...      bit string: n bytes as they stand
//   other b        solid run of b & 0x7F bytes, 0xFF when bit 7 is set
// With four planes, plane 0, 1, 2, 3 carries bit 2, 1, 0, 3 of the pixel
// value; the interchange file has no ink as 1 bits.
//
// Source: GEM Programmer's Guide, Volume 2 (VDI), appendix "GEM Bit Image
// File Format".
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

constexpr size_t kHeaderBytes = 16;
constexpr uint16_t kHeaderWords = 8;
constexpr size_t kMaxCount = 255;
constexpr size_t kMaxSolidRun = 127;
// Interchange bit of each GEM plane.
constexpr unsigned kPlaneBit[4] = {2, 1, 0, 3};
// Below this image size the whole picture was assembled in memory, where
// missing lines stay white; larger pictures were streamed and missing lines
// were written as zero bytes. Kept so that either kind of file imports as
// it always has.
constexpr uint32_t kMemoryImageLimit = 64000;

struct GemLayout {
    uint32_t planes;
    size_t patternLength;
    uint32_t width;
    uint32_t height;
    size_t planeRowLength;
};

Status readLayout(ByteReader& in, GemLayout& layout)
{
    uint8_t header[kHeaderBytes];
    if (!in.readExact(header, sizeof header)) {
        return Status::InputReadError;
    }
    const uint16_t headerWords = common::loadBE16(header + 2);
    layout.planes = common::loadBE16(header + 4);
    layout.patternLength = common::loadBE16(header + 6);
    layout.width = common::loadBE16(header + 12);
    layout.height = common::loadBE16(header + 14);
    if (headerWords != kHeaderWords || (layout.planes != 1 && layout.planes != 4) ||
        layout.patternLength == 0) {
        return Status::UnsupportedFormat;
    }
    if (layout.width == 0 || layout.height == 0) {
        return Status::CorruptedImage;
    }
    layout.planeRowLength = (size_t(layout.width) + 7) / 8;
    return Status::Ok;
}

// Assembles plane rows into scan lines and hands complete lines to the sink.
class LineAssembler {
  public:
    LineAssembler(common::RowSink& sink, const GemLayout& layout, const BitmapHeader& h)
        : sink_(sink), layout_(layout), line_(layout.planes * layout.planeRowLength, 0xFF),
          pixels_(h.rowStride, 0)
    {
    }

    bool full() const { return lineIndex_ >= layout_.height; }
    bool atLineStart() const { return pos_ == 0 && plane_ == 0; }
    bool atPlaneStart() const { return pos_ == 0; }
    void setReplication(uint32_t count) { replication_ = count; }

    // Places bytes (interchange sense), dropping what passes the plane row.
    void place(const uint8_t* bytes, size_t n)
    {
        size_t take = std::min(n, layout_.planeRowLength - pos_);
        std::memcpy(current() + pos_, bytes, take);
        pos_ += take;
    }
    void fill(uint8_t value, size_t n)
    {
        size_t take = std::min(n, layout_.planeRowLength - pos_);
        std::memset(current() + pos_, value, take);
        pos_ += take;
    }
    bool planeRowFull() const { return pos_ == layout_.planeRowLength; }

    // Ends the plane row; after the last plane the line is stored, as many
    // times as a replication marker asked.
    bool completePlaneRow()
    {
        pos_ = 0;
        if (++plane_ < layout_.planes) {
            return true;
        }
        plane_ = 0;
        uint32_t copies = std::max<uint32_t>(replication_, 1);
        replication_ = 0;
        return storeLine(copies);
    }

    // At the end of the data: a line with some of its planes keeps the
    // planes not received white (in-memory assembly only).
    bool finishPartialLine(bool keep)
    {
        if (!keep || plane_ == 0 || full()) {
            return true;
        }
        std::memset(line_.data() + plane_ * layout_.planeRowLength, 0xFF,
                    (layout_.planes - plane_) * layout_.planeRowLength);
        return storeLine(1);
    }

  private:
    uint8_t* current() { return line_.data() + plane_ * layout_.planeRowLength; }

    bool storeLine(uint32_t copies)
    {
        const uint8_t* row = line_.data();
        size_t length = layout_.planeRowLength;
        if (layout_.planes == 4) {
            const uint8_t* planes[4];
            for (unsigned p = 0; p < 4; ++p) {
                planes[kPlaneBit[p]] = line_.data() + p * layout_.planeRowLength;
            }
            common::mergePlanes(planes, 4, layout_.width, 4, pixels_.data());
            row = pixels_.data();
            length = pixels_.size();
        }
        for (uint32_t i = 0; i < copies && !full(); ++i) {
            if (!sink_.put(lineIndex_++, row, length)) {
                return false;
            }
        }
        return true;
    }

    common::RowSink& sink_;
    const GemLayout& layout_;
    std::vector<uint8_t> line_;
    std::vector<uint8_t> pixels_;
    size_t pos_ = 0;
    uint32_t plane_ = 0;
    uint32_t lineIndex_ = 0;
    uint32_t replication_ = 0;
};

enum class ItemResult { Placed, EndOfData, WriteError };

// Reads one item into the assembler. A malformed item (a replication
// marker anywhere but at the start of a scan line, a marker without its
// 0xFF, data cut inside an item) ends the data like the end of the file.
ItemResult decodeItem(ByteReader& in, LineAssembler& lines, std::vector<uint8_t>& scratch,
                      size_t patternLength)
{
    int b = in.get();
    if (b < 0) {
        return ItemResult::EndOfData;
    }
    if (b == 0x00) {
        int n = in.get();
        if (n < 0) {
            return ItemResult::EndOfData;
        }
        if (n == 0) {
            int flag = in.get();
            int count = in.get();
            if (flag != 0xFF || count < 0 || !lines.atLineStart()) {
                return ItemResult::EndOfData;
            }
            lines.setReplication(uint32_t(count));
            return ItemResult::Placed;
        }
        scratch.resize(patternLength);
        if (!in.readExact(scratch.data(), patternLength)) {
            return ItemResult::EndOfData;
        }
        common::invertBytes(scratch.data(), patternLength);
        for (int i = 0; i < n && !lines.planeRowFull(); ++i) {
            lines.place(scratch.data(), patternLength);
        }
    } else if (b == 0x80) {
        int n = in.get();
        if (n < 0) {
            return ItemResult::EndOfData;
        }
        if (n > 0) {
            scratch.resize(size_t(n));
            if (!in.readExact(scratch.data(), scratch.size())) {
                return ItemResult::EndOfData;
            }
            common::invertBytes(scratch.data(), scratch.size());
            lines.place(scratch.data(), scratch.size());
        }
    } else {
        lines.fill((b & 0x80) != 0 ? 0x00 : 0xFF, size_t(b & 0x7F));
    }
    if (lines.planeRowFull() && !lines.completePlaneRow()) {
        return ItemResult::WriteError;
    }
    return ItemResult::Placed;
}

Status importLines(ByteReader& in, File& out, const GemLayout& layout)
{
    BitmapHeader h;
    Status s = common::setupHeader(h, layout.width, layout.height, layout.planes);
    if (!common::ok(s)) {
        return s;
    }
    common::defaultColourTable(layout.planes == 1 ? 2 : 16, h.colourTable);
    s = common::writeHeader(out, h);
    if (!common::ok(s)) {
        return s;
    }
    common::RowSink sink(out, h);
    LineAssembler lines(sink, layout, h);
    std::vector<uint8_t> scratch;
    ItemResult result = ItemResult::Placed;
    while (result == ItemResult::Placed && !lines.full()) {
        result = decodeItem(in, lines, scratch, layout.patternLength);
    }
    const bool inMemory = h.imageSize < kMemoryImageLimit;
    if (result == ItemResult::WriteError || !lines.finishPartialLine(inMemory)) {
        return Status::OutputWriteError;
    }
    if (in.error()) {
        return Status::InputReadError;
    }
    return sink.finish(inMemory ? 0xFF : 0x00) ? Status::Ok : Status::OutputWriteError;
}

} // namespace

Status importGem(const char* source, const char* interchange)
{
    File in, out;
    if (Status opened = common::openHandles(in, source, out, interchange); !common::ok(opened)) {
        return opened;
    }
    ByteReader reader(in);
    GemLayout layout{};
    Status s = readLayout(reader, layout);
    if (!common::ok(s)) {
        return s;
    }
    return importLines(reader, out, layout);
}

namespace {

// ---- export ---------------------------------------------------------------

// Codes one-bit rows (interchange bytes, 1 = no ink) with solid runs of
// 0x00 and 0xFF bytes, two-byte pattern runs and bit strings. Counts are
// split at the largest value their byte holds.
class RowCoder {
  public:
    explicit RowCoder(std::vector<uint8_t>& out) : out_(out) {}

    void code(const uint8_t* row, size_t n)
    {
        runValue_ = row[0];
        runLength_ = 0;
        literal_.clear();
        candidate_[0] = row[0];
        collected_ = 1;
        repeats_ = 0;
        match_ = 0;
        for (size_t i = 1; i < n; ++i) {
            const uint8_t b = row[i];
            if (isSolid(b) && b == row[i - 1]) {
                if (++runLength_ == kMaxSolidRun) {
                    flushRun();
                }
            } else if (isSolid(b)) {
                flushRun();
                runValue_ = b;
                runLength_ = 1;
                flushCandidate();
            } else {
                flushRun();
                addToCandidate(b);
            }
        }
        finishRow();
    }

  private:
    static bool isSolid(uint8_t b) { return b == 0x00 || b == 0xFF; }

    void flushRun()
    {
        if (runLength_ > 0) {
            out_.push_back(uint8_t(runLength_ | (runValue_ == 0x00 ? 0x80 : 0x00)));
            runLength_ = 0;
        }
    }
    void appendLiteral(uint8_t b)
    {
        literal_.push_back(b);
        if (literal_.size() == kMaxCount) {
            flushLiteral();
        }
    }
    void flushLiteral()
    {
        if (!literal_.empty()) {
            out_.push_back(0x80);
            out_.push_back(uint8_t(literal_.size()));
            for (uint8_t b : literal_) {
                out_.push_back(uint8_t(~b));
            }
            literal_.clear();
        }
    }
    void writePattern()
    {
        out_.insert(out_.end(),
                    {uint8_t(0x00), uint8_t(repeats_), uint8_t(~candidate_[0]), uint8_t(~candidate_[1])});
    }
    void writeSingle(uint8_t b) { out_.insert(out_.end(), {uint8_t(0x80), uint8_t(0x01), uint8_t(~b)}); }
    void restart(size_t collected)
    {
        collected_ = collected;
        repeats_ = 0;
        match_ = 0;
    }

    // A solid byte that differs from the one before ends the candidate.
    void flushCandidate()
    {
        if (repeats_ >= 2) {
            flushLiteral();
            writePattern();
            if (match_ == 1) {
                writeSingle(candidate_[0]);
            }
        } else {
            if (repeats_ == 1) {
                appendLiteral(candidate_[0]);
                appendLiteral(candidate_[1]);
                if (match_ == 1) {
                    appendLiteral(candidate_[0]);
                }
            } else if (collected_ == 1) {
                appendLiteral(candidate_[0]);
            }
            flushLiteral();
        }
        restart(0);
    }

    void addToCandidate(uint8_t b)
    {
        if (repeats_ == 0) {
            candidate_[collected_++] = b;
            if (collected_ == 2) {
                repeats_ = 1;
                match_ = 0;
            }
        } else if (b == candidate_[match_]) {
            if (++match_ == 2) {
                match_ = 0;
                if (++repeats_ == kMaxCount) {
                    flushLiteral();
                    writePattern();
                    restart(0);
                }
            }
        } else if (repeats_ == 1) {
            appendLiteral(candidate_[0]);
            if (match_ == 1) {
                appendLiteral(candidate_[1]);
                candidate_[1] = b;
            } else {
                candidate_[0] = candidate_[1];
                candidate_[1] = b;
            }
            match_ = 0;
        } else {
            flushLiteral();
            writePattern();
            if (match_ == 1) {
                candidate_[1] = b;
                repeats_ = 1;
                match_ = 0;
            } else {
                candidate_[0] = b;
                restart(1);
            }
        }
    }

    void finishRow()
    {
        bool dropped = false;
        if (!literal_.empty()) {
            if (repeats_ == 1) {
                appendLiteral(candidate_[0]);
                appendLiteral(candidate_[1]);
                dropped = true;
            }
            flushLiteral();
        }
        if (!dropped && repeats_ >= 1) {
            writePattern();
        }
        if ((repeats_ >= 1 && match_ == 1) || (repeats_ == 0 && collected_ == 1)) {
            writeSingle(candidate_[0]);
        }
        flushRun();
    }

    std::vector<uint8_t>& out_;
    uint8_t runValue_ = 0;
    size_t runLength_ = 0;
    std::vector<uint8_t> literal_;
    uint8_t candidate_[2] = {};
    size_t collected_ = 0; // bytes of the candidate while repeats_ is 0
    size_t repeats_ = 0;
    size_t match_ = 0;
};

void writeGemHeader(ByteWriter& out, unsigned planes, uint32_t lineWidth, uint32_t height)
{
    for (uint32_t word : {1u, uint32_t(kHeaderWords), planes, 2u, lineWidth, height, lineWidth, height}) {
        out.be16(uint16_t(word));
    }
}

// Interchange row r, top first, with the pixels past the width set to no
// ink (1-bit rows normalised to 1 = white first).
bool sourceRow(common::RowSource& rows, const BitmapHeader& h, uint32_t r, bool invert, uint8_t* out)
{
    const uint8_t* src = rows.row(r);
    if (src == nullptr) {
        return false;
    }
    std::memcpy(out, src, h.rowStride);
    if (h.bitsPerPixel == 1) {
        if (invert) {
            common::invertBytes(out, h.rowStride);
        }
        common::whitenPadding(out, h.rowStride, uint32_t(h.width), 1, 1);
    } else {
        common::whitenPadding(out, h.rowStride, uint32_t(h.width), 4, 15);
    }
    return true;
}

// One-plane lines; runs of identical lines (up to 255) share one coding
// behind a vertical replication marker.
Status exportOnePlane(common::RowSource& rows, const BitmapHeader& h, ByteWriter& out)
{
    const bool invert = common::monoNeedsInvert(h.colourTable);
    const uint32_t height = uint32_t(h.height);
    std::vector<uint8_t> current(h.rowStride);
    std::vector<uint8_t> next(h.rowStride);
    std::vector<uint8_t> coded;
    RowCoder coder(coded);
    if (!sourceRow(rows, h, 0, invert, current.data())) {
        return Status::InputReadError;
    }
    uint32_t r = 0;
    while (r < height) {
        uint32_t group = 1;
        bool haveNext = false;
        while (r + group < height) {
            if (!sourceRow(rows, h, r + group, invert, next.data())) {
                return Status::InputReadError;
            }
            haveNext = true;
            if (next != current || group == kMaxCount) {
                break;
            }
            ++group;
            haveNext = false;
        }
        if (group >= 2) {
            const uint8_t marker[4] = {0x00, 0x00, 0xFF, uint8_t(group)};
            out.write(marker, sizeof marker);
        }
        coded.clear();
        coder.code(current.data(), current.size());
        out.write(coded.data(), coded.size());
        r += group;
        if (haveNext) {
            current.swap(next);
        }
    }
    return Status::Ok;
}

// Four-plane lines, each plane row written as bit strings.
Status exportFourPlanes(common::RowSource& rows, const BitmapHeader& h, uint32_t lineWidth, ByteWriter& out)
{
    const size_t planeBytes = (size_t(lineWidth) + 7) / 8;
    std::vector<uint8_t> pixels(h.rowStride);
    std::vector<uint8_t> planeData(4 * planeBytes);
    uint8_t* planes[4];
    for (unsigned k = 0; k < 4; ++k) {
        planes[k] = planeData.data() + k * planeBytes;
    }
    for (uint32_t r = 0; r < uint32_t(h.height); ++r) {
        if (!sourceRow(rows, h, r, false, pixels.data())) {
            return Status::InputReadError;
        }
        common::splitPlanes(pixels.data(), lineWidth, 4, 4, planes);
        for (unsigned p = 0; p < 4; ++p) {
            uint8_t* plane = planes[kPlaneBit[p]];
            common::invertBytes(plane, planeBytes);
            for (size_t at = 0; at < planeBytes; at += kMaxCount) {
                size_t n = std::min(kMaxCount, planeBytes - at);
                out.put(0x80);
                out.put(uint8_t(n));
                out.write(plane + at, n);
            }
        }
    }
    return Status::Ok;
}

} // namespace

Status exportGem(const char* interchange, const char* destination, FilterOptions*)
{
    File in;
    BitmapHeader h;
    Status s = common::openInterchange(in, interchange, h);
    if (!common::ok(s)) {
        return s;
    }
    if (h.bitsPerPixel > 4) {
        return Status::UnsupportedFormat;
    }
    // The line width is the padded interchange row; the padding is no ink.
    const uint64_t lineWidth = uint64_t(h.rowStride) * 8 / h.bitsPerPixel;
    if (lineWidth > 65535 || uint32_t(h.height) > 65535) {
        return Status::FileTooBig;
    }
    File out;
    if (!out.create(destination)) {
        return Status::OutputOpenError;
    }
    ByteWriter writer(out);
    writeGemHeader(writer, h.bitsPerPixel, uint32_t(lineWidth), uint32_t(h.height));
    common::RowSource rows(in, h);
    s = h.bitsPerPixel == 1 ? exportOnePlane(rows, h, writer)
                            : exportFourPlanes(rows, h, uint32_t(lineWidth), writer);
    if (!common::ok(s)) {
        return s;
    }
    return writer.flush() ? Status::Ok : Status::OutputWriteError;
}

} // namespace pixfilt
