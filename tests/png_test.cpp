// PNG: files of every colour type and depth written by Pillow, ImageMagick
// and pnmtopng import to the pixels the peers decode; our files decode in
// the peers to the source pixels; damaged files get a status.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <zlib.h>

#include "common/bytes.h"
#include "pixfilt/codecs.h"
#include "tests/support/support.h"

using support::Image;
using support::shellQuote;

namespace {

// Checks PNG import and export by running the same pictures through outside tools and comparing
// pixels. In one direction a generated 16-bit source goes through the peers' writers, our import
// reads the results, and the peers' own RGBA views, flattened onto white here, are the reference.
// In the other direction generated bitmaps are exported, decoded by the installed peers and
// imported again. Further tests edit the bytes of one good export to provoke status codes, or
// inflate the exported IDAT data directly to look at the zlib stream. The tests share no files,
// since they work in temporary directories of their own, and peers that are not installed are left
// out.
constexpr int16_t kPngRow = 15;  // the export table's last row

using Bytes = std::vector<uint8_t>;

// Fills a writer's command template with shell-quoted paths. A prefix such as PNG24: may stand
// directly before $OUT, because the shell joins it with the quoted path into one argument.
std::string substitute(std::string command, const std::string& in, const std::string& out)
{
    for (auto [key, value] : {std::pair{std::string("$IN"), in}, std::pair{std::string("$OUT"), out}}) {
        // The search starts from the beginning after each replacement, so that a template may use
        // a key several times, as the pnmtopng RGBA one does with $IN. It ends only when the key
        // is gone, so the paths must not contain the text $IN or $OUT themselves.
        for (size_t at; (at = command.find(key)) != std::string::npos;) {
            command.replace(at, key.size(), shellQuote(value));
        }
    }
    return command;
}

// Alpha onto white, the rule of the import: 8-bit samples at 8 bits,
// 16-bit samples at 16 bits and then rounded to 8.
uint8_t flatten(uint32_t c16, uint32_t a16, bool sixteen)
{
    if (!sixteen) {
        // Samples of 8 bits or fewer arrive widened to 16 bits as multiples of 257, so this
        // division restores the 8-bit value exactly. The 127 rounds to nearest: black at alpha 128
        // gives (0 + 255 * 127 + 127) / 255 = 127.
        uint32_t c = c16 / 257, a = a16 / 257;
        return uint8_t((c * a + 255 * (255 - a) + 127) / 255);
    }
    // Blending comes before the reduction to 8 bits, and both steps round. For colour 0x1234 at
    // alpha 0x8000, v is 35097 and the result is 137. Reducing the samples to 8 bits first could
    // differ by one from the import, and the comparison is exact.
    uint64_t v = (uint64_t(c16) * a16 + 65535ull * (65535 - a16) + 32767) / 65535;
    return uint8_t((v * 255 + 32767) / 65535);
}

// ImageMagick's 16-bit RGBA view of a PNG (tRNS applied as alpha),
// flattened onto white by the import's rule.
bool magickFlattened(const std::string& png, uint32_t width, uint32_t height, bool sixteen, Image& image)
{
    std::string raw;
    // The suffix [0] picks the first image of the file. The size check, 4 samples of 2 bytes for a
    // pixel, catches a picture of other dimensions as well as short output, and keeps the reads
    // below within the buffer.
    if (support::run("convert " + shellQuote(png + "[0]") + " -depth 16 rgba:-", &raw) != 0 ||
        raw.size() != size_t(width) * height * 8) {
        return false;
    }
    image = Image{width, height, std::vector<uint8_t>(size_t(width) * height * 3), {}, 0};
    for (size_t i = 0; i < size_t(width) * height; ++i) {
        // Reads sample k of pixel i with the high byte first, so the bytes 12 34 become 0x1234.
        // The casts to uint8_t matter because char may be signed, and a byte of 0x80 or more would
        // otherwise spread ones into the upper bits.
        auto at = [&](int k) { return uint32_t(uint8_t(raw[i * 8 + 2 * k])) << 8 | uint8_t(raw[i * 8 + 2 * k + 1]); };
        for (int k = 0; k < 3; ++k) {
            image.rgb[i * 3 + k] = flatten(at(k), at(3), sixteen);
        }
    }
    return true;
}

// Pillow's 8-bit RGBA view, flattened the same way (8-bit files only).
bool pillowFlattened(const std::string& png, uint32_t width, uint32_t height, Image& image)
{
    std::string py = support::pillowPython(), raw;
    // A missing Pillow, a failed run and output of the wrong size all give false and leave the
    // image as it was. The caller then makes no Pillow comparison for that file.
    if (py.empty() || support::run(py + " -c 'import sys; from PIL import Image; sys.stdout.buffer.write("
                                        "Image.open(sys.argv[1]).convert(\"RGBA\").tobytes())' " +
                                        shellQuote(png),
                                    &raw) != 0 ||
        raw.size() != size_t(width) * height * 4) {
        return false;
    }
    image = Image{width, height, std::vector<uint8_t>(size_t(width) * height * 3), {}, 0};
    for (size_t i = 0; i < size_t(width) * height; ++i) {
        // Multiplying by 257 widens 0..255 to 0..65535, the form flatten takes. Its 8-bit branch
        // divides by 257 again, so nothing is lost on the way.
        uint32_t a = uint8_t(raw[i * 4 + 3]) * 257u;
        for (int k = 0; k < 3; ++k) {
            image.rgb[i * 3 + k] = flatten(uint8_t(raw[i * 4 + k]) * 257u, a, false);
        }
    }
    return true;
}

// A 16-bit RGBA source of every kind of value: ramps, a checker, alpha
// from fully transparent to opaque.
std::string writeSource(const support::TempDir& dir, uint32_t width, uint32_t height)
{
    Bytes raw;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            // Red runs from 0 to 65535 across the row; at width 1 the divisor becomes 1 and red is
            // 0. Green alternates between two values like a chessboard. Blue and alpha wrap modulo
            // 65536, which gives low bytes that differ from the high bytes, so that mistakes in
            // 16-bit handling show. The first row is opaque.
            uint16_t v[4] = {uint16_t(x * 65535 / (width > 1 ? width - 1 : 1)), uint16_t((x ^ y) & 1 ? 0xFFFF : 0x1234),
                             uint16_t(y * 4111 + x * 37), uint16_t(y == 0 ? 0xFFFF : (x * 8191 + y * 3001) & 0xFFFF)};
            for (uint16_t c : v) {
                // High byte first, the same order in which magickFlattened reads ImageMagick's raw
                // samples back.
                raw.push_back(uint8_t(c >> 8));
                raw.push_back(uint8_t(c));
            }
        }
    }
    std::string rawPath = dir.file("source.rgba"), png = dir.file("source.png");
    // EXPECT and not ASSERT, because the fatal form returns without a value and so compiles only
    // in functions returning void. After a failure the path is still returned, and the test goes
    // on with it.
    EXPECT_TRUE(support::writeFileBytes(rawPath, raw));
    // The PNG64: prefix makes ImageMagick write 16-bit RGBA even where the pixels would fit a
    // smaller format. Without it the writers would start from a source that depends on the image
    // content.
    EXPECT_EQ(support::run("convert -size " + std::to_string(width) + "x" + std::to_string(height) +
                           " -depth 16 rgba:" + shellQuote(rawPath) + " PNG64:" + shellQuote(png)),
              0);
    return png;
}

