// The application under Qt's offscreen platform: the frame driven by
// command numbers, keys and the mouse; menus, greying, help mode, close
// prompts, the window list, pixel-exact paints, scrolling and the tools.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QMdiArea>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QScrollBar>
#include <QTest>
#include <QTextBrowser>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "rasto/core/app.h"
#include "rasto/core/document.h"
#include "rasto/core/picker.h"
#include "rasto/core/printer.h"
#include "rasto/core/render.h"
#include "rasto/qt/colorctl.h"
#include "rasto/qt/docwindow.h"
#include "rasto/qt/frame.h"
#include "rasto/qt/help.h"
#include "rasto/qt/imagewidget.h"
#include "rasto/qt/port.h"
#include "support/app_images.h"
#include "support/app_frame.h"
#include "support/app_testing.h"
#include "support/support.h"
#include "support/xclient.h"
#include "support/xvfb.h"

using namespace rasto;
using namespace appimages;

namespace {

using apptesting::settle;

std::string makeTempDir()
{
    return apptesting::makeTempDir("appgui");
}

QApplication& application()
{
    return apptesting::testApplication("app_gui_test");
}

// A file that cannot be opened gives an empty string, which suits its use in failure messages.
std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Starts a program with arguments given as bytes (QProcess takes only
// text), this process's environment plus `extraEnv`, standard output and
// error into `log`. The process id, or -1.
pid_t startProgram(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
                   const std::string& log)
{
    // The extra entries go first and an inherited variable of the same name is left out, so the
    // child sees one value for each. Comparing with name + "=" keeps a variable from matching a
    // longer name that begins alike.
    std::vector<std::string> env(extraEnv);
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry(*e);
        std::string name = entry.substr(0, entry.find('='));
        bool overridden = false;
        for (const std::string& x : extraEnv)
            overridden = overridden || x.rfind(name + "=", 0) == 0;
        // The tests run under the offscreen platform. A child that inherited the variable would
        // never draw on the X server, so it is dropped unless extraEnv names it.
        if (!overridden && name != "QT_QPA_PLATFORM")
            env.push_back(entry);
    }
    // The pointers lead into the strings of `args` and `env`, so neither vector may change before
    // execve. All is built before the fork, which leaves the child only plain system calls to
    // make.
    std::vector<char*> argv, envp;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        // If the log cannot be opened the child keeps this process's output and still starts.
        int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) {
            dup2(fd, 1), dup2(fd, 2);
        }
        // execve does not search PATH, so the first argument has to be a path to the program.
        execve(argv[0], argv.data(), envp.data());
        // Reached only when execve failed. _exit skips the exit handlers and buffered output
        // copied from the parent, which must run there alone; 127 is the shell's code for a
        // command that was not found.
        _exit(127);
    }
    return pid;
}

// Waits for the program: its exit code, or -1 when it did not end within
// `timeoutMs` (it is killed then).
int waitProgram(pid_t pid, int timeoutMs)
{
    int status = 0;
    // Polls every 20 ms without blocking, so a hanging program cannot hold up the test run. A
    // program ended by a signal also gives -1.
    for (int waited = 0; waited < timeoutMs; waited += 20) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        usleep(20000);
    }
    kill(pid, SIGKILL);
    // SIGKILL cannot be ignored, so this wait ends, and it collects the process so that no zombie
    // remains.
    waitpid(pid, &status, 0);
    return -1;
}

// True when the X screen shows image `t` at zoom 1, every pixel of it,
// somewhere.
bool screenShows(support::XClient& x, const TestImage& t)
{
    // Reads the whole root window, so the picture is found wherever the program's window happens
    // to be.
    xcb_get_image_cookie_t c = xcb_get_image(x.connection(), XCB_IMAGE_FORMAT_Z_PIXMAP, x.root(), 0, 0,
                                             uint16_t(x.width()), uint16_t(x.height()), ~0u);
    xcb_get_image_reply_t* reply = xcb_get_image_reply(x.connection(), c, nullptr);
    if (reply == nullptr)
        return false;
    // The pixel data lies inside the reply, so the reply is freed only after the search.
    const uint8_t* data = xcb_get_image_data(reply);
    // Takes four bytes a pixel, stored blue, green, red, with no padding at the end of a row. The
    // top byte is forced to 0xFF to match the form of TestImage::rgb.
    auto at = [&](int sx, int sy) {
        const uint8_t* p = data + (size_t(sy) * x.width() + sx) * 4;
        return 0xFF000000u | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    };
    bool found = false;
    // Tries each position at which the image would fit entirely. The inner loops stop at the first
    // wrong pixel, so a position that does not match usually costs very little.
    for (int sy = 0; sy + t.height <= x.height() && !found; ++sy) {
        for (int sx = 0; sx + t.width <= x.width() && !found; ++sx) {
            bool same = true;
            for (int y = 0; y < t.height && same; ++y)
                for (int px = 0; px < t.width && same; ++px)
                    same = at(sx + px, sy + y) == t.rgb(px, y);
            found = same;
        }
    }
    free(reply);
    return found;
}

// Runs the program on a private X server until `t` shows on the screen,
// then ends it with SIGTERM (its orderly end). The exit code, -1 when it
// did not end, -2 when the image never showed.
int runUntilShown(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
                  const std::string& log, const TestImage& t)
{
    // No usable connection to the X server gives -3, apart from the codes above. The connection is
    // opened before the program starts, so in that case there is no process to clean up.
    support::XClient x;
    if (!x.ok())
        return -3;
    pid_t pid = startProgram(args, extraEnv, log);
    // This return is needed before the kill below: kill with -1 would signal every process this
    // user may signal.
    if (pid < 0)
        return -1;
    bool shown = support::waitFor([&] { return screenShows(x, t); }, 30000);
    // The signal goes out whether or not the image appeared, and the process is waited for, so a
    // failing test leaves no program running. The exit code is reported only if the image was
    // seen.
    kill(pid, SIGTERM);
    int rc = waitProgram(pid, 30000);
    return shown ? rc : -2;
}

// One message box as the program asked for it: its text and the buttons it offered.
struct Recorded {
    QString text;
    Buttons buttons;
};

