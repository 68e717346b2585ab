// Heaps, object pointers, the copying compaction and the reference pool.
//
// Heap index roles (n = heapCount): 0 nursery; 1..n semispace A; n+1..2n
// semispace B; 2n+1..3n+1 tenured area. Heap layout: word 0 next free
// offset (4 when empty), word 2 free bytes (heapSize - 4 when empty),
// blocks from offset 4. Placement: nursery blocks packed, a guard byte 0xA5
// after each (overwritten by the next); semispace blocks preceded by an age
// byte (compactions survived, 1..3); tenured blocks followed by a guard.
//
// Compaction copies everything reachable from the registered variables, the
// exec-stack array and the tenured lists out of the nursery and the current
// semispace into the other semispace; blocks that survived three copies go
// to the tenured area instead and stay there. It is all-or-nothing: every
// mark and rewritten reference is journalled, and when the to-space or the
// tenured area runs out the journal is replayed backwards, so no live object
// is ever left pointing into a reset nursery.
#include <dlfcn.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "objmgr/internal.h"

namespace objmgr {
namespace detail {
namespace {

struct HeapEntry {
    PlatHandle handle;
    uint8_t* address; // while locked
};

struct PoolEntry {
    int16_t next;
    int16_t prev;
    ObjPtr* var;
};

struct PoolList {
    uint16_t count;
    int16_t head;
};

struct TrackedBlock {
    PlatHandle handle;
    uint16_t lockCount;
};

constexpr int kTrackedSlots = 50;
constexpr int kMaxForwardSteps = 64;
constexpr uint16_t kMinHeapSize = 64;
constexpr uint8_t kGuardByte = 0xA5;

uint16_t defaultExecStack(ObjPtr** array)
{
    *array = nullptr;
    return 0;
}

struct MemoryState {
    uint16_t heapSize = 0;
    uint16_t heapCount = 0;
    uint16_t memRefs = 0;
    uint16_t poolRefs = 0;
    PlatHandle tableHandle = 0;
    HeapEntry* table = nullptr;
    uint16_t tenuredHeap = 0;
    bool compacting = false;
    ExecStackFn execStack = defaultExecStack;
    DebugFlags debug;
    TrackedBlock tracked[kTrackedSlots] = {};
    int trackedUsed = 0;
    char trace[80] = {};
    PlatHandle poolHandle = 0;
    PoolEntry* pool = nullptr;
    uint16_t poolSize = 0;
    PoolList freeList{0, -1};
    PoolList usedList{0, -1};
    // Offsets of the blocks in each tenured heap (index - (2n + 1)). Sizes
    // of tenured blocks change in place, so the heap itself cannot be walked.
    std::vector<std::vector<uint16_t>> tenuredBlocks;
};

MemoryState& mem()
{
    static MemoryState state;
    return state;
}

uint16_t lastHeap()
{
    return uint16_t(3 * mem().heapCount + 1);
}
uint16_t firstTenured()
{
    return uint16_t(2 * mem().heapCount + 1);
}

// ---- tracked-block layer (a debugging aid; violations only log) --------

template <class... Args> void formatTrace(const char* format, Args... args)
{
    std::snprintf(mem().trace, sizeof mem().trace, format, args...);
}

void traceBreak()
{
    if (mem().debug.aux) {
        std::string line = "OBM break: ";
        line += mem().trace;
        PlatDebugOutput(line.c_str());
    }
}

int findTracked(PlatHandle handle)
{
    for (int i = 0; i < mem().trackedUsed; ++i) {
        if (mem().tracked[i].handle == handle) {
            return i;
        }
    }
    return -1;
}

PlatHandle trackedAlloc(uint16_t flags, uint32_t size)
{
    PlatHandle handle = PlatGlobalAlloc(flags, size);
    if (handle == 0) {
        return 0;
    }
    MemoryState& m = mem();
    if (findTracked(handle) >= 0) {
        formatTrace("Added %04X at %d\r\n", handle, findTracked(handle));
        traceBreak();
    }
    int slot = findTracked(0);
    if (slot < 0) {
        if (m.trackedUsed == kTrackedSlots) {
            traceBreak();
            m.trackedUsed = 0;
        }
        slot = m.trackedUsed++;
    }
    m.tracked[slot] = {handle, 0};
    formatTrace("Added %04X at %d\r\n", handle, slot);
    return handle;
}

bool trackedFree(PlatHandle handle)
{
    int slot = findTracked(handle);
    if (slot < 0) {
        formatTrace("Freeing bad handle %d\r\n", handle);
        traceBreak();
        formatTrace("DelHan bad handle %04X\r\n", handle);
        traceBreak();
    } else {
        if (mem().tracked[slot].lockCount != 0) {
            formatTrace("Freeing locked handle %d (lockcount %d)\r\n", handle, mem().tracked[slot].lockCount);
            traceBreak();
        }
        mem().tracked[slot] = {0, 0};
        formatTrace("Deleted handle %04X from %d\r\n", handle, slot);
    }
    return PlatGlobalFree(handle) == 0;
}

uint8_t* trackedLock(PlatHandle handle)
{
    int slot = findTracked(handle);
    if (slot < 0) {
        formatTrace("Locking bad handle %04X\r\n", handle);
        traceBreak();
    } else {
        if (mem().tracked[slot].lockCount != 0) {
            formatTrace("Handle %04X already lockct %d\r\n", handle, mem().tracked[slot].lockCount);
            traceBreak();
        }
        ++mem().tracked[slot].lockCount;
    }
    return static_cast<uint8_t*>(PlatGlobalLock(handle));
}

void trackedUnlock(PlatHandle handle)
{
    int slot = findTracked(handle);
    if (slot < 0) {
        formatTrace("Unlocking bad handle %04X\r\n", handle);
        traceBreak();
    } else {
        if (mem().tracked[slot].lockCount != 1) {
            formatTrace("Unlocking %04X but lockct %d\r\n", handle, mem().tracked[slot].lockCount);
            traceBreak();
        }
        if (mem().tracked[slot].lockCount > 0) {
            --mem().tracked[slot].lockCount;
        }
    }
    PlatGlobalUnlock(handle);
}

// ---- heaps ---------------------------------------------------------------

uint16_t heapNextFree(const uint8_t* heap)
{
    return rd16(heap);
}
uint16_t heapFree(const uint8_t* heap)
{
    return rd16(heap + 2);
}
void resetHeapHeader(uint8_t* heap)
{
    wr16(heap, 4);
    wr16(heap + 2, uint16_t(mem().heapSize - 4));
}

// The locked address of an existing heap (locking it on first use).
uint8_t* heapBase(uint16_t index)
{
    MemoryState& m = mem();
    if (m.table == nullptr || index > lastHeap() || m.table[index].handle == 0) {
        return nullptr;
    }
    HeapEntry& e = m.table[index];
    if (e.address == nullptr) {
        e.address = trackedLock(e.handle);
    }
    return e.address;
}

uint8_t* createHeap(uint16_t index)
{
    MemoryState& m = mem();
    PlatHandle handle = trackedAlloc(kPlatMemMoveable, m.heapSize);
    if (handle == 0) {
        return nullptr;
    }
    m.table[index] = {handle, nullptr};
    uint8_t* base = heapBase(index);
    if (base == nullptr) {
        (void)trackedFree(handle);
        m.table[index] = {0, nullptr};
        return nullptr;
    }
    resetHeapHeader(base);
    return base;
}

void unlockHeap(uint16_t index)
{
    HeapEntry& e = mem().table[index];
    if (e.handle != 0 && e.address != nullptr) {
        e.address = nullptr;
        trackedUnlock(e.handle);
    }
}

bool freeHeap(uint16_t index)
{
    HeapEntry& e = mem().table[index];
    if (e.handle == 0) {
        return true;
    }
    unlockHeap(index);
    PlatHandle handle = e.handle;
    e = {0, nullptr};
    return trackedFree(handle);
}

void unlockAllHeaps()
{
    if (mem().table == nullptr) {
        return;
    }
    for (uint16_t i = 0; i <= lastHeap(); ++i) {
        unlockHeap(i);
    }
}

void resetNursery()
{
    if (uint8_t* nursery = heapBase(0)) {
        resetHeapHeader(nursery);
    }
}

// ---- reference pool lists ------------------------------------------------

bool unlinkEntry(PoolList& list, int16_t e)
{
    PoolEntry* pool = mem().pool;
    if (list.count == 0) {
        return false;
    }
    if (list.count == 1) {
        list.count = 0;
        return true;
    }
    --list.count;
    if (pool[e].prev == -1) {
        list.head = pool[e].next;
        pool[list.head].prev = -1;
    } else if (pool[e].next != -1) {
        pool[pool[e].prev].next = pool[e].next;
        pool[pool[e].next].prev = pool[e].prev;
    } else {
        pool[pool[e].prev].next = -1;
    }
    return true;
}

void pushEntry(PoolList& list, int16_t e)
{
    PoolEntry* pool = mem().pool;
    if (list.count == 0) {
        pool[e].next = -1;
    } else {
        pool[list.head].prev = e;
        pool[e].next = list.head;
    }
    pool[e].prev = -1;
    list.head = e;
    ++list.count;
}

} // namespace

// ---- pointer checks --------------------------------------------------------

Status blockAt(ObjPtr p, uint8_t*& block)
{
    MemoryState& m = mem();
    if (m.table == nullptr || isImmediate(p) || heapOf(p) > lastHeap()) {
        return kInvalid;
    }
    uint8_t* base = heapBase(heapOf(p));
    if (base == nullptr) {
        return kInvalid;
    }
    uint32_t next = heapNextFree(base);
    uint32_t offset = offsetOf(p);
    if (next > m.heapSize || offset < 4 || offset + 6 > next) {
        return kInvalid;
    }
    if (offset + blockSpan(blockSize(base + offset)) > next) {
        return kInvalid;
    }
    // Every walk over a list trusts its count: the elements and the
    // terminator slot must lie inside the block.
    if (isList(base + offset) && 10u * (listCount(base + offset) + 2u) > blockSize(base + offset)) {
        return kInvalid;
    }
    block = base + offset;
    return Status::Ok;
}

namespace {

// Follows FORWARDPTR blocks from p to the block they end at. Every follow
// outside compaction shortens the chain it passes, so more than 64 steps
// mean a cycle or a damaged heap: 23.
Status followChain(ObjPtr& p, uint8_t*& block)
{
    for (int steps = 0;; ++steps) {
        if (Status st = blockAt(p, block); st != Status::Ok) {
            return st;
        }
        if (blockClass(block) != kIdForwardPtr) {
            return Status::Ok;
        }
        if (steps == kMaxForwardSteps) {
            return kInvalid;
        }
        p = rd32(block + 6);
    }
}

} // namespace

Status resolve(ObjPtr& p, uint8_t*& block)
{
    ObjPtr start = p;
    if (Status st = followChain(p, block); st != Status::Ok) {
        return st;
    }
    // Every mark on the way now names the end, so a list that grows again
    // and again between compactions stays one step from each variable and
    // element that names its first block. The walk above proved the chain
    // free of cycles and every block on it valid.
    for (ObjPtr q = start; q != p;) {
        uint8_t* mark;
        if (blockAt(q, mark) != Status::Ok) {
            break;
        }
        q = rd32(mark + 6);
        if (q != p) {
            wr32(mark + 6, p);
        }
    }
    return Status::Ok;
}

namespace {

// ---- compaction ------------------------------------------------------------

// One saved range of bytes, restored when a compaction is undone.
struct JournalEntry {
    uint8_t* where;
    uint8_t bytes[6];
    uint8_t length;
};

struct Frame {
    uint8_t* copy; // a list copied in this compaction (its heap stays locked)
    uint16_t next; // next element to relocate, from 1
};

struct Compaction {
    uint16_t toFirst = 0;
    uint16_t toCurrent = 0;
    uint16_t toOpened = 0;
    uint16_t tenuredCursorBefore = 0;
    std::vector<size_t> tenuredCountsBefore;
    std::vector<uint16_t> tenuredCreated;
    std::vector<JournalEntry> journal;
    std::vector<Frame> frames;
};

void save(Compaction& c, uint8_t* where, uint8_t length)
{
    JournalEntry e{where, {}, length};
    std::memcpy(e.bytes, where, length);
    c.journal.push_back(e);
}

void storePtr(Compaction& c, uint8_t* where, ObjPtr value)
{
    if (rd32(where) != value) {
        save(c, where, 4);
        wr32(where, value);
    }
}

bool inToSpace(const Compaction& c, uint16_t heap)
{
    return heap >= c.toFirst && heap < c.toFirst + mem().heapCount;
}

// Room for `bytes` in the to-space, opening its next heap when needed.
uint8_t* toSpaceRoom(Compaction& c, uint32_t bytes)
{
    for (;;) {
        uint8_t* base = heapBase(c.toCurrent);
        if (base != nullptr && heapFree(base) >= bytes) {
            return base;
        }
        if (c.toOpened >= mem().heapCount) {
            return nullptr;
        }
        ++c.toCurrent;
        if (createHeap(c.toCurrent) == nullptr) {
            return nullptr;
        }
        ++c.toOpened;
    }
}

uint8_t* tenuredRoom(Compaction& c, uint32_t bytes)
{
    MemoryState& m = mem();
    for (; m.tenuredHeap <= lastHeap(); ++m.tenuredHeap) {
        uint8_t* base = heapBase(m.tenuredHeap);
        if (base == nullptr) {
            base = createHeap(m.tenuredHeap);
            if (base == nullptr) {
                return nullptr;
            }
            c.tenuredCreated.push_back(m.tenuredHeap);
        }
        if (heapFree(base) >= bytes) {
            return base;
        }
    }
    return nullptr;
}

// Copies the block at p (span b) to the to-space or, after its third
// copy, to the tenured area.
Status copyBlock(Compaction& c, ObjPtr p, const uint8_t* block, ObjPtr& copied, uint8_t*& copy)
{
    uint32_t span = blockSpan(blockSize(block));
    bool tenure = false;
    uint8_t age = 1;
    if (heapOf(p) != 0) {
        uint8_t survived = block[-1];
        tenure = survived >= 3;
        age = uint8_t(survived + 1);
    }
    uint8_t* base;
    uint16_t heap;
    uint16_t offset;
    if (tenure) {
        base = tenuredRoom(c, span + 1);
        if (base == nullptr) {
            return kOutOfMemory;
        }
        heap = mem().tenuredHeap;
        save(c, base, 4);
        offset = heapNextFree(base);
        base[offset + span] = kGuardByte;
        mem().tenuredBlocks[heap - firstTenured()].push_back(offset);
    } else {
        base = toSpaceRoom(c, span + 1);
        if (base == nullptr) {
            return kOutOfMemory;
        }
        heap = c.toCurrent;
        base[heapNextFree(base)] = age;
        offset = uint16_t(heapNextFree(base) + 1);
    }
    wr16(base, uint16_t(heapNextFree(base) + span + 1));
    wr16(base + 2, uint16_t(heapFree(base) - span - 1));
    std::memcpy(base + offset, block, span);
    copied = makePtr(heap, offset);
    copy = base + offset;
    return Status::Ok;
}

// Relocates the object pointer stored at `where`. A list copy is pushed as
// a frame whose elements the caller relocates next (depth first).
Status relocateOne(Compaction& c, uint8_t* where)
{
    ObjPtr p = rd32(where);
    if (isImmediate(p)) {
        return (p >> 28) == 0xF ? Status::Ok : kInvalid;
    }
    if (p == 0) {
        return Status::Ok;
    }
    uint8_t* block;
    if (Status st = followChain(p, block); st != Status::Ok) {
        return st; // not resolve: a mark it shortened would escape the journal
    }
    storePtr(c, where, p);
    if (heapOf(p) >= firstTenured() || inToSpace(c, heapOf(p))) {
        return Status::Ok; // tenured blocks stay; to-space blocks are copies already
    }
    uint16_t cls = blockClass(block);
    if (cls == kIdCopiedMem) {
        storePtr(c, where, rd32(block + 6));
        return Status::Ok;
    }
    if (isListClass(cls) && 10u * (listCount(block) + 2) > blockSize(block)) {
        return kInvalid;
    }
    uint8_t* terminatorValue = isListClass(cls) ? block + 10 * (listCount(block) + 1) + 6 : nullptr;
    if (cls == kCopiedListMark) {
        storePtr(c, where, rd32(terminatorValue));
        return Status::Ok;
    }
    ObjPtr copied;
    uint8_t* copy;
    if (Status st = copyBlock(c, p, block, copied, copy); st != Status::Ok) {
        return st;
    }
    storePtr(c, where, copied);
    save(c, block + 4, 6);
    if (isListClass(cls)) {
        save(c, terminatorValue, 4);
        wr32(terminatorValue, copied);
        wr16(block + 4, kCopiedListMark);
        c.frames.push_back({copy, 1});
    } else {
        wr16(block + 4, kIdCopiedMem);
        wr32(block + 6, copied);
    }
    return Status::Ok;
}

// Relocates one root and everything reachable through the lists it copies.
// Invalid references are left as they are; only lack of room stops the run.
Status relocateRoot(Compaction& c, uint8_t* where)
{
    if (relocateOne(c, where) == kOutOfMemory) {
        return kOutOfMemory;
    }
    while (!c.frames.empty()) {
        Frame& top = c.frames.back();
        if (top.next > listCount(top.copy)) {
            c.frames.pop_back();
            continue;
        }
        uint8_t* value = listElement(top.copy, top.next) + 6;
        ++top.next;
        if (relocateOne(c, value) == kOutOfMemory) {
            return kOutOfMemory;
        }
    }
    return Status::Ok;
}

// Young objects reachable only from tenured lists (or through tenured
// forwarding blocks) are live too.
Status relocateTenured(Compaction& c)
{
    MemoryState& m = mem();
    for (size_t t = 0; t < c.tenuredCountsBefore.size(); ++t) {
        uint8_t* base = heapBase(uint16_t(firstTenured() + t));
        for (size_t i = 0; base != nullptr && i < c.tenuredCountsBefore[t]; ++i) {
            uint8_t* block = base + m.tenuredBlocks[t][i];
            uint16_t cls = blockClass(block);
            if (cls == kIdForwardPtr) {
                if (relocateRoot(c, block + 6) != Status::Ok) {
                    return kOutOfMemory;
                }
            } else if (isListClass(cls) && cls != kCopiedListMark &&
                       10u * (listCount(block) + 2) <= blockSize(block)) {
                for (uint32_t e = 1; e <= listCount(block); ++e) {
                    if (relocateRoot(c, listElement(block, e) + 6) != Status::Ok) {
                        return kOutOfMemory;
                    }
                }
            }
        }
    }
    return Status::Ok;
}

void undoCompaction(Compaction& c)
{
    MemoryState& m = mem();
    for (size_t i = c.journal.size(); i-- > 0;) {
        std::memcpy(c.journal[i].where, c.journal[i].bytes, c.journal[i].length);
    }
    for (uint16_t i = 0; i < c.toOpened; ++i) {
        (void)freeHeap(uint16_t(c.toFirst + i));
    }
    for (uint16_t heap : c.tenuredCreated) {
        (void)freeHeap(heap);
    }
    for (size_t t = 0; t < m.tenuredBlocks.size(); ++t) {
        m.tenuredBlocks[t].resize(c.tenuredCountsBefore[t]);
    }
    m.tenuredHeap = c.tenuredCursorBefore;
}

bool tenuredEmpty()
{
    for (const auto& blocks : mem().tenuredBlocks) {
        if (!blocks.empty()) {
            return false;
        }
    }
    return true;
}

Status relocateAllRoots(Compaction& c)
{
    MemoryState& m = mem();
    int16_t e = m.usedList.head;
    for (uint16_t k = 0; k < m.usedList.count && e >= 0; ++k) {
        if (relocateRoot(c, reinterpret_cast<uint8_t*>(m.pool[e].var)) != Status::Ok) {
            return kOutOfMemory;
        }
        e = m.pool[e].next;
    }
    ObjPtr* stack = nullptr;
    uint16_t entries = m.execStack(&stack);
    for (uint16_t i = 0; stack != nullptr && i < entries; ++i) {
        if (relocateRoot(c, reinterpret_cast<uint8_t*>(stack + i)) != Status::Ok) {
            return kOutOfMemory;
        }
    }
    return relocateTenured(c);
}

Status compactLocked()
{
    MemoryState& m = mem();
    if (m.poolHandle != 0 && m.pool == nullptr) {
        return kOutOfMemory; // a pool that cannot be had does not mean "nothing live"
    }
    ObjPtr* stack = nullptr;
    uint16_t stackEntries = m.execStack(&stack);
    if (m.usedList.count == 0 && (stack == nullptr || stackEntries == 0) && tenuredEmpty()) {
        resetNursery();
        return Status::Ok;
    }
    Compaction c;
    c.toFirst = heapExists(1) ? uint16_t(m.heapCount + 1) : 1;
    c.toCurrent = c.toFirst;
    c.tenuredCursorBefore = m.tenuredHeap;
    for (const auto& blocks : m.tenuredBlocks) {
        c.tenuredCountsBefore.push_back(blocks.size());
    }
    if (createHeap(c.toFirst) == nullptr) {
        return kOutOfMemory;
    }
    c.toOpened = 1;
    if (relocateAllRoots(c) != Status::Ok) {
        undoCompaction(c);
        return kOutOfMemory;
    }
    uint16_t fromFirst = c.toFirst == 1 ? uint16_t(m.heapCount + 1) : 1;
    for (uint16_t i = 0; i < m.heapCount; ++i) {
        (void)freeHeap(uint16_t(fromFirst + i));
    }
    resetNursery();
    return Status::Ok;
}

} // namespace
} // namespace detail

using namespace detail;

// ---- debugging aids and inspection ----------------------------------------

DebugFlags parseDebugFlags(const char* value)
{
    DebugFlags flags;
    if (value == nullptr) {
        return flags;
    }
    std::string lower(value);
    for (char& ch : lower) {
        ch = char(std::tolower(static_cast<unsigned char>(ch)));
    }
    if (lower.find("maxval") != std::string::npos) {
        flags.validate = true;
        flags.validateRegistry = true;
    }
    if (lower.find("val") != std::string::npos) {
        flags.validate = true;
    }
    if (lower.find("aux") != std::string::npos) {
        flags.aux = true;
    }
    return flags;
}

void applyDebugEnvironment(const char* value)
{
    mem().debug = parseDebugFlags(value);
    if (mem().debug.aux) {
        PlatDebugOutput("Initializing OBMRSRC\r\n");
    }
}

DebugFlags debugFlags()
{
    return mem().debug;
}

void setExecStackCallback(ExecStackFn fn)
{
    mem().execStack = fn != nullptr ? fn : defaultExecStack;
}

uint16_t heapSize()
{
    return mem().heapSize;
}
uint16_t heapCount()
{
    return mem().heapCount;
}
bool heapExists(uint16_t index)
{
    return mem().table != nullptr && index <= lastHeap() && mem().table[index].handle != 0;
}
uint8_t* lockHeap(uint16_t index)
{
    return heapBase(index);
}
uint16_t registeredCount()
{
    return mem().pool != nullptr ? mem().usedList.count : 0;
}

// ---- heaps -------------------------------------------------------------------

namespace {

// Asks for the optional execution module, which this library never loads.
void lookUpExecModule()
{
    void* module = dlopen("libobmexec.so", RTLD_NOLOAD | RTLD_LAZY);
    if (module == nullptr) {
        return;
    }
    if (void* entry = dlsym(module, "OBMGETSTACK")) {
        mem().execStack = reinterpret_cast<ExecStackFn>(entry);
    }
    dlclose(module); // drops only the reference this lookup took
}

} // namespace

Status memInit(uint16_t size, uint16_t count)
{
    ensureStarted();
    MemoryState& m = mem();
    if (m.memRefs++ > 0) {
        formatTrace("ref cnt %d\r\n", m.memRefs);
        return Status::Ok;
    }
    // Heap indices must stay below 0x1000 so that no pointer looks immediate.
    if (size < kMinHeapSize || count == 0 || 3u * count + 1 >= 0x1000) {
        m.memRefs = 0;
        return kOutOfMemory;
    }
    m.heapSize = size;
    m.heapCount = count;
    m.tenuredHeap = firstTenured();
    m.tableHandle =
        trackedAlloc(kPlatMemMoveable | kPlatMemZeroInit, uint32_t(lastHeap() + 1) * sizeof(HeapEntry));
    m.table = m.tableHandle != 0 ? reinterpret_cast<HeapEntry*>(trackedLock(m.tableHandle)) : nullptr;
    if (m.table == nullptr || createHeap(0) == nullptr) {
        if (m.tableHandle != 0) {
            (void)trackedFree(m.tableHandle);
        }
        m.tableHandle = 0;
        m.table = nullptr;
        m.heapSize = 0;
        m.heapCount = 0;
        m.memRefs = 0;
        return kOutOfMemory;
    }
    m.tenuredBlocks.assign(count + 1, {});
    lookUpExecModule();
    unlockHeap(0);
    return Status::Ok;
}

Status releaseHeap()
{
    MemoryState& m = mem();
    if (m.memRefs == 0) {
        return kInvalid;
    }
    if (--m.memRefs > 0) {
        formatTrace("release heap request %d\r\n", m.memRefs);
        return Status::Ok;
    }
    for (uint16_t i = 0; i <= lastHeap(); ++i) {
        if (!freeHeap(i)) {
            return kInvalid;
        }
    }
    trackedUnlock(m.tableHandle);
    (void)trackedFree(m.tableHandle);
    m.tableHandle = 0;
    m.table = nullptr;
    m.heapSize = 0;
    m.heapCount = 0;
    m.tenuredHeap = 0;
    m.tenuredBlocks.clear();
    return Status::Ok;
}

Status alloc(uint16_t size, ObjPtr* out)
{
    MemoryState& m = mem();
    if (out == nullptr || size == 0 || m.table == nullptr) {
        return kInvalid;
    }
    // The block and its guard byte must fit the nursery, and the block plus
    // its age byte an empty semispace heap: at most heapSize - 12 bytes.
    if (size > m.heapSize - 12) {
        return kOutOfMemory;
    }
    uint32_t span = blockSpan(size);
    unlockAllHeaps();
    uint8_t* nursery = heapBase(0);
    if (nursery == nullptr) {
        return kOutOfMemory;
    }
    if (heapFree(nursery) < span + 1) {
        if (Status st = compactMem(); st != Status::Ok) {
            return st == kOutOfMemory ? kOutOfMemory : kInvalid;
        }
        nursery = heapBase(0);
        if (nursery == nullptr || heapFree(nursery) < span + 1) {
            return kOutOfMemory;
        }
    }
    uint16_t offset = heapNextFree(nursery);
    uint8_t* block = nursery + offset;
    wr16(block, size);
    wr16(block + 2, 0);
    wr16(block + 4, 0);
    std::memset(block + 6, 0, span - 6);
    block[span] = kGuardByte;
    wr16(nursery, uint16_t(offset + span));
    wr16(nursery + 2, uint16_t(heapFree(nursery) - span));
    if (m.debug.validateRegistry) {
        (void)validatePtrRegistry();
    }
    unlockAllHeaps();
    *out = makePtr(0, offset);
    return Status::Ok;
}

Status getAddress(const ObjPtr* ref, uint8_t** out)
{
    if (ref == nullptr || out == nullptr) {
        return kInvalid;
    }
    *out = nullptr;
    if (mem().debug.validate && chkPtr(ref) != Status::Ok) {
        return kInvalid;
    }
    if (mem().debug.validateRegistry) {
        (void)validatePtrRegistry();
    }
    if (isImmediate(*ref)) {
        return kInvalid;
    }
    if (mem().debug.validate && valObjPtr(ref) != Status::Ok) {
        return kInvalid;
    }
    ObjPtr p = *ref;
    uint8_t* block;
    if (Status st = resolve(p, block); st != Status::Ok) {
        return st;
    }
    *out = block;
    return Status::Ok;
}

Status getImmediateAddress(const ObjPtr* ref, uint8_t** out)
{
    if (ref == nullptr || out == nullptr) {
        return kInvalid;
    }
    *out = nullptr;
    uint8_t* block;
    if (Status st = blockAt(*ref, block); st != Status::Ok) {
        return st;
    }
    *out = block;
    return Status::Ok;
}

Status compactMem()
{
    MemoryState& m = mem();
    if (m.table == nullptr || m.compacting) {
        return kInvalid; // no heaps yet, or re-entered from the exec-stack callback
    }
    m.compacting = true;
    Status st = compactLocked();
    m.compacting = false;
    return st;
}

// ---- reference pool ----------------------------------------------------------

Status genObjPtrRefPool(uint16_t entries)
{
    ensureStarted();
    MemoryState& m = mem();
    if (m.poolRefs++ > 0) {
        formatTrace("gen objptr pool %d\r\n", m.poolRefs);
        return Status::Ok;
    }
    // The pool array stays below 64 KB, as its 8-byte entries always did.
    if (uint32_t(entries) * 8 >= 65536) {
        m.poolRefs = 0;
        return kOutOfMemory;
    }
    m.poolHandle = trackedAlloc(kPlatMemMoveable, uint32_t(entries) * sizeof(PoolEntry) + 1);
    m.pool = m.poolHandle != 0 ? reinterpret_cast<PoolEntry*>(trackedLock(m.poolHandle)) : nullptr;
    if (m.pool == nullptr) {
        if (m.poolHandle != 0) {
            (void)trackedFree(m.poolHandle);
        }
        m.poolHandle = 0;
        m.poolRefs = 0;
        return kOutOfMemory;
    }
    m.poolSize = entries;
    for (uint16_t i = 0; i < entries; ++i) {
        m.pool[i] = {int16_t(i + 1 < entries ? i + 1 : -1), int16_t(i > 0 ? i - 1 : -1), nullptr};
    }
    m.freeList = {entries, 0};
    m.usedList = {0, -1};
    return Status::Ok;
}

Status releaseObjPtrRefPool()
{
    MemoryState& m = mem();
    if (m.poolRefs == 0) {
        return kInvalid;
    }
    if (--m.poolRefs > 0) {
        formatTrace("release objptr pool %d\r\n", m.poolRefs);
        return Status::Ok;
    }
    trackedUnlock(m.poolHandle);
    bool freed = trackedFree(m.poolHandle);
    m.poolHandle = 0;
    m.pool = nullptr;
    m.poolSize = 0;
    m.freeList = {0, -1};
    m.usedList = {0, -1};
    return freed ? Status::Ok : kInvalid;
}

Status registerObjPtr(ObjPtr* var)
{
    MemoryState& m = mem();
    if (var == nullptr) {
        return kInvalid;
    }
    if (m.debug.validate) {
        if (chkPtr(var) != Status::Ok) {
            return kInvalid;
        }
        (void)validatePtrRegistry();
    }
    if (m.pool == nullptr || m.freeList.count == 0) {
        return kOutOfMemory;
    }
    int16_t e = m.freeList.head;
    if (!unlinkEntry(m.freeList, e)) {
        return kOutOfMemory;
    }
    pushEntry(m.usedList, e);
    m.pool[e].var = var;
    *var = 0;
    return Status::Ok;
}

Status releaseObjPtr(ObjPtr* var)
{
    MemoryState& m = mem();
    if (m.pool == nullptr) {
        return kOutOfMemory;
    }
    int16_t e = m.usedList.head;
    uint16_t k = 0;
    for (; k < m.usedList.count && e >= 0; ++k) {
        if (m.pool[e].var == var) {
            break;
        }
        e = m.pool[e].next;
    }
    if (k == m.usedList.count || e < 0) {
        return kInvalid;
    }
    if (!unlinkEntry(m.usedList, e)) {
        return kOutOfMemory;
    }
    pushEntry(m.freeList, e);
    m.pool[e].var = nullptr;
    *var = 0;
    if (m.debug.validate) {
        (void)validatePtrRegistry();
    }
    return Status::Ok;
}

Status chkPtr(const ObjPtr*)
{
    return Status::Ok;
}
Status valObjPtr(const ObjPtr*)
{
    return Status::Ok;
}
Status validatePtrRegistry()
{
    return Status::Ok;
}

} // namespace objmgr
