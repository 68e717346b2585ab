/* The bitmap filter library: format lists and conversions between each
 * supported bitmap format and the interchange bitmap file. */
#ifndef RASTO_PIXFILT_PIXFILT_H
#define RASTO_PIXFILT_PIXFILT_H

#include <stdint.h>

#include "common/filter_options.h"
#include "platform/platform.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Each builds the format list of its table (for every row: extension,
 * description and image class, each NUL-terminated, then one more NUL) in a
 * new unlocked global block and stores its handle. The caller frees it.
 * Returns 0, or 64 when memory runs out. */
RASTO_EXPORT uint16_t QELGETIMPORTFILTERLIST(PlatHandle* outHandle);
RASTO_EXPORT uint16_t QELGETEXPORTFILTERLIST(PlatHandle* outHandle);

/* Converts the foreign file `source` (chosen by its extension, for BMP and
 * PIC also by content) into a new interchange file. The four words are
 * accepted and ignored. Returns a status code. */
RASTO_EXPORT uint16_t QELIMPORTFILTER(const char* source, const char* interchange, uint16_t reserved1,
                                      uint16_t reserved2, uint16_t reserved3, uint16_t reserved4);

/* Stores the number of pages of `source`: the images of a TIFF file, 1 for
 * any other file. Returns a status code (10 when it cannot be opened, the
 * TIFF reader's code for a TIFF file whose first directory is damaged). */
RASTO_EXPORT uint16_t QELGETPAGECOUNT(const char* source, uint32_t* pages);

/* Converts page `page` (from 1) of `source` like QELIMPORTFILTER, which
 * reads page 1. Returns a status code (350 for a page past the last). */
RASTO_EXPORT uint16_t QELIMPORTFILTERPAGE(const char* source, const char* interchange, uint32_t page);

/* Converts an interchange file into the format of export row `formatIndex`,
 * or, when it is negative, of the extension of `destination`. `options` may
 * be NULL (all fields zero). Returns a status code. */
RASTO_EXPORT uint16_t QELEXPORTFILTER(const char* interchange, const char* destination, int16_t formatIndex,
                                      FilterOptions* options);

#ifdef __cplusplus
}
#endif

#endif
