// Screen capture: the rectangle rules, typed coordinates, capture file
// names, the capture file itself from a fake screen, the targets and the
// options dialog without a display; then the xcb adapter on a private Xvfb
// (screen, window and area capture driven by xdotool, against ImageMagick's
// own screen grab).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/bitmap.h"
#include "common/palette.h"
#include "rasto/capture/capture.h"
#include "rasto/capture/x11.h"
#include "rasto/core/formats.h"
#include "tests/support/support.h"
#include "tests/support/xclient.h"
#include "tests/support/xvfb.h"

using namespace rasto;

namespace {

// Compares all four edges exactly. A Rect here includes its right and bottom edges, so a width is
// right - left + 1.
bool sameRect(const Rect& a, const Rect& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Text for failure messages, since a failed sameRect() reports only true or false. Rect{10, 20,
// 29, 49} becomes "10,20-29,49".
std::string show(const Rect& r)
{
    return std::to_string(r.left) + "," + std::to_string(r.top) + "-" + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

// True for anything stat() can reach, directories included. Every stat() failure counts as absent,
// not only a missing entry.
bool fileExists(const std::string& p)
{
    struct stat st;
    return ::stat(p.c_str(), &st) == 0;
}

// Creates or truncates the file and leaves one byte in it. The temporary stream closes at the end
// of the statement, so the file is complete when touch() returns. A failed open is silent.
void touch(const std::string& p)
{
    std::ofstream(p).put('x');
}

// Lists hidden entries too but not "." and "..", so a leftover dot file would show up. The names
// come in the order ls prints them, which the caller compares against directly.
std::vector<std::string> filesIn(const std::string& dir)
{
    std::string out;
    support::run("ls -A " + support::shellQuote(dir), &out);
    std::vector<std::string> names;
    size_t start = 0;
    // Each name ends at a newline: "a\nb\n" gives pieces starting at 0 and 2, and the search from
    // 4 finds nothing and stops. Text after the last newline would be dropped.
    for (size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1) {
        names.push_back(out.substr(start, nl - start));
    }
    return names;
}

TEST(CaptureArea, DragsInEveryDirectionGiveOneRectangle)
{
    const Rect expected{10, 20, 29, 49}; // right and bottom exclude the release point
    // Each row is press x, press y, release x, release y. The four rows start from each corner of
    // the same box, so the larger coordinate is the excluded one even when it belongs to the
    // press, as with x = 30 in the second row.
    const int drags[4][4] = {{10, 20, 30, 50}, {30, 50, 10, 20}, {30, 20, 10, 50}, {10, 50, 30, 20}};
    for (const auto& d : drags) {
        AreaTracker t;
        areaLeftDown(t, d[0], d[1]);
        areaMove(t, d[2], d[3]);
        Rect r = areaFinish(t, 640, 480);
        EXPECT_TRUE(sameRect(r, expected)) << show(r);
        // areaFinish() has to leave the tracker idle, because the same tracker serves the next
        // drag, as the following test does.
        EXPECT_FALSE(t.active || t.pending || t.moving);
    }
}

// One tracker goes through several drags in a row, so state left over from an earlier drag would
// spoil the later expectations.
TEST(CaptureArea, ClampsClicksAndTheRightButton)
{
    AreaTracker t;
    areaLeftDown(t, -5, -7);
    areaMove(t, 700, 500);
    // The unclamped drag would run from (-5,-7) to (699,499). Each edge is limited to the 640x480
    // screen, whose last column and row are 639 and 479.
    EXPECT_TRUE(sameRect(areaFinish(t, 640, 480), Rect{0, 0, 639, 479}));

    areaLeftDown(t, 100, 100);
    EXPECT_TRUE(isEmpty(areaFinish(t, 640, 480))) << "a click without a drag captures nothing";
    areaLeftDown(t, 100, 100);
    // The release column is excluded, so 100 to 101 leaves left = right = 100. With inclusive
    // edges that is one column, not an empty rectangle.
    areaMove(t, 101, 300);
    EXPECT_FALSE(isEmpty(areaFinish(t, 640, 480))) << "one pixel wide";

    // The right button during a drag slides the whole band.
    areaLeftDown(t, 10, 10);
    // The band is now 40 wide and 30 high, with its moving corner at (50,40). That corner is the
    // reference point for the slide that follows.
    areaMove(t, 50, 40);
    // False means the drag goes on. True, as for the idle tracker below, tells the caller that the
    // capture was cancelled.
    EXPECT_FALSE(areaRightDown(t));
    // The pointer moved by (100,100) with the right button held, so both corners shift: the anchor
    // goes from (10,10) to (110,110) and the size stays.
    areaMove(t, 150, 140);
    areaRightUp(t);
    // After the right button is released only the free corner follows the pointer again, to
    // (160,150). Excluding that point gives 159 and 149.
    areaMove(t, 160, 150);
    EXPECT_TRUE(sameRect(areaFinish(t, 640, 480), Rect{110, 110, 159, 149}));

    // Without a drag it cancels.
    AreaTracker idle;
    // Pending without active is the state between starting an area capture and the left press.
    idle.pending = true;
    EXPECT_TRUE(areaRightDown(idle));
    EXPECT_FALSE(idle.pending);
}

TEST(CaptureRectangles, WindowsAndTypedCoordinates)
{
    // Only the left edge lies outside, so only it is moved to 0. The window is cut at the screen
    // edge, not shifted into it.
    EXPECT_TRUE(sameRect(windowCaptureRect({-10, 5, 99, 60}, 640, 480), Rect{0, 5, 99, 60}));
    EXPECT_TRUE(sameRect(windowCaptureRect({-4, -4, 643, 483}, 640, 480), Rect{0, 0, 639, 479}))
        << "a maximised window keeps what is on the screen";
    // The left edge, 700, is beyond the last column, 639, so nothing of the window remains and the
    // result must be empty, not a strip clamped to the screen edge.
    EXPECT_TRUE(isEmpty(windowCaptureRect({700, 10, 800, 20}, 640, 480)));

    // Blanks around a number are accepted, but a trailing letter makes the whole text 0, where
    // atoi() would read 12 from "12x". Values outside 16 bits stop at the nearest limit instead of
    // wrapping.
    const std::pair<const char*, int16_t> parses[] = {
        {"12", 12},          {"  -5", -5},    {"+7", 7},          {"99999999", 32767}, {"-9999999", -32768},
        {"32768", 32767},    {"1234567890", 32767}, // only the first eight characters
        {"", 0},             {"abc", 0},      {"12x", 0},         {"-", 0},            {"7  ", 7},
    };
    for (auto [text, value] : parses) {
        EXPECT_EQ(parseCoordinate(text), value) << '"' << text << '"';
    }
    // The text form shows the 16 bits as unsigned, so -1 appears as 65536 - 1. A negative
    // coordinate therefore does not come back with its minus sign.
    EXPECT_EQ(coordinateText(-1), "65535");

    Settings s;
    s.captureLeft = 300, s.captureRight = 100, s.captureTop = -20, s.captureBottom = 900;
    // Left and right are swapped into order, then each edge is limited to the screen: -20 becomes
    // 0 and 900 becomes 479.
    EXPECT_TRUE(sameRect(normaliseCoordinates(s, 640, 480), Rect{100, 0, 300, 479}));
    // The corrected values are written back into the settings as well as returned.
    EXPECT_EQ(s.captureLeft, 100);
    EXPECT_EQ(s.captureBottom, 479);
    // The vertical range 0 to 10 is valid, so only the horizontal pair can make this rectangle
    // empty.
    s.captureLeft = s.captureRight = 5000;
    s.captureTop = 0, s.captureBottom = 10;
    EXPECT_TRUE(isEmpty(normaliseCoordinates(s, 640, 480))) << "both beyond the screen never inverts into a capture";
}

TEST(CaptureFileName, NumbersPrefixesAndDirectories)
{
    support::TempDir dir;
    char start[4096];
    // The start directory is needed as an argument and as the reference for the check at the end
    // that the working directory has not changed.
    ASSERT_NE(getcwd(start, sizeof start), nullptr);
    Settings s;
    storeDirectory(s.saveDirectory, dir.path());
    std::string name;
    // The third argument picks the format and with it the extension: 0 gives TIF, 1 PCX, 2 BMP and
    // 3 GIF. A zero result means that a name was found.
    ASSERT_EQ(makeCaptureFileName("QEL", true, 0, s, start, name), 0);
    EXPECT_EQ(name, dir.file("QEL0.TIF"));
    touch(dir.file("QEL0.TIF"));
    touch(dir.file("QEL1.TIF"));
    // Numbers 0 and 1 are taken on disk, so the search moves on to 2. The file system is the only
    // counter here: the function does not create the file it names.
    ASSERT_EQ(makeCaptureFileName("QEL", true, 0, s, start, name), 0);
    EXPECT_EQ(name, dir.file("QEL2.TIF"));
    // Without numbering the name is just the prefix and the extension.
    ASSERT_EQ(makeCaptureFileName("QEL", false, 2, s, start, name), 0);
    EXPECT_EQ(name, dir.file("QEL.BMP"));
    ASSERT_EQ(makeCaptureFileName("ABCDEFGH", true, 3, s, start, name), 0);
    EXPECT_EQ(name, dir.file("ABCDEFGH.GIF")) << "an 8-character prefix is never numbered";

    // With 0 and 1 created above, this fills every number from 0 to 1000, so no free name is left.
    for (int i = 2; i <= 1000; ++i) {
        touch(dir.file("QEL" + std::to_string(i) + ".TIF"));
    }
    EXPECT_EQ(makeCaptureFileName("QEL", true, 0, s, start, name), 1) << "Out of file name! after 1000";

    // A remembered directory that is gone is forgotten; the name then has
    // no directory part and lands in the start directory.
    storeDirectory(s.saveDirectory, dir.file("gone"));
    ASSERT_EQ(makeCaptureFileName("QEL", true, 1, s, start, name), 0);
    // The setting itself is cleared, so later calls do not try the missing directory again.
    EXPECT_EQ(s.saveDirectory[0], '\0');
    EXPECT_EQ(name, "QEL0.PCX");
    char now[4096];
    EXPECT_STREQ(getcwd(now, sizeof now), start);
    // The working directory belongs to the whole process, so it is set back for the tests that run
    // after this one.
    ASSERT_EQ(chdir(start), 0);
}

// A fake screen: pixel (x, y) = (x, y, x + y) in red, green, blue.
Status fakeScreen(int left, int top, int width, int rows, uint8_t* bgr, size_t stride)
{
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < width; ++x) {
            // Rows are stride bytes apart, which can be more than 3 * width. The padding bytes
            // after the last pixel are not written here.
            uint8_t* p = bgr + size_t(y) * stride + 3 * size_t(x);
            // Bytes go out in blue, green, red order, and each value keeps only its low eight
            // bits. The offsets left and top make the colours depend on the screen position, so a
            // strip read from the wrong place shows.
            p[0] = uint8_t(left + x + top + y), p[1] = uint8_t(top + y), p[2] = uint8_t(left + x);
        }
    }
    return Status::Ok;
}

TEST(CaptureFile, ThreeByTwoByteForByte)
{
    support::TempDir dir;
    std::string path = dir.file("cap.bmp");
    // The reader gets rows relative to the capture, so it adds the screen origin (10,20) itself.
    ASSERT_EQ(writeCaptureFile(path, 3, 2,
                               [](int top, int rows, uint8_t* bgr, size_t stride) {
                                   return fakeScreen(10, 20 + top, 3, rows, bgr, stride);
                               }),
              Status::Ok);
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses around the first iterator keep this line from being parsed as a
    // function declaration.
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A row is 3 * 3 = 9 bytes, padded to 12. Two rows make 24 bytes of pixels, and with the 54
    // bytes of headers the file size is 78.
    std::vector<uint8_t> expected = {'B', 'M', 78, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, // file header
                                     40, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 1, 0, 24, 0, 0, 0, 0, 0,
                                     24, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // Bottom row (y = 21) first, blue green red, each row padded to 12 bytes.
    for (int y : {21, 20}) {
        for (int x = 10; x < 13; ++x) {
            // The first pixel in the file is x = 10, y = 21, stored as 31, 21, 10.
            expected.insert(expected.end(), {uint8_t(x + y), uint8_t(y), uint8_t(x)});
        }
        // The fake reader leaves the padding alone, so these zeros have to come from the writer.
        expected.insert(expected.end(), {0, 0, 0});
    }
    EXPECT_EQ(bytes, expected);
}

TEST(CaptureFile, ReaderAndWriteFailuresLeaveNoFile)
{
    support::TempDir dir;
    std::string path = dir.file("cap.bmp");
    // A row of 50 pixels takes 152 bytes, so 2000 rows are 304000 bytes, more than one strip. The
    // first strip succeeds and a later one fails, which means data was already accepted when the
    // error arrives. The reader's own status must be returned unchanged.
    EXPECT_EQ(writeCaptureFile(path, 50, 2000,
                               [](int top, int, uint8_t*, size_t) { return top > 0 ? Status(8) : Status::Ok; }),
              Status(8));
    EXPECT_FALSE(fileExists(path));
    // The reader would succeed, so the status can only come from creating the file in a directory
    // that does not exist.
    EXPECT_EQ(writeCaptureFile(dir.file("no/such/dir.bmp"), 5, 5,
                               [](int, int, uint8_t*, size_t) { return Status::Ok; }),
              Status(32));
}

// Strips of the whole fake screen: every strip is asked for once, in order,
// and never more rows than a strip holds.
TEST(CaptureFile, StripsAreBounded)
{
    support::TempDir dir;
    int calls = 0, maxRows = 0, next = 0;
    bool ordered = true;
    ASSERT_EQ(writeCaptureFile(dir.file("big.bmp"), 3840, 300,
                               [&](int top, int rows, uint8_t* bgr, size_t stride) {
                                   ++calls;
                                   // A strip must start exactly where the previous one ended. A
                                   // gap, an overlap or a repeated strip makes this false, and it
                                   // stays false.
                                   ordered = ordered && top == next;
                                   next = top + rows;
                                   maxRows = std::max(maxRows, rows);
                                   return fakeScreen(0, top, 3840, rows, bgr, stride);
                               }),
              Status::Ok);
    EXPECT_TRUE(ordered);
    EXPECT_EQ(next, 300);
    EXPECT_EQ(maxRows, stripRows(3840));
    // A row of 3840 pixels is 11520 bytes with no padding, so a 256 KiB buffer holds at most 22
    // rows and 300 rows need many strips.
    EXPECT_LE(size_t(maxRows) * 11520, 256u * 1024);
    support::Image image;
    ASSERT_EQ(support::decodeInterchange(dir.file("big.bmp"), image), Status::Ok);
    // Row 299 is in the last strip. Its green is 299 - 256 = 43 and its blue 399 - 256 = 143, so a
    // strip stored at the wrong height would not match.
    EXPECT_EQ(support::pixel(image, 100, 299), (100u << 16) | (299u % 256 << 8) | ((100u + 299) % 256));
}

// The targets run in the fixed order File, Clipboard, Display, Printer on
// one temporary file, which is deleted unless the document keeps it.
struct TargetRun {
    std::vector<std::string> order;
    std::vector<std::string> messages;
    // The path the clipboard target received. The display target compares its own path with it,
    // which relies on the clipboard running first.
    std::string file;
    bool frameShown = false;
};

// The context keeps pointers to the settings and the formats, and its callbacks hold a reference
// to run, so all three must outlive it.
CaptureContext fakeContext(Settings& s, TargetRun& run, const std::vector<FormatRecord>& formats, bool keep)
{
    CaptureContext ctx;
    ctx.settings = &s;
    ctx.exportFormats = &formats;
    // A screen this small makes it easy to place a rectangle completely outside it.
    ctx.screenWidth = 64, ctx.screenHeight = 48;
    ctx.readStrip = fakeScreen;
    ctx.showFrame = [&run] { run.frameShown = true; };
    ctx.message = [&run](const std::string& t) { run.messages.push_back(t); };
    ctx.openExportBox = [&run](const std::string&) {
        run.order.push_back("file");
        return true;
    };
    ctx.closeExportBox = [] {};
    ctx.toClipboard = [&run](const std::string& f) {
        run.order.push_back("clipboard");
        run.file = f;
    };
    ctx.toDisplay = [&run, keep](const std::string& f) {
        run.order.push_back("display");
        EXPECT_EQ(f, run.file);
        // The answer decides what happens to the temporary file: true leaves it to the document,
        // false lets captureRect() delete it.
        return keep;
    };
    ctx.toPrinter = [&run](const std::string& f) {
        run.order.push_back("printer");
        // This is checked with keep false as well, so the deletion has to wait until the printer
        // callback has returned.
        EXPECT_TRUE(fileExists(f)) << "the printer reads the file the document keeps";
    };
    return ctx;
}

std::vector<FormatRecord> exportFormats()
{
    FormatTables t;
    // A non-fatal check, because the ASSERT macros need a function that returns void.
    EXPECT_EQ(loadBitmapFormatLists(t), Status::Ok);
    return t.bitmapExport;
}

TEST(CaptureTargets, FixedOrderAndTheTemporaryFile)
{
    support::TempDir dir;
    std::vector<FormatRecord> formats = exportFormats();
    for (bool keep : {false, true}) {
        Settings s;
        s.captureToFile = s.captureToClipboard = s.captureToDisplay = s.captureToPrinter = 1;
        s.captureFileFormat = 2; // BMP
        storeDirectory(s.saveDirectory, dir.path());
        TargetRun run;
        CaptureContext ctx = fakeContext(s, run, formats, keep);
        // With inclusive edges this is 10 by 6 pixels. The file target's images are checked for
        // that size below.
        ASSERT_EQ(captureRect({5, 6, 14, 11}, ctx), Status::Ok);
        EXPECT_EQ(run.order, (std::vector<std::string>{"file", "clipboard", "display", "printer"}));
        EXPECT_TRUE(run.messages.empty());
        EXPECT_TRUE(run.frameShown);
        // With keep false the file must be gone once captureRect() returns. With keep true it must
        // still be there, and the test removes it in place of the document.
        EXPECT_EQ(fileExists(run.file), keep);
        if (keep) {
            ::unlink(run.file.c_str());
        }
    }
    // The file target's numbered BMP files decode, in a peer too, to the
    // fake screen's pixels.
    support::Image ours, peer;
    ASSERT_EQ(support::decodeInterchange(dir.file("QEL0.BMP"), ours), Status::Ok);
    ASSERT_EQ(ours.width, 10u);
    ASSERT_EQ(ours.height, 6u);
    // The image's first pixel is screen position (5,6), so blue is 5 + 6 = 11.
    EXPECT_EQ(support::pixel(ours, 0, 0), (5u << 16) | (6u << 8) | 11u);
    ASSERT_TRUE(support::decodeWithImageMagick(dir.file("QEL1.BMP"), peer));
    EXPECT_EQ(support::compareRgb(ours, peer), "");
    // Nothing else is left in the directory: no half-written sibling.
    EXPECT_EQ(filesIn(dir.path()), (std::vector<std::string>{"QEL0.BMP", "QEL1.BMP"}));
}

TEST(CaptureTargets, EmptyRectangleAndFileFailures)
{
    support::TempDir dir;
    std::vector<FormatRecord> formats = exportFormats();
    Settings s;
    s.captureToFile = 1;
    s.captureToDisplay = 0;
    storeDirectory(s.saveDirectory, dir.path());
    TargetRun run;
    CaptureContext ctx = fakeContext(s, run, formats, false);
    // An empty capture is not an error: the call succeeds and no target is started.
    EXPECT_EQ(captureRect({100, 100, 200, 200}, ctx), Status::Ok) << "off the 64x48 screen";
    EXPECT_TRUE(run.order.empty());

    // No export row for the extension: "Cannot Create File: %s".
    std::vector<FormatRecord> none;
    ctx.exportFormats = &none;
    ASSERT_EQ(captureRect({0, 0, 9, 9}, ctx), Status::Ok);
    ASSERT_EQ(run.messages.size(), 1u);
    // The message holds the complete numbered name, so the name is chosen before the missing
    // format row is noticed.
    EXPECT_EQ(run.messages[0], "Cannot Create File: " + dir.file("QEL0.TIF"));

    // No free number: "Out of file name!", and the other targets still run.
    ctx.exportFormats = &formats;
    s.captureAutoNumber = 1;
    for (int i = 0; i <= 1000; ++i) {
        touch(dir.file("QEL" + std::to_string(i) + ".TIF"));
    }
    s.captureToClipboard = 1;
    // Assigned in place because the callbacks in ctx refer to this very object. A new variable
    // would leave them recording into the old one.
    run = TargetRun{};
    ASSERT_EQ(captureRect({0, 0, 9, 9}, ctx), Status::Ok);
    EXPECT_EQ(run.messages, std::vector<std::string>{"Out of file name!"});
    // "file" is absent: without a name the export box is not opened, yet the clipboard still gets
    // the temporary file.
    EXPECT_EQ(run.order, std::vector<std::string>{"clipboard"});
}

TEST(CaptureTargets, PcxAndGifGetAnEightBitCopy)
{
    support::TempDir dir;
    std::vector<FormatRecord> formats = exportFormats();
    // Formats 1 and 3 are PCX and GIF. Numbering is off, so each writes the plain name QEL with
    // its own extension.
    for (uint16_t format : {uint16_t(1), uint16_t(3)}) {
        Settings s;
        s.captureToFile = 1;
        s.captureToDisplay = 0;
        s.captureAutoNumber = 0;
        s.captureFileFormat = format;
        storeDirectory(s.saveDirectory, dir.path());
        TargetRun run;
        CaptureContext ctx = fakeContext(s, run, formats, false);
        ASSERT_EQ(captureRect({0, 0, 9, 4}, ctx), Status::Ok); // 50 colours: an exact table
        EXPECT_TRUE(run.messages.empty()) << captureFormatExtension(format);
        support::Image ours, peer;
        std::string file = dir.file(std::string("QEL.") + captureFormatExtension(format));
        ASSERT_TRUE(support::decodeWithImageMagick(file, peer)) << file;
        ASSERT_EQ(peer.width, 10u);
        // The last of the 10 by 5 pixels is (9,4), so blue is 13. Equality is exact, because 50
        // colours fit in a 256-entry table without loss.
        EXPECT_EQ(support::pixel(peer, 9, 4), (9u << 16) | (4u << 8) | 13u);
    }
}

TEST(CaptureReduce, ExactTableOrAMedianCutTable)
{
    support::TempDir dir;
    // 64 x 48 fake screen pixels: red = x, green = y, blue = x + y; far
    // more than 256 colours.
    ASSERT_EQ(writeCaptureFile(dir.file("many.bmp"), 64, 48,
                               [](int top, int rows, uint8_t* bgr, size_t stride) {
                                   return fakeScreen(0, top, 64, rows, bgr, stride);
                               }),
              Status::Ok);
    // The 64 * 48 = 3072 pixels all have different colours, so a table entry has to serve about
    // twelve of them on average and an exact match is impossible.
    ASSERT_EQ(reduceTo8Bit(dir.file("many.bmp"), dir.file("many8.bmp")), Status::Ok);
    support::Image image;
    common::BitmapHeader h;
    ASSERT_EQ(support::decodeInterchange(dir.file("many8.bmp"), image, &h), Status::Ok);
    // The decoded pixels look the same for any depth, so the file's header is checked to prove
    // that the copy really has 8 bits.
    EXPECT_EQ(h.bitsPerPixel, 8);
    // Every pixel is near its original colour: the table follows the
    // image's own colours (a fixed table's levels lie up to 85 apart).
    for (uint32_t y = 0; y < 48; ++y) {
        for (uint32_t x = 0; x < 64; ++x) {
            uint32_t p = support::pixel(image, x, y);
            // Each channel is compared separately, so an error in one cannot be hidden by the
            // others.
            ASSERT_NEAR(int(p >> 16), int(x), 12) << x << "," << y;
            ASSERT_NEAR(int(p >> 8 & 255), int(y), 12) << x << "," << y;
            ASSERT_NEAR(int(p & 255), int(x + y), 12) << x << "," << y;
        }
    }
}

// The options dialog on a fake hook.
struct FakeHook {
    // Calls that change the hook, in order. status() is not recorded, so it may be asked any
    // number of times without upsetting the expected lists.
    std::vector<std::string> calls;
    // What init() and status() report. Zero plays a key that could not be taken.
    uint16_t armed = 1;
    // The callbacks capture this, so the FakeHook must stay in place for as long as the port is
    // used.
    HotKeyPort port()
    {
        HotKeyPort p;
        p.setHotKey = [this](uint16_t k, uint16_t shift) {
            calls.push_back("set " + std::to_string(k) + " " + std::to_string(shift));
            return shift;
        };
        p.init = [this] {
            calls.push_back("init");
            return armed;
        };
        p.stop = [this] {
            calls.push_back("stop");
            return uint16_t(1);
        };
        p.status = [this] { return armed; };
        return p;
    }
};

TEST(CaptureOptions, DialogControlsDefaultAndOk)
{
    Settings defaults;
    defaults.captureFileFormat = 3;
    // The dialog edits its own working copy. The settings it was opened from change only in
    // snapshotOk().
    SnapshotDialog d = snapshotOpen(defaults);
    // The dependent controls are disabled until their parent box is checked: the hot key box for
    // the first, the file box for the prefix and the number.
    EXPECT_FALSE(snapshotEnabled(d, kSnapWindowUnderCursor));
    EXPECT_FALSE(snapshotEnabled(d, kSnapPrefix));
    snapshotToggle(d, kSnapEnableHotkey);
    snapshotToggle(d, kSnapFile);
    EXPECT_TRUE(snapshotEnabled(d, kSnapWindowUnderCursor));
    EXPECT_TRUE(snapshotEnabled(d, kSnapPrefix));
    EXPECT_TRUE(snapshotEnabled(d, kSnapAutoNumber));
    snapshotDefault(d);
    // The format was 3 before the dialog opened, so this shows that Default leaves it alone
    // instead of setting it to 0.
    EXPECT_EQ(d.working.captureFileFormat, 3) << "Default keeps the format";
    EXPECT_FALSE(snapshotChecked(d, kSnapEnableHotkey));
    EXPECT_TRUE(snapshotChecked(d, kSnapDisplay));
    EXPECT_TRUE(snapshotChecked(d, kSnapAutoNumber));
    EXPECT_EQ(d.prefixText, "QEL");

    // Enabling with F9 and Shift: the key first, then the hook, then the
    // announcement.
    snapshotToggle(d, kSnapEnableHotkey);
    snapshotToggle(d, kSnapShift);
    // Row 8 is F9, whose key code is 0x70 + 8 = 120. That is the number the hook receives below.
    snapshotSelect(d, kSnapKey, 8);
    // Rows end at 11. A selection past the end is ignored, so row 8 stays chosen.
    snapshotSelect(d, kSnapKey, 12); // no such row: unchanged
    d.prefixText = "";
    FakeHook hook;
    HotKeyPort port = hook.port();
    std::vector<std::string> shown;
    auto record = [&shown](const std::string& t, const char* caption) { shown.push_back(t + " | " + caption); };
    snapshotOk(d, defaults, port, record);
    EXPECT_EQ(hook.calls, (std::vector<std::string>{"set 120 1", "init"}));
    EXPECT_EQ(shown, std::vector<std::string>{"Shift+F9 Capture Screen! | Rasto"});
    EXPECT_STREQ(defaults.captureFilePrefix, "QEL") << "an empty prefix becomes QEL";
    EXPECT_EQ(defaults.hotKeyIndex, 8);

    // Disabling: HOTKEYSTOP and "Hotkey Disabled!".
    d = snapshotOpen(defaults);
    snapshotToggle(d, kSnapEnableHotkey);
    // Filtering comes before cutting: without "/", "." and "*" the text is "abcdefghijk", and its
    // first eight characters are kept. Cutting first would leave only "abcde".
    d.prefixText = "a/b.c*defghijk";
    hook.calls.clear(), shown.clear();
    snapshotOk(d, defaults, port, record);
    // Disabling stops the hook and does not set the key again.
    EXPECT_EQ(hook.calls, std::vector<std::string>{"stop"});
    EXPECT_EQ(shown, std::vector<std::string>{"Hotkey Disabled! | Screen Capture"});
    EXPECT_STREQ(defaults.captureFilePrefix, "abcdefgh") << "only portable characters, at most 8";

    // A key the desktop holds: message 1393 instead of the announcement,
    // and the setting stays on for the next start.
    d = snapshotOpen(defaults);
    snapshotToggle(d, kSnapEnableHotkey);
    hook.armed = 0;
    hook.calls.clear(), shown.clear();
    snapshotOk(d, defaults, port, record);
    EXPECT_EQ(shown, std::vector<std::string>{"Hot Keys disabled! | Rasto"});
    // The setting records what the user asked for, not whether the hook could be armed.
    EXPECT_EQ(defaults.hotKeyEnabled, 1);

    // Start-up: SETHOTKEY(key, Shift) in that order, then HOTKEYINIT.
    hook.armed = 1;
    hook.calls.clear(), shown.clear();
    // Start-up goes from the saved settings to the hook without a dialog, and must make the same
    // calls as OK does.
    applyHotKeySettings(defaults, port, record);
    EXPECT_EQ(hook.calls, (std::vector<std::string>{"set 120 1", "init"}));
    EXPECT_EQ(shown, std::vector<std::string>{"Shift+F9 Capture Screen! | Rasto"});
    // Row 0 is the Print Screen key, and without Shift the text has no "Shift+" in front.
    EXPECT_EQ(hotKeyAnnouncement(0, false), "Prt Screen Capture Screen!");
    EXPECT_EQ(hotKeyCode(0), 0x2C);
    // The last row, F12: 0x70 + 11 = 0x7B.
    EXPECT_EQ(hotKeyCode(11), 0x7B);
    // An index outside the table gets the code of row 0.
    EXPECT_EQ(hotKeyCode(40), 0x2C) << "a damaged index is read defensively";
}

TEST(CaptureOptions, DamagedSettingsAreRepairedOnLoad)
{
    Settings s;
    s.hotKeyIndex = 12;
    s.captureFileFormat = 9;
    // Seven characters and the terminating null. The prefix becomes part of a path, so dots and
    // slashes in it could lead out of the chosen directory.
    std::memcpy(s.captureFilePrefix, "../../x", 8);
    // The result counts the repaired fields, one for each value damaged above.
    EXPECT_EQ(validateSettings(s, {}), 3);
    EXPECT_EQ(s.hotKeyIndex, 0);
    EXPECT_EQ(s.captureFileFormat, 0);
    // A damaged prefix is replaced as a whole. The dialog, in contrast, drops the bad characters
    // and keeps the rest.
    EXPECT_STREQ(s.captureFilePrefix, "QEL");
}

// On a private Xvfb without a window manager, so geometry is exact.
class CaptureX11 : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Without the tools the pointer stays null, and SetUp() turns that into a skip instead of
        // a failure.
        if (support::haveTool("Xvfb") && support::haveTool("xdotool") && support::haveTool("xsetroot")) {
            // One server is shared by all tests of the fixture, so each SetUp() has to restore the
            // screen to a known state.
            server = new support::Xvfb(320, 240, 24);
        }
    }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
    void SetUp() override
    {
        if (server == nullptr || !server->ok()) {
            // A skip inside SetUp() also keeps the test body from running, so the bodies may rely
            // on the client and the screen.
            GTEST_SKIP() << "Xvfb, xdotool or xsetroot missing";
        }
        ASSERT_EQ(support::run("xsetroot -solid '#123456'"), 0);
        // A new connection for each test. The X server destroys a client's windows when its
        // connection closes, so windows from one test do not appear in the next.
        client = std::make_unique<support::XClient>();
        ASSERT_TRUE(client->ok());
        ASSERT_TRUE(x11::screenOf(client->connection(), 0, screen));
        // Covers columns 100 to 139 and rows 50 to 79. The pixel checks below rely on these
        // numbers.
        helper = client->createWindow(100, 50, 40, 30, 0xff8000);
    }
    // Also runs after a skip, when client is still null and reset() does nothing.
    void TearDown() override { client.reset(); }

    // The edges are inclusive, hence the + 1 in both sizes. The strip's top counts from the
    // capture's first row, so r.top is added for the screen position.
    Status captureTo(const std::string& path, const Rect& r)
    {
        return writeCaptureFile(path, r.right - r.left + 1, r.bottom - r.top + 1,
                                [&](int top, int rows, uint8_t* bgr, size_t stride) {
                                    return x11::readStrip(screen, r.left, r.top + top, r.right - r.left + 1, rows,
                                                          bgr, stride);
                                });
    }

    // The whole screen shows the root colour and the helper window only.
    void expectPlainScreen(const std::string& path)
    {
        ASSERT_EQ(captureTo(path, {0, 0, 319, 239}), Status::Ok);
        support::Image image;
        ASSERT_EQ(support::decodeInterchange(path, image), Status::Ok);
        for (uint32_t y = 0; y < 240; ++y) {
            for (uint32_t x = 0; x < 320; ++x) {
                // The upper limits are exclusive here, so x = 139 is the helper's last column and
                // x = 140 is background again.
                bool inHelper = x >= 100 && x < 140 && y >= 50 && y < 80;
                ASSERT_EQ(support::pixel(image, x, y), inHelper ? 0xff8000u : 0x123456u) << x << "," << y;
            }
        }
    }

    static support::Xvfb* server;
    std::unique_ptr<support::XClient> client;
    x11::Screen screen;
    xcb_window_t helper = 0;
};
support::Xvfb* CaptureX11::server = nullptr;

TEST_F(CaptureX11, ScreenEqualsTheKnownPixelsAndImageMagick)
{
    EXPECT_EQ(screen.width, 320);
    EXPECT_EQ(screen.height, 240);
    support::TempDir dir;
    expectPlainScreen(dir.file("screen.bmp"));
    support::Image ours;
    // Decodes the file that expectPlainScreen() has just written, so both comparisons use the same
    // capture.
    ASSERT_EQ(support::decodeInterchange(dir.file("screen.bmp"), ours), Status::Ok);
    if (support::haveTool("import")) {
        // The peer grabs the root window straight from the server, which checks the capture
        // without using any of its own code.
        ASSERT_EQ(support::run("import -window root " + support::shellQuote(dir.file("peer.png"))), 0);
        support::Image peer;
        ASSERT_TRUE(support::decodeWithImageMagick(dir.file("peer.png"), peer));
        EXPECT_EQ(support::compareRgb(ours, peer), "");
    }
}

TEST_F(CaptureX11, WindowUnderAPointAndOffTheLeftEdge)
{
    EXPECT_EQ(x11::topLevelAt(screen, 110, 60), helper);
    EXPECT_EQ(x11::topLevelAt(screen, 5, 5), 0u) << "the desktop";
    Rect outer;
    ASSERT_TRUE(x11::outerRect(screen, helper, outer));
    // Position (100,50) and size 40 by 30 give the inclusive edges 139 and 79, with no frame
    // around the window.
    EXPECT_TRUE(sameRect(outer, Rect{100, 50, 139, 79})) << show(outer);

    // Fifteen of the 40 columns lie left of the screen. The outer rectangle spans -15 to 24, and
    // clipping leaves columns 0 to 24, which are 25.
    xcb_window_t left = client->createWindow(-15, 150, 40, 20, 0x00ff00);
    ASSERT_TRUE(x11::outerRect(screen, left, outer));
    Rect r = windowCaptureRect(outer, screen.width, screen.height);
    EXPECT_TRUE(sameRect(r, Rect{0, 150, 24, 169})) << show(r);
    support::TempDir dir;
    ASSERT_EQ(captureTo(dir.file("w.bmp"), r), Status::Ok);
    support::Image image;
    ASSERT_EQ(support::decodeInterchange(dir.file("w.bmp"), image), Status::Ok);
    ASSERT_EQ(image.width, 25u);
    for (uint32_t i = 0; i < image.width * image.height; ++i) {
        // Every pixel must be the window's green. A capture shifted by one column or row would
        // bring in the background.
        ASSERT_EQ(support::pixel(image, i % image.width, i / image.width), 0x00ff00u);
    }
}

// The area drag the way the application reads it: a pointer grab on the
// root, xdotool's presses and motion, the tracker; the band drawn and
// erased leaves the screen as it was.
TEST_F(CaptureX11, AreaDragWithARightButtonMove)
{
    // With the grab, this client receives the pointer events even while the pointer is over
    // another window.
    ASSERT_TRUE(x11::grabPointer(screen, x11::kCrosshairGlyph));
    AreaTracker t;
    t.pending = true;
    // Starts as an empty rectangle, so a drag that never finishes cannot look like a capture.
    Rect captured{0, 0, -1, -1};
    bool finished = false;
    // Called repeatedly, because the events arrive some time after xdotool has sent them. The
    // tracker keeps its state between calls, so a drag may be spread over several of them.
    auto feed = [&] {
        client->drain([&](const xcb_generic_event_t* e) {
            x11::PointerEvent p = x11::pointerEventOf(e, screen.root);
            switch (p.kind) {
            case x11::PointerKind::LeftDown:
                areaLeftDown(t, p.x, p.y);
                x11::invertBand(screen, areaBand(t));
                break;
            case x11::PointerKind::Move:
                // Motion before the left press has no band yet, so there is nothing to erase or
                // draw.
                if (t.active) {
                    // Inverting twice restores the pixels, so the old band must be erased before
                    // areaMove() changes it. Afterwards its position would be lost and its dots
                    // would stay on the screen.
                    x11::invertBand(screen, areaBand(t));
                    areaMove(t, p.x, p.y);
                    x11::invertBand(screen, areaBand(t));
                }
                break;
            case x11::PointerKind::RightDown:
                areaRightDown(t);
                break;
            case x11::PointerKind::RightUp:
                areaRightUp(t);
                break;
            case x11::PointerKind::LeftUp:
                // The band is erased while the tracker still describes it, since areaFinish() ends
                // the drag and clears its state.
                x11::invertBand(screen, areaBand(t));
                captured = areaFinish(t, screen.width, screen.height);
                finished = true;
                break;
            default:
                return false;
            }
            return true;
        });
        return finished;
    };
    ASSERT_TRUE(support::xdotool("mousemove 90 40 mousedown 1 mousemove 120 60 mousedown 3 mousemove 130 70 "
                                 "mouseup 3 mousemove 160 95 mouseup 1"));
    ASSERT_TRUE(support::waitFor(feed, 3000));
    x11::ungrabPointer(screen);
    // The band was anchored at (90,40); the right-button move slid it by
    // (10,10), then the corner went on to (160,95).
    EXPECT_TRUE(sameRect(captured, Rect{100, 50, 159, 94})) << show(captured);
    support::TempDir dir;
    ASSERT_EQ(captureTo(dir.file("area.bmp"), captured), Status::Ok);
    support::Image image;
    ASSERT_EQ(support::decodeInterchange(dir.file("area.bmp"), image), Status::Ok);
    // The capture starts at (100,50), which is exactly the helper's first pixel.
    EXPECT_EQ(support::pixel(image, 0, 0), 0xff8000u) << "the band is erased before the capture";
    // Screen position (139,79), the helper's last pixel. The next column, 140, is background.
    EXPECT_EQ(support::pixel(image, 39, 29), 0xff8000u);
    EXPECT_EQ(support::pixel(image, 40, 29), 0x123456u);
    // The last pixel of the 60 by 45 capture, where the band's free corner ended up. A dot left
    // there would show as the inverted colour.
    EXPECT_EQ(support::pixel(image, 59, 44), 0x123456u);
}

TEST_F(CaptureX11, BandInvertsAndRestores)
{
    support::TempDir dir;
    Rect band{20, 20, 120, 90};
    x11::invertBand(screen, band);
    ASSERT_EQ(captureTo(dir.file("band.bmp"), {0, 0, 319, 239}), Status::Ok);
    support::Image drawn;
    ASSERT_EQ(support::decodeInterchange(dir.file("band.bmp"), drawn), Status::Ok);
    // Inverting the background gives 0xffffff - 0x123456 = 0xedcba9.
    EXPECT_EQ(support::pixel(drawn, 22, 20), 0xedcba9u) << "the dotted outline inverts";
    EXPECT_EQ(support::pixel(drawn, 23, 20), 0x123456u) << "every other pixel";
    // The left edge is drawn too, not only the top one.
    EXPECT_EQ(support::pixel(drawn, 20, 50), 0xedcba9u);
    // The label's glyphs are inverted inside the band, near its centre.
    int label = 0;
    // A 60 by 30 window around the band's centre, (70,55). It stays clear of the outline, so only
    // label pixels are counted.
    for (uint32_t y = 40; y < 70; ++y) {
        for (uint32_t x = 40; x < 100; ++x) {
            label += support::pixel(drawn, x, y) == 0xedcba9u ? 1 : 0;
        }
    }
    // A lower bound is enough to show that text was drawn, without fixing the shape of the glyphs.
    EXPECT_GT(label, 20);
    // Drawing the same band again must undo the outline and the label completely, so the whole
    // screen is compared.
    x11::invertBand(screen, band);
    expectPlainScreen(dir.file("after.bmp"));
    // The corners may come in either order, and the label shows their plain distance: 120 - 20 =
    // 100 and 90 - 20 = 70. That matches the size captured, because the release point is excluded.
    EXPECT_EQ(x11::bandLabel({120, 90, 20, 20}), "100x70");
}

} // namespace
