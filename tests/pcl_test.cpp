// PCL export: the byte stream of small images checked escape by escape,
// and larger images decoded by a strict reader of the PCL raster commands
// (written here from the command set, not from the encoder) against the
// thresholded source pixels.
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

// A std::string rather than a plain literal, so that kEsc + "&f0S" + kEsc joins strings instead of
// failing to compile on pointer addition.
const std::string kEsc = "\x1B";

// Members are initialised in the order they are declared, and both paths are made by dir.file(),
// so dir has to stay first.
struct Fixture {
    support::TempDir dir;
    std::string interchange = dir.file("in.bmp");
    std::string pcl = dir.file("out.pcl");
};

// The argument order is form feed, header, resolution, the same as in filterOptionPcl. Two
// adjacent uint8_t flags are easy to exchange without a compiler warning.
FilterOptions pclOptions(uint8_t formFeed, uint8_t header, uint16_t resolution)
{
    FilterOptions o;
    // Zeroing the whole record leaves the other options, among them the progress callback, unset.
    std::memset(&o, 0, sizeof o);
    o.formatOption = filterOptionPcl(formFeed, header, resolution);
    return o;
}

// A failed read is recorded but does not stop the caller, because ASSERT macros work only in
// functions returning void. The bytes are copied by range, so zero bytes in the raster data
// survive.
std::string readText(const std::string& path)
{
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(support::readFileBytes(path, bytes)) << path;
    return std::string(bytes.begin(), bytes.end());
}

// A 1-bit image with a (black, white) table unless `inverted`.
std::vector<uint8_t> writeMono(const std::string& path, uint32_t width, uint32_t height, bool inverted,
                               Image& image)
{
    image = Image{};
    image.width = width;
    image.height = height;
    image.index.resize(size_t(width) * height);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            // Row 0 gives runs of three, 0 0 0 1 1 1 0 0 and so on. The y and x * y / 7 terms make
            // later rows differ, so exchanged or repeated rows show up in a comparison.
            image.index[size_t(y) * width + x] = uint8_t(((x / 3) ^ y ^ (x * y / 7)) & 1);
        }
    }
    // The indices are the same in both cases and only the table turns over, so an exporter that
    // copied the index bits without looking at the palette would fail one of the two.
    std::vector<uint8_t> palette = inverted ? std::vector<uint8_t>{255, 255, 255, 0, 0, 0}
                                            : std::vector<uint8_t>{0, 0, 0, 255, 255, 255};
    EXPECT_TRUE(support::writeInterchange(path, image, 1, palette));
    return palette;
}

// The printer row of a black/white image: a set bit where the pixel is black.
std::string dotRow(const Image& image, const std::vector<uint8_t>& palette, uint32_t y, size_t lineBytes)
{
    // Starts all zero, so the padding after the last pixel stays clear. lineBytes must cover the
    // width: 100 pixels end in the upper half of byte 12, and a 16-byte line leaves three whole
    // bytes of zeros.
    std::string row(lineBytes, '\0');
    for (uint32_t x = 0; x < image.width; ++x) {
        // Looking at the first component is enough, since these palettes hold nothing but pure
        // black and pure white.
        if (palette[image.index[size_t(y) * image.width + x] * 3u] == 0) {
            // The leftmost pixel is the highest bit: x = 10 sets 0x80 >> 2 = 0x20 in byte 1.
            row[x / 8] = char(uint8_t(row[x / 8]) | (0x80 >> (x % 8)));
        }
    }
    return row;
}

// ---- a strict reader of the raster commands ------------------------------------

// One parameterised escape sequence: ESC, a parameter character (! to /),
// a group character (` to ~), a signed decimal value and an upper-case
// terminator (@ to ^). Combined commands (lower-case terminators) are not
// accepted: this stream never uses them.
struct Command {
    std::string name; // parameter, group and terminator, e.g. "*bW"
    long value = 0;
};

// What readRaster collects. Rows are appended and the form feed flag is only ever set, so a Raster
// used for a second file has to be reset first.
struct Raster {
    std::string header; // text before the first escape
    long resolution = 0;
    long widthDots = 0;
    std::vector<std::string> rows;
    bool formFeed = false;
};

