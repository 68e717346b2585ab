/*
 * Writes and removes a user's menu groups as freedesktop files: a .menu file below the
 * configuration directory, and a .directory file and numbered .desktop entries below the data
 * directory. The file names are derived from safeGroupName, so deleteGroup finds what writeGroup
 * made without any stored list. Displayed values go through desktopEscape, and a command goes
 * through execQuote before that. readEntryLists takes type and category lists from an existing
 * desktop entry in a form itemEntryText can write, and refreshDesktopDatabase runs the desktop's
 * own indexing tool on the applications directory.
 */
#include "install/menus.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "install/files.h"

// POSIX leaves this declaration to the program; refreshDesktopDatabase passes it on so the tool
// inherits the environment.
extern char** environ;

namespace install {

namespace {

std::string xdgDir(const char* variable, const char* fallback)
{
    // Relative values are invalid and ignored.
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] == '/') {
        return value;
    }
    // With HOME=/home/u and no usable XDG_DATA_HOME, the data directory becomes
    // /home/u/.local/share.
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : "") + fallback;
}

// The length of the UTF-8 sequence at s[i], or 0 when it is not one.
std::size_t utf8Length(std::string_view s, std::size_t i)
{
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = byte(i);
    // The high bits of the first byte give the length: 0xC3 gives 2, 0xE2 gives 3, 0xF0 gives 4. A
    // continuation byte such as 0xA9 cannot start a sequence and gives 0, as does one cut off by
    // the end of the text.
    std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > s.size()) {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            return 0;
        }
    }
    if (length == 2 && c < 0xC2) {
        return 0; // overlong
    }
    return length;
}

bool isUtf8(std::string_view s)
{
    for (std::size_t i = 0; i < s.size();) {
        std::size_t n = utf8Length(s, i);
        if (n == 0) {
            return false;
        }
        i += n;
    }
    return true;
}

