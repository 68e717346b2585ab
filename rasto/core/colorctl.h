// The Colour Control Center without widgets: the colour table being
// edited, the current colour, the RGB-cube face, the swatch strip, the
// palette files and the file chooser "OPENCOLOR". Every event function
// returns the parts of the window to repaint; the window turns them into
// repaints. The image is named by its image window (0 = none).
#ifndef RASTO_CORE_COLORCTL_H
#define RASTO_CORE_COLORCTL_H

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/status.h"
#include "common/tempfile.h"
#include "rasto/core/handles.h"
#include "rasto/core/palfile.h"

namespace rasto {

using common::Status;

// The system's texts of the window and its messages.
inline constexpr const char* kColorWindowCaption = "COLOR CONTROL";
inline constexpr const char* kColorMessageCaption = "Color Control Center";
inline constexpr const char* kPaletteDialogCaption = "Load/Save Palette";
inline constexpr const char* kReplaceExistingText = "Replace existing %s";

constexpr int kPaletteNameLimit = 64; // the name box of "OPENCOLOR"

// The window's commands.
enum ColorCommand : uint16_t {
    kCmdPaletteLoad = 1031,
    kCmdPaletteSave = 1032,
    kCmdPaletteReset = 1034,
    kCmdColourModify = 1043,
    kCmdColourPicker = 1045,
    kCmdNextCube = 1051,
};

// Parts of the window (and the image) an event changed.
enum ColorPart : unsigned {
    kPartMap = 1,   // "ColorMap" and its scroll bar
    kPartPat = 2,   // "ColorPat" and its scroll bar
    kPartRect = 4,  // "ColorRect"
    kPartCell = 8,  // "ColorCell"
    kPartBars = 16, // the red, green and blue scroll bars and their labels
    kPartImage = 32 // the image window
};
constexpr unsigned kPartAll = 63;

// What "ColorRect" shows: an RGB colour or an entry of the image's palette.
struct RectColour {
    bool isEntry = false;
    int entry = 0;
    uint32_t rgb = 0; // 0xRRGGBB
};

struct ColorControl {
    bool open = false;
    std::array<uint8_t, kPaletteEntries * 4> table{}; // blue, green, red, reserved
    int16_t paletteCount = 0;
    int16_t selectedEntry = -1;
    int16_t patternPage = 1;
    std::array<int, 3> currentColour{}; // red, green, blue
    RectColour rectColour;
    // Kept between openings.
    int cubeFace = 0;
    int cubeValue = 0;
    // The table as it was on opening (256 records of red, green, blue).
    common::TempFile openingCopy;
};

// The one Colour Control Center of the program.
ColorControl& colorControl();

// The colour of buffer entry i as 0xRRGGBB.
uint32_t entryColour(const ColorControl& c, int i);
// The colour "ColorRect" paints, as 0xRRGGBB.
uint32_t rectFill(const ColorControl& c);

// ---- opening, reloading, closing ---------------------------------------------

// Reads the image's colour table (the working one while the changed flag is
// set) into the buffer and opens. Nothing opens without an image window or
// when its table cannot be read.
Status openColorControl(ColorControl& c, Hwnd imageWindow);
void closeColorControl(ColorControl& c);
// RefreshColorControl: rereads the table when open and given an image
// window; the selection and the swatch page are clamped to the new table.
unsigned refreshColorControl(ColorControl& c, Hwnd imageWindow);
// The window follows the active image window: another one reloads, none
// empties the buffer.
unsigned followImageWindow(ColorControl& c, Hwnd imageWindow);

// ---- scroll bars ---------------------------------------------------------------

enum class BarAction { LineUp, LineDown, PageUp, PageDown, Thumb, Top, Bottom, None };
// The new value of a vertical colour bar whose top is 255; `thumb` is the
// bar's position (255 - value) for Thumb.
int barValue(int v, BarAction action, int thumb);
// Red, green or blue bar i (0..2).
unsigned colourBarAction(ColorControl& c, int bar, BarAction action, int thumb = 0);
// The scroll bar of "ColorMap": the cube's fixed component.
unsigned mapBarAction(ColorControl& c, BarAction action, int thumb = 0);

// ---- "ColorMap" ------------------------------------------------------------------

constexpr int kMapCell = 9;
// The fixed component (0 red, 1 green, 2 blue) of a face, and the value the
// face starts with.
int faceComponent(int face);
int faceValue(int face);
// Axis value of row or column k: 255 - 16k, at least 0.
int axisValue(int k);
// Rows (or columns) drawn in a client extent: at most 17.
int mapCells(int extent);
// The colour of cell (row i, column j) of the face.
uint32_t mapCellColour(int face, int value, int i, int j);
unsigned mapClick(ColorControl& c, int x, int y);
// Right click and Next Cube.
unsigned nextCube(ColorControl& c);

// ---- "ColorPat" --------------------------------------------------------------------

constexpr int kPatColumns = 13;
constexpr int kPatColumnWidth = 21;
enum class PatAction { LineLeft, LineRight, PageLeft, PageRight, Thumb, None };
// Entry of column j, row k on page `page`.
int patEntry(int page, int column, int row);
// The scroll bar's range ends: 1 .. max(count / 2, 2).
int patRangeMax(int paletteCount);
unsigned patScroll(ColorControl& c, PatAction action, int thumb = 0);
// `half` is the client height / 2.
unsigned patClick(ColorControl& c, int x, int y, int half);
// Whether the selected entry's cell is on the visible page, and where.
bool selectedCell(const ColorControl& c, int& column, int& row);

// SelectPaletteColour: the first entry of that colour becomes the selection.
unsigned selectPaletteColour(ColorControl& c, uint32_t rgb);

// ---- the window's commands ---------------------------------------------------------

unsigned modifyColour(ColorControl& c, Hwnd imageWindow);
unsigned resetPalette(ColorControl& c, Hwnd imageWindow);

// ---- palette files -------------------------------------------------------------------

// Load step after the file was read: the buffer, then the image.
unsigned loadPalette(ColorControl& c, const PaletteFile& file, Hwnd imageWindow);

// ---- the file chooser "OPENCOLOR" -----------------------------------------------------

// Controls 201 (name box), 202 (files), 203 (directory), 204 (directories).
// Patterns change the process's current directory to their directory part.
struct PaletteChooser {
    void init();
    void setName(const std::string& text);
    void ok();
    void cancel();
    void fileSelected(int index);
    void fileActivated(int index);
    void directorySelected(int index);
    void directoryActivated(int index);
    bool okEnabled() const { return !name.empty(); }

    std::string name = "*.PAL";
    std::string pattern = "*.PAL";
    std::string directory;
    std::vector<std::string> files, directories;
    bool ended = false;
    std::string result; // "" when cancelled
};

// ---- the module's hooks ---------------------------------------------------------------

// The window registers how it repaints parts of itself; the other parts of
// the program reach the one Colour Control Center through these calls.
using ColorViewHook = std::function<void(unsigned parts)>;
void setColorControlView(ColorViewHook hook);
void repaintColorControl(unsigned parts);
// RefreshColorControl for the rest of the program (grayscale, invert, undo,
// refresh, activation).
void refreshColorControl(Hwnd imageWindow);

} // namespace rasto

#endif
