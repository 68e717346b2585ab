// The command-line converter as a user runs it.
#include <gtest/gtest.h>

#include <string>

#include <sys/stat.h>

#include "tests/support/support.h"

using support::shellQuote;

namespace {

struct Conv {
    support::TempDir dir;
    support::TempDir tmp;  // TMPDIR of the converter: must be empty afterwards

    int run(const std::string& args, std::string* out = nullptr)
    {
        return support::run("TMPDIR=" + shellQuote(tmp.path()) + " " + shellQuote(support::rastoconvPath()) + " " +
                                args + " 2>" + shellQuote(dir.file("stderr.txt")),
                            out);
    }
    std::string stderrText()
    {
        std::vector<uint8_t> b;
        support::readFileBytes(dir.file("stderr.txt"), b);
        return std::string(b.begin(), b.end());
    }
    // A generated indexed picture, written as the interchange file `name`.
    support::Image picture(const std::string& name, int32_t width, int32_t height, unsigned bits)
    {
        std::vector<uint8_t> palette;
        support::Image image = support::patternIndexed(width, height, bits, palette);
        EXPECT_TRUE(support::writeInterchange(dir.file(name), image, bits, palette));
        return image;
    }
    // "" when `path` imports to the pixels of `image`, else what differs.
    static std::string pixelsDiffer(const std::string& path, const support::Image& image)
    {
        support::Image back;
        uint16_t s = support::importToImage(path, back);
        return s != 0 ? "import status " + std::to_string(s) : support::compareRgb(back, image);
    }
    std::string listing(const std::string& path)
    {
        std::string out;
        support::run("ls -A " + shellQuote(path), &out);
        return out;
    }
};

} // namespace

TEST(Rastoconv, ListAndHelp)
{
    Conv c;
    std::string out;
    ASSERT_EQ(c.run("--list", &out), 0);
    EXPECT_NE(out.find("    3  BMP  B      Windows/OS2 Bitmap"), std::string::npos) << out;
    EXPECT_NE(out.find("   12  PCL  B      HP PCL"), std::string::npos) << out;
    EXPECT_NE(out.find("   13  PIC  B      Dr. Halo"), std::string::npos) << out;
    out.clear();
    ASSERT_EQ(c.run("--help", &out), 0);
    EXPECT_NE(out.find("Usage: rastoconv"), std::string::npos);
    EXPECT_EQ(c.run("--bogus"), 2);
    EXPECT_EQ(c.run("only-one-file.bmp"), 2);
    // Values that do not fit their fields are refused, never wrapped.
    for (const char* args : {"--option 0x10000000C", "--option -1", "--margins 40000,0", "--margins 0,-32769",
                             "--size 100,70000", "--size 5", "--row 1000"}) {
        EXPECT_EQ(c.run(std::string(args) + " in.bmp out.eps"), 2) << args;
        EXPECT_NE(c.stderrText().find("bad or missing value"), std::string::npos) << args;
    }
}

TEST(Rastoconv, BmpRoundTripAndInfo)
{
    Conv c;
    std::vector<uint8_t> palette;
    support::Image image = support::patternIndexed(29, 13, 8, palette);
    std::string source = c.dir.file("my picture.bmp");
    ASSERT_TRUE(support::writeInterchange(source, image, 8, palette));
    std::string os2 = c.dir.file("os2.bmp");
    std::string back = c.dir.file("back.bmp");
    ASSERT_EQ(c.run("--option 12 " + shellQuote(source) + " " + shellQuote(os2)), 0) << c.stderrText();
    ASSERT_EQ(c.run(shellQuote(os2) + " " + shellQuote(back)), 0) << c.stderrText();
    EXPECT_EQ(support::run("cmp -s " + shellQuote(source) + " " + shellQuote(back)), 0);
    std::string out;
    ASSERT_EQ(c.run("--info " + shellQuote(os2), &out), 0);
    EXPECT_NE(out.find("width: 29\nheight: 13\nbits: 8\ncolours: 256\n"), std::string::npos) << out;
    // Export by row: row 4 is BMP whatever OUTPUT is called.
    ASSERT_EQ(c.run("--row 4 --option 10 " + shellQuote(source) + " " + shellQuote(c.dir.file("w2.dat"))), 0);
    ASSERT_EQ(c.run("--info " + shellQuote(c.dir.file("w2.dat"))), 1);  // .dat is no import format
    EXPECT_EQ(c.listing(c.tmp.path()), "");
}

