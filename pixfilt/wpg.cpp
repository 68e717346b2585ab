// WordPerfect graphics (WPG version 1), the bitmap subset.
//
// Little-endian throughout. A 16-byte file header, then records of one type
// byte, a length and the data. The length is one byte 0x00-0xFE; or 0xFF and
// a word w (bit 15 clear): w; or 0xFF, a word w1 with bit 15 set and a word
// w2: (w1 & 0x7FFF) * 65536 + w2.
//
//   file header  0  4  FF 'W' 'P' 'C'      8  1  product type 1
//                4  4  first record (16)   9  1  file type 0x16
//               10  1  major version 1    11  1  minor version 0
//               12  2  encryption key 0   14  2  reserved 0
//   0x0F start        version 1, flags 0, width and height in 1/1200 inch
//   0x0E colour map   first index, entry count (16-bit), then R, G, B each
//   0x12 attributes   skipped
//   0x0B bitmap       width, height, depth (1, 4, 8), x and y resolution
//                     (16-bit each), then run-length coded rows
//   0x10 end          no data
//
// Rows run top to bottom, ((width * depth + 7) / 8) bytes each, unpadded,
// pixels from the most significant bit. Packets: 0x80 + n (n 1..127) and v:
// v repeated n times; 0x80 and c: 0xFF repeated c times; n (1..127) and n
// bytes: literal; 0x00 and c: the previous row repeated c more times.
//
// Import reads the start record as 8 bytes at offset 16, then an optional
// colour map, an optional attribute record and the bitmap; anything else
// there is refused. Only the bitmap record's own bytes are decoded, as one
// stream cut into rows, and decoding stops after `height` rows. Without a
// colour map a 1-bit image reads 1 as black (its bytes are inverted against
// the black-and-white default table); 4- and 8-bit values index the default
// table unchanged. A colour map is placed from its first index over the
// default table of the depth.
#include <algorithm>
#include <cstring>
#include <vector>

#include "common/bitmap.h"
#include "common/limits.h"
#include "common/palette.h"
#include "common/rows.h"
#include "pixfilt/codecs.h"

