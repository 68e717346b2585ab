// The header peek of the import fuzz targets: for a file of every import
// format that this library writes, the size it declares is the size its
// import gives; hand-made headers cover what our writers never produce
// (big-endian TIFF, GIF extensions before the image); files that declare
// huge images are over the cap.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/bitmap.h"
#include "common/bytes.h"
#include "fuzz/declared.h"
#include "pixfilt/codecs.h"
#include "tests/support/support.h"

namespace {

using Bytes = std::vector<uint8_t>;
using pixfilt::ExportFn;

struct Written {
    const char* extension;
    ExportFn write;
    uint32_t formatOption;
};

const Written kWritten[] = {
    {"pcx", pixfilt::exportPcx, 0},  {"tif", pixfilt::exportTiff, 0},  {"gif", pixfilt::exportGif, 0},
    {"bmp", pixfilt::exportBmp, 0},  {"bmp", pixfilt::exportBmp, 12}, {"bmp", pixfilt::exportBmp, 10},
    {"dib", pixfilt::exportBmp, 0},  {"clp", pixfilt::exportClp, 10}, {"clp", pixfilt::exportClp, 11},
    {"msp", pixfilt::exportMsp, 0},  {"wpg", pixfilt::exportWpg, 0},  {"img", pixfilt::exportGem, 0},
    {"gx2", pixfilt::exportGx2, 0},  {"gx1", pixfilt::exportGx1, 0},  {"png", pixfilt::exportPng, 0},
};

uint64_t declared(const char* extension, const Bytes& file)
{
    return fuzz::declaredPixels(extension, file.data(), file.size());
}

TEST(FuzzDeclaredSize, WrittenFilesDeclareTheSizeTheirImportGives)
{
    support::TempDir dir;
    std::vector<uint8_t> palette;
    support::Image image = support::patternIndexed(37, 23, 1, palette);
    const std::string interchange = dir.file("source.bmp");
    ASSERT_TRUE(support::writeInterchange(interchange, image, 1, palette));
    for (const Written& w : kWritten) {
        SCOPED_TRACE(std::string(w.extension) + " option " + std::to_string(w.formatOption));
        const std::string path = dir.file("written." + std::string(w.extension));
        FilterOptions options;
        std::memset(&options, 0, sizeof options);
        options.formatOption = w.formatOption;
        ASSERT_EQ(w.write(interchange.c_str(), path.c_str(), &options), common::Status::Ok);
        support::Image back;
        common::BitmapHeader h;
        ASSERT_EQ(support::importToImage(path, back, &h), 0);
        Bytes file;
        ASSERT_TRUE(support::readFileBytes(path, file));
        EXPECT_EQ(declared(w.extension, file), uint64_t(h.width) * uint64_t(h.height));
    }
}

TEST(FuzzDeclaredSize, HandMadeHeaders)
{
    // Big-endian TIFF: ImageWidth as SHORT, ImageLength as LONG.
    Bytes tiff = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 2,
                  1, 0, 0, 3, 0, 0, 0, 1, 0x12, 0x34, 0, 0,
                  1, 1, 0, 4, 0, 0, 0, 1, 0, 0, 0x01, 0x00};
    EXPECT_EQ(declared("tif", tiff), 0x1234u * 0x100u);
    // GIF: a global table of 4 entries and a comment extension first.
    Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x81, 0, 0};
    gif.resize(gif.size() + 12, 0);
    Bytes rest = {0x21, 0xFE, 3, 'a', 'b', 'c', 0, 0x2C, 0, 0, 0, 0, 0x00, 0x08, 0x00, 0x04, 0};
    gif.insert(gif.end(), rest.begin(), rest.end());
    EXPECT_EQ(declared("gif", gif), 2048u * 1024u);
    // A top-down Windows bitmap (negative height).
    Bytes bmp(54, 0);
    bmp[0] = 'B';
    bmp[1] = 'M';
    common::storeLE32(&bmp[14], 40);
    common::storeLE32(&bmp[18], 3000);
    common::storeLE32(&bmp[22], uint32_t(-2000));
    EXPECT_EQ(declared("bmp", bmp), 6000000u);
    EXPECT_GT(declared("bmp", bmp), fuzz::kMaxFuzzPixels);
    // A ".DIB" that is no "BM" file is copied, whatever its bytes say.
    bmp[0] = 0;
    EXPECT_EQ(declared("dib", bmp), 0u);
    // Truncated headers declare nothing and read nothing past the input.
    EXPECT_EQ(declared("png", Bytes(17, 0xFF)), 0u);
    EXPECT_EQ(declared("tif", Bytes{'I', 'I', 42, 0, 0xF0, 0xFF, 0xFF, 0x7F}), 0u);
}

TEST(FuzzDeclaredSize, HugePngIsOverTheCap)
{
    Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    for (uint32_t v : {30000u, 20000u}) {
        for (int i = 3; i >= 0; --i) {
            png.push_back(uint8_t(v >> (8 * i)));
        }
    }
    EXPECT_EQ(declared("png", png), 600000000u);
    EXPECT_GT(declared("png", png), fuzz::kMaxFuzzPixels);
}

} // namespace
