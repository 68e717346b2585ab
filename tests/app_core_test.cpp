// The application core without a display: the settings record and file,
// the command tables and UpdateMenus, the view arithmetic, documents on the
// object manager, pixel blocks and the renderer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "rasto/core/app.h"
#include "rasto/core/commands.h"
#include "rasto/core/document.h"
#include "rasto/core/formats.h"
#include "rasto/core/imageops.h"
#include "rasto/core/opensave.h"
#include "rasto/core/packed.h"
#include "rasto/core/printer.h"
#include "rasto/core/render.h"
#include "rasto/core/settings.h"
#include "rasto/core/tempdir.h"
#include "rasto/core/view.h"
#include "support/app_documents.h"
#include "support/app_images.h"
#include "support/app_testing.h"
#include "support/support.h"

using namespace rasto;
using namespace appimages;

namespace {

// Every scratch directory made in this file carries the prefix "appcore". The directories belong
// to the test support code, which removes them when the process exits, so no test here cleans up
// after itself.
std::string makeTempDir()
{
    return apptesting::makeTempDir("appcore");
}

// Every test gets its own configuration and temporary directories.
struct PrivateDirs {
    // The one object of this type is a global, so this constructor runs before main and the
    // environment is in place before a test body starts. setenv copies its arguments, which is why
    // pointers into temporary strings are enough.
    PrivateDirs()
    {
        std::string base = makeTempDir();
        setenv("TMPDIR", base.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (base + "/config").c_str(), 1);
    }
} privateDirs;

// A file that is missing or cannot be opened yields an empty vector and no error. A test that
// compares two reads should therefore first make sure that one of them is not empty.
std::vector<uint8_t> readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// access follows symbolic links, so a link whose target is gone counts as absent.
bool exists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}


// The tests of this fixture share one process-wide AppState, reached through app(), and at most
// one open document, held in doc_ and image_. Each test gets its own settings file in a fresh
// directory, so nothing stored by one test is read by the next. A test that calls
// shutdownObjectManager itself has to call start() before it ends, because TearDown shuts the
// manager down again.
class AppCore : public ::testing::Test {
  protected:
    // The settings file does not exist yet at this point; start() therefore begins with the
    // initial settings, and the file appears at the first shutdown.
    void SetUp() override
    {
        config_ = makeTempDir();
        resource_ = config_ + "/kestrin.res";
        start();
    }
    // The document goes first, since its objects live in the object manager that the second call
    // takes down.
    void TearDown() override
    {
        closeDocument();
        shutdownObjectManager(app());
    }
    // Assigning a new AppState wipes the settings in memory, so a value seen after start() is
    // either an initial one or was read from resource_. ASSERT_FALSE returns only from this
    // helper; a calling test runs on after a failure.
    void start()
    {
        app() = AppState();
        StartupFailure f = startObjectManager(app(), resource_);
        ASSERT_FALSE(f.failed) << (f.text ? f.text : "silent");
    }
    // One full cycle through the disk: shutdown writes the settings and start() reads them into a
    // cleared AppState. Tests use it to prove that a value was stored and did not merely stay in
    // memory.
    void restart()
    {
        shutdownObjectManager(app());
        start();
    }
    // A document window with its image window, attached to `t`.
    Status open(const TestImage& t, bool withSource = true)
    {
        // The image is turned into file bytes first, so documents made from a pattern and those
        // made from raw or damaged bytes take the same route through openBytes.
        return openBytes(interchangeBytes(t), withSource);
    }
    // The document's file goes into `dir` when given.
    Status openBytes(const std::vector<uint8_t>& bytes, bool withSource = true, const std::string& dir = {})
    {
        // Closing here lets a test open several documents in a row. Without it the old window
        // handles would be overwritten and their objects left in the manager.
        closeDocument();
        file_ = (dir.empty() ? makeTempDir() : dir) + "/RA.TMP";
        writeBytes(file_, bytes);
        // A null source path makes a document that has never had a file of its own, and
        // documentChanged reports such a document as changed from the start.
        return appdocuments::attachDocument(file_.c_str(), withSource ? "/home/user/pic.bmp" : nullptr, doc_,
                                            image_);
    }
    void closeDocument() { appdocuments::closeDocument(doc_, image_); }
    // The lookup is repeated on every call because image_ changes with each open. The result is
    // kept in a member so that the returned reference outlives the call. EXPECT is used since
    // ASSERT cannot appear in a function that returns a value.
    ObjVar& imageObject()
    {
        EXPECT_EQ(findImageObject(&imageVar_, image_), Status::Ok);
        return imageVar_;
    }
    // Block numbers start at 1, and the first number that cannot be read ends the list. If even
    // block 1 fails the result is empty, so tests check the size before they index.
    std::vector<PixelBlock> blocks()
    {
        std::vector<PixelBlock> out;
        PixelBlock b;
        for (uint16_t n = 1; readPixelBlock(&imageObject(), n, b) == Status::Ok; ++n)
            out.push_back(b);
        return out;
    }
    // The view is stored in the document first, because paintImage takes only the image window and
    // finds the view through it. The buffer starts as zeros while painted pixels have 0xFF in the
    // top byte, so a place that was not painted can be told from black. The last Raster value is
    // the row length in pixels.
    std::vector<uint32_t> paint(int w, int h, ViewState v, PaintStats* stats = nullptr)
    {
        EXPECT_EQ(setViewState(doc_, v), Status::Ok);
        std::vector<uint32_t> px(size_t(w) * h, 0);
        Raster r{px.data(), w, h, w};
        EXPECT_EQ(paintImage(image_, r, {0, 0, w, h}, stats), Status::Ok);
        return px;
    }

    // file_ is the path of the open document's working file in the interchange format, not the
    // source path given to attachDocument; tests read it to see what a commit wrote.
    std::string config_, resource_, file_;
    Hwnd doc_ = 0, image_ = 0;
    ObjVar imageVar_;
};

// ---- the settings record -------------------------------------------------

// Run once more as a child process of itself: the child makes a scratch
// directory with a file in it, reports its path and exits; the directory
// must be gone once the child has.
TEST(TestSupport, ScratchDirectoriesAreRemovedAtExit)
{
    // The variable is set only in the command line built below, so it tells the child from the
    // parent. Returning normally, instead of calling _exit, lets the child's exit-time clean-up
    // run.
    if (const char* report = std::getenv("RASTO_CHILD_REPORT")) {
        std::string dir = apptesting::makeTempDir("child");
        std::ofstream(dir + "/file") << "x";
        std::ofstream(report) << dir;
        return;
    }
    std::string report = makeTempDir() + "/report";
    // The parent's process number is written out because /proc/self would name the shell or the
    // child that opens it. The filter limits the child to this one test.
    std::string command = "RASTO_CHILD_REPORT=" + report + " /proc/" + std::to_string(getpid()) +
                          "/exe --gtest_filter=TestSupport.ScratchDirectoriesAreRemovedAtExit >/dev/null 2>&1";
    // std::system returns the wait status, which is 0 only when the child exited with 0, that is,
    // when its own run of the test passed.
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(report);
    std::string dir;
    ASSERT_TRUE(std::getline(in, dir));
    // An empty path would make the stat below fail and the test pass for the wrong reason.
    ASSERT_FALSE(dir.empty());
    struct stat st {};
    EXPECT_NE(::stat(dir.c_str(), &st), 0) << dir << " is left behind";
}

// Pins the layout of the stored record. A field that moves, grows or gets another initial value
// changes bytes here and would make existing settings files read differently.
TEST(Settings, InitialRecordIsByteExact)
{
    uint8_t bytes[kSettingsSize];
    packSettings(Settings(), bytes);
    std::vector<uint8_t> expected(kSettingsSize, 0);
    // Only the bytes that are not zero are listed, by offset; all others must be zero. For example
    // offsets 15 to 17 hold the initial capture prefix QEL, and offset 43 is the low byte of
    // longMenus, whose initial value is 1.
    const std::vector<std::pair<size_t, uint8_t>> nonzero = {
        {6, 1},    {10, 1},     {15, 'Q'}, {16, 'E'},   {17, 'L'}, {43, 1},   {45, 0x80}, {46, '0'},
        {56, '0'}, {163, 11},   {164, 11}, {165, 12},   {170, 1},  {171, 50}, {172, 50},  {173, 50},
        {174, 50}, {179, 0x80}, {180, 2},  {181, 0xE0}, {182, 1},  {183, 2},  {184, 2},   {377, 2}};
    for (auto [offset, value] : nonzero)
        expected[offset] = value;
    // Comparing byte by byte, not with one memcmp, makes a failure name the offset that differs.
    for (size_t i = 0; i < kSettingsSize; ++i)
        EXPECT_EQ(bytes[i], expected[i]) << "offset " << i;
}

TEST(Settings, PackUnpackRoundTripsEveryByte)
{
    uint8_t bytes[kSettingsSize], again[kSettingsSize];
    // Neighbouring bytes differ, so swapped or shifted fields show up. Offset 43 gets 43 * 7 + 3 =
    // 304, stored as 48, and offset 44 gets 55, so longMenus must read as 48 + 55 * 256 = 14128.
    for (size_t i = 0; i < kSettingsSize; ++i)
        bytes[i] = uint8_t(i * 7 + 3);
    Settings s;
    unpackSettings(bytes, s);
    packSettings(s, again);
    // Holds only if unpackSettings takes values as they are and leaves range checks to
    // validateSettings, and if no byte of the record lies outside a field.
    EXPECT_EQ(0, std::memcmp(bytes, again, kSettingsSize));
    EXPECT_EQ(s.longMenus, uint16_t(bytes[43] | (bytes[44] << 8)));
    EXPECT_EQ(s.clipboardFormats, bytes[377]);
}

TEST(Settings, ValidationRepairsAHostileRecord)
{
    uint8_t bytes[kSettingsSize];
    // With 0xFF everywhere the text fields have no terminating zero, so validation must also bring
    // them back to proper strings before EXPECT_STREQ reads them.
    std::memset(bytes, 0xFF, sizeof bytes);
    Settings s;
    unpackSettings(bytes, s);
    // The return value is the number of repairs: more than ten for this record, 0 for a valid one
    // and 1 for each single bad field tried below.
    EXPECT_GT(validateSettings(s, {10, 8}), 10);
    const Settings initial;
    EXPECT_EQ(s.hotKeyIndex, initial.hotKeyIndex);
    EXPECT_EQ(s.captureFileFormat, initial.captureFileFormat);
    EXPECT_STREQ(s.captureFilePrefix, "QEL");
    EXPECT_EQ(s.bitmapOpenFormat, 0);
    EXPECT_EQ(s.bitmapSaveFormat, 0);
    EXPECT_EQ(s.openSource, 0);
    EXPECT_EQ(s.bmpOption, 11);
    EXPECT_EQ(s.clipboardFileOption, 11);
    EXPECT_EQ(s.storyboardOption, 12);
    EXPECT_EQ(s.pclOption, 0);
    EXPECT_EQ(s.tiffOption, 0);
    EXPECT_EQ(s.mspaintOption, 0);
    EXPECT_EQ(s.epsOptionFlags, 0x80);
    EXPECT_STREQ(s.openDirectory, "");
    EXPECT_STREQ(s.epsIncludeFile, "");
    // Values in their sets survive; each value just outside is reset.
    Settings ok;
    // These differ from the initial values on purpose. If validation simply reset everything, the
    // checks after the call would notice.
    ok.bmpOption = 12, ok.storyboardOption = 7, ok.bitmapSaveFormat = 7, ok.pclOption = 0x19;
    ok.tiffOption = 0x2B, ok.mspaintOption = 0x0F, ok.epsOptionFlags = 0xCC;
    EXPECT_EQ(validateSettings(ok, {10, 8}), 0);
    EXPECT_EQ(ok.bitmapSaveFormat, 7);
    EXPECT_EQ(ok.tiffOption, 0x2B);
    // The pointer to member lets one loop damage a different field each time while the rest of the
    // record keeps its initial values, so exactly one repair is expected.
    struct Bad {
        uint8_t Settings::*field;
        uint8_t value;
    };
    for (Bad bad : {Bad{&Settings::tiffOption, 0x04}, Bad{&Settings::tiffOption, 0x10},
                    Bad{&Settings::tiffOption, 0x40}, Bad{&Settings::mspaintOption, 0x10},
                    Bad{&Settings::epsOptionFlags, 0x81}}) {
        Settings t;
        t.*bad.field = bad.value;
        EXPECT_EQ(validateSettings(t, {10, 8}), 1) << int(bad.value);
        // A bad value goes back to the initial one and not to the nearest allowed one.
        EXPECT_EQ(t.*bad.field, initial.*bad.field);
    }
}

