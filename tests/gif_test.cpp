// GIF: the export's header, tables and code stream, the LZW decoder's edge
// cases on hand-made files, cross-checks with netpbm, ImageMagick and
// Pillow in both directions, the corpus, and hostile files.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/bytes.h"
#include "common/palette.h"
#include "pixfilt/codecs.h"
#include "support/support.h"

namespace {

using Bytes = std::vector<uint8_t>;
using common::Status;
using support::Image;

// Returns the numeric status, so callers compare it with 0 or with common::code of a Status.
// `header` is passed on for tests that check the depth and may be left null.
uint16_t importFile(const std::string& path, Image& image, common::BitmapHeader* header = nullptr)
{
    return support::importWith(pixfilt::importGif, path, image, header);
}

// The same import for a file built in memory, used by the tests on hand-made files.
uint16_t importBytes(const Bytes& file, Image& image, common::BitmapHeader* header = nullptr)
{
    return support::importBytesWith(pixfilt::importGif, file, "in.gif", image, header);
}

// Returns void because the ASSERT macros leave the function with a plain return. A failure
// therefore ends this helper but not the calling test, which goes on to its own checks of the
// file.
void exportTo(const Image& image, unsigned bits, const Bytes& palette, const std::string& gif)
{
    support::TempDir dir;
    std::string bmp = dir.file("in.bmp");
    ASSERT_TRUE(support::writeInterchange(bmp, image, bits, palette));
    ASSERT_EQ(pixfilt::exportGif(bmp.c_str(), gif.c_str(), nullptr), Status::Ok);
}

// Writes a binary PPM: with a maximum of 255 each sample is one byte, so the RGB data can follow
// the text header unchanged.
bool writePpm(const std::string& path, const Image& image)
{
    std::string head = "P6\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n255\n";
    Bytes bytes(head.begin(), head.end());
    bytes.insert(bytes.end(), image.rgb.begin(), image.rgb.end());
    return support::writeFileBytes(path, bytes);
}

// An image of exactly `colours` distinct colours from `palette` (RGB).
Image imageOf(uint32_t width, uint32_t height, unsigned colours, const Bytes& palette)
{
    // Receives the pattern's own colours, which are not used; the image is recoloured from
    // `palette` below.
    Bytes base;
    Image image = support::patternIndexed(width, height, 8, base);
    for (size_t i = 0; i < image.index.size(); ++i) {
        // Folds the 8-bit pattern into 0 to colours - 1, so with two colours 5 becomes 1.
        // `palette` needs at least `colours` entries, since the copy below reads three bytes at v
        // * 3.
        unsigned v = image.index[i] % colours;
        image.index[i] = uint8_t(v);
        std::copy(palette.begin() + v * 3, palette.begin() + v * 3 + 3, image.rgb.begin() + long(i) * 3);
    }
    return image;
}

// Calls the pattern generator for a single pixel just to get its 8-bit colour table, then lets
// imageOf draw with the first `colours` entries of it.
Image patternOf(uint32_t width, uint32_t height, unsigned colours)
{
    Bytes palette;
    (void)support::patternIndexed(1, 1, 8, palette);
    // Two-colour files are imported as black and white, so these two entries are chosen to survive
    // an import unchanged.
    if (colours == 2) {
        palette = {0, 0, 0, 255, 255, 255};
    }
    return imageOf(width, height, colours, palette);
}

// Pseudo-random pixels: few repeats, so the string table fills quickly.
Image noise(uint32_t width, uint32_t height, unsigned bits, Bytes& palette)
{
    // This call sets the size and fills `palette` for the depth; the pixels it draws are all
    // replaced in the loop.
    Image image = support::patternIndexed(width, height, bits, palette);
    uint32_t state = 12345;
    for (size_t i = 0; i < image.index.size(); ++i) {
        state = state * 1103515245u + 12345u;
        // The mask keeps the value inside the table of this depth, 0 to 15 for 4 bits. It is
        // applied to the upper half of the state, whose bits repeat less soon than the low ones.
        unsigned v = (state >> 16) & ((1u << bits) - 1);
        image.index[i] = uint8_t(v);
        std::copy(palette.begin() + v * 3, palette.begin() + v * 3 + 3, image.rgb.begin() + long(i) * 3);
    }
    return image;
}

// The black-and-white picture of a two-colour image: the lighter colour
// white, the darker black.
Image blackAndWhite(const Image& image)
{
    // The distinct colours decide which one becomes white, so the image needs at least one pixel.
    // An image of a single colour comes out all white, because that colour is then the lightest.
    std::set<uint32_t> colours;
    for (uint32_t y = 0; y < image.height; ++y) {
        for (uint32_t x = 0; x < image.width; ++x) {
            colours.insert(support::pixel(image, x, y));
        }
    }
    auto lum = [](uint32_t c) { return common::luminance(uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)); };
    uint32_t lightest = *std::max_element(colours.begin(), colours.end(),
                                          [&](uint32_t a, uint32_t b) { return lum(a) < lum(b); });
    // The copy keeps size and indexes; only the RGB data is rewritten, so the result is meant for
    // colour comparisons.
    Image out = image;
    for (size_t i = 0; i < image.rgb.size() / 3; ++i) {
        uint32_t c = uint32_t(image.rgb[i * 3]) << 16 | image.rgb[i * 3 + 1] << 8 | image.rgb[i * 3 + 2];
        std::fill(out.rgb.begin() + long(i) * 3, out.rgb.begin() + long(i) * 3 + 3, c == lightest ? 255 : 0);
    }
    return out;
}

// ---- hand-made files ---------------------------------------------------------

