// Heaps, blocks, compaction and the reference pool, on small heaps whose
// platform blocks move on every first lock (so a kept address is caught).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "objmgr/objmgr.h"
#include "platform/platform.h"
#include "tests/support/support.h"

namespace {

using namespace objmgr;
using common::loadLE16;
using common::loadLE32;

constexpr Status kOk = Status::Ok;

uint16_t heapOf(ObjPtr p)
{
    return uint16_t(p >> 16);
}
uint16_t offsetOf(ObjPtr p)
{
    return uint16_t(p);
}
uint16_t nextFree(uint16_t heap)
{
    return loadLE16(lockHeap(heap));
}
uint16_t freeBytes(uint16_t heap)
{
    return loadLE16(lockHeap(heap) + 2);
}
std::vector<uint8_t> heapBytes(uint16_t heap)
{
    const uint8_t* base = lockHeap(heap);
    return std::vector<uint8_t>(base, base + heapSize());
}

class Heaps : public ::testing::Test {
  protected:
    void start(uint16_t size, uint16_t count, uint16_t pool = 64)
    {
        PlatSetMovingMode(1);
        ASSERT_EQ(memInit(size, count), kOk);
        ASSERT_EQ(genObjPtrRefPool(pool), kOk);
        started_ = true;
    }
    void SetUp() override { start(256, 2); }
    void TearDown() override
    {
        if (started_) {
            EXPECT_EQ(releaseObjPtrRefPool(), kOk);
            EXPECT_EQ(releaseHeap(), kOk);
        }
        setExecStackCallback(nullptr);
        PlatSetMovingMode(0);
    }
    // A new object of `size` bytes filled with `fill`, in a registered variable.
    void make(ObjPtr& var, uint16_t size, uint8_t fill)
    {
        ASSERT_EQ(registerObjPtr(&var), kOk);
        std::vector<uint8_t> data(size, fill);
        ASSERT_EQ(createObject(size, 600, 4, data.data(), &var), kOk);
    }
    bool started_ = false;
};

// ---- allocation arithmetic -----------------------------------------------

struct AllocCase {
    uint16_t size;
    Status status;
    uint16_t consumed;
};

TEST_F(Heaps, AllocationTakesTheSpanOfEachSize)
{
    const AllocCase cases[] = {
        {0, kInvalid, 0}, {1, kOk, 11}, {2, kOk, 11}, {3, kOk, 11}, {4, kOk, 11}, {5, kOk, 12}, {20, kOk, 27},
    };
    EXPECT_EQ(nextFree(0), 4);
    EXPECT_EQ(freeBytes(0), 252);
    for (const AllocCase& c : cases) {
        SCOPED_TRACE(c.size);
        uint16_t before = nextFree(0);
        ObjPtr p = 0;
        ASSERT_EQ(alloc(c.size, &p), c.status);
        EXPECT_EQ(nextFree(0), before + c.consumed);
        EXPECT_EQ(nextFree(0) + freeBytes(0), 256);
        if (c.status != kOk) {
            continue;
        }
        EXPECT_EQ(p, ObjPtr(before)); // heap 0, at the old next free offset
        const uint8_t* block = lockHeap(0) + before;
        EXPECT_EQ(loadLE16(block), c.size);
        EXPECT_EQ(loadLE16(block + 2), 0);
        EXPECT_EQ(loadLE16(block + 4), 0);
        EXPECT_EQ(block[c.consumed], 0xA5); // guard byte after the block
    }
}

TEST_F(Heaps, LargestObjectLeavesRoomForGuardAndAgeByte)
{
    ObjPtr p = 0;
    ASSERT_EQ(registerObjPtr(&p), kOk);
    EXPECT_EQ(alloc(256 - 11, &p), kOutOfMemory);
    ASSERT_EQ(alloc(256 - 12, &p), kOk);
    EXPECT_EQ(nextFree(0), 256 - 1); // the guard lands on the last byte, not past it
    EXPECT_EQ(lockHeap(0)[255], 0xA5);
    ASSERT_EQ(compactMem(), kOk); // and the block fits an empty semispace heap
    EXPECT_EQ(heapOf(p), 1);
    EXPECT_EQ(freeBytes(1), 0);
    EXPECT_EQ(releaseObjPtr(&p), kOk);
}

TEST_F(Heaps, FullNurseryCompactsBeforePlacing)
{
    ObjPtr p = 0;
    while (freeBytes(0) >= 12 + 1) {
        ASSERT_EQ(alloc(5, &p), kOk);
    }
    ASSERT_EQ(freeBytes(0), 12); // exactly one span left: the guard would not fit
    ASSERT_EQ(alloc(5, &p), kOk);
    EXPECT_EQ(p, ObjPtr(4)); // nothing registered, so the nursery was emptied
}

// ---- addresses and pointer checks ----------------------------------------

TEST_F(Heaps, BadPointersAnswer23)
{
    ObjPtr good = 0;
    make(good, 8, 1);
    // Data that looks like a list block (size 20, class 0x8000) whose count
    // of 200 elements runs far past it, as a stray pointer may find.
    ObjPtr fake = 0;
    ASSERT_EQ(registerObjPtr(&fake), kOk);
    const uint8_t listLike[30] = {20, 0, 0x58, 0x02, 0x00, 0x80, 1, 0, 200, 0};
    ASSERT_EQ(createObject(sizeof listLike, 600, 4, listLike, &fake), kOk);
    ObjPtr fakeList = fake + 6;
    EXPECT_EQ(getElementCount(&fakeList), 0);
    uint8_t* address = nullptr;
    const ObjPtr cases[] = {
        0,                     // null
        0xF0000005,            // immediate
        0x10000004,            // top nibble 1: no heap block either
        (ObjPtr(7) << 16) | 4, // heap index past 3n+1
        (ObjPtr(1) << 16) | 4, // semispace heap that does not exist
        good + 2,              // inside the used part, but the span runs past it
        ObjPtr(200),           // past the next free offset
        ObjPtr(2),             // inside the heap header
        fakeList,              // a list whose count runs past its block
    };
    for (ObjPtr p : cases) {
        SCOPED_TRACE(p);
        EXPECT_EQ(getAddress(&p, &address), kInvalid);
        EXPECT_EQ(getImmediateAddress(&p, &address), kInvalid);
    }
    ASSERT_EQ(getAddress(&good, &address), kOk);
    EXPECT_EQ(address, lockHeap(0) + offsetOf(good));
    EXPECT_EQ(releaseObjPtr(&good), kOk);
    EXPECT_EQ(releaseObjPtr(&fake), kOk);
}

TEST_F(Heaps, LifecycleCountsAndRefusesUnmatchedReleases)
{
    EXPECT_EQ(memInit(512, 3), kOk); // only counts
    EXPECT_EQ(heapSize(), 256);
    EXPECT_EQ(releaseHeap(), kOk);
    EXPECT_TRUE(heapExists(0));
    EXPECT_EQ(genObjPtrRefPool(8), kOk);
    EXPECT_EQ(releaseObjPtrRefPool(), kOk);
    EXPECT_EQ(releaseObjPtrRefPool(), kOk);
    EXPECT_EQ(releaseObjPtrRefPool(), kInvalid); // count 0: refused, no wrap
    EXPECT_EQ(releaseHeap(), kOk);
    EXPECT_FALSE(heapExists(0));
    EXPECT_EQ(releaseHeap(), kInvalid);
    ObjPtr p = 0;
    EXPECT_EQ(alloc(4, &p), kInvalid); // no heaps
    EXPECT_EQ(getAddress(&p, nullptr), kInvalid);
    started_ = false;
    start(256, 2); // starts clean again
    EXPECT_EQ(nextFree(0), 4);
}

// ---- compaction -------------------------------------------------------------

TEST_F(Heaps, SharedBlockIsCopiedOnceAndFromSpaceIsFreed)
{
    ObjPtr a = 0;
    ObjPtr b = 0;
    make(a, 6, 0x11);
    ASSERT_EQ(registerObjPtr(&b), kOk);
    b = a;
    ASSERT_EQ(compactMem(), kOk);
    EXPECT_EQ(a, b);
    EXPECT_EQ(heapOf(a), 1);            // first to-space: semispace A
    EXPECT_EQ(offsetOf(a), 5);          // after its age byte
    EXPECT_EQ(lockHeap(1)[4], 1);       // age 1
    EXPECT_EQ(nextFree(1), 4 + 1 + 13); // one copy of span 13
    EXPECT_EQ(nextFree(0), 4);          // nursery reset
    ASSERT_EQ(compactMem(), kOk);
    EXPECT_EQ(heapOf(a), 3);     // semispace B (n + 1)
    EXPECT_FALSE(heapExists(1)); // from-space freed
    EXPECT_EQ(lockHeap(3)[offsetOf(a) - 1], 2);
    uint8_t value[6];
    ASSERT_EQ(getValue(&a, 600, 0, 6, value), kOk);
    EXPECT_EQ(std::vector<uint8_t>(value, value + 6), std::vector<uint8_t>(6, 0x11));
    EXPECT_EQ(releaseObjPtr(&b), kOk);
    EXPECT_EQ(releaseObjPtr(&a), kOk);
}

TEST_F(Heaps, FourthCopyIsTenuredAndStaysPut)
{
    ObjPtr a = 0;
    make(a, 4, 0x22);
    const uint16_t expectedHeaps[] = {1, 3, 1};
    for (uint16_t heap : expectedHeaps) {
        ASSERT_EQ(compactMem(), kOk);
        EXPECT_EQ(heapOf(a), heap);
    }
    ASSERT_EQ(compactMem(), kOk);
    EXPECT_GE(heapOf(a), 2 * 2 + 1);
    ObjPtr tenured = a;
    EXPECT_EQ(lockHeap(heapOf(a))[offsetOf(a) + 11], 0xA5); // guard after a tenured block
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(compactMem(), kOk);
        EXPECT_EQ(a, tenured);
    }
    EXPECT_EQ(releaseObjPtr(&a), kOk);
}

