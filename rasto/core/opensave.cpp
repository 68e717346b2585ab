/*
 * Handles the choice of a file and format for opening and saving, the option dialogs of the export
 * formats, and the filter calls that convert the files. A FileChooser turns clicks and typed names
 * into directory lists until it ends with a path in buffer, writing source, format row and
 * directory to the settings and state on the way. An OptionModel is filled by initOptionModel,
 * changed by the option functions and read out by optionOk into Settings and FilterOptions.
 * Imports pick a bitmap or fax route first; exports write a temporary file that replaces the
 * target on success.
 */
#include "rasto/core/opensave.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <strings.h>
#include <system_error>

#include "common/bitmap.h"
#include "common/bytes.h"
#include "common/replace.h"
#include "faxfilt/faxfilt.h"
#include "pixfilt/pixfilt.h"

namespace rasto {
namespace fs = std::filesystem;

// One state for the whole process, created on the first call, so fax rows chosen in one dialog are
// still there for the next.
OpenSaveState& openSaveState()
{
    static OpenSaveState state;
    return state;
}

// Shared by the whole process like the state above. The options start value-initialised and keep
// their contents between calls.
FilterOptions& exportOptions()
{
    static FilterOptions options{};
    return options;
}

// ---- names and the directory lister ----------------------------------------

std::string lastComponent(const std::string& path)
{
    // A path ending in '/' gives an empty string.
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

namespace {

// Where the extension of the last component starts: its last '.', or the end.
size_t extensionStart(const std::string& name)
{
    size_t slash = name.rfind('/');
    size_t base = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = name.rfind('.');
    // The comparison with base keeps a dot in a directory name from counting: "dir.x/file" gives
    // 10, the length of the name, so nothing is cut off.
    return dot != std::string::npos && dot >= base ? dot : name.size();
}

char lower(char c)
{
    // The cast matters for bytes above 127: tolower is undefined for negative values other than
    // EOF.
    return char(std::tolower(static_cast<unsigned char>(c)));
}

// Matches the pattern p against the whole of n without regard to case. Ordinary characters advance
// both strings; a '*' hands the rest of the pattern to a recursive call for every possible tail of
// the name.
bool globAt(const char* p, const char* n)
{
    for (; *p != '\0'; ++p, ++n) {
        if (*p == '*') {
            // A run of stars means the same as one star; collapsing it avoids nested recursion
            // over the same tails.
            while (p[1] == '*') {
                ++p;
            }
            // The empty tail is tried as well, before the end test, so "a*" matches "a". For
            // "*.tif" and "a.TIF" the tail "a.TIF" fails and ".TIF" succeeds.
            for (const char* rest = n;; ++rest) {
                if (globAt(p + 1, rest)) {
                    return true;
                }
                if (*rest == '\0') {
                    return false;
                }
            }
        }
        // The end of the name is tested first, so '?' needs a real character.
        if (*n == '\0' || (*p != '?' && lower(*p) != lower(*n))) {
            return false;
        }
    }
    return *n == '\0';
}

bool lessName(const std::string& a, const std::string& b)
{
    int c = strcasecmp(a.c_str(), b.c_str());
    // Names that differ only in case fall back to an exact comparison, which gives them a fixed
    // order in the sorted lists.
    return c != 0 ? c < 0 : a < b;
}

} // namespace

std::string replaceExtension(const std::string& name, const std::string& extension)
{
    // "scan.pcx" with "tif" becomes "scan.tif", and a name without an extension simply gains one.
    // An empty extension leaves a trailing dot.
    return name.substr(0, extensionStart(name)) + "." + extension;
}

std::string withDefaultExtension(const std::string& name, const std::string& extension)
{
    if (common::fileExtension(name.c_str()) != nullptr || extension.empty()) {
        return name;
    }
    std::string base = name;
    // A trailing dot that gets this far is dropped, so "scan." becomes "scan.tif" and not
    // "scan..tif".
    if (!base.empty() && base.back() == '.') {
        base.pop_back();
    }
    return base + "." + extension;
}

bool globMatch(const std::string& pattern, const std::string& name)
{
    return globAt(pattern.c_str(), name.c_str());
}

bool hasWildcard(const std::string& text)
{
    return text.find_first_of("*?") != std::string::npos;
}

bool pathExists(const std::string& path)
{
    struct stat st {};
    // lstat does not follow a link, so a symbolic link whose target is gone still counts as
    // existing.
    return !path.empty() && ::lstat(path.c_str(), &st) == 0;
}

bool isDirectory(const std::string& path)
{
    struct stat st {};
    // stat follows links, so a link to a directory is a directory here. An empty path is refused
    // in both tests.
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isExistingFile(const std::string& path)
{
    return pathExists(path) && !isDirectory(path);
}

std::string resolvePath(const std::string& directory, const std::string& typed)
{
    // "~" and "~/..." name the home directory, as in a shell.
    const char* home = std::getenv("HOME");
    std::string name = typed;
    // Only the plain forms are replaced, and only with a non-empty HOME; "~name" stays an ordinary
    // relative name.
    if (home != nullptr && *home != '\0' && (typed == "~" || typed.rfind("~/", 0) == 0)) {
        name = std::string(home) + typed.substr(1);
    }
    fs::path p = !name.empty() && name[0] == '/' ? fs::path(name) : fs::path(directory) / name;
    // The normalisation works on the text alone: "/a/b" and "../c" give "/a/c" without looking at
    // the disk, so symbolic links are not resolved.
    std::string s = p.lexically_normal().string();
    // Normalising keeps a final '/', as in "/a/b/". It is removed so that equal directories have
    // equal text, but the root keeps its one slash.
    while (s.size() > 1 && s.back() == '/') {
        s.pop_back();
    }
    return s.empty() ? std::string(".") : s;
}

// Most programs name TIFF files ".tiff": a pattern ending in the table's
// ".TIF" lists them too.
bool matchesListPattern(const std::string& pattern, const std::string& name)
{
    // The first pattern is fixed, and the caller's pattern is tested as if it were a name.
    // "SCAN*.TIF" passes, is tried again as "SCAN*.TIFf", and so finds "scan1.tiff".
    return globMatch(pattern, name) || (globMatch("*.tif", pattern) && globMatch(pattern + "f", name));
}

std::vector<std::string> listFiles(const std::string& directory, const std::string& pattern)
{
    std::vector<std::string> out;
    // Names starting with a dot are listed only when the pattern starts with one too.
    bool hidden = !pattern.empty() && pattern[0] == '.';
    std::error_code ec;
    // The error code forms do not throw. A directory that cannot be read gives an empty list, and
    // an error on the way ends the list with what was found so far.
    for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
        std::string n = it->path().filename().string();
        // A separate error code keeps one entry that cannot be examined from ending the loop; such
        // an entry is treated as a file.
        std::error_code dirError;
        if ((n[0] == '.' && !hidden) || it->is_directory(dirError) || !matchesListPattern(pattern, n)) {
            continue;
        }
        out.push_back(n);
    }
    std::sort(out.begin(), out.end(), lessName);
    return out;
}

std::vector<std::string> listDirectories(const std::string& directory)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
        std::string n = it->path().filename().string();
        std::error_code dirError;
        if (n[0] != '.' && it->is_directory(dirError)) {
            names.push_back(n);
        }
    }
    std::sort(names.begin(), names.end(), lessName);
    std::vector<std::string> out;
    // The parent entry is added after the sort so that it stays first; the root has no parent and
    // gets none.
    if (directory != "/") {
        out.push_back("[..]");
    }
    for (const std::string& n : names) {
        out.push_back("[" + n + "]");
    }
    return out;
}