// Packs (code, bits) pairs least significant bit first into sub-blocks of
// at most `blockSize` bytes, ended by a zero count.
Bytes codeData(const std::vector<std::pair<unsigned, unsigned>>& codes, size_t blockSize = 255)
{
    Bytes packed;
    uint32_t acc = 0;
    unsigned n = 0;
    for (auto [code, bits] : codes) {
        // Fewer than 8 bits are left over from the previous round, so a code of GIF width, at most
        // 12 bits, fits in the 32-bit accumulator. The codes 4, 1, 6, 5 of 3 bits each pack into
        // the bytes 8C 0B.
        acc |= code << n;
        n += bits;
        while (n >= 8) {
            packed.push_back(uint8_t(acc));
            acc >>= 8;
            n -= 8;
        }
    }
    // The last partial byte goes out with zeros in its unused high bits.
    if (n > 0) {
        packed.push_back(uint8_t(acc));
    }
    Bytes out;
    // blockSize must be 1 to 255: the length is stored in one byte, and a size of 0 would never
    // advance. The bytes 8C 0B come out as 02 8C 0B with the ending 00 after them.
    for (size_t i = 0; i < packed.size(); i += blockSize) {
        size_t len = std::min(blockSize, packed.size() - i);
        out.push_back(uint8_t(len));
        out.insert(out.end(), packed.begin() + long(i), packed.begin() + long(i + len));
    }
    out.push_back(0);
    return out;
}

// Describes a single-image GIF for gifFile. The defaults give a 1 x 1 picture without tables or
// code data, so a test sets just what its case is about.
struct GifLayout {
    uint16_t width = 1;
    uint16_t height = 1;
    Bytes global; // RGB triples, 2^k of them; empty: no global table
    Bytes local;
    bool interlaced = false;
    Bytes beforeImage; // extension blocks
    // Written to the file unchecked, which lets tests store values out of range. Codes in `data`
    // must be packed to match: they start one bit wider than this, 3 bits for the default of 2.
    uint8_t minCodeSize = 2;
    Bytes data; // from codeData
    const char* signature = "GIF89a";
};

// Finds the smallest k for which 2^(k+1) entries of three bytes hold the table, the form in which
// GIF stores table sizes. A table of 12 bytes, four colours, gives 1, and one of 48 bytes gives 3.
uint8_t sizeBits(const Bytes& table)
{
    uint8_t k = 0;
    while ((2u << k) * 3 < table.size()) {
        ++k;
    }
    return k;
}

// Writes the blocks in file order: signature, screen, global table, extensions, image descriptor,
// local table, code data and trailer. Screen and image get the same size, and table lengths are
// not padded, so a table must really have 2^k entries.
Bytes gifFile(const GifLayout& s)
{
    Bytes f(s.signature, s.signature + 6);
    auto le16 = [&](uint16_t v) {
        f.push_back(uint8_t(v));
        f.push_back(uint8_t(v >> 8));
    };
    le16(s.width);
    le16(s.height);
    // The top bit announces a global table and the low three bits give its size; a table of four
    // colours makes this byte F1. Without a table the whole byte is 0, and a reader must not look
    // for one.
    f.push_back(s.global.empty() ? 0 : uint8_t(0x80 | 0x70 | sizeBits(s.global)));
    f.push_back(0);
    f.push_back(0);
    f.insert(f.end(), s.global.begin(), s.global.end());
    f.insert(f.end(), s.beforeImage.begin(), s.beforeImage.end());
    f.push_back(0x2C);
    // The image starts at the left and top edge of the screen.
    le16(0);
    le16(0);
    le16(s.width);
    le16(s.height);
    // 0x80 announces a local table with its size in the low bits, and 0x40 marks interlaced rows.
    // The two are independent of each other.
    f.push_back(uint8_t((s.local.empty() ? 0 : 0x80 | sizeBits(s.local)) | (s.interlaced ? 0x40 : 0)));
    f.insert(f.end(), s.local.begin(), s.local.end());
    f.push_back(s.minCodeSize);
    // The data already ends with the zero count from codeData, so the trailer can follow at once.
    f.insert(f.end(), s.data.begin(), s.data.end());
    f.push_back(0x3B);
    return f;
}

// Four colours, because a table of two would make the import 1-bit and fold the indexes that the
// decoder tests compare.
const Bytes kFour = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};

// With a minimum code size of 2 the roots are 0 to 3, clear is 4, end is 5 and the first free slot
// is 6; codes begin at 3 bits. In the growth case, code 1 fills slot 6 with "0 1" and code 2 fills
// slot 7, so the 6 that follows is read with 4 bits and yields 0, 1.
TEST(Gif, LzwDecoderEdgeCases)
{
    struct Case {
        const char* name;
        uint16_t width, height;
        std::vector<std::pair<unsigned, unsigned>> codes; // minimum code size 2
        Bytes indices;
    };
    std::vector<Case> cases = {
        // A code equal to the next free slot repeats the previous string
        // and its first pixel.
        {"next free slot", 3, 1, {{4, 3}, {1, 3}, {6, 3}, {5, 3}}, {1, 1, 1}},
        // Slot 7 fills the 3-bit table: the next code is read with 4 bits.
        {"code size growth", 5, 1, {{4, 3}, {0, 3}, {1, 3}, {2, 3}, {6, 4}, {5, 4}}, {0, 1, 2, 0, 1}},
        // A clear code in the middle resets the table and the code size.
        {"clear in the middle",
         5,
         1,
         {{4, 3}, {1, 3}, {2, 3}, {3, 3}, {4, 4}, {3, 3}, {3, 3}, {5, 3}},
         {1, 2, 3, 3, 3}},
        // Without a leading clear code the first code is a root.
        {"no leading clear", 2, 1, {{2, 3}, {1, 3}, {5, 3}}, {2, 1}},
        // The first code after a clear beyond the table is taken as 0.
        {"root beyond the table", 2, 1, {{4, 3}, {7, 3}, {1, 3}, {5, 3}}, {0, 1}},
        // The end code leaves later rows zero, the partial row kept.
        {"early end code", 2, 2, {{4, 3}, {3, 3}, {5, 3}}, {3, 0, 0, 0}},
        // Data that ends without an end code.
        {"no end code", 2, 1, {{4, 3}, {1, 3}, {2, 3}}, {1, 2}},
        // Pixels beyond the image are not stored.
        {"extra pixels", 2, 1, {{4, 3}, {1, 3}, {2, 3}, {3, 3}, {1, 3}, {5, 3}}, {1, 2}},
    };
    for (const Case& c : cases) {
        GifLayout layout;
        layout.width = c.width;
        layout.height = c.height;
        layout.global = kFour;
        layout.data = codeData(c.codes);
        Image image;
        ASSERT_EQ(importBytes(gifFile(layout), image), 0) << c.name;
        // Compares the whole index vector, so both the pixel values and their number must match,
        // including the zeros that follow an early end code.
        EXPECT_EQ(image.index, c.indices) << c.name;
    }
}

