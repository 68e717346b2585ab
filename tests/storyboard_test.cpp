// IBM Storyboard PIC: hand-made files of every screen mode, colour tables,
// round trips of our export, the corpus and hostile files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <vector>

#include "pixfilt/codecs.h"
#include "support/support.h"

namespace {

using Bytes = std::vector<uint8_t>;
using common::Status;

struct ModeGeometry {
    uint16_t mode, kind, width, height, a, b;
    unsigned planes; // 0: bytes
};

const ModeGeometry kGeometry[] = {
    {1, 0xC184, 640, 200, 4, 1, 4}, {3, 0xC184, 640, 350, 4, 2, 4},  {7, 0xC184, 640, 480, 4, 2, 4},
    {8, 0xC184, 320, 200, 2, 1, 2}, {10, 0xC185, 320, 200, 2, 1, 0}, {11, 0xC186, 640, 480, 4, 2, 0},
};

const ModeGeometry& geometry(uint16_t mode)
{
    for (const auto& g : kGeometry) {
        if (g.mode == mode) {
            return g;
        }
    }
    return kGeometry[0];
}

void le16(Bytes& v, size_t at, uint16_t x)
{
    v[at] = uint8_t(x);
    v[at + 1] = uint8_t(x >> 8);
}

// A file of the documented layout around `data`; `palette` is 768 bytes of
// 6-bit values for the 256-colour kinds.
Bytes pictureFile(const ModeGeometry& g, const Bytes& data, uint8_t firstPaletteByte = 0,
                  const Bytes& palette = {})
{
    Bytes f(128, 0);
    le16(f, 1, g.kind);
    le16(f, 3, g.mode);
    le16(f, 5, g.width);
    le16(f, 7, g.height);
    le16(f, 9, g.a);
    le16(f, 11, g.b);
    for (int i = 0; i < 16; ++i) {
        f[13 + i] = uint8_t(i);
    }
    f[13] = firstPaletteByte;
    le16(f, 42, 0xFFFF);
    le16(f, 44, 0xFFFF);
    if (g.kind != 0xC184) {
        Bytes p = palette.empty() ? Bytes(768, 0) : palette;
        f.insert(f.end(), p.begin(), p.end());
    }
    f.resize(f.size() + (g.kind == 0xC185 ? 960 : 1920), 0);
    f.insert(f.end(), data.begin(), data.end());
    uint32_t total = uint32_t(f.size());
    for (int i = 0; i < 4; ++i) {
        f[124 + i] = uint8_t(total >> (8 * i));
    }
    return f;
}

// Literal items of at most `max` bytes (what any writer may emit).
Bytes literals(const Bytes& raw, size_t max = 127)
{
    Bytes out;
    for (size_t i = 0; i < raw.size(); i += max) {
        size_t n = std::min(max, raw.size() - i);
        out.push_back(uint8_t(n));
        out.insert(out.end(), raw.begin() + long(i), raw.begin() + long(i + n));
    }
    return out;
}

// The planes of an index image, column by column, as the layout stores them.
Bytes planesOf(const support::Image& image, unsigned planes)
{
    size_t columns = image.width / 8, planeSize = columns * image.height;
    Bytes out(planeSize * planes, 0);
    for (unsigned p = 0; p < planes; ++p) {
        for (uint32_t y = 0; y < image.height; ++y) {
            for (uint32_t x = 0; x < image.width; ++x) {
                if ((image.index[y * image.width + x] >> p) & 1) {
                    out[p * planeSize + (x / 8) * image.height + y] |= uint8_t(0x80 >> (x % 8));
                }
            }
        }
    }
    return out;
}

support::Image indexImage(uint32_t w, uint32_t h, unsigned levels)
{
    support::Image image;
    image.width = w;
    image.height = h;
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            image.index.push_back(uint8_t((x / 3 + y * 7 + (x * y) % 5) % levels));
        }
    }
    return image;
}

uint16_t importBytes(const Bytes& file, support::Image& image, common::BitmapHeader* header = nullptr)
{
    return support::importBytesWith(pixfilt::importStoryboard, file, "in.pic", image, header);
}