uint16_t clampRow(uint16_t row, size_t count)
{
    // A row past the end falls back to the first row, not the last: row 9 of 5 gives 0. An empty
    // table gives 0 as well, so users of the row still have to check it.
    return row < count ? row : 0;
}

// ---- the file chooser --------------------------------------------------------

FileChooser::FileChooser(ChooserKind k, const FormatTables& t, Settings& s, OpenSaveState& st,
                         std::string start)
    : kind(k), tables(t), settings(s), state(st), startDirectory(std::move(start))
{
    if (startDirectory.empty()) {
        char cwd[PATH_MAX];
        // Without a readable current directory the chooser starts at the root.
        startDirectory = ::getcwd(cwd, sizeof cwd) != nullptr ? cwd : "/";
    }
}

const std::vector<FormatRecord>& FileChooser::table() const
{
    if (kind == ChooserKind::Open) {
        return source == 0 ? tables.bitmapImport : tables.faxImport;
    }
    return source == 0 ? tables.bitmapExport : tables.faxExport;
}

std::string FileChooser::extension() const
{
    const std::vector<FormatRecord>& t = table();
    // The check covers an empty table, where even row 0 does not exist.
    return row < t.size() ? std::string(t[row].extension) : std::string();
}

std::string FileChooser::pattern() const
{
    std::string e = extension();
    // Never empty: a format without an extension lists every file. The calls of substr(1) on this
    // result rely on that.
    return e.empty() ? std::string("*") : "*." + e;
}

// Makes no sound itself. It counts the beep and sets selectName, which acceptRoutine and the save
// path of ok clear before they try a name.
void FileChooser::beep()
{
    ++beeps;
    selectName = true;
}

// Stores the row under the current kind and source at once, so source must be set first.
// Cancelling the dialog does not take the stored row back.
void FileChooser::setWorkingRow(uint16_t r)
{
    row = r;
    bool open = kind == ChooserKind::Open;
    if (source == 0) {
        (open ? settings.bitmapOpenFormat : settings.bitmapSaveFormat) = r;
    } else {
        (open ? state.faxOpenRow : state.faxSaveRow) = r;
    }
}

// The order matters: the source selects the table, the table limits the row, and the row gives the
// pattern that the final listing uses. sourceChosen runs all of this again.
void FileChooser::init()
{
    bool open = kind == ChooserKind::Open;
    uint8_t& src = open ? settings.openSource : settings.saveSource;
    // A stored source other than 0 or 1 becomes 0, and the corrected value is written back to the
    // settings.
    source = src <= 1 ? src : 0;
    src = source;
    uint16_t stored = source == 0 ? (open ? settings.bitmapOpenFormat : settings.bitmapSaveFormat)
                                  : (open ? state.faxOpenRow : state.faxSaveRow);
    setWorkingRow(clampRow(stored, table().size()));
    char(&remembered)[kDirectoryFieldSize] = open ? settings.openDirectory : settings.saveDirectory;
    directory = startDirectory;
    if (remembered[0] != '\0') {
        if (isDirectory(remembered)) {
            directory = resolvePath("/", remembered);
        } else {
            // A remembered directory that no longer exists is forgotten, and the start directory
            // stays in use.
            remembered[0] = '\0';
        }
    }
    name = pattern();
    // The name is a bare pattern here, so in an existing directory this call fills both lists and
    // does not end the dialog.
    acceptRoutine();
}