// Runs the real frame window with its outside contacts replaced: message boxes, beeps and the
// About box only leave a trace in the members. Each test has its own directory and its own
// resource file.
class AppGui : public ::testing::Test {
  protected:
    void SetUp() override
    {
        application();
        dir_ = makeTempDir();
        resource_ = dir_ + "/kestrin.res";
        // Answers are taken from the queue in order. When it is empty a plain notice gets OK and a
        // question gets No, so an unexpected save prompt cannot block the test or write a file.
        uiPort().messageBox = [this](QWidget*, const QString&, const QString& text, Buttons b, Icon) {
            messages_.push_back({text, b});
            if (answers_.empty()) {
                return b == Buttons::Ok ? Answer::Ok : Answer::No;
            }
            Answer a = answers_.front();
            answers_.pop_front();
            return a;
        };
        uiPort().beep = [this] { ++beeps_; };
        uiPort().about = [this](QWidget*) { ++abouts_; };
        // Comes last, because the frame may use the replaced ports as soon as it starts.
        startFrame();
    }
    void TearDown() override { stopFrame(); }
    // The application state is replaced as a whole, so whatever survives stopFrame and startFrame
    // within a test was read back from outside it, such as from resource_. The object manager
    // comes before the frame.
    void startFrame()
    {
        app() = AppState();
        ASSERT_FALSE(startObjectManager(app(), resource_).failed);
        frame_ = apptesting::showTestFrame();
    }
    void stopFrame()
    {
        apptesting::closeTestFrame(frame_);
    }
    // Writes the picture to a new file and opens it through the ordinary path. The counter starts
    // at 0 in each test, so the first file is picture0.bmp, a name the window list test relies on.
    DocWindow* openImage(const TestImage& t, int windowWidth = 300, int windowHeight = 250)
    {
        std::string path = dir_ + "/picture" + std::to_string(counter_++) + ".bmp";
        writeBytes(path, interchangeBytes(t));
        DocWindow* doc = frame_->openDocumentWindow(QString::fromStdString(path));
        EXPECT_NE(doc, nullptr);
        if (doc != nullptr) {
            doc->resize(windowWidth, windowHeight);
            // Menu commands act on the active document, so the new window is made active before
            // any are sent.
            frame_->mdiArea()->setActiveSubWindow(doc);
        }
        settle();
        return doc;
    }
    // Reads the view through the window's handle, not from the widget, so the tests see the state
    // the commands work on.
    ViewState viewOf(DocWindow* doc)
    {
        ViewState v;
        EXPECT_EQ(getViewState(doc->handle(), v), Status::Ok);
        return v;
    }
    // Greying is worked out when the menus are updated, so that is done first. A command missing
    // from the current menus counts as not enabled, just like a greyed one.
    bool enabled(uint16_t command)
    {
        frame_->runUpdateMenus();
        QAction* a = frame_->action(command);
        return a != nullptr && a->isEnabled();
    }
    QStringList menuTitles()
    {
        QStringList out;
        for (QAction* a : frame_->menuBar()->actions())
            out << a->text();
        return out;
    }

    // Both are set once per test and kept over a restart of the frame, which is how stored
    // settings are found again.
    std::string dir_, resource_;
    FrameWindow* frame_ = nullptr;
    std::vector<Recorded> messages_;
    // Queued before the step that will ask; the front one is used first.
    std::deque<Answer> answers_;
    int beeps_ = 0, abouts_ = 0, counter_ = 0;
};

// ---- frame, menus, greying ----------------------------------------------------

TEST_F(AppGui, StartsWithTheLongMenusAndGreysWithoutADocument)
{
    EXPECT_EQ(frame_->windowTitle(), "Rasto");
    EXPECT_EQ(menuTitles(), (QStringList{"&File", "&Edit", "&Tool", "&View", "&Capture", "&Help"}));
    ASSERT_NE(frame_->action(kCmdOpen), nullptr);
    EXPECT_EQ(frame_->action(kCmdOpen)->text(), "&Open...\t^O");
    for (uint16_t c :
         std::initializer_list<uint16_t>{kCmdPrint, kCmdSaveAs, kCmdInfo, kCmdActualSize, kCmdZoomTool,
                                         kCmdCrop, kCmdClose, kCmdCloseAll, kCmdUndo, 2105})
        EXPECT_FALSE(enabled(c)) << c;
    for (uint16_t c : std::initializer_list<uint16_t>{kCmdExit, kCmdAbout, kCmdHelpIndex, kCmdTile})
        EXPECT_TRUE(enabled(c)) << c;
    // Open needs no document.
    EXPECT_TRUE(enabled(kCmdOpen));
    // The command goes through the replaced port, so the counter shows that it arrived without a
    // box opening.
    frame_->dispatchCommand(kCmdAbout);
    EXPECT_EQ(abouts_, 1);
}

TEST_F(AppGui, GreyingFollowsTheActiveImage)
{
    // One bit a pixel has nothing to separate or turn grey, so those two are off, while inverting
    // still works.
    openImage(pattern(200, 150, 1));
    frame_->runUpdateMenus();
    EXPECT_FALSE(frame_->menuStates().isEnabled(kCmdSeparation));
    EXPECT_FALSE(frame_->menuStates().isEnabled(kCmdGrayscale));
    EXPECT_TRUE(frame_->menuStates().isEnabled(kCmdInvert));
    EXPECT_TRUE(enabled(kCmdActualSize));
    EXPECT_TRUE(enabled(kCmdClose));
    EXPECT_FALSE(enabled(kCmdUndo));
    // Crop is the tool at the start. The two tool entries exclude each other, so choosing the zoom
    // tool moves the check mark.
    EXPECT_TRUE(frame_->action(kCmdCrop)->isChecked());
    frame_->dispatchCommand(kCmdZoomTool);
    frame_->runUpdateMenus();
    EXPECT_TRUE(frame_->action(kCmdZoomTool)->isChecked());
    EXPECT_FALSE(frame_->action(kCmdCrop)->isChecked());
    frame_->dispatchCommand(kCmdCrop);

    openImage(pattern(200, 150, 8));
    frame_->runUpdateMenus();
    EXPECT_TRUE(frame_->menuStates().isEnabled(kCmdSeparation));
    EXPECT_TRUE(enabled(kCmdZoomIn));
    // 32x is the largest zoom, so zooming in is greyed there while zooming out stays.
    frame_->dispatchCommand(2109); // 32x
    EXPECT_EQ(viewOf(frame_->activeDocument()).zoom, 32.0f);
    EXPECT_FALSE(enabled(kCmdZoomIn));
    EXPECT_TRUE(enabled(kCmdZoomOut));
}

TEST_F(AppGui, ShortAndLongMenusPersistAcrossARestart)
{
    // The same command switches both ways: here from the long menus to the short ones, further
    // down back again.
    frame_->dispatchCommand(kCmdLongMenus);
    EXPECT_EQ(menuTitles(), (QStringList{"&File", "&Goodies...", "&Help"}));
    EXPECT_EQ(frame_->action(kCmdSaveClipboard)->text(), "Save to &Clipboard\t^C");
    stopFrame();
    shutdownObjectManager(app());
    startFrame();
    // startFrame has replaced the settings with their defaults, and the defaults give long menus.
    // A 0 here can only have been read from the resource file.
    EXPECT_EQ(app().settings.longMenus, 0);
    EXPECT_FALSE(frame_->longMenus()); // the posted 1012 switched before any input
    EXPECT_EQ(menuTitles(), (QStringList{"&File", "&Goodies...", "&Help"}));
    // Checks the other direction too: this time long menus have to come back after the restart.
    frame_->dispatchCommand(kCmdLongMenus);
    stopFrame();
    startFrame();
    EXPECT_TRUE(frame_->longMenus());
    EXPECT_EQ(menuTitles().size(), 6);
}