// Parses one command at `at` and moves `at` behind its terminator: ESC *t300R gives the name
// "*tR", the value 300 and a step of seven bytes. When the syntax is wrong, `at` stays put and
// c.name keeps the previous command's name, although c.value may have changed.
bool readCommand(const std::string& s, size_t& at, Command& c)
{
    // The shortest command, ESC *rB, has four bytes, so this size test also covers the three bytes
    // indexed here.
    if (at + 4 > s.size() || s[at] != '\x1B' || s[at + 1] < '!' || s[at + 1] > '/' || s[at + 2] < '`' ||
        s[at + 2] > '~') {
        return false;
    }
    size_t p = at + 3;
    bool negative = false;
    if (p < s.size() && (s[p] == '-' || s[p] == '+')) {
        negative = s[p++] == '-';
    }
    // The start of the digits is kept so that the last line can tell an absent value from a
    // written 0; both leave c.value at 0.
    size_t digits = p;
    c.value = 0;
    while (p < s.size() && s[p] >= '0' && s[p] <= '9') {
        c.value = c.value * 10 + (s[p++] - '0');
    }
    // Running out of text and meeting a lower-case terminator both end here, the latter because
    // lower-case letters lie above '^'.
    if (p >= s.size() || s[p] < '@' || s[p] > '^') {
        return false;
    }
    c.value = negative ? -c.value : c.value;
    c.name = std::string{s[at + 1], s[at + 2], s[p]};
    at = p + 1;
    // An absent value means 0; our writer always writes one except for *rB.
    return p > digits || c.name == "*rB";
}

// Reads a whole file: the setup commands in order, the rows, the end
// commands and an optional form feed, nothing else. Empty on success.
std::string readRaster(const std::string& s, Raster& r)
{
    // The optional header is plain text without an escape, so the first ESC marks where it ends.
    // With the header off this is offset 0 and r.header is empty.
    size_t at = s.find('\x1B');
    if (at == std::string::npos) {
        return "no escape";
    }
    r.header = s.substr(0, at);
    const char* const setup[] = {"&fS", "*tR", "*rS", "*bM", "*rA", "*rU"};
    // The value required of the setup command at the same index; -1 accepts whatever is there. The
    // two open ones are the resolution and the raster width, which are stored below for the tests
    // to check.
    const long fixed[] = {0, -1, -1, 0, 0, 1};
    Command c;
    for (int i = 0; i < 6; ++i) {
        if (!readCommand(s, at, c) || c.name != setup[i] || (fixed[i] >= 0 && c.value != fixed[i])) {
            return "setup command " + std::to_string(i) + " is " + c.name;
        }
        if (i == 1) {
            r.resolution = c.value;
        } else if (i == 2) {
            r.widthDots = c.value;
        }
    }
    // Takes row commands until another command turns up. That command stays in c and is checked
    // after the loop.
    for (;;) {
        if (!readCommand(s, at, c)) {
            return "bad command at " + std::to_string(at);
        }
        if (c.name != "*bW") {
            break;
        }
        // Checked before the copy because substr would quietly return a shorter row at the end of
        // the file.
        if (c.value < 0 || at + size_t(c.value) > s.size()) {
            return "row runs past the end";
        }
        r.rows.push_back(s.substr(at, size_t(c.value)));
        // Row data is stepped over by its count and never parsed, so a 0x1B byte among the dots is
        // not mistaken for a command.
        at += size_t(c.value);
    }
    // The first test looks at the command that ended the loop; only then is c overwritten by the
    // next one. The order of the conditions therefore matters.
    if (c.name != "*rB" || !readCommand(s, at, c) || c.name != "&fS" || c.value != 1) {
        return "end commands";
    }
    // One form feed at most: a second would be left over and fail the final length check.
    if (at < s.size() && s[at] == '\x0C') {
        r.formFeed = true;
        ++at;
    }
    return at == s.size() ? "" : "bytes after the end";
}

// Reads the bit order that dotRow writes: x = 10 is byte 1 shifted right by 5. Nothing is
// range-checked, so callers confirm the row count and row length first.
bool dotAt(const Raster& r, uint32_t x, uint32_t y)
{
    return (uint8_t(r.rows[y][x / 8]) >> (7 - x % 8)) & 1;
}

