// Tests of the platform kernel: memory handles, temporary names, the
// settings directory and profile strings. Each test runs with its own
// TMPDIR and XDG_CONFIG_HOME under a fresh directory.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeText(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

size_t entryCount(const fs::path& dir) {
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir))
        ++n;
    return n;
}

// The names of a NUL-separated, double-NUL-terminated list.
std::vector<std::string> splitList(const char* list) {
    std::vector<std::string> names;
    for (const char* p = list; *p != '\0'; p += std::strlen(p) + 1)
        names.emplace_back(p);
    return names;
}

class PlatformTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/platform_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        fs::create_directories(root_ / "tmp");
        saveEnv("TMPDIR");
        saveEnv("XDG_CONFIG_HOME");
        saveEnv("HOME");
        setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
        handlesBefore_ = PlatHandleCount();
        bytesBefore_ = PlatMemoryInUse();
    }

    void TearDown() override {
        PlatSetMemoryBudget(0);
        PlatSetMovingMode(0);
        EXPECT_EQ(PlatHandleCount(), handlesBefore_) << "handles leaked";
        EXPECT_EQ(PlatMemoryInUse(), bytesBefore_);
        for (const auto& [name, value] : savedEnv_) {
            if (value.has_value)
                setenv(name.c_str(), value.text.c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add);
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    fs::path configDir() const { return root_ / "config" / "rasto"; }

    std::string profile(const char* section, const char* key, const char* def = "?") {
        char out[256];
        PlatGetProfileString("test.ini", section, key, def, out, sizeof out);
        return out;
    }

    fs::path root_;
    uint32_t handlesBefore_ = 0;
    uint64_t bytesBefore_ = 0;

private:
    struct SavedValue {
        bool has_value;
        std::string text;
    };
    void saveEnv(const char* name) {
        const char* v = std::getenv(name);
        savedEnv_.emplace_back(name, SavedValue{v != nullptr, v != nullptr ? v : ""});
    }
    std::vector<std::pair<std::string, SavedValue>> savedEnv_;
};

// ---------------------------------------------------------------------------
// Memory handles

TEST_F(PlatformTest, AllocLockUnlockFree) {
    PlatHandle h = PlatGlobalAlloc(kPlatMemMoveable, 100);
    ASSERT_NE(h, 0);
    EXPECT_EQ(PlatGlobalSize(h), 100u);
    EXPECT_EQ(PlatGlobalFlags(h), kPlatMemMoveable);
    EXPECT_EQ(PlatGlobalLockCount(h), 0);
    EXPECT_EQ(PlatHandleCount(), handlesBefore_ + 1);
    EXPECT_GE(PlatMemoryInUse(), 100u);

    auto* p = static_cast<unsigned char*>(PlatGlobalLock(h));
    ASSERT_NE(p, nullptr);
    std::memset(p, 0x5A, 100);
    EXPECT_EQ(PlatGlobalLock(h), p);  // nested lock, same address
    EXPECT_EQ(PlatGlobalLockCount(h), 2);
    EXPECT_EQ(PlatGlobalUnlock(h), 1);
    EXPECT_EQ(PlatGlobalUnlock(h), 0);
    EXPECT_EQ(PlatGlobalUnlock(h), -1);  // not locked

    // Freeing works on a locked block too.
    ASSERT_NE(PlatGlobalLock(h), nullptr);
    EXPECT_EQ(PlatGlobalFree(h), 0);
    EXPECT_EQ(PlatGlobalLockCount(h), -1);
    EXPECT_EQ(PlatGlobalFree(h), h);  // second free: unknown handle

    // An empty block is valid and lockable, and grows later.
    PlatHandle empty = PlatGlobalAlloc(kPlatMemMoveable, 0);
    ASSERT_NE(empty, 0);
    EXPECT_EQ(PlatGlobalSize(empty), 0u);
    EXPECT_NE(PlatGlobalLock(empty), nullptr);
    EXPECT_EQ(PlatGlobalUnlock(empty), 0);
    EXPECT_EQ(PlatGlobalReAlloc(empty, 10, 0), empty);
    EXPECT_EQ(PlatGlobalSize(empty), 10u);
    EXPECT_EQ(PlatGlobalFree(empty), 0);

    EXPECT_EQ(PlatGlobalAlloc(0, kPlatMaxBlockSize + 1u), 0);
}

TEST_F(PlatformTest, ZeroInitAllocAndRealloc) {
    PlatHandle h = PlatGlobalAlloc(kPlatMemMoveable | kPlatMemZeroInit, 1 << 16);
    ASSERT_NE(h, 0);
    auto* p = static_cast<unsigned char*>(PlatGlobalLock(h));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::count(p, p + (1 << 16), 0), 1 << 16);
    std::memset(p, 0xFF, 1 << 16);
    ASSERT_EQ(PlatGlobalUnlock(h), 0);

    // Growing a non-zero-init block with the flag zeroes only the new bytes.
    PlatHandle g = PlatGlobalAlloc(kPlatMemMoveable, 16);
    ASSERT_NE(g, 0);
    p = static_cast<unsigned char*>(PlatGlobalLock(g));
    std::memset(p, 0xEE, 16);
    PlatGlobalUnlock(g);
    ASSERT_EQ(PlatGlobalReAlloc(g, 4096, kPlatMemZeroInit), g);
    p = static_cast<unsigned char*>(PlatGlobalLock(g));
    EXPECT_EQ(std::count(p, p + 16, 0xEE), 16);
    EXPECT_EQ(std::count(p + 16, p + 4096, 0), 4096 - 16);
    PlatGlobalUnlock(g);
    EXPECT_EQ(PlatGlobalFree(g), 0);
    EXPECT_EQ(PlatGlobalFree(h), 0);
}

