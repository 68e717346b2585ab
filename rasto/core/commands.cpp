/*
 * Holds the two menus, the keyboard shortcuts and the help topics as constant tables, and computes
 * which commands are enabled or checked. A menu is a flat list in which a popup entry opens a
 * level and an end entry closes it, so the order of the entries carries the nesting. Lookups walk
 * these tables from the front and answer 0 or nullptr when nothing matches. updateMenus writes its
 * results into a MenuStates that outlives the call, and isEnabled and isChecked read them back
 * with a default for commands that were never written.
 */
#include "rasto/core/commands.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace rasto {
namespace {

using K = MenuKind;
constexpr MenuEntry sep{K::Separator, 0, nullptr};
// Closes the innermost open popup. Each popup needs exactly one, or every later entry would land
// on the wrong level.
constexpr MenuEntry end{K::End, 0, nullptr};
constexpr MenuEntry popup(const char* text)
{
    return {K::Popup, 0, text};
}
constexpr MenuEntry item(uint16_t command, const char* text)
{
    return {K::Item, command, text};
}

// The fixed zoom levels of the View > Zoom popup, in both menus.
constexpr MenuEntry kZoomLevelItems[] = {
    item(2101, "1/16x"), item(2102, "1/8x"), item(2103, "1/4x"), item(2104, "1/2x"), item(2105, "&2x"),
    item(2106, "&4x"),   item(2107, "&8x"),  item(2108, "&16x"), item(2109, "&32x"),
};

// The entries of the menu parts one after the other.
template <size_t... N>
constexpr auto joined(const MenuEntry (&... parts)[N])
{
    // The array is sized by the sum of the part lengths, so adding an entry to a part needs no
    // other change.
    std::array<MenuEntry, (N + ...)> out{};
    // The comma fold below runs from left to right, so this offset always points just behind the
    // parts already copied.
    size_t at = 0;
    ((std::copy(std::begin(parts), std::end(parts), out.begin() + at), at += N), ...);
    return out;
}

// Stops with the View and Zoom popups still open, because the fixed zoom levels follow inside
// Zoom. The text behind a tab only labels the key; acceleratorCommand looks in kAccelerators
// alone, so changing a key means changing both.
constexpr MenuEntry kLongMenuToZoomLevels[] = {
    popup("&File"),
    item(kCmdOpen, "&Open...\t^O"),
    item(kCmdSaveAs, "&Save as...\t^S"),
    sep,
    item(kCmdClose, "C&lose\t^C"),
    item(kCmdCloseAll, "Close &All"),
    sep,
    item(kCmdInfo, "&Info...\t^I"),
    item(kCmdPrint, "&Print...\t^P"),
    item(kCmdPrinterSetup, "Printer Se&tup..."),
    sep,
    item(kCmdExit, "E&xit"),
    end,
    popup("&Edit"),
    item(kCmdUndo, "&Undo\tAlt+BkSp"),
    sep,
    popup("C&lipboard"),
    item(kCmdCopy, "&Copy\t^Ins"),
    item(kCmdLoadClipboard, "&Load from Clipboard\t^L"),
    item(kCmdSaveClipboard, "&Save to Clipboard"),
    item(kCmdClipboardOptions, "&Option..."),
    end,
    popup("&Color"),
    item(kCmdGrayscale, "to Grayscale\tSh+G"),
    popup("to Mono..."),
    item(kCmdSeparation, "&Separation...\tSh+S"),
    item(kCmdDither, "&Dither...\tSh+D"),
    end,
    item(kCmdColorControl, "&Control...\tSh+C"),
    sep,
    item(kCmdInvert, "&Invert\tSh+I"),
    end,
    end,
    popup("&Tool"),
    item(kCmdCrop, "C&rop\tSh+R"),
    item(kCmdZoomTool, "&Zoom\tSh+Z"),
    item(kCmdPicker, "Color &Picker\tSh+P"),
    end,
    popup("&View"),
    popup("&Zoom..."),
    item(kCmdZoomIn, "&Zoom in\t+"),
    item(kCmdZoomOut, "&Zoom out\t-"),
    sep,
    item(kCmdActualSize, "&Actual size\t^1"),
    item(kCmdFitInWindow, "Fit in &window\t^W"),
    sep,
};
// Begins by closing the Zoom popup left open by the first part; the View popup closes later, after
// the refresh item.
constexpr MenuEntry kLongMenuFromZoomLevels[] = {
    end,
    popup("&Window..."),
    item(kCmdTile, "&Tile"),
    item(kCmdCascade, "&Cascade"),
    item(kCmdArrangeIcons, "Arrange &Icons"),
    sep,
    item(kCmdResizeToFit, "Resize to fit\t^R"),
    end,
    item(kCmdRefresh, "Re&Fresh\t^F"),
    end,
    popup("&Capture"),
    item(kCmdSnapArea, "&Area\t^A"),
    item(kCmdSnapWindow, "Wi&ndow\t^N"),
    item(kCmdSnapScreen, "Scr&een\t^E"),
    item(kCmdCaptureCoordinates, "&Coordinates..."),
    item(kCmdCaptureOptions, "&Options..."),
    end,
    popup("&Help"),
    item(kCmdHelpIndex, "&Menu\tF1"),
    item(kCmdHelpKeys, "&Keys"),
    sep,
    item(kCmdAbout, "&About Rasto ..."),
    end,
};
// The order of the arguments matters: the first part is unbalanced by itself, and only the last
// one closes its two open popups.
constexpr auto kLongMenu = joined(kLongMenuToZoomLevels, kZoomLevelItems, kLongMenuFromZoomLevels);

// Edit, Image, View and Capture are nested inside the Goodies popup, which is why two end entries
// follow the Capture items.
constexpr MenuEntry kShortMenu[] = {
    popup("&File"),
    item(kCmdOpen, "&Open...\t^O"),
    item(kCmdSaveAs, "&Save as...\t^S"),
    sep,
    item(kCmdInfo, "Info...\t^I"),
    item(kCmdPrint, "&Print...\t^P"),
    item(kCmdPrinterSetup, "Printer Se&tup..."),
    sep,
    item(kCmdLongMenus, "&Long Menus"),
    item(kCmdExit, "E&xit"),
    end,
    popup("&Goodies..."),
    popup("&Edit"),
    item(kCmdUndo, "&Undo\tAlt+BkSp"),
    sep,
    item(kCmdCopy, "Co&py\t^Ins"),
    sep,
    item(kCmdLoadClipboard, "&Load from Clipboard\t^L"),
    item(kCmdSaveClipboard, "Save to &Clipboard\t^C"),
    end,
    popup("&Image"),
    item(kCmdGrayscale, "to Grayscale\tSh+G"),
    popup("to Mono..."),
    item(kCmdSeparation, "&Separation...\tSh+S"),
    item(kCmdDither, "&Dither...\tSh+D"),
    end,
    item(kCmdColorControl, "&Color...\tSh+C"),
    item(kCmdInvert, "&Invert\tSh+I"),
    end,
    popup("&View"),
    popup("&Zoom..."),
    item(kCmdActualSize, "&Actual size\t^1"),
    item(kCmdFitInWindow, "Fit in &window\t^W"),
    item(kCmdZoomIn, "&Zoom in\t+"),
    item(kCmdZoomOut, "&Zoom out\t-"),
    end,
    popup("&Window..."),
    item(kCmdTile, "&Tile"),
    item(kCmdCascade, "&Cascade"),
    item(kCmdArrangeIcons, "Arrange &Icons"),
    item(kCmdCloseAll, "Close &All"),
    sep,
    item(kCmdResizeToFit, "Resize to fit\t^R"),
    end,
    item(kCmdRefresh, "Full Screen\t^F"),
    end,
    popup("&Capture"),
    item(kCmdSnapArea, "&Area\t^A"),
    item(kCmdSnapWindow, "Wi&ndow\t^N"),
    item(kCmdSnapScreen, "Scr&een\t^E"),
    item(kCmdCaptureOptions, "&Options..."),
    end,
    end,
    popup("&Help"),
    item(kCmdHelpIndex, "&Index\tF1"),
    item(kCmdHelpKeys, "&Keys"),
    item(kCmdHelpCommands, "&Commands"),
    item(kCmdHelpProcedures, "&Procedures"),
    sep,
    item(kCmdAbout, "&About Rasto ..."),
    end,
};

// Character codes expand to every key that produces them: character 9 is
// Ctrl+I and Tab.
constexpr Accelerator kAccelerators[] = {
    {"Ctrl+O", kCmdOpen},          {"Ctrl+S", kCmdSaveAs},
    {"Ctrl+I", kCmdInfo},          {"Tab", kCmdInfo},
    {"Ctrl+P", kCmdPrint},         {"Alt+Backspace", kCmdUndo},
    {"Ctrl+Ins", kCmdCopy},        {"Ctrl+L", kCmdLoadClipboard},
    {"Shift+I", kCmdInvert},       {"Shift+S", kCmdSeparation},
    {"Shift+P", kCmdPicker},       {"Shift+G", kCmdGrayscale},
    {"Shift+C", kCmdColorControl}, {"Shift+R", kCmdCrop},
    {"Ctrl+W", kCmdFitInWindow},   {"Ctrl+1", kCmdActualSize},
    {"Ctrl+R", kCmdResizeToFit},   {"Ctrl+F", kCmdRefresh},
    {"Shift+D", kCmdDither},       {"Shift+Z", kCmdZoomTool},
    {"Ctrl+A", kCmdSnapArea},      {"Ctrl+N", kCmdSnapWindow},
    {"Ctrl+E", kCmdSnapScreen},    {"Ctrl+C", kCmdClose},
    {"F1", kCmdHelpIndex},         {"Shift+F1", kCmdShiftF1},
};

// Pairs a command number with its help topic. A command without a pair has no topic, and
// helpTopicOfCommand gives 0 for it.
struct Topic {
    uint16_t command, topic;
};
constexpr Topic kTopics[] = {
    {1002, 200}, {1004, 201}, {4005, 202}, {4003, 203}, {1005, 204}, {1008, 205}, {1011, 206},
    {1009, 207}, {2001, 210}, {2003, 212}, {2006, 213}, {2007, 214}, {2008, 215}, {2037, 217},
    {2030, 219}, {2060, 220}, {2038, 221}, {2009, 222}, {2039, 226}, {2110, 227}, {2036, 228},
    {2053, 232}, {2054, 233}, {2051, 234}, {2050, 235}, {4001, 237}, {4002, 238}, {4004, 239},
    {2052, 240}, {2055, 241}, {3050, 251}, {3051, 252}, {3052, 253}, {3053, 254}, {3056, 255},
};

// Writing through the map's index operator creates missing entries, so from then on the command no
// longer falls under the default of isEnabled.
void setAll(MenuStates& s, std::initializer_list<uint16_t> commands, bool enabled)
{
    for (uint16_t c : commands) {
        s.enabled[c] = enabled;
    }
}

void setLevels(MenuStates& s, bool enabled)
{
    for (uint16_t c = kCmdZoomLevelFirst; c <= kCmdZoomLevelLast; ++c) {
        s.enabled[c] = enabled;
    }
}

} // namespace

