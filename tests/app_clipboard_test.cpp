// Clipboard transfer and image information under Qt's offscreen platform
// (an in-process clipboard): the selection rules, packing across pixel
// blocks, the option bits, the info texts and loads from image data, text,
// V5 bitmaps and garbage.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QMdiArea>
#include <QAction>
#include <QMimeData>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "rasto/core/app.h"
#include "rasto/core/document.h"
#include "rasto/output/clipboard.h"
#include "rasto/qt/docwindow.h"
#include "rasto/qt/frame.h"
#include "rasto/qt/imagewidget.h"
#include "rasto/qt/port.h"
#include "support/app_images.h"
#include "support/app_frame.h"
#include "support/app_testing.h"
#include "support/support.h"

using namespace rasto;
using namespace appimages;

namespace {

using apptesting::settle;

// Checks what the program puts on the clipboard, what it reads back from it and what it reports
// about an image, using documents opened in a real frame window. The fixture writes generated
// images to a scratch directory, opens them, and compares the pixels it gets back with the
// generator's own. Loading runs the other way: mime data goes into loadClipboardImage, which hands
// back the path of a new image file that the test decodes and deletes. The application state and
// the port's callbacks are global, so SetUp replaces them before the frame appears; tests that
// read the clipboard place their own content first.
class Clipboard : public ::testing::Test {
  protected:
    // The order matters: the QApplication has to exist before a widget is made, and the port, the
    // state and the object manager are in place before the frame that works with them.
    void SetUp() override
    {
        apptesting::testApplication("app_clipboard_test");
        dir_ = apptesting::makeTempDir("clipboard");
        // Records the text and answers at once, because a real modal box would wait for a user and
        // hang the run.
        uiPort().messageBox = [this](QWidget*, const QString&, const QString& text, Buttons, Icon) {
            messages_.push_back(text);
            return Answer::Ok;
        };
        uiPort().beep = [] {};
        // Has to come before startObjectManager, since a later assignment would throw away what
        // that call stores in the state.
        app() = AppState();
        ASSERT_FALSE(startObjectManager(app(), dir_ + "/kestrin.res").failed);
        frame_ = apptesting::showTestFrame();
    }
    // Closes the frame, and with it the documents, before the directory their files came from is
    // deleted.
    void TearDown() override
    {
        apptesting::closeTestFrame(frame_);
        support::run("rm -rf " + support::shellQuote(dir_));
    }
    ImageWidget* open(const TestImage& t) { return openBytes(interchangeBytes(t)); }
    ImageWidget* openBytes(const std::vector<uint8_t>& bytes)
    {
        // The counter gives each picture of a test its own name, so a second open does not
        // overwrite the file of a document that is still shown.
        std::string path = dir_ + "/picture" + std::to_string(counter_++) + ".bmp";
        writeBytes(path, bytes);
        DocWindow* doc = frame_->openDocumentWindow(QString::fromStdString(path));
        EXPECT_NE(doc, nullptr);
        // Menu commands such as 2007 act on the active document, so the new one is made active and
        // pending events are handled before a test goes on.
        frame_->mdiArea()->setActiveSubWindow(doc);
        settle();
        return doc->image();
    }
    // Sets a selection through the view state. The state is read first so that the fields other
    // than the four edges go back unchanged.
    void select(ImageWidget* w, int l, int t, int r, int b)
    {
        ViewState v;
        ASSERT_EQ(getViewState(w->documentWindow(), v), Status::Ok);
        v.selLeft = int16_t(l), v.selTop = int16_t(t), v.selRight = int16_t(r), v.selBottom = int16_t(b);
        ASSERT_EQ(setViewState(w->documentWindow(), v), Status::Ok);
    }
    // The copy of the selection equals the test image's pixels in `expected`.
    void expectCopy(ImageWidget* w, const TestImage& t, const Rect& expected)
    {
        QImage image;
        ASSERT_EQ(selectionToImage(w->handle(), image), Status::Ok);
        // Both edges of a Rect belong to it, hence the + 1: left 30 and right 80 give 51 columns.
        ASSERT_EQ(image.width(), expected.right - expected.left + 1);
        ASSERT_EQ(image.height(), expected.bottom - expected.top + 1);
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                // A fatal assertion ends the scan at the first wrong pixel instead of reporting
                // thousands. The coordinates printed are relative to the copy, not to the source
                // image.
                ASSERT_EQ(image.pixel(x, y), t.rgb(expected.left + x, expected.top + y)) << x << "," << y;
            }
        }
    }

    std::string dir_;
    FrameWindow* frame_ = nullptr;
    std::vector<QString> messages_;
    int counter_ = 0;
};

