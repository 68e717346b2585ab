// Feeds arbitrary bytes to the import dispatcher as a file with the
// extension FUZZ_EXTENSION, then reads any interchange file it produced
// through the checked reader, row by row. An import that succeeds must
// leave a file the checked reader accepts, or else the source unchanged
// (a Windows 3.0 bitmap is the interchange format and is copied without a
// header check; the reader judges it when it is opened). Anything else
// aborts, so the fuzzer reports it as a crash.
// Inputs that declare more than kMaxFuzzPixels are skipped (declared.h).
// PNG inputs get their chunk CRCs recomputed first, so that mutations
// reach the decoder instead of ending at the first CRC check.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/bitmap.h"
#include "fuzz/declared.h"
#include "fuzz/scratch.h"
#include "common/rows.h"
#include "pixfilt/pixfilt.h"
#include "platform/platform.h"

namespace {

bool isCopyOf(common::File& file, const uint8_t* data, size_t size)
{
    std::vector<uint8_t> bytes(size + 1);
    ptrdiff_t got = file.readAt(bytes.data(), bytes.size(), 0);
    return got == ptrdiff_t(size) && (size == 0 || std::memcmp(bytes.data(), data, size) == 0);
}

uint32_t crc32Of(const uint8_t* p, size_t n)
{
    static uint32_t table[256];
    if (table[1] == 0) {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) {
                c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
            }
            table[i] = c;
        }
    }
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c = table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
    }
    return ~c;
}

// Walks the chunks after the 8-byte signature and rewrites each CRC.
void fixChunkCrcs(std::vector<uint8_t>& png)
{
    size_t at = 8;
    while (at + 12 <= png.size()) {
        uint32_t length = uint32_t(png[at]) << 24 | uint32_t(png[at + 1]) << 16 | uint32_t(png[at + 2]) << 8 | png[at + 3];
        if (length > png.size() - at - 12) {
            return;
        }
        uint32_t crc = crc32Of(&png[at + 4], length + 4);
        size_t c = at + 8 + length;
        png[c] = uint8_t(crc >> 24);
        png[c + 1] = uint8_t(crc >> 16);
        png[c + 2] = uint8_t(crc >> 8);
        png[c + 3] = uint8_t(crc);
        at = c + 4;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string source = fuzz::scratchPath("FZ", FUZZ_EXTENSION);
    static const std::string output = fuzz::scratchPath("FZ", "bmp");
    if (fuzz::declaredPixels(FUZZ_EXTENSION, data, size) > fuzz::kMaxFuzzPixels) {
        return 0;
    }
    FILE* f = std::fopen(source.c_str(), "wb");
    if (f == nullptr) {
        return 0;
    }
    std::vector<uint8_t> bytes(data, data + size);
    if (std::strcmp(FUZZ_EXTENSION, "png") == 0) {
        fixChunkCrcs(bytes);
    }
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);

    uint16_t status = QELIMPORTFILTER(source.c_str(), output.c_str(), 0, 0, 0, 0);
    if (status == 0) {
        common::File in;
        common::BitmapHeader h;
        if (!in.openRead(output.c_str())) {
            std::abort();
        }
        if (!common::ok(common::readHeader(in, h))) {
            if (!isCopyOf(in, bytes.data(), bytes.size())) {
                std::abort();
            }
        } else if (uint64_t(h.rowStride) * uint64_t(h.height) <= (16u << 20)) {
            // Reading back huge (mostly blank) images adds time, not coverage.
            common::RowSource rows(in, h);
            for (int32_t r = 0; r < h.height; ++r) {
                if (rows.row(uint32_t(r)) == nullptr) {
                    break;
                }
            }
        }
    }
    truncate(output.c_str(), 0);
    return 0;
}
