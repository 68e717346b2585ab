// GEM IMG: imports checked against netpbm's gemtopnm and the corpus,
// one- and four-plane exports against gemtopnm, and the coder's layout.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "tests/support/support.h"

using support::Image;
using support::shellQuote;
using support::writePbm;

namespace {

// Third argument of each exportImage call in these tests; the files written with it are then read
// as GEM IMG.
constexpr int16_t kGemRow = 11;

// Puts eight big-endian words in front of `body`, which is appended unchecked. headerWords changes
// only the value stored in word 1: the header stays 16 bytes long, so passing 9 makes a file that
// claims a longer header than it has.
std::vector<uint8_t> gemFile(uint16_t planes, uint16_t patternLength, uint16_t width, uint16_t height,
                             const std::vector<uint8_t>& body, uint16_t headerWords = 8)
{
    std::vector<uint8_t> f(16, 0);
    const uint16_t words[8] = {1, headerWords, planes, patternLength, 85, 85, width, height};
    for (int i = 0; i < 8; ++i) {
        // Word i occupies bytes 2i and 2i + 1, so the width, word 6, lands at bytes 12 and 13.
        common::storeBE16(&f[2 * i], words[i]);
    }
    f.insert(f.end(), body.begin(), body.end());
    return f;
}

// The raw GEM plane bits (plane k = bit k, set = ink) of interchange pixel
// value v: the planes carry bits 2, 1, 0, 3 of the value, inverted.
unsigned rawPlanes(unsigned v)
{
    // Flips the four value bits so that a set bit means ink: white, 15, becomes 0 and has no ink
    // in any plane.
    unsigned ink = v ^ 15;
    // Bits 1 and 3 stay where they are while bits 0 and 2 change places. Value 11 has ink 4, which
    // moves to bit 0 and gives 1, plane 0 alone; value 7 has ink 8 and stays 8, plane 3 alone.
    return (ink & 0x0A) | ((ink & 1) << 2) | ((ink & 4) >> 2);
}

// `source` padded with white to `width` pixels.
Image padded(const Image& source, uint32_t width)
{
    // `width` must be at least source.width, or the row copies would run into the next row and
    // past the end. The index vector stays empty, so the result serves RGB comparisons only.
    Image out;
    out.width = width;
    out.height = source.height;
    // The cast comes first so that the product is computed in size_t and not in 32 bits. Filling
    // with 255 first means that only the source pixels need copying.
    out.rgb.assign(size_t(width) * source.height * 3, 255);
    for (uint32_t y = 0; y < source.height; ++y) {
        std::copy_n(&source.rgb[size_t(y) * source.width * 3], size_t(source.width) * 3,
                    &out.rgb[size_t(y) * width * 3]);
    }
    return out;
}

// Goes through a real file because the import takes a path. When that file cannot be written the
// status is 999, a value no case expects, so a failed set-up is not mistaken for an answer of the
// importer.
Image importBytes(const std::vector<uint8_t>& bytes, uint16_t& status)
{
    support::TempDir dir;
    std::string path = dir.file("case.img");
    Image image;
    status = support::writeFileBytes(path, bytes) ? support::importToImage(path, image) : 999;
    return image;
}

} // namespace

// Each manifest row is checked in one of four ways: by its refusal code, by status alone when it
// is marked corrupt, by raw plane values when an index reference can be read, and otherwise by
// colour.
TEST(GemCorpus, SamplesMatchTheirReferences)
{
    auto rows = support::manifestRows("gem");
    if (support::corpusDir().empty() || rows.empty()) {
        GTEST_SKIP() << "corpus not available";
    }
    const std::map<std::string, uint16_t> rejected = {{"gem/bad_hdr9.img", 350},
                                                      {"gem/bad_planes8.img", 350}};
    for (const auto& row : rows) {
        Image ours;
        uint16_t status = support::importToImage(support::corpusDir() + "/" + row.path, ours);
        // Looked up before the assertion that the status is 0, because a refusal is the expected
        // result for these two files.
        if (rejected.count(row.path) != 0) {
            EXPECT_EQ(status, rejected.at(row.path)) << row.path;
            continue;
        }
        // Malformed items and cut files end the data: the picture so far.
        ASSERT_EQ(status, 0) << row.path;
        Image reference;
        if (row.kind == "corrupt") {
            continue;
        }
        // A failed read here just means the row has no index reference, and control falls through
        // to the RGB one. The index reference holds plane bits, so our interchange values pass
        // through rawPlanes first: our 15 must meet a 0 there.
        if (support::readPng(support::referenceIndexPng(row), reference)) {
            // The sizes must agree before the loop, which indexes both vectors with the same i.
            ASSERT_EQ(ours.index.size(), reference.index.size()) << row.path;
            for (size_t i = 0; i < ours.index.size(); ++i) {
                ASSERT_EQ(rawPlanes(ours.index[i]), reference.index[i]) << row.path << " pixel " << i;
            }
            continue;
        }
        ASSERT_TRUE(support::readPng(support::referencePng(row), reference)) << row.path;
        EXPECT_EQ(support::compareRgb(ours, reference), "") << row.path;
    }
}

