// rastoconv: converts image files between the formats of the filter
// libraries from the command line. Every conversion passes through a
// temporary interchange file, as in the application; the output is written
// to a temporary file beside it and renamed into place only on success.
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <map>
#include <sys/stat.h>
#include <sys/wait.h>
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
    "       rastoconv [options] --all-pages INPUT OUTPUT-PATTERN\n"
    "       rastoconv [options] INPUT... --to FORMAT --out-dir DIR [-j N] [--force]\n"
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
    "  --tiff-compression g4\n"
    "                   TIFF: write 1-bit images with CCITT Group 4 (T.6)\n"
    "  --page N         convert page N of a multi-page file (from 1)\n"
    "  --all-pages      write every page; OUTPUT-PATTERN holds one %d (or\n"
    "                   %03d and the like) for the page number\n"
    "  --to FORMAT      batch mode: the output extension (tif, bmp, ...)\n"
    "  --out-dir DIR    batch mode: where the outputs go (NAME.FORMAT)\n"
    "  -j N             batch mode: N conversions at a time (default 1)\n"
    "  --force          batch mode: replace outputs that exist\n"
    "  --info FILE      print width, height, bits per pixel, colours and pages\n"
    "  --list           print the import and export format tables\n"
    "  --help           show this text\n"
    "  --version        show the version\n";

// Paths to remove if the process is interrupted (written before use, read
// by the signal handler).
char gPendingOutput[4096];
char gPendingInterchange[4096];

// Destructors do not run when a signal ends the process, so the temporary files are removed here,
// using only calls that are allowed in a signal handler. Restoring the default action and raising
// the signal again makes the process die by that signal, which is what a waiting shell or parent
// expects to see.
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

// Returns 1, the exit status of a failed conversion, so that callers can report and return in one
// statement.
int fail(const std::string& what, uint16_t code)
{
    std::fprintf(stderr, "rastoconv: %s: %s (%u)\n", what.c_str(), common::statusText(code), unsigned(code));
    return 1;
}

// Returns 2, which lets scripts tell a wrong command line from a conversion that failed with 1.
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
    // Base 0 takes the base from the prefix: "0x1F" gives 31, "31" gives 31 and a leading 0 means
    // octal. The end pointer must reach the terminator, so "12x" is refused. Callers check the
    // range themselves.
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
    // "100,50" gives 100 and 50. "5," fails on its empty second half, "1,2,3" because the second
    // number stops at a comma, and "40000,1" because 40000 is above 32767.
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
    // The list is a run of strings, three to a row, and an empty string where the next extension
    // would start ends it. Each pointer is found by stepping over the string before it and its
    // terminator.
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

// What the command line asks for in one conversion. Batch and all-pages runs copy it and change
// the names or the page in the copy, so one conversion cannot alter the next.
struct Request {
    std::string input;
    std::string output;
    // A negative value means not given, here and for the two fax rows: the format then follows
    // from the file name.
    int row = -1;
    int faxIn = -1;
    int faxOut = -1;
    FilterOptions options{};
    // Set by any of the three PCL options; the fields below are packed into formatOption only when
    // it is true.
    bool pclGiven = false;
    long pclResolution = 300;
    bool pclFormFeed = false;
    bool pclHeader = false;
    uint32_t page = 1;
};

// A fax row takes precedence over the file's extension. In a build without the fax filters the
// request is answered with a status, so the function compiles and behaves the same way for its
// callers.
uint16_t importInput(const Request& rq, const char* interchange)
{
    if (rq.faxIn >= 0) {
#ifdef RASTO_HAVE_FAXFILT
        if (rq.page != 1) {
            return common::code(common::Status::UnsupportedFormat); // a fax file holds one page
        }
        // The fax filters take the table row in formatOption.
        FilterOptions options{};
        options.formatOption = uint32_t(rq.faxIn);
        return QELIMPORTFAXFILTER(rq.input.c_str(), interchange, &options);
#else
        return common::code(common::Status::UnsupportedFormat);
#endif
    }
    return QELIMPORTFILTERPAGE(rq.input.c_str(), interchange, rq.page);
}

