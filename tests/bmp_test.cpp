// BMP: Windows 3.0, OS/2 1.x and Windows 2.x bitmaps, checked against the
// peers (ImageMagick, Pillow, netpbm) and the corpus.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/palette.h"
#include "tests/support/support.h"

using support::Image;
using support::shellQuote;

namespace {

constexpr int16_t kBmpRow = 4;

struct Fixture {
    support::TempDir dir;
    std::string interchange;
    Image image;
    std::vector<uint8_t> palette;

    Fixture(unsigned bits, uint32_t width = 37, uint32_t height = 11)
    {
        interchange = dir.file("source.bmp");
        image = bits == 24 ? support::patternRgb(width, height) : support::patternIndexed(width, height, bits, palette);
        EXPECT_TRUE(support::writeInterchange(interchange, image, bits, palette));
    }
};

// A Windows 2.x bitmap file: 16-byte header, then the data as given.
std::vector<uint8_t> windows2File(uint16_t width, uint16_t height, uint16_t bytesPerRow, uint8_t planes, uint8_t bits,
                                  const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> f(16, 0);
    common::storeLE16(&f[4], width);
    common::storeLE16(&f[6], height);
    common::storeLE16(&f[8], bytesPerRow);
    f[10] = planes;
    f[11] = bits;
    common::storeLE16(&f[12], 640);
    common::storeLE16(&f[14], 480);
    f.resize(16 + data.size());
    std::copy(data.begin(), data.end(), f.begin() + 16);
    return f;
}

} // namespace

TEST(BmpPeers, PeerFilesImportToThePeersPixels)
{
    if (!support::haveTool("convert")) {
        GTEST_SKIP() << "ImageMagick is not installed";
    }
    support::TempDir dir;
    std::string source = dir.file("source.png");
    ASSERT_TRUE(support::writePng(source, support::patternRgb(45, 17)));
    struct Case {
        const char* name;
        std::string command;  // writes $OUT from $SRC
    } cases[] = {
        {"im-win3-24", "convert $SRC BMP3:$OUT"},
        {"im-win3-8", "convert $SRC -colors 200 -type Palette -compress none BMP3:$OUT"},
        {"im-win3-4", "convert $SRC -colors 16 -type Palette -depth 4 -compress none BMP3:$OUT"},
        {"im-win3-1", "convert $SRC -monochrome BMP3:$OUT"},
        {"im-os2-24", "convert $SRC BMP2:$OUT"},
        {"im-os2-8", "convert $SRC -colors 100 -type Palette BMP2:$OUT"},
        {"im-os2-1", "convert $SRC -monochrome BMP2:$OUT"},
        {"pil-24", "PIL RGB"},
        {"pil-8", "PIL P"},
        {"pil-gray", "PIL L"},
        {"pil-1", "PIL 1"},
        {"netpbm-os2", "pngtopnm $SRC | ppmquant 16 2>/dev/null | ppmtobmp -os2 2>/dev/null > $OUT"},
        {"netpbm-win-4", "pngtopnm $SRC | ppmquant 16 2>/dev/null | ppmtobmp -windows -bpp 4 2>/dev/null > $OUT"},
    };
    int checked = 0;
    for (const Case& c : cases) {
        std::string out = dir.file(std::string(c.name) + ".bmp");
        std::string command = c.command;
        if (command.rfind("PIL ", 0) == 0) {
            if (support::pillowPython().empty()) {
                continue;
            }
            command = support::pillowPython() + " -c 'import sys; from PIL import Image; Image.open(sys.argv[1])"
                                                ".convert(sys.argv[3]).save(sys.argv[2])' $SRC $OUT " +
                      command.substr(4);
        } else if (command.rfind("pngtopnm", 0) == 0 && !support::haveTool("ppmtobmp")) {
            continue;
        }
        for (auto [key, value] : {std::pair{"$SRC", source}, std::pair{"$OUT", out}}) {
            for (size_t at; (at = command.find(key)) != std::string::npos;) {
                command.replace(at, 4, shellQuote(value));
            }
        }
        ASSERT_EQ(support::run(command), 0) << command;
        Image theirs, ours;
        ASSERT_TRUE(support::decodeWithImageMagick(out, theirs)) << c.name;
        ASSERT_EQ(support::importToImage(out, ours), 0) << c.name;
        EXPECT_EQ(support::compareRgb(ours, theirs), "") << c.name;
        ++checked;
    }
    EXPECT_GE(checked, 7);
}

