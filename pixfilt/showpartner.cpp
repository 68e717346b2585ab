// Show Partner GX2 and GX1: not built yet; every entry answers 350 "Unsupported File Format!".
#include "pixfilt/codecs.h"

namespace pixfilt {

Status importGx2(const char*, const char*)
{
    return Status::UnsupportedFormat;
}

Status importGx1(const char*, const char*)
{
    return Status::UnsupportedFormat;
}

Status exportGx2(const char*, const char*, FilterOptions*)
{
    return Status::UnsupportedFormat;
}

Status exportGx1(const char*, const char*, FilterOptions*)
{
    return Status::UnsupportedFormat;
}

} // namespace pixfilt
