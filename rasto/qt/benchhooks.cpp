#include "rasto/qt/benchhooks.h"

#ifdef RASTO_BENCH_HOOKS

#include <QApplication>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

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
    std::ifstream status("/proc/self/status");
    std::string line, rss = "?", peak = "?";
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            rss = line.substr(6);
        } else if (line.rfind("VmHWM:", 0) == 0) {
            peak = line.substr(6);
        }
    }
    auto trim = [](std::string t) { return t.erase(0, t.find_first_not_of(" \t")); };
    std::fprintf(stderr, "first-paint-ms %lld rss %s peak %s\n", benchElapsedMs(), trim(rss).c_str(),
                 trim(peak).c_str());
    QTimer::singleShot(0, qApp, &QApplication::quit);
}

} // namespace rasto

#endif
