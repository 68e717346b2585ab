// The hot-key library's C++ API: the key table, the hook decision and the
// grab machinery behind the exported entry points of keyhook.h.
#ifndef RASTO_KEYHOOK_HOOK_H
#define RASTO_KEYHOOK_HOOK_H

#include <cstdint>

namespace keyhook {

// Bit 31 of the key data: the key is being released.
constexpr uint32_t kKeyReleased = 0x80000000u;
constexpr uint16_t kInitialKey = 0x2C; // Print Screen

// The X keysym of a virtual-key code (Print, F1-F12, the editing and cursor
// keys, digits, letters, space, Escape and a few more); 0 for any other.
uint32_t keysymOfVirtualKey(uint16_t virtualKey);

// The hook's rule: hook code 0, the configured key, Shift down when
// required, and a release.
bool hookDecision(int hookCode, uint16_t virtualKey, uint32_t keyData, bool shiftDown, uint16_t triggerKey,
                  bool needsShift);

uint16_t setHotKey(uint16_t virtualKey, uint16_t shiftFlag);
bool init(uint32_t targetWindow);
bool stop();
bool hook(int hookCode, uint16_t virtualKey, uint32_t keyData);
bool armed();
int connectionFd();
int pump();

} // namespace keyhook

#endif
