// rastoconv: converts image files between the formats of the filter
// libraries from the command line. Every conversion passes through a
// temporary interchange file, as in the application; the output is written
// to a temporary file beside it and renamed into place only on success.
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "common/bitmap.h"
#include "common/bytes.h"
#include "common/filter_options.h"
#include "common/replace.h"
#include "common/status.h"
#include "common/tempfile.h"
#include "pixfilt/pixfilt.h"
#include "platform/platform.h"
#ifdef RASTO_HAVE_FAXFILT
#include "faxfilt/faxfilt.h"
#endif

namespace {

const char kUsage[] =
    "Usage: rastoconv [options] INPUT OUTPUT\n"
    "       rastoconv --info FILE\n"
    "       rastoconv --list\n"
    "\n"
    "Converts INPUT into OUTPUT. The input format is chosen by INPUT's\n"
    "extension (and, for BMP and PIC, its content); the output format by\n"
    "OUTPUT's extension or by --row.\n"
    "\n"
    "Options:\n"
    "  --row N          write the format of export row N (see --list)\n"
    "  --option N       format option (decimal or 0x hex): BMP 0/11 Windows 3.0,\n"
    "                   12 OS/2, 10 Windows 2.x; TIFF compression, byte order and\n"
    "                   inversion bits; MSP 1 version 1; CLP 0/11 Windows 3.0,\n"
    "                   10 Windows 2.x; EPS option bits; PIC screen mode\n"
    "  --margins L,T    EPS placement, hundredths of an inch\n"
    "  --size W,H       EPS printed size, hundredths of an inch (default: one\n"
    "                   pixel per hundredth)\n"
    "  --include FILE   EPS: PostScript file to include\n"
    "  --resolution N   PCL resolution in dots per inch (default 300)\n"
    "  --form-feed      PCL: end with a form feed\n"
    "  --header         PCL: write the header block\n"
    "  --fax-in ROW     read INPUT as a fax page file of fax table row ROW\n"
    "  --fax-out ROW    write OUTPUT as a fax page file of fax table row ROW\n"
    "  --info FILE      print width, height, bits per pixel and colours\n"
    "  --list           print the import and export format tables\n"
    "  --help           show this text\n"
    "  --version        show the version\n";

// Paths to remove if the process is interrupted (written before use, read
// by the signal handler).
char gPendingOutput[4096];
char gPendingInterchange[4096];

void onSignal(int sig)
{
    if (gPendingOutput[0] != '\0') {
        unlink(gPendingOutput);
    }
    if (gPendingInterchange[0] != '\0') {
        unlink(gPendingInterchange);
    }
    std::signal(sig, SIG_DFL);
    raise(sig);
}

int fail(const std::string& what, uint16_t code)
{
    std::fprintf(stderr, "rastoconv: %s: %s (%u)\n", what.c_str(), common::statusText(code), unsigned(code));
    return 1;
}

int usageError(const std::string& message)
{
    std::fprintf(stderr, "rastoconv: %s\nTry 'rastoconv --help'.\n", message.c_str());
    return 2;
}

bool parseNumber(const char* text, long& value)
{
    if (text == nullptr || *text == '\0') {
        return false;
    }
    char* end = nullptr;
    value = std::strtol(text, &end, 0);
    return end != nullptr && *end == '\0';
}

// Two numbers "A,B", each within the signed 16-bit fields they fill.
bool parsePair(const char* text, long& a, long& b)
{
    if (text == nullptr) {
        return false;
    }
    std::string s = text;
    size_t comma = s.find(',');
    if (comma == std::string::npos) {
        return false;
    }
    auto fits = [](long v) { return v >= INT16_MIN && v <= INT16_MAX; };
    return parseNumber(s.substr(0, comma).c_str(), a) && parseNumber(s.substr(comma + 1).c_str(), b) && fits(a) &&
           fits(b);
}

// Prints one format list block (extension, description, class triples).
void printList(const char* title, uint16_t (*getList)(PlatHandle*))
{
    PlatHandle handle = 0;
    uint16_t s = getList(&handle);
    if (s != 0) {
        fail(title, s);
        return;
    }
    const char* p = static_cast<const char*>(PlatGlobalLock(handle));
    std::printf("%s\n  row  ext  class  description\n", title);
    for (int row = 0; p != nullptr && *p != '\0'; ++row) {
        const char* ext = p;
        const char* description = ext + std::strlen(ext) + 1;
        const char* imageClass = description + std::strlen(description) + 1;
        std::printf("  %3d  %-4s %-6s %s\n", row, ext, imageClass, description);
        p = imageClass + std::strlen(imageClass) + 1;
    }
    (void)PlatGlobalUnlock(handle);
    (void)PlatGlobalFree(handle);
}

struct Request {
    std::string input;
    std::string output;
    int row = -1;
    int faxIn = -1;
    int faxOut = -1;
    FilterOptions options{};
    bool pclGiven = false;
    long pclResolution = 300;
    bool pclFormFeed = false;
    bool pclHeader = false;
};

uint16_t importInput(const Request& rq, const char* interchange)
{
    if (rq.faxIn >= 0) {
#ifdef RASTO_HAVE_FAXFILT
        // The fax filters take the table row in formatOption.
        FilterOptions options{};
        options.formatOption = uint32_t(rq.faxIn);
        return QELIMPORTFAXFILTER(rq.input.c_str(), interchange, &options);
#else
        return common::code(common::Status::UnsupportedFormat);
#endif
    }
    return QELIMPORTFILTER(rq.input.c_str(), interchange, 0, 0, 0, 0);
}

// Imports INPUT into the interchange file at `path` and checks it as the
// application would.
uint16_t importChecked(const Request& rq, const char* path, common::BitmapHeader& h)
{
    uint16_t s = importInput(rq, path);
    if (s != 0) {
        return s;
    }
    common::File f;
    return common::code(common::openInterchange(f, path, h));
}

// The same into a new temporary interchange file.
uint16_t importChecked(const Request& rq, common::TempFile& interchange, common::BitmapHeader& h)
{
    common::Status made = interchange.create("RA");
    if (!common::ok(made)) {
        return common::code(made);
    }
    std::snprintf(gPendingInterchange, sizeof gPendingInterchange, "%s", interchange.path());
    return importChecked(rq, interchange.path(), h);
}

int showInfo(const Request& rq)
{
    common::TempFile interchange;
    common::BitmapHeader h;
    uint16_t s = importChecked(rq, interchange, h);
    if (s != 0) {
        return fail(rq.input, s);
    }
    std::printf("file: %s\nwidth: %d\nheight: %d\nbits: %u\ncolours: %u\n", rq.input.c_str(), h.width, h.height,
                unsigned(h.bitsPerPixel), unsigned(h.colourCount));
    return 0;
}

uint16_t exportOutput(const Request& rq, const char* interchange, const char* destination)
{
    FilterOptions options = rq.options;
    if (rq.faxOut >= 0) {
#ifdef RASTO_HAVE_FAXFILT
        options.formatOption = uint32_t(rq.faxOut);
        return QELEXPORTFAXFILTER(interchange, destination, &options);
#else
        return common::code(common::Status::UnsupportedFormat);
#endif
    }
    return QELEXPORTFILTER(interchange, destination, int16_t(rq.row), &options);
}

// The extension of the export format: of row `row` of the export list, or
// of OUTPUT's name.
std::string targetExtension(const Request& rq)
{
    if (rq.row < 0) {
        const char* ext = common::fileExtension(rq.output.c_str());
        return ext != nullptr ? ext : "";
    }
    PlatHandle handle = 0;
    if (QELGETEXPORTFILTERLIST(&handle) != 0) {
        return {};
    }
    std::string found;
    const char* p = static_cast<const char*>(PlatGlobalLock(handle));
    for (int row = 0; p != nullptr && *p != '\0'; ++row) {
        if (row == rq.row) {
            found = p;
        }
        for (int k = 0; k < 3; ++k) {
            p += std::strlen(p) + 1;
        }
    }
    (void)PlatGlobalUnlock(handle);
    (void)PlatGlobalFree(handle);
    return found;
}

// Options a user did not give get the values the application's dialogs
// start with: EPS prints one pixel per hundredth of an inch, PCL at 300 dpi.
void applyDefaults(Request& rq, const std::string& ext, const common::BitmapHeader& h)
{
    if (rq.faxOut < 0 && common::equalsIgnoreCase(ext, "EPS") && rq.options.imageWidth == 0 &&
        rq.options.imageHeight == 0) {
        rq.options.imageWidth = int16_t(h.width);
        rq.options.imageHeight = int16_t(h.height);
    }
    if (rq.faxOut < 0 && common::equalsIgnoreCase(ext, "PCL") && !rq.pclGiven && rq.options.formatOption == 0) {
        rq.options.formatOption = filterOptionPcl(0, 0, 300);
    }
}

// A Windows 3.0 bitmap is the interchange layout itself, and its export is
// a byte-for-byte copy.
bool targetIsInterchange(const Request& rq, const std::string& ext)
{
    uint32_t option = rq.options.formatOption;
    return rq.faxOut < 0 && (option == 0 || option == 11) && common::equalsIgnoreCase(ext, "BMP");
}

// An input that is already a valid interchange file (a Windows 3.0 bitmap,
// which the BMP, DIB and TMP imports copy byte for byte) is read by the
// export in place: the copy would give the same bytes. A .BMP is copied
// only when its header size says Windows 3.0 (40); any other goes through
// its import, which reads or refuses it by that size.
bool sourceIsInterchange(const Request& rq, common::BitmapHeader& h)
{
    const char* ext = common::fileExtension(rq.input.c_str());
    bool bmp = ext != nullptr && common::equalsIgnoreCase(ext, "BMP");
    if (rq.faxIn >= 0 || ext == nullptr ||
        !(bmp || common::equalsIgnoreCase(ext, "DIB") || common::equalsIgnoreCase(ext, "TMP"))) {
        return false;
    }
    common::File f;
    return common::ok(common::openInterchange(f, rq.input.c_str(), h)) &&
           (!bmp || (h.headerSize & 0xFFFF) == common::kInfoHeaderSize);
}

int convert(Request& rq)
{
    if (rq.row < 0 && rq.faxOut < 0 && common::fileExtension(rq.output.c_str()) == nullptr) {
        return fail(rq.output, common::code(common::Status::NoFormat));
    }
    const std::string ext = targetExtension(rq);
    bool direct = targetIsInterchange(rq, ext);
    // OUTPUT is replaced only once the new file is complete; a symbolic
    // link stays a link and the replaced file keeps its permissions.
    const std::string replaced = common::replacedFile(rq.output);
    std::string pending = common::makeSiblingFile(replaced, ".rastoconv-");
    if (pending.empty() || pending.size() >= sizeof gPendingOutput) {
        return fail(rq.output, common::code(common::Status::OutputOpenError));
    }
    std::memcpy(gPendingOutput, pending.c_str(), pending.size() + 1);
    common::TempFile interchange;
    common::BitmapHeader h;
    uint16_t s;
    if (direct) {
        // The interchange file is made beside OUTPUT and renamed into place,
        // which saves a copy of every pixel; the bytes are the same.
        s = importChecked(rq, pending.c_str(), h);
    } else {
        bool inPlace = sourceIsInterchange(rq, h);
        s = inPlace ? 0 : importChecked(rq, interchange, h);
        if (s == 0) {
            applyDefaults(rq, ext, h);
            s = exportOutput(rq, inPlace ? rq.input.c_str() : interchange.path(), pending.c_str());
            if (s != 0) {
                unlink(pending.c_str());
                gPendingOutput[0] = '\0';
                return fail(rq.output, s);
            }
        }
    }
    if (s != 0) {
        unlink(pending.c_str());
        gPendingOutput[0] = '\0';
        return fail(rq.input, s);
    }
    if (!common::replaceWith(pending, replaced)) {
        unlink(pending.c_str());
        gPendingOutput[0] = '\0';
        return fail(rq.output, common::code(common::Status::OutputWriteError));
    }
    gPendingOutput[0] = '\0';
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    Request rq;
    std::vector<std::string> positional;
    bool wantList = false;
    std::string infoFile;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        long a = 0, b = 0;
        auto needs = [&](bool okValue) {
            if (!okValue) {
                std::exit(usageError("bad or missing value for " + arg));
            }
            ++i;
        };
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--version") {
            std::printf("rastoconv (Rasto) 3.0\n");
            return 0;
        } else if (arg == "--list") {
            wantList = true;
        } else if (arg == "--info") {
            needs(next != nullptr);
            infoFile = next;
        } else if (arg == "--row") {
            needs(parseNumber(next, a) && a >= 0 && a < 1000);
            rq.row = int(a);
        } else if (arg == "--option") {
            needs(parseNumber(next, a) && a >= 0 && a <= long(UINT32_MAX));
            rq.options.formatOption = uint32_t(a);
        } else if (arg == "--margins") {
            needs(parsePair(next, a, b));
            rq.options.leftMargin = int16_t(a);
            rq.options.topMargin = int16_t(b);
        } else if (arg == "--size") {
            needs(parsePair(next, a, b));
            rq.options.imageWidth = int16_t(a);
            rq.options.imageHeight = int16_t(b);
        } else if (arg == "--include") {
            needs(next != nullptr && std::strlen(next) < sizeof rq.options.includeFile);
            std::strcpy(rq.options.includeFile, next);
        } else if (arg == "--resolution") {
            needs(parseNumber(next, a) && a > 0 && a <= 0xFFFF);
            rq.pclResolution = a;
            rq.pclGiven = true;
        } else if (arg == "--form-feed") {
            rq.pclFormFeed = rq.pclGiven = true;
        } else if (arg == "--header") {
            rq.pclHeader = rq.pclGiven = true;
        } else if (arg == "--fax-in" || arg == "--fax-out") {
            needs(parseNumber(next, a) && a >= 0 && a < 100);
#ifndef RASTO_HAVE_FAXFILT
            return usageError("fax page files are not available in this build yet");
#endif
            (arg == "--fax-in" ? rq.faxIn : rq.faxOut) = int(a);
        } else if (arg.size() > 1 && arg[0] == '-' && arg != "-") {
            return usageError("unknown option " + arg);
        } else {
            positional.push_back(arg);
        }
    }
    if (rq.pclGiven) {
        rq.options.formatOption =
            filterOptionPcl(rq.pclFormFeed ? 1 : 0, rq.pclHeader ? 1 : 0, uint16_t(rq.pclResolution));
    }
    if (wantList) {
        printList("Import formats:", QELGETIMPORTFILTERLIST);
        printList("Export formats:", QELGETEXPORTFILTERLIST);
#ifdef RASTO_HAVE_FAXFILT
        printList("Fax import formats:", QELGETIMPORTFAXLIST);
        printList("Fax export formats:", QELGETEXPORTFAXLIST);
#endif
        return 0;
    }
    if (!infoFile.empty()) {
        rq.input = infoFile;
        return showInfo(rq);
    }
    if (positional.size() != 2) {
        return usageError("expected INPUT and OUTPUT");
    }
    rq.input = positional[0];
    rq.output = positional[1];
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::signal(SIGHUP, onSignal);
    return convert(rq);
}
