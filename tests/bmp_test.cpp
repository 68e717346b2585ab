// BMP: Windows 3.0, OS/2 1.x and Windows 2.x bitmaps, checked against the
// peers (ImageMagick, Pillow, netpbm) and the corpus.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/palette.h"
#include "pixfilt/codecs.h"
#include "tests/support/support.h"

using support::Image;
using support::shellQuote;

namespace {

constexpr int16_t kBmpRow = 4;

struct Fixture {
    support::TempDir dir;
    std::string interchange;
    Image image;
    std::vector<uint8_t> palette;

    Fixture(unsigned bits, uint32_t width = 37, uint32_t height = 11)
    {
        interchange = dir.file("source.bmp");
        image = bits == 24 ? support::patternRgb(width, height) : support::patternIndexed(width, height, bits, palette);
        EXPECT_TRUE(support::writeInterchange(interchange, image, bits, palette));
    }
};

// A Windows 2.x bitmap file: 16-byte header, then the data as given.
std::vector<uint8_t> windows2File(uint16_t width, uint16_t height, uint16_t bytesPerRow, uint8_t planes, uint8_t bits,
                                  const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> f(16, 0);
    common::storeLE16(&f[4], width);
    common::storeLE16(&f[6], height);
    common::storeLE16(&f[8], bytesPerRow);
    f[10] = planes;
    f[11] = bits;
    common::storeLE16(&f[12], 640);
    common::storeLE16(&f[14], 480);
    f.resize(16 + data.size());
    std::copy(data.begin(), data.end(), f.begin() + 16);
    return f;
}

} // namespace

TEST(BmpPeers, PeerFilesImportToThePeersPixels)
{
    if (!support::haveTool("convert")) {
        GTEST_SKIP() << "ImageMagick is not installed";
    }
    support::TempDir dir;
    std::string source = dir.file("source.png");
    ASSERT_TRUE(support::writePng(source, support::patternRgb(45, 17)));
    struct Case {
        const char* name;
        std::string command;  // writes $OUT from $SRC
    } cases[] = {
        {"im-win3-24", "convert $SRC BMP3:$OUT"},
        {"im-win3-8", "convert $SRC -colors 200 -type Palette -compress none BMP3:$OUT"},
        {"im-win3-4", "convert $SRC -colors 16 -type Palette -depth 4 -compress none BMP3:$OUT"},
        {"im-win3-1", "convert $SRC -monochrome BMP3:$OUT"},
        {"im-os2-24", "convert $SRC BMP2:$OUT"},
        {"im-os2-8", "convert $SRC -colors 100 -type Palette BMP2:$OUT"},
        {"im-os2-1", "convert $SRC -monochrome BMP2:$OUT"},
        {"pil-24", "PIL RGB"},
        {"pil-8", "PIL P"},
        {"pil-gray", "PIL L"},
        {"pil-1", "PIL 1"},
        {"netpbm-os2", "pngtopnm $SRC | ppmquant 16 2>/dev/null | ppmtobmp -os2 2>/dev/null > $OUT"},
        {"netpbm-win-4", "pngtopnm $SRC | ppmquant 16 2>/dev/null | ppmtobmp -windows -bpp 4 2>/dev/null > $OUT"},
    };
    int checked = 0;
    for (const Case& c : cases) {
        std::string out = dir.file(std::string(c.name) + ".bmp");
        std::string command = c.command;
        if (command.rfind("PIL ", 0) == 0) {
            if (support::pillowPython().empty()) {
                continue;
            }
            command = support::pillowPython() + " -c 'import sys; from PIL import Image; Image.open(sys.argv[1])"
                                                ".convert(sys.argv[3]).save(sys.argv[2])' $SRC $OUT " +
                      command.substr(4);
        } else if (command.rfind("pngtopnm", 0) == 0 && !support::haveTool("ppmtobmp")) {
            continue;
        }
        for (auto [key, value] : {std::pair{"$SRC", source}, std::pair{"$OUT", out}}) {
            for (size_t at; (at = command.find(key)) != std::string::npos;) {
                command.replace(at, 4, shellQuote(value));
            }
        }
        ASSERT_EQ(support::run(command), 0) << command;
        Image theirs, ours;
        ASSERT_TRUE(support::decodeWithImageMagick(out, theirs)) << c.name;
        ASSERT_EQ(support::importToImage(out, ours), 0) << c.name;
        EXPECT_EQ(support::compareRgb(ours, theirs), "") << c.name;
        ++checked;
    }
    EXPECT_GE(checked, 7);
}

