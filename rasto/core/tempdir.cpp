#include "rasto/core/tempdir.h"

#include <dirent.h>
#include <ftw.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace rasto {
namespace {

// The pid of a "rasto-<pid>-XXXXXX" name, or 0.
pid_t pidOfName(const char* name)
{
    if (std::strncmp(name, "rasto-", 6) != 0) {
        return 0;
    }
    char* end = nullptr;
    long pid = std::strtol(name + 6, &end, 10);
    return end != name + 6 && *end == '-' && pid > 0 ? pid_t(pid) : 0;
}

bool processExists(pid_t pid)
{
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

} // namespace

std::string makePrivateTempDir(const std::string& parent)
{
    std::string pattern = parent + "/rasto-" + std::to_string(::getpid()) + "-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    return ::mkdtemp(name.data()) != nullptr ? std::string(name.data()) : std::string();
}

void removePrivateTempDir(const std::string& path)
{
    if (path.empty()) {
        return;
    }
    // Depth first, without following links: files, then the folders that
    // others made inside (Qt puts its runtime folder here when
    // XDG_RUNTIME_DIR is unset).
    auto remove = [](const char* p, const struct stat*, int, FTW*) { return ::remove(p) == 0 ? 0 : 0; };
    (void)::nftw(path.c_str(), remove, 16, FTW_DEPTH | FTW_PHYS);
}

int sweepStaleTempDirs(const std::string& parent)
{
    int removed = 0;
    DIR* d = ::opendir(parent.c_str());
    if (d == nullptr) {
        return 0;
    }
    std::vector<std::string> stale;
    while (dirent* e = ::readdir(d)) {
        pid_t pid = pidOfName(e->d_name);
        struct stat st {};
        std::string path = parent + "/" + e->d_name;
        if (pid != 0 && pid != ::getpid() && !processExists(pid) && ::lstat(path.c_str(), &st) == 0 &&
            S_ISDIR(st.st_mode) && st.st_uid == ::getuid()) {
            stale.push_back(path);
        }
    }
    ::closedir(d);
    for (const std::string& path : stale) {
        removePrivateTempDir(path);
        ++removed;
    }
    return removed;
}

} // namespace rasto
