#include "rasto/core/pagelayout.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace rasto {
namespace {

constexpr double kInchesPerCentimetre = 0.39370078740157477;
constexpr uint32_t kGray = 0xFF808080u, kWhite = 0xFFFFFFFFu, kBlack = 0xFF000000u, kDarkGreen = 0xFF008000u;

std::string fixed(double v, int decimals)
{
    char buffer[64];
    auto r = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, decimals);
    return r.ec == std::errc() ? std::string(buffer, r.ptr) : std::string("0");
}

// The text after leading blanks and an optional sign, at most 9 characters
// in all; *negative tells the sign.
std::string_view unsignedPart(const std::string& text, bool* negative)
{
    std::string_view s(text);
    s = s.substr(0, std::min<size_t>(s.size(), 9));
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    *negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        *negative = s.front() == '-';
        s.remove_prefix(1);
    }
    return s;
}

long long readInteger(const std::string& text)
{
    bool negative = false;
    std::string_view s = unsignedPart(text, &negative);
    long long v = 0;
    if (std::from_chars(s.data(), s.data() + s.size(), v).ec != std::errc()) {
        return 0;
    }
    return negative ? -v : v;
}

int dpiFor(const PageLayout& l, int id)
{
    bool vertical = id == kLayoutHeight || id == kLayoutTop || id == kLayoutMarginTop || id == kLayoutMarginBottom;
    return vertical ? l.printer.dpiY : l.printer.dpiX;
}

int clampInt(long long v)
{
    return int(std::clamp<long long>(v, INT32_MIN / 4, INT32_MAX / 4));
}

void showImageFields(PageLayout& l, bool integer)
{
    l.fields[kLayoutWidth] = showLength(l.imageWidth, l.unit, l.printer.dpiX, integer);
    l.fields[kLayoutHeight] = showLength(l.imageHeight, l.unit, l.printer.dpiY, integer);
    l.fields[kLayoutLeft] = showLength(l.imageX, l.unit, l.printer.dpiX, integer);
    l.fields[kLayoutTop] = showLength(l.imageY, l.unit, l.printer.dpiY, integer);
}

int* marginOf(PageLayout& l, int id)
{
    switch (id) {
    case kLayoutMarginTop:
        return &l.marginTop;
    case kLayoutMarginLeft:
        return &l.marginLeft;
    case kLayoutMarginRight:
        return &l.marginRight;
    default:
        return &l.marginBottom;
    }
}

void showMargins(PageLayout& l)
{
    for (int id : {kLayoutMarginTop, kLayoutMarginLeft, kLayoutMarginRight, kLayoutMarginBottom}) {
        l.fields[id] = showLength(*marginOf(l, id), l.unit, dpiFor(l, id));
    }
}

int areaWidth(const PageLayout& l)
{
    return std::max(1, l.printer.pageWidth - l.marginLeft - l.marginRight);
}

int areaHeight(const PageLayout& l)
{
    return std::max(1, l.printer.pageHeight - l.marginTop - l.marginBottom);
}

const char* unitWord(int unit)
{
    return unit == kLayoutPixels ? "pixels." : unit == kLayoutInches ? "inches." : "centimeters.";
}

// Clamps a changed margin and answers the message it needs ("" when none).
std::string checkMargin(PageLayout& l, int id, int& value)
{
    bool vertical = id == kLayoutMarginTop || id == kLayoutMarginBottom;
    int minimum = vertical ? l.printer.minMarginY : l.printer.minMarginX;
    int page = vertical ? l.printer.pageHeight : l.printer.pageWidth;
    int opposite = id == kLayoutMarginTop      ? l.marginBottom
                   : id == kLayoutMarginBottom ? l.marginTop
                   : id == kLayoutMarginLeft   ? l.marginRight
                                               : l.marginLeft;
    const char* side = id == kLayoutMarginTop    ? "top page"
                       : id == kLayoutMarginLeft ? "left page"
                       : id == kLayoutMarginRight ? "right page"
                                                  : "bottom";
    std::string text;
    if (value < minimum) {
        value = minimum;
        text = std::string("The minium ") + side + " margin is ";
    } else if ((long long)value + opposite >= page) {
        // One printable pixel stays, so the layout never divides by zero.
        value = std::max(minimum, page - opposite - 1);
        text = std::string("The maximim ") + (id == kLayoutMarginBottom ? "bottom page" : side) + " margin is ";
    } else {
        return text;
    }
    return text + showLength(value, l.unit, dpiFor(l, id)) + " " + unitWord(l.unit);
}