TEST(BmpPeers, OurFilesDecodeInThePeers)
{
    struct Case {
        unsigned bits;
        uint32_t option;  // 0 Windows 3.0, 12 OS/2
    } cases[] = {{1, 0}, {4, 0}, {8, 0}, {24, 0}, {1, 12}, {4, 12}, {8, 12}, {24, 12}};
    for (const Case& c : cases) {
        Fixture f(c.bits);
        std::string out = f.dir.file("out.bmp");
        ASSERT_EQ(support::exportImage(f.interchange, out, kBmpRow, c.option), 0);
        // Every peer reads every kind we write: a refusal fails the case.
        Image peer;
        ASSERT_TRUE(support::decodeWithImageMagick(out, peer)) << "ImageMagick " << c.bits << " " << c.option;
        EXPECT_EQ(support::compareRgb(peer, f.image), "") << "ImageMagick " << c.bits << " " << c.option;
        ASSERT_TRUE(support::decodeWithPillow(out, peer)) << "Pillow " << c.bits << " " << c.option;
        EXPECT_EQ(support::compareRgb(peer, f.image), "") << "Pillow " << c.bits << " " << c.option;
        ASSERT_TRUE(support::decodeWithCommand("bmptopnm " + shellQuote(out), peer))
            << "netpbm " << c.bits << " " << c.option;
        EXPECT_EQ(support::compareRgb(peer, f.image), "") << "netpbm " << c.bits << " " << c.option;
        Image back;
        ASSERT_EQ(support::importToImage(out, back), 0);
        EXPECT_EQ(support::compareRgb(back, f.image), "") << c.bits << " " << c.option;
    }
}

TEST(BmpOs2, LayoutOfExport)
{
    Fixture f(24, 5, 3);
    std::string out = f.dir.file("out.bmp");
    ASSERT_EQ(support::exportImage(f.interchange, out, kBmpRow, 12), 0);
    std::vector<uint8_t> b;
    ASSERT_TRUE(support::readFileBytes(out, b));
    ASSERT_GE(b.size(), 26u);
    EXPECT_EQ(common::loadLE32(&b[10]), 26u);  // no colour entries
    EXPECT_EQ(common::loadLE32(&b[14]), 12u);
    EXPECT_EQ(common::loadLE32(&b[2]), b.size());
    EXPECT_EQ(b.size(), 26u + 3 * 16);
    Fixture g(4, 5, 3);
    ASSERT_EQ(support::exportImage(g.interchange, out, kBmpRow, 12), 0);
    ASSERT_TRUE(support::readFileBytes(out, b));
    EXPECT_EQ(common::loadLE32(&b[10]), 26u + 3 * 16);
    EXPECT_EQ(b[26 + 3 * 5 + 2], g.palette[5 * 3]);  // entry 5 red, stored blue, green, red
}

TEST(BmpOs2, ShortPaletteAndPixelGap)
{
    // 2 x 2, 8 bits, a table of 2 entries (pixels right after it), then the
    // same rows behind a gap of 5 bytes.
    auto os2 = [](uint32_t entries, uint32_t gap) {
        uint32_t offset = 26 + 3 * entries + gap;
        std::vector<uint8_t> f(offset, 0);
        f[0] = 'B';
        f[1] = 'M';
        common::storeLE32(&f[10], offset);
        common::storeLE32(&f[14], 12);
        common::storeLE16(&f[18], 2);
        common::storeLE16(&f[20], 2);
        common::storeLE16(&f[22], 1);
        common::storeLE16(&f[24], 8);
        f[26 + 0] = 255;  // entry 0 blue
        f[26 + 5] = 255;  // entry 1 red
        std::vector<uint8_t> rows = {1, 0, 0, 0, 0, 1, 0, 0};  // bottom row first
        f.insert(f.end(), rows.begin(), rows.end());
        common::storeLE32(&f[2], uint32_t(f.size()));
        return f;
    };
    for (auto [entries, gap] : {std::pair{2u, 0u}, std::pair{256u, 5u}}) {
        support::TempDir dir;
        std::string path = dir.file("p.bmp");
        ASSERT_TRUE(support::writeFileBytes(path, os2(entries, gap)));
        Image image;
        ASSERT_EQ(support::importToImage(path, image), 0) << entries;
        EXPECT_EQ(support::pixel(image, 0, 0), 0x0000FFu);
        EXPECT_EQ(support::pixel(image, 1, 0), 0xFF0000u);
        EXPECT_EQ(support::pixel(image, 0, 1), 0xFF0000u);
    }
}

TEST(BmpWindows2, RoundTripUsesDefaultTables)
{
    for (unsigned bits : {1u, 4u, 8u}) {
        Fixture f(bits);
        std::string out = f.dir.file("w2.bmp");
        ASSERT_EQ(support::exportImage(f.interchange, out, kBmpRow, 10), 0);
        std::vector<uint8_t> b;
        ASSERT_TRUE(support::readFileBytes(out, b));
        EXPECT_EQ(b.size(), 16 + 11 * size_t(common::rowStrideOf(37, bits)));
        Image back;
        common::BitmapHeader h;
        ASSERT_EQ(support::importToImage(out, back, &h), 0);
        EXPECT_EQ(back.index, f.image.index) << bits;
        for (unsigned i = 0; i < (1u << bits); ++i) {
            const uint8_t* e = h.colourTable + i * 4;
            EXPECT_EQ(uint32_t(e[2]) << 16 | uint32_t(e[1]) << 8 | e[0], support::documentedDefaultColour(1u << bits, i))
                << bits << " entry " << i;
        }
    }
    Fixture rgb(24);
    EXPECT_EQ(support::exportImage(rgb.interchange, rgb.dir.file("w2.bmp"), kBmpRow, 10), 308);
}

