// Show Partner GX2 and GX1 pictures, in the layout this library writes.
//
// What is fixed by the files the application meets: a GX2 file begins with
// "GX2" and a 16-byte header holding bits per pixel in byte 6 and the
// 16-bit width and height at bytes 7 and 9; a GX1 file begins with 0xFA and
// a screen-mode byte; neither reaches 65,536 bytes (a picture is one
// 64 KB segment), and readers refuse larger files. Everything else below is
// our own choice, made so that both formats share one body and every file
// we write reads back unchanged. Little-endian throughout.
//
//   GX2 header  0  3  "GX2"            3  1  layout version 1
//               4  1  compression      5  1  planes 1
//               6  1  bits per pixel (1, 4, 8)
//               7  2  width            9  2  height
//              11  2  colour entries  13  3  zero
//   GX1 header  0  1  0xFA             1  1  screen mode (table below)
//               2  1  layout version 1 3  1  compression
//               4  2  width            6  2  height
//               8  2  colour entries  10  6  zero
//
//   GX1 screen modes (the PC BIOS numbers): 0x06 640 x 200 1 bit,
//   0x0D 320 x 200 4 bits, 0x0E 640 x 200 4 bits, 0x0F 640 x 350 1 bit,
//   0x10 640 x 350 4 bits, 0x11 640 x 480 1 bit, 0x12 640 x 480 4 bits,
//   0x13 320 x 200 8 bits. The picture is at most the screen's size; the
//   writer takes the smallest screen of the image's depth that holds it.
//
// Body (both): the colour entries as red, green, blue bytes (at most
// 2^bits; missing ones come from the default table), then the rows top
// first, ((width * bits + 7) / 8) bytes each, pixels from the most
// significant bit. Compression 0: rows as they stand; 1: each row coded by
// itself in PackBits (control n 0..127: n + 1 literal bytes; -1..-127: the
// next byte 1 - n times; -128: nothing), never running past its row.
// Data that ends before the last row is refused (36).
#include <algorithm>
#include <cstring>
#include <vector>

#include "common/bitmap.h"
#include "common/packbits.h"
#include "common/palette.h"
#include "common/rows.h"
#include "pixfilt/codecs.h"

