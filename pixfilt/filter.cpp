// The entry points of the bitmap filter library: the two format lists and
// the import and export dispatchers. The format tables and the routes below
// are the only places that know every format.
#include <cstring>
#include <new>

#include "common/bitmap.h"
#include "common/tempfile.h"
#include "pixfilt/codecs.h"
#include "pixfilt/formats.h"
#include "pixfilt/pixfilt.h"

namespace pixfilt {

using common::equalsIgnoreCase;

// Row order is the order of the lists the application shows.
const FormatEntry kImportFormats[] = {
    {"PCX", "PaintBrush", "B"},
    {"TIF", "TIFF", "B"},
    {"GIF", "CompuServe GIF", "B"},
    {"BMP", "Windows/OS2 Bitmap", "B"},
    {"CLP", "Windows Clipboard Bitmap", "B"},
    {"PIC", "IBM Storyboard", "B"},
    {"MSP", "MS-Paint", "M"},
    {"WPG", "WordPerfect Bitmap", "B"},
    {"MAC", "MacPaint", "M"},
    {"PNT", "FullPaint", "M"},
    {"IMG", "GEM Bitmap", "B"},
    {"GX2", "Show Partner GX2", "B"},
    {"RLE", "CompuServe RLE", "M"},
    {"PIC", "Dr. Halo", "B"},
    {"PNG", "Portable Network Graphics", "B"},
    {"", "", ""},
};

const FormatEntry kExportFormats[] = {
    {"PCX", "PaintBrush", "B"},
    {"TIF", "TIFF", "B"},
    {"GIF", "CompuServe GIF", "B"},
    {"EPS", "Encapsulated PostSript", "B"},
    {"BMP", "Windows/OS2 Bitmap", "B"},
    {"CLP", "Windows Clipboard Bitmap", "B"},
    {"PIC", "IBM Storyboard", "B"},
    {"MSP", "MS-Paint", "M"},
    {"WPG", "WordPerfect Bitmap", "B"},
    {"MAC", "MacPaint", "M"},
    {"PNT", "FullPaint", "M"},
    {"IMG", "GEM Bitmap", "B"},
    {"PCL", "HP PCL", "B"},
    {"GX2", "Show Partner GX2", "B"},
    {"RLE", "CompuServe RLE", "M"},
    {"PNG", "Portable Network Graphics", "B"},
    {"", "", ""},
};

const std::size_t kImportFormatCount = sizeof kImportFormats / sizeof kImportFormats[0] - 1;
const std::size_t kExportFormatCount = sizeof kExportFormats / sizeof kExportFormats[0] - 1;

namespace {

struct ImportRoute {
    const char* extension;
    ImportFn convert;
};

// Compared in this order. PNT (FullPaint) is a MacPaint page.
constexpr ImportRoute kImportRoutes[] = {
    {"WPG", importWpg}, {"GX2", importGx2}, {"GX1", importGx1},  {"RLE", importRle},
    {"PCX", importPcx}, {"MSP", importMsp}, {"TMP", importWindows3}, {"DIB", importWindows3},
    {"BMP", importBmp}, {"GIF", importGif}, {"IMG", importGem},  {"TIF", importTiff},
    {"CLP", importClp}, {"MAC", importMac}, {"PNT", importMac},  {"PIC", importPic},
    {"PNG", importPng}, {"TIFF", importTiff},  // the name most programs give TIFF files
};

struct ExportRoute {
    const char* extension;
    ExportFn convert;
    bool takesOptions;
};

// Compared in this order. PIC is handled before the table (Storyboard only
// when chosen by row).
constexpr ExportRoute kExportRoutes[] = {
    {"PCX", exportPcx, false}, {"GIF", exportGif, false}, {"MSP", exportMsp, true},
    {"IMG", exportGem, false}, {"EPS", exportEps, true},  {"TIF", exportTiff, true},
    {"CLP", exportClp, true},  {"PCL", exportPcl, true},  {"MAC", exportMac, true},
    {"PNT", exportMac, true},  {"BMP", exportBmp, true},  {"WPG", exportWpg, false},
    {"RLE", exportRle, false}, {"GX2", exportGx2, false}, {"GX1", exportGx1, false},
    {"PNG", exportPng, false}, {"TIFF", exportTiff, true},
};


} // namespace

// Storyboard when bytes 1..3 carry its signature, Dr. Halo when the file
// starts with "AH"; a Dr. Halo file passes through a Windows 2.x bitmap.
Status importPic(const char* source, const char* interchange)
{
    common::File in;
    if (!in.openRead(source)) {
        return Status::InputOpenError;
    }
    uint8_t head[80] = {};
    ptrdiff_t got = in.read(head, sizeof head);
    in.close();
    if (got >= 4 && head[2] == 0xC1 && (head[1] == 0x84 || head[1] == 0x85 || head[1] == 0x86) &&
        int8_t(head[3]) >= 1 && int8_t(head[3]) <= 11) {
        return importStoryboard(source, interchange);
    }
    if (got >= 2 && head[0] == 'A' && head[1] == 'H') {
        common::TempFile bitmap;
        Status s = bitmap.create("RA");
        if (!common::ok(s)) {
            return s;
        }
        s = importHalo(source, bitmap.path());
        if (common::ok(s)) {
            s = importWindows2(bitmap.path(), interchange);
        }
        return s;
    }
    return Status::UnsupportedFormat;
}

} // namespace pixfilt