TEST_F(Heaps, NothingLiveEmptiesTheNurseryAndKeepsSemispaces)
{
    ObjPtr a = 0;
    make(a, 4, 1);
    ASSERT_EQ(compactMem(), kOk);
    std::vector<uint8_t> semispace = heapBytes(1);
    ASSERT_EQ(releaseObjPtr(&a), kOk);
    ObjPtr dead = 0;
    ASSERT_EQ(alloc(30, &dead), kOk);
    ASSERT_EQ(compactMem(), kOk);
    EXPECT_EQ(nextFree(0), 4);
    EXPECT_EQ(freeBytes(0), 252);
    EXPECT_TRUE(heapExists(1));
    EXPECT_EQ(heapBytes(1), semispace);
    EXPECT_FALSE(heapExists(3));
}

TEST_F(Heaps, OverflowUndoesEverythingAndReports17)
{
    TearDown();
    start(256, 1); // one heap per semispace
    std::vector<ObjPtr> vars(20, 0);
    for (size_t i = 0; i < vars.size(); ++i) {
        make(vars[i], 5, uint8_t(i)); // 20 spans of 12: 240 nursery bytes, 260 copied
    }
    std::vector<uint8_t> nursery = heapBytes(0);
    std::vector<ObjPtr> roots = vars;
    EXPECT_EQ(compactMem(), kOutOfMemory);
    EXPECT_EQ(vars, roots);
    EXPECT_EQ(heapBytes(0), nursery); // no COPIEDMEM mark is left behind
    EXPECT_FALSE(heapExists(1));
    EXPECT_FALSE(heapExists(2));
    ObjPtr more = 0;
    EXPECT_EQ(alloc(8, &more), kOutOfMemory);
    EXPECT_EQ(heapBytes(0), nursery);
    for (size_t i = 0; i < vars.size(); ++i) {
        uint8_t value[5];
        ASSERT_EQ(getValue(&vars[i], 600, 0, 5, value), kOk);
        EXPECT_EQ(value[4], uint8_t(i));
    }
    for (auto& v : vars) {
        EXPECT_EQ(releaseObjPtr(&v), kOk);
    }
}