void invertBox(Raster& out, int left, int top, int right, int bottom)
{
    for (int y = std::max(top, 0); y < std::min(bottom, out.height); ++y) {
        for (int x = std::max(left, 0); x < std::min(right, out.width); ++x) {
            out.pixels[size_t(y) * out.stride + x] ^= 0x00FFFFFFu;
        }
    }
}

void plot(Raster& out, int x, int y, uint32_t colour)
{
    if (x >= 0 && y >= 0 && x < out.width && y < out.height) {
        out.pixels[size_t(y) * out.stride + x] = colour;
    }
}

void xorOutline(Raster& out, const Rect& r, uint32_t pen)
{
    auto x = [&](int px, int py) {
        if (px >= 0 && py >= 0 && px < out.width && py < out.height) {
            out.pixels[size_t(py) * out.stride + px] ^= pen;
        }
    };
    for (int px = r.left; px < r.right; ++px) {
        x(px, r.top);
        if (r.bottom - 1 > r.top) {
            x(px, r.bottom - 1);
        }
    }
    for (int py = r.top + 1; py < r.bottom - 1; ++py) {
        x(r.left, py);
        if (r.right - 1 > r.left) {
            x(r.right - 1, py);
        }
    }
}

} // namespace

int printerDpi(int resolutionPixels, int sizeMillimetres)
{
    if (sizeMillimetres <= 0) {
        return 1;
    }
    return std::max(1, int(double(resolutionPixels) / sizeMillimetres * 25.4 + 1.0));
}

std::string showLength(double pixels, int unit, int dpi, bool integer)
{
    if (unit == kLayoutPixels) {
        return integer ? std::to_string(trunc(pixels)) : fixed(pixels, 0);
    }
    double inches = pixels / std::max(dpi, 1);
    return fixed(unit == kLayoutInches ? inches : inches * 2.54, 2);
}

double readNumber(const std::string& text)
{
    bool negative = false;
    std::string_view s = unsignedPart(text, &negative);
    double v = 0;
    if (s.empty() || s.front() == '+' || s.front() == '-' ||
        std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general).ec != std::errc() ||
        !std::isfinite(v)) {
        return 0;
    }
    return negative ? -v : v;
}

int readLength(const std::string& text, int unit, int dpi)
{
    if (unit == kLayoutPixels) {
        return clampInt(readInteger(text));
    }
    if (unit == kLayoutInches) {
        float value = float(readNumber(text));
        return clampInt((long long)std::clamp(double(float(dpi) * value), -1e12, 1e12) + 1);
    }
    double value = float(readNumber(text));
    return clampInt((long long)std::clamp(value * kInchesPerCentimetre * dpi, -1e12, 1e12) + 1);
}

double readPixels(const std::string& text, int unit, int dpi)
{
    double value = readNumber(text);
    if (unit == kLayoutInches) {
        return value * dpi;
    }
    if (unit == kLayoutCentimetres) {
        return value * kInchesPerCentimetre * dpi;
    }
    return value;
}

int hitTest(const Rect& r, int x, int y, bool keepAspect)
{
    const int l = r.left, t = r.top, rr = r.right, b = r.bottom;
    const int cx = (l + rr) / 2, cy = (t + b) / 2;
    auto in = [x, y](int left, int top, int right, int bottom) {
        return x > left && x < right && y > top && y < bottom;
    };
    if (in(l, t, rr, b)) {
        return 9;
    }
    if (!keepAspect) {
        if (in(l - 7, t - 7, l, t)) {
            return 1;
        }
        if (in(rr, t - 7, rr + 7, t)) {
            return 2;
        }
        if (in(rr, b, rr + 7, b + 7)) {
            return 3;
        }
        if (in(l - 7, b, l, b + 7)) {
            return 4;
        }
    }
    if (in(cx - 3, t - 7, cx + 3, t)) {
        return 5;
    }
    if (in(rr, cy - 3, rr + 7, cy + 3)) {
        return 6;
    }
    if (in(cx - 3, b, cx + 3, b + 7)) {
        return 7;
    }
    if (in(l - 7, cy - 3, l, cy + 3)) {
        return 8;
    }
    return 0;
}

DragCursor cursorForHit(int hit)
{
    switch (hit) {
    case 9:
        return DragCursor::Move;
    case 1:
    case 3:
        return DragCursor::NorthWestSouthEast;
    case 2:
    case 4:
        return DragCursor::NorthEastSouthWest;
    case 5:
    case 7:
        return DragCursor::NorthSouth;
    case 6:
    case 8:
        return DragCursor::WestEast;
    default:
        return DragCursor::Arrow;
    }
}

