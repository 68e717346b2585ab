#include "rasto/qt/imagewidget.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>

#include <cstdlib>

#include "rasto/core/colorctl.h"
#include "rasto/core/picker.h"
#include "rasto/qt/benchhooks.h"
#include "rasto/qt/port.h"

namespace rasto {
namespace {

QCursor drawMagnifier(bool plus)
{
    QPixmap pix(32, 32);
    pix.fill(Qt::transparent);
    QPainter p(&pix);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QPen(Qt::white, 3));
    p.drawEllipse(2, 2, 16, 16);
    p.drawLine(16, 16, 28, 28);
    p.setPen(QPen(Qt::black, 1));
    p.drawEllipse(2, 2, 16, 16);
    p.drawLine(16, 16, 28, 28);
    p.drawLine(6, 10, 14, 10);
    if (plus) {
        p.drawLine(10, 6, 10, 14);
    }
    return QCursor(pix, 10, 10);
}

QCursor drawPicker()
{
    QPixmap pix(32, 32);
    pix.fill(Qt::transparent);
    QPainter p(&pix);
    p.setPen(QPen(Qt::white, 3));
    p.drawLine(2, 29, 20, 11);
    p.setPen(QPen(Qt::black, 1));
    p.drawLine(2, 29, 20, 11);
    p.fillRect(18, 4, 9, 9, Qt::black);
    return QCursor(pix, 2, 29);
}

ScrollRequest requestOf(int action)
{
    switch (action) {
    case QAbstractSlider::SliderSingleStepSub:
        return ScrollRequest::LineUp;
    case QAbstractSlider::SliderSingleStepAdd:
        return ScrollRequest::LineDown;
    case QAbstractSlider::SliderPageStepSub:
        return ScrollRequest::PageUp;
    case QAbstractSlider::SliderPageStepAdd:
        return ScrollRequest::PageDown;
    case QAbstractSlider::SliderMove:
        return ScrollRequest::ThumbTrack;
    default:
        return ScrollRequest::Other;
    }
}

} // namespace

const QCursor& zoomInCursor()
{
    static const QCursor c = drawMagnifier(true);
    return c;
}
const QCursor& zoomOutCursor()
{
    static const QCursor c = drawMagnifier(false);
    return c;
}
const QCursor& pickerCursor()
{
    static const QCursor c = drawPicker();
    return c;
}

ImageWidget::ImageWidget(Hwnd documentWindow, QWidget* parent)
    : QAbstractScrollArea(parent), document_(documentWindow)
{
    handle_ = createWindowHandle(this, documentWindow);
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setMouseTracking(true);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    horizontalScrollBar()->setRange(0, 0);
    verticalScrollBar()->setRange(0, 0);
    horizontalScrollBar()->setPageStep(32);
    verticalScrollBar()->setPageStep(32);
    connect(horizontalScrollBar(), &QScrollBar::actionTriggered, this,
            [this](int a) { onScrollAction(true, a); });
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this,
            [this](int a) { onScrollAction(false, a); });
}

ImageWidget::~ImageWidget()
{
    destroyWindowHandle(handle_);
}

QSize ImageWidget::fullClientSize() const
{
    QSize s = viewport()->size();
    if (verticalScrollBar()->isVisible()) {
        s.rwidth() += verticalScrollBar()->width();
    }
    if (horizontalScrollBar()->isVisible()) {
        s.rheight() += horizontalScrollBar()->height();
    }
    return s;
}

void ImageWidget::updateScrollBars()
{
    ViewState v;
    if (getViewState(document_, v) != Status::Ok) {
        return;
    }
    QSize full = fullClientSize();
    ScrollBars r =
        rasto::updateScrollBars(v, full.width(), full.height(), verticalScrollBar()->sizeHint().width(),
                                horizontalScrollBar()->sizeHint().height());
    horizontalScrollBar()->setRange(0, r.hRange);
    verticalScrollBar()->setRange(0, r.vRange);
    if (r.setHPos) {
        horizontalScrollBar()->setValue(r.hPos);
    }
    if (r.setVPos) {
        verticalScrollBar()->setValue(r.vPos);
    }
    if (r.originChanged) {
        (void)setViewState(document_, v);
        viewport()->update();
    }
}