TEST(Gif, InterlacedRowsOfSmallImagesLandInDisplayOrder)
{
    // One pixel per row, coded in the order of the passes; pixel value r
    // belongs to image row r.
    for (uint16_t height = 1; height <= 9; ++height) {
        std::vector<unsigned> order;
        // The four GIF passes: each begins at row start[p] and advances by step[p]. For height 5
        // the stored order is 0, 4, 2, 1, 3.
        const unsigned start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
        for (unsigned p = 0; p < 4; ++p) {
            // A pass that starts below the image contributes nothing: at height 1 only the first
            // pass has a row. Height 9 is the first at which pass one has a second row, 8.
            for (unsigned r = start[p]; r < height; r += step[p]) {
                order.push_back(r);
            }
        }
        std::vector<std::pair<unsigned, unsigned>> codes;
        for (unsigned r : order) {
            codes.push_back({16, 5}); // clear before each row keeps codes at 5 bits
            codes.push_back({r, 5});
        }
        // 17 is the end code for a minimum code size of 4, one above the clear code 16.
        codes.push_back({17, 5});
        GifLayout layout;
        layout.height = height;
        // All 16 entries are black, since the test looks at indexes and not at colours. The table
        // is there so that pixel values up to 8 have entries.
        layout.global.assign(16 * 3, 0);
        layout.minCodeSize = 4;
        layout.interlaced = true;
        layout.data = codeData(codes);
        Image image;
        ASSERT_EQ(importBytes(gifFile(layout), image), 0) << height;
        for (uint16_t r = 0; r < height; ++r) {
            // The image is one pixel wide, so index r is row r, and a row put in the wrong place
            // shows up as a wrong value.
            EXPECT_EQ(image.index[r], r) << "height " << height << " row " << r;
        }
    }
}

// Checks which table supplies the colour and which depth the import picks. Two-colour tables give
// 1 bit, with the lighter colour shown white; larger ones depend on the minimum code size too, so
// the same 16 colours give 4 bits at size 4 and 8 bits at size 8.
TEST(Gif, ColourTablesAndDepths)
{
    const Bytes whiteBlack = {255, 255, 255, 0, 0, 0};
    const Bytes redBlue = {255, 0, 0, 0, 0, 255};
    Bytes sixteen(16 * 3), big(256 * 3);
    // The first byte differs from entry to entry within each table, so a lookup of the wrong entry
    // cannot give the expected colour. The larger table wraps modulo 256; the smaller one peaks at
    // 237.
    for (size_t i = 0; i < big.size(); ++i) {
        big[i] = uint8_t(i * 7 + 1);
        if (i < sixteen.size()) {
            sixteen[i] = uint8_t(i * 5 + 2);
        }
    }
    // Packs an entry as 0xRRGGBB, the form support::pixel is compared with. Entry 9 of the
    // 16-colour table holds 137, 142, 147 and gives 0x898E93.
    auto rgbOf = [](const Bytes& t, unsigned v) {
        return uint32_t(t[v * 3]) << 16 | t[v * 3 + 1] << 8 | t[v * 3 + 2];
    };
    struct Case {
        const char* name;
        Bytes global, local;
        uint8_t minCodeSize;
        unsigned value; // the one pixel's code
        // The bits per pixel expected in the imported header.
        unsigned bits;
        uint32_t rgb;
    };
    std::vector<Case> cases = {
        {"white, black: the picture keeps its look", whiteBlack, {}, 2, 0, 1, 0xFFFFFF},
        {"white, black: value 1 black", whiteBlack, {}, 2, 1, 1, 0x000000},
        {"red, blue: red is lighter and shows white", redBlue, {}, 2, 0, 1, 0xFFFFFF},
        {"black, white stays", {0, 0, 0, 255, 255, 255}, {}, 2, 1, 1, 0xFFFFFF},
        // Two colours coded with 2-bit codes: any nonzero value sets the bit.
        {"two colours, value 2 sets the bit", {0, 0, 0, 255, 255, 255}, {}, 2, 2, 1, 0xFFFFFF},
        {"two colours, value 3 sets the bit", {0, 0, 0, 255, 255, 255}, {}, 2, 3, 1, 0xFFFFFF},
        {"white, black: value 2 is black", whiteBlack, {}, 2, 2, 1, 0x000000},
        {"local table overrides global", whiteBlack, sixteen, 4, 9, 4, rgbOf(sixteen, 9)},
        {"local table larger than global", kFour, big, 8, 200, 8, rgbOf(big, 200)},
        {"code size 8 over 16 colours", sixteen, {}, 8, 15, 8, rgbOf(sixteen, 15)},
        {"16 colours, value beyond the table", sixteen, {}, 8, 40, 8, 0x000000},
        {"no table: default 16 colours", {}, {}, 2, 3, 4, 0x808000},
        {"no table: default 256 colours", {}, {}, 8, 255, 8, 0xFFFFFF},
        {"code size 9 masks to 8 bits", big, {}, 9, 300, 8, rgbOf(big, 300 & 0xFF)},
    };
    for (const Case& c : cases) {
        GifLayout layout;
        layout.global = c.global;
        layout.local = c.local;
        layout.minCodeSize = c.minCodeSize;
        // The stream is clear, the one value and end, each one bit wider than the minimum code
        // size. For size 9 that means 10-bit codes with clear 512, which leaves room for the value
        // 300; its low 8 bits select entry 44.
        unsigned clear = 1u << c.minCodeSize, size = c.minCodeSize + 1u;
        layout.data = codeData({{clear, size}, {c.value, size}, {clear + 1, size}});
        Image image;
        common::BitmapHeader h;
        ASSERT_EQ(importBytes(gifFile(layout), image, &h), 0) << c.name;
        EXPECT_EQ(h.bitsPerPixel, c.bits) << c.name;
        EXPECT_EQ(support::pixel(image, 0, 0), c.rgb) << c.name;
    }
}

