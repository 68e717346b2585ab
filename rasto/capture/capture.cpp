#include "rasto/capture/capture.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "common/bitmap.h"
#include "common/bytes.h"
#include "common/replace.h"
#include "common/rows.h"
#include "pixfilt/pixfilt.h"
#include "platform/platform.h"

namespace rasto {
namespace {

constexpr const char* kHotKeyNames[kHotKeyRows] = {"Prt Screen", "F2", "F3", "F4", "F5",  "F6",
                                                   "F7",         "F8", "F9", "F10", "F11", "F12"};
constexpr const char* kFormatExtensions[kCaptureFormats] = {"TIF", "PCX", "BMP", "GIF"};
constexpr size_t kStripBytes = 256 * 1024;

bool exists(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

std::string formatted(const char* pattern, const std::string& argument)
{
    char text[512];
    std::snprintf(text, sizeof text, pattern, argument.c_str());
    return text;
}

// PCX and GIF take at most 8 bits per pixel.
bool refuses24Bits(uint16_t format)
{
    return format == 1 || format == 3;
}

// Median cut over a 5-5-5 histogram: the populated cells are split, box by
// box, at the weighted median of the box's longest side until there are
// `maxColours` boxes (or no box holds two cells); each box's colour is the
// mean of the pixels in it.
struct HistogramCell {
    uint16_t key = 0; // blue | green << 5 | red << 10
    uint32_t count = 0;
    uint64_t sum[3] = {}; // blue, green, red of the pixels in the cell
};

int channelOf(uint16_t key, int channel)
{
    return key >> (5 * channel) & 31;
}

// `entryOf` receives each populated cell's table entry.
void medianCut(std::vector<HistogramCell>& cells, int maxColours, uint8_t* colourTable, int& colours,
               std::vector<uint8_t>& entryOf)
{
    struct Box {
        size_t begin, end;
        uint64_t count;
    };
    auto countOf = [&](size_t b, size_t e) {
        uint64_t n = 0;
        for (size_t i = b; i < e; ++i) {
            n += cells[i].count;
        }
        return n;
    };
    std::vector<Box> boxes{{0, cells.size(), countOf(0, cells.size())}};
    while (int(boxes.size()) < maxColours) {
        // The most populous box that can still be split.
        int pick = -1;
        for (size_t i = 0; i < boxes.size(); ++i) {
            if (boxes[i].end - boxes[i].begin > 1 && (pick < 0 || boxes[i].count > boxes[size_t(pick)].count)) {
                pick = int(i);
            }
        }
        if (pick < 0) {
            break;
        }
        Box box = boxes[size_t(pick)];
        int lo[3] = {31, 31, 31}, hi[3] = {0, 0, 0};
        for (size_t i = box.begin; i < box.end; ++i) {
            for (int c = 0; c < 3; ++c) {
                lo[c] = std::min(lo[c], channelOf(cells[i].key, c));
                hi[c] = std::max(hi[c], channelOf(cells[i].key, c));
            }
        }
        int axis = 0;
        for (int c = 1; c < 3; ++c) {
            if (hi[c] - lo[c] > hi[axis] - lo[axis]) {
                axis = c;
            }
        }
        std::sort(cells.begin() + ptrdiff_t(box.begin), cells.begin() + ptrdiff_t(box.end),
                  [axis](const HistogramCell& a, const HistogramCell& b) {
                      return channelOf(a.key, axis) < channelOf(b.key, axis);
                  });
        // Split where half the pixels lie below, leaving each side a cell.
        uint64_t below = 0;
        size_t split = box.begin + 1;
        for (size_t i = box.begin; i + 1 < box.end; ++i) {
            below += cells[i].count;
            split = i + 1;
            if (2 * below >= box.count) {
                break;
            }
        }
        uint64_t first = countOf(box.begin, split);
        boxes[size_t(pick)] = {box.begin, split, first};
        boxes.push_back({split, box.end, box.count - first});
    }
    colours = int(boxes.size());
    for (size_t b = 0; b < boxes.size(); ++b) {
        uint64_t sum[3] = {};
        for (size_t i = boxes[b].begin; i < boxes[b].end; ++i) {
            entryOf[cells[i].key] = uint8_t(b);
            for (int c = 0; c < 3; ++c) {
                sum[c] += cells[i].sum[c];
            }
        }
        for (int c = 0; c < 3; ++c) {
            colourTable[4 * b + size_t(c)] =
                boxes[b].count == 0 ? 0 : uint8_t((sum[c] + boxes[b].count / 2) / boxes[b].count);
        }
    }
}

// Closes a file being written; a failed one is deleted.
Status closeWritten(common::File& out, const std::string& path, Status s)
{
    out.close();
    if (s != Status::Ok) {
        ::unlink(path.c_str());
    }
    return s;
}

int exportRowOf(const std::vector<FormatRecord>* formats, const char* extension)
{
    if (formats == nullptr) {
        return -1;
    }
    for (size_t i = 0; i < formats->size(); ++i) {
        if (::strcasecmp((*formats)[i].extension, extension) == 0) {
            return int(i);
        }
    }
    return -1;
}

void storePrefix(Settings& s, const std::string& prefix)
{
    std::memset(s.captureFilePrefix, 0, sizeof s.captureFilePrefix);
    std::memcpy(s.captureFilePrefix, prefix.data(), std::min<size_t>(prefix.size(), 8));
}

void announce(const Settings& s, HotKeyPort& hook,
              const std::function<void(const std::string&, const char*)>& show)
{
    if (hook.status && hook.status() == 0) {
        show(common::lookupText(1393), common::lookupText(1618)); // "Hot Keys disabled!"
    } else {
        show(hotKeyAnnouncement(s.hotKeyIndex, s.hotKeyShift != 0), common::lookupText(1618));
    }
}

} // namespace

const char* hotKeyName(uint16_t index)
{
    return kHotKeyNames[index < kHotKeyRows ? index : 0];
}

uint16_t hotKeyCode(uint16_t index)
{
    return index == 0 || index >= kHotKeyRows ? 0x2C : uint16_t(0x70 + index);
}

std::string hotKeyAnnouncement(uint16_t index, bool shift)
{
    std::string text = formatted("%s Capture Screen!", hotKeyName(index));
    return shift ? formatted("Shift+%s", text) : text;
}

const char* captureFormatExtension(uint16_t index)
{
    return kFormatExtensions[index < kCaptureFormats ? index : 0];
}

Rect clipToScreen(const Rect& r, int width, int height)
{
    return {std::max(r.left, 0), std::max(r.top, 0), std::min(r.right, width - 1), std::min(r.bottom, height - 1)};
}

void areaLeftDown(AreaTracker& t, int x, int y)
{
    if (t.active) {
        return;
    }
    t.active = true;
    t.anchorX = t.cornerX = x;
    t.anchorY = t.cornerY = y;
}

void areaMove(AreaTracker& t, int x, int y)
{
    if (!t.active) {
        return;
    }
    if (t.moving) {
        t.anchorX += x - t.cornerX;
        t.anchorY += y - t.cornerY;
    }
    t.cornerX = x;
    t.cornerY = y;
}

bool areaRightDown(AreaTracker& t)
{
    if (!t.active) {
        t = AreaTracker{};
        return true;
    }
    t.moving = true;
    return false;
}

void areaRightUp(AreaTracker& t)
{
    t.moving = false;
}

Rect areaBand(const AreaTracker& t)
{
    return {t.anchorX, t.anchorY, t.cornerX, t.cornerY};
}

Rect areaFinish(AreaTracker& t, int screenWidth, int screenHeight)
{
    Rect r{std::min(t.anchorX, t.cornerX), std::min(t.anchorY, t.cornerY), std::max(t.anchorX, t.cornerX) - 1,
           std::max(t.anchorY, t.cornerY) - 1};
    t = AreaTracker{};
    return clipToScreen(r, screenWidth, screenHeight);
}

Rect windowCaptureRect(const Rect& outer, int screenWidth, int screenHeight)
{
    return clipToScreen(outer, screenWidth, screenHeight);
}

int16_t parseCoordinate(const std::string& typed)
{
    std::string text = typed.substr(0, 8);
    size_t i = 0;
    while (i < text.size() && text[i] == ' ') {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i++] == '-';
    }
    if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) {
        return 0;
    }
    long value = 0; // eight digits fit
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        value = value * 10 + (text[i] - '0');
    }
    for (; i < text.size(); ++i) {
        if (text[i] != ' ') {
            return 0;
        }
    }
    value = negative ? -value : value;
    return int16_t(std::clamp<long>(value, INT16_MIN, INT16_MAX));
}

