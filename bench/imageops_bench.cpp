// The image operations of the application, run on one interchange file the
// way the commands run them, for bench/cases/imageops.sh:
//
//   imageops_bench separate|dither SOURCE RESULT
//   imageops_bench gray|invert FILE
//
// separate and dither stream SOURCE into the 1-bit RESULT under a progress
// record that updates its texts as the box would (initial settings; dither
// at High density and brightness 50). gray and invert change FILE as the
// commands change a document's interchange file: a 24-bit file has its
// pixels rewritten; an indexed one gets its working table, which Save
// writes into the file. The status is printed on failure (exit 1).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "rasto/core/app.h"
#include "rasto/core/document.h"
#include "rasto/core/imageops.h"

using namespace rasto;

namespace {

int fail(const char* what, Status s)
{
    std::fprintf(stderr, "imageops_bench: %s: status %u\n", what, unsigned(common::code(s)));
    return 1;
}

// An indexed file through a document: the table operation, then the
// commit that writes the working table into the file.
int changeIndexed(const char* file, bool gray)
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
        std::fprintf(stderr, "usage: imageops_bench separate|dither SOURCE RESULT | gray|invert FILE\n");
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
    std::fprintf(stderr, "imageops_bench: unknown operation %s\n", argv[1]);
    return 2;
}
