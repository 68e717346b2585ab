// Dr. Halo PIC: 16-colour EGA and VGA screen pictures.
//
// Little-endian. A 12-byte header: bytes 0-1 "AH", byte 7 the card type,
// bytes 10-11 the mode; the other bytes are not used. The file is cut into
// blocks of 512 bytes, the first holding the header and 500 data bytes.
// Items: a control byte c; c = 0 ends the block's data (the next item starts
// at the next block); bit 7 set: the next byte repeated c & 0x7F times;
// otherwise the next c bytes as they stand. An item never crosses a block.
// The data are four planes of 1 bit per pixel, each `height` rows of
// width / 8 bytes, top row first; each plane starts at a new block.
//
//   card  mode  size        card  mode  size
//   0x15   2    320 x 200   0x47   4    320 x 200
//   0x15   3    640 x 200   0x47   5    640 x 200
//   0x15   4    640 x 350   0x47   6    640 x 350
//   0x15  10    640 x 350   0x47   7    640 x 480
//
// The import writes a Windows 2.x bitmap file of four 1-bit planes (16-byte
// header: key 0, type 0, width, height, bytes per plane row, planes 4, bits
// 1, 640, 480), which the Windows 2.x import turns into the interchange
// file. File plane 0, 1, 2, 3 goes to bitmap plane 2, 1, 0, 3, so that the
// EGA order (plane 0 blue, 1 green, 2 red, 3 intensity) meets the default
// 16-colour table (bit 0 red, 1 green, 2 blue, 3 bright). Planes the data
// never reach are zero.
#include <algorithm>
#include <vector>

#include "common/bitmap.h"
#include "pixfilt/codecs.h"

namespace pixfilt {

using common::File;

namespace {

constexpr uint64_t kBlockSize = 512;
constexpr size_t kHaloHeaderSize = 12;
constexpr uint64_t kBitmapHeaderSize = 16;
constexpr unsigned kBitmapPlaneOf[4] = {2, 1, 0, 3};

struct ScreenMode {
    uint8_t card;
    uint16_t mode;
    uint16_t width, height;
};

constexpr ScreenMode kScreenModes[] = {
    {0x15, 2, 320, 200}, {0x15, 3, 640, 200}, {0x15, 4, 640, 350}, {0x15, 10, 640, 350},
    {0x47, 4, 320, 200}, {0x47, 5, 640, 200}, {0x47, 6, 640, 350}, {0x47, 7, 640, 480},
};

// Per-call state: where the data stand and the bitmap file being built.
// The whole file (at most 16 + 4 x 480 x 80 bytes) is made in memory and
// written at once: a write per row cost more than the decoding.
struct HaloDecoder {
    common::ByteReader& in;
    uint32_t rowBytes;       // width / 8
    uint32_t storedRowBytes; // of the bitmap file, even
    uint32_t height;
    std::vector<uint8_t> bitmap; // header and four planes
    size_t filled = 0;
    uint32_t rowsDone = 0;
    unsigned plane = 0;

    size_t placeOfRow() const
    {
        size_t planeSize = size_t(height) * storedRowBytes;
        return kBitmapHeaderSize + kBitmapPlaneOf[plane] * planeSize + size_t(rowsDone) * storedRowBytes;
    }
    // Adds a pixel byte; true when the current plane has just been completed.
    bool put(uint8_t b)
    {
        bitmap[placeOfRow() + filled++] = b;
        if (filled < rowBytes) {
            return false;
        }
        filled = 0;
        return ++rowsDone == height;
    }
};

// Moves to the start of the next block unless already at one.
bool nextBlock(common::ByteReader& in)
{
    uint64_t at = in.tell();
    uint64_t start = (at + kBlockSize - 1) / kBlockSize * kBlockSize;
    return in.seek(std::min(start, in.size()));
}

// Decodes one plane. `done` is set when the input ended.
Status decodePlane(HaloDecoder& d, bool& done)
{
    for (;;) {
        int c = d.in.get();
        if (c < 0) {
            // The input ends: a row begun is kept as far as it goes.
            done = true;
            return d.in.error() ? Status::InputReadError : Status::Ok;
        }
        uint64_t block = (d.in.tell() - 1) / kBlockSize;
        if (c == 0) {
            if (!nextBlock(d.in)) {
                return Status::InputReadError;
            }
            continue;
        }
        bool run = (c & 0x80) != 0;
        int count = run ? c & 0x7F : c;
        int value = 0;
        for (int i = 0; i < count; ++i) {
            if (!run || i == 0) {
                // Every byte of an item lies in the block of its control byte.
                if (d.in.tell() / kBlockSize != block) {
                    return Status::CorruptedDataFile;
                }
                value = d.in.get();
                if (value < 0) {
                    return d.in.error() ? Status::InputReadError : Status::CorruptedDataFile;
                }
            }
            if (d.put(uint8_t(value))) {
                // The plane is complete: the rest of the item and of the
                // block are dropped.
                return nextBlock(d.in) ? Status::Ok : Status::InputReadError;
            }
        }
    }
}

const ScreenMode* findScreenMode(const uint8_t* header)
{
    uint16_t mode = common::loadLE16(header + 10);
    for (const ScreenMode& m : kScreenModes) {
        if (m.card == header[7] && m.mode == mode) {
            return &m;
        }
    }
    return nullptr;
}

// The Windows 2.x header at the start of the bitmap file.
void putBitmapHeader(uint8_t* head, const ScreenMode& m, uint32_t storedRowBytes)
{
    common::storeLE16(head + 4, m.width);
    common::storeLE16(head + 6, m.height);
    common::storeLE16(head + 8, uint16_t(storedRowBytes));
    head[10] = 4;
    head[11] = 1;
    common::storeLE16(head + 12, 640);
    common::storeLE16(head + 14, 480);
}

} // namespace

Status importHalo(const char* source, const char* windows2Bitmap)
{
    File in, out;
    if (Status opened = common::openHandles(in, source, out, windows2Bitmap); !common::ok(opened)) {
        return opened;
    }
    common::ByteReader reader(in);
    uint8_t header[kHaloHeaderSize] = {};
    size_t got = reader.read(header, sizeof header);
    if (got < 2 || header[0] != 'A' || header[1] != 'H') {
        return Status::NotDrHalo;
    }
    if (got < sizeof header) {
        return Status::InputReadError;
    }
    const ScreenMode* mode = findScreenMode(header);
    if (mode == nullptr) {
        return Status::UnsupportedFileType;
    }
    uint32_t storedRowBytes = (mode->width + 15u) / 16u * 2u;
    HaloDecoder d{reader, mode->width / 8u, storedRowBytes, mode->height, {}};
    // Planes the data never reach stay zero.
    d.bitmap.assign(kBitmapHeaderSize + 4ull * mode->height * storedRowBytes, 0);
    putBitmapHeader(d.bitmap.data(), *mode, storedRowBytes);
    Status s = Status::Ok;
    bool done = false;
    for (; common::ok(s) && !done && d.plane < 4; ++d.plane) {
        d.rowsDone = 0;
        d.filled = 0;
        s = decodePlane(d, done);
    }
    // What was decoded is written even when the data went wrong, as far as
    // it went.
    if (!out.writeAll(d.bitmap.data(), d.bitmap.size()) && common::ok(s)) {
        return Status::TempDriveFull;
    }
    return s;
}

} // namespace pixfilt
