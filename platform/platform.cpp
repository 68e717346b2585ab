// The platform kernel: global memory handles, temporary file names, the
// settings directory, profile (INI) strings and debug output.
//
// Memory blocks live in one process-wide table indexed by handle (1..65535).
// Each entry records the block's address, size, allocation flags, lock count
// and the tick of its last lock, which orders discarding under a budget.
// One mutex guards the table; another serialises profile file rewrites.
#include "platform/platform.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// Global memory

constexpr uint32_t kMaxHandles = 65535;
constexpr unsigned char kPoisonByte = 0xDD;
constexpr uint16_t kKnownFlags = kPlatMemMoveable | kPlatMemZeroInit | kPlatMemDiscardable;

struct Block {
    unsigned char* data = nullptr;
    uint32_t size = 0;      // bytes the caller may use
    uint32_t capacity = 0;  // bytes allocated at data (at least 1 while live)
    uint32_t lockCount = 0;
    uint16_t flags = 0;
    bool inUse = false;
    bool discarded = false;
    uint64_t lastLockTick = 0;
};

struct MemoryTable {
    std::mutex mutex;
    std::vector<Block> blocks;            // index = handle; entry 0 never used
    std::vector<PlatHandle> freeHandles;  // capacity kept >= blocks.size()
    uint64_t bytesInUse = 0;
    uint64_t budget = 0;
    uint64_t tick = 0;
    uint32_t liveHandles = 0;
    int movingMode = -1;  // -1: not yet read from the environment
};

// Never destroyed, so libraries may still free blocks while the process exits.
MemoryTable* memoryTable() {
    static MemoryTable* table = new (std::nothrow) MemoryTable;
    return table;
}

Block* findBlock(MemoryTable& t, PlatHandle handle) {
    if (handle == 0 || handle >= t.blocks.size() || !t.blocks[handle].inUse)
        return nullptr;
    return &t.blocks[handle];
}

bool movingModeOn(MemoryTable& t) {
    if (t.movingMode < 0) {
        const char* env = std::getenv("RASTO_MOVE_BLOCKS");
        t.movingMode = (env != nullptr && std::strcmp(env, "1") == 0) ? 1 : 0;
    }
    return t.movingMode == 1;
}

