// The setup sequence without widgets: copy lines, the disk prompt, copy
// errors injected through FileOps, the space check, cancelling, the groups
// as menu files under private XDG directories, and the start.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "install/files.h"
#include "install/setup.h"

using namespace install;
namespace fs = std::filesystem;

namespace {

// Answers the dialogs from queues and records what the sequence showed.
struct Script {
    // An entry of nullopt means Cancel, and so does an empty queue.
    std::deque<std::optional<std::string>> destinations;
    std::deque<bool> exitAnswers;
    std::deque<std::optional<std::string>> diskAnswers;
    // An empty queue answers Exit, so an unexpected error ends the run instead of repeating.
    std::deque<ErrorChoice> errorAnswers;
    int endAfterPumps = -1; // pump answers false once this many have run

    std::vector<int> messages;
    int destinationAsks = 0;
    int exitAsks = 0;
    std::vector<std::string> diskPrompts; // "label|dir"
    std::vector<std::string> errorTexts;
    std::vector<std::string> statusLines; // "line:text"
    std::vector<std::uint64_t> ranges;    // each setRange: copying, then groups
    std::vector<std::uint64_t> positions; // the bar's position in each phase
    bool progressOpened = false;
    int pumps = 0;
};

// The callbacks hold a reference to the script, so it must outlive the port. Resetting it means
// assigning a new Script to the same object.
SetupPort portFor(Script& s)
{
    SetupPort port;
    port.message = [&s](int id, const char*, MessageKind) { s.messages.push_back(id); };
    port.confirmExit = [&s] {
        ++s.exitAsks;
        // With no scripted answer the exit question gets Yes. Answering No would ask for the
        // destination again and an unscripted run might not end.
        bool yes = s.exitAnswers.empty() || s.exitAnswers.front();
        if (!s.exitAnswers.empty()) {
            s.exitAnswers.pop_front();
        }
        return yes;
    };
    port.askDestination = [&s](const std::string&) -> std::optional<std::string> {
        ++s.destinationAsks;
        if (s.destinations.empty()) {
            return std::nullopt;
        }
        auto answer = s.destinations.front();
        s.destinations.pop_front();
        return answer;
    };
    port.askDisk = [&s](const std::string& label, const std::string& dir) -> std::optional<std::string> {
        s.diskPrompts.push_back(label + "|" + dir);
        if (s.diskAnswers.empty()) {
            return std::nullopt;
        }
        auto answer = s.diskAnswers.front();
        s.diskAnswers.pop_front();
        return answer;
    };
    port.copyError = [&s](const std::string& text) {
        s.errorTexts.push_back(text);
        ErrorChoice choice = s.errorAnswers.empty() ? ErrorChoice::Exit : s.errorAnswers.front();
        if (!s.errorAnswers.empty()) {
            s.errorAnswers.pop_front();
        }
        return choice;
    };
    port.openProgress = [&s] { s.progressOpened = true; };
    port.closeProgress = [] {};
    port.setStatus = [&s](int line, const std::string& text) {
        s.statusLines.push_back(std::to_string(line) + ":" + text);
    };
    // Starts a new phase with its own position at 0. advance adds to the latest phase, so it needs
    // a setRange before it.
    port.setRange = [&s](std::uint64_t r) {
        s.ranges.push_back(r);
        s.positions.push_back(0);
    };
    port.advance = [&s](std::uint64_t n) { s.positions.back() += n; };
    // Pumps are counted only when a limit is set. With endAfterPumps = 1 the first call answers
    // true and the second false.
    port.pump = [&s] { return s.endAfterPumps < 0 || ++s.pumps <= s.endAfterPumps; };
    return port;
}

// A file that cannot be opened reads as an empty string, so tests that must tell the two apart
// check for existence as well.
std::string readAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces an existing file. The temporary stream closes at the end of the statement, so the
// contents are written out before the caller goes on.
void writeText(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A scratch tree: disk directories under src/, the destination dest/,
// private XDG directories.
struct SetupFixture : ::testing::Test {
    fs::path root;
    FileOps files = systemFileOps();
    Script script;
    InfText inf;

    void SetUp() override
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/install-test-XXXXXX";
        // mkdtemp replaces the X characters in place, so it needs a writable buffer. root is set
        // only after it succeeds, so TearDown has no path to remove if it failed.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
    }
    void TearDown() override { fs::remove_all(root); }

    fs::path dest() const { return root / "dest"; }
    MenuDirs menuDirs() const { return {(root / "data").string(), (root / "config").string()}; }

    // Loads `text` with "@" standing for the scratch root, runs the whole
    // sequence with the destination dest/ answered first.
    void run(const std::string& text)
    {
        std::string expanded = text;
        for (std::size_t at = expanded.find('@'); at != std::string::npos; at = expanded.find('@', at)) {
            expanded.replace(at, 1, root.string());
        }
        inf = normaliseInf(expanded);
        // A test that queued its own answers, a Cancel included, keeps them.
        if (script.destinations.empty()) {
            script.destinations.push_back(dest().string());
        }
        SetupRun r = makeSetupRun(inf, menuDirs(), files, portFor(script));
        // Relative disk paths start from here: "./two" means start/two in the scratch tree. The
        // directory exists only if the test wrote something into it.
        r.sourceDir = (root / "start").string();
        runSetup(r);
        // The sequence may change sourceDir after a disk prompt, and the run is local, so the
        // final value is kept for the test.
        lastSourceDir = r.sourceDir;
    }
    std::string lastSourceDir;

    // Lists the top level only, where a subdirectory counts as a name. The names are sorted
    // because directory iteration has no fixed order, and a destination that was never created
    // gives an empty list.
    std::vector<std::string> destNames() const
    {
        std::vector<std::string> names;
        if (fs::exists(dest())) {
            for (const auto& e : fs::directory_iterator(dest())) {
                names.push_back(e.path().filename().string());
            }
        }
        std::sort(names.begin(), names.end());
        return names;
    }
};

// Disk 1 is absolute once "@" is expanded, while disks 2 and 3 depend on sourceDir. The quoted
// field is the label shown at the disk prompt.
const char* kDisks = "[disks]\n1 = @/src/one, \"Disk One\"\n2 = ./two, \"Disk Two\"\n3 = ., \"Disk Three\"\n";

} // namespace

