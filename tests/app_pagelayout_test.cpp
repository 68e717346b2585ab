// The page-layout model, the page list, snapping and the band arithmetic,
// without printers; then the dialog's widgets over the model (offscreen).
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <QApplication>
#include <QFocusEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QtTest/QTest>

#include "rasto/core/pagelayout.h"
#include "rasto/core/printing.h"
#include "rasto/qt/pagesetupdialog.h"
#include "rasto/qt/port.h"
#include "support/app_images.h"
#include "support/app_testing.h"

using namespace rasto;
using appimages::TestImage;

namespace {

// A 300 dpi letter-size printer: 2550 x 3300 pixels, 75 pixels unprintable
// on each side.
PrinterMetrics printer300()
{
    PrinterMetrics m;
    m.dpiX = m.dpiY = 300;
    m.pageWidth = 2550, m.pageHeight = 3300;
    m.minMarginX = m.minMarginY = 75;
    return m;
}

PageLayout opened(int w = 600, int h = 400)
{
    PageLayout l;
    openLayout(l, printer300(), w, h, 260, 320);
    return l;
}

// Presses the right handle of the image rectangle; answers its y.
int pressRightHandle(PageLayout& l)
{
    const Rect r = l.imageRect;
    const int cy = (r.top + r.bottom) / 2;
    pressPreview(l, r.right + 3, cy);
    EXPECT_EQ(l.dragHit, 6);
    return cy;
}

} // namespace

TEST(PageLayout, Conversions)
{
    EXPECT_EQ(printerDpi(2400, 203), 301);
    EXPECT_EQ(printerDpi(2480, 210), 300); // 299.96 + 1
    const struct {
        const char* text;
        int unit, dpi, pixels;
    } reads[] = {
        {"0.5", kLayoutInches, 300, 151}, {"1", kLayoutCentimetres, 300, 119}, {"0", kLayoutInches, 300, 1},
        {"  -12", kLayoutPixels, 300, -12}, {"+40x", kLayoutPixels, 300, 40},  {"abc", kLayoutPixels, 300, 0},
        {"abc", kLayoutInches, 300, 1},     {"2.00", kLayoutInches, 300, 601}, {"1e1", kLayoutInches, 100, 1001},
        {".5", kLayoutInches, 300, 151},    {"12345678901", kLayoutPixels, 1, 123456789}, // 9 characters count
    };
    for (const auto& r : reads) {
        EXPECT_EQ(readLength(r.text, r.unit, r.dpi), r.pixels) << r.text;
    }
    EXPECT_EQ(showLength(600, kLayoutInches, 300), "2.00");
    EXPECT_EQ(showLength(400, kLayoutInches, 300), "1.33");
    EXPECT_EQ(showLength(600, kLayoutCentimetres, 300), "5.08");
    EXPECT_EQ(showLength(599.6, kLayoutPixels, 300), "600");
    EXPECT_EQ(showLength(599.6, kLayoutPixels, 300, true), "599");
}

TEST(PageLayout, TextsIgnoreTheUserLocale)
{
    // A German locale built privately (decimal comma), so no system locale
    // needs to be installed.
    std::string dir = apptesting::makeTempDir("rasto-locale");
    if (std::system(("localedef -i de_DE -f UTF-8 " + dir + "/de_DE.UTF-8 >/dev/null 2>&1").c_str()) != 0) {
        std::filesystem::remove_all(dir);
        GTEST_SKIP() << "localedef cannot build de_DE.UTF-8 (the package locales is missing)";
    }
    setenv("LOCPATH", dir.c_str(), 1);
    std::string saved = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 0.5);
    EXPECT_STREQ(probe, "0,5"); // the locale is in force
    EXPECT_EQ(readLength("0.5", kLayoutInches, 300), 151);
    EXPECT_EQ(showLength(150, kLayoutInches, 300), "0.50");
    EXPECT_EQ(printProgressText(1, 2, 50), "Page 1/2, 50% Done");
    std::setlocale(LC_ALL, saved.c_str());
    unsetenv("LOCPATH");
    std::filesystem::remove_all(dir);
}

