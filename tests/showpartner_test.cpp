// Show Partner GX2 and GX1: round trips of our files, the header fields
// the application relies on, the 64 KB limit, hand-made files and hostile
// ones. No public reader or writer exists to cross-check against.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "pixfilt/codecs.h"
#include "support/support.h"

namespace {

using Bytes = std::vector<uint8_t>;
using common::Status;

struct Format {
    const char* name;
    common::Status (*importer)(const char*, const char*);
    common::Status (*exporter)(const char*, const char*, FilterOptions*);
};

const Format kGx2 = {"GX2", pixfilt::importGx2, pixfilt::exportGx2};
const Format kGx1 = {"GX1", pixfilt::importGx1, pixfilt::exportGx1};

uint16_t importBytes(const Format& f, const Bytes& file, support::Image& image)
{
    support::TempDir dir;
    std::string src = dir.file("in.gx"), bmp = dir.file("out.bmp");
    if (!support::writeFileBytes(src, file)) {
        return 999;
    }
    Status s = f.importer(src.c_str(), bmp.c_str());
    if (!common::ok(s)) {
        return common::code(s);
    }
    return common::code(support::decodeInterchange(bmp, image));
}

// Exports an image; the written file (if any) goes into `file`.
uint16_t exportBytes(const Format& f, const support::Image& image, unsigned bits, const Bytes& palette,
                     Bytes& file)
{
    support::TempDir dir;
    std::string bmp = dir.file("in.bmp"), out = dir.file("out.gx");
    if (!support::writeInterchange(bmp, image, bits, palette)) {
        return 999;
    }
    uint16_t status = common::code(f.exporter(bmp.c_str(), out.c_str(), nullptr));
    file.clear();
    (void)support::readFileBytes(out, file);
    return status;
}

TEST(ShowPartner, OurFilesRoundTrip)
{
    struct Case {
        uint32_t width, height;
        unsigned bits;
    };
    const Case cases[] = {{1, 1, 1},     {203, 61, 1}, {640, 480, 1}, {77, 33, 4},
                          {640, 200, 4}, {13, 9, 8},   {320, 200, 8}};
    for (const Format* f : {&kGx2, &kGx1}) {
        for (const Case& c : cases) {
            Bytes palette, file;
            support::Image source = support::patternIndexed(c.width, c.height, c.bits, palette);
            ASSERT_EQ(exportBytes(*f, source, c.bits, palette, file), 0) << f->name << " " << c.width;
            EXPECT_LT(file.size(), 65536u);
            support::Image back;
            ASSERT_EQ(importBytes(*f, file, back), 0) << f->name << " " << c.width;
            EXPECT_EQ(back.index, source.index) << f->name << " " << c.width << "x" << c.height;
            support::Image reference;
            support::TempDir dir;
            ASSERT_TRUE(support::writeInterchange(dir.file("r.bmp"), source, c.bits, palette));
            ASSERT_EQ(support::decodeInterchange(dir.file("r.bmp"), reference), Status::Ok);
            EXPECT_EQ(support::compareRgb(back, reference), "") << f->name << " " << c.width;
        }
    }
}

// Gives an interchange file a table of `entries` colours (colours used),
// more than its depth can name: the extra entries are gray.
bool widenTable(const std::string& path, uint32_t entries)
{
    Bytes f;
    if (!support::readFileBytes(path, f) || f.size() < 54) {
        return false;
    }
    const uint32_t offset = common::loadLE32(&f[10]);
    const uint32_t have = (offset - 54) / 4;
    Bytes extra;
    for (uint32_t i = have; i < entries; ++i) {
        extra.insert(extra.end(), {uint8_t(i), uint8_t(i), uint8_t(i), 0});
    }
    f.insert(f.begin() + offset, extra.begin(), extra.end());
    common::storeLE32(&f[10], uint32_t(offset + extra.size()));
    common::storeLE32(&f[2], uint32_t(f.size()));
    common::storeLE32(&f[46], entries);
    return support::writeFileBytes(path, f);
}

// A table longer than the depth names (a 1-bit file declaring 16 colours
// used) is written with the entries a pixel can name, so the file reads
// back.
TEST(ShowPartner, LongTablesAreCutToTheDepth)
{
    struct Case {
        unsigned bits;
        uint32_t entries;
    };
    for (const Format* f : {&kGx2, &kGx1}) {
        for (Case c : {Case{1, 16}, Case{4, 20}}) {
            Bytes palette, file;
            support::Image source = support::patternIndexed(20, 7, c.bits, palette);
            support::TempDir dir;
            std::string bmp = dir.file("in.bmp"), out = dir.file("out.gx");
            ASSERT_TRUE(support::writeInterchange(bmp, source, c.bits, palette));
            ASSERT_TRUE(widenTable(bmp, c.entries));
            ASSERT_EQ(f->exporter(bmp.c_str(), out.c_str(), nullptr), Status::Ok) << f->name;
            ASSERT_TRUE(support::readFileBytes(out, file));
            ASSERT_GE(file.size(), 16u);
            EXPECT_EQ(common::loadLE16(&file[f == &kGx2 ? 11 : 8]), 1u << c.bits) << f->name;
            support::Image back, reference;
            ASSERT_EQ(importBytes(*f, file, back), 0) << f->name << " " << c.bits;
            ASSERT_EQ(support::decodeInterchange(bmp, reference), Status::Ok);
            EXPECT_EQ(back.index, source.index) << f->name << " " << c.bits;
            EXPECT_EQ(support::compareRgb(back, reference), "") << f->name << " " << c.bits;
        }
    }
}

TEST(ShowPartner, HeadersCarryTheKnownFields)
{
    Bytes palette, file;
    support::Image i4 = support::patternIndexed(300, 150, 4, palette);
    ASSERT_EQ(exportBytes(kGx2, i4, 4, palette, file), 0);
    ASSERT_GE(file.size(), 16u);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 3), Bytes({'G', 'X', '2'}));
    EXPECT_EQ(file[6], 4);
    EXPECT_EQ(common::loadLE16(&file[7]), 300);
    EXPECT_EQ(common::loadLE16(&file[9]), 150);

    // GX1: 0xFA and the smallest screen of the depth that holds the image.
    struct Case {
        uint32_t width, height;
        unsigned bits;
        uint8_t mode;
    };
    const Case cases[] = {{300, 150, 4, 0x0D}, {321, 150, 4, 0x0E}, {400, 300, 4, 0x10}, {640, 480, 4, 0x12},
                          {100, 100, 1, 0x06}, {100, 201, 1, 0x0F}, {10, 351, 1, 0x11},  {320, 200, 8, 0x13}};
    for (const Case& c : cases) {
        // A flat image packs well below the 64 KB limit at any screen size.
        support::Image image = support::patternIndexed(c.width, c.height, c.bits, palette);
        std::fill(image.index.begin(), image.index.end(), 1);
        ASSERT_EQ(exportBytes(kGx1, image, c.bits, palette, file), 0) << c.width;
        ASSERT_GE(file.size(), 16u);
        EXPECT_EQ(file[0], 0xFA);
        EXPECT_EQ(file[1], c.mode) << c.width << "x" << c.height;
    }
}