// Pages of the input: a fax page file holds one.
uint16_t inputPages(const Request& rq, uint32_t& pages)
{
    pages = 1;
    // The library is not asked for fax input, and pages keeps the 1 set above.
    return rq.faxIn >= 0 ? 0 : QELGETPAGECOUNT(rq.input.c_str(), &pages);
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
    // A filter's success is not taken as enough: the file it wrote is opened again, which fills h,
    // and a refusal there is reported like a failed import.
    return common::code(common::openInterchange(f, path, h));
}

// The same into a new temporary interchange file.
uint16_t importChecked(const Request& rq, common::TempFile& interchange, common::BitmapHeader& h)
{
    common::Status made = interchange.create("RA");
    if (!common::ok(made)) {
        return common::code(made);
    }
    // Noted as soon as the file exists and before the import starts writing, so that an interrupt
    // during a long import still removes it.
    std::snprintf(gPendingInterchange, sizeof gPendingInterchange, "%s", interchange.path());
    return importChecked(rq, interchange.path(), h);
}

// The size and depth come from a full import into a temporary interchange file, so the figures are
// those a conversion would work with, and a file that cannot be imported gives an error instead of
// partial output.
int showInfo(const Request& rq)
{
    common::TempFile interchange;
    common::BitmapHeader h;
    uint16_t s = importChecked(rq, interchange, h);
    if (s != 0) {
        return fail(rq.input, s);
    }
    uint32_t pages = 1;
    s = inputPages(rq, pages);
    if (s != 0) {
        return fail(rq.input, s);
    }
    std::printf("file: %s\nwidth: %d\nheight: %d\nbits: %u\ncolours: %u\npages: %u\n", rq.input.c_str(), h.width,
                h.height, unsigned(h.bitsPerPixel), unsigned(h.colourCount), unsigned(pages));
#ifdef RASTO_HAVE_FAXFILT
    if (rq.faxIn >= 0) {
        FilterOptions options{};
        options.formatOption = uint32_t(rq.faxIn);
        char coding[256];
        // The coding line is extra information; when the filter cannot describe the file, the line
        // is left out and the command still succeeds.
        if (QELDESCRIBEFAXFILE(rq.input.c_str(), &options, coding, sizeof coding) == 0) {
            std::printf("coding: %s\n", coding);
        }
    }
#endif
    if (h.xResolution > 0 && h.yResolution > 0) {
        // The header counts pixels per metre and an inch is 0.0254 m, so 11811 prints as 300 dpi.
        std::printf("resolution: %.0f x %.0f dpi\n", h.xResolution * 0.0254, h.yResolution * 0.0254);
    }
    return 0;
}

// Works on a copy of the options, because the fax filters want their table row in formatOption and
// the caller's value must stay as it was.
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
    // Row -1 is passed on when no --row was given, which leaves the choice to the destination's
    // extension. main keeps rows below 1000, so the cast loses nothing.
    return QELEXPORTFILTER(interchange, destination, int16_t(rq.row), &options);
}

// The extensions of the export list, one per row.
std::vector<std::string> exportExtensions()
{
    std::vector<std::string> extensions;
    PlatHandle handle = 0;
    if (QELGETEXPORTFILTERLIST(&handle) != 0) {
        return extensions;
    }
    const char* p = static_cast<const char*>(PlatGlobalLock(handle));
    while (p != nullptr && *p != '\0') {
        extensions.emplace_back(p);
        // One row is three strings, of which only the first, the extension, is kept; the three
        // steps land on the next row or on the empty string that ends the list.
        for (int k = 0; k < 3; ++k) {
            p += std::strlen(p) + 1;
        }
    }
    (void)PlatGlobalUnlock(handle);
    (void)PlatGlobalFree(handle);
    return extensions;
}

// The extension of the export format: of row `row` of the export list, or
// of OUTPUT's name.
std::string targetExtension(const Request& rq)
{
    if (rq.row < 0) {
        const char* ext = common::fileExtension(rq.output.c_str());
        return ext != nullptr ? ext : "";
    }
    const std::vector<std::string> extensions = exportExtensions();
    // A row past the end of the list gives an empty extension. No format default then applies, and
    // the export call still receives the row and decides about it.
    return size_t(rq.row) < extensions.size() ? extensions[size_t(rq.row)] : std::string();
}