// pbmtogem writes rows wider than 2,040 pixels in a way gemtopnm refuses,
// so the widest case stays at that limit.
TEST(GemPeers, PbmtogemFilesImportLikeGemtopnm)
{
    // Both tools are needed, one to write the file and the other to say what it shows.
    if (!support::haveTool("pbmtogem") || !support::haveTool("gemtopnm")) {
        GTEST_SKIP() << "netpbm is not installed";
    }
    // The widths cover whole bytes and spare bits: 37 pixels take 5 bytes with 3 bits left over,
    // and 2,040 pixels are exactly 255 bytes.
    for (auto [width, height] :
         {std::pair{64u, 48u}, std::pair{37u, 23u}, std::pair{2040u, 9u}, std::pair{640u, 400u}}) {
        support::TempDir dir;
        std::vector<uint8_t> palette;
        Image source = support::patternIndexed(width, height, 1, palette);
        ASSERT_TRUE(writePbm(dir.file("in.pbm"), source));
        std::string file = dir.file("peer.img");
        ASSERT_EQ(support::run("pbmtogem " + shellQuote(dir.file("in.pbm")) + " > " + shellQuote(file)), 0);
        Image theirs, ours;
        ASSERT_TRUE(support::decodeWithCommand("gemtopnm " + shellQuote(file), theirs));
        // The peer's own round trip is checked first, so that a difference in the last comparison
        // points at our importer and not at the tools.
        EXPECT_EQ(support::compareRgb(theirs, source), "");
        ASSERT_EQ(support::importToImage(file, ours), 0);
        EXPECT_EQ(support::compareRgb(ours, theirs), "") << width << "x" << height;
    }
}

// Checks our exports with our own importer in any case and with gemtopnm when it is installed, so
// the test needs no skip. The 600 equal rows do not fit one repeat count, which is a single byte:
// at least three groups are needed, such as 255 + 255 + 90.
TEST(GemPeers, OnePlaneExportsDecodeInGemtopnm)
{
    struct Case {
        uint32_t width, height;
        // Stores the same picture with white as entry 0 and black as entry 1; the exporter has to
        // go by the colour table and not by the bare index bits.
        bool negativeTable;
        bool identicalRows; // every row the same (groups of 255 and more)
    } cases[] = {
        {100, 30, false, false}, {37, 23, true, false}, {2100, 7, false, false}, {64, 600, false, true}};
    for (const Case& c : cases) {
        support::TempDir dir;
        std::vector<uint8_t> palette;
        Image source = support::patternIndexed(c.width, c.height, 1, palette);
        if (c.identicalRows) {
            // Row 0 is copied over the rows below it, in both index and rgb: the export is made
            // from a copy of this image and the comparison uses its colours, so the two must
            // agree.
            for (uint32_t y = 1; y < c.height; ++y) {
                std::copy_n(source.index.begin(), c.width, source.index.begin() + size_t(y) * c.width);
                std::copy_n(source.rgb.begin(), size_t(c.width) * 3,
                            source.rgb.begin() + size_t(y) * c.width * 3);
            }
        }
        // `stored` is what goes into the interchange file, while `source` keeps the expected look
        // for the comparisons below.
        Image stored = source;
        if (c.negativeTable) {
            // The table and the indexes are swapped together: a black pixel goes from index 0 to
            // index 1, and entry 1 is now black, so the picture does not change.
            palette = {255, 255, 255, 0, 0, 0};
            for (auto& v : stored.index) {
                v ^= 1;
            }
        }
        std::string interchange = dir.file("source.bmp");
        ASSERT_TRUE(support::writeInterchange(interchange, stored, 1, palette));
        std::string out = dir.file("out.img");
        ASSERT_EQ(support::exportImage(interchange, out, kGemRow), 0);
        // Rounds the width up to a multiple of 32: 37 becomes 64, 100 becomes 128, 2,100 becomes
        // 2,112 and 64 stays. The file records the padded width, so the filler comes back as white
        // pixels and has to be part of the expected image.
        const Image expected = padded(source, (c.width + 31) / 32 * 32);
        if (support::haveTool("gemtopnm")) {
            Image peer;
            ASSERT_TRUE(support::decodeWithCommand("gemtopnm " + shellQuote(out), peer));
            EXPECT_EQ(support::compareRgb(peer, expected), "") << "gemtopnm " << c.width << "x" << c.height;
        }
        Image back;
        ASSERT_EQ(support::importToImage(out, back), 0);
        EXPECT_EQ(support::compareRgb(back, expected), "") << c.width << "x" << c.height;
    }
}

