/*
 * Converts between 32-bit screen pixels and bitmaps held in one memory block (information header,
 * colour table, then rows stored bottom-up), derives palettes from such blocks, and reads and
 * writes them as BMP files. packedLayout turns a header into sizes and offsets, and the code that
 * takes a block or a file consults it before touching table or pixels. Loading has two stages that
 * share the file position: readBitmapInfoFromFile builds header and table and leaves the file at
 * the pixels, then loadPackedBitmapFile enlarges the block and reads them from there. Failure is
 * reported as 0 or an empty bitmap, and a block handle that is returned is the caller's to free.
 */
#include "rasto/core/packed.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "common/bytes.h"
#include "common/replace.h"

namespace rasto {
namespace {

// The block's bytes, locked for the life of the object.
struct Locked {
    // A null handle or a failed lock leaves data null and size 0, so callers test data alone.
    explicit Locked(PlatHandle h) : handle(h)
    {
        data = h ? static_cast<uint8_t*>(PlatGlobalLock(h)) : nullptr;
        size = data ? PlatGlobalSize(h) : 0;
    }
    ~Locked()
    {
        if (data != nullptr) {
            PlatGlobalUnlock(handle);
        }
    }
    PlatHandle handle;
    uint8_t* data;
    uint32_t size;
};

// Returns pixel x of a row as 0xFFRRGGBB; table entries and 24-bit pixels are both stored blue,
// green, red.
uint32_t colourOf(const PackedLayout& l, const uint8_t* table, const uint8_t* row, int x)
{
    uint32_t index;
    switch (l.bits) {
    case 1:
        // The leftmost pixel is the highest bit: x = 10 reads byte 1 shifted right by 5.
        index = (row[x >> 3] >> (7 - (x & 7))) & 1;
        break;
    case 4:
        // An even x takes the high half of the byte, so x = 3 is the low four bits of byte 1.
        index = (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 15;
        break;
    case 8:
        index = row[x];
        break;
    default:
        return 0xFF000000u | (uint32_t(row[3 * x + 2]) << 16) | (uint32_t(row[3 * x + 1]) << 8) | row[3 * x];
    }
    // A table may hold fewer entries than the bit depth can index; an index past its end becomes
    // opaque black instead of reading beyond the table.
    if (index >= l.colours) {
        return 0xFF000000u;
    }
    const uint8_t* e = table + index * l.entrySize;
    return 0xFF000000u | (uint32_t(e[2]) << 16) | (uint32_t(e[1]) << 8) | e[0];
}

// Builds 256 colours from 8 red, 8 green and 4 blue levels, red varying fastest. Entry 100 has red
// 4 * 32 = 128, green (12 % 8) * 32 = 128 and blue 1 * 64 = 64.
std::vector<PaletteEntry> cubePalette()
{
    std::vector<PaletteEntry> out(256);
    for (int i = 0; i < 256; ++i) {
        out[size_t(i)] = {uint8_t((i % 8) * 32), uint8_t(((i / 8) % 8) * 32), uint8_t((i / 64) * 64), 0};
    }
    return out;
}

} // namespace

// Accepts 12-byte and 40-byte headers with one plane, and for the latter only uncompressed data.
// `out` is written only on success. It checks the header alone, so callers must still compare the
// block's size with the offsets derived here.
bool packedLayout(const uint8_t* h, uint32_t available, PackedLayout& out)
{
    if (h == nullptr || available < 12) {
        return false;
    }
    PackedLayout l;
    l.headerSize = common::loadLE32(h);
    if (l.headerSize == 12) {
        l.width = common::loadLE16(h + 4), l.height = common::loadLE16(h + 6);
        if (common::loadLE16(h + 8) != 1) {
            return false;
        }
        l.bits = common::loadLE16(h + 10);
        l.entrySize = 3;
        l.colours = l.bits <= 8 ? (1u << l.bits) : 0;
    } else if (l.headerSize == 40 && available >= 40) {
        l.width = int32_t(common::loadLE32(h + 4)), l.height = int32_t(common::loadLE32(h + 8));
        if (common::loadLE16(h + 12) != 1 || common::loadLE32(h + 16) != 0) {
            return false;
        }
        l.bits = common::loadLE16(h + 14);
        // A 24-bit image may carry a table too when colours-used says so.
        uint32_t used = common::loadLE32(h + 32);
        // A 4-bit image may declare at most 16 colours, and no image more than 256; 0 means the
        // full table for the depth, or no table at 24 bits.
        if ((l.bits <= 8 && used > (1u << l.bits)) || used > 256) {
            return false;
        }
        l.colours = used != 0 ? used : (l.bits <= 8 ? (1u << l.bits) : 0);
    } else {
        return false;
    }
    if (l.bits != 1 && l.bits != 4 && l.bits != 8 && l.bits != 24) {
        return false;
    }
    // The height is signed, so this also refuses top-down images, whose height is negative. The
    // upper bound keeps the sizes below within 32 bits: 32767 by 32767 at 24 bits needs 98304 *
    // 32767 bytes, about 3.2 billion.
    if (l.width < 1 || l.width > 32767 || l.height < 1 || l.height > 32767) {
        return false;
    }
    // Rows are padded to a multiple of 4 bytes: 10 pixels at 4 bits are 40 bits, which round up to
    // 64 bits, or 8 bytes.
    l.rowStride = ((uint32_t(l.width) * l.bits + 31) / 32) * 4;
    l.imageSize = l.rowStride * uint32_t(l.height);
    out = l;
    return true;
}

// Produces a 24-bit block without a colour table, so the palette argument is not used.
PlatHandle packDeviceBitmap(const ScreenBitmap& b, Hpalette)
{
    if (b.empty() || b.width < 1 || b.height < 1 || b.width > 32767 || b.height > 32767) {
        return 0;
    }
    uint32_t stride = ((uint32_t(b.width) * 24 + 31) / 32) * 4;
    uint32_t image = stride * uint32_t(b.height);
    PlatHandle h = PlatGlobalAlloc(kPlatMemMoveable | kPlatMemZeroInit, 40 + image);
    Locked d(h);
    if (d.data == nullptr) {
        PlatGlobalFree(h);
        return 0;
    }
    common::storeLE32(d.data, 40);
    common::storeLE32(d.data + 4, uint32_t(b.width));
    common::storeLE32(d.data + 8, uint32_t(b.height));
    common::storeLE16(d.data + 12, 1);
    common::storeLE16(d.data + 14, 24);
    // The compression field at offset 16 is not stored; the zero-initialised block already holds
    // the 0 that packedLayout requires.
    common::storeLE32(d.data + 20, image);
    for (int y = 0; y < b.height; ++y) {
        // Screen rows run top-down and block rows bottom-up: with a height of 3, screen row 0 goes
        // to block row 2.
        uint8_t* row = d.data + 40 + size_t(b.height - 1 - y) * stride;
        for (int x = 0; x < b.width; ++x) {
            uint32_t p = b.pixels[size_t(y) * b.width + x];
            row[3 * x] = uint8_t(p), row[3 * x + 1] = uint8_t(p >> 8), row[3 * x + 2] = uint8_t(p >> 16);
        }
    }
    return h;
}

// With `pixels` null the rows are taken from the block itself, after the table; otherwise the
// block supplies just header and table, and `pixelBytes` must cover the whole image. The palette
// argument is not used.
ScreenBitmap createBitmapFromDib(PlatHandle dib, Hpalette, const uint8_t* pixels, uint32_t pixelBytes)
{
    ScreenBitmap out;
    Locked d(dib);
    PackedLayout l;
    if (d.data == nullptr || !packedLayout(d.data, d.size, l) || d.size < l.pixelOffset()) {
        return out;
    }
    if (pixels == nullptr) {
        if (d.size < l.pixelOffset() + l.imageSize) {
            return out;
        }
        pixels = d.data + l.pixelOffset();
    } else if (pixelBytes < l.imageSize) {
        return out;
    }
    const uint8_t* table = d.data + l.headerSize;
    out.width = l.width, out.height = l.height;
    out.pixels.resize(size_t(l.width) * size_t(l.height));
    for (int y = 0; y < l.height; ++y) {
        const uint8_t* row = pixels + size_t(l.height - 1 - y) * l.rowStride;
        for (int x = 0; x < l.width; ++x) {
            out.pixels[size_t(y) * l.width + x] = colourOf(l, table, row, x);
        }
    }
    return out;
}

// Takes 40-byte headers only. An image with a colour table gets a palette of those colours,
// including a 24-bit image that carries one; a 24-bit image without a table gets the fixed colour
// cube.
Hpalette paletteFromLockedDib(const uint8_t* dib, uint32_t size)
{
    PackedLayout l;
    if (dib == nullptr || size < 40 || common::loadLE32(dib) != 40 || !packedLayout(dib, size, l)) {
        return 0;
    }
    if (l.colours > 0) {
        if (size < l.pixelOffset()) {
            return 0;
        }
        std::vector<PaletteEntry> entries(l.colours);
        for (uint32_t i = 0; i < l.colours; ++i) {
            const uint8_t* e = dib + 40 + 4 * i;
            // Table entries are stored blue first, palette entries red first, so the outer bytes
            // swap places.
            entries[i] = {e[2], e[1], e[0], 0};
        }
        return createPalette(entries);
    }
    return l.bits == 24 ? createPalette(cubePalette()) : 0;
}

Hpalette paletteFromDib(PlatHandle dib)
{
    Locked d(dib);
    return paletteFromLockedDib(d.data, d.size);
}

Hpalette duplicatePalette(Hpalette palette)
{
    const std::vector<PaletteEntry>* entries = paletteEntries(palette);
    if (entries == nullptr || entries->empty()) {
        return 0;
    }
    return createPalette(*entries);
}

// Returns 1 when the file was written and 0 otherwise. The block goes out unchanged behind a
// 14-byte file header, so a 12-byte information header stays one in the file.
int writePackedBitmapFile(const char* path, PlatHandle dib)
{
    Locked d(dib);
    PackedLayout l;
    if (path == nullptr || d.data == nullptr || !packedLayout(d.data, d.size, l)) {
        return 0;
    }
    uint32_t length = l.pixelOffset() + l.imageSize;
    if (d.size < length) {
        return 0; // the block holds less than its header says: nothing is written
    }
    uint8_t fileHeader[14] = {'B', 'M'};
    common::storeLE32(fileHeader + 2, 14 + length);
    common::storeLE32(fileHeader + 10, 14 + l.pixelOffset());
    bool ok = common::writeReplacing(path, ".rasto-", [&](const char* temp) {
        common::File out;
        // The data is flushed to disk before the callback reports success; a failure in any step
        // makes the whole write count as failed.
        return out.create(temp) && out.writeAll(fileHeader, 14) && out.writeAll(d.data, length) &&
               ::fsync(out.fd()) == 0;
    });
    if (!ok) {
        return 0;
    }
    return 1;
}

// Reads from the current file position, with or without a leading "BM" file header, and returns a
// block holding a 40-byte header and a table of 4-byte entries, whichever header the file had. On
// success the file stands where the pixels begin.
PlatHandle readBitmapInfoFromFile(common::File& file)
{
    int64_t p0 = file.tell();
    uint8_t fileHeader[14];
    if (p0 < 0 || !file.readExact(fileHeader, 14)) {
        return 0;
    }
    bool hasFileHeader = fileHeader[0] == 'B' && fileHeader[1] == 'M';
    // Without the "BM" mark the 14 bytes just read belong to the information header, so the
    // position goes back to read them again.
    if (!hasFileHeader && !file.seek(uint64_t(p0))) {
        return 0;
    }
    uint8_t info[40] = {};
    if (!file.readExact(info, 40)) {
        return 0; // a core-header file shorter than 40 bytes after its file header is refused
    }
    PackedLayout l;
    if (!packedLayout(info, 40, l)) {
        return 0;
    }
    // Rewrites a 12-byte header as a 40-byte one. `l` still describes the file's form, so its
    // 3-byte entry size governs how the table is read below.
    if (l.headerSize == 12) {
        uint8_t core[12];
        std::memcpy(core, info, 12);
        std::memset(info, 0, 40);
        common::storeLE32(info, 40);
        common::storeLE32(info + 4, uint32_t(l.width));
        common::storeLE32(info + 8, uint32_t(l.height));
        common::storeLE16(info + 12, 1);
        common::storeLE16(info + 14, l.bits);
        common::storeLE32(info + 32, l.colours);
        common::storeLE32(info + 36, l.colours);
        // 40 bytes were read but the header has 12; the other 28 are already the start of the
        // colour table, so the file steps back over them.
        if (!file.seek(uint64_t(file.tell() - 28))) {
            return 0;
        }
    }
    common::storeLE32(info + 20, l.imageSize); // computed, never trusted
    common::storeLE32(info + 32, l.colours);
    PlatHandle h = PlatGlobalAlloc(kPlatMemMoveable | kPlatMemZeroInit, 40 + 4 * l.colours);
    Locked d(h);
    if (d.data == nullptr) {
        PlatGlobalFree(h);
        return 0;
    }
    std::memcpy(d.data, info, 40);
    uint32_t tableBytes = l.colours * l.entrySize;
    // Only a read error fails here; after a short read the missing entries stay zero, which is
    // black.
    if (tableBytes > 0 && file.read(d.data + 40, tableBytes) < 0) {
        PlatGlobalFree(h);
        return 0;
    }
    if (l.entrySize == 3) {
        // Widen in place from the last entry, so no unread entry is overwritten.
        for (uint32_t i = l.colours; i-- > 0;) {
            // The three bytes are read before any is stored because source and destination can
            // overlap: entry 1 moves from 43 to 45 up to 44 to 47.
            uint8_t b = d.data[40 + 3 * i], g = d.data[41 + 3 * i], r = d.data[42 + 3 * i];
            d.data[40 + 4 * i] = b, d.data[41 + 4 * i] = g, d.data[42 + 4 * i] = r, d.data[43 + 4 * i] = 0;
        }
    }
    // The pixel offset in the file header counts from where that header began, not from the start
    // of the file. Without a file header the pixels directly follow the table, where the position
    // already is.
    if (hasFileHeader && !file.seek(uint64_t(p0) + common::loadLE32(fileHeader + 10))) {
        PlatGlobalFree(h);
        return 0;
    }
    return h;
}

PlatHandle loadPackedBitmapFile(const char* path)
{
    common::File file;
    if (path == nullptr || !file.openRead(path)) {
        return 0;
    }
    PlatHandle h = readBitmapInfoFromFile(file);
    if (h == 0) {
        return 0;
    }
    PackedLayout l;
    {
        // The scope ends the lock before the block is resized below.
        Locked d(h);
        if (!packedLayout(d.data, d.size, l)) {
            PlatGlobalFree(h);
            return 0;
        }
    }
    // The block always has a 40-byte header and 4-byte entries by now, so 256 colours put the
    // pixels at 40 + 1024 = 1064.
    uint32_t tableEnd = 40 + 4 * l.colours;
    if (PlatGlobalReAlloc(h, tableEnd + l.imageSize, kPlatMemMoveable | kPlatMemZeroInit) == 0) {
        PlatGlobalFree(h);
        return 0;
    }
    bool ok;
    {
        Locked d(h);
        ok = d.data != nullptr &&
             file.read(d.data + tableEnd, l.imageSize) >= 0; // a short read keeps the zero tail
    }
    if (!ok) {
        PlatGlobalFree(h);
        return 0;
    }
    return h;
}

} // namespace rasto