// Fills the directory list only. The caller fills the file list afterwards, because listPattern
// may use a typed pattern instead of the format's.
void FileChooser::changeDirectory(const std::string& dir)
{
    directory = dir;
    directories = listDirectories(directory);
}

void FileChooser::refillFiles()
{
    files = listFiles(directory, pattern());
}

// DlgDirList: `typed` names a directory, or a directory and a file pattern.
// On success the chooser is in that directory with both lists filled.
bool FileChooser::listPattern(const std::string& typed)
{
    std::string dirPart, filePart = typed;
    size_t slash = typed.rfind('/');
    if (hasWildcard(lastComponent(typed))) {
        dirPart = slash == std::string::npos ? std::string() : typed.substr(0, slash + 1);
        filePart = lastComponent(typed);
    } else {
        dirPart = typed;
        filePart.clear();
    }
    std::string target = dirPart.empty() ? directory : resolvePath(directory, dirPart);
    // Nothing has changed up to this point, so after a refusal the chooser keeps its directory,
    // lists and name. A wildcard in the directory part is refused as well.
    if (!isDirectory(target) || hasWildcard(dirPart)) {
        return false;
    }
    changeDirectory(target);
    files = listFiles(directory, filePart.empty() ? pattern() : filePart);
    // With the format's own pattern "*.tif" the name box shows ".tif".
    name = (filePart.empty() ? pattern() : filePart).substr(1);
    return true;
}

namespace {

// `path`, or the file beside it whose name differs only in the case of the
// extension (extensions compare without regard to case), or "".
std::string findWithExtension(const std::string& path)
{
    if (isExistingFile(path)) {
        return path;
    }
    size_t slash = path.rfind('/');
    // A file directly under the root needs "/" as its directory, not an empty string.
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    std::string base = lastComponent(path);
    size_t dot = base.rfind('.');
    if (dot == std::string::npos) {
        return {};
    }
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string n = it->path().filename().string();
        // The part up to and including the dot must match exactly: "scan.tif" finds "scan.TIF" but
        // not "Scan.tif". With several candidates the first one the directory returns is taken.
        if (n.size() == base.size() && n.compare(0, dot + 1, base, 0, dot + 1) == 0 &&
            strcasecmp(n.c_str() + dot, base.c_str() + dot) == 0 && isExistingFile(it->path().string())) {
            return it->path().string();
        }
    }
    return {};
}

} // namespace

// Tries the name in three steps: as a directory or pattern, which is listed and leaves the dialog
// open; as an existing file; and last with the format's extension in place of its own. Only the
// last two can end the dialog, and a name that fails them all beeps.
void FileChooser::acceptRoutine()
{
    selectName = false;
    if (!name.empty() && listPattern(name)) {
        return;
    }
    std::string path = resolvePath(directory, name);
    if (!name.empty() && isExistingFile(path)) {
        buffer = path;
    } else {
        size_t from = extensionStart(name);
        std::string wanted = "." + extension();
        // The name already has the format's extension, so replacing it could lead to nothing new.
        if (name.empty() || strcasecmp(name.c_str() + from, wanted.c_str()) == 0) {
            beep();
            return;
        }
        // With the TIF format, "scan.pcx" or plain "scan" looks for "scan.TIF", in whatever case
        // the extension has on disk.
        path = findWithExtension(resolvePath(directory, replaceExtension(name, extension())));
        if (path.empty()) {
            beep();
            return;
        }
        buffer = path;
    }
    ended = true;
    // An accepted open and a cancel both end with 0; buffer tells them apart, since cancel empties
    // it.
    result = 0;
}

void FileChooser::rememberDirectory()
{
    char(&field)[kDirectoryFieldSize] =
        kind == ChooserKind::Open ? settings.openDirectory : settings.saveDirectory;
    // A directory that has disappeared meanwhile is stored as an empty string, which init takes as
    // nothing remembered.
    storeDirectory(field, isDirectory(directory) ? directory : std::string());
}

void FileChooser::setName(const std::string& text)
{
    // The limit counts bytes, not characters.
    name = text.size() > size_t(kNameBoxLimit) ? text.substr(0, kNameBoxLimit) : text;
}

// For opening, acceptRoutine decides everything. For saving, the target need not exist: text that
// names a directory with '/' or a pattern is listed, and other text becomes the target. In both
// cases the directory is remembered, even when the dialog stays open.
void FileChooser::ok()
{
    if (name.empty()) {
        return; // OK is disabled
    }
    if (kind == ChooserKind::Open) {
        acceptRoutine();
        rememberDirectory();
        return;
    }
    selectName = false;
    std::string typed = name;
    while (!typed.empty() && typed.back() == ' ') {
        typed.pop_back();
    }
    // A name made only of blanks passes the first test but is empty after trimming.
    if (typed.empty()) {
        beep();
        return;
    }
    std::string path = resolvePath(directory, typed);
    bool wildcard = hasWildcard(lastComponent(typed));
    if (typed.back() == '/' || wildcard) {
        // A directory ending in '/' or a pattern is listed, never taken as
        // the target. A bare name takes the format's extension, and a
        // directory of the resulting name beeps below.
        if (!listPattern(typed)) {
            beep();
        } else if (!wildcard) {
            // After a change of directory the box is emptied; after a pattern it keeps the text
            // listPattern put there.
            name.clear();
        }
        rememberDirectory();
        return;
    }
    // The test uses the name with its default extension: "out" under TIF beeps when a directory
    // "out.TIF" exists.
    if (isDirectory(withDefaultExtension(path, extension()))) {
        beep();
        rememberDirectory();
        return;
    }
    // buffer receives the resolved path as typed; the default extension was added only for the
    // test above.
    buffer = path;
    rememberDirectory();
    ended = true;
    result = 1;
}