TEST_F(PlatformTest, ReallocKeepsDataAndHandle) {
    PlatHandle h = PlatGlobalAlloc(kPlatMemMoveable, 256);
    ASSERT_NE(h, 0);
    auto* p = static_cast<unsigned char*>(PlatGlobalLock(h));
    for (int i = 0; i < 256; ++i)
        p[i] = static_cast<unsigned char>(i * 7);
    PlatGlobalUnlock(h);

    ASSERT_EQ(PlatGlobalReAlloc(h, 1 << 20, 0), h);
    EXPECT_EQ(PlatGlobalSize(h), 1u << 20);
    p = static_cast<unsigned char*>(PlatGlobalLock(h));
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(p[i], static_cast<unsigned char>(i * 7)) << i;
    PlatGlobalUnlock(h);

    ASSERT_EQ(PlatGlobalReAlloc(h, 10, 0), h);
    EXPECT_EQ(PlatGlobalSize(h), 10u);
    p = static_cast<unsigned char*>(PlatGlobalLock(h));
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(p[i], static_cast<unsigned char>(i * 7)) << i;

    // Locked: the holder's address must stay valid, so growing past the
    // block fails unless the caller allows a move; shrinking stays in place.
    EXPECT_EQ(PlatGlobalReAlloc(h, 1 << 20, 0), 0);
    EXPECT_EQ(PlatGlobalSize(h), 10u);
    EXPECT_EQ(PlatGlobalReAlloc(h, 5, 0), h);
    EXPECT_EQ(PlatGlobalLock(h), p);
    PlatGlobalUnlock(h);
    ASSERT_EQ(PlatGlobalReAlloc(h, 1 << 20, kPlatMemMoveable), h);
    EXPECT_EQ(PlatGlobalLockCount(h), 1);
    p = static_cast<unsigned char*>(PlatGlobalLock(h));
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(p[i], static_cast<unsigned char>(i * 7)) << i;
    EXPECT_EQ(PlatGlobalUnlock(h), 1);
    EXPECT_EQ(PlatGlobalUnlock(h), 0);

    EXPECT_EQ(PlatGlobalReAlloc(h, kPlatMaxBlockSize + 1u, 0), 0);
    EXPECT_EQ(PlatGlobalSize(h), 1u << 20);
    EXPECT_EQ(PlatGlobalFree(h), 0);
}

