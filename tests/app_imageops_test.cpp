// Long operations and image operations of the application under Qt's
// offscreen platform: the progress record and its percentage text, the
// progress box, the busy flag, the core's hooks; separation and dither row
// rules and whole result files, Cancel and damaged sources, grayscale and
// invert of tables and of 24-bit files, the dialogs, and the peer
// cross-checks with ImageMagick.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QLabel>
#include <QMdiArea>
#include <QTest>
#include <QTextBrowser>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <dirent.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "rasto/core/app.h"
#include "rasto/core/document.h"
#include "rasto/core/imageops.h"
#include "rasto/core/progress.h"
#include "rasto/qt/docwindow.h"
#include "rasto/qt/filedialogs.h"
#include "rasto/qt/frame.h"
#include "rasto/qt/help.h"
#include "rasto/qt/imagewidget.h"
#include "rasto/qt/monodialogs.h"
#include "rasto/qt/port.h"
#include "rasto/qt/progressbox.h"
#include "support/app_images.h"
#include "support/app_frame.h"
#include "support/app_testing.h"
#include "support/support.h"

using namespace rasto;
using namespace appimages;

namespace {

QApplication& application()
{
    return apptesting::testApplication("app_imageops_test");
}

bool exists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

std::vector<uint8_t> readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The names in the process's temporary directory (where "RA" files go).
std::vector<std::string> tempFiles()
{
    std::vector<std::string> names;
    const char* dir = std::getenv("TMPDIR");
    if (DIR* d = opendir(dir != nullptr ? dir : "/tmp")) {
        while (dirent* e = readdir(d))
            names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A uniform 8-bit image of width x height whose table holds `colours`
// (0xRRGGBB); pixel (x, y) takes entry index(x, y).
TestImage indexed(int width, int height, std::vector<uint32_t> colours,
                  std::function<uint32_t(int, int)> index, int bits = 8)
{
    TestImage t;
    t.width = width, t.height = height, t.bits = bits;
    t.palette = std::move(colours);
    t.palette.resize(size_t(1) << bits, 0);
    t.index = std::move(index);
    return t;
}

// The interchange file behind an image window.
std::string interchangeOf(Hwnd image)
{
    std::string file;
    EXPECT_EQ(getImageFileName(image, file), Status::Ok);
    return file;
}

// A 1-bit result as rows of 'B' and 'W', top first.
std::vector<std::string> monoRows(const std::string& path)
{
    support::Image image;
    common::BitmapHeader h;
    EXPECT_EQ(support::decodeInterchange(path, image, &h), Status::Ok);
    EXPECT_EQ(h.bitsPerPixel, 1);
    std::vector<std::string> rows;
    for (uint32_t y = 0; y < image.height; ++y) {
        std::string row;
        for (uint32_t x = 0; x < image.width; ++x)
            row += support::pixel(image, x, y) == 0 ? 'B' : 'W';
        rows.push_back(row);
    }
    return rows;
}

using apptesting::settle;

// A frame with the message boxes and the beep recorded.
class ImageOps : public ::testing::Test {
  protected:
    void SetUp() override
    {
        application();
        dir_ = apptesting::makeTempDir("imageops");
        uiPort().messageBox = [this](QWidget*, const QString&, const QString& text, Buttons b, Icon) {
            messages_.push_back(text);
            return b == Buttons::Ok ? Answer::Ok : Answer::No;
        };
        uiPort().beep = [this] { ++beeps_; };
        uiPort().about = [this](QWidget*) { ++abouts_; };
        app() = AppState();
        ASSERT_FALSE(startObjectManager(app(), dir_ + "/kestrin.res").failed);
        frame_ = apptesting::showTestFrame();
    }
    void TearDown() override
    {
        progressBoxClose();
        apptesting::closeTestFrame(frame_);
    }
    DocWindow* openImage(const TestImage& t)
    {
        std::string path = dir_ + "/picture" + std::to_string(counter_++) + ".bmp";
        writeBytes(path, interchangeBytes(t));
        DocWindow* doc = frame_->openDocumentWindow(QString::fromStdString(path));
        EXPECT_NE(doc, nullptr);
        if (doc != nullptr)
            frame_->mdiArea()->setActiveSubWindow(doc);
        settle();
        return doc;
    }

    // Shift+key on the frame, made the active window first (a modal
    // dialog that closed leaves no window active).
    void pressKey(Qt::Key key)
    {
        frame_->activateWindow();
        settle();
        QTest::keyClick(frame_, key, Qt::ShiftModifier);
    }

    std::string dir_;
    FrameWindow* frame_ = nullptr;
    std::vector<QString> messages_;
    int beeps_ = 0, abouts_ = 0, counter_ = 0;
};

// ---- the progress record --------------------------------------------------

TEST(ProgressRecord, PercentTextChangesOnlyOnWholePercentsAndCarriesAcrossOperations)
{
    std::vector<std::string> shown;
    Progress p;
    p.textChanged = [&](uint16_t item) {
        if (item == kProgressPercent)
            shown.push_back(progressText(p, item));
    };
    // 300 rows: three rows per percent, so each text appears once.
    uint16_t before = lastShownPercent();
    for (uint32_t r = 0; r < 300; ++r)
        ASSERT_TRUE(progressStep(&p, r, 300));
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), "99%"); // set before each row: 100 % never appears
    for (size_t i = 1; i < shown.size(); ++i)
        EXPECT_NE(shown[i], shown[i - 1]);
    EXPECT_EQ(shown.size(), before == 0 ? 99u : 100u);
    EXPECT_EQ(lastShownPercent(), 99);
    EXPECT_EQ(p.rowsDone, 299u);
    EXPECT_EQ(p.rowsTotal, 300u);

    // The next operation starts at 0 %, which differs from the 99 left over.
    shown.clear();
    Progress q;
    q.textChanged = [&](uint16_t item) { shown.push_back(progressText(q, item)); };
    ASSERT_TRUE(progressStep(&q, 0, 7));
    EXPECT_EQ(shown, std::vector<std::string>{"0%"});
    // Seven rows of a tiny image: 0, 14, 28, 42, 57, 71, 85 (single precision).
    for (uint32_t r = 1; r < 7; ++r)
        ASSERT_TRUE(progressStep(&q, r, 7));
    EXPECT_EQ(shown, (std::vector<std::string>{"0%", "14%", "28%", "42%", "57%", "71%", "85%"}));
    // A third operation at 0 % after one that ended at 0 % shows nothing.
    ASSERT_TRUE(progressStep(&q, 0, 1));
    shown.clear();
    ASSERT_TRUE(progressStep(&q, 0, 5));
    EXPECT_TRUE(shown.empty());
}

TEST(ProgressRecord, TheAbortProcedureStopsTheStepsAndTheFlagStays)
{
    int asked = 0;
    Progress p;
    p.keepGoing = [&] { return ++asked < 4; };
    EXPECT_TRUE(progressStep(&p, 0, 10));
    EXPECT_TRUE(progressStep(&p, 1, 10));
    EXPECT_TRUE(progressStep(&p, 2, 10));
    EXPECT_FALSE(progressStep(&p, 3, 10));
    EXPECT_TRUE(p.abortFlag);
    EXPECT_FALSE(progressStep(&p, 4, 10));
    EXPECT_EQ(asked, 4); // a cancelled record is not asked again
    // Without a record the step never cancels.
    EXPECT_TRUE(progressStep(nullptr, 5, 10));
    // Items other than 200 to 202 are ignored.
    progressSetText(p, 203, "x");
    progressSetText(p, kProgressDetail, "detail");
    EXPECT_EQ(progressText(p, 203), "");
    EXPECT_EQ(progressText(p, kProgressDetail), "detail");
}

TEST(BusyFlag, UsesNestAndTheGuardEndsItsOwn)
{
    EXPECT_FALSE(applicationBusy());
    {
        BusyGuard outer;
        EXPECT_TRUE(applicationBusy());
        beginBusy();
        {
            BusyGuard inner;
        }
        EXPECT_TRUE(applicationBusy());
        endBusy();
        EXPECT_TRUE(applicationBusy());
    }
    EXPECT_FALSE(applicationBusy());
    endBusy(); // an unmatched end does not underflow
    beginBusy();
    EXPECT_TRUE(applicationBusy());
    endBusy();
    EXPECT_FALSE(applicationBusy());
}

// ---- the progress box ---------------------------------------------------------

TEST_F(ImageOps, TheProgressBoxIsApplicationModalAndOnlyCancelOrEscapeEndsIt)
{
    int abortedDocuments = 0;
    ASSERT_TRUE(progressBoxOpen(frame_, "Rasto", [&] { ++abortedDocuments; }));
    EXPECT_FALSE(progressBoxOpen(frame_, "Rasto")); // one at a time
    QDialog* box = progressBoxWindow();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), "Rasto");
    EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
    EXPECT_TRUE(applicationBusy());
    Progress& p = progressBoxRecord();
    EXPECT_EQ(box->findChild<QLabel*>("id200")->text(), "Printing");
    progressSetText(p, kProgressTitle, "Separating...");
    progressSetText(p, kProgressDetail, "");
    EXPECT_EQ(box->findChild<QLabel*>("id200")->text(), "Separating...");
    EXPECT_TRUE(progressStep(&p, 0, 1));
    EXPECT_TRUE(progressStep(&p, 1, 3));
    EXPECT_EQ(box->findChild<QLabel*>("id201")->text(), "33%");

    // The window manager's close button does nothing.
    QCloseEvent close;
    QApplication::sendEvent(box, &close);
    EXPECT_FALSE(close.isAccepted());
    EXPECT_TRUE(box->isVisible());
    EXPECT_TRUE(abortProc());

    // Escape is Cancel: the box goes at once, the next step reports it.
    QTest::keyClick(box, Qt::Key_Escape);
    EXPECT_EQ(progressBoxWindow(), nullptr);
    EXPECT_FALSE(abortProc());
    EXPECT_FALSE(progressStep(&p, 1, 2));
    EXPECT_TRUE(applicationBusy()); // until the operation closes the box
    progressBoxClose();
    EXPECT_FALSE(applicationBusy());
    EXPECT_EQ(abortedDocuments, 1);

    // Finished without a cancel: nothing to abort.
    ASSERT_TRUE(progressBoxOpen(frame_, "Rasto", [&] { ++abortedDocuments; }));
    EXPECT_FALSE(progressBoxRecord().abortFlag); // the last cancel is forgotten
    EXPECT_TRUE(abortProc());
    progressBoxClose();
    EXPECT_EQ(abortedDocuments, 1);
    progressBoxClose(); // twice is harmless
    EXPECT_FALSE(applicationBusy());
}