namespace pixfilt {

using common::BitmapHeader;
using common::File;

namespace {

constexpr uint64_t kMaxPictureFile = 65536; // files are below one segment
constexpr size_t kHeaderSize = 16;
constexpr uint8_t kLayoutVersion = 1;
constexpr uint8_t kGx1Signature = 0xFA;

struct ScreenMode {
    uint8_t number;
    uint16_t width, height;
    uint8_t bits;
};

constexpr ScreenMode kGx1Modes[] = {
    {0x06, 640, 200, 1}, {0x0F, 640, 350, 1}, {0x11, 640, 480, 1}, {0x0D, 320, 200, 4},
    {0x0E, 640, 200, 4}, {0x10, 640, 350, 4}, {0x12, 640, 480, 4}, {0x13, 320, 200, 8},
};

// What a header says about the body.
struct Picture {
    uint32_t width = 0, height = 0;
    unsigned bits = 0;
    uint8_t compression = 0;
    uint32_t colours = 0;
};

const ScreenMode* findGx1Mode(uint8_t number)
{
    for (const ScreenMode& m : kGx1Modes) {
        if (m.number == number) {
            return &m;
        }
    }
    return nullptr;
}

// Checks the fields both headers share.
Status checkPicture(const Picture& p)
{
    if (p.bits != 1 && p.bits != 4 && p.bits != 8) {
        return Status::UnsupportedFormat;
    }
    if (p.compression > 1) {
        return Status::UnsupportedCompression;
    }
    if (p.width == 0 || p.height == 0 || p.colours > (1u << p.bits)) {
        return Status::CorruptedDataFile;
    }
    return Status::Ok;
}

Status parseGx2(const std::vector<uint8_t>& f, Picture& p)
{
    if (f.size() < 3 || std::memcmp(f.data(), "GX2", 3) != 0) {
        return Status::UnsupportedFormat;
    }
    if (f.size() < kHeaderSize) {
        return Status::InputReadError;
    }
    if (f[3] != kLayoutVersion || f[5] != 1) {
        return Status::UnsupportedFormat;
    }
    p.compression = f[4];
    p.bits = f[6];
    p.width = common::loadLE16(&f[7]);
    p.height = common::loadLE16(&f[9]);
    p.colours = common::loadLE16(&f[11]);
    return checkPicture(p);
}

Status parseGx1(const std::vector<uint8_t>& f, Picture& p)
{
    if (f.empty() || f[0] != kGx1Signature) {
        return Status::UnsupportedFormat;
    }
    if (f.size() < kHeaderSize) {
        return Status::InputReadError;
    }
    const ScreenMode* mode = findGx1Mode(f[1]);
    if (mode == nullptr || f[2] != kLayoutVersion) {
        return Status::UnsupportedFormat;
    }
    p.compression = f[3];
    p.width = common::loadLE16(&f[4]);
    p.height = common::loadLE16(&f[6]);
    p.colours = common::loadLE16(&f[8]);
    p.bits = mode->bits;
    Status s = checkPicture(p);
    if (common::ok(s) && (p.width > mode->width || p.height > mode->height)) {
        return Status::CorruptedDataFile;
    }
    return s;
}

// Decodes the body into the interchange file.
Status writeBody(const std::vector<uint8_t>& f, const Picture& p, File& out)
{
    BitmapHeader h;
    Status s = common::setupHeader(h, p.width, p.height, p.bits);
    if (!common::ok(s)) {
        return s;
    }
    size_t at = kHeaderSize;
    if (f.size() - at < size_t(p.colours) * 3) {
        return Status::CorruptedDataFile;
    }
    common::defaultColourTable(1u << p.bits, h.colourTable);
    common::rgbToColourTable(&f[at], p.colours, h.colourTable);
    at += size_t(p.colours) * 3;
    s = common::writeHeader(out, h);
    if (!common::ok(s)) {
        return s;
    }
    common::RowSink sink(out, h);
    std::vector<uint8_t> row(h.rowBytes);
    for (uint32_t r = 0; r < p.height; ++r) {
        size_t left = f.size() - at, used = row.size();
        if (p.compression == 1) {
            if (common::unpackBits(f.data() + at, left, row.data(), row.size(), used) < row.size()) {
                return Status::CorruptedDataFile;
            }
        } else if (left < row.size()) {
            return Status::CorruptedDataFile;
        } else {
            std::memcpy(row.data(), &f[at], row.size());
        }
        at += used;
        if (!sink.put(r, row.data(), row.size())) {
            return Status::OutputWriteError;
        }
    }
    return sink.finish(0) ? Status::Ok : Status::OutputWriteError;
}

using ParseFn = Status (*)(const std::vector<uint8_t>&, Picture&);

Status importPicture(const char* source, const char* interchange, ParseFn parse)
{
    File in, out;
    if (Status opened = common::openHandles(in, source, out, interchange); !common::ok(opened)) {
        return opened;
    }
    int64_t size = in.size();
    if (size < 0) {
        return Status::InputReadError;
    }
    if (uint64_t(size) >= kMaxPictureFile) {
        return Status::UnsupportedFormat;
    }
    std::vector<uint8_t> file(static_cast<size_t>(size));
    if (!in.readExact(file.data(), file.size())) {
        return Status::InputReadError;
    }
    Picture p;
    Status s = parse(file, p);
    return common::ok(s) ? writeBody(file, p, out) : s;
}

// ---- export -------------------------------------------------------------

// PackBits: runs of three or more repeat, the rest are literals.
void packRow(const uint8_t* row, size_t n, std::vector<uint8_t>& out)
{
    size_t i = 0, literal = 0;
    auto flush = [&](size_t end) {
        while (literal < end) {
            size_t k = std::min<size_t>(end - literal, 128);
            out.push_back(uint8_t(k - 1));
            out.insert(out.end(), row + literal, row + literal + k);
            literal += k;
        }
    };
    while (i < n) {
        size_t run = 1;
        while (i + run < n && row[i + run] == row[i] && run < 128) {
            ++run;
        }
        if (run >= 3) {
            flush(i);
            out.push_back(uint8_t(257 - run)); // -(run - 1) as a byte
            out.push_back(row[i]);
            literal = i + run;
        }
        i += run;
    }
    flush(n);
}

// The colour entries a file holds: those a pixel can name (an interchange
// table may carry more, which a reader refuses).
uint32_t storedColours(const BitmapHeader& h)
{
    return std::min<uint32_t>(h.colourCount, 1u << h.bitsPerPixel);
}

// Colour entries and packed rows of an interchange image.
Status encodeBody(File& in, const BitmapHeader& h, std::vector<uint8_t>& out)
{
    std::vector<uint8_t> rgb(size_t(storedColours(h)) * 3);
    common::colourTableToRgb(h.colourTable, storedColours(h), rgb.data());
    out.insert(out.end(), rgb.begin(), rgb.end());
    common::RowSource rows(in, h);
    for (uint32_t r = 0; r < uint32_t(h.height); ++r) {
        const uint8_t* row = rows.row(r);
        if (row == nullptr) {
            return Status::InputReadError;
        }
        packRow(row, h.rowBytes, out);
        if (out.size() >= kMaxPictureFile) {
            return Status::FileTooBig;
        }
    }
    return Status::Ok;
}

void gx2Header(const BitmapHeader& h, uint8_t* head)
{
    std::memcpy(head, "GX2", 3);
    head[3] = kLayoutVersion;
    head[4] = 1;
    head[5] = 1;
    head[6] = uint8_t(h.bitsPerPixel);
    common::storeLE16(head + 7, uint16_t(h.width));
    common::storeLE16(head + 9, uint16_t(h.height));
    common::storeLE16(head + 11, uint16_t(storedColours(h)));
}

Status gx1Header(const BitmapHeader& h, uint8_t* head)
{
    const ScreenMode* chosen = nullptr;
    for (const ScreenMode& m : kGx1Modes) {
        if (m.bits == h.bitsPerPixel && uint32_t(h.width) <= m.width && uint32_t(h.height) <= m.height &&
            (chosen == nullptr || uint32_t(m.width) * m.height < uint32_t(chosen->width) * chosen->height)) {
            chosen = &m;
        }
    }
    if (chosen == nullptr) {
        return Status::FileTooBig; // no screen of this depth holds the image
    }
    head[0] = kGx1Signature;
    head[1] = chosen->number;
    head[2] = kLayoutVersion;
    head[3] = 1;
    common::storeLE16(head + 4, uint16_t(h.width));
    common::storeLE16(head + 6, uint16_t(h.height));
    common::storeLE16(head + 8, uint16_t(storedColours(h)));
    return Status::Ok;
}

Status exportPicture(const char* interchange, const char* destination, bool gx1)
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
    std::vector<uint8_t> file(kHeaderSize, 0);
    if (gx1) {
        s = gx1Header(h, file.data());
    } else {
        gx2Header(h, file.data());
    }
    if (common::ok(s)) {
        s = encodeBody(in, h, file);
    }
    if (!common::ok(s)) {
        return s;
    }
    // Only a complete file that a reader accepts is written.
    File out;
    if (!out.create(destination)) {
        return Status::OutputOpenError;
    }
    return out.writeAll(file.data(), file.size()) ? Status::Ok : Status::OutputWriteError;
}

} // namespace

Status importGx2(const char* source, const char* interchange)
{
    return importPicture(source, interchange, parseGx2);
}

Status importGx1(const char* source, const char* interchange)
{
    return importPicture(source, interchange, parseGx1);
}

Status exportGx2(const char* interchange, const char* destination, FilterOptions*)
{
    return exportPicture(interchange, destination, false);
}

Status exportGx1(const char* interchange, const char* destination, FilterOptions*)
{
    return exportPicture(interchange, destination, true);
}

} // namespace pixfilt
