// Palette files (".pal"): reading the whole file or nothing, and writing
// through a temporary file that replaces the target only when complete.
// No documents and no widgets, so the reader can be fuzzed on its own.
#ifndef RASTO_CORE_PALFILE_H
#define RASTO_CORE_PALFILE_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace rasto {

constexpr int kPaletteEntries = 256;

enum class PaletteResult { Ok, CannotLoad, Invalid, CreationError, NothingToSave };
const char* paletteResultText(PaletteResult r);

struct PaletteFile {
    int16_t count = 0;
    std::array<uint8_t, kPaletteEntries * 4> entries{};
};

// ".pal" appended when the last path component has no '.'.
std::string completePaletteName(const std::string& name);
// The whole file or nothing: "RGB", a count of 16 or 256, every entry.
PaletteResult readPaletteFile(const std::string& path, PaletteFile& out);
// Bytes of a palette file of the first `count` entries.
std::vector<uint8_t> paletteFileBytes(const uint8_t* entries, int count);
// Written through a temporary file beside the target that replaces it only
// when complete; nothing is left behind on failure.
PaletteResult writePaletteFile(const std::string& path, const uint8_t* entries, int count);
} // namespace rasto

#endif
