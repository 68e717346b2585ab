#include "common/format_list.h"

#include <cstring>

#include "common/status.h"

namespace common {

uint16_t buildFormatList(const FormatEntry* table, PlatHandle* outHandle)
{
    if (outHandle == nullptr) {
        return code(Status::NoMemory);
    }
    *outHandle = 0;
    size_t total = 1;
    for (const FormatEntry* e = table; e->extension[0] != '\0'; ++e) {
        total += std::strlen(e->extension) + std::strlen(e->description) + std::strlen(e->imageClass) + 3;
    }
    PlatHandle handle = PlatGlobalAlloc(kPlatMemMoveable | kPlatMemZeroInit, uint32_t(total));
    if (handle == 0) {
        return code(Status::NoMemory);
    }
    auto* block = static_cast<char*>(PlatGlobalLock(handle));
    if (block == nullptr) {
        (void)PlatGlobalFree(handle);
        return code(Status::NoMemory);
    }
    char* p = block;
    for (const FormatEntry* e = table; e->extension[0] != '\0'; ++e) {
        for (const char* s : {e->extension, e->description, e->imageClass}) {
            size_t n = std::strlen(s) + 1;
            std::memcpy(p, s, n);
            p += n;
        }
    }
    *p = '\0';
    (void)PlatGlobalUnlock(handle);
    *outHandle = handle;
    return 0;
}

} // namespace common
