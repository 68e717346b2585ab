#include "rasto/core/pixelfile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <memory>
#include <thread>

#include "common/bitmap.h"
#include "common/bytes.h"
#include "common/filecopy.h"
#include "rasto/core/document.h"

namespace rasto {
namespace {

enum CopyState { kCopying, kCopied, kCopyFailed };

struct PendingCopy {
    int source = -1;
    struct stat opened {};
    std::thread copier;
    std::atomic<bool> stop{false};
    std::atomic<int> state{kCopying};
};

// Keyed by interchange path; touched only by the application's thread (the
// copier sees only its own record).
std::map<std::string, std::unique_ptr<PendingCopy>>& pending()
{
    static std::map<std::string, std::unique_ptr<PendingCopy>> copies;
    return copies;
}

bool sameTime(const struct timespec& a, const struct timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Still the bytes that were opened: a write in place changes the size or
// the modification and change times.
bool unchanged(const PendingCopy& p)
{
    struct stat now {};
    return ::fstat(p.source, &now) == 0 && now.st_ino == p.opened.st_ino && now.st_dev == p.opened.st_dev &&
           now.st_size == p.opened.st_size && sameTime(now.st_mtim, p.opened.st_mtim) &&
           sameTime(now.st_ctim, p.opened.st_ctim);
}

// Copies the whole source into the interchange file `target`.
bool copyInto(int source, const std::string& target, uint64_t size, const std::atomic<bool>* stop)
{
    int out = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
    auto keepGoing = [stop] { return stop == nullptr || !stop->load(); };
    bool ok = out >= 0 && common::emptyFile(out) &&
              common::copyFileRange(source, 0, out, 0, size, keepGoing) == common::CopyOutcome::Complete;
    if (out >= 0 && ::close(out) != 0) {
        ok = false;
    }
    return ok;
}

void copyInBackground(PendingCopy* p, std::string target)
{
    bool ok = copyInto(p->source, target, uint64_t(p->opened.st_size), &p->stop);
    p->state = ok && unchanged(*p) ? kCopied : kCopyFailed;
    (void)::fcntl(p->source, F_SETLEASE, F_UNLCK); // a writer waiting for it goes on
}

// A read lease holds back anyone who opens the source to write it (or
// truncates it) until the lease is given up, after the copy: then a write
// in place cannot spoil the copy. The kernel tells of such an open with
// SIGIO, whose default would end the program; it is not needed, the copy
// gives the lease up in any case (the kernel breaks it after
// /proc/sys/fs/lease-break-time, 45 s, which the check before each read
// and after the copy then notices).
bool leaseSource(int fd)
{
    static const bool ignored = ::signal(SIGIO, SIG_IGN) != SIG_ERR;
    return ignored && ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
}

PendingCopy* find(const std::string& path)
{
    auto it = pending().find(path);
    return it == pending().end() ? nullptr : it->second.get();
}

void forget(const std::string& path)
{
    auto it = pending().find(path);
    if (it == pending().end()) {
        return;
    }
    if (it->second->copier.joinable()) {
        it->second->copier.join();
    }
    ::close(it->second->source);
    pending().erase(it);
}

bool hasInterchangeName(const std::string& path)
{
    const char* ext = common::fileExtension(path.c_str());
    return ext != nullptr &&
           (common::equalsIgnoreCase(ext, "BMP") || common::equalsIgnoreCase(ext, "DIB") ||
            common::equalsIgnoreCase(ext, "TMP"));
}

} // namespace

bool copiesUnchanged(const std::string& path)
{
    struct stat st {};
    if (!hasInterchangeName(path) || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    common::File file;
    uint8_t fileHeader[14], info[40];
    if (!file.openRead(path.c_str()) || !file.readExactAt(fileHeader, 14, 0) || !file.readExactAt(info, 40, 14) ||
        checkInterchangeHeaders(fileHeader, info) != Status::Ok) {
        return false;
    }
    uint64_t width = uint64_t(common::infoWidth(info)), height = uint64_t(common::infoHeight(info));
    uint64_t stride = common::rowStrideOf(width, common::infoBits(info));
    return uint64_t(st.st_size) >= common::loadLE32(fileHeader + 10) + stride * height;
}

Status startCopy(const char* source, const char* interchange)
{
    auto p = std::make_unique<PendingCopy>();
    p->source = ::open(source, O_RDONLY | O_CLOEXEC);
    if (p->source < 0 || ::fstat(p->source, &p->opened) != 0) {
        if (p->source >= 0) {
            ::close(p->source);
        }
        return Status(10);
    }
    // Small files, and files we may not lease (another owner's, one open
    // for writing, a file system without leases), are copied at once.
    if (uint64_t(p->opened.st_size) < kBackgroundCopyFrom || !leaseSource(p->source)) {
        bool ok = copyInto(p->source, interchange, uint64_t(p->opened.st_size), nullptr);
        ::close(p->source);
        return ok ? Status::Ok : Status(32);
    }
    PendingCopy* record = p.get();
    std::string target = interchange;
    pending()[target] = std::move(p);
    record->copier = std::thread(copyInBackground, record, target);
    return Status::Ok;
}

ptrdiff_t readInterchange(const std::string& path, void* buffer, size_t n, uint64_t offset)
{
    if (PendingCopy* p = find(path)) {
        switch (p->state.load()) {
        case kCopying:
            return unchanged(*p) ? ::pread(p->source, buffer, n, off_t(offset)) : -1;
        case kCopied:
            forget(path);
            break;
        default:
            return -1;
        }
    }
    common::File file;
    return file.openRead(path.c_str()) ? file.readAt(buffer, n, offset) : -1;
}

Status finishCopy(const std::string& path)
{
    PendingCopy* p = find(path);
    if (p == nullptr) {
        return Status::Ok;
    }
    if (p->copier.joinable()) {
        p->copier.join();
    }
    if (p->state.load() != kCopied) {
        return Status(23);
    }
    forget(path);
    return Status::Ok;
}

void abandonCopy(const std::string& path)
{
    if (PendingCopy* p = find(path)) {
        p->stop = true;
        forget(path);
    }
}

bool copyPending(const std::string& path)
{
    return find(path) != nullptr;
}

} // namespace rasto
