// The object resource file: lists kept between runs as flat object images,
// listed in a directory that is itself stored as an image.
//
// File layout (little-endian):
//   0  2 bytes  magic "PH"
//   2  16 bits  version 3
//   4  32 bits  directory offset (end of the data area; 10 in a new file)
//   8  16 bits  directory size (0 = none written yet)
//   10 ...      images, appended at the directory offset; replaced images
//               stay behind as dead space, the file never shrinks
//   directory offset: the directory image
// List image: 0 image size (all bytes, nested images and end mark), 2 id,
// 4 class, 6 modified, 8 count, then count element records, then six zero
// bytes. Element record: the element's size, name and kind, then 4 value
// bytes (immediates, kinds 2 and 8), a nested list image (owned list) or the
// owned object's 6-byte header and data. Directory: a list with id 0xA5A5,
// class 0x8010, one owned DIRENTRY object (class 12, size 8: image size,
// resource id, 32-bit file offset) per resource id.
//
// The file is outside input: every count, size and offset is checked
// against the bytes actually there, and heap pointers stored in the file
// (they named blocks of the run that wrote it) are read back as null; an
// object carrying a forwarding or compaction mark is refused.
//
// A file is never changed where it lies. The first write of a session goes
// into a working copy beside it ("<path>.XXXXXX"); closing a file opened for
// update writes the directory and header into the copy and renames it over
// the file. Any other end discards the copy, so the file keeps its previous
// contents until a close succeeds.
//
// The copy is synced before that rename, unless the mode text is exactly
// "ut", a scratch store (a temporary file of the session, removed when it
// ends): a crash loses such a file with the session, so a sync would only
// wait for the journal, and with it for whatever data the system is
// writing out at the time.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/limits.h"
#include "objmgr/internal.h"