TEST_F(AppGui, AcceleratorsDispatchOnlyEnabledCommands)
{
    QTest::keyClick(frame_, Qt::Key_1, Qt::ControlModifier); // 2051 greyed: dropped
    settle();
    EXPECT_TRUE(messages_.empty());
    DocWindow* doc = openImage(pattern(200, 150, 8));
    // The zoom is first moved away from 1, so that the return to 1 proves the Ctrl+1 key worked.
    frame_->dispatchCommand(2105); // 2x
    EXPECT_EQ(viewOf(doc).zoom, 2.0f);
    QTest::keyClick(frame_, Qt::Key_1, Qt::ControlModifier);
    settle();
    EXPECT_EQ(viewOf(doc).zoom, 1.0f);
    // Shift+Z takes the zoom tool and Shift+R goes back to the crop tool. The keys are sent to the
    // frame and not to the image.
    QTest::keyClick(frame_, Qt::Key_Z, Qt::ShiftModifier);
    settle();
    EXPECT_TRUE(app().zoomToolActive);
    QTest::keyClick(frame_, Qt::Key_R, Qt::ShiftModifier);
    settle();
    EXPECT_FALSE(app().zoomToolActive);
    // Ctrl+C closes the document with the short menus too, where 4005 is
    // not listed.
    frame_->dispatchCommand(kCmdLongMenus);
    QTest::keyClick(frame_, Qt::Key_C, Qt::ControlModifier);
    settle();
    EXPECT_EQ(frame_->documents().size(), 0u);
}

TEST_F(AppGui, HelpModeShowsTheTopicAndDoesNotRunTheCommand)
{
    openImage(pattern(200, 150, 8));
    // Index 3 is the View menu in the long menu bar; the short bar has only three menus, so this
    // must come before the switch below.
    QMenu* view = frame_->menuBar()->actions().at(3)->menu();
    // Both menus are opened in turn, as a user would do it: F1 acts on the item highlighted in an
    // open menu.
    view->popup(QPoint(0, 0));
    settle();
    QMenu* zoom = view->actions().at(0)->menu();
    zoom->popup(QPoint(10, 10));
    settle();
    QAction* fit = frame_->action(kCmdFitInWindow);
    ASSERT_NE(fit, nullptr);
    zoom->setActiveAction(fit);
    QTest::keyClick(zoom, Qt::Key_F1);
    settle();
    ASSERT_NE(helpWindow(), nullptr);
    EXPECT_EQ(helpWindow()->source().fragment(), "topic-235");
    EXPECT_FALSE(zoom->isVisible());
    EXPECT_EQ(viewOf(frame_->activeDocument()).zoom, 1.0f); // Fit in window did not run
    EXPECT_FALSE(helpWindow()->toPlainText().isEmpty());
    // Closed so that the next check can expect no help window; one left open would hide a wrong
    // topic lookup.
    closeHelp();
    settle();
    // F1 on an item without a topic leaves help mode and does nothing.
    frame_->dispatchCommand(kCmdLongMenus);
    QMenu* file = frame_->menuBar()->actions().at(0)->menu();
    file->popup(QPoint(0, 0));
    settle();
    file->setActiveAction(frame_->action(kCmdLongMenus));
    QTest::keyClick(file, Qt::Key_F1);
    settle();
    EXPECT_EQ(helpWindow(), nullptr);
    // The short menus were chosen just above. Had F1 also run the highlighted command, the menus
    // would be long again.
    EXPECT_FALSE(frame_->longMenus());
    // The Help menu and a file that cannot be read.
    frame_->dispatchCommand(kCmdHelpKeys);
    settle();
    ASSERT_NE(helpWindow(), nullptr);
    EXPECT_EQ(helpWindow()->source().fragment(), "topic-10");
    // A help file that cannot be read is reported by the result.
    EXPECT_FALSE(showHelp(QString::fromStdString(dir_ + "/missing.hlp"), 10));
}

TEST_F(AppGui, EveryHelpTopicHasText)
{
    QFile file(helpPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << helpPath().toStdString();
    QString html = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(html.contains("id=\"index\""));
    // Goes through the program's own list of topics and looks for the anchor of each, so a topic
    // added in the code without a section in the help file is caught here.
    for (uint16_t topic : allHelpTopics()) {
        QString anchor = QStringLiteral("id=\"topic-%1\"").arg(topic);
        EXPECT_TRUE(html.contains(anchor)) << topic;
    }
}

TEST_F(AppGui, ClosingAChangedDocumentAsksFirst)
{
    // Opened as an interchange file the picture has no name of its own and counts as changed,
    // which is what a capture leaves behind. That is why closing it asks.
    std::string path = dir_ + "/RAcapture.TMP";
    writeBytes(path, interchangeBytes(pattern(50, 40, 8)));
    DocWindow* doc = frame_->openInterchangeAsDocument(QString::fromStdString(path));
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->windowTitle(), "Untitled");
    settle();
    // Each step queues just the one answer it needs. Cancel must leave the document open, which
    // the count below confirms.
    answers_ = {Answer::Cancel};
    frame_->dispatchCommand(kCmdClose);
    settle();
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].text, "Untitled has been changed.  Save file before closing?");
    EXPECT_EQ(messages_[0].buttons, Buttons::YesNoCancel);
    EXPECT_EQ(frame_->documents().size(), 1u);
    answers_ = {Answer::Cancel};
    frame_->close(); // Exit asks as well, and Cancel keeps the frame
    settle();
    EXPECT_TRUE(frame_->isVisible());
    answers_ = {Answer::No};
    // With No the document closes unsaved.
    frame_->dispatchCommand(kCmdClose);
    settle();
    EXPECT_EQ(frame_->documents().size(), 0u);
    EXPECT_FALSE(access(path.c_str(), F_OK) == 0); // the interchange file went with it
    // A document opened from a file and unchanged closes without a word.
    messages_.clear();
    // The messages were cleared before this, so a prompt for the unchanged document would show up
    // in the check below.
    openImage(pattern(20, 20, 8));
    frame_->dispatchCommand(kCmdClose);
    settle();
    EXPECT_TRUE(messages_.empty());
    EXPECT_EQ(frame_->documents().size(), 0u);
}

