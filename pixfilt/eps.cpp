// EPS export: a small Encapsulated PostScript program (Adobe EPSF 2.0,
// PostScript Level 1 operators) that prints a 1-, 4- or 8-bit interchange
// image at a chosen place and size. Write only.
//
// PostScript text, every line ending CR LF:
//   %!PS-Adobe-2.0 EPSF-2.0
//   %%BoundingBox: llx lly urx ury
//   %%Creator: Rasto - Kestrin Software
//   %%EndComments
//   <include file, byte for byte>
//   plain rows:       gsave, /str N string def, placement, image operands,
//                     image (or false 3 colorimage), the rows as hex text
//   run-length rows:  the decomp procedure, /str, the qelimage procedure,
//                     gsave, placement, "%%BeginBinary:" + byte count,
//                     qelimage, the encoded rows as hex text, %%EndBinary
//   grestore, showpage
// Placement starts at (27, 765) points, moves right by the left margin and
// down by the top margin and the printed height, and scales one unit to
// the printed size. Image rows go out top first; with the CR/LF option each
// row ends CR LF, otherwise all rows stand on one line.
// Samples: 1-bit rows as they are (0 black), gray tables as the red
// component (4 or 8 bits), other tables as red, green, blue bytes.
// Run-length code read by decomp: C0+n v = n (1..63) copies of v; a byte
// below C0 stands for itself. Runs never cross rows.
//
// With a preview the file is a DOS EPS binary file (Adobe EPSF 3.0,
// section "Encapsulated PostScript Files for the DOS environment"),
// numbers little-endian:
//    0  4  C5 D0 D3 C6            4  4  PostScript offset (30 + TIFF length)
//    8  4  PostScript length     12  4  metafile offset (0)
//   16  4  metafile length (0)   20  4  TIFF offset (30)
//   24  4  TIFF length           28  2  checksum FF FF (none)
//   30     a 1-bit PackBits TIFF in Intel order, then the PostScript text
#include <sys/stat.h>

#include <array>
#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/bitmap.h"
#include "common/bytes.h"
#include "common/limits.h"
#include "common/rows.h"
#include "common/tempfile.h"
#include "pixfilt/codecs.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pixfilt {

namespace {

using common::BitmapHeader;
using common::ByteWriter;
using common::File;

constexpr uint8_t kFlagCrLf = 0x80;
constexpr uint8_t kFlagRunLength = 0x40;
constexpr uint8_t kFlagPreview = 0x08;
constexpr size_t kIncludeFieldSize = 80;
constexpr size_t kCopyBlockSize = 32767;
constexpr size_t kBinaryHeaderSize = 30;
constexpr int kByteCountBlanks = 12;

// Placement in hundredths of an inch, as the option record holds it.
struct EpsSettings {
    bool crlf = true;
    bool runLength = false;
    bool preview = false;
    int32_t left = 0;
    int32_t top = 0;
    int32_t printWidth = 800;
    int32_t printHeight = 1000;
    std::string include;
};

// Page values in points, each one exact fraction truncated toward zero.
struct PageBox {
    int64_t llx, lly, urx, ury;
    int64_t left, top, width, height;
};

enum class Kind { Mono, Gray, Colour };

// One export: what the program writer needs from the header and settings.
struct EpsJob {
    const BitmapHeader& header;
    const EpsSettings& settings;
    Kind kind;
    std::array<uint8_t, 256> grayOfByte;                // gray kind: pixel byte -> sample byte
    std::array<std::array<uint8_t, 4>, 256> rgbOfIndex; // colour kind: red, green, blue, 0
};

// 0 when the record is usable; 34 for a printed size below one point (a
// negative one mirrors the image, a zero scale is singular) or an include
// path without its NUL.
Status takeSettings(const FilterOptions* options, EpsSettings& s)
{
    if (options == nullptr) {
        return Status::Ok;
    }
    uint8_t flags = uint8_t(options->formatOption & 0xFF);
    s.crlf = (flags & kFlagCrLf) != 0;
    s.runLength = (flags & kFlagRunLength) != 0;
    s.preview = (flags & kFlagPreview) != 0;
    s.left = options->leftMargin;
    s.top = options->topMargin;
    s.printWidth = options->imageWidth;
    s.printHeight = options->imageHeight;
    if (72 * s.printWidth / 100 <= 0 || 72 * s.printHeight / 100 <= 0) {
        return Status::InvalidOption;
    }
    const void* end = std::memchr(options->includeFile, '\0', kIncludeFieldSize);
    if (end == nullptr) {
        return Status::InvalidOption;
    }
    s.include.assign(options->includeFile, static_cast<const char*>(end));
    return Status::Ok;
}

PageBox pageBoxOf(const EpsSettings& s)
{
    // 72 points per inch over hundredths; C++ division truncates toward 0.
    auto points = [](int64_t hundredths) { return 72 * hundredths / 100; };
    PageBox b{};
    b.llx = (72 * int64_t(s.left) + 2700) / 100;
    b.lly = (76500 - 72 * (int64_t(s.top) + s.printHeight)) / 100;
    b.urx = (72 * (int64_t(s.left) + s.printWidth) + 2700) / 100;
    b.ury = (76500 - 72 * int64_t(s.top)) / 100;
    b.left = points(s.left);
    b.top = points(s.top);
    b.width = points(s.printWidth);
    b.height = points(s.printHeight);
    return b;
}

__attribute__((format(printf, 2, 3))) void line(ByteWriter& out, const char* format, ...)
{
    char text[256];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n > 0) {
        out.write(text, std::min(size_t(n), sizeof text - 1));
    }
    out.write("\r\n", 2);
}

