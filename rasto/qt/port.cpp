/*
 * Sends messages, the beep and the About box through one set of replaceable functions, and
 * supplies the Qt versions that are in force at the start. The show functions turn a code or
 * message id into text and pass it to the messageBox hook. They ask for the port at each call, so
 * a replaced hook takes effect at once. WaitCursor does not use the port and acts on the
 * application directly.
 */
#include "rasto/qt/port.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QVBoxLayout>


#include "common/status.h"

namespace rasto {
namespace {

Answer qtMessageBox(QWidget* owner, const QString& caption, const QString& text, Buttons buttons, Icon icon)
{
    QMessageBox::Icon qicon = icon == Icon::Question      ? QMessageBox::Question
                              : icon == Icon::Information ? QMessageBox::Information
                                                          : QMessageBox::Warning;
    QMessageBox::StandardButtons set = buttons == Buttons::Ok ? QMessageBox::Ok
                                       : buttons == Buttons::YesNo
                                           ? QMessageBox::Yes | QMessageBox::No
                                           : QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    QMessageBox box(qicon, caption, text, set, owner);
    switch (box.exec()) {
    case QMessageBox::Yes:
        return Answer::Yes;
    case QMessageBox::No:
        return Answer::No;
    case QMessageBox::Cancel:
        return Answer::Cancel;
    default:
        // A box with only OK answers Ok however it is closed. For the other sets, a reply that is
        // none of the above counts as Cancel.
        return buttons == Buttons::Ok ? Answer::Ok : Answer::Cancel;
    }
}

// Dialog 300: the program's name and version, ended by OK.
void qtAbout(QWidget* owner)
{
    QDialog dialog(owner);
    dialog.setWindowTitle(QString::fromLatin1(common::lookupText(1618)));
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(QString::fromLatin1(common::lookupText(1616)), &dialog));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    layout->addWidget(buttons);
    dialog.exec();
}

} // namespace

UiPort& uiPort()
{
    // Built on the first call and shared from then on, so a hook that is replaced stays replaced
    // until someone sets it back.
    static UiPort port{qtMessageBox, [] { QApplication::beep(); }, qtAbout};
    return port;
}

void showStatus(QWidget* owner, uint16_t code)
{
    uiPort().messageBox(owner, QStringLiteral("Rasto"), QString::fromLatin1(common::statusLine(code).c_str()),
                        Buttons::Ok, Icon::Exclamation);
}

void showFileStatus(QWidget* owner, uint16_t code, const QByteArray& path)
{
    // The two parts need different decoding: the status text is Latin-1, while the path is in the
    // file system's encoding.
    uiPort().messageBox(owner, QStringLiteral("Rasto"),
                        QString::fromLatin1(common::statusLine(code).c_str()) + QLatin1Char('\n') +
                            QFile::decodeName(path),
                        Buttons::Ok, Icon::Exclamation);
}

void showStatusNumbered(QWidget* owner, uint16_t messageId, uint16_t code)
{
    uiPort().messageBox(owner, QStringLiteral("Rasto"),
                        QString::fromLatin1(common::numberedLine(messageId, code).c_str()), Buttons::Ok,
                        Icon::Exclamation);
}

Answer showMessage(QWidget* owner, Buttons buttons, Icon icon, unsigned messageId, const char* argument)
{
    std::string text =
        argument ? common::formatMessage(messageId, argument) : common::formatMessage(messageId);
    return uiPort().messageBox(owner, QString::fromLatin1(common::lookupText(1618)),
                               QString::fromLocal8Bit(text.c_str()), buttons, icon);
}

void showNotAvailable(QWidget* owner)
{
    uiPort().messageBox(owner, QStringLiteral("Rasto"), QStringLiteral("This command is not available yet."),
                        Buttons::Ok, Icon::Information);
}

void beep()
{
    uiPort().beep();
}

// Qt keeps override cursors on a stack, so these objects may be nested. Each must restore exactly
// once, which is why copying is forbidden.
WaitCursor::WaitCursor()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

WaitCursor::~WaitCursor()
{
    QApplication::restoreOverrideCursor();
}

} // namespace rasto
