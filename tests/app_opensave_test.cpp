// Opening and saving: the file chooser's logic on a real directory tree,
// the two dialogs driven by their control ids under Qt's offscreen
// platform, saving through every export row (read back by our import),
// the fax path, the overwrite question and saves that fail.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "faxfilt/faxfilt.h"
#include "pixfilt/pixfilt.h"
#include "rasto/core/app.h"
#include "rasto/core/document.h"
#include "rasto/core/opensave.h"
#include "rasto/qt/docwindow.h"
#include "rasto/qt/exportdialogs.h"
#include "rasto/qt/filedialogs.h"
#include "rasto/qt/frame.h"
#include "rasto/qt/imagewidget.h"
#include "rasto/qt/port.h"
#include "support/app_frame.h"
#include "support/app_testing.h"
#include "support/support.h"

using namespace rasto;

namespace {

using apptesting::settle;

using apptesting::makeTempDir;

// SetUp of the OpenSave fixture calls this before it builds a frame, because Qt needs a
// QApplication to exist before the first widget is made.
QApplication& application()
{
    return apptesting::testApplication("app_opensave_test");
}

// The ASSERT sits in a void function, so a failed write is recorded and ends only this helper, not
// the calling test. That also lets lambdas that return a value call it, where an ASSERT of their
// own would not compile.
void touch(const std::string& path, const std::string& bytes = "x")
{
    ASSERT_TRUE(support::writeFileBytes(path, std::vector<uint8_t>(bytes.begin(), bytes.end())));
}

// readdir gives names in no set order, so they are sorted by byte value before tests compare them.
// Names that begin with a dot are kept, which is how a left-over temporary would be noticed. A
// directory that cannot be opened gives the same empty list as an empty one.
std::vector<std::string> entriesOf(const std::string& dir)
{
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
                out.push_back(e->d_name);
            }
        }
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// EXPECT is used because ASSERT cannot stand in a function that returns a value. After a failed
// load the caller still gets the tables, filled as far as the loading went, with the failure on
// record.
FormatTables realTables()
{
    FormatTables t;
    EXPECT_EQ(loadBitmapFormatLists(t), Status::Ok);
    EXPECT_EQ(loadFaxFormatLists(t), Status::Ok);
    return t;
}

// Returns the first row whose extension matches, ignoring case, or -1 when there is none. Callers
// look rows up this way so that the tests do not depend on the order of the filter libraries'
// lists.
int rowOf(const std::vector<FormatRecord>& table, const char* ext)
{
    for (size_t i = 0; i < table.size(); ++i) {
        if (strcasecmp(table[i].extension, ext) == 0)
            return int(i);
    }
    return -1;
}

// ---- the chooser's logic ---------------------------------------------------

class Chooser : public ::testing::Test {
  protected:
    // The tree mixes the cases the tests need: extensions in both cases, a name with a blank, a
    // hidden file, a directory with a dot in its name and a plain one. Later file counts and
    // sorted lists depend on exactly these seven files in the root, so adding one changes
    // expectations elsewhere.
    void SetUp() override
    {
        tables_ = realTables();
        root_ = dir_.path();
        for (const char* f :
             {"PHOTO.PCX", "my photo.PCX", "lower.pcx", "a.gif", "b.GIF", "c.tif", ".hidden.gif"}) {
            touch(root_ + "/" + f);
        }
        mkdir((root_ + "/my.dir").c_str(), 0755);
        mkdir((root_ + "/sub").c_str(), 0755);
        touch(root_ + "/my.dir/PIC.PCX");
    }
    // Each chooser works on the fixture's own tables, settings and state, so what one chooser
    // selects or remembers is the starting point of the next one made in the same test. init() has
    // to run before the lists and the name are looked at.
    FileChooser make(ChooserKind kind)
    {
        FileChooser c(kind, tables_, settings_, state_, root_);
        c.init();
        return c;
    }
    support::TempDir dir_;
    std::string root_;
    FormatTables tables_;
    // Holds what is remembered as settings: directories, sources and bitmap format rows. The fax
    // rows are in state_ instead, so tests check the two separately.
    Settings settings_;
    OpenSaveState state_;
};

TEST_F(Chooser, OpenStartsWithThePatternAndLists)
{
    FileChooser c = make(ChooserKind::Open);
    EXPECT_FALSE(c.ended);
    EXPECT_EQ(c.directory, root_);
    EXPECT_EQ(c.name, ".PCX"); // the pattern without its first character
    // The order ignores case: sorted by byte value, PHOTO.PCX would come before lower.pcx. Both
    // .pcx and .PCX match the pattern.
    EXPECT_EQ(c.files, (std::vector<std::string>{"lower.pcx", "my photo.PCX", "PHOTO.PCX"}));
    EXPECT_EQ(c.directories, (std::vector<std::string>{"[..]", "[my.dir]", "[sub]"}));
    EXPECT_TRUE(c.okEnabled());
    c.setName("");
    EXPECT_FALSE(c.okEnabled());
}

TEST_F(Chooser, AcceptRoutineTable)
{
    // Each row is one typed name and its outcome. A name that exists is taken as it stands, so
    // c.tif is accepted although the format is PCX. PHOTO.TIF does not exist and ends as
    // PHOTO.PCX, with the format's extension in place of its own. A wildcard only refreshes the
    // list and does not beep; a name that is not found beeps and keeps the dialog open.
    struct Case {
        const char* typed;
        const char* accepted; // nullptr: stays open
        int beeps;
        const char* nameAfter; // when it stays open
    } const cases[] = {
        {"PHOTO", "PHOTO.PCX", 0, nullptr},
        {"PHOTO.TIF", "PHOTO.PCX", 0, nullptr},
        {"photo.pcx", nullptr, 1, "photo.pcx"}, // names are case-sensitive; the extension is not
        {"lower", "lower.pcx", 0, nullptr},
        {"my photo", "my photo.PCX", 0, nullptr},
        {"my.dir/PIC", "my.dir/PIC.PCX", 0, nullptr},
        {"c.tif", "c.tif", 0, nullptr},
        {"*.GIF", nullptr, 0, ".GIF"},
        {"NOPE", nullptr, 1, "NOPE"},
        {".PCX", nullptr, 1, ".PCX"},
    };
    for (const Case& k : cases) {
        // A new chooser for each row, since an accepted one has ended. Settings are still shared
        // between rows: after my.dir/PIC is accepted, c.tif is found in the root again, so
        // accepting a path with a directory part does not move the remembered directory.
        FileChooser c = make(ChooserKind::Open);
        c.setName(k.typed);
        c.ok();
        EXPECT_EQ(c.ended, k.accepted != nullptr) << k.typed;
        EXPECT_EQ(c.beeps, k.beeps) << k.typed;
        if (k.accepted != nullptr) {
            EXPECT_EQ(c.buffer, root_ + "/" + k.accepted) << k.typed;
            EXPECT_EQ(c.result, 0);
        } else {
            EXPECT_EQ(c.name, k.nameAfter) << k.typed;
            // The name is marked for selection exactly when there was a beep, so that the user can
            // type over a refused name; after a wildcard it is not.
            EXPECT_EQ(c.selectName, k.beeps != 0) << k.typed;
        }
    }
    FileChooser g = make(ChooserKind::Open);
    g.setName("*.GIF");
    g.ok();
    EXPECT_EQ(g.files, (std::vector<std::string>{"a.gif", "b.GIF"}));
    // The second pattern is given to the same chooser and replaces the first. Its leading dot is
    // what asks for hidden files; under *.GIF the file .hidden.gif was left out although its
    // extension matches.
    g.setName(".*.gif");
    g.ok();
    EXPECT_EQ(g.files, (std::vector<std::string>{".hidden.gif"})); // hidden only on request
}