// A free handle, or 0 when all 65535 are taken or the table cannot grow.
PlatHandle takeHandle(MemoryTable& t) {
    if (!t.freeHandles.empty()) {
        PlatHandle handle = t.freeHandles.back();
        t.freeHandles.pop_back();
        return handle;
    }
    if (t.blocks.size() > kMaxHandles)  // entries 0..65535 all exist
        return 0;
    try {
        if (t.blocks.empty())
            t.blocks.emplace_back();  // entry 0 stays unused
        // Freeing must never allocate, so the free list gets room for every
        // handle before the handle exists. Grown geometrically.
        size_t needed = t.blocks.size() + 1;
        if (t.freeHandles.capacity() < needed)
            t.freeHandles.reserve(std::max(needed, 2 * t.freeHandles.capacity()));
        t.blocks.emplace_back();
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return static_cast<PlatHandle>(t.blocks.size() - 1);
}

void releaseHandle(MemoryTable& t, PlatHandle handle) {
    t.blocks[handle] = Block{};
    t.freeHandles.push_back(handle);  // cannot throw: capacity reserved
}

void dropMemory(MemoryTable& t, Block& b) {
    std::free(b.data);
    b.data = nullptr;
    t.bytesInUse -= b.size;
    b.size = 0;
    b.capacity = 0;
}

bool isDiscardable(const Block& b) {
    return b.inUse && !b.discarded && b.lockCount == 0 && (b.flags & kPlatMemDiscardable) != 0;
}

// Discards unlocked discardable blocks, least recently locked first, until
// `extra` more bytes fit in the budget. `keep` is never discarded. When even
// dropping all of them would not make room, nothing is dropped.
bool makeRoom(MemoryTable& t, uint64_t extra, PlatHandle keep) {
    if (t.budget == 0 || t.bytesInUse + extra <= t.budget)
        return true;
    uint64_t reclaimable = 0;
    for (size_t h = 1; h < t.blocks.size(); ++h)
        if (h != keep && isDiscardable(t.blocks[h]))
            reclaimable += t.blocks[h].size;
    if (t.bytesInUse - reclaimable + extra > t.budget)
        return false;
    while (t.bytesInUse + extra > t.budget) {
        Block* oldest = nullptr;
        for (size_t h = 1; h < t.blocks.size(); ++h) {
            Block& b = t.blocks[h];
            if (h != keep && isDiscardable(b) && b.size > 0 &&
                (oldest == nullptr || b.lastLockTick < oldest->lastLockTick))
                oldest = &b;
        }
        if (oldest == nullptr)
            return false;
        dropMemory(t, *oldest);
        oldest->discarded = true;
    }
    return true;
}

unsigned char* allocateBytes(uint32_t size, bool zero) {
    size_t bytes = size == 0 ? 1 : size;
    void* p = zero ? std::calloc(bytes, 1) : std::malloc(bytes);
    return static_cast<unsigned char*>(p);
}

// Moving mode: copy the block to a fresh address and poison the old one, so
// any pointer kept across an unlock reads garbage. Stays put if out of memory.
void moveBlock(Block& b) {
    auto* fresh = static_cast<unsigned char*>(std::malloc(b.capacity));
    if (fresh == nullptr)
        return;
    std::memcpy(fresh, b.data, b.capacity);
    std::memset(b.data, kPoisonByte, b.capacity);
    std::free(b.data);
    b.data = fresh;
}

// Brings a discarded block back with `size` bytes.
PlatHandle reviveBlock(MemoryTable& t, PlatHandle handle, Block& b, uint32_t size, bool zero) {
    if (!makeRoom(t, size, handle))
        return 0;
    unsigned char* data = allocateBytes(size, zero);
    if (data == nullptr)
        return 0;
    b.data = data;
    b.size = size;
    b.capacity = size == 0 ? 1 : size;
    b.discarded = false;
    t.bytesInUse += size;
    return handle;
}

// Resizes a live block. A locked block keeps its address unless the caller
// allows a move with kPlatMemMoveable, since the lock holder still uses it.
PlatHandle resizeBlock(MemoryTable& t, PlatHandle handle, Block& b, uint32_t size, uint16_t flags) {
    bool mayMove = b.lockCount == 0 || (flags & kPlatMemMoveable) != 0;
    if (!mayMove && size > b.capacity)
        return 0;
    if (size > b.size && !makeRoom(t, size - b.size, handle))
        return 0;
    if (mayMove) {
        size_t bytes = size == 0 ? 1 : size;
        void* p = std::realloc(b.data, bytes);
        if (p == nullptr)
            return 0;
        b.data = static_cast<unsigned char*>(p);
        b.capacity = static_cast<uint32_t>(bytes);
    }
    bool zero = ((flags | b.flags) & kPlatMemZeroInit) != 0;
    if (zero && size > b.size)
        std::memset(b.data + b.size, 0, size - b.size);
    t.bytesInUse = t.bytesInUse - b.size + size;
    b.size = size;
    return handle;
}

// ---------------------------------------------------------------------------
// Paths and files

bool copyOut(const std::string& text, char* out, size_t outSize) {
    if (out == nullptr || outSize == 0)
        return false;
    if (text.size() >= outSize) {
        out[0] = '\0';
        return false;
    }
    std::memcpy(out, text.c_str(), text.size() + 1);
    return true;
}

bool isDirectory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// mkdir -p with mode 0700 for every directory it creates.
bool makeDirectories(const std::string& path) {
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos != path.size() && path[pos] != '/')
            continue;
        std::string prefix = path.substr(0, pos);
        if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return isDirectory(path);
}