void writeProlog(ByteWriter& out, const PageBox& b)
{
    line(out, "%%!PS-Adobe-2.0 EPSF-2.0");
    line(out, "%%%%BoundingBox: %lld %lld %lld %lld", (long long)b.llx, (long long)b.lly, (long long)b.urx,
         (long long)b.ury);
    line(out, "%%%%Creator: Rasto - Kestrin Software");
    line(out, "%%%%EndComments");
}

void writePlacement(ByteWriter& out, const PageBox& b)
{
    line(out, "27 765 moveto");
    // A negative top margin moves up; "-%d" of it would read "--n".
    if (b.top >= 0) {
        line(out, "%lld -%lld rmoveto", (long long)b.left, (long long)b.top);
    } else {
        line(out, "%lld %lld rmoveto", (long long)b.left, (long long)-b.top);
    }
    line(out, "%lld %lld scale", (long long)b.width, (long long)b.height);
    line(out, "0 -1 rmoveto");
    line(out, "currentpoint translate");
}

// The include file is the user's own choice: it must be a regular file
// (a FIFO would block the open, a device would copy without end).
Status openInclude(const std::string& path, File& include)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return Status::EpsIncludeError;
    }
    if (!include.openRead(path.c_str()) || ::fstat(include.fd(), &st) != 0 || !S_ISREG(st.st_mode)) {
        include.close();
        return Status::EpsIncludeError;
    }
    return Status::Ok;
}

// Copies the include file verbatim. 16 on a read error, 21 when the copy
// cannot be written.
Status copyInclude(File& include, ByteWriter& out)
{
    if (!out.flush()) {
        return Status::OutputWriteError;
    }
    std::vector<uint8_t> block(kCopyBlockSize);
    for (;;) {
        ptrdiff_t got = include.read(block.data(), block.size());
        if (got < 0) {
            return Status::FileReadError;
        }
        if (got == 0) {
            break;
        }
        out.write(block.data(), size_t(got));
    }
    return out.flush() ? Status::Ok : Status::TempDriveFull;
}

// ---- image operators --------------------------------------------------

const char* const kDecompProcedure[] = {
    "/byte 1 string def",
    " /nxtbyte {currentfile byte readhexstring pop 0 get } bind def",
    " /decomp {",
    "   nxtbyte dup 192 and",
    "   192 eq",
    "   {",
    "   63 and dup",
    "   /str exch string def",
    "   /val nxtbyte def",
    "   0 1 3 -1 roll 1 sub {str exch val put} for",
    "   }",
    "   {",
    "   /str 1 string def",
    "   str 0 3 -1 roll put",
    "   }",
    "   ifelse",
    "   str",
    " } bind def",
};

