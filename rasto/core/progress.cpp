/*
 * Turns row counts into percentage text and a go-or-stop answer for long operations. progressStep
 * polls the abort hook first, then sends a changed percentage through progressSetText to the
 * display hook. The last percentage and the busy depth are plain file-wide variables without a
 * lock, shared by all callers.
 */
#include "rasto/core/progress.h"

#include <cstdio>

namespace rasto {
namespace {

uint16_t lastPercent = 0;
int busyDepth = 0;

} // namespace

void progressSetText(Progress& p, uint16_t item, const std::string& text)
{
    if (item < kProgressTitle || item > kProgressDetail) {
        return;
    }
    p.texts[item - kProgressTitle] = text;
    if (p.textChanged) {
        p.textChanged(item);
    }
}

const std::string& progressText(const Progress& p, uint16_t item)
{
    static const std::string none;
    return item < kProgressTitle || item > kProgressDetail ? none : p.texts[item - kProgressTitle];
}

bool progressStep(Progress* p, uint32_t row, uint32_t rows)
{
    if (p != nullptr) {
        p->rowsDone = row;
        p->rowsTotal = rows;
        // A cancel sticks: once abortFlag is set, the hook is not asked again.
        if (p->abortFlag || (p->keepGoing && !p->keepGoing())) {
            p->abortFlag = true;
            return false;
        }
    }
    if (rows == 0) {
        return true;
    }
    float fraction = float(row) / float(rows);
    // The cast truncates, so row 199 of 200 gives 99.
    auto percent = uint16_t(100.0f * fraction);
    if (percent != lastPercent) {
        lastPercent = percent;
        if (p != nullptr) {
            char text[16];
            std::snprintf(text, sizeof text, "%d%%", int(percent));
            progressSetText(*p, kProgressPercent, text);
        }
    }
    return true;
}

uint16_t lastShownPercent()
{
    return lastPercent;
}

bool applicationBusy()
{
    return busyDepth > 0;
}

void beginBusy()
{
    ++busyDepth;
}

void endBusy()
{
    if (busyDepth > 0) {
        --busyDepth;
    }
}

} // namespace rasto