// Which outside decoders may be called. The flags are false by default, and installedPeers fills
// them by position, so the order of the fields must match its return statement.
struct Peers {
    bool magick = false, pillow = false, netpbm = false;
};

// Asked once per test and passed along, so that the tool lookups are not repeated for each image.
Peers installedPeers()
{
    return {support::haveTool("convert"), !support::pillowPython().empty(), support::haveTool("pngtopnm")};
}

// Our PNG decodes in every installed peer to the source pixels.
void expectPeersDecodeTo(const std::string& png, const Image& source, const std::string& where, const Peers& peers)
{
    Image peer;
    if (peers.magick) {
        // ASSERT leaves only this function, so the calling test carries on with its next checks.
        // The text in where names the failing combination, since the line number is the same for
        // all of them.
        ASSERT_TRUE(support::decodeWithImageMagick(png, peer)) << where;
        EXPECT_EQ(support::compareRgb(peer, source), "") << "ImageMagick, " << where;
    }
    if (peers.pillow) {
        ASSERT_TRUE(support::decodeWithPillow(png, peer)) << where;
        EXPECT_EQ(support::compareRgb(peer, source), "") << "Pillow, " << where;
    }
    if (peers.netpbm) {
        ASSERT_TRUE(support::decodeWithCommand("pngtopnm " + shellQuote(png), peer)) << where;
        EXPECT_EQ(support::compareRgb(peer, source), "") << "pngtopnm, " << where;
    }
}