void openLayout(PageLayout& l, const PrinterMetrics& printer, int imagePixelWidth, int imagePixelHeight,
                int previewWidth, int previewHeight)
{
    l = PageLayout();
    l.printer = printer;
    l.printer.dpiX = std::max(1, printer.dpiX);
    l.printer.dpiY = std::max(1, printer.dpiY);
    l.imagePixelWidth = std::max(1, imagePixelWidth);
    l.imagePixelHeight = std::max(1, imagePixelHeight);
    l.widthPerHeight = float(l.imagePixelWidth) / float(l.imagePixelHeight);
    l.heightPerWidth = float(l.imagePixelHeight) / float(l.imagePixelWidth);
    l.unit = kLayoutInches;
    l.fields[kLayoutWidth] = showLength(l.imagePixelWidth, l.unit, l.printer.dpiX);
    l.fields[kLayoutHeight] = showLength(l.imagePixelHeight, l.unit, l.printer.dpiY);
    l.fields[kLayoutLeft] = "0";
    l.fields[kLayoutTop] = "0";
    l.fields[kLayoutCopies] = "1";
    l.previewWidth = previewWidth;
    l.previewHeight = previewHeight;
    l.tileCount = 1;
    l.marginLeft = l.marginRight = printer.minMarginX;
    l.marginTop = l.marginBottom = printer.minMarginY;
    showMargins(l);
    for (int id : {kLayoutMarginTop, kLayoutMarginLeft, kLayoutMarginRight, kLayoutMarginBottom}) {
        l.acceptedMargins[id] = *marginOf(l, id);
    }
    l.imageX = l.imageY = 0;
    l.imageWidth = l.imagePixelWidth;
    l.imageHeight = l.imagePixelHeight;
    layOut(l);
}

void layOut(PageLayout& l)
{
    const long long areaW = (long long)areaWidth(l) * l.tileCount, areaH = (long long)areaHeight(l) * l.tileCount;
    const int w = l.previewWidth, h = l.previewHeight;
    const int border = std::max(w, h) / 20;
    const double m = double(std::max(areaW, areaH));
    l.scaleX = float((w - 2 * border) / m);
    l.scaleY = float((h - 2 * border) / m);
    l.pageRect.left = trunc(w / 2 - (areaW / 2) * double(l.scaleX));
    l.pageRect.right = trunc(w / 2 + (areaW / 2) * double(l.scaleX));
    l.pageRect.top = trunc(h / 2 - (areaH / 2) * double(l.scaleY));
    l.pageRect.bottom = trunc(h / 2 + (areaH / 2) * double(l.scaleY));
    placeImageRect(l);
}

void placeImageRect(PageLayout& l)
{
    const double sx = l.scaleX, sy = l.scaleY;
    l.imageRect.left = trunc(l.imageX * sx + l.pageRect.left + 1);
    l.imageRect.right = trunc(sx * (double(l.imageWidth) + l.imageX) + l.pageRect.left - 2);
    l.imageRect.top = trunc(l.imageY * sy + l.pageRect.top + 1);
    l.imageRect.bottom = trunc(sy * (double(l.imageHeight) + l.imageY) + l.pageRect.top - 2);
}

bool updateTileCount(PageLayout& l)
{
    auto field = [&](int id) { return (long long)readLength(l.fields[id], l.unit, dpiFor(l, id)); };
    const long long pw = areaWidth(l), ph = areaHeight(l);
    long long down = (std::max(0LL, field(kLayoutHeight) + field(kLayoutTop)) + ph - 1) / ph;
    long long across = (std::max(0LL, field(kLayoutWidth) + field(kLayoutLeft)) + pw - 1) / pw;
    int tiles = int(std::clamp<long long>(std::max(down, across), 1, 1 << 16));
    if (tiles == l.tileCount) {
        return false;
    }
    l.tileCount = tiles;
    layOut(l);
    return true;
}