std::string homeDirectory() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/')
        return home;
    struct passwd pw;
    struct passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &pw, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/')
        return found->pw_dir;
    return std::string();
}

// The settings directory (created), or "" when it cannot be made.
std::string configDirectory() {
    std::string dir;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/') {  // relative values are invalid: ignore
        dir = std::string(xdg) + "/rasto";
    } else {
        std::string home = homeDirectory();
        if (home.empty())
            return std::string();
        dir = home + "/.config/rasto";
    }
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    return makeDirectories(dir) ? dir : std::string();
}

std::string tempDirectory() {
    const char* env = std::getenv("TMPDIR");
    std::string dir = (env != nullptr && env[0] != '\0' && isDirectory(env)) ? env : "/tmp";
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    return dir;
}

bool writeAll(int fd, const char* data, size_t length) {
    while (length > 0) {
        ssize_t n = write(fd, data, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Profile files

// Settings files are small; anything larger is treated as unreadable so that
// it is never loaded whole nor rewritten.
constexpr off_t kMaxProfileFileSize = 16 * 1024 * 1024;

std::mutex profileMutex;

enum class ReadResult { Ok, Missing, Failed };

ReadResult readWholeFile(const std::string& path, std::string& text) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? ReadResult::Missing : ReadResult::Failed;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxProfileFileSize) {
        close(fd);
        return ReadResult::Failed;
    }
    text.clear();
    char buffer[8192];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || text.size() + static_cast<size_t>(n) > static_cast<size_t>(kMaxProfileFileSize)) {
            close(fd);
            return ReadResult::Failed;
        }
        if (n == 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return ReadResult::Ok;
}

// Resolves the caller's name: a bare name inside the settings directory, or
// an absolute path. Anything else is refused ("").
std::string profilePath(const char* file) {
    if (file == nullptr || file[0] == '\0')
        return std::string();
    if (file[0] == '/')
        return file;
    if (std::strchr(file, '/') != nullptr || std::strcmp(file, ".") == 0 || std::strcmp(file, "..") == 0)
        return std::string();
    std::string dir = configDirectory();
    return dir.empty() ? std::string() : dir + "/" + file;
}

char lowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool sameName(const std::string& a, const char* b) {
    size_t n = std::strlen(b);
    if (a.size() != n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i]))
            return false;
    return true;
}

std::string trimmed(const std::string& s) {
    size_t begin = s.find_first_not_of(" \t\r");
    if (begin == std::string::npos)
        return std::string();
    size_t end = s.find_last_not_of(" \t\r");
    return s.substr(begin, end - begin + 1);
}

// One line of an INI file as read, with what it means.
struct ProfileLine {
    enum Kind { Other, Section, Entry } kind = Other;
    std::string raw;   // the text as it stands in the file, without '\n'
    std::string name;  // section name or key, trimmed
    std::string value; // entry value, trimmed
};

ProfileLine parseLine(const std::string& raw) {
    ProfileLine line;
    line.raw = raw;
    std::string text = trimmed(raw);
    if (text.empty() || text[0] == ';' || text[0] == '#')
        return line;
    if (text[0] == '[') {
        size_t close = text.find(']');
        if (close != std::string::npos) {
            line.kind = ProfileLine::Section;
            line.name = trimmed(text.substr(1, close - 1));
        }
        return line;
    }
    size_t eq = text.find('=');
    if (eq != std::string::npos && eq > 0) {
        line.kind = ProfileLine::Entry;
        line.name = trimmed(text.substr(0, eq));
        line.value = trimmed(text.substr(eq + 1));
    }
    return line;
}

std::vector<ProfileLine> parseProfile(const std::string& text) {
    std::vector<ProfileLine> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(parseLine(text.substr(start, end - start)));
        start = end + 1;
    }
    return lines;
}

// Index of the first section header named `section`, or lines.size().
size_t findSection(const std::vector<ProfileLine>& lines, const char* section) {
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].kind == ProfileLine::Section && sameName(lines[i].name, section))
            return i;
    return lines.size();
}

