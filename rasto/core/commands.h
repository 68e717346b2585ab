// The frame's command numbers, its long and short menus, the accelerator
// table and the help topics, all as data; and UpdateMenus, the enabling and
// checking of menu items, as a pure function over the application state.
#ifndef RASTO_CORE_COMMANDS_H
#define RASTO_CORE_COMMANDS_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

namespace rasto {

enum Command : uint16_t {
    kCmdOpen = 1002,
    kCmdSave = 1003,
    kCmdSaveAs = 1004,
    kCmdInfo = 1005,
    kCmdPrint = 1008,
    kCmdExit = 1009,
    kCmdAboutOld = 1010,
    kCmdPrinterSetup = 1011,
    kCmdLongMenus = 1012,
    kCmdUndo = 2001,
    kCmdCut = 2002,
    kCmdCopy = 2003,
    kCmdPasteText = 2005,
    kCmdLoadClipboard = 2006,
    kCmdSaveClipboard = 2007,
    kCmdClipboardOptions = 2008,
    kCmdInvert = 2009,
    kCmdNothing = 2010,
    kCmdSeparation = 2030,
    kCmdPicker = 2036,
    kCmdGrayscale = 2037,
    kCmdColorControl = 2038,
    kCmdCrop = 2039,
    kCmdFitInWindow = 2050,
    kCmdActualSize = 2051,
    kCmdResizeToFit = 2052,
    kCmdZoomIn = 2053,
    kCmdZoomOut = 2054,
    kCmdRefresh = 2055,
    kCmdDither = 2060,
    kCmdZoomLevelFirst = 2100,
    kCmdZoomLevelLast = 2109,
    kCmdZoomTool = 2110,
    kCmdSnapArea = 3050,
    kCmdSnapWindow = 3051,
    kCmdSnapScreen = 3052,
    kCmdCaptureCoordinates = 3053,
    kCmdCaptureOptions = 3056,
    kCmdTile = 4001,
    kCmdCascade = 4002,
    kCmdCloseAll = 4003,
    kCmdArrangeIcons = 4004,
    kCmdClose = 4005,
    kCmdHelpIndex = 5001,
    kCmdHelpKeys = 5002,
    kCmdHelpCommands = 5003,
    kCmdHelpProcedures = 5004,
    kCmdAbout = 5005,
    kCmdShiftF1 = 5006,
    kCmdFirstChild = 4100,
    // Posted by 2036 to the Colour Control Center: arms or disarms the picker.
    kCmdPickerMode = 1045,
    // Enabled or greyed by UpdateMenus but in no menu and without an action.
    kCmdUnlisted1006 = 1006,
    kCmdUnlisted2041 = 2041,
    kCmdUnlisted2042 = 2042,
};

enum class MenuKind : uint8_t { Item, Separator, Popup, End };

// A menu as a flat sequence: Popup opens a submenu that the matching End
// closes. Top-level entries are Popups.
struct MenuEntry {
    MenuKind kind;
    uint16_t command;
    const char* text;
};

std::span<const MenuEntry> longMenu();
std::span<const MenuEntry> shortMenu();

// The top-level popup (counted from 0) that receives the window list.
constexpr int kLongWindowListPopup = 3;  // "&View"
constexpr int kShortWindowListPopup = 1; // "&Goodies..."

// Every command number of a menu, in menu order.
std::vector<uint16_t> menuCommands(std::span<const MenuEntry> menu);
// The item text of a command in a menu, or nullptr when absent.
const char* menuText(std::span<const MenuEntry> menu, uint16_t command);

// One accelerator: a key sequence in Qt's portable text form and its command.
struct Accelerator {
    const char* keys;
    uint16_t command;
};
std::span<const Accelerator> accelerators();
// The command of a key sequence text, or 0.
uint16_t acceleratorCommand(const char* keys);

// The help topic of a command in help mode (0 = none), and of the Help menu.
uint16_t helpTopicOfCommand(uint16_t command);
uint16_t helpMenuTopic(uint16_t command); // 5002 -> 10, 5003 -> 20, 5004 -> 30
std::vector<uint16_t> allHelpTopics();

// What UpdateMenus reads.
struct MenuInputs {
    bool clipboardHasImage = false;
    bool hasActiveImage = false;
    int printerState = 0;        // 0, 1, 2
    bool headerReadable = false; // the active image's header could be read
    uint16_t bitsPerPixel = 0;
    bool dirtyReadable = false;
    bool dirty = false;
    float zoom = 1.0f;
    bool pickerMode = false;
    bool zoomToolActive = false;
};

// Enabled and checked states, kept from one call to the next: items that
// UpdateMenus does not touch keep their last state. Absent means enabled
// and unchecked (the resource default).
struct MenuStates {
    std::map<uint16_t, bool> enabled;
    std::map<uint16_t, bool> checked;
    bool isEnabled(uint16_t command) const;
    bool isChecked(uint16_t command) const;
};

void updateMenus(const MenuInputs& in, MenuStates& states);

// False for commands whose actions are not built in this application yet
// (none at present); the frame keeps them greyed whatever UpdateMenus says.
bool commandAvailable(uint16_t command);

} // namespace rasto

#endif
