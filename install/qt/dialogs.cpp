/*
 * Puts the installation's questions, messages and progress on screen with Qt, and packs them into
 * a SetupPort so that the copying code needs no Qt of its own. The field and error dialogs are
 * built on the stack and run modally, each turning its result into a plain string or choice. The
 * progress dialog is different: it stays open beside the running copy, is reached through a slot
 * shared by the port's functions, and only records a wish to stop. The copying code learns of that
 * wish when it calls pump().
 */
#include "install/qt/dialogs.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QStyle>
#include <QVBoxLayout>
#include <memory>

namespace install {

namespace {

constexpr int kDestinationLength = 255;

// Strings outside the widgets are bytes in the locale's encoding, and local8 is the way back. Text
// valid in that encoding survives the round trip.
QString qs(const std::string& s)
{
    return QString::fromLocal8Bit(s.data(), static_cast<qsizetype>(s.size()));
}

std::string local8(const QString& s)
{
    QByteArray bytes = s.toLocal8Bit();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

QString shown(const InfText& inf, const char* text)
{
    return qs(controlText(inf, text));
}

// A click ends exec() with `result`, while `id` only becomes the object name; for Cancel they are
// 2 and 0. The dialog owns the button.
QPushButton* addButton(QBoxLayout* row, QDialog* dialog, const char* text, int id, int result)
{
    auto* button = new QPushButton(QString::fromLatin1(text), dialog);
    button->setObjectName(QString::number(id));
    QObject::connect(button, &QPushButton::clicked, dialog, [dialog, result] { dialog->done(result); });
    row->addWidget(button);
    return button;
}

QLabel* addText(QBoxLayout* layout, QWidget* parent, const QString& text)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    layout->addWidget(label);
    return label;
}

// A line edit that keeps its caret at the end, nothing selected, when it
// takes the focus (a dialog's first field would otherwise select its text).
class CaretAtEndEdit : public QLineEdit {
public:
    using QLineEdit::QLineEdit;

protected:
    void focusInEvent(QFocusEvent* event) override
    {
        // The base class goes first because it makes the selection; end(false) then moves the
        // caret without marking, which drops it. In the other order the selection would stay.
        QLineEdit::focusInEvent(event);
        end(false);
    }
};

// Lets the busy cursor go while a modal window waits for the user.
struct CursorPause {
    // Remembers whether a busy cursor was there to take off. A pause inside another finds none and
    // so does nothing at either end.
    CursorPause() : active(QApplication::overrideCursor() != nullptr)
    {
        if (active) {
            QApplication::restoreOverrideCursor();
        }
    }
    ~CursorPause()
    {
        // Puts back the one cursor the constructor removed, so that closeProgress still has one to
        // restore.
        if (active) {
            QApplication::setOverrideCursor(Qt::WaitCursor);
        }
    }
    bool active;
};

// Adds the buttons `okText` (1) and "Cancel" (2) and runs the dialog; the
// field's text, or nullopt for Cancel.
std::optional<std::string> runFieldDialog(QDialog& dialog, QBoxLayout* layout, QLineEdit* field,
                                          const char* okText)
{
    auto* row = new QHBoxLayout();
    row->addStretch();
    addButton(row, &dialog, okText, 1, QDialog::Accepted)->setDefault(true);
    addButton(row, &dialog, "Cancel", 2, QDialog::Rejected);
    layout->addLayout(row);
    CursorPause pause;
    // Escape and the window's close button also end here as Rejected. An accepted empty field
    // gives an empty string, which is not the same as nullopt.
    if (dialog.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    return local8(field->text());
}

} // namespace

ProgressBar::ProgressBar(QWidget* parent) : QWidget(parent)
{
    setObjectName("401");
}

void ProgressBar::setRange(std::uint64_t range)
{
    range_ = range;
    // Each phase (copying, then building groups) starts its own count, so the old position must
    // not carry over.
    position_ = 0;
    update();
}

void ProgressBar::setPosition(std::uint64_t position)
{
    position_ = position;
    update();
}

void ProgressBar::advance(std::uint64_t count)
{
    // The position may pass the range; percentDone then stays at 100, so nothing is clamped here.
    position_ += count;
    update();
}

QSize ProgressBar::sizeHint() const
{
    return {320, fontMetrics().height() + 8};
}

void ProgressBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QRect inside = rect().adjusted(1, 1, -1, -1);
    painter.setPen(Qt::black);
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    int percent = percentDone(position_, range_);
    // At a width of 320 `inside` is 318 wide, so 50 percent gives 159 done and 159 left. The rest
    // takes whatever the rounded-down done part leaves, so the two meet without a gap.
    int doneWidth = inside.width() * percent / 100;
    QRect done(inside.left(), inside.top(), doneWidth, inside.height());
    QRect rest(inside.left() + doneWidth, inside.top(), inside.width() - doneWidth, inside.height());
    QString text = QString::asprintf("%3d%%", percent);
    const QColor blue(0, 0, 255);
    painter.fillRect(done, blue);
    painter.fillRect(rest, Qt::white);
    // Both passes centre the text in the same rectangle, so the glyphs fall on the same pixels and
    // the clip alone picks the colour. A digit on the boundary comes out in two colours.
    painter.setClipRect(done);
    painter.setPen(Qt::white);
    painter.drawText(inside, Qt::AlignCenter, text);
    painter.setClipRect(rest);
    painter.setPen(blue);
    painter.drawText(inside, Qt::AlignCenter, text);
}

ProgressDialog::ProgressDialog(const InfText& inf, QWidget* parent) : QDialog(parent)
{
    setObjectName("400");
    setWindowTitle(shown(inf, "dialog.caption"));
    auto* layout = new QVBoxLayout(this);
    for (int i = 0; i < 4; ++i) {
        // Opaque lines in the window colours, so a new text never flickers
        // over the old one.
        lines_[i] = addText(layout, this, QString());
        lines_[i]->setObjectName(QString::number(4001 + i));
        lines_[i]->setAutoFillBackground(true);
        lines_[i]->setWordWrap(false);
        lines_[i]->setMinimumWidth(360);
    }
    bar_ = new ProgressBar(this);
    layout->addWidget(bar_);
    addText(layout, this, QStringLiteral("Press F3 to exit Install."));
    auto* row = new QHBoxLayout();
    row->addStretch();
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName("2");
    row->addWidget(cancel);
    row->addStretch();
    layout->addLayout(row);
    connect(cancel, &QPushButton::clicked, this, &ProgressDialog::askToEnd);
    auto* f3 = new QShortcut(QKeySequence(Qt::Key_F3), this);
    connect(f3, &QShortcut::activated, this, &ProgressDialog::askToEnd);
}

void ProgressDialog::setStatus(int line, const QString& text)
{
    if (line >= 4001 && line <= 4004) {
        lines_[line - 4001]->setText(text);
    }
}

void ProgressDialog::askToEnd()
{
    // After a Yes the question is not put again, and the flag is not cleared. The window stays up
    // until the copying code sees the flag at its next pump() and closes the progress.
    if (!endRequested_ && askConfirmExit(this)) {
        endRequested_ = true;
    }
}

void ProgressDialog::closeEvent(QCloseEvent* event)
{
    // Ignored even after a Yes, because the port goes on using the window until closeProgress.
    event->ignore();
    askToEnd();
}

// QDialog would hide itself here while the copying went on.
void ProgressDialog::reject()
{
    askToEnd(); // Escape asks like Cancel
}

bool askConfirmExit(QWidget* owner)
{
    // Declared before the box, so the busy cursor returns only after the box is gone.
    CursorPause pause;
    QMessageBox box(QMessageBox::Question, QString::fromLatin1(messageText(kMsgInstallError)),
                    QString::fromLatin1(messageText(kMsgConfirmExit)), QMessageBox::Yes | QMessageBox::No,
                    owner);
    box.setDefaultButton(QMessageBox::No);
    // Escape counts as No, so only a deliberate Yes ends the installation.
    return box.exec() == QMessageBox::Yes;
}

void showSetupMessage(QWidget* owner, int messageId, const char* caption, MessageKind kind)
{
    CursorPause pause;
    QMessageBox box(kind == MessageKind::Warning ? QMessageBox::Warning : QMessageBox::Information,
                    QString::fromLatin1(caption), QString::fromLatin1(messageText(messageId)),
                    QMessageBox::Ok, owner);
    box.exec();
}

std::optional<std::string> runDestinationDialog(const InfText& inf, const std::string& initial)
{
    QDialog dialog;
    dialog.setObjectName("11");
    dialog.setWindowTitle(shown(inf, "dialog.caption"));
    auto* layout = new QVBoxLayout(&dialog);
    addText(layout, &dialog, shown(inf, "Installing Rasto 3.0:"));
    addText(layout, &dialog,
            shown(inf, "Setup will install Rasto 3.0 into the following directory, which it will "
                       "create on your hard disk."));
    addText(layout, &dialog,
            shown(inf, "If you want to install the application in a different directory and/or "
                       "drive. Type the name of the directory."));
    addText(layout, &dialog, shown(inf, "Click Continue to begin the installation."));
    auto* fieldRow = new QHBoxLayout();
    fieldRow->addWidget(new QLabel(shown(inf, "Copy to:"), &dialog));
    auto* edit = new CaretAtEndEdit(&dialog);
    edit->setObjectName("200");
    // Set before the text, so a longer initial path is cut to this many characters.
    edit->setMaxLength(kDestinationLength);
    edit->setText(qs(initial));
    edit->setCursorPosition(static_cast<int>(edit->text().size()));
    edit->setMinimumWidth(360);
    fieldRow->addWidget(edit);
    layout->addLayout(fieldRow);
    edit->setFocus();
    return runFieldDialog(dialog, layout, edit, "Continue");
}

std::optional<std::string> runDiskDialog(const InfText& inf, const std::string& label,
                                         const std::string& dir)
{
    QDialog dialog;
    dialog.setObjectName("16");
    dialog.setWindowTitle(shown(inf, "dialog.caption"));
    auto* top = new QHBoxLayout(&dialog);
    auto* icon = new QLabel(&dialog);
    icon->setPixmap(dialog.style()->standardIcon(QStyle::SP_DriveFDIcon).pixmap(32, 32));
    top->addWidget(icon, 0, Qt::AlignTop);
    auto* layout = new QVBoxLayout();
    top->addLayout(layout);
    addText(layout, &dialog, QStringLiteral("Setup needs the following disk"));
    addText(layout, &dialog, qs(label))->setObjectName("12");
    // Starts with the directory just searched, so OK without typing looks there again.
    auto* edit = new QLineEdit(qs(dir), &dialog);
    edit->setObjectName("11");
    edit->setMinimumWidth(360);
    layout->addWidget(edit);
    return runFieldDialog(dialog, layout, edit, "OK");
}

ErrorChoice runCopyErrorDialog(const std::string& text)
{
    // These serve as object names and as exec() results. None is 0, the result of Escape or
    // closing the window, which therefore falls through to Exit below.
    enum { kRetry = 5, kIgnore = 6, kExit = 4 };
    QDialog dialog;
    dialog.setObjectName("19");
    dialog.setWindowTitle(QStringLiteral("File Copy Error"));
    auto* layout = new QVBoxLayout(&dialog);
    addText(layout, &dialog, qs(text))->setObjectName("4001");
    auto* row = new QHBoxLayout();
    addButton(row, &dialog, "&Retry", kRetry, kRetry)->setDefault(true);
    addButton(row, &dialog, "&Ignore", kIgnore, kIgnore);
    addButton(row, &dialog, "&Exit", kExit, kExit);
    layout->addLayout(row);
    CursorPause pause;
    int result = dialog.exec();
    return result == kRetry ? ErrorChoice::Retry : result == kIgnore ? ErrorChoice::Ignore : ErrorChoice::Exit;
}

SetupPort qtSetupPort(const InfText& inf)
{
    // The functions below must be copyable, which a captured unique_ptr would prevent. Through the
    // shared slot they all see the same dialog, or null once it is closed.
    auto progress = std::make_shared<std::unique_ptr<ProgressDialog>>();
    // `inf` is held by reference and must outlive the port. Since the caption is read on first
    // use, the port can be made before the text is loaded.
    auto dialog = [progress, &inf]() -> ProgressDialog& {
        if (*progress == nullptr) {
            *progress = std::make_unique<ProgressDialog>(inf);
        }
        return **progress;
    };
    SetupPort port;
    // Takes the slot as it is instead of calling dialog(): a message before copying starts, such
    // as a missing inf, must not create the progress window. A null owner makes the box stand
    // alone.
    port.message = [progress](int id, const char* caption, MessageKind kind) {
        showSetupMessage(progress->get(), id, caption, kind);
    };
    port.confirmExit = [progress] { return askConfirmExit(progress->get()); };
    port.askDestination = [&inf](const std::string& initial) { return runDestinationDialog(inf, initial); };
    port.askDisk = [&inf](const std::string& label, const std::string& dir) {
        return runDiskDialog(inf, label, dir);
    };
    port.copyError = [](const std::string& text) { return runCopyErrorDialog(text); };
    port.openProgress = [dialog] {
        dialog().show();
        QApplication::setOverrideCursor(Qt::WaitCursor);
    };
    port.closeProgress = [progress] {
        // The check keeps the restore paired with openProgress and makes a second call do nothing.
        if (*progress != nullptr) {
            QApplication::restoreOverrideCursor();
            progress->reset();
        }
    };
    port.setStatus = [dialog](int line, const std::string& text) { dialog().setStatus(line, qs(text)); };
    port.setRange = [dialog](std::uint64_t range) { dialog().bar()->setRange(range); };
    port.advance = [dialog](std::uint64_t count) { dialog().bar()->advance(count); };
    // The copying runs on the GUI thread, so between dialogs this is where clicks, F3 and repaints
    // get their turn. False asks the caller to stop.
    port.pump = [dialog] {
        QCoreApplication::processEvents();
        return !dialog().endRequested();
    };
    return port;
}

} // namespace install