void writePlainOperators(ByteWriter& out, const EpsJob& job, const PageBox& b)
{
    const BitmapHeader& h = job.header;
    const size_t bits = h.bitsPerPixel;
    line(out, "gsave");
    if (job.kind == Kind::Mono) {
        line(out, "/str %zu string def", h.rowBytes);
        writePlacement(out, b);
        line(out, "%d %d 1", h.width, h.height);
        line(out, "[%d 0 0 -%d 0 %d]", h.width, h.height, h.height);
        line(out, "{currentfile str readhexstring pop}");
        line(out, "image");
    } else if (job.kind == Kind::Gray) {
        // The padding is printed as white columns inside the printed width.
        size_t sampleWidth = bits == 4 ? 2 * h.rowStride : h.rowStride;
        line(out, "/str %zu string def", h.rowStride);
        writePlacement(out, b);
        line(out, "%zu %d %zu", sampleWidth, h.height, bits);
        line(out, "[%zu 0 0 -%d 0 %d]", sampleWidth, h.height, h.height);
        line(out, "{currentfile str readhexstring pop }");
        line(out, "image");
    } else {
        line(out, "/str %zu string def", 3 * size_t(h.width));
        writePlacement(out, b);
        line(out, "%d %d 8", h.width, h.height);
        line(out, "[%d 0 0 -%d 0 %d]", h.width, h.height, h.height);
        line(out, "{currentfile str readhexstring pop }");
        line(out, "false 3");
        line(out, "colorimage");
    }
}

void writeRunLengthOperators(ByteWriter& out, const EpsJob& job, const PageBox& b)
{
    const BitmapHeader& h = job.header;
    for (const char* text : kDecompProcedure) {
        line(out, "%s", text);
    }
    if (job.kind == Kind::Colour) {
        line(out, "/str %zu string def", 3 * size_t(h.width));
        line(out, "/qelimage");
        line(out, "{");
        line(out, "\t%d %d 8", h.width, h.height);
        line(out, "\t[%d 0 0 -%d 0 %d]", h.width, h.height, h.height);
        line(out, "\t{decomp}");
        line(out, "\tfalse 3");
        line(out, "\tcolorimage");
        line(out, "}bind def");
    } else {
        line(out, "/str %zu string def", h.rowBytes);
        line(out, "/qelimage {%d %d %d [%d 0 0 -%d 0 %d] {decomp} image }bind def", h.width, h.height,
             job.kind == Kind::Mono ? 1 : int(h.bitsPerPixel), h.width, h.height, h.height);
    }
    line(out, "gsave");
    writePlacement(out, b);
}

// ---- rows ---------------------------------------------------------------

// Rows are coded into one text buffer and handed to the writer about this
// much at a time.
constexpr size_t kTextBatchBytes = 256 * 1024;

// Two hex digits per byte value.
constexpr std::array<std::array<char, 2>, 256> kHexPairs = [] {
    constexpr char digits[] = "0123456789ABCDEF";
    std::array<std::array<char, 2>, 256> pairs{};
    for (unsigned v = 0; v < 256; ++v) {
        pairs[v] = {digits[v >> 4], digits[v & 15]};
    }
    return pairs;
}();

// Rows are coded 16 bytes a step where the row has them.
constexpr size_t kBlockBytes = 16;

// The 32 hex characters of in[0..15].
void hexOfBlock(const uint8_t* in, char* out)
{
#if defined(__SSE2__)
    // Nibbles in text order, then '0' + n, and 7 more above 9 ('A' - '9' - 1).
    const __m128i low = _mm_set1_epi8(0x0F);
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i lows = _mm_and_si128(bytes, low);
    const __m128i highs = _mm_and_si128(_mm_srli_epi16(bytes, 4), low);
    for (int half = 0; half < 2; ++half) {
        __m128i nibbles = half == 0 ? _mm_unpacklo_epi8(highs, lows) : _mm_unpackhi_epi8(highs, lows);
        __m128i letters = _mm_and_si128(_mm_cmpgt_epi8(nibbles, _mm_set1_epi8(9)), _mm_set1_epi8(7));
        __m128i text = _mm_add_epi8(_mm_add_epi8(nibbles, _mm_set1_epi8('0')), letters);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * half), text);
    }
