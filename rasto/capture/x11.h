// The X11 side of screen capture, over xcb and without Qt: the root
// window's geometry, screen rows in strips, the top-level window under a
// point and its outer rectangle, raising it, the pointer grab on the root
// window, the inverted rubber band drawn on the root, and the events a
// capture reads. The application passes Qt's own connection.
#ifndef RASTO_CAPTURE_X11_H
#define RASTO_CAPTURE_X11_H

#include <xcb/xcb.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/status.h"
#include "rasto/core/view.h"

namespace rasto::x11 {

using common::Status;

struct Screen {
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
    int width = 0, height = 0;
    xcb_visualid_t visual = 0;
    uint8_t depth = 0;
    // The pixel layout of get_image replies for the root's visual.
    uint8_t visualClass = 0;
    uint32_t redMask = 0, greenMask = 0, blueMask = 0;
    uint8_t bitsPerPixel = 0, scanlinePad = 0;
    bool msbFirst = false;
};
// The default screen of the connection (false without one).
bool screenOf(xcb_connection_t* c, int screenNumber, Screen& out);

// Reads rows top..top+rows-1, columns left..left+width-1 (all on the
// screen) as blue-green-red rows `stride` bytes apart. 350 for a visual
// that is not true colour at 16, 24 or 32 bits per pixel; 8 when the
// server refuses the request.
Status readStrip(const Screen& s, int left, int top, int width, int rows, uint8_t* bgr, size_t stride);

// The child of the root at a screen point: the window manager's frame of a
// window, or an unmanaged top-level; 0 for the desktop.
xcb_window_t topLevelAt(const Screen& s, int x, int y);
// The window's outer rectangle in root coordinates, border included
// (inclusive edges).
bool outerRect(const Screen& s, xcb_window_t w, Rect& out);
// Brings the window to the top (and asks a window manager to activate
// it), then has it repaint.
void raiseWindow(const Screen& s, xcb_window_t w);
bool pointerPosition(const Screen& s, int& x, int& y);

// Cursor-font glyphs of the pointer grab.
constexpr uint16_t kCrosshairGlyph = 34;
constexpr uint16_t kUpArrowGlyph = 114;
// Grabs the pointer on the root window (a hidden frame cannot be grabbed):
// presses, releases and motion come to this connection with the root as
// their window.
bool grabPointer(const Screen& s, uint16_t glyph);
void ungrabPointer(const Screen& s);

// Draws the dotted rectangle from corner to corner and the "%dx%d" label
// centred in it by inverting the screen's pixels; the same call erases.
void invertBand(const Screen& s, const Rect& band);
std::string bandLabel(const Rect& band);

enum class PointerKind { None, LeftDown, LeftUp, RightDown, RightUp, Move };
struct PointerEvent {
    PointerKind kind = PointerKind::None;
    int x = 0, y = 0; // root coordinates
};
// A button or motion event reported on the root window, else None.
PointerEvent pointerEventOf(const xcb_generic_event_t* e, xcb_window_t root);

xcb_atom_t internAtom(xcb_connection_t* c, const char* name);
// True for a ClientMessage of that type.
bool isClientMessage(const xcb_generic_event_t* e, xcb_atom_t type);

} // namespace rasto::x11

#endif
