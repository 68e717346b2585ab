#include "common/registry.h"

namespace common {

namespace {

constexpr size_t kInitialEntries = 10;
constexpr size_t kGrowEntries = 40;

RegistryEntry* find(MemoryRegistry& r, PlatHandle handle)
{
    if (handle == 0) {
        return nullptr;
    }
    for (size_t i = 1; i < r.entries.size(); ++i) {
        if (r.entries[i].handle == handle) {
            return &r.entries[i];
        }
    }
    return nullptr;
}

} // namespace

MemoryRegistry::~MemoryRegistry()
{
    registryFreeAll(*this);
}

PlatHandle registryAlloc(MemoryRegistry& r, uint16_t, uint32_t size)
{
    if (r.entries.empty()) {
        r.entries.resize(kInitialEntries);
    }
    size_t slot = 0;
    for (size_t i = 1; i < r.entries.size(); ++i) {
        if (r.entries[i].handle == 0) {
            slot = i;
            break;
        }
    }
    if (slot == 0) {
        slot = r.entries.size();
        r.entries.resize(r.entries.size() + kGrowEntries);
    }
    PlatHandle handle = PlatGlobalAlloc(kPlatMemMoveable | kPlatMemZeroInit, size);
    if (handle == 0) {
        return 0;
    }
    r.entries[slot] = RegistryEntry{handle, nullptr, 0, size};
    return handle;
}

void* registryLock(MemoryRegistry& r, PlatHandle handle)
{
    RegistryEntry* e = find(r, handle);
    if (e == nullptr) {
        return nullptr;
    }
    void* p = PlatGlobalLock(handle);
    if (p == nullptr) {
        return nullptr;
    }
    ++e->lockCount;
    e->pointer = p;
    return p;
}

int registryUnlock(MemoryRegistry& r, PlatHandle handle)
{
    RegistryEntry* e = find(r, handle);
    if (e == nullptr) {
        return 0;
    }
    if (e->lockCount > 0) {
        --e->lockCount;
        (void)PlatGlobalUnlock(handle);
    }
    if (e->lockCount == 0) {
        e->pointer = nullptr;
    }
    return 1;
}

PlatHandle registryFree(MemoryRegistry& r, PlatHandle handle)
{
    RegistryEntry* e = find(r, handle);
    if (e == nullptr) {
        return 0;
    }
    (void)PlatGlobalFree(handle);
    *e = RegistryEntry{};
    return handle;
}

void registryFreeAll(MemoryRegistry& r)
{
    for (size_t i = 1; i < r.entries.size(); ++i) {
        RegistryEntry& e = r.entries[i];
        if (e.handle != 0) {
            while (e.lockCount > 0) {
                --e.lockCount;
                (void)PlatGlobalUnlock(e.handle);
            }
            (void)PlatGlobalFree(e.handle);
            e = RegistryEntry{};
        }
    }
    r.entries.clear();
    r.entries.shrink_to_fit();
}

PlatHandle allocLargestBlock(uint32_t& sizeOut)
{
    sizeOut = 0;
    for (int64_t size = 32767; size > 0; size -= 4096) {
        PlatHandle h = PlatGlobalAlloc(kPlatMemMoveable | kPlatMemZeroInit, uint32_t(size));
        if (h != 0) {
            sizeOut = uint32_t(size);
            return h;
        }
    }
    return 0;
}

} // namespace common