#else
    for (size_t i = 0; i < kBlockBytes; ++i) {
        std::memcpy(out + 2 * i, kHexPairs[in[i]].data(), 2);
    }
#endif
}

// Bit k set where the run-length coder cannot pass byte k of in[0..15]
// as plain hex: the byte is C0 or above, or the byte after it (in[k + 1],
// up to in[16]) is the same.
unsigned stopsOfBlock(const uint8_t* in)
{
#if defined(__SSE2__)
    const __m128i marks = _mm_set1_epi8(char(0xC0));
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 1));
    const __m128i marked = _mm_cmpeq_epi8(_mm_and_si128(bytes, marks), marks);
    return unsigned(_mm_movemask_epi8(_mm_or_si128(marked, _mm_cmpeq_epi8(bytes, next))));
#else
    unsigned stops = 0;
    for (size_t k = 0; k < kBlockBytes; ++k) {
        if ((in[k] & 0xC0) == 0xC0 || in[k] == in[k + 1]) {
            stops |= 1u << k;
        }
    }
    return stops;
#endif
}

char* appendHex(const uint8_t* in, size_t n, char* out)
{
    size_t i = 0;
    for (; i + kBlockBytes <= n; i += kBlockBytes) {
        hexOfBlock(in + i, out + 2 * i);
    }
    for (; i < n; ++i) {
        std::memcpy(out + 2 * i, kHexPairs[in[i]].data(), 2);
    }
    return out + 2 * n;
}

// One code of the run-length text: `count` (1..63) copies of `value`. A
// single byte needs no count unless it would read as one.
char* appendCode(uint8_t value, size_t count, char* out)
{
    if (count > 1 || (value & 0xC0) == 0xC0) {
        std::memcpy(out, kHexPairs[0xC0 + count].data(), 2);
        out += 2;
    }
    std::memcpy(out, kHexPairs[value].data(), 2);
    return out + 2;
}

// Run-length codes n bytes straight into hex text at `out`, which needs
// room for 4 * n characters; returns the end of the text.
// Bytes that stand for themselves go out a block at a time up to the
// next stop; runs and marked bytes one at a time.
char* appendRunLengthHex(const uint8_t* in, size_t n, char* out)
{
    size_t i = 0;
    while (i < n) {
        // The block's 17th byte must still be in the row: runs end there.
        if (i + kBlockBytes + 1 <= n) {
            const unsigned plain = unsigned(std::countr_zero(stopsOfBlock(in + i) | 1u << kBlockBytes));
            hexOfBlock(in + i, out);
            out += 2 * plain;
            i += plain;
            if (plain == kBlockBytes) {
                continue;
            }
        }
        const uint8_t value = in[i];
        size_t end = i + 1;
        while (end < n && in[end] == value) {
            ++end;
        }
        for (size_t left = end - i; left > 0;) {
            const size_t count = std::min<size_t>(left, 63);
            out = appendCode(value, count, out);
            left -= count;
        }
        i = end;
    }
    return out;
}

