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
struct CodeReader {
    ByteReader& in;
    uint32_t bits = 0;
    unsigned bitCount = 0;
    unsigned blockLeft = 0;
    bool ended = false; // zero count, or the file ended
};

// The next code of `size` bits; false when the data has ended.
bool readCode(CodeReader& r, unsigned size, unsigned& code)
{
    while (r.bitCount < size) {
        if (r.blockLeft == 0) {
            int count = r.ended ? -1 : r.in.get();
            if (count <= 0) {
                r.ended = true;
                return false;
            }
            r.blockLeft = unsigned(count);
        }
        int b = r.in.get();
        if (b < 0) {
            r.ended = true;
            return false;
        }
        --r.blockLeft;
        r.bits |= uint32_t(b) << r.bitCount;
        r.bitCount += 8;
    }
    code = r.bits & ((1u << size) - 1);
    r.bits >>= size;
    r.bitCount -= size;
    return true;
}

// Collects decoded pixels into rows and places each row of the image,
// interlaced or not, into the interchange file.
struct RowAssembler {
    common::RowSink& sink;
    const BitmapHeader& h;
    bool interlaced;
    bool invertMono;
    std::vector<uint8_t> pixels; // one byte per pixel, width rounded up to 16
    std::vector<uint8_t> packed; // one interchange row
    uint32_t filled = 0;         // pixels in the current row
    uint32_t rowsDone = 0;
    uint32_t pass = 0;
    uint32_t y = 0; // image row of the current row
    uint8_t valueMask;           // 1-bit rows keep every bit: any nonzero value sets the pixel

    bool done() const { return rowsDone >= uint32_t(h.height); }
};

