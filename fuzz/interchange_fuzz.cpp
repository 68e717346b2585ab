// Feeds arbitrary bytes as an interchange file to the checked reader and to
// one export row: exporters must refuse or convert, never misbehave. The
// last 16 bytes (zeros where the input is shorter) also choose the row and
// the export options, so every option of every writer is reached: byte 0
// the row, 1-4 the format option, 5-12 the margins and print size, 13 the
// include file (odd: the input itself, else none).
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
    uint8_t tail[16] = {};
    size_t tailSize = size < sizeof tail ? size : sizeof tail;
    std::memcpy(tail, data + size - tailSize, tailSize);
    FilterOptions options;
    std::memset(&options, 0, sizeof options);
    options.formatOption = common::loadLE32(tail + 1);
    options.leftMargin = int16_t(common::loadLE16(tail + 5));
    options.topMargin = int16_t(common::loadLE16(tail + 7));
    options.imageWidth = int16_t(common::loadLE16(tail + 9));
    options.imageHeight = int16_t(common::loadLE16(tail + 11));
    if ((tail[13] & 1) != 0 && input.size() < sizeof options.includeFile) {
        std::memcpy(options.includeFile, input.c_str(), input.size() + 1);
    }
    int16_t row = int16_t(tail[0] % pixfilt::kExportFormatCount);
    (void)QELEXPORTFILTER(input.c_str(), output.c_str(), row, &options);
    truncate(output.c_str(), 0);
    return 0;
}
