/*
 * Computes window sizes and positions. fittedDocumentSize and placedInside work from their
 * arguments alone, while keepOnScreen applies placedInside to a real widget, using the screen's
 * available area less the window frame.
 */
#include "rasto/qt/placement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace rasto {

QSize fittedDocumentSize(const DocumentFit& f)
{
    int w = std::min(f.area.width(), f.decoration.width() + f.image.width());
    int h = std::min(f.area.height(), f.decoration.height() + f.image.height());
    // With an 800x600 area, 10x30 decoration, a 1000x200 image and a 16 pixel bar, the size starts
    // at 800x230. Only the width falls short, so the height grows to 246.
    bool across = w - f.decoration.width() < f.image.width(); // a horizontal scroll bar
    bool down = h - f.decoration.height() < f.image.height();
    if (across && !down) {
        h = std::min(f.area.height(), h + f.scrollBar);
    }
    if (down && !across) {
        w = std::min(f.area.width(), w + f.scrollBar);
    }
    // Applied last, so these minimums win even over the workspace size.
    w = std::max(w, f.titleWidth);
    h = std::max(h, f.decoration.height() + kMinimumClientHeight);
    return {w, h};
}

QRect placedInside(const QRect& window, const QRect& area)
{
    // Shrinking comes first, because std::clamp needs an upper bound no lower than the lower one.
    QRect r(window.topLeft(), window.size().boundedTo(area.size()));
    r.moveLeft(std::clamp(r.left(), area.left(), area.left() + area.width() - r.width()));
    r.moveTop(std::clamp(r.top(), area.top(), area.top() + area.height() - r.height()));
    return r;
}

void keepOnScreen(QWidget* window)
{
    QScreen* screen = window->screen() != nullptr ? window->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return;
    }
    // Before the window manager has framed the window its frame is unknown:
    // leave room for a title bar and borders.
    QSize frame = window->frameGeometry().size() - window->size();
    if (frame.isEmpty()) {
        frame = QSize(16, 40);
    }
    QRect area = screen->availableGeometry();
    QRect inner(area.topLeft(), area.size() - frame);
    QRect placed = placedInside(window->geometry(), inner);
    window->resize(placed.size());
    if (window->isVisible()) {
        window->move(placed.topLeft()); // unshown, the window manager places it
    }
}

} // namespace rasto
