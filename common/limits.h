// Limits that every reader and writer applies to what a file declares.
#ifndef RASTO_COMMON_LIMITS_H
#define RASTO_COMMON_LIMITS_H

#include <cstddef>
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

// Rows move between codecs and the interchange file in batches of about
// this many bytes: large enough for few system calls, small enough to stay
// in the processor's cache.
constexpr size_t kRowBatchBytes = 256u * 1024u;

} // namespace common

#endif
