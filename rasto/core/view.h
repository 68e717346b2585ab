// The arithmetic of the image window: zoom levels and limits, scroll bars,
// scrolling, the tools' drags. Pure functions over a ViewState and client
// sizes, so that every rule can be tested without a window.
#ifndef RASTO_CORE_VIEW_H
#define RASTO_CORE_VIEW_H

#include <cstdint>

#include "rasto/core/document.h"

namespace rasto {

constexpr float kZoomLevels[11] = {1.0f / 32, 1.0f / 16, 1.0f / 8, 1.0f / 4, 1.0f / 2, 1.0f,
                                   2.0f,      4.0f,      8.0f,     16.0f,    32.0f};
constexpr int kLineStep = 8;
constexpr int kPageStep = 32;
constexpr int kKeyMinimum = 30;
constexpr int kToolMinimum = 20;
constexpr int kClickTolerance = 5;

struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;
};

// Truncation toward zero, as every formula of the window uses.
inline int trunc(double v)
{
    return int(v);
}

// Screen rows per image row for an image of the given resolution (pixels
// per metre). A page whose rows lie twice as far apart as its columns (a
// standard-resolution fax: 8,040 across, 3,850 down) is shown with each
// row twice, at its true proportions: 2 when the vertical resolution is
// within 10 % of half the horizontal one. Anything else, including images
// that record no resolution, is shown as stored: 1.
int rowRepeatOf(int32_t xPixelsPerMetre, int32_t yPixelsPerMetre);

// Vertically every rule below works in screen rows per image row,
// ViewState::zoomDown(); the view record keeps image pixels throughout.
float snapZoomFactor(float f);
// The level of a zoom-level command 2100..2109.
float zoomLevelOfCommand(uint16_t command);

enum class ZoomResult { Changed, Beep, Unchanged };
ZoomResult zoomIn(ViewState& v);
ZoomResult zoomOut(ViewState& v);
ZoomResult setZoomLevel(ViewState& v, float level);
// clientWidth/Height: the document window's client size.
void fitInWindow(ViewState& v, int clientWidth, int clientHeight);
void actualSize(ViewState& v);

// UpdateScrollBars: full client size (as without scroll bars) and the
// scroll bar extents.
struct ScrollBars {
    int hRange = 0, vRange = 0;
    int hPos = 0, vPos = 0;
    bool setHPos = false, setVPos = false;
    bool originChanged = false;
};
ScrollBars updateScrollBars(ViewState& v, int fullWidth, int fullHeight, int vBarWidth, int hBarHeight);

enum class ScrollRequest { LineUp, LineDown, PageUp, PageDown, ThumbPosition, ThumbTrack, Other };
// One scroll request on one bar: returns the new position (clamped) and
// updates the origin; `scrolled` = p - n (the contents move by it).
struct ScrollStep {
    int position = 0;
    int scrolled = 0;
    bool moved = false;
};
ScrollStep scrollImage(ViewState& v, bool horizontal, ScrollRequest request, int thumb, int minimum,
                       int maximum, int position);

// Shift+Home and Shift+End: the new origin and the vertical position.
void shiftHome(ViewState& v);
int shiftEnd(ViewState& v, int clientHeight);

// The moving corner of a drag stops at the image's right and bottom edges.
void clampDragCorner(const ViewState& v, int& x, int& y);
Rect bandOf(int pressX, int pressY, int cornerX, int cornerY);
// The selection a band makes (both tools write it).
void selectBand(ViewState& v, const Rect& band);
// The zoom tool after its drag: a click zooms about the press point, a drag
// zooms onto the band (or out, with Shift). Beep leaves `v` unchanged.
ZoomResult zoomToolGesture(ViewState& v, const Rect& band, int pressX, int pressY, int clientWidth,
                           int clientHeight, bool zoomOut);

// The selection outline of a view in client coordinates.
Rect selectionOutline(const ViewState& v);

// A selection clipped to the image for its consumers; false when nothing of
// it lies inside.
bool clipSelectionToImage(const ViewState& v, Rect& out);

// IntersectInclusive: rectangles whose right and bottom edges belong to them.
bool intersectInclusive(const Rect& a, const Rect& b, Rect& out);

} // namespace rasto

#endif