TEST_F(ImageOps, TheCancelButtonAbortsThroughThePumpedEvents)
{
    ASSERT_TRUE(progressBoxOpen(frame_, "Rasto"));
    QDialog* box = progressBoxWindow();
    ASSERT_NE(box, nullptr);
    auto* cancel = box->findChild<QWidget*>("id2");
    ASSERT_NE(cancel, nullptr);
    // A click queued while the operation runs is seen by the abort procedure.
    QMetaObject::invokeMethod(
        cancel, [cancel] { QTest::mouseClick(cancel, Qt::LeftButton); }, Qt::QueuedConnection);
    Progress& p = progressBoxRecord();
    uint32_t row = 0;
    for (; row < 100000 && progressStep(&p, row, 100000); ++row)
        usleep(200);
    EXPECT_LT(row, 100000u);
    EXPECT_TRUE(p.abortFlag);
    progressBoxClose();
}

TEST_F(ImageOps, WhileBusyCommandsAndClosesAreRefusedWithABeep)
{
    DocWindow* doc = openImage(pattern(30, 20, 8));
    ASSERT_NE(doc, nullptr);
    {
        BusyGuard busy;
        frame_->dispatchCommand(kCmdAbout);
        EXPECT_EQ(abouts_, 0);
        EXPECT_EQ(beeps_, 1);
        QTest::keyClick(frame_, Qt::Key_C, Qt::ControlModifier); // Close
        settle();
        EXPECT_FALSE(doc->close()); // the window manager's close
        frame_->close();
        settle();
        EXPECT_EQ(frame_->documents().size(), 1u);
        EXPECT_TRUE(frame_->isVisible());
        EXPECT_GE(beeps_, 3);
    }
    frame_->dispatchCommand(kCmdAbout);
    EXPECT_EQ(abouts_, 1);
    EXPECT_TRUE(doc->close());
    settle();
    EXPECT_EQ(frame_->documents().size(), 0u);
}

// ---- the hooks of the core -------------------------------------------------------

TEST_F(ImageOps, CoreCodeOpensResultsAsUntitledDocuments)
{
    std::string path = dir_ + "/RAresult.TMP";
    writeBytes(path, interchangeBytes(pattern(40, 30, 1)));
    Hwnd doc = openInterchangeDocument(path.c_str());
    ASSERT_NE(doc, 0);
    ASSERT_EQ(frame_->documents().size(), 1u);
    DocWindow* window = frame_->documents().front();
    EXPECT_EQ(window->handle(), doc);
    EXPECT_EQ(window->windowTitle(), "Untitled");
    EXPECT_TRUE(documentChanged(doc)); // never saved
    std::string file;
    ASSERT_EQ(getImageFileName(window->image()->handle(), file), Status::Ok);
    EXPECT_EQ(file, path);
    // A file that is no interchange file gives no window and is deleted.
    std::string bad = dir_ + "/RAbad.TMP";
    writeBytes(bad, std::vector<uint8_t>(70, 'B'));
    EXPECT_EQ(openInterchangeDocument(bad.c_str()), 0);
    settle();
    EXPECT_FALSE(exists(bad));
    EXPECT_EQ(frame_->documents().size(), 1u);
    EXPECT_EQ(messages_.size(), 1u);
}

Hwnd lastChangedTable = 0;

TEST(ColourTableHook, TheInstalledListenerHearsOfChanges)
{
    colourTableChanged(7); // nothing installed: nothing happens
    setColourTableChangedHook([](Hwnd h) { lastChangedTable = h; });
    colourTableChanged(42);
    EXPECT_EQ(lastChangedTable, 42);
    setColourTableChangedHook(nullptr);
    colourTableChanged(9);
    EXPECT_EQ(lastChangedTable, 42);
}

// ---- separation ---------------------------------------------------------------

