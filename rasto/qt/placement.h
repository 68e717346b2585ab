// Window sizes and places: document windows big enough for their title bar
// and their image, every window inside the area it opens in.
#ifndef RASTO_QT_PLACEMENT_H
#define RASTO_QT_PLACEMENT_H

#include <QRect>
#include <QSize>

class QWidget;

namespace rasto {

// The smallest client area of a document window: a few rows of image stay
// visible under a horizontal scroll bar.
constexpr int kMinimumClientHeight = 48;

struct DocumentFit {
    QSize image;         // the image at its zoom, in screen pixels
    QSize decoration;    // window size less client size (frame, title bar)
    QSize area;          // the workspace it opens in
    int titleWidth = 0;  // the least width that keeps the title bar usable
    int scrollBar = 0;   // a scroll bar's thickness
};

// The document window's size: image plus decoration, at most the
// workspace, at least the title bar's width and the minimum client height;
// a scroll bar that the size makes necessary is added where room is left,
// so that it covers no image.
QSize fittedDocumentSize(const DocumentFit& f);

// `window` moved, and shrunk where it is larger, so that it lies inside
// `area`.
QRect placedInside(const QRect& window, const QRect& area);

// A top-level window: its size kept inside the available area of its
// screen, and when it is shown its place too (before that the window
// manager places it).
void keepOnScreen(QWidget* window);

} // namespace rasto

#endif