std::string editFinished(PageLayout& l, int id, bool* changed)
{
    if (changed != nullptr) {
        *changed = false;
    }
    const std::string& text = l.fields[id];
    switch (id) {
    case kLayoutWidth:
        l.imageWidth = readLength(text, l.unit, l.printer.dpiX);
        if (l.keepAspect) {
            l.imageHeight = trunc(l.imageWidth * double(l.heightPerWidth));
            l.fields[kLayoutHeight] = showLength(l.imageHeight, l.unit, l.printer.dpiY, true);
        }
        break;
    case kLayoutHeight:
        l.imageHeight = readLength(text, l.unit, l.printer.dpiY);
        if (l.keepAspect) {
            l.imageWidth = trunc(l.imageHeight * double(l.widthPerHeight));
            l.fields[kLayoutWidth] = showLength(l.imageWidth, l.unit, l.printer.dpiX, true);
        }
        break;
    case kLayoutLeft:
        l.imageX = readLength(text, l.unit, l.printer.dpiX);
        break;
    case kLayoutTop:
        l.imageY = readLength(text, l.unit, l.printer.dpiY);
        break;
    case kLayoutMarginTop:
    case kLayoutMarginLeft:
    case kLayoutMarginRight:
    case kLayoutMarginBottom: {
        int value = readLength(text, l.unit, dpiFor(l, id));
        if (value == l.acceptedMargins[id]) {
            return std::string();
        }
        std::string message = checkMargin(l, id, value);
        *marginOf(l, id) = value;
        l.fields[id] = showLength(value, l.unit, dpiFor(l, id));
        l.acceptedMargins[id] = value;
        layOut(l);
        updateTileCount(l);
        if (changed != nullptr) {
            *changed = true;
        }
        return message;
    }
    default:
        return std::string();
    }
    placeImageRect(l);
    updateTileCount(l);
    if (changed != nullptr) {
        *changed = true;
    }
    return std::string();
}

void changeUnit(PageLayout& l, int unit)
{
    for (int id : {kLayoutWidth, kLayoutHeight, kLayoutLeft, kLayoutTop}) {
        double pixels = readPixels(l.fields[id], l.unit, dpiFor(l, id));
        l.fields[id] = showLength(pixels, unit, dpiFor(l, id));
    }
    l.unit = unit;
    showMargins(l);
}

void toggleKeepAspect(PageLayout& l)
{
    if (l.keepAspect) {
        l.keepAspect = false;
        return;
    }
    l.keepAspect = true;
    l.imageWidth = readLength(l.fields[kLayoutWidth], l.unit, l.printer.dpiX);
    l.imageHeight = std::max(1, trunc(l.imageWidth * double(l.heightPerWidth)));
    l.fields[kLayoutHeight] = showLength(l.imageHeight, l.unit, l.printer.dpiY, true);
    placeImageRect(l);
    updateTileCount(l);
}

void chooseQuality(PageLayout& l, int id)
{
    l.draftMode = id == kLayoutDraft;
}

void spinCopies(PageLayout& l, int step)
{
    long long n = readInteger(l.fields[kLayoutCopies]) + step;
    if (n > 100) {
        n = 1;
    } else if (n <= 0) {
        n = 100;
    }
    l.fields[kLayoutCopies] = std::to_string(n);
}

LayoutResult finishLayout(PageLayout& l)
{
    auto pixels = [&](int id) {
        return clampInt((long long)std::clamp(readPixels(l.fields[id], l.unit, dpiFor(l, id)), -1e12, 1e12));
    };
    LayoutResult r;
    r.imageWidth = l.imageWidth = std::max(1, pixels(kLayoutWidth));
    r.imageHeight = l.imageHeight = std::max(1, pixels(kLayoutHeight));
    r.imageX = l.imageX = std::max(0, pixels(kLayoutLeft));
    r.imageY = l.imageY = std::max(0, pixels(kLayoutTop));
    r.copies = int(std::clamp<long long>(readInteger(l.fields[kLayoutCopies]), 1, 32767));
    r.draftMode = l.draftMode;
    return r;
}

void pressPreview(PageLayout& l, int x, int y)
{
    l.dragging = true;
    l.dragHit = hitTest(l.imageRect, x, y, l.keepAspect);
    l.lastX = x;
    l.lastY = y;
}

