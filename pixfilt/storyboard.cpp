// IBM Storyboard PIC: screen pictures of fixed display modes.
//
// Little-endian. A 128-byte header; for kinds 0xC185 and 0xC186 a 768-byte
// palette (256 red, 256 green, 256 blue values of 0..63); a block of 960
// bytes (kind 0xC185) or 1920 bytes (others); then the coded pixel data.
//
//   header  0  1  0                  1  2  kind 0xC184 / 0xC185 / 0xC186
//           3  2  mode               5  2  width       7  2  height
//           9  2  mode value A      11  2  mode value B
//          13 16  palette bytes 0..63 (first byte 63: the Storyboard colours)
//          42  2  0xFFFF            44  2  0xFFFF
//         124  4  total length of the file; every other byte 0
//
//   mode  kind    size       colours  A  B  data
//     1   C184  640 x 200      16     4  1  4 planes
//     3   C184  640 x 350      16     4  2  4 planes
//     7   C184  640 x 480      16     4  2  4 planes
//     8   C184  320 x 200       4     2  1  2 planes
//    10   C185  320 x 200     256     2  1  rows
//    11   C186  640 x 480     256     4  2  rows, each coded alone
//
// Planar modes: one coded stream fills the planes one after the other; a
// plane holds width / 8 x height bytes column by column (all rows of byte
// column 0, then column 1, ...); bit k of a pixel comes from plane k. Items:
// control c with bit 7 set repeats the next byte c & 0x7F times, else the
// next c bytes are literal; items run across column and plane ends.
// Mode 10: the rows top first as one stream; c = 0x7F is followed by a
// 16-bit count of literal bytes. Mode 11: each row of 640 bytes is coded by
// itself with the mode 10 items for c = 0x00..0xFC, and 0xFF + 16-bit count
// + byte (a long run), 0xFE + count byte or 0xFD + 16-bit count (bytes
// copied from the previous row; the row before the first is zero).
//
// The reader takes only files whose kind, mode and size agree with the
// table. The writer always writes that geometry, fitting the image first.
#include <algorithm>
#include <cstring>
#include <vector>

#include "common/bitmap.h"
#include "common/palette.h"
#include "common/rows.h"
#include "common/tempfile.h"
#include "pixfilt/codecs.h"

