// Objects, lists and elements: layouts, selection rules, insert modes,
// forwarding, values in and out, deep searches.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/bytes.h"
#include "objmgr/objmgr.h"
#include "platform/platform.h"

namespace {

using namespace objmgr;
using common::loadLE16;
using common::loadLE32;

// Exercises object and list operations on a heap of 0x2000 bytes and compares raw blocks, statuses
// and values with expected ones. The fixture brings up heaps, then the reference pool, then three
// registered variables, and gives each test a fresh empty list. Tests grow that list through the
// append helpers and read it back either through the public getters or by decoding block bytes. A
// growing block moves and leaves a forwarding mark, so the tests depend on the difference between
// the lookup that follows marks and the one that does not. Pointers held across a compaction must
// be registered.
constexpr Status kOk = Status::Ok;
// Element names double as object ids here; 600 is 0x0258, so it appears in a block as the bytes 58
// 02.
constexpr uint16_t A = 600, B = 601, C = 602, D = 603;

// Packs a 16-bit value into the pointer itself: the top nibble F marks an immediate, so imm(7) is
// 0xF0000007 and no heap block stands behind it.
ObjPtr imm(uint16_t v)
{
    return 0xF0000000u | v;
}

class Objects : public ::testing::Test {
  protected:
    void SetUp() override
    {
        PlatSetMovingMode(1);
        ASSERT_EQ(memInit(0x2000, 2), kOk);
        ASSERT_EQ(genObjPtrRefPool(64), kOk);
        // Registration sets a variable to 0 and makes it a root, so the list can only be created
        // afterwards.
        for (ObjPtr* v : {&list, &value, &other}) {
            ASSERT_EQ(registerObjPtr(v), kOk);
        }
        ASSERT_EQ(createObject(0, 700, 0x8000, nullptr, &list), kOk);
    }
    void TearDown() override
    {
        for (ObjPtr* v : {&list, &value, &other}) {
            EXPECT_EQ(releaseObjPtr(v), kOk);
        }
        // A test that registers further variables must release them itself, or this count is not
        // 0. The pool holds their addresses, so locals have to be released before they go out of
        // scope.
        EXPECT_EQ(registeredCount(), 0);
        EXPECT_EQ(releaseObjPtrRefPool(), kOk);
        EXPECT_EQ(releaseHeap(), kOk);
        PlatSetMovingMode(0);
    }
    // Appends an immediate element.
    void append(ObjPtr* to, uint16_t name, uint16_t v)
    {
        // The local needs no registration: an immediate names no block, so a compaction has
        // nothing to update in it.
        ObjPtr i = imm(v);
        ASSERT_EQ(insElement(to, name, 0, &i, 1, 0), kOk);
    }
    // Builds the string in the registered member because insElement may allocate and compact
    // before it stores the pointer. The stored size includes the closing zero, and the object's id
    // equals the element name, which lets getValue later accept the same name on the string
    // itself.
    void appendString(ObjPtr* to, uint16_t name, const char* text, uint16_t ref = 0)
    {
        ASSERT_EQ(createObject(uint16_t(std::strlen(text) + 1), name, 4, text, &value), kOk);
        ASSERT_EQ(insElement(to, name, 0, &value, 1, ref), kOk);
    }
    // The immediates of a list in order.
    std::vector<uint16_t> values(ObjPtr* of)
    {
        std::vector<uint16_t> out;
        // Name 0 selects by position, and positions count from 1, unlike getElementName, which
        // counts from 0.
        for (uint16_t i = 1; i <= getElementCount(of); ++i) {
            ObjPtr v = 0;
            EXPECT_EQ(getElement(of, 0, i, &v), kOk);
            out.push_back(uint16_t(v));
        }
        return out;
    }
    // Copies the bytes out at once, since a block address must not be kept. The lookup follows
    // forwarding marks, so the result is the current block, and n must stay within it.
    std::vector<uint8_t> blockBytes(ObjPtr* of, size_t n)
    {
        uint8_t* block = nullptr;
        EXPECT_EQ(getAddress(of, &block), kOk);
        return block != nullptr ? std::vector<uint8_t>(block, block + n) : std::vector<uint8_t>();
    }
    ObjPtr list = 0, value = 0, other = 0;
};

// A list's size word is 10 header bytes plus 10 for each element and for the terminator: 20 when
// empty, 10 + 4 x 10 = 50 with three elements. The terminator then starts at offset 40, which puts
// its word 6 at 44.
TEST_F(Objects, NewListLayoutAndGrowth)
{
    const std::vector<uint8_t> empty = {20, 0, 0xBC, 0x02, 0x00, 0x80, 1, 0, 0, 0,  // header
                                        0,  0, 0,    0,    6,    0,    0, 0, 0, 0}; // terminator
    EXPECT_EQ(blockBytes(&list, 20), empty);
    append(&list, A, 1);
    append(&list, B, 2);
    append(&list, C, 3);
    std::vector<uint8_t> grown = blockBytes(&list, 50);
    EXPECT_EQ(loadLE16(grown.data()), 50);
    EXPECT_EQ(loadLE16(grown.data() + 8), 3);
    const std::vector<uint8_t> first = {4, 0, 0x58, 0x02, 2, 0, 1, 0, 0x00, 0xF0};
    EXPECT_EQ(std::vector<uint8_t>(grown.begin() + 10, grown.begin() + 20), first);
    EXPECT_EQ(loadLE16(grown.data() + 44), 6); // the terminator slot moved along
    EXPECT_EQ(getClass(&list), 0x8000);
    EXPECT_EQ(getObjId(&list), 700);
}

// List [A:1, B:2, A:3, C:4]; the element each (name, occurrence) picks for
// get, delete and replace (0 = none; get and replace then answer 4).
struct SelectCase {
    uint16_t name, occurrence;
    uint16_t get, del, rep;
};

// With a name, occurrences 0 and 1 both pick the first match. Past the last match get finds
// nothing, while delete and replace fall back to the last one: A/3 changes position 3. With name 0
// the occurrence is a position, and 0 or 5 picks nothing.
TEST_F(Objects, SelectionRulesOfGetDeleteReplace)
{
    const SelectCase cases[] = {
        {A, 0, 1, 1, 1}, {A, 1, 1, 1, 1}, {A, 2, 3, 3, 3}, {A, 3, 0, 3, 3}, {B, 2, 0, 2, 2},
        {0, 3, 3, 3, 3}, {0, 0, 0, 0, 0}, {0, 5, 0, 0, 0}, {D, 1, 0, 0, 0}, {C, 0, 4, 4, 4},
    };
    for (const SelectCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << "/" << c.occurrence);
        ASSERT_EQ(createObject(0, 700, 0x8000, nullptr, &list), kOk);
        // The first pair fixes the element type and the other braces convert to it.
        for (auto [name, v] : {std::pair{A, 1}, {B, 2}, {A, 3}, {C, 4}}) {
            append(&list, name, uint16_t(v));
        }
        ObjPtr got = 0;
        EXPECT_EQ(getElement(&list, c.name, c.occurrence, &got), c.get ? kOk : kNotFound);
        if (c.get) {
            EXPECT_EQ(got, imm(c.get));
        }
        ObjPtr ninety = imm(90);
        // Replace runs before delete on the same list; it keeps the name and order, so delete
        // still selects by the original layout.
        EXPECT_EQ(repElement(&list, c.name, c.occurrence, &ninety), c.rep ? kOk : kNotFound);
        std::vector<uint16_t> expected = {1, 2, 3, 4};
        if (c.rep) {
            expected[c.rep - 1] = 90;
        }
        EXPECT_EQ(values(&list), expected);
        // Delete answers Ok even when no element is selected, so only the remaining values show
        // whether it did anything.
        EXPECT_EQ(delElement(&list, c.name, c.occurrence), kOk);
        if (c.del) {
            expected.erase(expected.begin() + (c.del - 1));
        }
        EXPECT_EQ(values(&list), expected);
    }
}

