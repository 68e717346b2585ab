// Windows clipboard files. No Debian peer reads or writes them, so the
// checks are hand-made files built from the layout, the corpus, and round
// trips through both file kinds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/bitmap.h"
#include "common/bytes.h"
#include "common/palette.h"
#include "tests/support/support.h"

using support::Image;

namespace {

// Checks reading and writing of clipboard files through importToImage and exportImage, which
// answer with a status number where 0 means success. The builders below assemble files byte by
// byte: deviceBitmap, dib and paletteBlock make data blocks, windows3File wraps them in a
// directory, and windows2File makes the older single-bitmap form. Import tests write such bytes to
// a temporary file and compare pixels or the status; export tests look at the bytes written; the
// round trip joins both directions. The builders do not check their arguments, so malformed cases
// can use them for contradictory headers.
constexpr int16_t kClpRow = 5;
using Bytes = std::vector<uint8_t>;

// Width and height go in twice, at 10 and 12 and again at 18 and 20, and the rows start at byte
// 40. The argument order is bits then planes, the reverse of deviceBitmap, so a swapped pair
// compiles and silently describes another bitmap: four planes of one bit are 1, 4 here.
Bytes windows2File(uint16_t width, uint16_t height, uint16_t bytesPerRow, uint8_t bits, uint8_t planes,
                   const Bytes& rows, uint8_t first = 0xE3, uint8_t second = 0xC7)
{
    Bytes f(40, 0);
    f[0] = first;
    f[1] = second;
    common::storeLE16(&f[10], width);
    common::storeLE16(&f[12], height);
    common::storeLE16(&f[18], width);
    common::storeLE16(&f[20], height);
    common::storeLE16(&f[22], bytesPerRow);
    f[24] = bits;
    f[25] = planes;
    f.insert(f.end(), rows.begin(), rows.end());
    return f;
}

// A block and its clipboard format number. The tests use the standard Windows values: 1 text, 2
// device-dependent bitmap, 8 device-independent bitmap and 9 palette.
struct Entry {
    uint16_t format;
    Bytes data;
};

// A Windows 3.0 file: directory, then the data blocks in order.
Bytes windows3File(const std::vector<Entry>& entries)
{
    Bytes f(4, 0);
    common::storeLE16(&f[0], 50000);
    common::storeLE16(&f[2], uint16_t(entries.size()));
    // The first block follows the 4-byte header and the 89-byte directory entries: at 93 with one
    // entry, at 182 with two. The offset then grows by the size of each block, which is right only
    // while the second loop writes the blocks in the same order and without gaps.
    uint32_t offset = uint32_t(4 + 89 * entries.size());
    for (const Entry& e : entries) {
        Bytes d(89, 0);
        common::storeLE16(&d[0], e.format);
        common::storeLE32(&d[2], uint32_t(e.data.size()));
        common::storeLE32(&d[6], offset);
        offset += uint32_t(e.data.size());
        f.insert(f.end(), d.begin(), d.end());
    }
    for (const Entry& e : entries) {
        f.insert(f.end(), e.data.begin(), e.data.end());
    }
    return f;
}

// Planes sit at 8 and bits at 9, where windows2File has bits first. bytesPerRow is the size of a
// row in one plane, so with four planes a single image row takes four such rows of data.
Bytes deviceBitmap(uint16_t width, uint16_t height, uint16_t bytesPerRow, uint8_t planes, uint8_t bits,
                   const Bytes& rows)
{
    Bytes d(14, 0);
    common::storeLE16(&d[2], width);
    common::storeLE16(&d[4], height);
    common::storeLE16(&d[6], bytesPerRow);
    d[8] = planes;
    d[9] = bits;
    d.insert(d.end(), rows.begin(), rows.end());
    return d;
}

// The defaults describe a valid 2 by 2 image of 1 bit, so a case overrides just the fields it is
// about. Designated initialisers must follow declaration order, so moving a member here can stop
// the cases compiling.
struct DibSpec {
    uint32_t headerSize = 40;
    int32_t width = 2, height = 2;
    uint16_t planes = 1, bits = 1;
    uint32_t compression = 0, coloursUsed = 0;
};

// A packed device-independent bitmap: header, `table` as given, `rows`.
Bytes dib(const DibSpec& s, const Bytes& table, const Bytes& rows)
{
    Bytes d(s.headerSize, 0);
    common::storeLE32(&d[0], s.headerSize);
    // The 12-byte core header has 16-bit sizes and no compression or colour count, so those two
    // members are ignored. Other sizes take the 40-byte layout, including the 64 of the refused
    // case, and must be at least 36 for the last store to fit.
    if (s.headerSize == 12) {
        common::storeLE16(&d[4], uint16_t(s.width));
        common::storeLE16(&d[6], uint16_t(s.height));
        common::storeLE16(&d[8], s.planes);
        common::storeLE16(&d[10], s.bits);
    } else {
        common::storeLE32(&d[4], uint32_t(s.width));
        common::storeLE32(&d[8], uint32_t(s.height));
        common::storeLE16(&d[12], s.planes);
        common::storeLE16(&d[14], s.bits);
        common::storeLE32(&d[16], s.compression);
        common::storeLE32(&d[32], s.coloursUsed);
    }
    d.insert(d.end(), table.begin(), table.end());
    d.insert(d.end(), rows.begin(), rows.end());
    return d;
}

// The entries are 4 bytes in red, green, blue, flags order, unlike the blue-first table of a DIB.
// The count is written as given, without regard to the entries that follow.
Bytes paletteBlock(uint16_t count, const Bytes& entries)
{
    Bytes p = {0x00, 0x03, uint8_t(count), uint8_t(count >> 8)};
    p.insert(p.end(), entries.begin(), entries.end());
    return p;
}

// Gives the expected 0xRRGGBB of index i in the default table, for files that bring no palette.
// The two-plane case asks for 16 colours because its import has 4 bits per pixel.
uint32_t defaultColour(unsigned count, unsigned i)
{
    return support::documentedDefaultColour(count, i);
}

} // namespace