TEST_F(Chooser, DirectoriesChangeTheChoosersDirectoryOnly)
{
    // The process's working directory is read here and again after the moves. The chooser has to
    // keep its place in its own string and resolve names against that, because a chdir() would
    // change the meaning of relative paths in the whole process.
    char before[4096];
    ASSERT_NE(getcwd(before, sizeof before), nullptr);
    FileChooser c = make(ChooserKind::Open);
    // When opening, a bare name that belongs to a directory enters it, even without a final slash.
    // The save chooser differs: there a bare name is a file name.
    c.setName("my.dir");
    c.ok();
    EXPECT_FALSE(c.ended);
    EXPECT_EQ(c.directory, root_ + "/my.dir");
    EXPECT_EQ(c.files, (std::vector<std::string>{"PIC.PCX"}));
    EXPECT_EQ(c.name, ".PCX");
    EXPECT_STREQ(settings_.openDirectory, (root_ + "/my.dir").c_str());
    // The directories list: selecting shows its pattern, a double click enters.
    ASSERT_EQ(c.directories.at(0), "[..]");
    c.directorySelected(0);
    // Selecting a directory only shows its path with the current pattern behind it, so OK would
    // enter it and list the same kind of files. The chooser's own directory changes on the double
    // click below.
    EXPECT_EQ(c.name, "../*.PCX");
    c.directoryActivated(0);
    EXPECT_EQ(c.directory, root_);
    EXPECT_EQ(c.name, ".PCX");
    char after[4096];
    ASSERT_NE(getcwd(after, sizeof after), nullptr);
    EXPECT_STREQ(before, after);
    // Files list: selection fills the name box, a double click accepts.
    c.fileActivated(2);
    // Index 2 is PHOTO.PCX, because the list is back in the root and sorted as lower.pcx, my
    // photo.PCX, PHOTO.PCX.
    EXPECT_TRUE(c.ended);
    EXPECT_EQ(c.buffer, root_ + "/PHOTO.PCX");
}

TEST_F(Chooser, FormatsAndSourcesChangeTheWorkingSelections)
{
    FileChooser c = make(ChooserKind::Open);
    // Bitmap rows are stored in the settings and fax rows in the open/save state. The test follows
    // one selection of each kind to show that neither overwrites the other and that both apply at
    // once, without waiting for OK.
    int gif = rowOf(tables_.bitmapImport, "GIF");
    c.formatSelected(gif);
    EXPECT_EQ(settings_.bitmapOpenFormat, gif);
    EXPECT_EQ(c.name, ".GIF");
    EXPECT_EQ(c.files, (std::vector<std::string>{"a.gif", "b.GIF"}));
    c.sourceChosen(1);
    EXPECT_EQ(settings_.openSource, 1);
    // Comparing addresses shows that the chooser now refers to the fax import table itself and not
    // to an equal copy.
    EXPECT_EQ(&c.table(), &tables_.faxImport);
    EXPECT_EQ(c.row, 0);
    c.formatSelected(3);
    EXPECT_EQ(state_.faxOpenRow, 3);
    EXPECT_EQ(c.name, ".PCX");
    c.cancel(); // the selection stays even though the dialog is cancelled
    EXPECT_TRUE(c.buffer.empty());
    EXPECT_EQ(state_.faxOpenRow, 3);
    EXPECT_EQ(settings_.bitmapOpenFormat, gif);

    // Rows outside the tables fall back to row 0.
    settings_.openSource = 0;
    settings_.bitmapOpenFormat = 999;
    state_.faxSaveRow = 77;
    // With source 0 the stored row 999 lies past the end of the bitmap table, so the chooser
    // starts on row 0 instead of indexing with it.
    EXPECT_EQ(make(ChooserKind::Open).row, 0);
    settings_.saveSource = 1;
    EXPECT_EQ(make(ChooserKind::Save).row, 0);
    // The correction is also written back: the stored 77 has become 0, so later users of the state
    // do not meet the bad row again.
    EXPECT_EQ(state_.faxSaveRow, 0);
}

TEST_F(Chooser, SaveReplacesTheExtensionAndListsDirectories)
{
    FileChooser c = make(ChooserKind::Save);
    int tif = rowOf(tables_.bitmapExport, "TIF"), pcx = rowOf(tables_.bitmapExport, "PCX");
    // The name is typed first and the format chosen second, since it is the format change that
    // rewrites the extension: IMAGE.TIF becomes IMAGE.PCX. When saving, the name in the box is the
    // user's own and is kept, not replaced by a pattern as it is when opening.
    c.setName("IMAGE.TIF");
    c.formatSelected(pcx);
    EXPECT_EQ(c.name, "IMAGE.PCX");
    EXPECT_EQ(settings_.bitmapSaveFormat, pcx);
    c.setName("my.dir/IMAGE");
    c.formatSelected(tif);
    EXPECT_EQ(c.name, "my.dir/IMAGE.TIF"); // the dotted directory is left alone
    // A directory ending in '/' is entered, never taken as the target.
    c.setName("sub/  ");
    // The two blanks after the slash are ignored, so the text still counts as ending in '/' and
    // the directory is entered. The name box is empty afterwards, because nothing followed the
    // slash.
    c.ok();
    EXPECT_FALSE(c.ended);
    EXPECT_EQ(c.directory, root_ + "/sub");
    EXPECT_EQ(c.name, "");
    c.setName("*.GIF");
    c.ok();
    EXPECT_FALSE(c.ended);
    c.setName("nosuchdir/");
    c.ok();
    // The count is 1 for the whole test so far, which also proves that entering sub/ and typing
    // *.GIF did not beep. Only the directory that does not exist did.
    EXPECT_EQ(c.beeps, 1);
    EXPECT_FALSE(c.ended);
    c.setName("NEW IMAGE  ");
    c.ok();
    EXPECT_TRUE(c.ended);
    // When saving, result is 1, both for this new file and for the existing c.tif further down; an
    // accepted open gives 0.
    EXPECT_EQ(c.result, 1);
    EXPECT_EQ(c.buffer, root_ + "/sub/NEW IMAGE"); // trailing blanks cut
    EXPECT_STREQ(settings_.saveDirectory, (root_ + "/sub").c_str());
    // The buffer holds the name as typed, without an extension, and the caller adds the default
    // one. It is TIF, from the last formatSelected() call: the *.GIF typed in between filtered the
    // list but did not change the format.
    EXPECT_EQ(withDefaultExtension(c.buffer, c.extension()), root_ + "/sub/NEW IMAGE.TIF");

    // A double click in the files list is OK with that file; one in the
    // directories list enters the directory and keeps the name's last part.
    FileChooser d = make(ChooserKind::Save);
    EXPECT_EQ(d.directory, root_ + "/sub"); // remembered
    d.setName("x/keep.TIF");
    d.directoryActivated(0); // [..]
    EXPECT_EQ(d.directory, root_);
    EXPECT_EQ(d.name, "keep.TIF");
    // Only c.tif is listed because the TIF format chosen in the first chooser was stored in
    // settings_ and is in force here too.
    ASSERT_EQ(d.files, (std::vector<std::string>{"c.tif"}));
    d.fileActivated(0);
    EXPECT_TRUE(d.ended);
    EXPECT_EQ(d.result, 1);
    EXPECT_EQ(d.buffer, root_ + "/c.tif");
}

// Checks the two ways a remembered directory can be unusable: it has been removed since, or its
// path does not fit the field. In both cases the stored field ends up empty and the chooser goes
// on working.
TEST_F(Chooser, RememberedDirectories)
{
    std::string gone = root_ + "/gone";
    mkdir(gone.c_str(), 0755);
    storeDirectory(settings_.openDirectory, gone);
    rmdir(gone.c_str());
    FileChooser c = make(ChooserKind::Open);
    EXPECT_EQ(c.directory, root_); // back to the start directory
    EXPECT_STREQ(settings_.openDirectory, "");
    // A directory too long for the 96-byte field is not remembered (never cut).
    std::string deep = root_;
    // Each round adds 11 characters and makes that level, as mkdir creates only one level at a
    // time. From a root path of 20 characters, for example, ten rounds give 130, well past the
    // field.
    while (deep.size() < 120) {
        deep += "/dddddddddd";
        mkdir(deep.c_str(), 0755);
    }
    c.setName(deep);
    c.ok();
    // The chooser itself uses the long path in full; only the remembering is skipped. A shortened
    // path could name a different directory, so the field stays empty.
    EXPECT_EQ(c.directory, deep);
    EXPECT_STREQ(settings_.openDirectory, "");
}

TEST_F(Chooser, ADirectoryWithTheTargetsNameIsNeverTheTarget)
{
    mkdir((root_ + "/IMG.PCX").c_str(), 0755);
    FileChooser c = make(ChooserKind::Save);
    c.formatSelected(rowOf(tables_.bitmapExport, "PCX"));
    // IMG gets the format's extension before the check, giving IMG.PCX, which is a directory here.
    // The chooser beeps and stays open, since a directory cannot be replaced by a file.
    c.setName("IMG");
    c.ok();
    EXPECT_FALSE(c.ended);
    EXPECT_EQ(c.beeps, 1);
    EXPECT_TRUE(c.selectName);
    // A bare name is a file name even where a directory has it: it takes
    // the format's extension.
    mkdir((root_ + "/photos").c_str(), 0755);
    c.setName("photos");
    c.ok();
    ASSERT_TRUE(c.ended);
    EXPECT_EQ(withDefaultExtension(c.buffer, c.extension()), root_ + "/photos.PCX");
}