Rect normaliseCoordinates(Settings& s, int screenWidth, int screenHeight)
{
    int left = std::max(0, std::min<int>(s.captureLeft, s.captureRight));
    int right = std::min(std::max<int>(s.captureLeft, s.captureRight), screenWidth - 1);
    int top = std::max(0, std::min<int>(s.captureTop, s.captureBottom));
    int bottom = std::min(std::max<int>(s.captureTop, s.captureBottom), screenHeight - 1);
    s.captureLeft = int16_t(left), s.captureRight = int16_t(right);
    s.captureTop = int16_t(top), s.captureBottom = int16_t(bottom);
    return {left, top, right, bottom};
}

std::string coordinateText(int16_t value)
{
    return std::to_string(uint16_t(value));
}

int stripRows(int width)
{
    size_t stride = (size_t(width) * 3 + 3) / 4 * 4;
    return int(std::max<size_t>(1, kStripBytes / std::max<size_t>(stride, 1)));
}

Status writeCaptureFile(const std::string& path, int width, int height, const StripReader& read)
{
    common::BitmapHeader h;
    Status s = common::setupHeader(h, uint32_t(width), uint32_t(height), 24);
    if (s != Status::Ok) {
        ::unlink(path.c_str());
        return s;
    }
    common::File out;
    if (!out.create(path.c_str())) {
        ::unlink(path.c_str());
        return Status(32);
    }
    s = common::writeHeader(out, h);
    if (s == Status::Ok) {
        common::RowSink sink(out, h);
        int rows = std::min(stripRows(width), height);
        std::vector<uint8_t> strip(size_t(rows) * h.rowStride, 0);
        for (int top = 0; top < height && s == Status::Ok; top += rows) {
            int n = std::min(rows, height - top);
            s = read(top, n, strip.data(), h.rowStride);
            for (int i = 0; i < n && s == Status::Ok; ++i) {
                if (!sink.put(uint32_t(top + i), strip.data() + size_t(i) * h.rowStride, h.rowStride)) {
                    s = Status(13);
                }
            }
        }
        if (s == Status::Ok && !sink.finish(0)) {
            s = Status(13);
        }
    }
    return closeWritten(out, path, s);
}