TEST_F(AppGui, WindowListAndWindowCommands)
{
    DocWindow* a = openImage(pattern(40, 30, 8));
    DocWindow* b = openImage(pattern(40, 30, 4));
    ASSERT_TRUE(a && b);
    QMenu* view = frame_->menuBar()->actions().at(kLongWindowListPopup)->menu();
    // The window list is filled in when the menu is about to open. Emitting the signal does that
    // without showing the menu.
    emit view->aboutToShow();
    QStringList items;
    // Window entries carry command numbers from kCmdFirstChild upwards, which tells them from the
    // fixed items. Items without data give 0 and are left out.
    for (QAction* act : view->actions())
        if (act->data().toUInt() >= kCmdFirstChild)
            items << act->text();
    ASSERT_EQ(items.size(), 2);
    EXPECT_TRUE(items[0].startsWith("&1 ") && items[0].endsWith("PICTURE0.BMP")) << items[0].toStdString();
    frame_->dispatchCommand(kCmdFirstChild);
    EXPECT_EQ(frame_->activeDocument(), a);
    const QRect area = frame_->mdiArea()->viewport()->rect();
    // Tile: the two windows share the client area without overlapping.
    frame_->dispatchCommand(kCmdTile);
    settle();
    EXPECT_FALSE(a->geometry().intersects(b->geometry()));
    // Together with the check above, this shows that the tiles reach all four edges of the client
    // area and do not overlap.
    EXPECT_EQ(a->geometry().united(b->geometry()), area);
    // Cascade: they overlap, each one step below and right of the other.
    frame_->dispatchCommand(kCmdCascade);
    settle();
    EXPECT_TRUE(a->geometry().intersects(b->geometry()));
    QPoint step = a->pos() - b->pos();
    // Either window may be the front one, so the sign of the step is open. A positive product
    // means both directions agree: the later window lies below and to the right.
    EXPECT_GT(step.x() * step.y(), 0) << step.x() << ", " << step.y();
    // Arrange Icons: minimised windows go side by side along the bottom.
    a->showMinimized();
    b->showMinimized();
    settle();
    // The minimised windows are first moved off the bottom edge, so the command has something to
    // do.
    a->move(40, 0);
    b->move(40, 30);
    frame_->dispatchCommand(kCmdArrangeIcons);
    settle();
    for (DocWindow* d : {a, b}) {
        EXPECT_EQ(d->geometry().bottom(), area.bottom());
    }
    // Which of the two comes first is left open: one must touch the left edge, and the other must
    // start exactly one width further on.
    EXPECT_EQ(std::min(a->x(), b->x()), 0);
    EXPECT_EQ(std::abs(a->x() - b->x()), a->width());
    frame_->dispatchCommand(kCmdCloseAll);
    settle();
    EXPECT_EQ(frame_->documents().size(), 0u);
}

TEST_F(AppGui, OpeningAFileTitlesAndFitsTheWindow)
{
    std::string path = dir_ + "/Mixed.Case.bmp";
    writeBytes(path, interchangeBytes(pattern(120, 90, 8)));
    DocWindow* doc = frame_->openDocumentWindow(QString::fromStdString(path));
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->windowTitle(), QString::fromStdString(path).toUpper());
    // Resized to fit, and at least as wide as its title bar needs.
    EXPECT_EQ(doc->image()->height(), 90);
    EXPECT_GE(doc->image()->width(), 120);
    // A document opened from a file has its name already, so saving it need not ask for one.
    EXPECT_EQ(getWindowWord(doc->handle(), kWordNeedsName), 0);
    // A file that cannot be imported shows its status and leaves no window.
    std::string bad = dir_ + "/broken.bmp";
    // Ten equal bytes are too short for a bitmap header, so the import fails. The document opened
    // before must be left as it was, hence the count of 1 below.
    writeBytes(bad, std::vector<uint8_t>(10, 'B'));
    EXPECT_EQ(frame_->openDocumentWindow(QString::fromStdString(bad)), nullptr);
    settle();
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(frame_->documents().size(), 1u);
}

// ---- the image window ------------------------------------------------------

TEST_F(AppGui, GrabbedPaintsArePixelExact)
{
    // Covers an enlarged, a plain and two reduced views. At 1/4 the 160 x 130 picture takes up
    // about 40 x 32 pixels, so the comparison also covers the background around it.
    const struct {
        uint16_t command;
        float zoom;
    } zooms[] = {{kCmdActualSize, 1}, {2105, 2}, {2104, 0.5f}, {2103, 0.25f}};
    for (int bits : {1, 4, 8, 24}) {
        TestImage t = pattern(160, 130, bits);
        DocWindow* doc = openImage(t, 260, 200);
        ASSERT_NE(doc, nullptr);
        for (auto z : zooms) {
            frame_->dispatchCommand(z.command);
            settle();
            // The expected pixels depend on zoom and origin, so the view is read after the command
            // has taken effect and before the picture is grabbed.
            ViewState v = viewOf(doc);
            ASSERT_EQ(v.zoom, z.zoom);
            QImage shot = doc->image()->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
            ASSERT_FALSE(shot.isNull());
            for (int y = 0; y < shot.height(); ++y)
                for (int x = 0; x < shot.width(); ++x)
                    ASSERT_EQ(shot.pixel(x, y), expectedPixel(t, x, y, v.zoom, v.originX, v.originY))
                        << bits << " bits at zoom " << v.zoom << ", pixel " << x << "," << y;
        }
        // Closed so that each depth starts with a single window and no focus is left on an older
        // one.
        frame_->dispatchCommand(kCmdClose);
        settle();
    }
}

TEST_F(AppGui, ScrollingByLinePageHomeAndEnd)
{
    DocWindow* doc = openImage(pattern(640, 480, 8), 300, 250);
    ImageWidget* image = doc->image();
    image->setFocus();
    // An arrow key moves one line, 8 image pixels, and the scroll bar has to follow the view.
    QTest::keyClick(image, Qt::Key_Right);
    settle();
    EXPECT_EQ(viewOf(doc).originX, 8);
    EXPECT_EQ(image->horizontalScrollBar()->value(), 8);
    QTest::keyClick(image, Qt::Key_PageDown);
    settle();
    // A page is 32 image pixels here, so the horizontal page step below goes from 8 to 40 and Home
    // brings it back to 8.
    EXPECT_EQ(viewOf(doc).originY, 32);
    image->horizontalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepAdd);
    settle();
    EXPECT_EQ(viewOf(doc).originX, 40);
    QTest::keyClick(image, Qt::Key_Home); // a horizontal page up
    settle();
    EXPECT_EQ(viewOf(doc).originX, 8);
    // Shift+End goes to the last rows and also back to the left edge, so the 8 columns scrolled
    // before are gone.
    QTest::keyClick(image, Qt::Key_End, Qt::ShiftModifier);
    settle();
    EXPECT_EQ(viewOf(doc).originX, 0);
    EXPECT_EQ(viewOf(doc).originY, 480 - image->viewport()->height());
    QTest::keyClick(image, Qt::Key_Home, Qt::ShiftModifier);
    settle();
    EXPECT_EQ(viewOf(doc).originY, 0);
    EXPECT_EQ(image->verticalScrollBar()->value(), 0);
    // At zoom 4 an arrow still moves 8 image pixels (32 screen pixels),
    // and the exposed strip paints exactly as a full repaint.
    frame_->dispatchCommand(2106);
    QTest::keyClick(image, Qt::Key_Down);
    settle();
    EXPECT_EQ(viewOf(doc).originY, 8);
    EXPECT_EQ(image->verticalScrollBar()->value(), 32);
    TestImage t = pattern(640, 480, 8);
    QImage shot = image->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ViewState v = viewOf(doc);
    // Every third pixel in both directions keeps this check quick; the full comparison is made in
    // the paint test above.
    for (int y = 0; y < shot.height(); y += 3)
        for (int x = 0; x < shot.width(); x += 3)
            ASSERT_EQ(shot.pixel(x, y), expectedPixel(t, x, y, v.zoom, v.originX, v.originY))
                << x << "," << y;
}