// With no rows at all there is no extension to filter by or to add, and row 0 does not exist. The
// chooser must still list, open and save without indexing into the empty tables.
TEST_F(Chooser, EmptyTablesLeaveTheChooserWorking)
{
    FormatTables none; // a filter library that could not be loaded
    FileChooser c(ChooserKind::Open, none, settings_, state_, root_);
    c.init();
    EXPECT_EQ(c.pattern(), "*");
    // The fixture makes seven files in the root and one of them is hidden, which leaves six. The
    // directories my.dir and sub are not counted as files.
    EXPECT_EQ(c.files.size(), 6u); // every file that is not hidden
    c.formatSelected(0);
    c.sourceChosen(1);
    EXPECT_EQ(c.row, 0);
    // The full name is typed because there is no format whose extension could complete PHOTO.
    c.setName("PHOTO.PCX");
    c.ok();
    EXPECT_TRUE(c.ended);
    FileChooser save(ChooserKind::Save, none, settings_, state_, root_);
    save.init();
    save.setName("NEW");
    save.ok();
    EXPECT_EQ(save.result, 1);
    // An empty default extension adds nothing, not even a dot.
    EXPECT_EQ(withDefaultExtension(save.buffer, save.extension()), root_ + "/NEW");
}

// The first half pins the size of the four tables and a few of their rows, which other tests
// address by number, such as fax row 3. The second half feeds the list parser malformed and
// oversized blocks.
TEST(FormatTables, TheLibrariesListsAndHostileBlocks)
{
    FormatTables t = realTables();
    ASSERT_EQ(t.bitmapImport.size(), 15u);
    ASSERT_EQ(t.bitmapExport.size(), 16u);
    ASSERT_EQ(t.faxImport.size(), 8u);
    ASSERT_EQ(t.faxExport.size(), 8u);
    EXPECT_STREQ(t.bitmapImport[0].extension, "PCX");
    EXPECT_STREQ(t.bitmapImport[0].description, "PaintBrush");
    EXPECT_STREQ(t.bitmapExport[12].extension, "PCL");
    EXPECT_STREQ(t.bitmapExport[14].imageClass, "M");
    EXPECT_STREQ(t.faxImport[3].extension, "PCX");

    std::vector<FormatRecord> out;
    auto parse = [&out](const std::string& bytes) {
        return parseFormatList(reinterpret_cast<const uint8_t*>(bytes.data()), uint32_t(bytes.size()), out);
    };
    // The strings are built with an explicit length because a plain literal would end at its first
    // zero byte. An entry is three zero-terminated strings (extension, description, class), and an
    // empty string where an extension is due ends the list.
    EXPECT_EQ(parse(std::string("\0", 1)), Status::UnknownFailure); // no entry: 999
    EXPECT_EQ(parse(""), Status::UnknownFailure);
    // Nine bytes: PCX, its zero and the five letters of Paint. The block ends before the
    // description's terminator, so the parser must stop at the given size and must not keep the
    // half-read entry.
    EXPECT_EQ(parse(std::string("PCX\0Paint", 9)), Status::UnknownFailure); // cut short
    EXPECT_TRUE(out.empty());
    // One entry with all three strings too long: TOOLONG, a hundred letters d and BIG, then the
    // empty string that ends the list. Kept are 3, 39 and 2 characters. The overlong rest of each
    // string has to be skipped, or the next field would start in the middle of it.
    std::string longOne = std::string("TOOLONG\0", 8) + std::string(100, 'd') + std::string("\0", 1) +
                          std::string("BIG\0\0", 5);
    ASSERT_EQ(parse(longOne), Status::Ok);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_STREQ(out[0].extension, "TOO"); // each string cut to its field
    EXPECT_EQ(std::strlen(out[0].description), 39u);
    EXPECT_STREQ(out[0].imageClass, "BI");
}

// Only a dot in the last path component starts an extension, and of several dots the last one
// counts: my photo.2024.tif becomes my photo.2024.GIF. withDefaultExtension leaves an existing
// extension alone and treats a trailing dot as none, so PHOTO. does not become PHOTO..PCX.
TEST(Names, ExtensionRulesWorkOnTheLastComponent)
{
    EXPECT_EQ(replaceExtension("IMAGE.TIF", "PCX"), "IMAGE.PCX");
    EXPECT_EQ(replaceExtension("IMAGE", "PCX"), "IMAGE.PCX");
    EXPECT_EQ(replaceExtension("a.b/IMAGE", "PCX"), "a.b/IMAGE.PCX");
    EXPECT_EQ(replaceExtension("my photo.2024.tif", "GIF"), "my photo.2024.GIF");
    EXPECT_EQ(withDefaultExtension("PHOTO", "PCX"), "PHOTO.PCX");
    EXPECT_EQ(withDefaultExtension("PHOTO.", "PCX"), "PHOTO.PCX");
    EXPECT_EQ(withDefaultExtension("x.d/PHOTO", "PCX"), "x.d/PHOTO.PCX");
    EXPECT_EQ(withDefaultExtension("PHOTO.tif", "PCX"), "PHOTO.tif");
    EXPECT_TRUE(globMatch("*.gif", "A.GIF"));
    EXPECT_TRUE(globMatch("?.G*", "a.gif"));
    EXPECT_FALSE(globMatch("*.gif", "a.gifx"));
    EXPECT_TRUE(globMatch("*", ""));
    {
        // The TIF list shows ".tiff" files too, whatever their case.
        support::TempDir dir;
        // d.tiffx shows that the extra rule covers exactly .tif and .tiff and not everything that
        // begins with .tif.
        for (const char* n : {"a.tif", "b.TIFF", "c.tiff", "d.tiffx", "e.gif"}) {
            ASSERT_TRUE(support::writeFileBytes(dir.file(n), {0}));
        }
        EXPECT_EQ(listFiles(dir.path(), "*.TIF"), (std::vector<std::string>{"a.tif", "b.TIFF", "c.tiff"}));
        EXPECT_EQ(listFiles(dir.path(), "*.GIF"), (std::vector<std::string>{"e.gif"}));
    }
    // The result is a normalised absolute path: .. takes away b, and the final slash is dropped.
    // An absolute second argument replaces the first, as the next line shows.
    EXPECT_EQ(resolvePath("/a/b", "../c/"), "/a/c");
    EXPECT_EQ(resolvePath("/a/b", "/x/./y"), "/x/y");
    EXPECT_EQ(resolvePath("/a", "my photo.pcx"), "/a/my photo.pcx");
    // HOME may be unset, and then there is nothing to compare. The expected side goes through
    // resolvePath as well, so a HOME with a trailing slash or a dot component gives the same text
    // on both sides.
    if (const char* home = std::getenv("HOME")) {
        EXPECT_EQ(resolvePath("/a", "~/p.pcx"), resolvePath("/", std::string(home) + "/p.pcx"));
    }
    // With 15 rows the valid ones are 0 to 14. A row outside the table goes to 0 and not to the
    // nearest valid one, so 15 does not become 14.
    EXPECT_EQ(clampRow(15, 15), 0);
    EXPECT_EQ(clampRow(14, 15), 14);
}

// ---- replacing a file --------------------------------------------------------