// The span refers to a constant with static storage, so it stays valid for the whole run and
// callers need not copy it.
std::span<const MenuEntry> longMenu()
{
    return kLongMenu;
}
std::span<const MenuEntry> shortMenu()
{
    return kShortMenu;
}

// Keeps menu order and skips popups, separators and end marks, whose command is 0.
std::vector<uint16_t> menuCommands(std::span<const MenuEntry> menu)
{
    std::vector<uint16_t> out;
    for (const MenuEntry& e : menu) {
        if (e.kind == MenuKind::Item) {
            out.push_back(e.command);
        }
    }
    return out;
}

// Returns the raw label with its ampersand and key hint. The result depends on the menu given: the
// crop command has a text in the long menu and nullptr in the short one.
const char* menuText(std::span<const MenuEntry> menu, uint16_t command)
{
    for (const MenuEntry& e : menu) {
        if (e.kind == MenuKind::Item && e.command == command) {
            return e.text;
        }
    }
    return nullptr;
}

std::span<const Accelerator> accelerators()
{
    return kAccelerators;
}

// The spelling must match the table exactly, including case: "Ctrl+O" finds the open command,
// "ctrl+o" gives 0. The string must not be null, since strcmp reads it.
uint16_t acceleratorCommand(const char* keys)
{
    for (const Accelerator& a : kAccelerators) {
        if (std::strcmp(a.keys, keys) == 0) {
            return a.command;
        }
    }
    return 0;
}

