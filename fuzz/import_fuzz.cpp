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
#include "common/rows.h"
#include "pixfilt/pixfilt.h"
#include "platform/platform.h"

namespace {

// The scratch files of this process, removed when it exits.
std::vector<std::string> gScratch;

void removeScratch()
{
    for (const std::string& path : gScratch) {
        unlink(path.c_str());
    }
}

std::string makePath(const char* prefix, const char* extension)
{
    char name[4096];
    if (PlatTempFileName(prefix, name, sizeof name) != 0) {
        return {};
    }
    std::string path = std::string(name) + "." + extension;
    std::rename(name, path.c_str());
    if (gScratch.empty()) {
        std::atexit(removeScratch);
    }
    gScratch.push_back(path);
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string source = makePath("FZ", FUZZ_EXTENSION);
    static const std::string output = makePath("FZ", "bmp");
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
