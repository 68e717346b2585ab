// The four format tables the filter libraries report (bitmap and fax,
// import and export), parsed from their list blocks.
#ifndef RASTO_CORE_FORMATS_H
#define RASTO_CORE_FORMATS_H

#include <cstdint>
#include <vector>

#include "common/status.h"
#include "platform/platform.h"

namespace rasto {

struct FormatRecord {
    char extension[4] = {};
    char description[40] = {};
    char imageClass[3] = {};
};

struct FormatTables {
    std::vector<FormatRecord> bitmapImport, bitmapExport, faxImport, faxExport;
};

// Parses a format list (extension, description, class; repeated; an extra
// NUL ends it) of `size` bytes. 999 when it holds no entry.
common::Status parseFormatList(const uint8_t* list, uint32_t size, std::vector<FormatRecord>& out);

// Fills the tables from the libraries; the first failing status of each
// pair is returned (its tables stay empty).
common::Status loadBitmapFormatLists(FormatTables& t);
common::Status loadFaxFormatLists(FormatTables& t);

} // namespace rasto

#endif
