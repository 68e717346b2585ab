// The test process of the application tests: scratch directories that stay
// until the test removes them, and one offscreen QApplication with private
// configuration, runtime and temporary directories.
#ifndef RASTO_TESTS_SUPPORT_APP_TESTING_H
#define RASTO_TESTS_SUPPORT_APP_TESTING_H

#include <stdlib.h>
#include <sys/stat.h>

#include <QApplication>
#include <cstdlib>
#include <string>
#include <vector>

namespace apptesting {

// A new directory "<stem>-XXXXXX" under $TMPDIR (or /tmp).
inline std::string makeTempDir(const char* stem)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/" + stem + "-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    return mkdtemp(name.data());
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

} // namespace apptesting

#endif
