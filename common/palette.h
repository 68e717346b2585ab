// Colour tables: the default tables, gray ramps, conversions between the
// interchange order (blue, green, red, 0) and RGB triples, and luminance.
#ifndef RASTO_COMMON_PALETTE_H
#define RASTO_COMMON_PALETTE_H

#include <cstddef>
#include <cstdint>

namespace common {

// Writes the default table of `count` entries (2: black, white; 16: the
// standard 16 colours; 256: the 6x7x6 cube and 7 full colours) into
// `colourTable` as blue, green, red, 0. Other counts write nothing.
void defaultColourTable(unsigned count, uint8_t* colourTable);

// Linear gray ramp of `count` entries from black to white (inverted: white
// to black).
void grayRamp(unsigned count, uint8_t* colourTable, bool inverted = false);

// True when the table is exactly the linear ramp of grayRamp (inverted or not).
bool isLinearGrayRamp(unsigned count, const uint8_t* colourTable, bool inverted = false);

// Converts `count` RGB triples into BGR0 entries and back.
void rgbToColourTable(const uint8_t* rgb, unsigned count, uint8_t* colourTable);
void colourTableToRgb(const uint8_t* colourTable, unsigned count, uint8_t* rgb);

// 6-bit VGA component to 8 bits (4v + 3 for v > 0, as the boards' DACs did).
inline uint8_t sixBitToEight(uint8_t v) { return v == 0 ? 0 : uint8_t((v & 0x3F) * 4 + 3); }

// Weighted luminance 30R + 59G + 11B (0 .. 25,500).
inline uint32_t luminance(uint8_t r, uint8_t g, uint8_t b) { return 30u * r + 59u * g + 11u * b; }
inline uint32_t entryLuminance(const uint8_t* colourTable, unsigned i)
{
    return luminance(colourTable[i * 4 + 2], colourTable[i * 4 + 1], colourTable[i * 4 + 0]);
}

} // namespace common

#endif
