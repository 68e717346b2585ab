// Bilevel pages of the fax and T.4 tests: rows of (width + 7) / 8 bytes,
// bit 1 = black (as PBM), with the conversions both tests need.
#ifndef RASTO_TESTS_SUPPORT_PAGES_H
#define RASTO_TESTS_SUPPORT_PAGES_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/support.h"

namespace pages {

struct Page {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> bits;
    size_t rowBytes() const { return (size_t(width) + 7) / 8; }
    uint8_t* row(uint32_t y) { return bits.data() + y * rowBytes(); }
    const uint8_t* row(uint32_t y) const { return bits.data() + y * rowBytes(); }
    bool black(uint32_t x, uint32_t y) const { return (row(y)[x / 8] >> (7 - x % 8)) & 1; }
    bool operator==(const Page&) const = default;
};

inline Page blankPage(uint32_t width, uint32_t height)
{
    return Page{width, height, std::vector<uint8_t>(size_t((width + 7) / 8) * height, 0)};
}

// A decoded picture as a page: dark pixels are black.
inline Page pageFromImage(const support::Image& image)
{
    Page p = blankPage(image.width, image.height);
    for (uint32_t y = 0; y < image.height; ++y) {
        for (uint32_t x = 0; x < image.width; ++x) {
            if ((support::pixel(image, x, y) & 0xFF) < 128) {
                p.row(y)[x / 8] |= uint8_t(0x80 >> (x % 8));
            }
        }
    }
    return p;
}

// Removes the all-white rows at both ends (readers differ in the blank
// rows they make of the leading EOL and of the return-to-control codes).
inline Page trimWhiteRows(Page p)
{
    auto blank = [&](uint32_t y) {
        return std::all_of(p.row(y), p.row(y) + p.rowBytes(), [](uint8_t b) { return b == 0; });
    };
    uint32_t top = 0;
    while (top < p.height && blank(top)) {
        ++top;
    }
    uint32_t bottom = p.height;
    while (bottom > top && blank(bottom - 1)) {
        --bottom;
    }
    Page t{p.width, bottom - top, {}};
    t.bits.assign(p.bits.begin() + top * p.rowBytes(), p.bits.begin() + bottom * p.rowBytes());
    return t;
}

inline bool writePbm(const std::string& path, const Page& p)
{
    std::string head = "P4\n" + std::to_string(p.width) + " " + std::to_string(p.height) + "\n";
    std::vector<uint8_t> bytes(head.begin(), head.end());
    bytes.insert(bytes.end(), p.bits.begin(), p.bits.end());
    return support::writeFileBytes(path, bytes);
}

} // namespace pages

#endif
