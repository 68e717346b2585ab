// Feeds arbitrary bytes as a document's interchange file to the image
// operations' file conversions: separation and dither into a 1-bit file,
// and the 24-bit pixel rewrite of grayscale and invert, which reads the
// header itself. Each must refuse or convert, never misbehave.
#include <cstdint>
#include <cstdio>
#include <string>

#include "common/bitmap.h"
#include "fuzz/scratch.h"
#include "rasto/core/imageops.h"

namespace {

bool writeInput(const std::string& path, const uint8_t* data, size_t size)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        return false;
    }
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string input = fuzz::scratchPath("FZ", "bmp");
    static const std::string output = fuzz::scratchPath("FZ", "out");
    if (!writeInput(input, data, size)) {
        return 0;
    }
    common::File in;
    common::BitmapHeader h;
    bool readable = in.openRead(input.c_str()) && common::ok(common::readHeader(in, h));
    in.close();
    // Big (valid) images are slow, not interesting.
    if (readable && uint64_t(h.width) * uint64_t(h.height) <= 1u << 20) {
        rasto::Settings s;
        s.monoChannels = uint8_t(size & 0x0F);
        s.ditherDensity = uint8_t(size % 4); // 3 is out of range
        s.ditherBrightness = uint8_t(size % 101);
        rasto::Progress p;
        (void)rasto::separateFile(input.c_str(), output.c_str(), s, &p);
        (void)rasto::ditherFile(input.c_str(), output.c_str(), s, &p);
    }
    (void)rasto::changePixelsInFile(
        input.c_str(), size % 2 ? rasto::PixelChange::Gray : rasto::PixelChange::Invert, size % 97 + 1);
    return 0;
}