TEST_F(Heaps, OverflowRestoresTheEndSlotOfACopiedList)
{
    TearDown();
    start(256, 1);
    std::vector<ObjPtr> vars(18, 0);
    for (size_t i = 0; i < vars.size(); ++i) {
        make(vars[i], 5, uint8_t(i));
    }
    // Registered last, the list is copied first; the objects then overflow
    // the to-space (27 + 18 x 12 nursery bytes, 27 + 18 x 13 copied).
    ObjPtr list = 0;
    ASSERT_EQ(registerObjPtr(&list), kOk);
    ASSERT_EQ(createObject(0, 700, 0x8000, nullptr, &list), kOk);
    std::vector<uint8_t> nursery = heapBytes(0);
    EXPECT_EQ(compactMem(), kOutOfMemory);
    EXPECT_EQ(heapBytes(0), nursery); // the copy's pointer left in the end slot is undone too
    EXPECT_EQ(releaseObjPtr(&list), kOk);
    for (auto& v : vars) {
        EXPECT_EQ(releaseObjPtr(&v), kOk);
    }
}

TEST_F(Heaps, YoungObjectReachableOnlyFromATenuredListSurvives)
{
    ObjPtr list = 0;
    ObjPtr young = 0;
    ASSERT_EQ(registerObjPtr(&list), kOk);
    ASSERT_EQ(createObject(0, 700, 0x8000, nullptr, &list), kOk);
    make(young, 6, 0x33);
    ASSERT_EQ(insElement(&list, 601, 0, &young, 1, 0), kOk); // forwarding block, young copy
    ASSERT_EQ(insElement(&list, 602, 0, &young, 1, 0), kOk);
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(compactMem(), kOk);
    }
    ASSERT_GE(heapOf(list), 5);
    // Replaced in place: the new object is named only by the tenured list.
    ASSERT_EQ(createObject(6, 600, 4, "fresh", &young), kOk);
    ASSERT_EQ(repElement(&list, 601, 0, &young), kOk);
    // Inserted: the tenured list turns into a forwarding block to a young copy.
    ObjPtr tenuredList = list;
    ASSERT_EQ(createObject(6, 600, 4, "newer", &young), kOk);
    ASSERT_EQ(insElement(&list, 603, 0, &young, 1, 0), kOk);
    ASSERT_EQ(releaseObjPtr(&young), kOk);
    ASSERT_EQ(registerObjPtr(&young), kOk);
    ObjPtr scratch = 0;
    for (int i = 0; i < 6; ++i) {
        ASSERT_EQ(alloc(200, &scratch), kOk); // overwrites a reset nursery
        ASSERT_EQ(compactMem(), kOk);
    }
    ASSERT_EQ(releaseObjPtr(&list), kOk); // only the tenured forwarding block is left
    ObjPtr viaTenured = tenuredList;
    ASSERT_EQ(compactMem(), kOk);
    char text[6];
    ASSERT_EQ(getValue(&viaTenured, 601, 0, 6, text), kOk);
    EXPECT_STREQ(text, "fresh");
    ASSERT_EQ(getValue(&viaTenured, 603, 0, 6, text), kOk);
    EXPECT_STREQ(text, "newer");
    EXPECT_EQ(getElementCount(&viaTenured), 3);
    EXPECT_EQ(releaseObjPtr(&young), kOk);
}