void FileChooser::cancel()
{
    buffer.clear();
    ended = true;
    result = 0;
}

void FileChooser::fileSelected(int index)
{
    // List widgets can report no selection as a negative index; such a call changes nothing.
    if (index >= 0 && size_t(index) < files.size()) {
        name = files[size_t(index)];
        buffer = resolvePath(directory, name);
    }
}

void FileChooser::fileActivated(int index)
{
    fileSelected(index);
    ok();
}

namespace {
std::string directoryName(const std::string& entry)
{
    // Removes one pair of brackets only, so a directory really named "[x]", listed as "[[x]]",
    // gives "[x]" again.
    return entry.size() >= 2 && entry.front() == '[' && entry.back() == ']'
               ? entry.substr(1, entry.size() - 2)
               : entry;
}
} // namespace

void FileChooser::directorySelected(int index)
{
    if (index >= 0 && size_t(index) < directories.size()) {
        name = directoryName(directories[size_t(index)]) + "/" + pattern();
    }
}

void FileChooser::directoryActivated(int index)
{
    if (index < 0 || size_t(index) >= directories.size()) {
        return;
    }
    // This is a copy, because changing the directory rebuilds the list the entry comes from.
    std::string dir = directoryName(directories[size_t(index)]);
    if (kind == ChooserKind::Open) {
        name = dir + "/" + pattern();
        acceptRoutine();
        return;
    }
    std::string target = resolvePath(directory, dir);
    // The directory may have been removed since it was listed.
    if (!isDirectory(target)) {
        beep();
        return;
    }
    changeDirectory(target);
    refillFiles();
    name = lastComponent(name);
}

void FileChooser::formatSelected(int index)
{
    if (index < 0 || size_t(index) >= table().size()) {
        return;
    }
    // The row must be stored before the refill, which takes its pattern from it.
    setWorkingRow(uint16_t(index));
    refillFiles();
    // Opening starts again from the new extension, such as ".tif". Saving keeps the base name:
    // "page.bmp" becomes "page.tif".
    if (kind == ChooserKind::Open) {
        name = pattern().substr(1);
    } else {
        name = replaceExtension(name, extension());
    }
}

void FileChooser::sourceChosen(uint8_t newSource)
{
    if (newSource > 1 || newSource == source) {
        return;
    }
    (kind == ChooserKind::Open ? settings.openSource : settings.saveSource) = newSource;
    // init reads the source back from the settings, so the new value has to be there first. It
    // also returns to the remembered or start directory.
    init();
}

// ---- export option dialogs ---------------------------------------------------

OptionDialog optionDialogOf(const char* extension)
{
    static const struct {
        const char* ext;
        OptionDialog dialog;
    } table[] = {{"msp", OptionDialog::MsPaint}, {"clp", OptionDialog::Clipboard},
                 {"bmp", OptionDialog::Bmp},     {"pic", OptionDialog::Storyboard},
                 {"tif", OptionDialog::Tiff},    {"eps", OptionDialog::Eps},
                 {"pcl", OptionDialog::Pcl}};
    // Extensions compare without regard to case. A null or unlisted extension means the format has
    // no option dialog.
    for (const auto& row : table) {
        if (extension != nullptr && strcasecmp(extension, row.ext) == 0) {
            return row.dialog;
        }
    }
    return OptionDialog::None;
}

const char* optionDialogTitle(OptionDialog d)
{
    switch (d) {
    case OptionDialog::MsPaint:
        return "MS-Paint Option";
    case OptionDialog::Clipboard:
        return "Clipboard Option";
    case OptionDialog::Bmp:
        return "Bitmap Option";
    case OptionDialog::Storyboard:
        return "Storyboard Option";
    case OptionDialog::Tiff:
        return "TIFF Option";
    case OptionDialog::Eps:
        return "Postscript Option";
    case OptionDialog::Pcl:
        return "PCL Option";
    default:
        return "";
    }
}

const PclButton* pclButtons()
{
    // The ids must run from 10 without gaps and in this order, because pclCommand uses id - 10 as
    // the index.
    static const PclButton rows[kPclButtonCount] = {
        {10, "LaserJet", "300dpi", 300},          {11, "LaserJet", "150dpi", 150},
        {12, "LaserJet", "100dpi", 100},          {13, "LaserJet", "75dpi", 75},
        {14, "DeskJet", "300dpi", 300},           {15, "DeskJet", "150dpi", 150},
        {16, "PaintJet", "180dpi", 180},          {17, "PaintJet", "90dpi", 90},
        {18, "ThinkJet/QuietJet", "192dpi", 190}, {19, "ThinkJet/QuietJet", "96dpi", 96},
    };
    return rows;
}

bool OptionModel::isChecked(uint16_t id) const
{
    // find is used so that asking for an unknown id does not add it to the map; such an id counts
    // as unchecked.
    auto it = checked.find(id);
    return it != checked.end() && it->second;
}

bool OptionModel::isEnabled(uint16_t id) const
{
    auto it = disabled.find(id);
    // The map holds exceptions only: an id without an entry is enabled.
    return it == disabled.end() || !it->second;
}

// The size and depth from the last header given to initOptionModel. The EPS dialog takes its
// dimensions from here, also when it is opened without a header.
LastOptionHeader& lastOptionHeader()
{
    static LastOptionHeader header;
    return header;
}