// ---- byte-exact streams ---------------------------------------------------------

TEST(PclExport, MonochromeStreamIsExact)
{
    Fixture f;
    Image image;
    std::vector<uint8_t> palette = writeMono(f.interchange, 100, 2, false, image);
    FilterOptions o = pclOptions(0, 0, 300);
    ASSERT_EQ(pixfilt::exportPcl(f.interchange.c_str(), f.pcl.c_str(), &o), common::Status::Ok);
    // The numbers follow from the image and the resolution: a width of 8 * 300 = 2400 dots, and
    // rows of 16 bytes because 100 pixels need 13 bytes and are padded to a multiple of four. Row
    // 0 begins with 0xE3, for the indices 0 0 0 1 1 1 0 0 with 0 as black.
    std::string expected =
        kEsc + "&f0S" + kEsc + "*t300R" + kEsc + "*r2400S" + kEsc + "*b0M" + kEsc + "*r0A" + kEsc + "*r1U";
    for (uint32_t y = 0; y < 2; ++y) {
        expected += kEsc + "*b16W" + dotRow(image, palette, y, 16);
    }
    expected += kEsc + "*rB" + kEsc + "&f1S";
    EXPECT_EQ(readText(f.pcl), expected);
}

struct ResolutionCase {
    uint16_t resolution;
    const char* header; // of the 100 x 2 1-bit image (stride 16)
};

// The last two numbers are the padded row width and the height divided by the resolution, with
// three decimals. At 75 that is 128 / 75 = 1.707 and 2 / 75 = 0.027. At 65535 the height rounds to
// 0.000.
const ResolutionCase kResolutions[] = {
    {75, "E53 152 1.707 0.027"},  {100, "E53 152 1.280 0.020"}, {150, "E53 152 0.853 0.013"},
    {300, "E53 152 0.427 0.007"}, {600, "E53 152 0.213 0.003"}, {65535, "E53 152 0.002 0.000"},
};

TEST(PclExport, HeaderResolutionAndFormFeed)
{
    Fixture f;
    Image image;
    std::vector<uint8_t> palette = writeMono(f.interchange, 100, 2, false, image);
    for (const ResolutionCase& c : kResolutions) {
        // One flag drives both options. With 0 the stream has to start at the first escape and end
        // at the last command, so an unwanted header or form feed fails as well.
        for (uint8_t flag : {0, 1}) {
            SCOPED_TRACE(std::to_string(c.resolution) + (flag ? " with header and form feed" : ""));
            FilterOptions o = pclOptions(flag, flag, c.resolution);
            ASSERT_EQ(pixfilt::exportPcl(f.interchange.c_str(), f.pcl.c_str(), &o), common::Status::Ok);
            std::string text = readText(f.pcl);
            std::string head = flag ? c.header : "";
            // The raster width is eight times the resolution, computed as int: 65535 gives 524280,
            // which a 16-bit value could not hold.
            std::string setup = head + kEsc + "&f0S" + kEsc + "*t" + std::to_string(c.resolution) + "R" +
                                kEsc + "*r" + std::to_string(8 * c.resolution) + "S" + kEsc + "*b0M";
            EXPECT_EQ(text.substr(0, setup.size()), setup);
            std::string end = kEsc + "*rB" + kEsc + "&f1S" + (flag ? "\x0C" : "");
            // Has to be an ASSERT: with a text shorter than `end` the subtraction below would wrap
            // around and substr would throw.
            ASSERT_GE(text.size(), end.size());
            EXPECT_EQ(text.substr(text.size() - end.size()), end);
        }
    }
}