TEST(ClpCorpus, SamplesMatchTheirReferences)
{
    auto rows = support::manifestRows("clp");
    if (support::corpusDir().empty() || rows.empty()) {
        GTEST_SKIP() << "corpus not available";
    }
    const std::map<std::string, uint16_t> rejected = {{"clp/bad_fmt.clp", 82},
                                                      {"clp/bad_hdr64.clp", 300},
                                                      {"clp/bad_ident.clp", 350},
                                                      {"clp/bad_trunc.clp", 8}};
    // The reference colours of this file are the peer's default table for the
    // device-dependent entry; we convert the device-independent entry, which
    // carries its own table. Its indices are compared.
    const std::set<std::string> colourOfTheReader = {"clp/c3_two_64x48.clp"};
    for (const auto& row : rows) {
        Image ours;
        uint16_t status = support::importToImage(support::corpusDir() + "/" + row.path, ours);
        if (rejected.count(row.path) != 0) {
            EXPECT_EQ(status, rejected.at(row.path)) << row.path;
            continue;
        }
        ASSERT_EQ(status, 0) << row.path;
        Image reference;
        // Either reference may be unreadable, so this records that at least one comparison took
        // place; without it a sample with no usable PNG would pass unchecked.
        bool compared = false;
        if (support::readPng(support::referenceIndexPng(row), reference)) {
            EXPECT_EQ(ours.index, reference.index) << row.path;
            compared = true;
        }
        if (colourOfTheReader.count(row.path) == 0 &&
            support::readPng(support::referencePng(row), reference)) {
            EXPECT_EQ(support::compareRgb(ours, reference), "") << row.path;
            compared = true;
        }
        EXPECT_TRUE(compared) << row.path;
    }
}

