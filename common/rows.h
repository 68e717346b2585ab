// Row plumbing between top-first codecs and the bottom-up interchange file,
// and the row fix-ups every writer needs.
#ifndef RASTO_COMMON_ROWS_H
#define RASTO_COMMON_ROWS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/bitmap.h"
#include "common/bytes.h"

namespace common {

// Receives image rows in any order, addressed top-first, and puts row r at
// pixelOffset + (height - 1 - r) * rowStride of an interchange file whose
// header is already written. Rows at or past the height are ignored, so a
// file with extra rows can never overwrite the header. finish() writes the
// rows never received with the fill byte (a zero fill leaves them as holes
// of the new file, which read as zero), so the file always has its full
// size. Rows that arrive one after the other are gathered into a batch of
// about 256 KiB and written together: one write per row costs the kernel
// twice as much, and staging a whole image in memory costs as much again.
class RowSink {
public:
    RowSink(File& out, const BitmapHeader& h);

    // Stores row r from n bytes (n may be shorter than rowStride: the rest
    // of the row becomes zero; longer input is cut). False on a write error.
    [[nodiscard]] bool put(uint32_t row, const uint8_t* data, size_t n);
    // Writes missing rows as `fill` bytes and makes the file full size.
    [[nodiscard]] bool finish(uint8_t fill);

    uint32_t rowsReceived() const { return received_; }
    bool hasRow(uint32_t row) const { return row < written_.size() && written_[row]; }

private:
    [[nodiscard]] bool stage(uint32_t row, const uint8_t* data, size_t n, uint8_t pad);
    [[nodiscard]] bool flush();

    File& out_;
    uint64_t pixelOffset_;
    size_t stride_;
    uint32_t height_;
    std::vector<uint8_t> written_;
    // The batch: rows batchFirst_ .. batchFirst_ + batchCount_ - 1, kept in
    // file order at the end of batch_ (the first row last).
    std::vector<uint8_t> batch_;
    uint32_t batchRows_ = 1;
    uint32_t batchFirst_ = 0;
    uint32_t batchCount_ = 0;
    uint32_t received_ = 0;
};

// Reads interchange rows top-first from a file whose header readHeader has
// checked. Rows are read a batch of about 256 KiB at a time, in the
// direction the caller walks.
class RowSource {
public:
    RowSource(File& in, const BitmapHeader& h);

    // Row r (0 = top), rowStride bytes, or nullptr on a read error. The
    // pointer is valid until the next call.
    const uint8_t* row(uint32_t r);

    size_t stride() const { return stride_; }

private:
    File& in_;
    uint64_t pixelOffset_;
    size_t stride_;
    uint32_t height_;
    std::vector<uint8_t> batch_;
    uint32_t batchRows_ = 1;
    uint32_t batchFirst_ = 0;
    uint32_t batchCount_ = 0;  // 0: nothing loaded
    uint32_t last_ = 0;
};

// Sets every pixel at x >= width of a row to `value` (bits per pixel 1, 4,
// 8 or 24; for 24 bits value is 0xRRGGBB written blue, green, red), through
// the end of the row's `length` bytes, so padding is never coded as pixels.
void whitenPadding(uint8_t* row, size_t length, uint32_t width, unsigned bitsPerPixel, uint32_t value);

// True when a 1-bit image's rows must be inverted to read 0 = black,
// 1 = white: entry 0 is lighter than entry 1 by luminance.
bool monoNeedsInvert(const uint8_t* colourTable);

void invertBytes(uint8_t* data, size_t n);

// One row for a monochrome writer: 1 bit per pixel with 1 = white. A 1-bit
// source row is copied (inverted when its table is white then black);
// deeper rows go through separateRow with `flags`. Pixels at or past
// `width` and bytes past the source are white.
void monoRow(const uint8_t* src, size_t srcLength, uint8_t* dst, size_t dstLength, uint32_t width,
             const BitmapHeader& h, uint8_t flags);

// Widens 2-bit pixels (most significant bits first) into 4-bit pixels (the
// left one in the high nibble): writes (width + 1) / 2 bytes.
void widenTwoBitPixels(const uint8_t* in, uint32_t width, uint8_t* out);

// Merges 1-bit planes (most significant bit first) into pixels of 4 or 8
// bits: bit k of each pixel comes from planes[k].
void mergePlanes(const uint8_t* const* planes, unsigned planeCount, uint32_t width, unsigned bitsOut,
                 uint8_t* out);
// The reverse: bit k of each 4- or 8-bit pixel goes to planes[k]. Each
// plane row must hold (width + 7) / 8 bytes; trailing bits are zero.
void splitPlanes(const uint8_t* pixels, uint32_t width, unsigned bitsIn, unsigned planeCount,
                 uint8_t* const* planes);

// Copies `pixels` triples from `in` to `out` with their first and third
// bytes swapped (RGB to BGR and back). `in` and `out` are the same buffer
// or do not overlap.
void swapRedBlue(const uint8_t* in, uint8_t* out, size_t pixels);

} // namespace common

#endif