TEST_F(SetupFixture, SectionListCopiesEverySourceAndTheBarCountsEach)
{
    writeText(root / "src/one/A.TXT", "alpha");
    writeText(root / "src/one/b.dat", "beta");
    writeText(root / "src/one/c.hlp", "gamma");
    // "#extras" pulls in the entries of [extras] and "0:" names the destination directory itself.
    // In such a section a "*" name is not expanded, unlike in the copy section.
    run(std::string(kDisks) + "[app.copy.appstuff]\n#extras, 0:\n[extras]\n1:A.TXT\n1:b.dat\n1:*.HLP\n");
    EXPECT_EQ(destNames(), (std::vector<std::string>{"A.TXT", "b.dat"})) << "\"*\" names are skipped";
    EXPECT_EQ(readAll(dest() / "A.TXT"), "alpha");
    // The second range belongs to the groups phase, which is reported even without groups.
    EXPECT_EQ(script.ranges, (std::vector<std::uint64_t>{3, 0})) << "the \"*\" name is counted";
    // Two files were copied, so the bar stops at 2 of 3: the skipped name raises the range but
    // does not advance the bar.
    EXPECT_EQ(script.positions.front(), 2u);
    EXPECT_EQ(script.messages, (std::vector<int>{kMsgComplete}));
    EXPECT_TRUE(script.errorTexts.empty());
}

TEST_F(SetupFixture, DisksAreCopiedInOrderAndStatusShowsField2)
{
    // Puts one file named after its disk into each directory: one.f, nine.f and a.f.
    for (const char* disk : {"one", "nine", "a"}) {
        writeText(root / "src" / disk / (std::string(disk) + ".f"), disk);
    }
    writeText(root / "start/plain.f", "plain");
    writeText(root / "start/two/two.f", "two");
    // The entries are listed out of disk order on purpose. "0:sub" sends them to a subdirectory of
    // the destination.
    run("[disks]\n1=@/src/one\n2=./two\n9=@/src/nine\nA=@/src/a\n"
        "[app.copy.appstuff]\n#mixed, 0:sub\n"
        "[mixed]\nA:a.f, \"from A\"\n2:two.f, \"from 2\"\n9:nine.f\n1:one.f, \"from 1\"\nplain.f, \"plain\"\n");
    std::vector<std::string> copying;
    for (const std::string& line : script.statusLines) {
        // rfind with position 0 is a prefix test. The prefix is 13 characters long, so substr(13)
        // leaves just the name shown.
        if (line.rfind("4002:Copying ", 0) == 0) {
            copying.push_back(line.substr(13));
        }
    }
    // Digits come before letters, and the entry without a disk comes after disk 1 and before disk
    // 2. nine.f has no second field, so its file name is shown.
    EXPECT_EQ(copying, (std::vector<std::string>{"from 1", "plain", "from 2", "nine.f", "from A"}));
    EXPECT_EQ(readAll(dest() / "sub/two.f"), "two");
    EXPECT_EQ(script.positions.front(), 5u);
}