// In the eight-plane case the last plane byte 0x80 sets bit 7 of pixel 0, giving index 128, while
// pixel 7 gets its bits from the first three planes and gives 7. In the 24-bit case a 4-byte
// colour table precedes the pixel; taking it for pixel data would give 0x030201 instead of
// 0x1E140A.
TEST(ClpImport, HandMadeFiles)
{
    const Bytes monoRows = {0x7F, 0x00, 0x80, 0x00}; // 2 rows of 2 bytes: pixel 0 black, then white
    // Four planes of 1 bit, 8 pixels: pixel x has value x (plane k = bit k).
    const Bytes planeRow = {0x55, 0x33, 0x0F, 0x00};
    const Bytes bgrTable = {0, 0, 255, 0, 255, 0, 0, 0};  // entry 0 red, entry 1 blue
    const Bytes coreTable = {0, 0, 255, 255, 0, 0};       // the same in 3-byte entries
    const Bytes dibRows = {0x40, 0, 0, 0, 0x80, 0, 0, 0}; // bottom row: pixel 1 = 1; top: pixel 0 = 1
    // The list in pixels holds selected points, with x and y folded into one number: 108 is x 8 in
    // row 1, so x must stay below 100. Row 0 is the top of the image.
    struct Case {
        const char* name;
        Bytes file;
        unsigned bits;
        std::vector<std::pair<uint32_t, uint32_t>> pixels; // (x + 100 * y, 0xRRGGBB)
    } cases[] = {
        {"windows 2 mono",
         windows2File(9, 2, 2, 1, 1, monoRows),
         1,
         {{0, 0x000000}, {1, 0xFFFFFF}, {100, 0xFFFFFF}, {108, 0x000000}}},
        {"windows 2 zero identifier",
         windows2File(9, 2, 2, 1, 1, monoRows, 0, 0),
         1,
         {{0, 0x000000}, {108, 0}}},
        {"windows 2 four planes",
         windows2File(8, 1, 1, 1, 4, planeRow),
         4,
         {{0, defaultColour(16, 0)},
          {1, defaultColour(16, 1)},
          {4, defaultColour(16, 4)},
          {6, defaultColour(16, 6)}}},
        {"windows 2 two planes",
         windows2File(8, 1, 1, 1, 2, {0x55, 0x33}),
         4,
         {{3, defaultColour(16, 3)}, {6, defaultColour(16, 2)}}},
        {"windows 2 eight bits",
         windows2File(2, 1, 2, 8, 1, {200, 7}),
         8,
         {{0, defaultColour(256, 200)}, {1, defaultColour(256, 7)}}},
        {"windows 2 long plane rows",
         windows2File(8, 1, 300, 1, 1, Bytes(300, 0x0F)),
         1,
         {{3, 0}, {4, 0xFFFFFF}}},
        {"device-dependent mono",
         windows3File({{2, deviceBitmap(9, 2, 2, 1, 1, monoRows)}}),
         1,
         {{0, 0}, {108, 0}, {1, 0xFFFFFF}}},
        {"device-dependent planes",
         windows3File({{2, deviceBitmap(8, 1, 1, 4, 1, planeRow)}}),
         4,
         {{1, defaultColour(16, 1)}, {4, defaultColour(16, 4)}, {6, defaultColour(16, 6)}}},
        {"device-dependent eight planes",
         windows3File({{2, deviceBitmap(8, 1, 1, 8, 1, {0x55, 0x33, 0x0F, 0, 0, 0, 0, 0x80})}}),
         8,
         {{0, defaultColour(256, 128)}, {7, defaultColour(256, 7)}}},
        {"palette after the bitmap",
         windows3File(
             {{2, deviceBitmap(2, 1, 2, 1, 8, {0, 1})}, {9, paletteBlock(2, {255, 0, 0, 0, 0, 0, 255, 0})}}),
         8,
         {{0, 0xFF0000}, {1, 0x0000FF}}},
        {"palette first, 300 entries",
         windows3File({{9, paletteBlock(300, Bytes(1200, 9))}, {2, deviceBitmap(2, 1, 2, 1, 8, {0, 255})}}),
         8,
         {{0, 0x090909}, {1, 0x090909}}},
        {"palette of no entries keeps the default colours",
         windows3File({{9, paletteBlock(0, {})}, {2, deviceBitmap(2, 1, 2, 1, 8, {0, 255})}}),
         8,
         {{0, defaultColour(256, 0)}, {1, defaultColour(256, 255)}}},
        {"mono bitmap keeps black and white",
         windows3File({{2, deviceBitmap(9, 2, 2, 1, 1, monoRows)},
                       {9, paletteBlock(2, {255, 0, 0, 0, 0, 255, 0, 0})}}),
         1,
         {{0, 0}, {1, 0xFFFFFF}}},
        {"device-independent",
         windows3File({{8, dib({}, bgrTable, dibRows)}}),
         1,
         {{0, 0x0000FF}, {1, 0xFF0000}, {100, 0xFF0000}, {101, 0x0000FF}}},
        {"core header",
         windows3File({{8, dib({.headerSize = 12}, coreTable, dibRows)}}),
         1,
         {{0, 0x0000FF}, {1, 0xFF0000}, {101, 0x0000FF}}},
        {"24 bits with colours used",
         windows3File({{8, dib({.width = 1, .height = 1, .bits = 24, .coloursUsed = 1}, {1, 2, 3, 0},
                               {10, 20, 30, 0})}}),
         24,
         {{0, 0x1E140A}}},
        {"text, then the bitmap",
         windows3File({{1, {'h', 'i', 0}}, {8, dib({}, bgrTable, dibRows)}}),
         1,
         {{0, 0x0000FF}}},
        {"both kinds: the independent one",
         windows3File({{2, deviceBitmap(9, 2, 2, 1, 1, monoRows)}, {8, dib({}, bgrTable, dibRows)}}),
         1,
         {{0, 0x0000FF}}},
    };
    // The asserts end the whole test at the first file that fails to import, while wrong pixels
    // are collected and reported with the case name.
    for (const Case& c : cases) {
        support::TempDir dir;
        std::string path = dir.file("case.clp");
        ASSERT_TRUE(support::writeFileBytes(path, c.file));
        Image image;
        ASSERT_EQ(support::importToImage(path, image), 0) << c.name;
        EXPECT_EQ(image.bitsPerPixel, c.bits) << c.name;
        for (auto [at, rgb] : c.pixels) {
            EXPECT_EQ(support::pixel(image, at % 100, at / 100), rgb) << c.name << " pixel " << at;
        }
    }
}

