// TIFF import: one image of a TIFF 6.0 file into an interchange file.
//
// Layout (TIFF 6.0, Adobe 1992). All values in the file's byte order:
//   0   2  "II" (little-endian) or "MM" (big-endian)
//   2   4  42
//   4   4  offset of the first image file directory (IFD)
// IFD: 2-byte entry count, entries of 12 bytes {tag 2, type 2, count 4,
// value or offset 4}, then the 4-byte offset of the next IFD (0 after the
// last). Each IFD is one page; the import reads page 1 unless asked for
// another, and a chain that loops or leaves the file ends the pages. A
// value whose count x type size fits in 4 bytes sits in the value field,
// left-justified; anything longer is at the offset. Types read: BYTE 1,
// ASCII 2, SHORT 3, LONG 4, RATIONAL 5 (two LONGs); SBYTE, SSHORT and
// SLONG are read like their unsigned kin.
//
// Kinds read: bilevel, gray and palette images of 1 to 8 bits per sample,
// RGB of 8 or 1 bits per sample, chunky (PlanarConfiguration 1) or planar
// (2). Compressions: none (1), modified Huffman (2, bilevel only), CCITT
// T.4 (3, bilevel only: 1-D or 2-D by T4Options bit 0, with or without
// fill before EOL; uncompressed mode refused), CCITT T.6 (4, bilevel
// only), LZW (5), Deflate (8 and the older 32946, zlib streams) and
// PackBits (32773). Predictor 2 (horizontal differencing) is undone for
// LZW and Deflate at 8 bits per sample; otherwise Predictor must be 1.
// FillOrder 2 (bits filled from the least significant end) is honoured.
// Image data is in strips: StripOffsets and StripByteCounts, RowsPerStrip
// rows each; every strip of a CCITT image starts with an all-white
// reference line. Tiles, JPEG and YCbCr are refused.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include <sys/stat.h>
#include <zlib.h>

#include "common/bitmap.h"
#include "common/bits.h"
#include "common/bytes.h"
#include "common/fax2d.h"
#include "common/limits.h"
#include "common/packbits.h"
#include "common/palette.h"
#include "common/parallel.h"
#include "common/rows.h"
#include "common/t4.h"
#include "pixfilt/codecs.h"
#include "pixfilt/tiff_common.h"

