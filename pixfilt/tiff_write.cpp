// TIFF export: an interchange file as a single-image TIFF 6.0 file.
//
// Layout written, in this order (values in the chosen byte order):
//   0    header: "II" or "MM", 42, IFD offset 8
//   8    IFD: entry count, the entries below (12 bytes each, ascending
//        tags), next-IFD offset 0
//        StripByteCounts array (LONG per strip; only with several strips)
//        StripOffsets array (likewise)
//        "Rasto" (5 bytes, no NUL: the Software value)
//        BitsPerSample array (RGB only: 8, 8, 8)
//        XResolution and YResolution (two RATIONALs)
//        ColorMap (palette images: 3 x 2^bits SHORTs, reds, greens, blues)
//   then the strips, top row first.
// Entries: 256 ImageWidth, 257 ImageLength, 258 BitsPerSample,
// 259 Compression, 262 PhotometricInterpretation, 273 StripOffsets,
// 277 SamplesPerPixel, 278 RowsPerStrip, 279 StripByteCounts,
// 282 XResolution, 283 YResolution, 284 PlanarConfiguration (RGB only),
// 296 ResolutionUnit, 305 Software, 320 ColorMap (palette only).
// Strips hold about 10 KB of unpadded rows. Compressions: none (1),
// PackBits (32773, each row coded in pieces of at most 127 bytes), LZW (5,
// TIFF 6.0 section 13, a strip at a time, padded to an even length) and
// modified Huffman (2, ITU-T T.4 one-dimensional code, 1-bit only, each
// row starting on a byte boundary, no EOL). With FILTER_OPTION_TIFF_GROUP4
// (beside the option byte) 1-bit images are written with CCITT T.6 (4,
// ITU-T T.6, each strip from a white reference line, ending in EOFB).
#include <algorithm>
#include <cstring>
#include <vector>

#include "common/bitmap.h"
#include "common/bits.h"
#include "common/bytes.h"
#include "common/fax2d.h"
#include "common/limits.h"
#include "common/palette.h"
#include "common/rows.h"
#include "common/t4.h"
#include "pixfilt/codecs.h"
#include "pixfilt/tiff_common.h"

