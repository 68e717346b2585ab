// MacPaint (and FullPaint): imports checked against netpbm's macptopbm and
// the corpus, exports against macptopbm, ImageMagick and GraphicsMagick.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "tests/support/support.h"

using support::Image;
using support::shellQuote;
using support::writePbm;

namespace {

constexpr int16_t kMacRow = 9;
constexpr int16_t kFullPaintRow = 10;
constexpr uint32_t kPageWidth = 576;
constexpr uint32_t kPageHeight = 720;

// The page a MacPaint writer must produce from `source`: its top-left
// 576 x 720 pixels, black where the luminance is below 50 %, white elsewhere.
Image expectedPage(const Image& source)
{
    Image page;
    page.width = kPageWidth;
    page.height = kPageHeight;
    page.rgb.assign(size_t(kPageWidth) * kPageHeight * 3, 255);
    for (uint32_t y = 0; y < std::min(source.height, kPageHeight); ++y) {
        for (uint32_t x = 0; x < std::min(source.width, kPageWidth); ++x) {
            uint32_t p = support::pixel(source, x, y);
            uint32_t lum = 30 * (p >> 16) + 59 * ((p >> 8) & 0xFF) + 11 * (p & 0xFF);
            if (lum < 12700) {
                std::memset(&page.rgb[(size_t(y) * kPageWidth + x) * 3], 0, 3);
            }
        }
    }
    return page;
}

size_t blackPixels(const Image& image)
{
    size_t n = 0;
    for (uint32_t y = 0; y < image.height; ++y) {
        for (uint32_t x = 0; x < image.width; ++x) {
            n += support::pixel(image, x, y) == 0;
        }
    }
    return n;
}

// A MacBinary II header for a document of `dataLength` bytes.
std::vector<uint8_t> macBinaryHeader(uint32_t dataLength)
{
    std::vector<uint8_t> h(128, 0);
    const char name[] = "picture";
    h[1] = sizeof name - 1;
    std::memcpy(&h[2], name, sizeof name - 1);
    std::memcpy(&h[65], "PNTGMPNT", 8);
    common::storeBE32(&h[83], dataLength);
    return h;
}

std::vector<uint8_t> bareHeader(uint32_t version)
{
    std::vector<uint8_t> f(512, 0);
    common::storeBE32(&f[0], version);
    return f;
}

} // namespace

TEST(MacCorpus, SamplesMatchTheirReferences)
{
    auto rows = support::manifestRows("mac");
    if (support::corpusDir().empty() || rows.empty()) {
        GTEST_SKIP() << "corpus not available";
    }
    // Both end inside a record, after its control byte.
    const std::map<std::string, uint16_t> rejected = {{"mac/bad_lastctl.mac", 8}, {"mac/bad_trunc.mac", 8}};
    for (const auto& row : rows) {
        Image ours;
        uint16_t status = support::importToImage(support::corpusDir() + "/" + row.path, ours);
        if (rejected.count(row.path) != 0) {
            EXPECT_EQ(status, rejected.at(row.path)) << row.path;
            continue;
        }
        ASSERT_EQ(status, 0) << row.path;
        EXPECT_EQ(ours.width, kPageWidth);
        EXPECT_EQ(ours.height, kPageHeight);
        Image reference;
        if (row.kind == "corrupt" || !support::readPng(support::referencePng(row), reference)) {
            continue;
        }
        EXPECT_EQ(support::compareRgb(ours, reference), "") << row.path;
    }
}

TEST(MacPeers, NetpbmFilesImportLikeMacptopbm)
{
    if (!support::haveTool("pbmtomacp") || !support::haveTool("macptopbm")) {
        GTEST_SKIP() << "netpbm is not installed";
    }
    for (auto [width, height] : {std::pair{64u, 48u}, std::pair{576u, 720u}, std::pair{300u, 700u}}) {
        support::TempDir dir;
        std::vector<uint8_t> palette;
        Image source = support::patternIndexed(width, height, 1, palette);
        ASSERT_TRUE(writePbm(dir.file("in.pbm"), source));
        std::string bare = dir.file("bare.mac");
        ASSERT_EQ(support::run("pbmtomacp " + shellQuote(dir.file("in.pbm")) + " > " + shellQuote(bare)), 0);
        Image theirs;
        ASSERT_TRUE(support::decodeWithCommand("macptopbm " + shellQuote(bare), theirs));
        // pbmtomacp centres the picture on the page: same ink, elsewhere.
        EXPECT_EQ(blackPixels(theirs), blackPixels(source));
        std::vector<uint8_t> document;
        ASSERT_TRUE(support::readFileBytes(bare, document));
        std::vector<uint8_t> wrapped = macBinaryHeader(uint32_t(document.size()));
        wrapped.insert(wrapped.end(), document.begin(), document.end());
        ASSERT_TRUE(support::writeFileBytes(dir.file("wrapped.mac"), wrapped));
        for (const std::string& path : {bare, dir.file("wrapped.mac")}) {
            Image ours;
            ASSERT_EQ(support::importToImage(path, ours), 0) << path;
            EXPECT_EQ(support::compareRgb(ours, theirs), "") << path << " " << width << "x" << height;
        }
    }
}

