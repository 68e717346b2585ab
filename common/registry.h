// A registry of global memory blocks owned by one conversion, so that every
// block is freed at its end (the GIF and Storyboard codecs allocate many).
#ifndef RASTO_COMMON_REGISTRY_H
#define RASTO_COMMON_REGISTRY_H

#include <cstdint>
#include <vector>

#include "platform/platform.h"

namespace common {

struct RegistryEntry {
    PlatHandle handle = 0;
    void* pointer = nullptr;
    uint16_t lockCount = 0;
    uint32_t size = 0;
};

// Entry 0 is never used; a handle of 0 marks a free entry. The table starts
// with 10 entries and grows by 40. Destroying the registry frees everything.
struct MemoryRegistry {
    std::vector<RegistryEntry> entries;
    MemoryRegistry() = default;
    MemoryRegistry(const MemoryRegistry&) = delete;
    MemoryRegistry& operator=(const MemoryRegistry&) = delete;
    ~MemoryRegistry();
};

// Allocates a zero-filled moveable block. Returns its handle, or 0 when no
// block could be had (then registryLock(0) yields no pointer).
PlatHandle registryAlloc(MemoryRegistry& r, uint16_t flags, uint32_t size);
void* registryLock(MemoryRegistry& r, PlatHandle handle);
// 1, or 0 for an unknown handle.
int registryUnlock(MemoryRegistry& r, PlatHandle handle);
// The handle, or 0 for an unknown one.
PlatHandle registryFree(MemoryRegistry& r, PlatHandle handle);
void registryFreeAll(MemoryRegistry& r);

// The largest zero-filled block of at most 32,767 bytes that can be had,
// stepping down by 4,096 bytes. Returns 0 when none.
PlatHandle allocLargestBlock(uint32_t& sizeOut);

} // namespace common

#endif