namespace pixfilt {
namespace {

using namespace tiff;
using common::BitOrder;
using common::BitReader;

struct Entry {
    uint16_t tag = 0;
    uint16_t type = 0;
    uint32_t count = 0;
    uint8_t field[4] = {};
};

// The tags of the first IFD that decide how the image is read.
struct Directory {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bits = 1;
    bool bitsUneven = false;  // BitsPerSample elements that differ
    uint32_t compression = kNone;
    uint32_t photometric = kWhiteIsZero;
    uint32_t samples = 1;
    uint32_t rowsPerStrip = 0;
    uint32_t planar = 1;
    uint32_t unit = 2;
    uint32_t fillOrder = 1;
    uint32_t predictor = 1;
    uint32_t t4Options = 0;
    double xResolution = 0;
    double yResolution = 0;
    bool hasOffsets = false;
    Entry offsets;
    Entry byteCounts;
    bool hasByteCounts = false;
    Entry colorMap;
    bool hasColorMap = false;
    Entry bitsEntry;
    bool tiled = false;  // any tile tag: the offsets describe tiles, not strips
};

enum class Kind { Bilevel, Gray, Palette, Rgb };

// How the strips are turned into interchange rows.
struct Layout {
    Kind kind = Kind::Bilevel;
    unsigned bitsOut = 1;           // interchange bits per pixel
    size_t sourceRowBytes = 0;      // one decoded row of one strip
    unsigned planes = 1;            // 3 for planar RGB
    uint32_t rowsPerStrip = 0;
    uint32_t stripsPerPlane = 0;
};

// The per-call state of one import.
struct Context {
    common::File file;
    uint64_t fileSize = 0;
    bool intel = true;
    uint64_t stripBytesRead = 0;
};

unsigned typeSize(uint16_t type)
{
    switch (type) {
    case 1: case 2: case 6: case 7:
        return 1;
    case 3: case 8:
        return 2;
    case 4: case 9:
        return 4;
    case 5: case 10:
        return 8;
    default:
        return 0;
    }
}

uint32_t element(const uint8_t* p, unsigned size, bool intel)
{
    switch (size) {
    case 1:
        return p[0];
    case 2:
        return common::load16(p, intel);
    default:
        return common::load32(p, intel);
    }
}

// The first value of an entry held in its value field (BYTE, SHORT, LONG).
uint32_t scalar(const Context& c, const Entry& e)
{
    unsigned size = typeSize(e.type);
    return size == 0 || size > 4 ? 0 : element(e.field, size, c.intel);
}

// Reads up to `limit` values of an integer entry, from the value field when
// they fit in it, else from the offset, which must lie inside the file.
common::Status readValues(Context& c, const Entry& e, uint32_t limit, std::vector<uint32_t>& values)
{
    unsigned size = typeSize(e.type);
    if (size == 0 || size > 4) {
        return common::Status::UnsupportedFormat;
    }
    uint32_t n = std::min(e.count, limit);
    values.assign(n, 0);
    if (uint64_t(e.count) * size <= 4) {
        for (uint32_t i = 0; i < n; ++i) {
            values[i] = element(e.field + i * size, size, c.intel);
        }
        return common::Status::Ok;
    }
    // The whole declared array must lie in the file, not just the part read.
    uint64_t offset = common::load32(e.field, c.intel);
    if (offset > c.fileSize || uint64_t(e.count) * size > c.fileSize - offset) {
        return common::Status::CorruptedDataFile;
    }
    uint64_t bytes = uint64_t(n) * size;
    if (bytes > c.fileSize - offset) {
        return common::Status::CorruptedDataFile;
    }
    std::vector<uint8_t> raw(bytes);
    if (!c.file.readExactAt(raw.data(), raw.size(), offset)) {
        return common::Status::InputReadError;
    }
    for (uint32_t i = 0; i < n; ++i) {
        values[i] = element(raw.data() + size_t(i) * size, size, c.intel);
    }
    return common::Status::Ok;
}

// A RATIONAL value, 0 when it cannot be read or its denominator is 0.
double readRational(Context& c, const Entry& e)
{
    if (e.type != kRational || e.count < 1) {
        return 0;
    }
    uint64_t offset = common::load32(e.field, c.intel);
    uint8_t pair[8];
    if (offset + 8 > c.fileSize || !c.file.readExactAt(pair, 8, offset)) {
        return 0;
    }
    uint32_t numerator = common::load32(pair, c.intel);
    uint32_t denominator = common::load32(pair + 4, c.intel);
    return denominator == 0 ? 0 : double(numerator) / double(denominator);
}

void applyEntry(Context& c, const Entry& e, Directory& d)
{
    switch (e.tag) {
    case kImageWidth: d.width = scalar(c, e); break;
    case kImageLength: d.height = scalar(c, e); break;
    case kBitsPerSample: d.bitsEntry = e; break;
    case kCompression: d.compression = scalar(c, e); break;
    case kPhotometric: d.photometric = scalar(c, e); break;
    case kFillOrder: d.fillOrder = scalar(c, e); break;
    case kSamplesPerPixel: d.samples = scalar(c, e); break;
    case kRowsPerStrip: d.rowsPerStrip = scalar(c, e); break;
    case kPlanarConfiguration: d.planar = scalar(c, e); break;
    case kResolutionUnit: d.unit = scalar(c, e); break;
    case kPredictor: d.predictor = scalar(c, e); break;
    case kT4Options: d.t4Options = scalar(c, e); break;
    case kXResolution: d.xResolution = readRational(c, e); break;
    case kYResolution: d.yResolution = readRational(c, e); break;
    case kStripOffsets: d.offsets = e; d.hasOffsets = true; break;
    case kStripByteCounts: d.byteCounts = e; d.hasByteCounts = true; break;
    case kColorMap: d.colorMap = e; d.hasColorMap = true; break;
    case kTileWidth:
    case kTileLength:
    case kTileOffsets:
    case kTileByteCounts: d.tiled = true; break;
    default: break;  // GrayResponseCurve included: the gray ramps replace it
    }
}

// Reads the 8-byte header: the byte order and the first IFD's offset.
common::Status readFileHeader(Context& c, uint64_t& firstIfd)
{
    uint8_t header[kHeaderSize];
    if (!c.file.readExactAt(header, sizeof header, 0)) {
        return common::Status::UnsupportedFormat;
    }
    if (header[0] == 'I' && header[1] == 'I') {
        c.intel = true;
    } else if (header[0] == 'M' && header[1] == 'M') {
        c.intel = false;
    } else {
        return common::Status::UnsupportedFormat;
    }
    if (common::load16(header + 2, c.intel) != kMagic) {
        return common::Status::UnsupportedFormat;
    }
    firstIfd = common::load32(header + 4, c.intel);
    return common::Status::Ok;
}

// The entry count of the IFD at `ifd` and the offset of the next one. One
// read of the IFD's first bytes usually holds both: pages are found by
// walking the chain, once per page imported.
common::Status readIfdFrame(Context& c, uint64_t ifd, uint16_t& count, uint64_t& next)
{
    uint8_t window[1024];
    if (ifd + 2 > c.fileSize) {
        return common::Status::OutputWriteError;  // the entry count is unreadable
    }
    const size_t got = size_t(std::min<uint64_t>(sizeof window, c.fileSize - ifd));
    if (!c.file.readExactAt(window, got, ifd)) {
        return common::Status::OutputWriteError;
    }
    // The count is a signed 16-bit value: 0 or less is no directory.
    count = common::load16(window, c.intel);
    if (int16_t(count) <= 0) {
        return common::Status::UnsupportedFormat;
    }
    const uint64_t at = 2 + uint64_t(count) * kEntrySize;
    uint8_t nextBytes[4];
    if (at + 4 <= got) {
        next = common::load32(window + at, c.intel);
    } else {
        next = ifd + at + 4 <= c.fileSize && c.file.readExactAt(nextBytes, 4, ifd + at)
                   ? common::load32(nextBytes, c.intel)
                   : 0;
    }
    return common::Status::Ok;
}

// More pages than any archive holds; a longer chain is damage.
constexpr uint32_t kMaxPages = 65535;

// The walk along a file's IFD chain so far: the offsets of the pages found,
// the IFD to read next and whether the chain has ended.
struct ChainWalk {
    std::vector<uint64_t> offsets;
    std::set<uint64_t> seen;
    uint64_t next = 0;
    bool ended = false;
};

// The walk of the file read last, kept while its identity (device, inode,
// size, modification and change times) stays the same: importing the pages
// of a file one after another goes on from where the last walk stopped
// instead of walking from the first IFD again for every page. Each IFD
// found through it is read and checked again before use.
struct ChainMemo {
    std::mutex lock;
    bool valid = false;
    struct stat identity {};
    uint64_t first = 0;  // the header's first IFD
    ChainWalk walk;
};

ChainMemo& chainMemo()
{
    static ChainMemo memo;
    return memo;
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Goes on along the chain until `pages` pages are known or it ends. A chain
// that loops, leaves the file or meets an unreadable IFD ends there; only a
// damaged first IFD is an error.
common::Status extendWalk(Context& c, uint32_t pages, ChainWalk& w)
{
    while (!w.ended && w.offsets.size() < std::min(pages, kMaxPages)) {
        if (!w.seen.insert(w.next).second) {
            w.ended = true;
            break;
        }
        uint16_t count = 0;
        uint64_t next = 0;
        common::Status frame = readIfdFrame(c, w.next, count, next);
        if (!common::ok(frame)) {
            w.ended = true;
            return w.offsets.empty() ? frame : common::Status::Ok;
        }
        w.offsets.push_back(w.next);
        w.ended = next == 0;
        w.next = next;
    }
    return common::Status::Ok;
}

// Finds page `page` (from 1): `found` says how many of pages 1 .. `page`
// the file holds, `ifd` where the last of them is.
common::Status findPage(Context& c, uint32_t page, uint32_t& found, uint64_t& ifd)
{
    found = 0;
    ifd = 0;
    uint64_t first = 0;
    common::Status s = readFileHeader(c, first);  // the byte order, every time
    if (!common::ok(s)) {
        return s;
    }
    struct stat identity {};
    const bool known = fstat(c.file.fd(), &identity) == 0;
    ChainMemo& memo = chainMemo();
    std::lock_guard<std::mutex> hold(memo.lock);
    if (!known || !memo.valid || !sameFile(identity, memo.identity) || memo.first != first) {
        memo.valid = false;
        memo.walk = ChainWalk{};
        memo.walk.next = first;
        s = extendWalk(c, page, memo.walk);
        if (!common::ok(s)) {
            return s;
        }
        memo.valid = known;
        memo.identity = identity;
        memo.first = first;
    } else {
        (void)extendWalk(c, page, memo.walk);  // the first IFD was read before
    }
    const std::vector<uint64_t>& offsets = memo.walk.offsets;
    found = uint32_t(std::min<size_t>(offsets.size(), page));
    ifd = found > 0 ? offsets[found - 1] : 0;
    return common::Status::Ok;
}

// Reads the IFD of page `page` (from 1) into `d`; 350 past the last page.
common::Status readDirectory(Context& c, uint32_t page, Directory& d)
{
    uint32_t found = 0;
    uint64_t ifd = 0;
    common::Status s = findPage(c, page, found, ifd);
    if (!common::ok(s)) {
        return s;
    }
    if (page == 0 || found < page) {
        return common::Status::UnsupportedFormat;
    }
    uint16_t count = 0;
    uint64_t next = 0;
    s = readIfdFrame(c, ifd, count, next);
    if (!common::ok(s)) {
        return s;
    }
    std::vector<uint8_t> entries(size_t(count) * kEntrySize);
    if (!c.file.readExactAt(entries.data(), entries.size(), ifd + 2)) {
        return common::Status::NoMemory;  // a short directory entry
    }
    for (uint16_t i = 0; i < count; ++i) {
        const uint8_t* p = entries.data() + size_t(i) * kEntrySize;
        Entry e;
        e.tag = common::load16(p, c.intel);
        e.type = common::load16(p + 2, c.intel);
        e.count = common::load32(p + 4, c.intel);
        std::memcpy(e.field, p + 8, 4);
        applyEntry(c, e, d);
    }
    return common::Status::Ok;
}

// BitsPerSample: one value, or one per sample, all equal and 1..8. Values
// past the samples present (8,8,8,1 for three samples) are not looked at.
common::Status readBits(Context& c, Directory& d)
{
    if (d.bitsEntry.tag == 0) {
        return common::Status::Ok;  // default 1
    }
    std::vector<uint32_t> bits;
    common::Status s = readValues(c, d.bitsEntry, 16, bits);
    if (!common::ok(s)) {
        return s;
    }
    if (bits.empty()) {
        return common::Status::UnsupportedFormat;
    }
    const size_t samples = std::max<uint32_t>(d.samples, 1);
    for (size_t i = 0; i < std::min(bits.size(), samples); ++i) {
        d.bitsUneven |= bits[i] != bits[0];
    }
    d.bits = bits[0];
    if (d.bits == 0 || d.bits > 8 || d.bitsUneven) {
        return common::Status::UnsupportedFormat;
    }
    return common::Status::Ok;
}

common::Status classify(const Directory& d, Layout& l)
{
    if (d.tiled) {
        return common::Status::UnsupportedFormat;
    }
    uint32_t samples = d.samples == 0 ? 1 : d.samples;
    if (samples == 3) {
        if (d.photometric != kRgb || (d.bits != 8 && d.bits != 1)) {
            return common::Status::UnsupportedFormat;
        }
        l.kind = Kind::Rgb;
    } else if (samples == 1) {
        l.kind = d.photometric == kPalette ? Kind::Palette : d.bits != 1 ? Kind::Gray : Kind::Bilevel;
    } else {
        return common::Status::UnsupportedFormat;
    }
    // LZW is accepted for every kind, bilevel included: libtiff writes such
    // files and every peer reads them.
    const bool deflate = d.compression == kDeflate || d.compression == kDeflateOld;
    const bool ccitt = d.compression == kModifiedHuffman || d.compression == kT4 || d.compression == kT6;
    bool accepted = d.compression == kNone || d.compression == kPackBits || d.compression == kLzw || deflate ||
                    (l.kind == Kind::Bilevel && ccitt);
    // Uncompressed mode inside T.4 data is an escape no writer in use emits.
    if (d.compression == kT4 && (d.t4Options & kT4Uncompressed) != 0) {
        accepted = false;
    }
    const bool predictorUndone =
        d.predictor == kPredictorHorizontal && d.bits == 8 && (d.compression == kLzw || deflate);
    if (!accepted || (d.predictor != kPredictorNone && !predictorUndone)) {
        return common::Status::UnsupportedCompression;
    }
    if (d.width == 0 || d.height == 0 || !d.hasOffsets) {
        return common::Status::UnsupportedFormat;
    }
    if (d.width > common::kMaxWidth || d.height > common::kMaxHeight) {
        return common::Status::FileTooBig;
    }
    bool planar = l.kind == Kind::Rgb && d.planar == 2;
    l.planes = planar ? 3 : 1;
    if (l.kind == Kind::Rgb) {
        l.bitsOut = d.bits == 8 ? 24 : 4;
        l.sourceRowBytes = planar ? common::rowBytesOf(d.width, d.bits) : common::rowBytesOf(d.width, 3 * d.bits);
    } else {
        l.bitsOut = d.bits == 1 ? 1 : d.bits <= 4 ? 4 : 8;
        l.sourceRowBytes = common::rowBytesOf(d.width, d.bits);
    }
    l.rowsPerStrip = d.rowsPerStrip == 0 ? d.height : std::min(d.rowsPerStrip, d.height);
    l.stripsPerPlane = (d.height + l.rowsPerStrip - 1) / l.rowsPerStrip;
    return common::Status::Ok;
}

// Pixels per metre from a resolution in the file's unit.
int32_t pixelsPerMetre(double resolution, uint32_t unit)
{
    double ppm = unit == 2 ? resolution * 100 * 0.3937007874 : unit == 3 ? resolution * 100 : 0;
    if (!(ppm > 0)) {
        return 0;
    }
    return ppm >= 2147483647.0 ? 2147483647 : int32_t(ppm);
}

// ColorMap: 3 x 2^bits 16-bit values, all reds, then greens, then blues.
// False when the map is absent or too short to use.
bool readColorMap(Context& c, const Directory& d, common::BitmapHeader& h)
{
    uint32_t entries = 1u << d.bits;
    std::vector<uint32_t> map;
    if (!d.hasColorMap || d.colorMap.type != kShort || d.colorMap.count < 3 * entries ||
        !common::ok(readValues(c, d.colorMap, 3 * entries, map))) {
        return false;
    }
    // Values are 16-bit; old writers stored 8-bit ones, recognised (as
    // libtiff does) by every value being below 256. A 16-bit map of dark
    // colours also stays below 4096, so no 12-bit scale is guessed.
    uint32_t largest = *std::max_element(map.begin(), map.end());
    uint32_t divisor = largest < 256 ? 1 : 256;
    for (uint32_t i = 0; i < entries; ++i) {
        common::setEntry(h, i, uint8_t(std::min<uint32_t>(map[i] / divisor, 255)),
                         uint8_t(std::min<uint32_t>(map[entries + i] / divisor, 255)),
                         uint8_t(std::min<uint32_t>(map[2 * entries + i] / divisor, 255)));
    }
    return true;
}

// Gray levels for samples of `bits` bits: a linear ramp over their 2^bits
// levels (4 bits: level x 17), as every reader shows them and as our
// export writes them. Entries past 2^bits repeat the last level.
void grayTable(common::BitmapHeader& h, uint32_t bits, bool whiteIsZero)
{
    unsigned tableSize = h.bitsPerPixel == 4 ? 16 : 256;
    unsigned levels = 1u << bits;
    for (unsigned i = 0; i < tableSize; ++i) {
        unsigned level = std::min(i, levels - 1);
        unsigned v = (level * 255 + (levels - 1) / 2) / (levels - 1);
        v = whiteIsZero ? 255 - v : v;
        common::setEntry(h, i, uint8_t(v), uint8_t(v), uint8_t(v));
    }
}

void colourTable(Context& c, const Directory& d, const Layout& l, common::BitmapHeader& h)
{
    if (l.kind == Kind::Rgb) {
        for (unsigned i = 0; i < 16; ++i) {
            // 1-bit RGB pixels: red is bit 0, green bit 1, blue bit 2.
            common::setEntry(h, i, (i & 1) ? 255 : 0, (i & 2) ? 255 : 0, (i & 4) ? 255 : 0);
        }
        return;
    }
    if (l.kind == Kind::Palette && readColorMap(c, d, h)) {
        return;
    }
    if (l.bitsOut == 1) {
        // Modified Huffman rows come out with white runs as 1 bits, the
        // other codings with white runs as sample 0; either way white runs
        // are sample 0 of the file, whose photometric value gives its colour.
        bool whiteFirst = d.compression == kModifiedHuffman ? d.photometric == kBlackIsZero
                                                            : d.photometric == kWhiteIsZero;
        common::setEntry(h, 0, whiteFirst ? 255 : 0, whiteFirst ? 255 : 0, whiteFirst ? 255 : 0);
        common::setEntry(h, 1, whiteFirst ? 0 : 255, whiteFirst ? 0 : 255, whiteFirst ? 0 : 255);
    } else if (l.kind == Kind::Gray) {
        grayTable(h, d.bits, d.photometric != kBlackIsZero);
    } else {
        common::defaultColourTable(l.bitsOut == 4 ? 16 : 256, h.colourTable);
    }
}

// ---- strip decoding ---------------------------------------------------------

// TIFF LZW (TIFF 6.0, section 13): codes of 9 to 12 bits, most significant
// bit first, a clear code first, the code width growing one code early.
// Decodes a strip in pieces of any size, for strips too large to buffer.
class LzwDecoder {
public:
    LzwDecoder()
    {
        for (unsigned i = 0; i < 256; ++i) {
            table_[i] = {uint16_t(i), 1, uint8_t(i), uint8_t(i)};
        }
    }

    void start(const uint8_t* data, size_t size)
    {
        data_ = data;
        size_ = size;
        state_ = State{};
        pendingPos_ = pendingEnd_ = 0;
    }

    // Fills up to n bytes; `produced` says how many before the data ended.
    // The state lives in locals while decoding: stores through `out` could
    // alias the members and would force them to be reloaded.
    common::Status read(uint8_t* out, size_t n, size_t& produced)
    {
        size_t done = std::min(n, pendingEnd_ - pendingPos_);
        std::memcpy(out, pending_ + pendingPos_, done);
        pendingPos_ += done;
        State st = state_;
        common::Status status = common::Status::Ok;
        while (done < n && !st.ended) {
            unsigned code;
            if (!nextCode(st, code)) {
                st.ended = true;
                break;
            }
            if (code < 256 && st.previous < 0 && st.started) {
                out[done++] = uint8_t(code);  // the first code after a clear
                st.previous = int(code);
                continue;
            }
            if (code == kLzwClear) {
                st.width = 9;
                st.next = kLzwFirstFree;
                st.previous = -1;
                st.started = true;
                continue;
            }
            if (!st.started || code == kLzwEnd) {
                // Data before the first clear code is corrupt.
                status = st.started ? common::Status::Ok : common::Status::CorruptedDataFile;
                st.ended = true;
                break;
            }
            if (st.previous < 0 || code > st.next || st.next >= kLzwTableSize) {
                status = common::Status::CorruptedDataFile;
                break;
            }
            addString(st, code);
            if (code < 256) {
                out[done++] = uint8_t(code);
            } else {
                done = emitString(code, out, done, n);
            }
        }
        state_ = st;
        produced = done;
        return status;
    }

private:
    struct Node {
        uint16_t prefix;
        uint16_t length;
        uint8_t last;
        uint8_t first;
    };

    struct State {
        uint64_t acc = 0;
        unsigned accBits = 0;
        size_t position = 0;
        unsigned width = 9;
        unsigned next = kLzwFirstFree;
        int previous = -1;
        bool started = false;
        bool ended = false;
    };

    // The next code, or false when fewer bits than a code are left.
    bool nextCode(State& st, unsigned& code) const
    {
        if (st.accBits < st.width) {
            if (st.position + 8 <= size_) {
                // Whole bytes up to 56 bits at once. The bits loaded past
                // them are the true next bits, which the next refill ORs
                // in again at the same place.
                uint64_t word;
                std::memcpy(&word, data_ + st.position, 8);
                st.acc |= __builtin_bswap64(word) >> st.accBits;
                const unsigned bytes = (63 - st.accBits) >> 3;
                st.position += bytes;
                st.accBits += bytes * 8;
            }
            while (st.accBits <= 56 && st.position < size_) {
                st.acc |= uint64_t(data_[st.position++]) << (56 - st.accBits);
                st.accBits += 8;
            }
            if (st.accBits < st.width) {
                return false;
            }
        }
        code = unsigned(st.acc >> (64 - st.width));
        st.acc <<= st.width;
        st.accBits -= st.width;
        return true;
    }

    // A new string: the previous one plus the first byte of `code`'s.
    void addString(State& st, unsigned code)
    {
        const Node& p = table_[st.previous];
        const uint8_t firstByte = code < st.next ? table_[code].first : p.first;
        table_[st.next] = {uint16_t(st.previous), uint16_t(p.length + 1), firstByte, p.first};
        ++st.next;
        if (st.next >= (1u << st.width) - 1 && st.width < kLzwMaxBits) {
            ++st.width;
        }
        st.previous = int(code);
    }

    // Writes the string of `code` at out[done]; what does not fit before n
    // is kept in pending_ for the next call. Returns the new fill.
    size_t emitString(unsigned code, uint8_t* out, size_t done, size_t n)
    {
        const size_t length = table_[code].length;
        const bool fits = length <= n - done;
        uint8_t* const end = fits ? out + done + length : pending_ + length;
        uint8_t* q = end;
        for (unsigned c = code; c >= kLzwFirstFree; c = table_[c].prefix) {
            *--q = table_[c].last;
        }
        *--q = table_[code].first;
        if (fits) {
            return done + length;
        }
        std::memcpy(out + done, pending_, n - done);
        pendingPos_ = n - done;
        pendingEnd_ = length;
        return n;
    }

    State state_;
    Node table_[kLzwTableSize] = {};
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    uint8_t pending_[kLzwTableSize] = {};
    size_t pendingPos_ = 0;
    size_t pendingEnd_ = 0;
};

// Strips whose decoded size is at most this are decoded whole into one
// buffer; larger ones go row by row through LzwDecoder.
constexpr size_t kMaxLzwStripBytes = 32u << 20;

// Whole-strip TIFF LZW. With the strip's output in one buffer every string
// is a copy of earlier output: a new code's string is the previous string
// plus the byte after it, so it is recorded as the previous string's place
// with one more byte. The buffer opens with the 256 one-byte strings, so
// literals take the same path as every other known code, and codes not in
// the table have a length no output can take: one test per code sends
// everything unusual to the careful path.
class LzwStripDecoder {
public:
    LzwStripDecoder()
    {
        buffer_.resize(kOutputStart + kCopySlack);
        for (unsigned i = 0; i < kLzwTableSize; ++i) {
            table_[i] = i < 256 ? span(i, 1) : kUnknown;
        }
        for (unsigned i = 0; i < 256; ++i) {
            buffer_[i] = uint8_t(i);
        }
    }

    // Decodes a strip that should give `expected` bytes (<= kMaxLzwStripBytes).
    void decode(const uint8_t* data, size_t size, size_t expected)
    {
        buffer_.resize(std::max(buffer_.size(), kOutputStart + expected + kCopySlack));
        Run r;
        r.in = data;
        r.inEnd = data + size;
        r.done = r.limit = kOutputStart;
        r.end = uint32_t(kOutputStart + expected);
        r.next = next_;
        status_ = common::Status::Ok;
        overran_ = false;
        decodeCodes(r);
        next_ = r.next;
        produced_ = r.done - kOutputStart;
        expected_ = expected;
        taken_ = 0;
        std::memset(buffer_.data() + r.done, 0, r.end - r.done + kCopySlack);
    }

    // The next n decoded bytes; zeros past the end of the data.
    common::Status row(uint8_t* out, size_t n)
    {
        if (n > expected_ - taken_) {
            std::memset(out, 0, n);
            return common::Status::CorruptedDataFile;  // more rows than decoded
        }
        std::memcpy(out, output() + taken_, n);
        return skip(n);
    }

    // Passes over the next n decoded bytes, left in place at output().
    common::Status skip(size_t n)
    {
        if (n > expected_ - taken_) {
            return common::Status::CorruptedDataFile;
        }
        taken_ += n;
        return taken_ <= produced_ ? common::Status::Ok : status_;
    }

    // The decoded strip: `expected` bytes, zeros past the end of the data.
    uint8_t* output() { return buffer_.data() + kOutputStart; }

    // After the strip's rows: damage met while decoding them. Strings that
    // run past the rows are cut there; the surplus is no fault.
    common::Status close() const { return status_; }

private:
    // Where a code's string lies in the buffer: its offset in the low 32
    // bits, its length in the high 32, so that a new entry is one store.
    using Span = uint64_t;
    static constexpr Span span(uint32_t offset, uint32_t length) { return Span(length) << 32 | offset; }
    static uint32_t offsetOf(Span s) { return uint32_t(s); }
    static uint32_t lengthOf(Span s) { return uint32_t(s >> 32); }
    // Clear, end and the codes not yet defined; all ones, so memset makes it.
    static constexpr Span kUnknown = ~Span(0);

    // Codes after a clear and after a full table need the careful path.
    enum class Phase { BeforeClear, AfterClear, Strings, Full };

    // The decoding state, kept in one local so that it stays in registers.
    struct Run {
        const uint8_t* in = nullptr;
        const uint8_t* inEnd = nullptr;
        uint64_t acc = 0;
        unsigned accBits = 0;
        unsigned width = 9;
        unsigned next = kLzwFirstFree;  // the code the next string gets
        unsigned widenAt = 511;
        uint32_t done = 0;   // output so far, from the buffer's start
        uint32_t limit = 0;  // the end in Phase::Strings, else `done`: no room
        uint32_t end = 0;
        Span previous = 0;
        Phase phase = Phase::BeforeClear;
    };

    static constexpr size_t kOutputStart = 256;
    static constexpr size_t kCopySlack = 16;

    void decodeCodes(Run& r)
    {
        // One 64-bit load gives at least 56 bits: four codes of 12 bits.
        while (r.inEnd - r.in >= 8) {
            uint64_t word;
            std::memcpy(&word, r.in, 8);
            r.acc |= __builtin_bswap64(word) >> r.accBits;
            r.in += (63 - r.accBits) >> 3;
            r.accBits |= 56;
            if (!step(r, takeCode(r)) || !step(r, takeCode(r)) || !step(r, takeCode(r)) ||
                !step(r, takeCode(r))) {
                return;
            }
        }
        // The last bytes one at a time.
        for (;;) {
            while (r.accBits <= 56 && r.in < r.inEnd) {
                r.acc |= uint64_t(*r.in++) << (56 - r.accBits);
                r.accBits += 8;
            }
            if (r.accBits < r.width || !step(r, takeCode(r))) {
                return;
            }
        }
    }

    // The top r.width bits of the accumulator, which must hold them. Bits
    // loaded again are put back where they are already: the same bits.
    static unsigned takeCode(Run& r)
    {
        const unsigned code = unsigned(r.acc >> (64 - r.width));
        r.acc <<= r.width;
        r.accBits -= r.width;
        return code;
    }

    // Decodes one code; false when decoding stops. Inlined: the state
    // must stay in registers.
    [[gnu::always_inline]] bool step(Run& r, unsigned code)
    {
        const Span s = table_[code];
        if (lengthOf(s) <= r.limit - r.done) {
            uint8_t* const base = buffer_.data();
            copyString(base + r.done, base + offsetOf(s), lengthOf(s));
            addString(r, lengthOf(s));
            return true;
        }
        // Through a copy: the state's address is never taken, so it can
        // stay in registers.
        Run copy = r;
        const bool more = unusualCode(copy, code);
        r = copy;
        return more;
    }

    // Copies in 16-byte steps. The source ends before the destination, so
    // only bytes past `length` can be stale; the strings that follow (or
    // the final clearing) overwrite them, and the slack holds the excess.
    static void copyString(uint8_t* to, const uint8_t* from, size_t length)
    {
        size_t i = 0;
        do {
            uint8_t piece[16];
            std::memcpy(piece, from + i, 16);
            std::memcpy(to + i, piece, 16);
            i += 16;
        } while (i < length);
    }

    // Records the previous string plus one byte as code r.next, then makes
    // the string just written (at r.done) the previous one.
    void addString(Run& r, uint32_t length)
    {
        table_[r.next] = r.previous + span(0, 1);
        r.previous = span(r.done, length);
        r.done += length;
        if (++r.next == r.widenAt) {
            // Codes widen one code early; at 12 bits the table is full
            // and only a clear code may follow.
            if (r.width < kLzwMaxBits) {
                ++r.width;
                r.widenAt = r.width < kLzwMaxBits ? (1u << r.width) - 1 : kLzwTableSize;
            } else {
                enter(r, Phase::Full);
            }
        }
    }

    void enter(Run& r, Phase phase)
    {
        r.phase = phase;
        r.limit = phase == Phase::Strings ? r.end : r.done;
    }

    // Clear, end, a string too long for the room left, and codes that the
    // phase or the table do not allow. False when decoding stops.
    [[gnu::noinline]] bool unusualCode(Run& r, unsigned code)
    {
        if (code == kLzwClear) {
            std::memset(table_ + kLzwFirstFree, 0xFF, (r.next - kLzwFirstFree) * sizeof(Span));
            r.next = kLzwFirstFree;
            r.width = 9;
            r.widenAt = 511;
            enter(r, Phase::AfterClear);
            return true;
        }
        if (r.phase == Phase::BeforeClear) {
            status_ = common::Status::CorruptedDataFile;
            return false;
        }
        if (code == kLzwEnd) {
            return false;
        }
        if (r.phase == Phase::AfterClear && code < 256) {
            enter(r, Phase::Strings);  // a literal, which adds no string
            return emitLiteral(r, code);
        }
        const Span s = table_[code];
        if (r.phase == Phase::Strings && s != kUnknown) {
            overrun(r, offsetOf(s));
            return false;
        }
        if (r.phase != Phase::Strings || code != r.next) {
            // A string right after a clear, a code beyond the table, or
            // any code but a clear once the table is full.
            status_ = common::Status::CorruptedDataFile;
            return false;
        }
        return emitNewest(r);
    }

    bool emitLiteral(Run& r, unsigned code)
    {
        if (r.done == r.end) {
            overran_ = true;
            return false;
        }
        buffer_[r.done] = uint8_t(code);
        r.previous = span(r.done, 1);
        ++r.done;
        return true;
    }

    // The code being defined: the previous string plus its own first byte.
    bool emitNewest(Run& r)
    {
        const uint32_t from = offsetOf(r.previous);
        const uint32_t length = lengthOf(r.previous) + 1;
        if (length > r.end - r.done) {
            overrun(r, from);
            return false;
        }
        uint8_t* const base = buffer_.data();
        copyString(base + r.done, base + from, length - 1);
        base[r.done + length - 1] = base[from];
        addString(r, length);
        return true;
    }

    // A string longer than the room left: keeps what fits, flags the rest.
    void overrun(Run& r, uint32_t from)
    {
        std::memcpy(buffer_.data() + r.done, buffer_.data() + from, r.end - r.done);
        r.done = r.end;
        overran_ = true;
    }

    Span table_[kLzwTableSize] = {};
    unsigned next_ = kLzwFirstFree;  // codes from 258 to it may hold strings
    std::vector<uint8_t> buffer_;
    size_t expected_ = 0;
    size_t produced_ = 0;
    size_t taken_ = 0;
    common::Status status_ = common::Status::Ok;
    bool overran_ = false;
};

// One row of modified Huffman code (T.4 one-dimensional, no EOL expected),
// read leniently (see fax2d::decodeLine1dLenient). The row starts white
// (1 bits); the next row starts on a byte boundary.
template <BitOrder Order>
void decodeMhRow(BitReader<Order>& in, common::fax2d::Changes& changes, uint8_t* row, uint32_t width)
{
    common::fax2d::decodeLine1dLenient(in, width, changes);
    common::fax2d::paintRow(changes, width, common::t4::Polarity::ZeroIsBlack, row);
    // (alignToByte on a boundary would read 0 bits, which the reader does
    // not allow.)
    if (in.consumed() % 8 != 0) {
        in.alignToByte();
    }
}

uint8_t reversedBits(uint8_t b)
{
    b = uint8_t((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = uint8_t((b & 0xCC) >> 2 | (b & 0x33) << 2);
    return uint8_t((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

// CCITT rows of one strip: T.4 (compression 3), one EOL allowed before
// each line and, with 2-D coding, a tag bit after it; or T.6 (compression
// 4), every line coded against the one above. White runs become 0 bits
// (sample 0), so the photometric value gives the colours as for
// uncompressed data. Damage ends the strip: its remaining rows are white
// and each reports 36.
class FaxStripDecoder {
public:
    void start(const uint8_t* data, size_t size, uint32_t width, uint32_t compression, uint32_t t4Options)
    {
        in_ = BitReader<BitOrder::MsbFirst>(data, size);
        width_ = width;
        t6_ = compression == kT6;
        twoDimensional_ = (t4Options & kT4TwoDimensional) != 0;
        failed_ = false;
        common::fax2d::whiteLine(reference_, width);
    }

    common::Status row(uint8_t* out)
    {
        using namespace common::fax2d;
        const auto polarity = common::t4::Polarity::OneIsBlack;
        LineResult r = LineResult::BadCode;
        if (!failed_) {
            r = t6_ ? decodeLine2d(in_, reference_, width_, coding_) : decodeT4Line();
        }
        if (r != LineResult::Ok) {
            failed_ = true;
            whiteLine(coding_, width_);
            paintRow(coding_, width_, polarity, out);
            return common::Status::CorruptedDataFile;
        }
        paintRow(coding_, width_, polarity, out);
        std::swap(reference_, coding_);
        return common::Status::Ok;
    }

private:
    common::fax2d::LineResult decodeT4Line()
    {
        using namespace common::fax2d;
        (void)skipEol(in_);
        bool oneDimensional = true;
        if (twoDimensional_) {
            if (in_.bitsLeft() == 0) {
                return LineResult::EndOfData;
            }
            oneDimensional = in_.read(1) == 1;
        }
        return oneDimensional ? decodeLine1d(in_, width_, coding_) : decodeLine2d(in_, reference_, width_, coding_);
    }

    BitReader<BitOrder::MsbFirst> in_{nullptr, 0};
    uint32_t width_ = 0;
    bool t6_ = false;
    bool twoDimensional_ = false;
    bool failed_ = false;
    common::fax2d::Changes reference_;
    common::fax2d::Changes coding_;
};

// Deflate rows (a zlib stream per strip), inflated a row at a time so that
// no strip needs more than one row of memory.
class DeflateStripDecoder {
public:
    DeflateStripDecoder() = default;
    DeflateStripDecoder(const DeflateStripDecoder&) = delete;
    DeflateStripDecoder& operator=(const DeflateStripDecoder&) = delete;
    ~DeflateStripDecoder() { end(); }

    common::Status start(const uint8_t* data, size_t size)
    {
        end();
        stream_ = z_stream{};
        stream_.next_in = const_cast<Bytef*>(data);
        stream_.avail_in = uInt(std::min<size_t>(size, UINT32_MAX));
        if (inflateInit(&stream_) != Z_OK) {
            return common::Status::NoMemory;
        }
        active_ = true;
        finished_ = false;
        return common::Status::Ok;
    }

    // The next n bytes; zeros and 36 past the end of the data or on damage.
    common::Status row(uint8_t* out, size_t n)
    {
        stream_.next_out = out;
        stream_.avail_out = uInt(n);
        while (stream_.avail_out > 0 && !finished_) {
            const int r = inflate(&stream_, Z_SYNC_FLUSH);
            if (r == Z_STREAM_END) {
                finished_ = true;
            } else if (r != Z_OK) {
                finished_ = true;
                damaged_ = true;
            }
        }
        const size_t missing = stream_.avail_out;
        std::memset(out + (n - missing), 0, missing);
        return missing > 0 || damaged_ ? common::Status::CorruptedDataFile : common::Status::Ok;
    }

private:
    void end()
    {
        if (active_) {
            inflateEnd(&stream_);
            active_ = false;
        }
        damaged_ = false;
    }

    z_stream stream_{};
    bool active_ = false;
    bool finished_ = false;
    bool damaged_ = false;
};

// Bytes whose growth is left uncleared: every strip buffer is written in
// full before it is read.
using Bytes = std::vector<uint8_t, common::fax2d::UninitialisedAllocator<uint8_t>>;

// Sets the size to n, growing the allocation at least twofold so that
// strips of varying sizes share one allocation.
void growUncleared(Bytes& b, size_t n)
{
    if (n > b.capacity()) {
        b.reserve(std::max(n, 2 * b.capacity()));
    }
    b.resize(n);
}

// Where the bytes of one strip lie, or why they cannot be read.
struct StripPlace {
    uint64_t offset = 0;
    size_t size = 0;
    common::Status status = common::Status::Ok;
};

// Places one strip of `expected` decoded bytes, in strip order: strips may
// share data, but never more than a few times the file. A byte count of 0
// stands for the decoded size.
StripPlace placeStrip(Context& c, uint32_t offset, uint32_t byteCount, size_t expected)
{
    StripPlace place;
    if (byteCount == 0) {
        byteCount = uint32_t(std::min<size_t>(expected, UINT32_MAX));
    }
    if (offset >= c.fileSize) {
        place.status = common::Status::InputReadError;
        return place;
    }
    place.offset = offset;
    place.size = size_t(std::min<uint64_t>(byteCount, c.fileSize - offset));
    c.stripBytesRead += place.size;
    if (c.stripBytesRead > 4 * c.fileSize + (1u << 20)) {
        place.status = common::Status::CorruptedDataFile;
    }
    return place;
}

// The rows of one strip, decoded on demand from the strip's bytes (or, for
// LZW strips that fit LzwStripDecoder's buffer, all at once when opened).
class StripDecoder {
public:
    // Reads the strip at `place` and starts decoding it.
    common::Status open(Context& c, const Directory& d, const StripPlace& place, size_t expected)
    {
        compression_ = d.compression;
        width_ = d.width;
        position_ = 0;
        if (!common::ok(place.status)) {
            return place.status;
        }
        const size_t size = place.size;
        growUncleared(data_, size);
        if (!c.file.readExactAt(data_.data(), size, place.offset)) {
            return common::Status::InputReadError;
        }
        bool lsbFirst = d.fillOrder == 2;
        if (compression_ == kDeflate || compression_ == kDeflateOld) {
            return deflate_.start(data_.data(), size);
        }
        if (lsbFirst && compression_ != kModifiedHuffman) {
            for (uint8_t& b : data_) {
                b = reversedBits(b);
            }
        }
        msb_ = BitReader<BitOrder::MsbFirst>(data_.data(), size);
        lsb_ = BitReader<BitOrder::LsbFirst>(data_.data(), size);
        lsbFirst_ = lsbFirst;
        if (compression_ == kT4 || compression_ == kT6) {
            fax_.start(data_.data(), size, width_, compression_, d.t4Options);
        }
        wholeLzw_ = compression_ == kLzw && expected <= kMaxLzwStripBytes;
        if (wholeLzw_) {
            if (!lzwStrip_) {
                lzwStrip_ = std::make_unique<LzwStripDecoder>();
            }
            lzwStrip_->decode(data_.data(), size, expected);
        } else if (compression_ == kLzw) {
            if (!lzw_) {
                lzw_ = std::make_unique<LzwDecoder>();
            }
            lzw_->start(data_.data(), size);
        }
        return common::Status::Ok;
    }

    // The next decoded row of n bytes.
    common::Status row(uint8_t* out, size_t n)
    {
        switch (compression_) {
        case kModifiedHuffman:
            lsbFirst_ ? decodeMhRow(lsb_, mhChanges_, out, width_) : decodeMhRow(msb_, mhChanges_, out, width_);
            return common::Status::Ok;
        case kT4:
        case kT6:
            return fax_.row(out);
        case kDeflate:
        case kDeflateOld:
            return deflate_.row(out, n);
        case kPackBits: {
            size_t consumed = 0;
            size_t got = common::unpackBits(data_.data() + position_, data_.size() - position_, out, n, consumed);
            position_ += consumed;
            return got < n ? common::Status::CorruptedDataFile : common::Status::Ok;
        }
        case kLzw: {
            if (wholeLzw_) {
                return lzwStrip_->row(out, n);
            }
            size_t got = 0;
            common::Status s = lzw_->read(out, n, got);
            std::memset(out + got, 0, n - got);
            return s;
        }
        default:
            if (data_.size() - position_ < n) {
                return common::Status::InputReadError;
            }
            std::memcpy(out, data_.data() + position_, n);
            position_ += n;
            return common::Status::Ok;
        }
    }

    // Where the rows of an LZW strip decoded whole lie (nullptr for other
    // strips): skipRow passes over them where row would copy them out.
    uint8_t* rowsInPlace() { return compression_ == kLzw && wholeLzw_ ? lzwStrip_->output() : nullptr; }
    common::Status skipRow(size_t n) { return lzwStrip_->skip(n); }

    // After the strip's rows: the whole-strip decoder's status. LZW data
    // that goes on past the rows (some writers add a byte per strip) is
    // dropped, as every reader does.
    common::Status close()
    {
        if (compression_ != kLzw || !wholeLzw_) {
            return common::Status::Ok;
        }
        return lzwStrip_->close();
    }

private:
    Bytes data_;
    size_t position_ = 0;
    uint32_t compression_ = kNone;
    uint32_t width_ = 0;
    bool lsbFirst_ = false;
    BitReader<BitOrder::MsbFirst> msb_{nullptr, 0};
    BitReader<BitOrder::LsbFirst> lsb_{nullptr, 0};
    bool wholeLzw_ = false;
    // Made on the first LZW strip: their tables are large to set up.
    std::unique_ptr<LzwStripDecoder> lzwStrip_;
    std::unique_ptr<LzwDecoder> lzw_;
    common::fax2d::Changes mhChanges_;
    FaxStripDecoder fax_;
    DeflateStripDecoder deflate_;
};

// ---- rows -------------------------------------------------------------------

// Widens samples of 2, 3, 5, 6 or 7 bits to 4 or 8 bits, values unchanged.
void widenSamples(const uint8_t* in, uint32_t width, unsigned bits, unsigned bitsOut, uint8_t* out)
{
    BitReader<BitOrder::MsbFirst> r(in, (size_t(width) * bits + 7) / 8);
    for (uint32_t x = 0; x < width; ++x) {
        uint8_t v = uint8_t(r.read(bits));
        if (bitsOut == 8) {
            out[x] = v;
        } else if (x % 2 == 0) {
            out[x / 2] = uint8_t(v << 4);
        } else {
            out[x / 2] |= v;
        }
    }
}

// 1-bit RGB: pixel x's red, green and blue bits become bits 0, 1, 2 of a
// 4-bit pixel. `planes` holds three rows (planar) or one chunky row.
void packRgbBits(const uint8_t* const* planes, bool planar, uint32_t width, uint8_t* out)
{
    auto bit = [](const uint8_t* row, uint64_t i) { return (row[i / 8] >> (7 - i % 8)) & 1u; };
    for (uint32_t x = 0; x < width; ++x) {
        unsigned v = 0;
        for (unsigned s = 0; s < 3; ++s) {
            v |= (planar ? bit(planes[s], x) : bit(planes[0], uint64_t(x) * 3 + s)) << s;
        }
        out[x / 2] = x % 2 == 0 ? uint8_t(v << 4) : uint8_t(out[x / 2] | v);
    }
}

// One interchange row from the decoded rows of each plane.
void buildRow(const Directory& d, const Layout& l, uint8_t* const* rows, uint8_t* out)
{
    uint32_t w = d.width;
    if (l.kind == Kind::Rgb && d.bits == 8 && l.planes == 3) {
        for (uint32_t x = 0; x < w; ++x) {
            out[3 * size_t(x)] = rows[2][x];
            out[3 * size_t(x) + 1] = rows[1][x];
            out[3 * size_t(x) + 2] = rows[0][x];
        }
    } else if (l.kind == Kind::Rgb && d.bits == 8) {
        common::swapRedBlue(rows[0], out, w);
    } else if (l.kind == Kind::Rgb) {
        packRgbBits(rows, l.planes == 3, w, out);
    } else if (d.bits == 1 || d.bits == 4 || d.bits == 8) {
        std::memcpy(out, rows[0], l.sourceRowBytes);
    } else {
        widenSamples(rows[0], w, d.bits, l.bitsOut, out);
    }
}

// Predictor 2 at 8 bits: each sample was stored as its difference from
// the same sample of the pixel to its left.
void undoHorizontalDifferencing(uint8_t* row, size_t n, uint32_t samplesPerPixel)
{
    for (size_t i = samplesPerPixel; i < n; ++i) {
        row[i] = uint8_t(row[i] + row[i - samplesPerPixel]);
    }
}

// Strips of at most this many decoded bytes may be decoded whole, ahead of
// their turn and several at once; larger ones go row by row.
constexpr size_t kMaxWholeStripBytes = 8u << 20;
// The decoded bytes of one window of strips decoded at once; two windows
// are held, one being decoded while the rows of the other go out.
constexpr size_t kWindowBytes = 16u << 20;
// At most this many strips to a window: each holds a decoder.
constexpr uint32_t kWindowStrips = 1024;
// Images of fewer decoded bytes are decoded on one thread, and each further
// thread gets at least this much more: starting a thread costs more than
// decoding less would save.
constexpr size_t kParallelBytes = 64u << 10;

// One strip decoded whole: its rows, how many of them came out before the
// decoder stopped, and the status that stopped it (Ok when every row came
// out and the strip closed cleanly).
struct DecodedStrip {
    StripDecoder decoder;
    Bytes rows;
    uint8_t* first = nullptr;  // the top row: in `rows` or in the decoder
    uint32_t goodRows = 0;
    common::Status status = common::Status::Ok;
};

// Decodes the strip at `place` as the row-by-row reader would, keeping its
// rows. Touches nothing shared but the file, which it reads at offsets.
void decodeWholeStrip(Context& c, const Directory& d, const Layout& l, const StripPlace& place, uint32_t rowCount,
                      DecodedStrip& strip)
{
    const size_t n = l.sourceRowBytes;
    strip.goodRows = 0;
    strip.status = strip.decoder.open(c, d, place, n * rowCount);
    if (!common::ok(strip.status)) {
        return;
    }
    strip.first = strip.decoder.rowsInPlace();
    const bool inPlace = strip.first != nullptr;
    if (!inPlace) {
        growUncleared(strip.rows, n * rowCount + 1);
        strip.first = strip.rows.data();
    }
    for (uint32_t r = 0; r < rowCount; ++r) {
        uint8_t* row = strip.first + size_t(r) * n;
        const common::Status s = inPlace ? strip.decoder.skipRow(n) : strip.decoder.row(row, n);
        if (!common::ok(s)) {
            strip.status = s;
            return;
        }
        if (d.predictor == kPredictorHorizontal) {
            undoHorizontalDifferencing(row, n, std::max(d.samples, 1u));
        }
        ++strip.goodRows;
    }
    strip.status = strip.decoder.close();
}

// Hands the rows of a decoded strip whose first row is `first` to the sink;
// then the strip's status.
common::Status emitStrip(const Directory& d, const Layout& l, DecodedStrip& strip, uint32_t first,
                         common::RowSink& sink, std::vector<uint8_t>& out, size_t outBytes)
{
    for (uint32_t r = 0; r < strip.goodRows; ++r) {
        uint8_t* row = strip.first + size_t(r) * l.sourceRowBytes;
        buildRow(d, l, &row, out.data());
        if (!sink.put(first + r, out.data(), outBytes)) {
            return common::Status::OutputWriteError;
        }
    }
    return strip.status;
}

// How many threads decode the strips whole (1: row by row): one plane of
// strips (each starts afresh) that are slow to decode and small enough to
// hold a window of, in an image large enough to be worth the threads.
unsigned wholeStripThreads(const Directory& d, const Layout& l)
{
    // PackBits and modified Huffman rows decode about as fast as they are
    // copied: holding strips and starting threads costs them more than it
    // saves.
    const bool costly = d.compression == kLzw || d.compression == kDeflate || d.compression == kDeflateOld ||
                        d.compression == kT4 || d.compression == kT6;
    const uint64_t stripBytes = uint64_t(l.rowsPerStrip) * l.sourceRowBytes;
    const uint64_t imageBytes = uint64_t(d.height) * l.sourceRowBytes;
    if (!costly || l.planes != 1 || l.stripsPerPlane < 2 || stripBytes > kMaxWholeStripBytes) {
        return 1;
    }
    return unsigned(std::min<uint64_t>(common::threadsFor(l.stripsPerPlane), imageBytes / kParallelBytes));
}

// The strips of one plane decoded a window at a time on `threads` threads:
// window k is decoded into one half of the slots while the rows of window
// k - 1 go out from the other, in order. Rows and statuses are those of
// the row-by-row reader: a strip's rows up to the one that failed, then
// its status.
common::Status readWholeStrips(Context& c, const Directory& d, const Layout& l, const std::vector<uint32_t>& offsets,
                               const std::vector<uint32_t>& counts, unsigned threads, common::RowSink& sink,
                               size_t outBytes)
{
    const uint32_t strips = l.stripsPerPlane;
    auto rowsOf = [&](uint32_t strip) { return std::min(l.rowsPerStrip, d.height - strip * l.rowsPerStrip); };
    std::vector<StripPlace> places(strips);
    for (uint32_t strip = 0; strip < strips; ++strip) {
        places[strip] = placeStrip(c, offsets[strip], counts[strip], l.sourceRowBytes * rowsOf(strip));
    }
    const size_t stripBytes = std::max<size_t>(size_t(l.rowsPerStrip) * l.sourceRowBytes, 1);
    const uint32_t window = uint32_t(std::clamp<size_t>(kWindowBytes / stripBytes, 1, std::min(strips, kWindowStrips)));
    std::vector<DecodedStrip> slots(strips > window ? 2 * size_t(window) : window);
    std::vector<uint8_t> out(outBytes + 1);
    auto emitWindow = [&](uint32_t begin, uint32_t end, size_t base) {
        for (uint32_t strip = begin; strip < end; ++strip) {
            common::Status s = emitStrip(d, l, slots[base + strip - begin], strip * l.rowsPerStrip, sink, out, outBytes);
            if (!common::ok(s)) {
                return s;
            }
        }
        return common::Status::Ok;
    };
    uint32_t previousBegin = 0;
    uint32_t previousEnd = 0;
    size_t previousBase = 0;
    common::Status emitted = common::Status::Ok;
    for (uint32_t begin = 0; begin < strips; begin += window) {
        const uint32_t end = std::min(strips, begin + window);
        const size_t base = previousBase == 0 && previousEnd > 0 ? window : 0;
        const size_t pending = previousEnd > previousBegin ? 1 : 0;
        common::runPieces(end - begin + pending, threads, [&](size_t i) {
            if (i < pending) {
                emitted = emitWindow(previousBegin, previousEnd, previousBase);
                return;
            }
            const uint32_t strip = begin + uint32_t(i - pending);
            decodeWholeStrip(c, d, l, places[strip], rowsOf(strip), slots[base + strip - begin]);
        });
        if (!common::ok(emitted)) {
            return emitted;
        }
        previousBegin = begin;
        previousEnd = end;
        previousBase = base;
    }
    return emitWindow(previousBegin, previousEnd, previousBase);
}

// Decodes every strip and hands its rows to the sink, top row first.
common::Status readStrips(Context& c, const Directory& d, const Layout& l, common::RowSink& sink, size_t outBytes)
{
    uint32_t needed = l.stripsPerPlane * l.planes;
    // Fewer offsets than the tags' layout needs means another layout (or
    // none) than the one the tags give: decoding would leave rows out or
    // put strips into the wrong rows. Strips past the height are ignored.
    if (d.offsets.count < needed) {
        return common::Status::UnsupportedFormat;
    }
    std::vector<uint32_t> offsets;
    std::vector<uint32_t> counts;
    common::Status s = readValues(c, d.offsets, needed, offsets);
    if (common::ok(s) && d.hasByteCounts) {
        s = readValues(c, d.byteCounts, needed, counts);
    }
    if (!common::ok(s)) {
        return s;
    }
    counts.resize(offsets.size(), 0);
    const unsigned threads = wholeStripThreads(d, l);
    if (threads >= 2) {
        return readWholeStrips(c, d, l, offsets, counts, threads, sink, outBytes);
    }
    std::vector<StripDecoder> decoders(l.planes);
    std::vector<std::vector<uint8_t>> rows(l.planes, std::vector<uint8_t>(l.sourceRowBytes + 1));
    std::vector<uint8_t*> rowPointers(l.planes);
    std::vector<uint8_t> out(outBytes + 1);
    for (uint32_t strip = 0; strip < l.stripsPerPlane; ++strip) {
        uint32_t first = strip * l.rowsPerStrip;
        uint32_t rowCount = std::min(l.rowsPerStrip, d.height - first);
        for (unsigned p = 0; p < l.planes; ++p) {
            uint32_t i = p * l.stripsPerPlane + strip;
            const size_t expected = l.sourceRowBytes * rowCount;
            s = decoders[p].open(c, d, placeStrip(c, offsets[i], counts[i], expected), expected);
            if (!common::ok(s)) {
                return s;
            }
            rowPointers[p] = rows[p].data();
        }
        for (uint32_t r = 0; r < rowCount; ++r) {
            for (unsigned p = 0; p < l.planes; ++p) {
                s = decoders[p].row(rows[p].data(), l.sourceRowBytes);
                if (!common::ok(s)) {
                    return s;
                }
                if (d.predictor == kPredictorHorizontal) {
                    undoHorizontalDifferencing(rows[p].data(), l.sourceRowBytes, l.planes == 1 ? std::max(d.samples, 1u) : 1);
                }
            }
            buildRow(d, l, rowPointers.data(), out.data());
            if (!sink.put(first + r, out.data(), outBytes)) {
                return common::Status::OutputWriteError;
            }
        }
        for (unsigned p = 0; p < l.planes; ++p) {
            s = decoders[p].close();
            if (!common::ok(s)) {
                return s;
            }
        }
    }
    return common::Status::Ok;
}

common::Status convert(Context& c, uint32_t page, const char* interchange)
{
    Directory d;
    common::Status s = readDirectory(c, page, d);
    if (common::ok(s)) {
        s = readBits(c, d);
    }
    Layout l;
    if (common::ok(s)) {
        s = classify(d, l);
    }
    common::BitmapHeader h;
    if (common::ok(s)) {
        s = common::setupHeader(h, d.width, d.height, l.bitsOut);
    }
    if (!common::ok(s)) {
        return s;
    }
    h.xResolution = pixelsPerMetre(d.xResolution, d.unit);
    h.yResolution = pixelsPerMetre(d.yResolution, d.unit);
    colourTable(c, d, l, h);
    common::File out;
    if (!out.create(interchange)) {
        return common::Status::OutputOpenError;
    }
    s = common::writeHeader(out, h);
    if (!common::ok(s)) {
        return s;
    }
    common::RowSink sink(out, h);
    s = readStrips(c, d, l, sink, h.rowBytes);
    if (!common::ok(s)) {
        return s;
    }
    return sink.finish(0) ? common::Status::Ok : common::Status::OutputWriteError;
}

common::Status openSource(Context& c, const char* source)
{
    if (!c.file.openRead(source)) {
        return Status::InputOpenError;
    }
    int64_t size = c.file.size();
    if (size < 0) {
        return Status::InputReadError;
    }
    c.fileSize = uint64_t(size);
    return Status::Ok;
}

} // namespace

Status importTiff(const char* source, const char* interchange)
{
    return importTiffPage(source, interchange, 1);
}

Status importTiffPage(const char* source, const char* interchange, uint32_t page)
{
    Context c;
    Status s = openSource(c, source);
    return common::ok(s) ? convert(c, page, interchange) : s;
}

Status tiffPageCount(const char* source, uint32_t& pages)
{
    pages = 0;
    Context c;
    Status s = openSource(c, source);
    uint64_t last = 0;
    if (common::ok(s)) {
        s = findPage(c, kMaxPages, pages, last);
    }
    return s;
}

} // namespace pixfilt