TEST(BmpPeers, OurFilesDecodeInThePeers)
{
    struct Case {
        unsigned bits;
        uint32_t option;  // 0 Windows 3.0, 12 OS/2
    } cases[] = {{1, 0}, {4, 0}, {8, 0}, {24, 0}, {1, 12}, {4, 12}, {8, 12}, {24, 12}};
    for (const Case& c : cases) {
        Fixture f(c.bits);
        std::string out = f.dir.file("out.bmp");
        ASSERT_EQ(support::exportImage(f.interchange, out, kBmpRow, c.option), 0);
        Image peer;
        if (support::decodeWithImageMagick(out, peer)) {
            EXPECT_EQ(support::compareRgb(peer, f.image), "") << "ImageMagick " << c.bits << " " << c.option;
        }
        if (support::decodeWithPillow(out, peer)) {
            EXPECT_EQ(support::compareRgb(peer, f.image), "") << "Pillow " << c.bits << " " << c.option;
        }
        if (support::haveTool("bmptopnm") && support::decodeWithCommand("bmptopnm " + shellQuote(out), peer)) {
            EXPECT_EQ(support::compareRgb(peer, f.image), "") << "netpbm " << c.bits << " " << c.option;
        }
        Image back;
        ASSERT_EQ(support::importToImage(out, back), 0);
        EXPECT_EQ(support::compareRgb(back, f.image), "") << c.bits << " " << c.option;
    }
}

TEST(BmpOs2, LayoutOfExport)
{
    Fixture f(24, 5, 3);
    std::string out = f.dir.file("out.bmp");
    ASSERT_EQ(support::exportImage(f.interchange, out, kBmpRow, 12), 0);
    std::vector<uint8_t> b;
    ASSERT_TRUE(support::readFileBytes(out, b));
    ASSERT_GE(b.size(), 26u);
    EXPECT_EQ(common::loadLE32(&b[10]), 26u);  // no colour entries
    EXPECT_EQ(common::loadLE32(&b[14]), 12u);
    EXPECT_EQ(common::loadLE32(&b[2]), b.size());
    EXPECT_EQ(b.size(), 26u + 3 * 16);
    Fixture g(4, 5, 3);
    ASSERT_EQ(support::exportImage(g.interchange, out, kBmpRow, 12), 0);
    ASSERT_TRUE(support::readFileBytes(out, b));
    EXPECT_EQ(common::loadLE32(&b[10]), 26u + 3 * 16);
    EXPECT_EQ(b[26 + 3 * 5 + 2], g.palette[5 * 3]);  // entry 5 red, stored blue, green, red
}

TEST(BmpOs2, ShortPaletteAndPixelGap)
{
    // 2 x 2, 8 bits, a table of 2 entries (pixels right after it), then the
    // same rows behind a gap of 5 bytes.
    auto os2 = [](uint32_t entries, uint32_t gap) {
        uint32_t offset = 26 + 3 * entries + gap;
        std::vector<uint8_t> f(offset, 0);
        f[0] = 'B';
        f[1] = 'M';
        common::storeLE32(&f[10], offset);
        common::storeLE32(&f[14], 12);
        common::storeLE16(&f[18], 2);
        common::storeLE16(&f[20], 2);
        common::storeLE16(&f[22], 1);
        common::storeLE16(&f[24], 8);
        f[26 + 0] = 255;  // entry 0 blue
        f[26 + 5] = 255;  // entry 1 red
        std::vector<uint8_t> rows = {1, 0, 0, 0, 0, 1, 0, 0};  // bottom row first
        f.insert(f.end(), rows.begin(), rows.end());
        common::storeLE32(&f[2], uint32_t(f.size()));
        return f;
    };
    for (auto [entries, gap] : {std::pair{2u, 0u}, std::pair{256u, 5u}}) {
        support::TempDir dir;
        std::string path = dir.file("p.bmp");
        ASSERT_TRUE(support::writeFileBytes(path, os2(entries, gap)));
        Image image;
        ASSERT_EQ(support::importToImage(path, image), 0) << entries;
        EXPECT_EQ(support::pixel(image, 0, 0), 0x0000FFu);
        EXPECT_EQ(support::pixel(image, 1, 0), 0xFF0000u);
        EXPECT_EQ(support::pixel(image, 0, 1), 0xFF0000u);
    }
}

