// The settings record DEFAULTS: 378 bytes, byte-packed, little-endian,
// stored as one value in the object resource file "kestrin.res". The field
// offsets are part of the stored format; Settings holds them as named fields
// and pack/unpack convert between the two.
#ifndef RASTO_CORE_SETTINGS_H
#define RASTO_CORE_SETTINGS_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace rasto {

constexpr std::size_t kSettingsSize = 378;
constexpr std::size_t kDirectoryFieldSize = 96;

struct Settings {
    uint8_t hotKeyEnabled = 0;                    // 0
    uint8_t captureWindowUnderCursor = 0;         // 1
    uint8_t reserved2 = 0;                        // 2
    uint8_t hotKeyShift = 0;                      // 3
    uint8_t hideWhileCapturing = 0;               // 4
    uint8_t reserved5 = 0;                        // 5
    uint8_t captureAutoNumber = 1;                // 6
    uint8_t captureToFile = 0;                    // 7
    uint8_t captureToPrinter = 0;                 // 8
    uint8_t captureToClipboard = 0;               // 9
    uint8_t captureToDisplay = 1;                 // 10
    uint16_t hotKeyIndex = 0;                     // 11
    uint16_t captureFileFormat = 0;               // 13
    char captureFilePrefix[14] = "QEL";           // 15
    uint16_t bitmapOpenFormat = 0;                // 29
    uint16_t reserved31 = 0;                      // 31
    uint16_t reserved33 = 0;                      // 33
    uint16_t bitmapSaveFormat = 0;                // 35
    uint16_t reserved37 = 0;                      // 37
    uint16_t reserved39 = 0;                      // 39
    uint8_t openSource = 0;                       // 41
    uint8_t saveSource = 0;                       // 42
    uint16_t longMenus = 1;                       // 43
    uint8_t epsOptionFlags = 0x80;                // 45
    char epsLeftText[10] = "0";                   // 46
    char epsTopText[10] = "0";                    // 56
    char epsIncludeFile[80] = "";                 // 66
    uint8_t reserved146[16] = {};                 // 146
    uint8_t mspaintOption = 0;                    // 162
    uint8_t clipboardFileOption = 11;             // 163
    uint8_t bmpOption = 11;                       // 164
    uint8_t storyboardOption = 12;                // 165
    uint8_t tiffOption = 0;                       // 166
    uint8_t pclOption = 0;                        // 167
    uint8_t ditherDensity = 0;                    // 168
    uint8_t ditherBrightness = 0;                 // 169
    uint8_t monoChannels = 1;                     // 170
    uint8_t monoBlackPercent = 50;                // 171
    uint8_t monoRedPercent = 50;                  // 172
    uint8_t monoGreenPercent = 50;                // 173
    uint8_t monoBluePercent = 50;                 // 174
    int16_t captureLeft = 0;                      // 175
    int16_t captureTop = 0;                       // 177
    int16_t captureRight = 640;                   // 179
    int16_t captureBottom = 480;                  // 181
    uint8_t openDrive = 2;                        // 183
    uint8_t saveDrive = 2;                        // 184
    char openDirectory[kDirectoryFieldSize] = ""; // 185
    char saveDirectory[kDirectoryFieldSize] = ""; // 281
    uint8_t clipboardFormats = 2;                 // 377
};

void packSettings(const Settings& s, uint8_t out[kSettingsSize]);
void unpackSettings(const uint8_t in[kSettingsSize], Settings& s);

// Table sizes the validation needs (rows of the bitmap import and export
// lists; 0 = unknown, then the format rows are only checked against 0xFFFF).
struct SettingsLimits {
    uint16_t importRows = 0;
    uint16_t exportRows = 0;
};

// Repairs a record read from a file: every string field ends in a NUL,
// every index lies in its table, every option byte is in its set; a field
// that fails takes its initial value. Returns the number of fields reset.
int validateSettings(Settings& s, const SettingsLimits& limits);

// Stores a directory path into a 96-byte field: a path that does not fit
// (95 bytes and a NUL) is stored as "" (none), never cut.
void storeDirectory(char (&field)[kDirectoryFieldSize], const std::string& path);

} // namespace rasto

#endif
