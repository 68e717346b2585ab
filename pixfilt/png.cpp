// PNG (Portable Network Graphics), read through libspng, written by us.
//
// Layout (big-endian), ISO/IEC 15948 (W3C PNG, second edition):
//    0   8  signature 89 50 4E 47 0D 0A 1A 0A
//    8      chunks: length (4), type (4), data, CRC-32 (4)
//           IHDR  width (4), height (4), bit depth, colour type,
//                 compression (0), filter (0), interlace (0 none, 1 Adam7)
//           PLTE  up to 256 RGB triples (colour type 3)
//           tRNS  palette alphas, or the one transparent gray / RGB value
//           IDAT  zlib stream of the filtered rows, each led by a filter byte
//           IEND
// Colour types and depths: 0 gray (1, 2, 4, 8, 16), 2 RGB (8, 16),
// 3 palette (1, 2, 4, 8), 4 gray + alpha (8, 16), 6 RGBA (8, 16).
// Rows run top first; pixels below 8 bits are packed from the most
// significant bit, as in the interchange file.
//
// Import, into the interchange depths: palettes keep their indices (2-bit
// indices widen to 4 bits), palette alphas blend their entries onto white;
// 1-bit gray stays 1-bit; other gray becomes 8-bit with a gray ramp; RGB
// becomes 24-bit. Alpha and the tRNS colour are composited onto white, and
// 16-bit samples are composited at 16 bits, then rounded to 8
// (v * 255 / 65535). libspng inflates, unfilters and de-interlaces; the
// conversion is ours. Damaged data is refused whole: 8 when the file ends
// early, 36 for anything malformed, 350 when the signature is wrong.
//
// Export: 1-, 4- and 8-bit images as palette PNGs with their colour table
// (2, 16 or 256 entries), 24-bit images as RGB, never interlaced.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <spng.h>
#include <zlib.h>

#include "common/bitmap.h"
#include "common/bytes.h"
#include "common/limits.h"
#include "common/palette.h"
#include "common/parallel.h"
#include "common/rows.h"
#include "pixfilt/codecs.h"