TEST_F(SetupFixture, SysNamesWildcardsTimesAndPermissions)
{
    // The list asks for DRIVER.SYS while the disk holds only DRIVER.SY$. The file must be found
    // under that name and stored under the one listed.
    writeText(root / "src/one/DRIVER.SY$", "driver");
    writeText(root / "src/one/readme.txt", "r");
    writeText(root / "src/one/NOTES.TXT", "n");
    writeText(root / "src/one/tool", "#!/bin/sh\n");
    ::chmod((root / "src/one/tool").c_str(), 0755);
    // The first element is the access time and the second the modification time. The nanoseconds
    // are not zero, so a copy that keeps whole seconds fails below.
    const struct timespec times[2] = {{981158400, 0}, {981158400, 123456789}}; // 2001-02-03
    ASSERT_EQ(::utimensat(AT_FDCWD, (root / "src/one/NOTES.TXT").c_str(), times, 0), 0);
    // "[nr]*.TXT" is a set pattern that ignores case: it takes both NOTES.TXT and readme.txt.
    run(std::string(kDisks) + "[app.copy.appstuff]\n1:DRIVER.SYS, 0:\n1:[nr]*.TXT, 0:\n1:tool, 0:\n");
    EXPECT_EQ(destNames(), (std::vector<std::string>{"DRIVER.SYS", "NOTES.TXT", "readme.txt", "tool"}));
    EXPECT_EQ(readAll(dest() / "DRIVER.SYS"), "driver");
    struct stat st {};
    ASSERT_EQ(::stat((dest() / "NOTES.TXT").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 981158400);
    EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
    ASSERT_EQ(::stat((dest() / "tool").c_str(), &st), 0);
    // The mask leaves the permission bits and drops the file type that st_mode also holds.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    // Three copy lines give a range of 3, but they copy 1 + 2 + 1 = 4 files, so the position may
    // pass the range.
    EXPECT_EQ(script.ranges.front(), 3u);
    EXPECT_EQ(script.positions.front(), 4u) << "the wildcard advances the bar once per file";
}

TEST_F(SetupFixture, DiskPromptNamesTheLabelAndTheTypedPathBecomesTheSource)
{
    writeText(root / "elsewhere/README.TXT", "readme");
    writeText(root / "elsewhere/LATER.TXT", "later");
    // This path does not end in disk 2's "two", so the whole of it becomes the new source
    // directory.
    script.diskAnswers.push_back((root / "elsewhere").string());
    run(std::string(kDisks) + "[app.copy.appstuff]\n2:README.TXT, 0:\n3:LATER.TXT, 0:\n");
    // One prompt for two disks: disk 3 is looked up after the source has changed and is found at
    // once.
    ASSERT_EQ(script.diskPrompts.size(), 1u);
    EXPECT_EQ(script.diskPrompts[0], "Disk Two|" + (root / "start/two").string());
    EXPECT_EQ(readAll(dest() / "README.TXT"), "readme");
    EXPECT_EQ(readAll(dest() / "LATER.TXT"), "later") << "disk 3 (\".\") resolves against the typed path";
    EXPECT_EQ(lastSourceDir, (root / "elsewhere").string());
}

// Disk 2 is "./two": a typed ".../moved/two" keeps the layout, so disk 1
// ("./one" here) is then found under ".../moved" without a second prompt.
TEST_F(SetupFixture, DiskPromptKeepsTheLayoutOfRelativeDisks)
{
    writeText(root / "moved/two/B.TXT", "b");
    writeText(root / "moved/one/A.TXT", "a");
    // The trailing slash is deliberate: the typed path must still be recognised as ending in
    // "two".
    script.diskAnswers.push_back((root / "moved/two/").string());
    run("[disks]\n1 = ./one\n2 = ./two, \"Disk Two\"\n[app.copy.appstuff]\n2:B.TXT, 0:\n#later, 0:\n[later]\n1:A.TXT\n");
    EXPECT_EQ(script.diskPrompts.size(), 1u);
    EXPECT_EQ(destNames(), (std::vector<std::string>{"A.TXT", "B.TXT"}));
    // Taking the disk's own "two" off the typed path leaves the directory that "./one" is then
    // resolved against.
    EXPECT_EQ(lastSourceDir, (root / "moved").string());
}

TEST_F(SetupFixture, DiskPromptCancelGoesToTheErrorDialog)
{
    writeText(root / "src/one/NEXT.TXT", "next");
    // No disk answer is queued, so the prompt is cancelled, and the error dialog that follows gets
    // Ignore.
    script.errorAnswers = {ErrorChoice::Ignore};
    run(std::string(kDisks) + "[app.copy.appstuff]\n1:MISSING.TXT, 0:\n1:NEXT.TXT, 0:\n");
    ASSERT_EQ(script.diskPrompts.size(), 1u);
    EXPECT_EQ(script.diskPrompts[0], "Disk One|" + (root / "src/one").string());
    ASSERT_EQ(script.errorTexts.size(), 1u);
    EXPECT_EQ(script.errorTexts[0],
              "File not found; unable to copy file\n" + (root / "src/one/MISSING.TXT").string());
    // Ignore gives up the missing file only; the next copy line still runs.
    EXPECT_EQ(destNames(), (std::vector<std::string>{"NEXT.TXT"}));
}

// ENOSPC on the second block; Retry (which then succeeds), Ignore and Exit.
TEST_F(SetupFixture, WriteErrorsLeaveNoPartialFile)
{
    // Large enough that the copy needs more than one write, so the failure comes when part of the
    // file is already on disk.
    std::string big(200000, 'x');
    writeText(root / "src/one/BIG.BIN", big);
    writeText(root / "src/one/SMALL.TXT", "small");
    const char* text = "[app.copy.appstuff]\n1:BIG.BIN, 0:\n1:SMALL.TXT, 0:\n";
    struct Case {
        ErrorChoice choice;
        std::vector<std::string> files;
        bool completes;
    };
    const Case cases[] = {
        {ErrorChoice::Retry, {"BIG.BIN", "SMALL.TXT"}, true},
        {ErrorChoice::Ignore, {"SMALL.TXT"}, true},
        {ErrorChoice::Exit, {}, false},
    };
    for (const Case& c : cases) {
        fs::remove_all(dest());
        // Also empties the destination queue, so run() fills in dest/ again for the next case.
        script = Script{};
        script.errorAnswers = {c.choice};
        int writes = 0;
        files = systemFileOps();
        files.write = [&writes](int fd, const void* data, std::size_t size) -> ssize_t {
            // Only the second call fails. A retry starts at the third call and can copy the whole
            // file, while the first block of the failed attempt must not remain.
            if (++writes == 2) {
                errno = ENOSPC;
                return -1;
            }
            return ::write(fd, data, size);
        };
        // With so little space left, the write error is expected to carry the low-space message
        // before the path.
        files.freeBytes = [](const std::string&) { return std::optional<std::uint64_t>(1000); };
        run(std::string(kDisks) + text);
        ASSERT_EQ(script.errorTexts.size(), 1u);
        EXPECT_EQ(script.errorTexts[0], std::string("Write error; unable to copy file\n") +
                                            messageText(kMsgLowSpace) + (root / "src/one/BIG.BIN").string());
        EXPECT_EQ(destNames(), c.files) << "no temporary or partial file stays";
        // The full contents are compared because a retry that went on from the failed block, or
        // kept the first one twice, would still leave a file of the right name.
        if (c.choice == ErrorChoice::Retry) {
            EXPECT_EQ(readAll(dest() / "BIG.BIN"), big);
        }
        // The completion message appears after Retry and Ignore but not after Exit.
        EXPECT_EQ(script.messages, c.completes ? std::vector<int>{kMsgComplete} : std::vector<int>{});
    }
}

TEST_F(SetupFixture, ReadAndOpenErrorsGetTheErrorDialog)
{
    writeText(root / "src/one/A.TXT", "a");
    // An errno of 0 means that this call is not replaced, so a case fails either in opening or in
    // reading.
    struct Case {
        int openErrno;
        int readErrno;
        const char* firstLine;
    };
    const Case cases[] = {
        {EACCES, 0, "Access denied; unable to copy file"}, // a match that cannot be opened
        {0, EIO, "DOS Error #30"},
        {0, EBADF, "DOS Error #30"},
        {EMFILE, 0, "Too many open files"},
        {ELOOP, 0, "Network error; unable to copy file"},
    };
    for (const Case& c : cases) {
        fs::remove_all(dest());
        script = Script{};
        script.errorAnswers = {ErrorChoice::Ignore};
        files = systemFileOps();
        // The same 1000 free bytes as in the write test, but open and read errors must not mention
        // low space.
        files.freeBytes = [](const std::string&) { return std::optional<std::uint64_t>(1000); };
        if (c.openErrno != 0) {
            files.openRead = [&c](const std::string&) {
                // errno is set right before the failing return, as a real system call would leave
                // it, because the error text is derived from it.
                errno = c.openErrno;
                return -1;
            };
        }
        if (c.readErrno != 0) {
            files.read = [&c](int, void*, std::size_t) -> ssize_t {
                errno = c.readErrno;
                return -1;
            };
        }
        run(std::string(kDisks) + "[app.copy.appstuff]\n1:A.TXT, 0:\n");
        ASSERT_EQ(script.errorTexts.size(), 1u) << c.firstLine;
        EXPECT_EQ(script.errorTexts[0], std::string(c.firstLine) + "\n" + (root / "src/one/A.TXT").string());
        // After a failed read no empty file may stay in the destination either.
        EXPECT_TRUE(destNames().empty()) << c.firstLine;
    }
}

TEST(InstallCodes, ErrnoTableAndErrorTexts)
{
    struct Case {
        int err;
        bool reading;
        int code;
    };
    // The reading flag matters for EIO: it is code 30 when reading and the general code otherwise.
    // EXDEV has no code of its own and gets the general one too.
    const Case cases[] = {
        {ENOENT, false, 2}, {ENOTDIR, false, 3}, {EMFILE, false, 4}, {ENFILE, false, 4},
        {EACCES, false, 5}, {EPERM, false, 5},   {EROFS, false, 5},  {ENOMEM, false, 8},
        {ENOSPC, false, 29}, {EDQUOT, false, 29}, {EIO, true, 30},   {EIO, false, kDosOtherError},
        {EXDEV, false, kDosOtherError},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dosCodeFromErrno(c.err, c.reading), c.code) << c.err;
    }
    // Keeps the general code apart from the specific ones above, the highest of which is 30.
    EXPECT_GT(kDosOtherError, 32);
    EXPECT_EQ(copyErrorText(15, false, "f"), "Disk drive invalid\nf");
    // A code without a text of its own is shown by its number.
    EXPECT_EQ(copyErrorText(21, false, "f"), "DOS Error #21\nf");
    EXPECT_EQ(copyErrorText(29, false, "f"), "Write error; unable to copy file\nf");
    EXPECT_EQ(copyErrorText(99, true, "f"), "Network error; unable to copy file\nf");
}