TEST(PageLayout, OpeningShowsTheImageInInches)
{
    PageLayout l = opened();
    EXPECT_EQ(l.unit, kLayoutInches);
    EXPECT_EQ(l.fields[kLayoutWidth], "2.00");
    EXPECT_EQ(l.fields[kLayoutHeight], "1.33");
    EXPECT_EQ(l.fields[kLayoutLeft], "0");
    EXPECT_EQ(l.fields[kLayoutCopies], "1");
    EXPECT_EQ(l.fields[kLayoutMarginTop], "0.25");
    EXPECT_EQ(l.marginLeft, 75);
    EXPECT_EQ(l.imageWidth, 600);
    EXPECT_EQ(l.tileCount, 1);
    // The layout step: 2400 x 3150 area in a 260 x 320 preview, border 16.
    EXPECT_FLOAT_EQ(l.scaleX, 228.0f / 3150);
    EXPECT_FLOAT_EQ(l.scaleY, 288.0f / 3150);
    EXPECT_EQ(l.pageRect.left, rasto::trunc(130 - 1200 * double(l.scaleX)));
    EXPECT_EQ(l.imageRect.left, l.pageRect.left + 1);
    EXPECT_EQ(l.imageRect.right, rasto::trunc(l.scaleX * 600.0 + l.pageRect.left - 2));
    // OK reads the shown text: 1.33 inches are 399 pixels.
    LayoutResult r = finishLayout(l);
    EXPECT_EQ(r.imageWidth, 600);
    EXPECT_EQ(r.imageHeight, 399);
    EXPECT_EQ(r.copies, 1);
}

TEST(PageLayout, EditsAndKeepAspectRatio)
{
    PageLayout l = opened(600, 400);
    toggleKeepAspect(l); // reads the width (2.00 -> 601) and sets the height
    EXPECT_TRUE(l.keepAspect);
    EXPECT_EQ(l.imageHeight, 400);
    l.fields[kLayoutWidth] = "4";
    bool changed = false;
    EXPECT_EQ(editFinished(l, kLayoutWidth, &changed), "");
    EXPECT_TRUE(changed);
    EXPECT_EQ(l.imageWidth, 1201);
    EXPECT_EQ(l.imageHeight, 800); // 1201 * 400 / 600, truncated
    EXPECT_EQ(l.fields[kLayoutHeight], "2.67");
    // Keep Aspect Ratio hides the corner handles from the hit test.
    Rect r = l.imageRect;
    EXPECT_EQ(hitTest(r, r.left - 3, r.top - 3, true), 0);
    toggleKeepAspect(l);
    EXPECT_EQ(hitTest(r, r.left - 3, r.top - 3, l.keepAspect), 1);
    // A position beyond the page needs more tiles.
    l.fields[kLayoutLeft] = "8";
    editFinished(l, kLayoutLeft);
    EXPECT_EQ(l.imageX, 2401);
    EXPECT_EQ(l.tileCount, 2);
}

TEST(PageLayout, MarginMessages)
{
    const struct {
        int unit, id;
        const char* typed;
        const char* message;
        const char* shown;
    } rows[] = {
        {kLayoutInches, kLayoutMarginTop, "0.1", "The minium top page margin is 0.25 inches.", "0.25"},
        {kLayoutInches, kLayoutMarginBottom, "0", "The minium bottom margin is 0.25 inches.", "0.25"},
        {kLayoutPixels, kLayoutMarginLeft, "10", "The minium left page margin is 75 pixels.", "75"},
        {kLayoutCentimetres, kLayoutMarginRight, "0.1", "The minium right page margin is 0.64 centimeters.", "0.64"},
        // Filling the page leaves one printable pixel.
        {kLayoutPixels, kLayoutMarginTop, "5000", "The maximim top page margin is 3224 pixels.", "3224"},
        {kLayoutPixels, kLayoutMarginBottom, "3300", "The maximim bottom page margin is 3224 pixels.", "3224"},
        {kLayoutPixels, kLayoutMarginRight, "2475", "The maximim right page margin is 2474 pixels.", "2474"},
        {kLayoutPixels, kLayoutMarginLeft, "300", "", "300"},
    };
    for (const auto& row : rows) {
        PageLayout l = opened();
        changeUnit(l, row.unit);
        l.fields[row.id] = row.typed;
        EXPECT_EQ(editFinished(l, row.id), row.message) << row.typed;
        EXPECT_EQ(l.fields[row.id], row.shown);
        EXPECT_GT(l.scaleX, 0.0f);
        EXPECT_LT(l.scaleX, 1.0f);
        EXPECT_GE(l.tileCount, 1);
    }
    // An unchanged margin is not checked again.
    PageLayout l = opened();
    changeUnit(l, kLayoutPixels);
    l.fields[kLayoutMarginTop] = "75";
    EXPECT_EQ(editFinished(l, kLayoutMarginTop), "");
}