namespace pixfilt {

namespace {

using common::BitmapHeader;
using common::File;

// Interlaced rows arrive pass by pass, so the whole image is decoded in
// memory first; beyond this many decoded bytes the file is refused (353).
constexpr size_t kMaxInterlacedBytes = size_t(1) << 30;
// Ancillary chunks (text, profiles) are not used; keep little of them.
constexpr size_t kChunkCacheBytes = size_t(8) << 20;

// Compression of our files, measured on photographs, noise and flat art
// against Pillow's defaults (level 6 with adaptive filters): palette rows
// unfiltered at level 4 and RGB rows Paeth-filtered at level 6 with
// zlib's filtered strategy stay within 3 % of Pillow's sizes at half to
// two thirds of its time; trying all five filters per row costs 40 % more
// time for 1 % in size.
constexpr int kPaletteLevel = 4;
constexpr int kRgbLevel = 6;

struct ContextDeleter {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using Context = std::unique_ptr<spng_ctx, ContextDeleter>;

struct FreeDeleter {
    void operator()(uint8_t* p) const { std::free(p); }
};

Status statusOfDecode(int error)
{
    switch (error) {
    case SPNG_OK:
        return Status::Ok;
    case SPNG_IO_EOF:
        return Status::InputReadError;
    case SPNG_IO_ERROR:
        return Status::InputReadError;
    case SPNG_ESIGNATURE:
        return Status::UnsupportedFormat;
    case SPNG_EMEM:
        return Status::NoMemory;
    case SPNG_EOVERFLOW:
    case SPNG_EUSER_WIDTH:
    case SPNG_EUSER_HEIGHT:
    case SPNG_ECHUNK_LIMITS:
        return Status::FileTooBig;
    default:
        return Status::CorruptedDataFile;
    }
}

int readFromFile(spng_ctx*, void* user, void* dest, size_t length)
{
    auto* reader = static_cast<common::ByteReader*>(user);
    if (reader->read(dest, length) == length) {
        return 0;
    }
    return reader->error() ? SPNG_IO_ERROR : SPNG_IO_EOF;
}

// ---- import ---------------------------------------------------------------

// What the rows of a file become, and the transparent colour if any.
struct PngSource {
    spng_ihdr ihdr{};
    unsigned outBits = 0;
    bool hasKey = false;  // tRNS of a gray or RGB image
    uint16_t keyGray = 0, keyRed = 0, keyGreen = 0, keyBlue = 0;
    // Gray of 1 to 8 bits: the 8-bit level of each sample, the key white.
    uint8_t grayLevels[256] = {};
};

constexpr uint8_t composite8(uint32_t c, uint32_t a)
{
    return uint8_t((c * a + 255u * (255u - a) + 127u) / 255u);
}

constexpr uint16_t composite16(uint64_t c, uint64_t a)
{
    return uint16_t((c * a + 65535u * (65535u - a) + 32767u) / 65535u);
}

constexpr uint8_t reduce16(uint32_t v)
{
    return uint8_t((v * 255u + 32767u) / 65535u);
}

unsigned interchangeBits(const spng_ihdr& ihdr)
{
    switch (ihdr.color_type) {
    case SPNG_COLOR_TYPE_INDEXED:
        return ihdr.bit_depth == 2 ? 4 : ihdr.bit_depth;
    case SPNG_COLOR_TYPE_GRAYSCALE:
        return ihdr.bit_depth == 1 ? 1 : 8;
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
        return 8;
    default:
        return 24;
    }
}

// The colour table: the palette with its alphas blended onto white, black
// and white for 1-bit gray (the transparent one white), else a gray ramp.
Status buildTable(spng_ctx* ctx, const PngSource& src, BitmapHeader& h)
{
    if (src.ihdr.color_type == SPNG_COLOR_TYPE_INDEXED) {
        spng_plte plte{};
        int e = spng_get_plte(ctx, &plte);
        if (e != 0) {
            return statusOfDecode(e);
        }
        spng_trns trns{};
        bool alphas = spng_get_trns(ctx, &trns) == 0;
        for (uint32_t i = 0; i < plte.n_entries && i < 256; ++i) {
            uint32_t a = alphas && i < trns.n_type3_entries ? trns.type3_alpha[i] : 255;
            common::setEntry(h, i, composite8(plte.entries[i].red, a), composite8(plte.entries[i].green, a),
                             composite8(plte.entries[i].blue, a));
        }
        return Status::Ok;  // indices past the palette show entry colour 0 0 0
    }
    if (h.bitsPerPixel == 1) {
        common::defaultColourTable(2, h.colourTable);
        if (src.hasKey) {
            common::setEntry(h, src.keyGray & 1, 255, 255, 255);
        }
        return Status::Ok;
    }
    if (h.bitsPerPixel == 8) {
        common::grayRamp(256, h.colourTable);
    }
    return Status::Ok;
}

// Rows come in libspng's PNG format: the file's own layout. libspng 0.7.3
// (Debian 12) keeps 16-bit samples big-endian there, as stored, whatever
// its documentation says of host order; the peer tests check it.
uint16_t sample16(const uint8_t* p)
{
    return common::loadBE16(p);
}

void fillGrayLevels(PngSource& src)
{
    unsigned depth = src.ihdr.bit_depth;
    if (src.ihdr.color_type != SPNG_COLOR_TYPE_GRAYSCALE || depth > 8) {
        return;
    }
    unsigned max = (1u << depth) - 1;
    for (unsigned v = 0; v <= max; ++v) {
        src.grayLevels[v] = src.hasKey && v == src.keyGray ? 255 : uint8_t(v * 255 / max);
    }
}

// Samples go through the level table rather than a test and a division per
// pixel: gray pages are the largest images we meet.
void convertGray(const PngSource& src, const uint8_t* in, uint8_t* out, uint32_t width)
{
    unsigned depth = src.ihdr.bit_depth;
    if (depth == 16) {
        for (uint32_t x = 0; x < width; ++x) {
            uint16_t v = sample16(in + 2 * x);
            out[x] = src.hasKey && v == src.keyGray ? 255 : reduce16(v);
        }
        return;
    }
    if (depth == 8) {
        if (!src.hasKey) {
            std::memcpy(out, in, width);
            return;
        }
        for (uint32_t x = 0; x < width; ++x) {
            out[x] = src.grayLevels[in[x]];
        }
        return;
    }
    unsigned max = (1u << depth) - 1;
    unsigned perByte = 8 / depth;
    for (uint32_t x = 0; x < width; ++in) {
        unsigned byte = *in;
        for (unsigned k = 1; k <= perByte && x < width; ++k, ++x) {
            out[x] = src.grayLevels[(byte >> (8 - depth * k)) & max];
        }
    }
}

void convertGrayAlpha(const PngSource& src, const uint8_t* in, uint8_t* out, uint32_t width)
{
    if (src.ihdr.bit_depth == 16) {
        for (uint32_t x = 0; x < width; ++x) {
            out[x] = reduce16(composite16(sample16(in + 4 * x), sample16(in + 4 * x + 2)));
        }
        return;
    }
    for (uint32_t x = 0; x < width; ++x) {
        out[x] = composite8(in[2 * x], in[2 * x + 1]);
    }
}

void convertRgb(const PngSource& src, const uint8_t* in, uint8_t* out, uint32_t width)
{
    bool alpha = src.ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    unsigned channels = alpha ? 4 : 3;
    if (src.ihdr.bit_depth == 16) {
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t* p = in + size_t(x) * channels * 2;
            uint16_t r = sample16(p), g = sample16(p + 2), b = sample16(p + 4);
            if (alpha) {
                uint16_t a = sample16(p + 6);
                r = composite16(r, a);
                g = composite16(g, a);
                b = composite16(b, a);
            } else if (src.hasKey && r == src.keyRed && g == src.keyGreen && b == src.keyBlue) {
                r = g = b = 65535;
            }
            out[3 * x + 0] = reduce16(b);
            out[3 * x + 1] = reduce16(g);
            out[3 * x + 2] = reduce16(r);
        }
        return;
    }
    // One loop per case, so that the plain RGB row tests nothing per pixel.
    if (alpha) {
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t* p = in + size_t(x) * 4;
            out[3 * x + 0] = composite8(p[2], p[3]);
            out[3 * x + 1] = composite8(p[1], p[3]);
            out[3 * x + 2] = composite8(p[0], p[3]);
        }
        return;
    }
    for (uint32_t x = 0; x < width; ++x) {
        const uint8_t* p = in + size_t(x) * 3;
        out[3 * x + 0] = p[2];
        out[3 * x + 1] = p[1];
        out[3 * x + 2] = p[0];
    }
    if (!src.hasKey) {
        return;
    }
    for (uint32_t x = 0; x < width; ++x) {
        const uint8_t* p = in + size_t(x) * 3;
        if (p[0] == src.keyRed && p[1] == src.keyGreen && p[2] == src.keyBlue) {
            std::memset(out + 3 * size_t(x), 255, 3);
        }
    }
}

// One decoded PNG row (libspng's PNG format) into one interchange row of
// rowStride bytes; bits past the width become zero.
void convertRow(const PngSource& src, const uint8_t* in, uint8_t* out, const BitmapHeader& h)
{
    uint32_t width = src.ihdr.width;
    std::memset(out, 0, h.rowStride);
    switch (src.ihdr.color_type) {
    case SPNG_COLOR_TYPE_INDEXED:
        if (src.ihdr.bit_depth == 2) {
            common::widenTwoBitPixels(in, width, out);
        } else {
            std::memcpy(out, in, h.rowBytes);
        }
        break;
    case SPNG_COLOR_TYPE_GRAYSCALE:
        if (src.ihdr.bit_depth == 1) {
            std::memcpy(out, in, h.rowBytes);
        } else {
            convertGray(src, in, out, width);
        }
        break;
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
        convertGrayAlpha(src, in, out, width);
        break;
    default:
        convertRgb(src, in, out, width);
        break;
    }
    common::whitenPadding(out, h.rowStride, width, h.bitsPerPixel, 0);
}

void readKey(spng_ctx* ctx, PngSource& src)
{
    spng_trns trns{};
    if (src.ihdr.color_type == SPNG_COLOR_TYPE_INDEXED || spng_get_trns(ctx, &trns) != 0) {
        return;
    }
    src.hasKey = true;
    src.keyGray = trns.gray;
    src.keyRed = trns.red;
    src.keyGreen = trns.green;
    src.keyBlue = trns.blue;
}

// Decodes every row into the sink: straight through for progressive files,
// through a whole-image buffer for interlaced ones.
Status decodeRows(spng_ctx* ctx, const PngSource& src, const BitmapHeader& h, common::RowSink& sink)
{
    size_t imageBytes = 0;
    int e = spng_decoded_image_size(ctx, SPNG_FMT_PNG, &imageBytes);
    if (e != 0) {
        return statusOfDecode(e);
    }
    size_t rowWidth = imageBytes / src.ihdr.height;
    bool interlaced = src.ihdr.interlace_method != 0;
    if (interlaced && imageBytes > kMaxInterlacedBytes) {
        return Status::FileTooBig;
    }
    // calloc: the pages of a large buffer stay untouched until rows land.
    std::unique_ptr<uint8_t, FreeDeleter> buffer(
        static_cast<uint8_t*>(std::calloc(interlaced ? imageBytes : rowWidth, 1)));
    if (buffer == nullptr) {
        return Status::NoMemory;
    }
    e = spng_decode_image(ctx, nullptr, 0, SPNG_FMT_PNG, SPNG_DECODE_PROGRESSIVE);
    if (e != 0) {
        return statusOfDecode(e);
    }
    std::vector<uint8_t> row(h.rowStride);
    for (;;) {
        spng_row_info info{};
        e = spng_get_row_info(ctx, &info);
        if (e != 0) {
            break;
        }
        uint8_t* target = buffer.get() + (interlaced ? size_t(info.row_num) * rowWidth : 0);
        e = spng_decode_row(ctx, target, rowWidth);
        if (e != 0 && e != SPNG_EOI) {
            return statusOfDecode(e);
        }
        if (!interlaced) {
            convertRow(src, target, row.data(), h);
            if (!sink.put(info.row_num, row.data(), row.size())) {
                return Status::OutputWriteError;
            }
        }
        if (e == SPNG_EOI) {
            break;
        }
    }
    if (e != SPNG_EOI) {
        return statusOfDecode(e);
    }
    for (uint32_t r = 0; interlaced && r < src.ihdr.height; ++r) {
        convertRow(src, buffer.get() + size_t(r) * rowWidth, row.data(), h);
        if (!sink.put(r, row.data(), row.size())) {
            return Status::OutputWriteError;
        }
    }
    return Status::Ok;
}

// ---- export ---------------------------------------------------------------
//
// The writer is ours; libspng only reads. The filtered rows are cut into
// bands that deflate independently on several threads, each band primed
// with the last window of the data before it so the ratio barely moves.
// Every band but the last ends on a sync flush (a byte boundary, not the
// final block), so the bands in order form one zlib stream that any
// inflater reads; its Adler-32 is combined from the bands'.

constexpr size_t kIdatBytes = 8192;      // data bytes per IDAT chunk
constexpr size_t kWindowBytes = 32768;   // deflate's window: the priming
// Filtered bytes per band. Smaller bands spread over more threads, larger
// ones prime less often; at this size the files grow by under 0.1 %.
constexpr size_t kBandBytes = size_t(256) << 10;
// Bands deflated per thread before their output is written: bounds the
// memory held at once while keeping every thread busy.
constexpr size_t kBandsPerThread = 8;

constexpr uint8_t kFilterNone = 0;
constexpr uint8_t kFilterPaeth = 4;

// How the rows of one export are written.
struct PngLayout {
    const BitmapHeader* h = nullptr;
    size_t rowBytes = 0;      // one PNG row, without its filter byte
    size_t filteredRow = 0;   // rowBytes + 1
    size_t pixelBytes = 1;    // the filter's byte distance to the left pixel
    uint8_t filter = kFilterNone;
    int level = kPaletteLevel;
    int strategy = Z_DEFAULT_STRATEGY;
    uint32_t bandRows = 1;
};

PngLayout layoutFor(const BitmapHeader& h)
{
    PngLayout png;
    png.h = &h;
    bool rgb = h.bitsPerPixel == 24;
    png.rowBytes = rgb ? size_t(h.width) * 3 : h.rowBytes;
    png.filteredRow = png.rowBytes + 1;
    png.pixelBytes = rgb ? 3 : 1;
    png.filter = rgb ? kFilterPaeth : kFilterNone;
    png.level = rgb ? kRgbLevel : kPaletteLevel;
    png.strategy = rgb ? Z_FILTERED : Z_DEFAULT_STRATEGY;
    png.bandRows = uint32_t(std::clamp<size_t>(kBandBytes / png.filteredRow, 1, uint32_t(h.height)));
    return png;
}

// One band's result: the raw deflate data of its rows and their checksum.
struct Band {
    uint32_t first = 0, end = 0;  // rows, top first
    Status status = Status::Ok;
    std::vector<uint8_t> deflated;
    uint32_t adler = 0;
    size_t length = 0;  // filtered bytes
};

// Interchange row as a PNG row: padding bits cleared, 24-bit pixels turned
// from blue, green, red into red, green, blue.
void pngRow(const BitmapHeader& h, const uint8_t* in, uint8_t* out)
{
    if (h.bitsPerPixel == 24) {
        for (size_t x = 0; x < size_t(h.width); ++x) {
            out[3 * x + 0] = in[3 * x + 2];
            out[3 * x + 1] = in[3 * x + 1];
            out[3 * x + 2] = in[3 * x + 0];
        }
        return;
    }
    std::memcpy(out, in, h.rowBytes);
    common::whitenPadding(out, h.rowBytes, uint32_t(h.width), h.bitsPerPixel, 0);
}

inline uint8_t paethPredictor(int a, int b, int c)
{
    int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    return uint8_t(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// Paeth-filters one PNG row against the row above (zeros for the first
// row) into rowBytes bytes. The size is copied to a local and the rows
// marked unaliased so that the loop vectorizes; GCC's cautious cost model
// at -O2 would not, and the filter is a tenth of the encode.
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("vect-cost-model=dynamic")))
#endif
void paethRow(const PngLayout& png, const uint8_t* __restrict row, const uint8_t* __restrict above,
              uint8_t* __restrict out)
{
    const size_t n = png.rowBytes;
    const size_t left = std::min(png.pixelBytes, n);
    for (size_t i = 0; i < left; ++i) {
        out[i] = uint8_t(row[i] - above[i]);  // no left pixel: Paeth picks the one above
    }
    for (size_t i = left; i < n; ++i) {
        out[i] = uint8_t(row[i] - paethPredictor(row[i - left], above[i], above[i - left]));
    }
}

// Deflates `length` bytes primed with the `primeLength` bytes before them,
// ending on a sync flush, or finishing the stream when `last`.
Status deflateBand(const PngLayout& png, const uint8_t* prime, size_t primeLength, const uint8_t* data,
                   size_t length, bool last, std::vector<uint8_t>& out)
{
    z_stream z{};
    if (deflateInit2(&z, png.level, Z_DEFLATED, -15, 8, png.strategy) != Z_OK) {
        return Status::NoMemory;
    }
    struct End {
        z_stream* z;
        ~End() { deflateEnd(z); }
    } end{&z};
    if (primeLength > 0 && deflateSetDictionary(&z, prime, uInt(primeLength)) != Z_OK) {
        return Status::NoMemory;
    }
    // deflateBound covers a finished stream; a sync flush adds at most a
    // few bytes more, and the loop grows the buffer if ever needed. The
    // scratch is not zeroed, and the band keeps only what was produced.
    size_t capacity = deflateBound(&z, uLong(length)) + 64;
    auto buffer = std::make_unique_for_overwrite<uint8_t[]>(capacity);
    z.next_in = const_cast<uint8_t*>(data);
    z.avail_in = uInt(length);
    size_t produced = 0;
    for (;;) {
        z.next_out = buffer.get() + produced;
        z.avail_out = uInt(capacity - produced);
        int rc = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
        produced = capacity - z.avail_out;
        if (rc == Z_STREAM_END || (rc == Z_OK && !last && z.avail_out > 0)) {
            break;
        }
        if (rc != Z_OK && rc != Z_BUF_ERROR) {
            return Status::NoMemory;
        }
        auto bigger = std::make_unique_for_overwrite<uint8_t[]>(capacity * 2);
        std::memcpy(bigger.get(), buffer.get(), produced);
        buffer = std::move(bigger);
        capacity *= 2;
    }
    out.assign(buffer.get(), buffer.get() + produced);
    return Status::Ok;
}

// Reads, converts and filters the band's rows, with the rows whose filtered
// bytes prime it (deflate's window back from the band), then deflates them.
void encodeBand(File& in, const PngLayout& png, Band& band)
{
    const BitmapHeader& h = *png.h;
    auto height = uint32_t(h.height);
    bool last = band.end == height;
    uint32_t primeRows = uint32_t(std::min<size_t>(band.first, (kWindowBytes + png.filteredRow - 1) / png.filteredRow));
    uint32_t from = band.first - primeRows;
    // Paeth needs the row above the first one filtered.
    uint32_t readFirst = from > 0 && png.filter != kFilterNone ? from - 1 : from;
    // Rows are stored bottom-up, so rows readFirst .. end - 1 are one run
    // of the file, the last of them first.
    size_t stride = h.rowStride;
    size_t storedBytes = size_t(band.end - readFirst) * stride;
    auto stored = std::make_unique_for_overwrite<uint8_t[]>(storedBytes);
    if (!in.readExactAt(stored.get(), storedBytes, h.pixelOffset + uint64_t(height - band.end) * stride)) {
        band.status = Status::InputReadError;
        return;
    }
    size_t filteredBytes = size_t(band.end - from) * png.filteredRow;
    auto filtered = std::make_unique_for_overwrite<uint8_t[]>(filteredBytes);
    std::vector<uint8_t> above(png.rowBytes, 0), row(png.rowBytes);
    for (uint32_t r = readFirst; r < band.end; ++r) {
        const uint8_t* source = stored.get() + size_t(band.end - 1 - r) * stride;
        if (r < from) {
            pngRow(h, source, above.data());  // only the row above the first one
            continue;
        }
        uint8_t* out = filtered.get() + size_t(r - from) * png.filteredRow;
        out[0] = png.filter;
        if (png.filter == kFilterNone) {
            pngRow(h, source, out + 1);
            continue;
        }
        pngRow(h, source, row.data());
        paethRow(png, row.data(), above.data(), out + 1);
        std::swap(row, above);
    }
    size_t primeBytes = size_t(primeRows) * png.filteredRow;
    size_t primeLength = std::min(primeBytes, kWindowBytes);
    band.length = filteredBytes - primeBytes;
    const uint8_t* data = filtered.get() + primeBytes;
    band.adler = uint32_t(adler32(adler32(0, nullptr, 0), data, uInt(band.length)));
    band.status = deflateBand(png, data - primeLength, primeLength, data, band.length, last, band.deflated);
}

// Writes one chunk: length, type, data, CRC-32 of type and data.
void writeChunk(common::ByteWriter& writer, const char* type, const uint8_t* data, size_t length)
{
    writer.be32(uint32_t(length));
    writer.write(type, 4);
    uLong crc = crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(type), 4);
    if (length > 0) {  // zlib takes a null buffer as "start again"
        writer.write(data, length);
        crc = crc32(crc, data, uInt(length));
    }
    writer.be32(uint32_t(crc));
}