TEST(ShowPartner, ExportRefusals)
{
    Bytes palette, file;
    support::Image rgb = support::patternRgb(8, 8);
    support::Image wide8 = support::patternIndexed(321, 10, 8, palette);
    // Noise does not pack: 300 x 300 bytes cannot fit in 64 KB.
    support::Image noise = support::patternIndexed(300, 300, 8, palette);
    for (size_t i = 0; i < noise.index.size(); ++i) {
        noise.index[i] = uint8_t((i * 2654435761u) >> 13);
    }
    for (const Format* f : {&kGx2, &kGx1}) {
        EXPECT_EQ(exportBytes(*f, rgb, 24, {}, file), common::code(Status::Cannot24Bit)) << f->name;
        EXPECT_EQ(exportBytes(*f, noise, 8, palette, file), common::code(Status::FileTooBig)) << f->name;
        EXPECT_TRUE(file.empty()) << f->name << ": nothing is written for a refused image";
    }
    EXPECT_EQ(exportBytes(kGx1, wide8, 8, palette, file), common::code(Status::FileTooBig));
}

void le16(Bytes& v, size_t at, uint16_t x)
{
    v[at] = uint8_t(x);
    v[at + 1] = uint8_t(x >> 8);
}

Bytes gx2Head(unsigned bits, uint16_t w, uint16_t h, uint16_t colours, uint8_t compression)
{
    Bytes f(16, 0);
    std::memcpy(f.data(), "GX2", 3);
    f[3] = 1;
    f[4] = compression;
    f[5] = 1;
    f[6] = uint8_t(bits);
    le16(f, 7, w);
    le16(f, 9, h);
    le16(f, 11, colours);
    return f;
}

Bytes gx1Head(uint8_t mode, uint16_t w, uint16_t h, uint16_t colours, uint8_t compression)
{
    Bytes f(16, 0);
    f[0] = 0xFA;
    f[1] = mode;
    f[2] = 1;
    f[3] = compression;
    le16(f, 4, w);
    le16(f, 6, h);
    le16(f, 8, colours);
    return f;
}