TEST(Gif, MalformedFilesAnswerTheirStatus)
{
    GifLayout good;
    // A 2 x 1 picture over four colours. Each case below changes it in one respect, so the status
    // can be put down to that change.
    good.width = 2;
    good.global = kFour;
    good.data = codeData({{4, 3}, {1, 3}, {2, 3}, {5, 3}});
    // The cut cases rely on this layout: the signature and screen end at byte 13, the 12-byte
    // table at 25 and the descriptor at 35, where the minimum code size stands. A change to `good`
    // that moves these offsets moves the cuts as well.
    Bytes valid = gifFile(good);
    // Applies a change to a copy of `good`, so the cases do not affect one another.
    auto layout = [&](auto change) {
        GifLayout s = good;
        change(s);
        return gifFile(s);
    };
    // An extension is 0x21, a label, counted sub-blocks and a zero count: here one block of three
    // bytes.
    Bytes comment = {0x21, 0xFE, 3, 'a', 'b', 'c', 0};
    Bytes graphicControl = {0x21, 0xF9, 4, 0, 0, 0, 0, 0};
    struct Case {
        const char* name;
        Bytes file;
        // Files that end early give one of two answers: a cut in the screen, the table, an
        // extension or the descriptor is EndOfFile, while a file of 3 bytes and a cut before the
        // code size are InputReadError.
        Status status;
    };
    std::vector<Case> cases = {
        {"valid", valid, Status::Ok},
        {"lower-case signature",
         [&] {
             Bytes f = valid;
             std::copy_n("gif89a", 6, f.begin());
             return f;
         }(),
         Status::Ok},
        {"GIF87a with 89a extensions", layout([&](GifLayout& s) {
             s.signature = "GIF87a";
             s.beforeImage = graphicControl;
         }),
         Status::Ok},
        {"extensions before the image", layout([&](GifLayout& s) {
             s.beforeImage = comment;
             s.beforeImage.insert(s.beforeImage.end(), graphicControl.begin(), graphicControl.end());
         }),
         Status::Ok},
        {"stray bytes before the image", layout([](GifLayout& s) {
             // The 3B among these bytes is the trailer code, yet the import must still find the
             // image after it: the search for an image goes on past bytes it does not know.
             s.beforeImage = {0x00, 0x3B, 0x77};
         }),
         Status::Ok},
        {"code sub-blocks of one byte", layout([](GifLayout& s) {
             // One byte per sub-block makes codes cross block borders: the third code takes bits 6
             // to 8 and so lies in two blocks.
             s.data = codeData({{4, 3}, {1, 3}, {2, 3}, {5, 3}}, 1);
         }),
         Status::Ok},
        {"missing trailer", Bytes(valid.begin(), valid.end() - 1), Status::Ok},
        {"signature GIF88a",
         [&] {
             Bytes f = valid;
             // Byte 4 is the version digit, so the file reads GIF88a, which must be refused even
             // though the rest is intact.
             f[4] = '8';
             return f;
         }(),
         Status::NotGif},
        {"file of 3 bytes", Bytes(valid.begin(), valid.begin() + 3), Status::InputReadError},
        {"screen cut short", Bytes(valid.begin(), valid.begin() + 10), Status::EndOfFile},
        {"global table cut short", Bytes(valid.begin(), valid.begin() + 20), Status::EndOfFile},
        {"only a trailer",
         [&] {
             // Keeps the header and the table but no image. The trailer does not end the search
             // successfully; the data runs out and the answer is EndOfFile.
             Bytes f(valid.begin(), valid.begin() + 25);
             f.push_back(0x3B);
             return f;
         }(),
         Status::EndOfFile},
        {"ends inside an extension",
         [&] {
             Bytes f(valid.begin(), valid.begin() + 25);
             f.insert(f.end(), {0x21, 0xFE, 5, 'a'});
             return f;
         }(),
         Status::EndOfFile},
        {"ends inside the descriptor", Bytes(valid.begin(), valid.begin() + 30), Status::EndOfFile},
        {"ends before the code size", Bytes(valid.begin(), valid.begin() + 35), Status::InputReadError},
        {"code beyond the next free slot", layout([](GifLayout& s) {
             // After clear and 1 the next free slot is 6. A 6 would still be decodable as the
             // previous string plus its first pixel, but 7 refers to nothing.
             s.data = codeData({{4, 3}, {1, 3}, {7, 3}, {5, 3}});
         }),
         Status::CorruptedDataFile},
        {"minimum code size 1", layout([](GifLayout& s) { s.minCodeSize = 1; }), Status::UnsupportedFormat},
        {"minimum code size 10", layout([](GifLayout& s) { s.minCodeSize = 10; }), Status::UnsupportedFormat},
        {"minimum code size 12", layout([](GifLayout& s) { s.minCodeSize = 12; }), Status::UnsupportedFormat},
        {"width 0", layout([](GifLayout& s) { s.width = 0; }), Status::UnsupportedFormat},
        {"height 0", layout([](GifLayout& s) { s.height = 0; }), Status::UnsupportedFormat},
        {"width 65535", layout([](GifLayout& s) { s.width = 65535; }), Status::UnsupportedFormat},
    };
    for (const Case& c : cases) {
        Image image;
        EXPECT_EQ(importBytes(c.file, image), common::code(c.status)) << c.name;
    }
}

// ---- the writer ------------------------------------------------------------------