// The header fields the tests look at; the compression and filter methods, which lie between
// colour type and interlace, are not kept.
struct Ihdr {
    uint32_t width = 0, height = 0;
    uint8_t depth = 0, colourType = 0, interlace = 0;
};

bool readIhdr(const std::string& png, Ihdr& ihdr)
{
    Bytes b;
    // 33 bytes are the 8 of the signature and a whole IHDR chunk: 4 of length, 4 of type, 13 of
    // data and 4 of CRC. The type therefore stands at 12 and the data begin at 16. Neither the
    // signature nor the CRC is checked here.
    if (!support::readFileBytes(png, b) || b.size() < 33 || std::memcmp(&b[12], "IHDR", 4) != 0) {
        return false;
    }
    ihdr = {common::loadBE32(&b[16]), common::loadBE32(&b[20]), b[24], b[25], b[28]};
    return true;
}

} // namespace

TEST(PngPeers, EveryColourTypeAndDepthImportsToThePeersPixels)
{
    if (!support::haveTool("convert")) {
        GTEST_SKIP() << "ImageMagick is not installed";
    }
    std::string py = support::pillowPython();
    // The single quote opened after -c stays open on purpose. Each Pillow command adds its own
    // statements, closes the quote and then passes $IN and $OUT, which Python sees as sys.argv[1]
    // and sys.argv[2].
    std::string pil = py + " -c 'import sys; from PIL import Image; im = Image.open(sys.argv[1]); ";
    struct Writer {
        const char* name;
        const char* tool;  // "" for Pillow
        std::string command;
        // What the IHDR of the written file must show. It proves that the peer really produced the
        // format named in the row, as writers are free to choose a smaller one.
        uint8_t colourType, depth;  // depth 0: the writer picks it
    } writers[] = {
        {"IM gray 1", "convert", "convert $IN -colorspace Gray -threshold 50% -define png:color-type=0 -define png:bit-depth=1 $OUT", 0, 1},
        {"IM gray 2", "convert", "convert $IN -colorspace Gray -define png:color-type=0 -define png:bit-depth=2 $OUT", 0, 2},
        {"IM gray 4", "convert", "convert $IN -colorspace Gray -define png:color-type=0 -define png:bit-depth=4 $OUT", 0, 4},
        {"IM gray 8", "convert", "convert $IN -colorspace Gray -alpha off -define png:color-type=0 -depth 8 $OUT", 0, 8},
        {"IM gray 16", "convert", "convert $IN -colorspace Gray -alpha off -define png:color-type=0 -depth 16 $OUT", 0, 16},
        {"IM gray alpha 8", "convert", "convert $IN -colorspace Gray -define png:color-type=4 -depth 8 $OUT", 4, 8},
        {"IM gray alpha 16", "convert", "convert $IN -colorspace Gray -define png:color-type=4 -depth 16 $OUT", 4, 16},
        {"IM RGB 8", "convert", "convert $IN -alpha off PNG24:$OUT", 2, 8},
        {"IM RGB 16", "convert", "convert $IN -alpha off PNG48:$OUT", 2, 16},
        {"IM RGBA 8", "convert", "convert $IN PNG32:$OUT", 6, 8},
        {"IM RGBA 16", "convert", "convert $IN PNG64:$OUT", 6, 16},
        {"IM RGBA 16 interlaced", "convert", "convert $IN -interlace PNG PNG64:$OUT", 6, 16},
        {"IM palette 8 tRNS", "convert", "convert $IN -channel A -threshold 50% +channel -colors 200 PNG8:$OUT", 3, 8},
        {"IM palette 8 interlaced", "convert", "convert $IN -alpha off -colors 100 -interlace PNG PNG8:$OUT", 3, 8},
        {"IM palette 4", "convert", "convert $IN -alpha off -colors 16 -define png:bit-depth=4 PNG8:$OUT", 3, 4},
        {"IM palette 2", "convert", "convert $IN -alpha off -colors 4 -define png:bit-depth=2 PNG8:$OUT", 3, 2},
        {"IM palette 1", "convert", "convert $IN -alpha off -colors 2 -define png:bit-depth=1 PNG8:$OUT", 3, 1},
        {"Pillow 1", "", pil + "im.convert(\"1\").save(sys.argv[2])' $IN $OUT", 0, 1},
        {"Pillow L", "", pil + "im.convert(\"L\").save(sys.argv[2])' $IN $OUT", 0, 8},
        {"Pillow L tRNS", "", pil + "im.convert(\"L\").save(sys.argv[2], transparency=128)' $IN $OUT", 0, 8},
        {"Pillow LA", "", pil + "im.convert(\"LA\").save(sys.argv[2])' $IN $OUT", 4, 8},
        {"Pillow RGB", "", pil + "im.convert(\"RGB\").save(sys.argv[2])' $IN $OUT", 2, 8},
        {"Pillow RGBA", "", pil + "im.convert(\"RGBA\").save(sys.argv[2])' $IN $OUT", 6, 8},
        {"Pillow P", "", pil + "im.convert(\"RGB\").quantize(60).save(sys.argv[2])' $IN $OUT", 3, 8},
        {"Pillow P 2 bits", "", pil + "im.convert(\"RGB\").quantize(4).save(sys.argv[2], bits=2)' $IN $OUT", 3, 2},
        {"Pillow P tRNS", "", pil + "p = im.convert(\"RGB\").quantize(16); p.info[\"transparency\"] = 3; "
                              "p.save(sys.argv[2], bits=4)' $IN $OUT", 3, 4},
        {"Pillow I;16", "", pil + "im.convert(\"L\").convert(\"I\").point(lambda v: v * 250).save(sys.argv[2])' $IN $OUT", 0, 16},
        {"pnmtopng gray 16", "pnmtopng", "pngtopnm $IN | ppmtopgm | pnmtopng > $OUT", 0, 16},
        {"pnmtopng RGB 16 interlaced", "pnmtopng", "pngtopnm $IN | pnmtopng -interlace > $OUT", 2, 16},
        {"pnmtopng gray 4 tRNS", "pnmtopng", "pngtopnm $IN | ppmtopgm | pnmdepth 15 | pnmtopng -force -transparent =#111111 > $OUT", 0, 4},
        {"pnmtopng RGB 8 tRNS", "pnmtopng", "pngtopnm $IN | pnmdepth 255 | pnmtopng -force -transparent =#ffffff > $OUT", 2, 8},
        {"pnmtopng palette", "pnmtopng", "pngtopnm $IN | pnmdepth 255 | pnmquant 30 | pnmtopng > $OUT", 3, 0},
        {"pnmtopng RGBA", "pnmtopng", "pngtopnm -alpha $IN > a.pgm; pngtopnm $IN | pnmdepth 255 | pnmtopng -force -alpha=a.pgm > $OUT; rm -f a.pgm", 6, 8},
    };
    int checked = 0;
    // Width 1 leaves several interlace passes without pixels and makes rows of less than a byte at
    // low depths. Width 37 ends rows inside a byte: at 1 bit it takes 5 bytes, the last with 3
    // padding bits. The heights come out as 3 and 4.
    for (uint32_t width : {1u, 37u}) {
        uint32_t height = 2 + width % 7;
        support::TempDir dir;
        std::string source = writeSource(dir, width, height);
        for (const Writer& w : writers) {
            // An empty tool name stands for Pillow, which is found through its Python command and
            // not by haveTool.
            if (w.tool[0] == 0 ? py.empty() : !support::haveTool(w.tool)) {
                continue;
            }
            std::string png = dir.file("peer.png");
            // The command runs inside the temporary directory because the pnmtopng RGBA writer
            // keeps its alpha plane in a.pgm, a name without a path.
            std::string command = "cd " + shellQuote(dir.path()) + " && " + substitute(w.command, source, png);
            ASSERT_EQ(support::run(command + " 2>/dev/null"), 0) << w.name;
            Ihdr ihdr;
            ASSERT_TRUE(readIhdr(png, ihdr)) << w.name;
            std::string where = std::string(w.name) + ", width " + std::to_string(width);
            // A mismatch here means that the peer wrote another format than the row is meant to
            // cover. It is reported, but the import is still compared with the peers.
            EXPECT_EQ(ihdr.colourType, w.colourType) << where;
            EXPECT_TRUE(w.depth == 0 || ihdr.depth == w.depth) << where << ": depth " << int(ihdr.depth);
            Image ours, theirs;
            common::BitmapHeader h;
            ASSERT_EQ(support::importToImage(png, ours, &h), 0) << where;
            // Taken from the file and not from the table, where a depth of 0 says nothing. It
            // selects the rounding rule of flatten, which has to follow the real sample size.
            bool sixteen = ihdr.depth == 16;
            ASSERT_TRUE(magickFlattened(png, width, height, sixteen, theirs)) << where;
            EXPECT_EQ(support::compareRgb(ours, theirs), "") << "ImageMagick, " << where;
            if (!sixteen && pillowFlattened(png, width, height, theirs)) {
                EXPECT_EQ(support::compareRgb(ours, theirs), "") << "Pillow, " << where;
            }
            // The bitmap depth the import must choose. Palette images keep their depth except 2,
            // which becomes 4; gray stays at 1 bit or becomes 8, so gray 4 and gray 16 both give
            // 8; true colour gives 24, with or without alpha.
            unsigned bits = ihdr.colourType == 3 ? (ihdr.depth == 2 ? 4 : ihdr.depth)
                            : ihdr.colourType == 0 || ihdr.colourType == 4 ? (ihdr.depth == 1 ? 1 : 8)
                                                                          : 24;
            EXPECT_EQ(h.bitsPerPixel, bits) << where;
            ++checked;
        }
    }
    // Guards against a run that passes because nearly everything was skipped. ImageMagick's 17
    // writers at two widths give only 34, so Pillow's 10 or pnmtopng's 6 are needed as well, for
    // 54 or 46.
    EXPECT_GE(checked, 40);
}

