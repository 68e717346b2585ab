/*
 * Keeps the state of a colour-table editor for one image window and works out what each event
 * changes, without drawing anything. The image's table is read into the buffer of a ColorControl;
 * clicks and bars choose an entry and a current colour, modifyColour and loadPalette store the
 * buffer as the image's working table, and resetPalette drops that table again. Event functions
 * answer with a mask of changed parts, which repaintColorControl can pass to the registered hook.
 * The palette file chooser at the end is independent of this state and is driven by the text in
 * its name box.
 */
#include "rasto/core/colorctl.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "common/bitmap.h"
#include "common/bytes.h"
#include "rasto/core/document.h"
#include "rasto/core/opensave.h"

namespace rasto {
namespace {

constexpr int kMapAxisCells = 17; // 255, 239, ..., 15 and 0

// Constructed on the first call and empty until setColorControlView stores a hook.
ColorViewHook& viewHook()
{
    static ColorViewHook hook;
    return hook;
}

// A header that cannot be read gives 0, the same answer as an image without a colour table, so
// callers treat both alike.
uint32_t imageColourCount(Hwnd imageWindow)
{
    uint8_t info[40];
    return getImageHeader(imageWindow, info) == Status::Ok ? common::colourCountOf(info) : 0;
}

// The table painting uses: the working one while the changed flag is set.
Status readImageTable(ColorControl& c, Hwnd imageWindow)
{
    uint16_t flag = 0;
    Status s = getColourTableChanged(imageWindow, flag);
    if (s != Status::Ok) {
        return s;
    }
    // Read into a local table first, so that a failed read leaves the buffer and its count as they
    // were.
    std::array<uint8_t, kPaletteEntries * 4> table{};
    uint32_t count = 0;
    if ((s = getColourTable(imageWindow, table.data(), nullptr, &count, flag ? 2 : 1)) != Status::Ok) {
        return s;
    }
    // A true-colour display has no system palette: an image without a
    // colour table shows an empty strip.
    c.table = table;
    c.paletteCount = int16_t(std::min<uint32_t>(count, kPaletteEntries));
    return Status::Ok;
}

// Brings selection and page back into range after the count changed. A selection past the end
// falls back to entry 0, or to -1 when the table is empty; a selection of -1 stays -1 even if the
// new table has entries. With 17 entries the page is held to 1..9, and page 9 starts at entry 16.
void clampSelection(ColorControl& c)
{
    if (c.selectedEntry >= c.paletteCount) {
        c.selectedEntry = c.paletteCount > 0 ? 0 : -1;
    }
    c.patternPage = int16_t(std::clamp<int>(c.patternPage, 1, c.paletteCount / 2 + 1));
}

void writeOpeningCopy(ColorControl& c)
{
    c.openingCopy.remove();
    if (c.openingCopy.create("QEL") != Status::Ok) {
        return; // nothing reads the copy; the window works without it
    }
    // The buffer holds blue, green, red and a reserved byte per entry; the copy holds red, green,
    // blue, so the order is turned round and the fourth byte dropped.
    uint8_t records[kPaletteEntries * 3];
    for (int i = 0; i < kPaletteEntries; ++i) {
        records[3 * i] = c.table[4 * i + 2];
        records[3 * i + 1] = c.table[4 * i + 1];
        records[3 * i + 2] = c.table[4 * i];
    }
    common::File f;
    if (!f.create(c.openingCopy.path()) || !f.writeAll(records, sizeof records)) {
        c.openingCopy.remove();
    }
}

// Also detaches the colour rectangle from any palette entry. The components are shifted together
// without masking, so they must already lie in 0..255.
void setCurrentColour(ColorControl& c, int red, int green, int blue)
{
    c.currentColour = {red, green, blue};
    c.rectColour = {false, 0, uint32_t(red << 16 | green << 8 | blue)};
}

int clampComponent(int v)
{
    return std::clamp(v, 0, 255);
}

// Stores the buffer as the working table (slot 2), at most the image's
// colour count, and raises the changed flag only once the store worked:
// the flag means that slot 2 exists, so an image without a table never
// gets it.
Status storeWorkingTable(const ColorControl& c, Hwnd imageWindow)
{
    uint32_t n = imageColourCount(imageWindow);
    if (n == 0) {
        return Status::Ok; // storing a working table changes nothing
    }
    uint32_t count = std::min<uint32_t>(uint32_t(c.paletteCount), n);
    Status s = setColourTable(imageWindow, c.table.data(), count, 2);
    if (s == Status::Ok) {
        s = setColourTableChanged(imageWindow, 1);
    }
    return s;
}

} // namespace

ColorControl& colorControl()
{
    static ColorControl c;
    return c;
}

// Checked against the size of the buffer, not against paletteCount: an index between the two
// returns whatever the buffer holds there.
uint32_t entryColour(const ColorControl& c, int i)
{
    if (i < 0 || i >= kPaletteEntries) {
        return 0;
    }
    return uint32_t(c.table[4 * i + 2]) << 16 | uint32_t(c.table[4 * i + 1]) << 8 | c.table[4 * i];
}

// An entry is looked up at each call, so the rectangle follows later changes of the table, while a
// plain colour stays fixed.
uint32_t rectFill(const ColorControl& c)
{
    return c.rectColour.isEntry ? entryColour(c, c.rectColour.entry) : c.rectColour.rgb;
}

Status openColorControl(ColorControl& c, Hwnd imageWindow)
{
    if (imageWindow == 0) {
        return common::Status(23);
    }
    // A scratch control takes the read, so that a failure leaves the present one untouched. On
    // success only the table and count are taken over; the cube face and value survive from the
    // last opening.
    ColorControl read;
    Status s = readImageTable(read, imageWindow);
    if (s != Status::Ok) {
        return s;
    }
    c.table = read.table;
    c.paletteCount = read.paletteCount;
    c.selectedEntry = 0;
    c.patternPage = 1;
    // Turns the selection of entry 0 into -1 when the image has no colours.
    clampSelection(c);
    writeOpeningCopy(c);
    setCurrentColour(c, 0, 0, 0);
    c.open = true;
    return Status::Ok;
}

void closeColorControl(ColorControl& c)
{
    c.openingCopy.remove();
    c.open = false;
}

// A failed reread keeps the old table and reports nothing to repaint. The current colour is not
// touched, which is why the bars are missing from the returned parts.
unsigned refreshColorControl(ColorControl& c, Hwnd imageWindow)
{
    if (!c.open || imageWindow == 0 || readImageTable(c, imageWindow) != Status::Ok) {
        return 0;
    }
    clampSelection(c);
    return kPartPat | kPartRect | kPartCell;
}

unsigned followImageWindow(ColorControl& c, Hwnd imageWindow)
{
    if (!c.open) {
        return 0;
    }
    if (imageWindow != 0) {
        return refreshColorControl(c, imageWindow);
    }
    c.paletteCount = 0;
    c.selectedEntry = -1;
    c.patternPage = 1;
    // With the table gone there is no entry left to show, so the rectangle falls back to the
    // current colour as plain RGB.
    if (c.rectColour.isEntry) {
        setCurrentColour(c, c.currentColour[0], c.currentColour[1], c.currentColour[2]);
    }
    return kPartPat | kPartRect | kPartCell;
}

// The bar's top stands for 255, so moving up raises the value and a thumb position is mirrored:
// position 55 gives 200. Steps are 1 and 16, held to 0..255.
int barValue(int v, BarAction action, int thumb)
{
    switch (action) {
    case BarAction::LineUp:
        return std::min(v + 1, 255);
    case BarAction::LineDown:
        return std::max(v - 1, 0);
    case BarAction::PageUp:
        return std::min(v + 16, 255);
    case BarAction::PageDown:
        return std::max(v - 16, 0);
    case BarAction::Thumb:
        return clampComponent(255 - thumb);
    case BarAction::Top:
        return 255;
    case BarAction::Bottom:
        return 0;
    default:
        return v;
    }
}

unsigned colourBarAction(ColorControl& c, int bar, BarAction action, int thumb)
{
    if (bar < 0 || bar > 2 || action == BarAction::None) {
        return 0;
    }
    // Changes one component and keeps the other two. The selected entry stays selected, so
    // modifyColour can then write the mixed colour into it.
    std::array<int, 3> rgb = c.currentColour;
    rgb[size_t(bar)] = barValue(rgb[size_t(bar)], action, thumb);
    setCurrentColour(c, rgb[0], rgb[1], rgb[2]);
    return kPartBars | kPartRect | kPartCell;
}

unsigned mapBarAction(ColorControl& c, BarAction action, int thumb)
{
    if (action == BarAction::None) {
        return 0;
    }
    c.cubeValue = barValue(c.cubeValue, action, thumb);
    return kPartMap;
}

// The double remainder maps negative faces into the table too: -1 becomes 5, which fixes green.
int faceComponent(int face)
{
    static constexpr int kComponent[6] = {2, 0, 2, 0, 1, 1};
    return kComponent[((face % 6) + 6) % 6];
}

int faceValue(int face)
{
    static constexpr int kValue[6] = {255, 0, 0, 255, 255, 0};
    return kValue[((face % 6) + 6) % 6];
}

// Column 15 gives 15; column 16 would give -1 and is raised to 0, so the axis ends on exact black.
int axisValue(int k)
{
    return std::max(255 - 16 * k, 0);
}

// The added one counts a cell that is only partly visible: an extent of 100 gives 100 / 9 + 1 = 12
// cells.
int mapCells(int extent)
{
    return std::clamp(extent / kMapCell + 1, 0, kMapAxisCells);
}

// The column drives the component after the fixed one, and the row the one after that, wrapping
// round. On face 0 blue is fixed, so value 255, row 2, column 1 gives red 239, green 223 and blue
// 255.
uint32_t mapCellColour(int face, int value, int i, int j)
{
    int fixed = faceComponent(face);
    int rgb[3];
    rgb[fixed] = value;
    rgb[(fixed + 1) % 3] = axisValue(j);
    rgb[(fixed + 2) % 3] = axisValue(i);
    return uint32_t(rgb[0] << 16 | rgb[1] << 8 | rgb[2]);
}

// Must assign rows and columns to components just as mapCellColour does, or the picked colour
// would differ from the painted one. Points beyond the last cell give 0 on that axis.
unsigned mapClick(ColorControl& c, int x, int y)
{
    if (x < 0 || y < 0) {
        return 0;
    }
    int fixed = faceComponent(c.cubeFace);
    std::array<int, 3> rgb{};
    rgb[size_t(fixed)] = c.cubeValue;
    rgb[size_t((fixed + 1) % 3)] = axisValue(x / kMapCell);
    rgb[size_t((fixed + 2) % 3)] = axisValue(y / kMapCell);
    setCurrentColour(c, rgb[0], rgb[1], rgb[2]);
    return kPartBars | kPartRect | kPartCell;
}

unsigned nextCube(ColorControl& c)
{
    c.cubeFace = (c.cubeFace + 1) % 6;
    c.cubeValue = faceValue(c.cubeFace);
    return kPartMap;
}

// Entries run down each column of two, and a page step moves the strip by one column: page 3,
// column 1, row 1 is entry 4 + 2 + 1 = 7.
int patEntry(int page, int column, int row)
{
    return (page - 1) * 2 + 2 * column + row;
}

int patRangeMax(int paletteCount)
{
    return std::max(paletteCount / 2, 2);
}

unsigned patScroll(ColorControl& c, PatAction action, int thumb)
{
    if (c.paletteCount <= 0 || action == PatAction::None) {
        return 0;
    }
    // Line and page right stop one past the scroll range, so that the last
    // entries of the strip can reach its first column.
    int m = c.paletteCount / 2 + 1;
    int page = c.patternPage;
    switch (action) {
    case PatAction::LineLeft:
        page = std::max(page - 1, 1);
        break;
    case PatAction::LineRight:
        page = std::min(page + 1, m);
        break;
    case PatAction::PageLeft:
        page = std::max(page - 4, 1);
        break;
    case PatAction::PageRight:
        page = std::min(page + 4, m);
        break;
    default:
        page = std::clamp(thumb, 1, m);
        break;
    }
    c.patternPage = int16_t(page);
    return kPartPat;
}

unsigned patClick(ColorControl& c, int x, int y, int half)
{
    if (c.paletteCount <= 0 || x < 0 || y < 0 || x >= kPatColumns * kPatColumnWidth) {
        return 0;
    }
    // The same sum as patEntry. Dividing by half + 1 keeps a height of zero from dividing by zero,
    // and the cap at 1 puts leftover pixels at the bottom into the lower row.
    int index = (x / kPatColumnWidth) * 2 + std::min(y / (half + 1), 1) + (c.patternPage * 2 - 2);
    if (index >= c.paletteCount) {
        return 0;
    }
    c.selectedEntry = int16_t(index);
    // The entry's present colour: what the bars and labels show is what a
    // later Modify writes.
    uint32_t rgb = entryColour(c, index);
    c.currentColour = {int(rgb >> 16), int((rgb >> 8) & 0xFF), int(rgb & 0xFF)};
    c.rectColour = {true, index, 0};
    return kPartPat | kPartRect | kPartCell | kPartBars;
}

// The inverse of patEntry: entry 7 on page 3 is offset 3, so column 1, row 1. The outputs are left
// unset when the entry is not visible.
bool selectedCell(const ColorControl& c, int& column, int& row)
{
    int first = (c.patternPage - 1) * 2;
    int offset = c.selectedEntry - first;
    if (c.selectedEntry < 0 || offset < 0 || offset >= kPatColumns * 2) {
        return false;
    }
    column = offset / 2;
    row = offset % 2;
    return true;
}

unsigned selectPaletteColour(ColorControl& c, uint32_t rgb)
{
    if (!c.open) {
        return 0;
    }
    rgb &= 0xFFFFFFu;
    for (int i = 0; i < c.paletteCount; ++i) {
        if (entryColour(c, i) == rgb) {
            c.selectedEntry = int16_t(i);
            // Scrolls the match into the first column: entry 7 gives page 4, which starts at entry
            // 6.
            c.patternPage = int16_t(i / 2 + 1);
            return kPartPat | kPartRect | kPartCell;
        }
    }
    return 0;
}

unsigned modifyColour(ColorControl& c, Hwnd imageWindow)
{
    if (c.selectedEntry < 0 || c.paletteCount == 0 || c.selectedEntry >= c.paletteCount || imageWindow == 0) {
        return 0;
    }
    uint8_t* e = c.table.data() + 4 * c.selectedEntry;
    e[0] = uint8_t(c.currentColour[2]);
    e[1] = uint8_t(c.currentColour[1]);
    e[2] = uint8_t(c.currentColour[0]);
    // When the store fails the edit stays in the buffer, and the image is not reported for
    // repainting.
    if (storeWorkingTable(c, imageWindow) != Status::Ok) {
        return kPartPat | kPartRect | kPartCell;
    }
    return refreshColorControl(c, imageWindow) | kPartPat | kPartImage;
}

unsigned resetPalette(ColorControl& c, Hwnd imageWindow)
{
    // Does nothing unless a working table is in use. The flag is lowered before slot 2 is removed
    // because a raised flag means that the slot exists; the reread then takes the table from slot
    // 1.
    uint16_t flag = 0;
    if (imageWindow == 0 || getColourTableChanged(imageWindow, flag) != Status::Ok || flag == 0) {
        return 0;
    }
    (void)setColourTableChanged(imageWindow, 0);
    (void)removeColourTable(imageWindow, 2);
    return refreshColorControl(c, imageWindow) | kPartImage;
}

unsigned loadPalette(ColorControl& c, const PaletteFile& file, Hwnd imageWindow)
{
    c.table = file.entries;
    c.paletteCount = file.count;
    c.patternPage = 1;
    c.selectedEntry = 0;
    unsigned parts = kPartPat | kPartRect | kPartCell;
    if (imageWindow == 0 || storeWorkingTable(c, imageWindow) != Status::Ok) {
        return parts;
    }
    // An image without a table keeps the file's colours in the buffer.
    if (imageColourCount(imageWindow) == 0) {
        // The store reports Ok here without storing anything, and a reread would replace the
        // loaded colours with the image's own empty table.
        return parts;
    }
    return parts | refreshColorControl(c, imageWindow) | kPartImage;
}

// ---- PaletteChooser ----------------------------------------------------------------

namespace {

std::string currentDirectory()
{
    std::error_code ec;
    std::string d = std::filesystem::current_path(ec).string();
    return ec ? std::string(".") : d;
}

// "[name]" of the directory list to the name.
std::string directoryName(const std::string& entry)
{
    return entry.size() >= 2 && entry.front() == '[' && entry.back() == ']' ? entry.substr(1, entry.size() - 2)
                                                                            : entry;
}

} // namespace

// The name starts as a wildcard pattern, so this fills the lists rather than ending the dialog.
void PaletteChooser::init()
{
    ok();
}

void PaletteChooser::setName(const std::string& text)
{
    name = text.substr(0, kPaletteNameLimit);
}

void PaletteChooser::ok()
{
    if (name.empty()) {
        return;
    }
    if (!hasWildcard(name)) {
        result = name;
        ended = true;
        return;
    }
    size_t slash = name.rfind('/');
    if (slash != std::string::npos) {
        // A slash in first place keeps the root itself as the directory; cutting before it would
        // leave an empty path.
        std::string dir = name.substr(0, slash == 0 ? 1 : slash);
        if (dir.rfind("~/", 0) == 0 || dir == "~") {
            dir = resolvePath(currentDirectory(), dir);
        }
        (void)::chdir(dir.c_str());
        pattern = name.substr(slash + 1);
    } else {
        pattern = name;
    }
    directory = currentDirectory();
    files = listFiles(directory, pattern);
    directories = listDirectories(directory);
    name = pattern;
}

void PaletteChooser::cancel()
{
    result.clear();
    ended = true;
}

void PaletteChooser::fileSelected(int index)
{
    if (index >= 0 && size_t(index) < files.size()) {
        setName(files[size_t(index)]);
    }
}

void PaletteChooser::fileActivated(int index)
{
    fileSelected(index);
    ok();
}

void PaletteChooser::directorySelected(int index)
{
    if (index >= 0 && size_t(index) < directories.size()) {
        setName(directoryName(directories[size_t(index)]) + "/" + pattern);
    }
}

void PaletteChooser::directoryActivated(int index)
{
    directorySelected(index);
    ok();
}

// ---- hooks ---------------------------------------------------------------------------

void setColorControlView(ColorViewHook hook)
{
    viewHook() = std::move(hook);
}

void repaintColorControl(unsigned parts)
{
    // Calling an empty std::function throws, so without a registered view the request is dropped.
    if (parts != 0 && viewHook()) {
        viewHook()(parts);
    }
}

void refreshColorControl(Hwnd imageWindow)
{
    // While the control is closed the refresh yields no parts, so the rest of the program can call
    // this without asking whether it is open.
    repaintColorControl(refreshColorControl(colorControl(), imageWindow));
}

} // namespace rasto