TEST(ExportReplacing, FailureKeepsTheOldFileAndLeavesNoTemporary)
{
    support::TempDir dir;
    std::string target = dir.file("keep.pcx");
    touch(target, "original bytes");
    chmod(target.c_str(), 0640);
    // The writer gets a path of its own to fill, not the target. It leaves half a file and returns
    // 13, which comes back as OutputWriteError; the old bytes must be untouched and the half file
    // gone.
    Status s = exportReplacing(target, [](const char* path) -> uint16_t {
        touch(path, "half");
        return 13;
    });
    EXPECT_EQ(s, Status::OutputWriteError);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(support::readFileBytes(target, bytes));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "original bytes");
    EXPECT_EQ(entriesOf(dir.path()), (std::vector<std::string>{"keep.pcx"}));

    std::string seen;
    // Records the path the writer is given. It has to be in the target's directory, where a
    // finished file can be renamed into place without crossing file systems, and it has to keep
    // the target's extension.
    s = exportReplacing(target, [&seen](const char* path) -> uint16_t {
        seen = path;
        touch(path, "new");
        return 0;
    });
    EXPECT_EQ(s, Status::Ok);
    EXPECT_EQ(seen.substr(0, dir.path().size() + 1), dir.path() + "/"); // beside the target
    EXPECT_EQ(seen.substr(seen.size() - 4), ".pcx");
    ASSERT_TRUE(support::readFileBytes(target, bytes));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "new");
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u); // the user's permissions stay
    EXPECT_EQ(entriesOf(dir.path()), (std::vector<std::string>{"keep.pcx"}));

    // A symbolic link keeps pointing at the replaced file.
    std::string link = dir.file("link.pcx");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    // Saving through a link must replace the file it points to. lstat looks at the link itself, so
    // S_ISLNK shows that it was not turned into a regular file, and reading the target shows that
    // the new bytes arrived there.
    ASSERT_EQ(exportReplacing(link,
                              [](const char* p) -> uint16_t {
                                  touch(p, "via link");
                                  return 0;
                              }),
              Status::Ok);
    struct stat ls {};
    ASSERT_EQ(lstat(link.c_str(), &ls), 0);
    EXPECT_TRUE(S_ISLNK(ls.st_mode));
    ASSERT_TRUE(support::readFileBytes(target, bytes));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "via link");
    // No directory to write into: a status, nothing made.
    EXPECT_NE(exportReplacing(dir.file("none/x.pcx"), [](const char*) -> uint16_t { return 0; }), Status::Ok);
}

// ---- the application ---------------------------------------------------------

struct Recorded {
    QString text;
    Buttons buttons;
};

// Runs a real frame window against a private directory and resource file. Message boxes, beeps and
// modal dialogs are answered by hooks, so no test waits for a user. A test queues answers_ and
// sets a dialog hook, then runs a command and looks at messages_, the files and the open
// documents.
class OpenSave : public ::testing::Test {
  protected:
    void SetUp() override
    {
        application();
        base_ = makeTempDir("os");
        resource_ = base_ + "/kestrin.res";
        // Every message is recorded before it is answered. Answers come from the queue; once it is
        // empty, a box with only OK gets OK and any question gets No, so an unplanned overwrite
        // question never destroys a file.
        uiPort().messageBox = [this](QWidget*, const QString&, const QString& text, Buttons b, Icon) {
            messages_.push_back({text, b});
            if (answers_.empty())
                return b == Buttons::Ok ? Answer::Ok : Answer::No;
            Answer a = answers_.front();
            answers_.pop_front();
            return a;
        };
        uiPort().beep = [this] { ++beeps_; };
        // This state belongs to the process and outlives a test, so it is cleared to keep one
        // test's fax rows and names from reaching the next.
        openSaveState() = OpenSaveState();
        startFrame();
    }
    // The hook goes first because it may hold this fixture or a test's locals. The frame is shut
    // down before the directory is removed, since the resource file and the pictures of open
    // documents lie in it.
    void TearDown() override
    {
        modalDialogHook() = nullptr;
        stopFrame();
        support::run("rm -rf " + support::shellQuote(base_));
    }
    // If the object manager fails to start, the ASSERT returns with frame_ still null, and
    // stopFrame() copes with that. The real start directory is kept in realStart_ and put back
    // before shutdown(), so the test directory stands in for it only while the frame runs.
    void startFrame()
    {
        app() = AppState();
        ASSERT_FALSE(startObjectManager(app(), resource_).failed);
        realStart_ = app().startDirectory;
        app().startDirectory = base_; // where the dialogs start
        frame_ = apptesting::showTestFrame();
    }
    void stopFrame()
    {
        if (frame_ != nullptr) {
            app().startDirectory = realStart_;
            frame_->shutdown();
            delete frame_;
            frame_ = nullptr;
        }
        settle();
    }
    // A new run of the program: what only lived in the process is gone.
    void restart()
    {
        // resource_ stays the same and app() is made new in startFrame(), so a setting survives
        // only if the shutdown stored it and the next start read it back. The frame must therefore
        // be stopped before the process state is cleared.
        stopFrame();
        openSaveState() = OpenSaveState();
        exportOptions() = FilterOptions{};
        startFrame();
    }
    // Each modal dialog in turn is handed to the next step; option dialogs
    // without a step are confirmed with OK.
    void onDialogs(std::vector<std::function<void(QDialog&)>> steps)
    {
        // Replaces any steps left from an earlier call, so one onDialogs() call describes all the
        // dialogs of the next command.
        steps_ = std::deque<std::function<void(QDialog&)>>(steps.begin(), steps.end());
        modalDialogHook() = [this](QDialog& d) {
            if (!steps_.empty()) {
                auto f = steps_.front();
                // The step is removed before it runs, so a dialog that opens while it is still
                // running goes to the step after it.
                steps_.pop_front();
                f(d);
                // A step has to close its dialog. One left open would block in its event loop, so
                // it is reported as a failure and rejected, and the test can go on.
                if (d.isVisible()) {
                    ADD_FAILURE() << "the dialog was left open";
                    d.reject();
                }
            } else if (auto* o = qobject_cast<OptionDialogView*>(&d)) {
                click(o->control(1));
            } else {
                d.reject();
            }
        };
    }
    // The widget must be a button, as the cast is not checked. QAbstractButton::click() does
    // nothing on a disabled button, so a step that clicks a disabled OK ends in the "left open"
    // failure.
    static void click(QWidget* w)
    {
        ASSERT_NE(w, nullptr);
        static_cast<QAbstractButton*>(w)->click();
    }
    // The control ids used in these tests are 201 for the name box, 202 for the files list, 203
    // for the directory label, 205 for the formats list, 206 and 207 for the bitmap and fax
    // buttons, 1 for OK and 2 for Cancel.
    static void typeName(FileDialog& d, const std::string& text)
    {
        auto* box = qobject_cast<QLineEdit*>(d.control(201));
        ASSERT_NE(box, nullptr);
        box->setText(QString::fromStdString(text));
    }
    // A new directory `dir` holding the picture `name`, which the open
    // dialog will start in with the BMP format chosen.
    void pictureForTheOpenDialog(const std::string& dir, const std::string& name, int32_t width, int32_t height)
    {
        std::vector<uint8_t> palette;
        support::Image image = support::patternIndexed(width, height, 8, palette);
        mkdir(dir.c_str(), 0755);
        ASSERT_TRUE(support::writeInterchange(dir + "/" + name, image, 8, palette));
        // The row must come from the import table, because the export table has its own order. The
        // settings are changed before the command runs, since the dialog takes its directory and
        // format from them when it starts.
        app().settings.bitmapOpenFormat = uint16_t(rowOf(frame_->formats().bitmapImport, "BMP"));
        storeDirectory(app().settings.openDirectory, dir);
    }
    // A file picture.bmp (an interchange file) opened as a document.
    DocWindow* openPicture(const support::Image& image, unsigned bits, const std::vector<uint8_t>& palette,
                           const std::string& name = "picture.bmp")
    {
        // A second call with the same name writes over the first file. A null document is only
        // reported here, as ASSERT cannot be used in a function that returns a value; callers that
        // use the pointer check it themselves.
        std::string path = base_ + "/" + name;
        EXPECT_TRUE(support::writeInterchange(path, image, bits, palette));
        DocWindow* doc = frame_->openDocumentWindow(QString::fromStdString(path));
        EXPECT_NE(doc, nullptr);
        settle();
        return doc;
    }

    std::string base_, resource_, realStart_;
    FrameWindow* frame_ = nullptr;
    std::vector<Recorded> messages_;
    // Used up in the order the questions appear. An answer that is not consumed goes to the next
    // question, even one from a later command in the same test.
    std::deque<Answer> answers_;
    std::deque<std::function<void(QDialog&)>> steps_;
    int beeps_ = 0;
};

