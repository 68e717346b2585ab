// Format tables and the format list the filter libraries hand the
// application.
#ifndef RASTO_COMMON_FORMAT_LIST_H
#define RASTO_COMMON_FORMAT_LIST_H

#include <cstdint>

#include "platform/platform.h"

namespace common {

// One row of a format table. A table ends with a row whose extension is "".
// imageClass is "B" (any image) or "M" (monochrome only).
struct FormatEntry {
    const char* extension;
    const char* description;
    const char* imageClass;
};

// Builds the format list of `table` (for every row: extension, description
// and image class, each NUL-terminated, then one more NUL) in a new
// zero-filled global block, handed over unlocked in `outHandle`. Returns 0,
// or 64 when the block cannot be allocated or locked.
uint16_t buildFormatList(const FormatEntry* table, PlatHandle* outHandle);

} // namespace common

#endif
