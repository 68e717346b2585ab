// 16-bit handle tables of the application: windows and logical palettes.
// Documents store these handles as 16-bit immediates on the object manager,
// so they must be small numbers; the allocator walks the whole space before
// it reuses a value, so a stale stored handle rarely meets a new window.
#ifndef RASTO_CORE_HANDLES_H
#define RASTO_CORE_HANDLES_H

#include <cstdint>
#include <vector>

namespace rasto {

using Hwnd = uint16_t;
using Hpalette = uint16_t;

struct PaletteEntry {
    uint8_t red, green, blue, flags;
};

// Windows: a record per handle with the owner's pointer (a widget in the Qt
// layer, anything in tests), the parent window and four 16-bit words.
Hwnd createWindowHandle(void* owner, Hwnd parent);
void destroyWindowHandle(Hwnd h);
bool isWindowHandle(Hwnd h);
void* windowOwner(Hwnd h);
Hwnd parentWindow(Hwnd h);
uint16_t getWindowWord(Hwnd h, int index); // index 0, 2, 4 or 6
void setWindowWord(Hwnd h, int index, uint16_t value);

// Logical palettes (version 0x300): creation fails (0) only when the table
// is full.
Hpalette createPalette(const std::vector<PaletteEntry>& entries);
bool deletePalette(Hpalette h);
const std::vector<PaletteEntry>* paletteEntries(Hpalette h);
uint32_t paletteCount();

} // namespace rasto

#endif
