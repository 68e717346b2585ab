// The application as a user meets it, under Qt's offscreen platform: files
// opened by name go to the filter their name and content ask for, open
// errors name the file, the accelerators and the mouse wheel reach the
// view, the Storyboard dialog starts on a mode it allows, document windows
// keep a usable size inside the workspace, and a 24-bit image saves to a
// 256-colour format through a reduced copy.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QProcess>
#include <QApplication>
#include <QMdiArea>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include <string>
#include <vector>

#include "faxfilt/faxfilt.h"
#include "rasto/capture/capture.h"
#include "rasto/core/app.h"
#include "rasto/core/document.h"
#include "rasto/core/opensave.h"
#include "rasto/qt/docwindow.h"
#include "rasto/qt/exportdialogs.h"
#include "rasto/qt/filedialogs.h"
#include "rasto/qt/frame.h"
#include "rasto/qt/imagewidget.h"
#include "rasto/qt/instance.h"
#include "rasto/qt/placement.h"
#include "rasto/qt/port.h"
#include "support/app_frame.h"
#include "support/app_testing.h"
#include "support/support.h"

using namespace rasto;

namespace {

using apptesting::settle;

int rowOf(const std::vector<FormatRecord>& table, const char* ext)
{
    for (size_t i = 0; i < table.size(); ++i) {
        if (strcasecmp(table[i].extension, ext) == 0) {
            return int(i);
        }
    }
    return -1;
}

class Navigation : public ::testing::Test {
  protected:
    void SetUp() override
    {
        apptesting::testApplication("app_navigation_test");
        base_ = apptesting::makeTempDir("nav");
        uiPort().messageBox = [this](QWidget*, const QString&, const QString& text, Buttons b, Icon) {
            messages_.push_back(text);
            return b == Buttons::YesNo ? yesNo_ : Answer::Ok;
        };
        uiPort().beep = [this] { ++beeps_; };
        openSaveState() = OpenSaveState();
        app() = AppState();
        ASSERT_FALSE(startObjectManager(app(), base_ + "/kestrin.res").failed);
        frame_ = apptesting::showTestFrame();
    }
    void TearDown() override
    {
        apptesting::closeTestFrame(frame_);
        support::run("rm -rf " + support::shellQuote(base_));
    }
    std::string file(const std::string& name) const { return base_ + "/" + name; }
    // The pixels of an open document's interchange file.
    static support::Image pixelsOf(DocWindow* doc)
    {
        std::string interchange;
        EXPECT_EQ(getImageFileName(doc->image()->handle(), interchange), Status::Ok);
        support::Image image;
        EXPECT_EQ(support::decodeInterchange(interchange, image), Status::Ok);
        return image;
    }
    DocWindow* openPicture(const std::string& name, int32_t width, int32_t height, unsigned bits = 8)
    {
        std::vector<uint8_t> palette;
        support::Image image = support::patternIndexed(width, height, bits, palette);
        EXPECT_TRUE(support::writeInterchange(file(name), image, bits, palette));
        DocWindow* doc = frame_->openDocumentWindow(QString::fromStdString(file(name)));
        EXPECT_NE(doc, nullptr);
        settle();
        return doc;
    }
    static ViewState viewOf(DocWindow* doc)
    {
        ViewState v;
        EXPECT_EQ(getViewState(doc->handle(), v), Status::Ok);
        return v;
    }

