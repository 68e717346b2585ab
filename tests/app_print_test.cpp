// Printing through a private CUPS scheduler: the job's PDF (through the
// test sink) rendered with pdftoppm and compared pixel for pixel, cancels
// and failures that submit nothing, and real jobs on a cups-pdf queue.
//
// The scheduler runs under a temporary directory on its own socket
// (tests/cups/private-cupsd.sh); no system queue or setting is touched.
#include <cups/cups.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMdiArea>
#include <QMenu>
#include <QMenuBar>
#include <QPageLayout>
#include <QPushButton>
#include <QRadioButton>
#include <chrono>
#include <filesystem>
#include <thread>

#include "rasto/core/app.h"
#include "rasto/core/document.h"
#include "rasto/core/printer.h"
#include "rasto/core/printing.h"
#include "rasto/core/view.h"
#include "common/status.h"
#include "rasto/core/commands.h"
#include "rasto/core/progress.h"
#include "rasto/qt/docwindow.h"
#include "rasto/qt/filedialogs.h"
#include "rasto/qt/frame.h"
#include "rasto/qt/port.h"
#include "rasto/qt/progressbox.h"
#include "rasto/qt/pagesetupdialog.h"
#include "rasto/qt/printcommands.h"
#include "rasto/qt/printjob.h"
#include "support/app_images.h"
#include "support/app_testing.h"
#include "support/support.h"

using namespace rasto;
using appimages::TestImage;
namespace fs = std::filesystem;

namespace {

// CupsEnvironment fills this in once for the whole run and the tests only read it. While running
// is false no test may print, and failure then holds the reason shown with each skipped test.
struct Scheduler {
    std::string dir, server, pdfDir, kind, failure;
    bool running = false;
};

Scheduler& scheduler()
{
    // A function-local static is built on the first call, so the environment and the fixtures
    // share one object whatever order the static initialisers run in.
    static Scheduler s;
    return s;
}

// Picks one value out of the start script's KEY=value lines. The first match wins, and an absent
// key gives an empty string. With "CUPS_SERVER=/t/s" on the first line, at is 0 and end is 16, so
// substr(12, 4) answers "/t/s".
std::string valueOf(const std::string& output, const std::string& key)
{
    size_t at = output.find(key + "=");
    if (at == std::string::npos) {
        return "";
    }
    size_t end = output.find('\n', at);
    // When the last line has no newline, end is npos and the count stays huge; substr then cuts it
    // at the end of the output, so the value is still complete.
    return output.substr(at + key.size() + 1, end - at - key.size() - 1);
}

// Google Test runs SetUp before the first test and TearDown after the last, so all the tests share
// one scheduler and its job numbers keep rising from test to test.
class CupsEnvironment : public ::testing::Environment {
  public:
    void SetUp() override
    {
        // Under the real temporary directory: the application's private one
        // is closed to the user "lp" that runs the filters.
        Scheduler& s = scheduler();
        s.dir = apptesting::makeTempDir("rasto-cupsd");
        apptesting::testApplication("app_print_test");
        // CUPS lets LPDEST and PRINTER override the default destination. Left set, a developer's
        // own environment could name a printer that the private scheduler does not have.
        unsetenv("LPDEST");
        unsetenv("PRINTER");
        std::string out;
        // The script's error output is merged into its normal output, so the same string serves
        // for the KEY=value lines on success and for the failure text otherwise.
        int rc = support::run(support::sourceDir() + "/tests/cups/private-cupsd.sh start " +
                                      support::shellQuote(s.dir) + " 2>&1",
                                  &out);
        // A scheduler that does not start is no test failure here: running stays false and
        // Print::SetUp skips each test with this text.
        if (rc != 0) {
            s.failure = "the private cupsd did not start: " + out;
            return;
        }
        s.server = valueOf(out, "CUPS_SERVER");
        s.pdfDir = valueOf(out, "RASTO_PDF_DIR");
        s.kind = valueOf(out, "RASTO_QUEUE_KIND");
        // Set in the process environment, so that both libcups in this program and child tools
        // such as lpstat talk to the private socket. Tests that point it elsewhere must put this
        // value back.
        setenv("CUPS_SERVER", s.server.c_str(), 1);
        s.running = true;
    }
    void TearDown() override
    {
        // The stop command also runs after a failed start, and its result is ignored. It has to
        // come before the directory is removed, because the scheduler keeps its logs there.
        Scheduler& s = scheduler();
        (void)support::run(support::sourceDir() + "/tests/cups/private-cupsd.sh stop " +
                               support::shellQuote(s.dir) + " >/dev/null 2>&1");
        fs::remove_all(s.dir);
    }
};

// The initialiser registers the environment before main runs the tests; the variable has no other
// use. Google Test owns the object and deletes it, so nothing here may.
const auto* const cupsEnvironment = ::testing::AddGlobalTestEnvironment(new CupsEnvironment);

// The 7 x 5 test image: 35 distinct colours.
TestImage image75()
{
    // The pixel value is its own running number, 0 to 34, so each pixel has a separate palette
    // entry and a shifted or swapped pixel shows up as a wrong colour.
    TestImage t{7, 5, 8, {}, [](int x, int y) { return uint32_t(y * 7 + x); }};
    for (int i = 0; i < 256; ++i) {
        // The odd factors keep the colours distinct. Entry 1 is red 37, green 71 and blue 250, or
        // 0x2547FA. Blue reaches 255 only at entry 0, where red is 0, so no entry is white and
        // none can be mistaken for bare paper.
        t.palette.push_back(uint32_t((i * 37 % 256) << 16 | (i * 71 % 256) << 8 | (255 - i * 5 % 256)));
    }
    return t;
}

// Answers the layout dialog in pixels: position, size and copies.
void answerLayout(int x, int y, int w, int h, int copies, bool draft = false)
{
    // Only installs the answer; it runs later, when the print code opens its dialog. The numbers
    // are captured by value because the hook outlives this call. It stays in place until it is
    // replaced or TearDown clears it.
    modalDialogHook() = [=](QDialog& d) {
        auto* dialog = dynamic_cast<PageSetupDialog*>(&d);
        // An unexpected dialog is rejected, so the print ends as cancelled and the test's status
        // check reports it.
        if (dialog == nullptr) {
            d.reject();
            return;
        }
        // The unit is chosen before the numbers are typed, because a unit change converts the
        // texts already shown. Numbers typed first would be converted along with them.
        static_cast<QRadioButton*>(dialog->control(kLayoutPixels))->click();
        auto set = [&](int id, int v) { static_cast<QLineEdit*>(dialog->control(id))->setText(QString::number(v)); };
        set(kLayoutLeft, x), set(kLayoutTop, y), set(kLayoutWidth, w), set(kLayoutHeight, h);
        set(kLayoutCopies, copies);
        if (draft) {
            static_cast<QRadioButton*>(dialog->control(kLayoutDraft))->click();
        }
        // OK reads the field texts themselves, so the edits need no focus change before the click.
        static_cast<QPushButton*>(dialog->control(kLayoutOk))->click();
    };
}

// An integer or enum attribute of a job as the scheduler keeps it; -1 when
// it has none.
int jobAttribute(int job, const char* name)
{
    // A null server makes libcups forget the name it has cached and take CUPS_SERVER again, so the
    // query goes to the private scheduler.
    cupsSetServer(nullptr);
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    std::string uri = "ipp://localhost/jobs/" + std::to_string(job);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.c_str());
    // The scheduler may show some job attributes only to the job's owner, so the request says who
    // is asking.
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    // cupsDoRequest frees the request, so only the response is deleted below.
    ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/jobs/");
    int value = -1;
    // IPP_TAG_ZERO accepts a value of any type, which lets one function read integers such as
    // copies and enums such as job-state. Without a response nothing is found and the answer stays
    // -1.
    if (ipp_attribute_t* a = ippFindAttribute(response, name, IPP_TAG_ZERO); a != nullptr) {
        value = ippGetInteger(a, 0);
    }
    ippDelete(response);
    return value;
}