// The rule as the settings state it, written out independently.
bool separatesToBlack(uint32_t rgb, const Settings& s)
{
    unsigned r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    auto level = [](unsigned percent) { return 255u * percent / 100u; };
    return ((s.monoChannels & 1) && 30 * r + 59 * g + 11 * b < 100 * level(s.monoBlackPercent)) ||
           ((s.monoChannels & 2) && r < level(s.monoRedPercent)) ||
           ((s.monoChannels & 4) && g < level(s.monoGreenPercent)) ||
           ((s.monoChannels & 8) && b < level(s.monoBluePercent));
}

// A colour whose luminance 30R + 59G + 11B is exactly `l100`.
uint32_t colourOfLuminance(unsigned l100)
{
    for (unsigned r = 0; r < 256; ++r)
        for (unsigned g = 0; g < 256; ++g)
            if (30 * r + 59 * g <= l100 && (l100 - 30 * r - 59 * g) % 11 == 0 &&
                (l100 - 30 * r - 59 * g) / 11 < 256)
                return (r << 16) | (g << 8) | ((l100 - 30 * r - 59 * g) / 11);
    return 0;
}

TEST(Separation, ChannelsAndThresholdsOverEveryDepth)
{
    support::TempDir dir;
    const std::vector<uint32_t> colours = {0x000000,
                                           0xFFFFFF,
                                           colourOfLuminance(12699),
                                           colourOfLuminance(12700),
                                           0x7F7F7F,
                                           0x7E8080,
                                           0x807E80,
                                           0x80807E,
                                           0xFE0000,
                                           0x00FE00,
                                           0x0000FE,
                                           0xFFFFFE,
                                           0x123456,
                                           0xC08040,
                                           0x40C080,
                                           0x8040C0};
    struct Case {
        uint8_t channels, black, red, green, blue;
    } const cases[] = {
        {1, 50, 50, 50, 50},  // the initial settings: black below 12,700
        {1, 0, 50, 50, 50},   // never black
        {1, 100, 50, 50, 50}, // black but pure white
        {2, 50, 50, 50, 50},     {4, 50, 0, 50, 50},   {8, 50, 50, 50, 100},
        {2 | 8, 50, 30, 50, 70}, {15, 20, 40, 60, 80}, {0, 50, 50, 50, 50}, // no channel: all white
        {1, 200, 50, 50, 50}, // a damaged record: above 100 only holds more often
    };
    // Width 13: rows end inside a byte and inside the padding.
    for (int bits : {4, 8, 24}) {
        TestImage t = bits == 24 ? indexed(13, 5, {}, nullptr, 8) : indexed(13, 5, colours, nullptr, bits);
        t.bits = bits;
        t.index = [&](int x, int y) { return uint32_t((x + 3 * y) % 16); };
        if (bits == 24) {
            t.index = [&](int x, int y) { return colours[size_t((x + 3 * y) % 16)]; };
        }
        std::string source = dir.file("source.bmp");
        writeBytes(source, interchangeBytes(t));
        for (const Case& c : cases) {
            Settings s;
            s.monoChannels = c.channels, s.monoBlackPercent = c.black, s.monoRedPercent = c.red;
            s.monoGreenPercent = c.green, s.monoBluePercent = c.blue;
            std::string result = dir.file("result.bmp");
            ASSERT_EQ(separateFile(source.c_str(), result.c_str(), s, nullptr), Status::Ok);
            std::vector<std::string> rows = monoRows(result);
            ASSERT_EQ(rows.size(), 5u);
            for (int y = 0; y < 5; ++y)
                for (int x = 0; x < 13; ++x) {
                    uint32_t rgb = t.rgb(x, y) & 0xFFFFFF;
                    EXPECT_EQ(rows[size_t(y)][size_t(x)], separatesToBlack(rgb, s) ? 'B' : 'W')
                        << bits << " bits, channels " << int(c.channels) << ", pixel " << x << "," << y
                        << " colour " << std::hex << rgb;
                }
        }
    }
}

TEST(Separation, BlackTestAndEdgeRows)
{
    // The boundary of the initial settings, and the nibble order of 4-bit
    // rows (the first pixel is the high nibble).
    EXPECT_EQ(30 * 0x7F + 59 * 0x7F + 11 * 0x7F, 12700);
    uint32_t below = colourOfLuminance(12699);
    ASSERT_NE(below, 0u);
    support::TempDir dir;
    TestImage t = indexed(
        3, 1, {below, colourOfLuminance(12700), 0xFFFFFF}, [](int x, int) { return uint32_t(x); }, 4);
    writeBytes(dir.file("s.bmp"), interchangeBytes(t));
    Settings s;
    ASSERT_EQ(separateFile(dir.file("s.bmp").c_str(), dir.file("r.bmp").c_str(), s, nullptr), Status::Ok);
    EXPECT_EQ(monoRows(dir.file("r.bmp")), std::vector<std::string>{"BWW"});
    // A 1-bit source is copied whatever its table: white-then-black comes
    // out as a negative, as it always has.
    TestImage mono = indexed(
        10, 2, {0xFFFFFF, 0x000000}, [](int x, int) { return uint32_t(x % 3 == 0); }, 1);
    writeBytes(dir.file("m.bmp"), interchangeBytes(mono));
    ASSERT_EQ(separateFile(dir.file("m.bmp").c_str(), dir.file("r.bmp").c_str(), s, nullptr), Status::Ok);
    EXPECT_EQ(monoRows(dir.file("r.bmp")), (std::vector<std::string>{"WBBWBBWBBW", "WBBWBBWBBW"}));
}

TEST(Separation, AWholeResultFileByteForByte)
{
    support::TempDir dir;
    // 5 x 3, 24 bits: rows of 15 bytes padded to 16; resolutions set.
    TestImage t;
    t.width = 5, t.height = 3, t.bits = 24;
    const uint32_t px[3][5] = {{0x000000, 0xFFFFFF, 0x7F7F7F, 0x7F7F7E, 0x808080},
                               {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0x00FFFF},
                               {0x202020, 0xE0E0E0, 0x404040, 0xC0C0C0, 0x7F7F7F}};
    t.index = [&](int x, int y) { return px[y][x]; };
    std::vector<uint8_t> source = interchangeBytes(t);
    put32(source, 38, 2835), put32(source, 42, 1417), put32(source, 50, 7);
    writeBytes(dir.file("s.bmp"), source);
    Settings s; // Black at 50 %
    ASSERT_EQ(separateFile(dir.file("s.bmp").c_str(), dir.file("r.bmp").c_str(), s, nullptr), Status::Ok);
    std::vector<uint8_t> expected = {
        'B', 'M', 74, 0, 0, 0, 0, 0, 0, 0, 62, 0, 0, 0, // file header
        40, 0, 0, 0, 5, 0, 0, 0, 3, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0,
        0, // size, width, height, planes, bits, compression
        12, 0, 0, 0, 0x13, 0x0B, 0, 0, 0x89, 0x05, 0, 0, 0, 0, 0, 0, 7, 0, 0,
        0,                            // image size, resolutions, used, important
        0, 0, 0, 0, 255, 255, 255, 0, // black, white
        // file rows bottom first; black pixels are 0 bits, the rest of
        // each row (3 bits and 3 bytes) stays white
        0b01011111, 0xFF, 0xFF, 0xFF, // 0x202020 B, E0 W, 40 B, C0 W, 7F W
        0b01011111, 0xFF, 0xFF, 0xFF, // red B, green W (15,045), blue B, yellow W, cyan W
        0b01101111, 0xFF, 0xFF, 0xFF, // black B, white W, 7F7F7F W, 7F7F7E B, 808080 W
    };
    EXPECT_EQ(readBytes(dir.file("r.bmp")), expected);
}

