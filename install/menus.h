// Program groups as freedesktop menu files, written under the user's XDG
// directories (never the system's):
//   group  $XDG_CONFIG_HOME/menus/applications-merged/rasto-<group>.menu
//          $XDG_DATA_HOME/desktop-directories/rasto-<group>.directory
//   item   $XDG_DATA_HOME/applications/rasto-<group>-<n>.desktop
// <group> is the group name made into a safe file name. Every file is
// written to a temporary name beside it and renamed into place.
#ifndef RASTO_INSTALL_MENUS_H
#define RASTO_INSTALL_MENUS_H

#include <string>
#include <string_view>
#include <vector>

namespace install {

struct MenuDirs {
    std::string dataHome;   // $XDG_DATA_HOME, else ~/.local/share
    std::string configHome; // $XDG_CONFIG_HOME, else ~/.config
};

struct MenuItem {
    std::string description;
    std::string programPath; // absolute
    std::string iconPath;    // absolute, or empty
    std::string workDir;     // the destination directory
    std::string mimeTypes;   // "a/b;c/d;" or empty; the program then takes %f
    std::string categories;  // "Graphics;Viewer;" or empty
};

MenuDirs menuDirsFromEnvironment();

// A string value as a desktop entry holds it: "\" "\n" "\t" "\r" escaped, a
// leading blank as "\s", other control characters as blanks; text that is
// not UTF-8 is read as Latin-1.
std::string desktopEscape(std::string_view value);
// One Exec argument in double quotes, with '"', '`', '$' and '\' escaped and
// '%' doubled (before desktopEscape is applied to the whole line).
std::string execQuote(std::string_view argument);
// A group name as a file-name part: letters, digits, '.', '_' and '-' stay,
// everything else becomes '_'; never empty, never starting with '.'.
std::string safeGroupName(std::string_view group);

std::string groupMenuPath(const MenuDirs& dirs, std::string_view group);
std::string groupDirectoryPath(const MenuDirs& dirs, std::string_view group);
std::string itemPath(const MenuDirs& dirs, std::string_view group, int number);

// The text of an item's desktop entry.
std::string itemEntryText(const MenuItem& item);

// Removes the group's menu, directory entry and item entries; false when one
// could not be removed.
bool deleteGroup(const MenuDirs& dirs, std::string_view group);
// Writes the group's directory entry, item entries 1..n and its menu file;
// false when any could not be written.
bool writeGroup(const MenuDirs& dirs, std::string_view group, const std::vector<MenuItem>& items);

// The MimeType and Categories values of a desktop entry file (at most 64 KiB
// are read), keeping only the characters such lists are made of.
void readEntryLists(const std::string& path, std::string& mimeTypes, std::string& categories);

// Runs update-desktop-database on the applications directory when the tool is
// on the PATH (bounded wait); quietly does nothing otherwise.
void refreshDesktopDatabase(const MenuDirs& dirs);

} // namespace install

#endif
