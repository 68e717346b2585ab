// The entry points of the fax filter library: the two format lists and the
// import and export conversions, which pick the board layout by the fax
// table row (and, on import, by the FRECOM and IMAVOX marks).
#include <cstdio>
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


// T.4 resolutions: 1728 and 2048 pixel lines are 8.04 pixels per mm
// (204 dpi); rows are 3.85 per mm (98 dpi, standard) or 7.7 (196 dpi,
// fine). Nothing in these files says which; an A4 page has 1,143 rows at
// standard resolution and 2,287 at fine, so pages up to 1,400 rows are
// taken as standard. Other widths are of the high-resolution annexes,
// whose row pitch is not implied: they carry no resolution.
constexpr int32_t kFaxPixelsPerMetre = 8040;
constexpr int32_t kStandardRowsPerMetre = 3850;
constexpr int32_t kFineRowsPerMetre = 7700;
constexpr uint32_t kMaxStandardRows = 1400;

// Writes the decoded page as a 1-bit interchange file of `width` pixels
// with colour 0 black and colour 1 white, its rows bottom first.
Status writeInterchange(common::File& out, const PageRows& rows, uint32_t width)
{
    const size_t rowBytes = width / 8;
    const uint32_t height = uint32_t(rows.size() / rowBytes);
    common::BitmapHeader h;
    Status s = common::setupHeader(h, width, height, 1);
    if (!common::ok(s)) {
        return s;
    }
    if (width == kLineWidth || width == 2048) {
        h.xResolution = kFaxPixelsPerMetre;
        h.yResolution = height <= kMaxStandardRows ? kStandardRowsPerMetre : kFineRowsPerMetre;
    }
    common::setEntry(h, 0, 0, 0, 0);
    common::setEntry(h, 1, 255, 255, 255);
    s = common::writeHeader(out, h);
    if (!common::ok(s)) {
        return s;
    }
    // Every T.4 width is a multiple of 32 pixels: the rows need no padding.
    if (h.rowStride != rowBytes) {
        return Status::UnknownFailure;
    }
    common::ByteWriter writer(out);
    if (!writer.seek(h.pixelOffset)) {
        return Status::TempDriveFull;
    }
    for (uint32_t r = height; r > 0; --r) {
        writer.write(rows.data() + size_t(r - 1) * rowBytes, rowBytes);
    }
    return writer.flush() ? Status::Ok : Status::TempDriveFull;
}

// A raw page is read whole when it is not a board page; pages this large
// hold far more than the row limit allows.
constexpr uint64_t kMaxRawPageBytes = 256u << 20;

// The raw page's coding, from its first bytes.
Status sniffRawFile(common::File& in, RawCoding& coding)
{
    std::vector<uint8_t> head(64u << 10);
    const ptrdiff_t got = in.read(head.data(), head.size());
    if (got < 0) {
        return Status::InputReadError;
    }
    coding = sniffRawCoding(head.data(), size_t(got));
    return Status::Ok;
}

// A raw page: by the board decoder when it is coded as boards code, else
// strictly in the coding found.
Status decodeRawFile(common::File& in, PageRows& rows, uint32_t& width)
{
    RawCoding coding;
    Status s = sniffRawFile(in, coding);
    if (!common::ok(s)) {
        return s;
    }
    if (isBoardCoding(coding)) {
        width = kLineWidth;
        return decodePage(in, 0, rows);
    }
    const int64_t size = in.size();
    if (size < 0) {
        return Status::InputReadError;
    }
    if (uint64_t(size) > kMaxRawPageBytes) {
        return Status::FileTooBig;
    }
    std::vector<uint8_t> data(static_cast<size_t>(size));
    if (!in.readExactAt(data.data(), data.size(), 0)) {
        return Status::InputReadError;
    }
    width = coding.width;
    return decodeRawPage(data.data(), data.size(), coding, rows);
}

// Decodes the fax file by its marks, else by the chosen row's extension.
Status decodeFaxFile(common::File& in, uint16_t row, PageRows& rows, uint32_t& width)
{
    width = kLineWidth;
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
    if (row == kRowRawG3) {
        if (!in.seek(0)) {
            return Status::InputReadError;
        }
        return decodeRawFile(in, rows, width);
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
    uint32_t width = kLineWidth;
    Status s = decodeFaxFile(in, row, rows, width);
    if (!common::ok(s)) {
        return s;
    }
    // A page that gave no line is not a fax page.
    if (rows.empty()) {
        return Status::InvalidInputFile;
    }
    return writeInterchange(out, rows, width);
}

Status describeFax(const char* source, uint16_t row, std::string& description)
{
    if (row >= kFaxRowCount) {
        return Status::UnsupportedFormat;
    }
    common::File in;
    if (source == nullptr || !in.openRead(source)) {
        return Status::InputOpenError;
    }
    uint8_t head[kProbeBytes];
    const ptrdiff_t got = in.read(head, sizeof head);
    if (got <= 0) {
        return Status::InputReadError;
    }
    if (hasFrecomMark(head, size_t(got))) {
        description = "FRECOM FAX/96 page (T.4 1-D, least significant bit first, 1728 pixels)";
    } else if (hasImavoxSignature(head, size_t(got))) {
        description = "IMAVOX TurboFax line records (T.4 1-D, most significant bit first, 1728 pixels)";
    } else if (row == kRowRawG3) {
        RawCoding coding;
        if (!in.seek(0)) {
            return Status::InputReadError;
        }
        Status s = sniffRawFile(in, coding);
        if (!common::ok(s)) {
            return s;
        }
        description = describeCoding(coding);
    } else if (pageOffsetForExtension(kImportFaxFormats[row].extension) < 0) {
        return Status::UnsupportedFormat;
    } else {
        description = std::string(kImportFaxFormats[row].description) +
                      " page (T.4 1-D, least significant bit first, 1728 pixels)";
    }
    return Status::Ok;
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
    return writePage(source, h, blackBit, row == kRowRawG3, out);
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

RASTO_EXPORT uint16_t QELDESCRIBEFAXFILE(const char* faxFile, FilterOptions* options, char* text, uint16_t size)
{
    std::string description;
    const Status s = describeFax(faxFile, rowFromOptions(options), description);
    if (text != nullptr && size > 0) {
        std::snprintf(text, size, "%s", common::ok(s) ? description.c_str() : "");
    }
    return common::code(s);
}

RASTO_EXPORT uint16_t QELEXPORTFAXFILTER(const char* interchange, const char* faxFile, FilterOptions* options)
{
    return common::code(exportFax(interchange, faxFile, rowFromOptions(options)));
}

} // extern "C"