bool moveDrag(PageLayout& l, int x, int y)
{
    if (!l.dragging || l.dragHit == 0 || !(l.scaleX > 0) || !(l.scaleY > 0)) {
        return false;
    }
    const int dx = trunc((x - l.lastX) / double(l.scaleX)), dy = trunc((y - l.lastY) / double(l.scaleY));
    const long long areaW = (long long)areaWidth(l) * l.tileCount, areaH = (long long)areaHeight(l) * l.tileCount;
    long long ix = l.imageX, iy = l.imageY, iw = l.imageWidth, ih = l.imageHeight;
    const int hit = l.dragHit;
    if (hit == 9) {
        // A move keeps the whole rectangle on the page.
        ix = std::clamp<long long>(ix + dx, 0, std::max(0LL, areaW - iw));
        iy = std::clamp<long long>(iy + dy, 0, std::max(0LL, areaH - ih));
    } else {
        if (hit == 1 || hit == 4 || hit == 8) { // left edge
            ix += dx, iw -= dx;
            if (ix < 0) {
                iw += ix, ix = 0;
            }
        }
        if (hit == 2 || hit == 3 || hit == 6) { // right edge
            iw += dx;
        }
        if (hit == 1 || hit == 2 || hit == 5) { // top edge
            iy += dy, ih -= dy;
            if (iy < 0) {
                ih += iy, iy = 0;
            }
        }
        if (hit == 3 || hit == 4 || hit == 7) { // bottom edge
            ih += dy;
        }
        if (l.keepAspect && (hit == 5 || hit == 7)) {
            iw = (long long)(ih * double(l.widthPerHeight));
        } else if (l.keepAspect && (hit == 6 || hit == 8)) {
            ih = (long long)(iw * double(l.heightPerWidth));
        }
        if (iw < 1 || ih < 1) {
            return false; // inside out: ignored, measured from the last good point
        }
    }
    l.imageX = clampInt(ix), l.imageY = clampInt(iy), l.imageWidth = clampInt(iw), l.imageHeight = clampInt(ih);
    l.lastX = x, l.lastY = y;
    showImageFields(l, true);
    const bool rightSide = hit == 2 || hit == 3 || hit == 6, bottomSide = hit == 3 || hit == 4 || hit == 7;
    const bool reached = ix + iw >= areaW || iy + ih >= areaH || (rightSide && x >= l.pageRect.right) ||
                         (bottomSide && y >= l.pageRect.bottom);
    if (hit != 9 && reached) {
        ++l.tileCount; // the page grows by a row and a column of tiles
        layOut(l);
        // The dragged edge moved on the smaller preview scale: go on from
        // where it is now, so it follows the pointer again.
        if (rightSide) {
            l.lastX = l.imageRect.right;
        }
        if (bottomSide) {
            l.lastY = l.imageRect.bottom;
        }
    } else {
        placeImageRect(l);
    }
    return true;
}

void releasePreview(PageLayout& l)
{
    l.dragging = false;
    l.dragHit = 0;
    updateTileCount(l);
}

void drawPreview(const PageLayout& l, Raster& out)
{
    for (int y = 0; y < out.height; ++y) {
        std::fill(out.pixels + size_t(y) * out.stride, out.pixels + size_t(y) * out.stride + out.width, kGray);
    }
    const Rect& p = l.pageRect;
    for (int y = p.top; y < p.bottom; ++y) {
        for (int x = p.left; x < p.right; ++x) {
            bool edge = x == p.left || x == p.right - 1 || y == p.top || y == p.bottom - 1;
            plot(out, x, y, edge ? kBlack : kWhite);
        }
    }
    for (int i = 1; i < l.tileCount; ++i) {
        int x = p.left + int((long long)(p.right - p.left) * i / l.tileCount);
        int y = p.top + int((long long)(p.bottom - p.top) * i / l.tileCount);
        for (int v = p.top + 1; v < p.bottom - 1; v += 2) {
            plot(out, x, v, kDarkGreen);
        }
        for (int u = p.left + 1; u < p.right - 1; u += 2) {
            plot(out, u, y, kDarkGreen);
        }
    }
    const Rect& r = l.imageRect;
    if (l.dragging && l.dragHit != 0) {
        invertDottedOutline(out, r, {0, 0, out.width, out.height});
    } else {
        xorOutline(out, r, 0x00FFFF00u); // yellow pen, XOR
    }
    const int cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
    if (!l.keepAspect) {
        invertBox(out, r.left - 7, r.top - 7, r.left, r.top);
        invertBox(out, r.right, r.top - 7, r.right + 7, r.top);
        invertBox(out, r.right, r.bottom, r.right + 7, r.bottom + 7);
        invertBox(out, r.left - 7, r.bottom, r.left, r.bottom + 7);
    }
    invertBox(out, cx - 3, r.top - 7, cx + 3, r.top);
    invertBox(out, cx - 3, r.bottom, cx + 3, r.bottom + 7);
    invertBox(out, r.right, cy - 3, r.right + 7, cy + 3);
    invertBox(out, r.left - 7, cy - 3, r.left, cy + 3);
}

} // namespace rasto
