// Opening and saving without widgets: the working format selections, the
// file chooser's logic (accept routine, default extensions, directory
// memory) over a directory lister, the export option dialogs' logic and the
// export into a temporary file beside the target that replaces it only on
// success.
#ifndef RASTO_CORE_OPENSAVE_H
#define RASTO_CORE_OPENSAVE_H

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/filter_options.h"
#include "common/status.h"
#include "rasto/core/formats.h"
#include "rasto/core/settings.h"

namespace rasto {

using common::Status;

// Longest name the name box takes (a file name on Linux); whole paths are
// bounded by PATH_MAX.
constexpr int kNameBoxLimit = 255;

// What lives only while the program runs: the fax selections (they start at
// row 0 in every run; the bitmap selections live in the settings record),
// the name the open dialog chose and the one save-as target of all documents.
struct OpenSaveState {
    uint16_t faxOpenRow = 0;
    uint16_t faxSaveRow = 0;
    std::string openName;
    std::string saveAsTarget;
};
OpenSaveState& openSaveState();

// The application's one export option record, zero at start.
FilterOptions& exportOptions();

// ---- names and the directory lister ----------------------------------------

// The last path component of `path`.
std::string lastComponent(const std::string& path);
// `name` with the text from the last '.' of its last component (or from its
// end) replaced by "." + extension.
std::string replaceExtension(const std::string& name, const std::string& extension);
// `name` with "." + extension appended when it has none (a trailing '.' is
// dropped first); unchanged otherwise.
std::string withDefaultExtension(const std::string& name, const std::string& extension);
// Case-insensitive '*' and '?' match of a whole name.
bool globMatch(const std::string& pattern, const std::string& name);
bool hasWildcard(const std::string& text);
// Existence without following a final symbolic link (lstat).
bool pathExists(const std::string& path);
bool isDirectory(const std::string& path);
bool isExistingFile(const std::string& path); // exists and is not a directory
// `name` taken relative to `directory` (unless absolute or starting with
// "~/", the home directory), made lexically normal, without a trailing '/'
// (except "/").
std::string resolvePath(const std::string& directory, const std::string& name);

// Files of `directory` whose names match `pattern`, sorted; hidden files
// only when the pattern starts with '.'.
std::vector<std::string> listFiles(const std::string& directory, const std::string& pattern);
// "[..]" (except at "/") and "[name]" for every subdirectory that is not
// hidden, sorted.
std::vector<std::string> listDirectories(const std::string& directory);

// ---- the file chooser --------------------------------------------------------

enum class ChooserKind : uint8_t { Open, Save };

// The logic of the open dialog (200) and the Save As dialog (500), driven by
// the events of their controls. The current directory is the chooser's own
// state; the process's working directory is never changed. The drive fields
// of the settings record are left as they are (there are no drives).
struct FileChooser {
    FileChooser(ChooserKind kind, const FormatTables& tables, Settings& settings, OpenSaveState& state,
                std::string startDirectory);

    // Initialisation: source, table, row, remembered directory, the pattern
    // in the name box and the accept routine that fills the lists.
    void init();

    // Control events.
    void setName(const std::string& text); // the name box changed (201)
    void ok();                             // button 1
    void cancel();                         // button 2
    void fileSelected(int index);          // 202 selection change
    void fileActivated(int index);         // 202 double click
    void directorySelected(int index);     // 204 selection change
    void directoryActivated(int index);    // 204 double click
    void formatSelected(int index);        // 205 selection change or double click
    void sourceChosen(uint8_t source);     // radio 206 (0) or 207 (1)

    bool okEnabled() const { return !name.empty(); }
    const std::vector<FormatRecord>& table() const;
    std::string extension() const; // of the current row, "" when none
    std::string pattern() const;   // "*." + extension ("*" when none)

    ChooserKind kind;
    const FormatTables& tables;
    Settings& settings;
    OpenSaveState& state;
    std::string startDirectory;

    uint8_t source = 0;
    uint16_t row = 0;
    std::string directory; // shown in 203
    std::string name;      // the name box
    std::vector<std::string> files, directories;
    std::string buffer; // the caller's buffer: the chosen path
    bool ended = false;
    int result = 0; // open: always 0; save: 1 = chosen, 0 = cancelled
    int beeps = 0;
    bool selectName = false; // the name box's text is to be selected

