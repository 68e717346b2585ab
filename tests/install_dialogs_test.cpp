// The setup program's windows, offscreen: the percent bar, Cancel and F3 on
// the progress dialog, and dialogs 11, 16 and 19 answered through their
// controls.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>

#include "install/qt/dialogs.h"
#include "tests/support/app_testing.h"

using namespace install;

namespace {

QApplication& app()
{
    return apptesting::testApplication("install_dialogs_test");
}

// Runs `act` on the next modal window to come up (polling, bounded).
void onNextModal(std::function<void(QWidget*)> act)
{
    auto tries = std::make_shared<int>(0);
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [act, tries, poll] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal != nullptr && modal->isVisible()) {
            act(modal);
        } else if (++*tries < 200) {
            QTimer::singleShot(10, *poll);
        }
    };
    QTimer::singleShot(0, *poll);
}

void clickChild(QWidget* window, const char* objectName)
{
    auto* button = window->findChild<QPushButton*>(objectName);
    ASSERT_NE(button, nullptr) << objectName;
    button->click();
}

// Answers the 432 box with `button`, recording its caption and text.
void answerConfirm(QMessageBox::StandardButton button, QString& caption, QString& text)
{
    onNextModal([button, &caption, &text](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr);
        caption = box->windowTitle();
        text = box->text();
        EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
        box->button(button)->click();
    });
}

const InfText kInf = normaliseInf("[dialog]\ncaption = \"Rasto Setup\"\n");

} // namespace

TEST(InstallDialogs, BarPaintsDoneAndRestAndSurvivesRangeZero)
{
    app();
    ProgressBar bar;
    bar.resize(200, 20);
    struct Case {
        std::uint64_t range, position;
        bool leftBlue, rightBlue;
    };
    const Case cases[] = {{100, 0, false, false}, {4, 2, true, false}, {0, 0, true, true}, {2, 9, true, true}};
    for (const Case& c : cases) {
        bar.setRange(c.range);
        bar.setPosition(c.position);
        QImage image = bar.grab().toImage();
        EXPECT_EQ(image.pixelColor(0, 10), QColor(Qt::black)) << "frame";
        EXPECT_EQ(image.pixelColor(5, 10) == QColor(0, 0, 255), c.leftBlue) << c.range << "/" << c.position;
        EXPECT_EQ(image.pixelColor(194, 10) == QColor(0, 0, 255), c.rightBlue) << c.range << "/" << c.position;
    }
}

TEST(InstallDialogs, CancelAndF3Ask432AndOnlyYesEnds)
{
    app();
    ProgressDialog dialog(kInf);
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), "Rasto Setup");
    QString caption, text;
    answerConfirm(QMessageBox::No, caption, text);
    clickChild(&dialog, "2");
    EXPECT_EQ(caption, "Install Error");
    EXPECT_EQ(text, "Application installation is not yet complete.\nAre you sure you want to exit Install ?");
    EXPECT_FALSE(dialog.endRequested());

    caption.clear();
    answerConfirm(QMessageBox::Yes, caption, text);
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog, 2000));
    QTest::keyClick(&dialog, Qt::Key_F3);
    EXPECT_EQ(caption, "Install Error") << "F3 asks too";
    EXPECT_TRUE(dialog.endRequested());
}

TEST(InstallDialogs, PortPumpAnswersFalseAfterAYes)
{
    app();
    SetupPort port = qtSetupPort(kInf);
    port.openProgress();
    port.setRange(0);
    port.setStatus(4001, kTextCopyingFiles);
    EXPECT_TRUE(port.pump());
    QWidget* progress = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == "400" && w->isVisible()) {
            progress = w;
        }
    }
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(progress->findChild<QLabel*>("4001")->text(), "Setup is copying files...");
    QString caption, text;
    answerConfirm(QMessageBox::Yes, caption, text);
    QTimer::singleShot(0, progress, [progress] { progress->findChild<QPushButton*>("2")->click(); });
    EXPECT_FALSE(port.pump());
    port.closeProgress();
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST(InstallDialogs, DestinationDialogShowsReferencesAndTakes255Characters)
{
    app();
    std::string longPath = "/home/" + std::string(300, 'd');
    onNextModal([](QWidget* w) {
        EXPECT_EQ(w->windowTitle(), "Rasto Setup");
        auto* edit = w->findChild<QLineEdit*>("200");
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(edit->text().size(), 255);
        EXPECT_EQ(edit->cursorPosition(), 255);
        EXPECT_FALSE(edit->hasSelectedText());
        edit->setText("/opt/my rasto");
        clickChild(w, "1");
    });
    EXPECT_EQ(runDestinationDialog(kInf, longPath), "/opt/my rasto");

    onNextModal([](QWidget* w) { clickChild(w, "2"); });
    EXPECT_EQ(runDestinationDialog(kInf, "x"), std::nullopt);
}

TEST(InstallDialogs, DiskAndErrorDialogs)
{
    app();
    onNextModal([](QWidget* w) {
        EXPECT_EQ(w->findChild<QLabel*>("12")->text(), "Disk Two");
        auto* edit = w->findChild<QLineEdit*>("11");
        EXPECT_EQ(edit->text(), "/media/two");
        edit->setText("/media/other");
        clickChild(w, "1");
    });
    EXPECT_EQ(runDiskDialog(kInf, "Disk Two", "/media/two"), "/media/other");

    struct Case {
        const char* button;
        ErrorChoice choice;
    };
    for (const Case& c : {Case{"5", ErrorChoice::Retry}, Case{"6", ErrorChoice::Ignore}, Case{"4", ErrorChoice::Exit}}) {
        onNextModal([&c](QWidget* w) {
            EXPECT_EQ(w->windowTitle(), "File Copy Error");
            EXPECT_EQ(w->findChild<QLabel*>("4001")->text(), "Write error; unable to copy file\nf");
            clickChild(w, c.button);
        });
        EXPECT_EQ(runCopyErrorDialog("Write error; unable to copy file\nf"), c.choice) << c.button;
    }
}