int makeCaptureFileName(const char* prefix, bool numbering, uint16_t formatIndex, Settings& s,
                        const std::string& startDirectory, std::string& out)
{
    if (s.saveDirectory[0] != '\0' && ::chdir(s.saveDirectory) != 0) {
        s.saveDirectory[0] = '\0';
        (void)!::chdir(startDirectory.c_str());
    }
    std::string directory = s.saveDirectory;
    if (!directory.empty() && directory.back() != '/') {
        directory += '/';
    }
    std::string stem = directory + prefix;
    std::string extension = captureFormatExtension(formatIndex);
    if (!numbering || std::strlen(prefix) == 8) {
        out = stem + "." + extension;
        return 0;
    }
    for (int i = 0; i <= 1000; ++i) {
        std::string name = stem + std::to_string(i) + "." + extension;
        if (!exists(name)) {
            out = name;
            return 0;
        }
    }
    return 1;
}

Status reduceTo8Bit(const std::string& source24, const std::string& target8)
{
    common::File in;
    common::BitmapHeader h;
    Status s = common::openInterchange(in, source24.c_str(), h);
    if (s != Status::Ok) {
        return s;
    }
    if (h.bitsPerPixel != 24) {
        return Status(304);
    }
    const uint32_t width = uint32_t(h.width), height = uint32_t(h.height);
    auto colourAt = [](const uint8_t* row, uint32_t x) {
        return uint32_t(row[3 * x]) | (uint32_t(row[3 * x + 1]) << 8) | (uint32_t(row[3 * x + 2]) << 16);
    };
    // Pass 1: the distinct colours, up to one more than a table holds.
    std::unordered_set<uint32_t> seen;
    {
        common::RowSource rows(in, h);
        for (uint32_t y = 0; y < height && seen.size() <= 256; ++y) {
            const uint8_t* row = rows.row(y);
            if (row == nullptr) {
                return Status(8);
            }
            for (uint32_t x = 0; x < width && seen.size() <= 256; ++x) {
                seen.insert(colourAt(row, x));
            }
        }
    }
    common::BitmapHeader h8;
    s = common::setupHeader(h8, width, height, 8);
    if (s != Status::Ok) {
        return s;
    }
    std::unordered_map<uint32_t, uint8_t> exact;
    std::vector<uint8_t> nearest;
    if (seen.size() <= 256) {
        std::vector<uint32_t> colours(seen.begin(), seen.end());
        std::sort(colours.begin(), colours.end());
        for (size_t i = 0; i < colours.size(); ++i) {
            exact[colours[i]] = uint8_t(i);
            std::memcpy(h8.colourTable + 4 * i, &colours[i], 3);
        }
    } else {
        // Median cut over every pixel's 5-5-5 cell.
        std::vector<HistogramCell> grid(32768);
        common::RowSource rows(in, h);
        for (uint32_t y = 0; y < height; ++y) {
            const uint8_t* row = rows.row(y);
            if (row == nullptr) {
                return Status(8);
            }
            for (uint32_t x = 0; x < width; ++x) {
                const uint8_t* p = row + 3 * x;
                HistogramCell& cell = grid[size_t(p[0] >> 3 | (p[1] >> 3) << 5 | (p[2] >> 3) << 10)];
                ++cell.count;
                for (int c = 0; c < 3; ++c) {
                    cell.sum[c] += p[c];
                }
            }
        }
        std::vector<HistogramCell> cells;
        for (size_t key = 0; key < grid.size(); ++key) {
            if (grid[key].count != 0) {
                grid[key].key = uint16_t(key);
                cells.push_back(grid[key]);
            }
        }
        nearest.assign(32768, 0);
        int colours = 0;
        medianCut(cells, 256, h8.colourTable, colours, nearest);
    }
    common::File out;
    if (!out.create(target8.c_str())) {
        return Status(32);
    }
    s = common::writeHeader(out, h8);
    if (s == Status::Ok) {
        common::RowSource rows(in, h);
        common::RowSink sink(out, h8);
        std::vector<uint8_t> line(h8.rowStride, 0);
        for (uint32_t y = 0; y < height && s == Status::Ok; ++y) {
            const uint8_t* row = rows.row(y);
            if (row == nullptr) {
                s = Status(8);
                break;
            }
            for (uint32_t x = 0; x < width; ++x) {
                uint32_t c = colourAt(row, x);
                line[x] = nearest.empty() ? exact[c]
                                          : nearest[(c >> 3 & 31) | ((c >> 11 & 31) << 5) | ((c >> 19 & 31) << 10)];
            }
            if (!sink.put(y, line.data(), line.size())) {
                s = Status(13);
            }
        }
        if (s == Status::Ok && !sink.finish(0)) {
            s = Status(13);
        }
    }
    return closeWritten(out, target8, s);
}

