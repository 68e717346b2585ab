// Limits that every reader and writer applies to what a file declares.
#ifndef RASTO_COMMON_LIMITS_H
#define RASTO_COMMON_LIMITS_H

#include <cstdint>

namespace common {

// Width and height fit the application's signed 16-bit view coordinates.
constexpr uint32_t kMaxWidth = 32767;
constexpr uint32_t kMaxHeight = 32767;

// An interchange file (and any file we write) stays below 2 GiB, the range
// of the 32-bit signed offsets many of these formats and their readers use.
constexpr uint64_t kMaxFileSize = 0x7FFFFFFFu;

// Colour tables never hold more than 256 entries.
constexpr uint32_t kMaxColours = 256;

// The classic work-block size. Kept where a format ties its output to it.
constexpr uint32_t kWorkBlockSize = 32767;

// In-memory staging of a whole image is used up to this many bytes; larger
// images are moved row by row.
constexpr uint64_t kMaxStagedImageBytes = 64u * 1024u * 1024u;

} // namespace common

#endif