TEST(InstallCodes, PercentNeverDividesByZeroNorPassesAHundred)
{
    // A total of 0 counts as done, so an empty list shows 100 and not a division by zero.
    EXPECT_EQ(percentDone(0, 0), 100);
    EXPECT_EQ(percentDone(7, 0), 100);
    // The fraction is cut off, not rounded, and a count beyond the total stays at 100.
    EXPECT_EQ(percentDone(1, 3), 33);
    EXPECT_EQ(percentDone(5, 3), 100);
    // Half of the odd maximum is rounded down, so the share is just under 50 and gives 49.
    // Multiplying the count by 100 in 64 bits would wrap here.
    EXPECT_EQ(percentDone(UINT64_MAX / 2, UINT64_MAX), 49);
}

TEST_F(SetupFixture, TooLittleSpaceShows435AndAsksForTheDestinationAgain)
{
    files.freeBytes = [](const std::string&) { return std::optional<std::uint64_t>(UINT64_MAX - 1); };
    // Both cases are one byte short: 999 of 1000, and UINT64_MAX - 1 against a number that
    // saturates at UINT64_MAX.
    for (const char* minspace : {"1000", "99999999999999999999999999"}) {
        script = Script{};
        std::uint64_t free = std::string(minspace) == "1000" ? 999 : UINT64_MAX - 1;
        files.freeBytes = [free](const std::string&) { return std::optional<std::uint64_t>(free); };
        // The first answer is refused for lack of space; the second is a Cancel, confirmed by Yes,
        // which ends the run.
        script.destinations = {dest().string(), std::nullopt};
        script.exitAnswers = {true};
        run(std::string("[needed.space]\nminspace = ") + minspace + "\n[app.copy.appstuff]\n");
        EXPECT_EQ(script.messages, (std::vector<int>{kMsgNoSpace})) << minspace;
        EXPECT_EQ(script.destinationAsks, 2) << minspace;
        // The space check comes before the progress window, so nothing has been copied at this
        // point.
        EXPECT_FALSE(script.progressOpened) << minspace;
    }
}

