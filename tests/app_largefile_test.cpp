// Large files in the application: a source changed after its open leaves
// the document as it was, memory stays bounded whatever the zoom, long
// opens and saves run behind the progress box and a cancel leaves
// nothing, and the frame paints before a start file is read.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/bitmap.h"
#include "rasto/core/app.h"
#include "rasto/core/document.h"
#include "rasto/core/pixelfile.h"
#include "rasto/core/render.h"
#include "rasto/qt/benchhooks.h"
#include "rasto/qt/docwindow.h"
#include "rasto/qt/filedialogs.h"
#include "rasto/qt/filterjob.h"
#include "rasto/qt/frame.h"
#include "rasto/qt/imagewidget.h"
#include "rasto/qt/port.h"
#include "rasto/qt/progressbox.h"
#include "support/app_frame.h"
#include "support/app_images.h"
#include "support/app_testing.h"
#include "support/support.h"
#include "support/xclient.h"
#include "support/xvfb.h"

using namespace rasto;
using namespace appimages;
namespace fs = std::filesystem;

namespace {

using apptesting::settle;

QApplication& application()
{
    return apptesting::testApplication("app_largefile_test");
}

std::vector<uint8_t> readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// An 8-bit PCX file of zeros (runs of 63), which imports slowly for its
// size: every interchange byte is written, few are read.
void writeZeroPcx(const std::string& path, int width, int height)
{
    std::vector<uint8_t> b(128, 0);
    b[0] = 10, b[1] = 5, b[2] = 1, b[3] = 8;
    put16(b, 8, uint32_t(width - 1));
    put16(b, 10, uint32_t(height - 1));
    b[65] = 1;
    put16(b, 66, uint32_t(width));
    put16(b, 68, 1);
    std::vector<uint8_t> row;
    for (int left = width; left > 0; left -= 63) {
        row.push_back(uint8_t(0xC0 | std::min(left, 63)));
        row.push_back(0);
    }
    for (int y = 0; y < height; ++y) {
        b.insert(b.end(), row.begin(), row.end());
    }
    b.push_back(12);
    for (int i = 0; i < 256; ++i) {
        b.push_back(uint8_t(i)), b.push_back(uint8_t(i)), b.push_back(uint8_t(i));
    }
    ASSERT_TRUE(writeBytes(path, b));
}


// Image files and job directories in the temporary directory (not the
// resource file's working copy, "RAR").
std::vector<std::string> temporaries(const std::string& dir)
{
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        std::string name = e.path().filename().string();
        if (name.rfind("RA", 0) == 0 && name.rfind("RAR", 0) != 0) {
            out.push_back(e.path().string());
        }
    }
    return out;
}

class LargeFiles : public ::testing::Test {
  protected:
    void SetUp() override
    {
        application();
        dir_ = apptesting::makeTempDir("largefile");
        temp_ = dir_ + "/tmp";
        fs::create_directory(temp_);
        oldTemp_ = std::getenv("TMPDIR");
        setenv("TMPDIR", temp_.c_str(), 1);
        uiPort().messageBox = [this](QWidget*, const QString&, const QString& text, Buttons, Icon) {
            messages_.push_back(text);
            return Answer::Ok;
        };
        app() = AppState();
        ASSERT_FALSE(startObjectManager(app(), dir_ + "/kestrin.res").failed);
        frame_ = apptesting::showTestFrame();
    }
    void TearDown() override
    {
        apptesting::closeTestFrame(frame_);
        setFilterJobBoxDelay(400);
        setenv("TMPDIR", oldTemp_.c_str(), 1);
    }
    // The pixels of the whole view at zoom 1 from the origin, after every
    // block was dropped (so they are read again).
    std::vector<uint32_t> repaint(DocWindow* doc, int width, int height)
    {
        Hwnd image = doc->image()->handle();
        EXPECT_EQ(discardPixelBlocks(image), Status::Ok);
        std::vector<uint32_t> px(size_t(width) * height);
        Raster r{px.data(), width, height, width};
        EXPECT_EQ(paintImage(image, r, {0, 0, width, height}), Status::Ok);
        return px;
    }

    std::string dir_, temp_, oldTemp_;
    FrameWindow* frame_ = nullptr;
    std::vector<QString> messages_;
};