TEST(BmpWindows2, RoundTripUsesDefaultTables)
{
    for (unsigned bits : {1u, 4u, 8u}) {
        Fixture f(bits);
        std::string out = f.dir.file("w2.bmp");
        ASSERT_EQ(support::exportImage(f.interchange, out, kBmpRow, 10), 0);
        std::vector<uint8_t> b;
        ASSERT_TRUE(support::readFileBytes(out, b));
        EXPECT_EQ(b.size(), 16 + 11 * size_t(common::rowStrideOf(37, bits)));
        Image back;
        common::BitmapHeader h;
        ASSERT_EQ(support::importToImage(out, back, &h), 0);
        EXPECT_EQ(back.index, f.image.index) << bits;
        uint8_t expected[1024] = {};
        if (bits == 1) {
            common::defaultColourTable(2, expected);
        } else {
            common::defaultColourTable(1u << bits, expected);
        }
        EXPECT_EQ(std::memcmp(h.colourTable, expected, 4u << bits), 0) << bits;
    }
    Fixture rgb(24);
    EXPECT_EQ(support::exportImage(rgb.interchange, rgb.dir.file("w2.bmp"), kBmpRow, 10), 308);
}

TEST(BmpWindows2, PlanesShortFilesAndBadHeaders)
{
    support::TempDir dir;
    // 8 x 2, two planes, 2 bytes per stored row (the second byte ignored).
    std::vector<uint8_t> planes = {0xF0, 0xEE, 0x0F, 0xEE, 0xCC, 0xEE, 0x33, 0xEE};
    std::string path = dir.file("planes.bmp");
    ASSERT_TRUE(support::writeFileBytes(path, windows2File(8, 2, 2, 2, 1, planes)));
    Image image;
    ASSERT_EQ(support::importToImage(path, image), 0);
    // Pixel value bit k comes from plane k.
    const uint8_t expected[16] = {3, 3, 1, 1, 2, 2, 0, 0, 0, 0, 2, 2, 1, 1, 3, 3};
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(image.index[i], expected[i]) << i;
    }
    // A file with fewer rows than its height: the rows it lacks are zero.
    path = dir.file("short.bmp");
    ASSERT_TRUE(support::writeFileBytes(path, windows2File(8, 4, 1, 1, 1, {0xFF, 0x0F})));
    ASSERT_EQ(support::importToImage(path, image), 0);
    EXPECT_EQ(image.index[0], 1);
    EXPECT_EQ(image.index[8 + 4], 1);
    EXPECT_EQ(image.index[16 + 7], 0);
    EXPECT_EQ(image.index[31], 0);
    struct Bad {
        uint8_t planes, bits;
        uint16_t status;
    } bad[] = {{0, 1, 350}, {5, 1, 350}, {2, 4, 350}, {1, 8, 0}};
    for (const Bad& c : bad) {
        path = dir.file("bad.bmp");
        ASSERT_TRUE(support::writeFileBytes(path, windows2File(8, 1, 8, c.planes, c.bits, std::vector<uint8_t>(40))));
        EXPECT_EQ(support::importToImage(path, image), c.status) << int(c.planes) << " " << int(c.bits);
    }
    // Bits 2 at offset 11 is not a bitmap the detection knows.
    ASSERT_TRUE(support::writeFileBytes(path, windows2File(8, 1, 8, 1, 2, std::vector<uint8_t>(8))));
    EXPECT_EQ(support::importToImage(path, image), 36);
}