TEST_F(SetupFixture, CancellingAsks432AndEndsOnlyOnYes)
{
    writeText(root / "src/one/A.TXT", "a");
    script.destinations = {std::nullopt, std::nullopt};
    // No to the first exit question leads back to the destination dialog, and Yes to the second
    // ends the run, hence two asks of each.
    script.exitAnswers = {false, true};
    run(std::string(kDisks) + "[app.copy.appstuff]\n1:A.TXT, 0:\n");
    EXPECT_EQ(script.exitAsks, 2);
    EXPECT_EQ(script.destinationAsks, 2);
    EXPECT_TRUE(script.messages.empty());
    EXPECT_TRUE(destNames().empty());

    // A Cancel or F3 answered Yes while copying: pump answers false.
    script = Script{};
    writeText(root / "src/one/B.TXT", "b");
    // One pump passes and the next one ends the run, which is too early for both files.
    script.endAfterPumps = 1;
    run(std::string(kDisks) + "[app.copy.appstuff]\n1:A.TXT, 0:\n1:B.TXT, 0:\n");
    EXPECT_TRUE(script.messages.empty());
    // The test leaves open whether one file or none was finished, but the second must not be
    // there.
    EXPECT_LT(destNames().size(), 2u);
}

TEST_F(SetupFixture, EmptyListsGiveRangeZeroAndComplete)
{
    run("[app.copy.appstuff]\n[progman.groups]\n");
    // Both phases set their range even with nothing to do, and the run still counts as complete.
    EXPECT_EQ(script.ranges, (std::vector<std::uint64_t>{0, 0}));
    EXPECT_EQ(script.messages, (std::vector<int>{kMsgComplete}));
}

