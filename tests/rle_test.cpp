// CompuServe RLE: imports checked against netpbm's cistopbm and the corpus,
// exports against cistopbm, at both resolutions.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/support.h"

using support::Image;
using support::shellQuote;
using support::writePbm;

namespace {

// Checks run-length pictures in both directions. Imports are compared with corpus references and
// with cistopbm's output; exports are compared with a page built here, decoded by cistopbm where
// installed, and always read back through the importer. An exported picture travels from a
// generated source through an interchange BMP to exportImage, so a mismatch on reading back can
// come from either side. The last tests pin exact bytes: a count is one character, 32 plus the run
// length, with black and white runs in turn. Cases that write files each use their own temporary
// directory, so no output of an earlier case can be picked up.
constexpr int16_t kRleRow = 14;

// The picture the writer codes: the source cut or padded (white) to the
// resolution's page.
Image expectedPage(const Image& source, uint32_t width, uint32_t height)
{
    Image page;
    page.width = width;
    page.height = height;
    // Filling with 255 first makes the padding: a 100x50 source on a 128x96 page leaves columns
    // 100 to 127 and rows 50 to 95 white. The loops stop at the smaller of both sizes, so a
    // 300x200 source keeps only its top-left 256x192.
    page.rgb.assign(size_t(width) * height * 3, 255);
    for (uint32_t y = 0; y < std::min(height, source.height); ++y) {
        for (uint32_t x = 0; x < std::min(width, source.width); ++x) {
            uint32_t p = support::pixel(source, x, y);
            uint8_t* dst = &page.rgb[(size_t(y) * width + x) * 3];
            dst[0] = uint8_t(p >> 16);
            dst[1] = uint8_t(p >> 8);
            dst[2] = uint8_t(p);
        }
    }
    return page;
}

// Goes through std::string, so a literal passed here must not contain a zero byte, which would end
// it early.
std::vector<uint8_t> bytesOf(const std::string& text)
{
    return {text.begin(), text.end()};
}

} // namespace

TEST(RleCorpus, SamplesMatchTheirReferences)
{
    auto rows = support::manifestRows("rle");
    if (support::corpusDir().empty() || rows.empty()) {
        GTEST_SKIP() << "corpus not available";
    }
    const std::map<std::string, uint16_t> rejected = {
        {"rle/bad_escx.rle", 36}, {"rle/bad_noesc.rle", 36}, {"rle/im_utah.rle", 36}};
    for (const auto& row : rows) {
        Image ours;
        uint16_t status = support::importToImage(support::corpusDir() + "/" + row.path, ours);
        // The listed files must fail with exactly this status. Every other sample, even one marked
        // corrupt, has to import with status 0.
        if (rejected.count(row.path) != 0) {
            EXPECT_EQ(status, rejected.at(row.path)) << row.path;
            continue;
        }
        ASSERT_EQ(status, 0) << row.path;
        Image reference;
        // Corrupt samples and samples without a readable reference are checked for status only, as
        // there are no pixels to compare.
        if (row.kind == "corrupt" || !support::readPng(support::referencePng(row), reference)) {
            continue;
        }
        EXPECT_EQ(support::compareRgb(ours, reference), "") << row.path;
    }
}

TEST(RlePeers, PbmtocisFilesImportLikeCistopbm)
{
    if (!support::haveTool("pbmtocis") || !support::haveTool("cistopbm")) {
        GTEST_SKIP() << "netpbm is not installed";
    }
    struct Case {
        uint32_t width, height;
        const char* options;
    } cases[] = {{128, 96, ""},  {100, 50, ""},    {100, 50, "-w"},
                 {256, 192, ""}, {300, 200, "-w"}, {200, 150, "-i"}};
    // The expected pixels come from cistopbm reading the same file, not from the source, so the
    // test holds whatever size or polarity pbmtocis chose.
    for (const Case& c : cases) {
        support::TempDir dir;
        std::vector<uint8_t> palette;
        Image source = support::patternIndexed(c.width, c.height, 1, palette);
        ASSERT_TRUE(writePbm(dir.file("in.pbm"), source));
        std::string file = dir.file("peer.rle");
        ASSERT_EQ(support::run("pbmtocis " + std::string(c.options) + " " + shellQuote(dir.file("in.pbm")) +
                               " > " + shellQuote(file)),
                  0);
        Image theirs, ours;
        ASSERT_TRUE(support::decodeWithCommand("cistopbm " + shellQuote(file), theirs));
        ASSERT_EQ(support::importToImage(file, ours), 0);
        EXPECT_EQ(support::compareRgb(ours, theirs), "") << c.width << "x" << c.height << " " << c.options;
    }
}