// The exporter remembers the last accepted resolution between calls, and a null options record
// uses it. A test that depends on the resolution must therefore pass its own record, or first make
// a call that sets it.
TEST(PclExport, ResolutionPersistsWithoutARecord)
{
    Fixture f;
    Image image;
    writeMono(f.interchange, 9, 1, false, image);
    FilterOptions o = pclOptions(1, 1, 150);
    ASSERT_EQ(pixfilt::exportPcl(f.interchange.c_str(), f.pcl.c_str(), &o), common::Status::Ok);
    // Writes over the first output, so what is read back comes from the call without a record. The
    // width of 1200 dots is 8 * 150.
    ASSERT_EQ(pixfilt::exportPcl(f.interchange.c_str(), f.pcl.c_str(), nullptr), common::Status::Ok);
    Raster r;
    ASSERT_EQ(readRaster(readText(f.pcl), r), "");
    EXPECT_EQ(r.resolution, 150);
    EXPECT_EQ(r.widthDots, 1200);
    EXPECT_EQ(r.header, ""); // header and form feed are per call
    EXPECT_FALSE(r.formFeed);
    // A refused resolution changes nothing and creates nothing.
    o = pclOptions(0, 0, 0);
    std::string other = f.dir.file("zero.pcl");
    EXPECT_EQ(pixfilt::exportPcl(f.interchange.c_str(), other.c_str(), &o), common::Status::InvalidOption);
    struct stat st {};
    // stat has to fail: the option is refused before the destination is created.
    EXPECT_NE(::stat(other.c_str(), &st), 0);
    ASSERT_EQ(pixfilt::exportPcl(f.interchange.c_str(), f.pcl.c_str(), nullptr), common::Status::Ok);
    // The assignment empties r before readRaster sees it. Otherwise the rows of the first read
    // would still be there.
    ASSERT_EQ(readRaster(readText(f.pcl), r = Raster{}), "");
    EXPECT_EQ(r.resolution, 150);
}

// ---- decoded rasters against the thresholded source -----------------------------

struct DecodeCase {
    const char* name;
    unsigned bits; // 1 (black, white), 0 (1-bit white, black), 4, 8, 24
    bool gray;
    uint32_t width, height;
};

const DecodeCase kDecodeCases[] = {
    {"1-bit", 1, false, 333, 20},        {"1-bit white-black table", 0, false, 45, 9},
    {"4-bit colour", 4, false, 61, 40},  {"8-bit gray", 8, true, 203, 17},
    {"8-bit colour", 8, false, 150, 33}, {"8-bit 10 wide", 8, false, 10, 3},
    {"24-bit", 24, false, 50, 30},       {"4-bit gray 5 wide", 4, true, 5, 6},
};

TEST(PclExport, DecodedRasterMatchesTheThresholdedSource)
{
    Fixture f;
    for (const DecodeCase& c : kDecodeCases) {
        SCOPED_TRACE(c.name);
        Image image;
        // The expected dots in one flat list, indexed as y * width + x. It is worked out from the
        // source colours, independently of the exporter.
        std::vector<bool> black; // top first
        if (c.bits <= 1) {
            std::vector<uint8_t> palette = writeMono(f.interchange, c.width, c.height, c.bits == 0, image);
            for (uint8_t i : image.index) {
                black.push_back(palette[i * 3u] == 0);
            }
        } else if (c.bits == 24) {
            image = support::patternRgb(c.width, c.height);
            ASSERT_TRUE(support::writeInterchange(f.interchange, image, 24));
            for (size_t i = 0; i < image.rgb.size(); i += 3) {
                // The weights add up to 100, so the limit is a gray level of 127: level 126 gives
                // 12600 and prints black, level 127 gives 12700 and stays white.
                black.push_back(30u * image.rgb[i] + 59u * image.rgb[i + 1] + 11u * image.rgb[i + 2] < 12700);
            }
        } else {
            std::vector<uint8_t> palette;
            image = support::patternIndexed(c.width, c.height, c.bits, palette);
            if (c.gray) {
                // Copies red over green and blue to get a gray table. The expected dots below are
                // computed from this changed palette, so this has to come before both the write
                // and the loop.
                for (size_t i = 0; i < palette.size(); i += 3) {
                    palette[i + 1] = palette[i + 2] = palette[i];
                }
            }
            ASSERT_TRUE(support::writeInterchange(f.interchange, image, c.bits, palette));
            for (uint8_t i : image.index) {
                const uint8_t* p = &palette[i * 3u];
                black.push_back(30u * p[0] + 59u * p[1] + 11u * p[2] < 12700);
            }
        }
        FilterOptions o = pclOptions(1, 0, 300);
        ASSERT_EQ(pixfilt::exportPcl(f.interchange.c_str(), f.pcl.c_str(), &o), common::Status::Ok);
        Raster r;
        ASSERT_EQ(readRaster(readText(f.pcl), r), "");
        EXPECT_TRUE(r.formFeed);
        ASSERT_EQ(r.rows.size(), c.height);
        // Printer rows have the stride of a 1-bit bitmap whatever the depth of the source: 333
        // pixels take 44 bytes, 10 pixels take 4.
        size_t lineBytes = size_t(common::rowStrideOf(c.width, 1));
        size_t dots = 0;
        for (uint32_t y = 0; y < c.height; ++y) {
            ASSERT_EQ(r.rows[y].size(), lineBytes);
            // Runs over the padding bits too. They must be clear, or the printer would put dots to
            // the right of the picture.
            for (uint32_t x = 0; x < lineBytes * 8; ++x) {
                bool want = x < c.width && black[size_t(y) * c.width + x];
                ASSERT_EQ(dotAt(r, x, y), want) << x << "," << y;
                dots += want;
            }
        }
        // Makes sure the picture has some black, since an all-white one would match an exporter
        // that wrote only zeros.
        EXPECT_GT(dots, 0u);
    }
}

