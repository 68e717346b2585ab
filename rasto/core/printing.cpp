#include "rasto/core/printing.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <new>

namespace rasto {
namespace {

// One axis of the page list: per page the first and last source pixel,
// the offset on the page, and whether the page shows none of the image.
struct AxisPage {
    int first = 0, last = 0, offset = 0;
    bool blank = false;
};

std::vector<AxisPage> axisPages(long long position, long long extent, int pixels, float scale, int printable,
                                long long count)
{
    std::vector<AxisPage> out(static_cast<size_t>(count));
    const long long firstHolding = position / printable; // pages before it lie left of / above the image
    const double s = scale;
    for (long long j = 0; j < count; ++j) {
        AxisPage& p = out[size_t(j)];
        if (j < firstHolding) {
            p.blank = true;
            continue;
        }
        if (j == firstHolding) {
            p.offset = int(position - j * printable);
            p.first = 0;
            p.last = int(std::min<double>(pixels - 1, std::trunc((printable - p.offset + s) / s)));
        } else {
            const AxisPage& prev = out[size_t(j - 1)];
            p.first = std::max(0, prev.last - 1);
            double shown = std::trunc(std::min<double>(printable, double(extent) - s * p.first));
            p.last = int(std::min<double>(pixels - 1, p.first + std::trunc((shown + s) / s)));
        }
        p.blank = p.last < p.first;
    }
    return out;
}

} // namespace

float snapScale(float scale)
{
    float whole = std::floor(scale);
    float f = scale - whole;
    if (f >= 0.9f) {
        return whole + 1;
    }
    if (f <= 0.1f) {
        return whole;
    }
    return scale;
}

Status buildPageList(const LayoutResult& layout, int imageWidth, int imageHeight, float scaleX, float scaleY,
                     int printableWidth, int printableHeight, PageGrid& out)
{
    out = PageGrid();
    if (printableWidth < 1 || printableHeight < 1 || imageWidth < 1 || imageHeight < 1 || !(scaleX > 0) ||
        !(scaleY > 0)) {
        return Status::NoMemory;
    }
    const long long right = (long long)layout.imageX + layout.imageWidth;
    const long long bottom = (long long)layout.imageY + layout.imageHeight;
    const long long across = (right + printableWidth - 1) / printableWidth;
    const long long down = (bottom + printableHeight - 1) / printableHeight;
    if (across < 1 || down < 1 || across * down > kMostPages) {
        return Status::NoMemory;
    }
    std::vector<AxisPage> columns =
        axisPages(layout.imageX, layout.imageWidth, imageWidth, scaleX, printableWidth, across);
    std::vector<AxisPage> rows = axisPages(layout.imageY, layout.imageHeight, imageHeight, scaleY, printableHeight, down);
    out.across = int(across);
    out.down = int(down);
    out.pages.reserve(size_t(across * down));
    for (const AxisPage& r : rows) {
        for (const AxisPage& c : columns) {
            PageRecord p;
            p.firstColumn = c.first, p.lastColumn = c.last, p.offsetX = c.offset;
            p.firstRow = r.first, p.lastRow = r.last, p.offsetY = r.offset;
            p.blank = c.blank || r.blank;
            out.pages.push_back(p);
        }
    }
    return Status::Ok;
}

Status openPrintSource(const char* path, PrintSource& source)
{
    Status s = common::openInterchange(source.file, path, source.header);
    if (s == Status::InputOpenError) {
        return s;
    }
    if (s != Status::Ok || !source.file.readExactAt(source.info, sizeof source.info, common::kFileHeaderSize)) {
        return Status::NoMemory; // the bitmap information could not be read
    }
    const common::BitmapHeader& h = source.header;
    source.colourCount = h.colourCount;
    for (uint32_t i = 0; i < 256; ++i) {
        source.colours[i] = 0xFF000000u | (uint32_t(h.colourTable[4 * i + 2]) << 16) |
                            (uint32_t(h.colourTable[4 * i + 1]) << 8) | h.colourTable[4 * i];
    }
    return Status::Ok;
}

bool sliceBand(const PageRecord& page, int imageWidth, int imageHeight, float scaleX, float scaleY,
               const Rect& band, BandSlice& slice)
{
    slice = BandSlice();
    if (page.blank || !(scaleX > 0) || !(scaleY > 0)) {
        return false;
    }
    const double sx = scaleX, sy = scaleY;
    // The page's slice on paper, intersected with the band.
    const int left = page.offsetX, top = page.offsetY;
    const int right = left + trunc((page.lastColumn - page.firstColumn + 1) * sx);
    const int bottom = top + trunc((page.lastRow - page.firstRow + 1) * sy);
    Rect in{std::max(left, band.left), std::max(top, band.top), std::min(right, band.right),
            std::min(bottom, band.bottom)};
    if (in.left >= in.right || in.top >= in.bottom) {
        return false;
    }
    // Extents as the old inclusive rectangles measured them (right - left).
    int columns = trunc((in.right - 1 - in.left + sx) / sx);
    int rows = trunc((in.bottom - 1 - in.top + sy) / sy);
    const int o = trunc((in.top - top) / sy), w = trunc((in.left - left) / sx);
    const double paperY = o * sy + top, paperX = w * sx + left;
    if (paperY + rows * sy < in.bottom) {
        ++rows;
    }
    if (paperX + columns * sx < in.right) {
        ++columns;
    }
    // Rows and columns after the band's start row o and column w only, so
    // the last partial band reads its own rows and a band that starts
    // inside the slice its own columns.
    rows = std::min(rows, imageHeight - page.firstRow - o);
    columns = std::min(columns, imageWidth - page.firstColumn - w);
    if (rows < 1 || columns < 1) {
        return false;
    }
    slice.paper = in;
    slice.rows = rows;
    slice.columns = columns;
    slice.column = page.firstColumn + w;
    slice.firstFileRow = imageHeight - rows - o - page.firstRow;
    const bool unscaled = scaleX == 1.0f && scaleY == 1.0f;
    slice.left = unscaled ? in.left : trunc(paperX);
    slice.top = unscaled ? in.top : trunc(paperY);
    slice.width = unscaled ? columns : trunc(columns * sx);
    slice.height = unscaled ? rows : trunc(rows * sy);
    return true;
}

Status drawFileBand(PrintSource& source, const PageRecord& page, float scaleX, float scaleY, const Rect& band,
                    Raster& out)
{
    const common::BitmapHeader& h = source.header;
    BandSlice slice;
    if (!sliceBand(page, h.width, h.height, scaleX, scaleY, band, slice)) {
        return Status::Ok;
    }
    const size_t bytes = size_t(slice.rows) * h.rowStride;
    std::vector<uint8_t> buffer;
    try {
        buffer.assign(bytes, 0);
    } catch (const std::bad_alloc&) {
        return Status::NoMemory;
    }
    const uint64_t at = h.pixelOffset + uint64_t(slice.firstFileRow) * h.rowStride;
    if (!source.file.readExactAt(buffer.data(), bytes, at)) {
        return Status::InputReadError;
    }
    RowFormat f = source.format();
    stretchRows(out, band, f, buffer.data(), slice.rows, slice.column, slice.columns, slice.left, slice.top,
                slice.width, slice.height, source.colourCount == 2);
    return Status::Ok;
}

std::string printProgressText(int page, int pages, double percent)
{
    char number[32];
    auto r = std::to_chars(number, number + sizeof number, percent, std::chars_format::fixed, 0);
    return "Page " + std::to_string(page) + "/" + std::to_string(pages) + ", " +
           std::string(number, r.ec == std::errc() ? r.ptr : number) + "% Done";
}

} // namespace rasto
