#include "rasto/qt/docwindow.h"

#include <QCloseEvent>
#include <QMenu>

#include "rasto/core/document.h"
#include "rasto/core/progress.h"
#include "rasto/qt/filedialogs.h"
#include "rasto/qt/frame.h"
#include "rasto/qt/imagewidget.h"
#include "rasto/qt/port.h"

namespace rasto {

DocWindow::DocWindow(const QString& title, QWidget* parent) : QMdiSubWindow(parent)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(title);
    handle_ = createWindowHandle(this, 0);
    image_ = new ImageWidget(handle_, this);
    setWidget(image_);
    setWindowWord(handle_, kWordImageWindow, image_->handle());
    setWindowWord(handle_, kWordPixelsChanged, 0);
    setWindowWord(handle_, kWordReserved, 0);
    setWindowWord(handle_, kWordNeedsName, 1);
    // Qt's system menu closes the window on Ctrl+W too; that key is Fit in
    // window, and two shortcuts on one key fire neither.
    if (QMenu* menu = systemMenu()) {
        for (QAction* a : menu->actions()) {
            QList<QKeySequence> keys = a->shortcuts();
            if (keys.removeAll(QKeySequence(Qt::CTRL | Qt::Key_W)) > 0) {
                a->setShortcuts(keys);
            }
        }
    }
    // Creation goes on whatever the document objects' status.
    if (createDocumentObject(handle_, image_->width(), image_->height()) == Status::Ok) {
        (void)createImageObject(handle_, image_->handle());
    }
}

DocWindow::~DocWindow()
{
    release();
    destroyWindowHandle(handle_);
}

void DocWindow::release()
{
    if (!released_) {
        released_ = true;
        freeDocument(handle_);
    }
}

bool DocWindow::queryClose()
{
    if (agreed_) {
        return true;
    }
    if (documentChanged(handle_)) {
        QByteArray title = windowTitle().toLocal8Bit();
        Answer a = showMessage(this, Buttons::YesNoCancel, Icon::Question, 1607, title.constData());
        if (a == Answer::Cancel) {
            return false;
        }
        // Yes goes through the Save As dialog: the one save-as target is
        // shared by all documents, so it may name another document's file.
        // A save cancelled or failed keeps the document open.
        auto* frame = qobject_cast<FrameWindow*>(window());
        if (a == Answer::Yes && (frame == nullptr || !saveDocumentAs(*frame, this))) {
            return false;
        }
    }
    // The document is freed only when the window really closes: a Close
    // All that another document cancels keeps this one whole.
    agreed_ = true;
    return true;
}

void DocWindow::withdrawAgreement()
{
    agreed_ = false;
}

void DocWindow::closeAgreed()
{
    agreed_ = true;
    close();
}

void DocWindow::closeEvent(QCloseEvent* event)
{
    // While a long operation runs it may be reading this document's file.
    if (applicationBusy() && !agreed_) {
        beep();
        event->ignore();
        return;
    }
    if (!queryClose()) {
        event->ignore();
        return;
    }
    release();
    QMdiSubWindow::closeEvent(event);
}

} // namespace rasto
