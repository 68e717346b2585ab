// MS-Paint: imports checked against Pillow and the corpus, version 1 and 2
// exports against Pillow, and the row coder's layout.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "tests/support/support.h"

using support::Image;
using support::shellQuote;

namespace {

constexpr int16_t kMspRow = 7;

// An MSP file: the 32-byte header with `key`, then `body` as given.
std::vector<uint8_t> mspFile(const char* key, uint16_t width, uint16_t height,
                             const std::vector<uint8_t>& body)
{
    std::vector<uint8_t> f(32, 0);
    std::copy(key, key + 4, f.begin());
    common::storeLE16(&f[4], width);
    common::storeLE16(&f[6], height);
    f.insert(f.end(), body.begin(), body.end());
    return f;
}

// The image a writer must produce: the source, white where the source is
// light by luminance or outside it, `width` pixels wide.
Image expectedImage(const Image& source, uint32_t width)
{
    Image out;
    out.width = width;
    out.height = source.height;
    out.rgb.assign(size_t(width) * source.height * 3, 255);
    for (uint32_t y = 0; y < source.height; ++y) {
        for (uint32_t x = 0; x < std::min(width, source.width); ++x) {
            uint32_t p = support::pixel(source, x, y);
            if (30 * (p >> 16) + 59 * ((p >> 8) & 0xFF) + 11 * (p & 0xFF) < 12700) {
                std::fill_n(&out.rgb[(size_t(y) * width + x) * 3], 3, 0);
            }
        }
    }
    return out;
}

uint32_t roundUp16(uint32_t v)
{
    return (v + 15) / 16 * 16;
}

} // namespace

TEST(MspCorpus, SamplesMatchTheirReferences)
{
    auto rows = support::manifestRows("msp");
    if (support::corpusDir().empty() || rows.empty()) {
        GTEST_SKIP() << "corpus not available";
    }
    const std::map<std::string, uint16_t> rejected = {
        {"msp/bad_key.msp", 350}, {"msp/bad_trunc.msp", 8}, {"msp/bad_zero.msp", 311}};
    for (const auto& row : rows) {
        Image ours;
        uint16_t status = support::importToImage(support::corpusDir() + "/" + row.path, ours);
        if (rejected.count(row.path) != 0) {
            EXPECT_EQ(status, rejected.at(row.path)) << row.path;
            continue;
        }
        ASSERT_EQ(status, 0) << row.path;
        Image reference;
        ASSERT_TRUE(support::readPng(support::referencePng(row), reference)) << row.path;
        EXPECT_EQ(support::compareRgb(ours, reference), "") << row.path;
    }
}

TEST(MspPeers, PillowFilesImportToPillowsPixels)
{
    const std::string py = support::pillowPython();
    if (py.empty()) {
        GTEST_SKIP() << "Pillow is not installed";
    }
    for (auto [width, height] : {std::pair{64u, 48u}, std::pair{50u, 30u}, std::pair{333u, 17u}}) {
        support::TempDir dir;
        std::vector<uint8_t> palette;
        ASSERT_TRUE(
            support::writePng(dir.file("in.png"), support::patternIndexed(width, height, 1, palette)));
        std::string file = dir.file("pil.msp");
        ASSERT_EQ(
            support::run(py +
                         " -c 'import sys; from PIL import Image; Image.open(sys.argv[1]).convert(\"1\")"
                         ".save(sys.argv[2], \"MSP\")' " +
                         shellQuote(dir.file("in.png")) + " " + shellQuote(file)),
            0);
        Image theirs, ours;
        ASSERT_TRUE(support::decodeWithPillow(file, theirs));
        ASSERT_EQ(support::importToImage(file, ours), 0);
        EXPECT_EQ(support::compareRgb(ours, theirs), "") << width << "x" << height;
    }
}