TEST(BmpWindows2, PlanesShortFilesAndBadHeaders)
{
    support::TempDir dir;
    // 8 x 2, two planes, 2 bytes per stored row (the second byte ignored).
    std::vector<uint8_t> planes = {0xF0, 0xEE, 0x0F, 0xEE, 0xCC, 0xEE, 0x33, 0xEE};
    std::string path = dir.file("planes.bmp");
    ASSERT_TRUE(support::writeFileBytes(path, windows2File(8, 2, 2, 2, 1, planes)));
    Image image;
    ASSERT_EQ(support::importToImage(path, image), 0);
    // Pixel value bit k comes from plane k.
    const uint8_t expected[16] = {3, 3, 1, 1, 2, 2, 0, 0, 0, 0, 2, 2, 1, 1, 3, 3};
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(image.index[i], expected[i]) << i;
    }
    // A file with fewer rows than its height: the rows it lacks are zero.
    path = dir.file("short.bmp");
    ASSERT_TRUE(support::writeFileBytes(path, windows2File(8, 4, 1, 1, 1, {0xFF, 0x0F})));
    ASSERT_EQ(support::importToImage(path, image), 0);
    EXPECT_EQ(image.index[0], 1);
    EXPECT_EQ(image.index[8 + 4], 1);
    EXPECT_EQ(image.index[16 + 7], 0);
    EXPECT_EQ(image.index[31], 0);
    struct Bad {
        uint8_t planes, bits;
        uint16_t status;
    } bad[] = {{0, 1, 350}, {5, 1, 350}, {2, 4, 350}, {1, 8, 0}};
    for (const Bad& c : bad) {
        path = dir.file("bad.bmp");
        ASSERT_TRUE(support::writeFileBytes(path, windows2File(8, 1, 8, c.planes, c.bits, std::vector<uint8_t>(40))));
        EXPECT_EQ(support::importToImage(path, image), c.status) << int(c.planes) << " " << int(c.bits);
    }
    // Bits 2 at offset 11 is not a bitmap the detection knows.
    ASSERT_TRUE(support::writeFileBytes(path, windows2File(8, 1, 8, 1, 2, std::vector<uint8_t>(8))));
    EXPECT_EQ(support::importToImage(path, image), 36);
}

TEST(BmpDetection, ByHeaderSizeAndExtension)
{
    Fixture f(8);
    std::vector<uint8_t> b;
    ASSERT_TRUE(support::readFileBytes(f.interchange, b));
    // A 64-byte (OS/2 2.x) header is none of the known kinds.
    std::vector<uint8_t> os2v2 = b;
    common::storeLE32(&os2v2[14], 64);
    std::string path = f.dir.file("os2v2.bmp");
    ASSERT_TRUE(support::writeFileBytes(path, os2v2));
    Image image;
    EXPECT_EQ(support::importToImage(path, image), 36);
    // An OS/2 file named .dib is copied unchanged (and then refused by the
    // interchange reader), while .bmp converts it.
    std::string os2 = f.dir.file("os2.bmp");
    ASSERT_EQ(support::exportImage(f.interchange, os2, kBmpRow, 12), 0);
    std::string dib = f.dir.file("os2.dib");
    ASSERT_EQ(support::run("cp " + shellQuote(os2) + " " + shellQuote(dib)), 0);
    EXPECT_EQ(support::importToImage(os2, image), 0);
    EXPECT_EQ(support::importToImage(dib, image), 300);
    // A short file gives 36.
    path = f.dir.file("short.bmp");
    ASSERT_TRUE(support::writeFileBytes(path, {'B', 'M', 0}));
    EXPECT_EQ(support::importToImage(path, image), 36);
}

// ---- copying large bodies ---------------------------------------------------

namespace {

// Read calls this process has made so far (a kernel copy counts once).
uint64_t readCalls()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value) {
        if (key == "syscr:") {
            return value;
        }
    }
    return 0;
}

// Whether the kernel copies from a file in `from` to one in `to` (not
// between file systems of different kinds).
bool kernelCopies(const std::string& from, const std::string& to)
{
    std::string a = from + "/probe-in", b = to + "/probe-out";
    bool made = support::writeFileBytes(a, {1}) && support::writeFileBytes(b, {});
    common::File in, out;
    bool copied = made && in.openRead(a.c_str()) && out.openUpdate(b.c_str()) &&
                  ::copy_file_range(in.fd(), nullptr, out.fd(), nullptr, 1, 0) == 1;
    ::unlink(a.c_str());
    ::unlink(b.c_str());
    return copied;
}

} // namespace