TEST_F(OpenSave, OpenDialogByControlIds)
{
    std::string dir = base_ + "/Mixed Case";
    pictureForTheOpenDialog(dir, "Photo.bmp", 24, 16);
    bool okWasDisabled = false;
    int formatCount = 0, faxCount = 0;
    onDialogs({[&](QDialog& q) {
        auto& d = static_cast<FileDialog&>(q);
        EXPECT_EQ(d.windowTitle(), "File Open");
        EXPECT_EQ(qobject_cast<QLabel*>(d.control(203))->text().toStdString(), dir);
        formatCount = qobject_cast<QListWidget*>(d.control(205))->count();
        EXPECT_TRUE(qobject_cast<QRadioButton*>(d.control(206))->isChecked());
        // Switching to FAX refills the formats list from the other table. The test goes back to
        // the bitmap source before typing, as the name is to be completed with the BMP extension
        // chosen beforehand.
        click(d.control(207)); // FAX: the fax formats
        faxCount = qobject_cast<QListWidget*>(d.control(205))->count();
        EXPECT_TRUE(qobject_cast<QRadioButton*>(d.control(207))->isChecked());
        click(d.control(206));
        typeName(d, "");
        okWasDisabled = !d.control(1)->isEnabled();
        typeName(d, "Photo");
        EXPECT_TRUE(d.control(1)->isEnabled());
        click(d.control(1));
    }});
    openCommand(*frame_);
    settle();
    EXPECT_TRUE(okWasDisabled);
    EXPECT_EQ(formatCount, int(frame_->formats().bitmapImport.size()));
    EXPECT_EQ(faxCount, int(frame_->formats().faxImport.size()));
    ASSERT_EQ(frame_->documents().size(), 1u);
    // A title taken from a file is the full path in capitals, while openName, checked next, keeps
    // the case found on disk.
    EXPECT_EQ(frame_->documents()[0]->windowTitle(), QString::fromStdString(dir + "/Photo.bmp").toUpper());
    EXPECT_EQ(openSaveState().openName, dir + "/Photo.bmp");
    EXPECT_TRUE(messages_.empty());

    // A double click in the files list opens too.
    onDialogs({[&](QDialog& q) {
        auto& d = static_cast<FileDialog&>(q);
        auto* files = qobject_cast<QListWidget*>(d.control(202));
        ASSERT_EQ(files->count(), 1);
        files->setCurrentRow(0);
        EXPECT_EQ(qobject_cast<QLineEdit*>(d.control(201))->text(), "Photo.bmp");
        // itemActivated is emitted directly because whether a single or a double click activates
        // an item depends on the platform and style. The row is selected first, as a real click
        // would do, so that the name box is filled.
        emit files->itemActivated(files->item(0));
    }});
    openCommand(*frame_);
    // The file is already open from the first half, so this also shows that opening it again makes
    // a second document.
    EXPECT_EQ(frame_->documents().size(), 2u);
}

TEST_F(OpenSave, CancellingTheOpenDialogAtStartUpLeavesNoDocument)
{
    QString shown;
    onDialogs({[&](QDialog& q) {
        shown = q.windowTitle();
        click(static_cast<FileDialog&>(q).control(2));
    }});
    // An empty argument makes the frame show the open dialog itself. Cancelling it has to leave an
    // empty frame, without a message and without a remembered name.
    frame_->openStartFile(QByteArray()); // no file on the command line
    settle();
    EXPECT_EQ(shown, "File Open");
    EXPECT_TRUE(frame_->documents().empty());
    EXPECT_TRUE(openSaveState().openName.empty());
    EXPECT_TRUE(messages_.empty());
}

// Saves the active document through the Save As dialog as `name` in format
// row `row`; returns the target.
std::string saveAsThroughDialog(OpenSave* t, FrameWindow* frame, int row, const std::string& name)
{
    std::string chosen;
    (void)t;
    // This hook takes the place of any steps set by onDialogs() and is cleared again after the
    // command. A dialog that is not an option dialog is taken to be the file dialog. Option
    // dialogs, which some formats show before writing, are confirmed with their defaults.
    modalDialogHook() = [&, row, name](QDialog& q) {
        if (auto* o = qobject_cast<OptionDialogView*>(&q)) {
            static_cast<QAbstractButton*>(o->control(1))->click();
            return;
        }
        auto& d = static_cast<FileDialog&>(q);
        // The order matters: the source decides which table fills the formats list, so it comes
        // before the row. The name is typed last, so that choosing the row cannot rewrite it.
        qobject_cast<QRadioButton*>(d.control(206))->click();
        qobject_cast<QListWidget*>(d.control(205))->setCurrentRow(row);
        qobject_cast<QLineEdit*>(d.control(201))->setText(QString::fromStdString(name));
        static_cast<QAbstractButton*>(d.control(1))->click();
    };
    saveAsCommand(*frame);
    modalDialogHook() = nullptr;
    return openSaveState().saveAsTarget;
}

// Each row gets a picture it can hold: one bit for class M, 4 bits for PIC and IMG, 8 bits for the
// rest. It is saved through the dialog and imported again. What is compared depends on what the
// format keeps: RGB values, raw pixel values, or only the corner that holds the picture.
TEST_F(OpenSave, EveryExportRowWritesWhatOurImportReadsBack)
{
    std::vector<uint8_t> palette8, palette1, palette4;
    support::Image colour = support::patternIndexed(40, 30, 8, palette8);
    support::Image colour4 = support::patternIndexed(40, 30, 4, palette4);
    support::Image mono = support::patternIndexed(40, 30, 1, palette1);
    const std::vector<FormatRecord>& rows = frame_->formats().bitmapExport;
    ASSERT_FALSE(rows.empty());
    for (size_t row = 0; row < rows.size(); ++row) {
        std::string ext = rows[row].extension;
        if (ext == "PNT" || ext == "EPS" || ext == "PCL") {
            continue; // write-only or unclaimed formats: below
        }
        bool monochrome = std::strcmp(rows[row].imageClass, "M") == 0;
        // Storyboard's initial mode 7 is a 16-colour mode; GEM holds up to 16 colours.
        bool sixteen = ext == "PIC" || ext == "IMG";
        DocWindow* doc = monochrome ? openPicture(mono, 1, palette1)
                         : sixteen  ? openPicture(colour4, 4, palette4)
                                    : openPicture(colour, 8, palette8);
        ASSERT_NE(doc, nullptr);
        std::string target = saveAsThroughDialog(this, frame_, int(row), "saved" + std::to_string(row));
        // The name was typed without an extension, so the target shows the one from the chosen row
        // being added. The row number in the name keeps formats that share an extension from
        // meeting an overwrite question.
        EXPECT_EQ(target, base_ + "/saved" + std::to_string(row) + "." + ext) << ext;
        EXPECT_TRUE(messages_.empty())
            << ext << ": " << (messages_.empty() ? "" : messages_[0].text.toStdString());
        messages_.clear();
        support::Image back;
        ASSERT_EQ(support::importToImage(target, back), 0) << ext;
        const support::Image& want = monochrome ? mono : sixteen ? colour4 : colour;
        if (ext == "IMG") {
            // GEM files hold no colour table: the pixel values come back.
            EXPECT_EQ(back.index, want.index) << ext;
        } else if (ext == "MAC" || ext == "PIC" || ext == "MSP" || ext == "RLE") {
            // Padded widths or fixed page and screen sizes: the image sits in their top-left corner.
            ASSERT_GE(back.width, want.width) << ext;
            ASSERT_GE(back.height, want.height) << ext;
            if (ext == "PIC") {
                EXPECT_EQ(back.width, 640u); // mode 7
                EXPECT_EQ(back.height, 480u);
            } else {
                for (uint32_t y = 0; y < want.height; ++y)
                    for (uint32_t x = 0; x < want.width; ++x)
                        ASSERT_EQ(support::pixel(back, x, y), support::pixel(want, x, y))
                            << ext << " " << x << "," << y;
            }
        } else {
            EXPECT_EQ(support::compareRgb(back, want), "") << ext;
        }
        EXPECT_EQ(doc->windowTitle(), QString::fromStdString(base_ + "/picture.bmp").toUpper())
            << "a file-derived title stays";
        // Closes without asking, so that each round starts with no other document open and the
        // next Save As acts on the new one.
        doc->closeAgreed();
        settle();
    }
    // Saves must not leave a temporary behind. entriesOf() also returns names that begin with a
    // dot, so one would show up here.
    std::vector<std::string> left = entriesOf(base_);
    for (const std::string& n : left)
        EXPECT_EQ(n.find(".rasto-"), std::string::npos) << n;
}