// Files the job may have left in the temporary directory.
int temporaryFiles()
{
    // Counts the names in TMPDIR that begin with "RA"; rfind with position 0 is a prefix test.
    // TMPDIR must be set. Callers compare the count with the one taken in SetUp rather than with
    // zero, since other such files may already be there.
    int n = 0;
    for (const auto& e : fs::directory_iterator(std::getenv("TMPDIR"))) {
        n += e.path().filename().string().rfind("RA", 0) == 0;
    }
    return n;
}

// Gives each test its own directory, a sink path for the finished PDF and a small kept page for
// the queue "rastotest". A test that keeps another page must fetch page_ again, because expectPage
// takes the margins and the printable size from it.
class Print : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // GTEST_SKIP leaves SetUp at once and the test body does not run, but TearDown still does.
        // Derived fixtures have to ask IsSkipped themselves after calling this SetUp.
        if (!scheduler().running) {
            GTEST_SKIP() << scheduler().failure;
        }
        if (!support::haveTool("pdftoppm") || !support::haveTool("gs")) {
            GTEST_SKIP() << "pdftoppm (poppler-utils) or Ghostscript is not installed";
        }
        dir_ = apptesting::makeTempDir("rasto-print");
        sink_ = dir_ + "/out.pdf";
        setPrintSinkPath(sink_);
        printProgressPort() = PrintProgressPort();
        // A small page keeps the rendering quick: 24 x 30 points, margins of
        // 3 points.
        keepPrinterSetup("rastotest", QPageLayout(QPageSize(QSizeF(24, 30), QPageSize::Point),
                                                  QPageLayout::Portrait, QMarginsF(3, 3, 3, 3)));
        ASSERT_TRUE(printerPageFor("rastotest", page_));
        // The baseline for the checks that a print leaves no temporary file behind.
        startedWith_ = temporaryFiles();
    }
    void TearDown() override
    {
        // These settings are global to the process and would carry over into the next test. Some
        // hooks also capture a test's local variables by reference, which are gone by now, so they
        // must be dropped here.
        modalDialogHook() = nullptr;
        setPrintSinkPath("");
        printProgressPort() = PrintProgressPort();
        dropPrinterSetup();
        // dir_ is still empty when SetUp skipped before making the directory.
        if (!dir_.empty()) {
            fs::remove_all(dir_);
        }
    }
    // The application's state with the object manager on a fresh settings file.
    bool startApplicationState()
    {
        app() = AppState();
        return !startObjectManager(app(), dir_ + "/kestrin.res").failed;
    }
    std::string writeImage(const TestImage& t)
    {
        std::string path = dir_ + "/image.bmp";
        // The same path is used on each call, so a second image replaces the first. EXPECT is used
        // because ASSERT cannot return from a function that has a result.
        EXPECT_TRUE(support::writeFileBytes(path, appimages::interchangeBytes(t)));
        return path;
    }
    // The PDF's pages rendered at the printer's resolution, by Ghostscript
    // (exact: each image pixel on its device pixel) or by pdftoppm (whose
    // renderer widens small images placed at fractions of a point by a
    // pixel, so only the centres of large image pixels compare).
    std::vector<support::Image> renderPages(const std::string& pdf, int resolution, bool withGhostscript = true)
    {
        std::string prefix = dir_ + "/page";
        // Page files are read by number until one is missing. A first page left from an earlier
        // run would hide a renderer that wrote nothing; the later pages are removed as they are
        // read.
        fs::remove(prefix + "-1.ppm");
        std::string r = std::to_string(resolution);
        std::string command = withGhostscript
                                  ? "gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=ppmraw -r" + r + " -o " +
                                        support::shellQuote(prefix + "-%d.ppm") + " " + support::shellQuote(pdf)
                                  : "pdftoppm -r " + r + " " + support::shellQuote(pdf) + " " +
                                        support::shellQuote(prefix);
        // A failed renderer does not stop the function. The caller then gets too few pages, and
        // its own check of the page count ends the test.
        EXPECT_EQ(support::run(command), 0) << command;
        std::vector<support::Image> pages;
        for (int i = 1;; ++i) {
            support::Image image;
            std::string name = prefix + "-" + std::to_string(i) + ".ppm";
            if (!support::readPnm(name, image)) {
                break;
            }
            fs::remove(name);
            pages.push_back(image);
        }
        return pages;
    }
    // Every pixel of a page against the image at (x0, y0) of the printable
    // area, image column c0 and row r0 first, at `scale`; white elsewhere.
    void expectPage(const support::Image& got, const TestImage& t, int x0, int y0, int c0, int r0, int scale)
    {
        // The usual case, with the same scale across and down.
        expectPage(got, t, x0, y0, c0, r0, scale, scale);
    }
    void expectPage(const support::Image& got, const TestImage& t, int x0, int y0, int c0, int r0, int scale,
                    int scaleDown)
    {
        // The rendering covers the whole sheet, while positions count from the printable area, so
        // the unprintable margin is taken off first.
        const int mx = page_.metrics.minMarginX, my = page_.metrics.minMarginY;
        for (uint32_t y = 0; y < got.height; ++y)
            for (uint32_t x = 0; x < got.width; ++x) {
                int u = int(x) - mx - x0, v = int(y) - my - y0;
                // The sign is tested before dividing because integer division rounds toward zero:
                // at scale 3, u = -1 would give column c0 instead of white. With u = 7 and c0 = 3
                // the pixel belongs to column 3 + 7 / 3 = 5.
                int c = u >= 0 ? c0 + u / scale : -1, r = v >= 0 ? r0 + v / scaleDown : -1;
                // Besides the image's own bounds, the printable area cuts the image on the right
                // and at the bottom. That is what limits an image which runs on to another page.
                bool inside = c >= 0 && r >= 0 && c < t.width && r < t.height && int(x) - mx < page_.printableWidth &&
                              int(y) - my < page_.printableHeight;
                uint32_t want = inside ? t.rgb(c, r) & 0xFFFFFF : 0xFFFFFF;
                // ASSERT stops at the first wrong pixel, so one shifted page does not print
                // thousands of messages. It leaves only this helper; the calling test goes on.
                ASSERT_EQ(support::pixel(got, x, y), want) << "at " << x << "," << y;
            }
    }
    std::string dir_, sink_;
    PrinterPage page_;
    int startedWith_ = 0;
};

} // namespace

