#include "common/replace.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/bitmap.h"

namespace common {

std::string replacedFile(const std::string& target)
{
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char* real = ::realpath(target.c_str(), nullptr);
        if (real != nullptr) {
            std::string out = real;
            std::free(real);
            return out;
        }
    }
    return target;
}

std::string makeSiblingFile(const std::string& target, const char* stem, const std::string& namedAs)
{
    size_t slash = target.rfind('/');
    std::string dir = slash == std::string::npos ? "." : target.substr(0, slash == 0 ? 1 : slash);
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    if (!namedAs.empty()) {
        base = namedAs.substr(namedAs.rfind('/') + 1);
    }
    const char* ext = fileExtension(base.c_str());
    std::string suffix = ext != nullptr && std::strlen(ext) < 16 ? std::string(".") + ext : std::string();
    std::string pattern = dir + (dir == "/" ? "" : "/") + stem + "XXXXXX" + suffix;
    if (pattern.size() >= PATH_MAX) {
        return {};
    }
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = ::mkstemps(name.data(), int(suffix.size()));
    if (fd < 0) {
        return {};
    }
    ::close(fd);
    return name.data();
}

bool replaceWith(const std::string& temp, const std::string& target)
{
    struct stat old {};
    mode_t mode;
    if (::stat(target.c_str(), &old) == 0) {
        mode = old.st_mode & 07777;
    } else {
        mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    (void)::chmod(temp.c_str(), mode);
    return std::rename(temp.c_str(), target.c_str()) == 0;
}

bool writeReplacing(const std::string& target, const char* stem, const std::function<bool(const char* temp)>& write,
                    const std::string& namedAs)
{
    std::string temp = makeSiblingFile(target, stem, namedAs);
    if (temp.empty()) {
        return false;
    }
    if (!write(temp.c_str()) || !replaceWith(temp, target)) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

} // namespace common