// Palette files keep their indices; 2-bit indices widen to 4 bits.
TEST(PngImport, PaletteIndicesAndTablesSurvive)
{
    std::string py = support::pillowPython();
    if (py.empty()) {
        GTEST_SKIP() << "Pillow is not installed";
    }
    // Eleven pixels fill a whole number of bytes only at 8 bits, so the smaller depths also test
    // the padding at the end of a row.
    for (unsigned bits : {1u, 2u, 4u, 8u}) {
        support::TempDir dir;
        std::string png = dir.file("p.png");
        unsigned colours = 1u << bits;
        // Builds the palette and the indices from formulas instead of an image, so that the
        // expected values can be computed again below. Both sides must use the same formulas. The
        // palette is a flat list of red, green and blue values.
        std::string script = "import sys; from PIL import Image; im = Image.new(\"P\", (11, 3)); "
                             "im.putpalette([v for i in range(" + std::to_string(colours) +
                             ") for v in (i * 7 % 256, 255 - i, i * 3 % 256)]); "
                             "im.putdata([(x * 5 + y) % " + std::to_string(colours) +
                             " for y in range(3) for x in range(11)]); "
                             "im.save(sys.argv[1], bits=" + std::to_string(bits) + ")";
        ASSERT_EQ(support::run(py + " -c " + shellQuote(script) + " " + shellQuote(png)), 0);
        Image ours;
        common::BitmapHeader h;
        ASSERT_EQ(support::importToImage(png, ours, &h), 0) << bits;
        EXPECT_EQ(h.bitsPerPixel, bits == 2 ? 4 : bits);
        for (uint32_t y = 0; y < 3; ++y) {
            for (uint32_t x = 0; x < 11; ++x) {
                // With 16 colours the last pixel, x 10 and y 2, has index 52 % 16 = 4, and its
                // colour is (28, 251, 12).
                unsigned i = (x * 5 + y) % colours;
                // Colours alone would not show that entries had been reordered along with their
                // indices, so the index itself is compared. It is stored one element per pixel,
                // row after row, without padding.
                ASSERT_EQ(ours.index[y * 11 + x], i) << bits << " at " << x << "," << y;
                EXPECT_EQ(support::pixel(ours, x, y), uint32_t(i * 7 % 256) << 16 | (255 - i) << 8 | (i * 3 % 256));
            }
        }
    }
}

