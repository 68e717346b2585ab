// The name table (name strings <-> 16-bit identifiers) and the class and
// method catalogue of an open resource file.
//
// Name table: a list with id 0x800F, class 0x8000; one owned element per
// name whose value is a string object (class 4, id = the identifier, data =
// the characters and a NUL). New identifiers start at 512; bit 15 of an
// identifier marks a class name. Class table: a list with id and class
// 0x8011; one element per class naming a class object (a list with class
// 0x8011 holding "super" immediates and method objects).
#include <algorithm>
#include <cstring>
#include <vector>

#include "objmgr/internal.h"

namespace objmgr {
namespace detail {
namespace {

constexpr uint16_t kFirstNewId = 512;
constexpr uint16_t kLastId = 0x7FFF;

struct BuiltInName {
    uint16_t id;
    const char* text;
};

constexpr BuiltInName kBuiltInNames[] = {
    {kIdNameless, "nameless"},
    {kIdSuper, "super"},
    {kIdInt, "int"},
    {kIdLong, "long"},
    {kIdString, "string"},
    {kIdCopiedMem, "COPIEDMEM"},
    {kIdListTerminator, "LISTTERMINATOR"},
    {kIdListElement, "LISTELEMENT"},
    {kIdListRef, "LISTREF"},
    {kIdListImage, "LISTIMAGE"},
    {kIdPcodeSeg, "pcodeseg"},
    {kIdDllFunc, "DLLfunc"},
    {kIdDirEntry, "DIRENTRY"},
    {kIdCoord, "Coord"},
    {kIdForwardPtr, "FORWARDPTR"},
    {kIdList, "list"},
    {kIdNames, "NAMES"},
    {kIdDirectory, "DIRECTORY"},
    {kIdClass, "CLASS"},
};

// The length of a name string object's text, bounded by its size.
size_t textLength(const uint8_t* string)
{
    const void* nul = std::memchr(string + 6, 0, blockSize(string));
    return nul != nullptr ? size_t(static_cast<const uint8_t*>(nul) - (string + 6)) : blockSize(string);
}

// A loaded name table must be one the lookups can use: owned class-4
// strings, NUL-terminated within their size, and unique identifiers.
bool validNameTable(const ObjPtr* table)
{
    uint8_t* list;
    if (fetch(table, list) != Status::Ok || !isList(list)) {
        return false;
    }
    std::vector<bool> seen(0x10000, false);
    for (uint32_t i = 1; i <= listCount(list); ++i) {
        const uint8_t* e = listElement(list, i);
        ObjPtr p = elementValue(e);
        uint8_t* string;
        if (elementKind(e) != kKindOwned || isImmediate(p) || resolve(p, string) != Status::Ok ||
            blockClass(string) != kIdString || std::memchr(string + 6, 0, blockSize(string)) == nullptr) {
            return false;
        }
        // Identifiers are unique; from 512 on also without their class flag.
        // (Below 512 the built-in "list" 0x8000 shares its low bits with 0.)
        uint16_t id = elementName(e);
        uint32_t key = (id & 0x7FFF) >= kFirstNewId ? (id & 0x7FFFu) : id;
        if (seen[key]) {
            return false;
        }
        seen[key] = true;
    }
    return true;
}

Status freshNameTable(ObjPtr* table)
{
    LocalVar string;
    if (!string.ok() || createObject(0, kIdNames, kIdList, nullptr, table) != Status::Ok) {
        return kInvalid;
    }
    for (const BuiltInName& name : kBuiltInNames) {
        auto length = uint16_t(std::strlen(name.text) + 1);
        if (newBlock(length, name.id, kIdString, name.text, string.ptr()) != Status::Ok ||
            insElement(table, name.id, 0, string.ptr(), 1, 0) != Status::Ok) {
            return kInvalid;
        }
    }
    return Status::Ok;
}

// Looks the text up; `found` says whether it is there, `largest` is the
// largest low-15-bit identifier seen otherwise.
Status findName(const ObjPtr* table, const char* text, bool& found, uint16_t& id, uint16_t& largest)
{
    uint8_t* list;
    if (text == nullptr || fetch(table, list) != Status::Ok || !isList(list)) {
        return kInvalid;
    }
    size_t length = std::strlen(text);
    found = false;
    largest = 0;
    for (uint32_t i = 1; i <= listCount(list); ++i) {
        ObjPtr p = elementValue(listElement(list, i));
        uint8_t* string;
        if (isImmediate(p) || resolve(p, string) != Status::Ok) {
            return kInvalid;
        }
        if (textLength(string) == length && std::memcmp(string + 6, text, length) == 0) {
            found = true;
            id = blockId(string);
            return Status::Ok;
        }
        largest = std::max<uint16_t>(largest, blockId(string) & 0x7FFF);
    }
    return Status::Ok;
}

Status addName(ObjPtr* table, const char* text, uint16_t id)
{
    LocalVar string;
    size_t length = std::strlen(text) + 1;
    if (!string.ok() || length > 0xFFFF ||
        newBlock(uint16_t(length), id, kIdString, text, string.ptr()) != Status::Ok ||
        insElement(table, id, 0, string.ptr(), 1, 0) != Status::Ok) {
        return kInvalid;
    }
    return Status::Ok;
}

// Shared body of getId and getClassId.
Status lookUpId(uint16_t file, const char* text, bool classLookup, uint16_t classFlag, uint16_t* out)
{
    SlotTables t;
    if (out == nullptr || !slotTables(file, t) || !*t.namesRegistered) {
        return kInvalid;
    }
    bool found;
    uint16_t id = 0;
    uint16_t largest;
    if (findName(t.nameTable, text, found, id, largest) != Status::Ok) {
        return kInvalid;
    }
    if (found) {
        if (classLookup && classFlag != 0 && (id & 0x8000) == 0) {
            if (setId(file, text, uint16_t(id | 0x8000)) != Status::Ok) {
                return kInvalid;
            }
        } else if (classLookup && classFlag == 0 && (id & 0x8000) != 0) {
            if (setId(file, text, uint16_t(id & 0x7FFF)) != Status::Ok) {
                return kInvalid;
            }
        }
        *out = id;
        return Status::Ok;
    }
    if (largest >= kLastId) {
        return kIdsExhausted;
    }
    uint16_t fresh = std::max<uint16_t>(uint16_t(largest + 1), kFirstNewId);
    if (classLookup && classFlag != 0) {
        fresh |= 0x8000;
    }
    if (addName(t.nameTable, text, fresh) != Status::Ok) {
        return kInvalid;
    }
    *out = fresh;
    return Status::Ok;
}

// Loads a table stored under `id`, or makes it fresh when the file has none.
Status initTable(uint16_t file, bool names)
{
    SlotTables t;
    if (!slotTables(file, t)) {
        return kInvalid;
    }
    ObjPtr* table = names ? t.nameTable : t.classTable;
    bool* registered = names ? t.namesRegistered : t.classRegistered;
    if (*registered && *table != 0) {
        return Status::Ok; // already initialised; registering again would add nothing
    }
    if (!*registered) {
        if (registerObjPtr(table) != Status::Ok) {
            return kInvalid;
        }
        *registered = true;
    }
    bool missing = false;
    Status st = loadListResource(file, names ? kIdNames : kIdClass, table, missing);
    if (st == Status::Ok && names && !validNameTable(table)) {
        st = kInvalid;
        missing = false;
    }
    if (st != Status::Ok) {
        st = kInvalid;
        if (missing) {
            st = names ? freshNameTable(table) : createObject(0, kIdClass, kIdClass, nullptr, table);
            st = st == Status::Ok ? st : kInvalid;
        }
    }
    if (st != Status::Ok) {
        (void)releaseObjPtr(table);
        *registered = false;
    }
    return st;
}

Status closeTable(uint16_t file, bool names)
{
    SlotTables t;
    if (!slotTables(file, t)) {
        return kInvalid;
    }
    ObjPtr* table = names ? t.nameTable : t.classTable;
    bool* registered = names ? t.namesRegistered : t.classRegistered;
    if (!*registered) {
        return Status::Ok;
    }
    uint8_t* list;
    if (fetch(table, list) != Status::Ok) {
        return kInvalid;
    }
    if (rd16(list + 6) != 0 && listCount(list) >= 1) {
        uint16_t id = names ? kIdNames : kIdClass;
        if (listCataloger(file, 2, &id, names ? "NAMES" : "CLASS", table) != Status::Ok) {
            return kInvalid;
        }
    }
    if (releaseObjPtr(table) != Status::Ok) {
        return kInvalid;
    }
    *registered = false;
    return Status::Ok;
}

// Fetches the class table and marks it changed.
Status touchClassTable(uint16_t file)
{
    SlotTables t;
    uint8_t* list;
    if (!slotTables(file, t) || !*t.classRegistered || fetch(t.classTable, list) != Status::Ok) {
        return kInvalid;
    }
    setModified(list);
    return Status::Ok;
}

} // namespace
} // namespace detail

using namespace detail;

Status initNames(uint16_t file)
{
    return initTable(file, true);
}
Status closeNames(uint16_t file)
{
    return closeTable(file, true);
}
Status initClasses(uint16_t file)
{
    return initTable(file, false);
}
Status closeClasses(uint16_t file)
{
    return closeTable(file, false);
}

Status getNameList(uint16_t file, ObjPtr* out)
{
    SlotTables t;
    if (out == nullptr || !slotTables(file, t)) {
        return kInvalid;
    }
    *out = *t.nameTable;
    return Status::Ok;
}

Status getName(uint16_t file, uint16_t id, ObjPtr* out)
{
    SlotTables t;
    if (out == nullptr || !slotTables(file, t)) {
        return kInvalid;
    }
    return getElement(t.nameTable, id, 0, out) == Status::Ok ? Status::Ok : kNotFound;
}

Status getNameStr(uint16_t file, uint16_t id, char* buffer, size_t capacity)
{
    LocalVar string;
    if (!string.ok() || buffer == nullptr) {
        return kInvalid;
    }
    if (getName(file, id, string.ptr()) != Status::Ok) {
        return kNotFound;
    }
    uint8_t* block;
    if (fetch(string.ptr(), block) != Status::Ok) {
        return kNotFound;
    }
    if (blockSize(block) > capacity) {
        return kOutOfMemory;
    }
    std::memcpy(buffer, block + 6, blockSize(block));
    return Status::Ok;
}

Status getId(uint16_t file, const char* text, uint16_t* out)
{
    return lookUpId(file, text, false, 0, out);
}

Status getClassId(uint16_t file, const char* text, uint16_t classFlag, uint16_t* out)
{
    return lookUpId(file, text, true, classFlag, out);
}

Status setId(uint16_t file, const char* text, uint16_t id)
{
    SlotTables t;
    LocalVar string;
    if (text == nullptr || !string.ok() || !slotTables(file, t) || !*t.namesRegistered) {
        return kInvalid;
    }
    size_t length = std::strlen(text) + 1;
    if (length > 0xFFFF || newBlock(uint16_t(length), id, kIdString, text, string.ptr()) != Status::Ok) {
        return kInvalid;
    }
    Status st = repElement(t.nameTable, id, 1, string.ptr());
    if (st == kNotFound) {
        st = insElement(t.nameTable, id, 0, string.ptr(), 1, 0);
    }
    return st == Status::Ok ? st : kInvalid;
}

Status createClass(uint16_t file, const char* text, uint16_t classFlag, uint16_t* out)
{
    SlotTables t;
    LocalVar object;
    if (!object.ok() || out == nullptr || !slotTables(file, t) ||
        getClassId(file, text, classFlag, out) != Status::Ok) {
        return kInvalid;
    }
    if (getClassObjPtr(file, *out, object.ptr()) == Status::Ok) {
        return Status::Ok;
    }
    if (!*t.classRegistered || createObject(0, *out, kIdClass, nullptr, object.ptr()) != Status::Ok ||
        insElement(t.classTable, *out, 0, object.ptr(), 1, 0) != Status::Ok) {
        return kInvalid;
    }
    return Status::Ok;
}

Status getClassObjPtr(uint16_t file, uint16_t id, ObjPtr* out)
{
    SlotTables t;
    if (out == nullptr || !slotTables(file, t) || !*t.classRegistered) {
        return kInvalid;
    }
    if (id == 0) {
        *out = *t.classTable;
        return Status::Ok;
    }
    return getElement(t.classTable, id, 0, out) == Status::Ok ? Status::Ok : kInvalid;
}

Status setSuperclass(uint16_t file, uint16_t cls, const char* superName)
{
    LocalVar superValue;
    LocalVar object;
    uint16_t superId;
    if (!superValue.ok() || !object.ok() || getId(file, superName, &superId) != Status::Ok) {
        return kInvalid;
    }
    uint8_t word[2];
    wr16(word, superId);
    if (createObject(2, 0, kIdInt, word, superValue.ptr()) != Status::Ok ||
        touchClassTable(file) != Status::Ok || getClassObjPtr(file, cls, object.ptr()) != Status::Ok ||
        insElement(object.ptr(), kIdSuper, 0, superValue.ptr(), 1, 0) != Status::Ok) {
        return kInvalid;
    }
    return Status::Ok;
}

Status catalogMethod(uint16_t file, uint16_t cls, const ObjPtr* method)
{
    LocalVar object;
    uint8_t* block;
    if (!object.ok() || touchClassTable(file) != Status::Ok ||
        getClassObjPtr(file, cls, object.ptr()) != Status::Ok || fetch(method, block) != Status::Ok) {
        return kInvalid;
    }
    uint16_t name = blockId(block);
    Status st = repElement(object.ptr(), name, 0, method);
    if (st == kNotFound) {
        st = insElement(object.ptr(), name, 0, method, 1, 0);
    }
    return st == Status::Ok ? st : kInvalid;
}

} // namespace objmgr