std::string formatInches(double value)
{
    if (!std::isfinite(value)) {
        value = 0;
    }
    char buffer[64];
    // to_chars ignores the locale, so the decimal separator is a point, as parseNumber expects.
    auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
    // A number too long for the buffer gives an empty string, which the loop below pads to two
    // blanks.
    std::string s(buffer, r.ec == std::errc() ? r.ptr : buffer);
    while (s.size() < 2) {
        s.insert(s.begin(), ' '); // "%2.2f": at least two characters
    }
    return s;
}

double parseNumber(const std::string& text)
{
    const char* p = text.c_str();
    const char* end = p + text.size();
    // from_chars accepts neither leading blanks nor a plus sign, so both are skipped by hand. Text
    // after the number is ignored: "8.5in" gives 8.5.
    while (p < end && std::isspace(static_cast<unsigned char>(*p))) {
        ++p;
    }
    if (p < end && *p == '+') {
        ++p;
    }
    double value = 0;
    auto r = std::from_chars(p, end, value, std::chars_format::general);
    // No number, a value out of range, and the words "inf" and "nan" all count as 0.
    if (r.ec != std::errc() || !std::isfinite(value)) {
        return 0;
    }
    return value;
}

int16_t hundredths(const std::string& text, int low, int high)
{
    // Digits beyond the second decimal are cut off towards zero: "8.5" gives 850 and "-0.257"
    // gives -25.
    double v = std::trunc(parseNumber(text) * 100.0);
    // Written as a negation so that a NaN would also end at the low limit. Both limits must fit in
    // 16 bits, since the clamp protects the casts.
    if (!(v >= low)) {
        return int16_t(low);
    }
    return int16_t(v > high ? high : v);
}

namespace {

// Radio buttons `first`..`last`: only `on` is checked.
void checkRadio(OptionModel& m, uint16_t first, uint16_t last, uint16_t on)
{
    for (uint16_t id = first; id <= last; ++id) {
        m.checked[id] = id == on;
    }
}

// The settings hold a mode, the dialog a button id. The values 10 and 11 occur as both; they are
// read as modes here and give the buttons 13 and 14.
uint16_t storyboardButtonOfMode(uint8_t mode)
{
    switch (mode) {
    case 1:
        return 10;
    case 3:
        return 11;
    case 7:
        return 12;
    case 10:
        return 13;
    case 11:
        return 14;
    default:
        return mode; // already a button number
    }
}

uint8_t storyboardModeOfButton(uint32_t button)
{
    static const uint8_t modes[] = {1, 3, 7, 10, 11};
    // The inverse of the function above for the five buttons: button 12 gives mode 7. Other values
    // pass through as their low byte.
    return button >= 10 && button <= 14 ? modes[button - 10] : uint8_t(button);
}

void showTiff(OptionModel& m)
{
    // Bits 0 to 2 hold the compression. Values 0 to 3 check the buttons 10 to 13; 4 to 7 check
    // none of them.
    uint32_t compression = m.working & 7;
    for (uint16_t id = 10; id <= 13; ++id) {
        m.checked[id] = compression == uint32_t(id - 10);
    }
    m.checked[15] = (m.working & 0x18) == 0;
    m.checked[16] = (m.working & 0x18) != 0;
    m.checked[17] = (m.working & 0x20) != 0;
}

void showPcl(OptionModel& m)
{
    // The low four bits are the button index, the same numbering that pclCommand stores.
    checkRadio(m, 10, 19, uint16_t((m.working & 0x0F) + 10));
    m.checked[20] = (m.working & 0x20) != 0;
    m.checked[21] = (m.working & 0x10) != 0;
}

void setEpsFlagChecks(OptionModel& m)
{
    m.checked[14] = (m.epsFlags & 0x80) != 0;
    m.checked[15] = (m.epsFlags & 0x40) != 0;
    m.checked[16] = (m.epsFlags & 0x08) != 0;
    m.checked[18] = (m.epsFlags & 0x04) != 0;
}

std::string fieldText(const OptionModel& m, uint16_t id, size_t limit)
{
    auto it = m.text.find(id);
    // A field that was never set reads as empty. The limit is applied here too, for text that did
    // not come through optionSetText.
    std::string s = it == m.text.end() ? std::string() : it->second;
    return s.size() > limit ? s.substr(0, limit) : s;
}

void recomputeHeight(OptionModel& m)
{
    // An aspect of 0 means that no image size is known; the height then stays, and nothing is
    // divided by zero. A width of 8.00 at aspect 0.8 gives 10.00.
    if (m.aspect > 0) {
        m.text[11] = formatInches(parseNumber(fieldText(m, 10, kEpsFieldChars)) / m.aspect);
    }
}

void tiffCommand(OptionModel& m, uint16_t id)
{
    if (id >= 10 && id <= 13) {
        // Replaces the low three bits only: 0x29 with button 12 becomes 0x2A.
        m.working = (m.working & ~7u) | uint32_t(id - 10);
    } else if (id == 15 || id == 16) {
        // Both bits are cleared first and button 16 sets just the lower one, while showTiff
        // accepts either bit as a sign for button 16.
        m.working = (m.working & ~0x18u) | (id == 16 ? 8u : 0u);
    } else if (id == 17) {
        m.working ^= 0x20;
    }
    showTiff(m);
}

void epsCommand(OptionModel& m, uint16_t id)
{
    static const std::map<uint16_t, uint8_t> bitOf = {{14, 0x80}, {15, 0x40}, {16, 0x08}, {18, 0x04}};
    auto it = bitOf.find(id);
    if (it != bitOf.end()) {
        m.epsFlags ^= it->second;
        setEpsFlagChecks(m);
        // Switching the flag on fits the height to the current width at once. Switching it off
        // leaves both fields alone.
        if (id == 18 && (m.epsFlags & 0x04) != 0) {
            recomputeHeight(m);
        }
    }
}

// A button sets the resolution and the index (bits 0-3) and keeps the
// header (0x20) and form-feed (0x10) bits; the check boxes toggle those.
void pclCommand(OptionModel& m, uint16_t id)
{
    if (id >= 10 && id <= 19) {
        // The resolution is kept beside the working value, which holds only the index, so both
        // have to change together.
        m.pclResolution = pclButtons()[id - 10].resolution;
        m.working = (m.working & 0x30) | uint32_t(id - 10);
    } else if (id == 20) {
        m.working ^= 0x20;
    } else if (id == 21) {
        m.working ^= 0x10;
    }
    showPcl(m);
}

void initEps(OptionModel& m, const Settings& s)
{
    m.epsFlags = s.epsOptionFlags;
    // strnlen stops at the end of the array, so a field filled without a terminating zero is still
    // read within its bounds.
    m.text[19] = std::string(s.epsIncludeFile, strnlen(s.epsIncludeFile, sizeof s.epsIncludeFile));
    m.text[12] = std::string(s.epsLeftText, strnlen(s.epsLeftText, sizeof s.epsLeftText));
    m.text[13] = std::string(s.epsTopText, strnlen(s.epsTopText, sizeof s.epsTopText));
    const LastOptionHeader& h = lastOptionHeader();
    double w = h.valid ? h.width : 0, ht = h.valid ? h.height : 0;
    // The ratio is width to height. Without a valid header or with a height of 0 or less it is 0,
    // which turns the coupling of the two fields off.
    m.aspect = ht > 0 ? w / ht : 0;
    // The proposed size assumes 300 pixels to the inch: 2400 by 3000 pixels show as 8.00 by 10.00.
    m.text[10] = formatInches(w / 300.0);
    m.text[11] = formatInches(ht / 300.0);
    setEpsFlagChecks(m);
}

void copyText(char* field, size_t size, const std::string& text)
{
    // Clearing the whole field removes leftovers of a longer old text and supplies the terminating
    // zero, for which the copy leaves the last byte. size must be at least 1.
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}

} // namespace

