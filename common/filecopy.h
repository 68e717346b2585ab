// Copying bytes from one file into another inside the kernel
// (copy_file_range): the bytes never pass through a buffer of ours, which
// halves the copying of a large file. Where the kernel will not copy (files
// on different kinds of file system, an old kernel, files that are not
// regular) the bytes go through a buffer instead, with the same results.
#ifndef RASTO_COMMON_FILECOPY_H
#define RASTO_COMMON_FILECOPY_H

#include <cstdint>
#include <functional>

namespace common {

enum class CopyOutcome {
    Complete,    // all `count` bytes copied
    InputEnded,  // the input ended first; everything up to its end was copied
    ReadFailed,
    WriteFailed, // an error or a short write (disk full)
    Stopped,     // `keepGoing` answered false
};

// Everything up to the end of the input.
inline constexpr uint64_t kToTheEnd = UINT64_MAX;

// Copies `count` bytes of `in` from offset `inAt` to `out` at `outAt`. The
// descriptors' file positions are neither used nor moved, so another
// thread may read `in` meanwhile. `keepGoing`, when given, is asked before
// each piece of about 8 MiB.
CopyOutcome copyFileRange(int in, uint64_t inAt, int out, uint64_t outAt, uint64_t count,
                          const std::function<bool()>& keepGoing = {});

} // namespace common

#endif
