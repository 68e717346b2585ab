// The entry points of the bitmap filter library: format lists and dispatch.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/stat.h>

#include "pixfilt/formats.h"
#include "pixfilt/pixfilt.h"
#include "platform/platform.h"
#include "tests/support/support.h"

namespace {

// Takes one of the two list entry points as a function pointer, so both run through the same lock,
// copy, unlock and free steps. The handle it gets belongs to the caller and is freed here; the
// leak test relies on that.
std::string listBytes(uint16_t (*getList)(PlatHandle*))
{
    PlatHandle handle = 0;
    EXPECT_EQ(getList(&handle), 0);
    const char* p = static_cast<const char*>(PlatGlobalLock(handle));
    // The list holds embedded NULs, so the length comes from the block size. A block even one byte
    // larger than the list would therefore fail the exact comparison. The copy must be made before
    // the unlock, after which p may no longer be used.
    std::string bytes(p, PlatGlobalSize(handle));
    EXPECT_EQ(PlatGlobalUnlock(handle), 0);
    EXPECT_EQ(PlatGlobalFree(handle), 0);
    return bytes;
}

// Flattens rows of extension, name and kind letter into NUL-terminated fields.
std::string expectedList(const char* const rows[][3], size_t n)
{
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        for (int k = 0; k < 3; ++k) {
            out += rows[i][k];
            out += '\0';
        }
    }
    // One extra NUL closes the whole list, so with n = 0 the result is a single NUL byte.
    out += '\0';
    return out;
}

} // namespace

// Row order is part of the contract, and PIC stands in it twice, under different names.
TEST(FormatLists, ImportListIsByteExact)
{
    const char* const rows[][3] = {
        {"PCX", "PaintBrush", "B"}, {"TIF", "TIFF", "B"}, {"GIF", "CompuServe GIF", "B"},
        {"BMP", "Windows/OS2 Bitmap", "B"}, {"CLP", "Windows Clipboard Bitmap", "B"}, {"PIC", "IBM Storyboard", "B"},
        {"MSP", "MS-Paint", "M"}, {"WPG", "WordPerfect Bitmap", "B"}, {"MAC", "MacPaint", "M"},
        {"PNT", "FullPaint", "M"}, {"IMG", "GEM Bitmap", "B"}, {"GX2", "Show Partner GX2", "B"},
        {"RLE", "CompuServe RLE", "M"}, {"PIC", "Dr. Halo", "B"}, {"PNG", "Portable Network Graphics", "B"},
    };
    std::string bytes = listBytes(QELGETIMPORTFILTERLIST);
    EXPECT_EQ(bytes, expectedList(rows, std::size(rows)));
    // 4 + 11 + 2 bytes make 17. The explicit length is needed because a string built from the bare
    // literal would stop at its first NUL.
    EXPECT_EQ(bytes.substr(0, 17), std::string("PCX\0PaintBrush\0B\0", 17));
    // The last field's own NUL, followed by the one that ends the list.
    EXPECT_EQ(bytes.substr(bytes.size() - 2), std::string("\0\0", 2));
}

// The position in this list is also the row number an export takes: counting from 0, BMP is row 4.
TEST(FormatLists, ExportListIsByteExact)
{
    const char* const rows[][3] = {
        {"PCX", "PaintBrush", "B"}, {"TIF", "TIFF", "B"}, {"GIF", "CompuServe GIF", "B"},
        {"EPS", "Encapsulated PostSript", "B"}, {"BMP", "Windows/OS2 Bitmap", "B"},
        {"CLP", "Windows Clipboard Bitmap", "B"}, {"PIC", "IBM Storyboard", "B"}, {"MSP", "MS-Paint", "M"},
        {"WPG", "WordPerfect Bitmap", "B"}, {"MAC", "MacPaint", "M"}, {"PNT", "FullPaint", "M"},
        {"IMG", "GEM Bitmap", "B"}, {"PCL", "HP PCL", "B"}, {"GX2", "Show Partner GX2", "B"},
        {"RLE", "CompuServe RLE", "M"}, {"PNG", "Portable Network Graphics", "B"},
    };
    EXPECT_EQ(listBytes(QELGETEXPORTFILTERLIST), expectedList(rows, std::size(rows)));
    // With 16 formats the valid rows are 0 to 15, which makes 16 the end row that the export test
    // expects to be refused.
    EXPECT_EQ(pixfilt::kExportFormatCount, 16u);
    EXPECT_EQ(pixfilt::kImportFormatCount, 15u);
}

