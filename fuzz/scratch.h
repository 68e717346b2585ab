// Scratch files of a fuzz target: made once by the platform kernel in
// $TMPDIR (the runner points it at tmpfs) with the extension the dispatcher
// needs, removed when the process exits. Files are capped at
// kScratchFileCap: a declared image bigger than that fails its first write
// past the cap, so a run never spends its time writing a huge blank image.
#ifndef RASTO_FUZZ_SCRATCH_H
#define RASTO_FUZZ_SCRATCH_H

#include <cstdio>
#include <cstdlib>
#include <string>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "platform/platform.h"

namespace fuzz {

constexpr rlim_t kScratchFileCap = 32u << 20;

inline void capFileSizes()
{
    signal(SIGXFSZ, SIG_IGN); // the write fails with EFBIG instead
    rlimit r{};
    if (getrlimit(RLIMIT_FSIZE, &r) == 0 && (r.rlim_max == RLIM_INFINITY || r.rlim_max > kScratchFileCap)) {
        r.rlim_cur = kScratchFileCap;
        (void)setrlimit(RLIMIT_FSIZE, &r);
    }
}

inline std::vector<std::string>& scratchFiles()
{
    static std::vector<std::string> files;
    return files;
}

inline void removeScratchFiles()
{
    for (const std::string& path : scratchFiles()) {
        unlink(path.c_str());
    }
}

// A new scratch file; `extension` null keeps the platform's name.
inline std::string scratchPath(const char* prefix, const char* extension = nullptr)
{
    char name[4096];
    if (PlatTempFileName(prefix, name, sizeof name) != 0) {
        return {};
    }
    std::string path = name;
    if (extension != nullptr) {
        path += std::string(".") + extension;
        std::rename(name, path.c_str());
    }
    if (scratchFiles().empty()) {
        capFileSizes();
        std::atexit(removeScratchFiles);
    }
    scratchFiles().push_back(path);
    return path;
}

} // namespace fuzz

#endif