// The limit is 95 characters. A name of 96 is stored as an empty string and not cut short, because
// a shortened path could name a different directory.
TEST(Settings, LongDirectoriesAreStoredAsNone)
{
    Settings s;
    storeDirectory(s.openDirectory, std::string(95, 'd'));
    EXPECT_EQ(std::strlen(s.openDirectory), 95u);
    storeDirectory(s.openDirectory, std::string(96, 'd'));
    EXPECT_STREQ(s.openDirectory, "");
}

// ---- the settings file ---------------------------------------------------

TEST_F(AppCore, SettingsPersistThroughTheResourceFile)
{
    // The initial value is checked first; otherwise reading 0 after the restart would not prove
    // that the change came from the file.
    EXPECT_EQ(app().settings.longMenus, 1);
    app().settings.longMenus = 0;
    app().settings.bmpOption = 12;
    restart();
    EXPECT_TRUE(exists(resource_));
    EXPECT_EQ(app().settings.longMenus, 0);
    EXPECT_EQ(app().settings.bmpOption, 12);
    // Storing a second time checks that an existing file is updated, not only that a missing one
    // is created.
    app().settings.longMenus = 1;
    restart();
    EXPECT_EQ(app().settings.longMenus, 1);
    EXPECT_FALSE(app().settingsFileWasBad);
    // The file holds the record byte for byte.
    app().settings.hotKeyIndex = 7;
    // A value above 255 needs more than one byte, so the byte order of a wider field is covered as
    // well.
    app().settings.captureRight = 1024;
    uint8_t record[kSettingsSize];
    // The record is packed before the restart, because start() replaces the settings in memory.
    // What the file must contain is therefore fixed independently of what is read back.
    packSettings(app().settings, record);
    restart();
    std::vector<uint8_t> file = readBytes(resource_);
    // The file holds more than the record, so the test searches for the run of bytes and does not
    // depend on its position.
    EXPECT_NE(std::search(file.begin(), file.end(), record, record + kSettingsSize), file.end());
}

TEST_F(AppCore, WorkingCopyIsDeletedAtShutdown)
{
    // Copied out while the manager is running, so that the path can still be checked whatever
    // shutdown does to the state.
    std::string working = app().workingPath;
    EXPECT_TRUE(exists(working));
    shutdownObjectManager(app());
    EXPECT_FALSE(exists(working));
    // Gives TearDown a running manager to shut down.
    start();
}

TEST_F(AppCore, AFailedRewriteKeepsTheOldFile)
{
    app().settings.longMenus = 0;
    shutdownObjectManager(app());
    // These are the bytes of a good settings file with longMenus at 0. They serve both as the
    // content of the new path and as the reference it must still equal after the failed save.
    std::vector<uint8_t> before = readBytes(resource_);
    ASSERT_FALSE(before.empty());
    // A settings path whose sibling temporary name is too long to create.
    resource_ = config_ + "/" + std::string(250, 'k');
    writeBytes(resource_, before);
    // Reading the long path still works: 250 characters are within the 255 that Linux file systems
    // commonly allow for a name, but only five are left for anything added to it.
    start();
    EXPECT_EQ(app().settings.longMenus, 0);
    app().settings.longMenus = 1;
    // The failure has to be reported to the caller, and since the new content goes to the
    // temporary file first, the settings file has not been touched by then.
    EXPECT_FALSE(saveSettingsFile(app()));
    EXPECT_EQ(readBytes(resource_), before);
    app().settings.longMenus = 0; // what the old file holds
}