uint16_t helpTopicOfCommand(uint16_t command)
{
    for (const Topic& t : kTopics) {
        if (t.command == command) {
            return t.topic;
        }
    }
    return 0;
}

// Covers the help menu entries that open a topic of their own; these are not in kTopics, so the
// two lookups do not overlap.
uint16_t helpMenuTopic(uint16_t command)
{
    switch (command) {
    case kCmdHelpKeys:
        return 10;
    case kCmdHelpCommands:
        return 20;
    case kCmdHelpProcedures:
        return 30;
    default:
        return 0;
    }
}

std::vector<uint16_t> allHelpTopics()
{
    // Repeats the three values of helpMenuTopic, so a topic added there has to be added here as
    // well.
    std::vector<uint16_t> out = {10, 20, 30};
    for (const Topic& t : kTopics) {
        out.push_back(t.topic);
    }
    return out;
}

// A command that was never written counts as enabled. Using find rather than the index operator
// keeps the lookup from adding entries.
bool MenuStates::isEnabled(uint16_t command) const
{
    auto it = enabled.find(command);
    return it == enabled.end() || it->second;
}

// The default is the opposite of isEnabled: a command that was never written is unchecked.
bool MenuStates::isChecked(uint16_t command) const
{
    auto it = checked.find(command);
    return it != checked.end() && it->second;
}

