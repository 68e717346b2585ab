// The platform kernel: the process-wide services every Rasto deliverable
// shares. Global memory blocks behind 16-bit handles, temporary file names,
// profile (INI) strings and debug output. One instance per process, so a
// block allocated by one library may be locked or freed by another.
//
// Plain C linkage so that every library and program links the same symbols.
#ifndef RASTO_PLATFORM_PLATFORM_H
#define RASTO_PLATFORM_PLATFORM_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define RASTO_EXPORT __attribute__((visibility("default")))
#else
#define RASTO_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

// A global memory handle. 0 is never a valid handle.
typedef uint16_t PlatHandle;

// Allocation flags (the values of the old kernel, so stored flags keep meaning).
enum {
    kPlatMemFixed = 0x0000,
    kPlatMemMoveable = 0x0002,
    kPlatMemZeroInit = 0x0040,
    kPlatMemDiscardable = 0x0100,
};

// Largest single block the kernel hands out (bytes). Larger requests fail.
#define kPlatMaxBlockSize ((uint32_t)0x7FFFFFFFu)

// Allocates a block of `size` bytes (0 is allowed and gives an empty block
// that can later be reallocated). Returns 0 when no memory or no handle is
// left, or when the memory budget would be exceeded.
RASTO_EXPORT PlatHandle PlatGlobalAlloc(uint16_t flags, uint32_t size);

// Changes the size of a block; the handle stays the same. With
// kPlatMemZeroInit new bytes are zero. A discarded block comes back to life
// with the new size. Returns the handle, or 0 on failure (block unchanged).
RASTO_EXPORT PlatHandle PlatGlobalReAlloc(PlatHandle handle, uint32_t size, uint16_t flags);

// Locks a block and returns its address, valid until the matching unlock.
// Returns NULL for an unknown handle or a discarded block. Locks nest.
RASTO_EXPORT void* PlatGlobalLock(PlatHandle handle);

// Drops one lock. Returns the remaining lock count, or -1 for an unknown
// handle or a block that was not locked.
RASTO_EXPORT int PlatGlobalUnlock(PlatHandle handle);

// Frees a block, locked or not. Returns 0 on success, or the handle itself
// when it was unknown (as the old kernel did).
RASTO_EXPORT PlatHandle PlatGlobalFree(PlatHandle handle);

// Size in bytes of a block; 0 for an unknown or discarded handle.
RASTO_EXPORT uint32_t PlatGlobalSize(PlatHandle handle);

// Current lock count of a block, or -1 for an unknown handle.
RASTO_EXPORT int PlatGlobalLockCount(PlatHandle handle);

// The flags the block was allocated with, plus kPlatMemDiscarded when its
// memory has been dropped. Returns 0xFFFF for an unknown handle.
#define kPlatMemDiscarded 0x4000
RASTO_EXPORT uint16_t PlatGlobalFlags(PlatHandle handle);

// Drops the memory of an unlocked discardable block; the handle stays valid
// and must be reallocated before use. Returns 1 if dropped, else 0.
RASTO_EXPORT int PlatGlobalDiscard(PlatHandle handle);

// Sets a budget for the sum of all live block sizes (0 = no budget). When an
// allocation would pass it, unlocked discardable blocks are dropped first,
// the least recently locked first; if that is not enough the allocation fails.
RASTO_EXPORT void PlatSetMemoryBudget(uint64_t bytes);

// Sum of the sizes of all live (not discarded) blocks.
RASTO_EXPORT uint64_t PlatMemoryInUse(void);

// Number of live handles (for leak checks in tests).
RASTO_EXPORT uint32_t PlatHandleCount(void);

// Debug mode: when on, every first lock of a moveable block moves it to a
// fresh address, so callers that keep an address across an unlock are caught.
// Also switched on by the environment variable RASTO_MOVE_BLOCKS=1.
RASTO_EXPORT void PlatSetMovingMode(int on);

// Creates a new empty temporary file "<prefix>XXXXXX.TMP" in $TMPDIR (or
// /tmp) and writes its path into `out` (capacity `outSize`, NUL-terminated).
// The file exists when the call returns; the caller deletes it.
// Returns 0 on success, -1 on failure (then `out` holds an empty string).
RASTO_EXPORT int PlatTempFileName(const char* prefix, char* out, size_t outSize);

// The directory for settings: $XDG_CONFIG_HOME/rasto, else ~/.config/rasto.
// Created when missing. Writes the path into `out`; returns 0 or -1.
RASTO_EXPORT int PlatConfigDir(char* out, size_t outSize);

// Profile strings in INI files. `file` is a bare name resolved inside
// PlatConfigDir() (such as "rasto.ini"), or an absolute path. Sections and
// keys compare without regard to ASCII case. `section` NULL / `key` NULL
// list section names / key names, each NUL-terminated, ending with a second
// NUL, as the old kernel did.
// Returns the number of bytes copied into `out`, not counting the final NUL.
RASTO_EXPORT size_t PlatGetProfileString(const char* file, const char* section, const char* key,
                                         const char* defaultValue, char* out, size_t outSize);

RASTO_EXPORT int PlatGetProfileInt(const char* file, const char* section, const char* key,
                                   int defaultValue);

// Writes or replaces a value; `value` NULL deletes the key, `key` NULL
// deletes the whole section. The file is rewritten through a temporary file
// renamed into place, so a failure never leaves it half written.
// Returns 1 on success, 0 on failure.
RASTO_EXPORT int PlatWriteProfileString(const char* file, const char* section, const char* key,
                                        const char* value);

// Debug output: writes the text to standard error as it stands.
RASTO_EXPORT void PlatDebugOutput(const char* text);

#ifdef __cplusplus
}
#endif

#endif
