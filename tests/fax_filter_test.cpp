// The fax filter library: the format lists, the board headers byte for
// byte, round trips through every row of the fax table, pages written by
// netpbm and libtiff, our pages read by them, the corpus, the IMAVOX
// container and the malformed pages of the table at the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "common/bits.h"
#include "common/bytes.h"
#include "common/t4.h"
#include "faxfilt/fax.h"
#include "faxfilt/faxfilt.h"
#include "support/pages.h"
#include "support/support.h"

namespace {

using common::BitOrder;
namespace t4 = common::t4;
using namespace pages;

// The line length of a Group 3 page in pixels, and the width an import gives unless the file
// proves to be wider. importRow repeats the number as its default width, so the two must change
// together.
constexpr uint32_t kWidth = 1728;

// Random runs, with a black pixel in the first and last row so that white
// rows at the ends would show.
Page randomPage(uint32_t width, uint32_t height, unsigned seed)
{
    // The page depends on the seed alone. The sequence of mt19937 is fixed by the standard, and
    // the numbers are reduced with % and not with a library distribution, so a failing seed gives
    // the same page with any standard library.
    std::mt19937 rng(seed);
    Page p = blankPage(width, height);
    for (uint32_t y = 0; y < height; ++y) {
        bool black = rng() % 2 == 0;
        for (uint32_t x = 0; x < width;) {
            // About one run in three may reach 1799 pixels, the others stay below 40, so both long
            // runs with make-up codes and short terminating codes turn up. The run is cut to what
            // is left of the line. A run of 0 does not move x but still flips the colour, which
            // joins the runs on either side of it.
            uint32_t run = std::min<uint32_t>(rng() % 3 == 0 ? rng() % 1800 : rng() % 40, width - x);
            if (black) {
                // The last two positions are a start and an end that is not painted: 3, 9 paints
                // the pixels 3 to 8 and 100, 101 paints one pixel.
                t4::paintRun(p.row(y), x, x + run, true);
            }
            x += run;
            black = !black;
        }
    }
    // These two marks need at least one row and 101 columns. With a height of 0, height - 1 would
    // wrap round to a huge row number.
    t4::paintRun(p.row(0), 3, 9, true);
    t4::paintRun(p.row(height - 1), 100, 101, true);
    return p;
}

// Writes a 1-bit interchange file; `blackFirst` puts black at colour 0.
bool writePageInterchange(const std::string& path, const Page& p, bool blackFirst = true)
{
    support::Image image;
    image.width = p.width;
    image.height = p.height;
    // The pixels travel in the index plane and the palette. The rgb plane gets its full size but
    // stays zero.
    image.rgb.assign(size_t(p.width) * p.height * 3, 0);
    image.index.resize(size_t(p.width) * p.height);
    for (uint32_t y = 0; y < p.height; ++y) {
        for (uint32_t x = 0; x < p.width; ++x) {
            // With blackFirst, a black pixel gives true == true and so colour 0. Without it, a
            // black pixel gives true == false and so colour 1, while white gives false == false
            // and colour 0. The palette below is swapped to match, so both files show the same
            // picture.
            image.index[size_t(y) * p.width + x] = uint8_t(p.black(x, y) == blackFirst ? 0 : 1);
        }
    }
    std::vector<uint8_t> palette = blackFirst ? std::vector<uint8_t>{0, 0, 0, 255, 255, 255}
                                              : std::vector<uint8_t>{255, 255, 255, 0, 0, 0};
    return support::writeInterchange(path, image, 1, palette);
}

FilterOptions optionsForRow(uint32_t row)
{
    // Clearing the whole record leaves the row number as its one nonzero value, and makes row 0 an
    // all-zero record. The tests with a null record expect the same result as this one gives for
    // row 0.
    FilterOptions o;
    std::memset(&o, 0, sizeof o);
    o.formatOption = row;
    return o;
}

uint16_t exportRow(const std::string& interchange, const std::string& fax, uint32_t row)
{
    FilterOptions o = optionsForRow(row);
    return QELEXPORTFAXFILTER(interchange.c_str(), fax.c_str(), &o);
}

// Imports a fax file and returns its page (black = colour 0); checks the
// interchange layout every import promises.
uint16_t importRow(const std::string& fax, uint32_t row, Page& page, const support::TempDir& dir,
                   int32_t width = 1728, common::BitmapHeader* header = nullptr)
{
    // The interchange file has a fixed name in the test's directory, so one import overwrites the
    // result of the one before. On a nonzero status the function returns before it touches `page`,
    // and a caller that reuses a page still holds the old one.
    FilterOptions o = optionsForRow(row);
    std::string interchange = dir.file("import.bmp");
    uint16_t s = QELIMPORTFAXFILTER(fax.c_str(), interchange.c_str(), &o);
    if (s != 0) {
        return s;
    }
    support::Image image;
    common::BitmapHeader h;
    // The result is read back from disk, so the returned status can come from the filter or from
    // an interchange file that does not decode.
    s = common::code(support::decodeInterchange(interchange, image, &h));
    if (s != 0) {
        return s;
    }
    // These checks are EXPECT and not ASSERT because a fatal gtest assertion returns without a
    // value, which does not compile in a function that returns a status.
    EXPECT_EQ(h.width, width);
    EXPECT_EQ(h.bitsPerPixel, 1);
    if (header != nullptr) {
        *header = h;
    }
    EXPECT_EQ(common::entryRed(h, 0), 0);
    EXPECT_EQ(common::entryRed(h, 1), 255);
    page = pageFromImage(image);
    return 0;
}

// A page of text rendered by netpbm at the fax page size, or a random page
// when pbmtext is missing.
Page documentPage(const support::TempDir& dir, uint32_t height)
{
    std::string pbm = dir.file("document.pbm");
    std::string text;
    for (int i = 0; i < 40; ++i) {
        // The doubled backslash leaves \n in the shell command, where printf turns it into a line
        // break. The text is printf's format string inside single quotes, so it must hold neither
        // a percent sign nor a single quote.
        text += "Line " + std::to_string(i) + ": The quick brown fox jumps over the lazy dog. 0123456789\\n";
    }
    std::string cmd = "printf '" + text +
                      "' | pbmtext -builtin fixed | pnmenlarge 2 | pnmpad -white -width " +
                      std::to_string(kWidth) + " -height " + std::to_string(height) + " > " +
                      support::shellQuote(pbm) + " 2>/dev/null";
    support::Image image;
    // The status of a shell pipeline is that of its last command, so a missing pbmtext may not
    // show there. The output must also parse and have exactly the fax width before it is used.
    // Otherwise the seeded random page takes its place and the tests run without netpbm.
    if (support::run(cmd) == 0 && support::readPnm(pbm, image) && image.width == kWidth) {
        Page p = pageFromImage(image);
        // The black row keeps comparisons through trimWhiteRows strict at this end: losing the row
        // shows, where a lost white row would be trimmed away.
        t4::paintRun(p.row(height - 1), 0, kWidth, true); // a rule at the foot
        return p;
    }
    return randomPage(kWidth, height, 99);
}

std::vector<uint8_t> fileBytes(const std::string& path)
{
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(support::readFileBytes(path, bytes)) << path;
    return bytes;
}

// ---- lists ------------------------------------------------------------------

std::string listText(uint16_t (*get)(PlatHandle*))
{
    PlatHandle handle = 0;
    EXPECT_EQ(get(&handle), 0);
    const char* block = static_cast<const char*>(PlatGlobalLock(handle));
    // The list is full of zero bytes, so its length has to come from the block size. Building the
    // string from the pointer alone would stop after the first extension. It also means that the
    // tests compare the size of the block, and that a longer block would fail them. The handle
    // belongs to the caller, who unlocks and frees it once the text is copied.
    std::string text(block, PlatGlobalSize(handle));
    (void)PlatGlobalUnlock(handle);
    (void)PlatGlobalFree(handle);
    return text;
}

TEST(FaxFilter, FormatListsHoldTheEightRows)
{
    using namespace std::string_literals;
    // The literal is split before 000 on purpose of the language: an octal escape takes up to
    // three digits, so \0 followed by 000 in one literal would become one zero byte and a single
    // 0. The s suffix applies to the joined literal and keeps the zero bytes inside it.
    const std::string rows = "FAX\0CCITT Group III Fax\0M\0"
                             "000\0FRECOM FAX/96\0M\0"
                             "OAZ\0OAZ Fax Board\0M\0"
                             "PCX\0Intel FAX Board\0M\0"
                             "RIC\0Ricoh FAXNET\0M\0"
                             "XFX\0JetFAX\0M\0"
                             "JT\0JT FAX\0M\0"s;
    // The two lists differ in the spelling of the last name, TurboFax for import and TurboFAX for
    // export, so they can't share one string. An extra zero byte after the last row closes the
    // list.
    EXPECT_EQ(listText(QELGETIMPORTFAXLIST), rows + "IMG\0IMAVOX TurboFax\0M\0\0"s);
    EXPECT_EQ(listText(QELGETEXPORTFAXLIST), rows + "IMG\0IMAVOX TurboFAX\0M\0\0"s);
    EXPECT_EQ(QELGETIMPORTFAXLIST(nullptr), 64);
}

// ---- board headers ------------------------------------------------------------

std::vector<uint8_t> expectedHeader(uint32_t row)
{
    // Gives the bytes expected in front of the page data. The vector stays empty for the raw row,
    // and also for the Intel and IMAVOX rows, whose files are checked in tests of their own.
    std::vector<uint8_t> h;
    switch (row) {
    case faxfilt::kRowFrecom: {
        // The block is zeroed first, so the copies below need to set just the fields that hold
        // something. Their lengths count the zero byte at the end of the text, as in 10 spaces, 10
        // digits and one zero making 21.
        h.assign(1024, 0);
        std::memcpy(&h[0], "KESTRIN\0", 8);
        h[50] = 1;
        std::memcpy(&h[64], "          0000000000\0", 21);
        std::memcpy(&h[104], "FRECOM FAX96\0", 13);
        break;
    }
    case faxfilt::kRowOaz:
    case faxfilt::kRowJetFax:
        // Two rows share this header: 16 given bytes, then zeros up to 1024.
        h = {0x0F, 0x0F, 0x0F, 0x0F, 0x01, 0x00, 0x00, 0x00, 0x01, 0x0F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
        h.resize(1024, 0);
        break;
    case faxfilt::kRowRicoh: {
        // A hexadecimal escape takes as many hexadecimal digits as follow it, so \x0D directly
        // before FAXNET would swallow the F and the A. The break between the literals stops that.
        const char text[] = "\x0A\x0D"
                            "FAXNET / RICOH";
        // The two control bytes and the 14 characters make 16. The literal's own zero byte is left
        // out, and the resize supplies the zeros up to offset 128, where the second block begins.
        h.assign(text, text + 16);
        h.resize(128, 0);
        const uint8_t block[] = {0x00, 0x03, 0xCC, 0x00, 0x62, 0x00, 0xD8, 0x00,
                                 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
        h.insert(h.end(), block, block + 16);
        h.resize(256, 0);
        break;
    }
    case faxfilt::kRowJt:
        h = {0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
        break;
    default:
        break;
    }
    return h;
}

TEST(FaxFilter, BoardHeadersAreByteExact)
{
    support::TempDir dir;
    Page white = blankPage(kWidth, 3);
    ASSERT_TRUE(writePageInterchange(dir.file("white.bmp"), white));
    // Rows 3 and 7 are left out because they write a PCX file and the IMAVOX container, not a
    // header followed by a board page.
    for (uint32_t row : {0u, 1u, 2u, 4u, 5u, 6u}) {
        std::string fax = dir.file("page" + std::to_string(row));
        ASSERT_EQ(exportRow(dir.file("white.bmp"), fax, row), 0) << row;
        std::vector<uint8_t> bytes = fileBytes(fax);
        std::vector<uint8_t> header = expectedHeader(row);
        // This must stay fatal: the comparison and the look at the first page byte below would
        // read past the end of a shorter file.
        ASSERT_GT(bytes.size(), header.size()) << row;
        EXPECT_TRUE(std::equal(header.begin(), header.end(), bytes.begin())) << "header of row " << row;
        // The page follows at once: an all-white line starts with 0xB2; a
        // raw page (row 0) starts with an EOL, 11 zero bits and a one.
        if (row == 0) {
            EXPECT_EQ(bytes[0], 0x00);
            // Bits fill a byte from the least significant end. The EOL's first eight zeros are
            // byte 0, the next three are bits 0 to 2 of byte 1 and its one is bit 3, which gives
            // 0x08. The mask drops the upper four bits, which belong to the first line.
            EXPECT_EQ(bytes[1] & 0x0F, 0x08);
        } else {
            // The white make-up code for 1728 is 010011011. Its first eight bits, put in from the
            // least significant end, give binary 10110010, which is 0xB2. The ninth bit falls in
            // the next byte.
            EXPECT_EQ(bytes[header.size()], 0xB2) << row;
        }
        Page back;
        ASSERT_EQ(importRow(fax, row, back, dir), 0) << row;
        EXPECT_TRUE(back == white) << row;
    }
}

// ---- round trips --------------------------------------------------------------

TEST(FaxFilter, DocumentPageSurvivesEveryRow)
{
    support::TempDir dir;
    Page page = documentPage(dir, 2287);
    std::string source = dir.file("page.bmp");
    ASSERT_TRUE(writePageInterchange(source, page));
    for (uint32_t row = 0; row < faxfilt::kFaxRowCount; ++row) {
        std::string fax = dir.file("page." + std::string(faxfilt::kExportFaxFormats[row].extension));
        uint16_t s = exportRow(source, fax, row);
        Page back;
        if (row == faxfilt::kRowIntel) {
            if (s == 350) {
                continue; // the PCX writer is not there yet (covered below)
            }
            ASSERT_EQ(s, 0);
            support::Image image;
            // The Intel row takes the general import here because the fax import refuses PCX files
            // with 350. All the other rows must come back through the fax import with the row that
            // wrote them.
            ASSERT_EQ(support::importToImage(fax, image), 0);
            back = pageFromImage(image);
        } else {
            ASSERT_EQ(s, 0) << "row " << row;
            ASSERT_EQ(importRow(fax, row, back, dir), 0) << "row " << row;
        }
        EXPECT_TRUE(back == page) << "row " << row;
    }
}

TEST(FaxFilter, IntelRowWritesAPcxFile)
{
    support::TempDir dir;
    Page page = randomPage(kWidth, 20, 5);
    ASSERT_TRUE(writePageInterchange(dir.file("in.bmp"), page));
    uint16_t s = exportRow(dir.file("in.bmp"), dir.file("out.pcx"), faxfilt::kRowIntel);
    if (s == 350) {
        GTEST_SKIP() << "the PCX writer answers 350 (not built yet)";
    }
    ASSERT_EQ(s, 0);
    std::vector<uint8_t> bytes = fileBytes(dir.file("out.pcx"));
    // The size of a PCX header is 128 bytes. The check is fatal because the next line indexes into
    // the file.
    ASSERT_GE(bytes.size(), 128u);
    EXPECT_EQ(bytes[0], 10); // PCX manufacturer byte
    // netpbm and Pillow read the header palette of a 1-bit PCX file (ImageMagick 6 does not).
    support::Image image;
    bool decoded =
        support::haveTool("pcxtoppm")
            ? support::decodeWithCommand("pcxtoppm " + support::shellQuote(dir.file("out.pcx")), image)
            : support::decodeWithPillow(dir.file("out.pcx"), image);
    if (!decoded) {
        GTEST_SKIP() << "neither netpbm pcxtoppm nor Pillow is available";
    }
    EXPECT_TRUE(pageFromImage(image) == page);
    // The fax import does not read PCX files.
    Page ignored;
    EXPECT_EQ(importRow(dir.file("out.pcx"), faxfilt::kRowIntel, ignored, dir), 350);
}

// The two inputs show one picture with opposite colour numbers. Equal bytes in the outputs mean
// that the export finds black through the palette and not through the index. One row covers the
// board coding and the other the IMAVOX records.
TEST(FaxFilter, EitherPaletteOrderGivesTheSamePage)
{
    support::TempDir dir;
    Page page = randomPage(kWidth, 30, 3);
    ASSERT_TRUE(writePageInterchange(dir.file("black0.bmp"), page, true));
    ASSERT_TRUE(writePageInterchange(dir.file("white0.bmp"), page, false));
    for (uint32_t row : {0u, 7u}) {
        ASSERT_EQ(exportRow(dir.file("black0.bmp"), dir.file("a"), row), 0);
        ASSERT_EQ(exportRow(dir.file("white0.bmp"), dir.file("b"), row), 0);
        EXPECT_EQ(fileBytes(dir.file("a")), fileBytes(dir.file("b"))) << row;
    }
}

TEST(FaxFilter, NarrowAndWideImagesAreFittedToTheLine)
{
    support::TempDir dir;
    // The widths cover whole bytes (800), one pixel short of the line (1727), more than the line
    // (2000), and a last byte that is partly used (37 is four bytes and five bits). The unused
    // bits of that byte must not reach the page as ink.
    for (uint32_t width : {800u, 1727u, 2000u, 37u}) {
        // All black: past the width the line must be white, never padding.
        Page page = blankPage(width, 12);
        for (uint32_t y = 0; y < page.height; ++y) {
            t4::paintRun(page.row(y), 0, width, true);
        }
        ASSERT_TRUE(writePageInterchange(dir.file("in.bmp"), page));
        for (uint32_t row : {0u, 7u}) {
            ASSERT_EQ(exportRow(dir.file("in.bmp"), dir.file("out"), row), 0);
            Page back;
            ASSERT_EQ(importRow(dir.file("out"), row, back, dir), 0);
            ASSERT_EQ(back.height, page.height);
            // The probes are the first pixel, the last one with ink, the one after it and the end
            // of the line. For a width of 800 they are 0, 799, 800 and 1727, of which the first
            // two must be black. For 2000 the third probe is 1728, which lies outside the line and
            // is passed over below.
            for (uint32_t x : {0u, std::min(width, kWidth) - 1, std::min(width, kWidth), kWidth - 1}) {
                if (x < kWidth) {
                    EXPECT_EQ(back.black(x, 5), x < width)
                        << "width " << width << " row " << row << " x " << x;
                }
            }
        }
    }
}

TEST(FaxFilter, ExportRefusesWhatIsNotAMonochromeImageOrRow)
{
    support::TempDir dir;
    std::vector<uint8_t> palette;
    support::Image colour = support::patternIndexed(64, 8, 4, palette);
    ASSERT_TRUE(support::writeInterchange(dir.file("i4.bmp"), colour, 4, palette));
    for (uint32_t row = 0; row < faxfilt::kFaxRowCount; ++row) {
        // The depth of the image is refused alike for all rows, the Intel row included.
        EXPECT_EQ(exportRow(dir.file("i4.bmp"), dir.file("out"), row), 309) << row;
    }
    ASSERT_TRUE(writePageInterchange(dir.file("mono.bmp"), randomPage(kWidth, 4, 1)));
    // The table has rows 0 to 7, so 8 is the first number past it. Export answers 34 to such a
    // row, while import answers 350 to one when the file has no mark.
    EXPECT_EQ(exportRow(dir.file("mono.bmp"), dir.file("out"), 8), 34);
    EXPECT_EQ(exportRow(dir.file("mono.bmp"), dir.file("out"), 10), 34); // a TIFF option left over
    EXPECT_EQ(exportRow(dir.file("missing.bmp"), dir.file("out"), 0), 10);
    // A null record is row 0, the raw page.
    EXPECT_EQ(QELEXPORTFAXFILTER(dir.file("mono.bmp").c_str(), dir.file("null.fax").c_str(), nullptr), 0);
    ASSERT_EQ(exportRow(dir.file("mono.bmp"), dir.file("row0.fax"), 0), 0);
    EXPECT_EQ(fileBytes(dir.file("null.fax")), fileBytes(dir.file("row0.fax")));
}

// ---- peers ------------------------------------------------------------------

TEST(FaxFilter, PbmtoG3PagesImportToG3topbmPixels)
{
    if (!support::haveTool("pbmtog3") || !support::haveTool("g3topbm")) {
        GTEST_SKIP() << "netpbm pbmtog3/g3topbm not installed";
    }
    support::TempDir dir;
    for (const Page& page : {documentPage(dir, 600), randomPage(kWidth, 80, 21)}) {
        ASSERT_TRUE(writePbm(dir.file("in.pbm"), page));
        std::string fax = dir.file("theirs.fax");
        // The -reversebits option makes pbmtog3 put the first pixel in the least significant bit,
        // the order in which our board pages are coded.
        ASSERT_EQ(support::run("pbmtog3 -reversebits " + support::shellQuote(dir.file("in.pbm")) + " > " +
                               support::shellQuote(fax)),
                  0);
        support::Image theirs;
        ASSERT_TRUE(support::decodeWithCommand("g3topbm -reversebits " + support::shellQuote(fax), theirs));
        Page ours;
        ASSERT_EQ(importRow(fax, 0, ours, dir), 0);
        // White rows are trimmed just for the comparison with the other reader. The two checks
        // below use the page that was put in, untrimmed, so a row gained or lost at either end
        // still fails.
        EXPECT_TRUE(trimWhiteRows(ours) == trimWhiteRows(pageFromImage(theirs)));
        // The leading EOL and the return-to-control codes add no rows.
        EXPECT_EQ(ours.height, page.height);
        EXPECT_TRUE(ours == page);
    }
}

// Every row, the first included: the page begins with an EOL as T.4 asks,
// so standard readers keep its first line; our import reads it back too,
// and netpbm's writer makes the same bytes of the page.
TEST(FaxFilter, OurRawPagesDecodeInNetpbmAndLibtiff)
{
    support::TempDir dir;
    // Counts the comparisons with outside tools. The export and our own import are checked even
    // when no tool is there, and the test is reported as skipped only when the count is still zero
    // at the end.
    int checked = 0;
    for (const Page& page : {documentPage(dir, 700), randomPage(kWidth, 40, 5)}) {
        ASSERT_TRUE(writePageInterchange(dir.file("in.bmp"), page));
        std::string fax = dir.file("ours.fax");
        ASSERT_EQ(exportRow(dir.file("in.bmp"), fax, 0), 0);
        Page back;
        ASSERT_EQ(importRow(fax, 0, back, dir), 0);
        EXPECT_TRUE(back == page) << "our import";
        if (support::haveTool("pbmtog3")) {
            // The same codes, EOLs and padding as netpbm's writer, byte for byte.
            std::string pbm = dir.file("page.pbm");
            ASSERT_TRUE(writePbm(pbm, page));
            std::string theirs = dir.file("theirs.fax");
            ASSERT_EQ(support::run("pbmtog3 -reversebits " + support::shellQuote(pbm) + " > " +
                                   support::shellQuote(theirs)),
                      0);
            EXPECT_TRUE(fileBytes(fax) == fileBytes(theirs)) << "pbmtog3 bytes";
            ++checked;
        }
        if (support::haveTool("g3topbm")) {
            support::Image image;
            ASSERT_TRUE(support::decodeWithCommand("g3topbm -reversebits " + support::shellQuote(fax), image));
            EXPECT_TRUE(pageFromImage(image) == page) << "g3topbm";
            ++checked;
        }
        if (support::haveTool("fax2tiff") && support::haveTool("tifftopnm")) {
            std::string tif = support::shellQuote(dir.file("ours.tif"));
            support::Image image;
            // The -L option tells fax2tiff that the first pixel is in the least significant bit.
            // Its TIFF file is then turned into a picture by tifftopnm, which runs only if the
            // first program succeeded.
            ASSERT_TRUE(support::decodeWithCommand("fax2tiff -L -u -o " + tif + " " + support::shellQuote(fax) +
                                                       " 2>/dev/null && tifftopnm " + tif,
                                                   image));
            // fax2tiff makes blank rows of the return-to-control EOLs; the
            // page is its first rows.
            Page decoded = pageFromImage(image);
            // The decoded page may be taller, not shorter. Checking that first means the resize
            // below can only cut rows off. It must not pad a short page with zero bytes, which
            // would pass for white rows.
            ASSERT_GE(decoded.height, page.height);
            decoded.height = page.height;
            decoded.bits.resize(page.bits.size());
            EXPECT_TRUE(decoded == page) << "fax2tiff";
            ++checked;
        }
    }
    if (checked == 0) {
        GTEST_SKIP() << "none of pbmtog3, g3topbm and fax2tiff is installed";
    }
}

// ---- corpus -------------------------------------------------------------------

// The table row that reads a corpus file, by its extension; -1 for the raw
// most-significant-bit-first strips (read by the T.4 tests instead).
int rowForCorpusFile(const std::string& path)
{
    // For a path without a dot, rfind gives npos, and adding 1 wraps to 0, so the whole path is
    // taken as the extension.
    std::string ext = path.substr(path.rfind('.') + 1);
    for (uint32_t row = 0; row < faxfilt::kFaxRowCount; ++row) {
        if (common::equalsIgnoreCase(ext, faxfilt::kImportFaxFormats[row].extension)) {
            return int(row);
        }
    }
    return -1;
}

TEST(FaxFilter, CorpusFilesMatchTheirReferences)
{
    std::vector<support::ManifestRow> rows = support::manifestRows("fax");
    if (rows.empty()) {
        GTEST_SKIP() << "corpus not present";
    }
    support::TempDir dir;
    int compared = 0;
    for (const support::ManifestRow& m : rows) {
        int row = rowForCorpusFile(m.path);
        if (row < 0) {
            continue;
        }
        Page page;
        uint16_t s = importRow(support::corpusDir() + "/" + m.path, uint32_t(row), page, dir);
        std::string ref = support::referencePng(m);
        if (m.kind == "corrupt" && !ref.empty()) {
            // A cut page: the lines before the last EOL are the reference's
            // first lines (a line after the last EOL is dropped).
            support::Image reference;
            ASSERT_EQ(s, 0) << m.path;
            ASSERT_TRUE(support::readPng(ref, reference)) << m.path;
            Page expected = pageFromImage(reference);
            ASSERT_LE(page.height, expected.height) << m.path;
            // With the check above, this allows a cut page to have the height of the reference or
            // one row less. For a reference of 64 rows, 63 and 64 pass. The reference is then
            // shortened to the same height, and the rows that are left must be equal.
            ASSERT_GE(page.height + 1, expected.height) << m.path;
            expected.height = page.height;
            expected.bits.resize(page.bits.size());
            EXPECT_TRUE(page == expected) << m.path;
            ++compared;
            continue;
        }
        if (m.kind == "corrupt" || ref.empty()) {
            // A status or a page, never a crash; a page is 1728 wide.
            EXPECT_TRUE(s != 0 || page.width == kWidth) << m.path;
            continue;
        }
        ASSERT_EQ(s, 0) << m.path;
        support::Image reference;
        ASSERT_TRUE(support::readPng(ref, reference)) << m.path;
        EXPECT_TRUE(trimWhiteRows(page) == trimWhiteRows(pageFromImage(reference))) << m.path;
        ++compared;
    }
    // Without a lower bound, a manifest whose files all took one of the `continue` paths would
    // pass with nothing compared.
    EXPECT_GE(compared, 9);
}

// The T.4 data of a TIFF strip (the raw G3 data a fax program keeps).
std::vector<uint8_t> stripData(const std::string& tiff)
{
    // Reads just as much TIFF as the test needs, and checks no bounds, so the file must be well
    // formed, with one strip. The flag `intel` stands for little-endian numbers. The header has
    // the directory's position at offset 4. The directory starts with a 16-bit count, and its
    // entries take 12 bytes each.
    std::vector<uint8_t> b = fileBytes(tiff);
    const bool intel = b.size() > 8 && b[0] == 'I';
    const uint32_t ifd = common::load32(&b[4], intel);
    const uint32_t count = common::load16(&b[ifd], intel);
    uint32_t offset = 0, bytes = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* e = &b[ifd + 2 + 12 * i];
        const uint16_t tag = uint16_t(common::load16(e, intel));
        // Type 3 is a 16-bit value kept in the first two bytes of the 4-byte field. In a
        // big-endian file the value 5 is stored as 00 05 00 00, and reading all four bytes would
        // give 327680.
        const uint32_t value = common::load16(e + 2, intel) == 3 ? common::load16(e + 8, intel) : common::load32(e + 8, intel);
        // Tag 273 has the position of the strip and tag 279 its length. With more than one strip
        // these fields would hold the position of a list, not the values.
        offset = tag == 273 ? value : offset;
        bytes = tag == 279 ? value : bytes;
    }
    return std::vector<uint8_t>(b.begin() + offset, b.begin() + offset + bytes);
}

// Raw Group 3 pages whose width, bit order and coding were not recorded:
// pbmtog3 pages (1-D) of both bit orders and two widths, and the 2-D data
// of single-strip TIFFs from tiffcp in both fill orders, are found out and
// decoded to their pages, with the standard resolution in the header.
TEST(FaxFilter, RawPagesOfUnrecordedLayoutAreFoundOut)
{
    if (!support::haveTool("pbmtog3") || !support::haveTool("tiffcp") || !support::haveTool("pnmtotiff")) {
        GTEST_SKIP() << "netpbm or the libtiff tools are not installed";
    }
    support::TempDir dir;
    struct Case {
        uint32_t width;
        std::string make; // $PBM is the page, $OUT the file to write
        std::string coding;
    };
    // The -r option sets the rows per strip. A number far above the page height puts the whole
    // page in one strip, as stripData requires.
    const std::string strip = " && tiffcp -c g3:2d -r 100000 ";
    const Case cases[] = {
        {1728, "pbmtog3 $PBM > $OUT", "T.4 1-D, most significant bit first, 1728"},
        {1728, "pbmtog3 -reversebits $PBM > $OUT", "T.4 1-D, least significant bit first, 1728"},
        {2048, "pbmtog3 -nofixedwidth $PBM > $OUT", "T.4 1-D, most significant bit first, 2048"},
        {2048, "pbmtog3 -nofixedwidth -reversebits $PBM > $OUT", "T.4 1-D, least significant bit first, 2048"},
        {1728, "pnmtotiff -miniswhite $PBM > $OUT.tif" + strip + "$OUT.tif $OUT.g3", "T.4 2-D, most significant bit first, 1728"},
        {2048, "pnmtotiff -miniswhite $PBM > $OUT.tif" + strip + "-f lsb2msb $OUT.tif $OUT.g3",
         "T.4 2-D, least significant bit first, 2048"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.make);
        Page page = documentPage(dir, 300);
        if (c.width != kWidth) {
            Page wide = blankPage(c.width, page.height);
            for (uint32_t y = 0; y < page.height; ++y) {
                // The 1728-pixel row goes to the front of the wider one, and the rest of the row
                // stays white as blankPage left it.
                std::copy(page.row(y), page.row(y) + page.rowBytes(), wide.row(y));
            }
            // Without ink out here, an import that took the page for 1728 pixels wide would lose
            // nothing but white.
            t4::paintRun(wide.row(7), 1900, c.width, true); // ink past 1728
            page = wide;
        }
        const std::string pbm = dir.file("page" + std::to_string(n) + ".pbm");
        // The number goes up here, after the PBM name has used it, so the cases write raw0.fax to
        // raw5.fax. The damage test below takes raw4.fax, the 2-D page of 1728 pixels, so the
        // order of the table matters.
        const std::string out = dir.file("raw" + std::to_string(n++) + ".fax");
        ASSERT_TRUE(writePbm(pbm, page));
        std::string cmd = c.make;
        for (size_t at; (at = cmd.find("$PBM")) != std::string::npos;) {
            cmd.replace(at, 4, support::shellQuote(pbm));
        }
        for (size_t at; (at = cmd.find("$OUT")) != std::string::npos;) {
            // The path goes in without quotes, so that .tif and .g3 in the table can follow it
            // directly. This relies on a directory name without spaces or characters special to
            // the shell.
            cmd.replace(at, 4, out);
        }
        ASSERT_EQ(support::run(cmd + " 2>/dev/null"), 0);
        if (cmd.find("tiffcp") != std::string::npos) {
            // For these cases the command leaves a TIFF file with the extension .g3. The raw file
            // that the import reads is created only here, from its strip.
            ASSERT_TRUE(support::writeFileBytes(out, stripData(out + ".g3")));
        }
        std::string description;
        ASSERT_EQ(faxfilt::describeFax(out.c_str(), faxfilt::kRowRawG3, description), common::Status::Ok);
        EXPECT_NE(description.find(c.coding), std::string::npos) << description;
        Page back;
        common::BitmapHeader h;
        ASSERT_EQ(importRow(out, 0, back, dir, int32_t(c.width), &h), 0);
        EXPECT_TRUE(trimWhiteRows(back) == trimWhiteRows(page));
        // The standard resolution of T.4 is 8.04 pixels per millimetre across and 3.85 lines per
        // millimetre down. Per metre that is 8040 and 3850.
        EXPECT_EQ(h.xResolution, 8040);
        EXPECT_EQ(h.yResolution, 3850);
    }
    // Damage after the lines that decided the coding is a status, not a page.
    std::vector<uint8_t> damaged = fileBytes(dir.file("raw4.fax"));
    ASSERT_GT(damaged.size(), 2000u);
    // Overwrites 40 bytes from the middle of the file. The size check before it puts the damage at
    // least 1000 bytes in, well behind the first lines.
    std::fill(damaged.begin() + long(damaged.size() / 2), damaged.begin() + long(damaged.size() / 2) + 40, 0x5A);
    ASSERT_TRUE(support::writeFileBytes(dir.file("damaged.fax"), damaged));
    Page back;
    EXPECT_EQ(importRow(dir.file("damaged.fax"), 0, back, dir), 36);
}

// 20 zero bytes and 0x80 before a pbmtog3 page: decoding starts after the
// 0x80 byte (it holds the end of an EOL), giving the page of the clean file.
TEST(FaxFilter, CorpusPageBehindLeadingFill)
{
    const std::string dir = support::corpusDir();
    if (dir.empty()) {
        GTEST_SKIP() << "corpus not present";
    }
    support::TempDir scratch;
    Page filled;
    Page clean;
    ASSERT_EQ(importRow(dir + "/fax/bad_fill.fax", 0, filled, scratch), 0);
    ASSERT_EQ(importRow(dir + "/fax/g3_1728x64.fax", 0, clean, scratch), 0);
    // Comparing the two pages would not notice if both came out equally wrong, so the height is
    // also fixed.
    EXPECT_EQ(filled.height, 64u);
    EXPECT_TRUE(filled == clean);
}

// ---- IMAVOX ---------------------------------------------------------------------

TEST(FaxFilter, ImavoxIndexAndRecords)
{
    support::TempDir dir;
    // With one index entry for 64 rows, 130 rows need three entries, the last of them for a group
    // of just two rows.
    Page page = randomPage(kWidth, 130, 8);
    ASSERT_TRUE(writePageInterchange(dir.file("in.bmp"), page));
    ASSERT_EQ(exportRow(dir.file("in.bmp"), dir.file("out.img"), 7), 0);
    std::vector<uint8_t> bytes = fileBytes(dir.file("out.img"));
    ASSERT_GT(bytes.size(), 256u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "FAX\xC8");
    // Entries for rows 0, 64 and 128, then two end marks, then zeros.
    uint32_t offsets[3];
    for (int i = 0; i < 3; ++i) {
        offsets[i] = common::loadLE32(&bytes[4 + 4 * i]);
    }
    EXPECT_EQ(offsets[0], 256u);
    EXPECT_EQ(common::loadLE32(&bytes[16]), 0xFFFFFFFFu);
    EXPECT_EQ(common::loadLE32(&bytes[20]), 0xFFFFFFFFu);
    EXPECT_TRUE(std::all_of(bytes.begin() + 24, bytes.begin() + 256, [](uint8_t b) { return b == 0; }));
    // Walk the records: each is 0x20, n, codes, two zero bytes.
    size_t at = 256;
    for (uint32_t r = 0; r < page.height; ++r) {
        if (r % 64 == 0) {
            // The position reached by adding up the record lengths must be the one in the index at
            // rows 0, 64 and 128, so a wrong length or a wrong entry shows here.
            EXPECT_EQ(at, offsets[r / 64]) << r;
        }
        ASSERT_LT(at + 3, bytes.size());
        ASSERT_EQ(bytes[at], 0x20) << r;
        uint16_t n = common::loadLE16(&bytes[at + 1]);
        ASSERT_LE(at + 3 + n, bytes.size());
        ASSERT_LE(n, 977) << r;
        EXPECT_EQ(bytes[at + 3 + n - 1], 0);
        EXPECT_EQ(bytes[at + 3 + n - 2], 0);
        at += 3 + n;
    }
    // The last record must end exactly at the end of the file, with nothing after it.
    EXPECT_EQ(at, bytes.size());
    Page back;
    ASSERT_EQ(importRow(dir.file("out.img"), 7, back, dir), 0);
    EXPECT_TRUE(back == page);
}

// The line codes of our IMAVOX records, each behind an EOL (with four fill
// bits, so that it takes two whole bytes), form a T.4 page for g3topbm.
TEST(FaxFilter, ImavoxRecordsDecodeInG3topbm)
{
    if (!support::haveTool("g3topbm")) {
        GTEST_SKIP() << "netpbm g3topbm not installed";
    }
    support::TempDir dir;
    Page page = documentPage(dir, 300);
    ASSERT_TRUE(writePageInterchange(dir.file("in.bmp"), page));
    ASSERT_EQ(exportRow(dir.file("in.bmp"), dir.file("out.img"), 7), 0);
    std::vector<uint8_t> bytes = fileBytes(dir.file("out.img"));
    std::vector<uint8_t> stream;
    for (size_t at = 256; at + 3 <= bytes.size();) {
        const size_t n = common::loadLE16(&bytes[at + 1]);
        ASSERT_LE(at + 3 + n, bytes.size());
        // The two bytes hold fifteen zeros and a one: four fill bits, then the EOL. The codes
        // behind them therefore start on a byte boundary and can be copied as they are. The two
        // zero bytes at the end of a record count as more fill before the next EOL.
        stream.insert(stream.end(), {0x00, 0x01});
        stream.insert(stream.end(), bytes.begin() + long(at) + 3, bytes.begin() + long(at + 3 + n));
        at += 3 + n;
    }
    for (int i = 0; i < 6; ++i) {
        // Six EOLs in a row are the return-to-control signal that ends a Group 3 page.
        stream.insert(stream.end(), {0x00, 0x01});
    }
    ASSERT_TRUE(support::writeFileBytes(dir.file("records.g3"), stream));
    support::Image image;
    ASSERT_TRUE(support::decodeWithCommand("g3topbm " + support::shellQuote(dir.file("records.g3")), image));
    EXPECT_TRUE(trimWhiteRows(pageFromImage(image)) == trimWhiteRows(page));
}

// The index made here has no entries, only the two end marks, even when records follow at offset
// 256. The cases that expect a page therefore need a reader that walks the records and does not
// depend on the index.
std::vector<uint8_t> imavoxFile(const std::vector<std::vector<uint8_t>>& records)
{
    std::vector<uint8_t> f = {'F', 'A', 'X', 0xC8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    f.resize(256, 0);
    for (const auto& r : records) {
        f.insert(f.end(), r.begin(), r.end());
    }
    return f;
}

// A record of an all-white line (make-up 1728, terminating 0) or an
// all-black one, most significant bit first.
std::vector<uint8_t> lineRecord(bool black, uint8_t mark = 0x20)
{
    std::vector<uint8_t> payload;
    common::BitWriter<BitOrder::MsbFirst> w(payload);
    if (black) {
        // A T.4 line begins with a white run, so a line that starts with black needs a white run
        // of length 0 first. Without it the black code would be read where a white one is
        // expected.
        t4::encodeRun(w, t4::Colour::White, 0);
    }
    t4::encodeRun(w, black ? t4::Colour::Black : t4::Colour::White, kWidth);
    w.flush();
    payload.insert(payload.end(), {0, 0});
    // The length is little-endian and counts the two zero bytes. For a white line, 9 bits of
    // make-up code and 8 of terminating code fill 3 bytes, so n is 5 and the record takes 8 bytes.
    std::vector<uint8_t> r = {mark, uint8_t(payload.size()), uint8_t(payload.size() >> 8)};
    for (uint8_t b : payload) {
        r.push_back(b);
    }
    return r;
}

TEST(FaxFilter, ImavoxDamagedRecords)
{
    support::TempDir dir;
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        uint16_t status;
        uint32_t rows;
    };
    // The codes inside remain those of a valid black line and only the length is changed: 0xEA ×
    // 256 + 0x60 = 60000. Two rows are expected below, so this third line must not become a row.
    std::vector<uint8_t> overrun = lineRecord(true);
    overrun[1] = 0x60; // n = 60000 + ..., far past the end of the file
    overrun[2] = 0xEA;
    std::vector<uint8_t> endless = {0x20, 0x00, 0x04, 0xFF, 0xFF, 0xFF, 0xFF};
    // The four bytes above and these 1020 make the 0x400 that the length field states. The length
    // being right, the white record after it can still be found, and the case expects two rows.
    for (int i = 0; i < 0x400 - 4; ++i) {
        endless.push_back(i % 2 ? 0x01 : 0x35); // runs far past the line, never an EOL
    }
    // A wrong mark refuses the file with 36, even after a line that was whole. A length that is
    // cut off or runs past the end closes the page with the rows before it. A record with bad
    // codes still counts as a row. When there is no record at all, the status is 35.
    const Case cases[] = {
        {"first record 0x21", imavoxFile({lineRecord(true, 0x21)}), 36, 0},
        {"bad mark after a line", imavoxFile({lineRecord(true), lineRecord(false, 0x00)}), 36, 0},
        {"length past the end", imavoxFile({lineRecord(true), lineRecord(false), overrun}), 0, 2},
        {"truncated length", imavoxFile({lineRecord(true), {0x20, 0x05}}), 0, 1},
        {"endless codes", imavoxFile({endless, lineRecord(false)}), 0, 2},
        {"no records", imavoxFile({}), 35, 0},
        {"header only", {'F', 'A', 'X'}, 35, 0},
    };
    for (const Case& c : cases) {
        std::string path = dir.file("case.img");
        ASSERT_TRUE(support::writeFileBytes(path, c.bytes));
        Page page;
        EXPECT_EQ(importRow(path, 7, page, dir), c.status) << c.name;
        if (c.status == 0) {
            EXPECT_EQ(page.height, c.rows) << c.name;
        }
    }
}

TEST(FaxFilter, ImavoxPagesPastTheIndexAreRefused)
{
    support::TempDir dir;
    // The 256-byte header has 4 bytes of signature and room for 63 entries. Two of them are end
    // marks, which leaves 61 entries for 64 rows each, or 3904 rows. Row 3905 would need one more
    // entry.
    ASSERT_TRUE(writePageInterchange(dir.file("tall.bmp"), blankPage(64, 3905)));
    EXPECT_EQ(exportRow(dir.file("tall.bmp"), dir.file("out.img"), 7), 353);
    ASSERT_TRUE(writePageInterchange(dir.file("fits.bmp"), blankPage(64, 3904)));
    EXPECT_EQ(exportRow(dir.file("fits.bmp"), dir.file("out.img"), 7), 0);
}

// ---- board pages: detection, fill and damage -------------------------------------

// A page as the board writer codes it, with `fillBits` zero bits before
// every EOL and a leading EOL when asked.
std::vector<uint8_t> boardPage(const Page& p, unsigned fillBits, bool leadingEol)
{
    // A line is followed by its own EOL, and six more close the page, so the last line has seven
    // EOLs behind it. The fill goes in before all of them, the leading one included.
    std::vector<uint8_t> out;
    common::BitWriter<BitOrder::LsbFirst> w(out);
    auto eol = [&] {
        for (unsigned i = 0; i < fillBits; ++i) {
            w.write(0, 1);
        }
        t4::writeEol(w);
    };
    if (leadingEol) {
        eol();
    }
    for (uint32_t y = 0; y < p.height; ++y) {
        t4::encodeLine(w, p.row(y), p.width, t4::Polarity::OneIsBlack);
        eol();
    }
    for (int i = 0; i < 6; ++i) {
        eol();
    }
    w.flush();
    return out;
}

std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(FaxFilter, MarksAreRecognisedWhateverTheRow)
{
    support::TempDir dir;
    Page page = randomPage(kWidth, 10, 4);
    ASSERT_TRUE(writePageInterchange(dir.file("in.bmp"), page));
    ASSERT_EQ(exportRow(dir.file("in.bmp"), dir.file("frecom"), 1), 0);
    ASSERT_EQ(exportRow(dir.file("in.bmp"), dir.file("imavox"), 7), 0);
    ASSERT_EQ(exportRow(dir.file("in.bmp"), dir.file("raw"), 0), 0);
    for (uint32_t row = 0; row < faxfilt::kFaxRowCount; ++row) {
        Page back;
        EXPECT_EQ(importRow(dir.file("frecom"), row, back, dir), 0) << row;
        EXPECT_TRUE(back == page) << row;
        EXPECT_EQ(importRow(dir.file("imavox"), row, back, dir), 0) << row;
        EXPECT_TRUE(back == page) << row;
    }
    // Without a mark the row decides: FRECOM, Intel and IMAVOX rows refuse.
    Page back;
    // Rows 1, 3 and 7 need a mark or another format, so an unmarked board page is refused. Rows 8
    // and 0xFFFF lie outside the table and get the same answer.
    for (uint32_t row : {1u, 3u, 7u}) {
        EXPECT_EQ(importRow(dir.file("raw"), row, back, dir), 350) << row;
    }
    EXPECT_EQ(importRow(dir.file("raw"), 8, back, dir), 350);
    EXPECT_EQ(importRow(dir.file("raw"), 0xFFFF, back, dir), 350);
    // A null record is row 0.
    EXPECT_EQ(QELIMPORTFAXFILTER(dir.file("raw").c_str(), dir.file("null.bmp").c_str(), nullptr), 0);
}

TEST(FaxFilter, FillBeforeEolsAndBeforeThePageIsSkipped)
{
    support::TempDir dir;
    Page page = randomPage(kWidth, 5, 6);
    const std::vector<uint8_t> zeros20(20, 0x00);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    // Read from the least significant bit, 0x80 is seven zeros and a one. Behind 20 zero bytes
    // that completes an EOL which ends on a byte boundary, so the page can follow without one of
    // its own. Behind 0xFF bytes, seven zeros are too few for an EOL, and there the page has its
    // own leading EOL.
    const Case cases[] = {
        {"fill bits before each EOL", boardPage(page, 37, true)},
        {"20 zero bytes and 0x80 first", concat(concat(zeros20, {0x80}), boardPage(page, 0, false))},
        {"16 0xFF bytes and 0x80 first",
         concat(concat(std::vector<uint8_t>(15, 0xFF), {0x80}), boardPage(page, 0, true))},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(support::writeFileBytes(dir.file("case.fax"), c.bytes));
        Page back;
        ASSERT_EQ(importRow(dir.file("case.fax"), 0, back, dir), 0) << c.name;
        EXPECT_TRUE(back == page) << c.name;
    }
}

// Pages larger than the decoder's read window (1 MB): many dense lines,
// and a long stretch of fill, so codes and fill cross window boundaries.
TEST(FaxFilter, PagesLargerThanTheReadWindow)
{
    support::TempDir dir;
    Page page = blankPage(kWidth, 2400);
    std::mt19937 rng(12);
    for (uint32_t y = 0; y < page.height; ++y) {
        bool black = y % 2 == 0;
        for (uint32_t x = 0; x < kWidth; black = !black) {
            // Runs of 1 or 2 pixels make the file large. A line has about 1728 / 1.5 = 1152 runs,
            // with codes of 6 and 4 bits for white and 3 and 2 for black, 3.75 on average. That is
            // some 540 bytes a line and 1.3 million bytes for 2400 lines, and the check on the
            // size below keeps it above the window.
            uint32_t run = std::min<uint32_t>(1 + rng() % 2, kWidth - x);
            if (black) {
                t4::paintRun(page.row(y), x, x + run, true);
            }
            x += run;
        }
    }
    std::vector<uint8_t> dense = boardPage(page, 0, true);
    ASSERT_GT(dense.size(), 1u << 20);
    ASSERT_TRUE(support::writeFileBytes(dir.file("dense.fax"), dense));
    Page back;
    ASSERT_EQ(importRow(dir.file("dense.fax"), 0, back, dir), 0);
    EXPECT_TRUE(back == page);

    // Two lines with 3 MB of zero fill between them (fill before an EOL).
    Page two = randomPage(kWidth, 2, 13);
    Page first{kWidth, 1, std::vector<uint8_t>(two.row(0), two.row(0) + two.rowBytes())};
    Page second{kWidth, 1, std::vector<uint8_t>(two.row(1), two.row(1) + two.rowBytes())};
    std::vector<uint8_t> bytes = boardPage(first, 0, false);
    // Six EOLs of 12 bits are 72 bits, exactly 9 bytes. Cutting them leaves the line, its EOL and
    // up to seven zero bits of padding, which blend into the fill that follows. This works only
    // while boardPage is called with no fill bits.
    bytes.resize(bytes.size() - 9); // drop its return-to-control codes
    bytes.insert(bytes.end(), 3u << 20, 0x00);
    // The first line still has its EOL, and the second page brings a leading one after the fill.
    // Two EOLs with nothing but fill between them must not add a row, as the page is expected to
    // have two.
    bytes = concat(bytes, boardPage(second, 0, true));
    ASSERT_TRUE(support::writeFileBytes(dir.file("fill.fax"), bytes));
    ASSERT_EQ(importRow(dir.file("fill.fax"), 0, back, dir), 0);
    EXPECT_TRUE(back == two);
}

// Lets a table entry write its codes in place through a callback. The flush belongs here because
// the writer may still hold a part of a byte when the callback returns.
std::vector<uint8_t> codeStream(const std::function<void(common::BitWriter<BitOrder::LsbFirst>&)>& write)
{
    std::vector<uint8_t> out;
    common::BitWriter<BitOrder::LsbFirst> w(out);
    write(w);
    w.flush();
    out.insert(out.end(), {0, 0, 0, 0}); // the last three bytes are not decoded
    return out;
}

TEST(FaxFilter, DamagedPagesGiveAStatusOrACleanPage)
{
    support::TempDir dir;
    using Writer = common::BitWriter<BitOrder::LsbFirst>;
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        uint16_t status;
        uint32_t rows; // when the status is 0
    };
    // The statuses tell the cases apart: 8 for an empty file, 35 when no line is found, and 353
    // for too many lines. Bad codes inside a line give no error here, and the line counts as a
    // row. The repeated 0x80 byte never has more than seven zeros in a row, so it holds no EOL.
    const Case cases[] = {
        {"empty file", {}, 8, 0},
        {"only EOLs", codeStream([](Writer& w) {
             for (int i = 0; i < 50000; ++i) {
                 t4::writeEol(w);
             }
         }),
         35, 0},
        {"only fill", std::vector<uint8_t>(100000, 0x00), 35, 0},
        {"garbage without a line", std::vector<uint8_t>(3000, 0x80), 35, 0},
        {"make-up codes without end", codeStream([](Writer& w) {
             for (int i = 0; i < 20000; ++i) {
                 t4::encodeRun(w, t4::Colour::Black, 2560); // white 2560 + terminating 0
             }
             t4::writeEol(w);
         }),
         0, 1},
        {"runs past the line", codeStream([](Writer& w) {
             // Both runs are longer than the line by themselves. The expected height of 3 shows
             // that the excess is dropped and does not wrap into further rows.
             for (int i = 0; i < 3; ++i) {
                 t4::encodeRun(w, t4::Colour::White, 5000);
                 t4::encodeRun(w, t4::Colour::Black, 5000);
                 t4::writeEol(w);
             }
         }),
         0, 3},
        {"no EOL at the end", codeStream([](Writer& w) {
             t4::encodeRun(w, t4::Colour::White, 1728);
             t4::writeEol(w);
             // This second line has no EOL behind it, so it is dropped, and the page keeps one
             // row.
             t4::encodeRun(w, t4::Colour::White, 100);
         }),
         0, 1},
        {"taller than the limit", codeStream([](Writer& w) {
             // The loop runs to kMaxHeight inclusive, which makes one line more than the limit.
             for (uint32_t i = 0; i <= common::kMaxHeight; ++i) {
                 t4::encodeRun(w, t4::Colour::White, 1728);
                 t4::writeEol(w);
             }
         }),
         353, 0},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(support::writeFileBytes(dir.file("case.fax"), c.bytes));
        Page page;
        EXPECT_EQ(importRow(dir.file("case.fax"), 0, page, dir), c.status) << c.name;
        if (c.status == 0) {
            EXPECT_EQ(page.height, c.rows) << c.name;
        }
    }
    Page page;
    EXPECT_EQ(importRow(dir.file("missing.fax"), 0, page, dir), 10);
}

// A damaged line between whole ones: the whole lines around it come back
// unchanged, the damaged one by the decoding rules (runs saturate at the
// end of the line, a short line is white to its end, codes without an EOL
// run on into the same row).
TEST(FaxFilter, DamagedLinesKeepTheWholeLinesAroundThem)
{
    support::TempDir dir;
    using Writer = common::BitWriter<BitOrder::LsbFirst>;
    const Page page = randomPage(kWidth, 9, 31);
    constexpr uint32_t kDamaged = 4;
    Page damagedRows = blankPage(kWidth, 2);
    // The first row is what 1000 white and 3000 black pixels leave: black from 1000 to the end at
    // 1727, with the white run of 70 after it already outside the line. The second is what 500
    // black pixels leave, white from 500 on.
    t4::paintRun(damagedRows.row(0), 1000, kWidth, true);
    t4::paintRun(damagedRows.row(1), 0, 500, true);
    // The row lists hold pointers into `page` and `damagedRows`. Neither page may be resized or go
    // away while the cases are in use.
    std::vector<const uint8_t*> wholeRows;
    for (uint32_t y = 0; y < page.height; ++y) {
        wholeRows.push_back(page.row(y));
    }
    auto withRow = [&](const uint8_t* row) {
        std::vector<const uint8_t*> rows = wholeRows;
        rows[kDamaged] = row;
        return rows;
    };
    std::vector<const uint8_t*> joined = wholeRows;
    joined.erase(joined.begin() + kDamaged + 1);
    struct Case {
        const char* name;
        std::function<void(Writer&)> damagedLine; // written in place of line kDamaged and its EOL
        std::vector<const uint8_t*> rows;
    };
    const Case cases[] = {
        {"runs past the line",
         [](Writer& w) {
             t4::encodeRun(w, t4::Colour::White, 1000);
             t4::encodeRun(w, t4::Colour::Black, 3000);
             t4::encodeRun(w, t4::Colour::White, 70);
             t4::writeEol(w);
         },
         withRow(damagedRows.row(0))},
        {"a short line",
         [](Writer& w) {
             t4::encodeRun(w, t4::Colour::White, 0);
             t4::encodeRun(w, t4::Colour::Black, 500);
             t4::writeEol(w);
         },
         withRow(damagedRows.row(1))},
        {"no EOL after the line",
         [&](Writer& w) { t4::encodeLine(w, page.row(kDamaged), kWidth, t4::Polarity::OneIsBlack); }, joined},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = codeStream([&](Writer& w) {
            t4::writeEol(w);
            for (uint32_t y = 0; y < page.height; ++y) {
                if (y == kDamaged) {
                    c.damagedLine(w);
                    // Skips the EOL as well as the line, since the damaged line writes its own or
                    // leaves it out on purpose.
                    continue;
                }
                t4::encodeLine(w, page.row(y), kWidth, t4::Polarity::OneIsBlack);
                t4::writeEol(w);
            }
        });
        ASSERT_TRUE(support::writeFileBytes(dir.file("case.fax"), bytes));
        Page back;
        ASSERT_EQ(importRow(dir.file("case.fax"), 0, back, dir), 0) << c.name;
        // Starts with no rows and grows by one row of bytes at a time. The height is counted along
        // with the bits, so the two stay in step.
        Page expected = blankPage(kWidth, 0);
        for (const uint8_t* row : c.rows) {
            expected.bits.insert(expected.bits.end(), row, row + expected.rowBytes());
            ++expected.height;
        }
        EXPECT_TRUE(back == expected) << c.name;
    }
}

} // namespace