namespace pixfilt {
namespace {

using namespace tiff;
using common::BitOrder;

enum class ImageClass { Bilevel, Gray, Palette, Rgb };

// The low byte of formatOption: bits 0-2 compression, bits 3-4 byte
// order, bit 5 invert.
struct ExportOptions {
    uint16_t compression = kNone;
    bool intel = true;
    bool invert = false;
};

struct StripPlan {
    uint32_t rowLength = 0;  // bytes of one unpadded row
    uint32_t rowsPerStrip = 0;
    uint32_t strips = 0;
};

// The per-call state of one export.
struct Context {
    common::BitmapHeader h;
    ImageClass imageClass = ImageClass::Bilevel;
    ExportOptions options;
    StripPlan plan;
    std::vector<uint32_t> stripOffsets;
    std::vector<uint32_t> stripByteCounts;
};

common::Status decodeOptions(uint32_t formatOption, unsigned bits, ExportOptions& o)
{
    unsigned choice = formatOption & 7;
    if (choice & 4) {
        choice = bits == 1 ? 1 : 2;
    }
    if (choice == 2 && bits == 1) {
        choice = 1;  // LZW is not written for bilevel images
    }
    if (choice == 3 && bits != 1) {
        return common::Status::InvalidOption;
    }
    const uint16_t codes[4] = {kNone, kPackBits, kLzw, kModifiedHuffman};
    o.compression = codes[choice];
    if ((formatOption & FILTER_OPTION_TIFF_GROUP4) != 0) {
        if (bits != 1) {
            return common::Status::InvalidOption;
        }
        o.compression = kT6;
    }
    o.intel = (formatOption & 0x18) == 0;
    o.invert = (formatOption & 0x20) != 0;
    return common::Status::Ok;
}

ImageClass classify(const common::BitmapHeader& h)
{
    switch (h.bitsPerPixel) {
    case 1:
        return ImageClass::Bilevel;
    case 24:
        return ImageClass::Rgb;
    default: {
        // Gray only for the exact ascending ramp: any other gray table would
        // be shown wrongly by a reader that has no colour map to go by.
        unsigned entries = 1u << h.bitsPerPixel;
        bool ramp = h.colourCount == entries && common::isLinearGrayRamp(entries, h.colourTable);
        return ramp ? ImageClass::Gray : ImageClass::Palette;
    }
    }
}

StripPlan planStrips(const common::BitmapHeader& h)
{
    StripPlan p;
    p.rowLength = uint32_t(common::rowBytesOf(uint32_t(h.width), h.bitsPerPixel));
    uint32_t height = uint32_t(h.height);
    uint32_t rows = std::max<uint32_t>(10240 / p.rowLength, 1);
    p.rowsPerStrip = rows >= height ? height : rows;
    p.strips = (height + p.rowsPerStrip - 1) / p.rowsPerStrip;
    return p;
}

uint16_t photometricOf(const Context& c)
{
    switch (c.imageClass) {
    case ImageClass::Rgb:
        return kRgb;
    case ImageClass::Gray:
        return kBlackIsZero;
    case ImageClass::Palette:
        return kPalette;
    default:
        // T.4 codes white as sample 0 in every reader, so a modified
        // Huffman file is WhiteIsZero unless it is to show inverted.
        if (c.options.compression == kModifiedHuffman || c.options.compression == kT6) {
            return c.options.invert ? kBlackIsZero : kWhiteIsZero;
        }
        return c.options.invert ? kWhiteIsZero : kBlackIsZero;
    }
}

// ---- directory ----------------------------------------------------------------

struct DirEntry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    uint32_t value;  // the value itself, or the offset of the values
};

// Appends 16- and 32-bit values in the file's byte order.
struct Emitter {
    std::vector<uint8_t>& out;
    bool intel;
    void u16(uint16_t v)
    {
        uint8_t b[2];
        common::store16(b, v, intel);
        out.insert(out.end(), b, b + 2);
    }
    void u32(uint32_t v)
    {
        uint8_t b[4];
        common::store32(b, v, intel);
        out.insert(out.end(), b, b + 4);
    }
};

uint32_t resolutionNumerator(int32_t pixelsPerMetre) { return uint32_t(std::max(pixelsPerMetre / 100, 1)); }

bool hasResolution(const common::BitmapHeader& h) { return h.xResolution > 0 || h.yResolution > 0; }

// Where the values after the directory go.
struct ValuePlacement {
    uint32_t entryCount = 0;
    uint32_t byteCounts = 0;  // arrays only with several strips
    uint32_t offsets = 0;
    uint32_t software = 0;
    uint32_t bits = 0;        // RGB only
    uint32_t resolutions = 0;
    uint32_t colourMap = 0;   // palette images only
    uint32_t mapCount = 0;
    uint32_t end = 0;
};

ValuePlacement placeValues(const Context& c)
{
    const bool rgb = c.imageClass == ImageClass::Rgb;
    const bool palette = c.imageClass == ImageClass::Palette;
    ValuePlacement v;
    v.entryCount = 13 + (rgb ? 1 : 0) + (palette ? 1 : 0);
    v.mapCount = palette ? 3u << c.h.bitsPerPixel : 0;
    uint32_t next = kHeaderSize + 2 + v.entryCount * kEntrySize + 4;
    auto place = [&next](uint32_t bytes) {
        uint32_t at = next;
        next += bytes;
        return at;
    };
    const uint32_t strips = c.plan.strips;
    v.byteCounts = strips > 1 ? place(4 * strips) : 0;
    v.offsets = strips > 1 ? place(4 * strips) : 0;
    v.software = place(5);
    v.bits = rgb ? place(6) : 0;
    v.resolutions = place(16);
    v.colourMap = palette ? place(2 * v.mapCount) : 0;
    v.end = next;
    return v;
}

std::vector<DirEntry> directoryEntries(const Context& c, const ValuePlacement& v)
{
    const common::BitmapHeader& h = c.h;
    const bool rgb = c.imageClass == ImageClass::Rgb;
    const uint32_t strips = c.plan.strips;
    // SHORT sizes as written before; LONG only where a SHORT cannot hold them.
    const uint16_t sizeType = std::max(h.width, h.height) > 0xFFFF ? kLong : kShort;
    std::vector<DirEntry> entries = {
        {kImageWidth, sizeType, 1, uint32_t(h.width)},
        {kImageLength, sizeType, 1, uint32_t(h.height)},
        {kBitsPerSample, kShort, rgb ? 3u : 1u, rgb ? v.bits : h.bitsPerPixel},
        {kCompression, kShort, 1, c.options.compression},
        {kPhotometric, kShort, 1, photometricOf(c)},
        {kStripOffsets, kLong, strips, strips > 1 ? v.offsets : c.stripOffsets[0]},
        {kSamplesPerPixel, kShort, 1, rgb ? 3u : 1u},
        {kRowsPerStrip, kLong, 1, c.plan.rowsPerStrip},
        {kStripByteCounts, kLong, strips, strips > 1 ? v.byteCounts : c.stripByteCounts[0]},
        {kXResolution, kRational, 1, v.resolutions},
        {kYResolution, kRational, 1, v.resolutions + 8},
    };
    if (rgb) {
        entries.push_back({kPlanarConfiguration, kShort, 1, 1});
    }
    entries.push_back({kResolutionUnit, kShort, 1, hasResolution(h) ? 3u : 1u});
    entries.push_back({kSoftware, kAscii, 5, v.software});
    if (v.mapCount > 0) {
        entries.push_back({kColorMap, kShort, v.mapCount, v.colourMap});
    }
    return entries;
}

// The header, the directory and the values after it, with the strip
// offsets and byte counts known so far. Its length does not depend on them.
std::vector<uint8_t> buildPrefix(const Context& c)
{
    const common::BitmapHeader& h = c.h;
    const bool intel = c.options.intel;
    const ValuePlacement v = placeValues(c);
    std::vector<uint8_t> out;
    out.reserve(v.end);
    Emitter e{out, intel};
    out.push_back(intel ? 'I' : 'M');
    out.push_back(intel ? 'I' : 'M');
    e.u16(kMagic);
    e.u32(kHeaderSize);
    const std::vector<DirEntry> entries = directoryEntries(c, v);
    e.u16(uint16_t(entries.size()));
    for (const DirEntry& d : entries) {
        e.u16(d.tag);
        e.u16(d.type);
        e.u32(d.count);
        if (d.type == kShort && d.count == 1) {
            e.u16(uint16_t(d.value));
            e.u16(0);
        } else {
            e.u32(d.value);
        }
    }
    e.u32(0);
    if (c.plan.strips > 1) {
        for (uint32_t count : c.stripByteCounts) {
            e.u32(count);
        }
        for (uint32_t offset : c.stripOffsets) {
            e.u32(offset);
        }
    }
    out.insert(out.end(), {'R', 'a', 's', 't', 'o'});
    if (v.bits != 0) {
        e.u16(8), e.u16(8), e.u16(8);
    }
    const uint32_t fallback = intel ? 300 : 72;
    e.u32(hasResolution(h) ? resolutionNumerator(h.xResolution) : fallback), e.u32(1);
    e.u32(hasResolution(h) ? resolutionNumerator(h.yResolution) : fallback), e.u32(1);
    for (unsigned channel = 0; channel < 3 && v.mapCount > 0; ++channel) {
        for (uint32_t i = 0; i < v.mapCount / 3; ++i) {
            // Table entries are blue, green, red; the map wants red first.
            uint8_t component = i < h.colourCount ? h.colourTable[i * 4 + 2 - channel] : 0;
            e.u16(uint16_t(component << 8));
        }
    }
    return out;
}

// ---- encoders -------------------------------------------------------------------

// PackBits in pieces of at most 127 bytes. Runs of 3 or more repeat; single
// bytes gather into literals; a pair joins a literal it follows, and pairs
// that lead into a single byte start one, else each pair is a repeat.
// The first k >= i where three equal bytes start (k + 2 < n), or n. Eight
// positions at a time: a zero byte of (a ^ b) | (b ^ c), over the words at
// k, k + 1 and k + 2, marks one; the lowest marked byte is exact.
size_t nextTriple(const uint8_t* p, size_t i, size_t n)
{
    constexpr uint64_t kLow = 0x0101010101010101u;
    constexpr uint64_t kHigh = 0x8080808080808080u;
    size_t k = i;
    for (; k + 10 <= n; k += 8) {
        uint64_t a, b, c;
        std::memcpy(&a, p + k, 8);
        std::memcpy(&b, p + k + 1, 8);
        std::memcpy(&c, p + k + 2, 8);
        const uint64_t v = (a ^ b) | (b ^ c);
        const uint64_t zero = (v - kLow) & ~v & kHigh;
        if (zero != 0) {
            return k + size_t(__builtin_ctzll(zero)) / 8;
        }
    }
    for (; k + 2 < n; ++k) {
        if (p[k] == p[k + 1] && p[k + 1] == p[k + 2]) {
            return k;
        }
    }
    return n;
}

// Writes at `w` (at most n + 1 bytes) and returns the end.
uint8_t* packPiece(const uint8_t* p, size_t n, uint8_t* w)
{
    auto runAt = [&](size_t k) {
        size_t j = k + 1;
        while (j < n && p[j] == p[k]) {
            ++j;
        }
        return j - k;
    };
    size_t literalStart = 0;
    size_t literalLength = 0;
    auto flushLiteral = [&] {
        if (literalLength > 0) {
            *w++ = uint8_t(literalLength - 1);
            std::memcpy(w, p + literalStart, literalLength);
            w += literalLength;
            literalLength = 0;
        }
    };
    for (size_t i = 0; i < n;) {
        if (literalLength > 0) {
            // Inside a literal every run shorter than 3 joins it.
            const size_t triple = nextTriple(p, i, n);
            literalLength += triple - i;
            i = triple;
            if (i == n) {
                break;
            }
        }
        size_t run = runAt(i);
        if (run >= 3) {
            flushLiteral();
            *w++ = uint8_t(257 - run);
            *w++ = p[i];
        } else if (run == 1 || literalLength > 0) {
            if (literalLength == 0) {
                literalStart = i;
            }
            literalLength += run;
        } else {
            size_t k = i;
            while (k < n && runAt(k) == 2) {
                k += 2;
            }
            if (k < n && runAt(k) == 1) {
                literalStart = i;
                literalLength = 2;
            } else {
                *w++ = 255;
                *w++ = p[i];
            }
        }
        i += run;
    }
    flushLiteral();
    return w;
}

void packRow(const uint8_t* row, size_t n, std::vector<uint8_t>& out)
{
    // Only literal control bytes add to the size, and a piece of 127 bytes
    // has at most one more literal than it has repeats of 3 or more, each
    // of which saves a byte: at most n + 1 bytes per piece.
    const size_t start = out.size();
    out.resize(start + n + n / 127 + 1);
    uint8_t* w = out.data() + start;
    for (size_t piece = 0; piece < n; piece += 127) {
        w = packPiece(row + piece, std::min<size_t>(127, n - piece), w);
    }
    out.resize(size_t(w - out.data()));
}

// TIFF LZW (TIFF 6.0, section 13), as libtiff reads it: a clear code first,
// codes of 9 to 12 bits most significant bit first, the width growing when
// the next free code reaches 2^width, a clear code when it reaches 4094.
// The string table is a child array: children_[prefix << 8 | byte] is the
// code of that string, 0 when unknown (no string gets code 0). One load per
// byte and no probing; a clear empties only the entries set since the last
// one, which assigned_ lists by code.
class LzwEncoder {
public:
    LzwEncoder() : children_(size_t(kLzwTableSize) << 8, 0) {}