TEST(Separation, IndicesPastTheColourCountAndWideRowsAreSafe)
{
    support::TempDir dir;
    // Two colours used by an 8-bit image whose pixels point past them: those
    // read as black in both conversions, whatever ran before.
    TestImage t;
    t.width = 4, t.height = 1, t.bits = 8;
    t.palette = {0xFFFFFF, 0xFFFFFF};
    t.index = [](int x, int) { return uint32_t(x == 0 ? 1 : 200 + x); };
    writeBytes(dir.file("s.bmp"), interchangeBytes(t));
    Settings s;
    s.ditherBrightness = 50;
    ASSERT_EQ(separateFile(dir.file("s.bmp").c_str(), dir.file("r.bmp").c_str(), s, nullptr), Status::Ok);
    EXPECT_EQ(monoRows(dir.file("r.bmp")), std::vector<std::string>{"WBBB"});
    ASSERT_EQ(ditherFile(dir.file("s.bmp").c_str(), dir.file("r.bmp").c_str(), s, nullptr), Status::Ok);
    EXPECT_EQ(monoRows(dir.file("r.bmp")), std::vector<std::string>{"WBBB"});
    // Rows of 90,000 bytes (30,000 pixels of 24 bits), beyond any 16-bit
    // length: every pixel is read from its own row, the last one included.
    TestImage wide;
    wide.width = 30000, wide.height = 2, wide.bits = 24;
    wide.index = [](int x, int) { return x == 29999 ? 0xFFFFFFu : 0u; };
    writeBytes(dir.file("w.bmp"), interchangeBytes(wide));
    ASSERT_EQ(separateFile(dir.file("w.bmp").c_str(), dir.file("r.bmp").c_str(), s, nullptr), Status::Ok);
    std::vector<std::string> rows = monoRows(dir.file("r.bmp"));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], std::string(29999, 'B') + "W");
    EXPECT_EQ(rows[1], rows[0]);
}

// ---- dither -------------------------------------------------------------------

TEST(Dither, DivisorTable)
{
    struct Case {
        uint8_t density, brightness;
        bool table;
        uint16_t divisor;
    } const cases[] = {
        {0, 50, true, 6400}, {1, 50, true, 1600},
        {2, 50, true, 400}, // neutral: the base
        {0, 99, true, 128},  {0, 1, true, 12672},
        {0, 0, true, 12800},                        // the range the dialog stores, and the initial 0
        {1, 0, true, 3200},  {2, 99, true, 8},      //
        {0, 0, false, 6400}, {2, 99, false, 400},   // 24 bits: the base whatever the brightness
        {0, 100, true, 128}, {0, 255, true, 128},   // damaged: clamped to 99, never 0
        {5, 50, true, 6400}, {255, 100, true, 128}, // damaged density: a dummy divisor
    };
    for (const Case& c : cases)
        EXPECT_EQ(ditherDivisor(c.density, c.brightness, c.table), c.divisor)
            << int(c.density) << "/" << int(c.brightness) << "/" << c.table;
}

std::vector<std::string> ditherTile(const TestImage& t, uint8_t density, uint8_t brightness)
{
    support::TempDir dir;
    writeBytes(dir.file("s.bmp"), interchangeBytes(t));
    Settings s;
    s.ditherDensity = density, s.ditherBrightness = brightness;
    EXPECT_EQ(ditherFile(dir.file("s.bmp").c_str(), dir.file("r.bmp").c_str(), s, nullptr), Status::Ok);
    return monoRows(dir.file("r.bmp"));
}

std::vector<uint32_t> grayTable()
{
    std::vector<uint32_t> g;
    for (uint32_t i = 0; i < 256; ++i)
        g.push_back(i * 0x010101);
    return g;
}

TEST(Dither, GoldenTilesPerDensity)
{
    // Every pixel of the 8 x 8 tile has its own gray, (8x + y) * 4, so each
    // matrix cell is compared with another level.
    TestImage ramp = indexed(8, 8, grayTable(), [](int x, int y) { return uint32_t((x * 8 + y) * 4); });
    using Tile = std::vector<std::string>;
    EXPECT_EQ(ditherTile(ramp, 0, 50), (Tile{"BBBBBWBW", "BBWBWBWW", "BBBBBWBW", "BBWBWBWW", "BBBBBWBW",
                                             "BBWBWBWW", "BBBBBWBW", "BBWBWBWW"}));
    EXPECT_EQ(ditherTile(ramp, 1, 50), (Tile{"BBBWBWBW", "BBWBWWWW", "BBBBBWBW", "BBWBWBWW", "BBBWBWBW",
                                             "WBWBWWWW", "BBBWBWBW", "BBWBWBWW"}));
    EXPECT_EQ(ditherTile(ramp, 2, 50), (Tile{"BBBWBWBW", "BBWBWBWW", "BBBBBWBW", "BBWBWWWW", "BBBWBWBW",
                                             "BBWBWBWW", "BBBWBWBW", "WBWBWWWW"}));
    // Gray 128 at High (c = 2): white exactly in the cells holding 0 and 1.
    // The phase starts at the bottom row of the file: of two rows, the
    // bottom one holds cells 0 and 2, the top one 3 and 1.
    TestImage gray = indexed(6, 2, grayTable(), [](int, int) { return 128u; });
    EXPECT_EQ(ditherTile(gray, 0, 50), (Tile{"BWBWBW", "WBWBWB"}));
    // Pure white leaves one cell in 4, 16 and 64 black: the largest one.
    TestImage white = indexed(8, 8, grayTable(), [](int, int) { return 255u; });
    for (uint8_t density : {0, 1, 2}) {
        Tile tile = ditherTile(white, density, 50);
        int black = 0;
        for (const std::string& row : tile)
            black += int(std::count(row.begin(), row.end(), 'B'));
        EXPECT_EQ(black, density == 0 ? 16 : density == 1 ? 4 : 1) << int(density);
    }
    // A density outside 0..2 from a damaged record sets no pixel.
    EXPECT_EQ(ditherTile(white, 7, 50), Tile(8, "BBBBBBBB"));
    // Brightness 99 (D = 128) makes every luminance of 512 and more white
    // at High; 24-bit sources ignore the brightness.
    TestImage dim = indexed(4, 2, grayTable(), [](int, int) { return 6u; });
    EXPECT_EQ(ditherTile(dim, 0, 99), (Tile{"WWWW", "WWWW"}));
    TestImage dim24 = dim;
    dim24.bits = 24, dim24.index = [](int, int) { return 0x060606u; };
    EXPECT_EQ(ditherTile(dim24, 0, 99), (Tile{"BBBB", "BBBB"}));
    EXPECT_EQ(ditherTile(dim24, 0, 50), ditherTile(dim24, 0, 1));
}