TEST_F(AppGui, KeypadZoomAndLimits)
{
    DocWindow* doc = openImage(pattern(100, 100, 8));
    ImageWidget* image = doc->image();
    QTest::keyClick(image, Qt::Key_Plus, Qt::KeypadModifier);
    settle();
    EXPECT_EQ(viewOf(doc).zoom, 2.0f);
    QTest::keyClick(image, Qt::Key_Plus, Qt::KeypadModifier);
    // The zoom goes from 2 to 4 with the first key and back to 2 with the second.
    QTest::keyClick(image, Qt::Key_Minus); // the main keyboard's minus zooms too
    settle();
    EXPECT_EQ(viewOf(doc).zoom, 2.0f);
    QTest::keyClick(image, Qt::Key_Minus, Qt::KeypadModifier);
    QTest::keyClick(image, Qt::Key_Minus, Qt::KeypadModifier);
    settle();
    EXPECT_EQ(viewOf(doc).zoom, 0.5f);
    // At 1/4 the 100 pixels would shrink to 25 on the screen, below the smallest size of 30. The
    // step is refused with a beep and the zoom stays at 1/2.
    QTest::keyClick(image, Qt::Key_Minus, Qt::KeypadModifier); // 25 < 30
    settle();
    EXPECT_EQ(viewOf(doc).zoom, 0.5f);
    EXPECT_EQ(beeps_, 1);
    frame_->dispatchCommand(2103); // 1/4 from the View menu: refused too
    EXPECT_EQ(beeps_, 2);
}