TEST_F(Heaps, ForwardingChainsResolveAndCompactionShortensThem)
{
    ObjPtr list = 0;
    ObjPtr item = 0;
    ASSERT_EQ(registerObjPtr(&list), kOk);
    ASSERT_EQ(createObject(0, 700, 0x8000, nullptr, &list), kOk);
    make(item, 4, 9);
    ObjPtr first = list;
    for (uint16_t n = 1; n <= 3; ++n) {
        ASSERT_EQ(insElement(&list, uint16_t(600 + n), 0, &item, 1, 0), kOk);
        EXPECT_EQ(list, first); // the caller's variable still names the first block
        EXPECT_EQ(getElementCount(&list), n);
        uint8_t* block;
        ASSERT_EQ(getImmediateAddress(&list, &block), kOk);
        EXPECT_EQ(loadLE16(block + 4), kIdForwardPtr);
        EXPECT_EQ(loadLE16(block), 4);
    }
    ObjPtr cycle = 0;
    ASSERT_EQ(registerObjPtr(&cycle), kOk);
    ASSERT_EQ(alloc(4, &cycle), kOk);
    uint8_t* block;
    ASSERT_EQ(getImmediateAddress(&cycle, &block), kOk);
    common::storeLE16(block + 4, kIdForwardPtr);
    common::storeLE32(block + 6, cycle); // forwards to itself
    EXPECT_EQ(getAddress(&cycle, &block), kInvalid);
    ASSERT_EQ(compactMem(), kOk);
    EXPECT_EQ(getElementCount(&list), 3);
    ASSERT_EQ(getImmediateAddress(&list, &block), kOk);
    EXPECT_EQ(loadLE16(block + 4), 0x8000); // rewritten to the end of the chain
    EXPECT_EQ(releaseObjPtr(&cycle), kOk);
    EXPECT_EQ(releaseObjPtr(&item), kOk);
    EXPECT_EQ(releaseObjPtr(&list), kOk);
}

TEST_F(Heaps, VariableRegisteredTwiceIsCopiedOnce)
{
    ObjPtr a = 0;
    ASSERT_EQ(registerObjPtr(&a), kOk);
    make(a, 8, 0x44);
    ASSERT_EQ(compactMem(), kOk);
    EXPECT_EQ(nextFree(1), 4 + 1 + 15);
    uint8_t* block;
    ASSERT_EQ(getImmediateAddress(&a, &block), kOk);
    EXPECT_EQ(loadLE16(block + 4), 4); // the live copy is not marked COPIEDMEM
    EXPECT_EQ(releaseObjPtr(&a), kOk);
    EXPECT_EQ(releaseObjPtr(&a), kOk);
    EXPECT_EQ(releaseObjPtr(&a), kInvalid);
}

