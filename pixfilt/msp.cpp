// Microsoft Paint pictures, monochrome, bit 1 = white.
//
// Header, 32 bytes, sixteen little-endian 16-bit words:
//   0, 1    key: "DanM" (version 1) or "LinS" (version 2)
//   2, 3    width, height
//   4..11   aspect and printer fields
//   12      checksum: XOR of words 0..11 (not checked when reading)
//   13..15  padding
// Version 1 body: height rows, top first, of (width + 7) / 8 bytes.
// Version 2 body: a row map of height 16-bit lengths (coded bytes per
//   row), then the coded rows, top first. A record is n (1..255) followed
//   by n literal bytes, or 0, a count c and a value (c copies). A row of
//   map length 0 is white.
//
// Source: Microsoft Paint file format notes (Windows 1.x/2.x), as collected
// in the Encyclopedia of Graphics File Formats.
//
// The rows we write hold (header width) / 8 bytes, the header width being
// the image width rounded up to 16 pixels; the pixels past the image width
// are white.
#include <algorithm>
#include <cstring>
#include <vector>

#include "common/bitmap.h"
#include "common/bytes.h"
#include "common/limits.h"
#include "common/rows.h"
#include "pixfilt/codecs.h"

namespace pixfilt {

using common::BitmapHeader;
using common::ByteReader;
using common::ByteWriter;
using common::File;

namespace {

constexpr size_t kHeaderSize = 32;
constexpr uint8_t kKeyVersion1[4] = {0x44, 0x61, 0x6E, 0x4D}; // "DanM"
constexpr uint8_t kKeyVersion2[4] = {0x4C, 0x69, 0x6E, 0x53}; // "LinS"
constexpr size_t kMaxRecordCount = 255;

// Decodes one version 2 row from exactly its coded bytes. Records that pass
// the row end are cut; the rest of the row is white.
void decodeRow(const uint8_t* coded, size_t codedLength, uint8_t* row, size_t rowLength)
{
    std::memset(row, 0xFF, rowLength);
    size_t in = 0;
    size_t x = 0;
    while (in < codedLength && x < rowLength) {
        uint8_t n = coded[in++];
        if (n != 0) {
            size_t take = std::min<size_t>({n, codedLength - in, rowLength - x});
            std::memcpy(row + x, coded + in, take);
            in += n;
            x += take;
        } else {
            if (codedLength - in < 2) {
                break;
            }
            size_t count = std::min<size_t>(coded[in], rowLength - x);
            std::memset(row + x, coded[in + 1], count);
            in += 2;
            x += count;
        }
    }
}

// Reads the row map and checks that the file holds every coded row.
Status readRowMap(ByteReader& in, uint32_t height, std::vector<uint8_t>& map)
{
    map.resize(size_t(height) * 2);
    if (in.remaining() < map.size() || !in.readExact(map.data(), map.size())) {
        return Status::InputReadError;
    }
    uint64_t coded = 0;
    for (uint32_t r = 0; r < height; ++r) {
        coded += common::loadLE16(map.data() + 2 * r);
    }
    return coded <= in.remaining() ? Status::Ok : Status::InputReadError;
}

Status importVersion2(ByteReader& in, common::RowSink& sink, const std::vector<uint8_t>& map,
                      size_t rowLength, size_t stride)
{
    const uint32_t height = uint32_t(map.size() / 2);
    std::vector<uint8_t> coded(65535);
    std::vector<uint8_t> row(std::max(rowLength, stride), 0xFF);
    for (uint32_t r = 0; r < height; ++r) {
        size_t length = common::loadLE16(map.data() + 2 * r);
        if (!in.readExact(coded.data(), length)) {
            return Status::InputReadError;
        }
        decodeRow(coded.data(), length, row.data(), rowLength);
        if (!sink.put(r, row.data(), stride)) {
            return Status::OutputWriteError;
        }
    }
    return Status::Ok;
}

// Version 1 rows hold (header width + 7) / 8 bytes. Files written by the
// first release of this system hold one byte less per row (the image width
// rounded up to 8, with the header width rounded up to 16); they are known
// by a body that divides into rows of exactly that length.
size_t version1RowLength(uint64_t fileSize, uint32_t headerWidth, uint32_t height)
{
    size_t rowLength = (size_t(headerWidth) + 7) / 8;
    uint64_t body = fileSize > kHeaderSize ? fileSize - kHeaderSize : 0;
    if (headerWidth % 16 == 0 && rowLength > 1 && body % height == 0 && body / height == rowLength - 1) {
        return rowLength - 1;
    }
    return rowLength;
}

Status importVersion1(ByteReader& in, common::RowSink& sink, uint32_t height, size_t rowLength, size_t stride)
{
    std::vector<uint8_t> row(std::max(rowLength, stride), 0xFF);
    for (uint32_t r = 0; r < height; ++r) {
        if (!in.readExact(row.data(), rowLength)) {
            return Status::InputReadError;
        }
        if (!sink.put(r, row.data(), stride)) {
            return Status::OutputWriteError;
        }
    }
    return Status::Ok;
}

Status importBody(ByteReader& in, File& out, const uint8_t* header)
{
    const bool version1 = std::memcmp(header, kKeyVersion1, 4) == 0;
    const bool version2 = std::memcmp(header, kKeyVersion2, 4) == 0;
    const uint32_t width = common::loadLE16(header + 4);
    const uint32_t height = common::loadLE16(header + 6);
    if (width == 0 || height == 0) {
        return Status::CorruptedImage;
    }
    if (!version1 && !version2) {
        return Status::UnsupportedFormat;
    }
    BitmapHeader h;
    Status s = common::setupHeader(h, width, height, 1);
    if (!common::ok(s)) {
        return s;
    }
    // The file must hold the rows it declares before anything is made for
    // them.
    std::vector<uint8_t> map;
    const size_t version1Length = version1RowLength(in.size(), width, height);
    s = version2
            ? readRowMap(in, height, map)
            : (in.remaining() >= uint64_t(version1Length) * height ? Status::Ok : Status::InputReadError);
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
    s = version2 ? importVersion2(in, sink, map, (width + 7) / 8, h.rowStride)
                 : importVersion1(in, sink, height, version1Length, h.rowStride);
    if (!common::ok(s)) {
        return s;
    }
    return sink.finish(0xFF) ? Status::Ok : Status::OutputWriteError;
}

// Run-length coder of version 2 rows. A byte equal to the one before it
// takes that byte out of the literal and starts a run; records are split at
// 255 bytes, the largest count a byte holds.
class RowCoder {
  public:
    explicit RowCoder(std::vector<uint8_t>& out) : out_(out) {}