// An 8-bit interchange file whose colours-used field holds `colours`.
bool writeEightBitWithColours(const std::string& path, const Image& image, unsigned colours,
                              const Bytes& palette)
{
    // Rows are padded to a multiple of four bytes: a width of 9 takes 12.
    uint32_t stride = (image.width + 3) & ~3u;
    // The pixels follow directly after the shortened table, so the offset depends on the colour
    // count: 54 header bytes plus 4 * 32 gives 182 for 32 colours.
    uint32_t offset = 54 + 4 * colours, size = offset + stride * image.height;
    Bytes f(size, 0);
    f[0] = 'B';
    f[1] = 'M';
    common::storeLE32(&f[2], size);
    common::storeLE32(&f[10], offset);
    common::storeLE32(&f[14], 40);
    common::storeLE32(&f[18], image.width);
    common::storeLE32(&f[22], image.height);
    common::storeLE16(&f[26], 1);
    common::storeLE16(&f[28], 8);
    common::storeLE32(&f[34], stride * image.height);
    // The field this helper exists for: it tells the exporter how many table entries are really
    // there.
    common::storeLE32(&f[46], colours);
    for (unsigned i = 0; i < colours; ++i) {
        // Table entries are stored as blue, green, red and a fourth byte that stays 0, the reverse
        // of the RGB order in `palette`.
        f[54 + i * 4] = palette[i * 3 + 2];
        f[55 + i * 4] = palette[i * 3 + 1];
        f[56 + i * 4] = palette[i * 3];
    }
    for (uint32_t y = 0; y < image.height; ++y) {
        // Rows are stored from the bottom up, so image row 0 goes to the end of the pixel data.
        // The padding bytes keep the zeros from the initial fill.
        std::copy_n(image.index.begin() + long(y) * image.width, image.width,
                    f.begin() + long(offset + (image.height - 1 - y) * stride));
    }
    return support::writeFileBytes(path, f);
}

// The table size follows the depth unless an 8-bit file states 32, 64 or 128 colours, which give
// tables of 5, 6 and 7 bits. 200 and 16 colours both keep the full 256 entries. The minimum code
// size stays with the depth, except that 1-bit images use 2, the smallest that GIF allows.
TEST(Gif, ExportHeaderAndTableSizeFollowTheColours)
{
    struct Case {
        unsigned bits, colours; // colours 0: by the depth
        unsigned tableBits, minCodeSize;
    };
    for (Case c : {Case{1, 0, 1, 2}, Case{4, 0, 4, 4}, Case{8, 0, 8, 8}, Case{8, 32, 5, 8}, Case{8, 64, 6, 8},
                   Case{8, 128, 7, 8}, Case{8, 200, 8, 8}, Case{8, 16, 8, 8}}) {
        Bytes palette;
        Image image = support::patternIndexed(9, 3, c.bits, palette);
        support::TempDir dir;
        std::string bmp = dir.file("in.bmp"), gif = dir.file("out.gif");
        if (c.colours != 0) {
            // Brings the indexes into the shortened table, so that no pixel refers to an entry the
            // file does not have.
            for (uint8_t& v : image.index) {
                v = uint8_t(v % c.colours);
            }
            ASSERT_TRUE(writeEightBitWithColours(bmp, image, c.colours, palette));
        } else {
            ASSERT_TRUE(support::writeInterchange(bmp, image, c.bits, palette));
        }
        ASSERT_EQ(pixfilt::exportGif(bmp.c_str(), gif.c_str(), nullptr), Status::Ok);
        Bytes f;
        ASSERT_TRUE(support::readFileBytes(gif, f));
        std::string where = std::to_string(c.bits) + " bits, " + std::to_string(c.colours) + " colours";
        unsigned entries = 1u << c.tableBits;
        // Covers the 13 header bytes, the table, the 10-byte descriptor and the minimum code size,
        // all of which are indexed below without further checks.
        ASSERT_GT(f.size(), 13 + entries * 3 + 11) << where;
        EXPECT_EQ(std::string(f.begin(), f.begin() + 6), "GIF87a");
        EXPECT_EQ(f[6] | f[7] << 8, 9);
        EXPECT_EQ(f[8] | f[9] << 8, 3);
        // The size appears twice, as colour resolution in bits 4 to 6 and as table size in bits 0
        // to 2, each one less than the bit count. 8 bits give F7 and 5 bits give C4.
        EXPECT_EQ(f[10], 0x80 | (c.tableBits - 1) << 4 | (c.tableBits - 1)) << where;
        // Entries past the stated colours must be black: with 200 colours, entries 200 to 255 are
        // three zero bytes each.
        unsigned present = c.colours != 0 ? c.colours : entries;
        for (unsigned i = 0; i < entries; ++i) {
            Bytes expected =
                i < present ? Bytes(palette.begin() + i * 3, palette.begin() + i * 3 + 3) : Bytes(3, 0);
            ASSERT_EQ(Bytes(f.begin() + 13 + i * 3, f.begin() + 16 + i * 3), expected)
                << where << " entry " << i;
        }
        // The descriptor must follow the table at once, with no extension between them. Its last
        // byte is 0: no local table and no interlacing.
        size_t d = 13 + entries * 3;
        EXPECT_EQ(Bytes(f.begin() + long(d), f.begin() + long(d) + 10),
                  Bytes({0x2C, 0, 0, 0, 0, 9, 0, 3, 0, 0}));
        EXPECT_EQ(f[d + 10], c.minCodeSize) << where;
        EXPECT_EQ(f.back(), 0x3B);
    }
}

// Follows the code stream of a file we wrote (a single image after a
// global table): the code size as the decoder tracks it, the clear codes
// and the sub-block lengths.
struct CodeStreamShape {
    unsigned clears = 0;
    // Clears that were read while codes were 12 bits wide, the widest GIF has.
    unsigned clearsAt12Bits = 0;
    unsigned maxCodeSize = 0;
    // The lengths of the sub-blocks in file order, without the zero count that ends them.
    std::vector<size_t> blocks;
    // Set only when the end code is read; a stream that runs out of bits leaves it false.
    bool ended = false;
};

