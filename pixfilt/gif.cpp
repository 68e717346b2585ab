// GIF (CompuServe Graphics Interchange Format) import and export.
//
// Layout (little-endian), "GIF89a Specification", CompuServe 1990:
//   signature        6  "GIF87a" or "GIF89a" (case is not checked)
//   logical screen   width (2), height (2), packed (1): bit 7 global table,
//                    bits 4-6 colour resolution, bits 0-2 size s (2^(s+1)
//                    entries); background index (1); aspect (1)
//   global table     2^(s+1) triples of red, green, blue, when bit 7 is set
//   then blocks, each introduced by one byte:
//   0x21 extension   label (1), sub-blocks (count 1-255, bytes), count 0
//   0x2C image       left (2), top (2), width (2), height (2), packed (1):
//                    bit 7 local table, bit 6 interlaced, bits 0-2 size;
//                    local table; LZW minimum code size n (1); sub-blocks
//                    of codes, least significant bit first; count 0
//   0x3B trailer
//
// LZW: clear code 2^n, end code 2^n + 1, first free code 2^n + 2; codes
// start at n + 1 bits and grow to 12 bits when the next free code reaches
// 2^(code size). Interlaced rows come in four passes: rows 0, 8, 16 ...,
// then 4, 12 ..., then 2, 6 ..., then 1, 3 ....
//
// Import reads the first image only. Its colour table is the local one when
// present, else the global one, else the default table of the image depth.
// Two-colour images become black and white (1 = white). Export writes
// GIF87a with one image, a global table and no extensions.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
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

constexpr unsigned kMaxCodeBits = 12;
constexpr unsigned kTableSize = 1u << kMaxCodeBits; // 4096 codes
constexpr uint8_t kExtensionIntroducer = 0x21;
constexpr uint8_t kImageSeparator = 0x2C;
constexpr uint8_t kTrailer = 0x3B;
constexpr unsigned kExportBlockBytes = 254;

constexpr uint32_t kPassStart[4] = {0, 4, 2, 1};
constexpr uint32_t kPassStep[4] = {8, 8, 4, 2};

void reportProgress(const FilterOptions* options, uint16_t total, uint16_t done, const char* text)
{
    if (options != nullptr && options->progressProc != nullptr) {
        options->progressProc(total, done, text);
    }
}

// ---- import: blocks and tables --------------------------------------------

struct ColourTable {
    unsigned bits = 0; // 0: none
    uint8_t rgb[256 * 3] = {};
};

struct ImageDescriptor {
    uint32_t width = 0;
    uint32_t height = 0;
    bool interlaced = false;
};

// Reads a table of 2^bits triples. False when the file ends inside it.
bool readColourTable(ByteReader& in, unsigned bits, ColourTable& table)
{
    table.bits = bits;
    return in.readExact(table.rgb, (size_t(1) << bits) * 3);
}

// Skips an extension after its introducer: the label and the sub-blocks up
// to the zero count. False when the file ends first.
bool skipExtension(ByteReader& in)
{
    uint8_t label = 0;
    if (!in.u8(label)) {
        return false;
    }
    for (;;) {
        uint8_t count = 0;
        if (!in.u8(count)) {
            return false;
        }
        if (count == 0) {
            return true;
        }
        if (!in.skip(count)) {
            return false;
        }
    }
}

// Reads signature, logical screen and global table, then walks the blocks
// up to the first image descriptor. 6 when the file ends before it.
Status findFirstImage(ByteReader& in, ColourTable& global)
{
    char signature[6];
    if (!in.readExact(signature, sizeof signature)) {
        return Status::InputReadError;
    }
    std::string_view sig(signature, sizeof signature);
    if (!common::equalsIgnoreCase(sig, "GIF87a") && !common::equalsIgnoreCase(sig, "GIF89a")) {
        return Status::NotGif;
    }
    uint8_t screen[7];
    if (!in.readExact(screen, sizeof screen)) {
        return Status::EndOfFile;
    }
    if ((screen[4] & 0x80) != 0 && !readColourTable(in, (screen[4] & 7u) + 1, global)) {
        return Status::EndOfFile;
    }
    for (;;) {
        int introducer = in.get();
        if (introducer < 0) {
            return Status::EndOfFile;
        }
        if (introducer == kImageSeparator) {
            return Status::Ok;
        }
        if (introducer == kExtensionIntroducer && !skipExtension(in)) {
            return Status::EndOfFile;
        }
        // The trailer and stray bytes are passed over: some writers put
        // blocks after a trailer, and the image is all that is wanted.
    }
}