TEST(MspPeers, BothVersionsOpenInPillowWithTheSourcePixels)
{
    struct Case {
        unsigned bits;
        uint32_t width, height;
        bool negativeTable;
    } cases[] = {{1, 64, 48, false}, {1, 20, 9, false},  {1, 50, 30, true},  {1, 3000, 4, false},
                 {4, 37, 11, false}, {8, 45, 13, false}, {24, 33, 21, false}};
    for (const Case& c : cases) {
        for (uint32_t option : {1u, 0u}) {
            support::TempDir dir;
            std::vector<uint8_t> palette;
            Image source = c.bits == 24 ? support::patternRgb(c.width, c.height)
                                        : support::patternIndexed(c.width, c.height, c.bits, palette);
            Image stored = source;
            if (c.negativeTable) {
                palette = {255, 255, 255, 0, 0, 0};
                for (auto& v : stored.index) {
                    v ^= 1;
                }
            }
            std::string interchange = dir.file("source.bmp");
            ASSERT_TRUE(support::writeInterchange(interchange, stored, c.bits, palette));
            std::string out = dir.file("out.msp");
            ASSERT_EQ(support::exportImage(interchange, out, kMspRow, option), 0);
            const Image expected = expectedImage(source, roundUp16(c.width));
            Image peer, back;
            if (!support::pillowPython().empty()) {
                ASSERT_TRUE(support::decodeWithPillow(out, peer)) << c.width << " v" << (option ? 1 : 2);
                EXPECT_EQ(support::compareRgb(peer, expected), "")
                    << c.bits << " " << c.width << " option " << option;
            }
            ASSERT_EQ(support::importToImage(out, back), 0);
            EXPECT_EQ(support::compareRgb(back, expected), "")
                << c.bits << " " << c.width << " option " << option;
        }
    }
}

TEST(MspExport, HeaderAndRowMap)
{
    support::TempDir dir;
    // 20 x 3: row 0 white, row 1 black, row 2 one black pixel at x = 0.
    Image image;
    image.width = 20;
    image.height = 3;
    image.index.assign(60, 1);
    std::fill_n(image.index.begin() + 20, 20, 0);
    image.index[40] = 0;
    std::string interchange = dir.file("s.bmp");
    ASSERT_TRUE(support::writeInterchange(interchange, image, 1, {0, 0, 0, 255, 255, 255}));
    std::string out = dir.file("s.msp");
    ASSERT_EQ(support::exportImage(interchange, out, kMspRow, 0), 0);
    std::vector<uint8_t> b;
    ASSERT_TRUE(support::readFileBytes(out, b));
    ASSERT_GE(b.size(), 38u);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "LinS");
    EXPECT_EQ(common::loadLE16(&b[4]), 32u); // 20 rounded up to 16
    EXPECT_EQ(common::loadLE16(&b[6]), 3u);
    uint16_t sum = 0;
    for (int w = 0; w <= 12; ++w) {
        sum ^= common::loadLE16(&b[2 * w]);
    }
    EXPECT_EQ(sum, 0u);
    // Row 0 white: no bytes. Row 1 (00 00 0F FF): the literal's first byte
    // moves into a run of two, then a literal of 0F FF. Row 2 (7F FF FF FF):
    // a literal 7F, then a run of three FF.
    EXPECT_EQ(common::loadLE16(&b[32]), 0u);
    const std::vector<uint8_t> row1 = {0, 2, 0x00, 2, 0x0F, 0xFF};
    const std::vector<uint8_t> row2 = {1, 0x7F, 0, 3, 0xFF};
    EXPECT_EQ(common::loadLE16(&b[34]), row1.size());
    EXPECT_EQ(common::loadLE16(&b[36]), row2.size());
    std::vector<uint8_t> body(b.begin() + 38, b.end());
    std::vector<uint8_t> expected = row1;
    expected.insert(expected.end(), row2.begin(), row2.end());
    EXPECT_EQ(body, expected);
}