// Gathers the zlib stream into IDAT chunks of kIdatBytes.
class IdatWriter {
public:
    explicit IdatWriter(common::ByteWriter& writer) : writer_(writer) { chunk_.reserve(kIdatBytes); }

    void add(const uint8_t* data, size_t n)
    {
        while (n > 0) {
            if (chunk_.empty() && n >= kIdatBytes) {  // a whole chunk: no copy
                writeChunk(writer_, "IDAT", data, kIdatBytes);
                data += kIdatBytes;
                n -= kIdatBytes;
                continue;
            }
            size_t take = std::min(n, kIdatBytes - chunk_.size());
            chunk_.insert(chunk_.end(), data, data + take);
            data += take;
            n -= take;
            if (chunk_.size() == kIdatBytes) {
                finish();
            }
        }
    }
    void finish()
    {
        if (!chunk_.empty()) {
            writeChunk(writer_, "IDAT", chunk_.data(), chunk_.size());
            chunk_.clear();
        }
    }

private:
    common::ByteWriter& writer_;
    std::vector<uint8_t> chunk_;
};

void writeHeaderChunks(common::ByteWriter& writer, const BitmapHeader& h)
{
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    writer.write(signature, sizeof signature);
    bool palette = h.bitsPerPixel != 24;
    uint8_t ihdr[13] = {};
    common::storeBE32(ihdr, uint32_t(h.width));
    common::storeBE32(ihdr + 4, uint32_t(h.height));
    ihdr[8] = uint8_t(palette ? h.bitsPerPixel : 8);
    ihdr[9] = palette ? 3 : 2;  // colour type; compression, filter, interlace 0
    writeChunk(writer, "IHDR", ihdr, sizeof ihdr);
    if (palette) {
        // Every index of the depth has an entry, so no pixel points past the
        // table; entries past the file's colour count are black.
        uint32_t entries = 1u << h.bitsPerPixel;
        std::vector<uint8_t> plte(size_t(entries) * 3, 0);
        for (uint32_t i = 0; i < entries && i < h.colourCount; ++i) {
            plte[3 * i + 0] = common::entryRed(h, i);
            plte[3 * i + 1] = common::entryGreen(h, i);
            plte[3 * i + 2] = common::entryBlue(h, i);
        }
        writeChunk(writer, "PLTE", plte.data(), plte.size());
    }
}