Status readImageDescriptor(ByteReader& in, ImageDescriptor& image, ColourTable& local)
{
    uint8_t d[9];
    if (!in.readExact(d, sizeof d)) {
        return Status::EndOfFile;
    }
    image.width = common::loadLE16(d + 4);
    image.height = common::loadLE16(d + 6);
    image.interlaced = (d[8] & 0x40) != 0;
    if ((d[8] & 0x80) != 0 && !readColourTable(in, (d[8] & 7u) + 1, local)) {
        return Status::EndOfFile;
    }
    if (image.width == 0 || image.height == 0 || image.width > common::kMaxWidth ||
        image.height > common::kMaxHeight) {
        return Status::UnsupportedFormat;
    }
    return Status::Ok;
}

// Interchange depth from the bits a pixel value can need: the table's, or
// the code size's when it is larger (a 2-colour table coded with the
// smallest code size 2 stays 1-bit).
unsigned interchangeBitsFor(unsigned tableBits, unsigned minCodeSize)
{
    unsigned codeBits = (minCodeSize == 2 && tableBits == 1) ? 1 : minCodeSize;
    unsigned valueBits = std::max(tableBits, codeBits);
    return valueBits == 1 ? 1 : valueBits <= 4 ? 4 : 8;
}

// Fills the interchange colour table. Returns whether the pixel bits of a
// black-and-white image must be inverted to keep the picture's look.
bool fillColourTable(const ColourTable& table, BitmapHeader& h)
{
    if (table.bits == 0) {
        common::defaultColourTable(h.colourCount, h.colourTable);
        return false;
    }
    if (h.bitsPerPixel == 1) {
        common::defaultColourTable(2, h.colourTable);
        const uint8_t* c = table.rgb;
        return common::luminance(c[0], c[1], c[2]) > common::luminance(c[3], c[4], c[5]);
    }
    common::rgbToColourTable(table.rgb, 1u << table.bits, h.colourTable);
    return false;
}

// ---- import: LZW decoding --------------------------------------------------

// Reads codes from the image's sub-blocks, least significant bit first.
// The blocks' data is gathered into `data` a batch at a time, so a code
// costs a shift and a mask.
struct CodeReader {
    ByteReader& in;
    std::vector<uint8_t> data = std::vector<uint8_t>(kCodeBatch);
    size_t position = 0;
    size_t size = 0;
    uint64_t bits = 0;
    unsigned bitCount = 0;
    unsigned blockLeft = 0;
    bool ended = false; // zero count, or the file ended

    static constexpr size_t kCodeBatch = 64 * 1024;
};

// The next batch of block data; false when there is none.
bool refillCodes(CodeReader& r)
{
    r.position = 0;
    r.size = 0;
    while (r.size + 255 <= r.data.size() && !r.ended) {
        if (r.blockLeft == 0) {
            int count = r.in.get();
            if (count <= 0) {
                r.ended = true;
                break;
            }
            r.blockLeft = unsigned(count);
        }
        size_t got = r.in.read(r.data.data() + r.size, r.blockLeft);
        r.size += got;
        if (got < r.blockLeft) {
            r.ended = true;
            break;
        }
        r.blockLeft = 0;
    }
    return r.size > 0;
}

// The next code of `size` bits; false when the data has ended.
inline bool readCode(CodeReader& r, unsigned size, unsigned& code)
{
    if (r.bitCount < size) {
        while (r.bitCount <= 56) {
            if (r.position == r.size && !refillCodes(r)) {
                break;
            }
            r.bits |= uint64_t(r.data[r.position++]) << r.bitCount;
            r.bitCount += 8;
        }
        if (r.bitCount < size) {
            return false;
        }
    }
    code = unsigned(r.bits & ((1u << size) - 1));
    r.bits >>= size;
    r.bitCount -= size;
    return true;
}

