// TIFF export: not built yet; every entry answers 350 "Unsupported File Format!".
#include "pixfilt/codecs.h"

namespace pixfilt {

Status exportTiff(const char*, const char*, FilterOptions*)
{
    return Status::UnsupportedFormat;
}

} // namespace pixfilt