TEST(Dither, NibbleOrderAndOneBitSources)
{
    // 4 bits: the first pixel is the high nibble (white), the second black.
    TestImage four = indexed(
        2, 1, {0x000000, 0xFFFFFF}, [](int x, int) { return uint32_t(x == 0); }, 4);
    EXPECT_EQ(ditherTile(four, 0, 50), std::vector<std::string>{"WB"});
    // A 1-bit source is dithered through its table, whichever order it has.
    // Every pixel is index 1: white through a black-then-white table, so
    // white in every cell but the one holding 3; black through the other.
    auto ones = [](int, int) { return 1u; };
    TestImage blackWhite = indexed(4, 2, {0x000000, 0xFFFFFF}, ones, 1);
    TestImage whiteBlack = indexed(4, 2, {0xFFFFFF, 0x000000}, ones, 1);
    EXPECT_EQ(ditherTile(blackWhite, 0, 50), (std::vector<std::string>{"BWBW", "WWWW"}));
    EXPECT_EQ(ditherTile(whiteBlack, 0, 50), (std::vector<std::string>{"BBBB", "BBBB"}));
}

// ---- the commands, Cancel and damaged sources -----------------------------------

TEST_F(ImageOps, SeparationAndDitherOpenANewUntitledOneBitDocument)
{
    DocWindow* doc = openImage(pattern(40, 30, 8));
    ASSERT_NE(doc, nullptr);
    std::string sourceFile = interchangeOf(doc->image()->handle());
    std::vector<uint8_t> before = readBytes(sourceFile);
    std::vector<std::string> titles;
    Progress p;
    p.textChanged = [&](uint16_t item) {
        if (item == kProgressTitle)
            titles.push_back(progressText(p, item));
    };
    Settings s;
    ASSERT_EQ(separateToMono(doc->image()->handle(), s, &p), Status::Ok);
    ASSERT_EQ(ditherImage(doc->image()->handle(), s, &p), Status::Ok);
    EXPECT_EQ(titles, (std::vector<std::string>{"Separating...", "Dithering..."}));
    EXPECT_EQ(progressText(p, kProgressDetail), "");
    ASSERT_EQ(frame_->documents().size(), 3u);
    for (int i : {1, 2}) {
        DocWindow* result = frame_->documents()[size_t(i)];
        EXPECT_EQ(result->windowTitle(), "Untitled");
        uint8_t info[40];
        ASSERT_EQ(getImageHeader(result->image()->handle(), info), Status::Ok);
        EXPECT_EQ(info[14], 1);
        std::string file;
        ASSERT_EQ(getImageFileName(result->image()->handle(), file), Status::Ok);
        EXPECT_EQ(file.substr(file.rfind('/') + 1, 2), "RA");
        // The result is what the file conversion makes of the source.
        std::string again = dir_ + "/again.bmp";
        Status (*convert)(const char*, const char*, const Settings&, Progress*) =
            i == 1 ? separateFile : ditherFile;
        ASSERT_EQ(convert(sourceFile.c_str(), again.c_str(), s, nullptr), Status::Ok);
        EXPECT_EQ(readBytes(file), readBytes(again));
    }
    EXPECT_EQ(readBytes(sourceFile), before);
}

TEST_F(ImageOps, CancelAtRowKLeavesNothingBehind)
{
    DocWindow* doc = openImage(pattern(64, 50, 24));
    ASSERT_NE(doc, nullptr);
    std::string sourceFile = interchangeOf(doc->image()->handle());
    std::vector<uint8_t> before = readBytes(sourceFile);
    std::vector<std::string> temps = tempFiles();
    for (auto* command : {separateToMono, ditherImage}) {
        for (uint32_t k : {0u, 1u, 17u, 49u}) {
            uint32_t asked = 0;
            Progress p;
            p.keepGoing = [&] { return asked++ < k; };
            EXPECT_EQ(command(doc->image()->handle(), Settings(), &p), Status(997)) << k;
            EXPECT_EQ(asked, k + 1);
            EXPECT_EQ(tempFiles(), temps) << k;
            EXPECT_EQ(frame_->documents().size(), 1u);
        }
    }
    EXPECT_EQ(readBytes(sourceFile), before);
}

TEST_F(ImageOps, DamagedSourcesEndWithTheirStatusAndNoFile)
{
    DocWindow* doc = openImage(pattern(500, 600, 8)); // 300,000 bytes: more than one read batch
    ASSERT_NE(doc, nullptr);
    Hwnd image = doc->image()->handle();
    std::string sourceFile = interchangeOf(image);
    std::vector<uint8_t> good = readBytes(sourceFile);
    std::vector<std::string> temps = tempFiles();

    // The file shrinks under the running conversion: a short read is 8.
    for (auto* command : {separateToMono, ditherImage}) {
        writeBytes(sourceFile, good);
        Progress p;
        uint32_t rows = 0;
        p.keepGoing = [&] {
            if (rows++ == 10) {
                EXPECT_EQ(truncate(sourceFile.c_str(), 1000), 0);
            }
            return true;
        };
        EXPECT_EQ(command(image, Settings(), &p), Status(8));
        EXPECT_EQ(tempFiles(), temps);
    }
    // Headers the reader refuses before any row is read.
    struct Damage {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> apply;
        uint16_t status;
    } const damages[] = {
        {"a huge height over short data", [](std::vector<uint8_t>& b) { put32(b, 22, 30000); }, 300},
        {"a height beyond the limits", [](std::vector<uint8_t>& b) { put32(b, 22, 40000); }, 353},
        {"16 bits per pixel", [](std::vector<uint8_t>& b) { put16(b, 28, 16); }, 300},
        {"32 bits per pixel", [](std::vector<uint8_t>& b) { put16(b, 28, 32); }, 300},
        {"no \"BM\"", [](std::vector<uint8_t>& b) { b[0] = 'X'; }, 350},
        {"cut inside the colour table", [](std::vector<uint8_t>& b) { b.resize(300); }, 8},
    };
    for (const Damage& d : damages) {
        std::vector<uint8_t> bytes = good;
        d.apply(bytes);
        writeBytes(sourceFile, bytes);
        for (auto* command : {separateToMono, ditherImage})
            EXPECT_EQ(command(image, Settings(), nullptr), Status(d.status)) << d.name;
        EXPECT_EQ(tempFiles(), temps) << d.name;
    }
    // A missing source cannot be opened: 10.
    writeBytes(sourceFile, good);
    std::string moved = sourceFile + ".away";
    ASSERT_EQ(rename(sourceFile.c_str(), moved.c_str()), 0);
    EXPECT_EQ(separateToMono(image, Settings(), nullptr), Status(10));
    ASSERT_EQ(rename(moved.c_str(), sourceFile.c_str()), 0);
    EXPECT_EQ(tempFiles(), temps);
    EXPECT_EQ(frame_->documents().size(), 1u);
}

TEST_F(ImageOps, AResultWithoutAWindowIs999AndItsFileGoes)
{
    DocWindow* doc = openImage(pattern(20, 10, 8));
    ASSERT_NE(doc, nullptr);
    std::vector<std::string> temps = tempFiles();
    setOpenDocumentHook([](const char*) -> Hwnd { return 0; });
    EXPECT_EQ(separateToMono(doc->image()->handle(), Settings(), nullptr), Status(999));
    EXPECT_EQ(ditherImage(doc->image()->handle(), Settings(), nullptr), Status(999));
    EXPECT_EQ(tempFiles(), temps);
}

// ---- grayscale and invert ---------------------------------------------------------

std::vector<uint8_t> tableOf(Hwnd image, uint16_t slot)
{
    uint8_t table[1024] = {};
    uint32_t count = 0;
    EXPECT_EQ(getColourTable(image, table, nullptr, &count, slot), Status::Ok);
    return std::vector<uint8_t>(table, table + count * 4);
}

std::vector<Hwnd> tablesChanged;