TEST(PngPeers, OurFilesDecodeInThePeersToTheSourcePixels)
{
    Peers peers = installedPeers();
    bool pngcheck = support::haveTool("pngcheck");
    for (unsigned bits : {1u, 4u, 8u, 24u}) {
        // Odd widths leave partly filled bytes at the end of low-depth rows: 33 pixels of 1 bit
        // take 5 bytes, with one bit used in the last. The heights come out as 4, 6 and 4.
        for (uint32_t width : {1u, 7u, 33u}) {
            uint32_t height = 3 + width % 4;
            support::TempDir dir;
            std::vector<uint8_t> palette;
            // patternIndexed fills the palette, so it has to run before writeInterchange receives
            // it. For 24 bits the palette stays empty.
            Image source = bits == 24 ? support::patternRgb(width, height)
                                      : support::patternIndexed(width, height, bits, palette);
            std::string interchange = dir.file("source.bmp"), png = dir.file("out.png");
            ASSERT_TRUE(support::writeInterchange(interchange, source, bits, palette));
            ASSERT_EQ(support::exportImage(interchange, png, kPngRow), 0);
            std::string where = std::to_string(bits) + " bits, width " + std::to_string(width);
            Ihdr ihdr;
            ASSERT_TRUE(readIhdr(png, ihdr));
            // Indexed bitmaps must stay palette files at their own depth, and 24-bit ones become
            // RGB with 8 bits per sample.
            EXPECT_EQ(ihdr.colourType, bits == 24 ? 2 : 3) << where;
            EXPECT_EQ(ihdr.depth, bits == 24 ? 8 : bits) << where;
            expectPeersDecodeTo(png, source, where, peers);
            if (pngcheck) {
                EXPECT_EQ(support::run("pngcheck -q " + shellQuote(png)), 0) << where;
            }
            Image back;
            common::BitmapHeader h;
            ASSERT_EQ(support::importToImage(png, back, &h), 0) << where;
            EXPECT_EQ(support::compareRgb(back, source), "") << where;
            // The round trip must keep the indices too. A palette with its entries moved would
            // still pass the colour comparison above.
            EXPECT_EQ(back.index, source.index) << where;
        }
    }
}

