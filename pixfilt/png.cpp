// PNG (Portable Network Graphics), read and written through libspng.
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
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <spng.h>

#include "common/bitmap.h"
#include "common/bytes.h"
#include "common/limits.h"
#include "common/palette.h"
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
constexpr int kZlibDefaultStrategy = 0;
constexpr int kZlibFiltered = 1;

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

int writeToFile(spng_ctx*, void* user, void* src, size_t length)
{
    auto* writer = static_cast<common::ByteWriter*>(user);
    writer->write(src, length);
    return writer->failed() ? SPNG_IO_ERROR : 0;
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

Status statusOfEncode(int error)
{
    if (error == SPNG_IO_ERROR) {
        return Status::DiskFull;
    }
    return error == SPNG_EMEM ? Status::NoMemory : Status::CorruptedDataFile;
}

Status setupEncoder(spng_ctx* ctx, const BitmapHeader& h)
{
    bool palette = h.bitsPerPixel != 24;
    spng_ihdr ihdr{};
    ihdr.width = uint32_t(h.width);
    ihdr.height = uint32_t(h.height);
    ihdr.bit_depth = uint8_t(palette ? h.bitsPerPixel : 8);
    ihdr.color_type = palette ? SPNG_COLOR_TYPE_INDEXED : SPNG_COLOR_TYPE_TRUECOLOR;
    int e = spng_set_ihdr(ctx, &ihdr);
    if (e == 0 && palette) {
        // Every index of the depth has an entry, so no pixel points past the
        // table; entries past the file's colour count are black.
        spng_plte plte{};
        plte.n_entries = 1u << h.bitsPerPixel;
        for (uint32_t i = 0; i < plte.n_entries; ++i) {
            bool held = i < h.colourCount;
            plte.entries[i].red = held ? common::entryRed(h, i) : 0;
            plte.entries[i].green = held ? common::entryGreen(h, i) : 0;
            plte.entries[i].blue = held ? common::entryBlue(h, i) : 0;
        }
        e = spng_set_plte(ctx, &plte);
    }
    if (e == 0) {
        e = spng_set_option(ctx, SPNG_FILTER_CHOICE, palette ? SPNG_FILTER_CHOICE_NONE : SPNG_FILTER_CHOICE_PAETH);
    }
    if (e == 0) {
        e = spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, palette ? kPaletteLevel : kRgbLevel);
    }
    if (e == 0) {
        e = spng_set_option(ctx, SPNG_IMG_COMPRESSION_STRATEGY, palette ? kZlibDefaultStrategy : kZlibFiltered);
    }
    return e == 0 ? Status::Ok : statusOfEncode(e);
}

// Interchange row r as a PNG row: padding bits cleared, 24-bit pixels
// turned from blue, green, red into red, green, blue.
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
    File out;
    if (!out.create(destination)) {
        return Status::OutputOpenError;
    }
    Context ctx(spng_ctx_new(SPNG_CTX_ENCODER));
    if (ctx == nullptr) {
        return Status::NoMemory;
    }
    common::ByteWriter writer(out);
    spng_set_png_stream(ctx.get(), writeToFile, &writer);
    s = setupEncoder(ctx.get(), h);
    if (!common::ok(s)) {
        return s;
    }
    int e = spng_encode_image(ctx.get(), nullptr, 0, SPNG_FMT_PNG, SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE);
    if (e != 0) {
        return statusOfEncode(e);
    }
    common::RowSource rows(in, h);
    std::vector<uint8_t> row(h.rowStride);
    for (uint32_t r = 0; r < uint32_t(h.height); ++r) {
        const uint8_t* stored = rows.row(r);
        if (stored == nullptr) {
            return Status::InputReadError;
        }
        pngRow(h, stored, row.data());
        e = spng_encode_row(ctx.get(), row.data(), h.bitsPerPixel == 24 ? size_t(h.width) * 3 : h.rowBytes);
        if (e != 0 && e != SPNG_EOI) {
            return statusOfEncode(e);
        }
    }
    if (e != SPNG_EOI) {
        return Status::CorruptedDataFile;
    }
    return writer.flush() ? Status::Ok : Status::DiskFull;
}

} // namespace pixfilt