// Pins the status for damaged and unsupported files: 8 when data ends early or an offset points
// outside the file, 82 when there is no bitmap, 300 for refused device-independent forms, 350 for
// an unknown identifier and refused device bitmaps, 353 for dimensions over the limit. The last
// two cases, with rows of zero bytes, must succeed.
TEST(ClpImport, MalformedFiles)
{
    Bytes dibRows(8, 0);
    Bytes cutDirectory = windows3File({{8, dib({}, Bytes(8, 0), dibRows)}});
    cutDirectory.resize(50);
    Bytes badOffset = windows3File({{8, dib({}, Bytes(8, 0), dibRows)}});
    // Byte 10 is the offset field of the first entry: 4 bytes of header plus 6 into the entry. The
    // file is 149 bytes long, so 100000 lies outside it.
    common::storeLE32(&badOffset[10], 100000);
    // Some cases keep their data complete so that one rule alone can answer: the 65535-pixel row
    // has its full 8192 bytes, and the 300-colour table its full 1200. The huge-rows case needs
    // 30000 x 65535 x 4 = 7864200000 bytes, more than 32 bits hold, and must still be reported as
    // cut short.
    struct Case {
        const char* name;
        Bytes file;
        uint16_t status;
    } cases[] = {
        {"empty", {}, 8},
        {"unknown identifier", {0x12, 0x34, 0, 0}, 350},
        {"windows 2 header cut", Bytes(20, 0), 8},
        {"windows 2 three bits", windows2File(8, 1, 1, 3, 1, {0}), 350},
        {"windows 2 sixteen bits", windows2File(1, 1, 2, 16, 1, {0, 0}), 350},
        {"windows 2 five planes", windows2File(8, 1, 1, 1, 5, Bytes(5, 0)), 350},
        {"windows 2 planes of 4 bits", windows2File(8, 1, 4, 4, 2, Bytes(8, 0)), 350},
        {"windows 2 rows cut", windows2File(8, 4, 1, 1, 1, {0, 0}), 8},
        {"windows 2 huge rows", windows2File(8, 30000, 65535, 1, 4, {0}), 8},
        {"windows 2 beyond the limits", windows2File(65535, 1, 8192, 1, 1, Bytes(8192, 0)), 353},
        {"only text", windows3File({{1, {'h', 'i', 0}}}), 82},
        {"no entries", windows3File({}), 82},
        {"directory cut", cutDirectory, 8},
        {"data offset past the end", badOffset, 8},
        {"header size 64", windows3File({{8, dib({.headerSize = 64}, Bytes(8, 0), dibRows)}}), 300},
        {"compressed", windows3File({{8, dib({.compression = 1}, Bytes(8, 0), dibRows)}}), 300},
        {"sixteen bits", windows3File({{8, dib({.bits = 16}, {}, Bytes(16, 0))}}), 300},
        {"top-down rows", windows3File({{8, dib({.height = -2}, Bytes(8, 0), dibRows)}}), 300},
        {"two planes", windows3File({{8, dib({.planes = 2}, Bytes(8, 0), dibRows)}}), 300},
        {"colours used 300",
         windows3File({{8, dib({.bits = 8, .coloursUsed = 300}, Bytes(1200, 0), dibRows)}}), 300},
        {"rows cut", windows3File({{8, dib({}, Bytes(8, 0), {0, 0, 0, 0})}}), 8},
        {"table cut", windows3File({{8, dib({.bits = 8}, Bytes(100, 0), {})}}), 8},
        {"device-dependent eight bits in planes",
         windows3File({{2, deviceBitmap(2, 1, 2, 8, 8, Bytes(16, 0))}}), 350},
        {"device-dependent rows cut", windows3File({{2, deviceBitmap(9, 2, 2, 1, 1, {0, 0})}}), 8},
        {"palette cut", windows3File({{2, deviceBitmap(2, 1, 2, 1, 8, {0, 1})}, {9, {0, 3}}}), 8},
        // Found by the fuzzer: rows of no bytes handed the row sink no buffer.
        {"zero bytes per row", windows2File(13096, 31, 0, 1, 1, {0, 0, 0, 0, 0, 0}), 0},
        {"zero bytes per plane row", windows3File({{2, deviceBitmap(16, 2, 0, 4, 1, {})}}), 0},
    };
    for (const Case& c : cases) {
        support::TempDir dir;
        std::string path = dir.file("bad.clp");
        ASSERT_TRUE(support::writeFileBytes(path, c.file));
        Image image;
        EXPECT_EQ(support::importToImage(path, image), c.status) << c.name;
    }
}