// gemtopnm's colours for the 16 plane combinations are measured and not assumed: a hand-made
// calibration file shows each combination once, and the exported pixels are then looked up in its
// decoded row.
TEST(GemPeers, FourPlaneExportsDecodeInGemtopnm)
{
    if (!support::haveTool("gemtopnm")) {
        GTEST_SKIP() << "netpbm is not installed";
    }
    support::TempDir dir;
    // gemtopnm's colour for each raw plane value, from a file whose pixel x
    // has plane bits x.
    std::vector<uint8_t> body;
    // Plane k gets bit k of each x. Plane 0 therefore has ink at the odd pixels, 0x5555, and plane
    // 3 at pixels 8 to 15, 0x00FF.
    for (unsigned k = 0; k < 4; ++k) {
        unsigned bits = 0;
        for (unsigned x = 0; x < 16; ++x) {
            // The leftmost pixel is the top bit of the word, hence the shift by 15 - x.
            bits |= ((x >> k) & 1u) << (15 - x);
        }
        // A bit string item of two bytes, high byte first, which is one full 16-pixel line of this
        // plane.
        body.insert(body.end(), {0x80, 2, uint8_t(bits >> 8), uint8_t(bits)});
    }
    ASSERT_TRUE(support::writeFileBytes(dir.file("calibration.img"), gemFile(4, 2, 16, 1, body)));
    Image calibration;
    ASSERT_TRUE(
        support::decodeWithCommand("gemtopnm " + shellQuote(dir.file("calibration.img")), calibration));
    // The lookups below read calibration pixels 0 to 15, so a narrower result must stop the test
    // here.
    ASSERT_EQ(calibration.width, 16u);
    for (auto [width, height] : {std::pair{37u, 11u}, std::pair{64u, 20u}, std::pair{700u, 3u}}) {
        std::vector<uint8_t> palette;
        Image source = support::patternIndexed(width, height, 4, palette);
        std::string interchange = dir.file("source.bmp");
        ASSERT_TRUE(support::writeInterchange(interchange, source, 4, palette));
        std::string out = dir.file("out.img");
        ASSERT_EQ(support::exportImage(interchange, out, kGemRow), 0);
        Image peer;
        ASSERT_TRUE(support::decodeWithCommand("gemtopnm " + shellQuote(out), peer));
        ASSERT_EQ(peer.height, height);
        // The peer's picture may be wider than the source because the export pads its lines.
        ASSERT_GE(peer.width, width);
        for (uint32_t y = 0; y < height; ++y) {
            for (uint32_t x = 0; x < peer.width; ++x) {
                // Filler pixels must be value 15, which rawPlanes turns into 0: no ink in any of
                // the four planes.
                unsigned v = x < width ? source.index[size_t(y) * width + x] : 15;
                // Calibration pixel x carries plane bits x, so rawPlanes(v) is itself the column
                // to look at: value 11 is found at x = 1.
                ASSERT_EQ(support::pixel(peer, x, y), support::pixel(calibration, rawPlanes(v), 0))
                    << width << " " << x << "," << y;
            }
        }
        // Our importer undoes the plane order and the inversion, so its indexes are compared with
        // the source directly, again with 15 in the filler.
        Image back;
        ASSERT_EQ(support::importToImage(out, back), 0);
        for (uint32_t y = 0; y < height; ++y) {
            for (uint32_t x = 0; x < back.width; ++x) {
                ASSERT_EQ(back.index[size_t(y) * back.width + x],
                          x < width ? source.index[size_t(y) * width + x] : 15);
            }
        }
    }
}