TEST_F(AppCore, ALinkedSettingsFileStaysLinked)
{
    shutdownObjectManager(app());
    std::string real = config_ + "/real.res";
    ASSERT_TRUE(exists(resource_));
    // The file is moved and a link put in its place while the manager is down, so the next start
    // already goes through the link.
    ASSERT_EQ(rename(resource_.c_str(), real.c_str()), 0);
    ASSERT_EQ(symlink(real.c_str(), resource_.c_str()), 0);
    start();
    app().settings.longMenus = 0;
    shutdownObjectManager(app());
    struct stat st {};
    // lstat looks at the link itself where stat would look at its target. A save that renamed a
    // temporary file over the link's own path would leave a regular file here and real.res with
    // the old content.
    ASSERT_EQ(lstat(resource_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    start();
    // Checks the other half: the new value can be read through the link, so the save reached the
    // file behind it.
    EXPECT_EQ(app().settings.longMenus, 0);
}

TEST_F(AppCore, ACorruptFileIsKeptAsideAndStartIsFresh)
{
    // Set to 0 so that the value 1 seen after each damaged start can only be the initial one.
    app().settings.longMenus = 0;
    shutdownObjectManager(app());
    // One sample is a uniform run of bytes; the other is only ten bytes long but has some
    // structure. Both must be recognised as damaged.
    for (const std::vector<uint8_t>& junk :
         {std::vector<uint8_t>(100, 0xA5), std::vector<uint8_t>{'P', 'H', 3, 0, 200, 0, 0, 0, 50, 0}}) {
        writeBytes(resource_, junk);
        start();
        // Start succeeds all the same: start() asserts that there was no failure, and the damage
        // is reported only through this flag.
        EXPECT_TRUE(app().settingsFileWasBad);
        EXPECT_EQ(app().settings.longMenus, 1);
        EXPECT_NE(app().ids.zone, 0);
        // The user's bytes survive under the name with .bad added. In the second round that name
        // is already taken by the first sample, so the newer damaged file has to replace it.
        EXPECT_EQ(readBytes(resource_ + ".bad"), junk);
        shutdownObjectManager(app());
        start(); // the file written at exit reads back
        EXPECT_FALSE(app().settingsFileWasBad);
        shutdownObjectManager(app());
    }
    start();
}

// ---- commands, menus, accelerators, help -------------------------------

TEST(Commands, AcceleratorsAreCharacterCodes)
{
    EXPECT_EQ(acceleratorCommand("Tab"), kCmdInfo);
    EXPECT_EQ(acceleratorCommand("Ctrl+I"), kCmdInfo);
    EXPECT_EQ(acceleratorCommand("Ctrl+C"), kCmdClose);
    EXPECT_EQ(acceleratorCommand("Ctrl+Ins"), kCmdCopy);
    EXPECT_EQ(acceleratorCommand("Alt+Backspace"), kCmdUndo);
    EXPECT_EQ(acceleratorCommand("Ctrl+1"), kCmdActualSize);
    EXPECT_EQ(acceleratorCommand("Shift+F1"), kCmdShiftF1);
    EXPECT_EQ(acceleratorCommand("Ctrl+Q"), 0);
}

TEST(Commands, MenusAsListed)
{
    std::vector<std::string> longTops, shortTops;
    int depth = 0;
    for (const MenuEntry& e : longMenu()) {
        // The && makes depth grow only on a popup, and the old depth decides whether it is listed:
        // 0 means a top-level menu, while nested popups are counted but not listed. Each End entry
        // takes one level off.
        if (e.kind == MenuKind::Popup && depth++ == 0)
            longTops.push_back(e.text);
        if (e.kind == MenuKind::End)
            --depth;
    }
    // depth is carried over from the long menu, so an unbalanced long menu would also spoil the
    // list of short tops; the check for 0 afterwards covers both tables.
    for (const MenuEntry& e : shortMenu()) {
        if (e.kind == MenuKind::Popup && depth++ == 0)
            shortTops.push_back(e.text);
        if (e.kind == MenuKind::End)
            --depth;
    }
    EXPECT_EQ(depth, 0);
    EXPECT_EQ(longTops, (std::vector<std::string>{"&File", "&Edit", "&Tool", "&View", "&Capture", "&Help"}));
    EXPECT_EQ(shortTops, (std::vector<std::string>{"&File", "&Goodies...", "&Help"}));
    EXPECT_EQ(menuCommands(longMenu()).front(), kCmdOpen);
    // The totals catch an entry added to or lost from either table that the single lookups below
    // do not mention.
    EXPECT_EQ(menuCommands(longMenu()).size(), 47u);
    EXPECT_EQ(menuCommands(shortMenu()).size(), 35u);
    // menuText returns null for a command that the given table does not hold. The switch to long
    // menus is therefore offered only in the short menu.
    EXPECT_EQ(menuText(longMenu(), kCmdLongMenus), nullptr);
    EXPECT_STREQ(menuText(shortMenu(), kCmdLongMenus), "&Long Menus");
    EXPECT_EQ(menuText(shortMenu(), kCmdClose), nullptr);
    // One command can carry a different label in each table, and the part after the tab is the
    // shortcut text. Labels thus have to be looked up in the menu that is being shown.
    EXPECT_STREQ(menuText(shortMenu(), kCmdSaveClipboard), "Save to &Clipboard\t^C");
    EXPECT_STREQ(menuText(longMenu(), kCmdSaveClipboard), "&Save to Clipboard");
    EXPECT_STREQ(menuText(shortMenu(), kCmdRefresh), "Full Screen\t^F");
    EXPECT_STREQ(menuText(longMenu(), 2109), "&32x");
    EXPECT_EQ(menuText(shortMenu(), 2109), nullptr);
    for (uint16_t absent : {2041, 2042, 1006, 1003})
        EXPECT_EQ(menuText(longMenu(), absent), nullptr);
}

TEST(Commands, HelpTopics)
{
    EXPECT_EQ(helpTopicOfCommand(kCmdOpen), 200);
    EXPECT_EQ(helpTopicOfCommand(kCmdCaptureOptions), 255);
    // 0 means that no topic belongs to the command. The entries of the help menu also give 0 here
    // and get their topics from helpMenuTopic instead.
    EXPECT_EQ(helpTopicOfCommand(kCmdLongMenus), 0);
    EXPECT_EQ(helpTopicOfCommand(kCmdHelpKeys), 0);
    EXPECT_EQ(helpMenuTopic(kCmdHelpKeys), 10);
    EXPECT_EQ(helpMenuTopic(kCmdHelpProcedures), 30);
    EXPECT_EQ(allHelpTopics().size(), 38u);
}

TEST(Commands, UpdateMenusTruthTable)
{
    MenuStates s;
    // With default inputs there is no active image, which is the state of the application before
    // the first document is opened.
    MenuInputs none;
    updateMenus(none, s);
    for (uint16_t c : {1008, 2100, 2109, 2051, 2050, 2052, 1005, 1004, 2030, 2009, 2060,
                       2037, 2038, 2110, 2039, 2036, 2001, 4005, 4003, 2006, 2053, 2054})
        EXPECT_FALSE(s.isEnabled(c)) << c;
    // Tile is left alone by updateMenus, so what shows here is the state a new MenuStates starts
    // with.
    EXPECT_TRUE(s.isEnabled(kCmdTile)); // keeps its last state
    EXPECT_TRUE(s.isEnabled(kCmdExit));

    // All three flags are set for an ordinary open image; the depth of 1 bit then decides which
    // colour commands stay off.
    MenuInputs mono;
    mono.hasActiveImage = mono.headerReadable = mono.dirtyReadable = true;
    mono.bitsPerPixel = 1;
    // The same MenuStates is used throughout the test, so each call has to clear what the previous
    // one set as well as set what is new.
    updateMenus(mono, s);
    for (uint16_t c : {2030, 2060, 2037, 1008, 1011, 2001})
        EXPECT_FALSE(s.isEnabled(c)) << c;
    for (uint16_t c : {2009, 1004, 1005, 2051, 2053, 2054, 2050, 2100, 2109, 2110, 2039, 4005, 4003})
        EXPECT_TRUE(s.isEnabled(c)) << c;
    EXPECT_TRUE(s.isChecked(kCmdCrop));
    EXPECT_FALSE(s.isChecked(kCmdZoomTool));

    // Copied from mono, so only the values named on the next line differ between the two cases.
    MenuInputs big = mono;
    big.bitsPerPixel = 8, big.zoom = 32, big.dirty = true, big.printerState = 2, big.zoomToolActive = true;
    updateMenus(big, s);
    // 32 is the largest zoom, so only the way down stays open.
    EXPECT_FALSE(s.isEnabled(kCmdZoomIn));
    EXPECT_TRUE(s.isEnabled(kCmdZoomOut));
    EXPECT_TRUE(s.isEnabled(kCmdUndo));
    EXPECT_TRUE(s.isEnabled(kCmdPrinterSetup));
    EXPECT_TRUE(s.isEnabled(kCmdSeparation));
    // Crop and the zoom tool exclude each other: the check mark has to move, not merely be added.
    EXPECT_TRUE(s.isChecked(kCmdZoomTool));
    EXPECT_FALSE(s.isChecked(kCmdCrop));
    // Only the printer state changes between the two calls. State 2 allows the setup command,
    // while state 1 allows printing and turns setup off.
    big.printerState = 1;
    updateMenus(big, s);
    EXPECT_TRUE(s.isEnabled(kCmdPrint));
    EXPECT_FALSE(s.isEnabled(kCmdPrinterSetup));
}

// ---- the default printer ---------------------------------------------------

TEST(Printer, TheProfileEntryGivesTheStartUpState)
{
    setenv("CUPS_SERVER", "/nonexistent/cups.sock", 1); // without an entry: no CUPS default either
    std::string profile = makeTempDir() + "/win.ini";
    // Together with "PDF,cups," in front this makes a value of 309 characters, longer than a
    // 256-byte buffer could hold.
    std::string longPort(300, 'p');
    const struct {
        const char* value; // nullptr: no entry
        int state;
        const char *device, *driver, *port;
    } rows[] = {
        {"PDF,cups,lp0", kPrinterReady, "PDF", "cups", "lp0"},
        {"HP LaserJet III,HPPCL,LPT1:", kPrinterReady, "HP LaserJet III", "HPPCL", "LPT1:"},
        {"Office,cups,ipp://host/printers/a,b", kPrinterReady, "Office", "cups", "ipp://host/printers/a,b"},
        {"HP LaserJet,HPPCL,", kNoPrinter, "", "", ""}, // no port: no printer
        {"HP LaserJet,,LPT1:", kNoPrinter, "", "", ""},
        {",HPPCL,LPT1:", kNoPrinter, "", "", ""},
        {"HP LaserJet,HPPCL", kNoPrinter, "", "", ""},
        {"none", kNoPrinter, "", "", ""},
        {"", kNoPrinter, "", "", ""},
        {nullptr, kNoPrinter, "", "", ""},
    };
    for (const auto& row : rows) {
        // A null value removes the entry, so the last row is tested against a profile that still
        // exists but has no device line.
        ASSERT_EQ(PlatWriteProfileString(profile.c_str(), "windows", "device", row.value), 1);
        // Filled with old text so that the rows without a printer prove that all three fields are
        // cleared and not just left unset.
        DefaultPrinter p{"stale", "stale", "stale"};
        EXPECT_EQ(readPrinterState(p, profile.c_str()), row.state) << (row.value ? row.value : "(none)");
        EXPECT_EQ(p.device, row.device);
        EXPECT_EQ(p.driver, row.driver);
        EXPECT_EQ(p.port, row.port);
    }
    // A long value is read whole, never cut into another port.
    ASSERT_EQ(PlatWriteProfileString(profile.c_str(), "windows", "device", ("PDF,cups," + longPort).c_str()),
              1);
    DefaultPrinter p;
    EXPECT_EQ(readPrinterState(p, profile.c_str()), kPrinterReady);
    EXPECT_EQ(p.port, longPort);
    // No profile file at all.
    EXPECT_EQ(readPrinterState(p, (profile + ".missing").c_str()), kNoPrinter);
    // p still held the long PDF entry before this call, so an empty device shows that a missing
    // file clears it too.
    EXPECT_TRUE(p.device.empty());
}

// ---- view arithmetic -----------------------------------------------------

ViewState view(int w, int h, float zoom = 1, int ox = 0, int oy = 0)
{
    // The fields are 16 bits wide, so sizes and origins passed here must stay within 32767; the
    // largest used is 32000. The row repeat keeps its initial value, and tests that need 2 set it
    // afterwards.
    ViewState v;
    v.width = int16_t(w), v.height = int16_t(h), v.zoom = zoom, v.originX = int16_t(ox),
    v.originY = int16_t(oy);
    return v;
}

TEST(View, WorkedExamples)
{
    ViewState v = view(640, 480);
    // The two numbers are the last pixel positions, not sizes: 319 and 239 stand for 320 by 240,
    // which 640 by 480 fits exactly at 1/2. One pixel less in width forces the next power of two,
    // 1/4.
    fitInWindow(v, 319, 239);
    EXPECT_EQ(v.zoom, 0.5f);
    fitInWindow(v, 318, 239);
    EXPECT_EQ(v.zoom, 0.25f);

    v = view(640, 480);
    // The range is the image size minus the client size plus the bar's thickness: 640 - 400 + 17 =
    // 257 across and 480 - 300 + 15 = 195 down.
    ScrollBars bars = updateScrollBars(v, 400, 300, 17, 15);
    EXPECT_EQ(bars.hRange, 240 + 17);
    EXPECT_EQ(bars.vRange, 180 + 15);

    v = view(640, 480);
    // The band is 100 by 50 in a client of 400 by 300. That would allow 4 across and 6 down; the
    // result is 4, at which the whole band still fits.
    EXPECT_EQ(zoomToolGesture(v, {10, 10, 110, 60}, 10, 10, 400, 300, false), ZoomResult::Changed);
    EXPECT_EQ(v.zoom, 4.0f);
    v = view(640, 480);
    EXPECT_EQ(zoomToolGesture(v, {0, 0, 160, 100}, 0, 0, 400, 300, true), ZoomResult::Changed);
    EXPECT_EQ(v.zoom, 1.0f / 8);

    // A factor is rounded down to a power of two, so 0.75 becomes 1/2 and not 1. Outside the range
    // it is held at 1/32 and 32.
    EXPECT_EQ(snapZoomFactor(0.75f), 0.5f);
    EXPECT_EQ(snapZoomFactor(1.0f), 1.0f);
    EXPECT_EQ(snapZoomFactor(0.01f), 1.0f / 32);
    EXPECT_EQ(snapZoomFactor(40.0f), 32.0f);
}

TEST(View, ZoomLimits)
{
    ViewState v = view(640, 480, 32);
    EXPECT_EQ(zoomIn(v), ZoomResult::Beep);
    // The image is so large that its size cannot be what stops the step: at 1/64 it would still
    // measure 500 pixels. Only the lower zoom limit is tested.
    v = view(32000, 32000, 1.0f / 32);
    EXPECT_EQ(zoomOut(v), ZoomResult::Beep);
    v = view(100, 100, 0.5f);
    EXPECT_EQ(zoomOut(v), ZoomResult::Beep); // 25 < 30
    // Choosing a level directly obeys the same size rule as stepping down: 100 * 0.25 = 25 is
    // below 30. Asking for the present level is not an error and gives Unchanged.
    EXPECT_EQ(setZoomLevel(v, 0.25f), ZoomResult::Beep);
    EXPECT_EQ(setZoomLevel(v, 0.5f), ZoomResult::Unchanged);
    // A zoom-tool click still reaches 1/4 (25 >= 20).
    EXPECT_EQ(zoomToolGesture(v, {2, 2, 2, 2}, 2, 2, 400, 300, true), ZoomResult::Changed);
    EXPECT_EQ(v.zoom, 0.25f);
    // A click near the edge makes the origin negative; the thumbs stay at 0.
    v = view(1000, 1000);
    // A band this small counts as a click, which doubles the zoom instead of fitting the band to
    // the window.
    EXPECT_EQ(zoomToolGesture(v, {2, 2, 3, 3}, 2, 2, 400, 300, false), ZoomResult::Changed);
    EXPECT_EQ(v.zoom, 2.0f);
    // The clicked image column 2 goes to the middle of the client. Half of 400 screen pixels is
    // 200, which at zoom 2 is 100 image pixels, so the origin is 2 - 100 = -98.
    EXPECT_EQ(v.originX, 2 - 100);
    ScrollBars bars = updateScrollBars(v, 400, 300, 17, 15);
    EXPECT_EQ(v.originX, -98); // not raised to 0
    EXPECT_LT(bars.hPos, 0);   // the bar clamps this to its minimum, 0
    v = view(100, 100, 1.0f / 8);
    // One step down from 1/8 is 1/16, and 100 / 16 is about 6 pixels, below the limit of 20 that
    // applies to the zoom tool.
    EXPECT_EQ(zoomToolGesture(v, {2, 2, 2, 2}, 2, 2, 400, 300, true), ZoomResult::Beep); // 6 < 20
    EXPECT_EQ(v.zoom, 1.0f / 8);
    // The height counts as much as the width: 400 x 100 stops at 1/2 as well.
    for (ViewState w : {view(400, 100, 0.5f), view(100, 400, 0.5f)}) {
        EXPECT_EQ(zoomOut(w), ZoomResult::Beep) << w.width << " x " << w.height;
        // A refused step leaves the view as it was.
        EXPECT_EQ(w.zoom, 0.5f);
    }
}

TEST(View, Scrolling)
{
    // Origins count image pixels, while the bar position and the scrolled distance count screen
    // pixels. Running the same steps at three zooms shows that the origin moves by the same amount
    // each time.
    for (float zoom : {0.5f, 1.0f, 4.0f}) {
        ViewState v = view(4000, 4000, zoom, 100, 100);
        // The line step is 8 image pixels, so the origin goes from 100 to 108. At zoom 1/2 that is
        // 4 screen pixels, and the picture moves the opposite way, hence -4.
        ScrollStep s = scrollImage(v, true, ScrollRequest::LineDown, 0, 0, 100000, int(100 * zoom));
        EXPECT_EQ(v.originX, 108) << zoom;
        EXPECT_EQ(s.scrolled, -int(8 * zoom));
        scrollImage(v, false, ScrollRequest::PageUp, 0, 0, 100000, int(100 * zoom));
        // A page step is 32 image rows, again whatever the zoom.
        EXPECT_EQ(v.originY, 100 - 32);
    }
    ViewState v = view(640, 480);
    // The view is already at the origin, so the step up is absorbed and moved is false; a caller
    // can then skip the repaint.
    ScrollStep s = scrollImage(v, true, ScrollRequest::LineUp, 0, 0, 257, 0);
    EXPECT_FALSE(s.moved);
    // The requested thumb position 500 lies beyond the range of 257 and is held there, and the
    // origin follows the held value.
    s = scrollImage(v, true, ScrollRequest::ThumbTrack, 500, 0, 257, 0);
    EXPECT_EQ(s.position, 257);
    EXPECT_EQ(v.originX, 257);
    // Below 1/8 the line step truncates to nothing.
    v = view(32000, 32000, 1.0f / 16);
    EXPECT_FALSE(scrollImage(v, true, ScrollRequest::LineDown, 0, 0, 1000, 0).moved);

    v = view(640, 480, 2, 50, 50);
    EXPECT_EQ(shiftEnd(v, 300), 180);
    EXPECT_EQ(v.originX, 0);
    EXPECT_EQ(v.originY, 180);
}

TEST(View, DragSelection)
{
    ViewState a = view(640, 480, 2, 10, 20), b = a;
    // The same two corners are given in both orders. A drag up and to the left must select the
    // same pixels as one down and to the right.
    selectBand(a, bandOf(100, 80, 20, 30));
    selectBand(b, bandOf(20, 30, 100, 80));
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
    // Screen to image is position / zoom + origin: 20 / 2 + 10 = 20 for the left edge, 30 / 2 + 20
    // = 35 for the top and 100 / 2 + 10 = 60 for the right.
    EXPECT_EQ(a.selLeft, 20);
    EXPECT_EQ(a.selTop, 35);
    EXPECT_EQ(a.selRight, 60);
    // Drawn at an origin of (10, 20), the selection's outline is the band.
    Rect outline = selectionOutline(a);
    // The inverse of the conversion above, (selection - origin) * zoom: (20 - 10) * 2 = 20 on the
    // left and (35 - 20) * 2 = 30 at the top.
    EXPECT_EQ(outline.left, 20);
    EXPECT_EQ(outline.top, 30);
    EXPECT_EQ(outline.right, 100);
    EXPECT_EQ(outline.bottom, 80);
    int x = 5000, y = 5000;
    clampDragCorner(a, x, y);
    // The corner is held at the image's far edge in screen pixels: 630 visible columns at zoom 2
    // make 1260, and 460 rows make 920.
    EXPECT_EQ(x, (640 - 10) * 2);
    EXPECT_EQ(y, (480 - 20) * 2);
    ViewState c = view(100, 100);
    // The clipped result names the last pixel inside the image, so 100 and 120 both become 99 in
    // an image of 100 by 100.
    c.selLeft = -5, c.selTop = 90, c.selRight = 100, c.selBottom = 120;
    Rect clipped;
    ASSERT_TRUE(clipSelectionToImage(c, clipped));
    EXPECT_EQ(clipped.left, 0);
    EXPECT_EQ(clipped.right, 99);
    EXPECT_EQ(clipped.bottom, 99);
    // The selection now lies entirely to the right of the image, so nothing is left and the
    // function returns false.
    c.selLeft = 200, c.selRight = 300;
    EXPECT_FALSE(clipSelectionToImage(c, clipped));
}

TEST(View, RowRepeatFollowsTheResolution)
{
    // Rows are doubled when the vertical resolution is about half the horizontal one, within 10 %
    // either way. For 8040 across, half is 4020, so 3618 and 4422 are the last values that still
    // double. Missing or negative values give 1, and the last row has values so large that scaling
    // the first one up in 32 bits would overflow.
    const struct {
        int32_t across, down;
        int repeat;
    } cases[] = {
        {8040, 3850, 2},            // standard-resolution fax
        {8040, 7700, 1},            // fine
        {7874, 3937, 2},            // 200 x 100 dpi
        {8040, 4422, 2},            // 10 % above half
        {8040, 4423, 1},
        {8040, 3618, 2},            // 10 % below half
        {8040, 3617, 1},
        {2835, 2835, 1},            // 72 dpi, square pixels
        {0, 0, 1},                  // nothing recorded
        {8040, 0, 1},
        {-8040, -3850, 1},
        {3850, 8040, 1},            // wide rows are shown as stored
        {INT32_MAX, INT32_MAX / 2, 2},
    };
    for (auto c : cases)
        EXPECT_EQ(rowRepeatOf(c.across, c.down), c.repeat) << c.across << " x " << c.down;
}

// With each row shown twice the vertical rules work in screen rows, the
// view in image rows.
TEST(View, RepeatedRowsScrollSelectAndFitInImageRows)
{
    // 500 stored rows appear as 1000 on the screen, so the vertical range is 1000 - 300 + 15 =
    // 715. Columns are not repeated, and the horizontal range follows the plain rule.
    ViewState v = view(1728, 500);
    v.rowRepeat = 2;
    ScrollBars bars = updateScrollBars(v, 400, 300, 17, 15);
    EXPECT_EQ(bars.vRange, 1000 - 300 + 15);
    EXPECT_EQ(bars.hRange, 1728 - 400 + 17);
    // The step stays at 8 image rows, which now cover 16 screen rows.
    ScrollStep s = scrollImage(v, false, ScrollRequest::LineDown, 0, 0, bars.vRange, 0);
    EXPECT_EQ(s.position, 16);
    EXPECT_EQ(s.scrolled, -16);
    EXPECT_EQ(v.originY, 8);
    v.originY = 100;
    bars = updateScrollBars(v, 400, 300, 17, 15);
    EXPECT_EQ(bars.vPos, 200);
    v.originY = 480; // 150 image rows fill the client: pulled back to 350
    bars = updateScrollBars(v, 400, 300, 17, 15);
    EXPECT_TRUE(bars.originChanged);
    EXPECT_EQ(v.originY, 350);

    // Thumb steps of one screen row add up to image rows, and the picture
    // moves as the origin does.
    v.originY = 0;
    // The position returned by each call is passed to the next, so single steps add up. Thumb
    // position 5 is 5 / 2 = 2 image rows, and the picture has moved by 4 screen rows. Both sums
    // must agree, or the scrolled picture and a fresh repaint would differ.
    int position = 0, moved = 0;
    for (int thumb = 1; thumb <= 5; ++thumb) {
        s = scrollImage(v, false, ScrollRequest::ThumbTrack, thumb, 0, 1000, position);
        position = s.position;
        moved -= s.scrolled;
    }
    EXPECT_EQ(v.originY, 2);
    EXPECT_EQ(moved, 4);
    // The same holds at zoom 2 for any image (the origin used to stay put).
    ViewState z = view(640, 480, 2);
    position = 0;
    for (int thumb = 1; thumb <= 3; ++thumb)
        position = scrollImage(z, true, ScrollRequest::ThumbTrack, thumb, 0, 1000, position).position;
    // Thumb position 3 at zoom 2 is 3 / 2 = 1 whole image pixel.
    EXPECT_EQ(z.originX, 1);

    ViewState d = view(1728, 500, 1, 0, 30);
    d.rowRepeat = 2;
    // Band edges that fall inside a doubled row are rounded down to it: 21 / 2 = 10 and 81 / 2 =
    // 40, both added to the origin of 30.
    selectBand(d, bandOf(10, 21, 50, 81));
    EXPECT_EQ(d.selTop, 30 + 10);
    EXPECT_EQ(d.selBottom, 30 + 40);
    EXPECT_EQ(d.selRight, 50);
    Rect outline = selectionOutline(d);
    // The outline comes back at 20 although the band began at 21, because a selection can only
    // start on a whole image row.
    EXPECT_EQ(outline.top, 20);
    EXPECT_EQ(outline.bottom, 80);
    int x = 5000, y = 5000;
    clampDragCorner(d, x, y);
    // 470 rows remain below the origin, shown twice each, so the limit is 940.
    EXPECT_EQ(y, (500 - 30) * 2);

    ViewState f = view(200, 300);
    f.rowRepeat = 2;
    fitInWindow(f, 199, 299); // 600 rows shown in 300
    EXPECT_EQ(f.zoom, 0.5f);
    ViewState low = view(100, 40); // 40 rows shown as 80 may halve
    low.rowRepeat = 2;
    // At 1/2 the doubled image is 50 by 40 on the screen, above the limit of 30. The plain image
    // below would be only 20 rows high and is refused.
    EXPECT_EQ(zoomOut(low), ZoomResult::Changed);
    ViewState plain = view(100, 40);
    EXPECT_EQ(zoomOut(plain), ZoomResult::Beep);

    // A zoom-tool click brings the image row under it to the centre.
    ViewState c = view(1728, 1000);
    c.rowRepeat = 2;
    EXPECT_EQ(zoomToolGesture(c, {200, 400, 200, 400}, 200, 400, 400, 300, false), ZoomResult::Changed);
    EXPECT_EQ(c.zoom, 2.0f);
    // Screen row 400 shows image row 200. At zoom 2 with doubled rows each image row takes 4
    // screen rows, so the 150 above the centre are 37.5 image rows and the origin becomes 162.
    EXPECT_EQ(c.originY, int(200 - 150 / 4.0));
}

// ---- documents -----------------------------------------------------------

TEST_F(AppCore, BlockLayout)
{
    // A row takes 640 bytes and a block holds 51 rows, so 480 rows make nine full blocks and one
    // of 21.
    ASSERT_EQ(open(pattern(640, 480, 8)), Status::Ok);
    std::vector<PixelBlock> b = blocks();
    ASSERT_EQ(b.size(), 10u);
    // Rows are stored bottom-up, so the first block in the file holds the lowest rows of the
    // picture, 429 to 479, and the last one ends with row 0. Its offset skips 54 header bytes and
    // a table of 256 four-byte entries.
    EXPECT_EQ(b[0].top, 429);
    EXPECT_EQ(b[0].bottom, 479);
    EXPECT_EQ(b[0].byteCount, 51u * 640);
    EXPECT_EQ(b[0].fileOffset, 54u + 1024);
    EXPECT_EQ(b[9].top, 0);
    EXPECT_EQ(b[9].bottom, 20);
    EXPECT_EQ(b[9].right, 639);

    ASSERT_EQ(open(pattern(100, 10, 1)), Status::Ok);
    b = blocks();
    ASSERT_EQ(b.size(), 1u);
    // 100 pixels of 1 bit need 13 bytes, padded to 16, so ten rows make 160. The table has only
    // two entries, which puts the pixels at 54 + 8 = 62.
    EXPECT_EQ(b[0].byteCount, 160u);
    EXPECT_EQ(b[0].fileOffset, 62u);

    ASSERT_EQ(open(pattern(640, 102, 8)), Status::Ok); // 2 x 51 rows: full blocks
    EXPECT_EQ(blocks().size(), 2u);
    ASSERT_EQ(open(pattern(640, 103, 8)), Status::Ok);
    b = blocks();
    // One row more than two full blocks must give a third block with a single row, whose top and
    // bottom are equal.
    ASSERT_EQ(b.size(), 3u);
    EXPECT_EQ(b[2].top, 0);
    EXPECT_EQ(b[2].bottom, 0);

    EXPECT_EQ(rowsPerBlock(33000, 3), 1u);      // a stride above the limit: one-row blocks
    // 20000 rows at 20 per block make 1000 blocks, and 32767 rows at 32 make 1024.
    EXPECT_EQ(rowsPerBlock(20000, 20000), 20u); // a huge image keeps within kMaxBlocks
    EXPECT_EQ(rowsPerBlock(60000, 32767), 32u);
    ViewState v;
    ASSERT_EQ(getViewState(doc_, v), Status::Ok);
    EXPECT_EQ(v.width, 640);
    EXPECT_EQ(v.height, 103);
    EXPECT_EQ(v.zoom, 1.0f);
    EXPECT_EQ(v.zoomY, 0.0f);
}

TEST_F(AppCore, DiscardedBlocksAreReloadedWithoutLeaks)
{
    TestImage t = pattern(300, 200, 8);
    ASSERT_EQ(open(t), Status::Ok);
    std::vector<uint8_t> file = interchangeBytes(t);
    PlatHandle h = 0;
    uint32_t count = 0;
    // The first request loads the block from the file. The handle count is taken after it, so that
    // the reload below is compared with a state in which the block is already in memory.
    ASSERT_EQ(getPixelBlock(&imageObject(), &h, 1, &count), Status::Ok);
    uint32_t handles = PlatHandleCount();
    // Discarding drops the memory but leaves the handle in existence, so the reload has to get rid
    // of the old handle as well as read the bytes again.
    ASSERT_EQ(PlatGlobalDiscard(h), 1);
    PlatHandle again = 0;
    ASSERT_EQ(getPixelBlock(&imageObject(), &again, 1, &count), Status::Ok);
    EXPECT_EQ(PlatHandleCount(), handles); // the discarded handle was freed
    const uint8_t* p = static_cast<const uint8_t*>(PlatGlobalLock(again));
    ASSERT_NE(p, nullptr);
    // The reloaded bytes must be those of the file from the start of the pixels, since block 1
    // begins there.
    EXPECT_EQ(std::memcmp(p, file.data() + 54 + 1024, count), 0);
    PlatGlobalUnlock(again);
    ASSERT_EQ(discardPixelBlocks(image_), Status::Ok);
    // After discardPixelBlocks the block's description remains and only its memory handle is 0, so
    // it can be loaded again on demand.
    EXPECT_EQ(blocks()[0].memory, 0);
}

TEST_F(AppCore, ColourTableSlots)
{
    TestImage t = pattern(16, 16, 4);
    ASSERT_EQ(open(t), Status::Ok);
    uint8_t table[1024], working[1024];
    uint32_t count = 0;
    ASSERT_EQ(getColourTable(image_, table, nullptr, &count, 1), Status::Ok);
    EXPECT_EQ(count, 16u);
    // 16 entries of 4 bytes make 64 bytes. The complement differs from the original in every byte,
    // so the two tables cannot be confused.
    for (int i = 0; i < 64; ++i)
        working[i] = uint8_t(255 - table[i]);
    // Slot 1 holds the table that belongs to the file and slot 2 the working one. Storing slot 2
    // and setting the changed flag go together; the rest of this test and the Invert helper do
    // both.
    ASSERT_EQ(addColourTable(image_, working, 16, 2), Status::Ok);
    ASSERT_EQ(setColourTableChanged(image_, 1), Status::Ok);
    uint32_t colours[256], n = 0;
    ASSERT_EQ(paintColours(image_, colours, &n), Status::Ok);
    // Byte 4 of the table is the first byte of entry 1, its blue part, which is the lowest byte of
    // a painted colour.
    EXPECT_EQ(colours[1] & 0xFF, working[4]); // painting prefers the working table
    // Undo drops slot 2.
    ASSERT_EQ(setColourTableChanged(image_, 0), Status::Ok);
    ASSERT_EQ(removeColourTable(image_, 2), Status::Ok);
    EXPECT_NE(getColourTable(image_, table, nullptr, &count, 2), Status::Ok);
    // Commit moves slot 2 to slot 1 and writes it into the file.
    ASSERT_EQ(addColourTable(image_, working, 16, 2), Status::Ok);
    ASSERT_EQ(setColourTableChanged(image_, 1), Status::Ok);
    // A pending working table is enough to make the document count as changed, although its file
    // has not been touched.
    EXPECT_TRUE(documentChanged(doc_));
    ASSERT_EQ(commitColourTable(image_), Status::Ok);
    uint16_t flag = 1;
    ASSERT_EQ(getColourTableChanged(image_, flag), Status::Ok);
    EXPECT_EQ(flag, 0);
    // Slot 1 must now return the former working table, so the table in memory and the one in the
    // file are the same again.
    ASSERT_EQ(getColourTable(image_, table, nullptr, &count, 1), Status::Ok);
    EXPECT_EQ(std::memcmp(table, working, 64), 0);
    EXPECT_NE(getColourTable(image_, table, nullptr, &count, 2), Status::Ok);
    std::vector<uint8_t> bytes = readBytes(file_);
    EXPECT_EQ(std::memcmp(bytes.data() + 54, working, 64), 0);
    // With slot 2 gone a second commit has nothing to write and still succeeds, so callers need
    // not check first.
    ASSERT_EQ(commitColourTable(image_), Status::Ok); // twice: unchanged
    EXPECT_EQ(readBytes(file_), bytes);
    EXPECT_FALSE(documentChanged(doc_));
    // A table larger than the image's changes nothing.
    EXPECT_EQ(setColourTable(image_, working, 17, 1), Status(23));

    EXPECT_EQ(realizeImagePalette(image_), 1);
    ASSERT_EQ(open(pattern(8, 8, 24)), Status::Ok);
    EXPECT_EQ(realizeImagePalette(image_), 0); // a 24-bit image has no palette
    ASSERT_EQ(getColourTable(image_, table, nullptr, &count, 1), Status::Ok);
    // Asking for the table of a 24-bit image succeeds with a count of 0, so a caller has to look
    // at the count and not only at the status.
    EXPECT_EQ(count, 0u);
    std::vector<uint8_t> before = readBytes(file_);
    ASSERT_EQ(commitColourTable(image_), Status::Ok);
    EXPECT_EQ(readBytes(file_), before);
}

// Bytes this process has passed to write(2) so far.
uint64_t bytesWritten()
{
    // The kernel lists one name and one number per line, and wchar counts bytes handed to write
    // whether or not they have reached the disk. If the file cannot be read the result is 0.
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value)
        if (key == "wchar:")
            return value;
    return 0;
}

// Stores the complement of the 256-entry table of `file` as the image's
// working table (into `working`), as Invert does.
bool storeInvertedWorkingTable(Hwnd image, const std::vector<uint8_t>& file, uint8_t working[1024])
{
    // 54 is the length of the file header and the information header together; 256 entries of 4
    // bytes follow. The file must therefore be an 8-bit one with a full table.
    for (int i = 0; i < 1024; ++i)
        working[i] = uint8_t(255 - file[54 + i]);
    // The flag is set only if the table was stored, so a failure cannot leave an image marked as
    // changed without a working table.
    return addColourTable(image, working, 256, 2) == Status::Ok && setColourTableChanged(image, 1) == Status::Ok;
}

// Commit writes the working table over the file's own table: a failed
// write leaves the whole old table and the document still changed; the
// next commit writes the table and nothing else.
TEST_F(AppCore, CommitWritesTheTableInPlace)
{
    // A million pixel bytes make a rewrite of the whole file easy to tell from a write of the
    // 1024-byte table.
    TestImage t = pattern(1000, 1000, 8);
    ASSERT_EQ(open(t), Status::Ok);
    std::vector<uint8_t> before = readBytes(file_);
    uint8_t working[1024];
    ASSERT_TRUE(storeInvertedWorkingTable(image_, before, working));
    uint32_t shown[256], n = 0;
    ASSERT_EQ(paintColours(image_, shown, &n), Status::Ok);
    // A file-size limit inside the table: the write stops after its first bytes.
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default SIGXFSZ ends the process. While it is ignored, a write beyond the limit fails
    // with an error that the code under test can handle.
    void (*oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // The table occupies bytes 54 to 1077, so a limit of 100 lets its first 46 bytes through and
    // stops the rest. Only the soft limit is lowered, which allows it to be raised again.
    small.rlim_cur = 100;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    Status failed = commitColourTable(image_);
    // Limit and handler are put back before the result is checked, because a failed check would
    // leave the test at once and the later tests would then run under the limit.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(failed, Status(32));
    // Since part of the table could be written, this holds only if the commit also puts the old
    // bytes back.
    EXPECT_EQ(readBytes(file_), before); // no half-written table
    uint16_t flag = 0;
    ASSERT_EQ(getColourTableChanged(image_, flag), Status::Ok);
    EXPECT_NE(flag, 0); // still changed: the next save writes the table again
    EXPECT_TRUE(documentChanged(doc_));
    uint32_t now[256], m = 0;
    ASSERT_EQ(paintColours(image_, now, &m), Status::Ok);
    ASSERT_EQ(m, n);
    EXPECT_EQ(std::memcmp(now, shown, sizeof(uint32_t) * n), 0); // the window still shows the working table

    uint64_t written = bytesWritten();
    ASSERT_EQ(commitColourTable(image_), Status::Ok);
    // The bound is generous for one table and some bookkeeping, yet far below the size of the
    // pixels.
    EXPECT_LT(bytesWritten() - written, 64u * 1024); // not a copy of the megabyte of pixels
    std::vector<uint8_t> after = readBytes(file_);
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(std::memcmp(after.data() + 54, working, 1024), 0);
    // The pixels after the table must be the same bytes as before, and the file must not have
    // changed its length.
    EXPECT_EQ(std::memcmp(after.data() + 54 + 1024, before.data() + 54 + 1024, after.size() - 54 - 1024), 0);
}

TEST_F(AppCore, TwoColourNormalisation)
{
    TestImage t = pattern(20, 10, 1);
    // White first and black second is the reverse of the order that a commit stores, so this image
    // has to be rewritten.
    t.palette = {0xFFFFFF, 0x000000};
    ASSERT_EQ(open(t), Status::Ok);
    std::vector<uint32_t> before = paint(20, 10, view(20, 10));
    std::vector<uint8_t> original = readBytes(file_);
    ASSERT_EQ(commitColourTable(image_), Status::Ok);
    std::vector<uint8_t> now = readBytes(file_);
    EXPECT_EQ(std::vector<uint8_t>(now.begin() + 54, now.begin() + 62),
              (std::vector<uint8_t>{0, 0, 0, 0, 255, 255, 255, 0}));
    // With the table entries swapped, each index has to change from 0 to 1 or back for the picture
    // to stay the same, which means inverting every byte from offset 62 on. Padding bytes are
    // inverted with the rest.
    for (size_t i = 62; i < now.size(); ++i)
        ASSERT_EQ(now[i], uint8_t(~original[i])) << i;
    // The stored bytes have all changed, but the painted picture has not.
    EXPECT_EQ(paint(20, 10, view(20, 10)), before);

    // A red-and-black table and a 4-bit image with two colours stay as they are.
    for (TestImage other : {pattern(20, 10, 1), pattern(20, 10, 4)}) {
        other.palette = {0x0000FF /* red as blue,green,red bytes */, 0x000000};
        // The two variants break one condition each: the 4-bit image has the right colours but the
        // wrong depth, and the 1-bit one has the right depth but red in place of white.
        if (other.bits == 4)
            other.palette = {0xFFFFFF, 0x000000}, other.index = [](int x, int) { return uint32_t(x & 1); };
        else
            other.palette = {0xFF0000, 0x000000};
        ASSERT_EQ(open(other), Status::Ok);
        std::vector<uint8_t> orig = readBytes(file_);
        ASSERT_EQ(commitColourTable(image_), Status::Ok);
        // No byte may change, neither in the table nor in the pixels.
        EXPECT_EQ(readBytes(file_), orig) << other.bits;
    }
}

// Whether the kernel refuses to copy from a file in `from` to one in `to`
// (directories on file systems of different kinds).
bool kernelRefusesCopy(const std::string& from, const std::string& to)
{
    std::string a = from + "/probe", b = to + "/probe";
    writeBytes(a, {1});
    writeBytes(b, {});
    int in = ::open(a.c_str(), O_RDONLY), out = ::open(b.c_str(), O_WRONLY);
    // One byte is enough to provoke a refusal. If either file could not be opened the answer is
    // false, so a setup problem is not mistaken for one.
    bool refused = in >= 0 && out >= 0 && ::copy_file_range(in, nullptr, out, nullptr, 1, 0) < 0;
    ::close(in), ::close(out);
    ::unlink(a.c_str()), ::unlink(b.c_str());
    return refused;
}

// Save As after Invert of images whose rows take more than one piece of the
// kernel copy (8 MiB), and once from a file system the kernel will not copy
// from (the copy then goes through a buffer): the saved file is the
// document's file with the inversion, byte for byte (the table written in
// place; the 1-bit table turned black-then-white with every pixel byte
// inverted; the 24-bit pixels inverted), over an older file of that name,
// and Pillow reads the inverted picture.
TEST_F(AppCore, SaveAsOfALargeInvertedImage)
{
    FormatTables tables;
    ASSERT_EQ(loadBitmapFormatLists(tables), Status::Ok);
    uint16_t bmpRow = 0;
    // The export row is found by its extension, so the test does not depend on the order of the
    // format list. The check after the loop catches a list without BMP.
    while (bmpRow < tables.bitmapExport.size() && std::strcmp(tables.bitmapExport[bmpRow].extension, "BMP") != 0)
        ++bmpRow;
    ASSERT_LT(bmpRow, tables.bitmapExport.size());
    // The destructor removes the directory even when a failed ASSERT leaves the test early.
    // /dev/shm is memory and would otherwise keep megabytes of files.
    struct ShmDir {
        std::string path;
        ~ShmDir() { std::filesystem::remove_all(path); }
    } shmDir;
    // mkdtemp writes the final name into its argument, so a modifiable array is needed and not a
    // string literal.
    if (char name[] = "/dev/shm/rasto-saveas-XXXXXX"; access("/dev/shm", W_OK) == 0 && mkdtemp(name) != nullptr)
        shmDir.path = name;
    const std::string& shm = shmDir.path;
    struct Case {
        int bits, side;
        bool otherFileSystem;
    } const cases[] = {{8, 3000, false}, {8, 3000, true}, {1, 8200, false}, {24, 1800, false}};
    // The sides are chosen so that the pixels exceed 8 MiB (8,388,608 bytes): 3000 * 3000 is
    // 9,000,000, 8200 rows of 1028 bytes are 8,429,600, and 1800 rows of 5400 bytes are 9,720,000.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + (c.otherFileSystem ? " bits, buffered" : " bits"));
        std::string where;
        if (c.otherFileSystem) {
            // The buffered case is worth running only where the kernel really refuses the copy;
            // elsewhere it would repeat the case before it, so it is skipped with a message.
            if (shm.empty() || !kernelRefusesCopy(shm, config_)) {
                std::printf("the kernel copies between every directory here: no buffered case\n");
                continue;
            }
            where = shm;
        }
        ASSERT_EQ(openBytes(interchangeBytes(pattern(c.side, c.side, c.bits)), true, where), Status::Ok);
        std::vector<uint8_t> expected = readBytes(file_);
        // Bytes 10 to 13 of the file hold the offset of the pixels, so the table ends where this
        // offset begins.
        const size_t pixels = common::loadLE32(&expected[10]);
        ASSERT_GT(expected.size() - pixels, size_t(8u << 20));
        if (c.bits == 8) {
            // Each table entry is blue, green, red and a fourth byte that is not a colour, and
            // inversion leaves that fourth byte alone.
            for (size_t i = 54; i < pixels; ++i)
                if ((i - 54) % 4 != 3)
                    expected[i] = uint8_t(255 - expected[i]);
        } else {
            if (c.bits == 1)
                std::memcpy(&expected[54], "\0\0\0\0\xff\xff\xff\0", 8);
            for (size_t i = pixels; i < expected.size(); ++i)
                expected[i] = uint8_t(~expected[i]); // no row padding at these widths
        }
        support::Image inverted;
        // The picture is decoded before the inversion and complemented here, which gives an
        // expectation that does not come from the code under test. The 1-bit case relies on the
        // byte comparison alone.
        if (c.bits != 1) {
            ASSERT_EQ(support::decodeInterchange(file_, inverted), Status::Ok);
            for (uint8_t& v : inverted.rgb)
                v = uint8_t(255 - v);
        }
        ASSERT_EQ(invertImage(image_), Status::Ok);
        // Export reads the document's file, so the inverted table has to be committed to it first.
        ASSERT_EQ(commitColourTable(image_), Status::Ok);
        std::string interchange, target = config_ + "/saved.bmp";
        ASSERT_EQ(getImageFileName(image_, interchange), Status::Ok);
        // Much shorter than the new file, and its content must be gone after the save.
        writeBytes(target, {'o', 'l', 'd'});
        FilterOptions options{};
        ASSERT_EQ(exportInterchange(interchange, target, 0, bmpRow, &options), Status::Ok);
        // Compared inside EXPECT_TRUE because EXPECT_EQ would try to print vectors of several
        // megabytes on a failure.
        EXPECT_TRUE(readBytes(target) == expected);
        support::Image peer;
        if (c.bits != 1 && !support::pillowPython().empty()) {
            ASSERT_TRUE(support::decodeWithPillow(target, peer));
            EXPECT_EQ(support::compareRgb(peer, inverted), "");
        }
    }
    closeDocument();
}

TEST_F(AppCore, CorruptInterchangeHeadersAreRefused)
{
    // Every damaged file starts from this valid one and differs in a single field, so a refusal
    // can be traced to that field.
    const std::vector<uint8_t> good = interchangeBytes(pattern(10, 10, 8));
    // width is the size of the damaged field in bytes, 1, 2 or 4, and selects how the value is
    // written. Among the values, 0xFFFFFFF6 is a height of -10, 257 is one colour more than 8 bits
    // can index, and a pixel offset of 54 would place the pixels on top of the colour table.
    struct Case {
        const char* what;
        size_t offset;
        uint32_t value;
        int width;
    } const cases[] = {
        {"type", 0, 'X', 1},
        {"header size", 14, 12, 4},
        {"planes", 26, 2, 2},
        {"bits", 28, 16, 2},
        {"compression", 30, 1, 4},
        {"width 0", 18, 0, 4},
        {"negative height", 22, 0xFFFFFFF6u, 4},
        {"width too big", 18, 40000, 4},
        {"colours over 2^bits", 46, 257, 4},
        {"pixel offset", 10, 54, 4},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bad = good;
        if (c.width == 1)
            bad[c.offset] = uint8_t(c.value);
        else if (c.width == 2)
            put16(bad, c.offset, c.value);
        else
            put32(bad, c.offset, c.value);
        EXPECT_EQ(openBytes(bad), Status(300)) << c.what;
    }
    // 30 bytes end inside the 54 header bytes, so reading fails before there is anything to check.
    // That gives another status than a header with bad values.
    EXPECT_EQ(openBytes(std::vector<uint8_t>(good.begin(), good.begin() + 30)), Status(999));
    // A short pixel area reads as zeros.
    std::vector<uint8_t> shortFile(good.begin(), good.begin() + long(54 + 1024 + 5));
    // The file ends five bytes into the pixels, so it opens, and index 4 is the last pixel byte
    // that comes from it.
    ASSERT_EQ(openBytes(shortFile), Status::Ok);
    PlatHandle h = 0;
    uint32_t count = 0;
    ASSERT_EQ(getPixelBlock(&imageObject(), &h, 1, &count), Status::Ok);
    const uint8_t* p = static_cast<const uint8_t*>(PlatGlobalLock(h));
    EXPECT_EQ(p[4], good[54 + 1024 + 4]);
    EXPECT_EQ(p[50], 0);
    PlatGlobalUnlock(h);
}

TEST_F(AppCore, RandomHeadersLoadConsistentlyOrFail)
{
    std::vector<uint8_t> good = interchangeBytes(pattern(12, 9, 4));
    // A fixed start value gives the same 200 files on each run, so a failure can be reproduced.
    uint32_t seed = 12345;
    for (int i = 0; i < 200; ++i) {
        std::vector<uint8_t> b = good;
        for (int k = 0; k < 3; ++k) {
            seed = seed * 1103515245 + 12345;
            // Up to three bytes are changed, all within the 54 header bytes; the table and pixels
            // stay valid. Different bits of the same number choose the position and the value.
            b[(seed >> 8) % 54] = uint8_t(seed >> 20);
        }
        Status s = openBytes(b);
        if (s == Status::Ok) {
            uint8_t info[40];
            ASSERT_EQ(getImageHeader(image_, info), Status::Ok);
            // Only the low two bytes of each size are read. That is enough because a header that
            // was accepted has sizes within 16 bits.
            int w = int(info[4] | (info[5] << 8)), h = int(info[8] | (info[9] << 8));
            std::vector<uint32_t> px = paint(40, 40, view(w, h)); // must not crash or read outside
            uint32_t rows = 0;
            for (const PixelBlock& blk : blocks())
                rows += uint32_t(blk.bottom - blk.top + 1);
            // Whatever the damaged header says, the blocks must cover each row once: a gap or an
            // overlap would change the sum.
            EXPECT_EQ(rows, uint32_t(h));
        } else {
            // A refusal must be one of the two known kinds; any other status would mean that the
            // damage got further into loading.
            EXPECT_TRUE(s == Status(300) || s == Status(999)) << int(s);
        }
    }
}

TEST_F(AppCore, FreeDocumentDeletesTheFileAndAlwaysLeavesTheRootList)
{
    ASSERT_EQ(open(pattern(8, 8, 8), false), Status::Ok);
    // Opened without a source path, so the document counts as changed although nothing was edited.
    EXPECT_TRUE(documentChanged(doc_)); // never had a file
    ObjVar doc;
    ASSERT_EQ(findDocumentObject(&doc, doc_), Status::Ok);
    uint32_t handles = PlatHandleCount();
    freeDocument(doc_);
    EXPECT_FALSE(exists(file_));
    EXPECT_EQ(findDocumentObject(&doc, doc_), Status(4));
    // The objects' memory has to be given back, not merely unlinked from the list.
    EXPECT_LT(PlatHandleCount(), handles);
    freeDocument(doc_); // twice is harmless
    // A document whose image object was never made is removed all the same.
    Hwnd lone = createWindowHandle(nullptr, 0);
    // Only the document object is made here, which is the state left when opening fails halfway.
    ASSERT_EQ(createDocumentObject(lone, 10, 10), Status::Ok);
    freeDocument(lone);
    EXPECT_EQ(findDocumentObject(&doc, lone), Status(4));
    // The window handle was created by the test and is separate from the document object, so the
    // test destroys it.
    destroyWindowHandle(lone);
}

// ---- the renderer ----------------------------------------------------------

TEST_F(AppCore, PaintsArePixelExact)
{
    // A standard-resolution fax page (8,040 x 3,850 pixels per metre) shows
    // each row twice; a fine page and an image without one, as stored.
    const struct {
        uint32_t across, down;
        int repeat;
    } resolutions[] = {{0, 0, 1}, {8040, 3850, 2}, {8040, 7700, 1}};
    for (auto res : resolutions) {
        for (int bits : {1, 4, 8, 24}) {
            TestImage t = pattern(37, 29, bits);
            ASSERT_EQ(openBytes(interchangeBytesAt(t, res.across, res.down)), Status::Ok);
            for (float zoom : {1.0f, 2.0f, 0.5f, 0.25f}) {
                // The second origin starts inside the image and is odd in both directions, so at
                // zooms below 1 the sampling does not begin on a multiple of the step.
                for (auto [ox, oy] : {std::pair{0, 0}, std::pair{3, 5}}) {
                    // Larger than the image in most of the combinations, so the area outside the
                    // picture is compared as well as the picture itself.
                    const int w = 50, h = 70;
                    std::vector<uint32_t> px = paint(w, h, view(37, 29, zoom, ox, oy));
                    for (int y = 0; y < h; ++y)
                        for (int x = 0; x < w; ++x)
                            ASSERT_EQ(px[size_t(y) * w + x], expectedPixel(t, x, y, zoom, ox, oy, res.repeat))
                                << res.down << ", " << bits << " bits zoom " << zoom << " at " << x << "," << y;
                }
            }
        }
    }
}

TEST_F(AppCore, RepeatedRowsKeepTheViewInImagePixels)
{
    // Reading the view adds the repeat; the stored record keeps image
    // pixels and its 24 bytes.
    ViewState v;
    // A fine page first: its two resolutions are nearly equal, so the repeat is 1.
    ASSERT_EQ(openBytes(interchangeBytesAt(pattern(45, 33, 1), 8040, 7700)), Status::Ok);
    ASSERT_EQ(getViewState(doc_, v), Status::Ok);
    EXPECT_EQ(v.rowRepeat, 1);
    ASSERT_EQ(openBytes(interchangeBytesAt(pattern(45, 33, 1), 8040, 3850)), Status::Ok);
    ASSERT_EQ(getViewState(doc_, v), Status::Ok);
    EXPECT_EQ(v.height, 33);
    EXPECT_EQ(v.zoom, 1.0f);
    EXPECT_EQ(v.rowRepeat, 2);
    ViewState plain = v;
    plain.rowRepeat = 1;
    uint8_t stored[kViewStateSize], asPlain[kViewStateSize];
    packViewState(v, stored);
    packViewState(plain, asPlain);
    // Two views that differ only in the repeat pack to the same bytes. The repeat is thus not
    // stored, and getViewState has to derive it from the image each time.
    EXPECT_EQ(std::memcmp(stored, asPlain, kViewStateSize), 0);
    // Partial repaints of a strip match the full paint.
    v.zoom = 1, v.originY = 4, v.selLeft = 2, v.selTop = 3, v.selRight = 20, v.selBottom = 9;
    std::vector<uint32_t> full = paint(50, 70, v);
    std::vector<uint32_t> strips(full.size(), 0);
    Raster r{strips.data(), 50, 70, 50};
    // Strips of seven rows cut through doubled rows, so the second copy of a row often starts a
    // strip. A renderer that counted rows from the edge of the damage would get it wrong.
    for (int y = 0; y < 70; y += 7)
        ASSERT_EQ(paintImage(image_, r, {0, y, 50, y + 7}), Status::Ok);
    EXPECT_EQ(strips, full);
}

TEST_F(AppCore, ShrinkingTwoColourImagesKeepsBlackLines)
{
    TestImage t;
    t.width = 64, t.height = 64, t.bits = 8;
    t.palette = {0x000000, 0xFFFFFF}; // two colours in an 8-bit image: still merged with AND
    // Black columns at 3, 11, 19 and so on, each one pixel wide, on white.
    t.index = [](int x, int) { return uint32_t(x % 8 == 3 ? 0 : 1); };
    ASSERT_EQ(open(t), Status::Ok);
    std::vector<uint32_t> px = paint(16, 16, view(64, 64, 0.25f));
    // At 1/4 four image columns become one. Column 3 falls into output column 0 and column 11 into
    // 2, so the even columns are black: one black pixel among the four is enough.
    for (int x = 0; x < 16; ++x)
        EXPECT_EQ(px[size_t(5 * 16 + x)], (x % 2 == 0) ? 0xFF000000u : 0xFFFFFFFFu) << x;
    // With more colours the merged pixels are dropped: the lines vanish.
    t.palette = {0x000000, 0xFFFFFF, 0x808080};
    // No pixel uses the third colour. The size of the table alone decides whether pixels are
    // merged or dropped.
    ASSERT_EQ(open(t), Status::Ok);
    px = paint(16, 16, view(64, 64, 0.25f));
    for (int x = 0; x < 16; ++x)
        EXPECT_EQ(px[size_t(5 * 16 + x)], 0xFFFFFFFFu) << x;
}

TEST_F(AppCore, OnlyBlocksMeetingTheDamageAreLoaded)
{
    ASSERT_EQ(open(pattern(640, 480, 8)), Status::Ok); // 10 blocks of 51 rows
    ASSERT_EQ(setViewState(doc_, view(640, 480)), Status::Ok);
    std::vector<uint32_t> px(640 * 480);
    Raster r{px.data(), 640, 480, 640};
    PaintStats stats;
    // The lower edge of the damage is exclusive: 10 means rows 0 to 9. The top block holds rows 0
    // to 20.
    ASSERT_EQ(paintImage(image_, r, {0, 0, 640, 10}, &stats), Status::Ok);
    EXPECT_EQ(stats.blocksLoaded, 1); // rows 0-9 are all in the top block
    // Reset so that the count belongs to the next paint alone.
    stats = PaintStats();
    ASSERT_EQ(paintImage(image_, r, {100, 15, 200, 30}, &stats), Status::Ok);
    EXPECT_EQ(stats.blocksLoaded, 2); // rows 15-29 straddle rows 20/21
    stats = PaintStats();
    ASSERT_EQ(paintImage(image_, r, {0, 0, 640, 480}, &stats), Status::Ok);
    EXPECT_EQ(stats.blocksLoaded, 10);
}

TEST_F(AppCore, DocumentBandsForPrinting)
{
    // 46 rows of 700 bytes are 32,200; the 120 rows divide into blocks of 46, 46 and 28.
    TestImage t = pattern(700, 120, 8); // 46 rows per block: three blocks
    ASSERT_EQ(open(t), Status::Ok);
    ASSERT_GT(blocks().size(), 2u);
    ASSERT_EQ(setViewState(doc_, view(700, 120)), Status::Ok);
    PageRecord page;
    page.offsetX = 5, page.offsetY = 7;
    const int w = 1500, h = 400;
    std::vector<uint32_t> px(size_t(w) * h, 0);
    Raster r{px.data(), w, h, w};
    // Each image pixel becomes a cell 2 wide and 3 high, starting at page position (5, 7). The
    // printed area ends at 5 + 1400 = 1405 and 7 + 360 = 367, inside the buffer of 1500 by 400.
    drawDocumentBand(image_, r, {0, 0, w, h}, page, 2, 3);
    // A step of 7 rows and 13 columns takes samples from all three blocks without comparing every
    // pixel.
    for (int y = 0; y < 120; y += 7)
        for (int x = 0; x < 700; x += 13) {
            ASSERT_EQ(px[size_t(7 + 3 * y) * w + 5 + 2 * x], t.rgb(x, y)) << x << "," << y;
            // The opposite corner of the same cell, which shows that the whole cell is filled and
            // not just its first pixel.
            ASSERT_EQ(px[size_t(7 + 3 * y + 2) * w + 5 + 2 * x + 1], t.rgb(x, y)) << x << "," << y;
        }
    EXPECT_EQ(px[0], 0u); // outside the printed rectangle nothing is drawn
    // A second band of the same page continues where the first ended.
    std::vector<uint32_t> lower(size_t(w) * 100, 0);
    Raster band2{lower.data(), w, 100, w};
    drawDocumentBand(image_, band2, {0, 200, w, 300}, page, 2, 3);
    // The second band starts at page row 200, so its row 10 is page row 210. Equal pixels mean
    // that positions are counted from the page and not from the band.
    EXPECT_EQ(lower[size_t(10) * w + 5], px[size_t(210) * w + 5]);
    // A scale of 0 draws nothing.
    std::vector<uint32_t> none(size_t(w) * h, 0);
    Raster r0{none.data(), w, h, w};
    drawDocumentBand(image_, r0, {0, 0, w, h}, page, 2, 0);
    EXPECT_EQ(none, std::vector<uint32_t>(size_t(w) * h, 0));
}

TEST(Renderer, OutlineTwiceRestoresThePicture)
{
    std::vector<uint32_t> px(30 * 20);
    // Multiplying by a large odd number spreads the values, so neighbouring pixels differ and a
    // write to the wrong place is noticed.
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = 0xFF000000u | uint32_t(i * 2654435761u & 0xFFFFFF);
    std::vector<uint32_t> before = px;
    Raster r{px.data(), 30, 20, 30};
    // Besides an ordinary rectangle there is one that reaches beyond the raster on three sides,
    // one a single pixel wide and one a single pixel high. With the last two the opposite edges
    // coincide, and a dot inverted twice in one call would disappear.
    for (Rect rect : {Rect{2, 3, 25, 18}, Rect{-5, -5, 10, 40}, Rect{4, 4, 5, 12}, Rect{0, 7, 30, 8}}) {
        invertDottedOutline(r, rect, {0, 0, 30, 20});
        // Each first call must really change something; otherwise restoring the picture would
        // prove nothing.
        EXPECT_NE(px, before);
        invertDottedOutline(r, rect, {0, 0, 30, 20});
        EXPECT_EQ(px, before);
    }
    invertDottedOutline(r, {2, 3, 25, 18}, {0, 0, 30, 20});
    // Inverting is an exclusive-or with 0xFFFFFF, which leaves the top byte alone and undoes
    // itself when repeated. The corner is inverted and the pixel to its right is not, which gives
    // the dotted line.
    EXPECT_EQ(px[3 * 30 + 2], before[3 * 30 + 2] ^ 0xFFFFFFu); // dots start at the corner
    EXPECT_EQ(px[3 * 30 + 3], before[3 * 30 + 3]);
    EXPECT_EQ(px[10 * 30 + 10], before[10 * 30 + 10]); // the interior is untouched
}

TEST_F(AppCore, PartialRepaintsMatchTheFullPaint)
{
    ASSERT_EQ(open(pattern(300, 200, 8)), Status::Ok);
    for (float zoom : {4.0f, 0.5f}) {
        ViewState v = view(300, 200, zoom, 7, 9);
        // The selection outline is part of the paint, so its dots have to fall on the same pixels
        // whichever strip is being painted.
        v.selLeft = 10, v.selTop = 12, v.selRight = 40, v.selBottom = 30;
        std::vector<uint32_t> full = paint(120, 90, v);
        std::vector<uint32_t> strips(full.size(), 0);
        Raster r{strips.data(), 120, 90, 120};
        // The last strip runs from 96 to 128 although the raster is 120 wide, so clipping at the
        // right edge is tested too.
        for (int x = 0; x < 120; x += 32)
            ASSERT_EQ(paintImage(image_, r, {x, 0, x + 32, 90}), Status::Ok);
        EXPECT_EQ(strips, full) << zoom;
    }
}

TEST_F(AppCore, ManyDocumentsComeAndGo)
{
    for (int i = 0; i < 300; ++i) {
        std::vector<uint8_t> b = interchangeBytes(pattern(12, 9, 4));
        // Odd rounds open a valid file and even rounds one with a damaged type byte. Both the
        // normal close and the failed open must give back what they took, or 300 rounds would pile
        // it up.
        b[0] = char(i % 2 ? 'B' : 'X');
        ASSERT_EQ(openBytes(b), i % 2 ? Status::Ok : Status(300)) << i;
    }
}

// ---- packed bitmaps ----------------------------------------------------------

PlatHandle blockOf(const std::vector<uint8_t>& bytes)
{
    // The caller owns the handle and frees it. The memory is moveable, so its address is valid
    // only between lock and unlock, and the bytes are copied in between.
    PlatHandle h = PlatGlobalAlloc(kPlatMemMoveable, uint32_t(bytes.size()));
    std::memcpy(PlatGlobalLock(h), bytes.data(), bytes.size());
    PlatGlobalUnlock(h);
    return h;
}

// The length is that of the memory block and not what a header claims, so tests can also check
// that no more was allocated than needed. The handle stays with the caller.
std::vector<uint8_t> blockBytes(PlatHandle h)
{
    const uint8_t* p = static_cast<const uint8_t*>(PlatGlobalLock(h));
    std::vector<uint8_t> out(p, p + PlatGlobalSize(h));
    PlatGlobalUnlock(h);
    return out;
}

// A 4-bit image with a 12-byte core header: 3-byte table entries.
std::vector<uint8_t> coreHeaderFile(bool withFileHeader)
{
    std::vector<uint8_t> b;
    // The pixels begin behind the 14-byte file header, the 12-byte core header and 16 entries of 3
    // bytes, at 74.
    if (withFileHeader)
        b = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, uint8_t(14 + 12 + 48), 0, 0, 0};
    // 12 is the header's own length; then come width 5, height 2, one plane and 4 bits per pixel,
    // each in two bytes.
    std::vector<uint8_t> core = {12, 0, 0, 0, 5, 0, 2, 0, 1, 0, 4, 0};
    b.insert(b.end(), core.begin(), core.end());
    // The three parts of an entry differ for every index but 0, so a wrong order or a wrong entry
    // size shows up in the checks.
    for (int i = 0; i < 16; ++i)
        b.insert(b.end(), {uint8_t(i), uint8_t(i * 2), uint8_t(i * 3)});
    // Five pixels of 4 bits take 3 bytes, padded to 4, so two rows are 8 bytes. The first one is
    // 0x12.
    for (int i = 0; i < 8; ++i)
        b.push_back(uint8_t(0x12 * (i + 1)));
    return b;
}

