/*
 * Reads memory figures from the kernel's per-process status text and, in bench builds, prints
 * start-up timings to stderr. Times count from one clock value set during static initialisation;
 * the first paint reports once and then ends the program.
 */
#include "rasto/qt/benchhooks.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace rasto {

long processStatusKb(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    size_t n = std::strlen(field);
    while (std::getline(status, line)) {
        // The colon must follow at once, so a longer field name with the same start can't match.
        // "VmRSS:   1234 kB" gives 1234: atol skips the blanks and stops before the unit.
        if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':') {
            return std::atol(line.c_str() + n + 1);
        }
    }
    return -1;
}

} // namespace rasto

#ifdef RASTO_BENCH_HOOKS

#include <QApplication>
#include <QTimer>

#include <chrono>
#include <cstdio>

namespace rasto {
namespace {

const auto loadTime = std::chrono::steady_clock::now();

bool asked()
{
    return std::getenv("RASTO_BENCH_FIRST_PAINT") != nullptr;
}

} // namespace

long long benchElapsedMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - loadTime)
        .count();
}

void benchOpened(long long importedMs, uint16_t status)
{
    if (asked()) {
        std::fprintf(stderr, "import-ms %lld attach-ms %lld status %u\n", importedMs,
                     benchElapsedMs() - importedMs, unsigned(status));
    }
}

void benchFirstPaint()
{
    static bool done = false;
    if (done || !asked()) {
        return;
    }
    done = true;
    std::fprintf(stderr, "first-paint-ms %lld rss %ld kB peak %ld kB\n", benchElapsedMs(), processStatusKb("VmRSS"),
                 processStatusKb("VmHWM"));
    // Posted, not called, so the paint under way can finish first.
    QTimer::singleShot(0, qApp, &QApplication::quit);
}

} // namespace rasto

#endif
