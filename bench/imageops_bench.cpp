// The image operations of the application, run on one interchange file the
// way the commands run them, for bench/cases/imageops.sh:
//
//   imageops_bench separate|dither SOURCE RESULT
//   imageops_bench gray|invert FILE
//   imageops_bench saveas FILE RESULT
//
// separate and dither stream SOURCE into the 1-bit RESULT under a progress
// record that updates its texts as the box would (initial settings; dither
// at High density and brightness 50). gray and invert change FILE as the
// commands change a document's interchange file: a 24-bit file has its
// pixels rewritten; an indexed one gets its working table, which Save
// writes into the file. saveas inverts an indexed FILE through a document
// and saves it as RESULT, a Windows BMP, as File > Save As does. The status
// is printed on failure (exit 1).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "rasto/core/app.h"
#include "rasto/core/document.h"
#include "rasto/core/formats.h"
#include "rasto/core/imageops.h"
#include "rasto/core/opensave.h"

using namespace rasto;

namespace {

int fail(const char* what, Status s)
{
    std::fprintf(stderr, "imageops_bench: %s: status %u\n", what, unsigned(common::code(s)));
    return 1;
}

// The first Windows BMP row of the bitmap export table.
int bmpExportRow()
{
    FormatTables tables;
    if (loadBitmapFormatLists(tables) != Status::Ok) {
        return -1;
    }
    for (size_t row = 0; row < tables.bitmapExport.size(); ++row) {
        if (std::strcmp(tables.bitmapExport[row].extension, "BMP") == 0) {
            return int(row);
        }
    }
    return -1;
}

// An indexed file through a document: the table operation, then the
// commit that writes the working table into the file, and with a result,
// its export (Save As runs both).
int changeIndexed(const char* file, bool gray, const char* result = nullptr)
{
    char dir[] = "/tmp/imageops-bench-XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        return 1;
    }
    setenv("XDG_CONFIG_HOME", dir, 1);
    StartupFailure f = startObjectManager(app(), std::string(dir) + "/kestrin.res");
    if (f.failed) {
        return 1;
    }
    Hwnd doc = createWindowHandle(nullptr, 0);
    Hwnd image = createWindowHandle(nullptr, doc);
    setWindowWord(doc, kWordImageWindow, image);
    Status s = createDocumentObject(doc, 400, 300);
    if (s == Status::Ok) {
        s = createImageObject(doc, image);
    }
    if (s == Status::Ok) {
        s = attachImageFile(image, file, nullptr);
    }
    if (s == Status::Ok) {
        s = gray ? convertToGrayscale(image) : invertImage(image);
    }
    if (s == Status::Ok) {
        s = commitColourTable(image);
    }
    if (s == Status::Ok && result != nullptr) {
        int row = bmpExportRow();
        FilterOptions options{};
        s = row < 0 ? Status(999) : exportInterchange(file, result, 0, uint16_t(row), &options);
    }
    shutdownObjectManager(app());
    std::string config = std::string(dir) + "/kestrin.res";
    ::unlink(config.c_str());
    ::rmdir(dir);
    return s == Status::Ok ? 0 : fail("table", s);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: imageops_bench separate|dither|saveas SOURCE RESULT | gray|invert FILE\n");
        return 2;
    }
    std::string op = argv[1];
    if ((op == "separate" || op == "dither") && argc == 4) {
        Settings s;
        s.ditherBrightness = 50;
        Progress p;
        size_t shown = 0;
        p.textChanged = [&shown](uint16_t) { ++shown; };
        p.keepGoing = [] { return true; };
        Status r =
            op == "separate" ? separateFile(argv[2], argv[3], s, &p) : ditherFile(argv[2], argv[3], s, &p);
        return r == Status::Ok ? 0 : fail(argv[1], r);
    }
    if ((op == "gray" || op == "invert") && argc == 3) {
        uint8_t info[40], fileHeader[14];
        if (common::readHeaderPair(argv[2], info, fileHeader) != Status::Ok) {
            return fail("header", Status(8));
        }
        if (info[14] != 24) {
            return changeIndexed(argv[2], op == "gray");
        }
        Status r = changePixelsInFile(argv[2], op == "gray" ? PixelChange::Gray : PixelChange::Invert);
        return r == Status::Ok ? 0 : fail(argv[1], r);
    }
    if (op == "saveas" && argc == 4) {
        return changeIndexed(argv[2], false, argv[3]);
    }
    std::fprintf(stderr, "imageops_bench: unknown operation %s\n", argv[1]);
    return 2;
}