// A Windows 3.0 bitmap is read by the export in place, even when OUTPUT
// replaces it; a BMP that is not one still goes through its import.
TEST(Rastoconv, ABitmapIsExportedInPlaceAndCanBeReplaced)
{
    Conv c;
    support::Image image = c.picture("self.bmp", 23, 11, 4);
    std::string self = c.dir.file("self.bmp");
    ASSERT_EQ(c.run("--option 12 " + shellQuote(self) + " " + shellQuote(self)), 0) << c.stderrText();
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(support::readFileBytes(self, bytes));
    ASSERT_GE(bytes.size(), 16u);
    EXPECT_EQ(bytes[14], 12);  // an OS/2 core header now
    std::string gif = c.dir.file("back.gif");
    ASSERT_EQ(c.run(shellQuote(self) + " " + shellQuote(gif)), 0) << c.stderrText();
    EXPECT_EQ(Conv::pixelsDiffer(gif, image), "");
    EXPECT_EQ(c.listing(c.tmp.path()), "");
}

// The in-place export gives what the import would: a .BMP whose header
// size field is none of the kinds (40, 52, 56, 108, 124 or 12) is refused
// by the kind detection (36), and an OS/2 size by the OS/2 reader, even
// when the rest is an interchange layout; as .DIB the same bytes convert.
TEST(Rastoconv, InPlaceExportFollowsTheBitmapKind)
{
    Conv c;
    support::Image image = c.picture("valid.bmp", 9, 5, 8);
    std::string valid = c.dir.file("valid.bmp");
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(support::readFileBytes(valid, bytes));
    for (uint8_t size : {64, 12, 16}) {
        bytes[14] = size;
        std::string odd = c.dir.file("odd.bmp"), dib = c.dir.file("odd.dib");
        ASSERT_TRUE(support::writeFileBytes(odd, bytes));
        ASSERT_TRUE(support::writeFileBytes(dib, bytes));
        EXPECT_EQ(c.run(shellQuote(odd) + " " + shellQuote(c.dir.file("out.pcx"))), 1) << int(size);
        EXPECT_NE(c.stderrText().find("Corrupted Data File! (36)"), std::string::npos) << c.stderrText();
        EXPECT_EQ(c.run("--info " + shellQuote(odd)), 1) << int(size);
        ASSERT_EQ(c.run(shellQuote(dib) + " " + shellQuote(c.dir.file("out.gif"))), 0) << c.stderrText();
        EXPECT_EQ(Conv::pixelsDiffer(c.dir.file("out.gif"), image), "") << int(size);
    }
    EXPECT_EQ(c.listing(c.tmp.path()), "");
}

// Replacing OUTPUT keeps what the user set up: a symbolic link stays a
// link (its file gets the new contents) and a file keeps its permissions.
TEST(Rastoconv, ReplacingKeepsLinksAndPermissions)
{
    Conv c;
    support::Image image = c.picture("in.bmp", 9, 5, 8);
    std::string source = c.dir.file("in.bmp");
    std::string real = c.dir.file("real.pcx"), link = c.dir.file("link.pcx");
    ASSERT_EQ(support::run("echo old > " + shellQuote(real) + " && chmod 640 " + shellQuote(real) + " && ln -s real.pcx " +
                           shellQuote(link)),
              0);
    ASSERT_EQ(c.run(shellQuote(source) + " " + shellQuote(link)), 0) << c.stderrText();
    struct stat st {};
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(Conv::pixelsDiffer(real, image), "");
    // A conversion that fails once its temporary exists (an import that
    // fails, an export that refuses its option) changes neither.
    std::vector<uint8_t> before;
    ASSERT_TRUE(support::readFileBytes(real, before));
    ASSERT_TRUE(support::writeFileBytes(c.dir.file("bad.pcx"), {'x'}));
    ASSERT_EQ(support::run("ln -s real.pcx " + shellQuote(c.dir.file("link.bmp"))), 0);
    for (const std::string& args : {shellQuote(c.dir.file("bad.pcx")) + " " + shellQuote(link),
                                    "--option 7 " + shellQuote(source) + " " + shellQuote(c.dir.file("link.bmp"))}) {
        EXPECT_EQ(c.run(args), 1) << args;
    }
    std::vector<uint8_t> after;
    ASSERT_TRUE(support::readFileBytes(real, after));
    EXPECT_EQ(after, before);
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(c.listing(c.dir.path()), "bad.pcx\nin.bmp\nlink.bmp\nlink.pcx\nreal.pcx\nstderr.txt\n");
    EXPECT_EQ(c.listing(c.tmp.path()), "");
}