void initOptionModel(OptionModel& m, OptionDialog kind, const Settings& s, const uint8_t* header)
{
    // Starting from a fresh model keeps checks, disabled buttons and texts of an earlier dialog
    // from showing up in this one.
    m = OptionModel();
    m.kind = kind;
    // The header must have at least 16 bytes. Without one the size and depth of the previous
    // header stay recorded, but no button is disabled on their account.
    if (header != nullptr) {
        LastOptionHeader& h = lastOptionHeader();
        h.valid = true;
        h.width = int32_t(common::loadLE32(header + 4));
        h.height = int32_t(common::loadLE32(header + 8));
        h.bitsPerPixel = common::loadLE16(header + 14);
    }
    uint16_t bits = header != nullptr ? common::loadLE16(header + 14) : 0;
    switch (kind) {
    case OptionDialog::MsPaint:
        m.working = s.mspaintOption;
        checkRadio(m, 10, 11, (m.working & 1) ? 10 : 11);
        m.checked[300] = (m.working & 0x02) != 0;
        m.checked[301] = (m.working & 0x04) != 0;
        m.checked[302] = (m.working & 0x08) != 0;
        break;
    case OptionDialog::Clipboard:
        // A stored value that is not one of the button ids falls back to button 11.
        m.working = s.clipboardFileOption >= 10 && s.clipboardFileOption <= 11 ? s.clipboardFileOption : 11;
        checkRadio(m, 10, 11, uint16_t(m.working));
        break;
    case OptionDialog::Bmp:
        m.working = s.bmpOption >= 10 && s.bmpOption <= 12 ? s.bmpOption : 11;
        checkRadio(m, 10, 12, uint16_t(m.working));
        break;
    case OptionDialog::Storyboard: {
        uint16_t button = storyboardButtonOfMode(s.storyboardOption);
        m.working = button >= 10 && button <= 14 ? button : 12;
        checkRadio(m, 10, 14, uint16_t(m.working));
        if (header != nullptr) {
            // Four bits per pixel leave the buttons 10 to 12, eight bits leave 13 and 14. Any
            // other depth marks the image as unsupported and disables nothing.
            if (bits == 4) {
                m.disabled[13] = m.disabled[14] = true;
            } else if (bits == 8) {
                m.disabled[10] = m.disabled[11] = m.disabled[12] = true;
            } else {
                m.unsupported = true;
            }
            // A remembered mode the depth does not allow gives way to the
            // allowed mode with the largest screen (640 x 480).
            if (!m.isEnabled(uint16_t(m.working))) {
                // A stored mode 1 gives button 10; for an 8-bit image that is disabled, so 14 is
                // chosen, which optionOk stores as mode 11.
                m.working = bits == 8 ? 14 : 12;
                checkRadio(m, 10, 14, uint16_t(m.working));
            }
        }
        break;
    }
    case OptionDialog::Tiff:
        m.working = s.tiffOption;
        showTiff(m);
        // The depth is looked at only with a header, since bits is 0 without one. optionCommand
        // ignores clicks on the ids disabled here.
        if (header != nullptr && bits == 1) {
            m.disabled[12] = true;
        } else if (header != nullptr && bits >= 2) {
            m.disabled[11] = m.disabled[13] = m.disabled[17] = true;
        }
        break;
    case OptionDialog::Eps:
        initEps(m, s);
        break;
    case OptionDialog::Pcl:
        m.working = s.pclOption;
        // The table has ten rows, so an index of 10 to 15 becomes 0 before it is used.
        if ((m.working & 0x0F) > 9) {
            m.working &= ~0x0Fu; // the index is clamped to the table
        }
        // Runs the stored choice as a click, because only pclCommand fills in the resolution. This
        // needs m.kind, which is set at the top.
        optionCommand(m, uint16_t((m.working & 0x0F) + 10));
        break;
    case OptionDialog::None:
        break;
    }
}

