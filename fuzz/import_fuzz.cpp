// Feeds arbitrary bytes to the import dispatcher as a file with the
// extension FUZZ_EXTENSION, then reads any interchange file it produced
// through the checked reader, row by row.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/bitmap.h"
#include "fuzz/scratch.h"
#include "common/rows.h"
#include "pixfilt/pixfilt.h"
#include "platform/platform.h"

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
        // Reading back huge (mostly blank) images adds time, not coverage.
        if (in.openRead(output.c_str()) && common::ok(common::readHeader(in, h)) &&
            uint64_t(h.rowStride) * uint64_t(h.height) <= (16u << 20)) {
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