TEST_F(Clipboard, SelectionRulesAndPackingAcrossBlocks)
{
    // 24-bit, 400 wide: 27 rows a block, so 100 rows make four blocks.
    TestImage t = pattern(400, 100, 24);
    // A row takes 400 * 3 = 1200 bytes and the blocks hold 27, 27, 27 and 19 rows.
    ImageWidget* w = open(t);
    // Each row gives a selection and the inclusive rectangle the copy must hold. Rows 25 to 81
    // touch all four blocks: 25-26 end the first, 27-53 and 54-80 fill the next two, and 81 opens
    // the last.
    struct Case {
        int l, t, r, b;
        Rect copied;
    } cases[] = {
        {0, 0, 0, 0, {0, 0, 399, 99}},       // no selection: the whole image
        {5, 10, 5, 60, {0, 0, 399, 99}},     // one column wide counts as empty
        {5, 10, 90, 10, {0, 0, 399, 99}},    // one row high too
        {0, 20, 399, 70, {0, 20, 399, 70}},  // full width: just the rows
        {30, 25, 80, 81, {30, 25, 80, 81}},  // across block boundaries, cropped
        {350, 90, 400, 100, {350, 90, 399, 99}}, // one past the edges: clipped
    };
    for (const Case& c : cases) {
        select(w, c.l, c.t, c.r, c.b);
        // An ASSERT inside expectCopy returns from that function alone. The lambda turns the
        // failure into a bool so that the selection can be printed with it. HasFatalFailure covers
        // the whole test, so after one bad case the later ones are reported too.
        EXPECT_TRUE([&] {
            expectCopy(w, t, c.copied);
            return !::testing::Test::HasFatalFailure();
        }()) << c.l << "," << c.t << "-" << c.r << "," << c.b;
    }
}

TEST_F(Clipboard, IndexedImagesCopyTheColoursTheWindowShows)
{
    // At 8 bits a row of 33 pixels is padded to 36 bytes, so a copy that ignored the padding would
    // slant.
    TestImage t = pattern(33, 20, 8);
    ImageWidget* w = open(t);
    expectCopy(w, t, {0, 0, 32, 19});
    // A working table (after an unsaved colour change) is what the copy shows.
    std::vector<uint8_t> table(1024);
    for (int i = 0; i < 256; ++i) {
        // Entries are stored blue, green, red, reserved. Entry 10 becomes 245, 10, 7, which is
        // 0x070AF5 in the palette built below for the comparison.
        table[4 * i] = uint8_t(255 - i), table[4 * i + 1] = uint8_t(i), table[4 * i + 2] = 7;
    }
    // Slot 2 takes the working table. Storing it and raising the changed flag are two separate
    // calls, and a colour change consists of both.
    ASSERT_EQ(setColourTable(w->handle(), table.data(), 256, 2), Status::Ok);
    ASSERT_EQ(setColourTableChanged(w->handle(), 1), Status::Ok);
    TestImage working = t;
    for (int i = 0; i < 256; ++i) {
        working.palette[size_t(i)] = 0x070000u | uint32_t(i) << 8 | uint32_t(255 - i);
    }
    expectCopy(w, working, {0, 0, 32, 19});
}