void captureToFile(const std::string& capture, CaptureContext& ctx)
{
    Settings& st = *ctx.settings;
    std::string name;
    if (makeCaptureFileName(st.captureFilePrefix, st.captureAutoNumber != 0, st.captureFileFormat, st,
                            ctx.startDirectory, name) != 0) {
        ctx.message(kOutOfFileName);
        return;
    }
    int row = exportRowOf(ctx.exportFormats, captureFormatExtension(st.captureFileFormat));
    std::string source = capture, reduced;
    bool ok = row >= 0;
    if (ok && refuses24Bits(st.captureFileFormat)) {
        char temp[PATH_MAX];
        ok = PlatTempFileName("RA", temp, sizeof temp) == 0;
        if (ok) {
            reduced = source = temp;
            ok = reduceTo8Bit(capture, reduced) == Status::Ok;
        }
    }
    if (ok && ctx.openExportBox && !ctx.openExportBox(name)) {
        // No progress box: the file target is skipped without a message.
        if (!reduced.empty()) {
            ::unlink(reduced.c_str());
        }
        return;
    }
    if (ok) {
        // The export goes to a sibling temporary file that replaces the
        // target only when complete, so no half-written capture survives.
        ok = common::writeReplacing(common::replacedFile(name), "RA", [&](const char* temp) {
            return QELEXPORTFILTER(source.c_str(), temp, int16_t(row), nullptr) == 0;
        });
        if (ctx.closeExportBox) {
            ctx.closeExportBox();
        }
    }
    if (!reduced.empty()) {
        ::unlink(reduced.c_str());
    }
    if (!ok) {
        ctx.message(formatted(kCannotCreateFile, name));
    }
}

Status captureRect(const Rect& r, CaptureContext& ctx)
{
    Rect c = clipToScreen(r, ctx.screenWidth, ctx.screenHeight);
    if (isEmpty(c)) {
        return Status::Ok;
    }
    char temp[PATH_MAX];
    if (PlatTempFileName("RA", temp, sizeof temp) != 0) {
        return Status(32);
    }
    Status s = writeCaptureFile(temp, c.right - c.left + 1, c.bottom - c.top + 1,
                                [&](int top, int rows, uint8_t* bgr, size_t stride) {
                                    return ctx.readStrip(c.left, c.top + top, c.right - c.left + 1, rows, bgr,
                                                         stride);
                                });
    if (ctx.showFrame) {
        ctx.showFrame();
    }
    if (s != Status::Ok) {
        return s;
    }
    const Settings& st = *ctx.settings;
    bool kept = false;
    if (st.captureToFile != 0) {
        captureToFile(temp, ctx);
    }
    if (st.captureToClipboard != 0 && ctx.toClipboard) {
        ctx.toClipboard(temp);
    }
    if (st.captureToDisplay != 0 && ctx.toDisplay) {
        kept = ctx.toDisplay(temp);
    }
    if (st.captureToPrinter != 0 && ctx.toPrinter) {
        ctx.toPrinter(temp);
    }
    if (!kept) {
        ::unlink(temp);
    }
    return Status::Ok;
}