TEST_F(OpenSave, AStandardResolutionFaxPageSavesTheRowsItHas)
{
    // Shown with each row twice, saved with the rows it has.
    std::vector<uint8_t> palette{0, 0, 0, 255, 255, 255};
    support::Image page = support::patternIndexed(1728, 57, 1, palette);
    const std::string path = base_ + "/page.bmp";
    ASSERT_TRUE(support::writeInterchange(path, page, 1, palette));
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(support::readFileBytes(path, bytes));
    const uint32_t across = 8040, down = 3850;
    // In a BMP file the horizontal and vertical resolution in pixels per metre are stored low byte
    // first at bytes 38 and 42; 8040 is written as 68 1F 00 00 in hexadecimal. The two values are
    // about 204 and 98 dots per inch, so a pixel is roughly twice as high as wide, which makes the
    // view repeat each row.
    for (int i = 0; i < 4; ++i) {
        bytes[38 + i] = uint8_t(across >> (8 * i));
        bytes[42 + i] = uint8_t(down >> (8 * i));
    }
    ASSERT_TRUE(support::writeFileBytes(path, bytes));
    const std::vector<FormatRecord>& rows = frame_->formats().bitmapExport;
    for (std::string ext : {"TIF", "PCX"}) {
        auto row = std::find_if(rows.begin(), rows.end(), [&](const FormatRecord& r) { return r.extension == ext; });
        ASSERT_NE(row, rows.end()) << ext;
        DocWindow* doc = frame_->openDocumentWindow(QString::fromStdString(path));
        ASSERT_NE(doc, nullptr);
        settle();
        ViewState v;
        ASSERT_EQ(getViewState(doc->handle(), v), Status::Ok);
        ASSERT_EQ(v.rowRepeat, 2);
        // Both rounds use the name "saved", but the extensions differ, so the second does not meet
        // the first one's file and no overwrite question appears.
        std::string target = saveAsThroughDialog(this, frame_, int(row - rows.begin()), "saved");
        EXPECT_TRUE(messages_.empty()) << ext;
        support::Image back;
        ASSERT_EQ(support::importToImage(target, back), 0) << ext;
        // 57 rows and not 114: the doubling belongs to the view and must not reach the saved file.
        EXPECT_EQ(back.height, 57u) << ext;
        EXPECT_EQ(support::compareRgb(back, page), "") << ext;
        support::Image peer; // and as netpbm reads it
        // Our import could share a mistake with our export, so netpbm decodes the file as well.
        // The test needs tifftopnm and pcxtoppm to be installed.
        std::string peerCommand = (ext == "TIF" ? "tifftopnm " : "pcxtoppm ") + support::shellQuote(target);
        ASSERT_TRUE(support::decodeWithCommand(peerCommand + " 2>/dev/null", peer)) << ext;
        EXPECT_EQ(support::compareRgb(peer, page), "") << ext;
        doc->closeAgreed();
        settle();
    }
}

TEST_F(OpenSave, OverwriteQuestionNoKeepsTheOldFile)
{
    std::vector<uint8_t> palette;
    support::Image image = support::patternIndexed(20, 10, 8, palette);
    openPicture(image, 8, palette);
    std::string target = base_ + "/old.PCX";
    touch(target, "precious");
    int pcx = rowOf(frame_->formats().bitmapExport, "PCX");
    // The question comes after the dialog has closed and names the full target with the added
    // extension. After No, the old bytes must still be there.
    answers_ = {Answer::No};
    saveAsThroughDialog(this, frame_, pcx, "old");
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].text.toStdString(), "'" + target + "' already exists, replace it?");
    EXPECT_EQ(messages_[0].buttons, Buttons::YesNo);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(support::readFileBytes(target, bytes));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "precious");
    // Yes replaces it.
    messages_.clear();
    answers_ = {Answer::Yes};
    saveAsThroughDialog(this, frame_, pcx, "old");
    support::Image back;
    ASSERT_EQ(support::importToImage(target, back), 0);
    EXPECT_EQ(support::compareRgb(back, image), "");
    // An unreadable existing file is asked about too.
    chmod(target.c_str(), 0);
    messages_.clear();
    answers_ = {Answer::No};
    // Typed with its extension this time, which leads to the same target. With mode 0 the file
    // cannot be opened by an ordinary user, so a check that tries to read it would miss it and
    // skip the question.
    saveAsThroughDialog(this, frame_, pcx, "old.PCX");
    EXPECT_EQ(messages_.size(), 1u);
    chmod(target.c_str(), 0644);
}

TEST_F(OpenSave, AFailingSaveSaysSoAndKeepsTheOldFile)
{
    support::Image rgb = support::patternRgb(20, 10);
    openPicture(rgb, 24, {});
    std::string target = base_ + "/rgb.PCX";
    touch(target, "old pcx");
    // Only the overwrite question has a prepared answer. The question about a 256-colour copy
    // finds the queue empty and gets No, so the 24-bit image cannot be written as PCX and the save
    // ends with status 308.
    answers_ = {Answer::Yes};
    saveAsThroughDialog(this, frame_, rowOf(frame_->formats().bitmapExport, "PCX"), "rgb");
    // Replace the file? Yes; a 256-colour copy? No; then the status.
    ASSERT_EQ(messages_.size(), 3u);
    EXPECT_EQ(messages_[2].text.toStdString(), common::statusLine(308));
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(support::readFileBytes(target, bytes));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "old pcx");
    // The fax path: a colour image is refused (309), nothing written.
    messages_.clear();
    // With the save source set beforehand, the dialog starts with the fax formats, so the hook
    // only has to type a name and click OK. The single message shows that the colour image is
    // refused without any other question.
    app().settings.saveSource = 1;
    modalDialogHook() = [](QDialog& q) {
        qobject_cast<QLineEdit*>(static_cast<FileDialog&>(q).control(201))->setText("colour");
        static_cast<QAbstractButton*>(static_cast<FileDialog&>(q).control(1))->click();
    };
    saveAsCommand(*frame_);
    modalDialogHook() = nullptr;
    ASSERT_EQ(messages_.size(), 1u) << openSaveState().saveAsTarget;
    EXPECT_EQ(messages_[0].text.toStdString(), common::statusLine(309));
    for (const std::string& n : entriesOf(base_)) {
        EXPECT_EQ(n.find(".rasto-"), std::string::npos) << n;
        EXPECT_NE(n, "colour.FAX");
    }
}

TEST_F(OpenSave, SavingOverTheOpenSourceFile)
{
    std::vector<uint8_t> palette;
    support::Image image = support::patternIndexed(20, 12, 4, palette);
    std::string path = base_ + "/self.bmp";
    ASSERT_TRUE(support::writeInterchange(path, image, 4, palette));
    ASSERT_NE(frame_->openDocumentWindow(QString::fromStdString(path)), nullptr);
    // The target is the very file the document was opened from. One question, the overwrite one,
    // is expected, and the picture has to come back whole from the rewritten file.
    answers_ = {Answer::Yes};
    saveAsThroughDialog(this, frame_, rowOf(frame_->formats().bitmapExport, "BMP"), "self.bmp");
    EXPECT_EQ(messages_.size(), 1u);
    support::Image back;
    ASSERT_EQ(support::importToImage(path, back), 0);
    EXPECT_EQ(support::compareRgb(back, image), "");
}

TEST_F(OpenSave, UntitledTakesTheTargetAsTitle)
{
    std::vector<uint8_t> palette;
    support::Image image = support::patternIndexed(16, 8, 8, palette);
    std::string interchange = base_ + "/RAcapture.bmp";
    ASSERT_TRUE(support::writeInterchange(interchange, image, 8, palette));
    DocWindow* doc = frame_->openInterchangeAsDocument(QString::fromStdString(interchange));
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->windowTitle(), "Untitled");
    // The changed mark is set by hand so that the check below proves that the save cleared it, and
    // not that it was never set.
    setWindowWord(doc->handle(), kWordPixelsChanged, 1);
    std::string target =
        saveAsThroughDialog(this, frame_, rowOf(frame_->formats().bitmapExport, "GIF"), "grab");
    // An untitled document takes the target as its title exactly as written, not in capitals like
    // a title that comes from opening a file.
    EXPECT_EQ(doc->windowTitle().toStdString(), target);
    EXPECT_EQ(getWindowWord(doc->handle(), kWordPixelsChanged), 0);
    // Saved, it has a file now: closing it asks nothing.
    EXPECT_FALSE(documentChanged(doc->handle()));
    support::Image back;
    ASSERT_EQ(support::importToImage(target, back), 0);
    EXPECT_EQ(support::compareRgb(back, image), "");
}