TEST_F(LargeFiles, ASourceChangedAfterItsOpenLeavesTheDocumentAsItWas)
{
    struct Case {
        const char* what;
        int size;        // square 8-bit image; 4200 and more copy in the background
        bool inPlace;    // written over in place, else replaced by a renamed file
        bool afterCopy;  // only once the copy is complete
    } cases[] = {
        {"small, in place", 600, true, false},
        {"large, replaced at once", 4200, false, false},
        {"large, in place at once (the write waits for the copy)", 8000, true, false},
        {"large, in place after the copy", 4200, true, true},
    };
    ASSERT_GE(4200ull * 4200, kBackgroundCopyFrom);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestImage original = pattern(c.size, c.size, 8), other = original;
        other.index = [](int x, int y) { return uint32_t((x * 7 + y) % 5); };
        std::string path = dir_ + "/source" + std::to_string(&c - cases) + ".bmp";
        std::vector<uint8_t> bytes = interchangeBytes(original);
        ASSERT_TRUE(writeBytes(path, bytes));
        DocWindow* doc = frame_->openDocumentWindow(QString::fromStdString(path));
        ASSERT_NE(doc, nullptr);
        std::vector<uint32_t> before = repaint(doc, 300, 200);
        std::string interchange;
        if (c.afterCopy) {
            ASSERT_EQ(getImageFileName(doc->image()->handle(), interchange), Status::Ok);
        }
        if (c.inPlace) {
            ASSERT_TRUE(writeBytes(path, interchangeBytes(other))); // truncates and writes the same file
        } else {
            ASSERT_TRUE(writeBytes(path + ".new", interchangeBytes(other)));
            ASSERT_EQ(::rename((path + ".new").c_str(), path.c_str()), 0);
        }
        EXPECT_EQ(repaint(doc, 300, 200), before);
        EXPECT_EQ(before[size_t(199 * 300 + 299)], original.rgb(299, 199));
        ASSERT_EQ(getImageFileName(doc->image()->handle(), interchange), Status::Ok);
        EXPECT_TRUE(readAll(interchange) == bytes); // what save, print and the operations read
        doc->closeAgreed();
        settle();
        EXPECT_FALSE(fs::exists(interchange));
    }
    EXPECT_TRUE(messages_.empty());
}

TEST_F(LargeFiles, ZoomingOutAndBackKeepsResidentMemoryBounded)
{
    const int size = 10000; // 100 MB of pixels
    std::string path = dir_ + "/large.bmp";
    ASSERT_TRUE(writeBytes(path, interchangeBytes(pattern(size, size, 8))));
    DocWindow* doc = frame_->openDocumentWindow(QString::fromStdString(path));
    ASSERT_NE(doc, nullptr);
    Hwnd image = doc->image()->handle();
    std::vector<uint32_t> px(1920 * 1080);
    Raster r{px.data(), 1920, 1080, 1920};
    long start = processStatusKb("VmRSS");
    long highest = start;
    for (float zoom : {1.0f, 0.5f, 0.25f, 0.125f, 1.0f / 16, 1.0f / 32, 1.0f}) {
        ViewState v;
        ASSERT_EQ(getViewState(doc->handle(), v), Status::Ok);
        v.zoom = zoom;
        ASSERT_EQ(setViewState(doc->handle(), v), Status::Ok);
        ASSERT_EQ(paintImage(image, r, {0, 0, 1920, 1080}), Status::Ok);
        EXPECT_EQ(px[0], pattern(size, size, 8).rgb(0, 0)) << zoom;
        highest = std::max(highest, processStatusKb("VmRSS"));
    }
    // A screenful at zoom 1 is 1080 rows of 10,000 bytes; all blocks would
    // be 100 MB.
    EXPECT_LT(highest - start, 50 * 1024) << start << " kB at first, " << highest << " kB at most";
}

// Clicks the Cancel of the progress box as soon as it shows, after noting
// its texts.
struct BoxWatcher {
    QTimer timer;
    QString title, detail;
    bool cancel = true, seen = false;
    BoxWatcher()
    {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            QDialog* box = progressBoxWindow();
            if (box == nullptr || seen) {
                return;
            }
            seen = true;
            title = box->findChild<QLabel*>("id200")->text();
            detail = box->findChild<QLabel*>("id202")->text();
            if (cancel) {
                box->findChild<QPushButton*>("id2")->click();
            }
        });
        timer.start(1);
    }
};

TEST_F(LargeFiles, ALongOpenRunsBehindTheProgressBoxAndItsCancelLeavesNothing)
{
    setFilterJobBoxDelay(0);
    std::string path = dir_ + "/slow.pcx";
    writeZeroPcx(path, 8000, 8000);
    {
        BoxWatcher watch;
        EXPECT_EQ(frame_->openDocumentWindow(QString::fromStdString(path)), nullptr);
        EXPECT_TRUE(watch.seen);
        EXPECT_EQ(watch.title, "Opening...");
        EXPECT_EQ(watch.detail, "slow.pcx");
    }
    settle();
    EXPECT_TRUE(frame_->documents().empty());
    EXPECT_EQ(temporaries(temp_), std::vector<std::string>{});
    EXPECT_TRUE(messages_.empty()); // a cancel is no failure
    EXPECT_FALSE(applicationBusy());
    // Left alone, the same open completes.
    BoxWatcher watch;
    watch.cancel = false;
    DocWindow* doc = frame_->openDocumentWindow(QString::fromStdString(path));
    ASSERT_NE(doc, nullptr);
    EXPECT_TRUE(watch.seen);
    EXPECT_EQ(progressBoxWindow(), nullptr);
    uint8_t info[40];
    ASSERT_EQ(getImageHeader(doc->image()->handle(), info), Status::Ok);
    EXPECT_EQ(common::infoWidth(info), 8000);
}