void ImageWidget::onScrollAction(bool horizontal, int action)
{
    QScrollBar* bar = horizontal ? horizontalScrollBar() : verticalScrollBar();
    int thumb = bar->sliderPosition();
    bar->setSliderPosition(bar->value()); // the core decides the new position
    scrollRequest(horizontal, requestOf(action), thumb);
}

void ImageWidget::scrollRequest(bool horizontal, ScrollRequest request, int thumb)
{
    QScrollBar* bar = horizontal ? horizontalScrollBar() : verticalScrollBar();
    ViewState v;
    if (getViewState(document_, v) != Status::Ok) {
        return;
    }
    ScrollStep step =
        scrollImage(v, horizontal, request, thumb, bar->minimum(), bar->maximum(), bar->value());
    if (!step.moved) {
        return;
    }
    (void)setViewState(document_, v);
    bar->setValue(step.position); // (setSliderPosition would trigger a new action)
    // Move the picture and paint only the uncovered strip.
    viewport()->scroll(horizontal ? step.scrolled : 0, horizontal ? 0 : step.scrolled);
}

void ImageWidget::postScroll(bool horizontal, ScrollRequest request)
{
    QMetaObject::invokeMethod(
        this, [this, horizontal, request] { scrollRequest(horizontal, request); }, Qt::QueuedConnection);
}

void ImageWidget::storeAndRefresh(const ViewState& v, bool scrollBarsFirst)
{
    (void)setViewState(document_, v);
    if (scrollBarsFirst) {
        updateScrollBars();
        viewport()->update();
    } else {
        viewport()->update();
        updateScrollBars();
    }
}

void ImageWidget::zoomIn()
{
    ViewState v;
    if (getViewState(document_, v) != Status::Ok) {
        return;
    }
    if (rasto::zoomIn(v) == ZoomResult::Beep) {
        beep();
        return;
    }
    storeAndRefresh(v, true);
}

void ImageWidget::zoomOut()
{
    ViewState v;
    if (getViewState(document_, v) != Status::Ok) {
        return;
    }
    if (rasto::zoomOut(v) == ZoomResult::Beep) {
        beep();
        return;
    }
    storeAndRefresh(v, true);
}

void ImageWidget::setZoomLevel(float level)
{
    ViewState v;
    if (getViewState(document_, v) != Status::Ok) {
        return;
    }
    ZoomResult r = rasto::setZoomLevel(v, level);
    if (r == ZoomResult::Beep) {
        beep();
    } else if (r == ZoomResult::Changed) {
        storeAndRefresh(v, false);
    }
}

void ImageWidget::fitInWindow()
{
    ViewState v;
    if (getViewState(document_, v) != Status::Ok) {
        return;
    }
    rasto::fitInWindow(v, width(), height());
    storeAndRefresh(v, true);
}

void ImageWidget::actualSize()
{
    ViewState v;
    if (getViewState(document_, v) != Status::Ok) {
        return;
    }
    rasto::actualSize(v);
    storeAndRefresh(v, true);
}

void ImageWidget::undoColourChanges()
{
    (void)setColourTableChanged(handle_, 0);
    (void)removeColourTable(handle_, 2);
    viewport()->update();
    refreshColorControl(handle_);
}

void ImageWidget::refresh()
{
    viewport()->update();
}