TEST(Packed, ReadsInfoWithAndWithoutAFileHeader)
{
    std::string dir = makeTempDir();
    std::vector<uint8_t> bmp = interchangeBytes(pattern(9, 7, 8));
    // Leaving out the first 14 bytes removes the file header, so the data starts directly with the
    // information header.
    writeBytes(dir + "/bare.dib", std::vector<uint8_t>(bmp.begin() + 14, bmp.end()));
    common::File f;
    ASSERT_TRUE(f.openRead((dir + "/bare.dib").c_str()));
    PlatHandle h = readBitmapInfoFromFile(f);
    ASSERT_NE(h, 0);
    // The file is left just behind the colour table, where the pixels begin, so a caller can go on
    // reading from there.
    EXPECT_EQ(f.tell(), 40 + 1024);
    std::vector<uint8_t> info = blockBytes(h);
    EXPECT_EQ(std::vector<uint8_t>(info.begin() + 40, info.begin() + 48),
              std::vector<uint8_t>(bmp.begin() + 54, bmp.begin() + 62));
    PlatGlobalFree(h);

    writeBytes(dir + "/core.bmp", coreHeaderFile(true));
    common::File g;
    ASSERT_TRUE(g.openRead((dir + "/core.bmp").c_str()));
    h = readBitmapInfoFromFile(g);
    ASSERT_NE(h, 0);
    EXPECT_EQ(g.tell(), 14 + 12 + 48);
    info = blockBytes(h);
    // The short header is widened to the 40-byte form and its 3-byte entries to 4 bytes, so later
    // code has a single layout to deal with: 40 + 16 * 4 = 104 bytes.
    ASSERT_EQ(info.size(), 40u + 64);
    EXPECT_EQ(info[0], 40);
    EXPECT_EQ(info[4], 5);
    EXPECT_EQ(info[14], 4);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(info[40 + 4 * i], i);
        EXPECT_EQ(info[41 + 4 * i], i * 2);
        EXPECT_EQ(info[42 + 4 * i], i * 3);
        EXPECT_EQ(info[43 + 4 * i], 0);
    }
    PlatGlobalFree(h);
    h = loadPackedBitmapFile((dir + "/core.bmp").c_str());
    ASSERT_NE(h, 0);
    std::vector<uint8_t> all = blockBytes(h);
    // The widened header and table are followed by the 8 pixel bytes as they stood in the file.
    EXPECT_EQ(all.size(), 40u + 64 + 8);
    EXPECT_EQ(all[40 + 64], 0x12);
    PlatGlobalFree(h);
}