// Collects decoded pixels into rows and places each row of the image,
// interlaced or not, into the interchange file. Strings are decoded
// straight into `pixels`, one byte per pixel, rows one after another; each
// completed row is written from there.
struct RowAssembler {
    common::RowSink& sink;
    const BitmapHeader& h;
    bool interlaced;
    bool invertMono;
    std::vector<uint8_t> pixels; // rows of `width` bytes, then room for a string
    std::vector<uint8_t> packed; // one interchange row
    size_t rowStart = 0;         // the current row in `pixels`
    size_t end = 0;              // pixels decoded
    uint32_t rowsDone = 0;
    uint32_t pass = 0;
    uint32_t y = 0; // image row of the current row

    bool done() const { return rowsDone >= uint32_t(h.height); }
};

// Rows kept in `pixels` before they move to its start.
constexpr size_t kAssemblerRows = 64;

void packRow(RowAssembler& a, const uint8_t* pixels)
{
    uint32_t width = uint32_t(a.h.width);
    uint8_t* out = a.packed.data();
    std::memset(out, 0, a.packed.size());
    switch (a.h.bitsPerPixel) {
    case 1:
        for (uint32_t x = 0; x < width; ++x) {
            if (pixels[x] != 0) {
                out[x / 8] |= common::kSetMask[x % 8];
            }
        }
        if (a.invertMono) {
            common::invertBytes(out, a.h.rowBytes);
            common::whitenPadding(out, a.packed.size(), width, 1, 0);
        }
        break;
    case 4:
        for (uint32_t x = 0; x < width; x += 2) {
            out[x / 2] = uint8_t((pixels[x] & 0x0F) << 4 | (pixels[x + 1] & 0x0F));
        }
        common::whitenPadding(out, a.packed.size(), width, 4, 0);
        break;
    default:
        std::memcpy(out, pixels, width);
        // Padding repeats the last pixel of the row.
        std::memset(out + width, pixels[width - 1], a.packed.size() - width);
        break;
    }
}

// Writes the row at `pixels` and moves to the next image row by the
// interlace passes; passes that start below the image are skipped.
bool emitRow(RowAssembler& a, const uint8_t* pixels)
{
    const uint32_t width = uint32_t(a.h.width);
    if (a.h.bitsPerPixel == 8 && width == a.h.rowStride) {
        if (!a.sink.put(a.y, pixels, width)) {
            return false;
        }
    } else {
        packRow(a, pixels);
        if (!a.sink.put(a.y, a.packed.data(), a.packed.size())) {
            return false;
        }
    }
    ++a.rowsDone;
    uint32_t height = uint32_t(a.h.height);
    if (!a.interlaced) {
        ++a.y;
        return true;
    }
    a.y += kPassStep[a.pass];
    while (a.y >= height && a.pass < 3) {
        ++a.pass;
        a.y = kPassStart[a.pass];
    }
    return true;
}

// Writes the rows completed since the last call and makes room after the
// decoded pixels for what may come before the next call: the rest of a row
// and the longest string.
bool emitRows(RowAssembler& a)
{
    const size_t width = size_t(a.h.width);
    while (a.end - a.rowStart >= width && !a.done()) {
        if (!emitRow(a, a.pixels.data() + a.rowStart)) {
            return false;
        }
        a.rowStart += width;
    }
    if (a.end + width + kTableSize + 1 > a.pixels.size()) {
        std::memmove(a.pixels.data(), a.pixels.data() + a.rowStart, a.end - a.rowStart);
        a.end -= a.rowStart;
        a.rowStart = 0;
    }
    return true;
}

// The code tables of one decoding; kept off the stack. length[c] is the
// length of code c's string.
struct LzwTables {
    uint16_t prefix[kTableSize];
    uint8_t suffix[kTableSize];
    uint16_t length[kTableSize];
};

struct LzwState {
    unsigned clear;
    unsigned end;
    unsigned size;
    unsigned limit;
    unsigned next;
};

void resetLzw(LzwState& s, unsigned minCodeSize)
{
    s.size = minCodeSize + 1;
    s.limit = 1u << s.size;
    s.next = s.clear + 2;
}