namespace pixfilt {

using common::BitmapHeader;
using common::ByteReader;
using common::File;

namespace {

constexpr uint8_t kStartRecord = 0x0F;
constexpr uint8_t kColourMapRecord = 0x0E;
constexpr uint8_t kAttributesRecord = 0x12;
constexpr uint8_t kBitmapRecord = 0x0B;
constexpr uint8_t kEndRecord = 0x10;
constexpr uint32_t kBitmapFieldsSize = 10; // width, height, depth, resolutions

const uint8_t kFileHeader[16] = {0xFF, 'W', 'P', 'C', 16, 0, 0, 0, 1, 0x16, 1, 0, 0, 0, 0, 0};

// Reads a record length in any of its three forms.
bool readLength(ByteReader& in, uint32_t& length)
{
    uint8_t first;
    if (!in.u8(first)) {
        return false;
    }
    if (first != 0xFF) {
        length = first;
        return true;
    }
    uint16_t w1;
    if (!in.le16(w1)) {
        return false;
    }
    if ((w1 & 0x8000) == 0) {
        length = w1;
        return true;
    }
    uint16_t w2;
    if (!in.le16(w2)) {
        return false;
    }
    length = (uint32_t(w1 & 0x7FFF) << 16) | w2;
    return true;
}

struct ColourMap {
    bool seen = false;
    uint16_t first = 0;
    uint16_t count = 0; // entries kept, first + count <= 256
    uint8_t rgb[256 * 3] = {};
};

// Reads a colour map whose type byte has been taken; leaves `in` at the
// record's end whatever entries were kept.
common::Status readColourMap(ByteReader& in, ColourMap& map)
{
    uint32_t length;
    if (!readLength(in, length)) {
        return common::Status::InputReadError;
    }
    uint64_t end = in.tell() + uint64_t(length);
    if (end > in.size()) {
        return common::Status::InputReadError;
    }
    uint16_t first, declared;
    if (length < 4 || !in.le16(first) || !in.le16(declared)) {
        return common::Status::CorruptedDataFile;
    }
    uint32_t entries = (length - 4) / 3;
    uint32_t room = first < 256 ? 256u - first : 0u;
    map.seen = true;
    map.first = first;
    map.count = uint16_t(std::min(entries, room));
    if (!in.readExact(map.rgb, size_t(map.count) * 3) || !in.seek(end)) {
        return common::Status::InputReadError;
    }
    return common::Status::Ok;
}

// Skips a record whose type byte has been taken.
common::Status skipRecord(ByteReader& in)
{
    uint32_t length;
    if (!readLength(in, length) || !in.skip(length)) {
        return common::Status::InputReadError;
    }
    return common::Status::Ok;
}

// The colour table: the default table of the depth, overlaid by the map.
void buildColourTable(BitmapHeader& h, const ColourMap& map)
{
    unsigned size = 1u << h.bitsPerPixel;
    common::defaultColourTable(size, h.colourTable);
    for (unsigned i = 0; i < map.count && map.first + i < size; ++i) {
        const uint8_t* c = map.rgb + i * 3;
        common::setEntry(h, map.first + i, c[0], c[1], c[2]);
    }
}

// Packet decoder over the bitmap record's data: a byte stream that fills
// rows of rowBytes and hands each finished row to the sink.
struct RowDecoder {
    ByteReader& in;
    uint64_t dataLeft;
    common::RowSink& sink;
    uint32_t height;
    bool invert;
    std::vector<uint8_t> row;
    std::vector<uint8_t> previous;
    size_t filled = 0;
    uint32_t rowsDone = 0;
    bool havePrevious = false;