// List [A:1, B:2, A:3]; where an insert puts the new element (position).
struct InsertCase {
    uint16_t mode, name, occurrence;
    uint16_t position; // 0: refused with 23
};

// Mode 0 inserts at the front, 1 at the end, 2 before an anchor and 3 after it. Named anchors
// count from 0 here, so mode 2 with A/1 goes before the second A, at position 3. Without a
// matching anchor, mode 2 falls back to the front and mode 3 to the end.
TEST_F(Objects, InsertModesAndAnchors)
{
    const InsertCase cases[] = {
        {0, A, 1, 1}, {1, A, 0, 4}, {2, A, 0, 1}, {2, A, 1, 3}, {2, D, 0, 1}, {3, A, 0, 2}, {3, A, 1, 4},
        {3, A, 5, 4}, {3, D, 0, 4}, {2, 0, 2, 2}, {3, 0, 0, 4}, {3, 0, 1, 2}, {4, A, 0, 0},
    };
    for (const InsertCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " " << c.name << "/" << c.occurrence);
        ASSERT_EQ(createObject(0, 700, 0x8000, nullptr, &list), kOk);
        append(&list, A, 1);
        append(&list, B, 2);
        append(&list, A, 3);
        ObjPtr nine = imm(9);
        ASSERT_EQ(insElement(&list, c.name, c.occurrence, &nine, c.mode, 0), c.position ? kOk : kInvalid);
        std::vector<uint16_t> expected = {1, 2, 3};
        if (c.position) {
            expected.insert(expected.begin() + (c.position - 1), 9);
            // The new element takes the name passed in even when that name also chose the anchor,
            // so anchoring by position stores name 0.
            EXPECT_EQ(getElementName(&list, uint16_t(c.position - 1)), c.name);
        }
        EXPECT_EQ(values(&list), expected);
    }
}