TEST(GemExport, CoderRoundTripsRowsOfFewByteValues)
{
    // Rows drawn from a few byte values exercise every branch of the coder:
    // solid runs, pattern candidates that grow, break off and restart.
    const uint8_t alphabet[] = {0x00, 0xFF, 0x55, 0xAA, 0x55, 0x0F};
    // A fixed start value gives the same rows in each run, so a failure can be repeated.
    uint32_t seed = 12345;
    Image image;
    // 300 bytes per row exceed both the 7-bit count of a solid run and the one-byte count of a bit
    // string, so long stretches have to be split. 2,400 is also a multiple of 32, so no filler is
    // added and the images compare directly.
    image.width = 8 * 300;
    image.height = 40;
    image.index.resize(size_t(image.width) * image.height);
    image.rgb.resize(image.index.size() * 3);
    for (uint32_t y = 0; y < image.height; ++y) {
        for (uint32_t byte = 0; byte < image.width / 8; ++byte) {
            seed = seed * 1103515245u + 12345u;
            // The upper half of the state is used because the low bits of such a generator repeat
            // after a short period. The first 20 rows draw from 00, FF and 55 only, which makes
            // longer runs likely; later rows draw from all six entries, where 55 counts twice.
            uint8_t value = alphabet[(seed >> 16) % (y < 20 ? 3 : 6)];
            for (uint32_t bit = 0; bit < 8; ++bit) {
                size_t i = size_t(y) * image.width + byte * 8 + bit;
                // Bit 7 of the byte is the leftmost pixel. A set bit is index 1, white in the
                // table written below.
                image.index[i] = (value >> (7 - bit)) & 1;
                std::fill_n(&image.rgb[i * 3], 3, image.index[i] ? 255 : 0);
            }
        }
    }
    support::TempDir dir;
    ASSERT_TRUE(support::writeInterchange(dir.file("s.bmp"), image, 1, {0, 0, 0, 255, 255, 255}));
    ASSERT_EQ(support::exportImage(dir.file("s.bmp"), dir.file("s.img"), kGemRow), 0);
    Image back;
    ASSERT_EQ(support::importToImage(dir.file("s.img"), back), 0);
    EXPECT_EQ(support::compareRgb(back, image), "");
    Image peer;
    if (support::haveTool("gemtopnm")) {
        ASSERT_TRUE(support::decodeWithCommand("gemtopnm " + shellQuote(dir.file("s.img")), peer));
        EXPECT_EQ(support::compareRgb(peer, image), "");
    }
}