// Applies one click to the working value and brings the checks in line with it. Settings stay
// unchanged until optionOk, so a dialog can be abandoned by dropping the model.
void optionCommand(OptionModel& m, uint16_t id)
{
    if (!m.isEnabled(id)) {
        return;
    }
    switch (m.kind) {
    case OptionDialog::MsPaint:
        if (id == 10 || id == 11) {
            m.working = id == 10 ? (m.working | 1) : (m.working & ~1u);
            checkRadio(m, 10, 11, id);
        } else if (id >= 300 && id <= 302) {
            // The boxes 300 to 302 stand for bits 1 to 3: 301 toggles 1 << 2, which is 0x04. Bit 0
            // belongs to the radio buttons.
            m.working ^= 1u << (id - 300 + 1);
            m.checked[id] = !m.isChecked(id);
        }
        break;
    case OptionDialog::Clipboard:
    case OptionDialog::Bmp: {
        uint16_t last = m.kind == OptionDialog::Bmp ? 12 : 11;
        if (id >= 10 && id <= last) {
            m.working = id;
            checkRadio(m, 10, last, id);
        }
        break;
    }
    case OptionDialog::Storyboard:
        if (id >= 10 && id <= 14) {
            m.working = id;
            checkRadio(m, 10, 14, id);
        }
        break;
    case OptionDialog::Tiff:
        tiffCommand(m, id);
        break;
    case OptionDialog::Eps:
        epsCommand(m, id);
        break;
    case OptionDialog::Pcl:
        pclCommand(m, id);
        break;
    case OptionDialog::None:
        break;
    }
}

void optionSetText(OptionModel& m, uint16_t id, const std::string& text)
{
    size_t limit = id == 19 ? size_t(kEpsIncludeChars) : size_t(kEpsFieldChars);
    m.text[id] = text.size() > limit ? text.substr(0, limit) : text;
}

void optionFocusLost(OptionModel& m, uint16_t id)
{
    // The fields are coupled only while flag 0x04 is set and the ratio is known.
    if (m.kind != OptionDialog::Eps || (m.epsFlags & 0x04) == 0 || m.aspect <= 0) {
        return;
    }
    // The field just left decides and the other follows: leaving the height at 5.00 with aspect
    // 0.8 sets the width to 4.00.
    if (id == 10) {
        recomputeHeight(m);
    } else if (id == 11) {
        m.text[10] = formatInches(parseNumber(fieldText(m, 11, kEpsFieldChars)) * m.aspect);
    }
}

// Stores the choice twice: in the settings for the next dialog, and in the options for the filter
// call that follows. The two forms differ for some formats.
void optionOk(const OptionModel& m, Settings& s, FilterOptions& o)
{
    uint8_t low = uint8_t(m.working);
    switch (m.kind) {
    case OptionDialog::MsPaint:
        s.mspaintOption = low;
        o.formatOption = m.working;
        break;
    case OptionDialog::Clipboard:
        s.clipboardFileOption = low;
        o.formatOption = m.working;
        break;
    case OptionDialog::Bmp:
        s.bmpOption = low;
        o.formatOption = m.working;
        break;
    case OptionDialog::Storyboard:
        // The model holds a button id, but both the settings and the filter get the mode: button
        // 12 is stored as 7.
        s.storyboardOption = storyboardModeOfButton(m.working);
        o.formatOption = s.storyboardOption;
        break;
    case OptionDialog::Tiff:
        s.tiffOption = low;
        o.formatOption = m.working;
        break;
    case OptionDialog::Pcl:
        // The settings keep the button index and flags, while the filter receives the flags and
        // the resolution itself.
        s.pclOption = low;
        o.formatOption =
            filterOptionPcl((m.working & 0x10) ? 1 : 0, (m.working & 0x20) ? 1 : 0, m.pclResolution);
        break;
    case OptionDialog::Eps: {
        std::string left = fieldText(m, 12, kEpsFieldChars), top = fieldText(m, 13, kEpsFieldChars);
        std::string include = fieldText(m, 19, kEpsIncludeChars);
        copyText(s.epsLeftText, sizeof s.epsLeftText, left);
        copyText(s.epsTopText, sizeof s.epsTopText, top);
        copyText(s.epsIncludeFile, sizeof s.epsIncludeFile, include);
        s.epsOptionFlags = m.epsFlags;
        o.formatOption = m.epsFlags;
        // Margins may be negative, while the sizes below start at 0. All four are in hundredths,
        // so "8.50" becomes 850. Width and height go to the options only and are not kept in the
        // settings.
        o.leftMargin = hundredths(left, INT16_MIN, INT16_MAX);
        o.topMargin = hundredths(top, INT16_MIN, INT16_MAX);
        o.imageWidth = hundredths(fieldText(m, 10, kEpsFieldChars), 0, INT16_MAX);
        o.imageHeight = hundredths(fieldText(m, 11, kEpsFieldChars), 0, INT16_MAX);
        copyText(o.includeFile, sizeof o.includeFile, include);
        break;
    }
    case OptionDialog::None:
        break;
    }
}