// One past the last line of the section whose header is at `header`.
size_t sectionEnd(const std::vector<ProfileLine>& lines, size_t header) {
    size_t i = header + 1;
    while (i < lines.size() && lines[i].kind != ProfileLine::Section)
        ++i;
    return i;
}

size_t findEntry(const std::vector<ProfileLine>& lines, size_t header, const char* key) {
    size_t end = sectionEnd(lines, header);
    for (size_t i = header + 1; i < end; ++i)
        if (lines[i].kind == ProfileLine::Entry && sameName(lines[i].name, key))
            return i;
    return lines.size();
}

// Copies names as "a\0b\0\0" within outSize. When they do not all fit, the
// last one is cut and still followed by two NULs, and the result is
// outSize - 2 (the old kernel's rule).
size_t copyNameList(const std::vector<std::string>& names, char* out, size_t outSize) {
    std::string list;
    for (const std::string& name : names) {
        list += name;
        list += '\0';
    }
    if (list.size() < outSize) {
        std::memcpy(out, list.data(), list.size());
        out[list.size()] = '\0';
        if (list.empty() && outSize > 1)
            out[1] = '\0';
        return list.size();
    }
    if (outSize < 2) {
        out[0] = '\0';
        return 0;
    }
    std::memcpy(out, list.data(), outSize - 2);
    out[outSize - 2] = '\0';
    out[outSize - 1] = '\0';
    return outSize - 2;
}

std::vector<std::string> sectionNames(const std::vector<ProfileLine>& lines) {
    std::vector<std::string> names;
    for (const ProfileLine& line : lines) {
        if (line.kind != ProfileLine::Section)
            continue;
        bool seen = false;
        for (const std::string& name : names)
            seen = seen || sameName(name, line.name.c_str());
        if (!seen)
            names.push_back(line.name);
    }
    return names;
}

std::vector<std::string> keyNames(const std::vector<ProfileLine>& lines, const char* section) {
    std::vector<std::string> names;
    size_t header = findSection(lines, section);
    if (header == lines.size())
        return names;
    size_t end = sectionEnd(lines, header);
    for (size_t i = header + 1; i < end; ++i)
        if (lines[i].kind == ProfileLine::Entry)
            names.push_back(lines[i].name);
    return names;
}

// Looks up a value; false when the file, section or key is missing.
bool lookUpValue(const std::string& path, const char* section, const char* key, std::string& value) {
    std::string text;
    if (readWholeFile(path, text) != ReadResult::Ok)
        return false;
    std::vector<ProfileLine> lines = parseProfile(text);
    size_t header = findSection(lines, section);
    if (header == lines.size())
        return false;
    size_t entry = findEntry(lines, header, key);
    if (entry == lines.size())
        return false;
    value = lines[entry].value;
    return true;
}

bool hasAny(const char* text, const char* chars) {
    return text != nullptr && std::strpbrk(text, chars) != nullptr;
}

// Names that would not read back as written are refused.
bool validWriteArguments(const char* section, const char* key, const char* value) {
    if (section == nullptr || trimmed(section).empty() || hasAny(section, "]\r\n"))
        return false;
    if (key != nullptr) {
        std::string k = trimmed(key);
        if (k.empty() || k[0] == '[' || k[0] == ';' || k[0] == '#' || hasAny(key, "=\r\n"))
            return false;
    }
    return !hasAny(value, "\r\n");
}

