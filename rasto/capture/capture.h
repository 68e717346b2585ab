// Screen capture without a window system: the rectangle rules of area,
// window, screen and coordinate captures, the capture file (24-bit, read
// from the screen in strips), the numbered capture file names, the targets
// in their fixed order, and the capture options dialog as a record driven
// by control ids. The X11 side is in x11.h, the widgets in rasto/qt.
#ifndef RASTO_CAPTURE_CAPTURE_H
#define RASTO_CAPTURE_CAPTURE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/status.h"
#include "rasto/core/formats.h"
#include "rasto/core/settings.h"
#include "rasto/core/view.h"

namespace rasto {

using common::Status;

// The system's texts of the capture dialogs and messages.
inline constexpr const char* kCaptureCaption = "Screen Capture";
inline constexpr const char* kOutOfFileName = "Out of file name!";
inline constexpr const char* kCannotCreateFile = "Cannot Create File: %s";
inline constexpr const char* kSavingImageTo = "Saving image to %s";
inline constexpr const char* kHotkeyDisabled = "Hotkey Disabled!";

// The hot-key table: the name shown in the options dialog and the
// virtual-key code given to the hook.
constexpr int kHotKeyRows = 12;
const char* hotKeyName(uint16_t index);
uint16_t hotKeyCode(uint16_t index);
// "%s Capture Screen!", through "Shift+%s" when Shift is needed:
// "Shift+F9 Capture Screen!".
std::string hotKeyAnnouncement(uint16_t index, bool shift);

// The capture file formats: 0 "TIF", 1 "PCX", 2 "BMP", 3 "GIF".
constexpr int kCaptureFormats = 4;
const char* captureFormatExtension(uint16_t index);

// An empty rectangle (right < left or bottom < top) captures nothing.
inline bool isEmpty(const Rect& r)
{
    return r.right < r.left || r.bottom < r.top;
}
// The part of `r` (inclusive edges) on a screen of width x height; X can
// read nothing outside the root window.
Rect clipToScreen(const Rect& r, int width, int height);

// The area drag (screen coordinates, the right button moves the band).
struct AreaTracker {
    bool pending = false;
    bool active = false; // the left button went down
    bool moving = false; // the right button is held during the drag
    int anchorX = 0, anchorY = 0, cornerX = 0, cornerY = 0;
};
void areaLeftDown(AreaTracker& t, int x, int y);
void areaMove(AreaTracker& t, int x, int y);
// Right button down: true when it cancels (no drag yet); during a drag
// the band starts to slide.
bool areaRightDown(AreaTracker& t);
void areaRightUp(AreaTracker& t);
// The band as drawn, from anchor to corner.
Rect areaBand(const AreaTracker& t);
// Left button up: clears the tracker and gives the rectangle to capture:
// smaller x to larger x - 1, the same for y, clipped to the screen (empty
// for a click without a drag).
Rect areaFinish(AreaTracker& t, int screenWidth, int screenHeight);

// A window's outer rectangle (inclusive, root coordinates, decorations
// included) clipped to the screen; a maximised window with negative
// coordinates keeps what is on the screen.
Rect windowCaptureRect(const Rect& outer, int screenWidth, int screenHeight);

// A typed coordinate: at most 8 characters, leading blanks and a sign,
// decimal; the value saturates at the 16-bit limits. Anything else reads 0.
int16_t parseCoordinate(const std::string& text);
// The stored capture rectangle normalised on the screen (and stored back).
Rect normaliseCoordinates(Settings& s, int screenWidth, int screenHeight);
// The edit text of a stored coordinate: the value as an unsigned number.
std::string coordinateText(int16_t value);

// Reads `rows` screen rows of the capture rectangle, starting `top` rows
// below its top, into blue-green-red rows `stride` bytes apart.
using StripReader = std::function<Status(int top, int rows, uint8_t* bgr, size_t stride)>;
// Rows per strip for a capture `width` pixels wide: about 256 KiB a strip.
int stripRows(int width);
// Writes a 24-bit interchange file of width x height pixels read through
// `read` strip by strip (bottom row first in the file). On any failure
// the file is deleted: 13 for a short write, 32 when it can't be created,
// the reader's status otherwise.
Status writeCaptureFile(const std::string& path, int width, int height, const StripReader& read);

// MakeCaptureFileName: the current directory becomes the remembered save
// directory (a directory that is gone is forgotten and the start directory
// is used instead); the name is prefix + number + "." + extension, the
// first of 0..1000 that does not exist, or prefix + "." + extension
// without numbering or with an 8-character prefix. 1 when no number is
// free, else 0.
int makeCaptureFileName(const char* prefix, bool numbering, uint16_t formatIndex, Settings& s,
                        const std::string& startDirectory, std::string& out);

// The 8-bit copy of a 24-bit interchange file for formats that refuse 24
// bits: an exact table when it has at most 256 colours, else a table of
// 256 made by median cut (each pixel takes the entry of its 5-5-5 cell).
Status reduceTo8Bit(const std::string& source24, const std::string& target8);

// What a capture needs from the window system and the other Parts.
struct CaptureContext {
    Settings* settings = nullptr;
    std::string startDirectory;
    const std::vector<FormatRecord>* exportFormats = nullptr;
    int screenWidth = 0, screenHeight = 0;
    // Rows top..top+rows-1, columns left..left+width-1 of the screen.
    std::function<Status(int left, int top, int width, int rows, uint8_t* bgr, size_t stride)> readStrip;
    std::function<void()> showFrame;                      // once the file is read
    std::function<void(const std::string& text)> message; // "Screen Capture", exclamation
    std::function<bool(const std::string& target)> openExportBox;
    std::function<void()> closeExportBox;
    std::function<void(const std::string& file)> toClipboard;
    std::function<bool(const std::string& file)> toDisplay; // true: the document keeps the file
    std::function<void(const std::string& file)> toPrinter;
};

// CaptureRect: the rectangle (inclusive screen coordinates, clipped to the
// screen) into a temporary "RA" file, then the targets File, Clipboard,
// Display, Printer in that order. The file is deleted unless the Display
// target keeps it. An empty rectangle captures nothing (status 0).
Status captureRect(const Rect& r, CaptureContext& ctx);

// The File target alone: the numbered name, the export (through a sibling
// temporary file renamed into place), its messages.
void captureToFile(const std::string& capture, CaptureContext& ctx);

// The "SNAPSHOT" dialog on a working copy of the whole settings record.
enum SnapshotControl : int {
    kSnapShift = 112,
    kSnapKey = 113,
    kSnapHide = 117,
    kSnapEnableHotkey = 119,
    kSnapWindowUnderCursor = 120,
    kSnapDisplay = 121,
    kSnapPrinter = 122,
    kSnapClipboard = 123,
    kSnapFile = 124,
    kSnapFormat = 125,
    kSnapPrefixLabel = 126,
    kSnapPrefix = 127,
    kSnapAutoNumber = 128,
    kSnapDefault = 130,
};
struct SnapshotDialog {
    Settings working;
    std::string prefixText; // the prefix edit
};
// The hot-key library as the dialog and start-up use it.
struct HotKeyPort {
    std::function<uint16_t(uint16_t key, uint16_t shift)> setHotKey;
    std::function<uint16_t()> init;   // HOTKEYINIT for the frame window
    std::function<uint16_t()> stop;   // HOTKEYSTOP
    std::function<uint16_t()> status; // HOTKEYSTATUS
};
SnapshotDialog snapshotOpen(const Settings& s);
// The check box or button state of a control (false for the lists).
bool snapshotChecked(const SnapshotDialog& d, int control);
bool snapshotEnabled(const SnapshotDialog& d, int control);
void snapshotToggle(SnapshotDialog& d, int control);
void snapshotSelect(SnapshotDialog& d, int control, uint16_t row);
void snapshotDefault(SnapshotDialog& d);
// Only letters, digits, '_' and '-', at most 8: what the prefix edit keeps.
std::string portablePrefix(const std::string& text);
// OK: re-keys, arms or disarms the hook, shows the announcement, "Hotkey
// Disabled!" or, when the key could not be armed, message 1393; stores the
// prefix ("QEL" when empty) and copies the record back.
void snapshotOk(SnapshotDialog& d, Settings& defaults, HotKeyPort& hook,
                const std::function<void(const std::string& text, const char* caption)>& show);

// ApplySettings' hot-key step at start-up: SETHOTKEY(key, Shift), then,
// when enabled, HOTKEYINIT and the announcement (or message 1393).
void applyHotKeySettings(const Settings& s, HotKeyPort& hook,
                         const std::function<void(const std::string& text, const char* caption)>& show);

} // namespace rasto

#endif