// Pins the exact bytes of the coder. A row of 20 white bytes is a bit string of one byte, 80 01
// 00, followed by a solid run of 19, 0x13; black gives 80 01 FF and 0x93, the same run with the
// top bit set. Three equal rows are the marker 00 00 FF with count 3 and then one coded row of 1 +
// 3 bytes.
TEST(GemExport, LayoutOfOnePlaneFiles)
{
    struct Case {
        const char* name;
        uint32_t width;
        std::vector<uint8_t> rowIndex; // one row, 0 = black; repeated `rows` times
        uint32_t rows;
        // The bytes expected after the 16-byte header, compared whole, so a stray trailing byte
        // fails too.
        std::vector<uint8_t> body;
    } cases[] = {
        {"20 bytes white", 160, std::vector<uint8_t>(160, 1), 1, {0x80, 0x01, 0x00, 0x13}},
        {"20 bytes black", 160, std::vector<uint8_t>(160, 0), 1, {0x80, 0x01, 0xFF, 0x93}},
        {"three identical rows",
         32,
         std::vector<uint8_t>(32, 1),
         3,
         {0x00, 0x00, 0xFF, 0x03, 0x80, 0x01, 0x00, 0x03}},
    };
    for (const Case& c : cases) {
        support::TempDir dir;
        Image image;
        image.width = c.width;
        image.height = c.rows;
        for (uint32_t r = 0; r < c.rows; ++r) {
            image.index.insert(image.index.end(), c.rowIndex.begin(), c.rowIndex.end());
        }
        std::string interchange = dir.file("s.bmp");
        ASSERT_TRUE(support::writeInterchange(interchange, image, 1, {0, 0, 0, 255, 255, 255}));
        std::string out = dir.file("s.img");
        ASSERT_EQ(support::exportImage(interchange, out, kGemRow), 0);
        std::vector<uint8_t> b;
        ASSERT_TRUE(support::readFileBytes(out, b));
        ASSERT_GE(b.size(), 16u) << c.name;
        // Exports write the picture size twice, in words 4 and 5 and again in words 6 and 7. The
        // case widths, 160 and 32, are multiples of 32, so padding does not alter them.
        const uint16_t words[8] = {
            1, 8, 1, 2, uint16_t(c.width), uint16_t(c.rows), uint16_t(c.width), uint16_t(c.rows)};
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(common::loadBE16(&b[2 * i]), words[i]) << c.name << " word " << i;
        }
        EXPECT_EQ(std::vector<uint8_t>(b.begin() + 16, b.end()), c.body) << c.name;
    }
}

TEST(GemExport, PaddedLineWidthAndDeepImages)
{
    support::TempDir dir;
    std::vector<uint8_t> palette;
    Image mono = support::patternIndexed(100, 4, 1, palette);
    ASSERT_TRUE(support::writeInterchange(dir.file("m.bmp"), mono, 1, palette));
    ASSERT_EQ(support::exportImage(dir.file("m.bmp"), dir.file("m.img"), kGemRow), 0);
    std::vector<uint8_t> b;
    ASSERT_TRUE(support::readFileBytes(dir.file("m.img"), b));
    // Bytes 8 and 12 hold words 4 and 6, and both must carry the padded width: 100 pixels round up
    // to 128.
    EXPECT_EQ(common::loadBE16(&b[8]), 128u);
    EXPECT_EQ(common::loadBE16(&b[12]), 128u);
    // Images of 8 and 24 bits per pixel have no GEM form here, and the export must answer 350 and
    // not reduce their colours.
    for (unsigned bits : {8u, 24u}) {
        Image deep = bits == 24 ? support::patternRgb(5, 5) : support::patternIndexed(5, 5, 8, palette);
        ASSERT_TRUE(support::writeInterchange(dir.file("d.bmp"), deep, bits, palette));
        EXPECT_EQ(support::exportImage(dir.file("d.bmp"), dir.file("d.img"), kGemRow), 350) << bits;
    }
}

