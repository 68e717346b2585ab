// The setup program's logic without widgets: its texts, the copy engine with
// its disk prompt and error dialog, the program groups, and the whole
// sequence from the setup file to the completion message. The dialogs are
// reached through SetupPort and the file system through FileOps, so tests
// answer the one and inject failures into the other.
#ifndef RASTO_INSTALL_SETUP_H
#define RASTO_INSTALL_SETUP_H

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "install/inf.h"
#include "install/menus.h"

namespace install {

// Message ids of the string table.
enum : int {
    kMsgCopying = 317,
    kMsgLowSpace = 359,
    kMsgNoInf = 372,
    kMsgNoMemory = 393,
    kMsgBuildingGroups = 431,
    kMsgConfirmExit = 432,
    kMsgInstallError = 433,
    kMsgNoSpace = 435,
    kMsgComplete = 438,
    kMsgDosError = 20000,
};

// The text of a message id; empty for an id without one.
const char* messageText(int id);
inline constexpr const char* kCaptionInstallation = "Rasto Installation";
inline constexpr const char* kTextCopyingFiles = "Setup is copying files...";

// DOS error codes of a failed file operation, from errno.
inline constexpr int kDosOtherError = 33; // any errno without a DOS code
int dosCodeFromErrno(int err, bool reading);
// The copy error dialog's text: the code's message, a line break, message
// 359 for code 29 when little space is left, and the file name.
std::string copyErrorText(int code, bool lowSpace, const std::string& file);
// The percentage the bar shows: 100 for range 0, never above 100.
int percentDone(std::uint64_t position, std::uint64_t range);

// File operations the copy engine goes through. Each returns what the system
// call returns; a failure leaves errno set.
struct FileOps {
    std::function<int(const std::string& path)> openRead;
    std::function<ssize_t(int fd, void* buffer, std::size_t size)> read;
    std::function<ssize_t(int fd, const void* buffer, std::size_t size)> write;
    std::function<std::optional<std::uint64_t>(const std::string& path)> freeBytes;
};
FileOps systemFileOps();

enum class ErrorChoice { Retry, Ignore, Exit };
enum class MessageKind { Warning, Information };

// The dialogs and the progress box, as the sequence asks for them.
struct SetupPort {
    std::function<void(int messageId, const char* caption, MessageKind)> message;
    // Message 432; true when the user answers Yes.
    std::function<bool()> confirmExit;
    // Dialog 11 showing `initial`; nullopt for Cancel.
    std::function<std::optional<std::string>(const std::string& initial)> askDestination;
    // Dialog 16 with the disk's label and the directory searched; nullopt for Cancel.
    std::function<std::optional<std::string>(const std::string& label, const std::string& dir)>
        askDisk;
    // Dialog 19.
    std::function<ErrorChoice(const std::string& text)> copyError;
    std::function<void()> openProgress;
    std::function<void()> closeProgress;
    std::function<void(int line, const std::string& text)> setStatus; // lines 4001-4004
    std::function<void(std::uint64_t range)> setRange;
    std::function<void(std::uint64_t count)> advance;
    // Lets waiting events run; false when the installation must end (Cancel
    // or F3 answered Yes, or a quit request).
    std::function<bool()> pump;
};

struct SetupRun {
    const InfText* inf = nullptr;
    std::string sourceDir; // the start directory; replaced by the disk prompt
    std::string destDir;   // absolute, chosen in dialog 11
    MenuDirs menuDirs;
    FileOps files;
    SetupPort port;
};

// Where the setup file is: the path given, else "appsetup.inf" beside the
// program, else in the current directory; empty when none exists.
std::string findSetupFile(const std::string& commandLinePath, const std::string& programDir);
// A typed destination as an absolute path ("~" is the home directory,
// relative paths start in the current directory).
std::string absoluteDestination(const std::string& typed);
// The number of files the copy section lists (the bar's range).
std::uint64_t countCopyFiles(const InfText& inf);

enum class Outcome { Continue, End };
// Copies every line of "app.copy.appstuff".
Outcome copyAllFiles(SetupRun& run);
// Builds the groups of "progman.groups"; groups that cannot be written stay
// unbuilt.
Outcome buildGroups(SetupRun& run);
// The whole sequence after the setup file is loaded: destination, space
// check, copying, groups, completion message.
void runSetup(SetupRun& run);
// Start: finds and loads the setup file; shows message 372 (none found) or
// 393 (cannot be loaded) and answers false.
bool loadSetupFile(const std::string& commandLinePath, const std::string& programDir,
                   InfText& inf, const SetupPort& port);
// A run over `inf` whose source directory is the current directory.
SetupRun makeSetupRun(const InfText& inf, const MenuDirs& menuDirs, const FileOps& files,
                      const SetupPort& port);

} // namespace install

#endif