TEST(ClpExport, Windows3Layout)
{
    for (unsigned bits : {4u, 24u}) {
        support::TempDir dir;
        std::vector<uint8_t> palette;
        Image source = bits == 24 ? support::patternRgb(5, 3) : support::patternIndexed(5, 3, bits, palette);
        std::string interchange = dir.file("s.bmp");
        ASSERT_TRUE(support::writeInterchange(interchange, source, bits, palette));
        std::string out = dir.file("s.clp");
        ASSERT_EQ(support::exportImage(interchange, out, kClpRow, 11), 0);
        Bytes b, bmp;
        ASSERT_TRUE(support::readFileBytes(out, b));
        ASSERT_TRUE(support::readFileBytes(interchange, bmp));
        // Four bits need 16 table entries of 4 bytes, 24 bits need none. Rows are padded to 4
        // bytes, so three rows of 5 pixels take 12 or 48 bytes and the whole files 209 or 181.
        const uint32_t table = bits == 24 ? 0 : 64;
        const uint32_t image = uint32_t(3 * common::rowStrideOf(5, bits));
        ASSERT_EQ(b.size(), 93u + 40 + table + image);
        EXPECT_EQ(common::loadLE16(&b[0]), 50000u);
        EXPECT_EQ(common::loadLE16(&b[2]), 1u);
        EXPECT_EQ(common::loadLE16(&b[4]), 8u);
        EXPECT_EQ(common::loadLE32(&b[6]), 40 + table + image);
        EXPECT_EQ(common::loadLE32(&b[10]), 93u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[14])), "Device Independent Bitmap");
        // The name has 25 characters and its field runs from 14 up to 93, so the 54 bytes behind
        // it, terminator included, must be zero.
        EXPECT_TRUE(std::all_of(b.begin() + 14 + 25, b.begin() + 93, [](uint8_t v) { return v == 0; }));
        // Skipping the 14-byte BMP file header leaves header, table and rows. std::equal takes its
        // length from b alone, so the size assertion above must come first.
        EXPECT_TRUE(std::equal(b.begin() + 93, b.end(), bmp.begin() + 14)) << bits;
    }
}