TEST(Storyboard, PlanarModesDecodeColumnOrderPlanes)
{
    for (uint16_t mode : {1, 3, 7, 8}) {
        const ModeGeometry& g = geometry(mode);
        support::Image source = indexImage(g.width, g.height, g.planes == 4 ? 16 : 4);
        support::Image image;
        ASSERT_EQ(importBytes(pictureFile(g, literals(planesOf(source, g.planes))), image), 0) << mode;
        EXPECT_EQ(image.width, g.width);
        EXPECT_EQ(image.height, g.height);
        EXPECT_EQ(image.bitsPerPixel, 4u);
        EXPECT_EQ(image.index, source.index) << "mode " << mode;
    }
}

TEST(Storyboard, RunCrossingAPlaneEndContinuesInTheNextPlane)
{
    const ModeGeometry& g = geometry(8);
    size_t planeSize = 40 * 200;
    Bytes raw(planeSize - 2, 0);
    Bytes data = literals(raw);
    data.insert(data.end(), {0x84, 0xFF}); // 2 bytes end plane 0, 2 start plane 1
    support::Image image;
    ASSERT_EQ(importBytes(pictureFile(g, data), image), 0);
    // Column 39 holds plane 0's last bytes (rows 198, 199); plane 1 begins
    // with column 0, rows 0 and 1.
    EXPECT_EQ(image.index[198 * 320 + 312], 1);
    EXPECT_EQ(image.index[199 * 320 + 319], 1);
    EXPECT_EQ(image.index[0], 2);
    EXPECT_EQ(image.index[1 * 320 + 7], 2);
    EXPECT_EQ(image.index[2 * 320], 0);
}

TEST(Storyboard, Mode10ItemsAndPalette)
{
    const ModeGeometry& g = geometry(10);
    Bytes palette(768, 0);
    for (int i = 0; i < 256; ++i) {
        palette[i] = uint8_t(i % 64);
        palette[256 + i] = uint8_t(63 - i % 64);
        palette[512 + i] = 10;
    }
    support::Image source = indexImage(320, 200, 256);
    // Long literals (0x7F and a 16-bit count) for the first half, short
    // literals and a run for the rest.
    size_t half = 320 * 100;
    Bytes data;
    for (size_t i = 0; i < half; i += 1000) {
        size_t n = std::min<size_t>(1000, half - i);
        data.insert(data.end(), {0x7F, uint8_t(n), uint8_t(n >> 8)});
        data.insert(data.end(), source.index.begin() + long(i), source.index.begin() + long(i + n));
    }
    Bytes rest(source.index.begin() + long(half), source.index.end() - 5);
    Bytes tail = literals(rest, 126);
    data.insert(data.end(), tail.begin(), tail.end());
    data.insert(data.end(), {0x85, 0x42});
    std::fill(source.index.end() - 5, source.index.end(), 0x42);
    support::Image image;
    ASSERT_EQ(importBytes(pictureFile(g, data, 0, palette), image), 0);
    EXPECT_EQ(image.bitsPerPixel, 8u);
    EXPECT_EQ(image.index, source.index);
    // Each component v becomes 4v + 3, black included.
    uint8_t v = source.index[0];
    uint32_t r = (v % 64) * 4 + 3, gr = (63 - v % 64) * 4 + 3;
    EXPECT_EQ(support::pixel(image, 0, 0), (r << 16) | (gr << 8) | 43u);
}

