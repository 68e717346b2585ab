#include "rasto/core/view.h"

#include <algorithm>
#include <cstdlib>

namespace rasto {
namespace {

int binaryDigits(int m)
{
    int k = 0;
    for (; m > 0; m >>= 1) {
        ++k;
    }
    return k;
}

} // namespace

int rowRepeatOf(int32_t xPixelsPerMetre, int32_t yPixelsPerMetre)
{
    if (xPixelsPerMetre <= 0 || yPixelsPerMetre <= 0) {
        return 1;
    }
    // |y - x / 2| <= 10 % of x / 2, in integers
    long long x = xPixelsPerMetre, y = yPixelsPerMetre;
    return std::llabs(2 * y - x) * 10 <= x ? 2 : 1;
}

float snapZoomFactor(float f)
{
    for (int i = 0; i < 11; ++i) {
        if (kZoomLevels[i] > f) {
            return i == 0 ? kZoomLevels[0] : kZoomLevels[i - 1];
        }
    }
    return kZoomLevels[10];
}

float zoomLevelOfCommand(uint16_t command)
{
    static const float levels[10] = {1.0f / 32, 1.0f / 16, 1.0f / 8, 1.0f / 4, 1.0f / 2, 2, 4, 8, 16, 32};
    return command >= 2100 && command <= 2109 ? levels[command - 2100] : 1.0f;
}

ZoomResult zoomIn(ViewState& v)
{
    if (v.zoom == 32.0f) {
        return ZoomResult::Beep;
    }
    v.zoom *= 2;
    return ZoomResult::Changed;
}

ZoomResult zoomOut(ViewState& v)
{
    if (v.zoom == 1.0f / 32) {
        return ZoomResult::Beep;
    }
    float z = v.zoom * 0.5f;
    if (z * v.width < kKeyMinimum || z * v.height * v.rowRepeat < kKeyMinimum) {
        return ZoomResult::Beep;
    }
    v.zoom = z;
    return ZoomResult::Changed;
}

ZoomResult setZoomLevel(ViewState& v, float level)
{
    if (v.zoom == level) {
        return ZoomResult::Unchanged;
    }
    if (level * v.width < kKeyMinimum || level * v.height * v.rowRepeat < kKeyMinimum) {
        return ZoomResult::Beep;
    }
    v.zoom = level;
    return ZoomResult::Changed;
}

void fitInWindow(ViewState& v, int clientWidth, int clientHeight)
{
    if (v.width <= 0 || v.height <= 0) {
        return;
    }
    float fx = float(clientWidth + 1) / float(v.width);
    float fy = float(clientHeight + 1) / float(v.height * v.rowRepeat);
    v.zoom = snapZoomFactor(std::min(fx, fy));
    v.originX = v.originY = 0;
}

void actualSize(ViewState& v)
{
    v.zoom = 1.0f;
    v.originX = v.originY = 0;
}

ScrollBars updateScrollBars(ViewState& v, int fullWidth, int fullHeight, int vBarWidth, int hBarHeight)
{
    ScrollBars r;
    r.hRange = std::max(0, trunc(double(v.width) * v.zoom - fullWidth));
    if (r.hRange > 0) {
        r.hRange += vBarWidth;
    }
    r.vRange = std::max(0, trunc(v.height * v.zoomDown() - fullHeight));
    if (r.vRange > 0) {
        r.vRange += hBarHeight;
    }
    double visibleWidth = double(fullWidth) / v.zoom;
    if (v.width < visibleWidth + v.originX) {
        v.originX = int16_t(std::max(0, trunc(v.width - visibleWidth)));
        r.originChanged = true;
    }
    double visibleHeight = fullHeight / v.zoomDown();
    if (v.height < visibleHeight + v.originY) {
        v.originY = int16_t(std::max(0, trunc(v.height - visibleHeight)));
        r.originChanged = true;
    }
    if (r.hRange > 0) {
        r.hPos = trunc(double(v.originX) * v.zoom);
        r.setHPos = true;
    }
    if (r.vRange > 0) {
        r.vPos = trunc(v.originY * v.zoomDown());
        r.setVPos = true;
    }
    return r;
}

ScrollStep scrollImage(ViewState& v, bool horizontal, ScrollRequest request, int thumb, int minimum,
                       int maximum, int position)
{
    const double scale = horizontal ? double(v.zoom) : v.zoomDown();
    int delta = 0;
    switch (request) {
    case ScrollRequest::LineUp:
        delta = trunc(-kLineStep * scale);
        break;
    case ScrollRequest::LineDown:
        delta = trunc(kLineStep * scale);
        break;
    case ScrollRequest::PageUp:
        delta = trunc(-kPageStep * scale);
        break;
    case ScrollRequest::PageDown:
        delta = trunc(kPageStep * scale);
        break;
    case ScrollRequest::ThumbPosition:
    case ScrollRequest::ThumbTrack:
        delta = thumb - position;
        break;
    case ScrollRequest::Other:
        delta = 0;
        break;
    }
    ScrollStep r;
    int n = std::clamp(position + delta, minimum, std::max(minimum, maximum));
    r.position = n;
    if (n == position) {
        return r;
    }
    r.moved = true;
    int16_t& origin = horizontal ? v.originX : v.originY;
    const int before = origin;
    // The origin moves by the whole image pixels between the two positions,
    // so that thumb steps shorter than a pixel add up; the picture moves by
    // what the origin's first screen row or column moves.
    origin = int16_t(origin + trunc(n / scale) - trunc(position / scale));
    r.scrolled = trunc(before * scale) - trunc(origin * scale);
    return r;
}

void shiftHome(ViewState& v)
{
    v.originX = v.originY = 0;
}

int shiftEnd(ViewState& v, int clientHeight)
{
    v.originX = 0;
    v.originY = int16_t(v.height - clientHeight);
    return v.originY;
}

void clampDragCorner(const ViewState& v, int& x, int& y)
{
    x = std::min(x, trunc((v.width - v.originX) * double(v.zoom)));
    y = std::min(y, trunc((v.height - v.originY) * v.zoomDown()));
}

Rect bandOf(int pressX, int pressY, int cornerX, int cornerY)
{
    return {std::min(pressX, cornerX), std::min(pressY, cornerY), std::max(pressX, cornerX),
            std::max(pressY, cornerY)};
}

void selectBand(ViewState& v, const Rect& band)
{
    v.selLeft = int16_t(trunc(band.left / double(v.zoom) + v.originX));
    v.selTop = int16_t(trunc(band.top / v.zoomDown() + v.originY));
    v.selRight = int16_t(trunc(band.right / double(v.zoom) + v.originX));
    v.selBottom = int16_t(trunc(band.bottom / v.zoomDown() + v.originY));
}

ZoomResult zoomToolGesture(ViewState& v, const Rect& band, int pressX, int pressY, int clientWidth,
                           int clientHeight, bool zoomOut)
{
    const ViewState before = v;
    int bandWidth = band.right - band.left, bandHeight = band.bottom - band.top;
    double zoom = v.zoom;
    if (std::abs(bandWidth) < kClickTolerance || std::abs(bandHeight) < kClickTolerance) {
        if (zoomOut ? v.zoom == 1.0f / 32 : v.zoom == 32.0f) {
            return ZoomResult::Beep;
        }
        float next = zoomOut ? v.zoom * 0.5f : v.zoom * 2.0f;
        int cw = (clientWidth + 1) / 2, ch = (clientHeight + 1) / 2;
        v.originX = int16_t(trunc(pressX / zoom - cw / double(next) + v.originX));
        v.originY = int16_t(trunc(pressY / v.zoomDown() - ch / (double(next) * v.rowRepeat) + v.originY));
        v.zoom = next;
        if (next * v.width < kToolMinimum || next * v.height * v.rowRepeat < kToolMinimum) {
            v = before;
            return ZoomResult::Beep;
        }
        return ZoomResult::Changed;
    }
    if (!zoomOut) {
        double sx = double(clientWidth + 1) / (bandWidth + 1);
        double sy = double(clientHeight + 1) / (bandHeight + 1);
        if (v.zoom == 32.0f) {
            return ZoomResult::Beep;
        }
        v.originX = int16_t(trunc(pressX / zoom + v.originX));
        v.originY = int16_t(trunc(pressY / v.zoomDown() + v.originY));
        int k = binaryDigits(trunc(std::min(sx, sy)));
        v.zoom = float(std::min(double(1 << k) * zoom, 32.0));
        return ZoomResult::Changed;
    }
    double f = std::min(double(bandWidth + 1) / v.width, double(bandHeight + 1) / (v.height * v.rowRepeat));
    v.originX = v.originY = 0;
    if (f < 1) {
        int k = binaryDigits(trunc(1 / f));
        v.zoom = float(std::max(1.0 / double(1u << std::min(k, 30)), 1.0 / 32));
    } else {
        int k = binaryDigits(trunc(f));
        v.zoom = float(std::min(double(1u << std::min(k, 30)), 32.0));
    }
    return ZoomResult::Changed;
}

Rect selectionOutline(const ViewState& v)
{
    double z = v.zoom, down = v.zoomDown();
    return {trunc((v.selLeft - v.originX) * z), trunc((v.selTop - v.originY) * down),
            trunc((v.selRight - v.originX) * z), trunc((v.selBottom - v.originY) * down)};
}

bool clipSelectionToImage(const ViewState& v, Rect& out)
{
    Rect r{std::min(v.selLeft, v.selRight), std::min(v.selTop, v.selBottom), std::max(v.selLeft, v.selRight),
           std::max(v.selTop, v.selBottom)};
    r.left = std::max(r.left, 0);
    r.top = std::max(r.top, 0);
    r.right = std::min<int>(r.right, v.width - 1);
    r.bottom = std::min<int>(r.bottom, v.height - 1);
    if (r.left > r.right || r.top > r.bottom) {
        return false;
    }
    out = r;
    return true;
}

bool intersectInclusive(const Rect& a, const Rect& b, Rect& out)
{
    if (b.right < a.left || a.right < b.left || b.bottom < a.top || a.bottom < b.top) {
        return false;
    }
    out = {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
           std::min(a.bottom, b.bottom)};
    return true;
}

} // namespace rasto