TEST_F(Objects, CallerVariableReachesTheGrownListThroughForwarding)
{
    ObjPtr first = list;
    for (uint16_t n = 1; n <= 3; ++n) {
        append(&list, uint16_t(A + n), n);
        ObjPtr got = 0;
        ASSERT_EQ(getElement(&list, uint16_t(A + n), 0, &got), kOk);
        EXPECT_EQ(got, imm(n));
        // Only a compaction rewrites the caller's variable, and none runs here: the four list
        // blocks take 27 + 37 + 47 + 57 = 168 bytes of the nursery.
        EXPECT_EQ(list, first);
    }
    uint8_t* block;
    ASSERT_EQ(getImmediateAddress(&list, &block), kOk);
    // The abandoned list block now has size 4, the width of the forwarding pointer it holds.
    EXPECT_EQ(loadLE16(block), 4);
    EXPECT_EQ(loadLE16(block + 4), kIdForwardPtr);
    uint8_t* resolved;
    ASSERT_EQ(getAddress(&list, &resolved), kOk);
    EXPECT_EQ(loadLE16(resolved + 8), 3);
}

TEST_F(Objects, ValuesInAndOut)
{
    appendString(&list, A, "abcdefgh"); // 9 bytes
    char buffer[16];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(getValue(&list, A, 0, 8, buffer), kOutOfMemory);
    EXPECT_EQ(buffer[0], '#');
    ASSERT_EQ(getValue(&list, A, 0, 16, buffer), kOk);
    EXPECT_STREQ(buffer, "abcdefgh");
    EXPECT_EQ(buffer[9], '#'); // only the stored bytes are written

    // Keeps the element's block pointer to watch the same block shrink and then become a mark. It
    // is unregistered, so it must not be used after the compaction below.
    ObjPtr block = 0;
    ASSERT_EQ(getElement(&list, A, 0, &block), kOk);
    ASSERT_EQ(setValue(&list, A, 0, 4, "xyz"), kOk); // smaller: in place
    uint8_t* address;
    ASSERT_EQ(getImmediateAddress(&block, &address), kOk);
    EXPECT_EQ(loadLE16(address), 4);
    EXPECT_STREQ(reinterpret_cast<char*>(address + 6), "xyz");

    ASSERT_EQ(setValue(&list, A, 0, 12, "longer text"), kOk); // larger: new block and forward
    ASSERT_EQ(getImmediateAddress(&block, &address), kOk);
    EXPECT_EQ(loadLE16(address + 4), kIdForwardPtr);
    EXPECT_EQ(loadLE16(address), 4); // its size word is left as it was
    ASSERT_EQ(getValue(&list, A, 0, 16, buffer), kOk);
    EXPECT_STREQ(buffer, "longer text");
    ASSERT_EQ(compactMem(), kOk);
    ASSERT_EQ(getValue(&list, A, 0, 16, buffer), kOk);
    EXPECT_STREQ(buffer, "longer text");
    EXPECT_EQ(setValue(&list, D, 0, 2, "ab"), kNotFound);

    ASSERT_EQ(createObject(6, B, 4, "plain", &other), kOk); // a plain object: its id must match
    EXPECT_EQ(getValue(&other, A, 0, 16, buffer), kNotFound);
    ASSERT_EQ(getValue(&other, B, 0, 16, buffer), kOk);
    EXPECT_STREQ(buffer, "plain");
    ASSERT_EQ(createObject(0, 0, 0x8000, nullptr, &other), kOk); // a list as the target
    ASSERT_EQ(insElement(&list, C, 0, &other, 1, 0), kOk);
    EXPECT_EQ(setValue(&list, C, 0, 2, "ab"), kImmediateArgument); // never overwritten with raw bytes
    EXPECT_EQ(getElementCount(&other), 0);
}