TEST_F(AppGui, CropAndZoomToolDrags)
{
    DocWindow* doc = openImage(pattern(640, 480, 8), 420, 330);
    ImageWidget* image = doc->image();
    QWidget* vp = image->viewport();
    // The drag runs up and to the left on purpose: the selection must still come out with left
    // below right and top below bottom.
    QTest::mousePress(vp, Qt::LeftButton, Qt::NoModifier, QPoint(100, 80));
    QTest::mouseMove(vp, QPoint(60, 50));
    QTest::mouseMove(vp, QPoint(30, 20));
    EXPECT_TRUE(image->dragging());
    QTest::mouseRelease(vp, Qt::LeftButton, Qt::NoModifier, QPoint(30, 20));
    settle();
    ViewState v = viewOf(doc);
    EXPECT_EQ(v.selLeft, 30);
    EXPECT_EQ(v.selTop, 20);
    EXPECT_EQ(v.selRight, 100);
    EXPECT_EQ(v.selBottom, 80);
    // The outline is the inverted dotted rectangle.
    TestImage t = pattern(640, 480, 8);
    QImage shot = vp->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // Pixel 30 of the top edge is inverted and its neighbour 31 is not, which is the dotted
    // pattern. The third check shows that the inside of the selection is untouched.
    EXPECT_EQ(shot.pixel(30, 20), expectedPixel(t, 30, 20, 1, 0, 0) ^ 0xFFFFFFu);
    EXPECT_EQ(shot.pixel(31, 20), expectedPixel(t, 31, 20, 1, 0, 0));
    EXPECT_EQ(shot.pixel(50, 50), expectedPixel(t, 50, 50, 1, 0, 0));

    frame_->dispatchCommand(kCmdZoomTool);
    QTest::mouseClick(vp, Qt::LeftButton, Qt::NoModifier, QPoint(200, 150));
    settle();
    v = viewOf(doc);
    EXPECT_EQ(v.zoom, 2.0f);
    // The number of image columns visible at zoom 2, rounded up. The clicked pixel 200 goes to the
    // middle, so the origin lies half of that number to its left.
    int cw = (vp->width() + 1) / 2;
    EXPECT_EQ(v.originX, int(200 - cw / 2.0));
    frame_->dispatchCommand(kCmdActualSize);
    QTest::mousePress(vp, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    QTest::mouseMove(vp, QPoint(110, 60));
    QTest::mouseRelease(vp, Qt::LeftButton, Qt::NoModifier, QPoint(110, 60));
    settle();
    v = viewOf(doc);
    // The dragged area includes both ends, so 10 to 110 is 101 columns and 10 to 60 is 51 rows.
    // The ratios say how often it fits into the viewport in each direction, and the smaller one
    // decides.
    double sx = double(vp->width() + 1) / 101, sy = double(vp->height() + 1) / 51;
    int s = int(std::min(sx, sy)), k = 0;
    // Counts the binary digits of s, which gives the power of two just above it: a ratio of 3.9
    // has s = 3, k = 2 and zoom 4, while 4.0 has s = 4, k = 3 and zoom 8.
    for (; s > 0; s >>= 1)
        ++k;
    EXPECT_EQ(v.zoom, float(1 << k));
    // After a drag the left edge of the marked area becomes the left edge of the view.
    EXPECT_EQ(v.originX, 10);
    // The right button zooms out.
    float before = v.zoom;
    QTest::mouseClick(vp, Qt::RightButton, Qt::NoModifier, QPoint(50, 50));
    settle();
    EXPECT_EQ(viewOf(doc).zoom, before / 2);
    frame_->dispatchCommand(kCmdCrop);
}

TEST_F(AppGui, ShiftSwitchesTheZoomToolCursor)
{
    DocWindow* doc = openImage(pattern(200, 150, 8));
    ImageWidget* image = doc->image();
    // With the crop tool active, Shift must have no effect on the zoom state.
    QTest::keyPress(image, Qt::Key_Shift);
    EXPECT_FALSE(app().zoomOutKeyDown); // only with the zoom tool
    QTest::keyRelease(image, Qt::Key_Shift);
    frame_->dispatchCommand(kCmdZoomTool);
    QTest::mouseMove(image->viewport(), QPoint(20, 20));
    // Two pixmaps with the same cache key share their contents, so this tells the cursors apart
    // without comparing pixels.
    EXPECT_EQ(image->viewport()->cursor().pixmap().cacheKey(), zoomInCursor().pixmap().cacheKey());
    QTest::keyPress(image, Qt::Key_Shift);
    EXPECT_TRUE(app().zoomOutKeyDown);
    EXPECT_EQ(image->viewport()->cursor().pixmap().cacheKey(), zoomOutCursor().pixmap().cacheKey());
    QTest::mouseClick(image->viewport(), Qt::LeftButton, Qt::ShiftModifier, QPoint(100, 75));
    settle();
    EXPECT_EQ(viewOf(doc).zoom, 0.5f); // a Shift click zooms out
    // Releasing Shift has to restore the zoom-in cursor at once, without another mouse move.
    QTest::keyRelease(image, Qt::Key_Shift);
    EXPECT_FALSE(app().zoomOutKeyDown);
    EXPECT_EQ(image->viewport()->cursor().pixmap().cacheKey(), zoomInCursor().pixmap().cacheKey());
    frame_->dispatchCommand(kCmdCrop);
    EXPECT_EQ(image->viewport()->cursor().shape(), Qt::ArrowCursor);
}

TEST_F(AppGui, FitActualAndResize)
{
    DocWindow* doc = openImage(pattern(640, 480, 8), 340, 280);
    // A client area of 319 x 239 fits a 640 x 480 image at 1/2; one pixel
    // narrower, at 1/4.
    for (auto [width, zoom] : {std::pair{318, 0.25f}, {319, 0.5f}}) {
        // The test needs an exact client size, so the window is resized by the difference between
        // the wanted and the current one. The frame around the image stays out of the sum.
        doc->resize(doc->size() + QSize(width, 239) - doc->image()->size());
        settle();
        ASSERT_EQ(doc->image()->size(), QSize(width, 239));
        frame_->dispatchCommand(kCmdFitInWindow);
        EXPECT_EQ(viewOf(doc).zoom, zoom) << width;
    }
    ViewState v = viewOf(doc);
    frame_->dispatchCommand(kCmdResizeToFit);
    settle();
    // The loop ended with zoom 1/2, so the client area becomes 320 x 240, now exactly the size of
    // the picture shown.
    EXPECT_EQ(doc->image()->size(), QSize(int(640 * v.zoom), int(480 * v.zoom)));
    frame_->dispatchCommand(kCmdActualSize);
    EXPECT_EQ(viewOf(doc).zoom, 1.0f);
}

// A standard-resolution fax page (8,040 pixels per metre across, 3,850
// down) shows each row twice; a fine page and an image without a
// resolution show their rows as stored. Selections and copies stay in
// image rows.
TEST_F(AppGui, AStandardResolutionFaxPageShowsItsTrueProportions)
{
    const int rows = 120;
    TestImage t = pattern(1728, rows, 1);
    // 8040 / 3850 is about 2.1, so a row is shown twice; 8040 / 7700 is about 1.04, so once. Zeros
    // mean that no resolution is stored, and the rows are left alone.
    const struct {
        uint32_t across, down;
        int repeat;
    } pages[] = {{8040, 3850, 2}, {8040, 7700, 1}, {0, 0, 1}};
    for (auto page : pages) {
        SCOPED_TRACE(page.down);
        std::string path = dir_ + "/page" + std::to_string(page.down) + ".bmp";
        writeBytes(path, interchangeBytesAt(t, page.across, page.down));
        DocWindow* doc = frame_->openDocumentWindow(QString::fromStdString(path));
        ASSERT_NE(doc, nullptr);
        frame_->mdiArea()->setActiveSubWindow(doc);
        settle();
        ImageWidget* image = doc->image();
        QWidget* vp = image->viewport();
        // Opened at zoom 1 with every row it shows in view.
        ViewState v = viewOf(doc);
        EXPECT_EQ(v.zoom, 1.0f);
        EXPECT_EQ(v.height, rows);
        // The viewport counts screen rows: 240 for the standard page and 120 for the others. The
        // view state above still reports 120 image rows.
        EXPECT_EQ(vp->height(), rows * page.repeat);
        QImage shot = vp->grab().toImage().convertToFormat(QImage::Format_RGB32);
        // The page is 1728 pixels wide, so only every seventh column is compared, but every row,
        // since the rows are what repeats.
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); x += 7)
                ASSERT_EQ(shot.pixel(x, y), expectedPixel(t, x, y, 1, 0, 0, page.repeat)) << x << "," << y;

        // In a smaller window the vertical bar scrolls over the rows shown.
        doc->resize(doc->size() - image->size() + QSize(400, 100));
        settle();
        QScrollBar* bar = image->verticalScrollBar();
        // The range of the bar plus one viewport must make up all the rows shown, repeats
        // included; otherwise the end of the page could not be reached.
        EXPECT_EQ(bar->maximum() + vp->height(), rows * page.repeat);
        // More page steps than the page needs, so the view also has to stop at the end.
        for (int i = 0; i < 20; ++i)
            QTest::keyClick(image, Qt::Key_PageDown);
        settle();
        v = viewOf(doc);
        EXPECT_EQ(bar->value(), bar->maximum());
        // The bar counts screen rows and the origin counts image rows, hence the division.
        EXPECT_EQ(v.originY, bar->maximum() / page.repeat);
        shot = vp->grab().toImage().convertToFormat(QImage::Format_RGB32);
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); x += 5)
                ASSERT_EQ(shot.pixel(x, y), expectedPixel(t, x, y, 1, v.originX, v.originY, page.repeat))
                    << "scrolled, " << x << "," << y;

        // A crop drag over screen rows 21..81 selects image rows.
        QTest::keyClick(image, Qt::Key_Home, Qt::ShiftModifier);
        settle();
        QTest::mousePress(vp, Qt::LeftButton, Qt::NoModifier, QPoint(10, 21));
        QTest::mouseMove(vp, QPoint(50, 81));
        QTest::mouseRelease(vp, Qt::LeftButton, Qt::NoModifier, QPoint(50, 81));
        settle();
        v = viewOf(doc);
        // With doubled rows, screen rows 21 and 81 are image rows 10 and 40; on the other pages
        // they stay 21 and 81. The columns are never repeated, so the right edge is 50 each time.
        EXPECT_EQ(v.selTop, 21 / page.repeat);
        EXPECT_EQ(v.selBottom, 81 / page.repeat);
        EXPECT_EQ(v.selRight, 50);
        app().settings.clipboardFormats = 1;
        frame_->dispatchCommand(kCmdCopy);
        settle();
        QImage copied = qvariant_cast<QImage>(QGuiApplication::clipboard()->mimeData()->imageData());
        // Both ends belong to the selection: columns 10 to 50 are 41, and the rows are 31 on the
        // standard page and 61 on the others. The copy holds each image row once.
        ASSERT_EQ(copied.size(), QSize(41, v.selBottom - v.selTop + 1));
        for (int y = 0; y < copied.height(); ++y)
            for (int x = 0; x < copied.width(); ++x)
                ASSERT_EQ(copied.pixel(x, y), t.rgb(10 + x, v.selTop + y)) << "copied " << x << "," << y;
        doc->closeAgreed();
        settle();
    }
}

