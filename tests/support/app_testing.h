// The test process of the application tests: scratch directories removed
// when the process exits, and one offscreen QApplication with private
// configuration, runtime and temporary directories.
#ifndef RASTO_TESTS_SUPPORT_APP_TESTING_H
#define RASTO_TESTS_SUPPORT_APP_TESTING_H

#include <stdlib.h>
#include <sys/stat.h>

#include <QApplication>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace apptesting {

// The directories makeTempDir made; removeTempDirs, run at exit, removes
// them with everything in them, whether the tests passed or not.
inline std::vector<std::string>& madeTempDirs()
{
    static std::vector<std::string> dirs;
    return dirs;
}

inline void removeTempDirs()
{
    for (const std::string& dir : madeTempDirs()) {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
}

// A new directory "<stem>-XXXXXX" under $TMPDIR (or /tmp), removed at exit
// ("" when it cannot be made).
inline std::string makeTempDir(const char* stem)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/" + stem + "-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) {
        return {};
    }
    if (madeTempDirs().empty()) {
        std::atexit(removeTempDirs);
    }
    madeTempDirs().push_back(name.data());
    return name.data();
}

// The process's QApplication, made on first use; `program` names it.
inline QApplication& testApplication(const char* program)
{
    static std::string base = [program] {
        std::string b = makeTempDir(program);
        setenv("TMPDIR", b.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (b + "/config").c_str(), 1);
        mkdir((b + "/run").c_str(), 0700);
        setenv("XDG_RUNTIME_DIR", (b + "/run").c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        return b;
    }();
    static int argc = 1;
    static std::string name = program;
    static char* argv[] = {name.data(), nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// Lets queued events (paints, posted commands, deferred deletes) run.
inline void settle()
{
    for (int i = 0; i < 3; ++i) {
        QApplication::processEvents();
    }
}

} // namespace apptesting

#endif