TEST_F(Clipboard, OptionBitsChooseTheForms)
{
    QImage image(3, 2, QImage::Format_RGB32);
    image.fill(0xff102030);
    // With no form asked for there is no mime object at all, rather than an empty one.
    EXPECT_EQ(clipboardMimeData(image, 0), nullptr);
    // Bit 1 asks for the Qt image; bit 2 brings the bitmap and the palette together.
    struct Case {
        uint8_t bits;
        bool qtImage, bmp, palette;
    } cases[] = {{1, true, false, false}, {2, false, true, true}, {3, true, true, true}};
    for (const Case& c : cases) {
        // The mime data is not handed to a clipboard here, so the test owns it and must delete it.
        std::unique_ptr<QMimeData> m(clipboardMimeData(image, c.bits));
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->hasImage(), c.qtImage) << int(c.bits);
        EXPECT_EQ(m->formats().contains("image/bmp"), c.bmp) << int(c.bits);
        EXPECT_EQ(m->hasFormat(kPaletteMime), c.palette) << int(c.bits);
        if (c.bmp) {
            // A bitmap file: file header, 40-byte header, 24 bits, rows
            // bottom first.
            QByteArray bmp = m->data("image/bmp");
            // A row of three 24-bit pixels is 9 bytes, padded to 12, so the file has 14 + 40 + 24
            // = 78 bytes.
            ASSERT_EQ(bmp.size(), 14 + 40 + 2 * 12);
            EXPECT_EQ(bmp.left(2), "BM");
            EXPECT_EQ(uint8_t(bmp[28]), 24);
            // Pixels start at byte 54 in blue, green, red order, so the fill 0x102030 reads 0x30
            // first and 0x10 two bytes later.
            EXPECT_EQ(uint8_t(bmp[54]), 0x30);
            EXPECT_EQ(uint8_t(bmp[56]), 0x10);
            // The palette form of a 24-bit image is the 256-entry cube.
            QByteArray pal = m->data(kPaletteMime);
            // Four bytes of header come before four bytes per entry, 1028 in all; entry 255
            // therefore starts at byte 4 + 4 * 255 = 1024.
            ASSERT_EQ(pal.size(), 4 + 4 * 256);
            EXPECT_EQ(uint8_t(pal[1]), 3);
            EXPECT_EQ(uint8_t(pal[4 + 4 * 255]), 224);
        }
    }
}

TEST_F(Clipboard, CopyPlacesTheSelectionAndAFailedCopyKeepsTheClipboard)
{
    TestImage t = pattern(20, 10, 4);
    ImageWidget* w = open(t);
    QClipboard* cb = QGuiApplication::clipboard();
    cb->setText("keep me");
    // 9999 is no image handle. The copy has to fail before it touches the clipboard, or the user's
    // earlier content would be lost.
    EXPECT_EQ(copyToClipboard(9999, cb, 3), Status(64));
    EXPECT_EQ(cb->text(), "keep me");

    // Columns 2 to 9 and rows 3 to 7, edges included, make a copy of 8 by 5 pixels whose last
    // pixel is (7, 4).
    select(w, 2, 3, 9, 7);
    ASSERT_EQ(copyToClipboard(w->handle(), cb, 3), Status::Ok);
    QImage image = qvariant_cast<QImage>(cb->mimeData()->imageData());
    ASSERT_EQ(image.size(), QSize(8, 5));
    EXPECT_EQ(image.pixel(0, 0), t.rgb(2, 3));
    EXPECT_EQ(image.pixel(7, 4), t.rgb(9, 7));

    // A copy of the packed-bitmap form alone enables Load from Clipboard.
    ASSERT_EQ(copyToClipboard(w->handle(), cb, 2), Status::Ok);
    // The enabled state of an action is brought up to date by this call, so it has to run before
    // each look at action 2006.
    frame_->runUpdateMenus();
    ASSERT_NE(frame_->action(2006), nullptr);
    EXPECT_TRUE(frame_->action(2006)->isEnabled());

    // Both bits clear: the clipboard is emptied.
    ASSERT_EQ(copyToClipboard(w->handle(), cb, 0), Status::Ok);
    // An emptied clipboard may show as no mime data or as mime data without formats, and either
    // will do.
    EXPECT_TRUE(cb->mimeData() == nullptr || cb->mimeData()->formats().isEmpty());
    frame_->runUpdateMenus();
    EXPECT_FALSE(frame_->action(2006)->isEnabled());

    // Save to Clipboard (2007) clears the selection first: the whole image.
    cb->clear();
    // The command takes its form bits from the settings, and 1 asks for the Qt image that is read
    // back below. The clipboard was cleared first, so what is found there must come from the
    // command.
    app().settings.clipboardFormats = 1;
    // The selection of 8 by 5 pixels is still set at this point, so a result of 20 by 10 shows
    // that it was dropped before copying.
    frame_->dispatchCommand(2007);
    ViewState v;
    ASSERT_EQ(getViewState(w->documentWindow(), v), Status::Ok);
    EXPECT_FALSE(v.hasSelection());
    ASSERT_NE(cb->mimeData(), nullptr);
    EXPECT_EQ(qvariant_cast<QImage>(cb->mimeData()->imageData()).size(), QSize(20, 10));
}

