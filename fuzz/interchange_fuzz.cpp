// Feeds arbitrary bytes as an interchange file to the checked reader and to
// every export row: exporters must refuse or convert, never misbehave.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/bitmap.h"
#include "fuzz/scratch.h"
#include "pixfilt/formats.h"
#include "pixfilt/pixfilt.h"
#include "platform/platform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string input = fuzz::scratchPath("FZ", "bmp");
    static const std::string output = fuzz::scratchPath("FZ", "out");
    FILE* f = std::fopen(input.c_str(), "wb");
    if (f == nullptr) {
        return 0;
    }
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    common::File in;
    common::BitmapHeader h;
    if (!in.openRead(input.c_str()) || !common::ok(common::readHeader(in, h))) {
        return 0;
    }
    in.close();
    // Keep each run small: big (valid) images are slow, not interesting.
    if (uint64_t(h.width) * uint64_t(h.height) > 1u << 20) {
        return 0;
    }
    FilterOptions options;
    std::memset(&options, 0, sizeof options);
    for (size_t row = 0; row < pixfilt::kExportFormatCount; ++row) {
        options.formatOption = size > 0 ? data[size - 1] : 0;
        (void)QELEXPORTFILTER(input.c_str(), output.c_str(), int16_t(row), &options);
        truncate(output.c_str(), 0);
    }
    return 0;
}