TEST_F(Print, TheKeptPageGivesThePrinterMetrics)
{
    EXPECT_GE(page_.resolution, 150);
    if (scheduler().kind == "cups-pdf") {
        EXPECT_EQ(page_.resolution, 300); // the queue's default resolution, not Qt's 1200
    }
    const double dotsPerPoint = page_.resolution / 72.0;
    // The tolerance of one pixel allows for rounding. At 300 dpi the 24-point width is exactly 100
    // pixels, but a 3-point margin is 12.5.
    EXPECT_NEAR(page_.metrics.pageWidth, 24 * dotsPerPoint, 1.0);
    EXPECT_NEAR(page_.metrics.minMarginX, 3 * dotsPerPoint, 1.0);
    EXPECT_EQ(page_.printableWidth, page_.metrics.pageWidth - 2 * page_.metrics.minMarginX);
    EXPECT_FALSE(page_.landscape);
    DefaultPrinter p;
    // The state counts as "with setup" because the fixture kept a setup for this same device.
    EXPECT_EQ(readPrinterState(p), kPrinterWithSetup);
    EXPECT_EQ(p.device, "rastotest");
    EXPECT_EQ(p.driver, "CUPS");
    EXPECT_FALSE(p.port.empty());
}

TEST_F(Print, ScaleOneOnOnePage)
{
    TestImage t = image75();
    // Seven by five printer pixels for a 7 x 5 image makes the scale exactly 1, so each image
    // pixel must land on one device pixel.
    answerLayout(3, 2, 7, 5, 1);
    ASSERT_EQ(printInterchangeFile(writeImage(t), true, 0, nullptr), Status::Ok);
    std::vector<support::Image> pages = renderPages(sink_, page_.resolution);
    ASSERT_EQ(pages.size(), 1u);
    expectPage(pages[0], t, 3, 2, 0, 0, 1);
    EXPECT_EQ(temporaryFiles(), startedWith_); // the temporary PDF is gone
}

