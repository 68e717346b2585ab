// Windows clipboard files: not built yet; every entry answers 350 "Unsupported File Format!".
#include "pixfilt/codecs.h"

namespace pixfilt {

Status importClp(const char*, const char*)
{
    return Status::UnsupportedFormat;
}

Status exportClp(const char*, const char*, FilterOptions*)
{
    return Status::UnsupportedFormat;
}

} // namespace pixfilt