TEST(BmpDetection, ByHeaderSizeAndExtension)
{
    Fixture f(8);
    std::vector<uint8_t> b;
    ASSERT_TRUE(support::readFileBytes(f.interchange, b));
    // A 108-byte (V4) header is not one of the three kinds.
    std::vector<uint8_t> v4 = b;
    common::storeLE32(&v4[14], 108);
    std::string path = f.dir.file("v4.bmp");
    ASSERT_TRUE(support::writeFileBytes(path, v4));
    Image image;
    EXPECT_EQ(support::importToImage(path, image), 36);
    // An OS/2 file named .dib is copied unchanged (and then refused by the
    // interchange reader), while .bmp converts it.
    std::string os2 = f.dir.file("os2.bmp");
    ASSERT_EQ(support::exportImage(f.interchange, os2, kBmpRow, 12), 0);
    std::string dib = f.dir.file("os2.dib");
    ASSERT_EQ(support::run("cp " + shellQuote(os2) + " " + shellQuote(dib)), 0);
    EXPECT_EQ(support::importToImage(os2, image), 0);
    EXPECT_EQ(support::importToImage(dib, image), 300);
    // A short file gives 36.
    path = f.dir.file("short.bmp");
    ASSERT_TRUE(support::writeFileBytes(path, {'B', 'M', 0}));
    EXPECT_EQ(support::importToImage(path, image), 36);
}

TEST(BmpCorpus, SamplesMatchTheirReferences)
{
    std::vector<support::ManifestRow> rows = support::manifestRows("bmp");
    if (rows.empty()) {
        GTEST_SKIP() << "corpus not present";
    }
    // Files these readers refuse, with the status they give (import status,
    // or the interchange reader's for files copied unchanged).
    const std::map<std::string, uint16_t> refused = {
        {"bs_ba-bm.bmp", 36},          {"bs_badbitcount.bmp", 300}, {"bs_badfilesize.bmp", 300},
        {"bs_badheadersize.bmp", 36},  {"bs_badplanes.bmp", 300},   {"bs_badrle.bmp", 300},
        {"bs_badwidth.bmp", 300},      {"bs_pal2.bmp", 300},        {"bs_pal4rle.bmp", 300},
        {"bs_pal8offs.bmp", 300},      {"bs_pal8os2v2-16.bmp", 36}, {"bs_pal8os2v2.bmp", 36},
        {"bs_pal8oversizepal.bmp", 300}, {"bs_pal8rle.bmp", 300},   {"bs_pal8topdown.bmp", 300},
        {"bs_pal8v4.bmp", 36},         {"bs_reallybig.bmp", 353},   {"bs_rgb16.bmp", 300},
        {"bs_rgb32.bmp", 300},         {"bs_rletopdown.bmp", 300},  {"bs_shortfile.bmp", 300},
        {"im_rle8.bmp", 300},          {"os2_bpp2.bmp", 36},        {"os2_trunc.bmp", 8},
        {"w2_planes0.bmp", 350},       {"w2_planes5.bmp", 350},
    };
    // Interleaved plane rows: this reader follows the whole-plane layout of
    // Windows 2.x files, so the file imports but its pixels differ.
    const std::map<std::string, const char*> otherLayout = {{"w2_4pi_64x48.bmp", "interleaved planes"}};
    int compared = 0;
    for (const support::ManifestRow& row : rows) {
        std::string name = row.path.substr(row.path.find('/') + 1);
        Image image;
        uint16_t status = support::importToImage(support::corpusDir() + "/" + row.path, image);
        auto it = refused.find(name);
        if (it != refused.end()) {
            EXPECT_EQ(status, it->second) << name;
            continue;
        }
        ASSERT_EQ(status, 0) << name;
        if (otherLayout.count(name) != 0) {
            continue;
        }
        std::string indexRef = support::referenceIndexPng(row);
        std::string rgbRef = support::referencePng(row);
        Image ref;
        if (!indexRef.empty()) {
            ASSERT_TRUE(support::readPng(indexRef, ref)) << indexRef;
            EXPECT_EQ(image.index, ref.index) << name;
        } else if (!rgbRef.empty()) {
            ASSERT_TRUE(support::readPng(rgbRef, ref)) << rgbRef;
            EXPECT_EQ(support::compareRgb(image, ref), "") << name;
        } else {
            continue;  // no reference: decoding without harm is all we ask
        }
        ++compared;
    }
    EXPECT_GE(compared, 20);
}