// ---- saving ------------------------------------------------------------------

Status exportReplacing(const std::string& target, const std::function<uint16_t(const char* path)>& exporter)
{
    // Tells a failure before the exporter ran, reported as OutputOpenError, from one during or
    // after it.
    bool called = false;
    uint16_t s = 0;
    bool ok = common::writeReplacing(common::replacedFile(target), ".rasto-", [&](const char* temp) {
        called = true;
        s = exporter(temp);
        return s == 0;
    });
    if (!called) {
        return Status::OutputOpenError;
    }
    // A status from the exporter is passed on. If the exporter succeeded but the replacement did
    // not, s is 0 and the result is OutputWriteError.
    return ok ? Status::Ok : s != 0 ? Status(s) : Status::OutputWriteError;
}

namespace {
FilterCallRunner filterCallRunner = nullptr;
}

void setFilterCallRunner(FilterCallRunner runner)
{
    filterCallRunner = runner;
}

uint16_t runFilterCall(const std::string& input, const char* title, const std::function<uint16_t()>& call)
{
    // A runner has to finish the call before it returns: the lambdas passed in refer to their
    // callers' local variables, and its result is taken as the filter's status. Without a runner
    // the call is made directly.
    return filterCallRunner != nullptr ? filterCallRunner(input, title, call) : call();
}

Status exportInterchange(const std::string& interchange, const std::string& target, uint8_t source,
                         uint16_t row, FilterOptions* options)
{
    // The filter sees the temporary path, never the target, so a failed export does not write into
    // an existing file.
    return exportReplacing(target, [&](const char* path) -> uint16_t {
        return runFilterCall(interchange, "Saving...", [&]() -> uint16_t {
            if (source == 0) {
                return QELEXPORTFILTER(interchange.c_str(), path, int16_t(row), options);
            }
            // A fax export ignores the caller's options; the row travels as the format option of a
            // fresh set.
            FilterOptions fax{};
            fax.formatOption = row;
            return QELEXPORTFAXFILTER(interchange.c_str(), path, &fax);
        });
    });
}

bool exportHoldsAtMost256Colours(const char* extension)
{
    for (const char* e : {"PCX", "GIF", "WPG", "GX2", "GX1", "PIC"}) {
        // The null test comes first because strcasecmp must not be given a null pointer.
        if (extension != nullptr && strcasecmp(extension, e) == 0) {
            return true;
        }
    }
    return false;
}

bool faxRowIsPcx(const FormatTables& tables, uint16_t row)
{
    return row < tables.faxImport.size() && strcasecmp(tables.faxImport[row].extension, "PCX") == 0;
}

namespace {

bool tableHasExtension(const std::vector<FormatRecord>& table, const std::string& extension, uint16_t* row)
{
    for (size_t i = 0; i < table.size(); ++i) {
        // The first matching row wins, and *row is written only on a match, so the caller's start
        // value survives a miss.
        if (strcasecmp(table[i].extension, extension.c_str()) == 0) {
            if (row != nullptr) {
                *row = uint16_t(i);
            }
            return true;
        }
    }
    return false;
}

bool startsWithFaxSignature(const std::string& path)
{
    common::File f;
    uint8_t head[3] = {};
    // A file that cannot be opened or has fewer than three bytes counts as having no signature.
    return f.openRead(path.c_str()) && f.readExact(head, sizeof head) && std::memcmp(head, "FAX", 3) == 0;
}

} // namespace

ImportRoute dialogImportRoute(const FormatTables& tables, const Settings& settings, const OpenSaveState& state)
{
    // A PCX row of the fax table takes the default route even when the fax source is chosen.
    if (settings.openSource != 1 || faxRowIsPcx(tables, state.faxOpenRow)) {
        return {};
    }
    return {1, state.faxOpenRow};
}

ImportRoute nameImportRoute(const FormatTables& tables, const std::string& path)
{
    const char* ext = common::fileExtension(path.c_str());
    std::string extension = ext != nullptr ? ext : "";
    uint16_t row = 0;
    if (extension.empty() || !tableHasExtension(tables.faxImport, extension, &row) || faxRowIsPcx(tables, row)) {
        return {};
    }
    // When both tables know the extension, the contents decide: only a file that starts with "FAX"
    // goes on to the fax filter.
    if (tableHasExtension(tables.bitmapImport, extension, nullptr) && !startsWithFaxSignature(path)) {
        return {};
    }
    return {1, row};
}

Status importThroughRoute(const std::string& path, const char* interchange, ImportRoute route)
{
    // Directories are turned away before any filter or runner is called.
    if (isDirectory(path)) {
        return Status::InputOpenError;
    }
    return Status(runFilterCall(path, "Opening...", [&]() -> uint16_t {
        if (route.source == 0) {
            return QELIMPORTFILTER(path.c_str(), interchange, 0, 0, 0, 0);
        }
        FilterOptions options{};
        // The fax filter learns its format from the row, just as in exportInterchange.
        options.formatOption = route.faxRow;
        return QELIMPORTFAXFILTER(path.c_str(), interchange, &options);
    }));
}

} // namespace rasto
