// CompuServe RLE: not built yet; every entry answers 350 "Unsupported File Format!".
#include "pixfilt/codecs.h"

namespace pixfilt {

Status importRle(const char*, const char*)
{
    return Status::UnsupportedFormat;
}

Status exportRle(const char*, const char*, FilterOptions*)
{
    return Status::UnsupportedFormat;
}

} // namespace pixfilt
