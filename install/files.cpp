/*
 * Small POSIX file helpers that report trouble through their return values. Two of them walk up a
 * path with directoryOf: makeDirectories recurses to the parent before it creates a directory, and
 * freeBytesAt climbs until statvfs answers. writeFileReplacing joins makeDirectories, writeAll and
 * a rename, so another process that opens the target finds either the old content or the whole new
 * one.
 */
#include "install/files.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <vector>

namespace install {

namespace {

bool writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        ssize_t put = ::write(fd, data, size);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        // A write may take only part of the data, so the loop goes on from where it stopped; zero
        // counts as failure, since repeating it might never end.
        if (put <= 0) {
            return false;
        }
        data += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

} // namespace

std::string directoryOf(const std::string& path)
{
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    // "/etc" gives "/", and "/" gives itself, as "." does; the upward walks rely on that to stop.
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string fileNameOf(const std::string& path)
{
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int makeDirectories(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    }
    // Only a missing path is worth creating; an error such as EACCES goes straight back to the
    // caller.
    if (errno != ENOENT) {
        return errno;
    }
    std::string parent = directoryOf(path);
    if (parent != path && parent != "." && parent != "/") {
        if (int err = makeDirectories(parent); err != 0) {
            return err;
        }
    }
    // EEXIST is fine: another process may have been quicker, and for "a/b/" the recursion has just
    // made "a/b".
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
        return errno;
    }
    return 0;
}

bool writeFileReplacing(const std::string& path, const std::string& text)
{
    std::string dir = directoryOf(path);
    if (makeDirectories(dir) != 0) {
        return false;
    }
    // The temporary file sits in the target's own directory because rename cannot cross file
    // systems.
    std::string pattern = dir + "/.rasto-setup-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = ::mkstemp(name.data());
    if (fd < 0) {
        return false;
    }
    // mkstemp creates the file with mode 0600, so it is opened up for other readers before it gets
    // its final name.
    bool ok = writeAll(fd, text.data(), text.size()) && ::fchmod(fd, 0644) == 0;
    // close comes first in the expression so that it also runs after a failed write.
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(name.data(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(name.data());
    }
    return ok;
}

bool readSmallFile(const std::string& path, std::size_t limit, std::string& text)
{
    text.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    char buffer[8192];
    while (ok) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        // Checked before appending, so `text` never exceeds `limit`; after a failure it may still
        // hold the earlier chunks.
        if (text.size() + static_cast<std::size_t>(got) > limit) {
            ok = false;
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return ok;
}

std::optional<std::uint64_t> freeBytesAt(const std::string& path)
{
    std::string probe = path.empty() ? "." : path;
    for (;;) {
        struct statvfs fs {};
        if (::statvfs(probe.c_str(), &fs) == 0) {
            constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
            std::uint64_t unit = fs.f_frsize == 0 ? 1 : fs.f_frsize;
            // The division tests for overflow before multiplying; a product too large for 64 bits
            // is reported as the maximum.
            return fs.f_bavail > kMax / unit ? kMax : fs.f_bavail * unit;
        }
        std::string parent = directoryOf(probe);
        if (parent == probe) {
            return std::nullopt;
        }
        probe = parent;
    }
}

} // namespace install
