// The image operation commands on documents; the file conversions they
// run are in imagefiles.cpp.
#include "rasto/core/imageops.h"

#include <unistd.h>

#include <climits>

#include "common/bitmap.h"
#include "common/rows.h"
#include "platform/platform.h"
#include "rasto/core/document.h"

namespace rasto {
namespace {

Status st(uint16_t code)
{
    return Status(code);
}

// The command around a conversion: the document's file into a new "RA"
// temporary file, opened as a new untitled document on success and
// deleted on every other path.
Status monoCommand(Hwnd imageWindow, const char* title, Progress* progress,
                   Status (*convert)(const char*, const char*, const Settings&, Progress*), const Settings& s)
{
    uint8_t info[40];
    std::string path;
    // Both lookups must succeed before a temporary file exists, so this return has nothing to
    // delete.
    Status r = getImageHeader(imageWindow, info);
    if (r != Status::Ok || (r = getImageFileName(imageWindow, path)) != Status::Ok) {
        return r;
    }
    if (progress != nullptr) {
        progressSetText(*progress, kProgressTitle, title);
        progressSetText(*progress, kProgressDetail, "");
    }
    char temp[PATH_MAX];
    if (PlatTempFileName("RA", temp, sizeof temp) != 0) {
        return st(14);
    }
    r = convert(path.c_str(), temp, s, progress);
    // The document is opened only after a complete conversion. A zero result becomes 999, so the
    // test below deletes the file in that case too.
    if (r == Status::Ok && openInterchangeDocument(temp) == 0) {
        r = st(999);
    }
    if (r != Status::Ok) {
        ::unlink(temp);
    }
    return r;
}

// Rewrites the file first and drops the loaded pixel blocks afterwards, so that the repaint works
// from the new pixels. Once the file has changed, the flag on the parent window is set and the
// repaint happens even if the discard reports an error; that error is still returned.
Status changeDocumentPixels(Hwnd imageWindow, PixelChange change)
{
    std::string path;
    Status s = getImageFileName(imageWindow, path);
    if (s != Status::Ok || (s = changePixelsInFile(path.c_str(), change)) != Status::Ok) {
        return s;
    }
    s = discardPixelBlocks(imageWindow);
    setWindowWord(parentWindow(imageWindow), kWordPixelsChanged, 1);
    repaintImage(imageWindow);
    return s;
}

uint16_t bitsOf(const uint8_t info[40])
{
    return common::infoBits(info);
}

} // namespace

Status separateToMono(Hwnd imageWindow, const Settings& s, Progress* progress)
{
    return monoCommand(imageWindow, "Separating...", progress, separateFile, s);
}

Status ditherImage(Hwnd imageWindow, const Settings& s, Progress* progress)
{
    return monoCommand(imageWindow, "Dithering...", progress, ditherFile, s);
}

Status convertToGrayscale(Hwnd imageWindow)
{
    uint8_t info[40];
    Status s = getImageHeader(imageWindow, info);
    if (s != Status::Ok) {
        return s;
    }
    // The depth decides: a 24-bit image with a colour table still has its
    // colours in its pixels.
    if (bitsOf(info) == 24) {
        return changeDocumentPixels(imageWindow, PixelChange::Gray);
    }
    uint8_t table[256 * 4] = {};
    uint32_t count = 0;
    // Reading slot 1 means that earlier changes to the working table do not enter the result:
    // inverting and then converting gives the grays of the loaded colours. An empty table ends
    // here with Ok and changes nothing.
    if ((s = getColourTable(imageWindow, table, nullptr, &count, 1)) != Status::Ok || count == 0) {
        return s;
    }
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t* e = table + i * 4;
        // Entries are stored blue, green, red, and the gray is computed before the three bytes are
        // overwritten. Pure red gives 30 * 255 / 100 = 76. The fourth byte stays as it was.
        e[0] = e[1] = e[2] = grayOf(e[2], e[1], e[0]);
    }
    if ((s = setColourTable(imageWindow, table, count, 2)) != Status::Ok ||
        (s = setColourTableChanged(imageWindow, 1)) != Status::Ok) {
        return s;
    }
    colourTableChanged(imageWindow);
    repaintImage(imageWindow);
    return Status::Ok;
}