TEST(FormatLists, ListBlocksDoNotLeak)
{
    // Compares against a starting count rather than zero, so handles already open for other
    // reasons do not matter.
    uint32_t before = PlatHandleCount();
    listBytes(QELGETIMPORTFILTERLIST);
    listBytes(QELGETEXPORTFILTERLIST);
    EXPECT_EQ(PlatHandleCount(), before);
}

// Gives each test a fresh directory holding one small 4-bit picture, which serves both as import
// input and as export source. The odd width of 13 leaves the last byte of a packed row half used.
class Dispatch : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::vector<uint8_t> palette;
        image = support::patternIndexed(13, 7, 4, palette);
        interchange = dir.file("image.bmp");
        ASSERT_TRUE(support::writeInterchange(interchange, image, 4, palette));
    }
    support::TempDir dir;
    support::Image image;
    std::string interchange;
};

TEST_F(Dispatch, ImportByExtensionIgnoresCaseAndDirectories)
{
    // Dots and blanks in directory names and in the name itself are ordinary.
    ASSERT_EQ(support::run("mkdir -p " + support::shellQuote(dir.file("scans.old/my dir"))), 0);
    for (const char* name : {"picture.bmp", "PICTURE.BMP", "scans.old/my dir/my page.v2.Bmp"}) {
        std::string path = dir.file(name);
        ASSERT_EQ(support::run("cp " + support::shellQuote(interchange) + " " + support::shellQuote(path)), 0);
        support::Image back;
        EXPECT_EQ(support::importToImage(path, back), 0) << name;
        EXPECT_EQ(support::compareRgb(back, image), "") << name;
    }
}

// Files named ".tiff" (any case), as most programs name them, are read and
// written as TIFF.
TEST_F(Dispatch, TiffNamesOfFourLettersAreTiff)
{
    for (const char* name : {"out.tiff", "OUT.TIFF", "Out.Tiff"}) {
        std::string path = dir.file(name);
        // Row -1 leaves the choice of format to the destination's extension.
        ASSERT_EQ(support::exportImage(interchange, path, -1), 0) << name;
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(support::readFileBytes(path, bytes));
        // Stops the test before begin() + 4 could run past the end of a short file.
        ASSERT_GE(bytes.size(), 4u);
        // The little-endian TIFF signature: "II", then 42 (the '*') as a 16-bit value.
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), std::string("II*\0", 4)) << name;
        support::Image back;
        EXPECT_EQ(support::importToImage(path, back), 0) << name;
        EXPECT_EQ(support::compareRgb(back, image), "") << name;
    }
}

