// The object manager: a handle-based memory manager with a copying
// compaction (heaps of movable platform blocks, 32-bit object pointers,
// registered pointer variables), typed objects and lists of named elements,
// the name and class tables, and the object resource file.
//
// Addresses handed out (getAddress, lockHeap) stay valid only until the next
// call that allocates: any call that creates, grows or copies an object.
// Object-pointer variables that must survive such a call are registered with
// registerObjPtr first; compaction rewrites registered variables.
//
// The C++ API below is what the exported upper-case C entry points wrap.
#ifndef RASTO_OBJMGR_OBJMGR_H
#define RASTO_OBJMGR_OBJMGR_H

#include <cstddef>
#include <cstdint>

#include "common/status.h"
#include "platform/platform.h"

namespace objmgr {

using common::Status;

// Low word: offset of the block in its heap; high word: heap index. A high
// word of 0xF000 or above is an immediate value (low word = the value).
using ObjPtr = uint32_t;

// The meanings the object manager gives to status numbers.
inline constexpr Status kNotFound = Status(4);   // element, name, occurrence; not a list
inline constexpr Status kSeekFailed = Status(8); // resource file seek
inline constexpr Status kReadFailed = Status(9); // resource file read (also short reads)
inline constexpr Status kHeaderWriteFailed = Status(10);
inline constexpr Status kCannotOpen = Status(11); // open, create, validate; already open for update
inline constexpr Status kImmediateArgument = Status(13);
inline constexpr Status kOutOfMemory = Status(17);
inline constexpr Status kPoolListEmpty = Status(18);
inline constexpr Status kIdsExhausted = Status(19);
inline constexpr Status kNoFreeSlot = Status(20);
inline constexpr Status kInvalid = Status(23);

// Built-in name identifiers.
enum : uint16_t {
    kIdNameless = 0,
    kIdSuper = 1,
    kIdInt = 2,
    kIdLong = 3,
    kIdString = 4,
    kIdCopiedMem = 5,
    kIdListTerminator = 6,
    kIdListElement = 7,
    kIdListRef = 8,
    kIdListImage = 9,
    kIdPcodeSeg = 10,
    kIdDllFunc = 11,
    kIdDirEntry = 12,
    kIdCoord = 13,
    kIdForwardPtr = 14,
    kIdList = 0x8000,
    kIdNames = 0x800F,
    kIdDirectory = 0x8010,
    kIdClass = 0x8011,
};

// Class of a list that compaction has copied (its new place is in the
// terminator slot's value field).
inline constexpr uint16_t kCopiedListMark = 0x8012;

// ---- memory (heaps, blocks, compaction, reference pool) ----------------

[[nodiscard]] Status memInit(uint16_t heapSize, uint16_t heapCount);
[[nodiscard]] Status releaseHeap();
[[nodiscard]] Status alloc(uint16_t size, ObjPtr* out);
[[nodiscard]] Status getAddress(const ObjPtr* ref, uint8_t** out);
[[nodiscard]] Status getImmediateAddress(const ObjPtr* ref, uint8_t** out);
[[nodiscard]] Status compactMem();
[[nodiscard]] Status genObjPtrRefPool(uint16_t entries);
[[nodiscard]] Status releaseObjPtrRefPool();
[[nodiscard]] Status registerObjPtr(ObjPtr* var);
[[nodiscard]] Status releaseObjPtr(ObjPtr* var);
// Validation hooks: they accept everything.
[[nodiscard]] Status chkPtr(const ObjPtr* ref);
[[nodiscard]] Status valObjPtr(const ObjPtr* ref);
[[nodiscard]] Status validatePtrRegistry();

// The execution module's stack: stores the address of an array of object
// pointers in *array and returns their count.
using ExecStackFn = uint16_t (*)(ObjPtr** array);
// Replaces the exec-stack callback (nullptr restores the default, which
// reports no entries). For tests; the module lookup sets it otherwise.
void setExecStackCallback(ExecStackFn fn);

struct DebugFlags {
    bool aux = false;
    bool validate = false;
    bool validateRegistry = false;
};
// The flags an OBMDEBUG value asks for (compared without regard to case).
DebugFlags parseDebugFlags(const char* value);
// Sets the flags from an OBMDEBUG value (nullptr: all off) and writes the
// start trace line when aux is asked for. Run once at library start.
void applyDebugEnvironment(const char* value);
DebugFlags debugFlags();

// Inspection, used by tests, benchmarks and the fuzz target.
uint16_t heapSize();
uint16_t heapCount();
bool heapExists(uint16_t index);
// Locks heap `index` and returns its address (valid until the next
// allocating call), or nullptr when it does not exist.
uint8_t* lockHeap(uint16_t index);
// Number of registered variables.
uint16_t registeredCount();

// ---- objects, lists, elements, values --------------------------------

[[nodiscard]] Status createObject(uint16_t size, uint16_t id, uint16_t cls, const void* data, ObjPtr* out);
uint16_t getClass(const ObjPtr* ref);
uint16_t getObjId(const ObjPtr* ref);
[[nodiscard]] Status insElement(ObjPtr* list, uint16_t name, uint16_t occurrence, const ObjPtr* value,
                                uint16_t mode, uint16_t referenceFlag);
[[nodiscard]] Status delElement(ObjPtr* list, uint16_t name, uint16_t occurrence);
[[nodiscard]] Status repElement(ObjPtr* list, uint16_t name, uint16_t occurrence, const ObjPtr* value);
[[nodiscard]] Status getElement(const ObjPtr* list, uint16_t name, uint16_t occurrence, ObjPtr* out);
uint16_t getElementName(const ObjPtr* list, uint16_t index);
uint16_t getElementCount(const ObjPtr* list);
[[nodiscard]] Status getDeepElement(const ObjPtr* obj, uint16_t name, uint16_t occurrence, ObjPtr* out);
[[nodiscard]] Status getValue(const ObjPtr* obj, uint16_t name, uint16_t occurrence, uint16_t size,
                              void* out);
[[nodiscard]] Status setValue(ObjPtr* obj, uint16_t name, uint16_t occurrence, uint16_t size,
                              const void* data);
[[nodiscard]] Status getDeepValue(const ObjPtr* obj, uint16_t name, uint16_t occurrence, uint16_t size,
                                  void* out);
[[nodiscard]] Status setDeepValue(ObjPtr* obj, uint16_t name, uint16_t occurrence, uint16_t size,
                                  const void* data);

// ---- names and classes (per open resource file) -----------------------

[[nodiscard]] Status initNames(uint16_t file);
[[nodiscard]] Status closeNames(uint16_t file);
[[nodiscard]] Status getNameList(uint16_t file, ObjPtr* out);
[[nodiscard]] Status getName(uint16_t file, uint16_t id, ObjPtr* out);
// Copies the name's characters and its NUL; 17 (nothing copied) when the
// buffer holds fewer than that many bytes.
[[nodiscard]] Status getNameStr(uint16_t file, uint16_t id, char* buffer, size_t capacity);
[[nodiscard]] Status getId(uint16_t file, const char* text, uint16_t* out);
[[nodiscard]] Status setId(uint16_t file, const char* text, uint16_t id);
[[nodiscard]] Status getClassId(uint16_t file, const char* text, uint16_t classFlag, uint16_t* out);
[[nodiscard]] Status initClasses(uint16_t file);
[[nodiscard]] Status closeClasses(uint16_t file);
[[nodiscard]] Status createClass(uint16_t file, const char* text, uint16_t classFlag, uint16_t* out);
[[nodiscard]] Status getClassObjPtr(uint16_t file, uint16_t id, ObjPtr* out);
[[nodiscard]] Status setSuperclass(uint16_t file, uint16_t cls, const char* superName);
[[nodiscard]] Status catalogMethod(uint16_t file, uint16_t cls, const ObjPtr* method);

// ---- object resource file ---------------------------------------------

[[nodiscard]] Status initRsrcMgr(uint16_t slots);
// Mode "u" opens for update; "ut" also marks the file as a scratch store
// of the session, which closing replaces without syncing it first.
[[nodiscard]] Status initRsrcFile(const char* path, const char* mode, uint16_t* outFile);
[[nodiscard]] Status rsrcCloseFile(uint16_t file);
// The image of an object in a new global block that the caller frees.
[[nodiscard]] Status getObjImage(const ObjPtr* ref, PlatHandle* out);
// Turns the list image at *cursor (no further than `end`) into objects and
// advances *cursor past it. `fromFile` nulls stored heap pointers, which
// mean nothing outside the run that wrote them.
[[nodiscard]] Status unpackObjImage(const uint8_t** cursor, const uint8_t* end, ObjPtr* out, bool fromFile);
[[nodiscard]] Status getResourceObject(uint16_t file, uint16_t id, PlatHandle* out);
[[nodiscard]] Status getListResource(uint16_t file, uint16_t id, ObjPtr* out);
[[nodiscard]] Status listCataloger(uint16_t file, uint16_t operation, uint16_t* id, const char* name,
                                   const ObjPtr* list);
[[nodiscard]] Status cataloger(uint16_t file, uint16_t operation, uint16_t* id, const char* name,
                               const uint8_t* image);
[[nodiscard]] Status getDirListNames(uint16_t file, ObjPtr* out);
// The resource identifiers in the directory of an open file, in order.
[[nodiscard]] Status directoryIds(uint16_t file, uint16_t* ids, size_t capacity, size_t* count);

} // namespace objmgr