TEST(Packed, PalettesFromPackedBitmaps)
{
    std::vector<uint8_t> rgb = interchangeBytes(pattern(4, 4, 24));
    PlatHandle h = blockOf(std::vector<uint8_t>(rgb.begin() + 14, rgb.end()));
    Hpalette p = paletteFromDib(h);
    ASSERT_NE(p, 0);
    const std::vector<PaletteEntry>& cube = *paletteEntries(p);
    ASSERT_EQ(cube.size(), 256u);
    auto same = [](PaletteEntry e, int r, int g, int b) { return e.red == r && e.green == g && e.blue == b; };
    // An image without a table gets a fixed set of colours: eight reds in steps of 32, then eight
    // greens, then four blues in steps of 64. Index 7 is thus the strongest red, 8 the first
    // green, and 255 is 224, 224, 192.
    EXPECT_TRUE(same(cube[0], 0, 0, 0));
    EXPECT_TRUE(same(cube[7], 224, 0, 0));
    EXPECT_TRUE(same(cube[8], 0, 32, 0));
    EXPECT_TRUE(same(cube[255], 224, 224, 192));
    // The copy is a palette of its own with its own handle, so both have to be deleted.
    Hpalette copy = duplicatePalette(p);
    EXPECT_NE(copy, p);
    EXPECT_EQ(paletteEntries(copy)->size(), 256u);
    deletePalette(p), deletePalette(copy);
    PlatGlobalFree(h);

    std::vector<uint8_t> mono = interchangeBytes(pattern(8, 2, 1));
    h = blockOf(std::vector<uint8_t>(mono.begin() + 14, mono.end()));
    p = paletteFromDib(h);
    ASSERT_NE(p, 0);
    EXPECT_TRUE(same(paletteEntries(p)->at(0), 0, 0, 0));
    EXPECT_TRUE(same(paletteEntries(p)->at(1), 255, 255, 255));
    deletePalette(p);
    PlatGlobalFree(h);

    // A 24-bit image whose colours-used is 2 carries a two-entry table:
    // the palette is that table, and a file written from it puts the
    // pixels behind it.
    std::vector<uint8_t> table24 = {40, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 1, 0, 24, 0};
    table24.resize(40, 0);
    // Byte 32 of the header holds the number of colours used, which is what announces a table in a
    // 24-bit image.
    table24[32] = 2;
    table24.insert(table24.end(), {0, 0, 255, 0, 0, 255, 0, 0}); // red, green
    // Two pixels of 3 bytes are 6, padded to 8. If the table were overlooked, its bytes would be
    // taken for these pixels.
    table24.insert(table24.end(), {1, 2, 3, 4, 5, 6, 0, 0});     // one row, two pixels
    h = blockOf(table24);
    p = paletteFromDib(h);
    ASSERT_NE(p, 0);
    ASSERT_EQ(paletteEntries(p)->size(), 2u);
    EXPECT_TRUE(same(paletteEntries(p)->at(0), 255, 0, 0));
    EXPECT_TRUE(same(paletteEntries(p)->at(1), 0, 255, 0));
    deletePalette(p);
    std::string dir = makeTempDir();
    ASSERT_EQ(writePackedBitmapFile((dir + "/t24.bmp").c_str(), h), 1);
    std::vector<uint8_t> file = readBytes(dir + "/t24.bmp");
    ASSERT_EQ(file.size(), 14u + table24.size());
    // 14 + 40 + 8 = 62: the pixel offset has to count the optional table.
    EXPECT_EQ(file[10], 14 + 40 + 8);
    PlatGlobalFree(h);

    std::vector<uint8_t> core = coreHeaderFile(false);
    h = blockOf(core);
    // No palette is made straight from a core header; the result is 0, the same as for a missing
    // palette.
    EXPECT_EQ(paletteFromDib(h), 0);
    EXPECT_EQ(paletteOfDisplay(), 0);
    EXPECT_EQ(duplicatePalette(0), 0);
    PlatGlobalFree(h);
}

