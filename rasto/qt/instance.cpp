#include "rasto/qt/instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "platform/platform.h"

namespace rasto {

bool claimSingleInstance()
{
    std::string dir;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != '\0') {
        dir = runtime;
    } else {
        char config[PATH_MAX];
        dir = PlatConfigDir(config, sizeof config) == 0 ? config : "/tmp";
    }
    std::string path = dir + "/rasto.lock";
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return true; // no lock possible: do not refuse to start
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    return true; // fd stays open for the life of the process
}

} // namespace rasto