// The two zlib header bytes: a 32 KiB window, the level class, the check.
void zlibHeader(int level, uint8_t out[2])
{
    unsigned levelClass = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
    unsigned header = 0x7800u | levelClass << 6;
    header += 31 - header % 31;
    out[0] = uint8_t(header >> 8);
    out[1] = uint8_t(header);
}

} // namespace

Status importPng(const char* source, const char* interchange)
{
    File in, out;
    Status s = common::openHandles(in, source, out, interchange);
    if (!common::ok(s)) {
        return s;
    }
    Context ctx(spng_ctx_new(0));
    if (ctx == nullptr) {
        return Status::NoMemory;
    }
    common::ByteReader reader(in);
    spng_set_crc_action(ctx.get(), SPNG_CRC_ERROR, SPNG_CRC_DISCARD);
    spng_set_chunk_limits(ctx.get(), SIZE_MAX, kChunkCacheBytes);
    spng_set_png_stream(ctx.get(), readFromFile, &reader);
    PngSource src;
    int e = spng_get_ihdr(ctx.get(), &src.ihdr);
    if (e != 0) {
        return statusOfDecode(e);
    }
    // The limits are ours, checked before anything is allocated.
    if (src.ihdr.width > common::kMaxWidth || src.ihdr.height > common::kMaxHeight) {
        return Status::FileTooBig;
    }
    readKey(ctx.get(), src);
    fillGrayLevels(src);
    BitmapHeader h;
    s = common::setupHeader(h, src.ihdr.width, src.ihdr.height, interchangeBits(src.ihdr));
    if (!common::ok(s)) {
        return s;
    }
    s = buildTable(ctx.get(), src, h);
    if (!common::ok(s)) {
        return s;
    }
    s = common::writeHeader(out, h);
    if (!common::ok(s)) {
        return s;
    }
    common::RowSink sink(out, h);
    s = decodeRows(ctx.get(), src, h, sink);
    if (!common::ok(s)) {
        return s;
    }
    return sink.finish(0) ? Status::Ok : Status::OutputWriteError;
}

