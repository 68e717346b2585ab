// The page-layout dialog "PrintDlg" ("Print / Output Layout") without
// widgets: the image's size and place on the printer page, the page
// margins, the unit, Keep Aspect Ratio, Proof/Draft, the copies and the
// preview geometry with its hit test and drags. The dialog's edits are
// texts held here by control id; the Qt dialog copies them to and from its
// widgets, so tests drive every rule without a window.
//
// Lengths are printer pixels in 32-bit integers: at 600 or 1200 dpi a tiled
// layout passes 32,767. Texts are shown and read in the C locale whatever
// the user's locale is.
#ifndef RASTO_CORE_PAGELAYOUT_H
#define RASTO_CORE_PAGELAYOUT_H

#include <map>
#include <string>

#include "rasto/core/render.h"
#include "rasto/core/view.h"

namespace rasto {

// Control ids of "PrintDlg".
enum LayoutControl : int {
    kLayoutOk = 1,
    kLayoutCancel = 2,
    kLayoutWidth = 10,
    kLayoutHeight = 11,
    kLayoutLeft = 12, // "Left Margin" of "Image Coordinates": imageX
    kLayoutTop = 13,  // imageY
    kLayoutPixels = 14,
    kLayoutInches = 15,
    kLayoutCentimetres = 16,
    kLayoutKeepAspect = 20,
    kLayoutProof = 23,
    kLayoutDraft = 24,
    kLayoutSpin = 25,
    kLayoutCopies = 26,
    kLayoutHelp = 30,
    kLayoutPreviewFrame = 31,
    kLayoutMarginTop = 40,
    kLayoutMarginLeft = 41,
    kLayoutMarginRight = 42,
    kLayoutMarginBottom = 43,
};

// What the printer reports, in its pixels.
struct PrinterMetrics {
    int dpiX = 300, dpiY = 300;
    int pageWidth = 0, pageHeight = 0;   // the physical page
    int minMarginX = 0, minMarginY = 0; // the printable area's offset
};

// Pixels per inch: whole part of (resolution in pixels / size in mm * 25.4
// + 1.0). 2400 pixels over 203 mm gives 301.
int printerDpi(int resolutionPixels, int sizeMillimetres);

// Lengths as shown in unit 14, 15 or 16 ("%.0f" or "%.2f"); `integer`
// shows pixels with "%d" (fields changed by a drag or the aspect rule).
std::string showLength(double pixels, int unit, int dpi, bool integer = false);
// A field's text read back to pixels: pixels as a decimal integer, inches
// as whole part of (dpi * value) + 1, centimetres as whole part of (value *
// 0.39370078740157477 * dpi) + 1 (the value in single precision). At most
// 9 characters count; a text that isn't a number reads as 0.
int readLength(const std::string& text, int unit, int dpi);
// The same text as floating-point pixels without the + 1 (a unit change, OK).
double readPixels(const std::string& text, int unit, int dpi);
// The leading decimal number of a text (blanks, sign, digits, point,
// exponent), at most 9 characters, C locale; 0 when there is none.
double readNumber(const std::string& text);

enum class DragCursor { Arrow, Move, NorthWestSouthEast, NorthEastSouthWest, NorthSouth, WestEast };

// Hit test of preview point (x, y) against image rectangle r: 9 move,
// 1-4 the corners (only without Keep Aspect Ratio), 5 top, 6 right,
// 7 bottom, 8 left, 0 elsewhere. Boxes hold the points strictly inside.
int hitTest(const Rect& r, int x, int y, bool keepAspect);
DragCursor cursorForHit(int hit);

// The result printing takes: whole printer pixels, copies and draft.
struct LayoutResult {
    int imageX = 0, imageY = 0, imageWidth = 1, imageHeight = 1;
    int copies = 1;
    bool draftMode = false;
};

struct PageLayout {
    PrinterMetrics printer;
    int imagePixelWidth = 1, imagePixelHeight = 1;
    float widthPerHeight = 1, heightPerWidth = 1;

    int unit = kLayoutInches;
    int marginLeft = 0, marginTop = 0, marginRight = 0, marginBottom = 0;
    int imageX = 0, imageY = 0, imageWidth = 1, imageHeight = 1;
    bool keepAspect = false;
    int tileCount = 1;
    bool draftMode = false;
    std::map<int, std::string> fields; // edit texts by control id
    std::map<int, int> acceptedMargins;  // last accepted value of 40..43

    // Preview geometry, in preview pixels.
    int previewWidth = 0, previewHeight = 0;
    float scaleX = 0, scaleY = 0; // preview pixels per printer pixel
    Rect pageRect, imageRect;     // right and bottom are the last pixels

    // Drag state: the handle pressed (0 none) and the last point.
    bool dragging = false;
    int dragHit = 0;
    int lastX = 0, lastY = 0;
};

// Opens the layout for an image on a printer with a preview of the given
// size: unit Inches, margins at the minimum, the image at (0, 0) with one
// printer pixel per image pixel, fields filled.
void openLayout(PageLayout& l, const PrinterMetrics& printer, int imagePixelWidth, int imagePixelHeight,
                int previewWidth, int previewHeight);

// The layout step: page and image rectangles from the current margins.
void layOut(PageLayout& l);
// Recomputes imageRect alone.
void placeImageRect(PageLayout& l);
// Pages across or down the image needs, from the image fields as shown;
// the larger of the two. Returns true when tileCount changed (the layout
// then has been redone).
bool updateTileCount(PageLayout& l);

// An edit lost the focus: reads its text in the current unit. For a margin
// that changed and is out of range, answers the "Illegal Margin" message
// (the margin is then clamped); "" otherwise. Returns whether anything in
// the preview changed in *changed.
std::string editFinished(PageLayout& l, int id, bool* changed = nullptr);

// Unit radio buttons 14, 15, 16.
void changeUnit(PageLayout& l, int unit);
// Check box 20.
void toggleKeepAspect(PageLayout& l);
// Radio buttons 23, 24.
void chooseQuality(PageLayout& l, int id);
// The copies spinner: +1 (line up) or -1 (line down), wrapping within 1..100.
void spinCopies(PageLayout& l, int step);
// OK: the result. Width and height are at least 1, the position at least 0
// and the copies within 1..32,767.
LayoutResult finishLayout(PageLayout& l);

// Preview mouse: press, move with the button down, release. moveDrag
// returns true when the layout changed.
void pressPreview(PageLayout& l, int x, int y);
bool moveDrag(PageLayout& l, int x, int y);
void releasePreview(PageLayout& l);

// Draws the preview: gray background, white page with a black outline,
// dark green dotted tile lines, the image rectangle (XOR yellow while idle,
// an inverted dotted outline while dragged) and its handles, inverted.
void drawPreview(const PageLayout& l, Raster& out);

} // namespace rasto

#endif