namespace pixfilt {

using common::BitmapHeader;
using common::File;

namespace {

constexpr size_t kHeaderSize = 128;
constexpr size_t kPaletteSize = 768;
constexpr size_t kTotalLengthAt = 124;

struct Mode {
    uint16_t number;
    uint16_t kind;
    uint16_t width, height;
    uint8_t bits;   // of the interchange file
    uint8_t planes; // 0: one byte per pixel
    uint16_t valueA, valueB;
    uint16_t skipped; // block after the header (and palette)
};

constexpr Mode kModes[] = {
    {1, 0xC184, 640, 200, 4, 4, 4, 1, 1920}, {3, 0xC184, 640, 350, 4, 4, 4, 2, 1920},
    {7, 0xC184, 640, 480, 4, 4, 4, 2, 1920}, {8, 0xC184, 320, 200, 4, 2, 2, 1, 1920},
    {10, 0xC185, 320, 200, 8, 0, 2, 1, 960}, {11, 0xC186, 640, 480, 8, 0, 4, 2, 1920},
};

const Mode* findMode(unsigned number)
{
    for (const Mode& m : kModes) {
        if (m.number == number) {
            return &m;
        }
    }
    return nullptr;
}

uint32_t dataOffset(const Mode& m)
{
    return uint32_t(kHeaderSize + (m.kind == 0xC184 ? 0 : kPaletteSize) + m.skipped);
}

// Colour tables (red, green, blue) of the 16-colour modes.
constexpr uint8_t kMode1Storyboard[16][3] = {{252, 252, 252}, {255, 255, 0},   {255, 0, 255},   {0, 255, 255},
                                             {127, 0, 0},     {0, 127, 0},     {127, 127, 127}, {0, 0, 255},
                                             {0, 0, 127},     {255, 255, 255}, {0, 255, 0},     {255, 0, 0},
                                             {0, 127, 127},   {127, 0, 127},   {127, 127, 0},   {0, 0, 0}};
constexpr uint8_t kMode37Storyboard[16][3] = {
    {252, 252, 252}, {127, 127, 0}, {255, 0, 0},   {0, 127, 0},     {255, 0, 255}, {0, 127, 127},
    {127, 127, 127}, {0, 0, 255},   {0, 0, 127},   {255, 255, 255}, {0, 255, 255}, {127, 0, 127},
    {0, 255, 0},     {127, 0, 0},   {255, 255, 0}, {0, 0, 0}};
constexpr uint8_t kMode8[16][3] = {{255, 255, 255}, {0, 255, 255}, {255, 0, 255},   {0, 0, 0},
                                   {0, 255, 0},     {0, 127, 0},   {255, 0, 0},     {127, 0, 0},
                                   {0, 0, 255},     {0, 0, 127},   {127, 127, 127}, {0, 255, 255},
                                   {255, 0, 255},   {127, 0, 127}, {255, 255, 0},   {127, 127, 0}};

// The fixed table a 16-colour mode gets, or nullptr for the default table.
const uint8_t (*fixedTable(const Mode& m, bool storyboardColours))[3]
{
    if (m.number == 8) {
        return kMode8;
    }
    if (!storyboardColours) {
        return nullptr;
    }
    return m.number == 1 ? kMode1Storyboard : kMode37Storyboard;
}

void buildColourTable(BitmapHeader& h, const Mode& m, const uint8_t* header, const uint8_t* palette)
{
    if (m.planes == 0) {
        // 4v + 3 as 8 bits, as the Storyboard screens showed it.
        for (unsigned i = 0; i < 256; ++i) {
            common::setEntry(h, i, uint8_t(palette[i] * 4 + 3), uint8_t(palette[256 + i] * 4 + 3),
                             uint8_t(palette[512 + i] * 4 + 3));
        }
        return;
    }
    const uint8_t(*table)[3] = fixedTable(m, header[13] == 63);
    if (table == nullptr) {
        common::defaultColourTable(16, h.colourTable);
        return;
    }
    for (unsigned i = 0; i < 16; ++i) {
        common::setEntry(h, i, table[i][0], table[i][1], table[i][2]);
    }
}

// ---- decoders -----------------------------------------------------------

// A bounded cursor over the coded data.
struct Input {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool take(uint8_t& b)
    {
        if (at >= size) {
            return false;
        }
        b = data[at++];
        return true;
    }
    bool take16(uint16_t& v)
    {
        uint8_t lo, hi;
        if (!take(lo) || !take(hi)) {
            return false;
        }
        v = uint16_t(lo | (hi << 8));
        return true;
    }
};

// Modes 1, 3, 7, 8 (longLiteral false) and 10 (true): items fill `out`
// until the data or the buffer ends; a run at the buffer end is cut.
void decodeStream(Input& in, uint8_t* out, size_t size, bool longLiteral)
{
    size_t at = 0;
    uint8_t c;
    while (at < size && in.take(c)) {
        if (c & 0x80) {
            uint8_t v;
            if (!in.take(v)) {
                return;
            }
            size_t n = std::min<size_t>(c & 0x7F, size - at);
            std::memset(out + at, v, n);
            at += n;
            continue;
        }
        uint16_t n = c;
        if (longLiteral && c == 0x7F && !in.take16(n)) {
            return;
        }
        for (uint16_t i = 0; i < n && at < size; ++i) {
            if (!in.take(out[at])) {
                return;
            }
            ++at;
        }
    }
}

// One mode 11 row. Returns false (36) when an item reaches past the row;
// `ended` is set when the data runs out.
bool decodeRow11(Input& in, uint8_t* row, const uint8_t* previous, size_t width, bool& ended)
{
    size_t at = 0;
    while (at < width) {
        uint8_t c, v = 0;
        uint16_t n = 0;
        if (!in.take(c)) {
            ended = true;
            return true;
        }
        bool ok = true;
        enum { Run, Literal, Copy } kind;
        if (c == 0xFF) {
            kind = Run;
            ok = in.take16(n) && in.take(v);
        } else if (c == 0xFE || c == 0xFD) {
            kind = Copy;
            uint8_t n8 = 0;
            ok = c == 0xFE ? in.take(n8) : in.take16(n);
            if (c == 0xFE) {
                n = n8;
            }
        } else if (c & 0x80) {
            kind = Run;
            n = c & 0x7F;
            ok = in.take(v);
        } else {
            kind = Literal;
            n = c;
            ok = c != 0x7F || in.take16(n);
        }
        if (!ok) {
            ended = true;
            return true;
        }
        if (n > width - at) {
            return false;
        }
        if (kind == Run) {
            std::memset(row + at, v, n);
        } else if (kind == Copy) {
            std::memcpy(row + at, previous + at, n);
        } else {
            for (uint16_t i = 0; i < n; ++i) {
                if (!in.take(row[at + i])) {
                    ended = true;
                    return true;
                }
            }
        }
        at += n;
    }
    return true;
}

// Planar modes: decode the planes, then turn columns into merged rows.
Status writePlanar(Input& in, const Mode& m, common::RowSink& sink)
{
    size_t columns = m.width / 8u;
    size_t planeSize = columns * m.height;
    std::vector<uint8_t> planes(planeSize * m.planes, 0);
    decodeStream(in, planes.data(), planes.size(), false);
    std::vector<uint8_t> planeRows(columns * m.planes);
    std::vector<uint8_t> pixels(m.width / 2u);
    const uint8_t* rowOf[4] = {};
    for (unsigned p = 0; p < m.planes; ++p) {
        rowOf[p] = planeRows.data() + p * columns;
    }
    for (uint32_t r = 0; r < m.height; ++r) {
        for (unsigned p = 0; p < m.planes; ++p) {
            for (size_t c = 0; c < columns; ++c) {
                planeRows[p * columns + c] = planes[p * planeSize + c * m.height + r];
            }
        }
        common::mergePlanes(rowOf, m.planes, m.width, 4, pixels.data());
        if (!sink.put(r, pixels.data(), pixels.size())) {
            return Status::OutputWriteError;
        }
    }
    return Status::Ok;
}

Status writeMode10(Input& in, const Mode& m, common::RowSink& sink)
{
    std::vector<uint8_t> image(size_t(m.width) * m.height, 0);
    decodeStream(in, image.data(), image.size(), true);
    for (uint32_t r = 0; r < m.height; ++r) {
        if (!sink.put(r, image.data() + size_t(r) * m.width, m.width)) {
            return Status::OutputWriteError;
        }
    }
    return Status::Ok;
}

Status writeMode11(Input& in, const Mode& m, common::RowSink& sink)
{
    std::vector<uint8_t> row(m.width, 0), previous(m.width, 0);
    bool ended = false;
    for (uint32_t r = 0; r < m.height && !ended; ++r) {
        std::fill(row.begin(), row.end(), 0);
        if (!decodeRow11(in, row.data(), previous.data(), m.width, ended)) {
            return Status::CorruptedDataFile;
        }
        if (!sink.put(r, row.data(), row.size())) {
            return Status::OutputWriteError;
        }
        std::swap(row, previous);
    }
    return Status::Ok;
}

// Reads and checks the header, palette and coded data.
Status readPicture(File& in, uint8_t* header, uint8_t* palette, const Mode*& mode, std::vector<uint8_t>& data)
{
    if (!in.readExact(header, kHeaderSize)) {
        return Status::InputReadError;
    }
    mode = findMode(common::loadLE16(header + 3));
    if (mode == nullptr || common::loadLE16(header + 1) != mode->kind ||
        common::loadLE16(header + 5) != mode->width || common::loadLE16(header + 7) != mode->height) {
        return Status::UnsupportedFormat;
    }
    if (mode->kind != 0xC184 && !in.readExact(palette, kPaletteSize)) {
        return Status::InputReadError;
    }
    // The declared length must be present: it is never trusted for memory.
    int64_t fileSize = in.size();
    uint32_t total = common::loadLE32(header + kTotalLengthAt);
    uint32_t offset = dataOffset(*mode);
    if (fileSize < 0 || total > uint64_t(fileSize) || total < offset) {
        return Status::InputReadError;
    }
    data.resize(total - offset);
    if (!in.readExactAt(data.data(), data.size(), offset)) {
        return Status::InputReadError;
    }
    return Status::Ok;
}

// ---- export -------------------------------------------------------------

// The mode of formatOption, or chosen by size and depth (0).
Status chooseMode(const BitmapHeader& h, uint32_t option, const Mode*& mode)
{
    unsigned number = option;
    if (option == 0) {
        if (h.bitsPerPixel == 4) {
            number = h.height <= 200 ? 1 : h.height <= 350 ? 3 : 7;
        } else if (h.bitsPerPixel == 8) {
            number = (h.width <= 320 && h.height <= 200) ? 10 : 11;
        } else {
            return Status::UnsupportedFormat;
        }
    }
    mode = findMode(number);
    if (mode == nullptr || number == 8) {
        return Status::UnsupportedOption;
    }
    // Sixteen-colour screens cannot hold 256 colours.
    if (mode->bits < h.bitsPerPixel) {
        return Status::UnsupportedFormat;
    }
    return Status::Ok;
}

unsigned pixelOf(const uint8_t* row, uint32_t x, unsigned bits)
{
    switch (bits) {
    case 1:
        return (row[x / 8] >> (7 - x % 8)) & 1;
    case 4:
        return (x % 2 == 0) ? row[x / 2] >> 4 : row[x / 2] & 0x0F;
    default:
        return row[x];
    }
}

void setPixel(uint8_t* row, uint32_t x, unsigned bits, unsigned v)
{
    if (bits == 4) {
        row[x / 2] =
            (x % 2 == 0) ? uint8_t((row[x / 2] & 0x0F) | (v << 4)) : uint8_t((row[x / 2] & 0xF0) | v);
    } else {
        row[x] = uint8_t(v);
    }
}

// The colour table of the fitted image and the index each source value
// takes: 1-bit images become black (0) and white (15) on 16-colour
// screens; otherwise indices and colours are kept, and the entries the
// source has not got come from the default table, so that the 0xFF fill
// is white on a 256-colour screen as on a 16-colour one.
void mapColours(const BitmapHeader& src, BitmapHeader& fitted, unsigned indexOf[256])
{
    for (unsigned v = 0; v < 256; ++v) {
        indexOf[v] = v;
    }
    if (src.bitsPerPixel == 1 && fitted.bitsPerPixel == 4) {
        common::defaultColourTable(16, fitted.colourTable);
        for (unsigned v = 0; v < 2; ++v) {
            indexOf[v] = common::entryLuminance(src.colourTable, v) >= 12750 ? 15 : 0;
        }
        return;
    }
    common::defaultColourTable(fitted.colourCount, fitted.colourTable);
    std::memcpy(fitted.colourTable, src.colourTable, 4u * std::min(src.colourCount, fitted.colourCount));
}

// Fits the image into the mode's screen in a temporary interchange file:
// the bottom rows are kept, missing rows and columns are 0xFF bytes.
Status fitImage(File& in, const BitmapHeader& src, const Mode& m, const char* path)
{
    File out;
    if (!out.create(path)) {
        return Status::TempFileError;
    }
    BitmapHeader fitted;
    Status s = common::setupHeader(fitted, m.width, m.height, m.bits);
    unsigned indexOf[256];
    mapColours(src, fitted, indexOf);
    if (common::ok(s)) {
        s = common::writeHeader(out, fitted);
    }
    if (!common::ok(s)) {
        return s;
    }
    common::RowSource rows(in, src);
    common::RowSink sink(out, fitted);
    std::vector<uint8_t> row(fitted.rowStride);
    int64_t shift = int64_t(src.height) - m.height; // source row of fitted row 0
    uint32_t columns = std::min<uint32_t>(uint32_t(src.width), m.width);
    for (uint32_t r = 0; r < m.height; ++r) {
        int64_t sr = int64_t(r) + shift;
        if (sr < 0) {
            continue; // above the image: filled by finish
        }
        const uint8_t* source = rows.row(uint32_t(sr));
        if (source == nullptr) {
            return Status::InputReadError;
        }
        std::fill(row.begin(), row.end(), 0xFF);
        for (uint32_t x = 0; x < columns; ++x) {
            setPixel(row.data(), x, m.bits, indexOf[pixelOf(source, x, src.bitsPerPixel)]);
        }
        if (!sink.put(r, row.data(), row.size())) {
            return Status::OutputWriteError;
        }
    }
    return sink.finish(0xFF) ? Status::Ok : Status::OutputWriteError;
}

// Flushes pending literal bytes [start, end) in items of at most `max`.
void putLiteral(const uint8_t* data, size_t start, size_t end, size_t max, std::vector<uint8_t>& out)
{
    while (start < end) {
        size_t n = std::min(end - start, max);
        out.push_back(uint8_t(n));
        out.insert(out.end(), data + start, data + start + n);
        start += n;
    }
}

// Run and literal items (bit 7 set: run of c & 0x7F). Modes 10 and 11
// keep c = 0x7F for the long literal, so literals stop at 126 there.
// With `previous` (mode 11) copies from the previous row and long runs are
// used as well.
void encodeItems(const uint8_t* data, size_t n, size_t maxLiteral, const uint8_t* previous,
                 std::vector<uint8_t>& out)
{
    size_t literalStart = 0, i = 0;
    size_t maxRun = previous != nullptr ? 0xFFFF : 127;
    while (i < n) {
        size_t run = 1, copy = 0;
        while (i + run < n && data[i + run] == data[i] && run < maxRun) {
            ++run;
        }
        while (previous != nullptr && i + copy < n && data[i + copy] == previous[i + copy] && copy < 0xFFFF) {
            ++copy;
        }
        if (copy >= 3 && copy >= run) {
            putLiteral(data, literalStart, i, maxLiteral, out);
            if (copy <= 0xFF) {
                out.insert(out.end(), {0xFE, uint8_t(copy)});
            } else {
                out.insert(out.end(), {0xFD, uint8_t(copy), uint8_t(copy >> 8)});
            }
            i += copy;
            literalStart = i;
        } else if (run >= 3) {
            putLiteral(data, literalStart, i, maxLiteral, out);
            if (run <= (previous != nullptr ? 0x7C : 0x7F)) {
                out.insert(out.end(), {uint8_t(0x80 | run), data[i]});
            } else {
                out.insert(out.end(), {0xFF, uint8_t(run), uint8_t(run >> 8), data[i]});
            }
            i += run;
            literalStart = i;
        } else {
            i += run;
        }
    }
    putLiteral(data, literalStart, n, maxLiteral, out);
}

// The planes of a 4-bit image, column by column.
std::vector<uint8_t> planarStream(common::RowSource& rows, const Mode& m, bool& readFailed)
{
    size_t columns = m.width / 8u, planeSize = columns * m.height;
    std::vector<uint8_t> planes(planeSize * m.planes, 0);
    std::vector<uint8_t> split(columns * 4);
    uint8_t* planeRow[4] = {split.data(), split.data() + columns, split.data() + 2 * columns,
                            split.data() + 3 * columns};
    for (uint32_t r = 0; r < m.height; ++r) {
        const uint8_t* row = rows.row(r);
        if (row == nullptr) {
            readFailed = true;
            return planes;
        }
        common::splitPlanes(row, m.width, 4, 4, planeRow);
        for (unsigned p = 0; p < m.planes; ++p) {
            for (size_t c = 0; c < columns; ++c) {
                planes[p * planeSize + c * m.height + r] = planeRow[p][c];
            }
        }
    }
    return planes;
}

Status encodePixels(common::RowSource& rows, const Mode& m, std::vector<uint8_t>& out)
{
    bool readFailed = false;
    if (m.planes != 0) {
        std::vector<uint8_t> planes = planarStream(rows, m, readFailed);
        encodeItems(planes.data(), planes.size(), 127, nullptr, out);
    } else if (m.number == 10) {
        std::vector<uint8_t> image(size_t(m.width) * m.height);
        for (uint32_t r = 0; r < m.height && !readFailed; ++r) {
            const uint8_t* row = rows.row(r);
            readFailed = row == nullptr;
            if (row != nullptr) {
                std::memcpy(image.data() + size_t(r) * m.width, row, m.width);
            }
        }
        encodeItems(image.data(), image.size(), 126, nullptr, out);
    } else {
        std::vector<uint8_t> previous(m.width, 0);
        for (uint32_t r = 0; r < m.height && !readFailed; ++r) {
            const uint8_t* row = rows.row(r);
            readFailed = row == nullptr;
            if (row != nullptr) {
                encodeItems(row, m.width, 126, previous.data(), out);
                std::memcpy(previous.data(), row, m.width);
            }
        }
    }
    return readFailed ? Status::InputReadError : Status::Ok;
}

bool sameTable(const BitmapHeader& h, const uint8_t (*table)[3])
{
    for (unsigned i = 0; i < 16; ++i) {
        if (common::entryRed(h, i) != table[i][0] || common::entryGreen(h, i) != table[i][1] ||
            common::entryBlue(h, i) != table[i][2]) {
            return false;
        }
    }
    return true;
}

// Header, palette and skipped block of a file of `total` bytes.
std::vector<uint8_t> fileHead(const BitmapHeader& h, const Mode& m, uint32_t total)
{
    std::vector<uint8_t> head(dataOffset(m), 0);
    common::storeLE16(&head[1], m.kind);
    common::storeLE16(&head[3], m.number);
    common::storeLE16(&head[5], m.width);
    common::storeLE16(&head[7], m.height);
    common::storeLE16(&head[9], m.valueA);
    common::storeLE16(&head[11], m.valueB);
    for (unsigned i = 0; i < 16; ++i) {
        head[13 + i] = uint8_t(i);
    }
    // A 16-colour image already in the Storyboard colours says so.
    if (m.planes == 4 && sameTable(h, fixedTable(m, true))) {
        head[13] = 63;
    }
    common::storeLE32(&head[42], 0xFFFFFFFF);
    common::storeLE32(&head[kTotalLengthAt], total);
    if (m.planes == 0) {
        for (unsigned i = 0; i < 256; ++i) {
            head[kHeaderSize + i] = common::entryRed(h, i) >> 2;
            head[kHeaderSize + 256 + i] = common::entryGreen(h, i) >> 2;
            head[kHeaderSize + 512 + i] = common::entryBlue(h, i) >> 2;
        }
    }
    return head;
}

// Writes the Storyboard file from the fitted interchange file.
Status writePicture(const char* fittedPath, const Mode& m, const char* destination)
{
    File in;
    if (!in.openRead(fittedPath)) {
        return Status::TempFileError;
    }
    BitmapHeader h;
    Status s = common::readHeader(in, h);
    if (!common::ok(s)) {
        return s;
    }
    common::RowSource rows(in, h);
    std::vector<uint8_t> pixels;
    s = encodePixels(rows, m, pixels);
    if (!common::ok(s)) {
        return s;
    }
    std::vector<uint8_t> head = fileHead(h, m, uint32_t(dataOffset(m) + pixels.size()));
    File out;
    if (!out.create(destination)) {
        return Status::OutputOpenError;
    }
    if (!out.writeAll(head.data(), head.size()) || !out.writeAll(pixels.data(), pixels.size())) {
        return Status::OutputWriteError;
    }
    return Status::Ok;
}

} // namespace

Status importStoryboard(const char* source, const char* interchange)
{
    File in, out;
    if (Status opened = common::openHandles(in, source, out, interchange); !common::ok(opened)) {
        return opened;
    }
    uint8_t header[kHeaderSize];
    std::vector<uint8_t> palette(kPaletteSize, 0);
    std::vector<uint8_t> data;
    const Mode* mode = nullptr;
    Status s = readPicture(in, header, palette.data(), mode, data);
    if (!common::ok(s)) {
        return s;
    }
    BitmapHeader h;
    s = common::setupHeader(h, mode->width, mode->height, mode->bits);
    if (!common::ok(s)) {
        return s;
    }
    buildColourTable(h, *mode, header, palette.data());
    s = common::writeHeader(out, h);
    if (!common::ok(s)) {
        return s;
    }
    // Data that ends early leaves the rest of the picture at index 0.
    common::RowSink sink(out, h);
    Input input{data.data(), data.size()};
    s = mode->planes != 0    ? writePlanar(input, *mode, sink)
        : mode->number == 10 ? writeMode10(input, *mode, sink)
                             : writeMode11(input, *mode, sink);
    if (!common::ok(s)) {
        return s;
    }
    return sink.finish(0) ? Status::Ok : Status::OutputWriteError;
}

Status exportStoryboard(const char* interchange, const char* destination, FilterOptions* options)
{
    File in;
    BitmapHeader h;
    Status s = common::openInterchange(in, interchange, h);
    if (!common::ok(s)) {
        return s;
    }
    if (h.bitsPerPixel == 24) {
        return Status::Cannot24Bit;
    }
    const Mode* mode = nullptr;
    uint32_t option = options != nullptr ? options->formatOption : 0;
    s = chooseMode(h, option, mode);
    if (!common::ok(s)) {
        return s;
    }
    if (options != nullptr && option == 0) {
        options->formatOption = mode->number;
    }
    common::TempFile fitted;
    s = fitted.create("RA");
    if (common::ok(s)) {
        s = fitImage(in, h, *mode, fitted.path());
    }
    if (common::ok(s)) {
        s = writePicture(fitted.path(), *mode, destination);
    }
    return s;
}

} // namespace pixfilt