TEST_F(ImageOps, GrayscaleAndInvertOfColourTables)
{
    setColourTableChangedHook([](Hwnd h) { tablesChanged.push_back(h); });
    tablesChanged.clear();
    DocWindow* doc = openImage(
        indexed(4, 4, {0xFF0000, 0x000000, 0xFFFFFF, 0x123456}, [](int x, int) { return uint32_t(x); }));
    ASSERT_NE(doc, nullptr);
    Hwnd image = doc->image()->handle();
    std::vector<uint8_t> loaded = tableOf(image, 1);
    ASSERT_EQ(convertToGrayscale(image), Status::Ok);
    std::vector<uint8_t> gray = tableOf(image, 2);
    uint8_t g3 = uint8_t((30 * 0x12 + 59 * 0x34 + 11 * 0x56) / 100);
    EXPECT_EQ(std::vector<uint8_t>(gray.begin(), gray.begin() + 16),
              (std::vector<uint8_t>{76, 76, 76, 0, 0, 0, 0, 0, 255, 255, 255, 0, g3, g3, g3, 0}));
    EXPECT_EQ(tableOf(image, 1), loaded);
    uint16_t flag = 0;
    ASSERT_EQ(getColourTableChanged(image, flag), Status::Ok);
    EXPECT_EQ(flag, 1);
    EXPECT_TRUE(documentChanged(doc->handle()));
    // Invert works on the working table once the flag is set.
    ASSERT_EQ(invertImage(image), Status::Ok);
    std::vector<uint8_t> inverted = tableOf(image, 2);
    for (size_t i = 0; i < gray.size(); ++i)
        EXPECT_EQ(inverted[i], i % 4 == 3 ? gray[i] : uint8_t(~gray[i])) << i;
    // Grayscale starts from the loaded colours again.
    ASSERT_EQ(convertToGrayscale(image), Status::Ok);
    EXPECT_EQ(tableOf(image, 2), gray);
    EXPECT_EQ(tablesChanged, (std::vector<Hwnd>{image, image, image}));
    setColourTableChangedHook(nullptr);

    // Invert of a fresh document: from the loaded table; twice restores it.
    DocWindow* other = openImage(pattern(8, 8, 4));
    Hwnd second = other->image()->handle();
    std::vector<uint8_t> original = tableOf(second, 1);
    ASSERT_EQ(invertImage(second), Status::Ok);
    EXPECT_NE(tableOf(second, 2), original);
    ASSERT_EQ(invertImage(second), Status::Ok);
    EXPECT_EQ(tableOf(second, 2), original);
    // Black and white stay black and white.
    DocWindow* mono = openImage(pattern(8, 8, 1));
    ASSERT_EQ(convertToGrayscale(mono->image()->handle()), Status::Ok);
    EXPECT_EQ(tableOf(mono->image()->handle(), 2), (std::vector<uint8_t>{0, 0, 0, 0, 255, 255, 255, 0}));
}

// A 24-bit image of width 5 (rows of 15 bytes and 1 byte of padding) whose
// padding bytes hold a mark, taller than 32,766 bytes.
std::vector<uint8_t> markedTrueColour(int width, int height)
{
    TestImage t = pattern(width, height, 24);
    std::vector<uint8_t> bytes = interchangeBytes(t);
    size_t stride = ((size_t(width) * 3) + 3) & ~size_t(3);
    for (int r = 0; r < height; ++r)
        for (size_t i = size_t(width) * 3; i < stride; ++i)
            bytes[54 + size_t(r) * stride + i] = 0xA5;
    return bytes;
}

std::vector<uint8_t> changedPixels(std::vector<uint8_t> bytes, int width, PixelChange change)
{
    uint32_t offset = uint32_t(bytes[10] | bytes[11] << 8);
    size_t stride = ((size_t(width) * 3) + 3) & ~size_t(3);
    for (size_t row = offset; row + stride <= bytes.size(); row += stride)
        for (size_t x = 0; x < size_t(width); ++x) {
            uint8_t* p = &bytes[row + 3 * x];
            if (change == PixelChange::Gray)
                p[0] = p[1] = p[2] = uint8_t((30 * p[2] + 59 * p[1] + 11 * p[0]) / 100);
            else
                p[0] = uint8_t(~p[0]), p[1] = uint8_t(~p[1]), p[2] = uint8_t(~p[2]);
        }
    return bytes;
}

TEST(TrueColourFiles, ChunksOfWholeRowsLeaveThePaddingAlone)
{
    support::TempDir dir;
    std::vector<uint8_t> source = markedTrueColour(5, 2100); // 33,600 bytes of rows
    for (PixelChange change : {PixelChange::Gray, PixelChange::Invert}) {
        std::vector<uint8_t> expected = changedPixels(source, 5, change);
        for (size_t chunk : {size_t(1), size_t(40), size_t(32766), size_t(1) << 20}) {
            writeBytes(dir.file("t.bmp"), source);
            ASSERT_EQ(changePixelsInFile(dir.file("t.bmp").c_str(), change, chunk), Status::Ok) << chunk;
            EXPECT_EQ(readBytes(dir.file("t.bmp")), expected) << chunk;
        }
    }
    // A gray of every pixel is gray; padding kept its mark.
    std::vector<uint8_t> gray = changedPixels(source, 5, PixelChange::Gray);
    EXPECT_EQ(gray[54 + 15], 0xA5);
    EXPECT_EQ(gray[54], gray[55]);
    // Damage: nothing changes, no file is left beside it.
    std::vector<uint8_t> shortFile(source.begin(), source.end() - 100);
    writeBytes(dir.file("t.bmp"), shortFile);
    EXPECT_EQ(changePixelsInFile(dir.file("t.bmp").c_str(), PixelChange::Gray), Status(16));
    EXPECT_EQ(readBytes(dir.file("t.bmp")), shortFile);
    std::vector<uint8_t> eight = interchangeBytes(pattern(5, 5, 8));
    writeBytes(dir.file("t.bmp"), eight);
    EXPECT_EQ(changePixelsInFile(dir.file("t.bmp").c_str(), PixelChange::Invert), Status(300));
    EXPECT_EQ(changePixelsInFile(dir.file("missing.bmp").c_str(), PixelChange::Invert), Status(18));
    std::string listing;
    support::run("ls " + support::shellQuote(dir.path()), &listing);
    EXPECT_EQ(listing, "t.bmp\n");
}

std::vector<uint8_t> blockBytes(Hwnd image)
{
    ObjVar object;
    EXPECT_EQ(findImageObject(&object, image), Status::Ok);
    std::vector<uint8_t> all;
    PlatHandle h = 0;
    uint32_t count = 0;
    for (uint16_t n = 1; getPixelBlock(&object, &h, n, &count) == Status::Ok; ++n) {
        auto* p = static_cast<const uint8_t*>(PlatGlobalLock(h));
        EXPECT_NE(p, nullptr);
        if (p == nullptr)
            break;
        all.insert(all.end(), p, p + count);
        PlatGlobalUnlock(h);
    }
    return all;
}

