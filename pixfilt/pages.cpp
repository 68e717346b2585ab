// Pages of multi-page files: the page count of a file and the import of
// one page. TIFF files hold one page per image file directory; every other
// format the import dispatcher reads holds one page.
#include "common/bitmap.h"
#include "pixfilt/codecs.h"
#include "pixfilt/pixfilt.h"

namespace pixfilt {
namespace {

bool isTiff(const char* source)
{
    const char* ext = source != nullptr ? common::fileExtension(source) : nullptr;
    return ext != nullptr && common::equalsIgnoreCase(ext, "TIF");
}

} // namespace

Status pageCount(const char* source, uint32_t& pages)
{
    pages = 0;
    if (source == nullptr) {
        return Status::InputOpenError;
    }
    if (isTiff(source)) {
        return tiffPageCount(source, pages);
    }
    common::File in;
    if (!in.openRead(source)) {
        return Status::InputOpenError;
    }
    pages = 1;
    return Status::Ok;
}

} // namespace pixfilt

extern "C" {

RASTO_EXPORT uint16_t QELGETPAGECOUNT(const char* source, uint32_t* pages)
{
    uint32_t count = 0;
    const uint16_t s = common::code(pixfilt::pageCount(source, count));
    if (pages != nullptr) {
        *pages = count;
    }
    return s;
}

RASTO_EXPORT uint16_t QELIMPORTFILTERPAGE(const char* source, const char* interchange, uint32_t page)
{
    if (page == 1) {
        return QELIMPORTFILTER(source, interchange, 0, 0, 0, 0);
    }
    if (source != nullptr && interchange != nullptr && pixfilt::isTiff(source)) {
        return common::code(pixfilt::importTiffPage(source, interchange, page));
    }
    return common::code(common::Status::UnsupportedFormat);
}

} // extern "C"