// An immediate is read as 2 bytes or zero-extended to 4 and can be created or set only from 2.
// Ordinary and deep calls can refuse the same width with different statuses, so callers cannot
// treat them alike.
TEST_F(Objects, ImmediateValues)
{
    uint16_t seven = 7;
    ASSERT_EQ(createObject(2, 0, 2, &seven, &value), kOk);
    EXPECT_EQ(value, imm(7));
    EXPECT_EQ(getClass(&value), 2);
    EXPECT_EQ(getObjId(&value), 0);
    uint8_t out[6] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    ASSERT_EQ(getValue(&value, 0, 0, 2, out), kOk);
    EXPECT_EQ(loadLE16(out), 7);
    ASSERT_EQ(getValue(&value, 0, 0, 4, out), kOk);
    // Bytes 2 and 3 still held 0xEE after the 2-byte read, so a result of 7 proves that they were
    // cleared.
    EXPECT_EQ(loadLE32(out), 7u); // zero-extended
    EXPECT_EQ(getValue(&value, 0, 0, 3, out), kImmediateArgument);
    EXPECT_EQ(getValue(&value, A, 0, 2, out), kImmediateArgument);
    EXPECT_EQ(getDeepValue(&value, 0, 0, 3, out), kInvalid);
    EXPECT_EQ(getDeepValue(&value, 0, 1, 2, out), kImmediateArgument);
    EXPECT_EQ(setDeepValue(&value, 0, 0, 3, out), kImmediateArgument);
    uint32_t wide = 5;
    EXPECT_EQ(createObject(4, 0, 2, &wide, &other), kImmediateArgument);
    uint8_t* address;
    EXPECT_EQ(getAddress(&value, &address), kInvalid);
    ObjPtr weird = 0x10000004; // top nibble 1: no block, not an int either
    EXPECT_EQ(getClass(&weird), 0);

    uint16_t nine = 9;
    ASSERT_EQ(setValue(&value, 0, 0, 2, &nine), kOk);
    EXPECT_EQ(value, imm(9));
    append(&list, A, 3);
    std::memset(out, 0xEE, sizeof out);
    // Through a list element any excess is zero-filled, so a width of 6 is accepted, though a
    // direct read of an immediate refuses 3.
    ASSERT_EQ(getValue(&list, A, 0, 6, out), kOk);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 6), (std::vector<uint8_t>{3, 0, 0, 0, 0, 0}));
    EXPECT_EQ(getValue(&list, A, 0, 1, out), kImmediateArgument);
    ASSERT_EQ(setValue(&list, A, 0, 2, &nine), kOk);
    ObjPtr got = 0;
    ASSERT_EQ(getElement(&list, A, 0, &got), kOk);
    EXPECT_EQ(got, imm(9));
    EXPECT_EQ(setValue(&list, A, 0, 4, &wide), kImmediateArgument);
    EXPECT_EQ(getElement(&value, A, 0, &got), kImmediateArgument);
    ASSERT_EQ(getElement(&value, 0, 0, &got), kOk);
    EXPECT_EQ(got, value);
}

