// EPS export: the program text byte for byte on small images, Ghostscript
// renderings of every kind and variant against the source pixels, the DOS
// EPS binary header with its TIFF preview, and the refusals.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/bitmap.h"
#include "common/bytes.h"
#include "pixfilt/codecs.h"
#include "pixfilt/pixfilt.h"
#include "tests/support/support.h"

namespace {

using support::Image;

// Calls the EPS exporter on small interchange files and judges the result in three ways: by the
// exact program text, by the pixels Ghostscript renders from it, and by the binary header and TIFF
// preview that can precede it. makeSource builds a picture and its palette, Fixture supplies a
// temporary directory with input and output paths, and makeOptions fills the option record from
// the flags defined here. expectedColour and previewWhite work out the expected pixels from the
// source, independently of the exporter. Checks that need Ghostscript, tiffinfo, a TIFF decoder or
// a working TIFF export are passed over when these are unavailable.
constexpr uint8_t kCrLf = 0x80;
constexpr uint8_t kRunLength = 0x40;
constexpr uint8_t kPreview = 0x08;

// Gray tables have equal components and Colour tables unequal ones; the tests expect one sample
// per pixel for the first and three for the second. The two Mono kinds differ in whether index 0
// is black or white.
enum class Palette { Mono, MonoInverted, Gray, Colour };

struct Source {
    Image image;
    std::vector<uint8_t> palette; // RGB triples
    unsigned bits = 0;
};

// The runs pattern gives each row its own run length, from one pixel to
// past the code's longest run of 63 bytes (eight times as long for 1 bit),
// so that runs start and end at every offset of the coder's blocks; run
// values pass C0 often.
Source makeSource(uint32_t width, uint32_t height, unsigned bits, Palette kind, bool runs = false)
{
    Source s;
    s.bits = bits;
    unsigned colours = 1u << bits;
    for (unsigned i = 0; i < colours; ++i) {
        uint8_t r = 0, g = 0, b = 0;
        switch (kind) {
        case Palette::Mono:
            r = g = b = i ? 255 : 0;
            break;
        case Palette::MonoInverted:
            r = g = b = i ? 0 : 255;
            break;
        case Palette::Gray:
            // At 4 bits the low hex digit is 7, so palette value and printed sample differ: entry
            // 3 is 55, hex 37, of which the output keeps the 3.
            r = g = b = uint8_t(bits == 4 ? i * 16 + 7 : i);
            break;
        case Palette::Colour:
            r = uint8_t(i * 37 + 11);
            g = uint8_t(i * 91 + 53);
            b = uint8_t(i * 173 + 101);
            break;
        }
        s.palette.insert(s.palette.end(), {r, g, b});
    }
    s.image.width = width;
    s.image.height = height;
    s.image.index.resize(size_t(width) * height);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            // The remainder is taken before 1 is added: row 0 has runs of 1 pixel, row 8 of 89 and
            // row 9 of 3. One-bit images multiply this by 8, so that runs are counted in whole
            // bytes.
            uint32_t run = (1 + y * 11 % 97) * (bits == 1 ? 8 : 1);
            // In row 0 with runs, pixel 1 gives 61 + 200 = 261, which is index 5 at 8 bits.
            // Neighbouring runs differ by 61, an odd number, so they stay different after the
            // remainder by a power of two.
            uint32_t value = runs ? x / run * 61 + y * 29 + 200 : x * 7 + y * 13 + x * y;
            s.image.index[size_t(y) * width + x] = uint8_t(value % colours);
        }
    }
    return s;
}

