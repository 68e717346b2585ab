/*
 * Maps image pixels to screen and printer pixels and writes them into a 32-bit raster. paintImage
 * derives colours, row format, column map and vertical scale from the window's document, then
 * walks the blocks and draws each either with drawSampledRows, which reads row bytes from the
 * file, or with drawBlockRows, which works on a locked block. drawDocumentBand makes a similar
 * walk for a print band and leaves the scaling to stretchRows. Stored rows run bottom first, so
 * row r of a block lies bottom - r strides into its data.
 */
#include "rasto/core/render.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "common/bitmap.h"
#include "common/bytes.h"

namespace rasto {
namespace {

// Packed pixels run from the high bits down: column 10 of a 1-bit row is bit 5 of byte 1, and an
// even column of a 4-bit row is the high half of its byte. 24-bit pixels are stored blue, green,
// red and need no colour table. The caller keeps c inside the row, as nothing is checked here.
inline uint32_t pixelAt(const RowFormat& s, const uint8_t* row, int c)
{
    switch (s.bits) {
    case 1:
        return s.colours[(row[c >> 3] >> (7 - (c & 7))) & 1];
    case 4:
        return s.colours[(row[c >> 1] >> ((c & 1) ? 0 : 4)) & 0x0F];
    case 8:
        return s.colours[row[c]];
    default: {
        const uint8_t* p = row + 3 * c;
        return 0xFF000000u | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
    }
    }
}

// The image columns under each client column of [x0, x1): first column
// (or -1 outside the image) and the number merged.
struct ColumnMap {
    std::vector<int> first;
    int span = 1;
};

ColumnMap mapColumns(int x0, int x1, int u0, float zoom, int width)
{
    ColumnMap m;
    m.first.resize(size_t(std::max(0, x1 - x0)));
    // The shrink factor is a rounded whole number, so zoom 0.3 merges 3 columns and zoomed column
    // 5 starts at image column 15. A zoom of 0.7 rounds to 1 and shows the columns unshrunk.
    int shrink = zoom < 1.0f ? int(std::lround(1.0 / zoom)) : 1;
    m.span = shrink;
    for (int x = x0; x < x1; ++x) {
        long long u = (long long)u0 + x;
        long long c = u < 0 ? -1 : (zoom >= 1.0f ? (long long)std::floor(double(u) / zoom) : u * shrink);
        m.first[size_t(x - x0)] = c >= 0 && c < width ? int(c) : -1;
    }
    return m;
}

// The rectangle must already be clipped to the raster, as paintImage does, because the row
// pointers are formed without a check.
void fill(Raster& out, const Rect& r, uint32_t colour)
{
    for (int y = r.top; y < r.bottom; ++y) {
        std::fill(out.pixels + size_t(y) * out.stride + r.left, out.pixels + size_t(y) * out.stride + r.right,
                  colour);
    }
}

// Rows are mapped as columns are, at the vertical scale `down` (screen
// rows per image row: the zoom times the row repeat). Below 1, `rowShrink`
// image rows lie under one screen row.
int rowShrinkOf(double down)
{
    return down < 1.0 ? int(std::lround(1.0 / down)) : 1;
}

// The first image row under zoomed row v.
long long imageRowOf(long long v, double down)
{
    // At scale 2 zoomed row 5 shows image row 2; at 0.5 it starts at image row 10.
    return down >= 1.0 ? (long long)std::floor(double(v) / down) : v * rowShrinkOf(down);
}

// Client rows [y0, y1) that show rows of block b.
void blockRows(const PixelBlock& b, int v0, double down, bool merge, int& y0, int& y1)
{
    long long first, last; // zoomed rows
    if (down >= 1.0) {
        // Rounding up finds the first zoomed row whose floor reaches the block: at scale 2, image
        // rows 3 to 5 fill zoomed rows 6 to 11.
        first = (long long)std::ceil(b.top * down);
        last = (long long)std::ceil((b.bottom + 1) * down) - 1;
    } else {
        int s = rowShrinkOf(down);
        // With s = 3 and a block of rows 4 to 9, sampling starts at zoomed row 2, which shows
        // image row 6. Merging starts at zoomed row 1, because that row covers image rows 3 to 5
        // and two of them belong to this block.
        first = merge ? b.top / s : (b.top + s - 1) / s;
        last = b.bottom / s;
    }
    // Clamping to half the int range keeps the 64-bit difference from wrapping when it is
    // narrowed. The caller then cuts the result to the damaged rows.
    y0 = int(std::clamp<long long>(first - v0, INT32_MIN / 2, INT32_MAX / 2));
    y1 = int(std::clamp<long long>(last - v0 + 1, INT32_MIN / 2, INT32_MAX / 2));
}

void drawBlockRows(Raster& out, const RowFormat& s, const PixelBlock& b, const uint8_t* bits,
                   const ColumnMap& cols, int x0, int y0, int y1, int v0, double down, bool merge)
{
    const int shrink = cols.span;
    const int rows = merge ? rowShrinkOf(down) : 1; // image rows under one client row
    for (int y = y0; y < y1; ++y) {
        long long v = (long long)v0 + y;
        uint32_t* dst = out.pixels + size_t(y) * out.stride + x0;
        int firstRow = int(imageRowOf(v, down));
        // The image rows under a client row are cut to this block. When they straddle two blocks,
        // each block's pass adds its own share to the same pixels.
        for (int r = std::max<int>(firstRow, b.top); r < firstRow + rows && r <= b.bottom; ++r) {
            const uint8_t* row = bits + size_t(b.bottom - r) * s.stride;
            for (size_t i = 0; i < cols.first.size(); ++i) {
                int c = cols.first[i];
                if (c < 0) {
                    continue;
                }
                if (!merge) {
                    dst[i] = pixelAt(s, row, c);
                    continue;
                }
                // Accumulation starts from the pixel already in the raster, which
                // whitenMergedPixels made white or an earlier row or block has darkened. Starting
                // from white here would lose those earlier rows.
                uint32_t acc = dst[i];
                for (int k = 0; k < shrink && c + k < s.width; ++k) {
                    acc &= pixelAt(s, row, c + k);
                }
                dst[i] = acc;
            }
        }
    }
}

// Without merging, each client row shows one image row. Drawn straight
// from the file, only those rows are read, and of them only the bytes of
// the columns shown: a zoomed-out view of a large image neither loads its
// blocks nor waits for all its rows, and a window on a wide image reads a
// window's width, not whole blocks.
Status drawSampledRows(Raster& out, const RowFormat& s, PixelReader& reader, const PixelBlock& b,
                       const ColumnMap& cols, int x0, int y0, int y1, int v0, double down)
{
    // The lowest and highest image columns shown bound the bytes to read. If no client column lies
    // on the image, nothing is read.
    int first = -1, last = -1;
    for (int c : cols.first) {
        if (c >= 0) {
            first = first < 0 ? c : std::min(first, c);
            last = std::max(last, c);
        }
    }
    if (first < 0) {
        return Status::Ok;
    }
    // Byte range of the columns, hi exclusive: 1-bit columns 10 to 30 need bytes 1 to 3, and
    // 24-bit columns 2 to 4 need bytes 6 to 14.
    size_t lo = size_t(first) * s.bits / 8, hi = size_t(last) * s.bits / 8 + (s.bits == 24 ? 3 : 1);
    // The buffer spans a full row although part of it is filled, so pixelAt can use image columns
    // without an offset.
    std::vector<uint8_t> row(s.stride);
    long long held = -1;
    for (int y = y0; y < y1; ++y) {
        long long v = (long long)v0 + y;
        long long r = imageRowOf(v, down);
        if (r < b.top || r > b.bottom) {
            continue;
        }
        uint32_t at = b.fileOffset + uint32_t(b.bottom - r) * s.stride;
        // When magnified, neighbouring client rows show the same image row, so the row just read
        // is used again instead of going back to the file.
        if (r != held) {
            Status st = readPixelBytes(reader, uint32_t(at + lo), row.data() + lo, hi - lo);
            if (st != Status::Ok) {
                return st;
            }
            held = r;
        }
        uint32_t* dst = out.pixels + size_t(y) * out.stride + x0;
        for (size_t i = 0; i < cols.first.size(); ++i) {
            if (cols.first[i] >= 0) {
                dst[i] = pixelAt(s, row.data(), cols.first[i]);
            }
        }
    }
    return Status::Ok;
}

// Rows are read one by one (drawSampledRows) below zoom 1 without merging,
// and for a block not in memory when the window shows less than a quarter
// of the image's width; otherwise the block is loaded and drawn.
bool drawsRowByRow(const PixelBlock& b, int windowWidth, int imageWidth, float zoom, bool merge)
{
    if (zoom < 1.0f) {
        return !merge;
    }
    // A discarded memory handle still exists but holds no data, so it counts as not in memory. For
    // such a block an 800-pixel window on a 4000-pixel image reads row by row, since 3200 is less
    // than 4000.
    bool resident = b.memory != 0 && (PlatGlobalFlags(b.memory) & kPlatMemDiscarded) == 0;
    return !resident && 4ll * windowWidth < (long long)imageWidth;
}

// Merged pixels start white and are ANDed with every source pixel under
// them, whichever blocks those come from.
void whitenMergedPixels(Raster& out, const Rect& rc, const ColumnMap& cols, int v0, double down, int imageHeight)
{
    for (int y = rc.top; y < rc.bottom; ++y) {
        long long row = (long long)v0 + y;
        // Rows above or below the image keep the background. The negative test comes first, so
        // imageRowOf is not asked about rows above the image.
        if (row < 0 || imageRowOf(row, down) >= imageHeight) {
            continue;
        }
        for (size_t i = 0; i < cols.first.size(); ++i) {
            if (cols.first[i] >= 0) {
                out.pixels[size_t(y) * out.stride + rc.left + i] = 0xFFFFFFFFu;
            }
        }
    }
}

} // namespace

// The header fields the drawing needs (the header was checked on loading).
RowFormat rowFormatOf(const uint8_t info[40], const uint32_t* colours)
{
    RowFormat s;
    s.bits = common::infoBits(info);
    s.width = common::infoWidth(info);
    s.stride = uint32_t(common::rowStrideOf(uint32_t(s.width), s.bits));
    s.colours = colours;
    return s;
}

Status paintColours(Hwnd imageWindow, uint32_t colours[256], uint32_t* count)
{
    uint16_t flag = 0;
    (void)getColourTableChanged(imageWindow, flag);
    // Zeroed at the start, so entries that the table read does not fill come out as opaque black.
    uint8_t table[1024] = {};
    Status s = getColourTable(imageWindow, table, nullptr, count, flag ? 2 : 1);
    // If the changed table in slot 2 cannot be read, painting falls back to slot 1. The status
    // returned is then that of the second read.
    if (s != Status::Ok && flag) {
        s = getColourTable(imageWindow, table, nullptr, count, 1);
    }
    for (int i = 0; i < 256; ++i) {
        colours[i] = 0xFF000000u | (uint32_t(table[4 * i + 2]) << 16) | (uint32_t(table[4 * i + 1]) << 8) |
                     table[4 * i];
    }
    return s;
}

Status paintImage(Hwnd imageWindow, Raster& out, const Rect& damaged, PaintStats* stats, bool showSelection)
{
    Rect rc{std::max(damaged.left, 0), std::max(damaged.top, 0), std::min(damaged.right, out.width),
            std::min(damaged.bottom, out.height)};
    if (rc.left >= rc.right || rc.top >= rc.bottom) {
        return Status::Ok;
    }
    // The background goes down before anything can fail, so the early returns below leave a plain
    // window, and areas outside the image need no drawing of their own.
    fill(out, rc, kBackground);
    ObjVar image;
    uint8_t info[40];
    ViewState v;
    Hwnd doc = parentWindow(imageWindow);
    // The zoom test is written as a negation so that it also rejects NaN; mapColumns divides by
    // the zoom.
    if (findImageObject(&image, imageWindow) != Status::Ok ||
        OBMGETVALUE(&image, app().ids.bitmapInfo, 1, 40, info) != 0 || getViewState(doc, v) != Status::Ok ||
        !(v.zoom > 0.0f)) {
        return Status::Ok;
    }
    uint32_t colours[256];
    uint32_t n = 0;
    if (paintColours(imageWindow, colours, &n) != Status::Ok) {
        return Status::Ok;
    }
    RowFormat s = rowFormatOf(info, colours);
    const bool merge = n == 2 && v.zoom < 1.0f; // BLACKONWHITE
    // The vertical scale can be 1 or more while the zoom is below 1, for example zoom 0.5 with
    // each row shown twice. Columns are then merged but rows are not, so the two directions must
    // keep separate scales.
    const double down = v.zoomDown();
    const int u0 = trunc(v.originX * double(v.zoom)), v0 = trunc(v.originY * down);
    ColumnMap cols = mapColumns(rc.left, rc.right, u0, v.zoom, s.width);
    // This must precede the block loop: drawBlockRows can only clear bits when merging, so white
    // image pixels would otherwise stay background grey.
    if (merge) {
        whitenMergedPixels(out, rc, cols, v0, down, v.height);
    }
    Status result = Status::Ok;
    PixelReader reader;
    const bool readable = openPixelReader(&image, reader) == Status::Ok;
    PixelBlock b;
    // Blocks are numbered from 1, and the first number that cannot be read ends the walk.
    for (uint16_t i = 1; readPixelBlock(&image, i, b) == Status::Ok; ++i) {
        int y0, y1;
        blockRows(b, v0, down, merge, y0, y1);
        y0 = std::max(y0, rc.top);
        y1 = std::min(y1, rc.bottom);
        if (y0 >= y1) {
            continue; // the block does not meet the damaged rows: not loaded
        }
        if (readable && drawsRowByRow(b, out.width, s.width, v.zoom, merge)) {
            // A failed read stops the walk but not the function: the selection outline is still
            // drawn over what was painted, and the status is returned after it.
            if ((result = drawSampledRows(out, s, reader, b, cols, rc.left, y0, y1, v0, down)) != Status::Ok) {
                break;
            }
            continue;
        }
        PlatHandle h = 0;
        uint32_t count = 0;
        if ((result = getPixelBlock(&image, &h, i, &count)) != Status::Ok) {
            break;
        }
        if (stats != nullptr) {
            ++stats->blocksLoaded;
        }
        const uint8_t* bits = static_cast<const uint8_t*>(PlatGlobalLock(h));
        if (bits == nullptr) {
            result = Status(64);
            break;
        }
        // drawBlockRows computes row addresses from the block's rectangle without knowing the data
        // size, so a block holding fewer bytes than its rows need is left undrawn.
        if (count >= uint32_t(b.bottom - b.top + 1) * s.stride) {
            drawBlockRows(out, s, b, bits, cols, rc.left, y0, y1, v0, down, merge);
        }
        PlatGlobalUnlock(h);
    }
    if (showSelection && v.hasSelection()) {
        invertDottedOutline(out, selectionOutline(v), rc);
    }
    return result;
}

void stretchRows(Raster& out, const Rect& band, const RowFormat& s, const uint8_t* bits, int rows, int column,
                 int columns, int left, int top, int width, int height, bool merge)
{
    // Besides skipping empty work, this keeps width and height from being zero where they are
    // divisors below.
    if (rows < 1 || columns < 1 || width < 1 || height < 1) {
        return;
    }
    int y0 = std::max(top, band.top), y1 = std::min(top + height, band.top + out.height);
    int x0 = std::max(left, band.left), x1 = std::min(left + width, band.left + out.width);
    for (int y = y0; y < y1; ++y) {
        // Source rows are computed from the image's top on the page, not from the band, so
        // adjoining bands continue the same pattern. With 10 rows on 4 page rows, page row 1
        // merges source rows 2 to 4. When enlarging, the max keeps at least one row per page row.
        int r0 = int((long long)(y - top) * rows / height);
        int r1 = merge ? std::max(r0 + 1, int((long long)(y - top + 1) * rows / height)) : r0 + 1;
        uint32_t* dst = out.pixels + size_t(y - band.top) * out.stride;
        for (int x = x0; x < x1; ++x) {
            int c0 = int((long long)(x - left) * columns / width);
            int c1 = merge ? std::max(c0 + 1, int((long long)(x - left + 1) * columns / width)) : c0 + 1;
            // White is neutral for AND, so without merging the single source pixel passes through
            // unchanged. A page pixel whose column lies beyond the image width stays white.
            uint32_t acc = 0xFFFFFFFFu;
            for (int r = r0; r < r1 && r < rows; ++r) {
                const uint8_t* row = bits + size_t(rows - 1 - r) * s.stride; // rows stored bottom first
                for (int c = c0; c < c1 && column + c < s.width; ++c) {
                    acc &= pixelAt(s, row, column + c);
                }
            }
            dst[x - band.left] = acc;
        }
    }
}

void drawDocumentBand(Hwnd imageWindow, Raster& out, const Rect& band, const PageRecord& page, float scaleX,
                      float scaleY)
{
    ObjVar image;
    uint8_t info[40];
    if (page.blank || !(scaleX > 0.0f) || !(scaleY > 0.0f) || findImageObject(&image, imageWindow) != Status::Ok ||
        OBMGETVALUE(&image, app().ids.bitmapInfo, 1, 40, info) != 0) {
        return;
    }
    uint32_t colours[256];
    uint32_t n = 0;
    if (paintColours(imageWindow, colours, &n) != Status::Ok) {
        return;
    }
    RowFormat s = rowFormatOf(info, colours);
    const bool merge = n == 2; // BLACKONWHITE
    const bool unscaled = scaleX == 1.0f && scaleY == 1.0f;
    Rect t{band.left, band.top, band.right - 1, band.bottom - 1}; // inclusive, as the blocks' rectangles
    PixelBlock b;
    for (uint16_t i = 1; readPixelBlock(&image, i, b) == Status::Ok; ++i) {
        int rows = b.bottom - b.top + 1;
        // Counted from the page's first column, not the block's left edge; a block that ends left
        // of the page gives less than 1 and is skipped.
        int columns = b.right - page.firstColumn + 1;
        if (columns < 1) {
            continue;
        }
        Rect printed;
        printed.left = page.offsetX;
        // With firstRow 40, scale 2 and offset 10, a block starting at row 100 lands at 130. A
        // block that begins above the page's first row gets a smaller or negative top, and
        // stretchRows clips it to the band.
        printed.top = trunc((b.top - page.firstRow) * double(scaleY)) + page.offsetY;
        printed.right = trunc((columns - 1) * double(scaleX) + printed.left);
        printed.bottom = trunc((rows - 1) * double(scaleY) + printed.top);
        Rect overlap;
        if (!intersectInclusive(printed, t, overlap)) {
            continue; // not loaded
        }
        PlatHandle h = 0;
        uint32_t count = 0;
        if (getPixelBlock(&image, &h, i, &count) != Status::Ok) {
            continue;
        }
        const uint8_t* bits = static_cast<const uint8_t*>(PlatGlobalLock(h));
        // This function returns no status: a block that cannot be fetched or locked is passed over
        // and its part of the band stays as it was.
        if (bits == nullptr) {
            continue;
        }
        if (count >= uint32_t(rows) * s.stride) {
            int width = unscaled ? columns : trunc(columns * double(scaleX));
            int height = unscaled ? rows : trunc(rows * double(scaleY));
            stretchRows(out, band, s, bits, rows, page.firstColumn, columns, printed.left, printed.top, width,
                        height, merge);
        }
        PlatGlobalUnlock(h);
    }
}

void invertDottedOutline(Raster& out, const Rect& r, const Rect& clip)
{
    if (r.right - r.left < 1 || r.bottom - r.top < 1) {
        return;
    }
    Rect c{std::max(clip.left, 0), std::max(clip.top, 0), std::min(clip.right, out.width),
           std::min(clip.bottom, out.height)};
    long long index = 0;
    auto dot = [&](int x, int y) {
        // The index advances for clipped pixels too, so the dots keep their phase whatever the
        // clip is. The XOR leaves the alpha byte alone.
        if ((index++ & 1) == 0 && x >= c.left && x < c.right && y >= c.top && y < c.bottom) {
            out.pixels[size_t(y) * out.stride + x] ^= 0x00FFFFFFu;
        }
    };
    const int l = r.left, t = r.top, rr = r.right - 1, bb = r.bottom - 1;
    for (int x = l; x <= rr; ++x) {
        dot(x, t);
    }
    // A one-row outline is finished here; going on would walk the same pixels again and undo dots.
    // The one-column test below does the same. In larger outlines each edge starts past the corner
    // already visited, so a 3 x 3 outline visits 8 pixels and inverts 4.
    if (bb == t) {
        return;
    }
    for (int y = t + 1; y <= bb; ++y) {
        dot(rr, y);
    }
    if (rr == l) {
        return;
    }
    for (int x = rr - 1; x >= l; --x) {
        dot(x, bb);
    }
    for (int y = bb - 1; y > t; --y) {
        dot(l, y);
    }
}

} // namespace rasto