// Writes the string of `code` (a known code) at `out`, last pixel first,
// and answers its first pixel.
inline uint8_t writeString(const LzwTables& t, const LzwState& s, unsigned code, uint8_t* out)
{
    uint8_t* p = out + t.length[code] - 1;
    while (code >= s.clear + 2) {
        *p-- = t.suffix[code];
        code = t.prefix[code];
    }
    *p = uint8_t(code);
    return uint8_t(code);
}

// Decodes the image's codes into rows. 0 at the end code, at the end of the
// data and once every row is placed; 36 for a code beyond the next free one.
Status decodeLzw(CodeReader& reader, unsigned minCodeSize, RowAssembler& rows)
{
    auto tables = std::make_unique<LzwTables>(); // zero-filled
    LzwTables& t = *tables;
    LzwState s{};
    s.clear = 1u << minCodeSize;
    s.end = s.clear + 1;
    resetLzw(s, minCodeSize);
    for (unsigned c = 0; c < s.clear + 2; ++c) {
        t.suffix[c] = uint8_t(c);
        t.length[c] = 1;
    }
    unsigned previous = 0;
    uint8_t first = 0; // the first pixel of the previous string
    bool afterClear = true;
    unsigned code = 0;
    const size_t width = size_t(rows.h.width);
    size_t nextRow = rows.rowStart + width;
    while (!rows.done() && readCode(reader, s.size, code)) {
        if (code == s.end) {
            break;
        }
        if (code == s.clear) {
            resetLzw(s, minCodeSize);
            afterClear = true;
            continue;
        }
        uint8_t* out = rows.pixels.data() + rows.end;
        if (afterClear) {
            // The first code after a clear is a root; one beyond the table is
            // taken as 0.
            previous = code >= s.next ? 0 : code;
            first = uint8_t(previous);
            afterClear = false;
            *out = first;
            rows.end += 1;
        } else {
            if (code > s.next) {
                return Status::CorruptedDataFile;
            }
            size_t n;
            if (code == s.next) {
                // The previous string and its own first pixel.
                n = size_t(t.length[previous]) + 1;
                writeString(t, s, previous, out);
                out[n - 1] = first;
            } else {
                n = t.length[code];
                first = writeString(t, s, code, out);
            }
            if (s.next < s.limit) {
                t.prefix[s.next] = uint16_t(previous);
                t.suffix[s.next] = first;
                t.length[s.next] = uint16_t(t.length[previous] + 1);
                ++s.next;
                if (s.next == s.limit && s.size < kMaxCodeBits) {
                    ++s.size;
                    s.limit <<= 1;
                }
            }
            previous = code;
            rows.end += n;
        }
        if (rows.end >= nextRow) {
            if (!emitRows(rows)) {
                return Status::OutputWriteError;
            }
            nextRow = rows.rowStart + width;
        }
    }
    if (rows.end > rows.rowStart && !rows.done()) {
        // The last, partial row: the pixels never decoded are 0.
        std::memset(rows.pixels.data() + rows.end, 0, rows.rowStart + width - rows.end);
        if (!emitRow(rows, rows.pixels.data() + rows.rowStart)) {
            return Status::OutputWriteError;
        }
    }
    return Status::Ok;
}

// ---- export ----------------------------------------------------------------

// Colour-table size bits of the written file.
unsigned tableBitsFor(const BitmapHeader& h)
{
    if (h.bitsPerPixel == 1) {
        return 1;
    }
    if (h.bitsPerPixel == 4) {
        return 4;
    }
    switch (h.colourCount) {
    case 32:
        return 5;
    case 64:
        return 6;
    case 128:
        return 7;
    default:
        return 8;
    }
}

// The string table as child arrays: children[prefix << minCodeSize | pixel]
// is the code of that string, 0 when unknown (no assigned code is 0). One
// load per pixel and no probing; a reset clears only the entries set since
// the last one, which `assigned` lists by code.
struct StringTable {
    std::vector<uint16_t> children; // kTableSize << minCodeSize entries
    uint32_t assigned[kTableSize];
};

// Codes are packed into `bytes` and cut into sub-blocks a batch at a time.
constexpr size_t kCodeBatchBytes = kExportBlockBytes * 64;