TEST(PageLayout, UnitChangeGoesThroughTheShownText)
{
    PageLayout l = opened(600, 400);
    changeUnit(l, kLayoutPixels);
    EXPECT_EQ(l.fields[kLayoutWidth], "600");
    EXPECT_EQ(l.fields[kLayoutHeight], "399"); // 1.33 inches, no + 1
    EXPECT_EQ(l.fields[kLayoutMarginTop], "75");
    changeUnit(l, kLayoutCentimetres);
    EXPECT_EQ(l.fields[kLayoutWidth], "5.08");
}

TEST(PageLayout, LengthsPastSixteenBits)
{
    // A4 at 1200 dpi: a layout five pages wide passes 32,767 pixels.
    PrinterMetrics m{1200, 1200, 9921, 14031, 50, 50};
    PageLayout l;
    openLayout(l, m, 4000, 3000, 300, 300);
    changeUnit(l, kLayoutPixels);
    l.fields[kLayoutWidth] = "40000";
    editFinished(l, kLayoutWidth);
    EXPECT_EQ(l.imageWidth, 40000);
    EXPECT_EQ(l.tileCount, 5);
    EXPECT_GT(l.imageRect.right, l.imageRect.left);
    EXPECT_LE(l.imageRect.right, l.pageRect.right);
    EXPECT_EQ(finishLayout(l).imageWidth, 40000);
    PageGrid g;
    ASSERT_EQ(buildPageList(LayoutResult{0, 0, 40000, 30000, 1, false}, 4000, 3000, 10, 10, 9821, 13931, g),
              Status::Ok);
    EXPECT_EQ(g.across, 5);
    EXPECT_EQ(g.down, 3);
    EXPECT_EQ(g.pages[4].lastColumn, 3999);
    EXPECT_GT(g.pages[4].firstColumn, 3000);
}

TEST(PageLayout, CopiesSpinnerWrapsAndOkClamps)
{
    PageLayout l = opened();
    spinCopies(l, -1);
    EXPECT_EQ(l.fields[kLayoutCopies], "100");
    spinCopies(l, 1);
    EXPECT_EQ(l.fields[kLayoutCopies], "1");
    l.fields[kLayoutCopies] = "0";
    l.fields[kLayoutWidth] = "0";
    l.fields[kLayoutLeft] = "-3";
    LayoutResult r = finishLayout(l);
    EXPECT_EQ(r.copies, 1);
    EXPECT_EQ(r.imageWidth, 1);
    EXPECT_EQ(r.imageX, 0);
    l.fields[kLayoutCopies] = "99999";
    EXPECT_EQ(finishLayout(l).copies, 32767);
    chooseQuality(l, kLayoutDraft);
    EXPECT_TRUE(finishLayout(l).draftMode);
}

TEST(PageLayout, HitTestTable)
{
    const Rect r{100, 100, 200, 160}; // cx 150, cy 130
    const struct {
        int x, y, hit, withAspect;
    } rows[] = {
        {150, 130, 9, 9}, {101, 101, 9, 9},  {100, 130, 0, 0}, // edges are outside every box
        {96, 96, 1, 0},   {204, 96, 2, 0},   {204, 164, 3, 0}, {96, 164, 4, 0},
        {150, 96, 5, 5},  {147, 96, 0, 0},   {204, 130, 6, 6}, {204, 133, 0, 0},
        {150, 164, 7, 7}, {96, 130, 8, 8},   {93, 130, 0, 0},  {300, 300, 0, 0},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(hitTest(r, row.x, row.y, false), row.hit) << row.x << "," << row.y;
        EXPECT_EQ(hitTest(r, row.x, row.y, true), row.withAspect) << row.x << "," << row.y;
    }
    EXPECT_EQ(cursorForHit(9), DragCursor::Move);
    EXPECT_EQ(cursorForHit(1), DragCursor::NorthWestSouthEast);
    EXPECT_EQ(cursorForHit(4), DragCursor::NorthEastSouthWest);
    EXPECT_EQ(cursorForHit(7), DragCursor::NorthSouth);
    EXPECT_EQ(cursorForHit(8), DragCursor::WestEast);
    EXPECT_EQ(cursorForHit(0), DragCursor::Arrow);
}