// Works in passes in which later writes override earlier ones, so the order of the steps matters.
// Commands that a path does not write keep their value from the previous call, and the early
// returns leave the check marks as they were.
void updateMenus(const MenuInputs& in, MenuStates& s)
{
    // Starts these as disabled so that an image whose header cannot be read ends with the zoom
    // commands off; they are enabled again only further down.
    setAll(s, {kCmdColorControl, kCmdUnlisted2041, kCmdUnlisted2042, kCmdActualSize, kCmdZoomIn, kCmdZoomOut}, false);
    s.enabled[kCmdLoadClipboard] = in.clipboardHasImage;
    if (!in.hasActiveImage) {
        setAll(s,
               {kCmdPrint, kCmdActualSize, kCmdFitInWindow, kCmdResizeToFit, kCmdInfo, kCmdSaveAs, kCmdSeparation,
                kCmdInvert, kCmdDither, kCmdGrayscale, kCmdColorControl, kCmdUnlisted2042, kCmdZoomTool, kCmdCrop,
                kCmdPicker, kCmdUndo, kCmdClose, kCmdCloseAll},
               false);
        setLevels(s, false);
        return;
    }
    // State 1 enables printing alone, state 2 enables the printer setup as well, and lower values
    // enable neither.
    s.enabled[kCmdPrint] = in.printerState >= 1;
    setAll(s, {kCmdTile, kCmdCascade, kCmdArrangeIcons, kCmdClose, kCmdCloseAll}, true);
    s.enabled[kCmdPrinterSetup] = in.printerState == 2;
    setAll(s,
           {kCmdSaveAs, kCmdUnlisted1006, kCmdInfo, kCmdCopy, kCmdSaveClipboard, kCmdSeparation, kCmdInvert,
            kCmdDither, kCmdGrayscale, kCmdColorControl},
           true);
    if (!in.headerReadable) {
        return;
    }
    // Has to follow the general enabling above, which it partly takes back for images of one bit
    // per pixel. Inverting and the colour control stay available.
    if (in.bitsPerPixel == 1) {
        setAll(s, {kCmdSeparation, kCmdDither, kCmdGrayscale, kCmdUnlisted2041, kCmdUnlisted2042}, false);
    }
    // A flag that could not be read counts as nothing to undo.
    s.enabled[kCmdUndo] = in.dirtyReadable && in.dirty;
    setAll(s, {kCmdResizeToFit, kCmdActualSize, kCmdZoomIn, kCmdZoomOut, kCmdFitInWindow}, true);
    setLevels(s, true);
    // Runs after the zoom commands were enabled. Zoom 16 leaves zooming in available and 32
    // disables it; the negated comparison also disables it for a NaN, for which every ordered
    // comparison is false.
    if (!(in.zoom < 32.0f)) {
        s.enabled[kCmdZoomIn] = false;
    }
    setAll(s, {kCmdPicker, kCmdZoomTool, kCmdCrop}, true);
    s.checked[kCmdPicker] = in.pickerMode;
    s.checked[kCmdZoomTool] = in.zoomToolActive;
    // Cropping is the tool in force when neither of the other two is active, so it needs no input
    // of its own.
    s.checked[kCmdCrop] = !in.pickerMode && !in.zoomToolActive;
}

bool commandAvailable(uint16_t)
{
    return true; // every command of the menus and keys has its action
}

} // namespace rasto