TEST(Storyboard, Mode11RowsCopyRunAndStartFromAZeroRow)
{
    const ModeGeometry& g = geometry(11);
    Bytes data;
    data.insert(data.end(), {0xFD, 0x80, 0x02});       // row 0: 640 bytes of the zero row
    data.insert(data.end(), {0xFF, 0x40, 0x01, 0x07}); // row 1: 320 x 7 (16-bit count)
    Bytes lit(320);
    for (int i = 0; i < 320; ++i) {
        lit[i] = uint8_t(i);
    }
    data.insert(data.end(), {0x7F, 0x40, 0x01}); // then 320 literal bytes
    data.insert(data.end(), lit.begin(), lit.end());
    data.insert(data.end(), {0xFE, 0x10, 0x90, 0x09}); // row 2: 16 copied, 16 x 9
    data.insert(data.end(), {0xFD, 0x00, 0x02});       // 512 copied
    data.insert(data.end(), {0x7F, 0x60, 0x00});       // 96 literal bytes
    data.insert(data.end(), lit.begin(), lit.begin() + 96);
    support::Image image;
    ASSERT_EQ(importBytes(pictureFile(g, data), image), 0);
    auto at = [&](uint32_t x, uint32_t y) { return image.index[y * 640 + x]; };
    EXPECT_EQ(at(0, 0), 0);
    EXPECT_EQ(at(639, 0), 0);
    EXPECT_EQ(at(0, 1), 7);
    EXPECT_EQ(at(319, 1), 7);
    EXPECT_EQ(at(320, 1), 0);
    EXPECT_EQ(at(639, 1), 63);
    EXPECT_EQ(at(15, 2), 7);
    EXPECT_EQ(at(16, 2), 9);
    EXPECT_EQ(at(32, 2), 7);
    EXPECT_EQ(at(400, 2), 80);
    EXPECT_EQ(at(544, 2), 0);
    EXPECT_EQ(at(639, 2), 95);
    EXPECT_EQ(at(0, 3), 0); // the data ended: the rest is zero
}

TEST(Storyboard, SixteenColourTablesFollowTheFirstPaletteByte)
{
    struct Case {
        uint16_t mode;
        uint8_t first;
        uint32_t entry1;
    };
    // Entry 1: default dark red; Storyboard colours of mode 1 and of modes
    // 3 and 7; the fixed table of mode 8.
    const Case cases[] = {
        {1, 0, 0x800000},  {1, 63, 0xFFFF00}, {3, 63, 0x7F7F00},
        {7, 63, 0x7F7F00}, {7, 62, 0x800000}, {8, 0, 0x00FFFF},
    };
    for (const Case& c : cases) {
        const ModeGeometry& g = geometry(c.mode);
        support::Image source(indexImage(g.width, g.height, 1));
        source.index[0] = 1;
        support::Image image;
        ASSERT_EQ(importBytes(pictureFile(g, literals(planesOf(source, g.planes)), c.first), image), 0);
        EXPECT_EQ(support::pixel(image, 0, 0), c.entry1) << "mode " << c.mode << " first " << int(c.first);
    }
}

TEST(Storyboard, MalformedFilesGiveTheirStatus)
{
    Bytes good = pictureFile(geometry(1), {0x81, 0x00});
    Bytes mode5 = good;
    mode5[3] = 5;
    Bytes kindMismatch = pictureFile(geometry(1), {0x81, 0});
    kindMismatch[3] = 10; // mode 10 under kind C184
    Bytes wrongSize = good;
    wrongSize[5] = 0x40; // 320 wide in mode 1
    Bytes longTotal = good;
    longTotal[127] = 0x7F;
    Bytes shortTotal = good;
    std::memset(&shortTotal[124], 0, 4);
    shortTotal[124] = 100;
    Bytes shortPalette = pictureFile(geometry(10), {});
    shortPalette.resize(500);
    Bytes row11 = pictureFile(geometry(11), {0xFF, 0x81, 0x02, 0x01});        // 641 bytes
    Bytes over11 = pictureFile(geometry(11), {0xFD, 0x00, 0x02, 0xFE, 0x81}); // 512 + 129
    struct Case {
        const char* name;
        Bytes file;
        Status status;
    };
    std::vector<Case> cases = {
        {"mode 5", mode5, Status::UnsupportedFormat},
        {"mode under another kind", kindMismatch, Status::UnsupportedFormat},
        {"size other than the mode's", wrongSize, Status::UnsupportedFormat},
        {"total length past the file", longTotal, Status::InputReadError},
        {"total length before the data", shortTotal, Status::InputReadError},
        {"palette cut short", shortPalette, Status::InputReadError},
        {"header cut short", Bytes(good.begin(), good.begin() + 60), Status::InputReadError},
        {"mode 11 run past the row", row11, Status::CorruptedDataFile},
        {"mode 11 copy past the row", over11, Status::CorruptedDataFile},
    };
    for (const Case& c : cases) {
        support::Image image;
        EXPECT_EQ(importBytes(c.file, image), common::code(c.status)) << c.name;
    }
}

