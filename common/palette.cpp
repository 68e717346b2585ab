#include "common/palette.h"

#include <cstring>

namespace common {

namespace {

// The 16 standard colours as red, green, blue (dark = 128, bright = 255).
constexpr uint8_t kDefault16[16][3] = {
    {0, 0, 0},       {128, 0, 0},     {0, 128, 0},   {128, 128, 0}, {0, 0, 128},   {128, 0, 128},
    {0, 128, 128},   {128, 128, 128}, {192, 192, 192}, {255, 0, 0}, {0, 255, 0},   {255, 255, 0},
    {0, 0, 255},     {255, 0, 255},   {0, 255, 255}, {255, 255, 255},
};

constexpr uint8_t kRedBlueLevels[6] = {0, 85, 128, 170, 213, 255};
constexpr uint8_t kGreenLevels[7] = {0, 43, 85, 128, 170, 213, 255};

// Entries 249 to 255 of the 256-colour table: the full colours.
constexpr uint8_t kFullColours[7][3] = {
    {255, 0, 0}, {0, 255, 0}, {255, 255, 0}, {0, 0, 255}, {255, 0, 255}, {0, 255, 255}, {255, 255, 255},
};

void put(uint8_t* t, unsigned i, uint8_t r, uint8_t g, uint8_t b)
{
    t[i * 4 + 0] = b;
    t[i * 4 + 1] = g;
    t[i * 4 + 2] = r;
    t[i * 4 + 3] = 0;
}

} // namespace

void defaultColourTable(unsigned count, uint8_t* t)
{
    switch (count) {
    case 2:
        put(t, 0, 0, 0, 0);
        put(t, 1, 255, 255, 255);
        break;
    case 16:
        for (unsigned i = 0; i < 16; ++i) {
            put(t, i, kDefault16[i][0], kDefault16[i][1], kDefault16[i][2]);
        }
        break;
    case 256:
        for (unsigned i = 0; i < 249; ++i) {
            put(t, i, kRedBlueLevels[i % 6], kGreenLevels[(i / 6) % 7], kRedBlueLevels[i / 42]);
        }
        for (unsigned i = 0; i < 7; ++i) {
            put(t, 249 + i, kFullColours[i][0], kFullColours[i][1], kFullColours[i][2]);
        }
        break;
    default:
        break;
    }
}

void grayRamp(unsigned count, uint8_t* t, bool inverted)
{
    for (unsigned i = 0; i < count; ++i) {
        unsigned v = count > 1 ? i * 255u / (count - 1) : 0;
        auto g = uint8_t(inverted ? 255u - v : v);
        put(t, i, g, g, g);
    }
}

bool isLinearGrayRamp(unsigned count, const uint8_t* t, bool inverted)
{
    for (unsigned i = 0; i < count; ++i) {
        unsigned v = count > 1 ? i * 255u / (count - 1) : 0;
        auto g = uint8_t(inverted ? 255u - v : v);
        if (t[i * 4] != g || t[i * 4 + 1] != g || t[i * 4 + 2] != g) {
            return false;
        }
    }
    return true;
}

void rgbToColourTable(const uint8_t* rgb, unsigned count, uint8_t* t)
{
    for (unsigned i = 0; i < count; ++i) {
        put(t, i, rgb[i * 3], rgb[i * 3 + 1], rgb[i * 3 + 2]);
    }
}

void colourTableToRgb(const uint8_t* t, unsigned count, uint8_t* rgb)
{
    for (unsigned i = 0; i < count; ++i) {
        rgb[i * 3] = t[i * 4 + 2];
        rgb[i * 3 + 1] = t[i * 4 + 1];
        rgb[i * 3 + 2] = t[i * 4];
    }
}

} // namespace common