namespace {

// The CRC-32 of PNG chunks, computed bit by bit, low bit first. The register starts as all ones
// and is inverted at the end; an empty range gives 0.
uint32_t crc32Of(const uint8_t* p, size_t n)
{
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) {
            // 0u - (c & 1) is a mask: all ones when the low bit is set, otherwise zero. The
            // polynomial is thus applied only when a one is shifted out, without a branch.
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
        }
    }
    return ~c;
}

// A PNG of our own export with its IHDR changed (and its CRC made right).
Bytes withIhdr(Bytes png, uint32_t width, uint32_t height, uint8_t interlace, uint8_t colourType = 2,
               uint8_t depth = 8)
{
    common::storeBE32(&png[16], width);
    common::storeBE32(&png[20], height);
    png[24] = depth;
    png[25] = colourType;
    png[28] = interlace;
    // Has to come after the edits. The CRC covers the type and the data, 4 + 13 = 17 bytes from
    // offset 12, and is stored behind them at 29. With a stale CRC the import would refuse the
    // file for that reason, and the changed field would go untested.
    common::storeBE32(&png[29], crc32Of(&png[12], 17));
    return png;
}

} // namespace

TEST(PngImport, DamagedAndOversizedFilesGetAStatus)
{
    support::TempDir dir;
    std::string interchange = dir.file("source.bmp"), png = dir.file("ok.png");
    ASSERT_TRUE(support::writeInterchange(interchange, support::patternRgb(40, 30), 24));
    ASSERT_EQ(support::exportImage(interchange, png, kPngRow), 0);
    Bytes good;
    ASSERT_TRUE(support::readFileBytes(png, good));
    // The edits below use fixed offsets near both ends of the file, so it must be long enough for
    // them to fall on separate chunks.
    ASSERT_GT(good.size(), 80u);
    Bytes badSignature = good;
    badSignature[1] = 'Q';
    Bytes badCrc = good;
    // IEND takes the last 12 bytes and the IDAT CRC the 4 before it, so 20 from the end lies in
    // the compressed data. The stored CRC is left alone and no longer matches.
    badCrc[good.size() - 20] ^= 0x55;  // inside the IDAT data
    Bytes badIhdrCrc = good;
    // The CRC of IHDR occupies bytes 29 to 32, so only the checksum is damaged while the header
    // fields stay valid.
    badIhdrCrc[30] ^= 1;
    Bytes truncated(good.begin(), good.begin() + long(good.size() / 2));
    // RGB allows only 8 or 16 bits per sample. The CRC is correct here, so the refusal has to come
    // from the depth itself.
    Bytes badDepth = withIhdr(good, 40, 30, 0, 2, 4);
    // The intact file is the control: it shows that the other statuses come from the edits. The 2
    // GiB case has sides of 32767, where 24-bit rows padded to 98304 bytes make about 3.2 billion
    // bytes. In the last case the stream holds 30 rows of the 3000 declared; the chunks are
    // complete, so the status differs from that of a file cut short.
    struct Case {
        const char* name;
        Bytes file;
        uint16_t status;
    } cases[] = {
        {"intact", good, 0},
        {"not a PNG", badSignature, 350},
        {"empty", {}, 8},
        {"cut in the middle", truncated, 8},
        {"IDAT CRC wrong", badCrc, 36},
        {"IHDR CRC wrong", badIhdrCrc, 36},
        {"RGB of 4 bits", badDepth, 36},
        {"wider than the limits", withIhdr(good, 40000, 30, 0), 353},
        {"taller than the limits", withIhdr(good, 40, 32768, 0), 353},
        {"interchange file of 2 GiB or more", withIhdr(good, 32767, 32767, 0), 353},
        {"interlaced beyond the memory bound", withIhdr(good, 30000, 30000, 1, 6, 16), 353},
        {"rows missing (declared taller)", withIhdr(good, 40, 3000, 0), 36},
    };
    for (const Case& c : cases) {
        Image image;
        EXPECT_EQ(support::importBytesWith(pixfilt::importPng, c.file, "d.png", image), c.status) << c.name;
    }
}