// In the bodies a count with the top bit set is a run of black bytes and one without it a run of
// white; 80 n introduces n literal bytes, 00 n a pattern repeated n times, and 00 00 FF n repeats
// the next line n times. Output beyond a row is dropped and the next item starts a new row. A
// marker inside a row ends the data and that unfinished row is lost: row 1 of that case stays
// white although its first byte was ink.
TEST(GemImport, ItemsAndMalformedFiles)
{
    const std::vector<uint8_t> oneLine = {0x83, 0x03};      // 3 black bytes, 3 white bytes
    const std::vector<uint8_t> firstLineInk = {0x80 | 100}; // one full line of an 800-pixel image
    // Refused files leave both pixel lists empty, so for them the loops below check nothing beyond
    // the status.
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        uint16_t status;
        std::vector<uint32_t> column0; // pixel (0, y) for y = 0.., 1 = black
        std::vector<uint32_t> row0;    // pixel (8 * i, 0), 1 = black
    } cases[] = {
        {"solid runs", gemFile(1, 2, 48, 1, oneLine), 0, {1}, {1, 1, 1, 0, 0, 0}},
        {"replicated line", gemFile(1, 2, 16, 4, {0x00, 0x00, 0xFF, 0x03, 0x82, 0x02}), 0, {1, 1, 1, 0}, {1}},
        {"replication past the image", gemFile(1, 2, 8, 2, {0x00, 0x00, 0xFF, 0xC8, 0x81}), 0, {1, 1}, {1}},
        {"pattern run", gemFile(1, 2, 32, 1, {0x00, 0x02, 0xFF, 0x00}), 0, {1}, {1, 0, 1, 0}},
        {"pattern run past the row",
         gemFile(1, 3, 16, 2, {0x00, 0xFF, 0xFF, 0x00, 0xFF, 0x02}),
         0,
         {1, 0},
         {1, 0}},
        {"bit string past the row",
         gemFile(1, 2, 8, 2, {0x80, 0x03, 0xFF, 0xFF, 0xFF, 0x01}),
         0,
         {1, 0},
         {1}},
        {"run past the row", gemFile(1, 2, 8, 2, {0xFF, 0x81}), 0, {1, 1}, {1}},
        {"marker inside a row",
         gemFile(1, 2, 16, 3, {0x81, 0x81, 0x81, 0x00, 0x00, 0xFF, 0x02, 0x81}),
         0,
         {1, 0, 0},
         {1, 1}},
        {"marker without FF", gemFile(1, 2, 8, 2, {0x81, 0x00, 0x00, 0x00, 0x02, 0x81}), 0, {1, 0}, {1}},
        {"ends after 00", gemFile(1, 2, 8, 2, {0x81, 0x00}), 0, {1, 0}, {1}},
        // 800 x 700 is 70,000 bytes: lines a cut file never reached are
        // black, where smaller pictures keep them white.
        {"cut streamed image", gemFile(1, 2, 800, 700, firstLineInk), 0, {1, 1}, {1, 1}},
        // Found by the fuzzer: a bit string of no bytes placed from no buffer.
        {"bit string of no bytes", gemFile(1, 2, 8, 2, {0x80, 0x00, 0x81, 0x81}), 0, {1, 1}, {1}},
        {"short header", std::vector<uint8_t>(10, 0), 8, {}, {}},
        {"extended header", gemFile(1, 2, 8, 1, {0x01}, 9), 350, {}, {}},
        {"two planes", gemFile(2, 2, 8, 1, {0x01}), 350, {}, {}},
        {"eight planes", gemFile(8, 2, 8, 1, {0x01}), 350, {}, {}},
        {"pattern length 0", gemFile(1, 0, 8, 1, {0x01}), 350, {}, {}},
        {"width 0", gemFile(1, 2, 0, 1, {0x01}), 311, {}, {}},
        {"beyond the limits", gemFile(1, 2, 40000, 2, {}), 353, {}, {}},
    };
    for (const Case& c : cases) {
        uint16_t status = 0;
        Image image = importBytes(c.bytes, status);
        ASSERT_EQ(status, c.status) << c.name;
        for (size_t y = 0; y < c.column0.size(); ++y) {
            EXPECT_EQ(support::pixel(image, 0, uint32_t(y)), c.column0[y] ? 0u : 0xFFFFFFu)
                << c.name << " row " << y;
        }
        for (size_t i = 0; i < c.row0.size(); ++i) {
            // Samples the first pixel of each byte, which is enough because the runs and patterns
            // of these cases consist of whole 00 and FF bytes.
            EXPECT_EQ(support::pixel(image, uint32_t(8 * i), 0), c.row0[i] ? 0u : 0xFFFFFFu)
                << c.name << " byte " << i;
        }
    }
    // Four planes: the marker repeats the whole scan line (plane 0 ink,
    // planes 1-3 empty: interchange value 15 - 4 = 11), then one line of
    // plane 3 ink; a file that ends inside a line leaves the rest white.
    uint16_t status = 0;
    Image four = importBytes(
        gemFile(4, 2, 8, 4, {0x00, 0x00, 0xFF, 0x02, 0x81, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x81, 0x81}),
        status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(four.index[0], 11u);
    EXPECT_EQ(four.index[8], 11u);
    // The third line is 01 01 01 81, ink in plane 3 alone: raw value 8, which is interchange value
    // 7.
    EXPECT_EQ(four.index[16], 7u);
    // The data ends after the first plane of the fourth line. Its ink is kept and the three absent
    // planes count as empty, giving 11 again.
    EXPECT_EQ(four.index[24], 11u);
}
