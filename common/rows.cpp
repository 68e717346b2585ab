#include "common/rows.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "common/limits.h"
#include "common/palette.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace common {

// ---- RowSink ------------------------------------------------------------

namespace {

// Rows per batch: about kRowBatchBytes, at least one row.
uint32_t batchRowsFor(size_t stride, uint32_t height)
{
    size_t rows = stride == 0 ? 1 : std::max<size_t>(1, kRowBatchBytes / stride);
    return uint32_t(std::min<size_t>(rows, std::max<uint32_t>(height, 1)));
}

} // namespace

RowSink::RowSink(File& out, const BitmapHeader& h)
    : out_(out), pixelOffset_(h.pixelOffset), stride_(h.rowStride), height_(h.height > 0 ? uint32_t(h.height) : 0)
{
    written_.assign(height_, 0);
    batchRows_ = batchRowsFor(stride_, height_);
    batch_.assign(size_t(batchRows_) * stride_, 0);
}

bool RowSink::put(uint32_t row, const uint8_t* data, size_t n)
{
    if (row >= height_) {
        return true;  // extra rows are ignored
    }
    if (!written_[row]) {
        written_[row] = 1;
        ++received_;
    }
    return stage(row, data, data == nullptr ? 0 : n, 0);
}

bool RowSink::stage(uint32_t row, const uint8_t* data, size_t n, uint8_t pad)
{
    if (batchCount_ > 0 && (row != batchFirst_ + batchCount_ || batchCount_ == batchRows_)) {
        if (!flush()) {
            return false;
        }
    }
    if (batchCount_ == 0) {
        batchFirst_ = row;
    }
    n = std::min(n, stride_);
    uint8_t* dst = batch_.data() + size_t(batchRows_ - 1 - batchCount_) * stride_;
    if (n > 0) {
        std::memcpy(dst, data, n);
    }
    std::memset(dst + n, pad, stride_ - n);
    ++batchCount_;
    return true;
}

bool RowSink::flush()
{
    if (batchCount_ == 0) {
        return true;
    }
    uint32_t bottom = batchFirst_ + batchCount_ - 1;  // lowest in the file
    const uint8_t* src = batch_.data() + size_t(batchRows_ - batchCount_) * stride_;
    size_t bytes = size_t(batchCount_) * stride_;
    batchCount_ = 0;
    return out_.writeAllAt(src, bytes, pixelOffset_ + uint64_t(height_ - 1 - bottom) * stride_);
}

bool RowSink::finish(uint8_t fill)
{
    // A zero fill needs no writes: the rows never received are holes of the
    // new file and read as zero, so a tiny file that declares a huge image
    // costs no gigabyte of writes.
    for (uint32_t r = 0; r < height_ && fill != 0; ++r) {
        if (!written_[r] && !stage(r, nullptr, 0, fill)) {
            return false;
        }
    }
    return flush() && out_.resize(pixelOffset_ + uint64_t(stride_) * height_);
}

// ---- RowSource ----------------------------------------------------------

RowSource::RowSource(File& in, const BitmapHeader& h)
    : in_(in), pixelOffset_(h.pixelOffset), stride_(h.rowStride), height_(h.height > 0 ? uint32_t(h.height) : 0)
{
    batchRows_ = batchRowsFor(stride_, height_);
}

const uint8_t* RowSource::row(uint32_t r)
{
    if (r >= height_) {
        return nullptr;
    }
    bool upward = r + 1 == last_;
    last_ = r;
    if (batchCount_ == 0 || r < batchFirst_ || r >= batchFirst_ + batchCount_) {
        // Load the batch that continues the walk: rows r and below for a
        // caller going down the image, r and above for one going up.
        uint32_t first = upward ? (r + 1 >= batchRows_ ? r + 1 - batchRows_ : 0) : r;
        uint32_t count = std::min(batchRows_, height_ - first);
        uint32_t bottom = first + count - 1;
        batch_.resize(size_t(count) * stride_);
        batchCount_ = 0;
        if (!in_.readExactAt(batch_.data(), batch_.size(), pixelOffset_ + uint64_t(height_ - 1 - bottom) * stride_)) {
            return nullptr;
        }
        batchFirst_ = first;
        batchCount_ = count;
    }
    return batch_.data() + size_t(batchFirst_ + batchCount_ - 1 - r) * stride_;
}

// ---- row fix-ups --------------------------------------------------------

void whitenPadding(uint8_t* row, size_t length, uint32_t width, unsigned bits, uint32_t value)
{
    uint64_t totalPixels = uint64_t(length) * 8 / (bits == 0 ? 1 : bits);
    switch (bits) {
    case 1:
        for (uint64_t x = width; x < totalPixels; ++x) {
            if (value & 1) {
                row[x / 8] |= kSetMask[x % 8];
            } else {
                row[x / 8] &= kClearMask[x % 8];
            }
        }
        break;
    case 4:
        for (uint64_t x = width; x < totalPixels; ++x) {
            uint8_t& b = row[x / 2];
            b = (x % 2 == 0) ? uint8_t((b & 0x0F) | ((value & 0x0F) << 4)) : uint8_t((b & 0xF0) | (value & 0x0F));
        }
        break;
    case 8:
        if (width < length) {
            std::memset(row + width, int(value & 0xFF), length - width);
        }
        break;
    case 24:
        for (uint64_t x = width; x < uint64_t(length) / 3; ++x) {
            row[x * 3] = uint8_t(value);
            row[x * 3 + 1] = uint8_t(value >> 8);
            row[x * 3 + 2] = uint8_t(value >> 16);
        }
        break;
    default:
        break;
    }
}

