// Clipboard transfer and the image information box, without widgets.
//
// The X11 CLIPBOARD selection through QClipboard: a copy places, by the bits
// of `clipboardFormats`, the image data (bit 0; Qt offers image/png and its
// other image types) and an explicit "image/bmp" (bit 1: file header +
// 24-bit packed bitmap) with our palette form beside it. A load prefers any
// image Qt can decode, then image/bmp; data from other programs is bounded,
// validated and normalised before it becomes an interchange file.
#ifndef RASTO_OUTPUT_CLIPBOARD_H
#define RASTO_OUTPUT_CLIPBOARD_H

#include <QByteArray>
#include <QImage>
#include <cstdint>
#include <string>

#include "common/status.h"
#include "platform/platform.h"
#include "rasto/core/handles.h"
#include "rasto/core/view.h"

class QClipboard;
class QMimeData;

namespace rasto {

using common::Status;

// Our palette form (only Rasto reads it): a logical palette, version 0x300,
// a 16-bit count, then red, green, blue, flags per entry.
inline constexpr const char* kPaletteMime = "application/x-rasto-palette";
// A foreign image larger than this many bytes on the clipboard is refused
// with 353 before it is decoded.
constexpr qsizetype kMaxClipboardBytes = 256 << 20;

// The rows a copy takes: the selection clipped to the image; an empty
// selection (one column wide or one row high counts as empty) is the whole
// image.
Rect copyRectangle(Hwnd imageWindow);
// PackSelectionRows: rows t..b of the image at full width as a packed
// bitmap with the colours the window shows (the working table when the
// colour table was changed). 0 on failure.
PlatHandle packSelectionRows(Hwnd imageWindow, const Rect& rows);
// SelectionToDeviceBitmap: the copy rectangle as an RGB32 image. 64 on
// failure.
Status selectionToImage(Hwnd imageWindow, QImage& out);

// The clipboard contents a copy of `image` places for these option bits;
// null when both are clear.
QMimeData* clipboardMimeData(const QImage& image, uint8_t formats);
// The whole copy: nothing changes on the clipboard unless the image was
// made; both bits clear empty it.
Status copyToClipboard(Hwnd imageWindow, QClipboard* clipboard, uint8_t formats);
// The capture's clipboard target: all three forms of an interchange file.
Status placeFileOnClipboard(const char* interchangePath, QClipboard* clipboard);

// LoadFromClipboard without the document: writes the clipboard's image into
// a new temporary "RA" file. 79 no clipboard data, 81 no image, 82 image/bmp
// that is not a bitmap, 353 or 64 too large, 32 when the file can't be
// written (it is deleted).
Status loadClipboardImage(const QMimeData* mime, std::string& interchangePath);
// The same from bitmap-file bytes (with or without the 14-byte file
// header), as image/bmp gives them.
Status loadBmpBytes(const QByteArray& bytes, std::string& interchangePath);

// What enables Load from Clipboard: an image Qt can decode, or image/bmp.
bool clipboardHoldsImage(const QMimeData* mime);

// The palette form of the last load (0: none); replaced by the next load.
Hpalette clipboardPalette();

// Image information ("PAGEINFO").
struct ImageInfo {
    std::string width, height, type, planes, size; // controls 200..204
    // Control 205, only for a file of several pages (a multi-page TIFF):
    // how many it has; the document shows the first. Empty otherwise.
    std::string pages;
};
// Type texts by bits per pixel; 4 and 8 bits by whether the table is gray.
const char* imageTypeText(uint16_t bits, bool gray);
Status imageInfo(Hwnd imageWindow, ImageInfo& out);

// Clipboard options ("CLPOPTION"): a work copy of the bits; 210 toggles
// bit 0 ("Device Dependent Bitmap"), 211 bit 1.
struct ClipboardOptions {
    uint8_t work = 0;
};
void clipboardOptionToggle(ClipboardOptions& d, int control);
bool clipboardOptionChecked(const ClipboardOptions& d, int control);

} // namespace rasto

#endif