TEST_F(LargeFiles, ACancelledSaveLeavesTheTargetAsItWas)
{
    setFilterJobBoxDelay(0);
    std::string path = dir_ + "/large.bmp", target = dir_ + "/kept.pcx";
    ASSERT_TRUE(writeBytes(path, interchangeBytes(pattern(8000, 8000, 8))));
    ASSERT_TRUE(writeBytes(target, {1, 2, 3}));
    DocWindow* doc = frame_->openDocumentWindow(QString::fromStdString(path));
    ASSERT_NE(doc, nullptr);
    app().settings.saveSource = 0;
    app().settings.bitmapSaveFormat = 0;
    for (size_t row = 0; row < frame_->formats().bitmapExport.size(); ++row) {
        if (std::string(frame_->formats().bitmapExport[row].extension) == "PCX") {
            app().settings.bitmapSaveFormat = uint16_t(row); // no option dialog
        }
    }
    BoxWatcher watch;
    EXPECT_FALSE(saveDocument(*frame_, doc, target));
    EXPECT_TRUE(watch.seen);
    EXPECT_EQ(watch.title, "Saving...");
    EXPECT_EQ(readAll(target), (std::vector<uint8_t>{1, 2, 3}));
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir_)) {
        if (e.path().filename().string().rfind(".rasto-", 0) == 0) {
            left.push_back(e.path().string());
        }
    }
    EXPECT_EQ(left, std::vector<std::string>{});
    EXPECT_TRUE(messages_.empty());
}

// ---- the program on an X server ---------------------------------------------

// The frame of the program is at the screen's top-left corner (no window
// manager): its menu bar is painted when the strip there is mostly light
// with dark text in it; an unpainted window is black.
bool menuBarPainted(support::XClient& x)
{
    xcb_get_image_cookie_t c =
        xcb_get_image(x.connection(), XCB_IMAGE_FORMAT_Z_PIXMAP, x.root(), 0, 2, 240, 14, ~0u);
    xcb_get_image_reply_t* reply = xcb_get_image_reply(x.connection(), c, nullptr);
    if (reply == nullptr) {
        return false;
    }
    const uint8_t* data = xcb_get_image_data(reply);
    int length = xcb_get_image_data_length(reply), light = 0, dark = 0;
    for (int i = 0; i + 3 < length; i += 4) {
        int luminance = (data[i] + data[i + 1] + data[i + 2]) / 3;
        light += luminance > 200;
        dark += luminance < 90;
    }
    free(reply);
    return light > length / 8 && dark > 20;
}

TEST(LargeFileProgram, TheFramePaintsBeforeTheStartFileIsRead)
{
    application();
    if (std::string skip = support::programTestSkip(); !skip.empty())
        GTEST_SKIP() << skip;
    std::string program = support::rastoPath();
    support::Xvfb server(1024, 768);
    ASSERT_TRUE(server.ok());
    support::XClient x;
    ASSERT_TRUE(x.ok());
    std::string dir = apptesting::makeTempDir("firstpaint");
    for (const char* sub : {"/tmp", "/config", "/run"}) {
        fs::create_directory(dir + sub);
    }
    fs::permissions(dir + "/run", fs::perms::owner_all);
    const int size = 12000; // an import that writes 144 MB
    std::string image = dir + "/big.pcx";
    writeZeroPcx(image, size, size);
    const uintmax_t full = 14 + 40 + 1024 + uintmax_t(size) * size;
    pid_t pid = fork();
    if (pid == 0) {
        setenv("TMPDIR", (dir + "/tmp").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (dir + "/run").c_str(), 1);
        unsetenv("QT_QPA_PLATFORM");
        execl(program.c_str(), program.c_str(), image.c_str(), (char*)nullptr);
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    // The largest interchange file the program has made so far.
    auto written = [&] {
        uintmax_t most = 0;
        std::error_code e;
        for (const auto& f : fs::recursive_directory_iterator(dir + "/tmp", e)) {
            if (f.path().filename().string().rfind("RA", 0) == 0 && f.is_regular_file(e)) {
                most = std::max(most, f.file_size(e));
            }
        }
        return most;
    };
    bool painted = support::waitFor([&] { return menuBarPainted(x); }, 20000);
    uintmax_t whenPainted = written();
    bool imported = support::waitFor([&] { return written() >= full; }, 30000);
    kill(pid, SIGTERM); // the orderly end
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(painted);
    EXPECT_TRUE(imported);
    EXPECT_LT(whenPainted, full) << "the menu bar appeared only after the import";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(written(), 0u) << "the interchange file is deleted at the end";
}

} // namespace