TEST_F(SetupFixture, MissingSetupFileShows372Only)
{
    InfText loaded;
    SetupPort port = portFor(script);
    EXPECT_FALSE(loadSetupFile((root / "absent.inf").string(), root.string(), loaded, port));
    fs::path here = fs::current_path();
    // The lookup also tries the current directory, so the test moves to one known to hold no setup
    // file.
    fs::current_path(root); // no appsetup.inf in the current directory either
    EXPECT_FALSE(loadSetupFile("", (root / "nowhere").string(), loaded, port));
    // The current directory belongs to the whole process. It is put back before TearDown removes
    // the scratch tree and before other tests run.
    fs::current_path(here);
    EXPECT_EQ(script.messages, (std::vector<int>{kMsgNoInf, kMsgNoInf}));
    EXPECT_EQ(script.destinationAsks, 0);

    // One byte over the limit. A file that is too big gets the memory message, not the one for a
    // missing file.
    writeText(root / "big.inf", std::string(kMaxInfBytes + 1, 'x'));
    EXPECT_FALSE(loadSetupFile((root / "big.inf").string(), "", loaded, port));
    EXPECT_EQ(script.messages.back(), kMsgNoMemory);
}

TEST_F(SetupFixture, SetupFileSearchOrder)
{
    writeText(root / "program/appsetup.inf", "[a]\n");
    writeText(root / "cwd/appsetup.inf", "[b]\n");
    fs::path here = fs::current_path();
    fs::current_path(root / "cwd");
    // Both places hold a file here, and the program's directory wins over the current one.
    EXPECT_EQ(findSetupFile("", (root / "program").string()), (root / "program/appsetup.inf").string());
    EXPECT_EQ(findSetupFile("", (root / "none").string()), "./appsetup.inf");
    // A given name is returned as it stands, without a look at whether the file exists.
    EXPECT_EQ(findSetupFile("given.inf", (root / "program").string()), "given.inf");
    fs::current_path(here);
}

