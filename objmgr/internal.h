// Internals shared by the object manager's source files: block and list
// field access, pointer checks and registered local variables.
//
// Block (little-endian words):   List (a block whose class has bit 15 set):
//   0 size (data bytes)            0 size = 10 x (count + 2)   6 modified
//   2 id                           2 id                        8 count
//   4 class                        4 class                    10 elements, 10 bytes each
//   6 data (room for >= 4 bytes)   10 + 10 x count: terminator slot {0, 0, 6, value}
// Element: 0 size, 2 name, 4 kind (2 immediate, 7 owned, 8 reference), 6 value.
#ifndef RASTO_OBJMGR_INTERNAL_H
#define RASTO_OBJMGR_INTERNAL_H

#include <bit>
#include <cstdint>
#include <cstring>

#include "common/bytes.h"
#include "objmgr/objmgr.h"

namespace objmgr::detail {

static_assert(std::endian::native == std::endian::little,
              "registered variables are rewritten as little-endian words");

inline constexpr uint16_t kKindImmediate = 2;
inline constexpr uint16_t kKindTerminator = 6;
inline constexpr uint16_t kKindOwned = 7;
inline constexpr uint16_t kKindReference = 8;
inline constexpr uint16_t kImmediateHigh = 0xF000;
// Nesting bound for every walk over owned lists (searches, images): owned
// cycles and hostile files end with 23 instead of exhausting the stack.
inline constexpr int kMaxNesting = 32;

inline uint16_t rd16(const uint8_t* p)
{
    return common::loadLE16(p);
}
inline uint32_t rd32(const uint8_t* p)
{
    return common::loadLE32(p);
}
inline void wr16(uint8_t* p, uint16_t v)
{
    common::storeLE16(p, v);
}
inline void wr32(uint8_t* p, uint32_t v)
{
    common::storeLE32(p, v);
}

// Any of the top four bits of the high word: not a heap block.
inline bool isImmediate(ObjPtr p)
{
    return (p >> 16) & 0xF000u;
}
inline ObjPtr makePtr(uint16_t heap, uint16_t offset)
{
    return (uint32_t(heap) << 16) | offset;
}
inline uint16_t heapOf(ObjPtr p)
{
    return uint16_t(p >> 16);
}
inline uint16_t offsetOf(ObjPtr p)
{
    return uint16_t(p);
}
inline ObjPtr makeImmediate(uint16_t value)
{
    return (uint32_t(kImmediateHigh) << 16) | value;
}
inline bool namesMatch(uint16_t a, uint16_t b)
{
    return ((a ^ b) & 0x7FFF) == 0;
}

// Bytes a block of `size` data bytes spans: header, data (at least 4) and
// one spare byte.
inline uint32_t blockSpan(uint32_t size)
{
    return size < 4 ? 11 : size + 7;
}

inline uint16_t blockSize(const uint8_t* b)
{
    return rd16(b);
}
inline uint16_t blockId(const uint8_t* b)
{
    return rd16(b + 2);
}
inline uint16_t blockClass(const uint8_t* b)
{
    return rd16(b + 4);
}
inline bool isListClass(uint16_t cls)
{
    return (cls & 0x8000) != 0;
}
inline bool isList(const uint8_t* b)
{
    return isListClass(blockClass(b));
}

inline uint16_t listCount(const uint8_t* list)
{
    return rd16(list + 8);
}
inline uint8_t* listElement(uint8_t* list, uint32_t index)
{
    return list + 10 * index;
} // from 1
inline const uint8_t* listElement(const uint8_t* list, uint32_t index)
{
    return list + 10 * index;
}
inline uint16_t elementSize(const uint8_t* e)
{
    return rd16(e);
}
inline uint16_t elementName(const uint8_t* e)
{
    return rd16(e + 2);
}
inline uint16_t elementKind(const uint8_t* e)
{
    return rd16(e + 4);
}
inline ObjPtr elementValue(const uint8_t* e)
{
    return rd32(e + 6);
}
inline void setModified(uint8_t* list)
{
    wr16(list + 6, 1);
}

// The block that pointer p names, checked: heap index in range, heap
// present, header and span inside the heap's used part. No forwarding.
[[nodiscard]] Status blockAt(ObjPtr p, uint8_t*& block);
// As blockAt, following FORWARDPTR blocks to the end of the chain; p
// becomes the pointer of the block returned, and every mark passed is
// rewritten to name it, so chains stay short however often a block moves.
// A chain of more than 64 steps (a cycle or a damaged heap) answers 23.
[[nodiscard]] Status resolve(ObjPtr& p, uint8_t*& block);
// resolve(*ref) for a caller's variable, which is not changed.
[[nodiscard]] inline Status fetch(const ObjPtr* ref, uint8_t*& block)
{
    if (ref == nullptr || isImmediate(*ref)) {
        return kInvalid;
    }
    ObjPtr p = *ref;
    return resolve(p, block);
}

// Makes sure the library's start has run (debug flags, resource table).
void ensureStarted();

// A local object-pointer variable registered for the lifetime of the
// object, so that compaction inside an allocation rewrites it.
class LocalVar {
  public:
    LocalVar() { registered_ = objmgr::registerObjPtr(&value_) == Status::Ok; }
    ~LocalVar()
    {
        if (registered_) {
            (void)objmgr::releaseObjPtr(&value_);
        }
    }
    LocalVar(const LocalVar&) = delete;
    LocalVar& operator=(const LocalVar&) = delete;
    bool ok() const { return registered_; }
    ObjPtr* ptr() { return &value_; }
    ObjPtr get() const { return value_; }

  private:
    ObjPtr value_ = 0;
    bool registered_ = false;
};

// Element selection (positions from 1; 0 = none).
// The selection rule of lookups: the occurrence-th match (0 and 1 the
// first); with name 0 and occurrence >= 1 the element at that position.
uint16_t selectElement(const uint8_t* list, uint16_t name, uint16_t occurrence);
// The choice of delete and replace: first match advanced occurrence - 1
// times, stopping at the last match; with name 0 the position occurrence.
uint16_t selectForChange(const uint8_t* list, uint16_t name, uint16_t occurrence);

// A fresh non-list block holding `size` bytes of data (data may be null).
[[nodiscard]] Status newBlock(uint16_t size, uint16_t id, uint16_t cls, const void* data, ObjPtr* out);

// Loads a list resource; `missing` tells "not in the directory" apart from
// a resource that is present but damaged.
[[nodiscard]] Status loadListResource(uint16_t file, uint16_t id, ObjPtr* out, bool& missing);

// The image of an object; with clearTopModified the top list's modified
// word is written as 0 (what a file gets).
[[nodiscard]] Status makeObjImage(const ObjPtr* ref, PlatHandle* out, bool clearTopModified);

// Per-file tables held in the resource-file slot (names and classes).
struct SlotTables {
    ObjPtr* nameTable;
    bool* namesRegistered;
    ObjPtr* classTable;
    bool* classRegistered;
};
// The tables of slot `file`; false when the index is out of range.
bool slotTables(uint16_t file, SlotTables& out);

} // namespace objmgr::detail

#endif