TEST_F(PlatformTest, UnknownHandlesAreRefused) {
    PlatHandle freed = PlatGlobalAlloc(0, 8);
    ASSERT_NE(freed, 0);
    ASSERT_EQ(PlatGlobalFree(freed), 0);
    for (PlatHandle h : {PlatHandle{0}, freed, PlatHandle{0xFFFF}}) {
        SCOPED_TRACE(h);
        EXPECT_EQ(PlatGlobalLock(h), nullptr);
        EXPECT_EQ(PlatGlobalUnlock(h), -1);
        EXPECT_EQ(PlatGlobalSize(h), 0u);
        EXPECT_EQ(PlatGlobalLockCount(h), -1);
        EXPECT_EQ(PlatGlobalFlags(h), 0xFFFF);
        EXPECT_EQ(PlatGlobalDiscard(h), 0);
        EXPECT_EQ(PlatGlobalReAlloc(h, 16, 0), 0);
        EXPECT_EQ(PlatGlobalFree(h), h);
    }
}

TEST_F(PlatformTest, HandlesAreReusedAndRunOutCleanly) {
    std::vector<PlatHandle> handles;
    std::set<PlatHandle> distinct;
    for (int i = 0; i < 70000; ++i) {
        PlatHandle h = PlatGlobalAlloc(kPlatMemMoveable, 4);
        if (h == 0)
            break;
        handles.push_back(h);
        distinct.insert(h);
    }
    // Every one of the 65535 handles is usable, each exactly once.
    EXPECT_EQ(handles.size() + handlesBefore_, 65535u);
    EXPECT_EQ(PlatHandleCount(), 65535u);
    EXPECT_EQ(distinct.size(), handles.size());
    EXPECT_EQ(distinct.count(0), 0u);
    EXPECT_EQ(PlatGlobalAlloc(0, 0), 0);  // still full

    // A freed handle is handed out again.
    PlatHandle middle = handles[handles.size() / 2];
    ASSERT_EQ(PlatGlobalFree(middle), 0);
    EXPECT_EQ(PlatGlobalAlloc(0, 4), middle);
    EXPECT_EQ(PlatGlobalSize(middle), 4u);

    for (PlatHandle h : handles)
        ASSERT_EQ(PlatGlobalFree(h), 0);
    PlatHandle again = PlatGlobalAlloc(0, 1);
    EXPECT_NE(again, 0);
    EXPECT_EQ(PlatGlobalFree(again), 0);
}

TEST_F(PlatformTest, DiscardDropsOnlyUnlockedDiscardableBlocks) {
    PlatHandle d = PlatGlobalAlloc(kPlatMemMoveable | kPlatMemDiscardable, 1000);
    PlatHandle fixed = PlatGlobalAlloc(kPlatMemMoveable, 1000);
    ASSERT_NE(d, 0);
    ASSERT_NE(fixed, 0);
    EXPECT_EQ(PlatGlobalDiscard(fixed), 0);
    ASSERT_NE(PlatGlobalLock(d), nullptr);
    EXPECT_EQ(PlatGlobalDiscard(d), 0);  // locked
    PlatGlobalUnlock(d);

    uint64_t before = PlatMemoryInUse();
    EXPECT_EQ(PlatGlobalDiscard(d), 1);
    EXPECT_EQ(PlatGlobalDiscard(d), 0);  // already dropped
    EXPECT_EQ(PlatMemoryInUse(), before - 1000);
    EXPECT_EQ(PlatGlobalFlags(d), kPlatMemMoveable | kPlatMemDiscardable | kPlatMemDiscarded);
    EXPECT_EQ(PlatGlobalSize(d), 0u);
    EXPECT_EQ(PlatGlobalLock(d), nullptr);
    EXPECT_EQ(PlatGlobalLockCount(d), 0);

    // Reallocating brings it back with the new size.
    ASSERT_EQ(PlatGlobalReAlloc(d, 500, kPlatMemZeroInit), d);
    EXPECT_EQ(PlatGlobalFlags(d), kPlatMemMoveable | kPlatMemDiscardable);
    auto* p = static_cast<unsigned char*>(PlatGlobalLock(d));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::count(p, p + 500, 0), 500);
    PlatGlobalUnlock(d);
    EXPECT_EQ(PlatGlobalFree(d), 0);
    EXPECT_EQ(PlatGlobalFree(fixed), 0);
}

