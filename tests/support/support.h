// Helpers shared by the tests: scratch directories, running the peers
// (netpbm, ImageMagick, Pillow, libtiff tools, Ghostscript), reading PNM and
// PNG files, decoding and writing interchange files, and the corpus.
#ifndef RASTO_TESTS_SUPPORT_SUPPORT_H
#define RASTO_TESTS_SUPPORT_SUPPORT_H

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "common/bitmap.h"

namespace common {
// Test failures show status codes as numbers with their texts.
inline void PrintTo(Status s, std::ostream* os)
{
    *os << code(s) << " (" << statusText(s) << ")";
}
} // namespace common

namespace support {

// A decoded image, rows top first.
struct Image {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgb;    // width * height * 3
    std::vector<uint8_t> index;  // width * height palette indices (indexed images only)
    unsigned bitsPerPixel = 0;   // of the interchange file, when known
};

// Pixel (x, y) as 0xRRGGBB.
uint32_t pixel(const Image& image, uint32_t x, uint32_t y);
// Entry i of the documented default colour table of 2, 16 or 256 entries,
// as 0xRRGGBB, written out from the published lists rather than taken from
// the code under test.
uint32_t documentedDefaultColour(unsigned count, unsigned i);
// Empty when both images have the same size and pixels, else a short
// description of the first difference ("size 3x4 vs 3x5", "pixel 2,7: ...").
std::string compareRgb(const Image& a, const Image& b);

// A scratch directory removed (with everything in it) on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Runs a shell command (/bin/sh -c). Returns its exit status (-1 when it
// could not run); standard output goes into `output` when given.
int run(const std::string& command, std::string* output = nullptr);
// Quotes a string for the shell.
std::string shellQuote(const std::string& s);
// True when an executable of that name is on PATH.
bool haveTool(const std::string& name);
// Debian's python3 with Pillow ("/usr/bin/python3"), or "" when missing.
std::string pillowPython();

// The project's source and build directories, and build/bin/rastoconv.
std::string sourceDir();
std::string binaryDir();
std::string rastoconvPath();
// build/bin/rasto for the tests that run the program on a private X
// server, and why such a test must be skipped ("" when it can run).
std::string rastoPath();
std::string programTestSkip();
// ../shared/corpus beside the project, or "" when absent.
std::string corpusDir();

struct ManifestRow {
    std::string path;  // relative to corpusDir()
    std::string format;
    std::string kind;  // sample, generated, corrupt
    std::string width, height, bitsPerPixel;
    std::string oracle;
    std::string notes;
};
// The corpus manifest rows whose path starts with `folder` + "/".
std::vector<ManifestRow> manifestRows(const std::string& folder);
// Reference files of a corpus sample ("" when the reference is absent).
std::string referencePng(const ManifestRow& row);
std::string referenceIndexPng(const ManifestRow& row);

// File readers. Each returns false when the file is missing or malformed.
bool readFileBytes(const std::string& path, std::vector<uint8_t>& bytes);
bool writeFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);
bool readPnm(const std::string& path, Image& image);  // P1..P6, maxval <= 255
// A plain PBM (P1) of `image`: black (0x000000) pixels are 1, all others 0.
bool writePbm(const std::string& path, const Image& image);
bool readPng(const std::string& path, Image& image);  // via QImage; gray PNGs also fill index
bool writePng(const std::string& path, const Image& image);

// Decoders of the peers: each converts the file to RGB with one peer.
// They return false when the peer is missing or refuses the file.
bool decodeWithImageMagick(const std::string& path, Image& image);
bool decodeWithPillow(const std::string& path, Image& image);
// Runs "<command> > tmp.pnm" (the command reads the file itself) and reads
// the PNM, for netpbm converters such as "bmptopnm file.bmp".
bool decodeWithCommand(const std::string& command, Image& image);

// Reads an interchange file through common::readHeader into RGB (and index
// for 1/4/8-bit images). Returns the status of the reader.
common::Status decodeInterchange(const std::string& path, Image& image, common::BitmapHeader* header = nullptr);
// Writes an interchange file: `bits` 1/4/8 with `palette` (RGB triples,
// 2^bits of them) and `index` pixels, or 24 with `image.rgb`.
bool writeInterchange(const std::string& path, const Image& image, unsigned bits,
                      const std::vector<uint8_t>& paletteRgb = {});

// Imports a file with one codec's import function into an interchange file
// and decodes it. Returns the codec's status, or the reader's when the
// import succeeded.
using ImportFunction = common::Status (*)(const char* source, const char* interchange);
uint16_t importWith(ImportFunction import, const std::string& source, Image& image,
                    common::BitmapHeader* header = nullptr);
// The same for file bytes, written first as `name` in a scratch directory
// (999 when they cannot be written).
uint16_t importBytesWith(ImportFunction import, const std::vector<uint8_t>& file, const char* name, Image& image,
                         common::BitmapHeader* header = nullptr);

// Imports a file through QELIMPORTFILTER into an interchange file in `dir`
// and decodes it. Returns the filter's status (or the reader's).
uint16_t importToImage(const std::string& source, Image& image, common::BitmapHeader* header = nullptr);
// Exports an interchange image through QELEXPORTFILTER. Returns the status.
uint16_t exportImage(const std::string& interchange, const std::string& destination, int16_t row,
                     uint32_t formatOption = 0);

// Deterministic test images: an indexed pattern using every entry of a
// 2^bits palette (bars, checker, a mark in the top-left corner), a colour
// gradient, and a black-and-white page.
Image patternIndexed(uint32_t width, uint32_t height, unsigned bits, std::vector<uint8_t>& paletteRgb);
Image patternRgb(uint32_t width, uint32_t height);

// The calls a filter makes to its progress routine, in order.
struct ProgressCall {
    uint16_t total, done;
    std::string text;
    bool operator==(const ProgressCall&) const = default;
};
std::vector<ProgressCall>& progressCalls();
// A progress routine for FilterOptions that appends to progressCalls().
void recordProgress(uint16_t total, uint16_t done, const char* text);

} // namespace support

#endif