namespace {

// The command goes through the shell, so callers must quote their paths. Output is discarded, and
// a tool that is not installed fails like one that reports an error.
bool runsCleanly(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// The first item uses all its fields: a name with doubled quotes for literal ones, program, icon
// file, icon number and a desktop file to take keys from. The second has just a name and a
// program.
const char* kGroupInf =
    "[disks]\n1 = @/src/one\n"
    "[app.copy.appstuff]\n1:?*, 0:\n"
    "[progman.groups]\nRastoTools, 1\n"
    "[RastoTools]\n"
    "\"Tool, \"\"quoted\"\"\", tool, tool.png, 3, tool.desktop\n"
    "\"Second\", tool\n";

} // namespace

TEST_F(SetupFixture, GroupsBecomeValidMenuFilesAndExecWorksWithBlanks)
{
    // The program records how it was called: its own path, its working directory and its first
    // argument, written to the file that MARKER names.
    writeText(root / "src/one/tool", "#!/bin/sh\necho \"$0|$(pwd)|$1\" > \"$MARKER\"\n");
    ::chmod((root / "src/one/tool").c_str(), 0755);
    writeText(root / "src/one/tool.png", "png");
    // The second MimeType lies outside [Desktop Entry] and must not reach the menu entry.
    writeText(root / "src/one/tool.desktop",
              "[Desktop Entry]\nMimeType=image/bmp;image/gif;\nCategories=Graphics;Viewer;\n[Other]\nMimeType=x/y\n");
    // No "%" here: GLib looks the program up before it turns "%%" back into
    // "%" (the quoting of "%" is checked in EscapingQuotingAndSafeNames).
    fs::path destination = root / "my dest $HOME \"dir\" `x`";
    script.destinations = {destination.string()};
    // A quoted group name keeps its blank while the section name loses it
    // ("[Rasto Tools]" is read as "[RastoTools]"), so its items are not found.
    std::string quoted = kGroupInf;
    // The search text includes ", 1", so it hits the line in the group list and not the section
    // header. The 10 characters replaced are the name alone.
    quoted.replace(quoted.find("RastoTools, 1"), 10, "\"Rasto Tools\"");
    run(quoted);
    MenuDirs dirs = menuDirs();
    // The group itself is still written, only without items.
    EXPECT_TRUE(fs::exists(groupMenuPath(dirs, "Rasto Tools")));
    EXPECT_FALSE(fs::exists(itemPath(dirs, "Rasto Tools", 1)));

    script = Script{};
    script.destinations = {destination.string()};
    run(kGroupInf);
    ASSERT_TRUE(fs::exists(groupMenuPath(dirs, "RastoTools")));
    ASSERT_TRUE(fs::exists(groupDirectoryPath(dirs, "RastoTools")));
    for (int n : {1, 2}) {
        std::string item = itemPath(dirs, "RastoTools", n);
        ASSERT_TRUE(fs::exists(item)) << item;
        EXPECT_TRUE(runsCleanly("desktop-file-validate '" + item + "'")) << readAll(item);
    }
    EXPECT_TRUE(runsCleanly("desktop-file-validate '" + groupDirectoryPath(dirs, "RastoTools") + "'"));
    std::string first = readAll(itemPath(dirs, "RastoTools", 1));
    // The list must match up to its line end, so nothing from [Other] can have been appended.
    EXPECT_NE(first.find("MimeType=image/bmp;image/gif;\n"), std::string::npos) << first;
    EXPECT_NE(first.find("Categories=Graphics;Viewer;\n"), std::string::npos) << first;
    // The icon name from the setup file becomes a full path in the destination, unescaped because
    // Icon is not a command line.
    EXPECT_NE(first.find("Icon=" + destination.string() + "/tool.png\n"), std::string::npos) << first;
    EXPECT_NE(readAll(groupMenuPath(dirs, "RastoTools")).find("rasto-RastoTools-2.desktop"), std::string::npos);

    // The entry starts the program through GLib's launcher, which parses
    // Exec and Path the way desktops do.
    fs::path marker = root / "marker";
    // Set in this process so that the launched program inherits it.
    setenv("MARKER", marker.c_str(), 1);
    ASSERT_TRUE(runsCleanly("gio launch '" + itemPath(dirs, "RastoTools", 1) + "'"))
        << readAll(itemPath(dirs, "RastoTools", 1));
    // The launcher can return before the program has run, so the test waits for the marker, at
    // most 100 times 50 ms or 5 seconds.
    for (int i = 0; i < 100 && !fs::exists(marker); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::string ran = readAll(marker);
    // Nothing follows the last "|" because the program gets no argument. The first two parts show
    // that Exec and Path survived the special characters unchanged.
    EXPECT_EQ(ran, (destination / "tool").string() + "|" + destination.string() + "|\n");
}

TEST_F(SetupFixture, RerunningReplacesTheGroup)
{
    writeText(root / "src/one/tool", "x");
    run(std::string(kGroupInf));
    MenuDirs dirs = menuDirs();
    ASSERT_TRUE(fs::exists(itemPath(dirs, "RastoTools", 2)));
    // This group's name starts with the other's, so removing old items by a bare "RastoTools-"
    // prefix would delete its file.
    writeText(itemPath(dirs, "RastoTools-b", 1), "another group's item");
    script = Script{};
    std::string shorter = kGroupInf;
    // erase with one argument cuts to the end of the string, which works because the second item
    // is the last line.
    shorter.erase(shorter.find("\"Second\", tool\n"));
    run(shorter);
    EXPECT_TRUE(fs::exists(itemPath(dirs, "RastoTools", 1)));
    // The item left from the first run must go, not just drop out of the menu file.
    EXPECT_FALSE(fs::exists(itemPath(dirs, "RastoTools", 2)));
    EXPECT_TRUE(fs::exists(itemPath(dirs, "RastoTools-b", 1)));
    EXPECT_EQ(readAll(groupMenuPath(dirs, "RastoTools")).find("RastoTools-2"), std::string::npos);
}

TEST(InstallMenus, EscapingQuotingAndSafeNames)
{
    // The line break becomes the two characters "\n", so the text after it cannot start a key of
    // its own.
    EXPECT_EQ(desktopEscape("a\\b\nExec=evil\tx\r"), "a\\\\b\\nExec=evil\\tx\\r");
    EXPECT_EQ(desktopEscape(" lead"), "\\slead");
    // A control character without an escape becomes a blank.
    EXPECT_EQ(desktopEscape("bell\a"), "bell ");
    EXPECT_EQ(desktopEscape("caf\xe9"), "caf\xc3\xa9") << "Latin-1 becomes UTF-8";
    EXPECT_EQ(desktopEscape("caf\xc3\xa9"), "caf\xc3\xa9");
    // Quotes, backticks, "$" and backslashes get a backslash, while "%" is doubled because it
    // introduces field codes in Exec.
    EXPECT_EQ(execQuote("/a b/\"q\"/`c`/$d/\\e/100%"), "\"/a b/\\\"q\\\"/\\`c\\`/\\$d/\\\\e/100%%\"");
    // The name becomes part of a file name. Slashes and blanks turn into "_", so it stays one path
    // component; points are kept, except that a name of ".." gets a "_" in front.
    EXPECT_EQ(safeGroupName("My Group/../x"), "My_Group_.._x");
    EXPECT_EQ(safeGroupName(".."), "_..");
    EXPECT_EQ(safeGroupName(""), "_");
    // Long names are cut to 64 characters so that the file name stays within the system's limit.
    EXPECT_EQ(safeGroupName(std::string(300, 'g')).size(), 64u);

    // The same attempt at a second Exec line, now through the whole entry: the real one must be
    // there and the one from the name must not start a line.
    MenuItem item{"Name\nExec=/bin/evil", "/opt/a b/prog", "", "/opt/a b", "", ""};
    std::string text = itemEntryText(item);
    EXPECT_EQ(text.find("\nExec=/bin/evil"), std::string::npos) << text;
    EXPECT_NE(text.find("Exec=\"/opt/a b/prog\"\n"), std::string::npos) << text;
}

// The repository's appsetup.inf over the build tree: everything it lists is
// copied, the installed converter loads the installed libraries, and the
// menu entry and Rasto's own desktop entry validate.
TEST_F(SetupFixture, RepositorySetupFileInstallsTheBuild)
{
    std::string text;
    ASSERT_TRUE(readSmallFile(std::string(RASTO_SOURCE_DIR) + "/appsetup.inf", kMaxInfBytes, text));
    inf = normaliseInf(text);
    script.destinations = {dest().string()};
    SetupPort port = portFor(script);
    // A build directory other than build/ is given at the disk prompt.
    port.askDisk = [](const std::string& label, const std::string&) -> std::optional<std::string> {
        // The label decides which build directory is given. This callback replaces the scripted
        // one, so the prompts are not recorded.
        bool libraries = label.find("libraries") != std::string::npos;
        return std::string(RASTO_BINARY_DIR) + (libraries ? "/lib" : "/bin");
    };
    SetupRun r = makeSetupRun(inf, menuDirs(), files, port);
    // Relative disks in the setup file are resolved against the source tree first; the prompt
    // follows only where they are not found.
    r.sourceDir = RASTO_SOURCE_DIR;
    runSetup(r);
    EXPECT_EQ(script.messages, (std::vector<int>{kMsgComplete}));
    // The streamed part is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(script.errorTexts.empty()) << script.errorTexts.front();
    for (const char* name : {"rasto", "rastoconv", "rasto.hlp", "rasto.png", "rasto.desktop",
                             "lib/libpixfilt.so", "lib/libplatform.so"}) {
        EXPECT_TRUE(fs::exists(dest() / name)) << name;
    }
    // The application loads the installed libraries; rastoconv carries the
    // static cores and loads none of ours, from the build tree least of all.
    std::string ldd = dest().string() + "/ldd.txt";
    ASSERT_EQ(std::system(("ldd '" + (dest() / "rasto").string() + "' > '" + ldd + "'").c_str()), 0);
    // The path after "=>" is the one the loader picked. It must be the copy in the destination,
    // since the build tree's library could satisfy the program too.
    EXPECT_NE(readAll(ldd).find("=> " + (dest() / "lib/libpixfilt.so").string()), std::string::npos)
        << readAll(ldd);
    ASSERT_EQ(std::system(("ldd '" + (dest() / "rastoconv").string() + "' > '" + ldd + "'").c_str()), 0);
    EXPECT_EQ(readAll(ldd).find(RASTO_BINARY_DIR), std::string::npos) << readAll(ldd);
    EXPECT_EQ(readAll(ldd).find("libpixfilt"), std::string::npos) << readAll(ldd);
    // Running it from the destination shows that it starts without the build directory.
    EXPECT_TRUE(runsCleanly("'" + (dest() / "rastoconv").string() + "' --list"));
    std::string item = itemPath(menuDirs(), "Rasto", 1);
    EXPECT_TRUE(runsCleanly("desktop-file-validate '" + item + "'")) << readAll(item);
    EXPECT_NE(readAll(item).find("MimeType=image/bmp;"), std::string::npos) << readAll(item);
    EXPECT_TRUE(runsCleanly("desktop-file-validate '" + std::string(RASTO_SOURCE_DIR) + "/install/rasto.desktop'"));
}