TEST(PageLayout, Drags)
{
    // A move stops at the page's edges.
    PageLayout l = opened(600, 400);
    Rect r = l.imageRect;
    int cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
    pressPreview(l, cx, cy);
    ASSERT_EQ(l.dragHit, 9);
    EXPECT_TRUE(moveDrag(l, cx - 50, cy - 50));
    EXPECT_EQ(l.imageX, 0);
    EXPECT_EQ(l.imageY, 0);
    EXPECT_TRUE(moveDrag(l, cx + 500, cy + 500));
    EXPECT_EQ(l.imageX, 2400 - 600);
    EXPECT_EQ(l.imageY, 3150 - 400);
    EXPECT_EQ(l.fields[kLayoutLeft], "6.00");
    EXPECT_EQ(l.tileCount, 1);
    // On release the tile count reads the shown texts back, each + 1: an
    // image touching the right edge then needs a second column of pages.
    releasePreview(l);
    EXPECT_EQ(l.tileCount, 2);

    // Dragging the right edge onto the page's right edge makes 2 x 2 pages.
    l = opened(600, 400);
    cy = pressRightHandle(l);
    EXPECT_TRUE(moveDrag(l, l.pageRect.right + 1, cy));
    EXPECT_EQ(l.tileCount, 2);
    // Carried on into the new pages, the release keeps them.
    EXPECT_TRUE(moveDrag(l, l.pageRect.right - 20, cy));
    EXPECT_GT(l.imageWidth, 2400);
    releasePreview(l);
    EXPECT_EQ(l.tileCount, 2);

    // An inside-out resize is ignored.
    l = opened(600, 400);
    cy = pressRightHandle(l);
    EXPECT_FALSE(moveDrag(l, l.imageRect.left - 30, cy));
    EXPECT_EQ(l.imageWidth, 600);
    // With Keep Aspect Ratio the bottom handle keeps the proportion.
    l = opened(600, 400);
    toggleKeepAspect(l);
    r = l.imageRect;
    pressPreview(l, (r.left + r.right) / 2, r.bottom + 3);
    ASSERT_EQ(l.dragHit, 7);
    EXPECT_TRUE(moveDrag(l, (r.left + r.right) / 2, r.bottom + 23));
    EXPECT_EQ(l.imageWidth, int(l.imageHeight * 1.5f));
    // A press outside every box only captures.
    l = opened();
    pressPreview(l, 1, 1);
    EXPECT_FALSE(moveDrag(l, 50, 50));
}

TEST(PageLayout, PreviewDrawing)
{
    PageLayout l = opened(600, 400);
    std::vector<uint32_t> px(260 * 320);
    Raster out{px.data(), 260, 320, 260};
    drawPreview(l, out);
    auto at = [&](int x, int y) { return px[size_t(y) * 260 + x] & 0xFFFFFF; };
    EXPECT_EQ(at(1, 1), 0x808080u);
    EXPECT_EQ(at(l.pageRect.left, (l.pageRect.top + l.pageRect.bottom) / 2), 0u);   // outline
    EXPECT_EQ(at(l.pageRect.right - 20, l.pageRect.bottom - 20), 0xFFFFFFu);          // paper
    EXPECT_EQ(at(l.imageRect.left + 5, l.imageRect.top), 0x0000FFu);                  // yellow XOR white
    EXPECT_EQ(at(l.imageRect.left - 3, l.imageRect.top - 3), 0x7F7F7Fu);              // corner handle, inverted gray
    toggleKeepAspect(l);
    drawPreview(l, out);
    EXPECT_EQ(at(l.imageRect.left - 3, l.imageRect.top - 3), 0x808080u); // hidden
    // Tiles divide the page with dotted dark green lines.
    l.fields[kLayoutLeft] = "8";
    editFinished(l, kLayoutLeft);
    drawPreview(l, out);
    int mid = l.pageRect.left + (l.pageRect.right - l.pageRect.left) / 2;
    int greens = 0;
    for (int y = l.pageRect.top; y < l.pageRect.bottom; ++y) {
        greens += at(mid, y) == 0x008000u;
    }
    EXPECT_GT(greens, 20);
}

// ---- page list --------------------------------------------------------------