bool ImageWidget::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::Paint) {
        paintEvent(static_cast<QPaintEvent*>(event));
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void ImageWidget::paintEvent(QPaintEvent* event)
{
    QSize size = viewport()->size();
    if (frame_.size() != size) {
        frame_ = QImage(size, QImage::Format_RGB32);
    }
    if (frame_.isNull()) {
        return;
    }
    QRect r = event->rect().intersected(QRect(QPoint(0, 0), size));
    Raster raster{reinterpret_cast<uint32_t*>(frame_.bits()), frame_.width(), frame_.height(),
                  int(frame_.bytesPerLine() / 4)};
    Rect rc{r.left(), r.top(), r.right() + 1, r.bottom() + 1};
    stats_ = PaintStats();
    Status s = paintImage(handle_, raster, rc, &stats_, !dragging_ || app().zoomToolActive);
    if (dragging_) {
        invertDottedOutline(raster, band_, rc);
    }
    QPainter painter(viewport());
    painter.drawImage(r, frame_, r);
    if (s != Status::Ok && !reportedPaintFailure_) {
        reportedPaintFailure_ = true; // shown once, not on every repaint
        uint16_t code = uint16_t(s);
        QTimer::singleShot(0, this, [this, code] { showStatus(this, code); });
    }
    benchFirstPaint();
}

void ImageWidget::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    updateScrollBars();
}

void ImageWidget::focusInEvent(QFocusEvent* event)
{
    // The Colour Control Center (not built yet) reloads its colours when
    // this answers 1.
    (void)realizeImagePalette(handle_);
    QAbstractScrollArea::focusInEvent(event);
}

void ImageWidget::updateCursor()
{
    AppState& a = app();
    if (a.zoomToolActive) {
        viewport()->setCursor(a.zoomOutKeyDown ? zoomOutCursor() : zoomInCursor());
    } else if (a.pickerMode) {
        viewport()->setCursor(pickerCursor());
    } else {
        viewport()->setCursor(Qt::ArrowCursor);
    }
}

void ImageWidget::keyPressEvent(QKeyEvent* event)
{
    event->accept();
    if (dragging_) {
        return; // keys that would move the view wait for the drag to end
    }
    AppState& a = app();
    bool shift = event->modifiers() & Qt::ShiftModifier;
    switch (event->key()) {
    case Qt::Key_Shift:
        if (a.zoomToolActive && !a.zoomOutKeyDown) {
            a.zoomOutKeyDown = true;
            updateCursor();
        }
        break;
    case Qt::Key_PageUp:
        postScroll(false, ScrollRequest::PageUp);
        break;
    case Qt::Key_PageDown:
        postScroll(false, ScrollRequest::PageDown);
        break;
    case Qt::Key_Left:
        postScroll(true, ScrollRequest::LineUp);
        break;
    case Qt::Key_Right:
        postScroll(true, ScrollRequest::LineDown);
        break;
    case Qt::Key_Up:
        postScroll(false, ScrollRequest::LineUp);
        break;
    case Qt::Key_Down:
        postScroll(false, ScrollRequest::LineDown);
        break;
    case Qt::Key_Home:
        if (shift) {
            jumpToCorner(false);
        } else {
            postScroll(true, ScrollRequest::PageUp);
        }
        break;
    case Qt::Key_End:
        if (shift) {
            jumpToCorner(true);
        } else {
            postScroll(true, ScrollRequest::PageDown);
        }
        break;
    case Qt::Key_Plus: // the keypad's and the main keyboard's
        zoomIn();
        break;
    case Qt::Key_Minus:
        zoomOut();
        break;
    default:
        break;
    }
}

// One wheel notch (120 eighths of a degree) is one line step, as an arrow
// key or a scroll bar arrow; with Ctrl it zooms in (away from the user) or
// out. Fine-grained wheels add up until they make a notch.
void ImageWidget::wheelEvent(QWheelEvent* event)
{
    event->accept();
    if (dragging_) {
        return;
    }
    constexpr int kNotch = 120;
    wheelRemainder_ += event->angleDelta();
    int across = wheelRemainder_.x() / kNotch;
    int down = wheelRemainder_.y() / kNotch;
    wheelRemainder_ -= QPoint(across, down) * kNotch;
    if (event->modifiers() & Qt::ControlModifier) {
        for (int i = 0; i < std::abs(down); ++i) {
            down > 0 ? zoomIn() : zoomOut();
        }
        return;
    }
    for (int i = 0; i < std::abs(down); ++i) {
        scrollRequest(false, down > 0 ? ScrollRequest::LineUp : ScrollRequest::LineDown);
    }
    for (int i = 0; i < std::abs(across); ++i) {
        scrollRequest(true, across > 0 ? ScrollRequest::LineUp : ScrollRequest::LineDown);
    }
}