TEST(Rastoconv, FailuresLeaveNothingBehind)
{
    Conv c;
    std::vector<uint8_t> palette;
    support::Image image = support::patternIndexed(8, 8, 4, palette);
    std::string source = c.dir.file("in.bmp");
    ASSERT_TRUE(support::writeInterchange(source, image, 4, palette));
    std::string existing = c.dir.file("keep.bmp");
    ASSERT_TRUE(support::writeFileBytes(existing, {'o', 'l', 'd'}));
    struct Case {
        std::string args;
        const char* message;
    } cases[] = {
        {shellQuote(source) + " " + shellQuote(c.dir.file("out.xyz")), "Unsupported File Format! (350)"},
        {shellQuote(source) + " " + shellQuote(c.dir.file("noext")), "No File Format Specified! (310)"},
        {"--option 7 " + shellQuote(source) + " " + shellQuote(existing), "Unsupported Output Option! (351)"},
        {shellQuote(c.dir.file("missing.pcx")) + " " + shellQuote(existing), ""},
        {"--option 10 " + shellQuote(c.dir.file("x.bmp")) + " " + shellQuote(existing), "Corrupted Data File! (36)"},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(c.run(k.args), 1) << k.args;
        EXPECT_NE(c.stderrText().find(k.message), std::string::npos) << c.stderrText();
    }
    // The file that was to be replaced is untouched, nothing else appeared.
    std::vector<uint8_t> kept;
    ASSERT_TRUE(support::readFileBytes(existing, kept));
    EXPECT_EQ(kept, (std::vector<uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(c.listing(c.dir.path()), "in.bmp\nkeep.bmp\nstderr.txt\n");
    EXPECT_EQ(c.listing(c.tmp.path()), "");
}

// A three-page TIFF made by tiffcp from three one-page files: --info counts
// the pages, --page and --all-pages give the pages tifftopnm decodes.
TEST(Rastoconv, MultiPageTiffPages)
{
    if (!support::haveTool("tiffcp") || !support::haveTool("tifftopnm") || !support::haveTool("convert")) {
        GTEST_SKIP() << "the libtiff tools or ImageMagick are not installed";
    }
    Conv c;
    std::vector<std::string> pages;
    const char* compressions[] = {"g4", "g3:2d", "lzw"};
    for (int i = 0; i < 3; ++i) {
        std::string png = c.dir.file("p" + std::to_string(i) + ".png");
        std::string tif = c.dir.file("p" + std::to_string(i) + ".tif");
        ASSERT_TRUE(support::writePng(png, support::patternRgb(40 + 7 * i, 20 + i)));
        ASSERT_EQ(support::run("convert " + shellQuote(png) + " -monochrome -depth 1 -type bilevel -compress None " +
                               shellQuote(tif) + " && tiffcp -c " + compressions[i] + " " + shellQuote(tif) + " " +
                               shellQuote(tif + ".c")),
                  0);
        pages.push_back(tif + ".c");
    }
    std::string multi = c.dir.file("multi.tif");
    ASSERT_EQ(support::run("tiffcp " + shellQuote(pages[0]) + " " + shellQuote(pages[1]) + " " + shellQuote(pages[2]) +
                           " " + shellQuote(multi)),
              0);
    std::string out;
    ASSERT_EQ(c.run("--info " + shellQuote(multi), &out), 0) << c.stderrText();
    EXPECT_NE(out.find("width: 40\nheight: 20\n"), std::string::npos) << out;
    EXPECT_NE(out.find("pages: 3\n"), std::string::npos) << out;
    ASSERT_EQ(c.run("--all-pages " + shellQuote(multi) + " " + shellQuote(c.dir.file("page%03d.bmp"))), 0)
        << c.stderrText();
    for (int i = 0; i < 3; ++i) {
        support::Image expected;
        ASSERT_TRUE(support::decodeWithCommand("tifftopnm " + shellQuote(pages[i]), expected));
        EXPECT_EQ(Conv::pixelsDiffer(c.dir.file("page00" + std::to_string(i + 1) + ".bmp"), expected), "") << i;
    }
    ASSERT_EQ(c.run("--page 2 " + shellQuote(multi) + " " + shellQuote(c.dir.file("second.bmp"))), 0);
    support::Image second;
    ASSERT_TRUE(support::decodeWithCommand("tifftopnm " + shellQuote(pages[1]), second));
    EXPECT_EQ(Conv::pixelsDiffer(c.dir.file("second.bmp"), second), "");
    EXPECT_EQ(c.run("--page 4 " + shellQuote(multi) + " " + shellQuote(c.dir.file("none.bmp"))), 1);
    EXPECT_NE(c.stderrText().find("(350)"), std::string::npos) << c.stderrText();
    // A pattern without exactly one %d is refused before anything is written.
    for (const char* pattern : {"page.bmp", "page%d%d.bmp", "page%s.bmp", "page%n.bmp"}) {
        EXPECT_EQ(c.run("--all-pages " + shellQuote(multi) + " " + shellQuote(c.dir.file(pattern))), 2) << pattern;
    }
    // A one-page file has one page, a fax page file too, and its import
    // says how the page is coded.
    out.clear();
    ASSERT_EQ(c.run("--info " + shellQuote(c.dir.file("page001.bmp")), &out), 0);
    EXPECT_NE(out.find("pages: 1\n"), std::string::npos) << out;
    const std::string fax = c.dir.file("page.fax");
    ASSERT_EQ(c.run("--fax-out 0 " + shellQuote(c.dir.file("page001.bmp")) + " " + shellQuote(fax)), 0);
    out.clear();
    ASSERT_EQ(c.run("--fax-in 0 --info " + shellQuote(fax), &out), 0) << c.stderrText();
    EXPECT_NE(out.find("pages: 1\ncoding: T.4 1-D, least significant bit first, 1728 pixels"), std::string::npos)
        << out;
    EXPECT_NE(out.find("resolution: 204 x 98 dpi"), std::string::npos) << out;
    EXPECT_EQ(c.run("--fax-in 0 --page 2 " + shellQuote(fax) + " " + shellQuote(c.dir.file("none.bmp"))), 1);
    EXPECT_EQ(c.listing(c.tmp.path()), "");
}

// Batch mode: many inputs into one directory, in parallel; a failure names
// its file and makes the exit status 1; existing outputs are kept unless
// --force.
TEST(Rastoconv, BatchConversion)
{
    Conv c;
    std::vector<support::Image> images;
    std::string inputs;
    for (int i = 0; i < 6; ++i) {
        std::string name = "in" + std::to_string(i) + ".bmp";
        images.push_back(c.picture(name, 9 + i, 5, 8));
        inputs += " " + shellQuote(c.dir.file(name));
    }
    ASSERT_TRUE(support::writeFileBytes(c.dir.file("broken.gif"), {'G', 'I', 'F'}));
    std::string outDir = c.dir.file("out");
    ASSERT_EQ(support::run("mkdir " + shellQuote(outDir)), 0);
    std::string batch = inputs + " " + shellQuote(c.dir.file("broken.gif")) + " --to pcx --out-dir " + shellQuote(outDir);
    EXPECT_EQ(c.run(batch + " -j 3"), 1);
    std::string err = c.stderrText();
    EXPECT_NE(err.find("broken.gif: "), std::string::npos) << err;
    EXPECT_NE(err.find("6 converted, 1 failed, 0 skipped"), std::string::npos) << err;
    EXPECT_EQ(err.find("\r"), std::string::npos) << "no progress line when stderr is not a terminal";
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(Conv::pixelsDiffer(outDir + "/in" + std::to_string(i) + ".pcx", images[i]), "") << i;
    }
    // Again: every output exists and is kept; the one failure still fails.
    ASSERT_TRUE(support::writeFileBytes(outDir + "/in0.pcx", {'o', 'l', 'd'}));
    EXPECT_EQ(c.run(batch), 1);
    EXPECT_NE(c.stderrText().find("0 converted, 1 failed, 6 skipped"), std::string::npos) << c.stderrText();
    EXPECT_NE(c.stderrText().find("in0.pcx: exists, not replaced (use --force)"), std::string::npos);
    std::vector<uint8_t> kept;
    ASSERT_TRUE(support::readFileBytes(outDir + "/in0.pcx", kept));
    EXPECT_EQ(kept, (std::vector<uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(c.run(inputs + " --to pcx --out-dir " + shellQuote(outDir) + " --force -j 4"), 0) << c.stderrText();
    EXPECT_EQ(Conv::pixelsDiffer(outDir + "/in0.pcx", images[0]), "");
    // Two inputs that would write one output: the second is not converted.
    EXPECT_EQ(c.run(shellQuote(c.dir.file("in1.bmp")) + " " + shellQuote(c.dir.file("in1.bmp")) +
                    " --to gif --out-dir " + shellQuote(outDir)),
              1);
    EXPECT_NE(c.stderrText().find("gives the same output"), std::string::npos) << c.stderrText();
    EXPECT_EQ(c.run(inputs + " --to pcx --out-dir " + shellQuote(c.dir.file("missing"))), 2);
    EXPECT_EQ(c.run(inputs + " --to pcx"), 2);
    EXPECT_EQ(c.listing(outDir),
              "in0.pcx\nin1.gif\nin1.pcx\nin2.pcx\nin3.pcx\nin4.pcx\nin5.pcx\n");
    EXPECT_EQ(c.listing(c.tmp.path()), "");
}