void packRow(RowAssembler& a)
{
    uint32_t width = uint32_t(a.h.width);
    uint8_t* out = a.packed.data();
    std::memset(out, 0, a.packed.size());
    switch (a.h.bitsPerPixel) {
    case 1:
        for (uint32_t x = 0; x < width; ++x) {
            if (a.pixels[x] != 0) {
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
            out[x / 2] = uint8_t((a.pixels[x] & 0x0F) << 4 | (a.pixels[x + 1] & 0x0F));
        }
        common::whitenPadding(out, a.packed.size(), width, 4, 0);
        break;
    default:
        std::memcpy(out, a.pixels.data(), width);
        // Padding repeats the last pixel of the row.
        std::memset(out + width, a.pixels[width - 1], a.packed.size() - width);
        break;
    }
}

// Writes the completed (or, at the end, partial) row and moves to the next
// image row by the interlace passes; passes that start below the image are
// skipped.
bool emitRow(RowAssembler& a)
{
    packRow(a);
    if (!a.sink.put(a.y, a.packed.data(), a.packed.size())) {
        return false;
    }
    std::fill(a.pixels.begin(), a.pixels.end(), 0);
    a.filled = 0;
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

bool putPixels(RowAssembler& a, const uint8_t* values, size_t n)
{
    uint32_t width = uint32_t(a.h.width);
    while (n > 0 && !a.done()) {
        size_t take = std::min<size_t>(n, width - a.filled);
        for (size_t i = 0; i < take; ++i) {
            a.pixels[a.filled + i] = uint8_t(values[i] & a.valueMask);
        }
        a.filled += uint32_t(take);
        values += take;
        n -= take;
        if (a.filled == width && !emitRow(a)) {
            return false;
        }
    }
    return true;
}

// The code tables of one decoding; kept off the stack.
struct LzwTables {
    uint16_t prefix[kTableSize];
    uint8_t suffix[kTableSize];
    uint8_t stack[kTableSize + 1];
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

// Expands `code` (a known code, or the next free one for the KwKwK case)
// onto the stack in reverse order. Returns the stack depth, 0 when the
// chain is corrupt.
size_t expandCode(LzwTables& t, const LzwState& s, unsigned code, unsigned previous, uint8_t& first)
{
    size_t depth = 0;
    if (code == s.next) {
        t.stack[depth++] = first;
        code = previous;
    }
    while (code >= s.clear + 2) {
        if (depth >= kTableSize) {
            return 0;
        }
        t.stack[depth++] = t.suffix[code];
        code = t.prefix[code];
    }
    first = uint8_t(code);
    t.stack[depth++] = first;
    return depth;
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
    for (unsigned c = 0; c < s.clear; ++c) {
        t.suffix[c] = uint8_t(c);
    }
    unsigned previous = 0;
    uint8_t first = 0;
    bool afterClear = true;
    unsigned code = 0;
    while (!rows.done() && readCode(reader, s.size, code)) {
        if (code == s.end) {
            break;
        }
        if (code == s.clear) {
            resetLzw(s, minCodeSize);
            afterClear = true;
            continue;
        }
        if (afterClear) {
            // The first code after a clear is a root; one beyond the table is
            // taken as 0.
            previous = code >= s.next ? 0 : code;
            first = uint8_t(previous);
            afterClear = false;
            if (!putPixels(rows, &first, 1)) {
                return Status::OutputWriteError;
            }
            continue;
        }
        if (code > s.next) {
            return Status::CorruptedDataFile;
        }
        size_t depth = expandCode(t, s, code, previous, first);
        if (depth == 0) {
            return Status::CorruptedDataFile;
        }
        if (s.next < s.limit) {
            t.prefix[s.next] = uint16_t(previous);
            t.suffix[s.next] = first;
            ++s.next;
            if (s.next == s.limit && s.size < kMaxCodeBits) {
                ++s.size;
                s.limit <<= 1;
            }
        }
        previous = code;
        std::reverse(t.stack, t.stack + depth);
        if (!putPixels(rows, t.stack, depth)) {
            return Status::OutputWriteError;
        }
    }
    if (rows.filled > 0 && !rows.done() && !emitRow(rows)) {
        return Status::OutputWriteError;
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

// An exact string table: (prefix, pixel) -> code, open addressing over
// twice the codes that can be stored, so every probe sequence ends.
struct StringTable {
    static constexpr unsigned kSlots = 8192;
    uint32_t keys[kSlots]; // (prefix << 8 | pixel) + 1; 0 = empty
    uint16_t codes[kSlots];

    void clear() { std::memset(keys, 0, sizeof keys); }
    static unsigned slotOf(uint32_t key) { return (key * 2654435761u) >> 19; }
};

struct LzwEncoder {
    ByteWriter& out;
    uint32_t bits = 0;
    unsigned bitCount = 0;
    uint8_t block[kExportBlockBytes] = {};
    unsigned blockUsed = 0;
    unsigned clear = 0;
    unsigned end = 0;
    unsigned size = 0;
    unsigned limit = 0;
    unsigned next = 0;
    unsigned minCodeSize = 0;
    StringTable table{};
};

void putCode(LzwEncoder& e, unsigned code)
{
    e.bits |= uint32_t(code) << e.bitCount;
    e.bitCount += e.size;
    while (e.bitCount >= 8) {
        e.block[e.blockUsed++] = uint8_t(e.bits);
        e.bits >>= 8;
        e.bitCount -= 8;
        if (e.blockUsed == kExportBlockBytes) {
            e.out.put(uint8_t(kExportBlockBytes));
            e.out.write(e.block, kExportBlockBytes);
            e.blockUsed = 0;
        }
    }
}

void resetEncoder(LzwEncoder& e)
{
    e.size = e.minCodeSize + 1;
    e.limit = 1u << e.size;
    e.next = e.clear + 2;
    e.table.clear();
}

// One pixel after the current prefix: extends the string when the table
// knows it, else emits the prefix and learns the new string. With the table
// full the prefix is followed by a clear code (at 12 bits) and a reset.
void encodePixel(LzwEncoder& e, unsigned& prefix, uint8_t pixel)
{
    uint32_t key = ((uint32_t(prefix) << 8) | pixel) + 1;
    unsigned slot = StringTable::slotOf(key);
    while (e.table.keys[slot] != 0) {
        if (e.table.keys[slot] == key) {
            prefix = e.table.codes[slot];
            return;
        }
        slot = (slot + 1) & (StringTable::kSlots - 1);
    }
    putCode(e, prefix);
    if (e.next < kTableSize) {
        unsigned assigned = e.next++;
        e.table.keys[slot] = key;
        e.table.codes[slot] = uint16_t(assigned);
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
    if (e.bitCount > 0) {
        e.block[e.blockUsed++] = uint8_t(e.bits);
        e.bits = 0;
        e.bitCount = 0;
    }
    if (e.blockUsed > 0) {
        e.out.put(uint8_t(e.blockUsed));
        e.out.write(e.block, e.blockUsed);
        e.blockUsed = 0;
    }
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
    RowAssembler rows{
        sink, h, image.interlaced, invertMono, {}, {}, 0, 0, 0, 0,
        uint8_t(h.bitsPerPixel == 1 ? 0xFF : (1u << h.bitsPerPixel) - 1)};
    rows.pixels.assign((size_t(image.width) + 15) & ~size_t(15), 0);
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
