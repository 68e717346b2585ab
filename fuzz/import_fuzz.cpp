// Feeds arbitrary bytes to the import dispatcher as a file with the
// extension FUZZ_EXTENSION, then reads any interchange file it produced
// through the checked reader, row by row. An import that succeeds must
// leave a file the checked reader accepts, or else the source unchanged
// (a Windows 3.0 bitmap is the interchange format and is copied without a
// header check; the reader judges it when it is opened). Anything else
// aborts, so the fuzzer reports it as a crash.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/bitmap.h"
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string source = fuzz::scratchPath("FZ", FUZZ_EXTENSION);
    static const std::string output = fuzz::scratchPath("FZ", "bmp");
    FILE* f = std::fopen(source.c_str(), "wb");
    if (f == nullptr) {
        return 0;
    }
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    uint16_t status = QELIMPORTFILTER(source.c_str(), output.c_str(), 0, 0, 0, 0);
    if (status == 0) {
        common::File in;
        common::BitmapHeader h;
        if (!in.openRead(output.c_str())) {
            std::abort();
        }
        if (!common::ok(common::readHeader(in, h))) {
            if (!isCopyOf(in, data, size)) {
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