TEST_F(Print, ScaleThreeOverTwoByTwoPages)
{
    TestImage t = image75();
    // Placed so that the 21 x 15 print crosses both page edges.
    const int x = page_.printableWidth - 9, y = page_.printableHeight - 6;
    // Nine pixels across and six down remain on page 1, which is three columns and two rows at
    // scale 3. The other 12 x 9 pixels go to the pages to the right and below.
    answerLayout(x, y, 21, 15, 1);
    ASSERT_EQ(printInterchangeFile(writeImage(t), true, 0, nullptr), Status::Ok);
    std::vector<support::Image> pages = renderPages(sink_, page_.resolution);
    ASSERT_EQ(pages.size(), 4u);
    // Page 1 shows columns 0-2 and rows 0-1 at the position; the pages
    // after it start with two repeated columns or rows.
    PageGrid g;
    LayoutResult l{x, y, 21, 15, 1, false};
    // The expected pieces come from the same function that lays out pages for printing, so this
    // test checks the drawing against the page list. The list's own numbers are tested in the
    // page-layout tests.
    ASSERT_EQ(buildPageList(l, 7, 5, 3, 3, page_.printableWidth, page_.printableHeight, g), Status::Ok);
    for (size_t i = 0; i < 4; ++i) {
        const PageRecord& p = g.pages[i];
        SCOPED_TRACE(i);
        expectPage(pages[i], t, p.offsetX, p.offsetY, p.firstColumn, p.firstRow, 3);
    }
    EXPECT_EQ(g.pages[1].firstColumn, g.pages[0].lastColumn - 1);
}

TEST_F(Print, OneBitAndTwentyFourBitImages)
{
    // Neither width fills a bitmap file's four-byte row units: 19 one-bit pixels need 3 bytes and
    // 9 pixels of 24 bits need 27. Wrong row padding would therefore slant the print.
    TestImage mono{19, 11, 1, {0x000000, 0xFFFFFF}, [](int x, int y) { return uint32_t((x * 3 + y * 5) % 7 < 3); }};
    // The steps stay within their own colour bytes: x = 8 gives red 0xE0 and y = 5 gives green
    // 0xD2, with blue fixed at 0x40, so no sum carries into another channel.
    TestImage rgb{9, 6, 24, {}, [](int x, int y) { return uint32_t(x * 0x1C0000 + y * 0x002A00 + 0x40); }};
    const struct {
        const TestImage* image;
        int scale;
    } rows[] = {{&mono, 1}, {&mono, 2}, {&rgb, 3}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.image->bits);
        const TestImage& t = *row.image;
        answerLayout(4, 3, t.width * row.scale, t.height * row.scale, 1);
        ASSERT_EQ(printInterchangeFile(writeImage(t), true, 0, nullptr), Status::Ok);
        std::vector<support::Image> pages = renderPages(sink_, page_.resolution);
        ASSERT_EQ(pages.size(), 1u);
        expectPage(pages[0], t, 4, 3, 0, 0, row.scale);
    }
}

TEST_F(Print, AStandardResolutionFaxPagePrintsAtItsTrueProportions)
{
    // As in the window, each row of the page prints twice: the layout
    // starts at 19 x 22 printer pixels and keeps that aspect.
    TestImage page{19, 11, 1, {0x000000, 0xFFFFFF}, [](int x, int y) { return uint32_t((x * 3 + y * 5) % 7 < 3); }};
    std::string path = dir_ + "/page.bmp";
    ASSERT_TRUE(support::writeFileBytes(path, appimages::interchangeBytesAt(page, 8040, 3850)));
    QString width, height;
    // Unlike answerLayout, this hook types nothing. It switches to pixels, notes the size the
    // dialog offers and accepts it, so the print shows the proposed layout itself.
    modalDialogHook() = [&](QDialog& d) {
        auto* dialog = dynamic_cast<PageSetupDialog*>(&d);
        ASSERT_NE(dialog, nullptr);
        static_cast<QRadioButton*>(dialog->control(kLayoutPixels))->click();
        width = static_cast<QLineEdit*>(dialog->control(kLayoutWidth))->text();
        height = static_cast<QLineEdit*>(dialog->control(kLayoutHeight))->text();
        static_cast<QPushButton*>(dialog->control(kLayoutOk))->click();
    };
    ASSERT_EQ(printInterchangeFile(path, true, 0, nullptr), Status::Ok);
    EXPECT_EQ(width, "19");
    EXPECT_EQ(height, "22");
    std::vector<support::Image> pages = renderPages(sink_, page_.resolution);
    ASSERT_EQ(pages.size(), 1u);
    // One pixel across and two down for each image pixel, matching the 19 x 22 size of a 19 x 11
    // image.
    expectPage(pages[0], page, 0, 0, 0, 0, 1, 2);
}

