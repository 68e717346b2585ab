// Opens arbitrary bytes as an object resource file, loads its name table,
// reads every directory entry back into objects and images them again,
// catalogues them and closes the file (writing its directory in update mode). The same
// bytes are also unpacked as an in-memory image, whose stored heap pointers
// then go through a compaction. For a quarter of the inputs the heaps move
// on every lock, so a kept address is caught by the address sanitizer, and
// the file is opened for update. A registered variable left behind aborts.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "objmgr/objmgr.h"
#include "platform/platform.h"

namespace {

using namespace objmgr;

std::string gDirectory;
std::string gPath;

void removeScratch()
{
    unlink(gPath.c_str());
    rmdir(gDirectory.c_str());
}

bool setUp()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/objmgr_fuzz.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        return false;
    }
    gDirectory = pattern;
    gPath = gDirectory + "/fuzz.res";
    std::atexit(removeScratch);
    return true;
}

void require(bool condition)
{
    if (!condition) {
        __builtin_trap();
    }
}

void readEveryResource(uint16_t file, bool catalogue)
{
    ObjPtr list = 0;
    ObjPtr names = 0;
    require(registerObjPtr(&list) == Status::Ok && registerObjPtr(&names) == Status::Ok);
    if (initNames(file) == Status::Ok) {
        (void)getDirListNames(file, &names);
        uint16_t id;
        (void)getId(file, "DEFAULTLIST", &id);
        char text[64];
        (void)getNameStr(file, 512, text, sizeof text);
    }
    (void)initClasses(file);
    uint16_t ids[64];
    size_t count = 0;
    if (directoryIds(file, ids, 64, &count) == Status::Ok) {
        for (size_t i = 0; i < count && i < 64; ++i) {
            PlatHandle image;
            if (getResourceObject(file, ids[i], &image) == Status::Ok) {
                PlatGlobalFree(image);
            }
            if (getListResource(file, ids[i], &list) != Status::Ok) {
                continue;
            }
            if (getObjImage(&list, &image) == Status::Ok) {
                PlatGlobalFree(image);
            }
            ObjPtr found;
            (void)getDeepElement(&list, 600, 2, &found);
            uint16_t resource = uint16_t(0x7000 + i);
            if (catalogue) {
                (void)listCataloger(file, 2, &resource, nullptr, &list);
            }
        }
    }
    (void)closeClasses(file);
    (void)closeNames(file);
    require(releaseObjPtr(&names) == Status::Ok && releaseObjPtr(&list) == Status::Ok);
}

// The bytes as an image unpacked in memory: the heap pointers in it are
// kept, so compaction meets whatever they name.
void unpackInMemory(const uint8_t* data, size_t size)
{
    ObjPtr list = 0;
    require(registerObjPtr(&list) == Status::Ok);
    const uint8_t* cursor = data;
    if (unpackObjImage(&cursor, data + size, &list, false) == Status::Ok) {
        (void)compactMem();
        PlatHandle image;
        if (getObjImage(&list, &image) == Status::Ok) {
            PlatGlobalFree(image);
        }
        (void)compactMem();
    }
    require(releaseObjPtr(&list) == Status::Ok);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = setUp();
    if (!ready) {
        return 0;
    }
    FILE* out = std::fopen(gPath.c_str(), "wb");
    if (out == nullptr) {
        return 0;
    }
    bool written = std::fwrite(data, 1, size, out) == size;
    std::fclose(out);
    if (!written) {
        return 0;
    }
    // Moving heaps and update mode (a directory written at close) are slow;
    // they get every fourth input.
    bool thorough = size % 4 == 1;
    PlatSetMovingMode(thorough ? 1 : 0);
    require(memInit(0x2000, 2) == Status::Ok && genObjPtrRefPool(128) == Status::Ok);
    uint16_t file;
    if (initRsrcFile(gPath.c_str(), thorough ? "u" : "r", &file) == Status::Ok) {
        readEveryResource(file, thorough);
        (void)rsrcCloseFile(file);
    }
    unpackInMemory(data, size);
    require(registeredCount() == 0);
    require(releaseObjPtrRefPool() == Status::Ok && releaseHeap() == Status::Ok);
    return 0;
}