// Rows of more than one piece of the kernel copy (8 MiB): the Windows 3.0
// export is the interchange file byte for byte, the OS/2 export its own
// header and table and then the same rows, in the kernel and, from a file
// system the kernel will not copy from (/dev/shm), through a buffer; an
// OS/2 file that ends inside its rows imports with 8 either way.
TEST(BmpCopy, LargeBodiesInTheKernelAndThroughTheBuffer)
{
    support::TempDir dir;
    struct ShmDir {
        std::string path;
        ~ShmDir() { std::filesystem::remove_all(path); }
    } shmDir;
    if (char name[] = "/dev/shm/rastotest-XXXXXX"; ::access("/dev/shm", W_OK) == 0 && ::mkdtemp(name) != nullptr) {
        shmDir.path = name;
    }
    const std::string& shm = shmDir.path;
    const bool kernel = kernelCopies(dir.path(), dir.path());
    const bool refused = !shm.empty() && !kernelCopies(shm, dir.path());
    struct Case {
        unsigned bits;
        uint32_t side;
    } const cases[] = {{8, 3000}, {24, 1800}};
    for (const Case& c : cases) {
        std::vector<uint8_t> palette;
        Image image = c.bits == 24 ? support::patternRgb(c.side, c.side)
                                   : support::patternIndexed(c.side, c.side, c.bits, palette);
        for (bool buffered : {false, true}) {
            if (buffered && !refused) {
                std::printf("no file system here that the kernel will not copy from: no buffered case\n");
                continue;
            }
            std::string what = std::to_string(c.bits) + (buffered ? " bits, buffered" : " bits, kernel");
            const std::string home = buffered ? shm : dir.path();
            std::string interchange = home + "/large.bmp", shortFile = home + "/short.bmp";
            ASSERT_TRUE(support::writeInterchange(interchange, image, c.bits, palette));
            std::vector<uint8_t> source;
            ASSERT_TRUE(support::readFileBytes(interchange, source));
            const uint32_t pixels = common::loadLE32(&source[10]);
            ASSERT_GT(source.size() - pixels, size_t(8u << 20));
            std::string win3 = dir.file("win3.bmp"), os2 = dir.file("os2.bmp");
            uint64_t calls = readCalls();
            ASSERT_EQ(support::exportImage(interchange, win3, kBmpRow, 0), 0) << what;
            calls = readCalls() - calls;
            ASSERT_EQ(support::exportImage(interchange, os2, kBmpRow, 12), 0) << what;
            std::vector<uint8_t> b;
            ASSERT_TRUE(support::readFileBytes(win3, b));
            EXPECT_TRUE(b == source) << what;
            if (kernel && !buffered) {
                EXPECT_LT(calls, 8u) << what << ": the rows went through a buffer";
            }
            ASSERT_TRUE(support::readFileBytes(os2, b));
            const uint32_t at = common::loadLE32(&b[10]);
            ASSERT_EQ(b.size(), size_t(at) + source.size() - pixels) << what;
            EXPECT_TRUE(std::equal(b.begin() + at, b.end(), source.begin() + pixels)) << what;
            Image back;
            ASSERT_EQ(support::importToImage(os2, back), 0) << what;
            EXPECT_EQ(support::compareRgb(back, image), "") << what;
            b.resize(b.size() - 1000);
            ASSERT_TRUE(support::writeFileBytes(shortFile, b));
            EXPECT_EQ(support::importToImage(shortFile, back), 8) << what;
            ::unlink(interchange.c_str());
            ::unlink(shortFile.c_str());
        }
    }
}

TEST(BmpCorpus, SamplesMatchTheirReferences)
{
    std::vector<support::ManifestRow> rows = support::manifestRows("bmp");
    if (rows.empty()) {
        GTEST_SKIP() << "corpus not present";
    }
    // Files these readers refuse, with the status they give (import status,
    // or the interchange reader's for files copied unchanged). The two OS/2
    // 2.x files and bs_badheadersize are decoded by one of Pillow,
    // ImageMagick and netpbm at most; bs_badrle codes runs past its rows.
    const std::map<std::string, uint16_t> refused = {
        {"bs_ba-bm.bmp", 36},          {"bs_badbitcount.bmp", 300}, {"bs_badfilesize.bmp", 300},
        {"bs_badheadersize.bmp", 36},  {"bs_badplanes.bmp", 300},   {"bs_badrle.bmp", 300},
        {"bs_badwidth.bmp", 300},      {"bs_pal8os2v2-16.bmp", 36}, {"bs_pal8os2v2.bmp", 36},
        {"bs_pal8oversizepal.bmp", 300}, {"bs_reallybig.bmp", 353}, {"bs_shortfile.bmp", 300},
        {"os2_bpp2.bmp", 36},          {"os2_trunc.bmp", 8},        {"w2_planes0.bmp", 350},
        {"w2_planes5.bmp", 350},
    };
    // Interleaved plane rows: this reader follows the whole-plane layout of
    // Windows 2.x files, so the file imports but its pixels differ.
    const std::map<std::string, const char*> otherLayout = {{"w2_4pi_64x48.bmp", "interleaved planes"}};
    int compared = 0;
    for (const support::ManifestRow& row : rows) {
        std::string name = row.path.substr(row.path.find('/') + 1);
        Image image;
        uint16_t status = support::importToImage(support::corpusDir() + "/" + row.path, image);
        auto it = refused.find(name);
        if (it != refused.end()) {
            EXPECT_EQ(status, it->second) << name;
            continue;
        }
        ASSERT_EQ(status, 0) << name;
        if (otherLayout.count(name) != 0) {
            continue;
        }
        std::string indexRef = support::referenceIndexPng(row);
        std::string rgbRef = support::referencePng(row);
        Image ref;
        if (!indexRef.empty()) {
            ASSERT_TRUE(support::readPng(indexRef, ref)) << indexRef;
            EXPECT_EQ(image.index, ref.index) << name;
        } else if (!rgbRef.empty()) {
            ASSERT_TRUE(support::readPng(rgbRef, ref)) << rgbRef;
            EXPECT_EQ(support::compareRgb(image, ref), "") << name;
        } else {
            continue;  // no reference: decoding without harm is all we ask
        }
        ++compared;
    }
    EXPECT_GE(compared, 20);
}

// ---- Windows bitmaps beyond the interchange layout -------------------------------

