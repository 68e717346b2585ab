// The exported entry points: thin C-linkage wrappers over the C++ API, each
// answering the 16-bit status (or the named result).
#include "common/bytes.h"
#include "objmgr/objmgr.h"

namespace {

using objmgr::Status;

uint16_t answer(Status s)
{
    return common::code(s);
}

// Longest name text (with its NUL) that the exported OBMGETNAMESTR copies:
// its buffer has no size argument. Longer names answer 17.
constexpr size_t kExportedNameBuffer = 256;

} // namespace

extern "C" {

uint16_t OBMMEMINIT(uint16_t heapSize, uint16_t heapCount)
{
    return answer(objmgr::memInit(heapSize, heapCount));
}
uint16_t OBMRELEASEHEAP(void)
{
    return answer(objmgr::releaseHeap());
}
uint16_t OBMALLOC(uint16_t size, uint32_t* out)
{
    return answer(objmgr::alloc(size, out));
}
uint16_t OBMGETADDRESS(uint32_t* ref, void** out)
{
    return answer(objmgr::getAddress(ref, reinterpret_cast<uint8_t**>(out)));
}
uint16_t OBMGETIMMEDIATEADDRESS(uint32_t* ref, void** out)
{
    return answer(objmgr::getImmediateAddress(ref, reinterpret_cast<uint8_t**>(out)));
}
uint16_t OBMCOMPACTMEM(void)
{
    return answer(objmgr::compactMem());
}
uint16_t OBMGENOBJPTRREFPOOL(uint16_t entries)
{
    return answer(objmgr::genObjPtrRefPool(entries));
}
uint16_t OBMRELEASEOBJPTRREFPOOL(void)
{
    return answer(objmgr::releaseObjPtrRefPool());
}
uint16_t OBMREGISTEROBJPTR(uint32_t* var)
{
    return answer(objmgr::registerObjPtr(var));
}
uint16_t OBMRELEASEOBJPTR(uint32_t* var)
{
    return answer(objmgr::releaseObjPtr(var));
}
uint16_t OBMCHKPTR(uint32_t* ref)
{
    return answer(objmgr::chkPtr(ref));
}
uint16_t VALOBJPTR(uint32_t* ref)
{
    return answer(objmgr::valObjPtr(ref));
}
uint16_t VALIDATEPTRREGISTRY(void)
{
    return answer(objmgr::validatePtrRegistry());
}

uint16_t OBMCREATEOBJECT(uint16_t size, uint16_t id, uint16_t cls, const void* data, uint32_t* out)
{
    return answer(objmgr::createObject(size, id, cls, data, out));
}
uint16_t OBMGETCLASS(uint32_t* ref)
{
    return objmgr::getClass(ref);
}
uint16_t OBMGETOBJID(uint32_t* ref)
{
    return objmgr::getObjId(ref);
}
uint16_t OBMINSELEMENT(uint32_t* list, uint16_t name, uint16_t occurrence, uint32_t* value, uint16_t mode,
                       uint16_t referenceFlag)
{
    return answer(objmgr::insElement(list, name, occurrence, value, mode, referenceFlag));
}
uint16_t OBMDELELEMENT(uint32_t* list, uint16_t name, uint16_t occurrence)
{
    return answer(objmgr::delElement(list, name, occurrence));
}
uint16_t OBMREPELEMENT(uint32_t* list, uint16_t name, uint16_t occurrence, uint32_t* value)
{
    return answer(objmgr::repElement(list, name, occurrence, value));
}
uint16_t OBMGETELEMENT(uint32_t* list, uint16_t name, uint16_t occurrence, uint32_t* out)
{
    return answer(objmgr::getElement(list, name, occurrence, out));
}
uint16_t OBMGETELEMENTNAME(uint32_t* list, uint16_t index)
{
    return objmgr::getElementName(list, index);
}
uint16_t OBMGETELEMENTCOUNT(uint32_t* list)
{
    return objmgr::getElementCount(list);
}
uint16_t OBMGETDEEPELEMENT(uint32_t* obj, uint16_t name, uint16_t occurrence, uint32_t* out)
{
    return answer(objmgr::getDeepElement(obj, name, occurrence, out));
}
uint16_t OBMGETVALUE(uint32_t* obj, uint16_t name, uint16_t occurrence, uint16_t size, void* out)
{
    return answer(objmgr::getValue(obj, name, occurrence, size, out));
}
uint16_t OBMSETVALUE(uint32_t* obj, uint16_t name, uint16_t occurrence, uint16_t size, const void* data)
{
    return answer(objmgr::setValue(obj, name, occurrence, size, data));
}
uint16_t OBMGETDEEPVALUE(uint32_t* obj, uint16_t name, uint16_t occurrence, uint16_t size, void* out)
{
    return answer(objmgr::getDeepValue(obj, name, occurrence, size, out));
}
uint16_t OBMSETDEEPVALUE(uint32_t* obj, uint16_t name, uint16_t occurrence, uint16_t size, const void* data)
{
    return answer(objmgr::setDeepValue(obj, name, occurrence, size, data));
}

uint16_t OBMINITNAMES(uint16_t file)
{
    return answer(objmgr::initNames(file));
}
uint16_t OBMCLOSENAMES(uint16_t file)
{
    return answer(objmgr::closeNames(file));
}
uint16_t OBMGETNAMELIST(uint16_t file, uint32_t* out)
{
    return answer(objmgr::getNameList(file, out));
}
uint16_t OBMGETNAME(uint16_t file, uint16_t id, uint32_t* out)
{
    return answer(objmgr::getName(file, id, out));
}
uint16_t OBMGETNAMESTR(uint16_t file, uint16_t id, char* buffer)
{
    return answer(objmgr::getNameStr(file, id, buffer, kExportedNameBuffer));
}
uint16_t OBMGETID(uint16_t file, const char* text, uint16_t* out)
{
    return answer(objmgr::getId(file, text, out));
}
uint16_t OBMSETID(uint16_t file, const char* text, uint16_t id)
{
    return answer(objmgr::setId(file, text, id));
}
uint16_t OBMGETCLASSID(uint16_t file, const char* text, uint16_t classFlag, uint16_t* out)
{
    return answer(objmgr::getClassId(file, text, classFlag, out));
}
uint16_t OBMINITCLASSES(uint16_t file)
{
    return answer(objmgr::initClasses(file));
}
uint16_t OBMCLOSECLASSES(uint16_t file)
{
    return answer(objmgr::closeClasses(file));
}
uint16_t OBMCREATECLASS(uint16_t file, const char* text, uint16_t classFlag, uint16_t* out)
{
    return answer(objmgr::createClass(file, text, classFlag, out));
}
uint16_t OBMGETCLASSOBJPTR(uint16_t file, uint16_t id, uint32_t* out)
{
    return answer(objmgr::getClassObjPtr(file, id, out));
}
uint16_t OBMSETSUPERCLASS(uint16_t file, uint16_t cls, const char* superName)
{
    return answer(objmgr::setSuperclass(file, cls, superName));
}
uint16_t OBMCATALOGMETHOD(uint16_t file, uint16_t cls, uint32_t* method)
{
    return answer(objmgr::catalogMethod(file, cls, method));
}

uint16_t OBMINITRSRCMGR(uint16_t slots)
{
    return answer(objmgr::initRsrcMgr(slots));
}
uint16_t OBMINITRSRCFILE(const char* path, const char* mode, uint16_t* outFile)
{
    return answer(objmgr::initRsrcFile(path, mode, outFile));
}
uint16_t OBMRSRCCLOSEFILE(uint16_t file)
{
    return answer(objmgr::rsrcCloseFile(file));
}
uint16_t OBMGETOBJIMAGE(uint32_t* ref, PlatHandle* out)
{
    return answer(objmgr::getObjImage(ref, out));
}
// The image at the cursor is bounded by its own first word.
uint16_t OBMUNPACKOBJIMAGE(const uint8_t** cursor, uint32_t* out)
{
    if (cursor == nullptr || *cursor == nullptr) {
        return answer(objmgr::kInvalid);
    }
    const uint8_t* end = *cursor + common::loadLE16(*cursor);
    return answer(objmgr::unpackObjImage(cursor, end, out, false));
}
uint16_t OBMGETRESOURCEOBJECT(uint16_t file, uint16_t id, PlatHandle* out)
{
    return answer(objmgr::getResourceObject(file, id, out));
}
uint16_t OBMGETLISTRESOURCE(uint16_t file, uint16_t id, uint32_t* out)
{
    return answer(objmgr::getListResource(file, id, out));
}
uint16_t OBMLISTCATALOGER(uint16_t file, uint16_t operation, uint16_t* id, const char* name, uint32_t* list)
{
    return answer(objmgr::listCataloger(file, operation, id, name, list));
}
uint16_t OBMCATALOGER(uint16_t file, uint16_t operation, uint16_t* id, const char* name, const uint8_t* image)
{
    return answer(objmgr::cataloger(file, operation, id, name, image));
}
uint16_t OBMGETDIRLISTNAMES(uint16_t file, uint32_t* out)
{
    return answer(objmgr::getDirListNames(file, out));
}
}