// Joins the sub-blocks into one bit stream and then steps through the codes. It does not rebuild
// any strings: the number of the next free slot is enough to know when the code size grows.
CodeStreamShape walkCodes(const Bytes& f)
{
    CodeStreamShape shape;
    // Skips the screen, the global table and the 10-byte descriptor. For 256 colours this is 13 +
    // 768 + 10 = 791, the position of the minimum code size.
    size_t pos = 13 + (3u << ((f[10] & 7) + 1)) + 10;
    unsigned minCodeSize = f[pos++];
    Bytes data;
    while (pos < f.size() && f[pos] != 0) {
        shape.blocks.push_back(f[pos]);
        data.insert(data.end(), f.begin() + long(pos) + 1, f.begin() + long(pos) + 1 + f[pos]);
        pos += 1 + f[pos];
    }
    unsigned clear = 1u << minCodeSize, size = minCodeSize + 1, next = clear + 2;
    bool afterClear = true;
    uint64_t bit = 0;
    // A remainder shorter than one code is padding or a cut stream, and the walk ends there.
    while (bit + size <= data.size() * 8) {
        unsigned code = 0;
        for (unsigned k = 0; k < size; ++k, ++bit) {
            code |= unsigned((data[bit / 8] >> (bit % 8)) & 1) << k;
        }
        shape.maxCodeSize = std::max(shape.maxCodeSize, size);
        if (code == clear) {
            ++shape.clears;
            // Must come before the size is reset, since it records the width with which this clear
            // code was read.
            shape.clearsAt12Bits += size == 12;
            size = minCodeSize + 1;
            next = clear + 2;
            afterClear = true;
            continue;
        }
        if (code == clear + 1) {
            shape.ended = true;
            break;
        }
        // The first code after a clear adds no slot; each later one adds one until 4,096 are in
        // use. The order of the tests matters because ++next may run only when a slot is really
        // added. With 8-bit roots `next` starts at 258, and the code size becomes 10 when it
        // reaches 512.
        if (!afterClear && next < 4096 && ++next == (1u << size) && size < 12) {
            ++size;
        }
        afterClear = false;
    }
    return shape;
}

TEST(Gif, LongRunOfOneColourClearsOnceTheTableIsFull)
{
    // One colour: code k covers k + 1 pixels, so 2,720 x 2,720 pixels need
    // more codes than the table holds.
    Bytes palette;
    // With 8-bit roots the slots 258 to 4095 are free, 3,838 of them. The first 3,839 codes
    // therefore fill the table and cover 3,839 * 3,840 / 2 = 7,370,880 pixels, while the image has
    // 7,398,400, so coding has to go on past the full table.
    Image image = support::patternIndexed(2720, 2720, 8, palette);
    // Changes the indexes only. The RGB data still shows the pattern and is brought into line
    // further down, before it is compared with the peer.
    std::fill(image.index.begin(), image.index.end(), 5);
    support::TempDir dir;
    std::string gif = dir.file("run.gif");
    exportTo(image, 8, palette, gif);
    Bytes f;
    ASSERT_TRUE(support::readFileBytes(gif, f));
    CodeStreamShape shape = walkCodes(f);
    EXPECT_TRUE(shape.ended);
    EXPECT_EQ(shape.maxCodeSize, 12u);
    EXPECT_GE(shape.clears, 2u);                       // the first, then the full table
    // The opening clear is read at 9 bits, so it is the one left out of the count.
    EXPECT_EQ(shape.clearsAt12Bits, shape.clears - 1); // written at 12 bits
    ASSERT_GE(shape.blocks.size(), 2u);
    // All blocks but the last must be filled to 254 bytes, one less than the format allows.
    for (size_t i = 0; i + 1 < shape.blocks.size(); ++i) {
        ASSERT_EQ(shape.blocks[i], 254u) << "sub-block " << i;
    }
    EXPECT_LE(shape.blocks.back(), 254u);

    Image ours;
    ASSERT_EQ(importFile(gif, ours), 0);
    EXPECT_TRUE(std::all_of(ours.index.begin(), ours.index.end(), [](uint8_t v) { return v == 5; }));
    Image peer;
    if (support::haveTool("giftopnm")) {
        ASSERT_TRUE(support::decodeWithCommand("giftopnm " + support::shellQuote(gif), peer));
        std::fill(image.rgb.begin(), image.rgb.end(), 0);
        for (size_t i = 0; i < image.index.size(); ++i) {
            // Bytes 15 to 17 of the table are entry 5, the colour of each pixel in this image.
            std::copy_n(palette.begin() + 15, 3, image.rgb.begin() + long(i) * 3);
        }
        EXPECT_EQ(support::compareRgb(peer, image), "") << "giftopnm";
    }
}

// Each export is read back by our importer first, whatever is installed, and then by each peer
// that is present. All of them must agree with the source image.
TEST(Gif, OurExportsDecodeInPeersToTheSourcePixels)
{
    bool netpbm = support::haveTool("giftopnm");
    bool magick = support::haveTool("convert");
    bool pillow = !support::pillowPython().empty();
    struct Case {
        unsigned bits;
        uint32_t width, height;
        bool noisy; // fills the string table: code size growth and clears
    };
    std::vector<Case> cases;
    for (unsigned bits : {1u, 4u, 8u}) {
        for (uint32_t width : {1u, 7u, 9u, 17u, 33u}) {
            // The heights vary with the width: 1, 7, 9, 17 and 33 give 4, 7, 13, 7 and 10 rows.
            // None of these widths is a multiple of 8, so 1-bit rows end inside a byte.
            cases.push_back({bits, width, 1 + width % 5 * 3, false});
        }
        // 61,103 pseudo-random pixels per depth, with few repeats, need far more codes than the
        // small patterns do.
        cases.push_back({bits, 301, 203, true});
    }
    for (const Case& c : cases) {
        Bytes palette;
        Image source = c.noisy ? noise(c.width, c.height, c.bits, palette)
                               : support::patternIndexed(c.width, c.height, c.bits, palette);
        support::TempDir dir;
        std::string gif = dir.file("ours.gif");
        exportTo(source, c.bits, palette, gif);
        std::string where =
            std::to_string(c.bits) + " bits, " + std::to_string(c.width) + " x " + std::to_string(c.height);
        Image ours, peer;
        ASSERT_EQ(importFile(gif, ours), 0) << where;
        EXPECT_EQ(support::compareRgb(ours, source), "") << "our reader, " << where;
        // Equal colours could hide a reordered table, so the indexes must match as well.
        EXPECT_EQ(ours.index, source.index) << "our reader, " << where;
        if (netpbm) {
            ASSERT_TRUE(support::decodeWithCommand("giftopnm " + support::shellQuote(gif), peer)) << where;
            EXPECT_EQ(support::compareRgb(peer, source), "") << "giftopnm, " << where;
        }
        if (magick) {
            ASSERT_TRUE(support::decodeWithImageMagick(gif, peer)) << where;
            EXPECT_EQ(support::compareRgb(peer, source), "") << "ImageMagick, " << where;
        }
        if (pillow) {
            ASSERT_TRUE(support::decodeWithPillow(gif, peer)) << where;
            EXPECT_EQ(support::compareRgb(peer, source), "") << "Pillow, " << where;
        }
    }
    // Placed after the loop so that our own reader has been tested on all cases before the test
    // reports itself as skipped.
    if (!netpbm && !magick && !pillow) {
        GTEST_SKIP() << "no peer installed; checked our reader only";
    }
}