namespace objmgr {
namespace detail {
namespace {

constexpr uint8_t kNewFileHeader[10] = {0x50, 0x48, 0x03, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00};
constexpr uint16_t kDirectoryId = 0xA5A5;
constexpr uint16_t kNoCatalogue = 3;
constexpr uint16_t kDefaultSlots = 20;

struct Slot {
    bool inUse = false;
    int readFd = -1; // the file as found
    int workFd = -1; // working copy, made by the first write
    std::string workPath;
    bool emptyOriginal = false;
    mode_t fileMode = 0644;
    uint64_t size = 0; // bytes of the file as this session sees it
    ObjPtr directory = 0;
    bool directoryRegistered = false;
    bool directoryLoaded = false;
    ObjPtr classTable = 0;
    bool classRegistered = false;
    ObjPtr nameTable = 0;
    bool namesRegistered = false;
    uint16_t mode = 0; // 2 = update
    bool scratch = false; // never synced
    uint8_t header[10] = {};
    std::string path;
    std::string target; // the file the path names (through a symbolic link)
};

struct ResourceState {
    std::vector<std::unique_ptr<Slot>> slots;
    uint16_t pendingOperation = kNoCatalogue;
    uint16_t currentId = 0;
};

ResourceState& res()
{
    static ResourceState state;
    return state;
}

Slot* slotAt(uint16_t file)
{
    ensureStarted();
    return file < res().slots.size() ? res().slots[file].get() : nullptr;
}

// ---- file primitives -------------------------------------------------------

bool readAllAt(int fd, void* buffer, size_t n, uint64_t offset)
{
    auto* p = static_cast<uint8_t*>(buffer);
    while (n > 0) {
        ssize_t got = pread(fd, p, n, off_t(offset));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        p += got;
        n -= size_t(got);
        offset += uint64_t(got);
    }
    return true;
}

bool writeAllAt(int fd, const void* data, size_t n, uint64_t offset)
{
    auto* p = static_cast<const uint8_t*>(data);
    while (n > 0) {
        ssize_t put = pwrite(fd, p, n, off_t(offset));
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            return false;
        }
        p += put;
        n -= size_t(put);
        offset += uint64_t(put);
    }
    return true;
}

void closeFd(int& fd)
{
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

mode_t newFileMode()
{
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// Creates a missing file holding only the new-file header, atomically: the
// header goes into a temporary file that is linked into place, so the path
// never names a half-written file and an existing file is never replaced.
bool createNewFile(const std::string& path, bool sync)
{
    std::string temp = path + ".XXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    bool ok = writeAllAt(fd, kNewFileHeader, sizeof kNewFileHeader, 0) && fchmod(fd, newFileMode()) == 0 &&
              (!sync || fsync(fd) == 0);
    ::close(fd);
    if (ok && link(temp.c_str(), path.c_str()) != 0 && errno != EEXIST) {
        ok = false;
    }
    unlink(temp.c_str());
    return ok;
}

// Makes the working copy on the first write of a session.
bool ensureWritable(Slot& s)
{
    if (s.workFd >= 0) {
        return true;
    }
    std::string temp = s.target + ".XXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    bool ok = fchmod(fd, s.fileMode) == 0;
    std::vector<uint8_t> buffer(65536);
    for (uint64_t at = 0; ok && !s.emptyOriginal && at < s.size;) {
        size_t n = size_t(std::min<uint64_t>(buffer.size(), s.size - at));
        ok = readAllAt(s.readFd, buffer.data(), n, at) && writeAllAt(fd, buffer.data(), n, at);
        at += n;
    }
    if (ok && s.emptyOriginal) {
        ok = writeAllAt(fd, kNewFileHeader, sizeof kNewFileHeader, 0);
    }
    if (!ok) {
        ::close(fd);
        unlink(temp.c_str());
        return false;
    }
    s.workFd = fd;
    s.workPath = temp;
    return true;
}

bool readAt(Slot& s, void* buffer, size_t n, uint64_t offset)
{
    if (offset > s.size || n > s.size - offset) {
        return false;
    }
    if (s.emptyOriginal && s.workFd < 0) {
        return false; // only the header, which is kept in memory
    }
    return readAllAt(s.workFd >= 0 ? s.workFd : s.readFd, buffer, n, offset);
}

bool writeAt(Slot& s, const void* data, size_t n, uint64_t offset)
{
    if (!ensureWritable(s) || !writeAllAt(s.workFd, data, n, offset)) {
        return false;
    }
    s.size = std::max<uint64_t>(s.size, offset + n);
    return true;
}

uint32_t directoryOffset(const Slot& s)
{
    return rd32(s.header + 4);
}
uint16_t directorySize(const Slot& s)
{
    return rd16(s.header + 8);
}

// ---- images ----------------------------------------------------------------

bool fourByteValue(const uint8_t* element)
{
    uint16_t kind = elementKind(element);
    return isImmediate(elementValue(element)) || kind == kKindImmediate || kind == kKindReference;
}

Status imageSize(const uint8_t* list, int depth, uint32_t& total)
{
    if (depth > kMaxNesting) {
        return kInvalid;
    }
    total = 10;
    for (uint32_t i = 1; i <= listCount(list); ++i) {
        const uint8_t* e = listElement(list, i);
        total += 6;
        ObjPtr p = elementValue(e);
        uint8_t* child;
        if (fourByteValue(e)) {
            total += 4;
        } else if (resolve(p, child) == Status::Ok) {
            uint32_t nested = blockSize(child) + 6u;
            if (isList(child)) {
                if (Status st = imageSize(child, depth + 1, nested); st != Status::Ok) {
                    return st;
                }
            }
            total += nested;
        }
        if (total > 0xFFFF) {
            return kOutOfMemory; // an image length is one 16-bit word
        }
    }
    total += 6;
    return total > 0xFFFF ? kOutOfMemory : Status::Ok;
}

Status writeImage(const uint8_t* list, uint32_t size, uint8_t*& cursor, const uint8_t* end, int depth,
                  bool clearModified)
{
    if (end - cursor < 10 + 6) {
        return kInvalid;
    }
    std::memcpy(cursor, list, 10);
    wr16(cursor, uint16_t(size));
    if (clearModified) {
        wr16(cursor + 6, 0);
    }
    cursor += 10;
    for (uint32_t i = 1; i <= listCount(list); ++i) {
        const uint8_t* e = listElement(list, i);
        if (end - cursor < 10) {
            return kInvalid;
        }
        std::memcpy(cursor, e, 6);
        if (fourByteValue(e)) {
            if (isImmediate(elementValue(e))) {
                wr16(cursor + 4, kKindImmediate); // reader and writer agree on kind 2
            }
            wr32(cursor + 6, elementValue(e));
            cursor += 10;
            continue;
        }
        cursor += 6;
        ObjPtr p = elementValue(e);
        uint8_t* child;
        if (resolve(p, child) != Status::Ok) {
            return kInvalid;
        }
        if (isList(child)) {
            uint32_t nested;
            if (imageSize(child, depth + 1, nested) != Status::Ok ||
                writeImage(child, nested, cursor, end, depth + 1, false) != Status::Ok) {
                return kInvalid;
            }
        } else {
            size_t n = blockSize(child) + 6u;
            if (size_t(end - cursor) < n) {
                return kInvalid;
            }
            std::memcpy(cursor, child, n);
            cursor += n;
        }
    }
    if (end - cursor < 6) {
        return kInvalid;
    }
    std::memset(cursor, 0, 6);
    cursor += 6;
    return Status::Ok;
}

// Unpacks one element record's owned object at *cursor into `out`.
Status unpackOwned(const uint8_t*& cursor, const uint8_t* end, ObjPtr* out, bool fromFile, int depth);

// The marks that forwarding and compaction leave in old blocks carry heap
// pointers; the writer never images one (it follows forwarding to the end,
// and compaction marks live only while it runs), so in a file they can only
// name blocks of this run by accident or design, and are refused.
bool isMarkClass(uint16_t cls)
{
    return cls == kIdForwardPtr || cls == kIdCopiedMem || cls == kCopiedListMark;
}

Status unpackList(const uint8_t*& cursor, const uint8_t* end, ObjPtr* out, bool fromFile, int depth)
{
    if (depth > kMaxNesting || end - cursor < 16) {
        return kInvalid;
    }
    uint32_t imageBytes = rd16(cursor);
    uint16_t count = rd16(cursor + 8);
    // Every record takes at least 10 bytes, so the count is proven by the
    // image's own length before anything is allocated.
    const uint16_t cls = rd16(cursor + 4);
    if (imageBytes < 16 || imageBytes > uint32_t(end - cursor) || !isListClass(cls) ||
        (fromFile && isMarkClass(cls)) || count > (imageBytes - 16) / 10) {
        return kInvalid;
    }
    const uint8_t* imageEnd = cursor + imageBytes;
    uint32_t listBytes = 10u * (count + 2u);
    if (listBytes > uint32_t(heapSize()) - 12) {
        return kOutOfMemory;
    }
    LocalVar local;
    uint8_t* list;
    if (!local.ok() || alloc(uint16_t(listBytes), out) != Status::Ok || blockAt(*out, list) != Status::Ok) {
        return kOutOfMemory;
    }
    std::memcpy(list + 2, cursor + 2, 6);
    wr16(list + 8, 0);
    wr16(list + 10 * (count + 1) + 4, kKindTerminator);
    const uint8_t* p = cursor + 10;
    for (uint16_t i = 1; i <= count; ++i) {
        if (imageEnd - p < 10) {
            return kInvalid;
        }
        uint8_t record[6];
        std::memcpy(record, p, 6);
        p += 6;
        ObjPtr value;
        uint16_t kind = rd16(record + 4);
        if (kind == kKindImmediate || kind == kKindReference) {
            value = rd32(p);
            p += 4;
            if (fromFile && !isImmediate(value)) {
                value = 0; // a heap pointer of the run that wrote the file
            }
        } else {
            if (Status st = unpackOwned(p, imageEnd, local.ptr(), fromFile, depth); st != Status::Ok) {
                return st;
            }
            value = local.get();
        }
        if (blockAt(*out, list) != Status::Ok) {
            return kInvalid;
        }
        uint8_t* e = listElement(list, i);
        std::memcpy(e, record, 6);
        wr32(e + 6, value);
        wr16(list + 8, i);
    }
    if (imageEnd - p < 6) {
        return kInvalid;
    }
    cursor = p + 6;
    return Status::Ok;
}

Status unpackOwned(const uint8_t*& cursor, const uint8_t* end, ObjPtr* out, bool fromFile, int depth)
{
    if (end - cursor < 6) {
        return kInvalid;
    }
    if (isListClass(rd16(cursor + 4))) {
        return unpackList(cursor, end, out, fromFile, depth + 1);
    }
    uint16_t size = rd16(cursor);
    if (size_t(end - cursor) < size + 6u || (fromFile && isMarkClass(rd16(cursor + 4)))) {
        return kInvalid;
    }
    // An object whose value was emptied in place still gets a block.
    uint8_t* block;
    if (alloc(size == 0 ? 1 : size, out) != Status::Ok || blockAt(*out, block) != Status::Ok) {
        return kOutOfMemory;
    }
    std::memcpy(block, cursor, size + 6u);
    cursor += size + 6u;
    return Status::Ok;
}

// ---- directory ---------------------------------------------------------------

Status loadDirectory(Slot& s)
{
    if (s.directoryLoaded) {
        return Status::Ok;
    }
    if (!s.inUse) {
        return kInvalid;
    }
    if (!s.directoryRegistered) {
        if (registerObjPtr(&s.directory) != Status::Ok) {
            return kInvalid;
        }
        s.directoryRegistered = true;
    }
    uint32_t offset = directoryOffset(s);
    uint16_t size = directorySize(s);
    Status st;
    if (size != 0) {
        std::vector<uint8_t> image(size);
        if (uint64_t(offset) + size > s.size || !readAt(s, image.data(), size, offset)) {
            return kInvalid;
        }
        const uint8_t* cursor = image.data();
        st = unpackList(cursor, image.data() + size, &s.directory, true, 0);
    } else {
        st = createObject(0, kDirectoryId, kIdDirectory, nullptr, &s.directory);
    }
    if (st != Status::Ok) {
        s.directory = 0;
        return kInvalid;
    }
    s.directoryLoaded = true;
    return Status::Ok;
}

// The directory entry of resource `id`: image size and file offset, checked
// to lie inside the data area.
Status findEntry(Slot& s, uint16_t id, uint16_t& size, uint32_t& offset, bool& missing)
{
    missing = false;
    if (!s.inUse) {
        missing = true;
        return kInvalid;
    }
    LocalVar entry;
    if (!entry.ok() || loadDirectory(s) != Status::Ok) {
        return kInvalid;
    }
    if (getElement(&s.directory, id, 0, entry.ptr()) != Status::Ok) {
        missing = true;
        return kInvalid;
    }
    uint8_t* block;
    if (fetch(entry.ptr(), block) != Status::Ok || blockSize(block) < 8) {
        return kInvalid;
    }
    size = rd16(block + 6);
    offset = rd32(block + 10);
    if (size < 6 || offset < sizeof kNewFileHeader || uint64_t(offset) + size > directoryOffset(s)) {
        return kInvalid;
    }
    return Status::Ok;
}

// ---- opening and closing -------------------------------------------------------

Status readHeader(Slot& s)
{
    struct stat st;
    if (fstat(s.readFd, &st) != 0 || !S_ISREG(st.st_mode)) {
        return kCannotOpen;
    }
    s.fileMode = st.st_mode & 07777;
    s.size = uint64_t(st.st_size);
    s.emptyOriginal = s.size == 0;
    if (s.emptyOriginal) {
        std::memcpy(s.header, kNewFileHeader, sizeof s.header);
        s.size = sizeof kNewFileHeader;
        return Status::Ok;
    }
    if (s.size < sizeof s.header || !readAllAt(s.readFd, s.header, sizeof s.header, 0)) {
        return kCannotOpen;
    }
    if (s.header[0] != 'P' || s.header[1] != 'H' || rd16(s.header + 2) != 3) {
        return kCannotOpen;
    }
    // Images are appended at the directory offset: it must not reach into
    // the header nor lie past the end of the file.
    if (directoryOffset(s) < sizeof s.header || directoryOffset(s) > s.size) {
        return kCannotOpen;
    }
    return Status::Ok;
}

// Closes the file of a slot and drops its directory; the name and class
// tables stay.
Status releaseFile(Slot& s)
{
    closeFd(s.readFd);
    closeFd(s.workFd);
    if (!s.workPath.empty()) {
        unlink(s.workPath.c_str());
        s.workPath.clear();
    }
    Status result = Status::Ok;
    if (s.directoryRegistered && releaseObjPtr(&s.directory) != Status::Ok) {
        result = kInvalid;
    }
    s.directoryRegistered = false;
    s.directoryLoaded = false;
    s.inUse = false;
    s.emptyOriginal = false;
    s.size = 0;
    s.mode = 0;
    s.scratch = false;
    std::memset(s.header, 0, sizeof s.header);
    s.path.clear();
    s.target.clear();
    return result;
}

// Releases everything a slot holds and frees it. Tables left open are
// dropped with the file, so that the next file in this slot never sees them.
Status clearSlot(Slot& s)
{
    Status result = releaseFile(s);
    for (auto [var, registered] :
         {std::pair{&s.nameTable, &s.namesRegistered}, std::pair{&s.classTable, &s.classRegistered}}) {
        if (*registered && releaseObjPtr(var) != Status::Ok) {
            result = kInvalid;
        }
        *registered = false;
    }
    return result;
}

Status openSlotFile(Slot& s)
{
    if (s.inUse) {
        return Status::Ok;
    }
    // Update mode needs a file it may write (it is replaced, never written
    // through this descriptor). Create only a file that is missing; any
    // other failure leaves the path alone.
    int openFlags = (s.mode == 2 ? O_RDWR : O_RDONLY) | O_CLOEXEC;
    s.readFd = open(s.path.c_str(), openFlags);
    if (s.readFd < 0) {
        uint16_t op = res().pendingOperation;
        if (errno != ENOENT || op == 1 || op == 2 || !createNewFile(s.path, !s.scratch)) {
            return kCannotOpen;
        }
        s.readFd = open(s.path.c_str(), openFlags);
        if (s.readFd < 0) {
            return kCannotOpen;
        }
    }
    s.inUse = true;
    // The working copy replaces the file a symbolic link names, not the link.
    s.target = s.path;
    if (char* real = realpath(s.path.c_str(), nullptr)) {
        s.target = real;
        std::free(real);
    }
    if (readHeader(s) != Status::Ok || loadDirectory(s) != Status::Ok) {
        return kCannotOpen;
    }
    return Status::Ok;
}

// Writes the directory and the header of a file opened for update and puts
// the working copy in place.
Status commitDirectory(Slot& s)
{
    uint8_t* directory;
    if (!s.directoryLoaded || fetch(&s.directory, directory) != Status::Ok || rd16(directory + 6) == 0) {
        return Status::Ok;
    }
    PlatHandle handle;
    if (Status st = makeObjImage(&s.directory, &handle, true); st != Status::Ok) {
        return st;
    }
    auto* image = static_cast<uint8_t*>(PlatGlobalLock(handle));
    Status result = Status::Ok;
    uint16_t length = image != nullptr ? rd16(image) : 0;
    if (image == nullptr) {
        result = kOutOfMemory;
    } else if (length >= 10) {
        if (!writeAt(s, image, length, directoryOffset(s))) {
            result = kInvalid;
        } else {
            wr16(s.header + 8, length);
            if (!writeAt(s, s.header, sizeof s.header, 0)) {
                result = kHeaderWriteFailed;
            } else if ((!s.scratch && fsync(s.workFd) != 0) || rename(s.workPath.c_str(), s.target.c_str()) != 0) {
                result = kInvalid;
            } else {
                s.workPath.clear();
            }
        }
    }
    if (image != nullptr) {
        PlatGlobalUnlock(handle);
    }
    PlatGlobalFree(handle);
    return result;
}

// ---- cataloguing -------------------------------------------------------------

Status catalogueImage(uint16_t file, uint16_t operation, const uint8_t* image)
{
    Slot* s = slotAt(file);
    if (s == nullptr) {
        return kInvalid;
    }
    if (!s->inUse) {
        s->path = "OBM.RES";
        s->mode = 0;
        if (openSlotFile(*s) != Status::Ok) {
            (void)releaseFile(*s);
            return kInvalid;
        }
    }
    if (loadDirectory(*s) != Status::Ok) {
        return kInvalid;
    }
    uint16_t id = res().currentId;
    if (operation == 1) {
        return delElement(&s->directory, id, 1);
    }
    if (operation != 0 && operation != 2) {
        return kInvalid;
    }
    uint16_t length = rd16(image);
    uint32_t at = directoryOffset(*s);
    if (length < 6 || uint64_t(at) + length > common::kMaxFileSize || !writeAt(*s, image, length, at)) {
        return kInvalid;
    }
    LocalVar entry;
    if (!entry.ok()) {
        return kInvalid;
    }
    uint8_t data[8];
    wr16(data, length);
    wr16(data + 2, id);
    wr32(data + 4, at);
    if (getElement(&s->directory, id, 0, entry.ptr()) == Status::Ok) {
        uint8_t* block;
        uint8_t* directory;
        if (fetch(entry.ptr(), block) != Status::Ok || blockSize(block) < 8 ||
            fetch(&s->directory, directory) != Status::Ok) {
            return kInvalid;
        }
        setModified(directory);
        std::memcpy(block + 6, data, sizeof data);
        wr32(s->header + 4, at + length);
        return Status::Ok;
    }
    if (newBlock(8, rd16(image + 2), kIdDirEntry, data, entry.ptr()) != Status::Ok) {
        return kInvalid;
    }
    wr32(s->header + 4, at + length);
    return insElement(&s->directory, id, 0, entry.ptr(), 1, 0) == Status::Ok ? Status::Ok : kInvalid;
}

// The pending catalogue operation lasts only for one cataloguer call.
struct PendingOperation {
    explicit PendingOperation(uint16_t operation) { res().pendingOperation = operation; }
    ~PendingOperation() { res().pendingOperation = kNoCatalogue; }
};

Status takeId(uint16_t file, uint16_t* id, const char* name)
{
    if (id == nullptr || (name != nullptr && getClassId(file, name, 1, id) != Status::Ok)) {
        return kInvalid;
    }
    res().currentId = *id;
    return Status::Ok;
}

struct LibraryEnd {
    ~LibraryEnd()
    {
        if (debugFlags().aux) {
            PlatDebugOutput("Ready to Unload resource manager \r\n");
        }
        // Working copies of files still open are not left behind.
        for (auto& s : res().slots) {
            closeFd(s->readFd);
            closeFd(s->workFd);
            if (!s->workPath.empty()) {
                unlink(s->workPath.c_str());
            }
        }
    }
};

} // namespace

void ensureStarted()
{
    static bool started = false;
    if (started) {
        return;
    }
    started = true;
    applyDebugEnvironment(std::getenv("OBMDEBUG"));
    (void)initRsrcMgr(kDefaultSlots);
    static LibraryEnd end;
}

bool slotTables(uint16_t file, SlotTables& out)
{
    Slot* s = slotAt(file);
    if (s == nullptr) {
        return false;
    }
    out = {&s->nameTable, &s->namesRegistered, &s->classTable, &s->classRegistered};
    return true;
}

Status makeObjImage(const ObjPtr* ref, PlatHandle* out, bool clearTopModified)
{
    uint8_t* block;
    if (out == nullptr || fetch(ref, block) != Status::Ok) {
        return kInvalid;
    }
    uint32_t size = blockSize(block) + 6u;
    if (isList(block)) {
        if (Status st = imageSize(block, 0, size); st != Status::Ok) {
            return st;
        }
    }
    PlatHandle handle = PlatGlobalAlloc(kPlatMemFixed | kPlatMemZeroInit, size);
    auto* image = handle != 0 ? static_cast<uint8_t*>(PlatGlobalLock(handle)) : nullptr;
    if (image == nullptr) {
        if (handle != 0) {
            PlatGlobalFree(handle);
        }
        return kOutOfMemory;
    }
    Status st = Status::Ok;
    if (fetch(ref, block) != Status::Ok) {
        st = kInvalid;
    } else if (isList(block)) {
        uint8_t* cursor = image;
        st = writeImage(block, size, cursor, image + size, 0, clearTopModified);
    } else {
        std::memcpy(image, block, size);
    }
    PlatGlobalUnlock(handle);
    if (st != Status::Ok) {
        PlatGlobalFree(handle);
        return kInvalid;
    }
    *out = handle;
    return Status::Ok;
}

Status loadListResource(uint16_t file, uint16_t id, ObjPtr* out, bool& missing)
{
    missing = false;
    Slot* s = slotAt(file);
    if (s == nullptr || out == nullptr) {
        return kInvalid;
    }
    uint16_t size;
    uint32_t offset;
    if (findEntry(*s, id, size, offset, missing) != Status::Ok) {
        return kInvalid;
    }
    std::vector<uint8_t> image(size);
    if (!readAt(*s, image.data(), size, offset)) {
        return kInvalid;
    }
    const uint8_t* cursor = image.data();
    if (unpackList(cursor, image.data() + size, out, true, 0) != Status::Ok) {
        *out = 0;
        return kInvalid;
    }
    return Status::Ok;
}

} // namespace detail

using namespace detail;

Status initRsrcMgr(uint16_t slots)
{
    ensureStarted();
    ResourceState& r = res();
    // Slots hold registered variables; a table in use is never replaced.
    for (auto& s : r.slots) {
        if (s->inUse || s->namesRegistered || s->classRegistered || s->directoryRegistered) {
            return kInvalid;
        }
    }
    r.slots.clear();
    for (uint16_t i = 0; i < slots; ++i) {
        r.slots.push_back(std::make_unique<Slot>());
    }
    return Status::Ok;
}

Status initRsrcFile(const char* path, const char* mode, uint16_t* outFile)
{
    ensureStarted();
    ResourceState& r = res();
    if (path == nullptr || mode == nullptr || outFile == nullptr || *path == '\0') {
        return kCannotOpen;
    }
    uint16_t update = mode[0] == 'u' ? 2 : 0;
    Slot* slot = nullptr;
    uint16_t index = 0;
    for (uint16_t i = 0; i < r.slots.size(); ++i) {
        Slot& s = *r.slots[i];
        if (!s.inUse && !s.namesRegistered && !s.classRegistered && !s.directoryRegistered) {
            slot = &s;
            index = i;
            break;
        }
    }
    if (slot == nullptr) {
        return kNoFreeSlot;
    }
    if (update == 2) {
        for (auto& s : r.slots) {
            if (s->inUse && s->mode == 2 && strcasecmp(s->path.c_str(), path) == 0) {
                return kCannotOpen;
            }
        }
    }
    slot->path = path;
    slot->mode = update;
    slot->scratch = std::strcmp(mode, "ut") == 0;
    if (openSlotFile(*slot) != Status::Ok) {
        (void)releaseFile(*slot);
        return kCannotOpen;
    }
    *outFile = index;
    return Status::Ok;
}

Status rsrcCloseFile(uint16_t file)
{
    Slot* s = slotAt(file);
    if (s == nullptr || !s->inUse) {
        return kInvalid;
    }
    Status result = s->mode == 2 ? commitDirectory(*s) : Status::Ok;
    Status cleared = clearSlot(*s);
    res().pendingOperation = kNoCatalogue;
    return result != Status::Ok ? result : cleared;
}

Status getObjImage(const ObjPtr* ref, PlatHandle* out)
{
    return makeObjImage(ref, out, false);
}

Status unpackObjImage(const uint8_t** cursor, const uint8_t* end, ObjPtr* out, bool fromFile)
{
    if (cursor == nullptr || *cursor == nullptr || end == nullptr || out == nullptr) {
        return kInvalid;
    }
    const uint8_t* p = *cursor;
    Status st = unpackList(p, end, out, fromFile, 0);
    if (st != Status::Ok) {
        *out = 0;
        return st;
    }
    *cursor = p;
    return Status::Ok;
}

Status getResourceObject(uint16_t file, uint16_t id, PlatHandle* out)
{
    Slot* s = slotAt(file);
    if (s == nullptr || out == nullptr) {
        return kInvalid;
    }
    uint16_t size;
    uint32_t offset;
    bool missing;
    if (findEntry(*s, id, size, offset, missing) != Status::Ok) {
        return kInvalid;
    }
    PlatHandle handle = PlatGlobalAlloc(kPlatMemMoveable, size);
    void* image = handle != 0 ? PlatGlobalLock(handle) : nullptr;
    if (image == nullptr) {
        if (handle != 0) {
            PlatGlobalFree(handle);
        }
        return kOutOfMemory;
    }
    bool read = readAt(*s, image, size, offset);
    PlatGlobalUnlock(handle);
    if (!read) {
        PlatGlobalFree(handle);
        return kReadFailed;
    }
    *out = handle;
    return Status::Ok;
}

Status getListResource(uint16_t file, uint16_t id, ObjPtr* out)
{
    bool missing;
    return loadListResource(file, id, out, missing);
}

Status listCataloger(uint16_t file, uint16_t operation, uint16_t* id, const char* name, const ObjPtr* list)
{
    PendingOperation pending(operation);
    uint8_t* block;
    if (slotAt(file) == nullptr || fetch(list, block) != Status::Ok || takeId(file, id, name) != Status::Ok) {
        return kInvalid;
    }
    PlatHandle handle;
    if (Status st = makeObjImage(list, &handle, true); st != Status::Ok) {
        return st == kOutOfMemory ? st : kInvalid;
    }
    auto* image = static_cast<uint8_t*>(PlatGlobalLock(handle));
    Status st = image != nullptr ? catalogueImage(file, operation, image) : kOutOfMemory;
    if (image != nullptr) {
        PlatGlobalUnlock(handle);
    }
    PlatGlobalFree(handle);
    if (st != Status::Ok) {
        return st == kOutOfMemory ? st : kInvalid;
    }
    // Cleared only once written, so that a failed write is tried again.
    if (fetch(list, block) == Status::Ok && isList(block)) {
        wr16(block + 6, 0);
    }
    return Status::Ok;
}

Status cataloger(uint16_t file, uint16_t operation, uint16_t* id, const char* name, const uint8_t* image)
{
    PendingOperation pending(operation);
    if (image == nullptr || slotAt(file) == nullptr || takeId(file, id, name) != Status::Ok) {
        return kInvalid;
    }
    return catalogueImage(file, operation, image) == Status::Ok ? Status::Ok : kInvalid;
}

Status getDirListNames(uint16_t file, ObjPtr* out)
{
    Slot* s = slotAt(file);
    LocalVar name;
    if (s == nullptr || out == nullptr || !name.ok() ||
        createObject(0, 0, kIdList, nullptr, out) != Status::Ok || loadDirectory(*s) != Status::Ok) {
        return kInvalid;
    }
    for (uint32_t i = 1;; ++i) {
        uint8_t* directory;
        if (fetch(&s->directory, directory) != Status::Ok) {
            return kInvalid;
        }
        if (i > listCount(directory)) {
            return Status::Ok;
        }
        if (getName(file, elementName(listElement(directory, i)), name.ptr()) != Status::Ok ||
            insElement(out, kIdSuper, 0, name.ptr(), 1, 0) != Status::Ok) {
            return kInvalid;
        }
    }
}

Status directoryIds(uint16_t file, uint16_t* ids, size_t capacity, size_t* count)
{
    Slot* s = slotAt(file);
    uint8_t* directory;
    if (s == nullptr || count == nullptr || loadDirectory(*s) != Status::Ok ||
        fetch(&s->directory, directory) != Status::Ok) {
        return kInvalid;
    }
    *count = listCount(directory);
    for (size_t i = 0; i < *count && i < capacity; ++i) {
        ids[i] = elementName(listElement(directory, uint32_t(i + 1)));
    }
    return Status::Ok;
}

} // namespace objmgr