// Options a user did not give get the values the application's dialogs
// start with: EPS prints one pixel per hundredth of an inch, PCL at 300 dpi.
void applyDefaults(Request& rq, const std::string& ext, const common::BitmapHeader& h)
{
    // Both sizes must be zero for the default to apply, so a given size is never half replaced. An
    // image of 600 by 400 pixels gets 600 and 400 hundredths, that is 6 by 4 inches.
    if (rq.faxOut < 0 && common::equalsIgnoreCase(ext, "EPS") && rq.options.imageWidth == 0 &&
        rq.options.imageHeight == 0) {
        rq.options.imageWidth = int16_t(h.width);
        rq.options.imageHeight = int16_t(h.height);
    }
    // An explicit --option or any PCL option stops this default from overwriting the user's
    // choice.
    if (rq.faxOut < 0 && common::equalsIgnoreCase(ext, "PCL") && !rq.pclGiven && rq.options.formatOption == 0) {
        rq.options.formatOption = filterOptionPcl(0, 0, 300);
    }
}

// A Windows 3.0 bitmap is the interchange layout itself, and its export is
// a byte-for-byte copy.
bool targetIsInterchange(const Request& rq, const std::string& ext)
{
    uint32_t option = rq.options.formatOption;
    // True lets convert() skip the export step altogether. Any other option value, such as 12,
    // means a different BMP layout and goes through the export.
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
    // Fax input and pages other than the first need their import even when the name ends in one of
    // these extensions.
    if (rq.faxIn >= 0 || rq.page != 1 || ext == nullptr ||
        !(bmp || common::equalsIgnoreCase(ext, "DIB") || common::equalsIgnoreCase(ext, "TMP"))) {
        return false;
    }
    common::File f;
    // The open both validates the file and fills h, which convert() needs in place of the header
    // an import would have given. Only the low 16 bits of the size field are compared.
    return common::ok(common::openInterchange(f, rq.input.c_str(), h)) &&
           (!bmp || (h.headerSize & 0xFFFF) == common::kInfoHeaderSize);
}

int convert(Request& rq)
{
    // Refused before anything is created: with no row and no extension there is nothing to choose
    // a format by.
    if (rq.row < 0 && rq.faxOut < 0 && common::fileExtension(rq.output.c_str()) == nullptr) {
        return fail(rq.output, common::code(common::Status::NoFormat));
    }
    const std::string ext = targetExtension(rq);
    const bool direct = targetIsInterchange(rq, ext);
    uint16_t importStatus = 0;
    uint16_t exportStatus = 0;
    // Tells the two failures without a status apart: still false means that no temporary file
    // could be made, true means that the work was done but the replacement failed.
    bool started = false;
    // OUTPUT is replaced only once the new file is complete; a symbolic
    // link stays a link and the replaced file keeps its permissions. The
    // temporary carries OUTPUT's extension, which the export goes by, even
    // where a link of that name points to a file named otherwise.
    const bool written = common::writeReplacing(common::replacedFile(rq.output), ".rastoconv-", [&](const char* temp) {
        started = true;
        const size_t length = std::strlen(temp);
        // A path too long for the buffer is refused rather than cut, because the signal handler
        // would unlink whatever file the shortened name happens to match.
        if (length >= sizeof gPendingOutput) {
            exportStatus = common::code(common::Status::OutputOpenError);
            return false;
        }
        std::memcpy(gPendingOutput, temp, length + 1);
        common::BitmapHeader h;
        if (direct) {
            // The interchange file is made as the temporary itself, which
            // saves a copy of every pixel; the bytes are the same.
            importStatus = importChecked(rq, temp, h);
            return importStatus == 0;
        }
        common::TempFile interchange;
        const bool inPlace = sourceIsInterchange(rq, h);
        // When the source is read in place, no temporary interchange file is created and h already
        // holds its header.
        importStatus = inPlace ? 0 : importChecked(rq, interchange, h);
        if (importStatus != 0) {
            return false;
        }
        // Comes after the import because the EPS default is taken from the image's size in h.
        applyDefaults(rq, ext, h);
        exportStatus = exportOutput(rq, inPlace ? rq.input.c_str() : interchange.path(), temp);
        return exportStatus == 0;
    }, rq.output);
    // The temporary name is finished with, whatever the outcome. Clearing it keeps a signal during
    // a later page from acting on an old name.
    gPendingOutput[0] = '\0';
    if (written) {
        return 0;
    }
    // The import is looked at first, since a failed import means that the export never ran; the
    // message then names the input file.
    if (importStatus != 0) {
        return fail(rq.input, importStatus);
    }
    if (exportStatus != 0) {
        return fail(rq.output, exportStatus);
    }
    // No temporary file could be made beside OUTPUT, or the rename failed.
    return fail(rq.output, common::code(started ? common::Status::OutputWriteError : common::Status::OutputOpenError));
}