TEST_F(OpenSave, YesInTheCloseQuestionSavesFirst)
{
    std::vector<uint8_t> palette;
    support::Image image = support::patternIndexed(16, 8, 8, palette);
    std::string interchange = base_ + "/RAcapture.bmp";
    ASSERT_TRUE(support::writeInterchange(interchange, image, 8, palette));
    ASSERT_NE(frame_->openInterchangeAsDocument(QString::fromStdString(interchange)), nullptr);
    int pcx = rowOf(frame_->formats().bitmapExport, "PCX");
    // Returns a dialog step that saves as PCX under the given name. The step is stored and run
    // later, after this outer lambda has returned, so it copies pcx and name instead of referring
    // to them.
    auto saveAs = [&](const char* name) {
        return [this, pcx, name](QDialog& q) {
            auto& d = static_cast<FileDialog&>(q);
            qobject_cast<QListWidget*>(d.control(205))->setCurrentRow(pcx);
            typeName(d, name);
            click(d.control(1));
        };
    };
    // Yes, then Cancel in the Save As dialog: nothing is written and the
    // document stays.
    answers_ = {Answer::Yes};
    // Cancelling the file dialog must cancel the close as well, although the question was answered
    // with Yes; otherwise the picture would be lost unsaved.
    onDialogs({[&](QDialog& q) { click(static_cast<FileDialog&>(q).control(2)); }});
    frame_->dispatchCommand(kCmdCloseAll);
    settle();
    EXPECT_EQ(frame_->documents().size(), 1u);
    // Yes, then a name: the document is written, then closed.
    answers_ = {Answer::Yes};
    onDialogs({saveAs("kept")});
    frame_->dispatchCommand(kCmdClose);
    settle();
    EXPECT_TRUE(frame_->documents().empty());
    support::Image back;
    ASSERT_EQ(support::importToImage(base_ + "/kept.PCX", back), 0);
    EXPECT_EQ(support::compareRgb(back, image), "");
    // One question from Close All and one from Close. The picture was never edited, so being asked
    // at all shows that an unsaved capture counts as changed.
    ASSERT_EQ(messages_.size(), 2u);
    EXPECT_EQ(messages_[1].text, "Untitled has been changed.  Save file before closing?");
}

// Cancel in a Close All keeps every document whole, also those already
// agreed to, and they are asked again next time.
TEST_F(OpenSave, CancellingCloseAllKeepsEveryDocument)
{
    std::vector<uint8_t> palette;
    support::Image image = support::patternIndexed(12, 6, 8, palette);
    std::vector<std::string> files;
    for (const char* name : {"RAa.bmp", "RAb.bmp"}) {
        files.push_back(base_ + "/" + name);
        ASSERT_TRUE(support::writeInterchange(files.back(), image, 8, palette));
        ASSERT_NE(frame_->openInterchangeAsDocument(QString::fromStdString(files.back())), nullptr);
    }
    // No agrees to drop the first document, then Cancel on the second calls the whole thing off.
    // Agreement may therefore not destroy anything until every document has been asked.
    answers_ = {Answer::No, Answer::Cancel};
    frame_->dispatchCommand(kCmdCloseAll);
    settle();
    ASSERT_EQ(messages_.size(), 2u);
    ASSERT_EQ(frame_->documents().size(), 2u);
    for (DocWindow* d : frame_->documents()) {
        uint8_t info[40];
        // Reading the header through the image handle shows that the image is still loaded and not
        // just that its window is still listed.
        EXPECT_EQ(getImageHeader(d->image()->handle(), info), common::Status::Ok);
    }
    for (const std::string& f : files)
        EXPECT_TRUE(access(f.c_str(), F_OK) == 0) << f;
    answers_ = {Answer::No, Answer::No};
    frame_->dispatchCommand(kCmdCloseAll);
    settle();
    EXPECT_EQ(messages_.size(), 4u); // both asked again
    EXPECT_TRUE(frame_->documents().empty());
    // Now that both were agreed to, closing also removes the interchange files: they belong to
    // their documents, which is why they had to survive the cancelled round above.
    for (const std::string& f : files)
        EXPECT_FALSE(access(f.c_str(), F_OK) == 0) << f;
}

// A save that fails after the working colour table was folded into the
// document leaves the document changed: closing it still asks.
TEST_F(OpenSave, AFailedSaveLeavesTheDocumentChanged)
{
    std::vector<uint8_t> palette;
    support::Image image = support::patternIndexed(12, 6, 4, palette);
    DocWindow* doc = openPicture(image, 4, palette);
    ASSERT_NE(doc, nullptr);
    Hwnd img = doc->image()->handle();
    // Sixteen entries of four bytes, the full table of a 4-bit image, all with the same value.
    // Adding it and setting the changed mark gives the save a working table to fold in before it
    // reaches the directory that does not exist.
    std::vector<uint8_t> table(16 * 4, 0x40);
    ASSERT_EQ(addColourTable(img, table.data(), 16, 2), common::Status::Ok);
    ASSERT_EQ(setColourTableChanged(img, 1), common::Status::Ok);
    EXPECT_FALSE(saveDocument(*frame_, doc, base_ + "/no-such-dir/out.bmp"));
    ASSERT_FALSE(messages_.empty()); // the status was shown
    EXPECT_TRUE(documentChanged(doc->handle()));
}

// A file whose name is not UTF-8, chosen in the open dialog, opens.
TEST_F(OpenSave, TheOpenDialogOpensAnyFileName)
{
    pictureForTheOpenDialog(base_ + "/bytes", "pic\xE9.bmp", 10, 5);
    onDialogs({[&](QDialog& q) {
        auto& d = static_cast<FileDialog&>(q);
        auto* list = qobject_cast<QListWidget*>(d.control(202));
        ASSERT_EQ(list->count(), 1);
        // The file is chosen from the list and not typed, because typeName() goes through
        // QString::fromStdString, which expects UTF-8 and would lose the single byte E9. The
        // dialog must open the name as it is on disk and not the text it displays.
        list->item(0)->setSelected(true);
        click(d.control(1));
    }});
    openCommand(*frame_);
    settle();
    EXPECT_TRUE(messages_.empty()) << (messages_.empty() ? "" : messages_[0].text.toStdString());
    ASSERT_EQ(frame_->documents().size(), 1u);
}

TEST_F(OpenSave, FaxSaveReadsBackThroughTheFaxFilter)
{
    // A page 1728 pixels wide saved as a raw T.4 fax file and read back by the fax filter.
    std::vector<uint8_t> palette{0, 0, 0, 255, 255, 255};
    support::Image page = support::patternIndexed(1728, 40, 1, palette);
    openPicture(page, 1, palette, "page.bmp");
    app().settings.saveSource = 1;
    modalDialogHook() = [](QDialog& q) {
        auto& d = static_cast<FileDialog&>(q);
        EXPECT_TRUE(qobject_cast<QRadioButton*>(d.control(207))->isChecked());
        qobject_cast<QListWidget*>(d.control(205))->setCurrentRow(0);
        qobject_cast<QLineEdit*>(d.control(201))->setText("page");
        static_cast<QAbstractButton*>(d.control(1))->click();
    };
    saveAsCommand(*frame_);
    modalDialogHook() = nullptr;
    // Row 0 of the fax export table supplies the FAX extension for the typed name "page".
    std::string target = base_ + "/page.FAX";
    ASSERT_EQ(openSaveState().saveAsTarget, target);
    EXPECT_TRUE(messages_.empty());
    support::TempDir scratch;
    FilterOptions options{};
    // The filter is called directly, without the frame or its import path, and returns 0 on
    // success. The result goes to a separate directory, so it cannot be confused with the
    // document's own page.bmp.
    ASSERT_EQ(QELIMPORTFAXFILTER(target.c_str(), scratch.file("back.bmp").c_str(), &options), 0);
    support::Image back;
    ASSERT_EQ(support::decodeInterchange(scratch.file("back.bmp"), back), Status::Ok);
    ASSERT_EQ(back.width, 1728u);
    for (uint32_t y = 0; y < page.height; ++y)
        for (uint32_t x = 0; x < page.width; ++x)
            ASSERT_EQ(support::pixel(back, x, y), support::pixel(page, x, y)) << x << "," << y;
}