// The samples of one interchange row; returns their byte count. `samples`
// has one byte to spare past the longest row.
size_t formSamples(const EpsJob& job, const uint8_t* row, uint8_t* samples)
{
    const BitmapHeader& h = job.header;
    const uint32_t width = uint32_t(h.width);
    switch (job.kind) {
    case Kind::Mono:
        std::memcpy(samples, row, h.rowBytes);
        if (common::monoNeedsInvert(h.colourTable)) {
            common::invertBytes(samples, h.rowBytes);
        }
        return h.rowBytes;
    case Kind::Gray:
        for (size_t i = 0; i < h.rowBytes; ++i) {
            samples[i] = job.grayOfByte[row[i]];
        }
        if (job.settings.runLength) {
            return h.rowBytes;
        }
        common::whitenPadding(samples, h.rowStride, width, h.bitsPerPixel, 0xFF);
        return h.rowStride;
    case Kind::Colour:
        // Each entry is copied as four bytes; the next pixel overwrites
        // the fourth.
        if (h.bitsPerPixel == 8) {
            for (uint32_t x = 0; x < width; ++x) {
                std::memcpy(samples + 3 * size_t(x), job.rgbOfIndex[row[x]].data(), 4);
            }
        } else {
            for (uint32_t x = 0; x < width; ++x) {
                unsigned index = x % 2 == 0 ? row[x / 2] >> 4 : row[x / 2] & 15;
                std::memcpy(samples + 3 * size_t(x), job.rgbOfIndex[index].data(), 4);
            }
        }
        return 3 * size_t(width);
    }
    return 0;
}

// Writes every row top first. `count` gains each row's hex text and line
// end. 8 when a row cannot be read, 13 on a write error, 353 when the
// file would pass the size limit.
Status writeRows(const EpsJob& job, File& in, ByteWriter& out, uint64_t& count)
{
    const BitmapHeader& h = job.header;
    const size_t sampleRoom = std::max(h.rowStride, 3 * size_t(h.width));
    const size_t rowTextRoom = 4 * sampleRoom + 2;
    std::vector<uint8_t> samples(sampleRoom + 1);
    std::vector<char> text(kTextBatchBytes + rowTextRoom);
    size_t used = 0;
    common::RowSource rows(in, h);
    for (uint32_t r = 0; r < uint32_t(h.height); ++r) {
        const uint8_t* row = rows.row(r);
        if (row == nullptr) {
            return Status::InputReadError;
        }
        size_t n = formSamples(job, row, samples.data());
        char* start = text.data() + used;
        char* end = job.settings.runLength ? appendRunLengthHex(samples.data(), n, start)
                                           : appendHex(samples.data(), n, start);
        if (job.settings.crlf) {
            *end++ = '\r';
            *end++ = '\n';
        }
        used += size_t(end - start);
        count += uint64_t(end - start);
        if (out.tell() + used > common::kMaxFileSize) {
            return Status::FileTooBig;
        }
        if (used >= kTextBatchBytes) {
            out.write(text.data(), used);
            used = 0;
            if (out.failed()) {
                return Status::OutputWriteError;
            }
        }
    }
    out.write(text.data(), used);
    return out.failed() ? Status::OutputWriteError : Status::Ok;
}

// Writes the decimal count right-aligned into the blanks that end right
// before `fieldEnd`.
bool writeByteCount(File& out, uint64_t fieldEnd, uint64_t count)
{
    char digits[24];
    int n = std::snprintf(digits, sizeof digits, "%llu", (unsigned long long)count);
    return n > 0 && n < kByteCountBlanks && out.writeAllAt(digits, size_t(n), fieldEnd - uint64_t(n));
}

// The PostScript text from the current end of `out`. `include` is open
// when there is one.
Status writeProgram(const EpsJob& job, File& in, File& include, File& out)
{
    ByteWriter w(out);
    PageBox box = pageBoxOf(job.settings);
    writeProlog(w, box);
    if (include.isOpen()) {
        Status s = copyInclude(include, w);
        if (!ok(s)) {
            return s;
        }
    }
    uint64_t count = 0;
    uint64_t fieldEnd = 0;
    if (job.settings.runLength) {
        writeRunLengthOperators(w, job, box);
        w.write("%%BeginBinary:", 14);
        w.fill(' ', kByteCountBlanks);
        fieldEnd = w.tell();
        w.write("\r\n", 2);
        line(w, "qelimage");
        count = 10;
    } else {
        writePlainOperators(w, job, box);
    }
    Status s = writeRows(job, in, w, count);
    if (!ok(s)) {
        return s;
    }
    if (job.settings.runLength) {
        line(w, "%%%%EndBinary");
    }
    line(w, "grestore");
    line(w, "showpage");
    if (!w.flush()) {
        return Status::OutputWriteError;
    }
    if (job.settings.runLength && !writeByteCount(out, fieldEnd, count)) {
        return Status::OutputWriteError;
    }
    return Status::Ok;
}

