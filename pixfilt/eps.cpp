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
    std::array<uint8_t, 256> grayOfByte; // gray kind: pixel byte -> sample byte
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

// Run-length codes n bytes into `out` (room for 2 * n); returns the length.
size_t encodeRunLength(const uint8_t* in, size_t n, uint8_t* out)
{
    size_t used = 0;
    auto emit = [&](uint8_t value, unsigned count) {
        if (count == 0) {
            return;
        }
        if (count > 1 || (value & 0xC0) == 0xC0) {
            out[used++] = uint8_t(0xC0 + count);
        }
        out[used++] = value;
    };
    if (n == 0) {
        return 0;
    }
    uint8_t value = in[0];
    unsigned count = 1;
    for (size_t i = 1; i < n; ++i) {
        if (in[i] == value) {
            if (++count == 63) {
                emit(value, count);
                count = 0;
            }
        } else {
            emit(value, count);
            value = in[i];
            count = 1;
        }
    }
    emit(value, count);
    return used;
}

size_t toHex(const uint8_t* in, size_t n, char* out)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (size_t i = 0; i < n; ++i) {
        out[2 * i] = kDigits[in[i] >> 4];
        out[2 * i + 1] = kDigits[in[i] & 15];
    }
    return 2 * n;
}

// The samples of one interchange row; returns their byte count.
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
        for (uint32_t x = 0; x < width; ++x) {
            unsigned index = h.bitsPerPixel == 8 ? row[x] : (x % 2 == 0 ? row[x / 2] >> 4 : row[x / 2] & 15);
            samples[3 * x] = common::entryRed(h, index);
            samples[3 * x + 1] = common::entryGreen(h, index);
            samples[3 * x + 2] = common::entryBlue(h, index);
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
    size_t sampleRoom = std::max(h.rowStride, 3 * size_t(h.width));
    std::vector<uint8_t> samples(sampleRoom);
    std::vector<uint8_t> encoded(2 * sampleRoom);
    std::vector<char> hex(4 * sampleRoom + 2);
    common::RowSource rows(in, h);
    for (uint32_t r = 0; r < uint32_t(h.height); ++r) {
        const uint8_t* row = rows.row(r);
        if (row == nullptr) {
            return Status::InputReadError;
        }
        size_t n = formSamples(job, row, samples.data());
        const uint8_t* data = samples.data();
        if (job.settings.runLength) {
            n = encodeRunLength(samples.data(), n, encoded.data());
            data = encoded.data();
        }
        size_t length = toHex(data, n, hex.data());
        if (job.settings.crlf) {
            hex[length++] = '\r';
            hex[length++] = '\n';
        }
        out.write(hex.data(), length);
        count += length;
        if (out.failed()) {
            return Status::OutputWriteError;
        }
        if (out.tell() > common::kMaxFileSize) {
            return Status::FileTooBig;
        }
    }
    return Status::Ok;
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
    EpsJob job{h, settings, Kind::Mono, {}};
    if (h.bitsPerPixel == 1) {
        return job;
    }
    if (!common::isGrayPalette(h.colourCount, h.colourTable)) {
        job.kind = Kind::Colour;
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
