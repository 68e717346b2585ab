// wpg: not built yet; every entry answers 350 "Unsupported File Format!".
#include "pixfilt/codecs.h"

namespace pixfilt {

Status importWpg(const char*, const char*)
{
    return Status::UnsupportedFormat;
}

Status exportWpg(const char*, const char*, FilterOptions*)
{
    return Status::UnsupportedFormat;
}

} // namespace pixfilt
