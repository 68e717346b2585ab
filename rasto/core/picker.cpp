#include "rasto/core/picker.h"

#include <utility>

namespace rasto {
namespace {

PaletteColourHandler& handler()
{
    static PaletteColourHandler h;
    return h;
}

} // namespace

void setSelectPaletteColour(PaletteColourHandler h)
{
    handler() = std::move(h);
}

void selectPaletteColour(uint32_t rgb)
{
    if (handler()) {
        handler()(rgb & 0xFFFFFFu);
    }
}

} // namespace rasto