// ---- the exported entry points -----------------------------------------

extern "C" {
RASTO_EXPORT uint16_t OBMMEMINIT(uint16_t heapSize, uint16_t heapCount);
RASTO_EXPORT uint16_t OBMRELEASEHEAP(void);
RASTO_EXPORT uint16_t OBMALLOC(uint16_t size, uint32_t* out);
RASTO_EXPORT uint16_t OBMGETADDRESS(uint32_t* ref, void** out);
RASTO_EXPORT uint16_t OBMGETIMMEDIATEADDRESS(uint32_t* ref, void** out);
RASTO_EXPORT uint16_t OBMCOMPACTMEM(void);
RASTO_EXPORT uint16_t OBMGENOBJPTRREFPOOL(uint16_t entries);
RASTO_EXPORT uint16_t OBMRELEASEOBJPTRREFPOOL(void);
RASTO_EXPORT uint16_t OBMREGISTEROBJPTR(uint32_t* var);
RASTO_EXPORT uint16_t OBMRELEASEOBJPTR(uint32_t* var);
RASTO_EXPORT uint16_t OBMCHKPTR(uint32_t* ref);
RASTO_EXPORT uint16_t VALOBJPTR(uint32_t* ref);
RASTO_EXPORT uint16_t VALIDATEPTRREGISTRY(void);

RASTO_EXPORT uint16_t OBMCREATEOBJECT(uint16_t size, uint16_t id, uint16_t cls, const void* data,
                                      uint32_t* out);
RASTO_EXPORT uint16_t OBMGETCLASS(uint32_t* ref);
RASTO_EXPORT uint16_t OBMGETOBJID(uint32_t* ref);
RASTO_EXPORT uint16_t OBMINSELEMENT(uint32_t* list, uint16_t name, uint16_t occurrence, uint32_t* value,
                                    uint16_t mode, uint16_t referenceFlag);
RASTO_EXPORT uint16_t OBMDELELEMENT(uint32_t* list, uint16_t name, uint16_t occurrence);
RASTO_EXPORT uint16_t OBMREPELEMENT(uint32_t* list, uint16_t name, uint16_t occurrence, uint32_t* value);
RASTO_EXPORT uint16_t OBMGETELEMENT(uint32_t* list, uint16_t name, uint16_t occurrence, uint32_t* out);
RASTO_EXPORT uint16_t OBMGETELEMENTNAME(uint32_t* list, uint16_t index);
RASTO_EXPORT uint16_t OBMGETELEMENTCOUNT(uint32_t* list);
RASTO_EXPORT uint16_t OBMGETDEEPELEMENT(uint32_t* obj, uint16_t name, uint16_t occurrence, uint32_t* out);
RASTO_EXPORT uint16_t OBMGETVALUE(uint32_t* obj, uint16_t name, uint16_t occurrence, uint16_t size,
                                  void* out);
RASTO_EXPORT uint16_t OBMSETVALUE(uint32_t* obj, uint16_t name, uint16_t occurrence, uint16_t size,
                                  const void* data);
RASTO_EXPORT uint16_t OBMGETDEEPVALUE(uint32_t* obj, uint16_t name, uint16_t occurrence, uint16_t size,
                                      void* out);
RASTO_EXPORT uint16_t OBMSETDEEPVALUE(uint32_t* obj, uint16_t name, uint16_t occurrence, uint16_t size,
                                      const void* data);

RASTO_EXPORT uint16_t OBMINITNAMES(uint16_t file);
RASTO_EXPORT uint16_t OBMCLOSENAMES(uint16_t file);
RASTO_EXPORT uint16_t OBMGETNAMELIST(uint16_t file, uint32_t* out);
RASTO_EXPORT uint16_t OBMGETNAME(uint16_t file, uint16_t id, uint32_t* out);
RASTO_EXPORT uint16_t OBMGETNAMESTR(uint16_t file, uint16_t id, char* buffer);
RASTO_EXPORT uint16_t OBMGETID(uint16_t file, const char* text, uint16_t* out);
RASTO_EXPORT uint16_t OBMSETID(uint16_t file, const char* text, uint16_t id);
RASTO_EXPORT uint16_t OBMGETCLASSID(uint16_t file, const char* text, uint16_t classFlag, uint16_t* out);
RASTO_EXPORT uint16_t OBMINITCLASSES(uint16_t file);
RASTO_EXPORT uint16_t OBMCLOSECLASSES(uint16_t file);
RASTO_EXPORT uint16_t OBMCREATECLASS(uint16_t file, const char* text, uint16_t classFlag, uint16_t* out);
RASTO_EXPORT uint16_t OBMGETCLASSOBJPTR(uint16_t file, uint16_t id, uint32_t* out);
RASTO_EXPORT uint16_t OBMSETSUPERCLASS(uint16_t file, uint16_t cls, const char* superName);
RASTO_EXPORT uint16_t OBMCATALOGMETHOD(uint16_t file, uint16_t cls, uint32_t* method);

RASTO_EXPORT uint16_t OBMINITRSRCMGR(uint16_t slots);
RASTO_EXPORT uint16_t OBMINITRSRCFILE(const char* path, const char* mode, uint16_t* outFile);
RASTO_EXPORT uint16_t OBMRSRCCLOSEFILE(uint16_t file);
RASTO_EXPORT uint16_t OBMGETOBJIMAGE(uint32_t* ref, PlatHandle* out);
RASTO_EXPORT uint16_t OBMUNPACKOBJIMAGE(const uint8_t** cursor, uint32_t* out);
RASTO_EXPORT uint16_t OBMGETRESOURCEOBJECT(uint16_t file, uint16_t id, PlatHandle* out);
RASTO_EXPORT uint16_t OBMGETLISTRESOURCE(uint16_t file, uint16_t id, uint32_t* out);
RASTO_EXPORT uint16_t OBMLISTCATALOGER(uint16_t file, uint16_t operation, uint16_t* id, const char* name,
                                       uint32_t* list);
RASTO_EXPORT uint16_t OBMCATALOGER(uint16_t file, uint16_t operation, uint16_t* id, const char* name,
                                   const uint8_t* image);
RASTO_EXPORT uint16_t OBMGETDIRLISTNAMES(uint16_t file, uint32_t* out);
}

#endif