    int next()
    {
        if (dataLeft == 0) {
            return -1;
        }
        --dataLeft;
        return in.get();
    }
    bool full() const { return rowsDone >= height; }
    bool completeRow()
    {
        if (!sink.put(rowsDone, row.data(), row.size())) {
            return false;
        }
        previous = row;
        havePrevious = true;
        filled = 0;
        ++rowsDone;
        return true;
    }
    bool emit(uint8_t b)
    {
        row[filled++] = invert ? uint8_t(~b) : b;
        return filled < row.size() || completeRow();
    }
};

// Decodes packets until the data or the image ends. Only write errors fail.
common::Status decodeRows(RowDecoder& d)
{
    while (!d.full()) {
        int op = d.next();
        int arg = op < 0 ? -1 : d.next();
        if (arg < 0) {
            break;
        }
        bool written = true;
        if (op == 0x00) {
            // A repeat needs a finished row to copy, and is only meaningful
            // at a row boundary; otherwise it is ignored.
            if (d.havePrevious && d.filled == 0) {
                for (int c = 0; c < arg && !d.full() && written; ++c) {
                    d.row = d.previous;
                    written = d.completeRow();
                }
            }
        } else if (op == 0x80) {
            for (int c = 0; c < arg && !d.full() && written; ++c) {
                written = d.emit(0xFF);
            }
        } else if (op > 0x80) {
            for (int c = 0; c < op - 0x80 && !d.full() && written; ++c) {
                written = d.emit(uint8_t(arg));
            }
        } else {
            written = d.emit(uint8_t(arg));
            for (int c = 1; c < op && !d.full() && written; ++c) {
                int b = d.next();
                if (b < 0) {
                    break;
                }
                written = d.emit(uint8_t(b));
            }
        }
        if (!written) {
            return common::Status::OutputWriteError;
        }
    }
    return common::Status::Ok;
}

// Reads the records before the bitmap and the bitmap's fields; leaves `in`
// at the first data byte and sets the data length.
common::Status readUpToBitmap(ByteReader& in, ColourMap& map, BitmapHeader& h, uint64_t& dataLength)
{
    uint8_t head[24];
    if (!in.readExact(head, sizeof head)) {
        return common::Status::InputReadError;
    }
    uint8_t type;
    if (!in.u8(type)) {
        return common::Status::InputReadError;
    }
    if (type == kColourMapRecord) {
        common::Status s = readColourMap(in, map);
        if (!common::ok(s) || !in.u8(type)) {
            return common::ok(s) ? common::Status::InputReadError : s;
        }
    }
    if (type == kAttributesRecord) {
        common::Status s = skipRecord(in);
        if (!common::ok(s) || !in.u8(type)) {
            return common::ok(s) ? common::Status::InputReadError : s;
        }
    }
    if (type != kBitmapRecord) {
        return common::Status::UnsupportedFormat;
    }
    uint32_t length;
    uint16_t width, height, depth, xres, yres;
    if (!readLength(in, length) || uint64_t(length) > in.remaining()) {
        return common::Status::InputReadError;
    }
    if (length < kBitmapFieldsSize || !in.le16(width) || !in.le16(height) || !in.le16(depth) ||
        !in.le16(xres) || !in.le16(yres)) {
        return common::Status::CorruptedDataFile;
    }
    if (depth != 1 && depth != 4 && depth != 8) {
        return common::Status::UnsupportedFormat;
    }
    if (width == 0 || height == 0) {
        return common::Status::CorruptedDataFile;
    }
    dataLength = length - kBitmapFieldsSize;
    return common::setupHeader(h, width, height, depth);
}

// ---- export -------------------------------------------------------------

// Encodes one row into packets that end at the row's end.
void encodeRow(const uint8_t* row, size_t n, bool invert, std::vector<uint8_t>& out)
{
    auto value = [&](size_t i) { return invert ? uint8_t(~row[i]) : row[i]; };
    size_t i = 0;
    while (i < n) {
        size_t run = 1;
        while (i + run < n && row[i + run] == row[i] && run < 127) {
            ++run;
        }
        if (run >= 4) {
            out.push_back(uint8_t(0x80 + run));
            out.push_back(value(i));
            i += run;
            continue;
        }
        // A literal stops before four equal bytes, which code as a run.
        size_t length = run;
        while (length < 127 && i + length < n) {
            size_t j = i + length;
            if (j + 3 < n && row[j] == row[j + 1] && row[j] == row[j + 2] && row[j] == row[j + 3]) {
                break;
            }
            ++length;
        }
        out.push_back(uint8_t(length));
        for (size_t k = 0; k < length; ++k) {
            out.push_back(value(i + k));
        }
        i += length;
    }
}

void putLE16(std::vector<uint8_t>& v, uint16_t x)
{
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}

// File header, start record and colour map.
std::vector<uint8_t> prologue(const BitmapHeader& h, bool invert)
{
    std::vector<uint8_t> v(kFileHeader, kFileHeader + sizeof kFileHeader);
    v.insert(v.end(), {kStartRecord, 6, 1, 0});
    // WPG units are 1/1200 inch; the field is 16 bits.
    putLE16(v, uint16_t(std::min<uint32_t>(uint32_t(h.width) * 4, 0xFFFF)));
    putLE16(v, uint16_t(std::min<uint32_t>(uint32_t(h.height) * 4, 0xFFFF)));
    // The map holds the entries a pixel can name (a table may carry more).
    uint32_t count = std::min<uint32_t>(h.colourCount, h.bitsPerPixel < 24 ? 1u << h.bitsPerPixel : 0u);
    uint32_t length = 4 + 3 * count;
    v.push_back(kColourMapRecord);
    if (length < 0xFF) {
        v.push_back(uint8_t(length));
    } else {
        v.push_back(0xFF);
        putLE16(v, uint16_t(length));
    }
    putLE16(v, 0);
    putLE16(v, uint16_t(count));
    for (uint32_t i = 0; i < count; ++i) {
        unsigned e = invert ? (i ^ 1u) : i;
        v.insert(v.end(), {common::entryRed(h, e), common::entryGreen(h, e), common::entryBlue(h, e)});
    }
    return v;
}

// The bitmap record's type, long-form length and fields.
void bitmapRecordHead(const BitmapHeader& h, uint32_t encoded, uint8_t out[16])
{
    uint32_t length = kBitmapFieldsSize + encoded;
    out[0] = kBitmapRecord;
    out[1] = 0xFF;
    common::storeLE16(out + 2, uint16_t(0x8000 | (length >> 16)));
    common::storeLE16(out + 4, uint16_t(length));
    common::storeLE16(out + 6, uint16_t(h.width));
    common::storeLE16(out + 8, uint16_t(h.height));
    common::storeLE16(out + 10, h.bitsPerPixel);
    common::storeLE16(out + 12, uint16_t(h.width));
    common::storeLE16(out + 14, uint16_t(h.height));
}

// Streams the encoded rows after a 16-byte gap, then fills the gap with the
// bitmap record's head once the length is known.
common::Status writeBitmapRecord(File& in, File& out, const BitmapHeader& h, bool invert, uint64_t recordAt)
{
    common::RowSource rows(in, h);
    common::ByteWriter writer(out);
    if (!writer.seek(recordAt + 16)) {
        return common::Status::OutputWriteError;
    }
    std::vector<uint8_t> packets;
    uint64_t encoded = 0;
    for (uint32_t r = 0; r < uint32_t(h.height); ++r) {
        const uint8_t* row = rows.row(r);
        if (row == nullptr) {
            return common::Status::InputReadError;
        }
        packets.clear();
        encodeRow(row, h.rowBytes, invert, packets);
        writer.write(packets.data(), packets.size());
        encoded += packets.size();
        if (encoded + kBitmapFieldsSize > 0x7FFFFFFF) {
            return common::Status::FileTooBig; // beyond the 31-bit long length
        }
    }
    writer.put(kEndRecord);
    writer.put(0);
    uint8_t head[16];
    bitmapRecordHead(h, uint32_t(encoded), head);
    if (!writer.flush() || !out.writeAllAt(head, sizeof head, recordAt)) {
        return common::Status::OutputWriteError;
    }
    return common::Status::Ok;
}

} // namespace

Status importWpg(const char* source, const char* interchange)
{
    File in, out;
    if (Status opened = common::openHandles(in, source, out, interchange); !common::ok(opened)) {
        return opened;
    }
    ByteReader reader(in);
    ColourMap map;
    BitmapHeader h;
    uint64_t dataLength = 0;
    Status s = readUpToBitmap(reader, map, h, dataLength);
    if (!common::ok(s)) {
        return s;
    }
    buildColourTable(h, map);
    s = common::writeHeader(out, h);
    if (!common::ok(s)) {
        return s;
    }
    common::RowSink sink(out, h);
    RowDecoder decoder{reader, dataLength, sink, uint32_t(h.height), !map.seen && h.bitsPerPixel == 1,
                       {},     {}};
    decoder.row.assign(h.rowBytes, 0);
    s = decodeRows(decoder);
    if (!common::ok(s)) {
        return s;
    }
    // Rows the data did not reach are index 0.
    return sink.finish(0) ? Status::Ok : Status::OutputWriteError;
}

Status exportWpg(const char* interchange, const char* destination, FilterOptions*)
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
    bool invert = h.bitsPerPixel == 1 && common::entryRed(h, 0) == 255;
    std::vector<uint8_t> head = prologue(h, invert);
    if (!out.writeAll(head.data(), head.size())) {
        return Status::OutputWriteError;
    }
    return writeBitmapRecord(in, out, h, invert, head.size());
}

} // namespace pixfilt