  private:
    void acceptRoutine();
    bool listPattern(const std::string& typed);
    void changeDirectory(const std::string& dir);
    void refillFiles();
    void rememberDirectory();
    void setWorkingRow(uint16_t r);
    void beep();
};

// Working rows restored from anywhere: a row outside its table is row 0.
uint16_t clampRow(uint16_t row, size_t count);

// ---- export option dialogs ---------------------------------------------------

enum class OptionDialog : uint8_t { None, MsPaint, Clipboard, Bmp, Storyboard, Tiff, Eps, Pcl };

// The dialog of an export extension ("msp", "clp", "bmp", "pic", "tif",
// "eps", "pcl", compared without regard to case); None for the others.
OptionDialog optionDialogOf(const char* extension);
const char* optionDialogTitle(OptionDialog d);

// The EPS field and PCL table.
constexpr int kEpsFieldChars = 9;    // 10-byte settings fields
constexpr int kEpsIncludeChars = 79; // 80-byte settings field
struct PclButton {
    uint16_t id;
    const char* group;
    const char* label;
    uint16_t resolution;
};
const PclButton* pclButtons(); // ten rows, ids 10 to 19
constexpr int kPclButtonCount = 10;

// One option dialog's state while it is open, by control id.
struct OptionModel {
    OptionDialog kind = OptionDialog::None;
    uint32_t working = 0;
    std::map<uint16_t, bool> checked;
    std::map<uint16_t, bool> disabled;
    std::map<uint16_t, std::string> text; // EPS fields 10 to 13 and 19
    bool unsupported = false;             // "Unsupported Operation!": the dialog cancels itself
    uint8_t epsFlags = 0;
    double aspect = 0;
    uint16_t pclResolution = 0;

    bool isChecked(uint16_t id) const;
    bool isEnabled(uint16_t id) const;
};

// The header the option dialogs read last (the EPS dialog falls back on it
// when the image's header cannot be read).
struct LastOptionHeader {
    bool valid = false;
    int32_t width = 0, height = 0;
    uint16_t bitsPerPixel = 0;
};
LastOptionHeader& lastOptionHeader();

// `header` is the image's 40-byte information header, or null when it
// cannot be read.
void initOptionModel(OptionModel& m, OptionDialog kind, const Settings& s, const uint8_t* header);
void optionCommand(OptionModel& m, uint16_t id); // a button or check box
void optionSetText(OptionModel& m, uint16_t id, const std::string& text);
void optionFocusLost(OptionModel& m, uint16_t id); // EPS fields 10 and 11
// OK: stores into the settings record and `options`.
void optionOk(const OptionModel& m, Settings& s, FilterOptions& options);

// Locale-independent number conversions of the EPS fields: "%2.2f", and a
// leading number (anything else reads as 0).
std::string formatInches(double value);
double parseNumber(const std::string& text);
// truncate(number * 100), clamped into [low, high].
int16_t hundredths(const std::string& text, int low, int high);

// ---- saving ------------------------------------------------------------------

// True for the export formats that hold at most 256 colours and refuse a
// 24-bit image (PCX, GIF, WPG, Show Partner, Storyboard); Save As offers
// them a copy reduced to 256 colours.
bool exportHoldsAtMost256Colours(const char* extension);

// Writes `target` through `exporter`, which is given a new empty temporary
// file beside the target (keeping its extension); the temporary file
// replaces the target only when the exporter returns 0, and is removed on
// every other path. A symbolic link as target is followed: the file it
// names is replaced. The target keeps its permissions.
Status exportReplacing(const std::string& target, const std::function<uint16_t(const char* path)>& exporter);

// Every import and export filter call of an open or a save goes through
// the installed runner, which may run it elsewhere and let the user cancel
// it (the frame runs it in a child process behind the progress box);
// `input` is the file the call reads, `title` the box's text. The runner
// answers the call's status, or 997 when it was cancelled (its output is
// then the caller's to delete). Without a runner the call runs here.
using FilterCallRunner = uint16_t (*)(const std::string& input, const char* title,
                                      const std::function<uint16_t()>& call);
void setFilterCallRunner(FilterCallRunner runner);
uint16_t runFilterCall(const std::string& input, const char* title, const std::function<uint16_t()>& call);

// The filter call of one save: the bitmap filter with `row` and `options`
// (source 0), or the fax filter with formatOption = `row` (source 1).
Status exportInterchange(const std::string& interchange, const std::string& target, uint8_t source,
                         uint16_t row, FilterOptions* options);

// True when the fax row is the PCX-based Intel fax format that the bitmap
// filter reads.
bool faxRowIsPcx(const FormatTables& tables, uint16_t row);

// ---- opening -----------------------------------------------------------------

// Which filter imports a file: the bitmap filter (source 0) or the fax
// filter with formatOption = faxRow (source 1).
struct ImportRoute {
    uint8_t source = 0;
    uint16_t faxRow = 0;
};

// The route the open dialog chose: its source and fax row (the Intel fax
// row is a PCX file, read by the bitmap filter).
ImportRoute dialogImportRoute(const FormatTables& tables, const Settings& settings, const OpenSaveState& state);
// The route of a file opened by name (command line, another instance,
// anything but the open dialog): an extension of the fax import table that
// the bitmap import table does not have goes to the fax filter; one both
// tables have (IMG) goes to the fax filter only when the file starts with
// the fax signature "FAX"; everything else goes to the bitmap filter,
// which confirms by content itself.
ImportRoute nameImportRoute(const FormatTables& tables, const std::string& path);
// Imports `path` into the interchange file `interchange` along `route`. A
// directory is refused with 10 before any filter sees it.
Status importThroughRoute(const std::string& path, const char* interchange, ImportRoute route);

} // namespace rasto

#endif