TEST_F(OpenSave, AnIntelFaxFileIsReadByTheBitmapFilter)
{
    // The Intel fax row is a PCX file, read by the bitmap filter.
    ASSERT_TRUE(faxRowIsPcx(frame_->formats(), 3));
    std::vector<uint8_t> p8;
    support::Image colour = support::patternIndexed(30, 20, 8, p8);
    std::string pcx = base_ + "/intel.pcx";
    ASSERT_TRUE(support::writeInterchange(base_ + "/colour.bmp", colour, 8, p8));
    ASSERT_EQ(support::exportImage(base_ + "/colour.bmp", pcx, 0), 0);
    // The source and the fax row are set before the command, because the dialog takes its starting
    // selection from them. The step then checks that row 3 is current and does not choose it
    // itself.
    app().settings.openSource = 1;
    openSaveState().faxOpenRow = 3;
    modalDialogHook() = [](QDialog& q) {
        auto& d = static_cast<FileDialog&>(q);
        EXPECT_EQ(qobject_cast<QListWidget*>(d.control(205))->currentRow(), 3);
        qobject_cast<QLineEdit*>(d.control(201))->setText("intel");
        static_cast<QAbstractButton*>(d.control(1))->click();
    };
    size_t before = frame_->documents().size();
    openCommand(*frame_);
    modalDialogHook() = nullptr;
    ASSERT_EQ(frame_->documents().size(), before + 1)
        << (messages_.empty() ? "" : messages_[0].text.toStdString());
    std::string interchange;
    // The pixels are read from the interchange file behind the new document. An 8-bit colour
    // picture coming back equal shows that the bitmap filter did the reading, as a fax page has
    // only two colours.
    ASSERT_EQ(getImageFileName(frame_->documents().back()->image()->handle(), interchange), Status::Ok);
    support::Image opened;
    ASSERT_EQ(support::decodeInterchange(interchange, opened), Status::Ok);
    EXPECT_EQ(support::compareRgb(opened, colour), "");
}

// Commands 1002, 1004 and 1003 reach the dialogs through the dispatcher.
TEST_F(OpenSave, TheDispatcherRunsTheDialogs)
{
    // The menus are updated first so that the enabled state read below is current.
    frame_->runUpdateMenus();
    ASSERT_NE(frame_->action(kCmdOpen), nullptr);
    EXPECT_TRUE(frame_->action(kCmdOpen)->isEnabled());
    int shown = 0;
    modalDialogHook() = [&shown](QDialog& q) {
        ++shown;
        EXPECT_EQ(q.windowTitle(), shown == 1 ? "File Open" : "File Save As");
        q.reject();
    };
    frame_->dispatchCommand(kCmdOpen);
    EXPECT_EQ(shown, 1);
    std::vector<uint8_t> palette;
    support::Image image = support::patternIndexed(16, 8, 8, palette);
    // Save As needs a document to act on, so one is opened between the two commands. The hook
    // tells the dialogs apart by their order: the first is the open dialog, the second Save As.
    openPicture(image, 8, palette);
    frame_->dispatchCommand(kCmdSaveAs);
    EXPECT_EQ(shown, 2);
    EXPECT_TRUE(messages_.empty());
}

// The tour: open a PCX from the dialog, save it as TIFF with LZW, reopen the
// TIFF, quit, start again: the dialogs remember directories and formats.
TEST_F(OpenSave, TourRemembersAcrossARestart)
{
    std::vector<uint8_t> palette;
    support::Image image = support::patternIndexed(32, 24, 8, palette);
    std::string pictures = base_ + "/pictures", out = base_ + "/out";
    mkdir(pictures.c_str(), 0755);
    mkdir(out.c_str(), 0755);
    ASSERT_TRUE(support::writeInterchange(base_ + "/x.bmp", image, 8, palette));
    ASSERT_EQ(support::exportImage(base_ + "/x.bmp", pictures + "/tour.pcx", 0), 0);
    const FormatTables& t = frame_->formats();
    int pcxIn = rowOf(t.bitmapImport, "PCX"), tifIn = rowOf(t.bitmapImport, "TIF"),
        tifOut = rowOf(t.bitmapExport, "TIF");
    onDialogs({[&](QDialog& q) {
        auto& d = static_cast<FileDialog&>(q);
        // The step clicks OK twice in one dialog. The first OK, on a directory with a pattern,
        // only enters that directory and keeps the dialog open; the second accepts "tour",
        // completed with the extension of the chosen format.
        qobject_cast<QListWidget*>(d.control(205))->setCurrentRow(pcxIn);
        typeName(d, pictures + "/*.PCX");
        click(d.control(1));
        typeName(d, "tour");
        click(d.control(1));
    }});
    openCommand(*frame_);
    ASSERT_EQ(frame_->documents().size(), 1u);
    onDialogs({[&](QDialog& q) {
                   auto& d = static_cast<FileDialog&>(q);
                   qobject_cast<QListWidget*>(d.control(205))->setCurrentRow(tifOut);
                   typeName(d, out + "/");
                   click(d.control(1));
                   typeName(d, "tour");
                   click(d.control(1));
               },
               [&](QDialog& q) {
                   // The second step gets the TIFF option dialog, which follows the file dialog.
                   // Without a step of its own it would be confirmed with its defaults, and LZW
                   // would not be chosen.
                   auto& o = static_cast<OptionDialogView&>(q);
                   click(o.control(12)); // LZW
                   click(o.control(1));
               }});
    saveAsCommand(*frame_);
    ASSERT_TRUE(messages_.empty()) << messages_[0].text.toStdString();
    std::vector<uint8_t> tiff;
    ASSERT_TRUE(support::readFileBytes(out + "/tour.TIF", tiff));
    onDialogs({[&](QDialog& q) {
        auto& d = static_cast<FileDialog&>(q);
        qobject_cast<QListWidget*>(d.control(205))->setCurrentRow(tifIn);
        typeName(d, out + "/");
        click(d.control(1));
        typeName(d, "tour");
        click(d.control(1));
    }});
    openCommand(*frame_);
    ASSERT_EQ(frame_->documents().size(), 2u);
    EXPECT_EQ(frame_->documents()[1]->windowTitle(), QString::fromStdString(out + "/tour.TIF").toUpper());

    restart();
    // The low three bits of the option word hold the compression choice, and LZW is stored as 2.
    // Other bits may be set, so they are masked off.
    EXPECT_EQ(app().settings.tiffOption & 7, 2);
    std::string dirShown;
    int rowShown = -1;
    // This step only reads the directory and the format row and then cancels, so the look itself
    // opens nothing. The values go to locals and are compared after the command has returned.
    onDialogs({[&](QDialog& q) {
        auto& d = static_cast<FileDialog&>(q);
        dirShown = qobject_cast<QLabel*>(d.control(203))->text().toStdString();
        rowShown = qobject_cast<QListWidget*>(d.control(205))->currentRow();
        click(d.control(2));
    }});
    openCommand(*frame_);
    EXPECT_EQ(dirShown, out);
    EXPECT_EQ(rowShown, tifIn);
    ASSERT_TRUE(frame_->documents().empty());
    // Save As needs a document, and the restart left none open. The file is opened directly,
    // without the dialog, so the remembered directories and rows are not touched.
    ASSERT_NE(frame_->openDocumentWindow(QString::fromStdString(out + "/tour.TIF")), nullptr);
    onDialogs({[&](QDialog& q) {
        auto& d = static_cast<FileDialog&>(q);
        dirShown = qobject_cast<QLabel*>(d.control(203))->text().toStdString();
        rowShown = qobject_cast<QListWidget*>(d.control(205))->currentRow();
        click(d.control(2));
    }});
    saveAsCommand(*frame_);
    // Open and Save As remember their directory and row separately. Both directories are out here,
    // but the rows are looked up in different tables, hence tifIn above and tifOut below.
    EXPECT_EQ(dirShown, out);
    EXPECT_EQ(rowShown, tifOut);
    // Fax selections start at row 0 in a new run.
    app().settings.openSource = 1;
    // Bitmap rows came back from the stored settings, but fax rows live only in the open/save
    // state, which a new run starts afresh, so row 0 is expected.
    onDialogs({[&](QDialog& q) {
        rowShown = qobject_cast<QListWidget*>(static_cast<FileDialog&>(q).control(205))->currentRow();
        click(static_cast<FileDialog&>(q).control(2));
    }});
    openCommand(*frame_);
    EXPECT_EQ(rowShown, 0);
}

} // namespace