TEST(MacPeers, ExportsDecodeInThePeersToTheSourcePage)
{
    struct Case {
        unsigned bits;
        uint32_t width, height;
        bool negativeTable; // 1-bit table white, black
    } cases[] = {{1, 100, 60, false}, {1, 100, 60, true}, {1, 700, 1000, false},
                 {4, 90, 50, false},  {8, 61, 33, false}, {24, 80, 40, false}};
    for (const Case& c : cases) {
        support::TempDir dir;
        std::vector<uint8_t> palette;
        Image source = c.bits == 24 ? support::patternRgb(c.width, c.height)
                                    : support::patternIndexed(c.width, c.height, c.bits, palette);
        if (c.negativeTable) {
            palette = {255, 255, 255, 0, 0, 0};
            for (auto& v : source.index) {
                v ^= 1;
            }
        }
        std::string interchange = dir.file("source.bmp");
        ASSERT_TRUE(support::writeInterchange(interchange, source, c.bits, palette));
        std::string out = dir.file("out.mac");
        ASSERT_EQ(support::exportImage(interchange, out, kMacRow), 0);
        const Image page = expectedPage(source);
        // ImageMagick reads MacPaint documents behind a MacBinary header only.
        std::vector<uint8_t> document;
        ASSERT_TRUE(support::readFileBytes(out, document));
        std::vector<uint8_t> wrapped = macBinaryHeader(uint32_t(document.size()));
        wrapped.insert(wrapped.end(), document.begin(), document.end());
        ASSERT_TRUE(support::writeFileBytes(dir.file("wrapped.mac"), wrapped));
        const struct {
            const char* tool;
            std::string command;
        } peers[] = {
            {"macptopbm", "macptopbm " + shellQuote(out)},
            {"convert", "convert " + shellQuote("MAC:" + dir.file("wrapped.mac")) + " -depth 8 ppm:-"},
            {"gm", "gm convert " + shellQuote("MAC:" + out) + " ppm:-"},
        };
        for (const auto& peer : peers) {
            if (!support::haveTool(peer.tool)) {
                continue;
            }
            Image decoded;
            ASSERT_TRUE(support::decodeWithCommand(peer.command, decoded)) << peer.command;
            EXPECT_EQ(support::compareRgb(decoded, page), "") << peer.tool << " " << c.bits << " " << c.width;
        }
        Image back;
        ASSERT_EQ(support::importToImage(out, back), 0);
        EXPECT_EQ(support::compareRgb(back, page), "") << c.bits << " " << c.width;
    }
}

TEST(MacExport, HeaderAndRowCoding)
{
    support::TempDir dir;
    Image white;
    white.width = 8;
    white.height = 1;
    white.index = {1, 1, 1, 1, 1, 1, 1, 1};
    std::string interchange = dir.file("white.bmp");
    ASSERT_TRUE(support::writeInterchange(interchange, white, 1, {0, 0, 0, 255, 255, 255}));
    std::string out = dir.file("white.mac");
    ASSERT_EQ(support::exportImage(interchange, out, kMacRow), 0);
    std::vector<uint8_t> b;
    ASSERT_TRUE(support::readFileBytes(out, b));
    // Each white row of 72 zero bytes: a literal of one byte, then a run of 71.
    ASSERT_EQ(b.size(), 512u + 720u * 4u);
    EXPECT_EQ(common::loadBE32(&b[0]), 2u);
    const std::vector<uint8_t> firstPatterns = {255, 255, 255, 255, 255, 255, 255, 255, 221, 255, 119, 255};
    EXPECT_TRUE(std::equal(firstPatterns.begin(), firstPatterns.end(), b.begin() + 4));
    const std::vector<uint8_t> lastPattern = {0, 8, 20, 42, 85, 42, 20, 8};
    EXPECT_TRUE(std::equal(lastPattern.begin(), lastPattern.end(), b.begin() + 4 + 37 * 8));
    EXPECT_TRUE(std::all_of(b.begin() + 308, b.begin() + 512, [](uint8_t v) { return v == 0; }));
    for (size_t row = 0; row < 720; ++row) {
        const uint8_t* r = &b[512 + row * 4];
        ASSERT_TRUE(r[0] == 0x00 && r[1] == 0x00 && r[2] == 0xBA && r[3] == 0x00) << row;
    }
}

