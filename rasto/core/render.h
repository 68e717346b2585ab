// The image window's own renderer: paints a document into an RGB32 buffer
// (Qt only blits the result), so every pixel is deterministic and testable
// without a display. Pixel blocks are walked in file order and only those
// meeting the damaged rectangle are loaded.
//
// Every screen pixel shows the image pixel the zoom puts under it: at zoom
// z >= 1 column floor(u / z) of zoomed coordinate u; below 1, the 1/z
// columns (and rows) under the pixel are merged: combined with AND for
// 2-colour images (black lines survive shrinking), otherwise the first is
// kept and the rest dropped. Partial and full repaints therefore agree.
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

// The part of the image a printed page shows and where it lands.
struct PageRecord {
    int firstColumn = 0, firstRow = 0, lastColumn = 0, lastRow = 0;
    int offsetX = 0, offsetY = 0;
};

// DrawDocumentBand: draws the document into one printer band. `out` holds
// the band, its pixel (0, 0) being page point (band.left, band.top). The
// view's zoom and zoomY are the horizontal and vertical print scales (a
// zoomY of 0 draws nothing); the loaded colours (slot 1) are used.
void drawDocumentBand(Hwnd imageWindow, Raster& out, const Rect& band, const PageRecord& page);

// The colour of every palette index of the slot painting uses (slot 2 while
// the working table exists), as 0xFFRRGGBB; the count in *count.
Status paintColours(Hwnd imageWindow, uint32_t colours[256], uint32_t* count);

} // namespace rasto

#endif
