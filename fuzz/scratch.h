// Scratch files of a fuzz target: made once by the platform kernel in
// $TMPDIR with the extension the dispatcher needs, removed when the process
// exits.
#ifndef RASTO_FUZZ_SCRATCH_H
#define RASTO_FUZZ_SCRATCH_H

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/platform.h"

namespace fuzz {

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

inline std::string scratchPath(const char* prefix, const char* extension)
{
    char name[4096];
    if (PlatTempFileName(prefix, name, sizeof name) != 0) {
        return {};
    }
    std::string path = std::string(name) + "." + extension;
    std::rename(name, path.c_str());
    if (scratchFiles().empty()) {
        std::atexit(removeScratchFiles);
    }
    scratchFiles().push_back(path);
    return path;
}

} // namespace fuzz

#endif