TEST(MspImport, LegacyVersion1RowLength)
{
    // Header width 32 for a 20-pixel image whose rows hold 3 bytes each,
    // as the first release wrote them; and the same rows at full length.
    std::vector<uint8_t> shortRows = {0x0F, 0xFF, 0xFF, 0xF0, 0xFF, 0xFF};
    std::vector<uint8_t> fullRows = {0x0F, 0xFF, 0xFF, 0xFF, 0xF0, 0xFF, 0xFF, 0xFF};
    for (const auto& body : {shortRows, fullRows}) {
        support::TempDir dir;
        std::string path = dir.file("v1.msp");
        ASSERT_TRUE(support::writeFileBytes(path, mspFile("DanM", 32, 2, body)));
        Image image;
        ASSERT_EQ(support::importToImage(path, image), 0);
        ASSERT_EQ(image.width, 32u);
        EXPECT_EQ(support::pixel(image, 3, 0), 0u);
        EXPECT_EQ(support::pixel(image, 4, 0), 0xFFFFFFu);
        EXPECT_EQ(support::pixel(image, 3, 1), 0xFFFFFFu);
        EXPECT_EQ(support::pixel(image, 4, 1), 0u);
        EXPECT_EQ(support::pixel(image, 31, 1), 0xFFFFFFu);
    }
}

TEST(MspImport, MalformedFiles)
{
    auto v2 = [](uint16_t width, std::vector<uint16_t> map, std::vector<uint8_t> data) {
        std::vector<uint8_t> body;
        for (uint16_t m : map) {
            body.push_back(uint8_t(m));
            body.push_back(uint8_t(m >> 8));
        }
        body.insert(body.end(), data.begin(), data.end());
        return mspFile("LinS", width, uint16_t(map.size()), body);
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        uint16_t status;
        std::vector<uint32_t> row0, row1; // first pixels, 1 = black
    } cases[] = {
        {"short header", std::vector<uint8_t>(20, 0), 8, {}, {}},
        {"width 0", mspFile("DanM", 0, 4, {}), 311, {}, {}},
        {"height 0", mspFile("LinS", 16, 0, {}), 311, {}, {}},
        {"unknown key", mspFile("DanX", 16, 1, {0, 0}), 350, {}, {}},
        {"beyond the limits", mspFile("DanM", 65535, 2, {}), 353, {}, {}},
        {"version 1 rows cut", mspFile("DanM", 16, 2, {0, 0, 0}), 8, {}, {}},
        {"row map cut", mspFile("LinS", 16, 4, {0, 0, 0}), 8, {}, {}},
        {"row data past the end", v2(16, {3, 3}, {1, 0x00, 0x00}), 8, {}, {}},
        {"literal past the row", v2(16, {4, 2}, {255, 0x00, 0x00, 0x00, 1, 0x7F}), 0, {1, 1}, {1, 0}},
        {"run past the row", v2(16, {3, 0}, {0, 200, 0x00}), 0, {1, 1}, {0, 0}},
        {"literal cut by the map", v2(16, {2, 2}, {2, 0x00, 1, 0x00}), 0, {1, 0}, {1, 0}},
        {"run cut by the map", v2(16, {2, 1}, {0, 2, 0x00}), 0, {0, 0}, {0, 0}},
        {"zero-length row", v2(16, {0, 1}, {0}), 0, {0, 0}, {0, 0}},
    };
    for (const Case& c : cases) {
        support::TempDir dir;
        std::string path = dir.file("bad.msp");
        ASSERT_TRUE(support::writeFileBytes(path, c.bytes));
        Image image;
        ASSERT_EQ(support::importToImage(path, image), c.status) << c.name;
        for (size_t x = 0; x < c.row0.size(); ++x) {
            EXPECT_EQ(support::pixel(image, uint32_t(x * 8), 0), c.row0[x] ? 0u : 0xFFFFFFu)
                << c.name << " " << x;
            EXPECT_EQ(support::pixel(image, uint32_t(x * 8), 1), c.row1[x] ? 0u : 0xFFFFFFu)
                << c.name << " " << x;
        }
    }
}