std::string latin1ToUtf8(std::string_view s)
{
    std::string out;
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out.push_back(ch);
        } else {
            // Latin-1 codes equal the Unicode code points, so two bytes are enough: 0xE9 becomes
            // 0xC3 0xA9.
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

bool removeIfPresent(const std::string& path)
{
    // A file that is already gone counts as removed, so deleting a group twice, or one that was
    // only partly written, succeeds.
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

// deleteGroup recognises files by this prefix; after a change it would no longer find entries
// written under the old one.
const char* kPrefix = "rasto-";

} // namespace

MenuDirs menuDirsFromEnvironment()
{
    return {xdgDir("XDG_DATA_HOME", "/.local/share"), xdgDir("XDG_CONFIG_HOME", "/.config")};
}

std::string desktopEscape(std::string_view value)
{
    // Desktop entries are UTF-8. A value with even one invalid sequence is taken as Latin-1 as a
    // whole, not repaired byte by byte.
    std::string text = isUtf8(value) ? std::string(value) : latin1ToUtf8(value);
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == ' ' && i == 0) {
            out += "\\s"; // a reader drops blanks after "="
        } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            // Other control characters become blanks, which keeps the value on one line.
            out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string execQuote(std::string_view argument)
{
    // Follows the quoting rules of the Exec key: four characters take a backslash inside the
    // quotes, and "%" is doubled because a single one starts a field code. 50%$x becomes "50%%\$x"
    // with its quotes.
    std::string out = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            out.push_back('\\');
        } else if (c == '%') {
            out.push_back('%');
        }
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

std::string safeGroupName(std::string_view group)
{
    std::string out;
    // Works on at most 64 bytes, and each byte of a multi-byte character turns into its own "_".
    // Groups whose names come out alike here share the same files.
    for (char c : group.substr(0, 64)) {
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '_' || c == '-';
        out.push_back(keep ? c : '_');
    }
    // The result is never empty and never starts with a point: "" gives "_" and ".x" gives "_.x".
    if (out.empty() || out.front() == '.') {
        out.insert(out.begin(), '_');
    }
    return out;
}

std::string groupMenuPath(const MenuDirs& dirs, std::string_view group)
{
    return dirs.configHome + "/menus/applications-merged/" + kPrefix + safeGroupName(group) + ".menu";
}

std::string groupDirectoryPath(const MenuDirs& dirs, std::string_view group)
{
    return dirs.dataHome + "/desktop-directories/" + kPrefix + safeGroupName(group) + ".directory";
}

std::string itemPath(const MenuDirs& dirs, std::string_view group, int number)
{
    return dirs.dataHome + "/applications/" + kPrefix + safeGroupName(group) + "-" +
           std::to_string(number) + ".desktop";
}

std::string itemEntryText(const MenuItem& item)
{
    // Quoting must come before desktopEscape, because a reader undoes them in the reverse order.
    // One backslash in the path becomes two here and four in the file.
    std::string exec = execQuote(item.programPath);
    if (!item.mimeTypes.empty()) {
        // Added after quoting, since execQuote would double the "%"; the desktop puts the opened
        // file in its place.
        exec += " %f";
    }
    std::string text = "[Desktop Entry]\nType=Application\n";
    text += "Name=" + desktopEscape(item.description) + "\n";
    text += "Exec=" + desktopEscape(exec) + "\n";
    if (!item.iconPath.empty()) {
        text += "Icon=" + desktopEscape(item.iconPath) + "\n";
    }
    text += "Path=" + desktopEscape(item.workDir) + "\n";
    text += "Terminal=false\n";
    if (!item.mimeTypes.empty()) {
        // Both lists are written without escaping, so they must already be in the form
        // readEntryLists returns; a line feed in one would start a new key.
        text += "MimeType=" + item.mimeTypes + "\n";
    }
    if (!item.categories.empty()) {
        text += "Categories=" + item.categories + "\n";
    }
    return text;
}

bool deleteGroup(const MenuDirs& dirs, std::string_view group)
{
    bool ok = removeIfPresent(groupMenuPath(dirs, group));
    // The call stands before "&& ok" so that the remaining files are still removed after an
    // earlier failure.
    ok = removeIfPresent(groupDirectoryPath(dirs, group)) && ok;
    // Item entries are "rasto-<group>-<digits>.desktop"; the digits rule
    // keeps group "a" from taking the items of group "a-b".
    std::string applications = dirs.dataHome + "/applications";
    std::string prefix = kPrefix + safeGroupName(group) + "-";
    DIR* dir = ::opendir(applications.c_str());
    if (dir == nullptr) {
        return ok;
    }
    // Matches are collected first and unlinked after the directory is closed, so the deletions
    // cannot disturb the readdir walk.
    std::vector<std::string> doomed;
    while (dirent* d = ::readdir(dir)) {
        std::string_view name = d->d_name;
        // 8 is the length of ".desktop", and the size test leaves at least one character for the
        // number.
        if (name.size() <= prefix.size() + 8 || name.substr(0, prefix.size()) != prefix ||
            name.substr(name.size() - 8) != ".desktop") {
            continue;
        }
        // "rasto-a-12.desktop" leaves "12" for group "a", whereas "rasto-a-b-1.desktop" leaves
        // "b-1" and is kept.
        std::string_view number = name.substr(prefix.size(), name.size() - 8 - prefix.size());
        if (number.find_first_not_of("0123456789") == std::string_view::npos) {
            doomed.push_back(applications + "/" + std::string(name));
        }
    }
    ::closedir(dir);
    for (const std::string& path : doomed) {
        ok = removeIfPresent(path) && ok;
    }
    return ok;
}

// The menu is written last, so it never names an entry that is not yet on disk. A failure leaves
// the files written so far, which deleteGroup can remove. Items left from an earlier, longer
// version of the group are not touched here; deleteGroup has to run first to clear them.
bool writeGroup(const MenuDirs& dirs, std::string_view group, const std::vector<MenuItem>& items)
{
    std::string stem = kPrefix + safeGroupName(group);
    // The shown name keeps the group's own spelling; only the file names use the reduced form.
    std::string directory = "[Desktop Entry]\nType=Directory\nName=" + desktopEscape(group) + "\n";
    if (!writeFileReplacing(groupDirectoryPath(dirs, group), directory)) {
        return false;
    }
    // Names and file names in the menu are made of safe characters only, so
    // they need no XML escaping.
    std::string menu =
        "<!DOCTYPE Menu PUBLIC \"-//freedesktop//DTD Menu 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/menu-spec/1.0/menu.dtd\">\n"
        "<Menu>\n  <Name>Applications</Name>\n  <Menu>\n"
        "    <Name>" + stem + "</Name>\n"
        "    <Directory>" + stem + ".directory</Directory>\n    <Include>\n";
    for (std::size_t i = 0; i < items.size(); ++i) {
        int number = static_cast<int>(i + 1);
        if (!writeFileReplacing(itemPath(dirs, group, number), itemEntryText(items[i]))) {
            return false;
        }
        menu += "      <Filename>" + stem + "-" + std::to_string(number) + ".desktop</Filename>\n";
    }
    menu += "    </Include>\n  </Menu>\n</Menu>\n";
    return writeFileReplacing(groupMenuPath(dirs, group), menu);
}

void readEntryLists(const std::string& path, std::string& mimeTypes, std::string& categories)
{
    mimeTypes.clear();
    categories.clear();
    std::string text;
    // There is no error result: a file that cannot be read or exceeds 64 KiB simply leaves both
    // lists empty.
    if (!readSmallFile(path, 64 * 1024, text)) {
        return;
    }
    // Keeping only listed characters also drops a carriage return at the line's end, and a closing
    // ";" is added when missing: "image/png;image/gif" gains one at its end.
    auto keepListChars = [](std::string_view value) {
        std::string out;
        for (char c : value) {
            bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '/' || c == '.' || c == '+' || c == '-' || c == '_' || c == ';';
            if (keep) {
                out.push_back(c);
            }
        }
        if (!out.empty() && out.back() != ';') {
            out.push_back(';');
        }
        return out;
    };
    bool inMainGroup = false;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string_view line = std::string_view(text).substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.front() == '[') {
            // Keys count only inside the main group, so those of other groups in the file are
            // ignored. If a key is repeated, the last one wins.
            inMainGroup = line == "[Desktop Entry]";
        } else if (inMainGroup && line.substr(0, 9) == "MimeType=") {
            mimeTypes = keepListChars(line.substr(9));
        } else if (inMainGroup && line.substr(0, 11) == "Categories=") {
            categories = keepListChars(line.substr(11));
        }
    }
}

void refreshDesktopDatabase(const MenuDirs& dirs)
{
    std::string applications = dirs.dataHome + "/applications";
    const char* tool = "update-desktop-database";
    // posix_spawnp wants pointers to non-const characters; `applications` must outlive the call
    // because its buffer is passed directly.
    char* argv[] = {const_cast<char*>(tool), const_cast<char*>("-q"), applications.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, tool, nullptr, nullptr, argv, environ) != 0) {
        return; // not installed
    }
    // The tool takes well under a second; a hung one is not waited for.
    for (int i = 0; i < 100; ++i) {
        int status = 0;
        // Zero means the tool is still running. Its pid means it has ended and been reaped, and -1
        // means there is nothing to wait for; both finish the job.
        if (::waitpid(pid, &status, WNOHANG) != 0) {
            return;
        }
        // A hundred pauses of 50 ms allow about five seconds. After that the tool is killed, and
        // the blocking waitpid collects it so that no zombie remains.
        struct timespec pause = {0, 50 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

} // namespace install