// ---- refusals ---------------------------------------------------------------------

TEST(PclExport, FailureCodes)
{
    Fixture f;
    std::string text = f.dir.file("text.bmp");
    // Eighty bytes are more than the 54 of the bitmap headers, so the refusal is about the content
    // and not about a short read.
    ASSERT_TRUE(support::writeFileBytes(text, std::vector<uint8_t>(80, 'x')));
    Image image;
    writeMono(f.interchange, 16, 4, false, image);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(support::readFileBytes(f.interchange, bytes));
    std::string shortFile = f.dir.file("short.bmp");
    bytes.pop_back();
    ASSERT_TRUE(support::writeFileBytes(shortFile, bytes));
    FilterOptions o = pclOptions(0, 0, 300);
    struct Case {
        std::string source, destination;
        common::Status status;
    };
    const Case cases[] = {
        {f.dir.file("none.bmp"), f.pcl, common::Status::InputOpenError},
        {text, f.pcl, common::Status::UnsupportedFormat},
        {shortFile, f.pcl, common::Status::BadBitmapHeader}, // shorter than its size field
        {f.interchange, f.dir.file("no/such/dir.pcl"), common::Status::OutputOpenError},
        {f.interchange, "/dev/full", common::Status::OutputWriteError}, // every write fails
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pixfilt::exportPcl(c.source.c_str(), c.destination.c_str(), &o), c.status) << c.source;
    }
}

// A 24-bit image of 32,767 x 21,845 pixels (a sparse file just under
// 2 GiB) has a header byte count beyond the signed 32-bit range: refused
// before any row is read.
TEST(PclExport, HeaderSizesBeyondInt32AreRefused)
{
    Fixture f;
    common::BitmapHeader h;
    ASSERT_EQ(common::setupHeader(h, 32767, 21845, 24), common::Status::Ok);
    {
        // The inner block ends the life of `out` before the export opens the same path.
        common::File out;
        ASSERT_TRUE(out.create(f.interchange.c_str()));
        ASSERT_EQ(common::writeHeader(out, h), common::Status::Ok);
        // Extends the file to its full size without writing pixels. Rows of 98304 bytes times
        // 21845, plus 54 header bytes, make 2147450934, just below 2^31.
        ASSERT_TRUE(out.resize(h.fileSize));
    }
    FilterOptions o = pclOptions(0, 1, 300);
    EXPECT_EQ(pixfilt::exportPcl(f.interchange.c_str(), f.pcl.c_str(), &o), common::Status::FileTooBig);
}

TEST(PclExport, ThroughTheDispatcher)
{
    Fixture f;
    Image image;
    writeMono(f.interchange, 20, 3, false, image);
    // Goes through the common export entry, where 12 selects this format, and gets a plain number
    // back. The options have to reach the exporter on this path too, which the resolution of 600
    // shows.
    ASSERT_EQ(support::exportImage(f.interchange, f.pcl, 12, filterOptionPcl(0, 0, 600)), 0);
    Raster r;
    ASSERT_EQ(readRaster(readText(f.pcl), r), "");
    EXPECT_EQ(r.resolution, 600);
    EXPECT_EQ(r.rows.size(), 3u);
}

} // namespace