Status invertImage(Hwnd imageWindow)
{
    uint8_t info[40];
    uint16_t flag = 0;
    Status s = getImageHeader(imageWindow, info);
    if (s != Status::Ok || (s = getColourTableChanged(imageWindow, flag)) != Status::Ok) {
        return s;
    }
    if (bitsOf(info) == 24) {
        return changeDocumentPixels(imageWindow, PixelChange::Invert);
    }
    uint8_t table[256 * 4] = {};
    uint32_t count = 0;
    // With the flag set the working table is complemented again, so a second inversion brings the
    // first colours back.
    if ((s = getColourTable(imageWindow, table, nullptr, &count, flag ? 2 : 1)) != Status::Ok || count == 0) {
        return s;
    }
    for (uint32_t i = 0; i < count; ++i) {
        // Only the three colour bytes are complemented; the fourth byte of the entry is kept.
        common::invertBytes(table + i * 4, 3);
    }
    if (flag == 0 && (s = setColourTableChanged(imageWindow, 1)) != Status::Ok) {
        return s;
    }
    if ((s = setColourTable(imageWindow, table, count, 2)) != Status::Ok) {
        return s;
    }
    colourTableChanged(imageWindow);
    repaintImage(imageWindow);
    return Status::Ok;
}

// ---- the dialogs ---------------------------------------------------------------------

long parseFieldNumber(const std::string& text)
{
    // Blanks and the sign count towards the 20 characters. " -12x" gives -12.
    std::string t = text.substr(0, 20);
    size_t i = 0;
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) {
        ++i;
    }
    bool negative = false;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) {
        negative = t[i] == '-';
        ++i;
    }
    long value = 0;
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) {
        // The cap is applied at every digit, so the product stays near 10^10 at most and a long
        // run of digits cannot overflow a 64-bit long.
        value = std::min<long>(value * 10 + (t[i] - '0'), 1000000000L); // far past any field's range
    }
    return negative ? -value : value;
}

namespace {

uint8_t clampPercent(const std::string& text, long low, long high)
{
    // The clamp works on the long, before the narrowing: 300 becomes 100, where a plain cast to
    // uint8_t would give 44. Both limits must themselves fit in a byte.
    return uint8_t(std::clamp(parseFieldNumber(text), low, high));
}

} // namespace

bool SeparationDialog::isChecked(uint16_t id) const
{
    switch (id) {
    case 303:
        return (channels & 1) != 0;
    case 300:
    case 301:
    case 302:
        // Buttons 300 to 302 stand for bits 1 to 3: 301 gives 1 << 2, the Green bit.
        return (channels & (1u << (id - 299))) != 0;
    default:
        return false;
    }
}

void initSeparationDialog(SeparationDialog& d, const Settings& s)
{
    d.channels = s.monoChannels;
    // This order must match the order of the fields, since separationOk reads them back by the
    // same indexes.
    const uint8_t percents[4] = {s.monoBlackPercent, s.monoRedPercent, s.monoGreenPercent, s.monoBluePercent};
    for (int i = 0; i < 4; ++i) {
        d.fields[i] = std::to_string(percents[i]);
    }
}

void separationClick(SeparationDialog& d, uint16_t id)
{
    if (id >= 300 && id <= 302) {
        // A colour box toggles its own bit and leaves Black alone: with channels 1, a click on 301
        // gives 5.
        d.channels ^= uint8_t(1u << (id - 299));
    } else if (id == 303) {
        // From channels 6 a click on Black gives 1, and the next click gives 0; the colours do not
        // come back.
        d.channels = (d.channels & 1) ? uint8_t(d.channels & ~1u) : uint8_t(1);
    }
}

void separationOk(const SeparationDialog& d, Settings& s)
{
    s.monoChannels = d.channels;
    s.monoBlackPercent = clampPercent(d.fields[0], 0, 100);
    s.monoRedPercent = clampPercent(d.fields[1], 0, 100);
    s.monoGreenPercent = clampPercent(d.fields[2], 0, 100);
    s.monoBluePercent = clampPercent(d.fields[3], 0, 100);
}

void initDitherDialog(DitherDialog& d, const Settings& s)
{
    d.density = s.ditherDensity;
    d.brightness = std::to_string(s.ditherBrightness);
}

void ditherClick(DitherDialog& d, uint16_t id)
{
    if (id >= 201 && id <= 203) {
        // Buttons 201 to 203 give the densities 0 to 2, the inverse of DitherDialog::isChecked.
        d.density = uint8_t(id - 201);
    }
}

void ditherOk(const DitherDialog& d, Settings& s)
{
    s.ditherDensity = d.density;
    // A field without digits parses as 0 and is therefore stored as 1.
    s.ditherBrightness = clampPercent(d.brightness, 1, 99);
}

} // namespace rasto
