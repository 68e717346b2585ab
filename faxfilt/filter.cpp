// The entry points of the fax filter library: the two format lists and the
// import and export conversions, which pick the board layout by the fax
// table row (and, on import, by the FRECOM and IMAVOX marks).
#include <cstring>

#include "faxfilt/fax.h"
#include "faxfilt/faxfilt.h"
#include "pixfilt/codecs.h"

namespace faxfilt {

// Row order is the order of the lists the application shows; the two
// descriptions of row 7 differ in the case of the last word.
const FormatEntry kImportFaxFormats[] = {
    {"FAX", "CCITT Group III Fax", "M"},
    {"000", "FRECOM FAX/96", "M"},
    {"OAZ", "OAZ Fax Board", "M"},
    {"PCX", "Intel FAX Board", "M"},
    {"RIC", "Ricoh FAXNET", "M"},
    {"XFX", "JetFAX", "M"},
    {"JT", "JT FAX", "M"},
    {"IMG", "IMAVOX TurboFax", "M"},
    {"", "", ""},
};

const FormatEntry kExportFaxFormats[] = {
    {"FAX", "CCITT Group III Fax", "M"},
    {"000", "FRECOM FAX/96", "M"},
    {"OAZ", "OAZ Fax Board", "M"},
    {"PCX", "Intel FAX Board", "M"},
    {"RIC", "Ricoh FAXNET", "M"},
    {"XFX", "JetFAX", "M"},
    {"JT", "JT FAX", "M"},
    {"IMG", "IMAVOX TurboFAX", "M"},
    {"", "", ""},
};

namespace {

constexpr size_t kProbeBytes = 1024;


// Writes the decoded page as a 1728-pixel, 1-bit interchange file with
// colour 0 black and colour 1 white, its rows bottom first.
Status writeInterchange(common::File& out, const PageRows& rows)
{
    common::BitmapHeader h;
    Status s = common::setupHeader(h, kLineWidth, rowCount(rows), 1);
    if (!common::ok(s)) {
        return s;
    }
    common::setEntry(h, 0, 0, 0, 0);
    common::setEntry(h, 1, 255, 255, 255);
    s = common::writeHeader(out, h);
    if (!common::ok(s)) {
        return s;
    }
    // The row stride of a 1728-pixel row is its 216 bytes.
    static_assert(kLineBytes % 4 == 0);
    common::ByteWriter writer(out);
    if (!writer.seek(h.pixelOffset)) {
        return Status::TempDriveFull;
    }
    for (uint32_t r = rowCount(rows); r > 0; --r) {
        writer.write(rows.data() + size_t(r - 1) * kLineBytes, kLineBytes);
    }
    return writer.flush() ? Status::Ok : Status::TempDriveFull;
}

// Decodes the fax file by its marks, else by the chosen row's extension.
Status decodeFaxFile(common::File& in, uint16_t row, PageRows& rows)
{
    uint8_t head[kProbeBytes];
    const ptrdiff_t got = in.read(head, sizeof head);
    if (got <= 0) {
        return Status::InputReadError;
    }
    if (hasFrecomMark(head, size_t(got))) {
        return decodePage(in, kFrecomPageOffset, rows);
    }
    if (hasImavoxSignature(head, size_t(got))) {
        return readImavox(in, rows);
    }
    const int offset = pageOffsetForExtension(kImportFaxFormats[row].extension);
    if (offset < 0) {
        return Status::UnsupportedFormat;
    }
    return decodePage(in, uint64_t(offset), rows);
}

} // namespace

uint16_t rowFromOptions(const FilterOptions* options)
{
    return options == nullptr ? 0 : uint16_t(options->formatOption & 0xFFFF);
}

Status importFax(const char* source, const char* interchange, uint16_t row)
{
    // The record may carry a value another dialog left there.
    if (row >= kFaxRowCount) {
        return Status::UnsupportedFormat;
    }
    common::File in;
    if (source == nullptr || !in.openRead(source)) {
        return Status::InputOpenError;
    }
    common::File out;
    if (interchange == nullptr || !out.create(interchange)) {
        return Status::OutputOpenError;
    }
    PageRows rows;
    Status s = decodeFaxFile(in, row, rows);
    if (!common::ok(s)) {
        return s;
    }
    // A page that gave no line is not a fax page.
    if (rows.empty()) {
        return Status::InvalidInputFile;
    }
    return writeInterchange(out, rows);
}

Status exportFax(const char* interchange, const char* destination, uint16_t row)
{
    if (row >= kFaxRowCount) {
        return Status::InvalidOption;
    }
    common::File in;
    if (interchange == nullptr || !in.openRead(interchange)) {
        return Status::InputOpenError;
    }
    common::File out;
    if (destination == nullptr || !out.create(destination)) {
        return Status::OutputOpenError;
    }
    common::BitmapHeader h;
    Status s = common::readHeader(in, h);
    if (!common::ok(s)) {
        return s;
    }
    if (h.bitsPerPixel != 1) {
        return Status::NeedMonochrome;
    }
    if (row == kRowIntel) {
        in.close();
        out.close();
        return pixfilt::exportPcx(interchange, destination, nullptr);
    }
    // Colour 0 with no red is taken for black: then bit 0 is black.
    const bool blackBit = common::entryRed(h, 0) != 0;
    common::RowSource source(in, h);
    if (row == kRowImavox) {
        return writeImavox(source, h, blackBit, out);
    }
    const std::vector<uint8_t> header = boardHeader(kExportFaxFormats[row].description);
    if (!header.empty() && !out.writeAll(header.data(), header.size())) {
        return Status::OutputWriteError;
    }
    return writePage(source, h, blackBit, out);
}

} // namespace faxfilt

using namespace faxfilt;

extern "C" {

RASTO_EXPORT uint16_t QELGETIMPORTFAXLIST(PlatHandle* outHandle)
{
    return common::buildFormatList(kImportFaxFormats, outHandle);
}

RASTO_EXPORT uint16_t QELGETEXPORTFAXLIST(PlatHandle* outHandle)
{
    return common::buildFormatList(kExportFaxFormats, outHandle);
}

RASTO_EXPORT uint16_t QELIMPORTFAXFILTER(const char* faxFile, const char* interchange, FilterOptions* options)
{
    return common::code(importFax(faxFile, interchange, rowFromOptions(options)));
}

RASTO_EXPORT uint16_t QELEXPORTFAXFILTER(const char* interchange, const char* faxFile, FilterOptions* options)
{
    return common::code(exportFax(interchange, faxFile, rowFromOptions(options)));
}

} // extern "C"
