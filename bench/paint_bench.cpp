// Repaint times and resident memory of the image window's renderer on one
// large document, for bench/app_paint.sh:
//
//   paint_bench FILE [WIDTH HEIGHT]        (default 1920 x 1080)
//
// Opens FILE as the program does (a frame, offscreen), then at every zoom
// level from 1/32 to 32 and back to 1 paints the whole WIDTH x HEIGHT
// client area once after the zoom change (cold) and five more times
// (median, warm), then a scroll by one line step (the strip it uncovers),
// and prints the milliseconds and VmRSS after each level.
#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "rasto/core/app.h"
#include "rasto/core/render.h"
#include "rasto/qt/benchhooks.h"
#include "rasto/qt/docwindow.h"
#include "rasto/qt/frame.h"
#include "rasto/qt/imagewidget.h"

using namespace rasto;

namespace {


double paintMs(Hwnd image, Raster& out, const Rect& rc)
{
    QElapsedTimer t;
    t.start();
    (void)paintImage(image, out, rc);
    return double(t.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: %s FILE [WIDTH HEIGHT]\n", argv[0]);
        return 2;
    }
    const int width = argc == 4 ? std::atoi(argv[2]) : 1920, height = argc == 4 ? std::atoi(argv[3]) : 1080;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    if (startObjectManager(app(), defaultResourcePath()).failed) {
        std::fprintf(stderr, "paint_bench: the object manager did not start\n");
        return 1;
    }
    int result = 0;
    {
        FrameWindow frame;
        frame.initFrameResources();
        frame.show();
        QElapsedTimer open;
        open.start();
        DocWindow* doc = frame.openDocumentWindow(QString::fromLocal8Bit(argv[1]));
        if (doc == nullptr) {
            std::fprintf(stderr, "paint_bench: %s did not open\n", argv[1]);
            frame.shutdown();
            return 1;
        }
        std::printf("open %lld ms, rss %ld kB\n", (long long)open.elapsed(), processStatusKb("VmRSS"));
        Hwnd image = doc->image()->handle();
        std::vector<uint32_t> pixels(size_t(width) * height);
        Raster out{pixels.data(), width, height, width};
        const Rect all{0, 0, width, height};
        std::vector<float> levels(std::begin(kZoomLevels), std::end(kZoomLevels));
        levels.push_back(1.0f);
        std::printf("%-6s %9s %9s %9s %10s\n", "zoom", "cold-ms", "warm-ms", "scroll-ms", "rss-kB");
        for (float zoom : levels) {
            ViewState v;
            if (getViewState(doc->handle(), v) != Status::Ok) {
                result = 1;
                break;
            }
            v.zoom = zoom;
            v.originX = v.originY = 0;
            (void)setViewState(doc->handle(), v);
            double cold = paintMs(image, out, all);
            std::vector<double> warm;
            for (int i = 0; i < 5; ++i) {
                warm.push_back(paintMs(image, out, all));
            }
            std::sort(warm.begin(), warm.end());
            // One line step down: the picture moves up and the strip at the
            // bottom is painted.
            int strip = std::max(1, rasto::trunc(kLineStep * double(zoom)));
            v.originY = int16_t(v.originY + kLineStep);
            (void)setViewState(doc->handle(), v);
            double scroll = paintMs(image, out, Rect{0, height - strip, width, height});
            char name[16];
            std::snprintf(name, sizeof name, zoom < 1 ? "1/%.0f" : "%.0f", zoom < 1 ? 1 / zoom : zoom);
            std::printf("%-6s %9.2f %9.2f %9.2f %10ld\n", name, cold, warm[2], scroll, processStatusKb("VmRSS"));
        }
        frame.shutdown();
    }
    return result;
}