TEST(Packed, WritesFilesWholeOrNotAtAll)
{
    std::string dir = makeTempDir();
    PlatHandle h = blockOf(coreHeaderFile(false));
    std::string path = dir + "/out.bmp";
    ASSERT_EQ(writePackedBitmapFile(path.c_str(), h), 1);
    std::vector<uint8_t> file = readBytes(path);
    ASSERT_EQ(file.size(), 14u + 12 + 48 + 8);
    // The file keeps the 12-byte header and the 3-byte entries as they are, so the offset is 14 +
    // 12 + 48 = 74.
    EXPECT_EQ(file[10], 14 + 12 + 3 * 16);
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 14, file.end()), coreHeaderFile(false));
    PlatGlobalFree(h);
    // A block smaller than its header claims: nothing written, no file left.
    std::vector<uint8_t> cut = coreHeaderFile(false);
    // Three bytes are missing from the last row, so the header and table are still valid and only
    // the length gives the damage away.
    cut.resize(cut.size() - 3);
    h = blockOf(cut);
    std::string other = dir + "/cut.bmp";
    EXPECT_EQ(writePackedBitmapFile(other.c_str(), h), 0);
    EXPECT_FALSE(exists(other));
    PlatGlobalFree(h);
    EXPECT_EQ(writePackedBitmapFile((dir + "/none/x.bmp").c_str(), blockOf(coreHeaderFile(false))), 0);
}