Bytes cat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(ShowPartner, HandMadeFilesDecode)
{
    // 4 x 2, 4 bits, two colours given (the rest default), raw rows.
    Bytes raw = cat(gx2Head(4, 4, 2, 2, 0), {10, 20, 30, 40, 50, 60, 0x01, 0x2F, 0x10, 0x00});
    support::Image a;
    ASSERT_EQ(importBytes(kGx2, raw, a), 0);
    EXPECT_EQ(a.index, Bytes({0, 1, 2, 15, 1, 0, 0, 0}));
    EXPECT_EQ(support::pixel(a, 0, 0), 0x0A141Eu);
    EXPECT_EQ(support::pixel(a, 1, 0), 0x28323Cu);
    EXPECT_EQ(support::pixel(a, 3, 0), 0xFFFFFFu);

    // 16 x 2, 1 bit, PackBits rows: a run, then a literal.
    Bytes packed = cat(gx1Head(0x06, 16, 2, 0, 1), {0xFF, 0xF0, 0x01, 0x0F, 0xAA});
    support::Image b;
    ASSERT_EQ(importBytes(kGx1, packed, b), 0);
    Bytes want;
    for (uint8_t byte : {0xF0, 0xF0, 0x0F, 0xAA}) {
        for (int k = 7; k >= 0; --k) {
            want.push_back((byte >> k) & 1);
        }
    }
    EXPECT_EQ(b.index, want);
}

TEST(ShowPartner, MalformedFilesGiveTheirStatus)
{
    Bytes row = {0x00, 0xFF}; // PackBits: one literal byte
    Bytes big = cat(gx2Head(8, 1, 1, 0, 1), row);
    big.resize(65536, 0);
    struct Case {
        const Format* format;
        const char* name;
        Bytes file;
        Status status;
    };
    std::vector<Case> cases = {
        {&kGx2, "signature", cat(Bytes{'G', 'X', '3'}, Bytes(20, 0)), Status::UnsupportedFormat},
        {&kGx2, "64 KB file", big, Status::UnsupportedFormat},
        {&kGx2, "header cut", Bytes{'G', 'X', '2', 1, 1}, Status::InputReadError},
        {&kGx2, "empty", Bytes{}, Status::UnsupportedFormat},
        {&kGx2, "bits 2", cat(gx2Head(2, 8, 1, 0, 1), row), Status::UnsupportedFormat},
        {&kGx2, "bits 24", cat(gx2Head(24, 8, 1, 0, 1), row), Status::UnsupportedFormat},
        {&kGx2, "compression 2", cat(gx2Head(1, 8, 1, 0, 2), row), Status::UnsupportedCompression},
        {&kGx2, "zero width", cat(gx2Head(1, 0, 1, 0, 1), row), Status::CorruptedDataFile},
        {&kGx2, "zero height", cat(gx2Head(1, 8, 0, 0, 1), row), Status::CorruptedDataFile},
        {&kGx2, "too wide", cat(gx2Head(1, 40000, 1, 0, 0), Bytes(5000, 0)), Status::FileTooBig},
        {&kGx2, "3 colours for 1 bit", cat(gx2Head(1, 8, 1, 3, 1), Bytes(12, 0)), Status::CorruptedDataFile},
        {&kGx2, "colours past the file", cat(gx2Head(8, 8, 1, 256, 1), Bytes(30, 0)),
         Status::CorruptedDataFile},
        {&kGx2, "rows cut short", cat(gx2Head(1, 8, 3, 0, 1), row), Status::CorruptedDataFile},
        {&kGx2, "raw rows cut short", cat(gx2Head(8, 8, 2, 0, 0), Bytes(10, 0)), Status::CorruptedDataFile},
        {&kGx2, "run past the row", cat(gx2Head(8, 2, 1, 0, 1), {0xFD, 7}), Status::Ok},
        {&kGx1, "signature", cat(Bytes{0xFB, 0x06}, Bytes(20, 0)), Status::UnsupportedFormat},
        {&kGx1, "unknown screen mode", cat(gx1Head(0x04, 8, 1, 0, 1), row), Status::UnsupportedFormat},
        {&kGx1, "wider than its screen", cat(gx1Head(0x0D, 321, 1, 0, 0), Bytes(200, 0)),
         Status::CorruptedDataFile},
        {&kGx1, "header cut", Bytes{0xFA, 0x06, 1}, Status::InputReadError},
    };
    for (const Case& c : cases) {
        support::Image image;
        EXPECT_EQ(importBytes(*c.format, c.file, image), common::code(c.status))
            << c.format->name << ": " << c.name;
    }
}

TEST(ShowPartner, DispatchersRouteByRowAndExtension)
{
    Bytes palette;
    support::Image source = support::patternIndexed(50, 40, 4, palette);
    support::TempDir dir;
    std::string bmp = dir.file("in.bmp"), gx2 = dir.file("show.gx2"), gx1 = dir.file("show.GX1");
    ASSERT_TRUE(support::writeInterchange(bmp, source, 4, palette));
    ASSERT_EQ(support::exportImage(bmp, gx2, 13), 0); // export row 13: "GX2"
    ASSERT_EQ(support::exportImage(bmp, gx1, -1), 0);
    for (const std::string& path : {gx2, gx1}) {
        support::Image back;
        ASSERT_EQ(support::importToImage(path, back), 0) << path;
        EXPECT_EQ(back.index, source.index) << path;
    }
}

} // namespace
