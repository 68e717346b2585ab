#include "rasto/core/app.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/bytes.h"
#include "common/filecopy.h"
#include "common/replace.h"

namespace rasto {
namespace {

// The working copy and the fresh store of the settings are temporary files
// of this session: the object manager need not sync them. Only the copy
// that replaces the settings file is synced (replaceFileWithCopy).
constexpr const char* kScratchStore = "ut";

bool fileExists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool copyFileBytes(const std::string& from, const std::string& to)
{
    common::File in, out;
    return in.openRead(from.c_str()) && out.create(to.c_str()) &&
           common::copyFileRange(in.fd(), 0, out.fd(), 0, common::kToTheEnd) == common::CopyOutcome::InputEnded;
}

std::string directoryOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : (slash == 0 ? "/" : path.substr(0, slash));
}

// Copies `source` over `target` through a synced sibling temporary file,
// then syncs the directory. The target is untouched on failure.
bool replaceFileWithCopy(const std::string& source, const std::string& target)
{
    // The temporary is named after the settings file, so a stray one says
    // whose it is.
    std::string stem = target.substr(target.rfind('/') + 1) + ".new-";
    bool ok = common::writeReplacing(target, stem.c_str(), [&](const char* temp) {
        if (!copyFileBytes(source, temp)) {
            return false;
        }
        common::File written;
        return written.openRead(temp) && ::fsync(written.fd()) == 0;
    });
    if (!ok) {
        return false;
    }
    int dir = ::open(directoryOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    return true;
}

std::string newTempName(const char* prefix)
{
    char path[PATH_MAX];
    if (PlatTempFileName(prefix, path, sizeof path) != 0) {
        return {};
    }
    return path;
}

bool lookUpIds(uint16_t file, PropertyIds& ids)
{
    struct Entry {
        const char* name;
        uint16_t* id;
    } const table[] = {
        {"IMAGE", &ids.image},           {"MDICHILD", &ids.mdiChild},
        {"HWNDIMAGE", &ids.hwndImage},   {"HWNDMDICHILD", &ids.hwndMdiChild},
        {"BITMAPINFO", &ids.bitmapInfo}, {"DIBPALETTE", &ids.dibPalette},
        {"LOGPALETTE", &ids.logPalette}, {"ZONE", &ids.zone},
        {"DOCEXTENT", &ids.docExtent},   {"IMAGEORG", &ids.imageOrg},
        {"VECTOR", &ids.vector},         {"FILENAME", &ids.fileName},
        {"PATHNAME", &ids.pathName},     {"DIRTYFLAG", &ids.dirtyFlag},
    };
    for (const Entry& e : table) {
        if (OBMGETID(file, e.name, e.id) != 0 || *e.id == 0) {
            return false;
        }
    }
    return true;
}

void closeWorkingCopy(AppState& a)
{
    if (a.namesOpen) {
        (void)OBMCLOSENAMES(a.resourceFile);
        a.namesOpen = false;
    }
    if (a.resourceOpen) {
        (void)OBMRSRCCLOSEFILE(a.resourceFile);
        a.resourceOpen = false;
    }
    if (!a.workingPath.empty()) {
        ::unlink(a.workingPath.c_str());
        a.workingPath.clear();
    }
}

// Steps 3 to 5: the working copy, opened in update mode.
StartupFailure openWorkingCopy(AppState& a, bool copyOriginal)
{
    StartupFailure f;
    a.workingPath = newTempName("RAR");
    if (a.workingPath.empty()) {
        return {"Cannot open resource file!", "RASTO", true};
    }
    // The object manager creates a missing file with its header; an empty
    // file would not validate.
    ::unlink(a.workingPath.c_str());
    if (copyOriginal && !copyFileBytes(a.resourcePath, a.workingPath)) {
        ::unlink(a.workingPath.c_str());
        return {"Cannot open resource file!", "RASTO", true};
    }
    if (OBMINITRSRCFILE(a.workingPath.c_str(), kScratchStore, &a.resourceFile) != 0) {
        ::unlink(a.workingPath.c_str());
        if (OBMINITRSRCFILE(a.workingPath.c_str(), kScratchStore, &a.resourceFile) != 0) {
            ::unlink(a.workingPath.c_str());
            a.workingPath.clear();
            return {"Cannot initialize resource file!", "RASTO", true};
        }
    }
    a.resourceOpen = true;
    return f;
}

bool makeRootList(AppState& a)
{
    a.rootBlock = PlatGlobalAlloc(kPlatMemFixed | kPlatMemZeroInit, sizeof(ObjPtr));
    if (a.rootBlock == 0) {
        return false;
    }
    a.root = static_cast<ObjPtr*>(PlatGlobalLock(a.rootBlock));
    if (a.root == nullptr || OBMREGISTEROBJPTR(a.root) != 0) {
        return false;
    }
    return OBMCREATEOBJECT(0, 0, 0x8000, nullptr, a.root) == 0;
}

} // namespace

AppState& app()
{
    static AppState state;
    return state;
}

std::string defaultResourcePath()
{
    char dir[PATH_MAX];
    if (PlatConfigDir(dir, sizeof dir) != 0) {
        return "kestrin.res";
    }
    return std::string(dir) + "/kestrin.res";
}

SettingsLoad loadOrCreateSettings(uint16_t file, Settings& s, const SettingsLimits& limits)
{
    ObjVar list, value;
    uint16_t listId = 0, defaultsId = 0;
    if (!list.ok() || !value.ok() || OBMGETID(file, "DEFAULTLIST", &listId) != 0 ||
        OBMGETID(file, "DEFAULTS", &defaultsId) != 0) {
        return SettingsLoad::Failed;
    }
    uint8_t bytes[kSettingsSize];
    packSettings(s, bytes);
    if (OBMGETLISTRESOURCE(file, listId, &list) == 0) {
        if (OBMGETELEMENT(&list, defaultsId, 1, &value) != 0 ||
            OBMGETVALUE(&value, 0, 1, kSettingsSize, bytes) != 0) {
            return SettingsLoad::Failed;
        }
        unpackSettings(bytes, s);
        validateSettings(s, limits);
        return SettingsLoad::Loaded;
    }
    if (OBMCREATEOBJECT(0, 0, 0x8000, nullptr, &list) != 0 ||
        OBMCREATEOBJECT(kSettingsSize, 0, 4, bytes, &value) != 0 ||
        OBMINSELEMENT(&list, defaultsId, 0, &value, 3, 0) != 0 ||
        OBMLISTCATALOGER(file, 0, &listId, "DEFAULTLIST", &list) != 0) {
        return SettingsLoad::Failed;
    }
    return SettingsLoad::Created;
}

StartupFailure startObjectManager(AppState& a, const std::string& resourcePath)
{
    a.resourcePath = resourcePath;
    if (char cwd[PATH_MAX]; ::getcwd(cwd, sizeof cwd) != nullptr) {
        a.startDirectory = cwd;
    }
    if (OBMMEMINIT(kHeapSize, kHeapCount) != 0) {
        return {"Not Enough Memory!", "Rasto", true};
    }
    a.heapsStarted = true;
    if (OBMGENOBJPTRREFPOOL(kRefPoolEntries) != 0) {
        return {"Not Enough Memory!", "RASTO", true};
    }
    a.poolStarted = true;
    PlatSetMemoryBudget(kBlockBudget);
    // Large blocks (pixel blocks of wide images) always get their own
    // mapping, so a dropped block gives its memory back at once; glibc
    // would otherwise raise the threshold after the first free and keep
    // them in a heap that never shrinks.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);

    bool haveOriginal = fileExists(a.resourcePath);
    StartupFailure f = openWorkingCopy(a, haveOriginal);
    if (f.failed) {
        return f;
    }
    if (!makeRootList(a)) {
        return {nullptr, nullptr, true};
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        bool namesOk = OBMINITNAMES(a.resourceFile) == 0;
        a.namesOpen = namesOk;
        SettingsLoad load =
            namesOk ? loadOrCreateSettings(a.resourceFile, a.settings, a.limits) : SettingsLoad::Failed;
        bool idsOk = namesOk && lookUpIds(a.resourceFile, a.ids);
        // A settings file that exists must hold our settings list.
        bool readable = idsOk && load != SettingsLoad::Failed && (!haveOriginal || load == SettingsLoad::Loaded);
        if (readable) {
            return f;
        }
        if (!haveOriginal) {
            if (!idsOk) {
                return {"Cannot initialize name resouce!", "RASTO", true};
            }
            // A new file that could not take the record: the initial
            // values stay in force for this run.
            a.settings = Settings();
            return f;
        }
        // Start afresh, keeping the unreadable original aside.
        std::fprintf(stderr, "rasto: %s cannot be read; it is kept as %s.bad\n", a.resourcePath.c_str(),
                     a.resourcePath.c_str());
        closeWorkingCopy(a);
        std::string aside = a.resourcePath + ".bad";
        (void)::rename(a.resourcePath.c_str(), aside.c_str());
        a.settingsFileWasBad = true;
        a.settings = Settings();
        haveOriginal = false;
        f = openWorkingCopy(a, false);
        if (f.failed) {
            return f;
        }
    }
    return {nullptr, nullptr, true};
}

bool saveSettingsFile(AppState& a)
{
    std::string fresh = newTempName("RAR");
    if (fresh.empty()) {
        std::fprintf(stderr, "rasto: settings not saved: no temporary file\n");
        return false;
    }
    ::unlink(fresh.c_str());
    uint16_t file = 0;
    bool ok = OBMINITRSRCFILE(fresh.c_str(), kScratchStore, &file) == 0;
    bool opened = ok;
    bool names = ok && OBMINITNAMES(file) == 0;
    ok = names && loadOrCreateSettings(file, a.settings, a.limits) == SettingsLoad::Created;
    if (names) {
        ok = OBMCLOSENAMES(file) == 0 && ok;
    }
    if (opened) {
        ok = OBMRSRCCLOSEFILE(file) == 0 && ok;
    }
    // A settings file behind a symbolic link is replaced where it lives, so
    // the link stays.
    std::string target = a.resourcePath;
    if (char real[PATH_MAX]; ::realpath(a.resourcePath.c_str(), real) != nullptr) {
        target = real;
    }
    ok = ok && replaceFileWithCopy(fresh, target);
    ::unlink(fresh.c_str());
    if (!ok) {
        std::fprintf(stderr, "rasto: settings not saved; %s is unchanged\n", a.resourcePath.c_str());
    }
    return ok;
}

void shutdownObjectManager(AppState& a)
{
    if (a.root != nullptr) {
        (void)OBMRELEASEOBJPTR(a.root);
        a.root = nullptr;
    }
    if (a.rootBlock != 0) {
        PlatGlobalUnlock(a.rootBlock);
        PlatGlobalFree(a.rootBlock);
        a.rootBlock = 0;
    }
    bool wasOpen = a.resourceOpen;
    closeWorkingCopy(a);
    if (wasOpen) {
        (void)saveSettingsFile(a);
    }
    if (a.poolStarted) {
        (void)OBMRELEASEOBJPTRREFPOOL();
        a.poolStarted = false;
    }
    if (a.heapsStarted) {
        (void)OBMRELEASEHEAP();
        a.heapsStarted = false;
    }
    a.ids = PropertyIds();
    if (!a.startDirectory.empty()) {
        (void)!::chdir(a.startDirectory.c_str());
    }
}

} // namespace rasto
