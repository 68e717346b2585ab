// PCX: the run-length coder and header of the export, the plane and colour
// conventions, cross-checks with netpbm, ImageMagick and Pillow in both
// directions, the corpus, and hostile files.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "common/palette.h"
#include "pixfilt/codecs.h"
#include "support/support.h"

namespace {

using Bytes = std::vector<uint8_t>;
using common::Status;
using support::Image;

// Exchanges bits 0 and 2 and keeps bits 1 and 3, so 1 becomes 4, 3 becomes 6 and 5 stays 5.
// Applying it twice gives the input back, so the same function maps file index to bitmap value and
// the reverse. Bits above the fourth are dropped.
constexpr unsigned swap02(unsigned v)
{
    return (v & 0x0Au) | ((v & 1u) << 2) | ((v >> 2) & 1u);
}

// Imports PCX bytes or a PCX file. Returns the importer's status, or the
// interchange reader's when the import succeeded.
uint16_t importFile(const std::string& path, Image& image, common::BitmapHeader* header = nullptr)
{
    // The status is a plain number, 0 for success. The tests compare it with 0 or with
    // common::code() of a Status.
    return support::importWith(pixfilt::importPcx, path, image, header);
}

uint16_t importBytes(const Bytes& file, Image& image, common::BitmapHeader* header = nullptr)
{
    return support::importBytesWith(pixfilt::importPcx, file, "in.pcx", image, header);
}

// Exports an indexed image to `pcx` through an interchange file.
void exportTo(const Image& image, unsigned bits, const Bytes& palette, const std::string& pcx)
{
    // The intermediate bitmap lives in a directory of its own, while `pcx` belongs to the caller.
    // The ASSERTs below leave only this function, so a caller carries on after a failure and
    // notices it when the output cannot be read.
    support::TempDir dir;
    std::string bmp = dir.file("in.bmp");
    ASSERT_TRUE(support::writeInterchange(bmp, image, bits, palette));
    ASSERT_EQ(pixfilt::exportPcx(bmp.c_str(), pcx.c_str(), nullptr), Status::Ok);
}

Bytes exportBytes(const Image& image, unsigned bits, const Bytes& palette)
{
    support::TempDir dir;
    std::string pcx = dir.file("out.pcx");
    exportTo(image, bits, palette, pcx);
    Bytes out;
    // EXPECT because the function returns a value. After a failed read the result is not usable,
    // which is why the tests check its size before indexing.
    EXPECT_TRUE(support::readFileBytes(pcx, out));
    return out;
}

// A PCX header for hand-made files.
Bytes pcxHeader(uint16_t width, uint16_t height, uint8_t bits, uint8_t planes, uint16_t bytesPerLine,
                uint8_t version = 5)
{
    // All zero to begin with, so the window starts at column 0 and row 0 and the header palette is
    // black until setTriple fills it.
    Bytes h(128, 0);
    h[0] = 10;
    h[1] = version;
    h[2] = 1;
    h[3] = bits;
    // The format stores the last column and row, low byte first, not the size: a width of 16 is
    // written as 15, 0. Width and height must be at least 1, as 0 would wrap to 65535.
    h[8] = uint8_t(width - 1);
    h[9] = uint8_t((width - 1) >> 8);
    h[10] = uint8_t(height - 1);
    h[11] = uint8_t((height - 1) >> 8);
    h[65] = planes;
    // This counts the bytes of one plane's line, not of the whole row. It is taken as given, so
    // tests can pass a value that does not suit the width.
    h[66] = uint8_t(bytesPerLine);
    h[67] = uint8_t(bytesPerLine >> 8);
    return h;
}

// The header has room for 16 triples, in bytes 16 to 63, so i must stay below 16. The colour is
// 0xRRGGBB and is stored red first.
void setTriple(Bytes& header, unsigned i, uint32_t rgb)
{
    header[16 + i * 3] = uint8_t(rgb >> 16);
    header[17 + i * 3] = uint8_t(rgb >> 8);
    header[18 + i * 3] = uint8_t(rgb);
}

// Packs a palette entry as 0xRRGGBB, so it can be compared with the same kind of constants that
// support::pixel is compared with.
uint32_t entryRgb(const common::BitmapHeader& h, unsigned i)
{
    return uint32_t(common::entryRed(h, i)) << 16 | uint32_t(common::entryGreen(h, i)) << 8 |
           common::entryBlue(h, i);
}

bool writePpm(const std::string& path, const Image& image)
{
    // The binary form of the format: a text head, then three bytes per pixel without row padding,
    // so image.rgb can be appended as it is.
    Bytes bytes;
    std::string head = "P6\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n255\n";
    bytes.assign(head.begin(), head.end());
    bytes.insert(bytes.end(), image.rgb.begin(), image.rgb.end());
    return support::writeFileBytes(path, bytes);
}

// An image of exactly `colours` distinct colours (black and white for two),
// which every peer writer keeps exactly.
Image patternOf(uint32_t width, uint32_t height, unsigned colours)
{
    Bytes palette;
    Image image = support::patternIndexed(width, height, 8, palette);
    if (colours == 2) {
        // This table has two entries only, which is enough because the remainder taken below is 0
        // or 1.
        palette = {0, 0, 0, 255, 255, 255};
    }
    for (size_t i = 0; i < image.index.size(); ++i) {
        unsigned v = image.index[i] % colours;
        image.index[i] = uint8_t(v);
        // Index and RGB are changed together. The RGB data goes to the peer tool and is also the
        // reference, so it has to show the reduced colours.
        std::copy(palette.begin() + v * 3, palette.begin() + v * 3 + 3, image.rgb.begin() + long(i) * 3);
    }
    return image;
}

// ---- the writer's bytes ------------------------------------------------------

TEST(Pcx, ExportRunLengthCodingFollowsTheRules)
{
    struct Case {
        Bytes line;    // one 8-bit row
        Bytes encoded; // its coded scan line (the line is padded to even)
    };
    // A count byte is 0xC0 plus the length, at most 63. A line of 100 sevens splits into 63 and
    // 37. For 64 nines, one is left over and is written plain. A single value of 0xC0 or above,
    // such as 200 or 0xC5, needs a count of one, or it would be read as a count itself.
    std::vector<Case> cases = {
        {Bytes(100, 7), {0xFF, 7, 0xC0 + 37, 7}},
        {{200, 0}, {0xC1, 200, 0}},
        {Bytes(64, 9), {0xFF, 9, 9}},
        {{1, 2, 2, 0xC5}, {1, 0xC2, 2, 0xC1, 0xC5}},
        {{3, 3, 3, 3, 4, 4}, {0xC4, 3, 0xC2, 4}},
    };
    // A gray ramp in which entry i is the colour i, so the palette at the end of the file can be
    // compared byte for byte.
    Bytes gray(768);
    for (unsigned i = 0; i < 256; ++i) {
        gray[i * 3] = gray[i * 3 + 1] = gray[i * 3 + 2] = uint8_t(i);
    }
    for (const Case& c : cases) {
        Image image;
        image.width = uint32_t(c.line.size());
        // With 100 sevens in each row, a coder that ignored the line end would write three runs of
        // 63 and one of 11 instead of 63 and 37 twice.
        image.height = 2; // two equal rows: runs must not cross lines
        image.index = c.line;
        image.index.insert(image.index.end(), c.line.begin(), c.line.end());
        Bytes file = exportBytes(image, 8, gray);
        Bytes expected = c.encoded;
        expected.insert(expected.end(), c.encoded.begin(), c.encoded.end());
        // The file is a 128-byte header, the coded lines, and a marker byte with 768 palette
        // bytes. This must stop the test on a mismatch, since the iterator arithmetic below relies
        // on the size.
        ASSERT_EQ(file.size(), 128 + expected.size() + 769) << c.line.size();
        EXPECT_EQ(Bytes(file.begin() + 128, file.end() - 769), expected) << "line of " << c.line.size();
        EXPECT_EQ(file[file.size() - 769], 0x0C);
        EXPECT_EQ(Bytes(file.end() - 768, file.end()), gray);
    }
}

TEST(Pcx, ExportHeaderDescribesTheImage)
{
    struct Case {
        uint32_t width;
        unsigned bits;
        uint8_t bitsField, planes;
        uint16_t bytesPerLine;
    };
    // Line lengths are rounded up to even. Nine 1-bit pixels take 2 bytes and 17 take 3, stored as
    // 4. A 4-bit image becomes four 1-bit planes, so 33 pixels need 5 bytes per plane, stored as
    // 6. Seven 8-bit pixels take 8.
    for (Case c : {Case{9, 1, 1, 1, 2}, Case{17, 1, 1, 1, 4}, Case{8, 4, 1, 4, 2}, Case{33, 4, 1, 4, 6},
                   Case{7, 8, 8, 1, 8}, Case{10, 8, 8, 1, 10}}) {
        Bytes palette;
        Image image = support::patternIndexed(c.width, 5, c.bits, palette);
        Bytes file = exportBytes(image, c.bits, palette);
        ASSERT_GE(file.size(), 128u);
        EXPECT_EQ(Bytes(file.begin(), file.begin() + 3), Bytes({10, 5, 1})) << c.width;
        EXPECT_EQ(file[3], c.bitsField);
        EXPECT_EQ(file[65], c.planes);
        EXPECT_EQ(file[66] | file[67] << 8, c.bytesPerLine) << c.width << " x " << c.bits;
        EXPECT_EQ(file[8] | file[9] << 8, int(c.width - 1));
        // The last row is 4 because the pattern is five rows high.
        EXPECT_EQ(file[10] | file[11] << 8, 4);
        EXPECT_EQ(file[12] | file[13] << 8, int(c.width)); // resolutions hold the size
        EXPECT_EQ(file[14] | file[15] << 8, 5);
        if (c.bits == 4) {
            // File index i shows the colour of the value it maps to.
            for (unsigned i = 0; i < 16; ++i) {
                // The planes are written with bits 0 and 2 exchanged, so the header palette has to
                // be reordered to match: triple 1 holds palette entry 4, and triple 4 holds entry
                // 1.
                unsigned v = swap02(i);
                EXPECT_EQ(Bytes(file.begin() + 16 + i * 3, file.begin() + 19 + i * 3),
                          Bytes(palette.begin() + v * 3, palette.begin() + v * 3 + 3))
                    << "triple " << i;
            }
        }
    }
}

// A 1-bit bitmap may have white as entry 0. What has to survive the round trip is the look, so RGB
// is compared and the index values are left open.
TEST(Pcx, MonoExportWithLightEntryZeroKeepsItsLook)
{
    Bytes palette;
    Image image = support::patternIndexed(12, 3, 1, palette);
    std::swap_ranges(palette.begin(), palette.begin() + 3, palette.begin() + 3); // white, black
    // The RGB copy still shows the old table after the swap, so it is rebuilt here. One component
    // is enough because both entries are gray.
    for (size_t i = 0; i < image.index.size(); ++i) {
        uint8_t v = palette[image.index[i] * 3];
        std::fill(image.rgb.begin() + long(i) * 3, image.rgb.begin() + long(i) * 3 + 3, v);
    }
    support::TempDir dir;
    std::string pcx = dir.file("flip.pcx");
    exportTo(image, 1, palette, pcx);
    Image ours;
    ASSERT_EQ(importFile(pcx, ours), 0);
    EXPECT_EQ(support::compareRgb(ours, image), "");
}

TEST(Pcx, ExportReportsProgressPerRow)
{
    Bytes palette;
    Image image = support::patternIndexed(5, 3, 4, palette);
    support::TempDir dir;
    std::string bmp = dir.file("in.bmp"), out = dir.file("out.pcx");
    ASSERT_TRUE(support::writeInterchange(bmp, image, 4, palette));
    FilterOptions options{};
    // The recorder keeps its calls in a list shared between tests, which is why it is cleared
    // before the export runs.
    options.progressProc = support::recordProgress;
    support::progressCalls().clear();
    ASSERT_EQ(pixfilt::exportPcx(bmp.c_str(), out.c_str(), &options), Status::Ok);
    // After one call with a total of 100, the total is the row count. Three rows give four calls,
    // 0 to 3: one before the first row and one after each.
    std::vector<support::ProgressCall> expected = {{100, 0, ""}, {3, 0, ""}, {3, 1, ""}, {3, 2, ""}, {3, 3, ""}};
    EXPECT_EQ(support::progressCalls(), expected);
}

// The exporter takes indexed images only. 24-bit PCX is an import-only format here, covered by the
// tests of peer files further down.
TEST(Pcx, ExportRefuses24BitImages)
{
    Image rgb = support::patternRgb(4, 4);
    support::TempDir dir;
    std::string bmp = dir.file("in.bmp"), pcx = dir.file("out.pcx");
    ASSERT_TRUE(support::writeInterchange(bmp, rgb, 24));
    EXPECT_EQ(pixfilt::exportPcx(bmp.c_str(), pcx.c_str(), nullptr), Status::Cannot24Bit);
}

// ---- colour and plane conventions on hand-made files -------------------------

TEST(Pcx, CgaFileShowsItsHeaderColoursPerStoredValue)
{
    // The components differ within each colour, so exchanged channels would be noticed as well as
    // exchanged entries.
    const uint32_t colours[4] = {0x102030, 0x405060, 0x708090, 0xA0B0C0};
    Bytes file = pcxHeader(4, 1, 2, 1, 2);
    for (unsigned i = 0; i < 4; ++i) {
        setTriple(file, i, colours[i]);
    }
    // 0x1B is 00 01 10 11 in binary, the four values from left to right. The second byte pads the
    // line to the two bytes the header announces. Both are below 0xC0 and so stand for themselves.
    file.insert(file.end(), {0x1B, 0x00}); // stored values 0, 1, 2, 3
    Image image;
    common::BitmapHeader h;
    ASSERT_EQ(importBytes(file, image, &h), 0);
    // Bitmaps have no 2-bit depth in this reader, so the four values are widened to 4 bits.
    EXPECT_EQ(h.bitsPerPixel, 4);
    for (uint32_t x = 0; x < 4; ++x) {
        EXPECT_EQ(support::pixel(image, x, 0), colours[x]) << x;
    }
    // This mapping works on two bits and is not swap02, which would send 1 to 4. The palette is
    // moved along with the indices, so the colours above still match the stored values.
    EXPECT_EQ(image.index, Bytes({0, 2, 1, 3})); // values 1 and 2 exchanged
}

TEST(Pcx, PlanarTablesFollowTheValueConvention)
{
    struct Case {
        uint8_t planes;
        bool zeroPalette;
    };
    for (Case c :
         {Case{2, false}, Case{3, false}, Case{4, false}, Case{2, true}, Case{3, true}, Case{4, true}}) {
        // One pixel per file index: pixel i has stored index i.
        unsigned count = 1u << c.planes;
        // The widest case has 16 pixels, so two bytes per plane are enough for all of them.
        // Narrower cases leave the low bits unused.
        Bytes file = pcxHeader(uint16_t(count), 1, 1, c.planes, 2);
        for (unsigned i = 0; i < 16 && !c.zeroPalette; ++i) {
            // Distinct for each index and without carries between the components: the largest, for
            // index 15, is 0x102030.
            setTriple(file, i, 0x010203u * (i + 1));
        }
        for (unsigned p = 0; p < c.planes; ++p) {
            // Plane p holds bit p of each pixel's index, leftmost pixel in the top bit. With four
            // planes, plane 0 is 0x5555 and plane 3 is 0x00FF.
            uint16_t bitsOfPlane = 0;
            for (unsigned i = 0; i < count; ++i) {
                if (i & (1u << p)) {
                    bitsOfPlane |= uint16_t(0x8000 >> i);
                }
            }
            for (uint8_t b : {uint8_t(bitsOfPlane >> 8), uint8_t(bitsOfPlane)}) {
                // 0xC0 and above would be taken for a count, so such a byte is written as a run of
                // one: 0xFF becomes 0xC1 0xFF.
                if (b >= 0xC0) {
                    file.push_back(0xC1);
                }
                file.push_back(b);
            }
        }
        Image image;
        common::BitmapHeader h;
        ASSERT_EQ(importBytes(file, image, &h), 0) << int(c.planes);
        // Indexed by the bitmap value, where bit 0 is red, bit 1 green and bit 2 blue. File index
        // 1 maps to value 4 and so comes out blue.
        const uint32_t eight[8] = {0x000000, 0xFF0000, 0x00FF00, 0xFFFF00,
                                   0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
        for (unsigned i = 0; i < count; ++i) {
            unsigned v = swap02(i);
            EXPECT_EQ(image.index[i], v) << "planes " << int(c.planes) << " index " << i;
            uint32_t expected = 0x010203u * (i + 1);
            if (c.zeroPalette) {
                // An all-black header palette counts as absent. Three planes then get the eight
                // pure colours; two and four planes get the standard 16-colour table, looked up by
                // the mapped value.
                expected = c.planes == 3 ? eight[v] : support::documentedDefaultColour(16, v);
            }
            EXPECT_EQ(support::pixel(image, i, 0), expected) << "planes " << int(c.planes) << " index " << i;
        }
        // Two planes give the indices 0 to 3, which map to the values 0, 4, 2 and 6. Value 1 is
        // never used, although the header has a second triple that might have been copied there.
        if (c.planes == 2 && !c.zeroPalette) {
            EXPECT_EQ(entryRgb(h, 1), 0u); // values no 2-plane index reaches stay black
        }
    }
}

TEST(Pcx, EightBitPaletteComesFromTheMarkerOrIsAGrayRamp)
{
    struct Case {
        uint8_t version;
        bool marker;
        bool tiny;
    };
    // Version 3 with a marker must give the same palette as version 5, so the marker decides and
    // not the version. The other two cases have no usable palette and fall back to gray.
    for (Case c : {Case{5, true, false}, Case{3, true, false}, Case{5, false, false}, Case{5, true, true}}) {
        Bytes file = pcxHeader(2, 1, 8, 1, 2, c.version);
        file.insert(file.end(), {0x05, 0x06});
        if (!c.tiny) {
            // Without the marker the 768 bytes still follow, so the reader has to look at the
            // marker byte and not just at the file length.
            file.push_back(c.marker ? 0x0C : 0x00);
            for (unsigned i = 0; i < 256; ++i) {
                file.insert(file.end(), {uint8_t(255 - i), uint8_t(i), 0x33});
            }
        } else {
            file.insert(file.end(), {0x0C, 1, 2, 3}); // a marker but no room for a palette
        }
        Image image;
        ASSERT_EQ(importBytes(file, image), 0);
        // The first pixel is 5. Entry 5 of the file's palette is (250, 5, 0x33), or 0xFA0533; in
        // the gray ramp it is 0x050505.
        uint32_t expected = (c.marker && !c.tiny) ? 0xFA0533u : 0x050505u;
        EXPECT_EQ(support::pixel(image, 0, 0), expected) << int(c.version) << c.marker << c.tiny;
    }
}

// ---- hostile and damaged files -------------------------------------------------

TEST(Pcx, MalformedFilesAnswerTheirStatus)
{
    // A valid 16 x 2 file from which the other cases are derived. Each row takes two bytes, so one
    // run of four fills both.
    Bytes mono = pcxHeader(16, 2, 1, 1, 2);
    mono.insert(mono.end(), {0xC4, 0x55}); // both rows
    // Overwrites bytes from `offset` in a copy, leaving `mono` intact for the next case. at()
    // throws if a case points past the end.
    auto with = [&](size_t offset, std::initializer_list<uint8_t> bytes) {
        Bytes f = mono;
        for (uint8_t b : bytes) {
            f.at(offset++) = b;
        }
        return f;
    };
    struct Case {
        const char* name;
        Bytes file;
        Status status;
    };
    // The "valid" entry shows that the base file imports, so a refusal of another entry comes from
    // the bytes it changed. Widths follow from last minus first plus one: 0 to 65535 is 65536, and
    // 0x7FFF gives 32768.
    std::vector<Case> cases = {
        {"valid", mono, Status::Ok},
        {"header of 127 bytes", Bytes(mono.begin(), mono.begin() + 127), Status::InputReadError},
        {"planes 0", with(65, {0}), Status::UnsupportedFormat},
        {"planes 5", with(65, {5}), Status::UnsupportedFormat},
        {"planes -1", with(65, {0xFF}), Status::UnsupportedFormat},
        {"1 plane of 4 bits", with(3, {4}), Status::UnsupportedFormat},
        {"3 planes of 8 bits",
         [&] {
             // Bits and planes are far apart in the header, so this case needs two edits. Three
             // planes of 8 bits are accepted elsewhere; here the lines of two bytes cannot hold 16
             // pixels.
             Bytes f = with(3, {8});
             f[65] = 3;
             return f;
         }(),
         Status::UnsupportedFormat},
        {"4 planes of 2 bits",
         [&] {
             Bytes f = with(3, {2});
             f[65] = 4;
             return f;
         }(),
         Status::UnsupportedFormat},
        {"xmax below xmin", with(4, {5, 0, 0, 0, 1, 0}), Status::UnsupportedFormat},
        {"width 65536", with(4, {0, 0, 0, 0, 0xFF, 0xFF}), Status::UnsupportedFormat},
        {"width 32768", with(8, {0xFF, 0x7F}), Status::UnsupportedFormat},
        {"ymax below ymin", with(6, {2, 0}), Status::UnsupportedFormat},
        {"bytes per line 0", with(66, {0, 0}), Status::UnsupportedFormat},
        {"bytes per line below the row", with(66, {1, 0}), Status::UnsupportedFormat},
        {"bits 0", with(3, {0}), Status::UnsupportedFormat},
    };
    for (const Case& c : cases) {
        Image image;
        EXPECT_EQ(importBytes(c.file, image), common::code(c.status)) << c.name;
    }
}

TEST(Pcx, DamagedDataStillGivesAFullImage)
{
    struct Case {
        const char* name;
        Bytes header;
        Bytes data;
        // An empty list selects the pixel checks in the loop instead, as the mono case is easier
        // to state in colours.
        Bytes indices; // expected, top row first
    };
    // Damage in the data, unlike damage in the header, is not an error: what could be decoded is
    // kept and the rest is zero. A zero-length run still consumes its value byte, so 9 is skipped
    // and 4, 5 remain. In the last case the two runs give 126 bytes, which do not finish the first
    // line of 60000, so the second row stays zero.
    std::vector<Case> cases = {
        // A run crosses the line: 3 bytes of 0x0F fill row 0 and start row 1.
        {"run across lines", pcxHeader(16, 2, 1, 1, 2), {0xC3, 0xF0, 0x0F, 0xFF}, {}},
        // The data ends after the first row: the second row is zero.
        {"truncated", pcxHeader(8, 2, 8, 1, 8), {0xC8, 3}, {3, 3, 3, 3, 3, 3, 3, 3, 0, 0, 0, 0, 0, 0, 0, 0}},
        // The data ends inside a row: its decoded bytes are kept.
        {"partial row", pcxHeader(4, 2, 8, 1, 4), {7, 8}, {7, 8, 0, 0, 0, 0, 0, 0}},
        // A count byte with nothing after it.
        {"count at the end", pcxHeader(2, 1, 8, 1, 2), {0xC5}, {0, 0}},
        // A zero-length run (0xC0) yields nothing.
        {"zero run", pcxHeader(2, 1, 8, 1, 2), {0xC0, 9, 4, 5}, {4, 5}},
        // A run of 63 over a 2-byte line: the rest is dropped at the height.
        {"run beyond the image", pcxHeader(2, 1, 8, 1, 2), {0xFF, 6}, {6, 6}},
        // Lines far wider than the image: only the image's bytes are used.
        {"wide lines", pcxHeader(2, 2, 8, 1, 60000), {0xFF, 1, 0xFF, 1}, {1, 1, 0, 0}},
    };
    for (Case& c : cases) {
        Bytes file = c.header;
        file.insert(file.end(), c.data.begin(), c.data.end());
        Image image;
        ASSERT_EQ(importBytes(file, image), 0) << c.name;
        if (c.indices.empty()) {
            // 16 x 2 mono: row 0 is F0 F0, row 1 starts F0 then 0F.
            EXPECT_EQ(support::pixel(image, 0, 1), 0xFFFFFFu) << c.name;
            // The third 0xF0 of the run and the plain 0x0F make up row 1: four white pixels, eight
            // black, four white. The final 0xFF is a count with no value after it and adds
            // nothing.
            EXPECT_EQ(support::pixel(image, 12, 1), 0xFFFFFFu) << c.name;
            EXPECT_EQ(support::pixel(image, 4, 1), 0u) << c.name;
            continue;
        }
        EXPECT_EQ(image.index, c.indices) << c.name;
    }
}

// ---- peers -------------------------------------------------------------------------

struct PeerWriter {
    const char* name;
    const char* tool;    // executable that must exist ("" for Pillow)
    unsigned colours;    // colours of the source image
    std::string command; // %IN% ppm, %OUT% pcx
};

// Paths are shell-quoted as they are put in, so the templates must leave the placeholders
// unquoted.
std::string substitute(std::string s, const std::string& in, const std::string& out)
{
    for (auto [key, value] : {std::pair<std::string, std::string>{"%IN%", in}, {"%OUT%", out}}) {
        for (size_t p; (p = s.find(key)) != std::string::npos;) {
            s.replace(p, key.size(), support::shellQuote(value));
        }
    }
    return s;
}

TEST(Pcx, FilesOfPeersImportToTheirPixels)
{
    std::string py = support::pillowPython();
    // Only the first half of a command: the single quote opened here is closed by the text each
    // Pillow entry appends. Python strings inside therefore use double quotes.
    std::string pil = py + " -c 'import sys; from PIL import Image; Image.open(sys.argv[1])";
    std::vector<PeerWriter> writers = {
        {"ppmtopcx 1 bit", "ppmtopcx", 2, "ppmtopcx %IN% > %OUT%"},
        {"ppmtopcx 2 planes", "ppmtopcx", 4, "ppmtopcx -planes=2 %IN% > %OUT%"},
        {"ppmtopcx 3 planes", "ppmtopcx", 8, "ppmtopcx -planes=3 %IN% > %OUT%"},
        {"ppmtopcx 4 planes", "ppmtopcx", 16, "ppmtopcx -planes=4 %IN% > %OUT%"},
        {"ppmtopcx packed 2 bits", "ppmtopcx", 4, "ppmtopcx -packed %IN% > %OUT%"},
        {"ppmtopcx 8 bits", "ppmtopcx", 256, "ppmtopcx -8bit %IN% > %OUT%"},
        {"pnmtopcx 16 colours", "pnmtopcx", 16, "pnmtopcx %IN% > %OUT%"},
        {"ImageMagick palette", "convert", 256, "convert %IN% -type Palette PCX:%OUT%"},
        {"ImageMagick 16 colours", "convert", 16, "convert %IN% -type Palette PCX:%OUT%"},
        {"Pillow 1 bit", "", 2, pil + ".convert(\"1\").save(sys.argv[2], \"PCX\")' %IN% %OUT%"},
        {"Pillow palette", "", 16,
         pil + ".convert(\"P\", palette=Image.ADAPTIVE).save(sys.argv[2], \"PCX\")' %IN% %OUT%"},
        {"Pillow gray", "", 256, pil + ".convert(\"L\").save(sys.argv[2], \"PCX\")' %IN% %OUT%"},
    };
    int checked = 0;
    for (const PeerWriter& w : writers) {
        // An empty tool name means the entry runs through Python. A missing tool skips its entries
        // without failing the test.
        if (w.tool[0] == 0 ? py.empty() : !support::haveTool(w.tool)) {
            continue;
        }
        // At one bit per pixel these widths take 1, 1, 5 and 9 bytes, all odd, so the padding of
        // lines to an even length is exercised throughout.
        for (uint32_t width : {1u, 7u, 33u, 70u}) {
            Image source = patternOf(width, 5 + width % 4, w.colours);
            // The conversion to "L" keeps only brightness. The source has to be gray beforehand,
            // or the import could not match it.
            if (std::string(w.name) == "Pillow gray") {
                for (size_t i = 0; i < source.rgb.size(); i += 3) {
                    source.rgb[i + 1] = source.rgb[i + 2] = source.rgb[i];
                }
            }
            support::TempDir dir;
            std::string ppm = dir.file("in.ppm"), pcx = dir.file("peer.pcx");
            ASSERT_TRUE(writePpm(ppm, source));
            ASSERT_EQ(support::run(substitute(w.command, ppm, pcx) + " 2>/dev/null"), 0) << w.name;
            Image ours;
            ASSERT_EQ(importFile(pcx, ours), 0) << w.name << " width " << width;
            // Compared as RGB because a peer is free to number its palette in another order than
            // the source.
            EXPECT_EQ(support::compareRgb(ours, source), "") << w.name << " width " << width;
            ++checked;
        }
    }
    // Skips only when not one file was compared; a single installed tool is enough for a real
    // result.
    if (checked == 0) {
        GTEST_SKIP() << "no peer (netpbm, ImageMagick, Pillow) is installed";
    }
}

TEST(Pcx, TwentyFourBitFilesOfPeersImportToTheirPixels)
{
    std::string py = support::pillowPython();
    struct RgbWriter {
        const char* name;
        const char* tool;  // "" for Pillow
        std::string command;
    } writers[] = {
        {"ppmtopcx -24bit", "ppmtopcx", "ppmtopcx -24bit %IN% > %OUT%"},
        {"ImageMagick", "convert", "convert %IN% PCX:%OUT%"},
        {"Pillow", "", py + " -c 'import sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2])' %IN% %OUT%"},
    };
    int checked = 0;
    for (const RgbWriter& w : writers) {
        if (w.tool[0] == 0 ? py.empty() : !support::haveTool(w.tool)) {
            continue;
        }
        for (uint32_t width : {1u, 8u, 33u, 70u}) {
            if (w.tool[0] == 0 && width == 1) {
                continue;  // Pillow 9.4 writes one-pixel-wide RGB files short: no reader takes them
            }
            Image source = support::patternRgb(width, 3 + width % 5);
            support::TempDir dir;
            std::string ppm = dir.file("in.ppm"), pcx = dir.file("peer.pcx");
            ASSERT_TRUE(writePpm(ppm, source));
            ASSERT_EQ(support::run(substitute(w.command, ppm, pcx) + " 2>/dev/null"), 0) << w.name;
            std::vector<uint8_t> bytes;
            ASSERT_TRUE(support::readFileBytes(pcx, bytes));
            // Confirms that the peer really wrote RGB planes. A tool that chose a palette for a
            // picture with few colours would otherwise leave the 24-bit reader untested. The size
            // is checked first, so a short file reads as 0.
            ASSERT_EQ(bytes.size() > 65 ? bytes[65] : 0, 3) << w.name;  // three planes of 8 bits
            Image ours;
            common::BitmapHeader h;
            // Uses the general import instead of naming importPcx, so the file also has to be
            // recognised as PCX.
            ASSERT_EQ(support::importToImage(pcx, ours, &h), 0) << w.name << " width " << width;
            EXPECT_EQ(h.bitsPerPixel, 24);
            EXPECT_EQ(support::compareRgb(ours, source), "") << w.name << " width " << width;
            ++checked;
        }
    }
    if (checked == 0) {
        GTEST_SKIP() << "no peer (netpbm, ImageMagick, Pillow) is installed";
    }
}

// A fourth plane of 8 bits (alpha, or nothing) is read past and ignored;
// runs cross the plane lines as they may.
TEST(Pcx, FourPlanesOfEightBitsImportAsRgb)
{
    const uint32_t width = 3;
    Bytes file(128, 0);
    file[0] = 10;
    file[1] = 5;
    file[2] = 1;
    file[3] = 8;
    common::storeLE16(&file[8], width - 1);
    common::storeLE16(&file[10], 1);  // two rows
    file[65] = 4;
    common::storeLE16(&file[66], 4);  // even lines: one pad byte per plane
    // Indexed by row, plane and byte, with the planes in the order red, green, blue and the
    // ignored fourth. The last byte of each line is padding; the final 9 shows that its value does
    // not matter.
    const uint8_t rows[2][4][4] = {{{10, 20, 30, 0}, {40, 50, 60, 0}, {70, 80, 90, 0}, {255, 0, 7, 0}},
                                   {{1, 1, 1, 0}, {2, 2, 2, 0}, {3, 3, 3, 0}, {9, 9, 9, 9}}};
    for (const auto& row : rows) {
        for (const auto& plane : row) {
            for (uint8_t b : plane) {
                // Writing every byte as a run of one spares a check for values of 0xC0 and above,
                // such as the 255 in the fourth plane.
                file.push_back(0xC1);
                file.push_back(b);
            }
        }
    }
    Image ours;
    common::BitmapHeader h;
    ASSERT_EQ(support::importBytesWith(pixfilt::importPcx, file, "p.pcx", ours, &h), 0);
    EXPECT_EQ(h.bitsPerPixel, 24);
    // One byte from each of the first three planes: 10, 40 and 70 are 0x0A, 0x28 and 0x46.
    EXPECT_EQ(support::pixel(ours, 0, 0), 0x0A2846u);
    EXPECT_EQ(support::pixel(ours, 2, 0), 0x1E3C5Au);
    // Lies in the second row, so it is right only if the whole fourth plane of the first row was
    // stepped over.
    EXPECT_EQ(support::pixel(ours, 1, 1), 0x010203u);
    // A 4-plane file of 8 bits whose lines cannot hold the row is refused.
    common::storeLE16(&file[66], 2);
    // Three pixels need three bytes in each plane, and the header now offers two.
    EXPECT_EQ(support::importBytesWith(pixfilt::importPcx, file, "p.pcx", ours), 350);
}

// ImageMagick 6 reads every 1-bit PCX file as its negative (netpbm's
// files too); for those its view of our file must equal its view of
// netpbm's file of the same picture.
bool magickMonoView(const Image& source, Image& view)
{
    support::TempDir dir;
    std::string ppm = dir.file("in.ppm"), pcx = dir.file("nb.pcx");
    // The steps depend on each other and stop at the first failure, so `view` may be used only
    // when the result is true.
    return writePpm(ppm, source) &&
           support::run(substitute("ppmtopcx %IN% > %OUT% 2>/dev/null", ppm, pcx)) == 0 &&
           support::decodeWithImageMagick(pcx, view);
}

TEST(Pcx, OurExportsDecodeInPeersToTheSourcePixels)
{
    bool netpbm = support::haveTool("pcxtoppm");
    // Both tools are needed, because the reference for 1-bit files in magickMonoView is made with
    // ppmtopcx.
    bool magick = support::haveTool("convert") && support::haveTool("ppmtopcx");
    bool pillow = !support::pillowPython().empty();
    for (unsigned bits : {1u, 4u, 8u}) {
        for (uint32_t width : {1u, 7u, 9u, 17u, 33u}) {
            // Gives heights of 3, 5, 9, 5 and 7 for the five widths, so a mix-up of width and
            // height does not go unnoticed.
            uint32_t height = 1 + width % 5 * 2;
            Bytes palette;
            Image source = support::patternIndexed(width, height, bits, palette);
            support::TempDir dir;
            std::string pcx = dir.file("ours.pcx");
            exportTo(source, bits, palette, pcx);
            std::string where = std::to_string(bits) + " bits, width " + std::to_string(width);

            Image ours;
            ASSERT_EQ(importFile(pcx, ours), 0) << where;
            EXPECT_EQ(support::compareRgb(ours, source), "") << "our reader, " << where;
            // Stricter than the RGB check: the exporter and the importer both exchange bits 0 and
            // 2, and the two exchanges must cancel out.
            EXPECT_EQ(ours.index, source.index) << "our reader, " << where;

            Image peer;
            if (netpbm) {
                ASSERT_TRUE(support::decodeWithCommand("pcxtoppm " + support::shellQuote(pcx), peer))
                    << where;
                EXPECT_EQ(support::compareRgb(peer, source), "") << "pcxtoppm, " << where;
            }
            if (magick) {
                // For 4 and 8 bits the source itself is expected. Only for 1 bit does the next
                // line replace it, through the short-circuit of the condition.
                Image expected = source;
                ASSERT_TRUE(bits != 1 || magickMonoView(source, expected));
                ASSERT_TRUE(support::decodeWithImageMagick(pcx, peer)) << where;
                EXPECT_EQ(support::compareRgb(peer, expected), "") << "ImageMagick, " << where;
            }
            // Pillow 9.4 unpacks 4-plane lines at the width's byte count, so it
            // misreads every file (ours or netpbm's) whose even lines are longer.
            bool pillowReadsIt = bits != 4 || (width + 7) / 8 % 2 == 0;
            // At 4 bits this leaves only width 9, whose planes take 2 bytes. Widths 1, 7, 17 and
            // 33 take an odd number and are padded.
            if (pillow && pillowReadsIt) {
                ASSERT_TRUE(support::decodeWithPillow(pcx, peer)) << where;
                EXPECT_EQ(support::compareRgb(peer, source), "") << "Pillow, " << where;
            }
        }
    }
    // Reached after the round trip through this reader has been checked at all depths and widths,
    // so the skip tells only that no peer took part.
    if (!netpbm && !magick && !pillow) {
        GTEST_SKIP() << "no peer installed; checked our reader only";
    }
}

// ---- corpus ------------------------------------------------------------------------

// True when two index images label the same regions: each index of one
// meets exactly one index of the other. The corpus index maps number the
// colours of the image a sample was made from, not the file's own order.
bool sameIndexRegions(const Bytes& a, const Bytes& b)
{
    if (a.size() != b.size()) {
        return false;
    }
    // Both directions are needed. With a = {0, 1} and b = {5, 5} the forward map finds no
    // conflict, but the backward map sees 5 paired with 0 and then with 1.
    std::map<uint8_t, uint8_t> forward, backward;
    for (size_t i = 0; i < a.size(); ++i) {
        // try_emplace leaves an existing entry alone and returns it, so each pixel is compared
        // with the partner recorded when its index was first seen.
        if (forward.try_emplace(a[i], b[i]).first->second != b[i] ||
            backward.try_emplace(b[i], a[i]).first->second != a[i]) {
            return false;
        }
    }
    return true;
}

TEST(Pcx, CorpusMatchesItsReferences)
{
    if (support::corpusDir().empty()) {
        GTEST_SKIP() << "corpus not present";
    }
    // Files this reader refuses; every other file must import.
    const std::map<std::string, Status> refused = {
        {"kde_indexed4.pcx", Status::UnsupportedFormat}, // 1 plane of 4 bits
        {"pil_01r_00.pcx", Status::UnsupportedFormat},   // lines shorter than the row
        {"pil_ossfuzz.pcx", Status::UnsupportedFormat},  // 32 bits per plane
        {"pil_pcx_overrun.pcx", Status::UnsupportedFormat},
        {"pil_pcx_overrun2.pcx", Status::UnsupportedFormat},
        {"planes0.pcx", Status::UnsupportedFormat},
        {"short_hdr.pcx", Status::InputReadError},
    };
    auto rows = support::manifestRows("pcx");
    ASSERT_FALSE(rows.empty());
    int compared = 0;
    for (const auto& row : rows) {
        std::string path = support::corpusDir() + "/" + row.path;
        // Drops the leading directory, so the names match the keys of `refused`. A path without a
        // slash is kept whole, since npos + 1 is 0.
        std::string name = row.path.substr(row.path.find('/') + 1);
        Image ours;
        uint16_t status = importFile(path, ours);
        auto r = refused.find(name);
        if (r != refused.end()) {
            // The exact status is required, so a listed file that starts to import, or fails in
            // another way, is noticed.
            EXPECT_EQ(status, common::code(r->second)) << name;
            continue;
        }
        ASSERT_EQ(status, 0) << name;
        Image reference;
        // A sample may have an index map, an RGB picture, both or neither. An empty path means
        // that this kind of reference does not exist.
        if (std::string indexPng = support::referenceIndexPng(row); !indexPng.empty()) {
            ASSERT_TRUE(support::readPng(indexPng, reference)) << name;
            EXPECT_TRUE(sameIndexRegions(ours.index, reference.index)) << name;
            ++compared;
        }
        if (std::string png = support::referencePng(row); !png.empty()) {
            ASSERT_TRUE(support::readPng(png, reference)) << name;
            EXPECT_EQ(support::compareRgb(ours, reference), "") << name;
            ++compared;
        }
    }
    // Guards against a corpus whose references are not found, where the loop would pass without
    // comparing a thing. A sample with both kinds of reference counts twice.
    EXPECT_GT(compared, 15);
}

} // namespace