namespace {

// A Windows bitmap file: file header, an information header of
// `headerSize` bytes (masks inside it from 52 bytes on, else after it for
// bit fields), colour entries, an optional gap, then the stored pixels.
struct Dib {
    uint32_t headerSize = 40;
    int32_t width = 0;
    int32_t height = 0;
    uint16_t bits = 8;
    uint32_t compression = 0;
    std::vector<uint32_t> masks;       // red, green, blue (and alpha)
    std::vector<uint8_t> paletteRgb;   // entries as RGB triples
    uint32_t gap = 0;                  // bytes between the table and the pixels
    std::vector<uint8_t> pixels;       // as stored
};

std::vector<uint8_t> dibFile(const Dib& d)
{
    std::vector<uint8_t> f(14 + d.headerSize, 0);
    f[0] = 'B';
    f[1] = 'M';
    common::storeLE32(&f[14], d.headerSize);
    common::storeLE32(&f[18], uint32_t(d.width));
    common::storeLE32(&f[22], uint32_t(d.height));
    common::storeLE16(&f[26], 1);
    common::storeLE16(&f[28], d.bits);
    common::storeLE32(&f[30], d.compression);
    common::storeLE32(&f[34], uint32_t(d.pixels.size()));
    common::storeLE32(&f[46], uint32_t(d.paletteRgb.size() / 3));
    bool after = d.headerSize == 40 && !d.masks.empty();
    if (after) {
        f.resize(f.size() + 12);
    }
    for (size_t i = 0; i < d.masks.size() && (after ? i < 3 : 14 + 40 + 4 * i + 4 <= f.size()); ++i) {
        common::storeLE32(&f[54 + 4 * i], d.masks[i]);
    }
    for (size_t i = 0; i + 2 < d.paletteRgb.size(); i += 3) {
        f.insert(f.end(), {d.paletteRgb[i + 2], d.paletteRgb[i + 1], d.paletteRgb[i], 0});
    }
    f.resize(f.size() + d.gap, 0xEE);
    common::storeLE32(&f[10], uint32_t(f.size()));
    f.insert(f.end(), d.pixels.begin(), d.pixels.end());
    common::storeLE32(&f[2], uint32_t(f.size()));
    return f;
}

// Stored rows of `bits`-bit pixels (padded to 4 bytes) from a value per
// pixel; rows in the file's order.
std::vector<uint8_t> storedRows(uint32_t width, uint32_t height, unsigned bits,
                                uint32_t (*value)(uint32_t x, uint32_t y))
{
    size_t stride = size_t(common::rowStrideOf(width, bits));
    std::vector<uint8_t> rows(stride * height, 0);
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* row = &rows[y * stride];
        for (uint32_t x = 0; x < width; ++x) {
            uint32_t v = value(x, y);
            if (bits < 8) {
                unsigned shift = 8 - bits * (x % (8 / bits) + 1);
                row[x * bits / 8] |= uint8_t((v & ((1u << bits) - 1)) << shift);
            } else {
                for (unsigned b = 0; b < bits / 8; ++b) {
                    row[x * bits / 8 + b] = uint8_t(v >> (8 * b));
                }
            }
        }
    }
    return rows;
}

uint32_t mixedBits(uint32_t x, uint32_t y)
{
    uint32_t v = (x * 7919u + y * 104729u + 17u) * 2654435761u;
    return v ^ (v >> 15);
}
uint32_t indexPattern(uint32_t x, uint32_t y) { return (x + 3 * y) % 256; }

std::vector<uint8_t> paletteOf(unsigned count)
{
    std::vector<uint8_t> p;
    for (unsigned i = 0; i < count; ++i) {
        p.insert(p.end(), {uint8_t(i * 37), uint8_t(255 - i * 11), uint8_t(i * 5 + 9)});
    }
    return p;
}

// What the peers (Pillow, ImageMagick, netpbm) make of a file.
struct PeerView {
    std::vector<std::pair<std::string, Image>> decoded;
    bool majority = false;  // two of them agree; decoded[0] is that image
};

PeerView peerView(const std::string& path)
{
    PeerView view;
    Image image;
    if (support::decodeWithImageMagick(path, image)) {
        view.decoded.emplace_back("ImageMagick", image);
    }
    if (support::decodeWithPillow(path, image)) {
        view.decoded.emplace_back("Pillow", image);
    }
    if (support::haveTool("bmptopnm") &&
        support::decodeWithCommand("bmptopnm " + shellQuote(path) + " 2>/dev/null", image)) {
        view.decoded.emplace_back("netpbm", image);
    }
    for (size_t i = 0; i < view.decoded.size(); ++i) {
        for (size_t j = i + 1; j < view.decoded.size(); ++j) {
            if (support::compareRgb(view.decoded[i].second, view.decoded[j].second).empty()) {
                std::swap(view.decoded[0], view.decoded[i]);
                view.majority = true;
                return view;
            }
        }
    }
    return view;
}

bool withinOne(const Image& a, const Image& b)
{
    if (a.width != b.width || a.height != b.height || a.rgb.size() != b.rgb.size()) {
        return false;
    }
    for (size_t i = 0; i < a.rgb.size(); ++i) {
        if (std::abs(int(a.rgb[i]) - int(b.rgb[i])) > 1) {
            return false;
        }
    }
    return true;
}

