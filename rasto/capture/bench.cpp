// Full-screen capture timing: the screen of $DISPLAY read in strips into a
// 24-bit interchange file, then written as a Windows 3.0 BMP by the filter
// library, as the File target does.
//
//   rasto_capture_bench OUTPUT.bmp
//
// Prints the milliseconds of the capture and of the export, and the peak
// resident memory.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>

#include "pixfilt/pixfilt.h"
#include "platform/platform.h"
#include "rasto/capture/capture.h"
#include "rasto/capture/x11.h"
#include "rasto/core/formats.h"

int main(int argc, char** argv)
{
    using namespace rasto;
    if (argc != 2) {
        std::fprintf(stderr, "usage: rasto_capture_bench OUTPUT.bmp\n");
        return 2;
    }
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
    x11::Screen screen;
    if (!x11::screenOf(c, screenNumber, screen)) {
        std::fprintf(stderr, "no X display\n");
        return 1;
    }
    char temp[PATH_MAX];
    if (PlatTempFileName("RA", temp, sizeof temp) != 0) {
        return 1;
    }
    auto t0 = std::chrono::steady_clock::now();
    Status s = writeCaptureFile(temp, screen.width, screen.height,
                                [&](int top, int rows, uint8_t* bgr, size_t stride) {
                                    return x11::readStrip(screen, 0, top, screen.width, rows, bgr, stride);
                                });
    auto t1 = std::chrono::steady_clock::now();
    FormatTables formats;
    int row = -1;
    if (s == Status::Ok && loadBitmapFormatLists(formats) == Status::Ok) {
        for (size_t i = 0; i < formats.bitmapExport.size(); ++i) {
            if (std::strcmp(formats.bitmapExport[i].extension, "BMP") == 0 && row < 0) {
                row = int(i);
            }
        }
    }
    uint16_t e = row >= 0 ? QELEXPORTFILTER(temp, argv[1], int16_t(row), nullptr) : 999;
    auto t2 = std::chrono::steady_clock::now();
    ::unlink(temp);
    xcb_disconnect(c);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    using ms = std::chrono::milliseconds;
    std::printf("%dx%d capture-ms %lld export-ms %lld peak-rss-kb %ld status %u/%u\n", screen.width, screen.height,
                (long long)std::chrono::duration_cast<ms>(t1 - t0).count(),
                (long long)std::chrono::duration_cast<ms>(t2 - t1).count(), usage.ru_maxrss, unsigned(common::code(s)),
                unsigned(e));
    return s == Status::Ok && e == 0 ? 0 : 1;
}