// A page-number pattern holds exactly one %d, optionally with a zero flag
// and a width (%03d); "%%" stands for a percent sign. Anything else would
// make snprintf read arguments that are not there.
bool validPagePattern(const std::string& pattern)
{
    // "p%03d.tif" passes with one conversion, and "100%%_%d" passes too because "%%" is stepped
    // over as a pair. "%d-%d" counts two and fails, and "%5.2d" fails at the dot.
    int conversions = 0;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') {
            continue;
        }
        size_t j = i + 1;
        if (j < pattern.size() && pattern[j] == '%') {
            i = j;
            continue;
        }
        if (j < pattern.size() && pattern[j] == '0') {
            ++j;
        }
        size_t digits = 0;
        // At most two width digits are taken after the optional zero. "%0100d" reads 0, then 10,
        // then meets another 0 where the d should be, and is refused.
        while (j < pattern.size() && pattern[j] >= '0' && pattern[j] <= '9' && digits < 2) {
            ++j, ++digits;
        }
        if (j >= pattern.size() || pattern[j] != 'd') {
            return false;
        }
        ++conversions;
        i = j;
    }
    return conversions == 1;
}

// The pattern must have passed validPagePattern, since it is used as a format string. "p%03d.tif"
// with page 7 gives "p007.tif"; a name that does not fit the buffer comes back empty, which the
// caller treats as an error.
std::string pageName(const std::string& pattern, uint32_t page)
{
    char name[4096];
    const int n = std::snprintf(name, sizeof name, pattern.c_str(), int(page));
    return n > 0 && size_t(n) < sizeof name ? std::string(name) : std::string();
}

int convertAllPages(Request& rq, const std::string& pattern)
{
    if (!validPagePattern(pattern)) {
        return usageError("OUTPUT-PATTERN needs one %d (or %03d) for the page number");
    }
    uint32_t pages = 0;
    uint16_t s = inputPages(rq, pages);
    if (s != 0) {
        return fail(rq.input, s);
    }
    // Pages are converted in order and the first failure ends the run; pages written before it
    // stay in place.
    for (uint32_t page = 1; page <= pages; ++page) {
        Request one = rq;
        one.page = page;
        one.output = pageName(pattern, page);
        if (one.output.empty()) {
            return fail(pattern, common::code(common::Status::OutputOpenError));
        }
        int r = convert(one);
        if (r != 0) {
            return r;
        }
    }
    return 0;
}

// ---- batch mode -------------------------------------------------------------

struct Batch {
    std::vector<std::string> inputs;
    std::string format;
    std::string outDir;
    long jobs = 1;
    bool force = false;
};

// DIR/NAME.FORMAT for INPUT DIR2/NAME.EXT.
std::string batchOutput(const Batch& b, const std::string& input)
{
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole string is the name.
    std::string name = input.substr(input.rfind('/') + 1);
    const size_t dot = name.rfind('.');
    // Only the last extension goes: "scan/a.b.pcx" to tif in "out" gives "out/a.b.tif". A dot in
    // first position belongs to the name, so ".scan" becomes ".scan.tif" and not just ".tif".
    if (dot != std::string::npos && dot > 0) {
        name.resize(dot);
    }
    return b.outDir + "/" + name + "." + b.format;
}

// One running conversion: its child process and the pipe that carries its
// messages, printed by the parent so that they never cut the progress line.
struct Job {
    // Position in Batch::inputs, used to name the input in messages.
    size_t index;
    // Read end of the child's message pipe. The entry owns it until drain() closes it.
    int messages;
};

void showProgress(bool tty, size_t done, size_t total, size_t failed)
{
    if (tty) {
        // The carriage return and the erase sequence rewrite the same terminal line. No newline is
        // printed, so clearProgress() must run before any other message goes to stderr.
        std::fprintf(stderr, "\r\033[K%zu/%zu done, %zu failed", done, total, failed);
    }
}