TEST_F(PlatformTest, BudgetDropsLeastRecentlyLockedFirst) {
    const uint16_t kDiscardable = kPlatMemMoveable | kPlatMemDiscardable;
    PlatSetMemoryBudget(PlatMemoryInUse() + 3000);
    PlatHandle a = PlatGlobalAlloc(kDiscardable, 1000);
    PlatHandle b = PlatGlobalAlloc(kDiscardable, 1000);
    PlatHandle c = PlatGlobalAlloc(kDiscardable, 1000);
    ASSERT_TRUE(a != 0 && b != 0 && c != 0);
    for (PlatHandle h : {b, a, c}) {  // lock order: b oldest, c newest
        ASSERT_NE(PlatGlobalLock(h), nullptr);
        PlatGlobalUnlock(h);
    }

    // Too big even with all three dropped: fails and drops nothing.
    EXPECT_EQ(PlatGlobalAlloc(0, 3001), 0);
    EXPECT_EQ(PlatGlobalSize(a) + PlatGlobalSize(b) + PlatGlobalSize(c), 3000u);

    // 1500 bytes need two blocks dropped: b, then a.
    PlatHandle big = PlatGlobalAlloc(0, 1500);
    ASSERT_NE(big, 0);
    EXPECT_NE(PlatGlobalFlags(b) & kPlatMemDiscarded, 0);
    EXPECT_NE(PlatGlobalFlags(a) & kPlatMemDiscarded, 0);
    EXPECT_EQ(PlatGlobalSize(c), 1000u);

    // A locked discardable block is never dropped.
    ASSERT_NE(PlatGlobalLock(c), nullptr);
    EXPECT_EQ(PlatGlobalAlloc(0, 600), 0);
    EXPECT_EQ(PlatGlobalSize(c), 1000u);
    EXPECT_EQ(PlatGlobalReAlloc(a, 600, 0), 0);  // reviving counts too
    PlatGlobalUnlock(c);
    EXPECT_EQ(PlatGlobalReAlloc(a, 600, 0), a);  // now c makes way
    EXPECT_NE(PlatGlobalFlags(c) & kPlatMemDiscarded, 0);

    for (PlatHandle h : {a, b, c, big})
        EXPECT_EQ(PlatGlobalFree(h), 0);
}

TEST_F(PlatformTest, MovingModeMovesOnEachFirstLock) {
    PlatSetMovingMode(1);
    PlatHandle h = PlatGlobalAlloc(kPlatMemMoveable, 64);
    PlatHandle fixed = PlatGlobalAlloc(kPlatMemFixed, 64);
    ASSERT_NE(h, 0);
    ASSERT_NE(fixed, 0);
    auto* first = static_cast<unsigned char*>(PlatGlobalLock(h));
    ASSERT_NE(first, nullptr);
    for (int i = 0; i < 64; ++i)
        first[i] = static_cast<unsigned char>(i + 1);
    EXPECT_EQ(PlatGlobalLock(h), first);  // nested: stays
    PlatGlobalUnlock(h);
    PlatGlobalUnlock(h);

    for (int round = 0; round < 3; ++round) {
        auto* moved = static_cast<unsigned char*>(PlatGlobalLock(h));
        ASSERT_NE(moved, nullptr);
        EXPECT_NE(moved, first) << "round " << round;
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ(moved[i], i + 1) << "round " << round;
        first = moved;
        PlatGlobalUnlock(h);
    }

    void* pinned = PlatGlobalLock(fixed);
    PlatGlobalUnlock(fixed);
    EXPECT_EQ(PlatGlobalLock(fixed), pinned);  // fixed blocks never move
    PlatGlobalUnlock(fixed);

    PlatSetMovingMode(0);
    void* still = PlatGlobalLock(h);
    PlatGlobalUnlock(h);
    EXPECT_EQ(PlatGlobalLock(h), still);
    PlatGlobalUnlock(h);
    EXPECT_EQ(PlatGlobalFree(h), 0);
    EXPECT_EQ(PlatGlobalFree(fixed), 0);
}