TEST(Storyboard, ShortOrOverflowingDataIsCutAndZeroFilled)
{
    // Planar data that ends early, and a run past the last plane.
    support::Image a, b;
    ASSERT_EQ(importBytes(pictureFile(geometry(1), {0x82, 0xFF}), a), 0);
    EXPECT_EQ(a.index[0], 1);
    EXPECT_EQ(a.index[640], 1);
    EXPECT_EQ(a.index[2 * 640], 0);
    Bytes all;
    for (int i = 0; i < 80 * 200 * 4 / 127 + 2; ++i) {
        all.insert(all.end(), {0xFF, 0xFF});
    }
    ASSERT_EQ(importBytes(pictureFile(geometry(1), all), b), 0);
    EXPECT_EQ(b.index[640 * 200 - 1], 15);
}

// ---- export -------------------------------------------------------------

struct Exported {
    uint16_t status = 0;
    uint32_t option = 0;
    support::Image image;
    Bytes file;
};

Exported exportAndRead(const support::Image& source, unsigned bits, const Bytes& palette, uint32_t option,
                       bool withOptions = true)
{
    Exported e;
    support::TempDir dir;
    std::string bmp = dir.file("in.bmp"), pic = dir.file("out.pic");
    if (!support::writeInterchange(bmp, source, bits, palette)) {
        e.status = 999;
        return e;
    }
    FilterOptions options{};
    options.formatOption = option;
    e.status =
        common::code(pixfilt::exportStoryboard(bmp.c_str(), pic.c_str(), withOptions ? &options : nullptr));
    e.option = options.formatOption;
    if (e.status == 0 && support::readFileBytes(pic, e.file)) {
        e.status = importBytes(e.file, e.image);
    }
    return e;
}

TEST(Storyboard, ExportChoosesTheModeAndRoundTrips)
{
    struct Case {
        uint32_t width, height;
        unsigned bits;
        uint32_t mode;
    };
    const Case cases[] = {
        {640, 200, 4, 1},  {640, 350, 4, 3},  {640, 480, 4, 7},
        {320, 200, 8, 10}, {640, 480, 8, 11}, {321, 100, 8, 11},
    };
    for (const Case& c : cases) {
        Bytes palette;
        support::Image source = support::patternIndexed(c.width, c.height, c.bits, palette);
        Exported e = exportAndRead(source, c.bits, palette, 0);
        ASSERT_EQ(e.status, 0) << c.width << "x" << c.height;
        EXPECT_EQ(e.option, c.mode);
        ASSERT_GE(e.file.size(), 128u);
        EXPECT_EQ(e.file[3], c.mode);
        uint32_t total = common::loadLE32(&e.file[124]);
        EXPECT_EQ(total, e.file.size());
        if (c.width == e.image.width && c.height == e.image.height) {
            EXPECT_EQ(e.image.index, source.index) << "mode " << c.mode;
        }
        if (c.bits == 8) {
            // 6-bit palette: each entry comes back as 4 * (v >> 2) + 3.
            uint8_t v = source.index[0];
            uint32_t want = 0;
            for (int k = 0; k < 3; ++k) {
                want = (want << 8) | uint32_t((palette[v * 3 + k] >> 2) * 4 + 3);
            }
            EXPECT_EQ(support::pixel(e.image, 0, e.image.height - source.height), want);
        }
    }
}