namespace {

// The data of every IDAT chunk of a PNG, in file order; false when the
// chunk structure is broken.
bool idatStream(const Bytes& png, Bytes& stream)
{
    stream.clear();
    // Starts behind the 8-byte signature. A chunk is its length field, type and CRC, 12 bytes
    // together, plus its data. The loop condition also keeps the subtraction below from wrapping.
    // CRCs are not checked.
    for (size_t at = 8; at + 12 <= png.size();) {
        size_t length = common::loadBE32(&png[at]);
        // Compares with what is left in the file instead of adding to the offset, so a huge length
        // cannot carry the position past the end.
        if (length > png.size() - at - 12) {
            return false;
        }
        if (std::memcmp(&png[at + 4], "IDAT", 4) == 0) {
            stream.insert(stream.end(), png.begin() + long(at + 8), png.begin() + long(at + 8 + length));
        }
        at += 12 + length;
    }
    // A file without IDAT data counts as broken as well, so the caller does not go on to inflate
    // nothing.
    return !stream.empty();
}

// Inflates a whole zlib stream (header, data, Adler-32 checked by zlib);
// "" when it is one complete stream with nothing after it.
std::string inflateWhole(const Bytes& stream, Bytes& out)
{
    z_stream z{};
    if (inflateInit(&z) != Z_OK) {
        return "inflateInit failed";
    }
    // Only a first guess at the output size; the loop doubles the buffer when it is full, and the
    // resize after it trims it to the real length.
    out.assign(stream.size() * 4 + 1024, 0);
    // zlib's input pointer is not const by default, but inflate only reads through it.
    z.next_in = const_cast<uint8_t*>(stream.data());
    z.avail_in = uInt(stream.size());
    int rc = Z_OK;
    while (rc == Z_OK) {
        // Makes room before the call, because inflate without output space reports a buffer error
        // that would look like a damaged stream. With truncated input the buffer is not full, no
        // progress is possible, and the same error ends the loop.
        if (z.total_out == out.size()) {
            out.resize(out.size() * 2);
        }
        // Set again in each round from total_out, since growing the vector may move its memory.
        z.next_out = out.data() + z.total_out;
        z.avail_out = uInt(out.size() - z.total_out);
        rc = inflate(&z, Z_NO_FLUSH);
    }
    out.resize(z.total_out);
    // Input left over after the end is a failure of its own. Pieces written as separate zlib
    // streams would end cleanly after the first one and show up here.
    std::string problem = rc != Z_STREAM_END ? "inflate: " + std::to_string(rc) + (z.msg ? std::string(" ") + z.msg : "")
                          : z.avail_in != 0 ? std::to_string(z.avail_in) + " bytes after the stream"
                                            : "";
    inflateEnd(&z);
    return problem;
}

} // namespace

