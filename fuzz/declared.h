// The image size a file declares, read from its header the way the import
// of its extension finds it, without decoding anything. The import targets
// skip inputs that declare more than kMaxFuzzPixels: such an import spends
// its time writing a large (mostly blank) scratch file, not in new code.
// 0 means no size was found (the import will refuse the file early, or the
// format has a small fixed page), so the input is run.
#ifndef RASTO_FUZZ_DECLARED_H
#define RASTO_FUZZ_DECLARED_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace fuzz {

constexpr uint64_t kMaxFuzzPixels = 4u << 20;

// Bounded little- and big-endian loads: 0 past the end of the input.
struct Peek {
    const uint8_t* data;
    size_t size;

    bool has(uint64_t at, uint64_t n) const { return at <= size && n <= size - at; }
    uint32_t u8(uint64_t at) const { return has(at, 1) ? data[at] : 0; }
    uint32_t le16(uint64_t at) const { return has(at, 2) ? uint32_t(data[at] | data[at + 1] << 8) : 0; }
    uint32_t be16(uint64_t at) const { return has(at, 2) ? uint32_t(data[at] << 8 | data[at + 1]) : 0; }
    uint32_t le32(uint64_t at) const { return has(at, 4) ? le16(at) | le16(at + 2) << 16 : 0; }
    uint32_t be32(uint64_t at) const { return has(at, 4) ? be16(at) << 16 | be16(at + 2) : 0; }
};

inline uint64_t area(uint64_t width, uint64_t height)
{
    return width * height;
}

// Windows 3.0 / OS/2 ("BM") and, with `windows2`, Windows 2.x bitmaps, as
// the ".BMP" check tells them apart (".DIB" files are copied unless "BM").
inline uint64_t declaredBmp(const Peek& p, bool windows2)
{
    if (p.u8(0) == 'B' && p.u8(1) == 'M') {
        if (p.le32(14) == 12) {
            return area(p.le16(18), p.le16(20));
        }
        int32_t height = int32_t(p.le32(22));
        return area(p.le32(18), height < 0 ? 0u - uint32_t(height) : uint32_t(height));
    }
    return windows2 ? area(p.le16(4), p.le16(6)) : 0;
}

inline uint64_t declaredPcx(const Peek& p)
{
    int64_t width = int64_t(p.le16(8)) - int64_t(p.le16(4)) + 1;
    int64_t height = int64_t(p.le16(10)) - int64_t(p.le16(6)) + 1;
    return width > 0 && height > 0 ? area(uint64_t(width), uint64_t(height)) : 0;
}

// The first image descriptor after the screen, its table and extensions.
inline uint64_t declaredGif(const Peek& p)
{
    uint64_t at = 13;
    if ((p.u8(10) & 0x80) != 0) {
        at += 3u << ((p.u8(10) & 7) + 1);
    }
    while (p.has(at, 1)) {
        uint32_t block = p.u8(at);
        if (block == 0x2C) {
            return area(p.le16(at + 5), p.le16(at + 7));
        }
        if (block != 0x21) {
            return 0;
        }
        at += 2;
        while (p.has(at, 1) && p.u8(at) != 0) {
            at += 1 + p.u8(at);
        }
        at += 1;
    }
    return 0;
}

// ImageWidth and ImageLength of the first directory.
inline uint64_t declaredTiff(const Peek& p)
{
    bool intel = p.u8(0) == 'I' && p.u8(1) == 'I';
    if (!intel && !(p.u8(0) == 'M' && p.u8(1) == 'M')) {
        return 0;
    }
    auto u16 = [&](uint64_t at) { return intel ? p.le16(at) : p.be16(at); };
    auto u32 = [&](uint64_t at) { return intel ? p.le32(at) : p.be32(at); };
    uint64_t dir = u32(4);
    uint32_t entries = u16(dir);
    uint32_t width = 0, height = 0;
    for (uint32_t i = 0; i < entries && p.has(dir + 2 + 12 * uint64_t(i), 12); ++i) {
        uint64_t e = dir + 2 + 12 * uint64_t(i);
        uint32_t tag = u16(e), type = u16(e + 2);
        uint32_t value = type == 3 ? u16(e + 8) : type == 4 ? u32(e + 8) : type == 1 ? p.u8(e + 8) : 0;
        if (tag == 256) {
            width = value;
        } else if (tag == 257) {
            height = value;
        }
    }
    return area(width, height);
}

// Windows 2.x clipboard files, or the larger of the device-dependent and
// device-independent bitmaps of a Windows 3.0 one.
inline uint64_t declaredClp(const Peek& p)
{
    if (p.le16(0) != 0xC350) {
        return area(p.le16(10), p.le16(12));
    }
    uint64_t most = 0;
    uint32_t count = p.le16(2);
    for (uint32_t i = 0; i < count && p.has(4 + 89 * uint64_t(i), 89); ++i) {
        uint64_t entry = 4 + 89 * uint64_t(i);
        uint32_t format = p.le16(entry);
        uint64_t at = p.le32(entry + 6);
        if (format == 2) {
            most = std::max(most, area(p.le16(at + 2), p.le16(at + 4)));
        } else if (format == 8 && p.le32(at) == 12) {
            most = std::max(most, area(p.le16(at + 4), p.le16(at + 6)));
        } else if (format == 8) {
            int32_t height = int32_t(p.le32(at + 8));
            most = std::max(most, area(p.le32(at + 4), height < 0 ? 0u - uint32_t(height) : uint32_t(height)));
        }
    }
    return most;
}

// The first bitmap record.
inline uint64_t declaredWpg(const Peek& p)
{
    uint64_t at = p.le32(4);
    while (p.has(at, 2)) {
        uint32_t type = p.u8(at);
        uint64_t length = p.u8(at + 1);
        at += 2;
        if (length == 0xFF) {
            uint32_t w = p.le16(at);
            at += 2;
            length = w;
            if ((w & 0x8000) != 0) {
                length = uint64_t(w & 0x7FFF) << 16 | p.le16(at);
                at += 2;
            }
        }
        if (type == 0x0B) {
            return area(p.le16(at), p.le16(at + 2));
        }
        if (type == 0x10) {
            return 0;
        }
        at += length;
    }
    return 0;
}

// `extension` as the import targets name it (lower case, no dot).
inline uint64_t declaredPixels(const char* extension, const uint8_t* data, size_t size)
{
    Peek p{data, size};
    auto is = [&](const char* e) { return std::strcmp(extension, e) == 0; };
    if (is("bmp") || is("dib")) {
        return declaredBmp(p, is("bmp"));
    }
    if (is("pcx")) {
        return declaredPcx(p);
    }
    if (is("gif")) {
        return declaredGif(p);
    }
    if (is("tif")) {
        return declaredTiff(p);
    }
    if (is("clp")) {
        return declaredClp(p);
    }
    if (is("wpg")) {
        return declaredWpg(p);
    }
    if (is("msp")) {
        return area(p.le16(4), p.le16(6));
    }
    if (is("img")) {
        return area(p.be16(12), p.be16(14));
    }
    if (is("gx2")) {
        return area(p.le16(7), p.le16(9));
    }
    if (is("gx1")) {
        return area(p.le16(4), p.le16(6));
    }
    if (is("png")) {
        return area(p.be32(16), p.be32(20));
    }
    // mac, pnt, rle and pic: fixed screen or page sizes of at most 576 x 720.
    return 0;
}

} // namespace fuzz

#endif
