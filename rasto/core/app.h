// The application's module state (one instance per process) and the start
// and end of the object manager with the settings file "kestrin.res".
#ifndef RASTO_CORE_APP_H
#define RASTO_CORE_APP_H

#include <cstdint>
#include <string>

#include "objmgr/objmgr.h"
#include "rasto/core/printer.h"
#include "rasto/core/settings.h"

namespace rasto {

using objmgr::ObjPtr;

// An object-pointer variable registered with the object manager for its
// lifetime, so that compaction keeps it pointing at its object.
class ObjVar {
  public:
    ObjVar() { registered_ = OBMREGISTEROBJPTR(&ptr_) == 0; }
    ~ObjVar()
    {
        if (registered_) {
            (void)OBMRELEASEOBJPTR(&ptr_);
        }
    }
    ObjVar(const ObjVar&) = delete;
    ObjVar& operator=(const ObjVar&) = delete;
    bool ok() const { return registered_; }
    ObjPtr* operator&() { return &ptr_; }
    ObjPtr value() const { return ptr_; }

  private:
    ObjPtr ptr_ = 0;
    bool registered_ = false;
};

struct PropertyIds {
    uint16_t image = 0, mdiChild = 0, hwndImage = 0, hwndMdiChild = 0, bitmapInfo = 0, dibPalette = 0,
             logPalette = 0, zone = 0, docExtent = 0, imageOrg = 0, vector = 0, fileName = 0, pathName = 0,
             dirtyFlag = 0;
};

// Object-manager parameters. The heap count is raised from 4 to 16 so that
// the block lists of several large documents fit (each heap is one 32 KB
// block of the platform kernel; the heaps hold only small records).
constexpr uint16_t kHeapSize = 0x7FFF;
constexpr uint16_t kHeapCount = 16;
constexpr uint16_t kRefPoolEntries = 512;
// Resident bytes of discardable pixel blocks before the least recently
// used are dropped.
constexpr uint64_t kBlockBudget = 256ull << 20;

struct AppState {
    bool heapsStarted = false;
    bool poolStarted = false;
    bool resourceOpen = false;
    bool namesOpen = false;
    uint16_t resourceFile = 0;
    std::string resourcePath; // "kestrin.res" at its fixed location
    std::string workingPath;  // the working copy ("RAR" temporary file)
    PlatHandle rootBlock = 0;
    ObjPtr* root = nullptr; // inside rootBlock, registered
    PropertyIds ids;
    Settings settings;
    SettingsLimits limits;
    bool settingsFileWasBad = false; // the original was moved aside
    // Tool state shared by the image windows.
    bool zoomToolActive = false;
    bool pickerMode = false;
    bool zoomOutKeyDown = false;
    int printerState = kNoPrinter; // read at start-up
    DefaultPrinter printer;
    std::string startDirectory;
};

AppState& app();

// A start-up failure: the message to show (nullptr = end silently).
struct StartupFailure {
    const char* text = nullptr;
    const char* caption = nullptr;
    bool failed = false;
};

// The fixed location of the settings file: $XDG_CONFIG_HOME/rasto/kestrin.res.
std::string defaultResourcePath();

// Starts the object manager, the working copy of `resourcePath`, the root
// list, the names, the settings and the property identifiers. A copy that
// cannot be read (names, settings or identifiers) is closed, the original is
// moved aside to "<path>.bad" and start-up goes on with an empty file.
StartupFailure startObjectManager(AppState& a, const std::string& resourcePath);

enum class SettingsLoad { Loaded, Created, Failed };
SettingsLoad loadOrCreateSettings(uint16_t file, Settings& s, const SettingsLimits& limits);

// Writes the settings record into a fresh resource file built under a
// temporary name and renamed over the settings file only when every step
// worked. Returns false (and logs to stderr) when the old file was kept.
bool saveSettingsFile(AppState& a);

// Releases the root list, closes the working copy (deleting it), saves the
// settings file and releases the object manager. Safe to call twice.
void shutdownObjectManager(AppState& a);

} // namespace rasto

#endif