TEST_F(Objects, ReplaceKeepsKindAndSizeInStepWithTheValue)
{
    appendString(&list, A, "twelve bytes");
    // Fetches the block anew on each call. In the first element, offset 10 holds the kind (4 for
    // an immediate, 7 for a block) and offset 14 the size, so the two equal 7s below mean
    // different things.
    auto element = [&] { return blockBytes(&list, 20); };
    ObjPtr five = imm(5);
    ASSERT_EQ(repElement(&list, A, 0, &five), kOk);
    EXPECT_EQ(loadLE16(element().data() + 10), 4);
    EXPECT_EQ(loadLE16(element().data() + 14), 2);
    ASSERT_EQ(createObject(7, A, 4, "sixsix", &value), kOk);
    ASSERT_EQ(repElement(&list, A, 0, &value), kOk);
    EXPECT_EQ(loadLE16(element().data() + 10), 7);
    EXPECT_EQ(loadLE16(element().data() + 14), 7);
    ASSERT_EQ(createObject(3, A, 4, "ok", &value), kOk); // block for block: kind and size stay
    ASSERT_EQ(repElement(&list, A, 0, &value), kOk);
    EXPECT_EQ(loadLE16(element().data() + 10), 7);
    EXPECT_EQ(loadLE16(element().data() + 14), 7);
}

TEST_F(Objects, NewObjectFromBytesInAHeapThatACompactionEmpties)
{
    PlatSetMovingMode(0); // here only the compaction moves the bytes
    ASSERT_EQ(compactMem(), kOk);
    ASSERT_EQ(createObject(6, B, 4, "plain", &other), kOk); // first in the emptied nursery
    ObjPtr junk = 0;
    // Each filler takes 11 bytes. From 8188 free, "plain" takes 13 and 742 fillers 8162, leaving
    // 13: the span of a 6-byte object but not its guard byte, so the next create has to compact.
    while (loadLE16(lockHeap(0) + 2) >= 14) {
        ASSERT_EQ(alloc(1, &junk), kOk);
    }
    uint8_t* plain = nullptr;
    ASSERT_EQ(getAddress(&other, &plain), kOk);
    // The new block needs a compaction, which moves "plain" out of the
    // nursery and then places the new block where it was.
    ASSERT_EQ(createObject(6, B, 4, plain + 6, &value), kOk);
    char buffer[8] = {};
    ASSERT_EQ(getValue(&value, B, 0, sizeof buffer, buffer), kOk);
    EXPECT_STREQ(buffer, "plain");
}

