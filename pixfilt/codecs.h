// The codecs of the bitmap filter library. One source file per format; each
// exposes only these entry points. Imports take (foreign file, interchange
// file); exports take (interchange file, foreign file, options or nullptr).
// The dispatchers in filter.cpp are the only callers besides the tests.
#ifndef RASTO_PIXFILT_CODECS_H
#define RASTO_PIXFILT_CODECS_H

#include <cstdint>

#include "common/filter_options.h"
#include "common/status.h"

namespace pixfilt {

using common::Status;

using ImportFn = Status (*)(const char* source, const char* interchange);
using ExportFn = Status (*)(const char* interchange, const char* destination, FilterOptions* options);

// bmp.cpp: Windows 3.0, OS/2 1.x and Windows 2.x bitmaps.
Status importWindows3(const char* source, const char* interchange);
Status importOS2(const char* source, const char* interchange);
Status importWindows2(const char* source, const char* interchange);
Status exportWindows3(const char* interchange, const char* destination);
Status exportOS2(const char* interchange, const char* destination);
Status exportWindows2(const char* interchange, const char* destination);
// Bitmap kind detection for ".BMP" (by the header size or the Windows 2.x
// bits byte) and the export chosen by formatOption (null options: 0).
Status importBmp(const char* source, const char* interchange);
Status exportBmp(const char* interchange, const char* destination, FilterOptions* options);

// pcx.cpp
Status importPcx(const char* source, const char* interchange);
Status exportPcx(const char* interchange, const char* destination, FilterOptions* options);

// gif.cpp
Status importGif(const char* source, const char* interchange);
Status exportGif(const char* interchange, const char* destination, FilterOptions* options);

// tiff_read.cpp, tiff_write.cpp. Pages count from 1; importTiff reads
// page 1. 350 for a page past the last.
Status importTiff(const char* source, const char* interchange);
Status importTiffPage(const char* source, const char* interchange, uint32_t page);
Status tiffPageCount(const char* source, uint32_t& pages);
Status exportTiff(const char* interchange, const char* destination, FilterOptions* options);

// eps.cpp (write only)
Status exportEps(const char* interchange, const char* destination, FilterOptions* options);

// pcl.cpp (write only)
Status exportPcl(const char* interchange, const char* destination, FilterOptions* options);

// clp.cpp: Windows clipboard files.
Status importClp(const char* source, const char* interchange);
Status exportClp(const char* interchange, const char* destination, FilterOptions* options);

// msp.cpp: MS-Paint.
Status importMsp(const char* source, const char* interchange);
Status exportMsp(const char* interchange, const char* destination, FilterOptions* options);

// mac.cpp: MacPaint (and FullPaint, the same page layout).
Status importMac(const char* source, const char* interchange);
Status exportMac(const char* interchange, const char* destination, FilterOptions* options);

// gem.cpp: GEM IMG.
Status importGem(const char* source, const char* interchange);
Status exportGem(const char* interchange, const char* destination, FilterOptions* options);

// wpg.cpp: WordPerfect graphics.
Status importWpg(const char* source, const char* interchange);
Status exportWpg(const char* interchange, const char* destination, FilterOptions* options);

// rle.cpp: CompuServe RLE.
Status importRle(const char* source, const char* interchange);
Status exportRle(const char* interchange, const char* destination, FilterOptions* options);

// storyboard.cpp: IBM Storyboard PIC.
Status importStoryboard(const char* source, const char* interchange);
Status exportStoryboard(const char* interchange, const char* destination, FilterOptions* options);

// halo.cpp: Dr. Halo PIC, converted into a Windows 2.x bitmap file that
// importWindows2 then reads.
Status importHalo(const char* source, const char* windows2Bitmap);

// showpartner.cpp: Show Partner GX2 and GX1.
Status importGx2(const char* source, const char* interchange);
Status importGx1(const char* source, const char* interchange);
Status exportGx2(const char* interchange, const char* destination, FilterOptions* options);
Status exportGx1(const char* interchange, const char* destination, FilterOptions* options);

// png.cpp: PNG, through libspng.
Status importPng(const char* source, const char* interchange);
Status exportPng(const char* interchange, const char* destination, FilterOptions* options);

// pages.cpp: the number of pages of a file the import reads (TIFF: its
// image file directories; any other format: 1).
Status pageCount(const char* source, uint32_t& pages);

// filter.cpp: PIC detection (Storyboard or Dr. Halo) for ".PIC" imports.
Status importPic(const char* source, const char* interchange);

} // namespace pixfilt

#endif