void clearProgress(bool tty)
{
    if (tty) {
        std::fputs("\r\033[K", stderr);
    }
}

// Starts the conversion of input `index` in a child process.
bool startJob(const Request& base, const Batch& b, size_t index, std::map<pid_t, Job>& running)
{
    // A false return leaves no child and no open descriptor, and the input has not been used up,
    // so the caller can try the same index again.
    int fds[2];
    if (pipe(fds) != 0) {
        return false;
    }
    // Text still buffered at the fork would exist in both processes and be printed twice.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (pid == 0) {
        close(fds[0]);
        // From here the messages that convert() prints to stderr go into the pipe.
        dup2(fds[1], STDERR_FILENO);
        close(fds[1]);
        Request rq = base;
        rq.input = b.inputs[index];
        rq.output = batchOutput(b, rq.input);
        const int r = convert(rq);
        std::fflush(nullptr);
        // _exit skips the exit handlers and static destructors inherited from the parent, which
        // also means that stdio has to be flushed by hand just before.
        _exit(r);
    }
    // The parent has to give up its write end: drain() sees the end of the data only when no
    // process holds one, and children forked later would otherwise inherit it.
    close(fds[1]);
    running[pid] = Job{index, fds[0]};
    return true;
}

std::string drain(int fd)
{
    std::string text;
    char buffer[4096];
    ssize_t n;
    // Reads until the pipe reports its end, and an interrupted read is simply repeated. The
    // descriptor is closed here, so it must not be used again.
    while ((n = read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) {
            text.append(buffer, size_t(n));
        }
    }
    close(fd);
    return text;
}