TEST_F(Objects, DeepSearchIsPreOrderAndSkipsReferences)
{
    // list(700) [A -> L1 [A -> "one", B -> L2 [C -> "deep"]], A -> "two"]
    ObjPtr l1 = 0, l2 = 0;
    ASSERT_EQ(registerObjPtr(&l1), kOk);
    ASSERT_EQ(registerObjPtr(&l2), kOk);
    ASSERT_EQ(createObject(0, 701, 0x8000, nullptr, &l1), kOk);
    ASSERT_EQ(createObject(0, 702, 0x8000, nullptr, &l2), kOk);
    appendString(&l2, C, "deep");
    appendString(&l1, A, "one");
    ASSERT_EQ(insElement(&l1, B, 0, &l2, 1, 0), kOk);
    ASSERT_EQ(insElement(&list, A, 0, &l1, 1, 0), kOk);
    appendString(&list, A, "two");

    ObjPtr found = 0;
    ASSERT_EQ(getDeepElement(&list, A, 1, &found), kOk);
    EXPECT_EQ(getObjId(&found), 701); // the outer element first
    char text[8];
    // Counting A in pre-order gives the element holding L1, then "one" inside it, then "two". The
    // strings also have id A, yet each is counted once.
    ASSERT_EQ(getDeepElement(&list, A, 2, &found), kOk);
    ASSERT_EQ(getValue(&found, A, 0, 8, text), kOk);
    EXPECT_STREQ(text, "one");
    ASSERT_EQ(getDeepElement(&list, A, 3, &found), kOk);
    ASSERT_EQ(getValue(&found, A, 0, 8, text), kOk);
    EXPECT_STREQ(text, "two");
    EXPECT_EQ(getDeepElement(&list, A, 4, &found), kNotFound);
    ASSERT_EQ(getDeepValue(&list, C, 0, 8, text), kOk);
    EXPECT_STREQ(text, "deep");
    // Seven bytes do not fit the five stored for "deep", so the value moves and the next search
    // must reach it through the mark.
    ASSERT_EQ(setDeepValue(&list, C, 0, 7, "DEEPER"), kOk);
    ASSERT_EQ(getDeepValue(&list, C, 0, 8, text), kOk);
    EXPECT_STREQ(text, "DEEPER");
    ASSERT_EQ(getDeepElement(&list, 700, 1, &found), kOk); // the object's own id counts first
    EXPECT_EQ(found, list);

    ASSERT_EQ(createObject(0, 703, 0x8000, nullptr, &other), kOk);
    ASSERT_EQ(insElement(&other, B, 0, &l1, 1, 1), kOk); // reference: not descended
    EXPECT_EQ(getDeepElement(&other, C, 0, &found), kNotFound);
    EXPECT_EQ(getDeepValue(&other, C, 0, 8, text), kNotFound);
    append(&other, D, 4);
    EXPECT_EQ(getDeepValue(&other, D, 0, 8, text), kInvalid); // an immediate element

    ASSERT_EQ(insElement(&l2, D, 0, &l1, 1, 0), kOk); // an owned cycle l1 -> l2 -> l1
    // The name is absent, so the search would follow the cycle forever; it has to give up, and
    // reports kInvalid rather than kNotFound.
    EXPECT_EQ(getDeepElement(&list, 999, 0, &found), kInvalid);
    EXPECT_EQ(releaseObjPtr(&l2), kOk);
    EXPECT_EQ(releaseObjPtr(&l1), kOk);
}

// A plain object counts as a list without elements for reads and deletes, but inserting into it is
// refused with kInvalid. A null pointer gives kInvalid where a status is returned and 0 from
// getClass.
TEST_F(Objects, ReadsOfMissingAndNonLists)
{
    EXPECT_EQ(delElement(&list, A, 1), kOk); // no match: nothing to do
    ASSERT_EQ(createObject(3, A, 4, "ab", &value), kOk);
    EXPECT_EQ(delElement(&value, A, 1), kOk);
    EXPECT_EQ(getElementCount(&value), 0);
    ObjPtr got = 0;
    EXPECT_EQ(getElement(&value, A, 0, &got), kNotFound);
    EXPECT_EQ(repElement(&value, A, 0, &got), kNotFound);
    EXPECT_EQ(insElement(&value, A, 0, &value, 1, 0), kInvalid);
    ObjPtr null = 0;
    EXPECT_EQ(insElement(&list, A, 0, &null, 1, 0), kInvalid);
    EXPECT_EQ(getElement(&null, A, 0, &got), kInvalid);
    EXPECT_EQ(getClass(&null), 0);
    EXPECT_EQ(getElementName(&list, 0), 0);
    append(&list, B, 1);
    EXPECT_EQ(getElementName(&list, 0), B); // counted from 0
    EXPECT_EQ(getElementName(&list, 1), 0);
    // Size 0 is accepted for class 0x8000, which gets its own empty layout, but not for a plain
    // object.
    EXPECT_EQ(createObject(0, A, 4, nullptr, &value), kOutOfMemory); // size 0
}

} // namespace