TEST(RlePeers, ExportsDecodeInCistopbm)
{
    struct Case {
        uint32_t width, height;
        bool negativeTable; // table white, black
        bool blackEnd;      // bottom-right pixel black
    } cases[] = {{100, 50, false, false}, {128, 96, false, true},  {300, 200, false, true},
                 {200, 150, true, false}, {256, 192, false, true}, {129, 10, true, true}};
    for (const Case& c : cases) {
        support::TempDir dir;
        std::vector<uint8_t> palette;
        Image source = support::patternIndexed(c.width, c.height, 1, palette);
        // Index and RGB change together because the index goes into the BMP while the RGB picture
        // serves as the expected result.
        auto setBlack = [&](uint32_t x, uint32_t y, bool black) {
            source.index[size_t(y) * c.width + x] = black ? 0 : 1;
            std::fill_n(&source.rgb[(size_t(y) * c.width + x) * 3], 3, black ? 0 : 255);
        };
        // Paints the whole bottom row, not just its last pixel. The page itself ends in black only
        // where the source fills it exactly, at 128x96 and 256x192; at 300x200 the painted row 199
        // is cut off.
        for (uint32_t x = 0; x < c.width; ++x) {
            setBlack(x, c.height - 1, c.blackEnd);
        }
        std::vector<uint8_t> index = source.index;
        // Swapping the table and flipping each index cancel out, so the picture looks the same. An
        // exporter that took index 0 for black without reading the table would give a negative
        // here.
        if (c.negativeTable) {
            palette = {255, 255, 255, 0, 0, 0};
            for (auto& v : index) {
                v ^= 1;
            }
        }
        Image stored = source;
        stored.index = index;
        std::string interchange = dir.file("source.bmp");
        ASSERT_TRUE(support::writeInterchange(interchange, stored, 1, palette));
        std::string out = dir.file("out.rle");
        ASSERT_EQ(support::exportImage(interchange, out, kRleRow), 0);
        // Width alone decides in these cases: 129x10 already needs the 256x192 page, although it
        // has only 10 rows.
        const bool high = c.width > 128;
        const Image page = expectedPage(source, high ? 256 : 128, high ? 192 : 96);
        if (support::haveTool("cistopbm")) {
            Image peer;
            ASSERT_TRUE(support::decodeWithCommand("cistopbm " + shellQuote(out), peer));
            EXPECT_EQ(support::compareRgb(peer, page), "") << "cistopbm " << c.width << "x" << c.height;
        }
        Image back;
        ASSERT_EQ(support::importToImage(out, back), 0);
        EXPECT_EQ(support::compareRgb(back, page), "") << c.width << "x" << c.height;
    }
}

TEST(RleExport, AllWhiteMediumPage)
{
    support::TempDir dir;
    Image white;
    white.width = 20;
    white.height = 5;
    white.index.assign(100, 1);
    std::string interchange = dir.file("white.bmp");
    ASSERT_TRUE(support::writeInterchange(interchange, white, 1, {0, 0, 0, 255, 255, 255}));
    std::string out = dir.file("white.rle");
    ASSERT_EQ(support::exportImage(interchange, out, kRleRow), 0);
    std::vector<uint8_t> b;
    ASSERT_TRUE(support::readFileBytes(out, b));
    // 128 x 96 = 12,288 white pixels: 129 counts of 95 and one of 33, each
    // behind a zero black count.
    std::vector<uint8_t> expected = {0x1B, 'G', 'M'};
    // A count stops at 95, stored as 127, so a longer white run is split. The space between the
    // parts is a black run of zero, which keeps the colours alternating.
    for (int i = 0; i < 129; ++i) {
        expected.insert(expected.end(), {' ', 127});
    }
    expected.insert(expected.end(), {' ', uint8_t(32 + 33)});
    // Comparing the whole file also proves that nothing follows the last count.
    EXPECT_EQ(b, expected);
}