// Empty when `ours` is the majority's image; without a majority, when it is
// one peer's image within 1 per channel (ImageMagick rounds mask scaling
// where Pillow and netpbm round down, and the peers misread some files:
// ImageMagick its own one-pixel-wide RLE8 files, netpbm masks it does not
// expect, Pillow reads only the common mask layouts).
std::string compareWithPeers(const Image& ours, const PeerView& view)
{
    if (view.decoded.empty()) {
        return "no peer decodes the file";
    }
    if (view.majority) {
        return support::compareRgb(ours, view.decoded[0].second);
    }
    std::string differences;
    for (const auto& [who, image] : view.decoded) {
        if (withinOne(ours, image)) {
            return "";
        }
        differences += who + ": " + support::compareRgb(ours, image) + "; ";
    }
    return differences;
}

} // namespace

// Files that ImageMagick and Pillow write by default today: V5 headers, RLE8
// palettes (with runs through the row padding), 32-bit pixels with masks.
TEST(BmpModern, TodaysWritersImportToThePeersPixels)
{
    if (!support::haveTool("convert")) {
        GTEST_SKIP() << "ImageMagick is not installed";
    }
    std::string pil = support::pillowPython();
    struct Case {
        const char* name;
        std::string command;  // $SRC png, $OUT bmp
        uint16_t bits;        // of the written file (offset 28)
        uint32_t compression;
    } cases[] = {
        {"im-v5-24", "convert $SRC $OUT", 24, 0},
        {"im-v5-rle8", "convert $SRC -colors 200 -type Palette $OUT", 8, 1},
        {"im-v5-rle8-16", "convert $SRC -colors 16 -type Palette -compress RLE $OUT", 8, 1},
        {"im-v5-rgba32", "convert $SRC -alpha set -channel A -evaluate set 60% +channel $OUT", 32, 3},
        {"im-v5-rgb565", "convert $SRC -define bmp:subtype=RGB565 $OUT", 16, 3},
        {"im-v5-1", "convert $SRC -monochrome -type Palette $OUT", 1, 0},
        {"pil-rgba32", pil + " -c 'import sys; from PIL import Image; Image.open(sys.argv[1]).convert(\"RGBA\")"
                             ".save(sys.argv[2])' $SRC $OUT", 32, 0},
    };
    int compared = 0;
    for (uint32_t width : {45u, 70u, 1u}) {
        support::TempDir dir;
        std::string source = dir.file("source.png");
        ASSERT_TRUE(support::writePng(source, support::patternRgb(width, 17)));
        for (const Case& c : cases) {
            if (c.command.rfind(" -c", 0) == 0) {
                continue;  // no Pillow
            }
            std::string out = dir.file(std::string(c.name) + ".bmp");
            std::string command = c.command;
            for (auto [key, value] : {std::pair{"$SRC", source}, std::pair{"$OUT", out}}) {
                for (size_t at; (at = command.find(key)) != std::string::npos;) {
                    command.replace(at, 4, shellQuote(value));
                }
            }
            ASSERT_EQ(support::run(command), 0) << command;
            std::vector<uint8_t> b;
            ASSERT_TRUE(support::readFileBytes(out, b));
            ASSERT_GE(b.size(), 34u);
            if (width > 1) {
                EXPECT_EQ(common::loadLE16(&b[28]), c.bits) << c.name;
                EXPECT_EQ(common::loadLE32(&b[30]), c.compression) << c.name;
            }
            Image ours;
            ASSERT_EQ(support::importToImage(out, ours), 0) << c.name << " width " << width;
            PeerView theirs = peerView(out);
            EXPECT_EQ(compareWithPeers(ours, theirs), "") << c.name << " width " << width;
            compared += theirs.majority;
        }
    }
    EXPECT_GE(compared, 18);
}

