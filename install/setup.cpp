/*
 * Carries out an installation described by a parsed inf text: it settles the destination, copies
 * the listed files and then writes the menu groups. loadSetupFile fills the text, makeSetupRun
 * joins it to the file operations and the port, and runSetup does the work. The groups come after
 * the copying because they read entry files from the destination. SetupRun is the shared state:
 * destDir is settled before copying, while sourceDir can move when a disk prompt is answered.
 * Errors travel as DOS-style numbers with 0 for success, and Outcome::End is handed up through the
 * callers to stop the run.
 */
#include "install/setup.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include "install/files.h"

namespace install {

namespace {

struct Message {
    int id;
    const char* text;
};

// From 20000 on, an id is 20000 plus a DOS code, which is how copyErrorText finds its text. Codes
// without a row, such as 30, get the numbered text instead.
constexpr Message kMessages[] = {
    {kMsgCopying, "Copying %s"},
    {kMsgLowSpace, "Insufficient disk space; exit Setup and delete one or more files to increase "
                   "available disk space.\n"},
    {kMsgNoInf, "Cannot find the SETUP.INF file necessary to run Setup; check to ensure that the "
                "file is on the default path."},
    {kMsgNoMemory, "Insufficient memory to run Setup; close one or more Windows applications to "
                   "increase available memory and try again."},
    {kMsgBuildingGroups, "Building Program Manager Groups..."},
    {kMsgConfirmExit, "Application installation is not yet complete.\nAre you sure you want to exit "
                      "Install ?"},
    {kMsgInstallError, "Install Error"},
    {kMsgNoSpace, "Insufficent disk space on\nspecified destination drive."},
    {kMsgComplete, "Application installation complete."},
    {20000, "DOS Error #%d"},
    {20002, "File not found; unable to copy file"},
    {20003, "Path not found; unable to copy file"},
    {20004, "Too many open files"},
    {20005, "Access denied; unable to copy file"},
    {20008, "Insufficient memory"},
    {20015, "Disk drive invalid"},
    {20029, "Write error; unable to copy file"},
    {20032, "Network error; unable to copy file"},
};

// Below this many free bytes a write error also shows message 359.
constexpr std::uint64_t kLowSpaceBytes = 50000;
// The copy buffer: 61,440 bytes, halved until it can be had.
constexpr std::size_t kCopyBufferBytes = 61440;
// Codes 2 and 3 are the ones copySource answers with a disk prompt; the others go straight to the
// error dialog.
constexpr int kDosFileNotFound = 2;
constexpr int kDosPathNotFound = 3;
constexpr int kDosNoMemory = 8;
constexpr int kDosWriteFault = 29;
constexpr int kDosReadFault = 30;

const char* kCopySection = "app.copy.appstuff";
const char* kGroupSection = "progman.groups";

std::string slashes(std::string path)
{
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

// An absolute `name` replaces `dir`, and an empty one gives `dir` unchanged. "/opt/r" and "bin"
// give "/opt/r/bin"; "/opt/r" and "/etc/x" give "/etc/x".
std::string joinPath(const std::string& dir, const std::string& name)
{
    if (name.empty()) {
        return dir;
    }
    if (name.front() == '/' || dir.empty()) {
        return name;
    }
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// Folds ASCII letters only, so the result does not depend on the locale.
char upper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool isDiskChar(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// A source or destination field: "d:name" (disk d) or a plain path (disk 0
// here, ranked with disk "1").
struct Source {
    // The value 0 means no disk was named and is not the character '0', which stands for the
    // destination directory.
    char disk = 0;
    std::string name;  // with "/" separators
    std::string label; // the status line text
};

// "a:bin\x.dll" gives disk 'A' and name "bin/x.dll"; the upper case lets diskRank and diskEntry
// work on one form. The label stays empty for lineSources to fill.
Source parseLocation(const std::string& field)
{
    Source s;
    if (field.size() >= 2 && field[1] == ':' && isDiskChar(field[0])) {
        s.disk = upper(field[0]);
        s.name = slashes(field.substr(2));
    } else {
        s.name = slashes(field);
    }
    return s;
}

// Passes go 1..9, then A..Z; plain paths count as disk 1.
int diskRank(char disk)
{
    if (disk == 0) {
        return 1;
    }
    // '1' gives 1, '9' gives 9, 'A' gives 10 and 'Z' gives 35. The letters must already be upper
    // case, as parseLocation leaves them.
    return disk <= '9' ? disk - '0' : 10 + (disk - 'A');
}

// Finds the first entry of the "disks" section whose field 0 is this one character, without regard
// to case. A plain path is looked up as disk 1, so a prompt for it can show that disk's label.
std::size_t diskEntry(const InfText& inf, char disk)
{
    std::string key(1, disk == 0 ? '1' : disk);
    for (std::size_t e = firstEntry(inf, "disks"); e != kNoEntry; e = nextEntry(inf, e)) {
        std::string k = entryField(entryText(inf, e), 0);
        if (k.size() == 1 && upper(k[0]) == key[0]) {
            return e;
        }
    }
    return kNoEntry;
}

std::string diskLabel(const SetupRun& run, char disk)
{
    std::size_t e = diskEntry(*run.inf, disk);
    return e == kNoEntry ? std::string() : entryField(entryText(*run.inf, e), 2);
}

// A disk's directory: empty or "."-relative paths start in the source
// directory; disk 0 is the destination.
std::string diskDirectory(const SetupRun& run, char disk)
{
    // Tested before the lookup, so an entry "0" in the "disks" section cannot move the
    // destination.
    if (disk == '0') {
        return run.destDir;
    }
    std::size_t e = diskEntry(*run.inf, disk);
    std::string path = e == kNoEntry ? std::string() : slashes(entryField(entryText(*run.inf, e), 1));
    // A path that does not start with '.' is used as written and is not joined to the source
    // directory.
    if (!path.empty() && path.front() != '.') {
        return path;
    }
    // "./build/bin" becomes "build/bin" and lands below the source directory. "../x" is not
    // shortened and is joined as it stands.
    while (path.rfind("./", 0) == 0) {
        path.erase(0, 2);
    }
    return path == "." ? run.sourceDir : joinPath(run.sourceDir, path);
}

// Reads run.sourceDir at the time of the call, so an answered disk prompt affects the locations
// resolved after it. It serves destination fields too: "0:bin" is "bin" below the destination.
std::string resolveLocation(const SetupRun& run, const Source& s)
{
    if (s.disk == 0) {
        return joinPath(run.sourceDir, s.name);
    }
    return joinPath(diskDirectory(run, s.disk), s.name);
}

bool lowSpace(const SetupRun& run)
{
    std::optional<std::uint64_t> free = run.files.freeBytes(run.destDir);
    // An unknown amount of free space does not count as low. 49,999 bytes do, 50,000 do not.
    return free && *free < kLowSpaceBytes;
}

bool equalNoCase(const std::string& a, const char* b)
{
    std::size_t n = std::char_traits<char>::length(b);
    if (a.size() != n) {
        return false;
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (upper(a[i]) != upper(b[i])) {
            return false;
        }
    }
    return true;
}

// The two names differ only for "*.sys" patterns; otherwise a file keeps the name found on the
// disk.
struct Match {
    std::string sourceName;
    std::string destName;
};

// The files of `dir` that `pattern` names, compared without regard to case
// (removable media show names in upper case). A "*.sys" name is looked for
// as "*.sy$" and written with the letter as listed. 0 or a DOS code.
int findMatches(const std::string& dir, const std::string& pattern, std::vector<Match>& matches)
{
    matches.clear();
    std::size_t dot = pattern.rfind('.');
    bool sysName = dot != std::string::npos && equalNoCase(pattern.substr(dot + 1), "sys");
    std::string search = pattern;
    if (sysName) {
        // Pattern "vga.sys" searches for "vga.sy$". Only the last character changes, so wildcards
        // earlier in the name still work.
        search.back() = '$';
    }
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) {
        int err = errno;
        // A missing directory is told apart from a missing file here; dosCodeFromErrno would give
        // 2 for ENOENT.
        return err == ENOENT || err == ENOTDIR ? kDosPathNotFound : dosCodeFromErrno(err, true);
    }
    while (dirent* entry = ::readdir(d)) {
        std::string name = entry->d_name;
        if (name == "." || name == ".." ||
            ::fnmatch(search.c_str(), name.c_str(), FNM_CASEFOLD) != 0) {
            continue;
        }
        struct stat st {};
        // stat follows links, so a link to a file counts as that file. Directories and entries
        // that cannot be examined are passed over.
        if (::stat(joinPath(dir, name).c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
            continue;
        }
        std::string destName = name;
        // Without wildcards the listed spelling wins: "VGA.SY$" on the disk is written as
        // "vga.sys". With wildcards only the last letter is replaced, so "a1.sy$" becomes
        // "a1.sys".
        if (sysName && pattern.find_first_of("*?[") == std::string::npos) {
            destName = pattern; // the name as listed
        } else if (sysName) {
            destName.back() = pattern.back();
        }
        matches.push_back({name, destName});
    }
    ::closedir(d);
    // readdir promises no order; sorting makes the copying order the same on each run.
    std::sort(matches.begin(), matches.end(),
              [](const Match& a, const Match& b) { return a.sourceName < b.sourceName; });
    // An existing directory without a match is code 2, so a caller that gets 0 has at least one
    // match.
    return matches.empty() ? kDosFileNotFound : 0;
}

struct CopyBuffer {
    std::unique_ptr<char[]> data;
    std::size_t size = 0;
};

bool takeBuffer(CopyBuffer& buffer)
{
    // A buffer already taken is kept, so one allocation serves the whole installation. The sizes
    // tried are 61440, 30720, 15360 and so on down to 960; the next half, 480, is below the limit.
    for (std::size_t size = kCopyBufferBytes; buffer.data == nullptr && size >= 512; size /= 2) {
        buffer.data.reset(new (std::nothrow) char[size]);
        buffer.size = size;
    }
    return buffer.data != nullptr;
}

// A write may take only part of the block, so the loop goes on from where it stopped. An
// interrupted call is repeated. A write of 0 bytes counts as a write fault, since it could
// otherwise repeat without end.
int writeBlock(const FileOps& files, int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        ssize_t put = files.write(fd, data, size);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put < 0) {
            return dosCodeFromErrno(errno, false);
        }
        if (put == 0) {
            return kDosWriteFault;
        }
        data += put;
        size -= static_cast<std::size_t>(put);
    }
    return 0;
}

// Copies one file to a temporary name in the destination directory and
// renames it into place, with the source's times and permission bits; on any
// failure the temporary file is removed. 0 or a DOS code.
int copyOneFile(SetupRun& run, CopyBuffer& buffer, const std::string& source,
                const std::string& target)
{
    int in = run.files.openRead(source);
    if (in < 0) {
        return dosCodeFromErrno(errno, false);
    }
    struct stat st {};
    if (::fstat(in, &st) != 0) {
        // The code is worked out before close, which may change errno.
        int code = dosCodeFromErrno(errno, true);
        ::close(in);
        return code;
    }
    if (!takeBuffer(buffer)) {
        ::close(in);
        return kDosNoMemory;
    }
    // The temporary file must lie in the target's own directory: rename cannot cross file systems,
    // and within one it replaces an old target in a single step. Until then the old file stays
    // whole.
    std::string pattern = directoryOf(target) + "/.rasto-setup-XXXXXX";
    std::vector<char> temp(pattern.begin(), pattern.end());
    temp.push_back('\0');
    int out = ::mkstemp(temp.data());
    if (out < 0) {
        int code = dosCodeFromErrno(errno, false);
        ::close(in);
        return code;
    }
    int code = 0;
    for (;;) {
        ssize_t got = run.files.read(in, buffer.data.get(), buffer.size);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            code = kDosReadFault;
            break;
        }
        if (got == 0) {
            break;
        }
        // Kept apart from a read failure, which gives 30, so that the error text can tell a full
        // disk from an unreadable source.
        code = writeBlock(run.files, out, buffer.data.get(), static_cast<std::size_t>(got));
        if (code != 0) {
            break;
        }
    }
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    // mkstemp creates the file for its owner alone, so the permission bits must be set. The mask
    // leaves out set-user-id and similar bits. The times come after the last write, which would
    // change them again.
    if (code == 0 && (::fchmod(out, st.st_mode & 0777) != 0 || ::futimens(out, times) != 0)) {
        code = dosCodeFromErrno(errno, false);
    }
    // Some file systems report a failed write only at close, so this is checked before the rename.
    // An earlier error is kept.
    if (::close(out) != 0 && code == 0) {
        code = dosCodeFromErrno(errno, false);
    }
    ::close(in);
    if (code == 0 && ::rename(temp.data(), target.c_str()) != 0) {
        code = dosCodeFromErrno(errno, false);
    }
    if (code != 0) {
        ::unlink(temp.data());
    }
    return code;
}

// The source directory after the disk prompt: the typed path, or, when the
// directory searched lay below the source directory and the typed path ends
// with that same relative part ("build/bin"), the typed path without it, so
// that every relative disk keeps its place in the layout.
std::string sourceDirFromTyped(const std::string& sourceDir, const std::string& searched,
                               std::string typed)
{
    // Trailing slashes would spoil the comparison of endings below; a lone "/" is left.
    while (typed.size() > 1 && typed.back() == '/') {
        typed.pop_back();
    }
    // The added slash keeps "/src2" from passing as a directory below "/src".
    std::string base = sourceDir.back() == '/' ? sourceDir : sourceDir + "/";
    if (searched.rfind(base, 0) != 0 || searched.size() == base.size()) {
        return typed;
    }
    // With source "/src", searched "/src/build/bin" and typed "/mnt/cd/build/bin", `relative` is
    // "/build/bin" and the result is "/mnt/cd". The typed path must be longer than `relative`, so
    // the result is not empty.
    std::string relative = "/" + searched.substr(base.size());
    if (typed.size() > relative.size() &&
        typed.compare(typed.size() - relative.size(), relative.size(), relative) == 0) {
        return typed.substr(0, typed.size() - relative.size());
    }
    return typed;
}

// Asks dialog 19; Retry answers Continue with `retry` set.
Outcome askAfterError(SetupRun& run, int code, const std::string& file, bool& retry)
{
    ErrorChoice choice = run.port.copyError(copyErrorText(code, lowSpace(run), file));
    // Ignore gives Continue with `retry` false. Callers test for End first, then `retry`: true
    // repeats the failed step, false passes over it.
    retry = choice == ErrorChoice::Retry;
    return choice == ErrorChoice::Exit ? Outcome::End : Outcome::Continue;
}

// One source of a copy line: find it (asking for its disk when it is
// missing), copy every file it matches, advance the bar for each.
Outcome copySource(SetupRun& run, CopyBuffer& buffer, const Source& source,
                   const std::string& destDir)
{
    // Resolved once on entry. A typed directory replaces `dir` for this source, while the changed
    // run.sourceDir takes effect for the sources after it.
    std::string location = resolveLocation(run, source);
    std::string dir = directoryOf(location);
    std::string pattern = fileNameOf(location);
    std::vector<Match> matches;
    for (;;) {
        int code = findMatches(dir, pattern, matches);
        if (code == 0) {
            break;
        }
        if (code == kDosFileNotFound || code == kDosPathNotFound) {
            // OK searches the typed directory at once. Cancel falls through to the error dialog,
            // where Retry searches the same directory and, if that fails likewise, prompts again.
            std::optional<std::string> typed = run.port.askDisk(diskLabel(run, source.disk), dir);
            if (typed) {
                run.sourceDir = sourceDirFromTyped(run.sourceDir, dir, *typed);
                dir = *typed;
                continue;
            }
        }
        bool retry = false;
        if (askAfterError(run, code, joinPath(dir, pattern), retry) == Outcome::End) {
            return Outcome::End;
        }
        if (!retry) {
            return Outcome::Continue;
        }
    }
    for (const Match& match : matches) {
        std::string from = joinPath(dir, match.sourceName);
        // Retry repeats this file alone; the matches already copied are not touched.
        for (;;) {
            int code = copyOneFile(run, buffer, from, joinPath(destDir, match.destName));
            if (code == 0) {
                break;
            }
            bool retry = false;
            if (askAfterError(run, code, from, retry) == Outcome::End) {
                return Outcome::End;
            }
            if (!retry) {
                break;
            }
        }
        // An ignored file advances the bar as well. The stop request is looked at after each file,
        // so a file being copied is finished first.
        run.port.advance(1);
        if (!run.port.pump()) {
            return Outcome::End;
        }
    }
    return Outcome::Continue;
}

// The sources of a copy line: its own field 1, or the entries of the section
// a "#name" field names (one level; the listed entries are not expanded).
std::vector<Source> lineSources(const InfText& inf, std::string_view line)
{
    std::vector<Source> sources;
    std::string field = entryField(line, 1);
    if (!field.empty() && field.front() == '#') {
        std::string section = field.substr(1);
        for (std::size_t e = firstEntry(inf, section); e != kNoEntry; e = nextEntry(inf, e)) {
            std::string_view entry = entryText(inf, e);
            Source s = parseLocation(entryField(entry, 1));
            s.label = entryField(entry, 2);
            sources.push_back(s);
        }
    } else {
        sources.push_back(parseLocation(field));
    }
    for (Source& s : sources) {
        // An entry without its own status text shows its bare file name.
        if (s.label.empty()) {
            s.label = fileNameOf(s.name);
        }
    }
    // Groups the files by disk, so that each disk is needed for one stretch of the line. The
    // stable sort keeps the listed order within a disk.
    std::stable_sort(sources.begin(), sources.end(), [](const Source& a, const Source& b) {
        return diskRank(a.disk) < diskRank(b.disk);
    });
    return sources;
}

// Replaces the first "%s" by hand instead of using printf, so a '%' in a file name is shown as it
// is.
std::string formatted(int id, const std::string& argument)
{
    std::string text = messageText(id);
    std::size_t at = text.find("%s");
    if (at != std::string::npos) {
        text.replace(at, 2, argument);
    }
    return text;
}

Outcome copyLine(SetupRun& run, CopyBuffer& buffer, std::string_view line)
{
    std::string destField = entryField(line, 2);
    // An empty field means the destination itself. The directory is settled before the first
    // source, so a disk prompt during this line does not move it.
    std::string destDir = destField.empty() ? run.destDir : resolveLocation(run, parseLocation(destField));
    for (;;) {
        // makeDirectories gives 0 or an errno value. Ignore passes over the whole line, as its
        // files would have nowhere to go.
        int err = makeDirectories(destDir);
        if (err == 0) {
            break;
        }
        bool retry = false;
        if (askAfterError(run, dosCodeFromErrno(err, false), destDir, retry) == Outcome::End) {
            return Outcome::End;
        }
        if (!retry) {
            return Outcome::Continue;
        }
    }
    for (const Source& source : lineSources(*run.inf, line)) {
        if (!fileNameOf(source.name).empty() && fileNameOf(source.name).front() == '*') {
            continue; // counted, never copied
        }
        run.port.setStatus(4002, formatted(kMsgCopying, source.label));
        if (!run.port.pump()) {
            return Outcome::End;
        }
        if (copySource(run, buffer, source, destDir) == Outcome::End) {
            return Outcome::End;
        }
    }
    return Outcome::Continue;
}

MenuItem groupItem(const SetupRun& run, std::string_view entry)
{
    MenuItem item;
    item.description = entryField(entry, 1);
    // Only the file name of the listed path counts: "bin\rasto" becomes "rasto" directly in the
    // destination directory.
    item.programPath = joinPath(run.destDir, fileNameOf(slashes(entryField(entry, 2))));
    std::string icon = fileNameOf(slashes(entryField(entry, 3)));
    if (!icon.empty()) {
        item.iconPath = joinPath(run.destDir, icon);
    }
    // Field 4, the icon index: a Linux icon file holds one image.
    item.workDir = run.destDir;
    std::string entryFile = fileNameOf(slashes(entryField(entry, 5)));
    if (!entryFile.empty()) {
        // Reads a file from the destination, so the copying must be done by now.
        readEntryLists(joinPath(run.destDir, entryFile), item.mimeTypes, item.categories);
    }
    return item;
}

} // namespace

const char* messageText(int id)
{
    for (const Message& m : kMessages) {
        if (m.id == id) {
            return m.text;
        }
    }
    // An unknown id gives an empty text, not null; copyErrorText depends on this to notice codes
    // without a message.
    return "";
}

int dosCodeFromErrno(int err, bool reading)
{
    // `reading` matters for EIO alone, which is a read fault only where the caller was reading. A
    // used-up quota counts as a full disk.
    switch (err) {
    case ENOENT:
        return 2;
    case ENOTDIR:
        return 3;
    case EMFILE:
    case ENFILE:
        return 4;
    case EACCES:
    case EPERM:
    case EROFS:
        return 5;
    case ENOMEM:
        return 8;
    case ENOSPC:
    case EDQUOT:
        return 29;
    case EIO:
        return reading ? 30 : kDosOtherError;
    default:
        return kDosOtherError;
    }
}

std::string copyErrorText(int code, bool lowSpaceLeft, const std::string& file)
{
    // Code 5 finds its own text. Code 30 has none and becomes "DOS Error #30". A code above 32
    // without a text takes that of 20032.
    std::string text = messageText(kMsgDosError + code);
    if (text.empty() && code <= 32) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, messageText(kMsgDosError), code);
        text = buffer;
    } else if (text.empty()) {
        text = messageText(20032);
    }
    text += "\n";
    if (code == kDosWriteFault && lowSpaceLeft) {
        text += messageText(kMsgLowSpace);
    }
    return text + file;
}