// Applies one write to the lines; false when nothing changed.
bool applyWrite(std::vector<ProfileLine>& lines, const char* section, const char* key, const char* value) {
    size_t header = findSection(lines, section);
    if (key == nullptr) {  // delete every section of that name
        bool changed = false;
        while (header != lines.size()) {
            lines.erase(lines.begin() + static_cast<long>(header),
                        lines.begin() + static_cast<long>(sectionEnd(lines, header)));
            changed = true;
            header = findSection(lines, section);
        }
        return changed;
    }
    if (header == lines.size()) {
        if (value == nullptr)
            return false;
        if (!lines.empty() && !trimmed(lines.back().raw).empty())
            lines.push_back(parseLine(""));
        lines.push_back(parseLine("[" + trimmed(section) + "]"));
        lines.push_back(parseLine(trimmed(key) + "=" + value));
        return true;
    }
    size_t entry = findEntry(lines, header, key);
    if (value == nullptr) {  // delete the key (every copy within the section)
        bool changed = false;
        for (; entry != lines.size(); entry = findEntry(lines, header, key)) {
            lines.erase(lines.begin() + static_cast<long>(entry));
            changed = true;
        }
        return changed;
    }
    ProfileLine fresh = parseLine(trimmed(key) + "=" + value);
    if (entry != lines.size()) {
        lines[entry] = fresh;
        return true;
    }
    // New key: after the section's last non-blank line, before blank separators.
    size_t insertAt = sectionEnd(lines, header);
    while (insertAt > header + 1 && trimmed(lines[insertAt - 1].raw).empty())
        --insertAt;
    lines.insert(lines.begin() + static_cast<long>(insertAt), fresh);
    return true;
}

