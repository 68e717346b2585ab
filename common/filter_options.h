/* The export option record passed from the application to the export entry
 * points of both filter libraries. Field order and widths are those of the
 * interface; only progressProc is a native function pointer (design note:
 * pointers are native width), so on 64-bit hosts the fields after it sit 4
 * bytes later than in the 16-bit layout. Packed, no padding. */
#ifndef RASTO_COMMON_FILTER_OPTIONS_H
#define RASTO_COMMON_FILTER_OPTIONS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Progress routine: (total, done, text or NULL). No caller supplies one
 * today; codecs that report progress call it when it is set. */
typedef void (*FilterProgressProc)(uint16_t total, uint16_t done, const char* text);

#pragma pack(push, 1)
typedef struct FilterOptions {
    uint8_t reserved[11];           /* not read by any filter */
    FilterProgressProc progressProc;
    uint32_t formatOption;          /* format-specific, see filterOption* */
    int16_t leftMargin;             /* EPS: hundredths of an inch */
    int16_t topMargin;
    int16_t imageWidth;
    int16_t imageHeight;
    char includeFile[80];           /* EPS: PostScript file to include, NUL-terminated */
} FilterOptions;
#pragma pack(pop)

/* The PCL fields share the bytes of formatOption (bytes 15..18 of the
 * 16-bit layout): byte 0 form feed, byte 1 header block, bytes 2-3 the
 * resolution, little-endian. */
static inline uint8_t filterOptionPclFormFeed(const FilterOptions* o) { return (uint8_t)(o->formatOption & 0xFF); }
static inline uint8_t filterOptionPclHeader(const FilterOptions* o) { return (uint8_t)((o->formatOption >> 8) & 0xFF); }
static inline uint16_t filterOptionPclResolution(const FilterOptions* o) { return (uint16_t)(o->formatOption >> 16); }
static inline uint32_t filterOptionPcl(uint8_t formFeed, uint8_t header, uint16_t resolution)
{
    return (uint32_t)formFeed | ((uint32_t)header << 8) | ((uint32_t)resolution << 16);
}

/* TIFF: the option byte is the low byte of formatOption (compression,
 * byte order, invert), as the TIFF dialog sets it. Bit 8, which no dialog
 * sets, asks for CCITT T.6 (Group 4) instead of the byte's compression for
 * a 1-bit image. */
#define FILTER_OPTION_TIFF_GROUP4 0x100u

#ifdef __cplusplus
}
#endif

#endif