// Run only as a child of the next test, with RASTO_MOVE_BLOCKS=1 set before
// the kernel first looks at it.
TEST_F(PlatformTest, DISABLED_MovingModeChild) {
    PlatHandle h = PlatGlobalAlloc(kPlatMemMoveable, 16);
    ASSERT_NE(h, 0);
    void* first = PlatGlobalLock(h);
    PlatGlobalUnlock(h);
    EXPECT_NE(PlatGlobalLock(h), first);
    PlatGlobalUnlock(h);
    EXPECT_EQ(PlatGlobalFree(h), 0);
}

TEST_F(PlatformTest, MovingModeFromEnvironment) {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = '\0';
    std::string command = std::string("RASTO_MOVE_BLOCKS=1 '") + self +
                          "' --gtest_also_run_disabled_tests"
                          " --gtest_filter=PlatformTest.DISABLED_MovingModeChild >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
    // Without the variable the same child test fails: the block stays put.
    command = std::string("RASTO_MOVE_BLOCKS=0 '") + self +
              "' --gtest_also_run_disabled_tests"
              " --gtest_filter=PlatformTest.DISABLED_MovingModeChild >/dev/null 2>&1";
    EXPECT_NE(std::system(command.c_str()), 0);
}

// ---------------------------------------------------------------------------
// Temporary names and the settings directory

TEST_F(PlatformTest, TempFileNamesAreUniqueFilesInTmpdir) {
    const fs::path dir = root_ / "tmp";
    std::set<std::string> names;
    for (const char* prefix : {"RA", "RA", "RAR", "QEL"}) {
        char out[512];
        ASSERT_EQ(PlatTempFileName(prefix, out, sizeof out), 0);
        std::string name = out;
        std::string expectedStart = (dir / prefix).string();
        EXPECT_EQ(name.compare(0, expectedStart.size(), expectedStart), 0) << name;
        EXPECT_EQ(name.size(), expectedStart.size() + 6 + 4) << name;
        EXPECT_EQ(name.substr(name.size() - 4), ".TMP");
        struct stat st;
        ASSERT_EQ(stat(out, &st), 0) << name;
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_size, 0);
        names.insert(name);
    }
    EXPECT_EQ(names.size(), 4u);
    EXPECT_EQ(entryCount(dir), 4u);

    // Too small a buffer or a prefix with a path: failure, empty, no file.
    char small[16] = "junk";
    EXPECT_EQ(PlatTempFileName("RA", small, sizeof small), -1);
    EXPECT_STREQ(small, "");
    char out[512] = "junk";
    EXPECT_EQ(PlatTempFileName("../RA", out, sizeof out), -1);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(entryCount(dir), 4u);
    EXPECT_EQ(entryCount(root_), 1u);  // only tmp: nothing escaped
}