std::string directoryOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Writes the lines to a temporary file beside `path`, flushes it to disk and
// renames it over `path`. The old file stays untouched on every failure.
bool replaceFile(const std::string& path, const std::vector<ProfileLine>& lines) {
    std::string text;
    for (const ProfileLine& line : lines)
        text += line.raw + "\n";
    std::string tempPath = path + ".XXXXXX";
    std::vector<char> name(tempPath.begin(), tempPath.end());
    name.push_back('\0');
    int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    if (stat(path.c_str(), &st) == 0)
        (void)fchmod(fd, st.st_mode & 07777);  // keep the settings file's mode
    bool ok = writeAll(fd, text.data(), text.size()) && fsync(fd) == 0;
    ok = (close(fd) == 0) && ok;
    if (ok)
        ok = rename(name.data(), path.c_str()) == 0;
    if (!ok) {
        unlink(name.data());
        return false;
    }
    int dirFd = open(directoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        (void)fsync(dirFd);  // makes the rename itself durable
        close(dirFd);
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Exported entry points

extern "C" {

PlatHandle PlatGlobalAlloc(uint16_t flags, uint32_t size) {
    MemoryTable* t = memoryTable();
    if (t == nullptr || size > kPlatMaxBlockSize)
        return 0;
    std::lock_guard<std::mutex> guard(t->mutex);
    if (!makeRoom(*t, size, 0))
        return 0;
    PlatHandle handle = takeHandle(*t);
    if (handle == 0)
        return 0;
    unsigned char* data = allocateBytes(size, (flags & kPlatMemZeroInit) != 0);
    if (data == nullptr) {
        releaseHandle(*t, handle);
        return 0;
    }
    Block& b = t->blocks[handle];
    b.data = data;
    b.size = size;
    b.capacity = size == 0 ? 1 : size;
    b.flags = static_cast<uint16_t>(flags & kKnownFlags);
    b.inUse = true;
    b.lastLockTick = ++t->tick;
    t->bytesInUse += size;
    ++t->liveHandles;
    return handle;
}

PlatHandle PlatGlobalReAlloc(PlatHandle handle, uint32_t size, uint16_t flags) {
    MemoryTable* t = memoryTable();
    if (t == nullptr || size > kPlatMaxBlockSize)
        return 0;
    std::lock_guard<std::mutex> guard(t->mutex);
    Block* b = findBlock(*t, handle);
    if (b == nullptr)
        return 0;
    if (b->discarded) {
        bool zero = ((flags | b->flags) & kPlatMemZeroInit) != 0;
        return reviveBlock(*t, handle, *b, size, zero);
    }
    return resizeBlock(*t, handle, *b, size, flags);
}

void* PlatGlobalLock(PlatHandle handle) {
    MemoryTable* t = memoryTable();
    if (t == nullptr)
        return nullptr;
    std::lock_guard<std::mutex> guard(t->mutex);
    Block* b = findBlock(*t, handle);
    if (b == nullptr || b->discarded || b->lockCount >= INT_MAX)
        return nullptr;
    if (b->lockCount == 0 && (b->flags & kPlatMemMoveable) != 0 && movingModeOn(*t))
        moveBlock(*b);
    ++b->lockCount;
    b->lastLockTick = ++t->tick;
    return b->data;
}

int PlatGlobalUnlock(PlatHandle handle) {
    MemoryTable* t = memoryTable();
    if (t == nullptr)
        return -1;
    std::lock_guard<std::mutex> guard(t->mutex);
    Block* b = findBlock(*t, handle);
    if (b == nullptr || b->lockCount == 0)
        return -1;
    --b->lockCount;
    return static_cast<int>(b->lockCount);
}

PlatHandle PlatGlobalFree(PlatHandle handle) {
    MemoryTable* t = memoryTable();
    if (t == nullptr)
        return handle;
    std::lock_guard<std::mutex> guard(t->mutex);
    Block* b = findBlock(*t, handle);
    if (b == nullptr)
        return handle;
    dropMemory(*t, *b);
    releaseHandle(*t, handle);
    --t->liveHandles;
    return 0;
}

uint32_t PlatGlobalSize(PlatHandle handle) {
    MemoryTable* t = memoryTable();
    if (t == nullptr)
        return 0;
    std::lock_guard<std::mutex> guard(t->mutex);
    Block* b = findBlock(*t, handle);
    return (b == nullptr || b->discarded) ? 0 : b->size;
}

int PlatGlobalLockCount(PlatHandle handle) {
    MemoryTable* t = memoryTable();
    if (t == nullptr)
        return -1;
    std::lock_guard<std::mutex> guard(t->mutex);
    Block* b = findBlock(*t, handle);
    return b == nullptr ? -1 : static_cast<int>(b->lockCount);
}

uint16_t PlatGlobalFlags(PlatHandle handle) {
    MemoryTable* t = memoryTable();
    if (t == nullptr)
        return 0xFFFF;
    std::lock_guard<std::mutex> guard(t->mutex);
    Block* b = findBlock(*t, handle);
    if (b == nullptr)
        return 0xFFFF;
    return static_cast<uint16_t>(b->flags | (b->discarded ? kPlatMemDiscarded : 0));
}

int PlatGlobalDiscard(PlatHandle handle) {
    MemoryTable* t = memoryTable();
    if (t == nullptr)
        return 0;
    std::lock_guard<std::mutex> guard(t->mutex);
    Block* b = findBlock(*t, handle);
    if (b == nullptr || !isDiscardable(*b))
        return 0;
    dropMemory(*t, *b);
    b->discarded = true;
    return 1;
}

void PlatSetMemoryBudget(uint64_t bytes) {
    MemoryTable* t = memoryTable();
    if (t == nullptr)
        return;
    std::lock_guard<std::mutex> guard(t->mutex);
    t->budget = bytes;
}

uint64_t PlatMemoryInUse(void) {
    MemoryTable* t = memoryTable();
    if (t == nullptr)
        return 0;
    std::lock_guard<std::mutex> guard(t->mutex);
    return t->bytesInUse;
}

uint32_t PlatHandleCount(void) {
    MemoryTable* t = memoryTable();
    if (t == nullptr)
        return 0;
    std::lock_guard<std::mutex> guard(t->mutex);
    return t->liveHandles;
}

void PlatSetMovingMode(int on) {
    MemoryTable* t = memoryTable();
    if (t == nullptr)
        return;
    std::lock_guard<std::mutex> guard(t->mutex);
    t->movingMode = on ? 1 : 0;
}

int PlatTempFileName(const char* prefix, char* out, size_t outSize) {
    if (out == nullptr || outSize == 0)
        return -1;
    out[0] = '\0';
    if (prefix == nullptr)
        prefix = "";
    if (std::strchr(prefix, '/') != nullptr)
        return -1;  // the name must stay inside the temporary directory
    try {
        std::string dir = tempDirectory();
        std::string pattern = dir + (dir == "/" ? "" : "/") + prefix + "XXXXXX.TMP";
        if (pattern.size() >= outSize)
            return -1;  // checked first, so no file is left behind
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        int fd = mkostemps(name.data(), 4, O_CLOEXEC);
        if (fd < 0)
            return -1;
        close(fd);
        std::memcpy(out, name.data(), name.size());
        return 0;
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

int PlatConfigDir(char* out, size_t outSize) {
    if (out != nullptr && outSize > 0)
        out[0] = '\0';
    try {
        std::string dir = configDirectory();
        return (!dir.empty() && copyOut(dir, out, outSize)) ? 0 : -1;
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

size_t PlatGetProfileString(const char* file, const char* section, const char* key,
                            const char* defaultValue, char* out, size_t outSize) {
    if (out == nullptr || outSize == 0)
        return 0;
    out[0] = '\0';
    try {
        std::lock_guard<std::mutex> guard(profileMutex);
        std::string path = profilePath(file);
        if (section == nullptr || key == nullptr) {
            std::string text;
            std::vector<ProfileLine> lines;
            if (!path.empty() && readWholeFile(path, text) == ReadResult::Ok)
                lines = parseProfile(text);
            return copyNameList(section == nullptr ? sectionNames(lines) : keyNames(lines, section),
                                out, outSize);
        }
        std::string value;
        if (path.empty() || !lookUpValue(path, section, key, value))
            value = defaultValue != nullptr ? defaultValue : "";
        size_t length = value.size() < outSize ? value.size() : outSize - 1;
        std::memcpy(out, value.data(), length);
        out[length] = '\0';
        return length;
    } catch (const std::bad_alloc&) {
        out[0] = '\0';
        if (outSize > 1 && (section == nullptr || key == nullptr))
            out[1] = '\0';
        return 0;
    }
}

int PlatGetProfileInt(const char* file, const char* section, const char* key, int defaultValue) {
    if (section == nullptr || key == nullptr)
        return defaultValue;
    std::string value;
    try {
        std::lock_guard<std::mutex> guard(profileMutex);
        std::string path = profilePath(file);
        if (path.empty() || !lookUpValue(path, section, key, value))
            return defaultValue;
    } catch (const std::bad_alloc&) {
        return defaultValue;
    }
    // Leading decimal digits with an optional sign; none gives 0, as before.
    size_t i = 0;
    bool negative = false;
    if (i < value.size() && (value[i] == '-' || value[i] == '+'))
        negative = value[i++] == '-';
    long long number = 0;
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
        number = number * 10 + (value[i] - '0');
        if (number > static_cast<long long>(INT_MAX) + 1)
            number = static_cast<long long>(INT_MAX) + 1;  // clamp, never overflow
    }
    if (negative)
        return static_cast<int>(-number);
    return number > INT_MAX ? INT_MAX : static_cast<int>(number);
}

int PlatWriteProfileString(const char* file, const char* section, const char* key, const char* value) {
    if (!validWriteArguments(section, key, value))
        return 0;
    try {
        std::lock_guard<std::mutex> guard(profileMutex);
        std::string path = profilePath(file);
        if (path.empty())
            return 0;
        std::string text;
        ReadResult read = readWholeFile(path, text);
        if (read == ReadResult::Failed)
            return 0;  // never replace a file we could not read
        std::vector<ProfileLine> lines = parseProfile(text);
        if (!applyWrite(lines, section, key, value))
            return 1;  // nothing to delete: already as asked
        return replaceFile(path, lines) ? 1 : 0;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

void PlatDebugOutput(const char* text) {
    if (text != nullptr)
        (void)writeAll(STDERR_FILENO, text, std::strlen(text));
}

}  // extern "C"