    void code(const uint8_t* row, size_t n)
    {
        written_ = false;
        literal_.assign(1, row[0]);
        run_ = 0;
        uint8_t previous = row[0];
        for (size_t i = 1; i < n; ++i) {
            uint8_t b = row[i];
            if (b == previous) {
                if (run_ == 0 && !literal_.empty()) {
                    literal_.pop_back();
                    flushLiteral();
                    run_ = 1;
                }
                if (++run_ == kMaxRecordCount) {
                    flushRun(b);
                }
            } else {
                flushRun(previous);
                literal_.push_back(b);
                if (literal_.size() == kMaxRecordCount) {
                    flushLiteral();
                }
            }
            previous = b;
        }
        // A row that is one white run is stored as no bytes at all.
        if (!written_ && literal_.empty() && run_ == n && previous == 0xFF) {
            return;
        }
        flushRun(previous);
        flushLiteral();
    }

  private:
    void flushRun(uint8_t value)
    {
        if (run_ > 0) {
            out_.insert(out_.end(), {uint8_t(0), uint8_t(run_), value});
            run_ = 0;
            written_ = true;
        }
    }
    void flushLiteral()
    {
        if (!literal_.empty()) {
            out_.push_back(uint8_t(literal_.size()));
            out_.insert(out_.end(), literal_.begin(), literal_.end());
            literal_.clear();
            written_ = true;
        }
    }

    std::vector<uint8_t>& out_;
    std::vector<uint8_t> literal_;
    size_t run_ = 0;
    bool written_ = false;
};

void writeHeader(ByteWriter& out, bool version1, uint32_t headerWidth, uint32_t height)
{
    uint16_t words[16] = {};
    const uint8_t* key = version1 ? kKeyVersion1 : kKeyVersion2;
    words[0] = common::loadLE16(key);
    words[1] = common::loadLE16(key + 2);
    words[2] = uint16_t(headerWidth);
    words[3] = uint16_t(height);
    for (int i = 0; i < 12; ++i) {
        words[12] ^= words[i];
    }
    for (uint16_t w : words) {
        out.le16(w);
    }
}

// Interchange row r as an MS-Paint row: 1-bit, 1 = white, white past the
// image width.
bool paintRow(common::RowSource& rows, const BitmapHeader& h, uint32_t r, uint8_t* out, size_t length)
{
    const uint8_t* src = rows.row(r);
    if (src == nullptr) {
        return false;
    }
    common::monoRow(src, h.rowStride, out, length, uint32_t(h.width), h, common::kSeparateLuminance);
    return true;
}

} // namespace

Status importMsp(const char* source, const char* interchange)
{
    File in, out;
    if (Status opened = common::openHandles(in, source, out, interchange); !common::ok(opened)) {
        return opened;
    }
    ByteReader reader(in);
    uint8_t header[kHeaderSize];
    if (!reader.readExact(header, sizeof header)) {
        return Status::InputReadError;
    }
    return importBody(reader, out, header);
}

Status exportMsp(const char* interchange, const char* destination, FilterOptions* options)
{
    File in;
    BitmapHeader h;
    Status s = common::openInterchange(in, interchange, h);
    if (!common::ok(s)) {
        return s;
    }
    const uint32_t headerWidth = (uint32_t(h.width) + 15) / 16 * 16;
    if (headerWidth > 65520 || uint32_t(h.height) > 65535) {
        return Status::FileTooBig;
    }
    File out;
    if (!out.create(destination)) {
        return Status::OutputOpenError;
    }
    const bool version1 = options != nullptr && (options->formatOption & 1) != 0;
    const uint32_t height = uint32_t(h.height);
    const size_t rowLength = headerWidth / 8;
    ByteWriter writer(out);
    writeHeader(writer, version1, headerWidth, height);
    std::vector<uint8_t> map;
    if (!version1) {
        map.resize(size_t(height) * 2);
        writer.write(map.data(), map.size());
    }
    common::RowSource rows(in, h);
    std::vector<uint8_t> row(rowLength);
    std::vector<uint8_t> coded;
    RowCoder coder(coded);
    for (uint32_t r = 0; r < height; ++r) {
        if (!paintRow(rows, h, r, row.data(), rowLength)) {
            return Status::InputReadError;
        }
        if (version1) {
            writer.write(row.data(), rowLength);
            continue;
        }
        coded.clear();
        coder.code(row.data(), rowLength);
        common::storeLE16(map.data() + 2 * r, uint16_t(coded.size()));
        if (!coded.empty()) {
            writer.write(coded.data(), coded.size());
        }
    }
    if (!version1) {
        if (!writer.seek(kHeaderSize)) {
            return Status::OutputWriteError;
        }
        writer.write(map.data(), map.size());
    }
    return writer.flush() ? Status::Ok : Status::OutputWriteError;
}

} // namespace pixfilt