Status exportPng(const char* interchange, const char* destination, FilterOptions*)
{
    File in;
    BitmapHeader h;
    Status s = common::openInterchange(in, interchange, h);
    if (!common::ok(s)) {
        return s;
    }
    if (h.width <= 0 || h.height <= 0) {
        return Status::CorruptedDataFile;
    }
    File out;
    if (!out.create(destination)) {
        return Status::OutputOpenError;
    }
    common::ByteWriter writer(out);
    writeHeaderChunks(writer, h);
    PngLayout png = layoutFor(h);
    IdatWriter idat(writer);
    uint8_t header[2];
    zlibHeader(png.level, header);
    idat.add(header, 2);
    size_t bandCount = (uint32_t(h.height) + png.bandRows - 1) / png.bandRows;
    unsigned threads = common::threadsFor(bandCount);
    size_t batch = size_t(threads) * kBandsPerThread;
    uLong adler = adler32(0, nullptr, 0);
    for (size_t first = 0; first < bandCount; first += batch) {
        std::vector<Band> bands(std::min(batch, bandCount - first));
        for (size_t i = 0; i < bands.size(); ++i) {
            bands[i].first = uint32_t((first + i) * png.bandRows);
            bands[i].end = uint32_t(std::min<size_t>((first + i + 1) * png.bandRows, size_t(h.height)));
        }
        common::runPieces(bands.size(), threads, [&](size_t i) {
            try {
                encodeBand(in, png, bands[i]);
            } catch (const std::bad_alloc&) {
                bands[i].status = Status::NoMemory;  // a piece must not throw
            }
        });
        for (const Band& band : bands) {
            if (!common::ok(band.status)) {
                return band.status;
            }
            idat.add(band.deflated.data(), band.deflated.size());
            adler = adler32_combine(adler, band.adler, z_off_t(band.length));
        }
        if (writer.failed()) {
            return Status::DiskFull;
        }
    }
    uint8_t check[4];
    common::storeBE32(check, uint32_t(adler));
    idat.add(check, 4);
    idat.finish();
    writeChunk(writer, "IEND", nullptr, 0);
    return writer.flush() ? Status::Ok : Status::DiskFull;
}

} // namespace pixfilt