    std::string base_;
    FrameWindow* frame_ = nullptr;
    std::vector<QString> messages_;
    Answer yesNo_ = Answer::No;
    int beeps_ = 0;
};

// ---- opening by name -----------------------------------------------------------

// Whatever the open dialog last chose, a file named on the command line goes
// to the filter its extension and content ask for.
TEST_F(Navigation, FilesOpenedByNameGoToTheFilterTheirNameAsksFor)
{
    const FormatTables& tables = frame_->formats();
    std::vector<uint8_t> palette;
    support::Image colour = support::patternIndexed(40, 24, 8, palette);
    ASSERT_TRUE(support::writeInterchange(file("colour.bmp"), colour, 8, palette));
    std::vector<uint8_t> mono{0, 0, 0, 255, 255, 255};
    support::Image page = support::patternIndexed(1728, 12, 1, mono);
    ASSERT_TRUE(support::writeInterchange(file("page.bmp"), page, 1, mono));

    struct Case {
        const char* name;
        bool fax;        // written by the fax filter (else the bitmap filter)
        const char* ext; // the row of that filter's export table
        const support::Image* image;
    };
    const Case cases[] = {
        {"picture.gif", false, "GIF", &colour}, {"picture.pcx", false, "PCX", &colour},
        {"gem.img", false, "IMG", &page},       {"page.fax", true, "FAX", &page},
        {"page.JT", true, "JT", &page},         {"page.OAZ", true, "OAZ", &page},
        {"page.000", true, "000", &page},       {"turbo.img", true, "IMG", &page},
    };
    for (const Case& c : cases) {
        const std::string source = c.image == &colour ? file("colour.bmp") : file("page.bmp");
        if (c.fax) {
            FilterOptions options{};
            options.formatOption = uint16_t(rowOf(tables.faxExport, c.ext));
            ASSERT_EQ(QELEXPORTFAXFILTER(source.c_str(), file(c.name).c_str(), &options), 0) << c.name;
        } else {
            ASSERT_EQ(support::exportImage(source, file(c.name), int16_t(rowOf(tables.bitmapExport, c.ext))), 0)
                << c.name;
        }
    }
    // The dialog's remembered choice: the fax source at each of two rows, and
    // the bitmap source.
    const std::pair<uint8_t, int> choices[] = {{1, rowOf(tables.faxImport, "FAX")},
                                               {1, rowOf(tables.faxImport, "JT")},
                                               {0, 0}};
    for (auto [source, faxRow] : choices) {
        app().settings.openSource = source;
        openSaveState().faxOpenRow = uint16_t(faxRow);
        for (const Case& c : cases) {
            messages_.clear();
            DocWindow* doc = frame_->openDocumentWindow(QString::fromStdString(file(c.name)));
            ASSERT_NE(doc, nullptr) << c.name << " source " << int(source) << ": "
                                    << (messages_.empty() ? "" : messages_[0].toStdString());
            EXPECT_TRUE(messages_.empty()) << c.name;
            EXPECT_EQ(support::compareRgb(pixelsOf(doc), *c.image), "") << c.name << " source " << int(source);
            doc->closeAgreed();
            settle();
        }
    }
}

// The open dialog's own choice still decides for the file it chose.
TEST_F(Navigation, TheOpenDialogsChoiceRoutesItsOwnFile)
{
    const FormatTables& tables = frame_->formats();
    Settings s;
    OpenSaveState st;
    s.openSource = 1;
    st.faxOpenRow = uint16_t(rowOf(tables.faxImport, "JT"));
    ImportRoute r = dialogImportRoute(tables, s, st);
    EXPECT_EQ(r.source, 1);
    EXPECT_EQ(r.faxRow, st.faxOpenRow);
    st.faxOpenRow = uint16_t(rowOf(tables.faxImport, "PCX")); // Intel fax: a PCX file
    EXPECT_EQ(dialogImportRoute(tables, s, st).source, 0);
    s.openSource = 0;
    EXPECT_EQ(dialogImportRoute(tables, s, st).source, 0);
}

// A directory is refused before any filter reads it, and every open error
// names the file on a second line.
TEST_F(Navigation, OpenErrorsNameTheFile)
{
    mkdir(file("folder.bmp").c_str(), 0755);
    ASSERT_TRUE(support::writeFileBytes(file("broken.gif"), {'G', 'I', 'F', '8', '9', 'a', 1}));
    struct Case {
        std::string path;
        const char* text;
    };
    const Case cases[] = {
        {file("folder.bmp"), "Input File Open Error!"},
        {base_, "Input File Open Error!"},
        {file("missing.pcx"), nullptr},
        {file("broken.gif"), nullptr},
    };
    for (const Case& c : cases) {
        messages_.clear();
        EXPECT_EQ(frame_->openDocumentWindow(QString::fromStdString(c.path)), nullptr) << c.path;
        settle();
        ASSERT_EQ(messages_.size(), 1u) << c.path;
        QStringList lines = messages_[0].split('\n');
        ASSERT_EQ(lines.size(), 2) << messages_[0].toStdString();
        if (c.text != nullptr) {
            EXPECT_EQ(lines[0].toStdString(), c.text) << c.path;
        }
        EXPECT_EQ(lines[1].toStdString(), c.path);
    }
    EXPECT_TRUE(frame_->documents().empty());
}

// ---- a second start -------------------------------------------------------------

// A second `rasto FILE...` hands its files, relative names made absolute, to
// the running instance, which opens every one, and exits.
TEST_F(Navigation, ASecondStartHandsItsFilesToTheRunningInstance)
{
    static bool first = claimSingleInstance(); // this process is the running instance
    ASSERT_TRUE(first);
    ASSERT_NE(listenForOtherInstances(frame_, [this](const QList<QByteArray>& files) {
                  frame_->filesFromAnotherStart(files);
              }),
              nullptr);
    std::vector<uint8_t> palette;
    support::Image image = support::patternIndexed(30, 20, 8, palette);
    ASSERT_TRUE(support::writeInterchange(file("one.bmp"), image, 8, palette));
    ASSERT_TRUE(support::writeInterchange(file("two.bmp"), image, 8, palette));

    QProcess second;
    second.setWorkingDirectory(QString::fromStdString(base_));
    second.start(QStringLiteral(RASTO_BINARY_DIR "/bin/rasto"),
                 {QString::fromStdString(file("one.bmp")), QStringLiteral("two.bmp")});
    ASSERT_TRUE(second.waitForStarted(5000));
    QElapsedTimer clock;
    clock.start();
    while ((second.state() != QProcess::NotRunning || frame_->documents().size() < 2) && clock.elapsed() < 10000) {
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    ASSERT_EQ(frame_->documents().size(), 2u);
    EXPECT_EQ(frame_->documents()[0]->windowTitle().toStdString(), QString::fromStdString(file("one.bmp")).toUpper().toStdString());
    EXPECT_EQ(frame_->documents()[1]->windowTitle().toStdString(), QString::fromStdString(file("two.bmp")).toUpper().toStdString());
    for (DocWindow* d : frame_->documents()) {
        EXPECT_EQ(support::compareRgb(pixelsOf(d), image), "");
    }
    EXPECT_TRUE(messages_.empty());
}

// ---- keys ------------------------------------------------------------------------

// Ctrl+W fits the image into its window, as the menu's Fit in window does.
TEST_F(Navigation, CtrlWFitsTheImageInItsWindow)
{
    DocWindow* doc = openPicture("big.bmp", 1200, 900);
    ASSERT_NE(doc, nullptr);
    EXPECT_FLOAT_EQ(viewOf(doc).zoom, 1.0f);
    doc->image()->setFocus();
    QTest::keyClick(doc->image(), Qt::Key_W, Qt::ControlModifier);
    settle();
    EXPECT_LT(viewOf(doc).zoom, 1.0f);
    EXPECT_EQ(frame_->documents().size(), 1u); // the window stays open
}

// A wheel turn on the image: `notches` of 120 eighths of a degree, negative
// towards the user.
void turnWheel(ImageWidget* image, int notchesDown, int notchesAcross = 0,
               Qt::KeyboardModifiers modifiers = Qt::NoModifier, int eighths = 120)
{
    QPointF at(10, 10);
    QWheelEvent e(at, image->viewport()->mapToGlobal(at), QPoint(),
                  QPoint(-notchesAcross * eighths, -notchesDown * eighths), Qt::NoButton, modifiers,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(image->viewport(), &e);
}

// The wheel scrolls by the arrow keys' line step; Ctrl+wheel zooms.
TEST_F(Navigation, TheWheelScrollsByLinesAndZoomsWithCtrl)
{
    DocWindow* doc = openPicture("big.bmp", 2000, 1500);
    ASSERT_NE(doc, nullptr);
    ImageWidget* image = doc->image();
    ASSERT_EQ(viewOf(doc).originY, 0);
    turnWheel(image, 1);
    EXPECT_EQ(viewOf(doc).originY, 8);
    QTest::keyClick(image, Qt::Key_Down); // the arrow key's step, for comparison
    settle();
    EXPECT_EQ(viewOf(doc).originY, 16);
    turnWheel(image, 3);
    EXPECT_EQ(viewOf(doc).originY, 40);
    turnWheel(image, -2);
    EXPECT_EQ(viewOf(doc).originY, 24);
    turnWheel(image, 0, 1);
    EXPECT_EQ(viewOf(doc).originX, 8);
    // A fine wheel: two halves make one notch.
    turnWheel(image, 1, 0, Qt::NoModifier, 60);
    EXPECT_EQ(viewOf(doc).originY, 24);
    turnWheel(image, 1, 0, Qt::NoModifier, 60);
    EXPECT_EQ(viewOf(doc).originY, 32);

    float zoom = viewOf(doc).zoom;
    turnWheel(image, -1, 0, Qt::ControlModifier); // away from the user: in
    float in = viewOf(doc).zoom;
    EXPECT_GT(in, zoom);
    turnWheel(image, 2, 0, Qt::ControlModifier);
    EXPECT_LT(viewOf(doc).zoom, zoom);
}

// + and - zoom from the main keyboard as from the keypad.
TEST_F(Navigation, PlusAndMinusZoomFromEitherKeyboard)
{
    DocWindow* doc = openPicture("small.bmp", 200, 150);
    ASSERT_NE(doc, nullptr);
    ImageWidget* image = doc->image();
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool in;
    };
    const Case cases[] = {
        {Qt::Key_Plus, Qt::KeypadModifier, true},
        {Qt::Key_Plus, Qt::ShiftModifier, true}, // Shift+= on most layouts
        {Qt::Key_Plus, Qt::NoModifier, true},
        {Qt::Key_Minus, Qt::KeypadModifier, false},
        {Qt::Key_Minus, Qt::NoModifier, false},
    };
    for (const Case& c : cases) {
        float before = viewOf(doc).zoom;
        QTest::keyClick(image, c.key, c.modifiers);
        settle();
        if (c.in) {
            EXPECT_GT(viewOf(doc).zoom, before) << c.key << " " << int(c.modifiers);
        } else {
            EXPECT_LT(viewOf(doc).zoom, before) << c.key << " " << int(c.modifiers);
        }
    }
}

// ---- the Storyboard option dialog ------------------------------------------------

// The mode first selected is always one the image's depth allows, so OK
// saves without a change.
TEST_F(Navigation, TheStoryboardDialogStartsOnAnEnabledMode)
{
    struct Case {
        uint16_t bits;
        uint16_t remembered; // settings: a screen mode, 0 = none yet
    };
    for (Case c : {Case{8, 0}, Case{8, 1}, Case{8, 3}, Case{8, 7}, Case{8, 10}, Case{8, 11}, Case{4, 0}, Case{4, 7},
                   Case{4, 10}, Case{4, 11}}) {
        Settings s;
        s.storyboardOption = c.remembered;
        uint8_t header[40] = {};
        header[14] = uint8_t(c.bits);
        OptionModel m;
        initOptionModel(m, OptionDialog::Storyboard, s, header);
        ASSERT_FALSE(m.unsupported);
        uint16_t working = uint16_t(m.working);
        EXPECT_TRUE(m.isEnabled(working)) << c.bits << " bits, mode " << c.remembered;
        EXPECT_TRUE(m.isChecked(working)) << c.bits << " bits, mode " << c.remembered;
    }
}

// ---- document windows --------------------------------------------------------------

// Every document window opens inside the workspace, wide enough for its
// title bar (Qt's least size for the title and its buttons, and room for
// text), with its image's rows and columns clear of the scroll bars.
TEST_F(Navigation, DocumentWindowsKeepAUsableSizeInsideTheWorkspace)
{
    const QSize sizes[] = {{5, 7}, {40, 7}, {3000, 7}, {7, 3000}, {300, 200}, {3000, 2000}, {60, 60}, {900, 20}};
    for (QSize size : sizes) {
        std::string name = std::to_string(size.width()) + "x" + std::to_string(size.height()) + ".bmp";
        DocWindow* doc = openPicture(name, size.width(), size.height());
        ASSERT_NE(doc, nullptr) << name;
        settle();
        QRect area(QPoint(0, 0), frame_->mdiArea()->viewport()->size());
        EXPECT_TRUE(area.contains(doc->geometry())) << name << " at " << doc->x() << "," << doc->y() << " size "
                                                    << doc->width() << "x" << doc->height();
        EXPECT_GE(doc->width(), doc->minimumSizeHint().width() + 8 * doc->fontMetrics().averageCharWidth())
            << name;
        QWidget* client = doc->image()->viewport();
        EXPECT_GE(client->height(), std::min(size.height(), 32)) << name;
        EXPECT_GE(client->width(), std::min(size.width(), 32)) << name;
        if (size.width() <= 200 && size.height() <= 200) { // small images show whole
            EXPECT_GE(client->width(), size.width()) << name;
            EXPECT_GE(client->height(), size.height()) << name;
            EXPECT_FALSE(doc->image()->horizontalScrollBar()->isVisible()) << name;
            EXPECT_FALSE(doc->image()->verticalScrollBar()->isVisible()) << name;
        }
    }
}

// The frame and the help window open no larger than the screen.
TEST_F(Navigation, TopLevelWindowsFitTheScreen)
{
    QRect screen = frame_->screen()->availableGeometry();
    EXPECT_LE(frame_->frameGeometry().width(), screen.width());
    EXPECT_LE(frame_->frameGeometry().height(), screen.height());
    QWidget w;
    w.resize(screen.width() + 500, screen.height() + 300);
    keepOnScreen(&w);
    EXPECT_LE(w.width(), screen.width());
    EXPECT_LE(w.height(), screen.height());
    w.show();
    w.move(screen.right() - 10, screen.bottom() - 10);
    keepOnScreen(&w);
    EXPECT_TRUE(screen.contains(w.frameGeometry())) << w.x() << "," << w.y();
}

// ---- saving a colour image in a 256-colour format ---------------------------------

// Mean squared error per channel between two images of one size.
double meanSquaredError(const support::Image& a, const support::Image& b)
{
    double sum = 0;
    for (size_t i = 0; i < a.rgb.size(); ++i) {
        double d = double(a.rgb[i]) - double(b.rgb[i]);
        sum += d * d;
    }
    return a.rgb.empty() ? 0 : sum / double(a.rgb.size());
}

// Save As of a 24-bit image to PCX, GIF, WPG, Show Partner or Storyboard
// asks first; Yes saves the reduced copy (exact up to 256 colours), No
// meets the format's refusal and writes nothing.
TEST_F(Navigation, SaveAsOffersA256ColourCopyOfA24BitImage)
{
    const FormatTables& tables = frame_->formats();
    support::Image many = support::patternRgb(96, 64); // far more than 256 colours
    std::vector<uint8_t> palette;
    support::Image few = support::patternIndexed(96, 64, 8, palette);
    few.index.clear();
    struct Case {
        const char* ext;
        const support::Image* image;
        Answer answer;
        bool exact; // the file must hold the image's own colours
    };
    const Case cases[] = {
        {"GIF", &many, Answer::Yes, false}, {"GIF", &few, Answer::Yes, true}, {"PCX", &many, Answer::Yes, false},
        {"WPG", &few, Answer::Yes, true},   {"GX2", &few, Answer::Yes, true}, {"PIC", &many, Answer::Yes, false},
        {"GIF", &many, Answer::No, false},  {"PCX", &few, Answer::No, false},
    };
    modalDialogHook() = [](QDialog& d) {
        if (auto* o = qobject_cast<OptionDialogView*>(&d)) {
            static_cast<QAbstractButton*>(o->control(1))->click();
        }
    };
    int n = 0;
    for (const Case& c : cases) {
        std::string name = "colour" + std::to_string(n++);
        ASSERT_TRUE(support::writeInterchange(file(name + ".bmp"), *c.image, 24));
        DocWindow* doc = frame_->openDocumentWindow(QString::fromStdString(file(name + ".bmp")));
        ASSERT_NE(doc, nullptr);
        std::string target = file(name + "." + c.ext);
        int row = rowOf(tables.bitmapExport, c.ext);
        ASSERT_GE(row, 0) << c.ext;
        app().settings.saveSource = 0;
        app().settings.bitmapSaveFormat = uint16_t(row);
        openSaveState().saveAsTarget = target;
        messages_.clear();
        yesNo_ = c.answer;
        bool saved = saveCommand(*frame_, doc);
        ASSERT_FALSE(messages_.empty()) << c.ext;
        EXPECT_TRUE(messages_[0].contains("256 colours")) << messages_[0].toStdString();
        if (c.answer == Answer::No) {
            EXPECT_FALSE(saved) << c.ext;
            EXPECT_EQ(messages_.size(), 2u) << c.ext; // the format's own refusal
            EXPECT_NE(access(target.c_str(), F_OK), 0) << c.ext;
        } else {
            EXPECT_TRUE(saved) << c.ext << ": " << (messages_.size() > 1 ? messages_[1].toStdString() : "");
            EXPECT_EQ(messages_.size(), 1u) << c.ext;
            if (std::string(c.ext) != "PIC") { // Storyboard fits the image into a screen mode
                support::Image back;
                ASSERT_EQ(support::importToImage(target, back), 0) << c.ext;
                support::Image reduced;
                ASSERT_EQ(reduceTo8Bit(file(name + ".bmp"), file(name + "-8.bmp")), Status::Ok);
                ASSERT_EQ(support::decodeInterchange(file(name + "-8.bmp"), reduced), Status::Ok);
                EXPECT_EQ(support::compareRgb(back, reduced), "") << c.ext;
                if (c.exact) {
                    EXPECT_EQ(support::compareRgb(back, *c.image), "") << c.ext;
                }
            }
        }
        doc->closeAgreed();
        settle();
    }
    modalDialogHook() = nullptr;
}

// The reduction of an image with more than 256 colours is a median cut of
// its own colours, well closer than a fixed table.
TEST_F(Navigation, TheReductionFollowsTheImagesColours)
{
    struct Case {
        const char* name;
        support::Image image;
        double bound; // mean squared error per channel
    };
    std::vector<Case> cases{{"gradient", support::patternRgb(256, 128), 0}, {"photo-like", {}, 0}};
    // A smooth image in a narrow range of colours: a fixed table wastes most
    // of its entries there.
    support::Image& narrow = cases[1].image;
    narrow.width = 200;
    narrow.height = 100;
    for (uint32_t y = 0; y < narrow.height; ++y)
        for (uint32_t x = 0; x < narrow.width; ++x)
            for (uint8_t v : {uint8_t(100 + x / 4), uint8_t(80 + y / 3), uint8_t(60 + (x + y) / 8)})
                narrow.rgb.push_back(v);
    // The fixed default table gave 256 and 158.
    cases[0].bound = 200;
    cases[1].bound = 10;
    for (const Case& c : cases) {
        ASSERT_TRUE(support::writeInterchange(file(std::string(c.name) + ".bmp"), c.image, 24));
        ASSERT_EQ(reduceTo8Bit(file(std::string(c.name) + ".bmp"), file(std::string(c.name) + "-8.bmp")), Status::Ok);
        support::Image reduced;
        common::BitmapHeader h;
        ASSERT_EQ(support::decodeInterchange(file(std::string(c.name) + "-8.bmp"), reduced, &h), Status::Ok);
        EXPECT_EQ(h.bitsPerPixel, 8u);
        double mse = meanSquaredError(reduced, c.image);
        EXPECT_LT(mse, c.bound) << c.name;
    }
}

} // namespace