int percentDone(std::uint64_t position, std::uint64_t range)
{
    // An empty range counts as done, which also avoids a division by zero. A position past the
    // range stays at 100.
    if (range == 0 || position >= range) {
        return 100;
    }
    // Scaling first keeps the precision: 1 of 3 gives 33. The limit is the largest position whose
    // product with 100 still fits in 64 bits.
    if (position <= UINT64_MAX / 100) {
        return static_cast<int>(position * 100 / range);
    }
    return static_cast<int>(position / (range / 100 + 1)); // too large to scale first
}

FileOps systemFileOps()
{
    FileOps ops;
    // Callers read errno right after a failed call, so a replacement for these functions must set
    // it too. O_CLOEXEC keeps the descriptor out of programs started later.
    ops.openRead = [](const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); };
    ops.read = [](int fd, void* data, std::size_t size) { return ::read(fd, data, size); };
    ops.write = [](int fd, const void* data, std::size_t size) { return ::write(fd, data, size); };
    ops.freeBytes = freeBytesAt;
    return ops;
}

std::string findSetupFile(const std::string& commandLinePath, const std::string& programDir)
{
    // Returned without a check, so a wrong path is reported by the load and the default places are
    // not tried instead.
    if (!commandLinePath.empty()) {
        return commandLinePath;
    }
    for (const std::string& dir : {programDir, std::string(".")}) {
        std::string path = joinPath(dir, "appsetup.inf");
        struct stat st {};
        if (!dir.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            return path;
        }
    }
    return {};
}

