// Image operations without widgets: colour separation and ordered dither
// into a new 1-bit document, grayscale and inversion in place, and the
// logic of their dialogs "CNVMONO" and "DITHER".
//
// Separation and dither stream the document's interchange file row by row
// into a new "RA" temporary interchange file (two row batches, whatever the
// image size) and open it as a new untitled document through the core's
// opening hook. Grayscale and inversion change an indexed image's working
// colour table; for a 24-bit image they rewrite the pixels of the
// interchange file itself, then drop the pixel blocks and repaint, so the
// change survives a discard and reaches Save and Print.
#ifndef RASTO_CORE_IMAGEOPS_H
#define RASTO_CORE_IMAGEOPS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/bitmap.h"
#include "common/status.h"
#include "rasto/core/handles.h"
#include "rasto/core/progress.h"
#include "rasto/core/settings.h"

namespace rasto {

using common::Status;

// ---- separation --------------------------------------------------------------

// monoChannels (bit 0 Black, 1 Red, 2 Green, 3 Blue) as the channel byte of
// separateRow (bit 7 luminance, 6 red, 5 green, 4 blue).
uint8_t separationFlags(uint8_t monoChannels);
common::SeparationThresholds separationThresholds(const Settings& s);

// SeparateToMono after its dialog: converts the document of `imageWindow`
// into a new 1-bit document. `progress` (may be null) is stepped before
// every row; a cancel gives 997. On any failure the temporary file is
// deleted and the source stays as it was. 999 when no window results.
Status separateToMono(Hwnd imageWindow, const Settings& s, Progress* progress);

// ---- dither --------------------------------------------------------------------

// The divisor D of a density and brightness. The brightness is clamped to
// 0..99 first (100 would divide by zero); a density outside 0..2 gets the
// High divisor, and its rows stay black.
uint16_t ditherDivisor(uint8_t density, uint8_t brightness, bool hasColourTable);

// Dithers one row in file order `fileRow` (0 = the bottom row) into a 1-bit
// row (1 = white). A 1-bit source is dithered through its two-entry table.
void ditherRow(const uint8_t* src, size_t srcLength, uint8_t* dst, size_t dstLength, uint32_t width,
               unsigned bitsPerPixel, const uint8_t* colourTable, uint16_t divisor, uint8_t density,
               uint32_t fileRow);

// DitherImage after its dialog; statuses as separateToMono.
Status ditherImage(Hwnd imageWindow, const Settings& s, Progress* progress);

// The file-to-file conversions behind both commands (for tests and
// benchmarks): `destination` is created and written; on failure it is
// left for the caller to delete.
Status separateFile(const char* source, const char* destination, const Settings& s, Progress* progress);
Status ditherFile(const char* source, const char* destination, const Settings& s, Progress* progress);

// ---- grayscale and invert --------------------------------------------------------

// Gray of a colour: (30R + 59G + 11B) / 100, truncating.
inline uint8_t grayOf(uint8_t r, uint8_t g, uint8_t b)
{
    return uint8_t((30u * r + 59u * g + 11u * b) / 100u);
}

// ConvertToGrayscale: grays of the loaded table (slot 1) become the working
// table; a 24-bit image has its pixels grayed in the file.
Status convertToGrayscale(Hwnd imageWindow);
// InvertImage: complements the working table (or the loaded one while the
// colour-table-changed flag is clear) into the working table; a 24-bit
// image has its pixels complemented in the file.
Status invertImage(Hwnd imageWindow);

enum class PixelChange : uint8_t { Gray, Invert };
// Rewrites the 24-bit pixels of an interchange file: each pixel's three
// bytes, row padding untouched, in chunks of whole rows of about
// `chunkBytes` (at least one row). The new contents go into a temporary
// file that replaces `path` only when every read and write worked.
// 16 on a read error or a short file, 17 on a write error, 32 without a
// temporary file, 300 for a file that is not a 24-bit interchange file.
Status changePixelsInFile(const char* path, PixelChange change, size_t chunkBytes = size_t(1) << 20);

// ---- the dialogs ---------------------------------------------------------------------

// The number conversion of both dialogs' edit fields: at most 20
// characters, leading blanks and a sign, digits up to the first other
// character; no digits give 0.
long parseFieldNumber(const std::string& text);

// "CNVMONO" (caption "COLOR SEPARATION"): check boxes 303 Black, 300 Red,
// 301 Green, 302 Blue; edit fields 310 to 313; 1 OK, 2 Cancel, 320 Help.
struct SeparationDialog {
    uint8_t channels = 0;  // the working copy of monoChannels
    std::string fields[4]; // 310 (black), 311 (red), 312 (green), 313 (blue)
    bool isChecked(uint16_t id) const;
    std::string& field(uint16_t id) { return fields[id - 310]; }
};
constexpr uint16_t kSeparationHelpTopic = 219;
void initSeparationDialog(SeparationDialog& d, const Settings& s);
// 300 to 303. Black (303) clears itself when checked, else leaves Black alone.
void separationClick(SeparationDialog& d, uint16_t id);
// OK: the channels and the four percentages, clamped to 0..100.
void separationOk(const SeparationDialog& d, Settings& s);

// "DITHER" (caption "Dither Option"): radio buttons 201 High, 202 Medium,
// 203 Low; edit field 204 (brightness); 1 OK, 2 Cancel, 210 Help.
struct DitherDialog {
    uint8_t density = 0;
    std::string brightness;
    bool isChecked(uint16_t id) const { return id == 201 + density; }
};
constexpr uint16_t kDitherHelpTopic = 220;
void initDitherDialog(DitherDialog& d, const Settings& s);
void ditherClick(DitherDialog& d, uint16_t id); // 201 to 203
// OK: the density, and the brightness clamped to 1..99.
void ditherOk(const DitherDialog& d, Settings& s);

} // namespace rasto

#endif