TEST_F(ImageOps, TrueColourGrayscaleAndInvertReachTheFileAndTheBlocks)
{
    std::string path = dir_ + "/true.bmp";
    std::vector<uint8_t> source = markedTrueColour(5, 2100);
    writeBytes(path, source);
    DocWindow* doc = frame_->openDocumentWindow(QString::fromStdString(path));
    ASSERT_NE(doc, nullptr);
    Hwnd image = doc->image()->handle();
    std::string file = interchangeOf(image);
    EXPECT_EQ(blockBytes(image), std::vector<uint8_t>(source.begin() + 54, source.end())); // blocks resident
    EXPECT_EQ(getWindowWord(doc->handle(), kWordPixelsChanged), 0);

    ASSERT_EQ(invertImage(image), Status::Ok);
    std::vector<uint8_t> inverted = changedPixels(source, 5, PixelChange::Invert);
    EXPECT_EQ(readBytes(file), inverted);
    EXPECT_EQ(blockBytes(image), std::vector<uint8_t>(inverted.begin() + 54, inverted.end()));
    ASSERT_EQ(discardPixelBlocks(image), Status::Ok); // a forced discard reads the file again
    EXPECT_EQ(blockBytes(image), std::vector<uint8_t>(inverted.begin() + 54, inverted.end()));
    EXPECT_EQ(getWindowWord(doc->handle(), kWordPixelsChanged), 1);
    EXPECT_TRUE(documentChanged(doc->handle()));

    ASSERT_EQ(convertToGrayscale(image), Status::Ok);
    std::vector<uint8_t> gray = changedPixels(inverted, 5, PixelChange::Gray);
    EXPECT_EQ(readBytes(file), gray);
    EXPECT_EQ(blockBytes(image), std::vector<uint8_t>(gray.begin() + 54, gray.end()));

    // A failed 24-bit invert reports its status and changes nothing.
    std::string moved = file + ".away";
    ASSERT_EQ(rename(file.c_str(), moved.c_str()), 0);
    EXPECT_EQ(invertImage(image), Status(18));
    EXPECT_EQ(convertToGrayscale(image), Status(18));
    ASSERT_EQ(rename(moved.c_str(), file.c_str()), 0);
    EXPECT_EQ(readBytes(file), gray);
}

TEST_F(ImageOps, TrueColourWithAColourTableChangesItsPixelsNotItsTable)
{
    // 24 bits with two colours used: the pixels start at 62, not 54.
    std::vector<uint8_t> plain = markedTrueColour(5, 4);
    std::vector<uint8_t> bytes(plain.begin(), plain.begin() + 54);
    const uint8_t table[8] = {1, 2, 3, 0, 4, 5, 6, 0};
    bytes.insert(bytes.end(), table, table + 8);
    bytes.insert(bytes.end(), plain.begin() + 54, plain.end());
    put32(bytes, 2, uint32_t(bytes.size()));
    put32(bytes, 10, 62);
    put32(bytes, 46, 2);
    std::string path = dir_ + "/used.bmp";
    writeBytes(path, bytes);
    DocWindow* doc = frame_->openDocumentWindow(QString::fromStdString(path));
    ASSERT_NE(doc, nullptr);
    Hwnd image = doc->image()->handle();
    ASSERT_EQ(convertToGrayscale(image), Status::Ok);
    std::string file = interchangeOf(image);
    EXPECT_EQ(readBytes(file), changedPixels(bytes, 5, PixelChange::Gray));
    uint16_t flag = 0;
    ASSERT_EQ(getColourTableChanged(image, flag), Status::Ok);
    EXPECT_EQ(flag, 0); // no working table was made
}

// ---- the dialogs --------------------------------------------------------------------

TEST(Dialogs, FieldsParseAsTheyAlwaysHave)
{
    struct Case {
        const char* text;
        long value;
    } const cases[] = {{"150", 150},
                       {"-5", -5},
                       {"abc", 0},
                       {" 42x", 42},
                       {"", 0},
                       {"+7", 7},
                       {"   -", 0},
                       {"00000000000000000000123", 0},
                       {"99999999999999999999", 1000000000}};
    for (const Case& c : cases)
        EXPECT_EQ(parseFieldNumber(c.text), c.value) << '"' << c.text << '"';

    Settings s;
    SeparationDialog d;
    initSeparationDialog(d, s);
    EXPECT_EQ(d.fields[0], "50");
    EXPECT_TRUE(d.isChecked(303));
    separationClick(d, 300); // Red on
    EXPECT_TRUE(d.isChecked(300) && d.isChecked(303));
    separationClick(d, 303); // Black off
    EXPECT_FALSE(d.isChecked(303));
    EXPECT_TRUE(d.isChecked(300));
    separationClick(d, 303); // Black on: Black alone
    EXPECT_FALSE(d.isChecked(300));
    separationClick(d, 302);
    separationClick(d, 301);
    separationClick(d, 301);
    d.field(310) = "150", d.field(311) = "-5", d.field(312) = "abc", d.field(313) = " 42x";
    separationOk(d, s);
    EXPECT_EQ(s.monoChannels, 1 | 8);
    EXPECT_EQ(s.monoBlackPercent, 100);
    EXPECT_EQ(s.monoRedPercent, 0);
    EXPECT_EQ(s.monoGreenPercent, 0);
    EXPECT_EQ(s.monoBluePercent, 42);

    DitherDialog dd;
    initDitherDialog(dd, s);
    EXPECT_EQ(dd.brightness, "0");
    EXPECT_TRUE(dd.isChecked(201));
    ditherClick(dd, 203);
    EXPECT_TRUE(dd.isChecked(203) && !dd.isChecked(201));
    for (auto [text, stored] : std::vector<std::pair<const char*, int>>{
             {"0", 1}, {"abc", 1}, {"250", 99}, {"-3", 1}, {" 50%", 50}, {"99", 99}}) {
        dd.brightness = text;
        ditherOk(dd, s);
        EXPECT_EQ(s.ditherBrightness, stored) << text;
        EXPECT_EQ(s.ditherDensity, 2);
    }
}

TEST(Dialogs, DamagedDitherSettingsAreRepairedOnLoad)
{
    Settings s;
    s.ditherDensity = 3, s.ditherBrightness = 100;
    validateSettings(s, {});
    EXPECT_EQ(s.ditherDensity, 0);
    EXPECT_EQ(s.ditherBrightness, 0);
    s.ditherDensity = 2, s.ditherBrightness = 99;
    EXPECT_EQ(validateSettings(s, {}), 0);
}