TEST(RleExport, RefusesDeepImages)
{
    // Each depth above one bit must be refused with status 309, with no reduction to black and
    // white.
    for (unsigned bits : {4u, 8u, 24u}) {
        support::TempDir dir;
        std::vector<uint8_t> palette;
        Image source =
            bits == 24 ? support::patternRgb(10, 10) : support::patternIndexed(10, 10, bits, palette);
        std::string interchange = dir.file("deep.bmp");
        ASSERT_TRUE(support::writeInterchange(interchange, source, bits, palette));
        EXPECT_EQ(support::exportImage(interchange, dir.file("deep.rle"), kRleRow), 309) << bits;
    }
}

TEST(RleImport, ByteLevelCases)
{
    std::string runsPastPage = "\x1bGH";
    // These 2000 counts of 95 cover 190,000 pixels, far more than the 49,152 of a 256x192 page.
    // One pair covers 190, so 258 pairs fill 49,020; the last 132 pixels take 95 black and 37
    // white, giving 259 black runs.
    for (int i = 0; i < 1000; ++i) {
        runsPastPage += "\x7f\x7f";
    }
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        uint16_t status;
        uint32_t width;
        std::vector<uint32_t> firstPixels; // row 0, 1 = black
        uint32_t blackPixels;
    } cases[] = {
        {"empty", {}, 36, 0, {}, 0},
        {"no escape", bytesOf("GM  "), 36, 0, {}, 0},
        {"escape only", bytesOf("\x1b"), 36, 0, {}, 0},
        {"escape G only", bytesOf("\x1bG"), 36, 0, {}, 0},
        {"escape G X", bytesOf("\x1bGX#!"), 36, 0, {}, 0},
        {"one pair", bytesOf("\x1bGM#!"), 0, 128, {1, 1, 1, 0, 0}, 3},
        {"text before the escape", bytesOf("hello\r\n\x1bGM#!"), 0, 128, {1, 1, 1, 0}, 3},
        {"lone final black count", bytesOf("\x1bGH!\"#"), 0, 256, {1, 0, 0, 1, 1, 1, 0}, 4},
        {"no pairs", bytesOf("\x1bGM"), 0, 128, {0, 0}, 0},
        {"counts past the page", bytesOf(runsPastPage), 0, 256, {1, 1}, 95 * 259},
    };
    for (const Case& c : cases) {
        support::TempDir dir;
        std::string path = dir.file("case.rle");
        ASSERT_TRUE(support::writeFileBytes(path, c.bytes));
        Image image;
        ASSERT_EQ(support::importToImage(path, image), c.status) << c.name;
        if (c.status != 0) {
            continue;
        }
        EXPECT_EQ(image.width, c.width) << c.name;
        EXPECT_EQ(image.height, c.width == 256 ? 192u : 96u) << c.name;
        for (size_t x = 0; x < c.firstPixels.size(); ++x) {
            EXPECT_EQ(support::pixel(image, uint32_t(x), 0), c.firstPixels[x] ? 0u : 0xFFFFFFu)
                << c.name << " " << x;
        }
        uint32_t black = 0;
        for (size_t i = 0; i < image.rgb.size(); i += 3) {
            // Looking at the red byte is enough as long as pixels are pure black or white. The
            // total over the page catches stray black beyond the few pixels checked in row 0.
            black += image.rgb[i] == 0;
        }
        EXPECT_EQ(black, c.blackPixels) << c.name;
    }
}