TEST(PageList, SnappingAndPages)
{
    EXPECT_FLOAT_EQ(snapScale(2.95f), 3.0f);
    EXPECT_FLOAT_EQ(snapScale(3.05f), 3.0f);
    EXPECT_FLOAT_EQ(snapScale(3.5f), 3.5f);
    EXPECT_FLOAT_EQ(snapScale(0.9975f), 1.0f);

    // x = 100, 2400 wide at scale 1 on a 2400-pixel printable width.
    PageGrid g;
    LayoutResult l{100, 0, 2400, 300, 1, false};
    ASSERT_EQ(buildPageList(l, 2400, 300, 1, 1, 2400, 3000, g), Status::Ok);
    ASSERT_EQ(g.across, 2);
    ASSERT_EQ(g.pages.size(), 2u);
    EXPECT_EQ(g.pages[0].offsetX, 100);
    EXPECT_EQ(g.pages[0].firstColumn, 0);
    EXPECT_EQ(g.pages[0].lastColumn, 2301);
    EXPECT_EQ(g.pages[1].firstColumn, g.pages[0].lastColumn - 1);
    EXPECT_EQ(g.pages[1].offsetX, 0);
    EXPECT_EQ(g.pages[1].lastColumn, 2399);

    // Placed beyond the first page: page 1 is blank, page 2 holds the image
    // where the preview put it.
    l = LayoutResult{2500, 0, 70, 50, 1, false};
    ASSERT_EQ(buildPageList(l, 7, 5, 10, 10, 2400, 3000, g), Status::Ok);
    ASSERT_EQ(g.pages.size(), 2u);
    EXPECT_TRUE(g.pages[0].blank);
    EXPECT_FALSE(g.pages[1].blank);
    EXPECT_EQ(g.pages[1].offsetX, 100);
    EXPECT_EQ(g.pages[1].firstColumn, 0);
    EXPECT_EQ(g.pages[1].lastColumn, 6);

    // 2 x 2 pages of a 7 x 5 image at scale 3 with a 12 x 9 printable area.
    l = LayoutResult{0, 0, 21, 15, 1, false};
    ASSERT_EQ(buildPageList(l, 7, 5, 3, 3, 12, 9, g), Status::Ok);
    ASSERT_EQ(g.across, 2);
    ASSERT_EQ(g.down, 2);
    EXPECT_EQ(g.pages[0].lastColumn, 5);  // (12 + 3) / 3, clamped to 6
    EXPECT_EQ(g.pages[1].firstColumn, 4); // two columns repeat
    EXPECT_EQ(g.pages[2].firstRow, 3);
    EXPECT_EQ(buildPageList(LayoutResult{0, 0, 1 << 30, 1 << 30, 1, false}, 7, 5, 1, 1, 10, 10, g),
              Status::NoMemory);
}

TEST(PageList, BandRowsOfABottomUpFile)
{
    // A 10-row image at scale 1: bands of 4 rows read rows 0-3, 4-7, 8-9.
    PageRecord page{0, 0, 9, 9, 0, 0, false};
    const struct {
        int top, bottom, rows, firstFileRow;
    } bands[] = {{0, 4, 4, 6}, {4, 8, 4, 2}, {8, 12, 2, 0}};
    for (const auto& b : bands) {
        BandSlice s;
        ASSERT_TRUE(sliceBand(page, 10, 10, 1, 1, Rect{0, b.top, 10, b.bottom}, s));
        EXPECT_EQ(s.rows, b.rows) << b.top;
        EXPECT_EQ(s.firstFileRow, b.firstFileRow) << b.top;
        EXPECT_EQ(s.top, b.top);
    }
    // At scale 3 a band starting mid-row reads from that row on.
    BandSlice s;
    ASSERT_TRUE(sliceBand(page, 10, 10, 3, 3, Rect{0, 25, 30, 30}, s));
    EXPECT_EQ(s.top, 24); // row 8 starts at 24
    EXPECT_EQ(s.rows, 2);
    EXPECT_EQ(s.firstFileRow, 0);
    // A band starting inside the slice reads its own columns.
    ASSERT_TRUE(sliceBand(page, 10, 10, 3, 3, Rect{9, 0, 30, 3}, s));
    EXPECT_EQ(s.column, 3);
    EXPECT_EQ(s.left, 9);
    EXPECT_FALSE(sliceBand(page, 10, 10, 3, 3, Rect{0, 30, 30, 40}, s));
    page.blank = true;
    EXPECT_FALSE(sliceBand(page, 10, 10, 1, 1, Rect{0, 0, 10, 10}, s));
}