TEST_F(ImageOps, TheDialogViewsKeepTheirIdsAndStoreOnlyOnOk)
{
    app().settings.monoChannels = 2; // Red
    {
        SeparationDialogView view(frame_);
        view.show();
        EXPECT_EQ(view.windowTitle(), "COLOR SEPARATION");
        for (int id : {1, 2, 300, 301, 302, 303, 310, 311, 312, 313, 320})
            ASSERT_NE(view.findChild<QWidget*>(QStringLiteral("id%1").arg(id)), nullptr) << id;
        auto* red = view.findChild<QCheckBox*>("id300");
        auto* black = view.findChild<QCheckBox*>("id303");
        EXPECT_TRUE(red->isChecked());
        EXPECT_FALSE(black->isChecked());
        QTest::mouseClick(black, Qt::LeftButton);
        EXPECT_TRUE(black->isChecked());
        EXPECT_FALSE(red->isChecked()); // shown as it will be stored
        auto* field = view.findChild<QLineEdit*>("id311");
        field->selectAll();
        QTest::keyClicks(field, "77");
        QTest::mouseClick(view.findChild<QPushButton*>("id320"), Qt::LeftButton);
        ASSERT_NE(helpWindow(), nullptr);
        EXPECT_EQ(helpWindow()->source().fragment(), "topic-219");
        view.reject();
        EXPECT_EQ(app().settings.monoChannels, 2); // Cancel: unchanged
    }
    {
        SeparationDialogView view(frame_);
        view.show();
        QTest::mouseClick(view.findChild<QCheckBox*>("id303"), Qt::LeftButton);
        auto* field = view.findChild<QLineEdit*>("id311");
        field->selectAll();
        QTest::keyClicks(field, "77");
        QTest::mouseClick(view.findChild<QPushButton*>("id1"), Qt::LeftButton);
        EXPECT_EQ(view.result(), QDialog::Accepted);
        EXPECT_EQ(app().settings.monoChannels, 1);
        EXPECT_EQ(app().settings.monoRedPercent, 77);
    }
    {
        DitherDialogView view(frame_);
        view.show();
        EXPECT_EQ(view.windowTitle(), "Dither Option");
        for (int id : {1, 2, 201, 202, 203, 204, 210})
            ASSERT_NE(view.findChild<QWidget*>(QStringLiteral("id%1").arg(id)), nullptr) << id;
        EXPECT_TRUE(view.findChild<QRadioButton*>("id201")->isChecked());
        view.findChild<QRadioButton*>("id202")->click();
        EXPECT_FALSE(view.findChild<QRadioButton*>("id201")->isChecked());
        auto* field = view.findChild<QLineEdit*>("id204");
        EXPECT_EQ(field->text(), "0");
        field->selectAll();
        QTest::keyClicks(field, "250");
        QTest::mouseClick(view.findChild<QPushButton*>("id210"), Qt::LeftButton);
        EXPECT_EQ(helpWindow()->source().fragment(), "topic-220");
        closeHelp();
        QTest::mouseClick(view.findChild<QPushButton*>("id1"), Qt::LeftButton);
        EXPECT_EQ(app().settings.ditherDensity, 1);
        EXPECT_EQ(app().settings.ditherBrightness, 99);
    }
}

// Presses a button of the next modal dialog; for OK on CNVMONO or DITHER,
// then presses Cancel in the progress box as soon as it shows.
void pressInNextDialog(const char* button, bool cancelProgress)
{
    modalDialogHook() = [button, cancelProgress](QDialog& dialog) {
        modalDialogHook() = nullptr;
        if (cancelProgress) {
            auto* timer = new QTimer(qApp);
            QObject::connect(timer, &QTimer::timeout, timer, [timer] {
                if (QDialog* box = progressBoxWindow()) {
                    QTest::mouseClick(box->findChild<QWidget*>("id2"), Qt::LeftButton);
                    timer->deleteLater();
                }
            });
            timer->start(0);
        }
        QTest::mouseClick(dialog.findChild<QWidget*>(button), Qt::LeftButton);
    };
}

TEST_F(ImageOps, TheCommandsThroughTheFrame)
{
    // Enabling: all four for 8 bits; a 1-bit image keeps only Invert.
    openImage(pattern(30, 20, 1));
    frame_->runUpdateMenus();
    for (uint16_t c : {kCmdSeparation, kCmdDither, kCmdGrayscale})
        EXPECT_FALSE(frame_->action(c)->isEnabled()) << c;
    EXPECT_TRUE(frame_->action(kCmdInvert)->isEnabled());
    DocWindow* doc = openImage(pattern(300, 400, 8));
    frame_->runUpdateMenus();
    for (uint16_t c : {kCmdSeparation, kCmdDither, kCmdGrayscale, kCmdInvert})
        EXPECT_TRUE(frame_->action(c)->isEnabled()) << c;
    std::vector<std::string> temps = tempFiles();

    // The dialog's Cancel ends the command: nothing opens, nothing is left.
    for (uint16_t c : {kCmdSeparation, kCmdDither}) {
        pressInNextDialog("id2", false);
        frame_->dispatchCommand(c);
        EXPECT_EQ(frame_->documents().size(), 2u);
        EXPECT_EQ(tempFiles(), temps);
    }
    // Cancel in the progress box halfway.
    for (uint16_t c : {kCmdSeparation, kCmdDither}) {
        pressInNextDialog("id1", true);
        frame_->dispatchCommand(c);
        settle();
        EXPECT_EQ(frame_->documents().size(), 2u) << c;
        EXPECT_EQ(tempFiles(), temps) << c;
        EXPECT_FALSE(applicationBusy());
    }
    // OK: a new untitled document, and the keys reach the commands.
    pressInNextDialog("id1", false);
    pressKey(Qt::Key_D);
    settle();
    ASSERT_EQ(frame_->documents().size(), 3u);
    EXPECT_EQ(frame_->activeDocument()->windowTitle(), "Untitled");
    frame_->mdiArea()->setActiveSubWindow(doc);
    settle();
    ASSERT_EQ(frame_->activeDocument(), doc);
    pressKey(Qt::Key_G);
    settle();
    uint16_t flag = 0;
    ASSERT_EQ(getColourTableChanged(doc->image()->handle(), flag), Status::Ok);
    EXPECT_EQ(flag, 1);
    pressKey(Qt::Key_I);
    settle();
    std::vector<uint8_t> table = tableOf(doc->image()->handle(), 2);
    EXPECT_EQ(table[0], uint8_t(~0)); // entry 0 black: gray 0, inverted
}

// ---- peers ----------------------------------------------------------------------------

// The gray of the Part's weights with truncation, (30R + 59G + 11B) div 100,
// as an ImageMagick -fx expression over 8-bit components.
const char* const kGrayFx = "floor((30*round(r*255)+59*round(g*255)+11*round(b*255))/100)/255";

TEST_F(ImageOps, GrayscaleAndInvertAgreeWithImageMagick)
{
    if (!support::haveTool("convert"))
        GTEST_SKIP() << "ImageMagick is not installed";
    for (int bits : {8, 24}) {
        for (bool invert : {false, true}) {
            TestImage t = pattern(37, 23, bits);
            if (bits == 8)
                for (uint32_t i = 0; i < 256; ++i)
                    t.palette[i] = (i * 0x9E3779B1u) >> 8 & 0xFFFFFF;
            std::string source = dir_ + "/peer" + std::to_string(counter_++) + ".bmp";
            writeBytes(source, interchangeBytes(t));
            DocWindow* doc = frame_->openDocumentWindow(QString::fromStdString(source));
            ASSERT_NE(doc, nullptr);
            Hwnd image = doc->image()->handle();
            ASSERT_EQ(invert ? invertImage(image) : convertToGrayscale(image), Status::Ok);
            // What Save writes: the working table goes into the file.
            ASSERT_EQ(commitColourTable(image), Status::Ok);
            std::string file;
            ASSERT_EQ(getImageFileName(image, file), Status::Ok);
            support::Image ours, theirs;
            ASSERT_EQ(support::decodeInterchange(file, ours), Status::Ok);
            std::string op = invert ? std::string("-negate") : std::string("-fx '") + kGrayFx + "'";
            ASSERT_TRUE(support::decodeWithCommand(
                "convert " + support::shellQuote(source) + " " + op + " -depth 8 ppm:-", theirs));
            EXPECT_EQ(support::compareRgb(ours, theirs), "")
                << bits << " bits, " << (invert ? "-negate" : "-fx");
            doc->closeAgreed();
            settle();
        }
    }
}

} // namespace
