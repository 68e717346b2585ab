// Dr. Halo PIC: not built yet; every entry answers 350 "Unsupported File Format!".
#include "pixfilt/codecs.h"

namespace pixfilt {

Status importHalo(const char*, const char*)
{
    return Status::UnsupportedFormat;
}

} // namespace pixfilt
