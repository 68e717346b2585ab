// The two format tables of the bitmap filter library.
#ifndef RASTO_PIXFILT_FORMATS_H
#define RASTO_PIXFILT_FORMATS_H

#include <cstddef>

namespace pixfilt {

// One row of a format table. A table ends with a row whose extension is "".
// imageClass is "B" (any image) or "M" (monochrome only).
struct FormatEntry {
    const char* extension;
    const char* description;
    const char* imageClass;
};

extern const FormatEntry kImportFormats[];
extern const FormatEntry kExportFormats[];
// Rows before the end row.
extern const std::size_t kImportFormatCount;
extern const std::size_t kExportFormatCount;

} // namespace pixfilt

#endif