TEST(Gif, ExportReportsProgressPerRow)
{
    Bytes palette;
    Image image = support::patternIndexed(5, 3, 4, palette);
    support::TempDir dir;
    std::string bmp = dir.file("in.bmp"), out = dir.file("out.gif");
    ASSERT_TRUE(support::writeInterchange(bmp, image, 4, palette));
    // Zero-initialised, so that the progress callback is the only option set.
    FilterOptions options{};
    options.progressProc = support::recordProgress;
    // The record is shared by the tests that use it, so calls left from an earlier export must go
    // before this one starts.
    support::progressCalls().clear();
    ASSERT_EQ(pixfilt::exportGif(bmp.c_str(), out.c_str(), &options), Status::Ok);
    // The expected sequence is an opening call with 100, one call for each of the 3 rows numbered
    // from 0, and a closing call with the text. Order and number both count, since the lists are
    // compared whole.
    std::vector<support::ProgressCall> expected = {
        {100, 0, ""}, {3, 0, ""}, {3, 1, ""}, {3, 2, ""}, {0, 0, "Completed!"}};
    EXPECT_EQ(support::progressCalls(), expected);
}

// GIF stores palette indexes, so a 24-bit image has no direct form; the export must refuse it and
// not reduce its colours.
TEST(Gif, ExportRefuses24BitImages)
{
    support::TempDir dir;
    std::string bmp = dir.file("in.bmp"), gif = dir.file("out.gif");
    ASSERT_TRUE(support::writeInterchange(bmp, support::patternRgb(4, 4), 24));
    EXPECT_EQ(pixfilt::exportGif(bmp.c_str(), gif.c_str(), nullptr), Status::UnsupportedOption);
}

// ---- files of peers --------------------------------------------------------------

// Moves the global colour table of a single-image file into the image
// descriptor.
Bytes globalToLocal(const Bytes& f)
{
    // A file without a global table, or too short to have a screen block, is returned as it is.
    if (f.size() < 13 || (f[10] & 0x80) == 0) {
        return f;
    }
    // The low three bits hold the size less one, as a power of two: a value of 3 gives 3 << 4 = 48
    // bytes, 16 colours.
    size_t tableBytes = 3u << ((f[10] & 7) + 1);
    Bytes table(f.begin() + 13, f.begin() + 13 + long(tableBytes));
    Bytes out(f.begin(), f.begin() + 13);
    // Clears the flag and the size together, so a reader expects the next block right after the
    // screen.
    out[10] = 0;
    size_t pos = 13 + tableBytes;
    while (pos < f.size() && f[pos] == 0x21) { // extensions stay where they are
        // Skips the introducer and the label, after which `end` stands on a sub-block length. The
        // inner loop hops from length to length and stops at the zero count, which is copied along
        // with the extension.
        size_t end = pos + 2;
        while (end < f.size() && f[end] != 0) {
            end += 1 + f[end];
        }
        out.insert(out.end(), f.begin() + long(pos), f.begin() + long(end) + 1);
        pos = end + 1;
    }
    // The block after the extensions is taken to be the image descriptor, 10 bytes with the flags
    // last.
    out.insert(out.end(), f.begin() + long(pos), f.begin() + long(pos) + 10);
    // Or-ing keeps an interlace bit that the peer may have set while adding the table flag and the
    // size. The table itself must follow directly, before the code data.
    out.back() = uint8_t(out.back() | 0x80 | (f[10] & 7));
    out.insert(out.end(), table.begin(), table.end());
    out.insert(out.end(), f.begin() + long(pos) + 10, f.end());
    return out;
}

// Replaces each placeholder with a shell-quoted path. The search starts over after each
// replacement, so a path must not contain the placeholder itself.
std::string substitute(std::string s, const std::string& in, const std::string& out)
{
    for (auto [key, value] : {std::pair<std::string, std::string>{"%IN%", in}, {"%OUT%", out}}) {
        for (size_t p; (p = s.find(key)) != std::string::npos;) {
            s.replace(p, key.size(), support::shellQuote(value));
        }
    }
    return s;
}