TEST(Storyboard, ExportFitsTheImageToTheScreen)
{
    Bytes palette;
    support::Image small = support::patternIndexed(100, 50, 4, palette);
    Exported e = exportAndRead(small, 4, palette, 1);
    ASSERT_EQ(e.status, 0);
    ASSERT_EQ(e.image.width, 640u);
    ASSERT_EQ(e.image.height, 200u);
    // Bottom rows kept; the rest filled with 0xFF bytes (index 15).
    EXPECT_EQ(e.image.index[150 * 640 + 0], small.index[0]);
    EXPECT_EQ(e.image.index[199 * 640 + 99], small.index[49 * 100 + 99]);
    EXPECT_EQ(e.image.index[199 * 640 + 100], 15);
    EXPECT_EQ(e.image.index[0], 15);

    support::Image tall = support::patternIndexed(20, 300, 8, palette);
    Exported t = exportAndRead(tall, 8, palette, 10);
    ASSERT_EQ(t.status, 0);
    ASSERT_EQ(t.image.height, 200u);
    EXPECT_EQ(t.image.index[0], tall.index[100 * 20]);
    EXPECT_EQ(t.image.index[199 * 320 + 19], tall.index[299 * 20 + 19]);
    EXPECT_EQ(t.image.index[199 * 320 + 20], 255);

    // A black-and-white image on a 16-colour screen: black 0, white 15.
    support::Image mono = support::patternIndexed(16, 4, 1, palette);
    Exported m = exportAndRead(mono, 1, {255, 255, 255, 0, 0, 0}, 1);
    ASSERT_EQ(m.status, 0);
    EXPECT_EQ(m.image.index[196 * 640], mono.index[0] ? 0 : 15);

    // On a 256-colour screen the fill is white too, whatever the depth of
    // the source; the image keeps its colours.
    Bytes p4;
    support::Image i4 = support::patternIndexed(100, 50, 4, p4);
    struct Case {
        const support::Image* image;
        unsigned bits;
        Bytes palette;
        uint32_t mode;
    };
    for (const Case& c : {Case{&mono, 1, {255, 255, 255, 0, 0, 0}, 10}, Case{&mono, 1, {0, 0, 0, 255, 255, 255}, 11},
                          Case{&i4, 4, p4, 10}, Case{&i4, 4, p4, 11}}) {
        Exported f = exportAndRead(*c.image, c.bits, c.palette, c.mode);
        ASSERT_EQ(f.status, 0) << c.bits << " " << c.mode;
        const uint32_t top = f.image.height - c.image->height;
        EXPECT_EQ(support::pixel(f.image, 0, 0), 0xFFFFFFu) << c.bits << " " << c.mode;
        EXPECT_EQ(support::pixel(f.image, f.image.width - 1, f.image.height - 1), 0xFFFFFFu)
            << c.bits << " " << c.mode;
        for (uint32_t x = 0; x < c.image->width; ++x) {
            uint8_t v = c.image->index[x];
            uint32_t want = 0;
            for (int k = 0; k < 3; ++k) {
                want = (want << 8) | uint32_t((c.palette[v * 3 + k] >> 2) * 4 + 3);
            }
            ASSERT_EQ(support::pixel(f.image, x, top), want) << c.bits << " " << c.mode << " x " << x;
        }
    }
}

TEST(Storyboard, ExportRefusals)
{
    Bytes palette;
    support::Image i4 = support::patternIndexed(8, 8, 4, palette);
    Bytes p8;
    support::Image i8 = support::patternIndexed(8, 8, 8, p8);
    Bytes p1;
    support::Image i1 = support::patternIndexed(8, 8, 1, p1);
    support::Image rgb = support::patternRgb(8, 8);
    EXPECT_EQ(exportAndRead(rgb, 24, {}, 1).status, common::code(Status::Cannot24Bit));
    EXPECT_EQ(exportAndRead(rgb, 24, {}, 0).status, common::code(Status::Cannot24Bit));
    EXPECT_EQ(exportAndRead(i1, 1, p1, 0).status, common::code(Status::UnsupportedFormat));
    EXPECT_EQ(exportAndRead(i8, 8, p8, 1).status, common::code(Status::UnsupportedFormat));
    EXPECT_EQ(exportAndRead(i4, 4, palette, 5).status, common::code(Status::UnsupportedOption));
    EXPECT_EQ(exportAndRead(i4, 4, palette, 8).status, common::code(Status::UnsupportedOption));
    // No option record: the mode is chosen.
    EXPECT_EQ(exportAndRead(i4, 4, palette, 0, false).status, 0);
}

