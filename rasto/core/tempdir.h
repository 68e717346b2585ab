// A private temporary directory per process, ${TMPDIR:-/tmp}/rasto-<pid>-XXXXXX.
// The program points TMPDIR at it, so every temporary file it makes (the
// working copy of the settings, interchange files) lands there; orderly
// exits remove it, and a start sweeps away the directories of processes
// that are gone (a crash leaves nothing behind for long).
#ifndef RASTO_CORE_TEMPDIR_H
#define RASTO_CORE_TEMPDIR_H

#include <string>

namespace rasto {

// Creates the directory under `parent` and returns its path ("" on failure).
std::string makePrivateTempDir(const std::string& parent);
// Deletes the directory and everything in it.
void removePrivateTempDir(const std::string& path);
// Removes every rasto-<pid>-* directory of `parent` whose process is gone;
// returns how many were removed.
int sweepStaleTempDirs(const std::string& parent);

} // namespace rasto

#endif