TEST(Gif, FilesOfPeersImportToTheirPixels)
{
    std::string py = support::pillowPython();
    // The single quote opened here is closed at the end of each Pillow command below, after the
    // save call. The two paths follow it as arguments 1 and 2.
    std::string pil = py + " -c 'import sys; from PIL import Image; Image.open(sys.argv[1])";
    // One way to make a GIF with a peer. `colours` decides how many distinct colours the source
    // image draws from and whether the result is expected in black and white.
    struct Writer {
        const char* name;
        const char* tool; // "" for Pillow
        unsigned colours;
        std::string command; // %IN% ppm, %OUT% gif
        bool local = false;  // then move the table into the image descriptor
    };
    std::vector<Writer> writers = {
        {"pamtogif 2 colours", "pamtogif", 2, "pamtogif %IN% > %OUT%"},
        {"pamtogif 4 colours", "pamtogif", 4, "pamtogif %IN% > %OUT%"},
        {"pamtogif 16 colours interlaced", "pamtogif", 16, "pamtogif -interlace %IN% > %OUT%"},
        {"pamtogif 32 colours", "pamtogif", 32, "pamtogif %IN% > %OUT%"},
        {"pamtogif 256 colours", "pamtogif", 256, "pamtogif %IN% > %OUT%"},
        {"pamtogif 256 colours interlaced", "pamtogif", 256, "pamtogif -interlace %IN% > %OUT%"},
        {"pamtogif comment and transparency (89a)", "pamtogif", 16,
         "pamtogif -comment hello -transparent=black %IN% > %OUT%"},
        {"pamtogif local table", "pamtogif", 16, "pamtogif %IN% > %OUT%", true},
        {"ppmtogif 8 colours", "ppmtogif", 8, "ppmtogif %IN% > %OUT%"},
        {"ImageMagick 16 colours", "convert", 16, "convert %IN% GIF:%OUT%"},
        {"ImageMagick 256 colours interlaced", "convert", 256, "convert %IN% -interlace GIF GIF:%OUT%"},
        {"ImageMagick 2 colours", "convert", 2, "convert %IN% GIF:%OUT%"},
        {"Pillow 256 colours", "", 256,
         pil + ".quantize(256, dither=0).save(sys.argv[2], \"GIF\")' %IN% %OUT%"},
        {"Pillow 16 colours interlaced", "", 16,
         pil + ".convert(\"P\", palette=Image.ADAPTIVE).save(sys.argv[2], \"GIF\", interlace=True)' %IN% "
               "%OUT%"},
        {"Pillow 2 colours", "", 2, pil + ".convert(\"1\").save(sys.argv[2], \"GIF\")' %IN% %OUT%"},
    };
    // Two colours that are not black and white, the lighter one first.
    const Bytes pastel = {250, 240, 200, 20, 30, 90};
    // Counts the comparisons made, so that a machine without any peer reports a skip and not an
    // empty success.
    int checked = 0;
    for (const Writer& w : writers) {
        // An empty tool name selects the Pillow check; for the others the named program must be
        // present.
        if (w.tool[0] == 0 ? py.empty() : !support::haveTool(w.tool)) {
            continue;
        }
        for (uint32_t width : {1u, 20u, 67u}) {
            // The widths 1, 20 and 67 get the heights 6, 7 and 9, so interlaced files also meet
            // passes with one row or few.
            uint32_t height = width == 20 ? 7 : 5 + width % 9;
            Image source = patternOf(width, height, w.colours);
            // Uses two colours other than black and white here, to show that the import goes by
            // lightness and not by the stored values.
            if (w.colours == 2 && std::string(w.tool) == "pamtogif") {
                source = imageOf(width, height, 2, pastel);
            }
            support::TempDir dir;
            std::string ppm = dir.file("in.ppm"), gif = dir.file("peer.gif");
            ASSERT_TRUE(writePpm(ppm, source));
            ASSERT_EQ(support::run(substitute(w.command, ppm, gif) + " 2>/dev/null"), 0) << w.name;
            if (w.local) {
                // Rewrites the peer's file in place, since the command listed for this case
                // produces a global table.
                Bytes f;
                ASSERT_TRUE(support::readFileBytes(gif, f));
                ASSERT_TRUE(support::writeFileBytes(gif, globalToLocal(f)));
            }
            Image ours;
            ASSERT_EQ(importFile(gif, ours), 0) << w.name << " width " << width;
            // A two-colour file is imported as black and white, so the source is reduced in the
            // same way: of the pastel pair, the lighter colour becomes white and the darker black.
            Image expected = w.colours == 2 ? blackAndWhite(source) : source;
            EXPECT_EQ(support::compareRgb(ours, expected), "") << w.name << " width " << width;
            ++checked;
        }
    }
    if (checked == 0) {
        GTEST_SKIP() << "no peer (netpbm, ImageMagick, Pillow) is installed";
    }
}

// ---- corpus ------------------------------------------------------------------------

TEST(Gif, CorpusMatchesItsReferences)
{
    if (support::corpusDir().empty()) {
        GTEST_SKIP() << "corpus not present";
    }
    // Keyed by the bare file name. The files listed here must fail with exactly this status; all
    // others have to import.
    const std::map<std::string, Status> refused = {
        {"bad_code.gif", Status::CorruptedDataFile},
        {"bad_mcs12.gif", Status::UnsupportedFormat},
        {"bad_noimage.gif", Status::EndOfFile},
        {"bad_sig.gif", Status::NotGif},
        {"its_2b5bc31d.gif", Status::UnsupportedFormat}, // minimum code size out of range
        {"its_5f09a896.gif", Status::UnsupportedFormat},
        {"its_d5a0175c.gif", Status::NotGif},
        {"its_e34116d6.gif", Status::EndOfFile},
        {"pil_decompression_bomb.gif", Status::UnsupportedFormat}, // beyond the size limits
        {"pil_zero_width.gif", Status::UnsupportedFormat},
    };
    auto rows = support::manifestRows("gif");
    // When the corpus is there, an empty list is an error; otherwise the loop would check nothing
    // and pass.
    ASSERT_FALSE(rows.empty());
    int compared = 0;
    for (const auto& row : rows) {
        std::string path = support::corpusDir() + "/" + row.path;
        // Drops the folder: "gif/bad_sig.gif" becomes "bad_sig.gif". Without a slash, npos + 1
        // wraps to 0 and the whole path is kept.
        std::string name = row.path.substr(row.path.find('/') + 1);
        Image ours;
        common::BitmapHeader h;
        uint16_t status = importFile(path, ours, &h);
        auto r = refused.find(name);
        if (r != refused.end()) {
            EXPECT_EQ(status, common::code(r->second)) << name;
            continue;
        }
        ASSERT_EQ(status, 0) << name;
        std::string png = support::referencePng(row);
        if (png.empty()) {
            continue; // damaged files without a reference: decoding is enough
        }
        Image reference;
        ASSERT_TRUE(support::readPng(png, reference)) << name;
        // A 1-bit import has lost the original colours, whereas the reference still has them, so
        // the reference needs the same reduction before the comparison.
        if (h.bitsPerPixel == 1) {
            std::set<uint32_t> colours;
            for (size_t i = 0; i + 2 < reference.rgb.size(); i += 3) {
                colours.insert(uint32_t(reference.rgb[i]) << 16 | reference.rgb[i + 1] << 8 |
                               reference.rgb[i + 2]);
            }
            if (colours.size() != 2) {
                continue; // one colour: which of black and white it is depends on the table
            }
            // Exactly two colours are present at this point, so the lighter one is well defined
            // unless both have equal luminance.
            reference = blackAndWhite(reference);
        }
        EXPECT_EQ(support::compareRgb(ours, reference), "") << name;
        ++compared;
    }
    // Several branches above skip the comparison, so a minimum is required to show that the
    // references were really found and used.
    EXPECT_GT(compared, 30);
}

} // namespace