// bmpsuite's good and questionable kinds, made here, checked against the
// majority of Pillow, ImageMagick and netpbm.
TEST(BmpModern, HeaderMaskAndRowVariantsMatchThePeersMajority)
{
    const int32_t w = 37, h = 11;
    auto rows = [&](unsigned bits, uint32_t (*value)(uint32_t, uint32_t)) {
        return storedRows(uint32_t(w), uint32_t(h), bits, value);
    };
    struct Case {
        const char* name;
        Dib dib;
    } cases[] = {
        {"rgb16-565", {40, w, h, 16, 3, {0xF800, 0x07E0, 0x001F}, {}, 0, rows(16, mixedBits)}},
        {"rgb16-555-topdown", {40, w, -h, 16, 0, {}, {}, 0, rows(16, mixedBits)}},
        {"rgba16-4444-v5", {124, w, h, 16, 3, {0x0F00, 0x00F0, 0x000F, 0xF000}, {}, 0, rows(16, mixedBits)}},
        {"rgb32-default", {40, w, h, 32, 0, {}, {}, 0, rows(32, mixedBits)}},
        {"rgb32-111110", {40, w, h, 32, 3, {0xFFE00000, 0x001FFC00, 0x000003FF}, {}, 0, rows(32, mixedBits)}},
        {"rgba32-1010102-v5",
         {124, w, h, 32, 3, {0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000}, {}, 0, rows(32, mixedBits)}},
        {"rgb32h52", {52, w, h, 32, 3, {0x00FF0000, 0x0000FF00, 0x000000FF}, {}, 0, rows(32, mixedBits)}},
        {"rgba32h56", {56, w, h, 32, 3, {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}, {}, 0, rows(32, mixedBits)}},
        {"rgb24-v5-topdown", {124, w, -h, 24, 0, {}, {}, 0, rows(24, mixedBits)}},
        {"rgb24-largepal", {40, w, h, 24, 0, {}, paletteOf(300), 0, rows(24, mixedBits)}},
        {"pal8-v4", {108, w, h, 8, 0, {}, paletteOf(256), 0, rows(8, indexPattern)}},
        {"pal8-v5-topdown", {124, w, -h, 8, 0, {}, paletteOf(256), 0, rows(8, indexPattern)}},
        {"pal8-offs-v5", {124, w, h, 8, 0, {}, paletteOf(256), 20, rows(8, indexPattern)}},
        {"pal8-offs", {40, w, h, 8, 0, {}, paletteOf(256), 100, rows(8, indexPattern)}},
        {"pal4-v4", {108, w, h, 4, 0, {}, paletteOf(16), 0, rows(4, indexPattern)}},
        {"pal1-v5", {124, w, h, 1, 0, {}, paletteOf(2), 0, rows(1, indexPattern)}},
        {"pal8-topdown-short-table", {40, w, -h, 8, 0, {}, paletteOf(100), 0, rows(8, [](uint32_t x, uint32_t y) {
                                           return (x + y) % 100;
                                       })}},
        {"pal2", {40, w, h, 2, 0, {}, paletteOf(4), 0, rows(2, indexPattern)}},
    };
    int majority = 0;
    for (const Case& c : cases) {
        support::TempDir dir;
        std::string path = dir.file(std::string(c.name) + ".bmp");
        ASSERT_TRUE(support::writeFileBytes(path, dibFile(c.dib)));
        Image ours;
        common::BitmapHeader header;
        ASSERT_EQ(support::importToImage(path, ours, &header), 0) << c.name;
        EXPECT_EQ(header.bitsPerPixel, c.dib.bits > 8 ? 24 : (c.dib.bits == 2 ? 4 : c.dib.bits)) << c.name;
        PeerView theirs = peerView(path);
        EXPECT_EQ(compareWithPeers(ours, theirs), "") << c.name;
        majority += theirs.majority;
    }
    // The peers part on masks of other than 8 bits a channel; netpbm alone
    // reads 2-bit files.
    EXPECT_GE(majority, 11);
}

namespace {

// An 8 x 3 RLE file (bottom row first in the file) of the given code bytes.
Dib rleDib(unsigned bits, int32_t height, std::vector<uint8_t> codes, int32_t width = 8)
{
    return {40, width, height, uint16_t(bits), bits == 8 ? 1u : 2u, {}, paletteOf(bits == 8 ? 256 : 16), 0,
            std::move(codes)};
}

} // namespace

// Channels of a few bits span 0 to 255 (ImageMagick shifts them instead,
// so 2-bit red 3 shows as 192 there; no peer reads this layout right).
TEST(BmpModern, NarrowChannelsSpanTheFullRange)
{
    // 3 x 1, 16 bits: red 0x0030 (2 bits), green 0x000E (3 bits), blue 0x0001.
    Dib d = {40, 3, 1, 16, 3, {0x0030, 0x000E, 0x0001}, {}, 0, {0x3F, 0, 0x2A, 0, 0x10, 0x00, 0, 0}};
    Image image;
    ASSERT_EQ(support::importBytesWith(pixfilt::importBmp, dibFile(d), "n.bmp", image), 0);
    EXPECT_EQ(support::pixel(image, 0, 0), 0xFFFFFFu);
    EXPECT_EQ(support::pixel(image, 1, 0), 0xAAB600u);  // red 2 of 3, green 5 of 7, blue 0
    EXPECT_EQ(support::pixel(image, 2, 0), 0x550000u);
    // 32 bits, red 7 bits, green 18 bits (scaled without a table), blue 7 bits.
    Dib wide = {40, 2, 1, 32, 3, {0xFE000000, 0x01FFFF80, 0x0000007F}, {}, 0, {}};
    for (uint32_t p : {0xFFFFFFFFu, 0x02000040u}) {  // all ones; red 1, green 0, blue 64
        wide.pixels.insert(wide.pixels.end(), {uint8_t(p), uint8_t(p >> 8), uint8_t(p >> 16), uint8_t(p >> 24)});
    }
    wide.pixels.push_back(0);  // one byte past the rows is ignored
    ASSERT_EQ(support::importBytesWith(pixfilt::importBmp, dibFile(wide), "w.bmp", image), 0);
    EXPECT_EQ(support::pixel(image, 0, 0), 0xFFFFFFu);
    EXPECT_EQ(support::pixel(image, 1, 0), 0x020080u);  // 255/127 = 2; 64 * 255 / 127 = 128
}