// What the printed image must show: gray samples keep the top bits of the
// red component; every other kind shows the palette colour.
uint32_t expectedColour(const Source& s, Palette kind, uint8_t index)
{
    const uint8_t* p = &s.palette[index * 3u];
    if (kind == Palette::Gray) {
        // Multiplying by 17 spreads the four bits over the full range, 15 becoming 255. Entry 3
        // with red 55 is expected as 3 x 17 = 51.
        uint32_t v = s.bits == 4 ? (p[0] >> 4) * 17u : p[0];
        return v << 16 | v << 8 | v;
    }
    return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

// dir must stay the first member: members are initialised in declaration order, and both paths
// call dir.file.
struct Fixture {
    support::TempDir dir;
    std::string interchange = dir.file("in.bmp");
    std::string eps = dir.file("out.eps");
};

// Margins and sizes are in hundredths of an inch, so the default 800 by 1000 becomes the 576 by
// 720 points of kPlacement. The record is zeroed first and strncpy leaves the last byte of
// includeFile alone, which keeps the path terminated even when it fills the field.
FilterOptions makeOptions(uint8_t flags, int16_t left = 0, int16_t top = 0, int16_t width = 800,
                          int16_t height = 1000, const std::string& include = "")
{
    FilterOptions o;
    std::memset(&o, 0, sizeof o);
    o.formatOption = flags;
    o.leftMargin = left;
    o.topMargin = top;
    o.imageWidth = width;
    o.imageHeight = height;
    std::strncpy(o.includeFile, include.c_str(), sizeof o.includeFile - 1);
    return o;
}

std::string readText(const std::string& path)
{
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(support::readFileBytes(path, bytes)) << path;
    return std::string(bytes.begin(), bytes.end());
}

bool exists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::string crlfLines(std::initializer_list<std::string> lines)
{
    std::string text;
    for (const std::string& l : lines) {
        text += l + "\r\n";
    }
    return text;
}

// The PostScript decoder that run-length output must carry, compared character for character. A
// byte of 192 or more holds a count in its low 6 bits and is followed by the value; a lower byte
// stands for itself. C3 05 thus yields a string of three bytes 05. One call of decomp returns one
// such string, which the image operator takes as its next piece of data.
const std::string kDecomp = crlfLines({
    "/byte 1 string def",
    " /nxtbyte {currentfile byte readhexstring pop 0 get } bind def",
    " /decomp {",
    "   nxtbyte dup 192 and",
    "   192 eq",
    "   {",
    "   63 and dup",
    "   /str exch string def",
    "   /val nxtbyte def",
    "   0 1 3 -1 roll 1 sub {str exch val put} for",
    "   }",
    "   {",
    "   /str 1 string def",
    "   str 0 3 -1 roll put",
    "   }",
    "   ifelse",
    "   str",
    " } bind def",
});

// The box belongs to the default placement: 27 + 576 = 603 on the right and 765 - 720 = 45 at the
// bottom. Null options must lead to the same box.
const std::string kProlog = crlfLines({"%!PS-Adobe-2.0 EPSF-2.0", "%%BoundingBox: 27 45 603 765",
                                       "%%Creator: Rasto - Kestrin Software", "%%EndComments"});
// Moves to the top left corner, applies the margins, scales the unit square to the printed size,
// then steps one unit down so that translate puts the origin at the lower left corner. A zero
// vertical offset is expected as -0.
const std::string kPlacement =
    crlfLines({"27 765 moveto", "0 -0 rmoveto", "576 720 scale", "0 -1 rmoveto", "currentpoint translate"});

// Tries one small TIFF export and remembers the answer for the rest of the process: -1 is not yet
// tried, 0 no, 1 yes. Preview tests ask this first.
bool haveTiffExport()
{
    static int known = -1;
    if (known < 0) {
        Fixture f;
        Source s = makeSource(9, 3, 1, Palette::Mono);
        FilterOptions o = makeOptions(4);
        known = support::writeInterchange(f.interchange, s.image, 1, s.palette) &&
                pixfilt::exportTiff(f.interchange.c_str(), f.dir.file("probe.tif").c_str(), &o) ==
                    common::Status::Ok;
    }
    return known == 1;
}

// ---- the program text -------------------------------------------------------

TEST(EpsExport, MonochromePlainTextIsExact)
{
    Fixture f;
    Source s = makeSource(10, 2, 1, Palette::Mono);
    ASSERT_TRUE(support::writeInterchange(f.interchange, s.image, 1, s.palette));
    ASSERT_EQ(pixfilt::exportEps(f.interchange.c_str(), f.eps.c_str(), nullptr), common::Status::Ok);
    // Row bytes: pixel value 1 sets the bit, the padding bits are zero.
    std::string rows;
    for (uint32_t y = 0; y < 2; ++y) {
        unsigned bits = 0;
        for (uint32_t x = 0; x < 10; ++x) {
            // Pixel 0 goes to bit 15, the high bit of the first byte. Row 0 alternates starting
            // with 0 and gives 5540; row 1 has ones in its ten pixels and gives FFC0.
            bits |= (s.image.index[y * 10 + x] & 1u) << (15 - x);
        }
        char hex[8];
        std::snprintf(hex, sizeof hex, "%04X", bits);
        rows += std::string(hex) + "\r\n";
    }
    std::string expected =
        kProlog + "gsave\r\n/str 2 string def\r\n" + kPlacement +
        crlfLines({"10 2 1", "[10 0 0 -2 0 2]", "{currentfile str readhexstring pop}", "image"}) + rows +
        "grestore\r\nshowpage\r\n";
    EXPECT_EQ(readText(f.eps), expected);
}

// Two equal pixels give the samples 30 20 10 30 20 10. No neighbouring bytes are equal and none
// reaches C0, so the code equals the samples. The count 22 is made of 10 characters for qelimage
// with its line end and 12 hex digits; without kCrLf no line end comes before the closing comment.
TEST(EpsExport, ColourRunLengthTextIsExact)
{
    Fixture f;
    Source s = makeSource(2, 1, 4, Palette::Colour);
    s.image.index = {1, 1};
    s.palette[3] = 0x30; // entry 1: red 30, green 20, blue 10
    s.palette[4] = 0x20;
    s.palette[5] = 0x10;
    ASSERT_TRUE(support::writeInterchange(f.interchange, s.image, 4, s.palette));
    FilterOptions o = makeOptions(kRunLength);
    ASSERT_EQ(pixfilt::exportEps(f.interchange.c_str(), f.eps.c_str(), &o), common::Status::Ok);
    std::string expected = kProlog + kDecomp + "/str 6 string def\r\n" +
                           crlfLines({"/qelimage", "{", "\t2 1 8", "\t[2 0 0 -1 0 1]", "\t{decomp}",
                                      "\tfalse 3", "\tcolorimage", "}bind def", "gsave"}) +
                           kPlacement + "%%BeginBinary:          22\r\nqelimage\r\n" +
                           "302010302010%%EndBinary\r\ngrestore\r\nshowpage\r\n";
    EXPECT_EQ(readText(f.eps), expected);
}

// The row is widened from 101 to 104 samples and the image operator is told 104, so the three
// added samples are really printed and have to be white.
TEST(EpsExport, GrayPlainRowsArePaddedWhite)
{
    Fixture f;
    Source s = makeSource(101, 3, 8, Palette::Gray);
    ASSERT_TRUE(support::writeInterchange(f.interchange, s.image, 8, s.palette));
    FilterOptions o = makeOptions(kCrLf);
    ASSERT_EQ(pixfilt::exportEps(f.interchange.c_str(), f.eps.c_str(), &o), common::Status::Ok);
    std::string text = readText(f.eps);
    EXPECT_NE(text.find("\r\n/str 104 string def\r\n"), std::string::npos);
    size_t at = text.find("\r\n104 3 8\r\n[104 0 0 -3 0 3]\r\n");
    ASSERT_NE(at, std::string::npos);
    // Steps over the word image and its line end, 7 characters. A row is 208 hex digits and a line
    // end, 210 in all; pixel 100 sits at 200 and the padding starts at 202.
    at = text.find("image\r\n", at) + 7;
    for (int y = 0; y < 3; ++y, at += 210) {
        std::string row = text.substr(at, 210);
        char ends[8];
        std::snprintf(ends, sizeof ends, "%02X%02X", s.image.index[size_t(y) * 101],
                      s.image.index[size_t(y) * 101 + 100]);
        EXPECT_EQ(row.substr(0, 2) + row.substr(200, 2), ends);
        EXPECT_EQ(row.substr(202), "FFFFFF\r\n");
    }
    EXPECT_EQ(text.substr(at), "grestore\r\nshowpage\r\n");
}

// Left 50 is 36 points, so the box starts at 27 + 36 = 63 and ends at 63 + 288 = 351; top 50 gives
// 765 - 36 = 729. With left -1 the edge is 27 - 0.72 = 26.28, cut to 26, whereas cutting -0.72 to
// 0 first would give 27.
struct BoxCase {
    int16_t left, top, width, height;
    const char* box;
    const char* rmoveto;
    const char* scale;
};

// Each value is one exact fraction truncated toward zero; the 1/-1 rows
// tell this from truncating the product before the offset.
const BoxCase kBoxCases[] = {
    {50, 50, 400, 300, "63 513 351 729", "36 -36 rmoveto", "288 216 scale"},
    {1, 1, 100, 100, "27 692 99 764", "0 -0 rmoveto", "72 72 scale"},
    {-1, -1, 100, 100, "26 693 98 765", "0 -0 rmoveto", "72 72 scale"},
    {-50, -50, 400, 300, "-9 585 279 801", "-36 36 rmoveto", "288 216 scale"},
    {0, 0, 800, 1000, "27 45 603 765", "0 -0 rmoveto", "576 720 scale"},
};

TEST(EpsExport, BoundingBoxAndPlacement)
{
    Fixture f;
    Source s = makeSource(5, 5, 1, Palette::Mono);
    ASSERT_TRUE(support::writeInterchange(f.interchange, s.image, 1, s.palette));
    for (const BoxCase& c : kBoxCases) {
        FilterOptions o = makeOptions(kCrLf, c.left, c.top, c.width, c.height);
        ASSERT_EQ(pixfilt::exportEps(f.interchange.c_str(), f.eps.c_str(), &o), common::Status::Ok);
        std::string text = readText(f.eps);
        EXPECT_NE(text.find("%%BoundingBox: " + std::string(c.box) + "\r\n"), std::string::npos) << c.box;
        // Here the margins are truncated by themselves, apart from the fixed corner 27 765: a
        // margin of -1 shows as 0 although it moves the edge of the box to 26.
        EXPECT_NE(text.find("\r\n27 765 moveto\r\n" + std::string(c.rmoveto) + "\r\n" + c.scale + "\r\n"),
                  std::string::npos)
            << c.box;
    }
}

// Run-length code of one gray row whose samples are the pixel values.
struct RunCase {
    std::vector<uint8_t> pixels;
    const char* hex;
};

// The count has 6 bits, so a run holds at most 63 bytes: 70 zeros become FF00 and C700, and 64
// sevens become FF07 and a plain 07. A single C7 has to be written as a run of one, C1C7, because
// by itself it would be read as a count. BF is the highest value that can stand alone.
TEST(EpsExport, RunLengthRowsAndByteCount)
{
    std::vector<RunCase> cases = {
        {{5, 5, 5, 0xC7}, "C305C1C7"},
        {std::vector<uint8_t>(70, 0), "FF00C700"},
        {{0xC0}, "C1C0"},
        {{0xC0, 0xC0, 0xBF}, "C2C0BF"},
        {std::vector<uint8_t>(63, 7), "FF07"},
        {std::vector<uint8_t>(64, 7), "FF0707"},
    };
    Fixture f;
    std::vector<uint8_t> gray;
    for (unsigned i = 0; i < 256; ++i) {
        gray.insert(gray.end(), {uint8_t(i), uint8_t(i), uint8_t(i)});
    }
    for (const RunCase& c : cases) {
        Image image;
        image.width = uint32_t(c.pixels.size());
        image.height = 1;
        image.index = c.pixels;
        ASSERT_TRUE(support::writeInterchange(f.interchange, image, 8, gray));
        FilterOptions o = makeOptions(kRunLength | kCrLf);
        ASSERT_EQ(pixfilt::exportEps(f.interchange.c_str(), f.eps.c_str(), &o), common::Status::Ok);
        std::string text = readText(f.eps);
        EXPECT_NE(text.find("\r\nqelimage\r\n" + std::string(c.hex) + "\r\n%%EndBinary\r\n"),
                  std::string::npos)
            << c.hex;
    }
    // The count covers everything from the end of its line to %%EndBinary.
    for (uint8_t flags : {uint8_t(kRunLength), uint8_t(kRunLength | kCrLf)}) {
        Source s = makeSource(77, 23, 8, Palette::Colour);
        ASSERT_TRUE(support::writeInterchange(f.interchange, s.image, 8, s.palette));
        FilterOptions o = makeOptions(flags);
        ASSERT_EQ(pixfilt::exportEps(f.interchange.c_str(), f.eps.c_str(), &o), common::Status::Ok);
        std::string text = readText(f.eps);
        size_t field = text.find("%%BeginBinary:");
        ASSERT_NE(field, std::string::npos);
        std::string value = text.substr(field + 14, 12);
        // The keyword takes 14 characters and the right-aligned number 12, then comes a line end
        // of 2. With kCrLf the line end before the closing comment is part of the count.
        size_t start = field + 14 + 12 + 2;
        size_t end = text.find("%%EndBinary\r\n", start);
        ASSERT_NE(end, std::string::npos);
        EXPECT_EQ(value,
                  std::string(12 - std::to_string(end - start).size(), ' ') + std::to_string(end - start));
    }
}

// ---- Ghostscript renderings ------------------------------------------------------

struct RenderCase {
    const char* name;
    unsigned bits;
    Palette palette;
    uint32_t width, height;
    uint8_t flags;
    bool include;
    bool runs = false;
};

const RenderCase kRenderCases[] = {
    {"mono plain", 1, Palette::Mono, 37, 11, kCrLf, false},
    {"mono run-length one line", 1, Palette::Mono, 37, 11, kRunLength, false},
    {"mono white-black table", 1, Palette::MonoInverted, 29, 6, kCrLf, false},
    {"gray8 plain", 8, Palette::Gray, 101, 7, kCrLf, true},
    {"gray8 run-length", 8, Palette::Gray, 101, 7, kRunLength | kCrLf, false},
    {"gray4 plain one line", 4, Palette::Gray, 13, 9, 0, false},
    {"gray4 run-length", 4, Palette::Gray, 13, 9, kRunLength | kCrLf, true},
    {"colour4 plain", 4, Palette::Colour, 21, 5, kCrLf, false},
    {"colour8 run-length one line", 8, Palette::Colour, 19, 6, kRunLength, false},
    {"colour8 plain", 8, Palette::Colour, 64, 64, kCrLf, false},
    {"mono preview", 1, Palette::Mono, 23, 8, kCrLf | kPreview, false},
    {"colour8 run-length preview", 8, Palette::Colour, 19, 6, kRunLength | kCrLf | kPreview, true},
    {"gray8 run-length runs", 8, Palette::Gray, 211, 24, kRunLength | kCrLf, false, true},
    {"gray4 run-length runs one line", 4, Palette::Gray, 301, 12, kRunLength, false, true},
    {"mono run-length runs", 1, Palette::Mono, 1203, 10, kRunLength | kCrLf, false, true},
};

// The image is printed 0.25 x 0.25 inch (18 x 18 points), 0.5 inch from
// the reference point; rendering the bounding box at 4 x columns by
// 4 x rows dots per inch gives one device pixel per sample.
TEST(EpsExport, GhostscriptRendersTheSourcePixels)
{
    if (!support::haveTool("gs")) {
        GTEST_SKIP() << "Ghostscript (gs) is not installed";
    }
    Fixture f;
    std::string include = f.dir.file("include.ps");
    // A comment and a definition: PostScript that draws nothing, so the rendering must be the same
    // as without it.
    ASSERT_TRUE(support::writeFileBytes(
        include, {'%', 'i', 'n', 'c', '\r', '\n', '/', 'q', ' ', '1', ' ', 'd', 'e', 'f', '\n'}));
    for (const RenderCase& c : kRenderCases) {
        SCOPED_TRACE(c.name);
        if ((c.flags & kPreview) && !haveTiffExport()) {
            continue; // the preview needs the TIFF writer
        }
        Source s = makeSource(c.width, c.height, c.bits, c.palette, c.runs);
        ASSERT_TRUE(support::writeInterchange(f.interchange, s.image, c.bits, s.palette));
        // Margins of 50 and sizes of 25 come out as 36 and 18 whole points, so truncation cannot
        // shift the box against the image by part of a pixel.
        FilterOptions o = makeOptions(c.flags, 50, 50, 25, 25, c.include ? include : "");
        ASSERT_EQ(pixfilt::exportEps(f.interchange.c_str(), f.eps.c_str(), &o), common::Status::Ok);
        // The plain gray variant prints its row padding as white columns.
        uint32_t columns = c.width;
        // 13 pixels of 4 bits take 6.5 bytes, padded to 8, which makes 16 columns; 101 pixels of 8
        // bits become 104. The run-length variant keeps the true width.
        if (c.palette == Palette::Gray && !(c.flags & kRunLength)) {
            columns = uint32_t(common::rowStrideOf(c.width, c.bits) * 8 / c.bits);
        }
        std::string ppm = f.dir.file("render.ppm");
        std::string command = "gs -q -dSAFER -dBATCH -dNOPAUSE -dEPSCrop -sDEVICE=ppmraw -r" +
                              std::to_string(4 * columns) + "x" + std::to_string(4 * c.height) +
                              " -sOutputFile=" + support::shellQuote(ppm) + " " + support::shellQuote(f.eps) +
                              " 2>&1";
        std::string log;
        ASSERT_EQ(support::run(command, &log), 0) << log;
        Image rendered;
        ASSERT_TRUE(support::readPnm(ppm, rendered));
        Image expected;
        expected.width = columns;
        expected.height = c.height;
        expected.rgb.assign(size_t(columns) * c.height * 3, 255);
        for (uint32_t y = 0; y < c.height; ++y) {
            for (uint32_t x = 0; x < c.width; ++x) {
                uint32_t v = expectedColour(s, c.palette, s.image.index[size_t(y) * c.width + x]);
                uint8_t* p = &expected.rgb[(size_t(y) * columns + x) * 3];
                p[0] = uint8_t(v >> 16);
                p[1] = uint8_t(v >> 8);
                p[2] = uint8_t(v);
            }
        }
        EXPECT_EQ(support::compareRgb(rendered, expected), "");
    }
}

// ---- the DOS EPS binary header and the preview ------------------------------

// Checks the DOS EPS binary header of `file` and returns the TIFF part.
std::vector<uint8_t> checkBinaryHeader(const std::vector<uint8_t>& file)
{
    // The header alone takes 30 bytes. ASSERT macros cannot be used in a function that returns a
    // value, so a failure is recorded and answered with an empty vector.
    if (file.size() <= 30) {
        ADD_FAILURE() << "file of " << file.size() << " bytes";
        return {};
    }
    const uint8_t magic[4] = {0xC5, 0xD0, 0xD3, 0xC6};
    EXPECT_EQ(std::memcmp(file.data(), magic, 4), 0);
    uint32_t psOffset = common::loadLE32(&file[4]);
    uint32_t psLength = common::loadLE32(&file[8]);
    uint32_t tiffLength = common::loadLE32(&file[24]);
    // The fields at 12 and 16 would locate a metafile preview, which is not present. The TIFF
    // starts at 30, straight after the header, and FFFF at 28 says that there is no checksum.
    EXPECT_EQ(common::loadLE32(&file[12]), 0u);
    EXPECT_EQ(common::loadLE32(&file[16]), 0u);
    EXPECT_EQ(common::loadLE32(&file[20]), 30u);
    EXPECT_EQ(common::loadLE16(&file[28]), 0xFFFFu);
    EXPECT_EQ(psOffset, 30 + tiffLength);
    // The sum is taken in 64 bits so that two large fields cannot wrap round to the file size.
    // This check keeps the iterators below inside the file.
    if (uint64_t(psOffset) + psLength != file.size() || psOffset < 30) {
        ADD_FAILURE() << "PostScript " << psOffset << "+" << psLength << " in " << file.size() << " bytes";
        return {};
    }
    std::string ps(file.begin() + psOffset, file.end());
    EXPECT_EQ(ps.rfind("%!PS-Adobe-2.0 EPSF-2.0\r\n", 0), 0u);
    EXPECT_EQ(ps.substr(ps.size() - 10), "showpage\r\n");
    return std::vector<uint8_t>(file.begin() + 30, file.begin() + psOffset);
}

// 1-bit images are their own preview; deeper ones are dithered with the
// 8 x 8 (x4) or 4 x 4 (x16) Bayer matrix, the phase from the bottom row.
bool previewWhite(const Source& s, uint32_t x, uint32_t r)
{
    static const uint8_t bayer8[8][8] = {{0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
                                         {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
                                         {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
                                         {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21}};
    static const uint8_t bayer4[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    const uint8_t* p = &s.palette[s.image.index[size_t(r) * s.image.width + x] * 3u];
    if (s.bits == 1) {
        return p[0] != 0;
    }
    // r counts from the top but the matrix is laid from the bottom: with 17 rows, r 16 is y 0.
    uint32_t y = s.image.height - 1 - r;
    unsigned lum = (30u * p[0] + 59u * p[1] + 11u * p[2]) / 100;
    // Thresholds go up to 252 at 8 bits and 240 at 4, and the comparison is strict, so pure black
    // stays black and pure white stays white. With 8 bits and luminance 100, the bottom row starts
    // white (threshold 0), black (128), white (32).
    return lum > (s.bits == 8 ? 4u * bayer8[y % 8][x % 8] : 16u * bayer4[y % 4][x % 4]);
}

// Cuts the TIFF out of the exported file and compares it with previewWhite pixel by pixel. It must
// have 1 bit per sample and PackBits compression whatever the depth of the source.
TEST(EpsExport, PreviewHeaderAndTiff)
{
    if (!haveTiffExport()) {
        GTEST_SKIP() << "the TIFF writer is not available yet";
    }
    Fixture f;
    const std::pair<unsigned, Palette> sources[] = {{1, Palette::Mono},
                                                    {4, Palette::Gray},
                                                    {4, Palette::Colour},
                                                    {8, Palette::Gray},
                                                    {8, Palette::Colour}};
    for (const auto& [bits, kind] : sources) {
        SCOPED_TRACE(bits);
        Source s = makeSource(45, 17, bits, kind);
        ASSERT_TRUE(support::writeInterchange(f.interchange, s.image, bits, s.palette));
        FilterOptions o = makeOptions(kPreview | kCrLf);
        ASSERT_EQ(pixfilt::exportEps(f.interchange.c_str(), f.eps.c_str(), &o), common::Status::Ok);
        std::vector<uint8_t> file;
        ASSERT_TRUE(support::readFileBytes(f.eps, file));
        std::string tiff = f.dir.file("preview.tif");
        ASSERT_TRUE(support::writeFileBytes(tiff, checkBinaryHeader(file)));
        if (support::haveTool("tiffinfo")) {
            std::string info;
            ASSERT_EQ(support::run("tiffinfo " + support::shellQuote(tiff) + " 2>&1", &info), 0) << info;
            EXPECT_NE(info.find("Bits/Sample: 1"), std::string::npos) << info;
            EXPECT_NE(info.find("PackBits"), std::string::npos) << info;
        }
        Image preview;
        // When the preview cannot be decoded, the header and tiffinfo checks above still count,
        // and the loop goes on with the next source.
        if (!support::decodeWithPillow(tiff, preview)) {
            continue;
        }
        ASSERT_EQ(preview.width, 45u);
        ASSERT_EQ(preview.height, 17u);
        for (uint32_t r = 0; r < 17; ++r) {
            for (uint32_t x = 0; x < 45; ++x) {
                ASSERT_EQ(support::pixel(preview, x, r), previewWhite(s, x, r) ? 0xFFFFFFu : 0u)
                    << x << "," << r;
            }
        }
    }
}

// The dithered image and the TIFF go to temporary files that are removed
// on success and on failure.
TEST(EpsExport, PreviewLeavesNoTemporaryFiles)
{
    if (!haveTiffExport()) {
        GTEST_SKIP() << "the TIFF writer is not available yet";
    }
    Fixture f;
    std::string temp = f.dir.file("temp");
    ASSERT_EQ(::mkdir(temp.c_str(), 0700), 0);
    const char* old = std::getenv("TMPDIR");
    // Copied because setenv may invalidate the string that getenv returned; old is used afterwards
    // just to tell an unset variable from an empty one.
    std::string saved = old ? old : "";
    ::setenv("TMPDIR", temp.c_str(), 1);
    Source s = makeSource(30, 10, 8, Palette::Colour);
    ASSERT_TRUE(support::writeInterchange(f.interchange, s.image, 8, s.palette));
    FilterOptions o = makeOptions(kPreview | kRunLength);
    EXPECT_EQ(pixfilt::exportEps(f.interchange.c_str(), f.eps.c_str(), &o), common::Status::Ok);
    // With a preview a full destination is reported as TempDriveFull, while the same device
    // without one answers OutputWriteError in a later test. A missing directory fails at the open
    // instead.
    EXPECT_EQ(pixfilt::exportEps(f.interchange.c_str(), "/dev/full", &o), common::Status::TempDriveFull);
    EXPECT_EQ(pixfilt::exportEps(f.interchange.c_str(), f.dir.file("no/dir.eps").c_str(), &o),
              common::Status::FileOpenError);
    old == nullptr ? ::unsetenv("TMPDIR") : ::setenv("TMPDIR", saved.c_str(), 1);
    std::string listing;
    // The -A switch also lists names that start with a dot, so hidden leftovers are seen.
    EXPECT_EQ(support::run("ls -A " + support::shellQuote(temp), &listing), 0);
    EXPECT_EQ(listing, "");
}

// ---- refusals ---------------------------------------------------------------------

TEST(EpsExport, RefusalsLeaveNoDestination)
{
    Fixture f;
    Source mono = makeSource(8, 4, 1, Palette::Mono);
    ASSERT_TRUE(support::writeInterchange(f.interchange, mono.image, 1, mono.palette));
    std::string rgb = f.dir.file("rgb.bmp");
    support::Image colour = support::patternRgb(6, 3);
    ASSERT_TRUE(support::writeInterchange(rgb, colour, 24));
    // Opening a FIFO for reading normally blocks until a writer comes, and /dev/zero never ends.
    // Both have to be refused for what they are, or the test could hang.
    std::string fifo = f.dir.file("fifo.ps");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string notBitmap = f.dir.file("text.bmp");
    ASSERT_TRUE(support::writeFileBytes(notBitmap, std::vector<uint8_t>(100, 'x')));

    // Fills the field to its last byte, a state makeOptions cannot produce because it leaves a
    // final zero.
    FilterOptions unterminated = makeOptions(kCrLf);
    std::memset(unterminated.includeFile, 'a', sizeof unterminated.includeFile);
    struct Case {
        const char* name;
        std::string source;
        FilterOptions options;
        common::Status status;
    };
    // A printed width of 1 is positive but amounts to 0.72 points, which truncates to 0, so it is
    // refused like a zero width.
    const Case cases[] = {
        {"24-bit image", rgb, makeOptions(kCrLf), common::Status::UnsupportedOption},
        {"zero printed width", f.interchange, makeOptions(kCrLf, 0, 0, 0, 100),
         common::Status::InvalidOption},
        {"negative printed height", f.interchange, makeOptions(kCrLf, 0, 0, 100, -5),
         common::Status::InvalidOption},
        {"printed width below a point", f.interchange, makeOptions(kCrLf, 0, 0, 1, 100),
         common::Status::InvalidOption},
        {"include path without NUL", f.interchange, unterminated, common::Status::InvalidOption},
        {"missing include", f.interchange, makeOptions(kCrLf, 0, 0, 800, 1000, f.dir.file("none.ps")),
         common::Status::EpsIncludeError},
        {"include is a directory", f.interchange, makeOptions(kCrLf, 0, 0, 800, 1000, f.dir.path()),
         common::Status::EpsIncludeError},
        {"include is a FIFO", f.interchange, makeOptions(kCrLf, 0, 0, 800, 1000, fifo),
         common::Status::EpsIncludeError},
        {"include is a device", f.interchange, makeOptions(kCrLf, 0, 0, 800, 1000, "/dev/zero"),
         common::Status::EpsIncludeError},
        {"missing interchange file", f.dir.file("none.bmp"), makeOptions(kCrLf),
         common::Status::InputOpenError},
        {"not an interchange file", notBitmap, makeOptions(kCrLf), common::Status::UnsupportedFormat},
    };
    for (const Case& c : cases) {
        FilterOptions o = c.options;
        EXPECT_EQ(pixfilt::exportEps(c.source.c_str(), f.eps.c_str(), &o), c.status) << c.name;
        EXPECT_FALSE(exists(f.eps)) << c.name;
    }
    // 24 bits is refused also with a preview, before anything is built.
    FilterOptions preview = makeOptions(kPreview);
    EXPECT_EQ(pixfilt::exportEps(rgb.c_str(), f.eps.c_str(), &preview), common::Status::UnsupportedOption);
    EXPECT_FALSE(exists(f.eps));
}

// /dev/full takes the open and refuses every write.
TEST(EpsExport, WriteErrorsAnswer13)
{
    Fixture f;
    Source s = makeSource(40, 30, 8, Palette::Colour);
    ASSERT_TRUE(support::writeInterchange(f.interchange, s.image, 8, s.palette));
    std::string include = f.dir.file("inc.ps");
    ASSERT_TRUE(support::writeFileBytes(include, {'%', '\n'}));
    // Three ways of writing have to notice the full device: plain rows with line ends, the
    // run-length code, and unbroken rows after an include.
    for (const FilterOptions& o :
         {makeOptions(kCrLf), makeOptions(kRunLength), makeOptions(0, 0, 0, 800, 1000, include)}) {
        FilterOptions copy = o;
        EXPECT_EQ(pixfilt::exportEps(f.interchange.c_str(), "/dev/full", &copy),
                  common::Status::OutputWriteError);
    }
}

// The include goes between the header comments and gsave. Its NUL, FF and bare line feed show
// whether it is copied as bytes, since text handling could stop at the NUL or change the line
// ends. The call goes through QELEXPORTFILTER, where the third argument 3 has to lead to the EPS
// exporter.
TEST(EpsExport, IncludeIsCopiedVerbatimThroughTheDispatcher)
{
    Fixture f;
    Source s = makeSource(8, 2, 1, Palette::Mono);
    ASSERT_TRUE(support::writeInterchange(f.interchange, s.image, 1, s.palette));
    std::string include = f.dir.file("inc.ps");
    std::vector<uint8_t> bytes = {'%', '%', 'x', '\r', '\n', 0x00, 0xFF, '\n', '/',
                                  'a', ' ', '1', ' ',  'd',  'e',  'f',  '\n'};
    ASSERT_TRUE(support::writeFileBytes(include, bytes));
    FilterOptions o = makeOptions(kCrLf, 0, 0, 800, 1000, include);
    ASSERT_EQ(QELEXPORTFILTER(f.interchange.c_str(), f.eps.c_str(), 3, &o), 0);
    std::string text = readText(f.eps);
    // The string is built from the byte range, which keeps the NUL inside it, and rfind at
    // position 0 tests for a prefix.
    EXPECT_EQ(text.rfind(kProlog + std::string(bytes.begin(), bytes.end()) + "gsave\r\n", 0), 0u);
}

} // namespace