TEST_F(AppGui, TheColourPickerHandsOnTheScreenPixelUnderThePointer)
{
    std::vector<uint32_t> picked;
    setSelectPaletteColour([&picked](uint32_t rgb) { picked.push_back(rgb); });
    TestImage t = pattern(400, 300, 8);
    DocWindow* doc = openImage(t, 300, 250);
    ImageWidget* image = doc->image();
    QWidget* vp = image->viewport();
    // A selection is made before the picker is armed. It serves twice: its outline gives a screen
    // pixel that differs from the image, and it must be unchanged after picking.
    QTest::mousePress(vp, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    QTest::mouseMove(vp, QPoint(60, 50));
    QTest::mouseRelease(vp, Qt::LeftButton, Qt::NoModifier, QPoint(60, 50));
    settle();
    const ViewState cropped = viewOf(doc);
    ASSERT_TRUE(cropped.hasSelection());

    // Color Picker (2036, Shift+P) opens the Colour Control Center, which
    // arms the picker with command 1045. The picker stays armed when the
    // window closes; here the test's own handler takes the colours.
    frame_->runUpdateMenus();
    EXPECT_TRUE(frame_->action(kCmdPicker)->isEnabled());
    QTest::keyClick(frame_, Qt::Key_P, Qt::ShiftModifier);
    settle();
    ASSERT_NE(frame_->colorControlWindow(), nullptr);
    ASSERT_TRUE(app().pickerMode);
    // Closing the window must not disarm the picker, which is checked right after.
    frame_->colorControlWindow()->close();
    settle();
    ASSERT_TRUE(app().pickerMode);
    // Set once more now that the window has been opened and closed, so that `picked` surely
    // receives the colours from here on.
    setSelectPaletteColour([&picked](uint32_t rgb) { picked.push_back(rgb); });
    EXPECT_EQ(vp->cursor().pixmap().cacheKey(), pickerCursor().pixmap().cacheKey());
    QTest::mouseMove(vp, QPoint(5, 5));
    EXPECT_EQ(vp->cursor().pixmap().cacheKey(), pickerCursor().pixmap().cacheKey());
    frame_->runUpdateMenus();
    EXPECT_TRUE(frame_->action(kCmdPicker)->isChecked());
    EXPECT_FALSE(frame_->action(kCmdCrop)->isChecked());

    // At zoom 2, scrolled by one line: the image pixel under the pointer.
    frame_->dispatchCommand(2105);
    QTest::keyClick(image, Qt::Key_Right);
    settle();
    ViewState v = viewOf(doc);
    ASSERT_EQ(v.zoom, 2.0f);
    ASSERT_EQ(v.originX, 8);
    // Near the origin, in the middle and at the last pixel of the viewport. With zoom 2 and origin
    // 8, the point (101, 77) lies on image pixel (58, 38).
    for (QPoint p : {QPoint(3, 4), QPoint(101, 77), QPoint(vp->width() - 1, vp->height() - 1)}) {
        picked.clear();
        QTest::mouseClick(vp, Qt::LeftButton, Qt::NoModifier, p);
        settle();
        ASSERT_EQ(picked.size(), 1u);
        EXPECT_EQ(picked[0], expectedPixel(t, p.x(), p.y(), v.zoom, v.originX, v.originY) & 0xFFFFFFu)
            << p.x() << "," << p.y();
    }
    // The screen pixel: the corner of the selection outline is inverted.
    QPoint corner(int((cropped.selLeft - v.originX) * v.zoom), int((cropped.selTop - v.originY) * v.zoom));
    picked.clear();
    QTest::mouseClick(vp, Qt::LeftButton, Qt::NoModifier, corner);
    ASSERT_EQ(picked.size(), 1u);
    // The picker takes what the screen shows, so the inverted outline pixel is expected here. The
    // mask removes the top byte, which the handler's colour does not carry.
    EXPECT_EQ(picked[0],
              (expectedPixel(t, corner.x(), corner.y(), v.zoom, v.originX, v.originY) ^ 0xFFFFFFu) &
                  0xFFFFFFu);
    // Picking neither drags nor changes the selection.
    EXPECT_FALSE(image->dragging());
    v = viewOf(doc);
    EXPECT_EQ(v.selLeft, cropped.selLeft);
    EXPECT_EQ(v.selTop, cropped.selTop);
    EXPECT_EQ(v.selRight, cropped.selRight);
    EXPECT_EQ(v.selBottom, cropped.selBottom);
    // The background beside a small picture.
    frame_->dispatchCommand(kCmdActualSize);
    frame_->dispatchCommand(2103); // 1/4: 100 x 75 screen pixels
    settle();
    picked.clear();
    QTest::mouseClick(vp, Qt::LeftButton, Qt::NoModifier, QPoint(vp->width() - 2, vp->height() - 2));
    ASSERT_EQ(picked.size(), 1u);
    EXPECT_EQ(picked[0], kBackground & 0xFFFFFFu);

    // 1045 again disarms it; a click is a crop click once more.
    frame_->togglePickerMode();
    settle();
    EXPECT_FALSE(app().pickerMode);
    EXPECT_EQ(vp->cursor().shape(), Qt::ArrowCursor);
    picked.clear();
    QTest::mouseClick(vp, Qt::LeftButton, Qt::NoModifier, QPoint(8, 8));
    settle();
    EXPECT_TRUE(picked.empty());
    // The click falls on screen pixel 8 at zoom 1/4, so the image column is 8 * 4 = 32.
    EXPECT_EQ(viewOf(doc).selLeft, 32); // 8 screen pixels at 1/4
    // The zoom tool and the crop tool disarm it too.
    for (uint16_t other : {kCmdZoomTool, kCmdCrop}) {
        frame_->togglePickerMode();
        settle();
        ASSERT_TRUE(app().pickerMode);
        frame_->dispatchCommand(other);
        EXPECT_FALSE(app().pickerMode) << other;
    }
    frame_->dispatchCommand(kCmdCrop);
    // The handler refers to the local `picked`, so it must not stay installed after the test.
    setSelectPaletteColour(nullptr);
}

TEST_F(AppGui, StartUpReadsThePrinterStateFromTheProfile)
{
    // Points CUPS at a socket that does not exist, so a default printer on the machine cannot
    // change the result. The frame is then restarted, because the printer is looked up at
    // start-up.
    setenv("CUPS_SERVER", "/nonexistent/cups.sock", 1); // without an entry: no CUPS default either
    stopFrame();
    startFrame();
    EXPECT_EQ(app().printerState, kNoPrinter); // no profile entry
    openImage(pattern(40, 30, 8));
    frame_->runUpdateMenus();
    EXPECT_FALSE(frame_->menuStates().isEnabled(kCmdPrint));
    stopFrame();
    // The entry holds device, driver and port, separated by commas, and the three checks below
    // follow that order. The frame is stopped while it is written and reads it on the next start.
    ASSERT_EQ(PlatWriteProfileString(kSystemProfile, "windows", "device", "PDF,cups,lp0"), 1);
    startFrame();
    EXPECT_EQ(app().printerState, kPrinterReady);
    EXPECT_EQ(app().printer.device, "PDF");
    EXPECT_EQ(app().printer.driver, "cups");
    EXPECT_EQ(app().printer.port, "lp0");
    openImage(pattern(40, 30, 8));
    frame_->runUpdateMenus();
    // Printing needs both a ready printer and an open document, so a picture is opened after each
    // restart.
    EXPECT_TRUE(frame_->menuStates().isEnabled(kCmdPrint));
    EXPECT_FALSE(frame_->menuStates().isEnabled(kCmdPrinterSetup));
    // An entry without a port is no printer.
    stopFrame();
    ASSERT_EQ(PlatWriteProfileString(kSystemProfile, "windows", "device", "PDF,cups,"), 1);
    startFrame();
    EXPECT_EQ(app().printerState, kNoPrinter);
    EXPECT_TRUE(app().printer.device.empty());
    ASSERT_EQ(PlatWriteProfileString(kSystemProfile, "windows", nullptr, nullptr), 1);
}

TEST_F(AppGui, AFileNameThatIsNotUtf8OpensUnderItsOwnBytes)
{
    // The bytes 0xE9 and 0xFF do not form valid UTF-8 here, so the name cannot pass through a
    // QString and come back unchanged. The byte array version of openDocumentWindow exists for
    // such names.
    QByteArray path = QByteArray::fromStdString(dir_) + "/Caf\xE9 \xFF.bmp";
    writeBytes(path.toStdString(), interchangeBytes(pattern(60, 40, 8)));
    // Decoded to text the name is another file's.
    EXPECT_EQ(frame_->openDocumentWindow(QFile::decodeName(path)), nullptr);
    settle();
    EXPECT_EQ(messages_.size(), 1u);
    DocWindow* doc = frame_->openDocumentWindow(path);
    ASSERT_NE(doc, nullptr);
    // The title is only for display, so it may show the decoded form. The source path checked next
    // must keep the exact bytes, because it names the file.
    EXPECT_EQ(doc->windowTitle(), QFile::decodeName(path).toUpper());
    std::string source;
    ASSERT_EQ(getSourcePath(doc->image()->handle(), source), Status::Ok);
    EXPECT_EQ(QByteArray::fromStdString(source), path);
    // Enlarging the size to hold 60 x 40 changes nothing if it is already that large in both
    // directions.
    EXPECT_EQ(doc->image()->size().expandedTo(QSize(60, 40)), doc->image()->size()); // the image fits
    EXPECT_EQ(frame_->documents().size(), 1u);
}

// ---- processes ---------------------------------------------------------------

TEST(AppProcess, OpensACommandLineFileWhoseNameIsNotUtf8)
{
    application();
    if (std::string skip = support::programTestSkip(); !skip.empty())
        GTEST_SKIP() << skip;
    std::string program = support::rastoPath();
    // The server has to outlive the program and the connection that runUntilShown opens, so it is
    // created first and stays until the end of the test.
    support::Xvfb server(800, 600);
    ASSERT_TRUE(server.ok());
    std::string dir = makeTempDir();
    // The program gets its own runtime and configuration directories, so it neither reads nor
    // changes those of the user. Mode 0700 is what a runtime directory must have.
    mkdir((dir + "/run").c_str(), 0700);
    std::string image = dir + "/\xE9t\xE9 \xFF.bmp";
    TestImage t = pattern(64, 48, 8);
    writeBytes(image, interchangeBytes(t));
    std::string log = dir + "/log";
    // Qt's own options are taken out of argv first.
    int rc = runUntilShown({program, "-platform", "xcb", image},
                           {"XDG_RUNTIME_DIR=" + dir + "/run", "XDG_CONFIG_HOME=" + dir + "/config"}, log, t);
    EXPECT_EQ(rc, 0) << readText(log); // shown, then ended the orderly way
}

TEST(AppProcess, ASecondInstanceExitsAtOnce)
{
    application();
    QString program = QString::fromStdString(support::binaryDir() + "/bin/rasto");
    if (!QFile::exists(program))
        GTEST_SKIP() << "rasto not built";
    QProcess first;
    first.start(program, {});
    ASSERT_TRUE(first.waitForStarted(5000));
    // Gives the first program time to get going. If the second started too early it could be the
    // one that stays, and the test would fail for no real reason.
    QTest::qWait(1500);
    // If the first had already ended, the second would have no running instance to give way to and
    // the checks below would mean nothing.
    ASSERT_EQ(first.state(), QProcess::Running);
    QProcess second;
    second.start(program, {});
    // A second instance that stayed open would run into this limit. Besides ending, it must do so
    // normally and with code 0.
    ASSERT_TRUE(second.waitForFinished(5000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    // Asks the first program to end and kills it only if it has not done so in five seconds, so
    // none is left behind for the next test.
    first.terminate();
    first.waitForFinished(5000);
    if (first.state() != QProcess::NotRunning)
        first.kill();
}

TEST(AppProcess, StartsAndPaintsOnARealXServer)
{
    application();
    if (std::string skip = support::programTestSkip(); !skip.empty())
        GTEST_SKIP() << skip;
    std::string program = support::rastoPath();
    support::Xvfb server(1024, 768);
    ASSERT_TRUE(server.ok());
    std::string dir = makeTempDir();
    std::string image = dir + "/shot.bmp";
    TestImage t = pattern(320, 240, 24);
    writeBytes(image, interchangeBytes(t));
    std::string log = dir + "/log";
    // startProgram has removed the offscreen setting from the environment, so Qt chooses its
    // platform as it would on a desktop.
    int rc = runUntilShown({program, image}, {"XDG_RUNTIME_DIR=" + dir, "XDG_CONFIG_HOME=" + dir + "/config"},
                           log, t); // the xcb plugin: no platform is named
    EXPECT_EQ(rc, 0) << readText(log);
}

} // namespace
