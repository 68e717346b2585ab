// Test images of the application tests: indexed and 24-bit patterns, their
// interchange file bytes, and the pixel the renderer must show for each
// screen position at a zoom.
#ifndef RASTO_TESTS_SUPPORT_APP_IMAGES_H
#define RASTO_TESTS_SUPPORT_APP_IMAGES_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "rasto/core/render.h"
#include "tests/support/support.h"

namespace appimages {

// Writes a test file's bytes (false when it could not be written).
inline bool writeBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    return support::writeFileBytes(path, bytes);
}

inline void put16(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    b[at] = uint8_t(v), b[at + 1] = uint8_t(v >> 8);
}
inline void put32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    put16(b, at, v), put16(b, at + 2, v >> 16);
}

// An interchange file of the given size and depth; index(x, y) gives the
// palette index (or 0xRRGGBB for 24 bits) of image pixel (x, y), y from the top.
struct TestImage {
    int width = 0, height = 0, bits = 8;
    std::vector<uint32_t> palette; // 0xRRGGBB
    std::function<uint32_t(int, int)> index;
    uint32_t rgb(int x, int y) const
    {
        uint32_t v = index(x, y);
        return 0xFF000000u | (bits == 24 ? v : palette[v]);
    }
};

inline std::vector<uint8_t> interchangeBytes(const TestImage& t)
{
    uint32_t n = t.bits == 24 ? 0 : uint32_t(t.palette.size());
    uint32_t stride = ((uint32_t(t.width) * t.bits + 7) / 8 + 3) & ~3u;
    uint32_t offset = 54 + 4 * n;
    std::vector<uint8_t> b(offset + stride * uint32_t(t.height), 0);
    b[0] = 'B', b[1] = 'M';
    put32(b, 2, uint32_t(b.size()));
    put32(b, 10, offset);
    put32(b, 14, 40);
    put32(b, 18, uint32_t(t.width));
    put32(b, 22, uint32_t(t.height));
    put16(b, 26, 1);
    put16(b, 28, uint32_t(t.bits));
    put32(b, 46, n);
    for (uint32_t i = 0; i < n; ++i) {
        b[54 + 4 * i] = uint8_t(t.palette[i]);
        b[55 + 4 * i] = uint8_t(t.palette[i] >> 8);
        b[56 + 4 * i] = uint8_t(t.palette[i] >> 16);
    }
    for (int y = 0; y < t.height; ++y) {
        uint8_t* row = b.data() + offset + size_t(t.height - 1 - y) * stride;
        for (int x = 0; x < t.width; ++x) {
            uint32_t v = t.index(x, y);
            switch (t.bits) {
            case 1:
                row[x >> 3] |= uint8_t((v & 1) << (7 - (x & 7)));
                break;
            case 4:
                row[x >> 1] |= uint8_t((v & 15) << ((x & 1) ? 0 : 4));
                break;
            case 8:
                row[x] = uint8_t(v);
                break;
            default:
                row[3 * x] = uint8_t(v), row[3 * x + 1] = uint8_t(v >> 8), row[3 * x + 2] = uint8_t(v >> 16);
            }
        }
    }
    return b;
}

inline TestImage pattern(int width, int height, int bits)
{
    TestImage t;
    t.width = width, t.height = height, t.bits = bits;
    if (bits == 1) {
        t.palette = {0x000000, 0xFFFFFF};
        t.index = [](int x, int y) { return uint32_t((x * 7 + y * 3) % 5 == 0 ? 0 : 1); };
    } else if (bits == 4) {
        for (int i = 0; i < 16; ++i)
            t.palette.push_back(uint32_t(i * 0x0F0A05));
        t.index = [](int x, int y) { return uint32_t((x + 3 * y) % 16); };
    } else if (bits == 8) {
        for (int i = 0; i < 256; ++i)
            t.palette.push_back(uint32_t(i * 0x010203) & 0xFFFFFF);
        t.index = [](int x, int y) { return uint32_t((x * 5 + y * 11) % 256); };
    } else {
        t.index = [](int x, int y) { return uint32_t((x * 0x0301) ^ (y * 0x050007)) & 0xFFFFFF; };
    }
    return t;
}

// What a screen pixel must show: the image pixel under it, merged by AND
// for 2-colour images below zoom 1, else the first one. Rows are mapped at
// the zoom times `rowRepeat` (screen rows per image row).
inline uint32_t expectedPixel(const TestImage& t, int x, int y, float zoom, int originX, int originY,
                              int rowRepeat = 1)
{
    const double down = double(zoom) * rowRepeat;
    // The first image column (row) under screen position p, and how many merge.
    auto under = [](int p, double scale, int& first, int& count) {
        count = scale >= 1 ? 1 : int(1 / scale + 0.5);
        first = scale >= 1 ? int(p / scale) : p * count;
    };
    int c, columns, r, rows;
    under(int(originX * zoom) + x, zoom, c, columns);
    under(int(originY * down) + y, down, r, rows);
    if (c >= t.width || r >= t.height) {
        return rasto::kBackground;
    }
    if (zoom >= 1 || t.palette.size() != 2 || t.bits == 24) {
        return t.rgb(c, r);
    }
    uint32_t acc = 0xFFFFFFFFu;
    for (int j = r; j < r + rows && j < t.height; ++j)
        for (int i = c; i < c + columns && i < t.width; ++i)
            acc &= t.rgb(i, j);
    return acc;
}

// The interchange bytes of `t` with a resolution in pixels per metre.
inline std::vector<uint8_t> interchangeBytesAt(const TestImage& t, uint32_t xPixelsPerMetre,
                                               uint32_t yPixelsPerMetre)
{
    std::vector<uint8_t> b = interchangeBytes(t);
    put32(b, 38, xPixelsPerMetre);
    put32(b, 42, yPixelsPerMetre);
    return b;
}

} // namespace appimages

#endif
