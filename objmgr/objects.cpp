// Objects, lists of named elements, deep searches and values in and out.
//
// A list never grows in place: inserting copies it into a block one element
// longer and turns the old block into a FORWARDPTR block naming the new one
// (class 14, size 4, data = the new pointer), so every variable and element
// that named the old block still reaches the list. The marks of earlier
// moves are rewritten to the newest copy, so any number of growths between
// compactions leaves a chain of one step. Enlarging a value does
// the same with a new object. Every address is fetched again after any
// allocation, because an allocation may compact and move every heap.
#include <algorithm>
#include <vector>

#include "objmgr/internal.h"

namespace objmgr {
namespace detail {

namespace {

// Position of the first element matching `name` at or after `from`; the
// search for a first match stops at a terminator kind.
uint16_t nextMatch(const uint8_t* list, uint16_t name, uint32_t from)
{
    for (uint32_t i = from; i <= listCount(list); ++i) {
        const uint8_t* e = listElement(list, i);
        if (from == 1 && elementKind(e) == kKindTerminator) {
            return 0;
        }
        if (namesMatch(elementName(e), name)) {
            return uint16_t(i);
        }
    }
    return 0;
}

// The anchor of an insert: the first match advanced `occurrence` times,
// stopping at the last match; with name 0 the smaller of occurrence and count.
uint16_t insertAnchor(const uint8_t* list, uint16_t name, uint16_t occurrence)
{
    if (name == 0) {
        return std::min(occurrence, listCount(list));
    }
    uint16_t p = nextMatch(list, name, 1);
    for (uint16_t k = 0; p != 0 && k < occurrence; ++k) {
        uint16_t next = nextMatch(list, name, p + 1u);
        if (next == 0) {
            break;
        }
        p = next;
    }
    return p;
}

} // namespace

uint16_t selectElement(const uint8_t* list, uint16_t name, uint16_t occurrence)
{
    if (name == 0 && occurrence >= 1) {
        return occurrence <= listCount(list) ? occurrence : 0;
    }
    uint16_t want = occurrence == 0 ? 1 : occurrence;
    uint16_t p = nextMatch(list, name, 1);
    for (uint16_t seen = 1; p != 0 && seen < want; ++seen) {
        p = nextMatch(list, name, p + 1u);
    }
    return p;
}

uint16_t selectForChange(const uint8_t* list, uint16_t name, uint16_t occurrence)
{
    if (name == 0) {
        return occurrence >= 1 && occurrence <= listCount(list) ? occurrence : 0;
    }
    uint16_t p = nextMatch(list, name, 1);
    for (uint16_t k = 1; p != 0 && k < occurrence; ++k) {
        uint16_t next = nextMatch(list, name, p + 1u);
        if (next == 0) {
            break;
        }
        p = next;
    }
    return p;
}

Status newBlock(uint16_t size, uint16_t id, uint16_t cls, const void* data, ObjPtr* out)
{
    // The caller's bytes may lie in a heap that the allocation moves.
    std::vector<uint8_t> copy;
    if (data != nullptr) {
        copy.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    }
    if (alloc(size, out) != Status::Ok) {
        return kOutOfMemory;
    }
    uint8_t* block;
    if (blockAt(*out, block) != Status::Ok) {
        return kInvalid;
    }
    if (!copy.empty()) {
        std::memcpy(block + 6, copy.data(), size);
    }
    wr16(block, size);
    wr16(block + 2, id);
    wr16(block + 4, cls);
    return Status::Ok;
}

namespace {

enum class Search { Found, NotFound, Ended, TooDeep };

// Depth-first search with one running match counter: an element counts
// before the contents of its list; references and immediates are not
// descended; an owned object that cannot be fetched ends the search.
Search deepSearch(const uint8_t* list, uint16_t name, uint16_t want, uint16_t& counter, int depth,
                  ObjPtr& found)
{
    if (depth > kMaxNesting) {
        return Search::TooDeep;
    }
    for (uint32_t i = 1; i <= listCount(list); ++i) {
        const uint8_t* e = listElement(list, i);
        if (namesMatch(elementName(e), name) && ++counter >= want) {
            found = elementValue(e);
            return Search::Found;
        }
        if (elementKind(e) == kKindReference || elementKind(e) == kKindImmediate) {
            continue;
        }
        ObjPtr p = elementValue(e);
        uint8_t* child;
        if (isImmediate(p) || resolve(p, child) != Status::Ok) {
            return Search::Ended;
        }
        if (isList(child)) {
            Search s = deepSearch(child, name, want, counter, depth + 1, found);
            if (s != Search::NotFound) {
                return s;
            }
        }
    }
    return Search::NotFound;
}

// The target of the deep operations: the object itself (self), or the value
// of the element that the depth-first search finds.
Status deepTarget(const ObjPtr* obj, uint16_t name, uint16_t occurrence, bool selfAnyOccurrence, bool& self,
                  ObjPtr& value)
{
    uint8_t* block;
    if (fetch(obj, block) != Status::Ok) {
        return kInvalid;
    }
    bool idMatches = namesMatch(blockId(block), name);
    self = false;
    if (!isList(block)) {
        if (!idMatches || !(selfAnyOccurrence || occurrence <= 1)) {
            return kNotFound;
        }
        self = true;
        return Status::Ok;
    }
    if (idMatches && occurrence <= 1) {
        self = true;
        return Status::Ok;
    }
    uint16_t counter = idMatches ? 1 : 0;
    uint16_t want = occurrence == 0 ? 1 : occurrence;
    switch (deepSearch(block, name, want, counter, 0, value)) {
    case Search::Found:
        return Status::Ok;
    case Search::TooDeep:
        return kInvalid;
    default:
        return kNotFound;
    }
}

// Reads an immediate held by an element into `size` bytes of out: zeros,
// then the 16-bit value in the first word.
Status putElementImmediate(ObjPtr value, uint16_t size, void* out)
{
    if (size < 2) {
        return kImmediateArgument;
    }
    auto* bytes = static_cast<uint8_t*>(out);
    std::memset(bytes, 0, size);
    wr16(bytes, uint16_t(value));
    return Status::Ok;
}

// Reads the immediate object itself: size 2 the value, size 4 the value
// zero-extended; anything else is refused with `otherSize`.
Status putObjectImmediate(ObjPtr value, uint16_t size, void* out, Status otherSize)
{
    auto* bytes = static_cast<uint8_t*>(out);
    if (size == 2) {
        wr16(bytes, uint16_t(value));
        return Status::Ok;
    }
    if (size == 4) {
        wr16(bytes, uint16_t(value));
        wr16(bytes + 2, 0);
        return Status::Ok;
    }
    return otherSize;
}

Status copyBlockValue(ObjPtr p, uint16_t size, void* out)
{
    uint8_t* block;
    if (resolve(p, block) != Status::Ok) {
        return kInvalid;
    }
    if (blockSize(block) > size) {
        return kOutOfMemory;
    }
    std::memcpy(out, block + 6, blockSize(block));
    return Status::Ok;
}

// Writes `size` bytes into the block that *target names: in place when it
// has room (its size shrinks to size), else into a new object with the same
// id and class, the old block forwarding to it. Lists are never overwritten.
Status setBlockValue(ObjPtr* target, uint16_t size, const void* data)
{
    uint8_t* block;
    if (fetch(target, block) != Status::Ok) {
        return kInvalid;
    }
    if (isList(block)) {
        return kImmediateArgument;
    }
    if (blockSize(block) >= size) {
        std::memmove(block + 6, data, size);
        wr16(block, size);
        return Status::Ok;
    }
    LocalVar fresh;
    if (!fresh.ok()) {
        return kInvalid;
    }
    if (newBlock(size, blockId(block), blockClass(block), data, fresh.ptr()) != Status::Ok) {
        return kOutOfMemory;
    }
    if (fetch(target, block) != Status::Ok) {
        return kInvalid;
    }
    wr16(block + 4, kIdForwardPtr);
    wr32(block + 6, fresh.get());
    return fetch(target, block); // the first block now names the new object directly
}

} // namespace
} // namespace detail

using namespace detail;

Status createObject(uint16_t size, uint16_t id, uint16_t cls, const void* data, ObjPtr* out)
{
    if (out == nullptr) {
        return kInvalid;
    }
    if (isListClass(cls)) {
        uint8_t* list;
        if (alloc(20, out) != Status::Ok || blockAt(*out, list) != Status::Ok) {
            return kInvalid;
        }
        std::memset(list, 0, 20);
        wr16(list, 20);
        wr16(list + 2, id);
        wr16(list + 4, cls);
        wr16(list + 6, 1);
        wr16(list + 14, kKindTerminator);
        return Status::Ok;
    }
    if (cls == kIdInt && id == 0 && size == 2) {
        *out = makeImmediate(data != nullptr ? rd16(static_cast<const uint8_t*>(data)) : 0);
        return Status::Ok;
    }
    if (cls == kIdInt && id == 0 && size == 4) {
        return kImmediateArgument; // immediates carry 16 bits
    }
    return newBlock(size, id, cls, data, out);
}

uint16_t getClass(const ObjPtr* ref)
{
    if (debugFlags().validateRegistry) {
        (void)validatePtrRegistry();
    }
    if (ref == nullptr) {
        return 0;
    }
    if (isImmediate(*ref)) {
        return (*ref >> 28) == 0xF ? kIdInt : 0;
    }
    uint8_t* block;
    return fetch(ref, block) == Status::Ok ? blockClass(block) : 0;
}

uint16_t getObjId(const ObjPtr* ref)
{
    if (debugFlags().validateRegistry) {
        (void)validatePtrRegistry();
    }
    uint8_t* block;
    if (ref == nullptr || isImmediate(*ref) || fetch(ref, block) != Status::Ok) {
        return 0;
    }
    return blockId(block);
}

Status insElement(ObjPtr* listRef, uint16_t name, uint16_t occurrence, const ObjPtr* value, uint16_t mode,
                  uint16_t referenceFlag)
{
    LocalVar fresh;
    uint8_t* list;
    if (!fresh.ok() || value == nullptr || fetch(listRef, list) != Status::Ok || !isList(list)) {
        return kInvalid;
    }
    uint32_t grown = blockSize(list) + 10u;
    if (grown > 0xFFFF || alloc(uint16_t(grown), fresh.ptr()) != Status::Ok) {
        return kInvalid;
    }
    uint8_t* copy;
    if (fetch(listRef, list) != Status::Ok || blockAt(fresh.get(), copy) != Status::Ok) {
        return kInvalid;
    }
    uint16_t size = blockSize(list);
    uint16_t count = listCount(list);
    uint16_t p = insertAnchor(list, name, occurrence);
    uint32_t lead;
    switch (mode) {
    case 0:
        lead = 10;
        break;
    case 1:
        lead = size - 10u;
        break;
    case 2:
        lead = p == 0 ? 10 : 10u * p;
        break;
    case 3:
        lead = p == 0 ? size - 10u : 10u * (p + 1);
        break;
    default:
        return kInvalid;
    }
    uint16_t elementBytes = 4;
    uint16_t kind = kKindImmediate;
    if (!isImmediate(*value)) {
        uint8_t* object;
        if (fetch(value, object) != Status::Ok) {
            return kInvalid;
        }
        elementBytes = blockSize(object);
        kind = referenceFlag != 0 ? kKindReference : kKindOwned;
    }
    std::memcpy(copy, list, lead);
    wr16(copy, uint16_t(size + 10));
    wr16(copy + 8, uint16_t(count + 1));
    setModified(copy);
    uint8_t* e = copy + lead;
    wr16(e, elementBytes);
    wr16(e + 2, name);
    wr16(e + 4, kind);
    wr32(e + 6, *value);
    std::memcpy(e + 10, list + lead, size - lead);
    wr16(list, 4);
    wr16(list + 4, kIdForwardPtr);
    wr32(list + 6, fresh.get());
    return fetch(listRef, list); // the caller's first block now names the new copy directly
}

Status delElement(ObjPtr* listRef, uint16_t name, uint16_t occurrence)
{
    uint8_t* list;
    if (fetch(listRef, list) != Status::Ok || !isList(list)) {
        return Status::Ok;
    }
    uint16_t chosen = selectForChange(list, name, occurrence);
    if (chosen == 0) {
        return Status::Ok;
    }
    uint16_t count = listCount(list);
    std::memmove(listElement(list, chosen), listElement(list, chosen + 1u), 10u * (count - chosen));
    wr16(list + 8, uint16_t(count - 1));
    wr16(list, uint16_t(blockSize(list) - 10));
    setModified(list);
    return Status::Ok;
}

Status repElement(ObjPtr* listRef, uint16_t name, uint16_t occurrence, const ObjPtr* value)
{
    uint8_t* list;
    if (value == nullptr || fetch(listRef, list) != Status::Ok) {
        return kInvalid;
    }
    uint16_t chosen = isList(list) ? selectForChange(list, name, occurrence) : 0;
    if (chosen == 0) {
        return kNotFound;
    }
    uint8_t* e = listElement(list, chosen);
    // Keep kind and size in step with the value, so that the file writer
    // and reader agree on the element.
    if (isImmediate(*value) && elementKind(e) != kKindImmediate) {
        wr16(e, 4);
        wr16(e + 4, kKindImmediate);
    } else if (!isImmediate(*value) && *value != 0 && elementKind(e) == kKindImmediate) {
        uint8_t* object;
        if (fetch(value, object) != Status::Ok) {
            return kInvalid;
        }
        wr16(e, blockSize(object));
        wr16(e + 4, kKindOwned);
    }
    setModified(list);
    wr32(e + 6, *value);
    return Status::Ok;
}

Status getElement(const ObjPtr* listRef, uint16_t name, uint16_t occurrence, ObjPtr* out)
{
    if (listRef == nullptr || out == nullptr) {
        return kInvalid;
    }
    if (isImmediate(*listRef)) {
        if (name != 0 || occurrence != 0) {
            return kImmediateArgument;
        }
        *out = *listRef;
        return Status::Ok;
    }
    uint8_t* list;
    if (fetch(listRef, list) != Status::Ok) {
        return kInvalid;
    }
    uint16_t chosen = isList(list) ? selectElement(list, name, occurrence) : 0;
    if (chosen == 0) {
        return kNotFound;
    }
    *out = elementValue(listElement(list, chosen));
    return Status::Ok;
}

uint16_t getElementName(const ObjPtr* listRef, uint16_t index)
{
    uint8_t* list;
    if (fetch(listRef, list) != Status::Ok || !isList(list) || index >= listCount(list)) {
        return 0;
    }
    return elementName(listElement(list, index + 1u));
}

uint16_t getElementCount(const ObjPtr* listRef)
{
    uint8_t* list;
    if (fetch(listRef, list) != Status::Ok || !isList(list)) {
        return 0;
    }
    return listCount(list);
}

Status getDeepElement(const ObjPtr* obj, uint16_t name, uint16_t occurrence, ObjPtr* out)
{
    if (obj == nullptr || out == nullptr) {
        return kInvalid;
    }
    if (isImmediate(*obj)) {
        if (name != 0 || occurrence != 0) {
            return kImmediateArgument;
        }
        *out = *obj;
        return Status::Ok;
    }
    uint8_t* block;
    if (fetch(obj, block) != Status::Ok) {
        return kInvalid;
    }
    uint16_t want = occurrence == 0 ? 1 : occurrence;
    uint16_t counter = 0;
    if (namesMatch(blockId(block), name) && ++counter >= want) {
        *out = *obj;
        return Status::Ok;
    }
    if (!isList(block)) {
        return kNotFound;
    }
    ObjPtr found;
    switch (deepSearch(block, name, want, counter, 0, found)) {
    case Search::Found:
        *out = found;
        return Status::Ok;
    case Search::TooDeep:
        return kInvalid;
    default:
        return kNotFound;
    }
}

Status getValue(const ObjPtr* obj, uint16_t name, uint16_t occurrence, uint16_t size, void* out)
{
    if (obj == nullptr || out == nullptr) {
        return kInvalid;
    }
    if (isImmediate(*obj)) {
        if (name != 0 || occurrence != 0) {
            return kImmediateArgument;
        }
        return putObjectImmediate(*obj, size, out, kImmediateArgument);
    }
    uint8_t* block;
    if (fetch(obj, block) != Status::Ok) {
        return kInvalid;
    }
    ObjPtr source = *obj;
    if (!isList(block)) {
        if (!namesMatch(blockId(block), name)) {
            return kNotFound;
        }
    } else {
        uint16_t chosen = selectElement(block, name, occurrence);
        if (chosen == 0) {
            return kNotFound;
        }
        source = elementValue(listElement(block, chosen));
        if (isImmediate(source)) {
            return putElementImmediate(source, size, out);
        }
    }
    return copyBlockValue(source, size, out);
}

Status setValue(ObjPtr* obj, uint16_t name, uint16_t occurrence, uint16_t size, const void* data)
{
    if (obj == nullptr || (data == nullptr && size != 0)) {
        return kInvalid;
    }
    if (isImmediate(*obj)) {
        if (name != 0 || occurrence != 0 || size != 2) {
            return kImmediateArgument;
        }
        *obj = (*obj & 0xFFFF0000u) | rd16(static_cast<const uint8_t*>(data));
        return Status::Ok;
    }
    LocalVar target;
    uint8_t* block;
    if (!target.ok() || fetch(obj, block) != Status::Ok) {
        return kInvalid;
    }
    if (!isList(block)) {
        if (!namesMatch(blockId(block), name)) {
            return kNotFound;
        }
        *target.ptr() = *obj;
    } else {
        uint16_t chosen = selectElement(block, name, occurrence);
        if (chosen == 0) {
            return kNotFound;
        }
        uint8_t* e = listElement(block, chosen);
        if (isImmediate(elementValue(e))) {
            if (size != 2) {
                return kImmediateArgument;
            }
            wr32(e + 6, makeImmediate(rd16(static_cast<const uint8_t*>(data))));
            return Status::Ok;
        }
        *target.ptr() = elementValue(e);
    }
    return setBlockValue(target.ptr(), size, data);
}

Status getDeepValue(const ObjPtr* obj, uint16_t name, uint16_t occurrence, uint16_t size, void* out)
{
    if (obj == nullptr || out == nullptr) {
        return kInvalid;
    }
    if (isImmediate(*obj)) {
        if (name != 0 || occurrence != 0) {
            return kImmediateArgument;
        }
        return putObjectImmediate(*obj, size, out, kInvalid);
    }
    bool self;
    ObjPtr value = 0;
    if (Status st = deepTarget(obj, name, occurrence, true, self, value); st != Status::Ok) {
        return st;
    }
    if (self) {
        value = *obj;
    } else if (isImmediate(value)) {
        return kInvalid;
    }
    return copyBlockValue(value, size, out);
}

Status setDeepValue(ObjPtr* obj, uint16_t name, uint16_t occurrence, uint16_t size, const void* data)
{
    if (obj == nullptr || (data == nullptr && size != 0)) {
        return kInvalid;
    }
    if (isImmediate(*obj)) {
        if (name != 0 || size != 2) {
            return kImmediateArgument;
        }
        *obj = makeImmediate(rd16(static_cast<const uint8_t*>(data)));
        return Status::Ok;
    }
    LocalVar target;
    if (!target.ok()) {
        return kInvalid;
    }
    bool self;
    ObjPtr value = 0;
    if (Status st = deepTarget(obj, name, occurrence, false, self, value); st != Status::Ok) {
        return st;
    }
    if (!self && isImmediate(value)) {
        return kInvalid;
    }
    *target.ptr() = self ? *obj : value;
    return setBlockValue(target.ptr(), size, data);
}

} // namespace objmgr