    void encode(const uint8_t* data, size_t n, std::vector<uint8_t>& out)
    {
        // At most 12 bits a byte, and a clear code each 3,838 codes.
        const size_t start = out.size();
        out.resize(start + n * 2 + 16);
        out_ = out.data() + start;
        acc_ = 0;
        accBits_ = 0;
        unsigned width = 9;
        unsigned next = kLzwFirstFree;
        clear(next);
        put(kLzwClear, width);
        unsigned current = data[0];
        for (size_t i = 1; i < n; ++i) {
            const uint32_t slot = uint32_t(current) << 8 | data[i];
            const unsigned known = children_[slot];
            if (known != 0) {
                current = known;
                continue;
            }
            put(current, width);
            children_[slot] = uint16_t(next);
            assigned_[next] = slot;
            current = data[i];
            if (++next == kLzwTableSize - 2) {
                put(kLzwClear, width);
                width = 9;
                clear(next);
                next = kLzwFirstFree;
            } else if (next >= (1u << width)) {
                ++width;
            }
        }
        put(current, width);
        clear(next);
        // The reader adds one more entry on this code before the end code.
        if (++next == kLzwTableSize - 2) {
            put(kLzwClear, width);
            width = 9;
        } else if (next >= (1u << width)) {
            ++width;
        }
        put(kLzwEnd, width);
        while (accBits_ > 0) {
            // The last bits, padded with zeros to a byte.
            *out_++ = uint8_t(accBits_ >= 8 ? acc_ >> (accBits_ - 8) : acc_ << (8 - accBits_));
            accBits_ = accBits_ >= 8 ? accBits_ - 8 : 0;
        }
        out.resize(size_t(out_ - out.data()));
        if (out.size() % 2 != 0) {
            out.push_back(0);  // whole 16-bit words
        }
    }

private:
    void put(unsigned code, unsigned width)
    {
        acc_ = acc_ << width | code;
        accBits_ += width;
        if (accBits_ >= 32) {
            accBits_ -= 32;
            common::storeBE32(out_, uint32_t(acc_ >> accBits_));
            out_ += 4;
        }
    }

