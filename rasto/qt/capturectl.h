// The capture commands on the X server: area, window, screen and
// coordinate captures, the options and coordinates dialogs, the hot key
// (the library's connection watched by a socket notifier, its
// ClientMessage turned into the frame's message 0x400) and the targets.
// The logic is in rasto/capture; this file holds only the Qt and xcb glue.
#ifndef RASTO_QT_CAPTURECTL_H
#define RASTO_QT_CAPTURECTL_H

#include <cstdint>

#include "rasto/capture/capture.h"

class QWidget;

namespace rasto {

class FrameWindow;

// Called once by the frame: creates the controller as the frame's child.
void installCapture(FrameWindow& frame);
// ApplySettings' hot-key step: SETHOTKEY, and HOTKEYINIT with the
// announcement when the hot key is enabled.
void applyCaptureSettings(FrameWindow& frame);
// Before the frame goes: HOTKEYSTOP when the hot key is enabled.
void stopCapture(FrameWindow& frame);
// Commands 3050 to 3056; false for any other number.
bool dispatchCaptureCommand(FrameWindow& frame, uint16_t command);
// Message 0x400: what the hot key's release does.
void hotKeyEvent(FrameWindow& frame);

// The dialogs, modal over `owner`; true on OK.
bool runCaptureOptions(QWidget* owner, Settings& defaults, HotKeyPort& hook);
bool runCaptureCoordinates(QWidget* owner, Settings& defaults);

} // namespace rasto

#endif
