// Measuring points of bench/app_paint.sh, built only with the CMake option
// RASTO_BENCH_HOOKS (which bench/app_paint.sh sets in a build directory of
// its own; release builds never do). Without it they are empty.
//
// With it and RASTO_BENCH_FIRST_PAINT set in the environment, the program
// prints "import-ms N attach-ms N status N" after reading its start file and
// "first-paint-ms N rss R peak P" at the first paint of an image window,
// then quits.
#ifndef RASTO_QT_BENCHHOOKS_H
#define RASTO_QT_BENCHHOOKS_H

#include <cstdint>

namespace rasto {

// A "kB" field of /proc/self/status ("VmRSS", "VmHWM"), or -1; for the
// benchmarks and the memory tests.
long processStatusKb(const char* field);

#ifdef RASTO_BENCH_HOOKS
// Milliseconds since the program was loaded.
long long benchElapsedMs();
void benchOpened(long long importedMs, uint16_t status);
void benchFirstPaint();
#else
inline long long benchElapsedMs() { return 0; }
inline void benchOpened(long long, uint16_t) {}
inline void benchFirstPaint() {}
#endif

} // namespace rasto

#endif
