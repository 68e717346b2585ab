// Temporary files that delete themselves.
#ifndef RASTO_COMMON_TEMPFILE_H
#define RASTO_COMMON_TEMPFILE_H

#include <string>

#include "common/status.h"

namespace common {

// A temporary file made by the platform kernel in $TMPDIR with a prefix
// ("RA" images, "RAR" resource copies, "QEL" colour-editor copies). The file
// is deleted when the object goes away, on every path.
class TempFile {
public:
    TempFile() = default;
    ~TempFile() { remove(); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    // Makes the file. 32 when no temporary file can be made.
    Status create(const char* prefix);
    const char* path() const { return path_.c_str(); }
    bool exists() const { return !path_.empty(); }
    // Deletes the file now.
    void remove();

private:
    std::string path_;
};

} // namespace common

#endif
