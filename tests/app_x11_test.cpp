// The application on a real X server (a private Xvfb, no window manager,
// Qt's xcb platform): the hot key captures through the library, area
// capture from the menu command driven by xdotool with the frame hidden,
// and the CLIPBOARD selection read and written by xclip.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QMdiArea>
#include <QProcess>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "rasto/core/app.h"
#include "rasto/core/document.h"
#include "rasto/core/progress.h"
#include "rasto/qt/docwindow.h"
#include "rasto/qt/frame.h"
#include "rasto/qt/imagewidget.h"
#include "rasto/qt/port.h"
#include "support/app_images.h"
#include "support/app_testing.h"
#include "support/support.h"
#include "support/xclient.h"
#include "support/xvfb.h"

using namespace rasto;

namespace {

// The same colour that SetUp paints on the root window with xsetroot. Pixel checks compare against
// it, so the two must change together.
constexpr uint32_t kRoot = 0x204060;

// One server and one QApplication (on it) for the process.
QApplication* x11Application()
{
    // Neither object is deleted, so both outlast every test. With a tool missing, server stays
    // null and the next call looks again; once a server has failed to start, it is not null and
    // later calls return the null application without another try.
    static support::Xvfb* server = nullptr;
    static QApplication* application = nullptr;
    if (server == nullptr) {
        if (!support::haveTool("Xvfb") || !support::haveTool("xdotool") || !support::haveTool("xclip")) {
            return nullptr;
        }
        server = new support::Xvfb(640, 480, 24);
        if (!server->ok()) {
            return nullptr;
        }
        std::string base = apptesting::makeTempDir("app_x11_test");
        // The environment is set before QApplication is constructed, because Qt chooses its
        // platform plugin in that constructor.
        setenv("TMPDIR", base.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (base + "/config").c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        // QApplication keeps a reference to argc and uses argv for its whole life, so they are
        // static rather than locals.
        static int argc = 1;
        static char name[] = "app_x11_test";
        static char* argv[] = {name, nullptr};
        application = new QApplication(argc, argv);
    }
    return application;
}

// Runs a command while Qt's events are processed (the clipboard owner and
// the pointer grab are ours); at most `ms` milliseconds.
int runPumping(const QString& command, QByteArray* output = nullptr, int ms = 5000)
{
    // The command goes through sh -c, so callers can use quoting and redirection. The result is
    // the exit code, or -1 when the time runs out, in which case output is left untouched.
    QProcess p;
    p.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
    p.waitForStarted(2000);
    QElapsedTimer t;
    t.start();
    while (p.state() != QProcess::NotRunning && t.elapsed() < ms) {
        // processEvents does not wait for new events, so the short waitForFinished both paces the
        // loop and notices the end of the child. A single long wait would leave xclip without an
        // answer from the clipboard that this process owns.
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        p.waitForFinished(5);
    }
    if (p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished(1000);
        return -1;
    }
    if (output != nullptr) {
        *output = p.readAllStandardOutput();
    }
    return p.exitCode();
}

void pump(int ms)
{
    // Runs for the full time with no early exit, which also makes it usable for showing that
    // nothing more happens.
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

class AppX11 : public ::testing::Test {
  protected:
    void SetUp() override
    {
        if (x11Application() == nullptr) {
            GTEST_SKIP() << "Xvfb, xdotool or xclip missing";
        }
        // Each test starts from a root of known colour.
        ASSERT_EQ(support::run("xsetroot -solid '#204060'"), 0);
        dir_ = apptesting::makeTempDir("appx11");
        // Message boxes are recorded and answered at once, so that no modal dialog stalls a test.
        // The hooks capture this fixture, and every SetUp that gets this far replaces them with
        // its own.
        uiPort().messageBox = [this](QWidget*, const QString&, const QString& text, Buttons, Icon) {
            messages_.push_back(text);
            return Answer::Ok;
        };
        uiPort().beep = [this] { ++beeps_; };
        // Settings from the previous test are dropped before the object manager starts on the new
        // state.
        app() = AppState();
        ASSERT_FALSE(startObjectManager(app(), dir_ + "/kestrin.res").failed);
    }
    void startFrame()
    {
        // Kept apart from SetUp because tests change app().settings first: the hot key messages
        // are already expected when this returns.
        frame_ = std::make_unique<FrameWindow>();
        frame_->initFrameResources();
        frame_->setGeometry(100, 100, 400, 300);
        frame_->show();
        // Gives the server time to map and paint the window before xdotool or a capture depends on
        // it.
        pump(300);
    }
    void TearDown() override
    {
        // Null when the test was skipped or stopped before startFrame.
        if (frame_) {
            frame_->close();
            frame_->shutdown();
            frame_.reset();
            pump(50);
        }
        support::run("rm -rf " + support::shellQuote(dir_));
    }
    // The pixels of a document's interchange file.
    support::Image pixelsOf(DocWindow* doc)
    {
        std::string file;
        // EXPECT rather than ASSERT, as ASSERT cannot be used in a function that returns a value.
        // After a failure the callers' size checks stop the test.
        EXPECT_EQ(getImageFileName(doc->image()->handle(), file), Status::Ok);
        support::Image image;
        EXPECT_EQ(support::decodeInterchange(file, image), Status::Ok);
        return image;
    }
    bool waitForDocuments(size_t n, int ms)
    {
        QElapsedTimer t;
        t.start();
        // Returns as soon as n documents exist, so it cannot show that no further one follows;
        // tests that need an exact count compare it themselves.
        while (frame_->documents().size() < n && t.elapsed() < ms) {
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return frame_->documents().size() >= n;
    }

    std::string dir_;
    std::unique_ptr<FrameWindow> frame_;
    std::vector<QString> messages_;
    int beeps_ = 0;
};

TEST_F(AppX11, HotKeyCapturesTheScreenOnce)
{
    app().settings.hotKeyEnabled = 1;
    app().settings.hotKeyIndex = 8; // F9
    startFrame();
    ASSERT_EQ(messages_, std::vector<QString>{"F9 Capture Screen!"});
    ASSERT_TRUE(support::xdotool("key F9"));
    ASSERT_TRUE(waitForDocuments(1, 5000));
    // Leaves time for an unwanted second capture to turn up before the documents are counted.
    pump(300);
    EXPECT_EQ(frame_->documents().size(), 1u) << "one release, one capture";
    support::Image shot = pixelsOf(frame_->documents().front());
    ASSERT_EQ(shot.width, 640u);
    ASSERT_EQ(shot.height, 480u);
    EXPECT_EQ(support::pixel(shot, 10, 10), kRoot);
    EXPECT_EQ(support::pixel(shot, 639, 479), kRoot);
    // The frame covers x 100 to 499 and y 100 to 399, so this point lies inside it and shows that
    // the frame is part of the shot.
    EXPECT_NE(support::pixel(shot, 300, 250), kRoot) << "the frame was not hidden";
}

TEST_F(AppX11, HotKeyWhileBusyIsRefusedAndUnderTheCursorTakesTheWindow)
{
    app().settings.hotKeyEnabled = 1;
    app().settings.hotKeyIndex = 8;
    app().settings.captureWindowUnderCursor = 1;
    app().settings.hideWhileCapturing = 1;
    startFrame();
    support::XClient helper;
    // Covers x 520 to 579 and y 20 to 64: clear of the frame, whose right edge is at 499, and
    // under the pointer at 540,40.
    helper.createWindow(520, 20, 60, 45, 0x11aa22);
    ASSERT_TRUE(support::xdotool("mousemove 540 40"));
    {
        // A long operation runs: the hot key only beeps.
        BusyGuard busy;
        ASSERT_TRUE(support::xdotool("key F9"));
        // The events must be handled while busy is still in scope; otherwise the key press would
        // be seen after the guard has gone and would capture.
        pump(500);
    }
    EXPECT_EQ(beeps_, 1);
    EXPECT_TRUE(frame_->documents().empty());
    ASSERT_TRUE(support::xdotool("key F9"));
    ASSERT_TRUE(waitForDocuments(1, 5000));
    EXPECT_TRUE(frame_->isVisible());
    support::Image window = pixelsOf(frame_->documents().front());
    ASSERT_EQ(window.width, 60u);
    ASSERT_EQ(window.height, 45u);
    // Opposite corners in the helper's colour show that the capture lines up with the window.
    EXPECT_EQ(support::pixel(window, 0, 0), 0x11aa22u);
    EXPECT_EQ(support::pixel(window, 59, 44), 0x11aa22u);
}

TEST_F(AppX11, AHeldKeyElsewhereMeansHotKeysDisabled)
{
    support::XClient other;
    ASSERT_TRUE(other.ok());
    // 0xffc6 is the X keysym of F9, the key that index 8 selects. X refuses a second client the
    // same key and modifier grab on a window, so the application's own grab must fail.
    xcb_grab_key(other.connection(), 0, other.root(), 0, other.keycodeOf(0xffc6), XCB_GRAB_MODE_ASYNC,
                 XCB_GRAB_MODE_ASYNC);
    // The grab has to reach the server before the frame asks for the same key.
    other.sync();
    app().settings.hotKeyEnabled = 1;
    app().settings.hotKeyIndex = 8;
    startFrame();
    EXPECT_EQ(messages_, std::vector<QString>{"Hot Keys disabled!"});
    EXPECT_EQ(app().settings.hotKeyEnabled, 1) << "the next start tries again";
}

TEST_F(AppX11, AreaCaptureHidesTheFrameAndShowsItAgain)
{
    app().settings.hideWhileCapturing = 1;
    startFrame();
    support::XClient helper;
    helper.createWindow(150, 150, 50, 40, 0xf0e0d0);
    // The helper was created later and lies on top; raising the frame covers it, so its pixels can
    // only appear if the frame is really hidden.
    frame_->raise();
    pump(200);
    // The area lies under the frame: with the frame hidden it shows the
    // helper window and the root only.
    frame_->dispatchCommand(3050);
    EXPECT_FALSE(frame_->isVisible());
    // The drag from 140,140 to 220,200 gives 80 by 60 pixels, the end point not included. Events
    // must be processed meanwhile, as the selection happens in this process.
    ASSERT_EQ(runPumping("xdotool mousemove 140 140 mousedown 1 mousemove 220 200 mouseup 1"), 0);
    ASSERT_TRUE(waitForDocuments(1, 5000));
    EXPECT_TRUE(frame_->isVisible());
    std::string state;
    // isVisible is only Qt's own view, so the server is asked as well.
    support::run("xwininfo -id " + std::to_string(frame_->winId()) + " | grep 'Map State'", &state);
    EXPECT_NE(state.find("IsViewable"), std::string::npos) << state;
    support::Image area = pixelsOf(frame_->documents().front());
    ASSERT_EQ(area.width, 80u);
    ASSERT_EQ(area.height, 60u);
    for (uint32_t y = 0; y < 60; ++y) {
        for (uint32_t x = 0; x < 80; ++x) {
            // The helper starts at 150,150, which is 10,10 in the area, and measures 50 by 40, so
            // it ends before x 60 and y 50.
            bool inHelper = x >= 10 && x < 60 && y >= 10 && y < 50;
            ASSERT_EQ(support::pixel(area, x, y), inHelper ? 0xf0e0d0u : kRoot) << x << "," << y;
        }
    }
    // A click without a drag captures nothing and the frame comes back.
    frame_->dispatchCommand(3050);
    EXPECT_FALSE(frame_->isVisible());
    ASSERT_EQ(runPumping("xdotool mousemove 160 160 click 1"), 0);
    pump(200);
    EXPECT_TRUE(frame_->isVisible());
    // Still the one document from the drag above.
    EXPECT_EQ(frame_->documents().size(), 1u);
}

TEST_F(AppX11, CopyReadsBackThroughXclip)
{
    startFrame();
    appimages::TestImage t = appimages::pattern(30, 20, 8);
    std::string path = dir_ + "/pattern.bmp";
    std::vector<uint8_t> bytes = appimages::interchangeBytes(t);
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // it is opened below.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    DocWindow* doc = frame_->openDocumentWindow(QString::fromStdString(path));
    ASSERT_NE(doc, nullptr);
    frame_->mdiArea()->setActiveSubWindow(doc);
    // PNG is offered only with 3, while the bitmap and palette targets appear with both values.
    for (uint8_t bits : {uint8_t(2), uint8_t(3)}) {
        app().settings.clipboardFormats = bits;
        frame_->dispatchCommand(2003);
        QByteArray targets;
        ASSERT_EQ(runPumping("xclip -selection clipboard -t TARGETS -o", &targets), 0);
        EXPECT_TRUE(targets.contains("image/bmp")) << targets.toStdString();
        EXPECT_TRUE(targets.contains("application/x-rasto-palette"));
        EXPECT_EQ(targets.contains("image/png"), bits == 3) << targets.toStdString();
    }
    std::string out = dir_ + "/copy.bmp";
    // Reads the copy made in the last pass of the loop.
    ASSERT_EQ(runPumping(QString::fromStdString("xclip -selection clipboard -t image/bmp -o > " + out)), 0);
    support::Image peer;
    // Decoded by ImageMagick, so the check does not rest on the project's own reader.
    ASSERT_TRUE(support::decodeWithImageMagick(out, peer));
    ASSERT_EQ(peer.width, 30u);
    ASSERT_EQ(peer.height, 20u);
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 30; ++x) {
            ASSERT_EQ(support::pixel(peer, uint32_t(x), uint32_t(y)), t.rgb(x, y) & 0xFFFFFF) << x << "," << y;
        }
    }
}

TEST_F(AppX11, LoadFromClipboardTakesAnotherProgramsPng)
{
    startFrame();
    std::string png = dir_ + "/in.png";
    ASSERT_EQ(support::run("convert -size 7x5 xc:'#a0b0c0' -fill '#102030' -draw 'point 3,2' " + png), 0);
    // With -quiet xclip stays in the foreground instead of forking, so killing this process really
    // ends the selection owner.
    QProcess owner;
    owner.start(QStringLiteral("xclip"), {QStringLiteral("-quiet"), QStringLiteral("-selection"),
                                          QStringLiteral("clipboard"), QStringLiteral("-t"), QStringLiteral("image/png"),
                                          QStringLiteral("-i"), QString::fromStdString(png)});
    ASSERT_TRUE(owner.waitForStarted(2000));
    pump(300);
    frame_->dispatchCommand(2006);
    // The result is kept until xclip has been stopped, so that a failed assertion does not leave
    // the test first.
    bool opened = waitForDocuments(1, 5000);
    owner.kill();
    owner.waitForFinished(1000);
    ASSERT_TRUE(opened);
    support::Image loaded = pixelsOf(frame_->documents().front()), peer;
    ASSERT_TRUE(support::decodeWithImageMagick(png, peer));
    EXPECT_EQ(support::compareRgb(loaded, peer), "");
    EXPECT_EQ(frame_->documents().front()->windowTitle(), "Untitled");
}

} // namespace