// Files whose name starts with "RA" in a directory.
size_t tempFilesIn(const std::string& dir)
{
    size_t n = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            n += std::string(e->d_name).rfind("RA", 0) == 0;
        }
        closedir(d);
    }
    return n;
}

TEST(Storyboard, ExportRemovesItsTemporaryFileOnEveryPath)
{
    Bytes palette;
    support::Image source = support::patternIndexed(64, 32, 4, palette);
    support::TempDir work, temp;
    std::string bmp = work.file("in.bmp");
    ASSERT_TRUE(support::writeInterchange(bmp, source, 4, palette));
    const char* old = std::getenv("TMPDIR");
    std::string saved = old != nullptr ? old : "";
    setenv("TMPDIR", temp.path().c_str(), 1);
    FilterOptions options{};
    EXPECT_EQ(pixfilt::exportStoryboard(bmp.c_str(), work.file("out.pic").c_str(), &options), Status::Ok);
    EXPECT_EQ(tempFilesIn(temp.path()), 0u);
    std::string nowhere = work.file("missing/out.pic");
    EXPECT_EQ(pixfilt::exportStoryboard(bmp.c_str(), nowhere.c_str(), &options), Status::OutputOpenError);
    EXPECT_EQ(tempFilesIn(temp.path()), 0u);
    if (old != nullptr) {
        setenv("TMPDIR", saved.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
}

TEST(Storyboard, DispatchersRouteByContentAndRow)
{
    Bytes palette;
    support::Image source = support::patternIndexed(640, 200, 4, palette);
    support::TempDir dir;
    std::string bmp = dir.file("in.bmp"), pic = dir.file("out.PIC");
    ASSERT_TRUE(support::writeInterchange(bmp, source, 4, palette));
    EXPECT_EQ(support::exportImage(bmp, pic, -1), common::code(Status::UnsupportedFormat));
    ASSERT_EQ(support::exportImage(bmp, pic, 6), 0);
    support::Image back;
    ASSERT_EQ(support::importToImage(pic, back), 0);
    EXPECT_EQ(back.index, source.index);
}

TEST(Storyboard, CorpusMatchesIndexMapsAndReexports)
{
    if (support::corpusDir().empty()) {
        GTEST_SKIP() << "no corpus";
    }
    auto rows = support::manifestRows("storyboard");
    ASSERT_FALSE(rows.empty());
    for (const auto& row : rows) {
        std::string path = support::corpusDir() + "/" + row.path;
        support::TempDir dir;
        std::string bmp = dir.file("x.bmp"), pic = dir.file("x.pic"), again = dir.file("y.bmp");
        Status s = pixfilt::importStoryboard(path.c_str(), bmp.c_str());
        if (row.kind == "corrupt") {
            // bad_mode5 (mode 5) and bad_short (cut before its total length).
            EXPECT_NE(s, Status::Ok) << row.path;
            continue;
        }
        ASSERT_EQ(s, Status::Ok) << row.path;
        support::Image image, ref;
        ASSERT_EQ(support::decodeInterchange(bmp, image), Status::Ok) << row.path;
        std::string indexPng = support::referenceIndexPng(row);
        ASSERT_FALSE(indexPng.empty()) << row.path;
        ASSERT_TRUE(support::readPng(indexPng, ref)) << indexPng;
        EXPECT_EQ(image.index, ref.index) << row.path;

        // Our export in the same mode (mode 8 is read only) gives the
        // same picture back.
        Bytes file;
        ASSERT_TRUE(support::readFileBytes(path, file));
        if (file[3] == 8) {
            continue;
        }
        FilterOptions options{};
        options.formatOption = file[3];
        ASSERT_EQ(pixfilt::exportStoryboard(bmp.c_str(), pic.c_str(), &options), Status::Ok) << row.path;
        ASSERT_EQ(pixfilt::importStoryboard(pic.c_str(), again.c_str()), Status::Ok) << row.path;
        support::Image back;
        ASSERT_EQ(support::decodeInterchange(again, back), Status::Ok);
        EXPECT_EQ(back.index, image.index) << row.path;
        EXPECT_EQ(support::compareRgb(back, image), "") << row.path;
    }
}

} // namespace
