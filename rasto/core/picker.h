// The colour picker of the image windows hands the colour under the pointer
// to SelectPaletteColour, which belongs to the Colour Control Center: it
// installs its handler when it is built in. Without a handler a picked
// colour changes nothing, as with the Colour Control Center closed.
#ifndef RASTO_CORE_PICKER_H
#define RASTO_CORE_PICKER_H

#include <cstdint>
#include <functional>

namespace rasto {

// The colour as 0xRRGGBB.
using PaletteColourHandler = std::function<void(uint32_t rgb)>;

void setSelectPaletteColour(PaletteColourHandler handler);
void selectPaletteColour(uint32_t rgb);

} // namespace rasto

#endif