TEST(BmpRle, CodesPlacePixelsAndSkippedPixelsAreIndexZero)
{
    struct Case {
        const char* name;
        Dib dib;
        std::vector<uint8_t> indices;  // 8 x 3, top row first
    } cases[] = {
        // bottom row: run of 3 x 5, literal 1 2 3, end of row; middle row: a
        // delta of 2 right and 1 up skips it and lands on the top row at x 2.
        {"rle8 run, literal, delta",
         rleDib(8, 3, {3, 5, 0, 3, 1, 2, 3, 0, 0, 0, 0, 2, 2, 1, 2, 9, 0, 1}),
         {0, 0, 9, 9, 0, 0, 0, 0, /**/ 0, 0, 0, 0, 0, 0, 0, 0, /**/ 5, 5, 5, 1, 2, 3, 0, 0}},
        // The same codes with the rows stored top first.
        {"rle8 top-down",
         rleDib(8, -3, {3, 5, 0, 3, 1, 2, 3, 0, 0, 0, 0, 2, 2, 1, 2, 9, 0, 1}),
         {5, 5, 5, 1, 2, 3, 0, 0, /**/ 0, 0, 0, 0, 0, 0, 0, 0, /**/ 0, 0, 9, 9, 0, 0, 0, 0}},
        // Runs alternate the two nibbles; a literal of 5 takes 3 bytes and a pad.
        {"rle4 run and literal", rleDib(4, 3, {3, 0x12, 0, 5, 0x34, 0x56, 0x70, 0, 0, 1}),
         {0, 0, 0, 0, 0, 0, 0, 0, /**/ 0, 0, 0, 0, 0, 0, 0, 0, /**/ 1, 2, 1, 3, 4, 5, 6, 7}},
        // Runs through the row padding (as ImageMagick writes them) are cut at the width.
        {"rle8 run into padding", rleDib(8, 3, {8, 4, 0, 0, 2, 6, 0, 1}, 7),
         {0, 0, 0, 0, 0, 0, 0, /**/ 6, 6, 0, 0, 0, 0, 0, /**/ 4, 4, 4, 4, 4, 4, 4}},
        // The end of the bitmap early: the rest stays 0.
        {"rle8 early end", rleDib(8, 3, {2, 7, 0, 1, 9, 9}),
         {0, 0, 0, 0, 0, 0, 0, 0, /**/ 0, 0, 0, 0, 0, 0, 0, 0, /**/ 7, 7, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        Image image;
        ASSERT_EQ(support::importBytesWith(pixfilt::importBmp, dibFile(c.dib), "r.bmp", image), 0) << c.name;
        EXPECT_EQ(image.index, c.indices) << c.name;
    }
}

TEST(BmpRle, DamagedFilesGetAStatus)
{
    auto withHeader = [](Dib d, size_t offset, uint32_t value) {
        std::vector<uint8_t> f = dibFile(d);
        common::storeLE32(&f[offset], value);
        return f;
    };
    Dib rgb = {124, 5, 2, 32, 3, {0xFF0000, 0xFF00, 0xFF}, {}, 0, std::vector<uint8_t>(40, 1)};
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        uint16_t status;
    } cases[] = {
        {"run past the stored row", dibFile(rleDib(8, 3, {9, 1, 0, 1})), 300},
        {"literal past the stored row", dibFile(rleDib(8, 3, {0, 9, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 1})), 300},
        {"delta past the last row", dibFile(rleDib(8, 3, {0, 2, 0, 4, 0, 1})), 300},
        {"pixels after the last row", dibFile(rleDib(8, 3, {0, 0, 0, 0, 0, 0, 1, 1, 0, 1})), 300},
        {"codes end before the end of bitmap", dibFile(rleDib(8, 3, {2, 7, 0, 0})), 8},
        {"literal cut short", dibFile(rleDib(8, 3, {0, 6, 1, 2})), 8},
        {"RLE8 with 4 bits", dibFile({40, 8, 3, 4, 1, {}, paletteOf(16), 0, {0, 1}}), 300},
        {"JPEG compression", dibFile({124, 8, 3, 24, 4, {}, {}, 0, {0, 1}}), 36},
        {"masks with holes", dibFile({124, 5, 2, 32, 3, {0xF0F000, 0xFF00, 0xFF}, {}, 0, std::vector<uint8_t>(40)}), 300},
        {"uncompressed rows cut short", dibFile({124, 5, 2, 32, 3, {0xFF0000, 0xFF00, 0xFF}, {}, 0,
                                                 std::vector<uint8_t>(39)}), 8},
        {"zero width", withHeader(rgb, 18, 0), 300},
        {"negative width", withHeader(rgb, 18, uint32_t(-5)), 300},
        {"planes 2", withHeader(rgb, 26, 2 | (32u << 16)), 300},
        {"beyond the limits", withHeader(rgb, 22, uint32_t(-40000)), 353},
        {"pixel offset inside the header", withHeader(rgb, 10, 20), 300},
        {"pixel offset past the end", withHeader(rgb, 10, 100000), 300},
        {"16 bits, 300 colours used", withHeader({124, 5, 2, 16, 0, {}, {}, 0, std::vector<uint8_t>(24)}, 46, 300), 0},
        {"8 bits, 300 colours used", withHeader({124, 5, 2, 8, 0, {}, paletteOf(4), 0, std::vector<uint8_t>(16)}, 46, 300),
         300},
        {"header cut short", [&] {
             std::vector<uint8_t> f = dibFile(rgb);
             f.resize(60);
             return f;
         }(), 8},
    };
    for (const Case& c : cases) {
        Image image;
        EXPECT_EQ(support::importBytesWith(pixfilt::importBmp, c.file, "d.bmp", image), c.status) << c.name;
    }
}