    // Empties the entries of the codes below `next`.
    void clear(unsigned next)
    {
        for (unsigned code = kLzwFirstFree; code < next; ++code) {
            children_[assigned_[code]] = 0;
        }
    }

    std::vector<uint16_t> children_;
    uint32_t assigned_[kLzwTableSize] = {};
    uint8_t* out_ = nullptr;
    uint64_t acc_ = 0;
    unsigned accBits_ = 0;
};

// ---- strips ---------------------------------------------------------------------

// One interchange row in the file's form: RGB order for 24-bit pixels,
// 0 = black for 1-bit rows whatever the order of the two colours.
void fileRow(const Context& c, const uint8_t* in, uint8_t* out, bool invertMono)
{
    const size_t n = c.plan.rowLength;
    if (c.imageClass == ImageClass::Rgb) {
        common::swapRedBlue(in, out, n / 3);
        std::memcpy(out + n / 3 * 3, in + n / 3 * 3, n % 3);
        return;
    }
    std::memcpy(out, in, n);
    if (invertMono) {
        common::invertBytes(out, n);
    }
}

void encodeRows(const Context& c, const uint8_t* rows, uint32_t count, LzwEncoder& lzw, std::vector<uint8_t>& out)
{
    const size_t n = c.plan.rowLength;
    // Room for the worst case of each coder, so the vector never regrows.
    out.reserve(n * count * 2 + 16);
    switch (c.options.compression) {
    case kPackBits:
        for (uint32_t r = 0; r < count; ++r) {
            packRow(rows + r * n, n, out);
        }
        break;
    case kLzw:
        lzw.encode(rows, n * count, out);
        break;
    case kT6: {
        // Each strip starts from an all-white reference line and ends
        // with EOFB, so strips decode on their own.
        common::BitWriter<BitOrder::MsbFirst> w(out);
        common::fax2d::Changes reference, coding;
        common::fax2d::whiteLine(reference, uint32_t(c.h.width));
        for (uint32_t r = 0; r < count; ++r) {
            common::fax2d::changesOfRow(rows + r * n, uint32_t(c.h.width), common::t4::Polarity::ZeroIsBlack, coding);
            common::fax2d::encodeLine2d(w, reference, coding, uint32_t(c.h.width));
            std::swap(reference, coding);
        }
        common::fax2d::writeEofb(w);
        w.flush();
        break;
    }
    case kModifiedHuffman: {
        common::BitWriter<BitOrder::MsbFirst> w(out);
        for (uint32_t r = 0; r < count; ++r) {
            // Interchange 1 is white; T.4 starts every row with white.
            common::t4::encodeLine(w, rows + r * n, uint32_t(c.h.width), common::t4::Polarity::ZeroIsBlack);
            w.flush();
        }
        break;
    }
    default:
        out.insert(out.end(), rows, rows + n * count);
        break;
    }
}

void reportProgress(FilterOptions* options, uint16_t total, uint16_t done)
{
    if (options != nullptr && options->progressProc != nullptr) {
        options->progressProc(total, done, nullptr);
    }
}

// Codes the strips after the prefix, recording where each one went.
common::Status writeStrips(Context& c, common::File& in, common::ByteWriter& w, FilterOptions* options)
{
    common::RowSource source(in, c.h);
    const bool invertMono = c.imageClass == ImageClass::Bilevel && common::monoNeedsInvert(c.h.colourTable);
    const size_t n = c.plan.rowLength;
    std::vector<uint8_t> rows(size_t(c.plan.rowsPerStrip) * n);
    std::vector<uint8_t> coded;
    LzwEncoder lzw;
    const uint32_t height = uint32_t(c.h.height);
    for (uint32_t s = 0; s < c.plan.strips; ++s) {
        const uint32_t first = s * c.plan.rowsPerStrip;
        const uint32_t count = std::min(c.plan.rowsPerStrip, height - first);
        for (uint32_t r = 0; r < count; ++r) {
            const uint8_t* row = source.row(first + r);
            if (row == nullptr) {
                return common::Status::InputReadError;
            }
            fileRow(c, row, rows.data() + r * n, invertMono);
            reportProgress(options, uint16_t(height), uint16_t(first + r + 1));
        }
        coded.clear();
        encodeRows(c, rows.data(), count, lzw, coded);
        if (w.tell() + coded.size() > common::kMaxFileSize) {
            return common::Status::FileTooBig;
        }
        c.stripOffsets[s] = uint32_t(w.tell());
        c.stripByteCounts[s] = uint32_t(coded.size());
        w.write(coded.data(), coded.size());
    }
    return w.flush() ? common::Status::Ok : common::Status::OutputWriteError;
}

common::Status convert(common::File& in, common::File& out, uint32_t formatOption, FilterOptions* options)
{
    Context c;
    common::Status s = common::readHeader(in, c.h);
    if (!common::ok(s)) {
        return s;
    }
    s = decodeOptions(formatOption, c.h.bitsPerPixel, c.options);
    if (!common::ok(s)) {
        return s;
    }
    c.imageClass = classify(c.h);
    c.plan = planStrips(c.h);
    c.stripOffsets.assign(c.plan.strips, 0);
    c.stripByteCounts.assign(c.plan.strips, 0);
    common::ByteWriter w(out);
    std::vector<uint8_t> prefix = buildPrefix(c);
    w.write(prefix.data(), prefix.size());
    s = writeStrips(c, in, w, options);
    if (!common::ok(s)) {
        return s;
    }
    prefix = buildPrefix(c);
    return out.writeAllAt(prefix.data(), prefix.size(), 0) ? common::Status::Ok : common::Status::OutputWriteError;
}

} // namespace

Status exportTiff(const char* interchange, const char* destination, FilterOptions* options)
{
    reportProgress(options, 100, 0);
    common::File in;
    if (!in.openRead(interchange)) {
        return Status::InputOpenError;
    }
    common::File out;
    if (!out.create(destination)) {
        return Status::OutputOpenError;
    }
    const uint32_t option = options != nullptr ? options->formatOption & (0xFFu | FILTER_OPTION_TIFF_GROUP4) : 0;
    return convert(in, out, option, options);
}

} // namespace pixfilt