using namespace pixfilt;

extern "C" {

RASTO_EXPORT uint16_t QELGETIMPORTFILTERLIST(PlatHandle* outHandle)
{
    return common::buildFormatList(kImportFormats, outHandle);
}

RASTO_EXPORT uint16_t QELGETEXPORTFILTERLIST(PlatHandle* outHandle)
{
    return common::buildFormatList(kExportFormats, outHandle);
}

} // extern "C"

namespace {

// No exception leaves the library: a failed allocation becomes 64.
template <class Convert>
uint16_t guarded(Convert convert)
{
    try {
        return convert();
    } catch (const std::bad_alloc&) {
        return common::code(Status::NoMemory);
    } catch (...) {
        return common::code(Status::UnknownFailure);
    }
}

uint16_t importFile(const char* source, const char* interchange)
{
    if (source == nullptr || interchange == nullptr) {
        return common::code(Status::UnsupportedFormat);
    }
    const char* extension = common::fileExtension(source);
    if (extension == nullptr) {
        return common::code(Status::UnsupportedFormat);
    }
    for (const ImportRoute& route : kImportRoutes) {
        if (equalsIgnoreCase(extension, route.extension)) {
            return common::code(route.convert(source, interchange));
        }
    }
    return common::code(Status::UnsupportedFormat);
}

uint16_t exportFile(const char* interchange, const char* destination, int16_t formatIndex, FilterOptions* options)
{
    if (interchange == nullptr || destination == nullptr) {
        return common::code(Status::NoFormat);
    }
    const char* extension = nullptr;
    bool byRow = formatIndex >= 0;
    if (byRow) {
        // Rows past the table (the end row included) name no format.
        if (size_t(formatIndex) >= kExportFormatCount) {
            return common::code(Status::NoFormat);
        }
        extension = kExportFormats[formatIndex].extension;
    } else {
        extension = common::fileExtension(destination);
    }
    if (extension == nullptr || extension[0] == '\0') {
        return common::code(Status::NoFormat);
    }
    if (equalsIgnoreCase(extension, "PIC")) {
        if (byRow && std::strcmp(kExportFormats[formatIndex].description, "IBM Storyboard") == 0) {
            return common::code(exportStoryboard(interchange, destination, options));
        }
        return common::code(Status::UnsupportedFormat);
    }
    for (const ExportRoute& route : kExportRoutes) {
        if (equalsIgnoreCase(extension, route.extension)) {
            return common::code(route.convert(interchange, destination, route.takesOptions ? options : nullptr));
        }
    }
    return common::code(Status::UnsupportedFormat);
}

} // namespace

extern "C" {

RASTO_EXPORT uint16_t QELIMPORTFILTER(const char* source, const char* interchange, uint16_t, uint16_t, uint16_t,
                                      uint16_t)
{
    return guarded([&] { return importFile(source, interchange); });
}

RASTO_EXPORT uint16_t QELEXPORTFILTER(const char* interchange, const char* destination, int16_t formatIndex,
                                      FilterOptions* options)
{
    return guarded([&] { return exportFile(interchange, destination, formatIndex, options); });
}

} // extern "C"
