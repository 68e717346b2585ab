// Arbitrary bytes as a palette file: the reader takes all of a well-formed
// file or refuses it, and what it takes is written back byte for byte.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "fuzz/scratch.h"
#include "rasto/core/palfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string input = fuzz::scratchPath("QEL", "pal");
    static const std::string output = fuzz::scratchPath("QEL", "pal");
    if (input.empty() || output.empty()) {
        return 0;
    }
    {
        std::ofstream f(input, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    rasto::PaletteFile file;
    if (rasto::readPaletteFile(input, file) != rasto::PaletteResult::Ok) {
        return 0;
    }
    size_t length = 5 + size_t(file.count) * 4;
    if ((file.count != 16 && file.count != 256) || size < length) {
        std::abort();
    }
    if (rasto::writePaletteFile(output, file.entries.data(), file.count) != rasto::PaletteResult::Ok) {
        return 0;
    }
    std::ifstream back(output, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(back)), std::istreambuf_iterator<char>());
    if (bytes.size() != length || std::memcmp(bytes.data(), data, length) != 0) {
        std::abort();
    }
    return 0;
}