TEST_F(Clipboard, InfoTexts)
{
    // The gray flag matters for 4 and 8 bits; a depth outside the list, such as 16, falls through
    // to the unknown text.
    EXPECT_STREQ(imageTypeText(1, false), "1-bit, Monochrome Image");
    EXPECT_STREQ(imageTypeText(4, true), "4-bit, 16 Grayscale Image");
    EXPECT_STREQ(imageTypeText(4, false), "4-bit, 16 Color Image");
    EXPECT_STREQ(imageTypeText(8, true), "8-bit 256 Grayscale Image");
    EXPECT_STREQ(imageTypeText(8, false), "8-bit 256 Color Image");
    EXPECT_STREQ(imageTypeText(24, false), "24-bit Color Image");
    EXPECT_STREQ(imageTypeText(16, false), "Unknown Image Type");

    struct Case {
        int bits;
        const char* type;
        // Serves twice: as the expected text and, through its leading number, as the value written
        // into the header. stoul stops at the space, so "160 uncompressed bytes" gives 160.
        const char* size;
    } cases[] = {{1, "1-bit, Monochrome Image", "40 uncompressed bytes"},
                 {4, "4-bit, 16 Color Image", "160 uncompressed bytes"},
                 {24, "24-bit Color Image", "920 uncompressed bytes"}};
    for (const Case& c : cases) {
        // The size is the header's field as it is.
        std::vector<uint8_t> bytes = interchangeBytes(pattern(30, 10, c.bits));
        // Offset 34 is the image size field, 14 bytes of file header plus 20. The numbers fit
        // padded rows: 30 pixels at 4 bits take 16 bytes, and ten rows make 160.
        put32(bytes, 34, uint32_t(std::stoul(c.size)));
        ImageWidget* w = openBytes(bytes);
        ImageInfo info;
        ASSERT_EQ(imageInfo(w->handle(), info), Status::Ok);
        EXPECT_EQ(info.width, "30");
        EXPECT_EQ(info.height, "10");
        EXPECT_EQ(info.type, c.type);
        EXPECT_EQ(info.planes, "1");
        EXPECT_EQ(info.size, c.size) << c.bits;
    }

    // Gray is judged by the working table once the colour table changed.
    TestImage gray = pattern(16, 4, 8);
    for (int i = 0; i < 256; ++i)
        gray.palette[size_t(i)] = uint32_t(i) * 0x010101u;
    ImageWidget* w = open(gray);
    ImageInfo info;
    ASSERT_EQ(imageInfo(w->handle(), info), Status::Ok);
    EXPECT_EQ(info.type, "8-bit 256 Grayscale Image");
    std::vector<uint8_t> colour(1024, 0);
    // Byte 2 is the red of entry 0. One entry with unequal components is enough to make the whole
    // table count as colour.
    colour[2] = 200;
    ASSERT_EQ(setColourTable(w->handle(), colour.data(), 256, 2), Status::Ok);
    ASSERT_EQ(setColourTableChanged(w->handle(), 1), Status::Ok);
    ASSERT_EQ(imageInfo(w->handle(), info), Status::Ok);
    EXPECT_EQ(info.type, "8-bit 256 Color Image");
}

// A multi-page TIFF opens at page 1 and the box says how many pages the
// file has; a single-page file shows no page row.
TEST_F(Clipboard, InfoCountsThePagesOfTheSourceFile)
{
    // The multi-page file is made with outside tools, so the test is skipped rather than failed
    // where they are absent.
    if (!support::haveTool("tiffcp") || !support::haveTool("convert")) {
        GTEST_SKIP() << "tiffcp or ImageMagick is not installed";
    }
    std::string one = dir_ + "/one.tif", three = dir_ + "/three.tif";
    ASSERT_EQ(support::run("convert -size 24x16 xc:red -depth 8 " + support::shellQuote(one)), 0);
    // tiffcp appends its inputs, so naming the same file three times yields three pages.
    ASSERT_EQ(support::run("tiffcp " + support::shellQuote(one) + " " + support::shellQuote(one) + " " +
                           support::shellQuote(one) + " " + support::shellQuote(three)),
              0);
    ImageInfo info;
    // The first element spells out std::pair because the list's element type is deduced from it;
    // the second is then converted to that type. An empty string stands for no page row.
    for (const auto& [path, pages] : {std::pair{one, std::string()}, {three, std::string("3 (showing page 1)")}}) {
        DocWindow* doc = frame_->openDocumentWindow(QString::fromStdString(path));
        ASSERT_NE(doc, nullptr) << path;
        ASSERT_EQ(imageInfo(doc->image()->handle(), info), Status::Ok);
        EXPECT_EQ(info.width, "24");
        EXPECT_EQ(info.pages, pages) << path;
    }
}