struct LzwEncoder {
    ByteWriter& out;
    uint64_t bits = 0;
    unsigned bitCount = 0;
    uint8_t bytes[kCodeBatchBytes + 16] = {};
    size_t used = 0;
    unsigned clear = 0;
    unsigned end = 0;
    unsigned size = 0;
    unsigned limit = 0;
    unsigned next = 0;
    unsigned minCodeSize = 0;
    StringTable table{};
};

// Writes the whole sub-blocks of the packed bytes (all of them when
// `last`), keeping the rest for the next batch.
void flushBlocks(LzwEncoder& e, bool last)
{
    size_t done = 0;
    while (e.used - done >= kExportBlockBytes || (last && done < e.used)) {
        const size_t n = std::min<size_t>(kExportBlockBytes, e.used - done);
        e.out.put(uint8_t(n));
        e.out.write(e.bytes + done, n);
        done += n;
    }
    std::memmove(e.bytes, e.bytes + done, e.used - done);
    e.used -= done;
}

inline void putCode(LzwEncoder& e, unsigned code)
{
    e.bits |= uint64_t(code) << e.bitCount;
    e.bitCount += e.size;
    if (e.bitCount >= 32) {
        common::storeLE32(e.bytes + e.used, uint32_t(e.bits));
        e.used += 4;
        e.bits >>= 32;
        e.bitCount -= 32;
        if (e.used >= kCodeBatchBytes) {
            flushBlocks(e, false);
        }
    }
}

void resetEncoder(LzwEncoder& e)
{
    e.size = e.minCodeSize + 1;
    e.limit = 1u << e.size;
    for (unsigned code = e.clear + 2; code < e.next; ++code) {
        e.table.children[e.table.assigned[code]] = 0;
    }
    e.next = e.clear + 2;
}

// One pixel after the current prefix: extends the string when the table
// knows it, else emits the prefix and learns the new string. With the table
// full the prefix is followed by a clear code (at 12 bits) and a reset.
inline void encodePixel(LzwEncoder& e, unsigned& prefix, uint8_t pixel)
{
    const uint32_t slot = uint32_t(prefix) << e.minCodeSize | pixel;
    const unsigned known = e.table.children[slot];
    if (known != 0) {
        prefix = known;
        return;
    }
    putCode(e, prefix);
    if (e.next < kTableSize) {
        unsigned assigned = e.next++;
        e.table.children[slot] = uint16_t(assigned);
        e.table.assigned[assigned] = slot;
        if (assigned == e.limit && e.size < kMaxCodeBits) {
            ++e.size;
            e.limit <<= 1;
        }
    } else {
        putCode(e, e.clear);
        resetEncoder(e);
    }
    prefix = pixel;
}

void finishEncoder(LzwEncoder& e, unsigned prefix)
{
    putCode(e, prefix);
    putCode(e, e.end);
    while (e.bitCount > 0) {
        e.bytes[e.used++] = uint8_t(e.bits);
        e.bits >>= 8;
        e.bitCount = e.bitCount > 8 ? e.bitCount - 8 : 0;
    }
    flushBlocks(e, true);
    e.out.put(0);
}

// Pixel x of an interchange row as a value.
inline uint8_t pixelAt(const uint8_t* row, uint32_t x, unsigned bits)
{
    if (bits == 8) {
        return row[x];
    }
    if (bits == 4) {
        return uint8_t(x % 2 == 0 ? row[x / 2] >> 4 : row[x / 2] & 0x0F);
    }
    return uint8_t((row[x / 8] >> (7 - x % 8)) & 1);
}

void writeGifHeader(const BitmapHeader& h, unsigned tableBits, ByteWriter& out)
{
    out.write("GIF87a", 6);
    out.le16(uint16_t(h.width));
    out.le16(uint16_t(h.height));
    out.put(uint8_t(0x80 | (tableBits - 1) << 4 | (tableBits - 1)));
    out.put(0);
    out.put(0);
    unsigned entries = 1u << tableBits;
    for (unsigned i = 0; i < entries; ++i) {
        bool present = i < h.colourCount; // entries the image lacks are black
        out.put(present ? common::entryRed(h, i) : 0);
        out.put(present ? common::entryGreen(h, i) : 0);
        out.put(present ? common::entryBlue(h, i) : 0);
    }
    out.put(kImageSeparator);
    out.le16(0);
    out.le16(0);
    out.le16(uint16_t(h.width));
    out.le16(uint16_t(h.height));
    out.put(0);
}