int runBatch(const Request& base, Batch& b)
{
    struct stat st;
    // Checked once up front, so a wrong directory gives one usage error instead of a failure for
    // each input.
    if (stat(b.outDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return usageError("--out-dir " + b.outDir + " is not a directory");
    }
    const bool tty = isatty(STDERR_FILENO) != 0;
    std::vector<size_t> pending;
    std::map<std::string, size_t> claimed;
    size_t failed = 0;
    size_t skipped = 0;
    for (size_t i = 0; i < b.inputs.size(); ++i) {
        const std::string out = batchOutput(b, b.inputs[i]);
        // The first input to claim an output name keeps it. With "a/x.bmp" and "b/x.bmp" both
        // going to "out/x.tif", the second is counted as failed; run in parallel, the two would
        // overwrite each other. This holds under --force too.
        if (!claimed.emplace(out, i).second) {
            std::fprintf(stderr, "rastoconv: %s: gives the same output as %s; not converted\n", b.inputs[i].c_str(),
                         b.inputs[claimed[out]].c_str());
            ++failed;
        } else if (!b.force && access(out.c_str(), F_OK) == 0) {
            std::fprintf(stderr, "rastoconv: %s: exists, not replaced (use --force)\n", out.c_str());
            ++skipped;
        } else {
            pending.push_back(i);
        }
    }
    const size_t total = b.inputs.size();
    // Refused and skipped inputs count as done from the start. Of 10 inputs with one duplicate and
    // two existing outputs, 7 are pending and the display begins at 3/10.
    size_t done = total - pending.size();
    size_t next = 0;
    std::map<pid_t, Job> running;
    showProgress(tty, done, total, failed);
    while (next < pending.size() || !running.empty()) {
        // Fills the free slots up to the -j limit before waiting, so with -j 4 a fifth child
        // starts only after one of the four has ended.
        while (next < pending.size() && running.size() < size_t(b.jobs)) {
            if (!startJob(base, b, pending[next], running)) {
                // With nothing running, no child will end and free resources, so waiting would be
                // pointless and the batch gives up.
                if (running.empty()) {
                    clearProgress(tty);
                    std::fprintf(stderr, "rastoconv: cannot start a conversion: %s\n", std::strerror(errno));
                    return 1;
                }
                break; // try again once a job has ended
            }
            ++next;
        }
        int status = 0;
        // Waits for whichever child ends first, so the messages appear in order of completion and
        // not in order of input.
        const pid_t pid = waitpid(-1, &status, 0);
        if (pid < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        auto it = running.find(pid);
        if (it == running.end()) {
            continue;
        }
        const std::string messages = drain(it->second.messages);
        // A child killed by a signal counts as failed, just like one with a nonzero exit status.
        const bool good = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        clearProgress(tty);
        if (!good) {
            ++failed;
            // A conversion that fails in the normal way has printed its reason. Silence means that
            // the child died before it could, so the parent names the input instead.
            if (messages.empty()) {
                std::fprintf(stderr, "rastoconv: %s: the conversion ended abnormally\n",
                             b.inputs[it->second.index].c_str());
            }
        }
        std::fputs(messages.c_str(), stderr);
        ++done;
        running.erase(it);
        showProgress(tty, done, total, failed);
    }
    clearProgress(tty);
    // Converted is what remains: 10 inputs with 1 failed and 2 skipped give 7.
    std::fprintf(stderr, "rastoconv: %zu converted, %zu failed, %zu skipped\n", total - failed - skipped, failed,
                 skipped);
    // Skipped outputs do not make the run fail, so a batch can be repeated to fill in only what is
    // missing.
    return failed == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    Request rq;
    std::vector<std::string> positional;
    bool wantList = false;
    bool allPages = false;
    Batch batch;
    std::string infoFile;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Taken before needs() moves i past the value, so the branches below can still read it
        // afterwards.
        const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
        long a = 0, b = 0;
        // Ends the program with status 2 on a bad value, so the lines after a call may rely on the
        // checked value. On success it steps over the value, which keeps the loop from reading it
        // as an argument of its own.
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
            // The strict comparison leaves room for the terminator that strcpy writes after the
            // name.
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
        } else if (arg == "--tiff-compression") {
            needs(next != nullptr && common::equalsIgnoreCase(next, "g4"));
            // The bit is added to what an earlier --option set, so TIFF options and Group 4 can be
            // combined.
            rq.options.formatOption |= FILTER_OPTION_TIFF_GROUP4;
        } else if (arg == "--page") {
            needs(parseNumber(next, a) && a >= 1 && a <= 65535);
            rq.page = uint32_t(a);
        } else if (arg == "--all-pages") {
            allPages = true;
        } else if (arg == "--to") {
            // The format becomes the tail of each output name, and a slash in it would lead to
            // another directory.
            needs(next != nullptr && *next != '\0' && std::strchr(next, '/') == nullptr);
            batch.format = next;
        } else if (arg == "--out-dir") {
            needs(next != nullptr && *next != '\0');
            batch.outDir = next;
        } else if (arg == "-j") {
            needs(parseNumber(next, a) && a >= 1 && a <= 1024);
            batch.jobs = a;
        } else if (arg == "--force") {
            batch.force = true;
        } else if (arg.size() > 1 && arg[0] == '-' && arg != "-") {
            return usageError("unknown option " + arg);
        } else {
            positional.push_back(arg);
        }
    }
    // Packed after the loop, so the PCL options may come in any order: --form-feed and
    // --resolution 150 give form feed 1, header 0 and 150 either way. The result replaces a value
    // given with --option.
    if (rq.pclGiven) {
        rq.options.formatOption =
            filterOptionPcl(rq.pclFormFeed ? 1 : 0, rq.pclHeader ? 1 : 0, uint16_t(rq.pclResolution));
    }
    // The list comes before every other mode, and --info before conversion; file names also given
    // are then ignored.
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
    // Batch children inherit these handlers through the fork and each removes its own temporary
    // files; the parent does no conversion itself, so its two path buffers stay empty.
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::signal(SIGHUP, onSignal);
    // Either option alone selects batch mode, so that forgetting the other gives this specific
    // message and not the one about INPUT and OUTPUT.
    if (!batch.format.empty() || !batch.outDir.empty()) {
        if (batch.format.empty() || batch.outDir.empty() || positional.empty() || allPages) {
            return usageError("batch mode needs INPUT..., --to FORMAT and --out-dir DIR");
        }
        batch.inputs = positional;
        return runBatch(rq, batch);
    }
    if (positional.size() != 2) {
        return usageError("expected INPUT and OUTPUT");
    }
    rq.input = positional[0];
    rq.output = positional[1];
    if (allPages) {
        // In this mode the second name is the page pattern, and each page's copy of the request
        // gets its real output name from it.
        return convertAllPages(rq, rq.output);
    }
    return convert(rq);
}
