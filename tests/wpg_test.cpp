// WordPerfect graphics: the documented byte layouts, the run-length
// encoder, round trips through our reader and ImageMagick, the corpus, and
// hostile files.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "pixfilt/codecs.h"
#include "support/support.h"

namespace {

using Bytes = std::vector<uint8_t>;
using common::Status;

// Words go low byte first, so 300 becomes 2C 01. The casts drop the higher bits, so callers split
// anything wider than 16 bits themselves.
void le16(Bytes& v, uint16_t x)
{
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}

// A record with the shortest length form that holds its data.
void record(Bytes& f, uint8_t type, const Bytes& data)
{
    f.push_back(type);
    size_t n = data.size();
    // A single length byte stops at 254 because 0xFF in that place announces a longer form.
    if (n < 0xFF) {
        f.push_back(uint8_t(n));
    } else if (n < 0x8000) {
        // The word after the marker keeps its top bit clear, which limits this form to 32767
        // bytes. A record of 300 bytes is written as FF 2C 01.
        f.push_back(0xFF);
        le16(f, uint16_t(n));
    } else {
        // Longer data takes two words, high half first, each low byte first. The top bit of the
        // first word tells this form from the one-word form: 70000 bytes (0x11170) give FF 01 80
        // 70 11.
        f.push_back(0xFF);
        le16(f, uint16_t(0x8000 | (n >> 16)));
        le16(f, uint16_t(n));
    }
    f.insert(f.end(), data.begin(), data.end());
}

// Gives the 16-byte prefix and one complete 0x0F record with six data bytes, 24 bytes in total, so
// the next record can be appended directly. The value 16 at offset 4 equals the offset of that
// first record.
Bytes fileStart()
{
    return {0xFF, 'W', 'P', 'C', 16, 0, 0, 0, 1, 0x16, 1, 0, 0, 0, 0, 0, 0x0F, 6, 1, 0, 0, 1, 0xC0, 0};
}

// Builds only the record data: the first index, the number of entries, then the triplets. The
// count is derived from the byte size, so a caller that wants data and count to disagree must
// alter the result afterwards.
Bytes colourMap(uint16_t first, const Bytes& rgb)
{
    Bytes d;
    le16(d, first);
    le16(d, uint16_t(rgb.size() / 3));
    d.insert(d.end(), rgb.begin(), rgb.end());
    return d;
}

Bytes bitmap(uint16_t w, uint16_t h, uint16_t depth, const Bytes& packets)
{
    Bytes d;
    // The casts on 75 keep the braced list to one type, without which the loop would not compile.
    // The five words take ten bytes ahead of the packets.
    for (uint16_t x : {w, h, depth, uint16_t(75), uint16_t(75)}) {
        le16(d, x);
    }
    d.insert(d.end(), packets.begin(), packets.end());
    return d;
}

// A file of an optional colour map and one bitmap, with the end record.
Bytes wpgFile(const Bytes& map, uint16_t w, uint16_t h, uint16_t depth, const Bytes& packets)
{
    Bytes f = fileStart();
    // An empty map leaves the record out altogether, which is how the cases without a map reach
    // the reader's default colours.
    if (!map.empty()) {
        record(f, 0x0E, map);
    }
    record(f, 0x0B, bitmap(w, h, depth, packets));
    f.insert(f.end(), {0x10, 0});
    return f;
}

// Returns the numeric status, where 0 means success. The header is filled only for callers that
// pass one.
uint16_t importBytes(const Bytes& file, support::Image& image, common::BitmapHeader* header = nullptr)
{
    return support::importBytesWith(pixfilt::importWpg, file, "in.wpg", image, header);
}

// Writes the image as an interchange bitmap, exports it and returns the bytes of the result. After
// a failure the result may be empty, so callers check its size before they index into it.
Bytes exportImage(const support::Image& image, unsigned bits, const Bytes& palette)
{
    support::TempDir dir;
    std::string bmp = dir.file("in.bmp"), wpg = dir.file("out.wpg");
    Bytes out;
    if (!support::writeInterchange(bmp, image, bits, palette)) {
        // The ASSERT macros need a function returning void, so the failure is recorded here and
        // the function returns by hand.
        ADD_FAILURE() << "cannot write interchange";
        return out;
    }
    Status s = pixfilt::exportWpg(bmp.c_str(), wpg.c_str(), nullptr);
    EXPECT_EQ(common::code(s), 0);
    EXPECT_TRUE(support::readFileBytes(wpg, out));
    return out;
}

// The highest bit becomes the leftmost pixel: 0x0F gives 0, 0, 0, 0, 1, 1, 1, 1. The palette is
// not set here but passed to exportImage separately.
support::Image monoRow(uint8_t bits8)
{
    support::Image image;
    image.width = 8;
    image.height = 1;
    for (int x = 0; x < 8; ++x) {
        image.index.push_back((bits8 >> (7 - x)) & 1);
    }
    return image;
}

TEST(Wpg, ExportOf8x1MonoImageHasDocumentedBytes)
{
    // The exporter writes the bitmap length in the two-word form even for 12 bytes: FF 00 80 0C
    // 00, where record() would write a single 0C. Those 12 bytes are five words and the packet 01
    // 0F, and 10 00 ends the file.
    Bytes expected = {0xFF, 'W',  'P',  'C',  16,   0,    0,    0,    1,    0x16, 1,    0,    0,    0,
                      0,    0,    0x0F, 0x06, 0x01, 0x00, 0x20, 0x00, 0x04, 0x00, 0x0E, 0x0A, 0x00, 0x00,
                      0x02, 0x00, 0,    0,    0,    0xFF, 0xFF, 0xFF, 0x0B, 0xFF, 0x00, 0x80, 0x0C, 0x00,
                      0x08, 0x00, 0x01, 0x00, 0x01, 0x00, 0x08, 0x00, 0x01, 0x00, 0x01, 0x0F, 0x10, 0x00};
    EXPECT_EQ(exportImage(monoRow(0x0F), 1, {0, 0, 0, 255, 255, 255}), expected);

    // Entry 0 white: the map lists entry 1 first and the data is inverted.
    Bytes flipped = exportImage(monoRow(0x0F), 1, {255, 255, 255, 0, 0, 0});
    ASSERT_EQ(flipped.size(), expected.size());
    // The colours start at offset 30: 16 prefix bytes, 8 for the first record, 2 for the map's
    // type and length, and 4 for its first index and count.
    EXPECT_EQ(Bytes(flipped.begin() + 30, flipped.begin() + 36), Bytes({0, 0, 0, 255, 255, 255}));
    // The last two bytes are the end record, so the third from the end is the only data byte of
    // the row.
    EXPECT_EQ(flipped[flipped.size() - 3], 0xF0);
}

TEST(Wpg, EncoderPacketsFollowTheRunRules)
{
    struct Case {
        Bytes row;
        Bytes packets;
    };
    // A set high bit marks a run of the low seven bits' count; otherwise that many literal bytes
    // follow. Three equal bytes stay literal and four become a run. A run holds at most 127, so
    // 130 splits into 127 and three literals, while 131 splits into 127 and a run of four.
    std::vector<Case> cases = {
        {{0xA, 0xB, 0xB, 0xB, 0xB}, {0x01, 0xA, 0x84, 0xB}},
        {{0xC, 0xC, 0xC, 0xD}, {0x04, 0xC, 0xC, 0xC, 0xD}},
        {Bytes(130, 7), {0xFF, 7, 0x03, 7, 7, 7}},
        {Bytes(131, 7), {0xFF, 7, 0x84, 7}},
    };
    // At 8 bits each index fills one data byte, so the packets show the row values unchanged. The
    // 256 entries cover any index a case may use.
    Bytes gray(256 * 3);
    for (int i = 0; i < 256; ++i) {
        gray[i * 3] = gray[i * 3 + 1] = gray[i * 3 + 2] = uint8_t(i);
    }
    for (const Case& c : cases) {
        support::Image image;
        image.width = uint32_t(c.row.size());
        image.height = 1;
        image.index.assign(c.row.begin(), c.row.end());
        Bytes file = exportImage(image, 8, gray);
        // Stops before the iterator arithmetic below could step outside a short or empty result.
        ASSERT_GT(file.size(), c.packets.size() + 2);
        // Takes the bytes just before the two-byte end record, where the packets finish.
        Bytes tail(file.end() - 2 - long(c.packets.size()), file.end() - 2);
        EXPECT_EQ(tail, c.packets) << "row of " << c.row.size();
    }
}

TEST(Wpg, RoundTripsThroughOurReaderAndImageMagick)
{
    bool haveMagick = support::haveTool("convert");
    // A width of 203 leaves the last byte of a row partly used at 1 bit (26 bytes) and at 4 bits
    // (102 bytes), so row padding is exercised too.
    for (unsigned bits : {1u, 4u, 8u}) {
        Bytes palette;
        support::Image source = support::patternIndexed(203, 61, bits, palette);
        support::TempDir dir;
        std::string bmp = dir.file("in.bmp"), wpg = dir.file("out.wpg");
        ASSERT_TRUE(support::writeInterchange(bmp, source, bits, palette));
        ASSERT_EQ(common::code(pixfilt::exportWpg(bmp.c_str(), wpg.c_str(), nullptr)), 0);

        support::Image ours, reference;
        // The reference is decoded from the bitmap that the exporter read, so both sides start
        // from the same input.
        ASSERT_EQ(support::decodeInterchange(bmp, reference), Status::Ok);
        Bytes file;
        ASSERT_TRUE(support::readFileBytes(wpg, file));
        ASSERT_EQ(importBytes(file, ours), 0) << bits;
        EXPECT_EQ(support::compareRgb(ours, reference), "") << bits << " bits";
        // Equal colours alone could hide a reordered palette with matching changes to the indices,
        // so the indices are compared as well.
        EXPECT_EQ(ours.index, reference.index) << bits << " bits";

        if (haveMagick) {
            support::Image magick;
            ASSERT_TRUE(support::decodeWithImageMagick(wpg, magick)) << bits;
            EXPECT_EQ(support::compareRgb(magick, reference), "") << "ImageMagick, " << bits << " bits";
        }
    }
    // The skip comes after the loop because it leaves the test at once; our own reader has been
    // checked by then.
    if (!haveMagick) {
        GTEST_SKIP() << "ImageMagick (convert) is not installed; checked our reader only";
    }
}

TEST(Wpg, ExportRefuses24BitImages)
{
    support::Image rgb = support::patternRgb(4, 4);
    support::TempDir dir;
    std::string bmp = dir.file("in.bmp"), wpg = dir.file("out.wpg");
    // The input must be written successfully first, so that the status below comes from the
    // exporter and not from a missing file.
    ASSERT_TRUE(support::writeInterchange(bmp, rgb, 24));
    EXPECT_EQ(pixfilt::exportWpg(bmp.c_str(), wpg.c_str(), nullptr), Status::Cannot24Bit);
}

// Decoding rules on hand-made files: each case gives the indices of the
// image, top row first.
TEST(Wpg, DecodesDocumentedPacketsAndMends)
{
    struct Case {
        const char* name;
        Bytes file;
        uint32_t width, height;
        Bytes index;
    };
    // With an explicit map 1-bit data is not inverted, so a set bit in the cases below reads as
    // index 1.
    Bytes bw = colourMap(0, {0, 0, 0, 255, 255, 255});
    // Four rows that each start with a set pixel, which is the byte 0x80: one literal row plus
    // three repeats.
    Bytes repeated(8 * 4, 0);
    for (int i = 0; i < 4; ++i) {
        repeated[i * 8] = 1;
    }
    // A zero count has special meanings. 00 n repeats the previous row n times, and 80 n writes n
    // bytes of 0xFF, so C8 gives 200 bytes or 1600 pixels. In the case with rows beyond the
    // height, 85 AA supplies five one-byte rows for an image of one, and the repeat after it is
    // dropped too.
    std::vector<Case> cases = {
        // Without a colour map 1-bit bytes are inverted: 0xFF reads as 0.
        {"no map inverts 1-bit", wpgFile({}, 8, 1, 1, {0x01, 0xFF}), 8, 1, Bytes(8, 0)},
        {"no map keeps 4-bit values", wpgFile({}, 2, 1, 4, {0x01, 0x3C}), 2, 1, {3, 12}},
        {"repeat 00 03 gives four rows", wpgFile(bw, 8, 4, 1, {0x01, 0x80, 0x00, 0x03}), 8, 4, repeated},
        {"fill 80 C8 gives 200 bytes", wpgFile(bw, 1600, 1, 1, {0x80, 0xC8}), 1600, 1, Bytes(1600, 1)},
        // A run past the row end continues in the next row.
        {"run continues in next row",
         wpgFile(bw, 8, 2, 1, {0x82, 0xF0}),
         8,
         2,
         {1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0}},
        // Data after the last row is ignored.
        {"rows beyond the height",
         wpgFile(bw, 8, 1, 1, {0x85, 0xAA, 0x00, 0x09}),
         8,
         1,
         {1, 0, 1, 0, 1, 0, 1, 0}},
        {"repeat before any row ignored",
         wpgFile(bw, 8, 1, 1, {0x00, 0x05, 0x01, 0x0F}),
         8,
         1,
         {0, 0, 0, 0, 1, 1, 1, 1}},
        // Missing rows read as index 0.
        {"data ends early",
         wpgFile(bw, 8, 2, 1, {0x01, 0xFF}),
         8,
         2,
         {1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        support::Image image;
        ASSERT_EQ(importBytes(c.file, image), 0) << c.name;
        EXPECT_EQ(image.width, c.width) << c.name;
        EXPECT_EQ(image.height, c.height) << c.name;
        EXPECT_EQ(image.index, c.index) << c.name;
    }
}

TEST(Wpg, ColourMapIsPlacedAtItsFirstIndexAndBounded)
{
    // Entries 3 and 4 over the default 16-colour table.
    Bytes file = wpgFile(colourMap(3, {10, 20, 30, 40, 50, 60}), 4, 1, 4, {0x02, 0x34, 0x0F});
    support::Image image;
    common::BitmapHeader h;
    ASSERT_EQ(importBytes(file, image, &h), 0);
    // The data 34 0F holds the indices 3, 4, 0 and 15. Pixels compare as 0xRRGGBB, so 10, 20, 30
    // is 0A141E.
    EXPECT_EQ(support::pixel(image, 0, 0), 0x0A141Eu);
    EXPECT_EQ(support::pixel(image, 1, 0), 0x28323Cu);
    EXPECT_EQ(support::pixel(image, 3, 0), 0xFFFFFFu); // default entry 15

    // A map of 1000 entries keeps 256 and the stream stays aligned.
    Bytes big(1000 * 3, 0x11);
    support::Image image8;
    ASSERT_EQ(importBytes(wpgFile(colourMap(0, big), 2, 1, 8, {0x02, 0x00, 0xFF}), image8), 0);
    // Pixel 1 has index 255, the last entry kept. The other 744 entries must still be skipped, or
    // the bitmap record after them would not be found.
    EXPECT_EQ(support::pixel(image8, 1, 0), 0x111111u);

    // Leftover bytes after the last whole entry are skipped.
    Bytes odd = colourMap(0, {1, 2, 3, 4, 5, 6});
    // The count word still says 2 while the record is now 11 bytes long, so the next record must
    // be located by the record length.
    odd.push_back(0x99);
    support::Image imageOdd;
    ASSERT_EQ(importBytes(wpgFile(odd, 8, 1, 1, {0x01, 0x0F}), imageOdd), 0);
    EXPECT_EQ(support::pixel(imageOdd, 7, 0), 0x040506u);
}

TEST(Wpg, LongFormAttributeRecordIsSkipped)
{
    Bytes f = fileStart();
    record(f, 0x0E, colourMap(0, {0, 0, 0, 255, 255, 255}));
    // The 300 bytes need the FF 2C 01 length. The filler equals the bitmap's type byte, so a
    // reader that ended this record too early could take filler for a bitmap.
    record(f, 0x12, Bytes(300, 0x0B));
    // No end record follows, and the import must succeed without one.
    record(f, 0x0B, bitmap(8, 1, 1, {0x01, 0x81}));
    support::Image image;
    ASSERT_EQ(importBytes(f, image), 0);
    EXPECT_EQ(image.index, Bytes({1, 0, 0, 0, 0, 0, 0, 1}));
}

TEST(Wpg, MalformedFilesGiveTheirStatus)
{
    Bytes bw = colourMap(0, {0, 0, 0, 255, 255, 255});
    Bytes text = fileStart();
    record(text, 0x0D, Bytes(10, 'a'));
    Bytes cut = wpgFile(bw, 64, 64, 1, Bytes(600, 0x01));
    // Removes the end record and 298 packet bytes, while the record still declares 610 bytes.
    cut.resize(cut.size() - 300);
    Bytes longMap = fileStart();
    // Written by hand because record() derives the length from real data. The two words FFFF and
    // 7FFF declare 0x7FFF7FFF bytes, about two billion, but only four follow.
    longMap.insert(longMap.end(), {0x0E, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 1});
    Bytes headerOnly = fileStart();
    // Ends inside the first record, after two of its six data bytes.
    headerOnly.resize(20);
    Bytes shortMap = fileStart();
    // Two bytes hold the first index but not the count word.
    record(shortMap, 0x0E, {0, 0});
    struct Case {
        const char* name;
        Bytes file;
        Status status;
    };
    std::vector<Case> cases = {
        {"depth 2", wpgFile(bw, 8, 1, 2, {0x01, 0}), Status::UnsupportedFormat},
        {"depth 16", wpgFile(bw, 8, 1, 16, {0x01, 0}), Status::UnsupportedFormat},
        {"depth 65535", wpgFile(bw, 8, 1, 0xFFFF, {0x01, 0}), Status::UnsupportedFormat},
        {"text record first", text, Status::UnsupportedFormat},
        {"zero width", wpgFile(bw, 0, 4, 1, {0x01, 0}), Status::CorruptedDataFile},
        {"zero height", wpgFile(bw, 8, 0, 1, {0x01, 0}), Status::CorruptedDataFile},
        {"too wide", wpgFile(bw, 40000, 1, 1, {0x01, 0}), Status::FileTooBig},
        {"bitmap record past the file", cut, Status::InputReadError},
        {"colour map past the file", longMap, Status::InputReadError},
        {"colour map shorter than its words", shortMap, Status::CorruptedDataFile},
        {"header only", headerOnly, Status::InputReadError},
        {"empty", Bytes{}, Status::InputReadError},
    };
    // EXPECT lets the remaining cases run after a mismatch, and the name tells which one failed.
    for (const Case& c : cases) {
        support::Image image;
        EXPECT_EQ(importBytes(c.file, image), common::code(c.status)) << c.name;
    }
}

// Corpus: every sample either matches its reference or is refused.
TEST(Wpg, CorpusMatchesReferences)
{
    if (support::corpusDir().empty()) {
        GTEST_SKIP() << "no corpus";
    }
    auto rows = support::manifestRows("wpg");
    // An empty manifest would let the loop pass without checking anything.
    ASSERT_FALSE(rows.empty());
    for (const auto& row : rows) {
        support::Image image;
        Bytes file;
        ASSERT_TRUE(support::readFileBytes(support::corpusDir() + "/" + row.path, file)) << row.path;
        uint16_t status = importBytes(file, image);
        // A sample counts as refused through its kind or through a phrase in its notes, so
        // rewording that note in the manifest changes what is expected here.
        bool rejected =
            row.kind == "corrupt" || row.notes.find("expected to be rejected") != std::string::npos;
        if (rejected) {
            // bad_textfirst and bad_depth2 are refused by rule; bad_trunc is
            // cut inside its bitmap record; the WPG2 sample is no level-1 file.
            EXPECT_NE(status, 0) << row.path;
            continue;
        }
        ASSERT_EQ(status, 0) << row.path;
        std::string indexPng = support::referenceIndexPng(row);
        if (!indexPng.empty()) {
            support::Image ref;
            ASSERT_TRUE(support::readPng(indexPng, ref)) << indexPng;
            EXPECT_EQ(image.index, ref.index) << row.path;
        }
        std::string png = support::referencePng(row);
        // These rows leave before the colour comparison, but their status and any index reference
        // have been checked by now.
        if (png.empty() || row.notes.find("built-in table") != std::string::npos) {
            continue;
        }
        support::Image ref;
        ASSERT_TRUE(support::readPng(png, ref)) << png;
        // The depth test limits the inversion to 1-bit images; samples of other depths without a
        // map are compared as they are.
        if (row.path.find("nocmap") != std::string::npos && image.bitsPerPixel == 1) {
            // Without a colour map our reader takes a set bit as black; the
            // reference's decoders took it as white.
            for (auto& v : ref.rgb) {
                v = uint8_t(255 - v);
            }
        }
        EXPECT_EQ(support::compareRgb(image, ref), "") << row.path;
    }
}

} // namespace

namespace {

TEST(Wpg, DispatchersRouteWpgBothWays)
{
    Bytes palette;
    support::Image source = support::patternIndexed(37, 19, 4, palette);
    support::TempDir dir;
    std::string bmp = dir.file("in.bmp"), wpg = dir.file("picture.wpg");
    ASSERT_TRUE(support::writeInterchange(bmp, source, 4, palette));
    // This is the support function that takes paths and an export row, not the helper above that
    // returns bytes. The import below gets only the path, so the format has to be recognised
    // without a row number.
    ASSERT_EQ(support::exportImage(bmp, wpg, 8), 0); // export row 8: "WPG"
    support::Image back, reference;
    ASSERT_EQ(support::importToImage(wpg, back), 0);
    ASSERT_EQ(support::decodeInterchange(bmp, reference), Status::Ok);
    EXPECT_EQ(support::compareRgb(back, reference), "");
}

} // namespace