TEST(ClipboardOptionsBox, BitsToggleOnAWorkCopy)
{
    // Control 210 stands for bit 1 and 211 for bit 2. Starting at 2, the first toggle gives 3 and
    // the second 1, and the unknown id 999 changes nothing.
    ClipboardOptions d{2};
    EXPECT_FALSE(clipboardOptionChecked(d, 210));
    EXPECT_TRUE(clipboardOptionChecked(d, 211));
    clipboardOptionToggle(d, 210);
    clipboardOptionToggle(d, 211);
    clipboardOptionToggle(d, 999);
    EXPECT_EQ(d.work, 1);
}

// A V5 bitmap (124-byte header, 32 bits, bit fields) of 2x2 pixels, as
// other programs place on the clipboard.
QByteArray v5Bitmap(int32_t width, int32_t height)
{
    // The buffer holds four pixels whatever width and height are passed, so larger arguments give
    // a header that claims more data than follows.
    std::vector<uint8_t> b(14 + 124 + 16, 0);
    b[0] = 'B', b[1] = 'M';
    put32(b, 2, uint32_t(b.size()));
    put32(b, 10, 14 + 124);
    put32(b, 14, 124);
    put32(b, 18, uint32_t(width));
    put32(b, 22, uint32_t(height));
    put16(b, 26, 1);
    put16(b, 28, 32);
    put32(b, 30, 3); // BI_BITFIELDS
    put32(b, 34, 16);
    // Masks for red, green, blue and alpha, starting 40 bytes into the V5 header.
    put32(b, 54, 0x00FF0000), put32(b, 58, 0x0000FF00), put32(b, 62, 0x000000FF), put32(b, 66, 0xFF000000);
    const uint32_t pixels[4] = {0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0xFFFFFFFF}; // bottom row first
    // Pixels begin at 14 + 124 = 138. With the bottom row first, the picture reads red, white on
    // top and blue, green below.
    for (int i = 0; i < 4; ++i)
        put32(b, 138 + 4 * size_t(i), pixels[i]);
    return QByteArray(reinterpret_cast<const char*>(b.data()), int(b.size()));
}

