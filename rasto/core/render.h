// The image window's own renderer: paints a document into an RGB32 buffer
// (Qt only blits the result), so every pixel is deterministic and testable
// without a display. Pixel blocks are walked in file order and only those
// meeting the damaged rectangle are loaded.
//
// Every screen pixel shows the image pixel the zoom puts under it: at zoom
// z >= 1 column floor(u / z) of zoomed coordinate u; below 1, the 1/z
// columns (and rows) under the pixel are merged: combined with AND for
// 2-colour images (black lines survive shrinking), otherwise the first is
// kept and the rest dropped. Rows follow the same rule at the zoom times
// the view's row repeat (a standard-resolution fax shows each row twice).
// Partial and full repaints therefore agree.
#ifndef RASTO_CORE_RENDER_H
#define RASTO_CORE_RENDER_H

#include <cstdint>

#include "rasto/core/document.h"
#include "rasto/core/view.h"

namespace rasto {

// A view of a 32-bit buffer (0xFFRRGGBB per pixel); stride in pixels.
struct Raster {
    uint32_t* pixels = nullptr;
    int width = 0, height = 0, stride = 0;
};

constexpr uint32_t kBackground = 0xFFC0C0C0; // light gray

struct PaintStats {
    int blocksLoaded = 0; // blocks fetched with GetPixelBlock
};

// Paints client rectangle rc (right and bottom exclusive) of the image
// window into `out`, whose pixel (0, 0) is the client's top-left corner,
// then the selection outline (unless a drag hides it). Returns a pixel-block failure, 0 otherwise
// (a window without an image paints only its background).
Status paintImage(Hwnd imageWindow, Raster& out, const Rect& rc, PaintStats* stats = nullptr,
                  bool showSelection = true);

// Inverts the dotted outline of rectangle r (right and bottom exclusive:
// the pixels from left to right - 1 and top to bottom - 1), every other
// pixel along the perimeter starting at the top-left corner, inside `clip`.
// Drawing it twice restores the picture.
void invertDottedOutline(Raster& out, const Rect& r, const Rect& clip);

// The part of the image a printed page shows and where it lands. A blank
// page (left of or above an image placed beyond the first page) shows none.
struct PageRecord {
    int firstColumn = 0, firstRow = 0, lastColumn = 0, lastRow = 0;
    int offsetX = 0, offsetY = 0;
    bool blank = false;
};

// Rows of an interchange image as the row primitives read them.
struct RowFormat {
    uint16_t bits = 0;
    int width = 0;       // pixels per row
    uint32_t stride = 0; // bytes per row, padded to 4
    const uint32_t* colours = nullptr; // 0xFFRRGGBB by index (unused at 24 bits)
};

// The format of an image from its 40-byte information header.
RowFormat rowFormatOf(const uint8_t info[40], const uint32_t* colours);

// Stretches `rows` stored rows (bottom first in `bits`) and columns
// [column, column + columns) onto page rectangle (left, top, width, height),
// clipped to `band`; `out` holds the band, its pixel (0, 0) being page point
// (band.left, band.top). Each page pixel shows the source pixel under it;
// with `merge` (2-colour images) every source pixel under a shrunk page
// pixel is combined with AND, so black lines survive.
void stretchRows(Raster& out, const Rect& band, const RowFormat& f, const uint8_t* bits, int rows, int column,
                 int columns, int left, int top, int width, int height, bool merge);

// DrawDocumentBand: draws the document into one printer band from its
// pixel blocks, at horizontal and vertical print scales scaleX and scaleY,
// with the colours the window shows (the working table while it is
// changed). Image column page.firstColumn lands at page.offsetX and image
// row page.firstRow at page.offsetY.
void drawDocumentBand(Hwnd imageWindow, Raster& out, const Rect& band, const PageRecord& page, float scaleX,
                      float scaleY);

// The colour of every palette index of the slot painting uses (slot 2 while
// the working table exists), as 0xFFRRGGBB; the count in *count.
Status paintColours(Hwnd imageWindow, uint32_t colours[256], uint32_t* count);

} // namespace rasto

#endif
