// The image document: a small object tree on the object manager per
// document window, its view state, colour-table slots and the pixel blocks
// read on demand from the interchange bitmap file behind it.
//
//   root list --MDICHILD--> document object
//       HWNDMDICHILD (immediate), DOCEXTENT (ViewState, 24 bytes),
//       IMAGE --> image object
//           HWNDIMAGE (immediate), BITMAPINFO (40 bytes), DIBPALETTE and
//           LOGPALETTE (immediates; occurrence 1 loaded, 2 working),
//           IMAGEORG (0, 0), ZONE (PixelBlock, 18 bytes; block 1 = bottom
//           rows), FILENAME, PATHNAME, DIRTYFLAG (immediate)
#ifndef RASTO_CORE_DOCUMENT_H
#define RASTO_CORE_DOCUMENT_H

#include <cstdint>
#include <string>

#include "common/bytes.h"
#include "common/status.h"
#include "rasto/core/app.h"
#include "rasto/core/handles.h"

namespace rasto {

using common::Status;

struct ViewState {
    int16_t width = 0, height = 0;
    int16_t originX = 0, originY = 0;
    int16_t selLeft = 0, selTop = 0, selRight = 0, selBottom = 0;
    float zoom = 1.0f;
    float zoomY = 0.0f;
    // Not stored: screen rows per image row, from the image's resolution
    // (rowRepeatOf); getViewState fills it in.
    int rowRepeat = 1;
    // Screen pixels per image row: the zoom, times the row repeat.
    double zoomDown() const { return double(zoom) * rowRepeat; }
    bool hasSelection() const { return selLeft != 0 || selTop != 0 || selRight != 0 || selBottom != 0; }
};
constexpr uint16_t kViewStateSize = 24;
void packViewState(const ViewState& v, uint8_t out[kViewStateSize]);
void unpackViewState(const uint8_t in[kViewStateSize], ViewState& v);

struct PixelBlock {
    uint32_t byteCount = 0;
    uint16_t memory = 0;
    int16_t left = 0, top = 0, right = 0, bottom = 0;
    uint32_t fileOffset = 0;
};
constexpr uint16_t kPixelBlockSize = 18;
void packPixelBlock(const PixelBlock& b, uint8_t out[kPixelBlockSize]);
void unpackPixelBlock(const uint8_t in[kPixelBlockSize], PixelBlock& b);

// Block size rule. The ordinary limit keeps the documented layout; a very
// large image gets larger blocks so that its block list stays within
// kMaxBlocks elements (a list must fit one object-manager heap).
constexpr uint32_t kBlockLimit = 32767;
constexpr uint32_t kMaxBlocks = 1024;
uint32_t rowsPerBlock(uint32_t rowStride, uint32_t height);

// Checks an interchange file's headers (14 + 40 bytes) before use: "BM",
// header size 40, one plane, 1/4/8/24 bits, no compression, sizes 1..32767,
// colours within 2^bits, pixel offset 54 + 4n. 300 when they fail.
Status checkInterchangeHeaders(const uint8_t fileHeader[14], const uint8_t info[40]);

Status findDocumentObject(ObjPtr* out, Hwnd documentWindow);
Status findImageObject(ObjPtr* out, Hwnd imageWindow);
Status createDocumentObject(Hwnd documentWindow, int clientWidth, int clientHeight);
Status createImageObject(Hwnd documentWindow, Hwnd imageWindow);
// sourcePath may be null (captures, pastes, operation results).
Status attachImageFile(Hwnd imageWindow, const char* interchangePath, const char* sourcePath);

Status getImageHeader(Hwnd imageWindow, uint8_t out[40]);
// The interchange file's path; waits first for a copy still being made
// (rasto/core/pixelfile.h), 23 when that copy failed.
Status getImageFileName(Hwnd imageWindow, std::string& out);
bool hasSourcePath(Hwnd imageWindow);
// PATHNAME: the file the document was opened from, as the bytes of its name.
Status getSourcePath(Hwnd imageWindow, std::string& out);
// Gives a document that never had a file the one it was saved to.
Status setSourcePath(Hwnd imageWindow, const char* sourcePath);
Status getViewState(Hwnd documentWindow, ViewState& out);
Status setViewState(Hwnd documentWindow, const ViewState& v);
Status getColourTableChanged(Hwnd imageWindow, uint16_t& flag);
Status setColourTableChanged(Hwnd imageWindow, uint16_t flag);

// Colour tables: 4 bytes per entry (blue, green, red, 0); table holds 1024.
Status getColourTable(Hwnd imageWindow, uint8_t* table, Hpalette* palette, uint32_t* count, uint16_t slot);
Status setColourTable(Hwnd imageWindow, const uint8_t* table, uint32_t count, uint16_t slot);
Status addColourTable(Hwnd imageWindow, const uint8_t* table, uint32_t count, uint16_t slot);
Status removeColourTable(Hwnd imageWindow, uint16_t slot);

Status readPixelBlock(const ObjPtr* imageObject, uint16_t n, PixelBlock& out);
// Reads pixel bytes of a document without making blocks (the renderer's
// sampled rows): n bytes at file offset `offset`, zeros past the file's
// end; 23 when they cannot be read.
struct PixelReader {
    std::string path;
    common::File file; // opened on first use once no copy is pending
};
Status openPixelReader(const ObjPtr* imageObject, PixelReader& out);
Status readPixelBytes(PixelReader& reader, uint32_t offset, void* out, size_t n);
// At most this much pixel-block memory stays loaded (least recently used
// blocks are dropped first).
constexpr uint64_t kResidentPixelBytes = 48ull << 20;
Status getPixelBlock(ObjPtr* imageObject, PlatHandle* out, uint16_t n, uint32_t* byteCount);
Status loadPixelBlock(ObjPtr* imageObject, uint16_t n, PlatHandle* out);
Status discardPixelBlocks(Hwnd imageWindow);

// RealizeImagePalette: on a true-colour display there is nothing to
// realise; the answer says whether the slot painting uses has a palette
// (1), which is when the Colour Control Center reloads its colours.
int realizeImagePalette(Hwnd imageWindow);

// Writes the colour table that painting uses into the interchange file,
// through a new temporary file that replaces the old one only on success.
Status commitColourTable(Hwnd imageWindow);

// Frees everything the document holds and deletes its interchange file;
// always removes the document from the root list. Safe to call twice.
void freeDocument(Hwnd documentWindow);

// True when closing would lose work: a working colour table exists, the
// pixels were changed since opening or saving (window word 2), or the
// document never had a file.
bool documentChanged(Hwnd documentWindow);

// The window words of a document window.
constexpr int kWordImageWindow = 0;
constexpr int kWordPixelsChanged = 2;
constexpr int kWordReserved = 4;
constexpr int kWordNeedsName = 6;

// Repaint requests from the document code reach the window system here.
using RepaintHook = void (*)(Hwnd imageWindow);
void setRepaintHook(RepaintHook hook);
// Asks for a repaint of the whole image window (nothing without a hook).
void repaintImage(Hwnd imageWindow);

// Opening an interchange file as a new untitled document that was never
// saved (operation results, captures, pastes) reaches the window system
// here. The hook answers the new document window, or 0 when none resulted;
// on success the document owns the file and deletes it when it closes.
using OpenDocumentHook = Hwnd (*)(const char* interchangePath);
void setOpenDocumentHook(OpenDocumentHook hook);
// 0 without a hook.
Hwnd openInterchangeDocument(const char* interchangePath);

// Called after an operation changed the colour table of an image window
// (grayscale, invert), so that a window showing that table reloads it. One
// listener: the Colour Control Center installs its refresh here.
using ColourTableChangedHook = void (*)(Hwnd imageWindow);
void setColourTableChangedHook(ColourTableChangedHook hook);
void colourTableChanged(Hwnd imageWindow);

} // namespace rasto

#endif