TEST(ClpExport, Windows2LayoutAndRefusals)
{
    support::TempDir dir;
    std::vector<uint8_t> palette;
    Image source = support::patternIndexed(37, 3, 1, palette);
    std::string interchange = dir.file("s.bmp");
    ASSERT_TRUE(support::writeInterchange(interchange, source, 1, palette));
    std::string out = dir.file("s.clp");
    ASSERT_EQ(support::exportImage(interchange, out, kClpRow, 10), 0);
    Bytes b, bmp;
    ASSERT_TRUE(support::readFileBytes(out, b));
    ASSERT_TRUE(support::readFileBytes(interchange, bmp));
    // 37 pixels need 5 bytes, padded to 8, so three rows add 24 bytes to the header. A width
    // derived from the padded row would be 64 instead of 37.
    ASSERT_EQ(b.size(), 40u + 3 * 8);
    EXPECT_EQ(b[0], 0xE3);
    EXPECT_EQ(b[1], 0xC7);
    for (size_t at : {10u, 18u}) {
        EXPECT_EQ(common::loadLE16(&b[at]), 37u); // the true width
        EXPECT_EQ(common::loadLE16(&b[at + 2]), 3u);
    }
    EXPECT_EQ(common::loadLE16(&b[22]), 8u);
    EXPECT_EQ(b[24], 1);
    EXPECT_EQ(b[25], 1);
    // Rows leave top first: the interchange file's last row comes first.
    EXPECT_TRUE(std::equal(b.begin() + 40, b.begin() + 48, bmp.end() - 8));
    Image rgb = support::patternRgb(4, 4);
    ASSERT_TRUE(support::writeInterchange(dir.file("rgb.bmp"), rgb, 24));
    EXPECT_EQ(support::exportImage(dir.file("rgb.bmp"), out, kClpRow, 10), 350);
    // 0x100 has a zero low byte: if the option were cut to 8 bits, it would pass as option 0,
    // which the round trip below uses successfully.
    for (uint32_t option : {12u, 1u, 0x100u}) {
        EXPECT_EQ(support::exportImage(interchange, out, kClpRow, option), 350) << option;
    }
}

// Option 0 keeps the colours and option 10 does not, so the two are compared differently. The
// width of 37 shows whether padding pixels leak into the imported width.
TEST(ClpRoundTrip, BothVersionsReadBack)
{
    for (unsigned bits : {1u, 4u, 8u, 24u}) {
        for (uint32_t option : {0u, 10u}) {
            if (bits == 24 && option == 10) {
                continue;
            }
            support::TempDir dir;
            std::vector<uint8_t> palette;
            Image source =
                bits == 24 ? support::patternRgb(37, 11) : support::patternIndexed(37, 11, bits, palette);
            std::string interchange = dir.file("s.bmp");
            ASSERT_TRUE(support::writeInterchange(interchange, source, bits, palette));
            std::string out = dir.file("s.clp");
            ASSERT_EQ(support::exportImage(interchange, out, kClpRow, option), 0);
            Image back;
            ASSERT_EQ(support::importToImage(out, back), 0) << bits << " " << option;
            EXPECT_EQ(back.width, 37u);
            EXPECT_EQ(back.bitsPerPixel, bits);
            if (option == 0) {
                EXPECT_EQ(support::compareRgb(back, source), "") << bits;
                continue;
            }
            // Windows 2.x files carry no colour table: same indices, default colours.
            EXPECT_EQ(back.index, source.index) << bits;
            EXPECT_EQ(support::pixel(back, 0, 0), defaultColour(1u << bits, source.index[0])) << bits;
        }
    }
}