bool monoNeedsInvert(const uint8_t* colourTable)
{
    return entryLuminance(colourTable, 0) > entryLuminance(colourTable, 1);
}

void invertBytes(uint8_t* data, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        data[i] = uint8_t(~data[i]);
    }
}

void monoRow(const uint8_t* src, size_t srcLength, uint8_t* dst, size_t dstLength, uint32_t width,
             const BitmapHeader& h, uint8_t flags)
{
    if (h.bitsPerPixel == 1) {
        size_t n = std::min(dstLength, srcLength);
        if (n > 0) {
            std::memcpy(dst, src, n);
        }
        if (monoNeedsInvert(h.colourTable)) {
            invertBytes(dst, n);
        }
        std::memset(dst + n, 0xFF, dstLength - n);
    } else {
        separateRow(src, srcLength, dst, dstLength, width, h.bitsPerPixel, h.colourTable, flags,
                    SeparationThresholds{});
    }
    whitenPadding(dst, dstLength, width, 1, 1);
}

namespace {

// kSpread[b] holds the 8 bits of b (most significant first) as the bytes 0
// to 7 of a 64-bit value, each 0 or 1: one plane byte spread over 8 pixels.
constexpr std::array<uint64_t, 256> makeSpread()
{
    std::array<uint64_t, 256> t{};
    for (unsigned b = 0; b < 256; ++b) {
        for (unsigned i = 0; i < 8; ++i) {
            if (b & (0x80u >> i)) {
                t[b] |= uint64_t(1) << (8 * i);
            }
        }
    }
    return t;
}
constexpr std::array<uint64_t, 256> kSpread = makeSpread();

} // namespace

void widenTwoBitPixels(const uint8_t* in, uint32_t width, uint8_t* out)
{
    for (uint32_t x = 0; x < width; x += 2) {
        unsigned left = (in[x / 4] >> (6 - 2 * (x % 4))) & 3;
        unsigned right = x + 1 < width ? (in[(x + 1) / 4] >> (6 - 2 * ((x + 1) % 4))) & 3 : 0;
        out[x / 2] = uint8_t(left << 4 | right);
    }
}

void mergePlanes(const uint8_t* const* planes, unsigned planeCount, uint32_t width, unsigned bitsOut, uint8_t* out)
{
    if (bitsOut == 4) {
        std::memset(out, 0, (size_t(width) + 1) / 2);
    }
    // Byte i of the result: the value of pixel 8 * group + i.
    auto valuesOf = [&](uint32_t group) {
        uint64_t values = 0;
        for (unsigned k = 0; k < planeCount; ++k) {
            values |= kSpread[planes[k][group]] << k;
        }
        return values;
    };
    // Whole groups of 8 pixels without a test per pixel: these loops are
    // the inner loop of every planar import.
    const uint32_t whole = width / 8;
    for (uint32_t group = 0; group < whole; ++group) {
        uint64_t values = valuesOf(group);
        if (bitsOut == 8) {
            for (unsigned i = 0; i < 8; ++i) {
                out[8 * size_t(group) + i] = uint8_t(values >> (8 * i));
            }
        } else {
            for (unsigned j = 0; j < 4; ++j) {
                out[4 * size_t(group) + j] =
                    uint8_t((values >> (16 * j) & 0x0F) << 4 | (values >> (16 * j + 8) & 0x0F));
            }
        }
    }
    if (width % 8 == 0) {
        return;
    }
    uint64_t values = valuesOf(whole);
    for (uint32_t x = whole * 8; x < width; ++x) {
        auto v = uint8_t(values >> (8 * (x % 8)));
        if (bitsOut == 8) {
            out[x] = v;
        } else {
            out[x / 2] |= uint8_t(x % 2 == 0 ? (v & 0x0F) << 4 : (v & 0x0F));
        }
    }
}

void splitPlanes(const uint8_t* pixels, uint32_t width, unsigned bitsIn, unsigned planeCount, uint8_t* const* planes)
{
    size_t planeBytes = (size_t(width) + 7) / 8;
    for (unsigned k = 0; k < planeCount; ++k) {
        std::memset(planes[k], 0, planeBytes);
    }
    for (uint32_t x = 0; x < width; ++x) {
        unsigned v = bitsIn == 8 ? pixels[x] : (x % 2 == 0 ? pixels[x / 2] >> 4 : pixels[x / 2] & 0x0F);
        for (unsigned k = 0; k < planeCount; ++k) {
            if (v & (1u << k)) {
                planes[k][x / 8] |= kSetMask[x % 8];
            }
        }
    }
}

namespace {

#if defined(__x86_64__)
// Five pixels a step with one byte shuffle; the 16th byte is the next
// step's first, stored unchanged. Answers the bytes done.
__attribute__((target("ssse3"))) size_t swapRedBlueShuffled(const uint8_t* in, uint8_t* out, size_t bytes)
{
    const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
    size_t i = 0;
    for (; i + 16 <= bytes; i += 15) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_shuffle_epi8(v, order));
    }
    return i;
}
#endif

} // namespace

void swapRedBlue(const uint8_t* in, uint8_t* out, size_t pixels)
{
    const size_t bytes = pixels * 3;
    size_t i = 0;
#if defined(__x86_64__)
    static const bool shuffle = __builtin_cpu_supports("ssse3");
    if (shuffle) {
        i = swapRedBlueShuffled(in, out, bytes);
    }
#endif
    for (; i < bytes; i += 3) {
        const uint8_t first = in[i], second = in[i + 1], third = in[i + 2];
        out[i] = third;
        out[i + 1] = second;
        out[i + 2] = first;
    }
}

} // namespace common
