/* The fax filter library: format lists and conversions between the page
 * files of several fax boards and the interchange bitmap file.
 *
 * Fax table (the import and export lists have these rows in this order):
 *   0 FAX  CCITT Group III Fax (raw T.4 page)   4 RIC  Ricoh FAXNET
 *   1 000  FRECOM FAX/96                         5 XFX  JetFAX
 *   2 OAZ  OAZ Fax Board                         6 JT   JT FAX
 *   3 PCX  Intel FAX Board (a PCX file)          7 IMG  IMAVOX TurboFax
 * The conversions read the row from the low 16 bits of
 * options->formatOption; a NULL record means row 0. */
#ifndef RASTO_FAXFILT_FAXFILT_H
#define RASTO_FAXFILT_FAXFILT_H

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
RASTO_EXPORT uint16_t QELGETIMPORTFAXLIST(PlatHandle* outHandle);
RASTO_EXPORT uint16_t QELGETEXPORTFAXLIST(PlatHandle* outHandle);

/* Converts the fax file `faxFile` into a new interchange file (1728 pixels
 * wide, 1 bit, colour 0 black, colour 1 white). A file with the FRECOM mark
 * or the IMAVOX signature is recognised by content; any other by the
 * extension of the chosen row. Returns a status code (350 for a row outside
 * the table or a file the row cannot read). */
RASTO_EXPORT uint16_t QELIMPORTFAXFILTER(const char* faxFile, const char* interchange,
                                         FilterOptions* options);

/* Writes into `text` (NUL-terminated, at most `size` bytes) how the import
 * would read the fax file of the chosen row: for a raw Group 3 page the
 * line width, bit order and 1-D or 2-D coding found in its first lines.
 * Returns a status code. */
RASTO_EXPORT uint16_t QELDESCRIBEFAXFILE(const char* faxFile, FilterOptions* options, char* text, uint16_t size);

/* Converts a 1-bit interchange file into a fax file of the chosen row.
 * Returns a status code (34 for a row outside the table, 309 for an image
 * that is not monochrome). */
RASTO_EXPORT uint16_t QELEXPORTFAXFILTER(const char* interchange, const char* faxFile,
                                         FilterOptions* options);

#ifdef __cplusplus
}
#endif

#endif