TEST(MacExport, SeparationFlagsFromTheOption)
{
    // Pixel 0 (100,100,100) is dark by luminance; pixel 1 (50,250,250) is
    // light by luminance but dark in red.
    support::TempDir dir;
    Image image;
    image.width = 2;
    image.height = 1;
    image.index = {0, 1};
    std::vector<uint8_t> palette(256 * 3, 255);
    const uint8_t entries[] = {100, 100, 100, 50, 250, 250};
    std::copy(std::begin(entries), std::end(entries), palette.begin());
    std::string interchange = dir.file("grey.bmp");
    ASSERT_TRUE(support::writeInterchange(interchange, image, 8, palette));
    struct Case {
        uint32_t option;
        bool black0, black1;
    } cases[] = {{0x00, true, false}, {0x0B, true, false}, {0x80, true, false},
                 {0x40, true, true},  {0x20, true, false}, {0xC0, true, true}};
    for (const Case& c : cases) {
        std::string out = dir.file("grey.mac");
        ASSERT_EQ(support::exportImage(interchange, out, kMacRow, c.option), 0);
        Image back;
        ASSERT_EQ(support::importToImage(out, back), 0);
        EXPECT_EQ(support::pixel(back, 0, 0) == 0, c.black0) << c.option;
        EXPECT_EQ(support::pixel(back, 1, 0) == 0, c.black1) << c.option;
        EXPECT_EQ(support::pixel(back, 2, 0), 0xFFFFFFu) << c.option;
    }
}

TEST(MacFullPaint, PntUsesTheMacPaintPage)
{
    support::TempDir dir;
    std::vector<uint8_t> palette;
    Image source = support::patternIndexed(40, 30, 1, palette);
    std::string interchange = dir.file("s.bmp");
    ASSERT_TRUE(support::writeInterchange(interchange, source, 1, palette));
    std::string pnt = dir.file("page.pnt");
    std::string mac = dir.file("page.mac");
    ASSERT_EQ(support::exportImage(interchange, pnt, kFullPaintRow), 0);
    ASSERT_EQ(support::exportImage(interchange, mac, kMacRow), 0);
    std::vector<uint8_t> a, b;
    ASSERT_TRUE(support::readFileBytes(pnt, a));
    ASSERT_TRUE(support::readFileBytes(mac, b));
    EXPECT_EQ(a, b);
    Image back;
    ASSERT_EQ(support::importToImage(pnt, back), 0);
    EXPECT_EQ(support::compareRgb(back, expectedPage(source)), "");
}

TEST(MacImport, MalformedFiles)
{
    auto withData = [](std::vector<uint8_t> f, std::vector<uint8_t> data) {
        f.insert(f.end(), data.begin(), data.end());
        return f;
    };
    std::vector<uint8_t> endlessRun = bareHeader(2);
    for (int i = 0; i < 2000; ++i) {
        endlessRun.insert(endlessRun.end(), {0x81, 0x00});
    }
    // 404 runs of 128 and one of 127 leave one byte of the page; the last
    // literal declares six but the file ends after the one that is needed.
    std::vector<uint8_t> fullPageCutLiteral = bareHeader(2);
    for (int i = 0; i < 404; ++i) {
        fullPageCutLiteral.insert(fullPageCutLiteral.end(), {0x81, 0x00});
    }
    fullPageCutLiteral.insert(fullPageCutLiteral.end(), {0x82, 0x00, 0x05, 0x00});
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        uint16_t status;
        int blackRows; // -1: not checked
    } cases[] = {
        {"empty", {}, 8, -1},
        {"three bytes", {0, 0, 0}, 8, -1},
        {"header cut short", std::vector<uint8_t>(300, 0), 8, -1},
        {"macbinary without document", macBinaryHeader(0), 8, -1},
        {"no rows", bareHeader(2), 0, 720},
        {"literal without its bytes", withData(bareHeader(0), {0x05, 1, 2}), 8, -1},
        {"run without its value", withData(bareHeader(3), {0xF0}), 8, -1},
        {"only skip bytes", withData(bareHeader(2), std::vector<uint8_t>(100, 0x80)), 0, 720},
        {"one white row", withData(bareHeader(2), {0xB9, 0x00}), 0, 719},
        {"runs past the page", endlessRun, 0, 0},
        {"literal cut after the page is full", fullPageCutLiteral, 0, 0},
    };
    for (const Case& c : cases) {
        support::TempDir dir;
        std::string path = dir.file("bad.mac");
        ASSERT_TRUE(support::writeFileBytes(path, c.bytes));
        Image image;
        EXPECT_EQ(support::importToImage(path, image), c.status) << c.name;
        if (c.status != 0 || c.blackRows < 0) {
            continue;
        }
        ASSERT_EQ(image.height, kPageHeight) << c.name;
        int black = 0;
        for (uint32_t y = 0; y < image.height; ++y) {
            black += support::pixel(image, 0, y) == 0 && support::pixel(image, 575, y) == 0;
        }
        EXPECT_EQ(black, c.blackRows) << c.name;
    }
}
