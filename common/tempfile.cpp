#include "common/tempfile.h"

#include <unistd.h>

#include "platform/platform.h"

namespace common {

Status TempFile::create(const char* prefix)
{
    remove();
    char name[4096];
    if (PlatTempFileName(prefix, name, sizeof name) != 0) {
        return Status::TempFileError;
    }
    path_ = name;
    return Status::Ok;
}

void TempFile::remove()
{
    if (!path_.empty()) {
        ::unlink(path_.c_str());
        path_.clear();
    }
}

} // namespace common