// ---- preview --------------------------------------------------------------

// Bayer ordered-dither matrices, indexed [row mod n][column mod n].
constexpr uint8_t kBayer8[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},    {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},    {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},   {63, 31, 55, 23, 61, 29, 53, 21},
};
constexpr uint8_t kBayer4[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

// Both matrices scaled to the 0..255 luminance range (x4 and x16).
unsigned ditherThreshold(unsigned bits, uint32_t y, uint32_t x)
{
    return bits == 8 ? 4u * kBayer8[y % 8][x % 8] : 16u * kBayer4[y % 4][x % 4];
}

// Dithers a 4- or 8-bit image into a 1-bit interchange file (black, white).
// Rows go in file order (y = 0 is the bottom row): the matrix phase starts
// at the first stored row.
Status ditherToMono(File& in, const BitmapHeader& source, const char* path)
{
    File out;
    if (!out.create(path)) {
        return Status::OutputOpenError;
    }
    BitmapHeader mono;
    Status s = common::setupHeader(mono, uint32_t(source.width), uint32_t(source.height), 1);
    if (!ok(s)) {
        return s;
    }
    common::setEntry(mono, 0, 0, 0, 0);
    common::setEntry(mono, 1, 255, 255, 255);
    s = common::writeHeader(out, mono);
    if (!ok(s)) {
        return s;
    }
    std::array<uint8_t, 256> luminance{};
    for (unsigned i = 0; i < 256; ++i) {
        luminance[i] = uint8_t((30u * common::entryRed(source, i) + 59u * common::entryGreen(source, i) +
                                11u * common::entryBlue(source, i)) /
                               100);
    }
    std::vector<uint8_t> row(source.rowStride);
    std::vector<uint8_t> target(mono.rowStride);
    ByteWriter w(out);
    for (uint32_t y = 0; y < uint32_t(source.height); ++y) {
        if (!in.readExactAt(row.data(), row.size(), source.pixelOffset + uint64_t(y) * source.rowStride)) {
            return Status::InputReadError;
        }
        std::fill(target.begin(), target.end(), 0);
        for (uint32_t x = 0; x < uint32_t(source.width); ++x) {
            unsigned index =
                source.bitsPerPixel == 8 ? row[x] : (x % 2 == 0 ? row[x / 2] >> 4 : row[x / 2] & 15);
            if (luminance[index] > ditherThreshold(source.bitsPerPixel, y, x)) {
                target[x / 8] |= common::kSetMask[x % 8];
            }
        }
        w.write(target.data(), target.size());
    }
    return w.flush() ? Status::Ok : Status::OutputWriteError;
}

// Creates the destination with the binary header and the TIFF preview;
// leaves it positioned where the PostScript text starts.
Status writePreviewPart(File& tiff, File& out, uint64_t& tiffLength)
{
    uint8_t head[kBinaryHeaderSize] = {0xC5, 0xD0, 0xD3, 0xC6};
    common::storeLE32(head + 20, kBinaryHeaderSize);
    head[28] = 0xFF;
    head[29] = 0xFF;
    if (!out.writeAll(head, sizeof head)) {
        return Status::TempDriveFull;
    }
    std::vector<uint8_t> block(kCopyBlockSize);
    tiffLength = 0;
    for (;;) {
        ptrdiff_t got = tiff.read(block.data(), block.size());
        if (got < 0) {
            return Status::FileReadError;
        }
        if (got == 0) {
            break;
        }
        if (!out.writeAll(block.data(), size_t(got))) {
            return Status::TempDriveFull;
        }
        tiffLength += uint64_t(got);
    }
    if (tiffLength > common::kMaxFileSize) {
        return Status::FileTooBig;
    }
    uint8_t field[4];
    common::storeLE32(field, uint32_t(kBinaryHeaderSize + tiffLength));
    bool written = out.writeAllAt(field, 4, 4);
    common::storeLE32(field, uint32_t(tiffLength));
    written = written && out.writeAllAt(field, 4, 24);
    return written && out.seek(kBinaryHeaderSize + tiffLength) ? Status::Ok : Status::TempDriveFull;
}

// Builds the 1-bit PackBits TIFF preview in a temporary file (a deeper
// image is dithered into another temporary file first) and starts the
// destination with it. Both temporary files go away on every path.
Status startWithPreview(const char* interchange, File& in, const BitmapHeader& h, const char* destination,
                        File& out, uint64_t& tiffLength)
{
    common::TempFile tiffFile;
    common::TempFile monoFile;
    Status s = tiffFile.create("RA");
    if (!ok(s)) {
        return s;
    }
    const char* previewSource = interchange;
    if (h.bitsPerPixel != 1) {
        s = monoFile.create("RA");
        if (ok(s)) {
            s = ditherToMono(in, h, monoFile.path());
        }
        if (!ok(s)) {
            return s;
        }
        previewSource = monoFile.path();
    }
    FilterOptions tiffOptions{};
    tiffOptions.formatOption = 4; // PackBits for 1-bit images, Intel order
    s = exportTiff(previewSource, tiffFile.path(), &tiffOptions);
    if (!ok(s)) {
        return s;
    }
    File tiff;
    if (!tiff.openRead(tiffFile.path()) || !out.create(destination)) {
        return Status::FileOpenError;
    }
    return writePreviewPart(tiff, out, tiffLength);
}

EpsJob makeJob(const BitmapHeader& h, const EpsSettings& settings)
{
    EpsJob job{h, settings, Kind::Mono, {}, {}};
    if (h.bitsPerPixel == 1) {
        return job;
    }
    if (!common::isGrayPalette(h.colourCount, h.colourTable)) {
        job.kind = Kind::Colour;
        for (unsigned i = 0; i < 256; ++i) {
            job.rgbOfIndex[i] = {common::entryRed(h, i), common::entryGreen(h, i), common::entryBlue(h, i),
                                 0};
        }
        return job;
    }
    job.kind = Kind::Gray;
    for (unsigned b = 0; b < 256; ++b) {
        // 4-bit samples are the top half of the red component, two to a byte.
        uint8_t high = common::entryRed(h, b >> 4) & 0xF0;
        uint8_t low = common::entryRed(h, b & 15) >> 4;
        job.grayOfByte[b] = h.bitsPerPixel == 8 ? common::entryRed(h, b) : uint8_t(high | low);
    }
    return job;
}

} // namespace

