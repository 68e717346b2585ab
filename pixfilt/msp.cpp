// MS-Paint: not built yet; every entry answers 350 "Unsupported File Format!".
#include "pixfilt/codecs.h"

namespace pixfilt {

Status importMsp(const char*, const char*)
{
    return Status::UnsupportedFormat;
}

Status exportMsp(const char*, const char*, FilterOptions*)
{
    return Status::UnsupportedFormat;
}

} // namespace pixfilt
