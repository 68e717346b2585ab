// The two format tables of the bitmap filter library.
#ifndef RASTO_PIXFILT_FORMATS_H
#define RASTO_PIXFILT_FORMATS_H

#include <cstddef>

#include "common/format_list.h"

namespace pixfilt {

using common::FormatEntry;

extern const FormatEntry kImportFormats[];
extern const FormatEntry kExportFormats[];
// Rows before the end row.
extern const std::size_t kImportFormatCount;
extern const std::size_t kExportFormatCount;

} // namespace pixfilt

#endif