TEST(Packed, HostileHeadersAreRefused)
{
    const std::vector<uint8_t> good = interchangeBytes(pattern(6, 6, 8));
    std::vector<uint8_t> dib(good.begin() + 14, good.end());
    PackedLayout l;
    // The undamaged block must pass first; only then do the refusals below say something about the
    // changed field.
    ASSERT_TRUE(packedLayout(dib.data(), uint32_t(dib.size()), l));
    // One header field is changed per case. Those at 12, 14 and 16 include the two-byte plane and
    // bit counts and the compression, and 300 at offset 32 is more colours than 8 bits can index.
    const struct {
        size_t offset;
        uint32_t value;
    } cases[] = {{0, 64}, {4, 0}, {4, 40000}, {8, 0xFFFFFFFFu}, {12, 2}, {14, 32}, {16, 1}, {32, 300}};
    std::string dir = makeTempDir();
    for (auto c : cases) {
        std::vector<uint8_t> bad = dib;
        // The fields at 12 and 14 are two bytes each. Writing four at 12 would change both at
        // once.
        if (c.offset == 12 || c.offset == 14)
            put16(bad, c.offset, c.value);
        else
            put32(bad, c.offset, c.value);
        EXPECT_FALSE(packedLayout(bad.data(), uint32_t(bad.size()), l)) << c.offset;
        PlatHandle h = blockOf(bad);
        EXPECT_TRUE(createBitmapFromDib(h, 0).empty());
        EXPECT_EQ(paletteFromDib(h), 0);
        PlatGlobalFree(h);
        // The same damage is also tried with a file header in front, since the loader from disk
        // must refuse it as the in-memory functions do.
        std::vector<uint8_t> file(good.begin(), good.begin() + 14);
        file.insert(file.end(), bad.begin(), bad.end());
        writeBytes(dir + "/bad.bmp", file);
        EXPECT_EQ(loadPackedBitmapFile((dir + "/bad.bmp").c_str()), 0) << c.offset;
    }
    // A stored image size larger than the pixels is not trusted.
    put32(dib, 20, 0x7FFFFFF0u);
    std::vector<uint8_t> file(good.begin(), good.begin() + 14);
    file.insert(file.end(), dib.begin(), dib.end());
    writeBytes(dir + "/big.bmp", file);
    PlatHandle h = loadPackedBitmapFile((dir + "/big.bmp").c_str());
    ASSERT_NE(h, 0);
    // The size comes from width and height: six pixels padded to 8 bytes, times six rows, is 48.
    // The stored figure would have asked for about 2 GiB.
    EXPECT_EQ(PlatGlobalSize(h), 40u + 1024 + 8 * 6);
    PlatGlobalFree(h);
}

