#include "common/rows.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "common/limits.h"
#include "common/palette.h"

namespace common {

// ---- RowSink ------------------------------------------------------------

RowSink::RowSink(File& out, const BitmapHeader& h)
    : out_(out), pixelOffset_(h.pixelOffset), stride_(h.rowStride), height_(h.height > 0 ? uint32_t(h.height) : 0)
{
    written_.assign(height_, 0);
    uint64_t image = uint64_t(stride_) * height_;
    if (image <= kMaxStagedImageBytes) {
        staged_.assign(size_t(image), 0);
    } else {
        padded_.assign(stride_, 0);
    }
}

bool RowSink::put(uint32_t row, const uint8_t* data, size_t n)
{
    if (row >= height_) {
        return true;  // extra rows are ignored
    }
    n = std::min(n, stride_);
    uint64_t slot = uint64_t(height_ - 1 - row) * stride_;
    if (!written_[row]) {
        written_[row] = 1;
        ++received_;
    }
    if (data == nullptr) {
        n = 0;
    }
    if (!staged_.empty()) {
        uint8_t* dst = staged_.data() + slot;
        if (n > 0) {
            std::memcpy(dst, data, n);
        }
        std::memset(dst + n, 0, stride_ - n);
        return true;
    }
    if (n > 0) {
        std::memcpy(padded_.data(), data, n);
    }
    std::memset(padded_.data() + n, 0, stride_ - n);
    return out_.writeAllAt(padded_.data(), stride_, pixelOffset_ + slot);
}

bool RowSink::finish(uint8_t fill)
{
    if (!staged_.empty()) {
        for (uint32_t r = 0; r < height_; ++r) {
            if (!written_[r]) {
                std::memset(staged_.data() + uint64_t(height_ - 1 - r) * stride_, fill, stride_);
            }
        }
        if (!out_.writeAllAt(staged_.data(), staged_.size(), pixelOffset_)) {
            return false;
        }
    } else if (fill != 0) {
        // (A zero fill needs no writes: the rows never written are holes of
        // the new file, and holes read as zero.)
        std::vector<uint8_t> blank(stride_, fill);
        for (uint32_t r = 0; r < height_; ++r) {
            if (!written_[r] && !out_.writeAllAt(blank.data(), stride_, pixelOffset_ + uint64_t(height_ - 1 - r) * stride_)) {
                return false;
            }
        }
    }
    return out_.resize(pixelOffset_ + uint64_t(stride_) * height_);
}

// ---- RowSource ----------------------------------------------------------

RowSource::RowSource(File& in, const BitmapHeader& h)
    : in_(in), pixelOffset_(h.pixelOffset), stride_(h.rowStride), height_(h.height > 0 ? uint32_t(h.height) : 0)
{
}

const uint8_t* RowSource::row(uint32_t r)
{
    if (r >= height_) {
        return nullptr;
    }
    uint64_t image = uint64_t(stride_) * height_;
    if (image <= kMaxStagedImageBytes) {
        if (!stagedLoaded_ && !stagedFailed_) {
            staged_.resize(size_t(image));
            stagedLoaded_ = in_.readExactAt(staged_.data(), staged_.size(), pixelOffset_);
            stagedFailed_ = !stagedLoaded_;
        }
        if (stagedFailed_) {
            return nullptr;
        }
        return staged_.data() + uint64_t(height_ - 1 - r) * stride_;
    }
    one_.resize(stride_);
    if (!in_.readExactAt(one_.data(), stride_, pixelOffset_ + uint64_t(height_ - 1 - r) * stride_)) {
        return nullptr;
    }
    return one_.data();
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

void mergePlanes(const uint8_t* const* planes, unsigned planeCount, uint32_t width, unsigned bitsOut, uint8_t* out)
{
    if (bitsOut == 4) {
        std::memset(out, 0, (size_t(width) + 1) / 2);
    }
    for (uint32_t group = 0; group * 8 < width; ++group) {
        uint64_t values = 0;  // byte i: the value of pixel 8 * group + i
        for (unsigned k = 0; k < planeCount; ++k) {
            values |= kSpread[planes[k][group]] << k;
        }
        uint32_t first = group * 8;
        uint32_t count = std::min<uint32_t>(8, width - first);
        for (uint32_t i = 0; i < count; ++i) {
            auto v = uint8_t(values >> (8 * i));
            uint32_t x = first + i;
            if (bitsOut == 8) {
                out[x] = v;
            } else {
                out[x / 2] |= uint8_t(x % 2 == 0 ? (v & 0x0F) << 4 : (v & 0x0F));
            }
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

} // namespace common