TEST(PageList, FileBandPrinterDrawsTheFileRows)
{
    TestImage t{7, 5, 8, {}, [](int x, int y) { return uint32_t(y * 7 + x); }};
    for (int i = 0; i < 256; ++i) {
        t.palette.push_back(uint32_t(i * 0x010305) & 0xFFFFFF);
    }
    std::string dir = apptesting::makeTempDir("rasto-bands");
    std::string path = dir + "/image.bmp";
    std::vector<uint8_t> bytes = appimages::interchangeBytes(t);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    PrintSource source;
    ASSERT_EQ(openPrintSource(path.c_str(), source), Status::Ok);
    PageRecord page{0, 0, 6, 4, 2, 1, false};
    const int w = 30, h = 20;
    // The page drawn in bands of 4 rows equals the whole image at scale 3.
    std::vector<uint32_t> px(size_t(w) * h, 0);
    for (int top = 0; top < h; top += 4) {
        Raster band{px.data() + size_t(top) * w, w, 4, w};
        ASSERT_EQ(drawFileBand(source, page, 3, 3, Rect{0, top, w, top + 4}, band), Status::Ok);
    }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            bool inside = x >= 2 && x < 23 && y >= 1 && y < 16;
            uint32_t want = inside ? t.rgb((x - 2) / 3, (y - 1) / 3) : 0u;
            ASSERT_EQ(px[size_t(y) * w + x], want) << x << "," << y;
        }
    EXPECT_EQ(openPrintSource((dir + "/missing.bmp").c_str(), source), Status::InputOpenError);
    std::filesystem::remove_all(dir);
}

TEST(PageList, ProgressText)
{
    EXPECT_EQ(printProgressText(1, 4, 49.6), "Page 1/4, 50% Done");
    EXPECT_EQ(printProgressText(2, 2, 100), "Page 2/2, 100% Done");
}

// ---- the dialog's widgets ---------------------------------------------------

TEST(PageSetupDialog, WidgetsDriveTheModel)
{
    apptesting::testApplication("app_pagelayout_test");
    std::vector<std::string> messages;
    uiPort().messageBox = [&](QWidget*, const QString& caption, const QString& text, Buttons, Icon) {
        messages.push_back(caption.toStdString() + ": " + text.toStdString());
        return Answer::Ok;
    };
    PageSetupDialog d(printer300(), 600, 400, nullptr);
    d.show();
    EXPECT_EQ(d.windowTitle(), "Print / Output Layout");
    auto* width = static_cast<QLineEdit*>(d.control(kLayoutWidth));
    EXPECT_EQ(width->text(), "2.00");
    // The spinner's arrows wrap the copies.
    auto* spin = static_cast<QScrollBar*>(d.control(kLayoutSpin));
    auto* copies = static_cast<QLineEdit*>(d.control(kLayoutCopies));
    spin->triggerAction(QAbstractSlider::SliderSingleStepAdd); // line down
    EXPECT_EQ(copies->text(), "100");
    spin->triggerAction(QAbstractSlider::SliderSingleStepSub); // line up
    EXPECT_EQ(copies->text(), "1");
    // A margin below the minimum is raised when its edit loses the focus.
    auto* top = static_cast<QLineEdit*>(d.control(kLayoutMarginTop));
    top->setText("0.1");
    QFocusEvent out(QEvent::FocusOut);
    QApplication::sendEvent(top, &out);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "Illegal Margin: The minium top page margin is 0.25 inches.");
    EXPECT_EQ(top->text(), "0.25");
    // A drag on the preview moves the image and shows the new place.
    LayoutPreview* preview = d.preview();
    Rect r = d.layout().imageRect;
    QPoint from((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    QTest::mousePress(preview, Qt::LeftButton, {}, from);
    QMouseEvent move(QEvent::MouseMove, QPointF(from + QPoint(40, 30)), QPointF(preview->mapToGlobal(from + QPoint(40, 30))),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(preview, &move);
    QTest::mouseRelease(preview, Qt::LeftButton, {}, from + QPoint(40, 30));
    EXPECT_GT(d.layout().imageX, 0);
    EXPECT_EQ(static_cast<QLineEdit*>(d.control(kLayoutLeft))->text().toStdString(),
              showLength(d.layout().imageX, kLayoutInches, 300, true));
    // The cursor follows the hit test while no button is down.
    r = d.layout().imageRect;
    QTest::mouseMove(preview, QPoint(r.right + 3, (r.top + r.bottom) / 2));
    EXPECT_EQ(preview->cursor().shape(), Qt::SizeHorCursor);
    // OK gives the result.
    copies->setText("3");
    static_cast<QPushButton*>(d.control(kLayoutOk))->click();
    EXPECT_EQ(d.result().copies, 3);
    EXPECT_EQ(d.result().imageWidth, 600);
    EXPECT_EQ(d.result().imageX, d.layout().imageX);
    uiPort() = UiPort();
}