TEST(Packed, ScreenBitmapsRoundTrip)
{
    // The width of 13 makes a row of 7 bytes that is padded to 8, so a mistake in the padding
    // would shift the rows above.
    TestImage t = pattern(13, 5, 4);
    std::vector<uint8_t> bmp = interchangeBytes(t);
    std::vector<uint8_t> dib(bmp.begin() + 14, bmp.end());
    PlatHandle h = blockOf(dib);
    ScreenBitmap inline_ = createBitmapFromDib(h, 0);
    ASSERT_FALSE(inline_.empty());
    // Screen bitmaps run from the top row down while the packed block is stored bottom-up, so the
    // rows have to be turned over on the way.
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 13; ++x)
            EXPECT_EQ(inline_.pixels[size_t(y) * 13 + x], t.rgb(x, y));
    // Pixels held outside the block (a pixel block) draw the same.
    std::vector<uint8_t> header(dib.begin(), dib.begin() + 40 + 64);
    // Only the 40 header bytes and 16 entries of 4 bytes, 104 in all, with the pixels passed
    // separately.
    PlatHandle headerOnly = blockOf(header);
    ScreenBitmap external =
        createBitmapFromDib(headerOnly, 0, dib.data() + 40 + 64, uint32_t(dib.size() - 104));
    EXPECT_EQ(external.pixels, inline_.pixels);
    PlatHandle packed = packDeviceBitmap(inline_, 0);
    ASSERT_NE(packed, 0);
    std::vector<uint8_t> p = blockBytes(packed);
    EXPECT_EQ(p[14], 24); // a true-colour screen bitmap packs as 24 bits
    // The packed form has 24 bits where the source had 4, yet unpacking it must give the same
    // pixels.
    EXPECT_EQ(createBitmapFromDib(packed, 0).pixels, inline_.pixels);
    PlatGlobalFree(h), PlatGlobalFree(headerOnly), PlatGlobalFree(packed);
}

// ---- the private temporary directory --------------------------------------

TEST(TempDir, StaleDirectoriesOfDeadProcessesAreSwept)
{
    std::string parent = makeTempDir();
    std::string mine = makePrivateTempDir(parent);
    ASSERT_FALSE(mine.empty());
    // rfind with position 0 only tests the beginning. The process number in the name is what the
    // sweep later uses to decide whether the owner still runs.
    EXPECT_EQ(mine.rfind(parent + "/rasto-" + std::to_string(getpid()) + "-", 0), 0u);
    writeBytes(mine + "/RA123456.TMP", {1, 2, 3});
    // A directory inside the private one makes sure that removal goes down into subdirectories.
    ASSERT_EQ(mkdir((mine + "/runtime-user").c_str(), 0700), 0);
    writeBytes(mine + "/runtime-user/socket", {1});
    // The number is far above the highest process number Linux hands out, so no running process
    // can own this directory.
    std::string dead = parent + "/rasto-2147480000-abcdef";
    ASSERT_EQ(mkdir(dead.c_str(), 0700), 0);
    writeBytes(dead + "/RAR000001.TMP", {4});
    // The same unused number under another prefix: the sweep must go by the name first and leave
    // alone what does not begin like its own directories.
    std::string foreign = parent + "/other-2147480000-x";
    ASSERT_EQ(mkdir(foreign.c_str(), 0700), 0);
    // The result counts the directories removed. Only the dead one qualifies, because this process
    // is alive and the third has another prefix.
    EXPECT_EQ(sweepStaleTempDirs(parent), 1);
    EXPECT_FALSE(exists(dead));
    EXPECT_TRUE(exists(mine + "/RA123456.TMP"));
    EXPECT_TRUE(exists(foreign));
    removePrivateTempDir(mine);
    EXPECT_FALSE(exists(mine));
}

} // namespace
