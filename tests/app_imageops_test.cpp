// Long operations of the application under Qt's offscreen platform: the
// progress record and its percentage text, the progress box, the busy flag,
// the opening and colour-table hooks of the core.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QLabel>
#include <QMdiArea>
#include <QTest>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "rasto/core/app.h"
#include "rasto/core/document.h"
#include "rasto/core/progress.h"
#include "rasto/qt/docwindow.h"
#include "rasto/qt/frame.h"
#include "rasto/qt/imagewidget.h"
#include "rasto/qt/port.h"
#include "rasto/qt/progressbox.h"
#include "support/app_images.h"
#include "support/app_testing.h"

using namespace rasto;
using namespace appimages;

namespace {

QApplication& application()
{
    return apptesting::testApplication("app_imageops_test");
}

void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

bool exists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

void settle()
{
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
}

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
        frame_ = new FrameWindow();
        frame_->initFrameResources();
        frame_->show();
        settle();
    }
    void TearDown() override
    {
        progressBoxClose();
        frame_->shutdown();
        delete frame_;
        settle();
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
    QMetaObject::invokeMethod(cancel, [cancel] { QTest::mouseClick(cancel, Qt::LeftButton); }, Qt::QueuedConnection);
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

} // namespace