TEST_F(Print, AnImageDraggedOntoPageTwoLeavesPageOneBlank)
{
    TestImage t = image75();
    // Four pixels beyond the printable width puts the whole image on the second page, at offset 4
    // there.
    const int x = page_.printableWidth + 4;
    answerLayout(x, 1, 14, 10, 1);
    ASSERT_EQ(printInterchangeFile(writeImage(t), true, 0, nullptr), Status::Ok);
    std::vector<support::Image> pages = renderPages(sink_, page_.resolution);
    ASSERT_EQ(pages.size(), 2u);
    // A start at 1 << 20 lies right of each rendered pixel, so u is negative everywhere and the
    // helper expects nothing but white.
    expectPage(pages[0], t, 1 << 20, 0, 0, 0, 2); // all white
    expectPage(pages[1], t, 4, 1, 0, 0, 2);
}

TEST_F(Print, CancelAndFailuresSubmitNothing)
{
    TestImage t = image75();
    std::string path = writeImage(t);
    // Cancel in the first band.
    int opened = 0, closedCancelled = 0;
    printProgressPort().open = [&](const std::string& device, const std::string&) {
        EXPECT_EQ(device, "rastotest");
        // The comma counts the call and then answers true, which lets the job start.
        return ++opened, true;
    };
    printProgressPort().keepGoing = [] { return false; };
    // Adds 1 only for a close that reports a cancel, so the count of 1 proves both that close was
    // called and that it was told of the cancel.
    printProgressPort().close = [&](bool cancelled) { closedCancelled += cancelled; };
    answerLayout(0, 0, 7, 5, 1);
    EXPECT_EQ(printInterchangeFile(path, true, 0, nullptr), Status::Aborted);
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(closedCancelled, 1);
    EXPECT_FALSE(fs::exists(sink_));
    EXPECT_EQ(temporaryFiles(), startedWith_);
    // The default port comes back before the next cases; otherwise keepGoing would still cancel
    // and hide the statuses they are after.
    printProgressPort() = PrintProgressPort();
    // The layout dialog cancelled.
    modalDialogHook() = [](QDialog& d) { d.reject(); };
    EXPECT_EQ(printInterchangeFile(path, true, 0, nullptr), Status::Aborted);
    // A band that cannot read its rows (the file shrank after the dialog
    // opened) aborts the job with the band's status.
    modalDialogHook() = [&](QDialog& d) {
        // Sixty bytes are fewer than the 256 palette entries of four bytes take, so no pixel row
        // is left to read.
        fs::resize_file(path, 60);
        answerLayout(0, 0, 7, 5, 1);
        modalDialogHook()(d);
    };
    EXPECT_EQ(printInterchangeFile(path, true, 0, nullptr), Status::InputReadError);
    EXPECT_FALSE(fs::exists(sink_));
    EXPECT_EQ(temporaryFiles(), startedWith_);
    // Files that cannot be printed.
    EXPECT_EQ(printInterchangeFile(dir_ + "/missing.bmp", true, 0, nullptr), Status::InputOpenError);
    support::writeFileBytes(dir_ + "/bad.bmp", std::vector<uint8_t>(100, 'x'));
    // Content that is no image answers NoMemory, which tells it apart from a missing file's
    // InputOpenError.
    EXPECT_EQ(printInterchangeFile(dir_ + "/bad.bmp", true, 0, nullptr), Status::NoMemory);
    // A sink that cannot be written is a printer error, never a success.
    setPrintSinkPath(dir_ + "/no/such/dir/out.pdf");
    answerLayout(0, 0, 7, 5, 1);
    // The image is written again because the earlier case cut the file short.
    EXPECT_EQ(printInterchangeFile(writeImage(t), true, 0, nullptr), Status::PrinterError);
}

