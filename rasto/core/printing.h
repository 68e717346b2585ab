// The arithmetic of a print, without Qt: the print scales and their
// snapping, the page list that spreads the image over pages, the bands of
// a page, and the band printer that reads only the rows a band needs from
// the interchange file (bottom-up rows).
#ifndef RASTO_CORE_PRINTING_H
#define RASTO_CORE_PRINTING_H

#include <string>
#include <vector>

#include "common/bitmap.h"
#include "common/bytes.h"
#include "rasto/core/pagelayout.h"
#include "rasto/core/render.h"

namespace rasto {

// Scales within 0.1 of a whole number become that number, so that a
// layout near one printer pixel per image pixel prints unstretched:
// 2.95 -> 3, 3.05 -> 3, 3.5 stays.
float snapScale(float scale);

// Device rows of one emulated printer band: full-width strips, so the
// progress box advances and Cancel is honoured at least every strip.
constexpr int kBandRows = 512;

struct PageGrid {
    std::vector<PageRecord> pages; // rows of pages from the top, pages from the left
    int across = 0, down = 0;
};

// Most pages one print makes; more is status 64, as when the page list
// cannot be allocated.
constexpr int kMostPages = 65535;

// Builds the page list of a layout of an image of `imageWidth` x
// `imageHeight` pixels at the given scales on a printable area of
// printableWidth x printableHeight printer pixels. Neighbouring pages repeat
// two source columns or rows at their common edge. Pages left of or above
// an image placed beyond the first page are blank, and the first page that
// holds the image places it at its position on that page.
Status buildPageList(const LayoutResult& layout, int imageWidth, int imageHeight, float scaleX, float scaleY,
                     int printableWidth, int printableHeight, PageGrid& out);

// The interchange file a print reads: the header, the colours (the file's
// table unless the caller sets the ones the window shows) and the file.
struct PrintSource {
    common::File file;
    common::BitmapHeader header;
    uint32_t colours[256] = {};
    uint32_t colourCount = 0;
    RowFormat format() const { return rowFormatOf(info, colours); }
    uint8_t info[40] = {};
};

// Opens and checks the file. 10: it cannot be opened; 64: its header and
// colour table cannot be read.
Status openPrintSource(const char* path, PrintSource& source);

// The rows and columns one band of a page reads, and where they land.
struct BandSlice {
    Rect paper;          // the part of the band the page's image covers (right, bottom exclusive)
    int firstFileRow = 0; // bottom-up index of the first row read
    int rows = 0, column = 0, columns = 0;
    int left = 0, top = 0, width = 0, height = 0; // where the rows are stretched to
};

// Computes what `band` (page pixels, right and bottom exclusive) of `page`
// needs; false when it shows nothing of the image.
bool sliceBand(const PageRecord& page, int imageWidth, int imageHeight, float scaleX, float scaleY,
               const Rect& band, BandSlice& slice);

// The band printer: reads the slice's rows from the file and draws them
// into `out`, which holds `band`. 8 when the rows cannot be read, 64 when
// no buffer can be had.
Status drawFileBand(PrintSource& source, const PageRecord& page, float scaleX, float scaleY, const Rect& band,
                    Raster& out);

// "Page %d/%d, %.0f%% Done" in the C locale.
std::string printProgressText(int page, int pages, double percent);

} // namespace rasto

#endif