// Large images are deflated in pieces (on several threads) joined into one
// stream: rows, sizes and depths that put piece boundaries everywhere, from
// one row to rows longer than deflate's window, must come out as a single
// valid zlib stream of exactly the filtered rows, and decode in the peers
// and in our import to the source pixels.
TEST(PngPeers, LargeFilesAreOneZlibStreamAndDecodeInThePeers)
{
    Peers peers = installedPeers();
    struct Case {
        unsigned bits;
        uint32_t width, height;
    } cases[] = {
        {24, 1000, 1},      // one row
        {24, 999, 300},     // several pieces, odd width
        {24, 12001, 21},    // rows longer than the window
        {8, 1001, 800},     // several pieces of palette rows
        {4, 301, 2000},     // two pieces of half-byte-padded rows
        {1, 2001, 2500},    // 1-bit rows with padding bits
    };
    for (const Case& c : cases) {
        std::string where = std::to_string(c.bits) + " bits, " + std::to_string(c.width) + "x" +
                            std::to_string(c.height);
        support::TempDir dir;
        std::vector<uint8_t> palette;
        Image source = c.bits == 24 ? support::patternRgb(c.width, c.height)
                                    : support::patternIndexed(c.width, c.height, c.bits, palette);
        std::string interchange = dir.file("source.bmp"), png = dir.file("out.png");
        ASSERT_TRUE(support::writeInterchange(interchange, source, c.bits, palette)) << where;
        ASSERT_EQ(support::exportImage(interchange, png, kPngRow), 0) << where;
        Bytes file, stream, filtered;
        ASSERT_TRUE(support::readFileBytes(png, file)) << where;
        ASSERT_TRUE(idatStream(file, stream)) << where;
        EXPECT_EQ(inflateWhole(stream, filtered), "") << where;
        // Rounds up to whole bytes: 301 pixels of 4 bits are 1204 bits, or 151 bytes.
        size_t rowBytes = (size_t(c.width) * c.bits + 7) / 8;
        // The filter type adds one byte per row, so the 4-bit case must inflate to 152 * 2000 =
        // 304000 bytes. A row lost or repeated where pieces join would change the total. The
        // formula holds for files without interlacing.
        EXPECT_EQ(filtered.size(), (rowBytes + 1) * c.height) << where;
        expectPeersDecodeTo(png, source, where, peers);
        Image back;
        ASSERT_EQ(support::importToImage(png, back), 0) << where;
        EXPECT_EQ(support::compareRgb(back, source), "") << where;
    }
}
