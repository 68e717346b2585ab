// The image window: a scroll area that paints its document through the core
// renderer into an RGB32 frame buffer and blits it, carries the crop and
// zoom tools and implements the View commands. It keeps no view state of
// its own: everything comes from the document's ViewState.
#ifndef RASTO_QT_IMAGEWIDGET_H
#define RASTO_QT_IMAGEWIDGET_H

#include <QAbstractScrollArea>
#include <QImage>

#include "rasto/core/render.h"
#include "rasto/core/view.h"

namespace rasto {

class ImageWidget : public QAbstractScrollArea {
    Q_OBJECT
  public:
    ImageWidget(Hwnd documentWindow, QWidget* parent = nullptr);
    ~ImageWidget() override;

    Hwnd handle() const { return handle_; }
    Hwnd documentWindow() const { return document_; }

    void updateScrollBars();
    void scrollRequest(bool horizontal, ScrollRequest request, int thumb = 0);
    void zoomIn();
    void zoomOut();
    void setZoomLevel(float level);
    void fitInWindow();
    void actualSize();
    void undoColourChanges();
    void refresh();
    // GetFullClientRect: the client size as without scroll bars.
    QSize fullClientSize() const;
    const PaintStats& lastPaintStats() const { return stats_; }
    bool dragging() const { return dragging_; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void scrollContentsBy(int, int) override {}
    void focusInEvent(QFocusEvent* event) override;
    bool viewportEvent(QEvent* event) override;

  private:
    void onScrollAction(bool horizontal, int action);
    void postScroll(bool horizontal, ScrollRequest request);
    void jumpToCorner(bool bottom);
    void storeAndRefresh(const ViewState& v, bool scrollBarsFirst);
    void updateCursor();
    void pickColourAt(QPoint point);
    void finishDrag();

    Hwnd document_ = 0;
    Hwnd handle_ = 0;
    QImage frame_;
    PaintStats stats_;
    bool dragging_ = false;
    QPoint press_;
    Rect band_;
    bool reportedPaintFailure_ = false;
    QPoint wheelRemainder_; // eighths of a degree short of a whole notch
};

// The tool cursors, drawn for this program.
const QCursor& zoomInCursor();
const QCursor& zoomOutCursor();
const QCursor& pickerCursor();

} // namespace rasto

#endif