TEST_F(Clipboard, LoadsImagesAndRefusesWhatIsNot)
{
    QClipboard* cb = QGuiApplication::clipboard();
    std::string path;
    // Image data placed by a program: a new file with its pixels.
    QImage image(5, 4, QImage::Format_ARGB32);
    image.fill(0x80FF0000); // half-transparent red: composited onto white
    image.setPixel(1, 2, 0xFF00FF00);
    cb->setImage(image);
    // On success path names a new file that belongs to the caller, so it is unlinked after each
    // decode.
    ASSERT_EQ(loadClipboardImage(cb->mimeData(), path), Status::Ok);
    support::Image loaded;
    ASSERT_EQ(support::decodeInterchange(path, loaded), Status::Ok);
    ::unlink(path.c_str());
    EXPECT_EQ(loaded.width, 5u);
    EXPECT_EQ(support::pixel(loaded, 1, 2), 0x00FF00u);
    // An alpha of 128 leaves 127/255 of the white background, so blue comes out near 127 while red
    // stays at 255. The margin of 2 allows for rounding.
    EXPECT_NEAR(int(support::pixel(loaded, 0, 0) & 0xFF), 127, 2);
    EXPECT_EQ(support::pixel(loaded, 0, 0) >> 16, 0xFFu);

    // Text only: 81, and no new document.
    cb->setText("words");
    // Data without an image and no data at all have different codes, so callers can tell them
    // apart.
    EXPECT_EQ(loadClipboardImage(cb->mimeData(), path), Status(81));
    EXPECT_EQ(loadClipboardImage(nullptr, path), Status(79));

    auto withBmp = [](const QByteArray& bytes) {
        auto* m = new QMimeData;
        m->setData("image/bmp", bytes);
        return m;
    };
    // A V5 32-bit bitmap is normalised to a 24-bit interchange file.
    std::unique_ptr<QMimeData> v5(withBmp(v5Bitmap(2, 2)));
    ASSERT_EQ(loadClipboardImage(v5.get(), path), Status::Ok);
    common::BitmapHeader h;
    ASSERT_EQ(support::decodeInterchange(path, loaded, &h), Status::Ok);
    ::unlink(path.c_str());
    EXPECT_EQ(h.bitsPerPixel, 24);
    EXPECT_EQ(h.headerSize, 40u);
    // Decoded rows count from the top, so the first pixel stored in the file is found at (0, 1).
    EXPECT_EQ(support::pixel(loaded, 0, 0), 0xFF0000u);
    EXPECT_EQ(support::pixel(loaded, 0, 1), 0x0000FFu);
    EXPECT_EQ(support::pixel(loaded, 1, 1), 0x00FF00u);

    // The same bitmap without its file header (a bare packed bitmap).
    std::unique_ptr<QMimeData> bare(withBmp(v5Bitmap(2, 2).mid(14)));
    ASSERT_EQ(loadClipboardImage(bare.get(), path), Status::Ok);
    ASSERT_EQ(support::decodeInterchange(path, loaded), Status::Ok);
    ::unlink(path.c_str());
    EXPECT_EQ(support::pixel(loaded, 1, 0), 0xFFFFFFu);

    // A plain 8-bit bitmap keeps its depth and table.
    std::vector<uint8_t> plain = interchangeBytes(pattern(9, 3, 8));
    std::unique_ptr<QMimeData> eight(withBmp(QByteArray(reinterpret_cast<const char*>(plain.data()), int(plain.size()))));
    ASSERT_EQ(loadClipboardImage(eight.get(), path), Status::Ok);
    ASSERT_EQ(support::decodeInterchange(path, loaded, &h), Status::Ok);
    ::unlink(path.c_str());
    EXPECT_EQ(h.bitsPerPixel, 8);

    // Garbage, truncated headers and huge claimed sizes.
    auto temporaries = [] {
        // Lists the temporary directory before and after the refusals, so a file left by any of
        // them shows up as a difference. TMPDIR has to be set.
        std::string names;
        support::run("ls -A " + support::shellQuote(std::getenv("TMPDIR")), &names);
        return names;
    };
    std::string before = temporaries();
    // The first three fail on their form: no signature, 22 bytes in all, and a V5 header cut after
    // 60 bytes. The last two have a complete header but claim too much, and are told apart by
    // their codes.
    const std::pair<QByteArray, Status> bad[] = {
        {QByteArray(300, 'x'), Status(82)},
        {QByteArray("BM") + QByteArray(20, '\0'), Status(82)},
        {v5Bitmap(2, 2).left(14 + 60), Status(82)},
        {v5Bitmap(40000, 2), Status(353)},
        {v5Bitmap(30000, 30000), Status(64)},
    };
    for (const auto& [bytes, status] : bad) {
        std::unique_ptr<QMimeData> m(withBmp(bytes));
        EXPECT_EQ(loadClipboardImage(m.get(), path), status) << bytes.size();
    }
    EXPECT_EQ(temporaries(), before) << "a refusal leaves no temporary file";
}

TEST_F(Clipboard, LoadFromClipboardOpensAnUntitledDocument)
{
    QImage image(6, 3, QImage::Format_RGB32);
    image.fill(0xff336699);
    QGuiApplication::clipboard()->setImage(image);
    // Runs the menu command itself, from the clipboard through the new file to a document window,
    // which is there once pending events have been handled.
    frame_->dispatchCommand(2006);
    settle();
    ASSERT_EQ(frame_->documents().size(), 1u);
    DocWindow* doc = frame_->documents().front();
    EXPECT_EQ(doc->windowTitle(), "Untitled");
    ImageInfo info;
    ASSERT_EQ(imageInfo(doc->image()->handle(), info), Status::Ok);
    EXPECT_EQ(info.width, "6");
    EXPECT_EQ(info.type, "24-bit Color Image");
}

} // namespace
