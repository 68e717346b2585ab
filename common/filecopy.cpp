#include "common/filecopy.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace common {
namespace {

// A piece of the kernel copy: small enough that a cancel is seen soon,
// large enough that the calls cost nothing beside the copying.
constexpr uint64_t kKernelPiece = 8u << 20;
// The buffer of the fallback, as large as the row batches.
constexpr size_t kBufferBytes = 256 * 1024;

// Copies through a buffer; the read or the write that fails says which.
CopyOutcome copyThroughBuffer(int in, uint64_t& inAt, int out, uint64_t& outAt, uint64_t& left,
                              const std::function<bool()>& keepGoing)
{
    std::vector<uint8_t> buffer(size_t(std::min<uint64_t>(left, kBufferBytes)));
    while (left > 0) {
        if (keepGoing && !keepGoing()) {
            return CopyOutcome::Stopped;
        }
        size_t want = size_t(std::min<uint64_t>(left, buffer.size()));
        ssize_t got = ::pread(in, buffer.data(), want, off_t(inAt));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return CopyOutcome::ReadFailed;
        }
        if (got == 0) {
            return CopyOutcome::InputEnded;
        }
        for (size_t done = 0; done < size_t(got);) {
            ssize_t put = ::pwrite(out, buffer.data() + done, size_t(got) - done, off_t(outAt + done));
            if (put < 0 && errno == EINTR) {
                continue;
            }
            if (put <= 0) {
                return CopyOutcome::WriteFailed;
            }
            done += size_t(put);
        }
        inAt += uint64_t(got);
        outAt += uint64_t(got);
        left -= uint64_t(got);
    }
    return CopyOutcome::Complete;
}

} // namespace

CopyOutcome copyFileRange(int in, uint64_t inAt, int out, uint64_t outAt, uint64_t count,
                          const std::function<bool()>& keepGoing)
{
    uint64_t left = count;
    CopyOutcome outcome = CopyOutcome::Complete;
    bool kernel = true;
    while (left > 0 && kernel) {
        if (keepGoing && !keepGoing()) {
            outcome = CopyOutcome::Stopped;
            break;
        }
        loff_t from = loff_t(inAt), to = loff_t(outAt);
        ssize_t n = ::copy_file_range(in, &from, out, &to, size_t(std::min(left, kKernelPiece)), 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // Refused (EXDEV, EINVAL, ENOSYS, EOPNOTSUPP...), failed, or
            // at the end, or a file system that answers 0 where it has
            // bytes: the buffer goes on from here and tells which.
            kernel = false;
            break;
        }
        inAt += uint64_t(n);
        outAt += uint64_t(n);
        left -= uint64_t(n);
    }
    if (left > 0 && !kernel) {
        outcome = copyThroughBuffer(in, inAt, out, outAt, left, keepGoing);
    }
    return outcome;
}

} // namespace common