namespace {

std::string currentDirectory()
{
    // getcwd with a null buffer allocates the result with malloc, so free must release it.
    std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
    return cwd ? std::string(cwd.get()) : std::string(".");
}

} // namespace

std::string absoluteDestination(const std::string& typed)
{
    std::string path = typed;
    // "~/rasto" becomes the value of HOME followed by "/rasto". A form like "~name" is not
    // expanded and is taken as a relative path.
    if (path == "~" || path.rfind("~/", 0) == 0) {
        const char* home = std::getenv("HOME");
        path = std::string(home != nullptr ? home : "") + path.substr(1);
    }
    // Empty tells runSetup to ask again.
    if (path.empty()) {
        return {};
    }
    if (path.front() != '/') {
        path = joinPath(currentDirectory(), path);
    }
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

// Counts list entries, not files on the disk: a "#name" line counts the entries of that section
// and any other line counts 1. A pattern that matches three files advances the bar by three, and
// percentDone holds it at 100.
std::uint64_t countCopyFiles(const InfText& inf)
{
    std::uint64_t count = 0;
    for (std::size_t e = firstEntry(inf, kCopySection); e != kNoEntry; e = nextEntry(inf, e)) {
        std::string field = entryField(entryText(inf, e), 1);
        count += !field.empty() && field.front() == '#' ? countEntries(inf, field.substr(1)) : 1;
    }
    return count;
}

Outcome copyAllFiles(SetupRun& run)
{
    run.port.setStatus(4001, kTextCopyingFiles);
    run.port.setRange(countCopyFiles(*run.inf));
    // Lives across all lines, so the memory is taken at the first file and used again for the
    // rest.
    CopyBuffer buffer;
    for (std::size_t e = firstEntry(*run.inf, kCopySection); e != kNoEntry; e = nextEntry(*run.inf, e)) {
        if (copyLine(run, buffer, entryText(*run.inf, e)) == Outcome::End) {
            return Outcome::End;
        }
    }
    return Outcome::Continue;
}

// Each entry of the groups section names, in field 1, a section holding that group's items. The
// old group is deleted before the new one is written: if it had five items and now has three,
// entries 4 and 5 would otherwise remain.
Outcome buildGroups(SetupRun& run)
{
    const InfText& inf = *run.inf;
    run.port.setStatus(4001, messageText(kMsgBuildingGroups));
    run.port.setStatus(4002, "");
    run.port.setRange(countEntries(inf, kGroupSection));
    for (std::size_t g = firstEntry(inf, kGroupSection); g != kNoEntry; g = nextEntry(inf, g)) {
        std::string group = entryField(entryText(inf, g), 1);
        run.port.setStatus(4002, group);
        std::vector<MenuItem> items;
        for (std::size_t e = firstEntry(inf, group); e != kNoEntry; e = nextEntry(inf, e)) {
            items.push_back(groupItem(run, entryText(inf, e)));
            run.port.setStatus(4003, items.back().description);
        }
        // A group that cannot be written stays unbuilt; the installation
        // still completes.
        if (!group.empty() && deleteGroup(run.menuDirs, group)) {
            (void)writeGroup(run.menuDirs, group, items);
        }
        run.port.advance(1);
        // A stop leaves the groups written so far in place and passes over the refresh below,
        // which runs once after the last group.
        if (!run.port.pump()) {
            return Outcome::End;
        }
    }
    refreshDesktopDatabase(run.menuDirs);
    return Outcome::Continue;
}

void runSetup(SetupRun& run)
{
    const InfText& inf = *run.inf;
    std::string typedText = resolveReference(inf, "data.defdir").value_or("");
    std::uint64_t needed = readNumber(resolveReference(inf, "needed.space.minspace").value_or(""));
    // Leaves the loop only with a usable destination or a confirmed exit. Answering No to the exit
    // question shows the dialog again with the last text typed.
    for (;;) {
        std::optional<std::string> typed = run.port.askDestination(typedText);
        if (!typed) {
            if (run.port.confirmExit()) {
                return;
            }
            continue;
        }
        typedText = *typed;
        run.destDir = absoluteDestination(*typed);
        if (run.destDir.empty()) {
            continue;
        }
        std::optional<std::uint64_t> free = run.files.freeBytes(run.destDir);
        // When the free space cannot be found out, the installation goes ahead.
        if (free && *free < needed) {
            run.port.message(kMsgNoSpace, messageText(kMsgInstallError), MessageKind::Warning);
            continue;
        }
        break;
    }
    run.port.openProgress();
    // The || keeps the groups from being built once the copying has been ended.
    bool ended = copyAllFiles(run) == Outcome::End || buildGroups(run) == Outcome::End;
    // Closed on both paths, and before the final message, so that message no longer has the
    // progress window behind it.
    run.port.closeProgress();
    if (!ended) {
        run.port.message(kMsgComplete, kCaptionInstallation, MessageKind::Information);
    }
}

bool loadSetupFile(const std::string& commandLinePath, const std::string& programDir,
                   InfText& inf, const SetupPort& port)
{
    std::string path = findSetupFile(commandLinePath, programDir);
    // A path that was not found and a file that loadInf calls missing get the same message; every
    // other failed load is reported as lack of memory.
    InfLoad load = path.empty() ? InfLoad::Missing : loadInf(path, inf);
    if (load != InfLoad::Loaded) {
        port.message(load == InfLoad::Missing ? kMsgNoInf : kMsgNoMemory, kCaptionInstallation,
                     MessageKind::Warning);
        return false;
    }
    return true;
}

SetupRun makeSetupRun(const InfText& inf, const MenuDirs& menuDirs, const FileOps& files,
                      const SetupPort& port)
{
    SetupRun run;
    // Only the address is kept, so `inf` must outlive the run.
    run.inf = &inf;
    // Relative disk paths start in the directory the program was started from, until a disk prompt
    // moves it. destDir is left for runSetup to fill.
    run.sourceDir = currentDirectory();
    run.menuDirs = menuDirs;
    run.files = files;
    run.port = port;
    return run;
}

} // namespace install