TEST_F(Dispatch, ImportFailures)
{
    // The copy has valid bitmap contents, so its 350 can only come from the missing extension.
    std::string copy = dir.file("image");
    ASSERT_EQ(support::run("cp " + support::shellQuote(interchange) + " " + support::shellQuote(copy)), 0);
    std::string out = dir.file("out.bmp");
    struct Case {
        std::string source;
        uint16_t status;
    } cases[] = {
        {copy, 350},                          // no extension
        {dir.file("image."), 350},            // a name ending in '.' has none
        {dir.file("image.xyz"), 350},         // no codec claims it
        {dir.file("missing.bmp"), 36},        // kind detection cannot open it
        {dir.file("missing.pic"), 10},        // PIC detection cannot open it
        {dir.file("missing.dib"), 10},        // straight to the copy
        {dir.file("pipe.pcx"), 10},           // a FIFO is no input file: refused, never waited on
        {dir.file("pipe.bmp"), 36},
        {dir.file("pipe.pic"), 10},
        {dir.file("pipe.dib"), 10},
    };
    // The FIFOs must exist before the loop, or these cases would merely repeat the missing-file
    // ones. Nothing opens the writing end, so a plain blocking open would hang the test.
    for (const char* fifo : {"pipe.pcx", "pipe.bmp", "pipe.pic", "pipe.dib"}) {
        ASSERT_EQ(mkfifo(dir.file(fifo).c_str(), 0600), 0);
    }
    for (const Case& c : cases) {
        EXPECT_EQ(QELIMPORTFILTER(c.source.c_str(), out.c_str(), 0, 0, 0, 0), c.status) << c.source;
    }
    // The caller's path is never changed.
    std::string dotted = dir.file("image.");
    // A separate copy, so a write through the pointer passed below would show up as a difference.
    std::string before = dotted;
    (void)QELIMPORTFILTER(dotted.c_str(), out.c_str(), 0, 0, 0, 0);
    EXPECT_EQ(dotted, before);
}

// Two import formats share the extension PIC, so the contents have to decide. A readable file that
// matches neither gives 350, unlike the 10 for one that cannot be opened.
TEST_F(Dispatch, PicDetection)
{
    std::string out = dir.file("out.bmp");
    std::string other = dir.file("other.pic");
    ASSERT_TRUE(support::writeFileBytes(other, {'X', 'Y', 'Z', 0, 1, 2}));
    EXPECT_EQ(QELIMPORTFILTER(other.c_str(), out.c_str(), 0, 0, 0, 0), 350);
    std::string tiny = dir.file("tiny.pic");
    // One byte is too short for a signature, yet must end as unrecognised, not as a read error.
    ASSERT_TRUE(support::writeFileBytes(tiny, {'A'}));
    EXPECT_EQ(QELIMPORTFILTER(tiny.c_str(), out.c_str(), 0, 0, 0, 0), 350);
}

TEST_F(Dispatch, ExportRowsAndExtensions)
{
    std::string out = dir.file("out.bmp");
    // A missing extension is 310 here but 350 on import; an extension that selects no format is
    // 350 in both directions.
    struct Case {
        std::string destination;
        int16_t row;
        uint16_t status;
    } cases[] = {
        {dir.file("out"), -1, 310},         // no extension
        {dir.file("out.PIC"), -1, 350},     // PIC by extension is never Storyboard
        {dir.file("out.xyz"), -1, 350},
        {dir.file("out.bmp"), 16, 310},     // the end row
        {dir.file("out.bmp"), 17, 310},     // past the table
        {dir.file("out.bmp"), 300, 310},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(support::exportImage(interchange, c.destination, c.row), c.status) << c.destination << " " << c.row;
    }
    // Row 4 is BMP whatever the destination is called.
    EXPECT_EQ(support::exportImage(interchange, dir.file("anything.xyz"), 4), 0);
    // cmp exits with 0 only for identical files, so exporting as BMP must reproduce the source
    // byte for byte.
    EXPECT_EQ(support::run("cmp -s " + support::shellQuote(interchange) + " " +
                           support::shellQuote(dir.file("anything.xyz"))),
              0);
}

TEST_F(Dispatch, BmpExportOptions)
{
    std::string out = dir.file("out.bmp");
    // No option record means Windows 3.0.
    EXPECT_EQ(QELEXPORTFILTER(interchange.c_str(), out.c_str(), 4, nullptr), 0);
    EXPECT_EQ(support::run("cmp -s " + support::shellQuote(interchange) + " " + support::shellQuote(out)), 0);
    // 9 and 13 lie just outside 10 and 12, which are valid BMP options. 0x10000 has its low 16
    // bits clear, so cutting the option to 16 bits would turn it into the valid 0.
    for (uint32_t option : {1u, 9u, 13u, 0x10000u}) {
        EXPECT_EQ(support::exportImage(interchange, out, 4, option), 351) << option;
    }
}
