// libkeyhook: the system-wide capture hot key on X11.
//
// The library opens its own connection to the X server, takes a passive key
// grab on the root window for the configured key and, when that key is
// released, sends the target window one ClientMessage of type
// "RASTO_HOTKEY" (format 32, data all zero). It shows nothing and keeps no
// state but the key, the Shift flag, the target and its grabs.
//
// The caller watches HOTKEYFD for input and calls HOTKEYPUMP on its own
// thread, so the trigger arrives in the caller's event order.
#ifndef RASTO_KEYHOOK_KEYHOOK_H
#define RASTO_KEYHOOK_KEYHOOK_H

#include <stdint.h>

#if defined(__GNUC__)
#define KEYHOOK_EXPORT __attribute__((visibility("default")))
#else
#define KEYHOOK_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

// The name of the ClientMessage type atom the trigger carries.
#define KEYHOOK_MESSAGE_ATOM "RASTO_HOTKEY"

// Stores the virtual-key code and the Shift flag (nonzero: Shift must be
// down). While the key is armed it is grabbed again at once. Returns the
// Shift flag.
KEYHOOK_EXPORT uint16_t SETHOTKEY(uint16_t keyCode, uint16_t shiftFlag);

// Arms the hot key for the X window `targetWindow`: connects to $DISPLAY
// when not yet connected, drops any grabs of an earlier call and grabs the
// key. 1 when the key is armed, 0 when no grab could be had (the key is
// held by another client, there is no display, or the key has no keycode).
KEYHOOK_EXPORT uint16_t HOTKEYINIT(uint32_t targetWindow);

// Releases the grabs and closes the connection. 1 when the ungrab went
// through, 0 when nothing was armed or the server refused.
KEYHOOK_EXPORT uint16_t HOTKEYSTOP(void);

// The hook decision for one key event: hook code 0 (an ordinary key event),
// the virtual-key code, and the key data, whose bit 31 marks a release. The
// Shift state is the one the server reported with the event being handled.
// Sends the trigger and returns 1 when the event is the configured key's
// release (with Shift when required); 0 otherwise.
KEYHOOK_EXPORT int32_t KEYBOARDHOOK(int16_t hookCode, uint16_t keyCode, uint32_t keyData);

// 1 when the configured key is armed now (after HOTKEYINIT or SETHOTKEY).
KEYHOOK_EXPORT uint16_t HOTKEYSTATUS(void);

// The file descriptor of the library's connection, or -1 when not connected.
KEYHOOK_EXPORT int HOTKEYFD(void);

// Handles every event waiting on the connection; returns the number of
// triggers sent.
KEYHOOK_EXPORT int HOTKEYPUMP(void);

#ifdef __cplusplus
}
#endif

#endif
