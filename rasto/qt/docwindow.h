// A document window: an MDI subwindow entirely covered by its image window,
// with the four window words and the document objects behind it.
#ifndef RASTO_QT_DOCWINDOW_H
#define RASTO_QT_DOCWINDOW_H

#include <QMdiSubWindow>

#include "rasto/core/handles.h"

namespace rasto {

class ImageWidget;

class DocWindow : public QMdiSubWindow {
    Q_OBJECT
  public:
    explicit DocWindow(const QString& title, QWidget* parent = nullptr);
    ~DocWindow() override;

    Hwnd handle() const { return handle_; }
    ImageWidget* image() const { return image_; }

    // The query-end-of-session answer: true when the window agrees to close.
    // A changed document asks message 1607 first (Yes saves through Save
    // As). The document is freed when the window closes, not here.
    bool queryClose();
    // Forgets an agreement when a later document cancelled the close.
    void withdrawAgreement();
    // Closes without asking again once queryClose agreed.
    void closeAgreed();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void release();

    Hwnd handle_ = 0;
    ImageWidget* image_ = nullptr;
    bool agreed_ = false;
    bool released_ = false;
};

} // namespace rasto

#endif