Status encodeImage(const BitmapHeader& h, common::RowSource& rows, ByteWriter& out, FilterOptions* options)
{
    auto encoder = std::unique_ptr<LzwEncoder>(new LzwEncoder{out});
    LzwEncoder& e = *encoder;
    e.minCodeSize = h.bitsPerPixel == 1 ? 2 : h.bitsPerPixel;
    out.put(uint8_t(e.minCodeSize));
    e.clear = 1u << e.minCodeSize;
    e.end = e.clear + 1;
    e.table.children.assign(size_t(kTableSize) << e.minCodeSize, 0);
    resetEncoder(e);
    putCode(e, e.clear);
    uint32_t width = uint32_t(h.width);
    uint16_t height = uint16_t(h.height);
    unsigned prefix = 0;
    for (uint32_t r = 0; r < uint32_t(h.height); ++r) {
        reportProgress(options, height, uint16_t(r), nullptr);
        const uint8_t* row = rows.row(r);
        if (row == nullptr) {
            return Status::InputReadError;
        }
        uint32_t x = 0;
        if (r == 0) {
            prefix = pixelAt(row, 0, h.bitsPerPixel);
            x = 1;
        }
        for (; x < width; ++x) {
            encodePixel(e, prefix, pixelAt(row, x, h.bitsPerPixel));
        }
    }
    finishEncoder(e, prefix);
    out.put(kTrailer);
    return Status::Ok;
}

} // namespace

Status importGif(const char* source, const char* interchange)
{
    File in, out;
    if (Status opened = common::openHandles(in, source, out, interchange); !common::ok(opened)) {
        return opened;
    }
    ByteReader reader(in);
    auto global = std::make_unique<ColourTable>();
    auto local = std::make_unique<ColourTable>();
    Status s = findFirstImage(reader, *global);
    ImageDescriptor image;
    if (common::ok(s)) {
        s = readImageDescriptor(reader, image, *local);
    }
    if (!common::ok(s)) {
        return s;
    }
    uint8_t minCodeSize = 0;
    if (!reader.u8(minCodeSize)) {
        return Status::InputReadError;
    }
    if (minCodeSize < 2 || minCodeSize > 9) {
        return Status::UnsupportedFormat;
    }
    const ColourTable& table = local->bits != 0 ? *local : *global;
    BitmapHeader h;
    s = common::setupHeader(h, image.width, image.height, interchangeBitsFor(table.bits, minCodeSize));
    if (!common::ok(s)) {
        return s;
    }
    bool invertMono = fillColourTable(table, h);
    if (!common::ok(common::writeHeader(out, h))) {
        return Status::OutputWriteError;
    }
    common::RowSink sink(out, h);
    RowAssembler rows{sink, h, image.interlaced, invertMono, {}, {}};
    // Room for the rows, the longest string and the pair packRow reads.
    rows.pixels.assign(size_t(image.width) * kAssemblerRows + kTableSize + 16, 0);
    rows.packed.assign(h.rowStride, 0);
    CodeReader codes{reader};
    s = decodeLzw(codes, minCodeSize, rows);
    if (!common::ok(s)) {
        return s;
    }
    if (reader.error()) {
        return Status::InputReadError;
    }
    return sink.finish(0) ? Status::Ok : Status::OutputWriteError;
}

Status exportGif(const char* interchange, const char* destination, FilterOptions* options)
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
    if (h.colourCount == 0 || h.bitsPerPixel == 24) {
        return Status::UnsupportedOption;
    }
    if (h.bitsPerPixel != 1 && h.bitsPerPixel != 4 && h.bitsPerPixel != 8) {
        return Status::UnsupportedFormat;
    }
    reportProgress(options, 100, 0, nullptr);
    ByteWriter writer(out);
    writeGifHeader(h, tableBitsFor(h), writer);
    common::RowSource rows(in, h);
    s = encodeImage(h, rows, writer, options);
    if (!common::ok(s)) {
        return s;
    }
    if (!writer.flush()) {
        return Status::OutputWriteError;
    }
    reportProgress(options, 0, 0, "Completed!");
    return Status::Ok;
}

} // namespace pixfilt