SnapshotDialog snapshotOpen(const Settings& s)
{
    SnapshotDialog d;
    d.working = s;
    d.prefixText = std::string(s.captureFilePrefix, strnlen(s.captureFilePrefix, 8));
    return d;
}

namespace {
uint8_t* checkField(Settings& s, int control)
{
    switch (control) {
    case kSnapShift:
        return &s.hotKeyShift;
    case kSnapEnableHotkey:
        return &s.hotKeyEnabled;
    case kSnapWindowUnderCursor:
        return &s.captureWindowUnderCursor;
    case kSnapHide:
        return &s.hideWhileCapturing;
    case kSnapDisplay:
        return &s.captureToDisplay;
    case kSnapPrinter:
        return &s.captureToPrinter;
    case kSnapClipboard:
        return &s.captureToClipboard;
    case kSnapFile:
        return &s.captureToFile;
    case kSnapAutoNumber:
        return &s.captureAutoNumber;
    default:
        return nullptr;
    }
}
} // namespace

bool snapshotChecked(const SnapshotDialog& d, int control)
{
    const uint8_t* f = checkField(const_cast<Settings&>(d.working), control);
    return f != nullptr && *f != 0;
}

bool snapshotEnabled(const SnapshotDialog& d, int control)
{
    switch (control) {
    case kSnapWindowUnderCursor:
        return d.working.hotKeyEnabled != 0;
    case kSnapPrefixLabel:
    case kSnapPrefix:
    case kSnapAutoNumber:
        return d.working.captureToFile != 0;
    default:
        return true;
    }
}

void snapshotToggle(SnapshotDialog& d, int control)
{
    if (uint8_t* f = checkField(d.working, control)) {
        *f = *f != 0 ? 0 : 1;
    }
}

void snapshotSelect(SnapshotDialog& d, int control, uint16_t row)
{
    if (control == kSnapKey && row < kHotKeyRows) {
        d.working.hotKeyIndex = row;
    } else if (control == kSnapFormat && row < kCaptureFormats) {
        d.working.captureFileFormat = row;
    }
}

void snapshotDefault(SnapshotDialog& d)
{
    Settings& w = d.working;
    w.hotKeyIndex = 0;
    w.hotKeyEnabled = w.captureWindowUnderCursor = w.reserved2 = w.hotKeyShift = w.hideWhileCapturing = 0;
    w.captureAutoNumber = 1;
    w.captureToDisplay = 1;
    w.captureToPrinter = w.captureToClipboard = w.captureToFile = 0;
    storePrefix(w, "QEL");
    d.prefixText = "QEL";
}

std::string portablePrefix(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (out.size() < 8 && (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-')) {
            out += c;
        }
    }
    return out;
}

void snapshotOk(SnapshotDialog& d, Settings& defaults, HotKeyPort& hook,
                const std::function<void(const std::string& text, const char* caption)>& show)
{
    Settings& w = d.working;
    if (w.hotKeyIndex != defaults.hotKeyIndex || w.reserved2 != defaults.reserved2 ||
        w.hotKeyShift != defaults.hotKeyShift) {
        hook.setHotKey(hotKeyCode(w.hotKeyIndex), w.hotKeyShift);
        if (w.hotKeyEnabled != 0 && defaults.hotKeyEnabled != 0) {
            announce(w, hook, show);
        }
    }
    if (w.hotKeyEnabled != defaults.hotKeyEnabled) {
        if (w.hotKeyEnabled != 0) {
            hook.init();
            announce(w, hook, show);
        } else {
            hook.stop();
            show(kHotkeyDisabled, kCaptureCaption);
        }
    }
    std::string prefix = portablePrefix(d.prefixText);
    storePrefix(w, prefix.empty() ? "QEL" : prefix);
    defaults = w;
}

void applyHotKeySettings(const Settings& s, HotKeyPort& hook,
                         const std::function<void(const std::string& text, const char* caption)>& show)
{
    hook.setHotKey(hotKeyCode(s.hotKeyIndex), s.hotKeyShift);
    if (s.hotKeyEnabled != 0) {
        hook.init();
        announce(s, hook, show);
    }
}

} // namespace rasto