TEST_F(PlatformTest, ConfigDirIsCreatedPrivate) {
    const fs::path xdg = root_ / "deep" / "er";
    setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
    char out[512];
    ASSERT_EQ(PlatConfigDir(out, sizeof out), 0);
    EXPECT_EQ(std::string(out), (xdg / "rasto").string());
    struct stat st;
    ASSERT_EQ(stat(out, &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    unsetenv("XDG_CONFIG_HOME");
    setenv("HOME", (root_ / "home").c_str(), 1);
    ASSERT_EQ(PlatConfigDir(out, sizeof out), 0);
    EXPECT_EQ(std::string(out), (root_ / "home" / ".config" / "rasto").string());
    EXPECT_TRUE(fs::is_directory(out));

    char small[8];
    EXPECT_EQ(PlatConfigDir(small, sizeof small), -1);
    EXPECT_STREQ(small, "");
}

// ---------------------------------------------------------------------------
// Profile strings

TEST_F(PlatformTest, ProfileRoundTripIgnoresCase) {
    EXPECT_EQ(profile("Settings", "Window", "none"), "none");  // no file yet
    ASSERT_EQ(PlatWriteProfileString("test.ini", "Settings", "Window", "10 20 300 400 1"), 1);
    ASSERT_EQ(PlatWriteProfileString("test.ini", "windows", "device", "PDF,cups,lp0"), 1);
    EXPECT_TRUE(fs::exists(configDir() / "test.ini"));

    EXPECT_EQ(profile("SETTINGS", "window"), "10 20 300 400 1");
    EXPECT_EQ(profile("Windows", "DEVICE"), "PDF,cups,lp0");
    EXPECT_EQ(profile("Settings", "missing", "dflt"), "dflt");
    EXPECT_EQ(profile("Nowhere", "Window", nullptr), "");

    // Replacing keeps one entry.
    ASSERT_EQ(PlatWriteProfileString("test.ini", "settings", "WINDOW", "1 2 3 4 1"), 1);
    EXPECT_EQ(profile("Settings", "Window"), "1 2 3 4 1");
    std::string text = readText(configDir() / "test.ini");
    EXPECT_EQ(text.find("10 20"), std::string::npos);
    EXPECT_EQ(text.find("[settings]"), std::string::npos);  // header kept as it was

    // Bounded copy: truncated, NUL-terminated, length returned.
    char out[5];
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(PlatGetProfileString("test.ini", "Settings", "Window", "", out, sizeof out), 4u);
    EXPECT_STREQ(out, "1 2 ");

    // Integers, and an absolute path works like a bare name.
    ASSERT_EQ(PlatWriteProfileString("test.ini", "n", "a", "-42"), 1);
    ASSERT_EQ(PlatWriteProfileString("test.ini", "n", "b", "17 apples"), 1);
    ASSERT_EQ(PlatWriteProfileString("test.ini", "n", "c", "apples"), 1);
    std::string path = (configDir() / "test.ini").string();
    EXPECT_EQ(PlatGetProfileInt(path.c_str(), "N", "A", 5), -42);
    EXPECT_EQ(PlatGetProfileInt("test.ini", "n", "b", 5), 17);
    EXPECT_EQ(PlatGetProfileInt("test.ini", "n", "c", 5), 0);
    EXPECT_EQ(PlatGetProfileInt("test.ini", "n", "d", 5), 5);

    // Names that could not be read back are refused.
    EXPECT_EQ(PlatWriteProfileString("test.ini", "a]b", "k", "v"), 0);
    EXPECT_EQ(PlatWriteProfileString("test.ini", "s", "k=1", "v"), 0);
    EXPECT_EQ(PlatWriteProfileString("test.ini", "s", "k", "two\nlines"), 0);
    EXPECT_EQ(PlatWriteProfileString("../test.ini", "s", "k", "v"), 0);
}

TEST_F(PlatformTest, ProfileListsAndDeletes) {
    for (const char* key : {"one", "Two", "three"})
        ASSERT_EQ(PlatWriteProfileString("test.ini", "Alpha", key, "1"), 1);
    ASSERT_EQ(PlatWriteProfileString("test.ini", "Beta", "x", "2"), 1);
    ASSERT_EQ(PlatWriteProfileString("test.ini", "Gamma", "y", "3"), 1);

    char out[256];
    size_t n = PlatGetProfileString("test.ini", nullptr, nullptr, "", out, sizeof out);
    EXPECT_EQ(n, std::strlen("Alpha") + std::strlen("Beta") + std::strlen("Gamma") + 3);
    EXPECT_EQ(splitList(out), (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));
    PlatGetProfileString("test.ini", "ALPHA", nullptr, "", out, sizeof out);
    EXPECT_EQ(splitList(out), (std::vector<std::string>{"one", "Two", "three"}));

    // A list that does not fit: last name cut, two NULs, size - 2.
    char small[8];
    EXPECT_EQ(PlatGetProfileString("test.ini", "Alpha", nullptr, "", small, sizeof small), 6u);
    EXPECT_EQ(std::string(small, 8), std::string("one\0Tw\0\0", 8));

    ASSERT_EQ(PlatWriteProfileString("test.ini", "alpha", "TWO", nullptr), 1);
    PlatGetProfileString("test.ini", "Alpha", nullptr, "", out, sizeof out);
    EXPECT_EQ(splitList(out), (std::vector<std::string>{"one", "three"}));
    ASSERT_EQ(PlatWriteProfileString("test.ini", "BETA", nullptr, nullptr), 1);
    PlatGetProfileString("test.ini", nullptr, nullptr, "", out, sizeof out);
    EXPECT_EQ(splitList(out), (std::vector<std::string>{"Alpha", "Gamma"}));
    EXPECT_EQ(profile("Beta", "x", "gone"), "gone");
    EXPECT_EQ(profile("Gamma", "y"), "3");

    // Deleting what is not there succeeds and changes nothing.
    std::string before = readText(configDir() / "test.ini");
    EXPECT_EQ(PlatWriteProfileString("test.ini", "Beta", "x", nullptr), 1);
    EXPECT_EQ(PlatWriteProfileString("test.ini", "Delta", nullptr, nullptr), 1);
    EXPECT_EQ(readText(configDir() / "test.ini"), before);

    // An empty or missing list is just the two NULs.
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(PlatGetProfileString("missing.ini", nullptr, nullptr, "", out, sizeof out), 0u);
    EXPECT_EQ(out[0], '\0');
    EXPECT_EQ(out[1], '\0');
}

TEST_F(PlatformTest, RewriteKeepsOtherLines) {
    fs::create_directories(configDir());
    writeText(configDir() / "test.ini",
              "; settings written by hand\n"
              "loose=before any section\n"
              "[Settings]\n"
              "  Window = 1 2 3 4 1  \n"
              "# a comment inside\n"
              "odd line without equals\n"
              "\n"
              "[Other]\r\n"
              "keep=me\r\n");
    EXPECT_EQ(profile("settings", "WINDOW"), "1 2 3 4 1");
    EXPECT_EQ(profile("other", "keep"), "me");

    ASSERT_EQ(PlatWriteProfileString("test.ini", "Settings", "Window", "5 6 7 8 1"), 1);
    ASSERT_EQ(PlatWriteProfileString("test.ini", "Settings", "New", "yes"), 1);
    ASSERT_EQ(PlatWriteProfileString("test.ini", "Added", "k", "v"), 1);
    EXPECT_EQ(readText(configDir() / "test.ini"),
              "; settings written by hand\n"
              "loose=before any section\n"
              "[Settings]\n"
              "Window=5 6 7 8 1\n"
              "# a comment inside\n"
              "odd line without equals\n"
              "New=yes\n"
              "\n"
              "[Other]\r\n"
              "keep=me\r\n"
              "\n"
              "[Added]\n"
              "k=v\n");
    EXPECT_EQ(entryCount(configDir()), 1u);  // no temporary left behind
}

// Both ways to make the rewrite fail must leave the old file as it was and
// no temporary file behind.
TEST_F(PlatformTest, FailedRewriteKeepsOldFile) {
    const std::string original = "[Settings]\nWindow=1 2 3 4 1\n";
    fs::create_directories(configDir());
    const fs::path file = configDir() / "test.ini";

    if (geteuid() != 0) {  // root writes into read-only directories
        writeText(file, original);
        fs::permissions(configDir(), fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_EQ(PlatWriteProfileString("test.ini", "Settings", "Window", "9 9 9 9 1"), 0);
        fs::permissions(configDir(), fs::perms::owner_all);
        EXPECT_EQ(readText(file), original);
        EXPECT_EQ(entryCount(configDir()), 1u);
    }

    // A file size limit fails the temporary file's write, as root too.
    writeText(file, original);
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit tight = saved;
    tight.rlim_cur = 8;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
    int result = PlatWriteProfileString("test.ini", "Settings", "Window", "9 9 9 9 1");
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(readText(file), original);
    EXPECT_EQ(entryCount(configDir()), 1u);
    EXPECT_EQ(profile("Settings", "Window"), "1 2 3 4 1");
}

TEST_F(PlatformTest, DebugOutputGoesToStderr) {
    ::testing::internal::CaptureStderr();
    PlatDebugOutput("heap 3: 120 bytes\r\n");
    PlatDebugOutput(nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "heap 3: 120 bytes\r\n");
}

}  // namespace