// Shift+Home (top-left corner) and Shift+End (bottom-left: origin y =
// image height - client height, in pixels whatever the zoom).
void ImageWidget::jumpToCorner(bool bottom)
{
    ViewState v;
    if (getViewState(document_, v) != Status::Ok) {
        return;
    }
    int y = 0;
    if (bottom) {
        y = shiftEnd(v, viewport()->height());
    } else {
        shiftHome(v);
    }
    (void)setViewState(document_, v);
    horizontalScrollBar()->setValue(0);
    verticalScrollBar()->setValue(y);
    viewport()->update();
}

void ImageWidget::keyReleaseEvent(QKeyEvent* event)
{
    event->accept();
    AppState& a = app();
    if (event->key() == Qt::Key_Shift) {
        bool wasDown = a.zoomOutKeyDown;
        a.zoomOutKeyDown = false;
        if (a.zoomToolActive && wasDown) {
            updateCursor();
        }
    }
}

void ImageWidget::mousePressEvent(QMouseEvent* event)
{
    AppState& a = app();
    if (event->button() == Qt::RightButton) {
        if (a.zoomToolActive) {
            QMetaObject::invokeMethod(
                this, [this] { zoomOut(); }, Qt::QueuedConnection);
        }
        return;
    }
    if (event->button() != Qt::LeftButton) {
        return;
    }
    if (a.pickerMode) {
        pickColourAt(event->position().toPoint());
        return;
    }
    ViewState v;
    if (getViewState(document_, v) != Status::Ok) {
        return;
    }
    dragging_ = true;
    press_ = event->position().toPoint();
    band_ = bandOf(press_.x(), press_.y(), press_.x(), press_.y());
    viewport()->repaint();
}

// The colour of the screen pixel under the pointer: the window renders that
// pixel as it shows it (image, background, selection outline).
void ImageWidget::pickColourAt(QPoint point)
{
    if (!viewport()->rect().contains(point)) {
        return;
    }
    QImage pixel = viewport()->grab(QRect(point, QSize(1, 1))).toImage();
    if (pixel.isNull()) {
        return;
    }
    selectPaletteColour(pixel.pixel(0, 0) & 0xFFFFFFu);
}

void ImageWidget::mouseMoveEvent(QMouseEvent* event)
{
    updateCursor();
    if (!dragging_) {
        return;
    }
    ViewState v;
    if (getViewState(document_, v) != Status::Ok) {
        return;
    }
    int x = event->position().toPoint().x(), y = event->position().toPoint().y();
    clampDragCorner(v, x, y);
    band_ = bandOf(press_.x(), press_.y(), x, y);
    viewport()->repaint();
}

void ImageWidget::mouseReleaseEvent(QMouseEvent* event)
{
    if (!dragging_ || event->button() != Qt::LeftButton) {
        return;
    }
    mouseMoveEvent(event);
    finishDrag();
}

void ImageWidget::finishDrag()
{
    dragging_ = false;
    ViewState v;
    if (getViewState(document_, v) != Status::Ok) {
        viewport()->update();
        return;
    }
    selectBand(v, band_);
    AppState& a = app();
    if (!a.zoomToolActive) {
        (void)setViewState(document_, v); // the band stays as the selection outline
        viewport()->repaint();
        return;
    }
    ZoomResult r = zoomToolGesture(v, band_, press_.x(), press_.y(), viewport()->width(),
                                   viewport()->height(), a.zoomOutKeyDown);
    if (r == ZoomResult::Beep) {
        beep();
        viewport()->update();
        return;
    }
    (void)setViewState(document_, v);
    viewport()->update();
    updateScrollBars();
}

} // namespace rasto
