// Palette file (".pal"), little-endian:
//   offset 0  3 bytes  "RGB"
//   offset 3  2 bytes  entry count n; only 16 and 256 are accepted
//   offset 5  4n bytes entries of blue, green, red, reserved (the
//                      interchange file's colour-table order)
// Nothing follows the entries.
#include "rasto/core/palfile.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "common/bytes.h"
#include "common/replace.h"

namespace rasto {

const char* paletteResultText(PaletteResult r)
{
    switch (r) {
    case PaletteResult::CannotLoad:
        return "Cannot load palette file!";
    case PaletteResult::Invalid:
        return "Invalid palette file!";
    case PaletteResult::CreationError:
        return "File creation error!";
    case PaletteResult::NothingToSave:
        return "Nothing to save!";
    default:
        return "";
    }
}

std::string completePaletteName(const std::string& name)
{
    size_t slash = name.rfind('/');
    size_t start = slash == std::string::npos ? 0 : slash + 1;
    return name.find('.', start) == std::string::npos ? name + ".pal" : name;
}

PaletteResult readPaletteFile(const std::string& path, PaletteFile& out)
{
    common::File f;
    if (!f.openRead(path.c_str())) {
        return PaletteResult::CannotLoad;
    }
    uint8_t head[5];
    if (!f.readExact(head, sizeof head) || std::memcmp(head, "RGB", 3) != 0) {
        return PaletteResult::Invalid;
    }
    int count = head[3] | head[4] << 8;
    if (count != 16 && count != 256) {
        return PaletteResult::Invalid;
    }
    // Into a local copy first: a short file changes nothing.
    PaletteFile read;
    read.count = int16_t(count);
    if (!f.readExact(read.entries.data(), size_t(count) * 4)) {
        return PaletteResult::Invalid;
    }
    out = read;
    return PaletteResult::Ok;
}

std::vector<uint8_t> paletteFileBytes(const uint8_t* entries, int count)
{
    count = std::clamp(count, 0, kPaletteEntries);
    std::vector<uint8_t> bytes(5 + size_t(count) * 4);
    std::memcpy(bytes.data(), "RGB", 3);
    bytes[3] = uint8_t(count);
    bytes[4] = uint8_t(count >> 8);
    if (count > 0) {
        std::memcpy(bytes.data() + 5, entries, size_t(count) * 4);
    }
    return bytes;
}

PaletteResult writePaletteFile(const std::string& path, const uint8_t* entries, int count)
{
    std::vector<uint8_t> bytes = paletteFileBytes(entries, count);
    bool ok = common::writeReplacing(common::replacedFile(path), ".rasto-", [&](const char* temp) {
        common::File f;
        return f.create(temp) && f.writeAll(bytes.data(), bytes.size()) && ::fsync(f.fd()) == 0;
    });
    if (!ok) {
        return PaletteResult::CreationError;
    }
    return PaletteResult::Ok;
}

} // namespace rasto