// Everything that can be refused (options, header, depth, include file) is
// checked before the destination is created.
Status exportEps(const char* interchange, const char* destination, FilterOptions* options)
{
    EpsSettings settings;
    Status s = takeSettings(options, settings);
    if (!ok(s)) {
        return s;
    }
    File in;
    BitmapHeader header;
    s = common::openInterchange(in, interchange, header);
    if (!ok(s)) {
        return s;
    }
    unsigned bits = header.bitsPerPixel;
    if (bits != 1 && bits != 4 && bits != 8) {
        return Status::UnsupportedOption;
    }
    File include;
    if (!settings.include.empty()) {
        s = openInclude(settings.include, include);
        if (!ok(s)) {
            return s;
        }
    }
    File out;
    uint64_t tiffLength = 0;
    if (settings.preview) {
        s = startWithPreview(interchange, in, header, destination, out, tiffLength);
        if (!ok(s)) {
            return s;
        }
    } else if (!out.create(destination)) {
        return Status::OutputOpenError;
    }
    EpsJob job = makeJob(header, settings);
    s = writeProgram(job, in, include, out);
    if (ok(s) && settings.preview) {
        int64_t end = out.size();
        uint8_t field[4];
        uint64_t psLength = end < 0 ? 0 : uint64_t(end) - kBinaryHeaderSize - tiffLength;
        common::storeLE32(field, uint32_t(psLength));
        if (end < 0 || !out.writeAllAt(field, 4, 8)) {
            s = Status::OutputWriteError;
        }
    }
    return s;
}

} // namespace pixfilt