TEST_F(Print, ProgressAdvancesPerBand)
{
    // The 288-point page is four inches high, so even at 150 dpi it has 600 rows. The fixture's
    // 30-point page is too low for several bands.
    keepPrinterSetup("rastotest", QPageLayout(QPageSize(QSizeF(144, 288), QPageSize::Point),
                                              QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
    ASSERT_TRUE(printerPageFor("rastotest", page_));
    std::vector<std::string> shown;
    printProgressPort().show = [&](const std::string& s) { shown.push_back(s); };
    TestImage t = image75();
    answerLayout(0, 0, 7, page_.printableHeight, 1);
    ASSERT_EQ(printInterchangeFile(writeImage(t), true, 0, nullptr), Status::Ok);
    // Rounds up, because a last band with fewer rows still counts: 1200 rows in bands of 500 would
    // be (1200 + 499) / 500 = 3.
    const size_t bands = size_t((page_.printableHeight + kBandRows - 1) / kBandRows);
    ASSERT_EQ(shown.size(), bands);
    // Checked before front and back are read, and it makes sure that the first text differs from
    // the final 100%.
    ASSERT_GE(bands, 2u);
    EXPECT_EQ(shown.back(), "Page 1/1, 100% Done");
    EXPECT_EQ(shown.front(), printProgressText(1, 1, 100.0 * kBandRows / page_.printableHeight));
}

TEST_F(Print, NoDefaultPrinterIs200)
{
    // No scheduler listens on this path, so no default printer can be found. The checks up to the
    // restoring setenv use EXPECT, since leaving the test early would keep the wrong server for
    // the tests that follow.
    setenv("CUPS_SERVER", (scheduler().dir + "/no-such.sock").c_str(), 1);
    DefaultPrinter p;
    EXPECT_EQ(readPrinterState(p), kNoPrinter);
    answerLayout(0, 0, 7, 5, 1);
    EXPECT_EQ(printInterchangeFile(writeImage(image75()), true, 0, nullptr), Status::PrinterNotReady);
    setenv("CUPS_SERVER", scheduler().server.c_str(), 1);
    // The same call finds the printer again, so the failed lookup is not remembered.
    EXPECT_EQ(readPrinterState(p), kPrinterWithSetup);
}

TEST_F(Print, TheKeptSetupIsDroppedWhenTheDefaultChanges)
{
    std::string device;
    QPageLayout layout;
    ASSERT_TRUE(keptPrinterSetup(&device, &layout));
    EXPECT_EQ(device, "rastotest");
    // The kept setup now belongs to another device. Asking for the page of "rastotest" must ignore
    // it and also forget it.
    keepPrinterSetup("another", layout);
    PrinterPage page;
    ASSERT_TRUE(printerPageFor("rastotest", page));
    EXPECT_FALSE(keptPrinterSetup(&device, &layout)); // dropped
    // The fixture's 24-point page would be only 100 pixels wide at 300 dpi, so a width above 1000
    // shows that the kept page was not used.
    EXPECT_GT(page.metrics.pageWidth, 1000);           // the printer's own paper
}

// ---- a document's landscape page and its colours ----------------------------

class PrintDocument : public Print {
  protected:
    void SetUp() override
    {
        Print::SetUp();
        // A skip or return in the base SetUp leaves only that function, so without this test the
        // object manager would start for a skipped test.
        if (IsSkipped()) {
            return;
        }
        ASSERT_TRUE(startApplicationState());
        started_ = true;
    }
    void TearDown() override
    {
        // Takes things down in the reverse of their building: the document's data, the image
        // window, its parent window, then the object manager. The two guards cover a test that was
        // skipped or that stopped before open.
        if (doc_ != 0) {
            freeDocument(doc_);
            destroyWindowHandle(image_);
            destroyWindowHandle(doc_);
        }
        if (started_) {
            shutdownObjectManager(app());
        }
        Print::TearDown();
    }
    void open(const TestImage& t)
    {
        file_ = dir_ + "/RA-doc.TMP";
        ASSERT_TRUE(support::writeFileBytes(file_, appimages::interchangeBytes(t)));
        doc_ = createWindowHandle(nullptr, 0);
        image_ = createWindowHandle(nullptr, doc_);
        // Records the image window in its parent's window word, which ties the two handles
        // together before the document and image objects are created on them.
        setWindowWord(doc_, kWordImageWindow, image_);
        ASSERT_EQ(createDocumentObject(doc_, 400, 300), Status::Ok);
        ASSERT_EQ(createImageObject(doc_, image_), Status::Ok);
        ASSERT_EQ(attachImageFile(image_, file_.c_str(), "/home/user/pic.bmp"), Status::Ok);
    }
    bool started_ = false;
    std::string file_;
    Hwnd doc_ = 0, image_ = 0;
};

TEST_F(PrintDocument, LandscapePageFromThePixelBlocksWithTheWindowsColours)
{
    TestImage t = image75();
    open(t);
    // The working colours (after an edit the window shows) are printed.
    std::vector<uint8_t> table(1024);
    for (int i = 0; i < 256; ++i) {
        uint32_t c = 0xFFFFFF - t.palette[size_t(i)];
        // An entry is four bytes in the order blue, green, red and an unused zero. Entry 1 is
        // 0x2547FA in the file; inverted it is 0xDAB805 and is stored as 05 B8 DA 00.
        table[size_t(4 * i)] = uint8_t(c), table[size_t(4 * i + 1)] = uint8_t(c >> 8);
        table[size_t(4 * i + 2)] = uint8_t(c >> 16);
    }
    ASSERT_EQ(setColourTable(image_, table.data(), 256, 2), Status::Ok);
    ASSERT_EQ(setColourTableChanged(image_, 1), Status::Ok);
    // The expected image keeps the same pixel numbers with the inverted palette, so a print that
    // took its colours from the file would fail.
    TestImage shown = t;
    for (auto& c : shown.palette) {
        c = 0xFFFFFF - c;
    }
    keepPrinterSetup("rastotest", QPageLayout(QPageSize(QSizeF(24, 30), QPageSize::Point),
                                              QPageLayout::Landscape, QMarginsF(3, 3, 3, 3)));
    // Fetched again because turning the page changes the width, height and margins that expectPage
    // works with.
    ASSERT_TRUE(printerPageFor("rastotest", page_));
    ASSERT_TRUE(page_.landscape);
    answerLayout(5, 3, 14, 10, 1);
    // With false and an image handle the rows come from the document's image object; the other
    // tests pass true and 0 to print straight from the file.
    ASSERT_EQ(printInterchangeFile(file_, false, image_, nullptr), Status::Ok);
    std::vector<support::Image> pages = renderPages(sink_, page_.resolution);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_GT(pages[0].width, pages[0].height);
    expectPage(pages[0], shown, 5, 3, 0, 0, 2);
}

// ---- the real queue: two copies in draft -------------------------------------

TEST_F(Print, AJobOnTheQueueCompletesWithItsCopies)
{
    // An empty sink path sends the job to the real queue, so the job number, the logs and the
    // queue's output can be checked.
    setPrintSinkPath("");
    dropPrinterSetup(); // the queue's own paper
    TestImage t = image75();
    ASSERT_TRUE(printerPageFor("rastotest", page_));
    // At 300 dpi each image pixel becomes 30 x 30 printer pixels. Blocks of that size still have a
    // clean centre after the queue's filters have redrawn the page.
    const int scale = page_.resolution / 10; // 0.7 x 0.5 inch
    answerLayout(page_.resolution, page_.resolution, 7 * scale, 5 * scale, 2, true);
    ASSERT_EQ(printInterchangeFile(writeImage(t), true, 0, nullptr), Status::Ok);
    const int job = lastPrintJobId();
    ASSERT_GT(job, 0);
    // Listed as completed within a bounded wait, with two copies in the
    // page log, and its output in the queue's directory.
    const std::string name = "rastotest-" + std::to_string(job);
    std::string listed;
    // Filtering runs outside this process, so the job is polled: 300 rounds with pauses of 100 ms
    // wait about 30 seconds, plus the time lpstat takes.
    for (int i = 0; i < 300; ++i) {
        support::run("lpstat -W completed -o rastotest 2>&1", &listed);
        if (listed.find(name) != std::string::npos) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (listed.find(name) == std::string::npos) {
        std::string log;
        support::run("lpstat -W all -o; tail -20 " + support::shellQuote(scheduler().dir + "/log/error_log"), &log);
        FAIL() << name << " did not complete: " << log;
    }
    std::string pdf;
    for (const auto& e : fs::directory_iterator(scheduler().pdfDir)) {
        std::string file = e.path().filename().string();
        // Queues name their output in two ways: the first form may have other text before it, the
        // second must match as a whole.
        if (file.find("job_" + std::to_string(job) + ".pdf") != std::string::npos ||
            file == "job-" + std::to_string(job) + ".pdf") {
            pdf = e.path().string();
        }
    }
    ASSERT_FALSE(pdf.empty()) << "no output of job " << job << " in " << scheduler().pdfDir;
    EXPECT_EQ(jobAttribute(job, "copies"), 2);
    EXPECT_EQ(jobAttribute(job, "print-quality"), 3); // Draft
    EXPECT_EQ(jobAttribute(job, "job-state"), IPP_JSTATE_COMPLETED);
    std::string log;
    support::run("cat " + support::shellQuote(scheduler().dir + "/log/page_log") + " 2>/dev/null", &log);
    if (scheduler().kind == "cups-pdf") {
        // The space after the number keeps job 1 from matching the line of job 10.
        EXPECT_NE(log.find("rastotest root " + std::to_string(job) + " "), std::string::npos) << log;
        EXPECT_NE(log.find(" total 2 "), std::string::npos) << log;
    }
    // The queue's PDF shows the image's colours where the layout put them
    // (its filters may re-encode the page, so the centres are compared).
    std::vector<support::Image> pages = renderPages(pdf, page_.resolution, false);
    ASSERT_GE(pages.size(), 1u);
    const support::Image& got = pages[0];
    // The layout put the image one inch into the printable area. The rendering includes the
    // margin, so that is added.
    const int x0 = page_.metrics.minMarginX + page_.resolution, y0 = page_.metrics.minMarginY + page_.resolution;
    ASSERT_GE(got.width, uint32_t(x0 + 7 * scale));
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 7; ++c) {
            // Reads the middle of each enlarged pixel: at scale 30, column 2 is sampled 2 * 30 +
            // 15 = 75 pixels right of x0. A renderer that moves edges by a pixel does not matter
            // there.
            uint32_t p = support::pixel(got, uint32_t(x0 + c * scale + scale / 2), uint32_t(y0 + r * scale + scale / 2));
            uint32_t want = t.rgb(c, r);
            for (int shift : {0, 8, 16}) {
                EXPECT_NEAR(int((p >> shift) & 0xFF), int((want >> shift) & 0xFF), 3) << c << "," << r;
            }
        }
    // A cancelled print leaves no job.
    printProgressPort().keepGoing = [] { return false; };
    answerLayout(0, 0, 7, 5, 1);
    EXPECT_EQ(printInterchangeFile(writeImage(t), true, 0, nullptr), Status::Aborted);
    // The last job number stays that of the finished job, and the next number must be absent from
    // the queue's list. Together they show that the cancelled print never reached the scheduler.
    EXPECT_EQ(lastPrintJobId(), job);
    std::string all;
    support::run("lpstat -W all -o rastotest 2>&1", &all);
    EXPECT_EQ(all.find("rastotest-" + std::to_string(job + 1)), std::string::npos) << all;
}

// ---- through the frame ------------------------------------------------------

class PrintFrame : public Print {
  protected:
    void SetUp() override
    {
        Print::SetUp();
        if (IsSkipped()) {
            return;
        }
        // Records the text and answers at once, since a real message box would wait for a user.
        // Tests read messages_ to see what was shown.
        uiPort().messageBox = [this](QWidget*, const QString&, const QString& text, Buttons, Icon) {
            messages_.push_back(text.toStdString());
            return Answer::Ok;
        };
        ASSERT_TRUE(startApplicationState());
        frame_ = new FrameWindow();
        frame_->initFrameResources();
        frame_->show();
        QApplication::processEvents();
    }
    void TearDown() override
    {
        // frame_ is null when SetUp stopped early. The message box port is reset only after the
        // frame is gone, so anything shown during shutdown still goes to messages_; the reset is
        // needed because the port holds this fixture's pointer.
        if (frame_ != nullptr) {
            frame_->shutdown();
            delete frame_;
            QApplication::processEvents();
        }
        uiPort() = UiPort();
        Print::TearDown();
    }
    QMenu* fileMenu() { return frame_->menuBar()->actions().front()->menu(); }
    FrameWindow* frame_ = nullptr;
    std::vector<std::string> messages_;
};

TEST_F(PrintFrame, PrintCommandPrintsTheActiveDocument)
{
    TestImage t = image75();
    DocWindow* doc = frame_->openDocumentWindow(QString::fromStdString(writeImage(t)));
    ASSERT_NE(doc, nullptr);
    frame_->mdiArea()->setActiveSubWindow(doc);
    // Opening the File menu is what looks up the printer and enables its items. Emitting the
    // signal does this without showing a menu.
    emit fileMenu()->aboutToShow();
    EXPECT_EQ(app().printerState, kPrinterWithSetup);
    EXPECT_EQ(app().printer.device, "rastotest");
    EXPECT_TRUE(frame_->menuStates().isEnabled(kCmdPrint));
    EXPECT_TRUE(frame_->menuStates().isEnabled(kCmdPrinterSetup));
    // The layout dialog runs with the busy flag set; the progress box shows
    // the bands and is gone at the end.
    bool busyInDialog = false;
    std::function<void(QDialog&)> answer;
    answerLayout(2, 1, 14, 10, 1);
    // Copies the prepared answer before the hook is replaced. Calling modalDialogHook() from
    // inside the new hook would call the new hook itself without end.
    answer = modalDialogHook();
    modalDialogHook() = [&](QDialog& d) {
        busyInDialog = applicationBusy();
        answer(d);
    };
    frame_->dispatchCommand(kCmdPrint);
    EXPECT_TRUE(busyInDialog);
    EXPECT_FALSE(applicationBusy());
    EXPECT_EQ(progressBoxWindow(), nullptr);
    EXPECT_TRUE(messages_.empty());
    std::vector<support::Image> pages = renderPages(sink_, page_.resolution);
    ASSERT_EQ(pages.size(), 1u);
    expectPage(pages[0], t, 2, 1, 0, 0, 2);
    // Without a default printer the File menu greys both items.
    setenv("CUPS_SERVER", (scheduler().dir + "/no-such.sock").c_str(), 1);
    emit fileMenu()->aboutToShow();
    EXPECT_EQ(app().printerState, kNoPrinter);
    EXPECT_FALSE(frame_->menuStates().isEnabled(kCmdPrint));
    EXPECT_FALSE(frame_->menuStates().isEnabled(kCmdPrinterSetup));
    // Restored before the failure case, which needs a working printer so that the unwritable sink
    // is what fails.
    setenv("CUPS_SERVER", scheduler().server.c_str(), 1);
    // A failed job is shown, never a silent success.
    setPrintSinkPath(dir_ + "/no/such/dir/out.pdf");
    answerLayout(0, 0, 7, 5, 1);
    frame_->dispatchCommand(kCmdPrint);
    ASSERT_EQ(messages_.size(), 1u);
    // Status 201 is the text for the unwritable sink, the same condition that gives PrinterError
    // when the file is printed directly.
    EXPECT_EQ(messages_[0], common::statusText(uint16_t(201)));
}

TEST_F(PrintFrame, ACaptureFilePrintsThroughTheLayoutDialog)
{
    TestImage t = image75();
    std::string path = writeImage(t);
    answerLayout(2, 1, 14, 10, 1);
    printCaptureFile(frame_, path);
    EXPECT_TRUE(messages_.empty());
    EXPECT_FALSE(applicationBusy());
    EXPECT_EQ(progressBoxWindow(), nullptr);
    std::vector<support::Image> pages = renderPages(sink_, page_.resolution);
    ASSERT_EQ(pages.size(), 1u);
    expectPage(pages[0], t, 2, 1, 0, 0, 2);
    // The capture deletes its own file; printing leaves it for the other
    // targets.
    EXPECT_TRUE(fs::exists(path));
    // A failed job is shown.
    setPrintSinkPath(dir_ + "/no/such/dir/out.pdf");
    answerLayout(0, 0, 7, 5, 1);
    printCaptureFile(frame_, path);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0], common::statusText(uint16_t(201)));
}