uint16_t gStackCount = 0;
ObjPtr gStack[2] = {};
uint16_t testStack(ObjPtr** array)
{
    *array = gStack;
    return gStackCount;
}

TEST_F(Heaps, ExecStackEntriesAreRoots)
{
    ASSERT_EQ(alloc(6, &gStack[0]), kOk);
    ASSERT_EQ(alloc(6, &gStack[1]), kOk);
    gStackCount = 2;
    setExecStackCallback(testStack);
    ASSERT_EQ(compactMem(), kOk);
    EXPECT_EQ(heapOf(gStack[0]), 1);
    EXPECT_EQ(gStack[1], gStack[0] + 14);
    gStackCount = 0;
}

// ---- reference pool -----------------------------------------------------------

TEST_F(Heaps, PoolRefusesWhenFullAndUnknownReleases)
{
    TearDown();
    start(256, 2, 3);
    ObjPtr v[4] = {5, 5, 5, 5};
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(registerObjPtr(&v[i]), kOk);
        EXPECT_EQ(v[i], 0u);
    }
    EXPECT_EQ(registerObjPtr(&v[3]), kOutOfMemory);
    EXPECT_EQ(v[3], 5u);
    EXPECT_EQ(releaseObjPtr(&v[3]), kInvalid);
    v[1] = 77;
    EXPECT_EQ(releaseObjPtr(&v[1]), kOk);
    EXPECT_EQ(v[1], 0u);
    EXPECT_EQ(registeredCount(), 2);
    EXPECT_EQ(releaseObjPtr(&v[0]), kOk);
    EXPECT_EQ(releaseObjPtr(&v[2]), kOk);
    TearDown();
    started_ = false;
    EXPECT_EQ(memInit(256, 2), kOk);
    EXPECT_EQ(genObjPtrRefPool(8192), kOutOfMemory); // 8192 x 8 reaches 64 KB
    EXPECT_EQ(genObjPtrRefPool(8191), kOk);
    started_ = true;
}

// Compaction walks the used list from its head, so the order of the copies
// shows the list order: newest registration first; a released entry is
// reused first.
TEST_F(Heaps, UsedListOrderDecidesCopyOrder)
{
    ObjPtr a = 0, b = 0, c = 0, d = 0;
    make(a, 4, 'a');
    make(b, 4, 'b');
    make(c, 4, 'c');
    ASSERT_EQ(compactMem(), kOk);
    EXPECT_LT(c, b);
    EXPECT_LT(b, a);
    ASSERT_EQ(releaseObjPtr(&b), kOk);
    make(d, 4, 'd');
    make(b, 4, 'b');
    ASSERT_EQ(compactMem(), kOk);
    EXPECT_LT(b, d);
    EXPECT_LT(d, c);
    EXPECT_LT(c, a);
    for (ObjPtr* v : {&a, &b, &c, &d}) {
        EXPECT_EQ(releaseObjPtr(v), kOk);
    }
}

// ---- OBMDEBUG -----------------------------------------------------------------

TEST(ObjmgrDebug, ParsesTheEnvironmentValue)
{
    struct Case {
        const char* value;
        bool aux, validate, registry;
    };
    const Case cases[] = {
        {nullptr, false, false, false}, {"", false, false, false},      {"aux", true, false, false},
        {"MaxVal", false, true, true},  {"val,aux", true, true, false}, {"AUXVAL", true, true, false},
        {"vaux", true, false, false},   {"max", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value != nullptr ? c.value : "(unset)");
        DebugFlags f = parseDebugFlags(c.value);
        EXPECT_EQ(f.aux, c.aux);
        EXPECT_EQ(f.validate, c.validate);
        EXPECT_EQ(f.validateRegistry, c.registry);
    }
}