TEST_F(PrintFrame, PrinterSetupKeepsTheLayoutForTheDevice)
{
    // Drops the fixture's setup first, so the one found afterwards can only come from accepting
    // the dialog.
    dropPrinterSetup();
    modalDialogHook() = [](QDialog& d) { d.accept(); };
    frame_->dispatchCommand(kCmdPrinterSetup);
    std::string device;
    QPageLayout layout;
    ASSERT_TRUE(keptPrinterSetup(&device, &layout));
    EXPECT_EQ(device, "rastotest");
    PrinterPage page;
    ASSERT_TRUE(printerPageFor("rastotest", page));
    if (scheduler().kind == "cups-pdf") {
        EXPECT_EQ(page.resolution, 300); // still the queue's own after the setup dialog
    }
    // Cancelled, the kept setup stays as it was.
    keepPrinterSetup("rastotest", QPageLayout(QPageSize(QPageSize::A5), QPageLayout::Landscape, QMarginsF()));
    modalDialogHook() = [](QDialog& d) { d.reject(); };
    frame_->dispatchCommand(kCmdPrinterSetup);
    ASSERT_TRUE(keptPrinterSetup(&device, &layout));
    EXPECT_EQ(layout.orientation(), QPageLayout::Landscape);
    EXPECT_EQ(layout.pageSize().id(), QPageSize::A5);
}