TEST(ObjmgrDebug, AuxWritesTheStartLine)
{
    testing::internal::CaptureStderr();
    applyDebugEnvironment("Aux");
    applyDebugEnvironment(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Initializing OBMRSRC\r\n");
}

// The library's start and end lines, from a process started with OBMDEBUG.
TEST(ObjmgrDebug, StartAndEndLinesOfAProcess)
{
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string output;
    ASSERT_EQ(support::run("OBMDEBUG=val,AUX " + support::shellQuote(self) +
                               " --gtest_filter=Heaps.AllocationTakesTheSpanOfEachSize 2>&1",
                           &output),
              0);
    EXPECT_NE(output.find("Initializing OBMRSRC\r\n"), std::string::npos);
    EXPECT_NE(output.find("Ready to Unload resource manager \r\n"), std::string::npos);
    EXPECT_EQ(output.find("OBM break"), std::string::npos);
}

// ---- many growths between compactions ---------------------------------------

// A registered list that grows and shrinks thousands of times, also reached
// through an element of another list, with a string value that is enlarged
// and shrunk each round. Every growth moves a block; each earlier mark must
// then name the newest copy, so nothing depends on how many moves happened
// since the last compaction.
class ManyGrowths : public Heaps {
  protected:
    void SetUp() override { start(0xFFF0, 2, 16); }

    // The mark at the first block names a block that is no mark itself.
    void expectOneStep(ObjPtr first, uint16_t endClass)
    {
        uint8_t* block;
        ASSERT_EQ(getImmediateAddress(&first, &block), kOk);
        ASSERT_EQ(loadLE16(block + 4), kIdForwardPtr);
        ObjPtr next = loadLE32(block + 6);
        ASSERT_EQ(getImmediateAddress(&next, &block), kOk);
        EXPECT_EQ(loadLE16(block + 4), endClass);
    }

    // A compaction has run: one of the semispaces exists.
    static bool compacted() { return heapExists(1) || heapExists(3); }

    void checkContents(ObjPtr* of, const std::string& text)
    {
        ASSERT_EQ(getElementCount(of), 2);
        ObjPtr got = 0;
        ASSERT_EQ(getElement(of, 601, 0, &got), kOk);
        EXPECT_EQ(got, 0xF0000000u | 77);
        char buffer[32] = {};
        ASSERT_EQ(getValue(of, 602, 0, sizeof buffer, buffer), kOk);
        EXPECT_EQ(std::string(buffer), text);
    }
};

TEST_F(ManyGrowths, ListGrownTenThousandTimesStaysReachable)
{
    ObjPtr list = 0, outer = 0, value = 0, nested = 0;
    for (ObjPtr* v : {&list, &outer, &value, &nested}) {
        ASSERT_EQ(registerObjPtr(v), kOk);
    }
    ASSERT_EQ(createObject(0, 700, 0x8000, nullptr, &list), kOk);
    ASSERT_EQ(createObject(0, 701, 0x8000, nullptr, &outer), kOk);
    value = 0xF0000000u | 77;
    ASSERT_EQ(insElement(&list, 601, 0, &value, 1, 0), kOk);
    ASSERT_EQ(createObject(5, 602, 4, "seed", &value), kOk);
    ASSERT_EQ(insElement(&list, 602, 0, &value, 1, 0), kOk);
    ASSERT_EQ(insElement(&outer, 603, 0, &list, 1, 0), kOk);

    std::string text = "seed";
    int beforeFirstCompaction = 0;
    bool sawTenured = false;
    for (int round = 1; round <= 10000; ++round) {
        SCOPED_TRACE(round);
        ObjPtr first = list;
        bool compactedBefore = compacted();
        ObjPtr item = 0xF0000000u | uint16_t(round);
        ASSERT_EQ(insElement(&list, 604, 0, &item, 1, 0), kOk);
        ObjPtr got = 0;
        ASSERT_EQ(getElement(&list, 604, 0, &got), kOk);
        ASSERT_EQ(got, item);
        ASSERT_EQ(delElement(&list, 604, 0), kOk);
        ASSERT_EQ(setValue(&list, 602, 0, 2, "s"), kOk); // shrinks in place
        text = "grown " + std::to_string(round);
        ASSERT_EQ(setValue(&list, 602, 0, uint16_t(text.size() + 1), text.c_str()), kOk); // moves
        if (!compactedBefore && !compacted()) {
            beforeFirstCompaction = round;
        }
        ASSERT_NO_FATAL_FAILURE(checkContents(&list, text));
        ASSERT_EQ(getElement(&outer, 603, 0, &nested), kOk);
        ASSERT_NO_FATAL_FAILURE(checkContents(&nested, text));
        if (list == first) { // no compaction in this round: both blocks moved at least once
            ASSERT_NO_FATAL_FAILURE(expectOneStep(first, 0x8000));
            ASSERT_EQ(getElement(&list, 602, 0, &got), kOk);
            ASSERT_NO_FATAL_FAILURE(expectOneStep(got, 4));
        }
        sawTenured = sawTenured || heapOf(outer) >= 5;
    }
    RecordProperty("roundsBeforeFirstCompaction", beforeFirstCompaction);
    EXPECT_GT(beforeFirstCompaction, 500); // hundreds of moves with no compaction between them
    EXPECT_TRUE(sawTenured);               // the referring element then lies in a tenured list
    ASSERT_EQ(compactMem(), kOk);
    ASSERT_NO_FATAL_FAILURE(checkContents(&list, text));
    ASSERT_EQ(getElement(&outer, 603, 0, &nested), kOk);
    ASSERT_NO_FATAL_FAILURE(checkContents(&nested, text));
    uint8_t* block;
    ASSERT_EQ(getImmediateAddress(&list, &block), kOk);
    EXPECT_EQ(loadLE16(block + 4), 0x8000); // compaction names the list itself again
    for (ObjPtr* v : {&list, &outer, &value, &nested}) {
        EXPECT_EQ(releaseObjPtr(v), kOk);
    }
}

// ---- model-based stress ---------------------------------------------------------

// Random operations on lists held by registered variables, with nested
// lists and many compactions (so lists get tenured and then receive young
// elements), checked after every step against a plain model.
struct ModelValue {
    int kind = 0; // 0 immediate, 1 string block, 2 nested list
    uint16_t immediate = 0;
    std::string text;
    std::vector<std::pair<uint16_t, std::string>> nested; // name, text
};
struct ModelElement {
    uint16_t name;
    ModelValue value;
};

class Stress : public Heaps {
  protected:
    void SetUp() override { start(0x7FFF, 4, 128); }

    std::mt19937 rng{12345};
    int pick(int n) { return int(rng() % unsigned(n)); }

    std::string randomText() { return std::string(size_t(1 + pick(30)), char('a' + pick(26))); }

    void makeValue(const ModelValue& v, ObjPtr* out)
    {
        if (v.kind == 0) {
            ASSERT_EQ(createObject(2, 0, 2, &v.immediate, out), kOk);
        } else if (v.kind == 1) {
            ASSERT_EQ(createObject(uint16_t(v.text.size() + 1), 600, 4, v.text.c_str(), out), kOk);
        } else {
            ASSERT_EQ(createObject(0, 650, 0x8000, nullptr, out), kOk);
            ObjPtr item = 0;
            ASSERT_EQ(registerObjPtr(&item), kOk);
            for (const auto& [name, text] : v.nested) {
                ASSERT_EQ(createObject(uint16_t(text.size() + 1), 600, 4, text.c_str(), &item), kOk);
                ASSERT_EQ(insElement(out, name, 0, &item, 1, 0), kOk);
            }
            ASSERT_EQ(releaseObjPtr(&item), kOk);
        }
    }

    void checkText(ObjPtr* list, uint16_t position, const std::string& text)
    {
        std::vector<char> buffer(text.size() + 1, '?');
        ASSERT_EQ(getValue(list, 0, position, uint16_t(buffer.size()), buffer.data()), kOk);
        EXPECT_EQ(std::string(buffer.data()), text);
        if (text.size() > 0) {
            EXPECT_EQ(getValue(list, 0, position, uint16_t(text.size()), buffer.data()), kOutOfMemory);
        }
    }

    void checkList(ObjPtr* list, const std::vector<ModelElement>& model)
    {
        ASSERT_EQ(getElementCount(list), model.size());
        ObjPtr nested = 0;
        ASSERT_EQ(registerObjPtr(&nested), kOk);
        for (size_t i = 0; i < model.size(); ++i) {
            SCOPED_TRACE(i);
            const ModelValue& v = model[i].value;
            ASSERT_EQ(getElementName(list, uint16_t(i)), model[i].name);
            if (v.kind == 0) {
                ObjPtr value;
                ASSERT_EQ(getElement(list, 0, uint16_t(i + 1), &value), kOk);
                EXPECT_EQ(value, 0xF0000000u | v.immediate);
            } else if (v.kind == 1) {
                checkText(list, uint16_t(i + 1), v.text);
            } else {
                ASSERT_EQ(getElement(list, 0, uint16_t(i + 1), &nested), kOk);
                ASSERT_EQ(getElementCount(&nested), v.nested.size());
                for (size_t j = 0; j < v.nested.size(); ++j) {
                    ASSERT_EQ(getElementName(&nested, uint16_t(j)), v.nested[j].first);
                    checkText(&nested, uint16_t(j + 1), v.nested[j].second);
                }
            }
        }
        ASSERT_EQ(releaseObjPtr(&nested), kOk);
    }

    ModelValue randomValue()
    {
        ModelValue v;
        v.kind = pick(3);
        v.immediate = uint16_t(rng());
        v.text = randomText();
        if (v.kind == 2) {
            for (int n = pick(4); n > 0; --n) {
                v.nested.push_back({uint16_t(600 + pick(3)), randomText()});
            }
        }
        return v;
    }

    void step(std::vector<ObjPtr>& roots, std::vector<std::vector<ModelElement>>& model)
    {
        size_t r = size_t(pick(int(roots.size())));
        auto& elements = model[r];
        ObjPtr value = 0;
        ASSERT_EQ(registerObjPtr(&value), kOk);
        int op = pick(10);
        if (op <= 3 && elements.size() < 10) { // insert at a random position
            ModelElement e{uint16_t(600 + pick(4)), randomValue()};
            makeValue(e.value, &value);
            uint16_t at = uint16_t(pick(int(elements.size()) + 1)); // elements before it
            if (at == 0) {
                ASSERT_EQ(insElement(&roots[r], e.name, 0, &value, 0, 0), kOk);
            } else {
                e.name = 0; // the name also selects the anchor: 0 selects by position
                ASSERT_EQ(insElement(&roots[r], 0, at, &value, 3, 0), kOk);
            }
            elements.insert(elements.begin() + at, e);
        } else if (op == 4 && !elements.empty()) { // delete by position
            uint16_t at = uint16_t(pick(int(elements.size())));
            ASSERT_EQ(delElement(&roots[r], 0, uint16_t(at + 1)), kOk);
            elements.erase(elements.begin() + at);
        } else if (op == 5 && !elements.empty()) { // replace by position
            uint16_t at = uint16_t(pick(int(elements.size())));
            ModelValue v = randomValue();
            makeValue(v, &value);
            ASSERT_EQ(repElement(&roots[r], 0, uint16_t(at + 1), &value), kOk);
            elements[at].value = v;
        } else if (op == 6 && !elements.empty()) { // set a string value, larger or smaller
            uint16_t at = uint16_t(pick(int(elements.size())));
            if (elements[at].value.kind == 1) {
                std::string text = randomText();
                ASSERT_EQ(setValue(&roots[r], 0, uint16_t(at + 1), uint16_t(text.size() + 1), text.c_str()),
                          kOk);
                elements[at].value.text = text;
            }
        } else if (op == 7 && !elements.empty()) { // insert into a nested list
            uint16_t at = uint16_t(pick(int(elements.size())));
            if (elements[at].value.kind == 2 && elements[at].value.nested.size() < 5) {
                ObjPtr nested = 0;
                ASSERT_EQ(registerObjPtr(&nested), kOk);
                ASSERT_EQ(getElement(&roots[r], 0, uint16_t(at + 1), &nested), kOk);
                std::string text = randomText();
                ASSERT_EQ(createObject(uint16_t(text.size() + 1), 600, 4, text.c_str(), &value), kOk);
                ASSERT_EQ(insElement(&nested, 601, 0, &value, 1, 0), kOk);
                elements[at].value.nested.push_back({601, text});
                ASSERT_EQ(releaseObjPtr(&nested), kOk);
            }
        } else if (op == 8) {
            ASSERT_EQ(compactMem(), kOk);
        } else if (op == 9 && pick(20) == 0) { // start the root afresh
            ASSERT_EQ(createObject(0, 700, 0x8000, nullptr, &roots[r]), kOk);
            elements.clear();
        }
        ASSERT_EQ(releaseObjPtr(&value), kOk);
    }
};

TEST_F(Stress, RandomOperationsNeverLoseALiveObject)
{
    std::vector<ObjPtr> roots(6, 0);
    std::vector<std::vector<ModelElement>> model(roots.size());
    for (auto& root : roots) {
        ASSERT_EQ(registerObjPtr(&root), kOk);
        ASSERT_EQ(createObject(0, 700, 0x8000, nullptr, &root), kOk);
    }
    bool sawTenured = false;
    for (int i = 0; i < 6000; ++i) {
        SCOPED_TRACE(i);
        ASSERT_NO_FATAL_FAILURE(step(roots, model));
        for (size_t r = 0; r < roots.size(); ++r) {
            ASSERT_NO_FATAL_FAILURE(checkList(&roots[r], model[r]));
            sawTenured = sawTenured || heapOf(roots[r]) >= 9;
        }
    }
    EXPECT_TRUE(sawTenured);
    for (auto& root : roots) {
        EXPECT_EQ(releaseObjPtr(&root), kOk);
    }
    EXPECT_EQ(registeredCount(), 0);
}

} // namespace
