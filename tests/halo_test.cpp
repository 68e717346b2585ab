// Dr. Halo PIC: hand-made files of every card and mode through the
// temporary Windows 2.x bitmap, block rules, the corpus through the
// dispatcher (temporary file removed), and hostile files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <dirent.h>
#include <string>
#include <vector>

#include "pixfilt/codecs.h"
#include "pixfilt/pixfilt.h"
#include "support/support.h"

namespace {

using Bytes = std::vector<uint8_t>;
using common::Status;

struct Screen {
    uint8_t card;
    uint16_t mode, width, height;
};

const Screen kScreens[] = {
    {0x15, 2, 320, 200}, {0x15, 3, 640, 200}, {0x15, 4, 640, 350}, {0x15, 10, 640, 350},
    {0x47, 4, 320, 200}, {0x47, 5, 640, 200}, {0x47, 6, 640, 350}, {0x47, 7, 640, 480},
};

// Writes items into 512-byte blocks: the header opens the first block,
// items never cross a block, a zero control byte ends a block early, and
// each plane starts a new block.
struct HaloWriter {
    Bytes file;
    explicit HaloWriter(uint8_t card, uint16_t mode, char a = 'A', char h = 'H')
    {
        file = {uint8_t(a), uint8_t(h), 0, 0, 0, 0, 0, card, 0, 0, uint8_t(mode), uint8_t(mode >> 8)};
    }
    size_t roomInBlock() const { return 512 - file.size() % 512; }
    void endBlock()
    {
        if (file.size() % 512 != 0) {
            file.push_back(0);
            file.resize((file.size() + 511) / 512 * 512, 0xEE);
        }
    }
    void literals(const uint8_t* data, size_t n)
    {
        while (n > 0) {
            if (roomInBlock() < 2) {
                endBlock();
            }
            size_t k = std::min<size_t>({n, 127, roomInBlock() - 1});
            file.push_back(uint8_t(k));
            file.insert(file.end(), data, data + k);
            data += k;
            n -= k;
        }
    }
};

// Plane p holds bit p of each index; rows top first, width / 8 bytes.
Bytes planeOf(const std::vector<uint8_t>& index, uint32_t w, uint32_t h, unsigned p)
{
    Bytes out(w / 8 * h, 0);
    for (uint32_t i = 0; i < w * h; ++i) {
        if ((index[i] >> p) & 1) {
            out[i / 8] |= uint8_t(0x80 >> (i % 8));
        }
    }
    return out;
}

Bytes haloFile(const Screen& s, const std::vector<uint8_t>& index, unsigned planes = 4)
{
    HaloWriter w(s.card, s.mode);
    for (unsigned p = 0; p < planes; ++p) {
        Bytes plane = planeOf(index, s.width, s.height, p);
        w.literals(plane.data(), plane.size());
        w.endBlock();
    }
    return w.file;
}

// The interchange index of a Dr. Halo plane value: planes 0 and 2 trade
// places, so that EGA blue and red meet the default table's blue and red.
uint8_t interchangeIndex(uint8_t planes)
{
    return uint8_t((planes & 0x0A) | ((planes & 1) << 2) | ((planes >> 2) & 1));
}

std::vector<uint8_t> pattern(uint32_t w, uint32_t h)
{
    std::vector<uint8_t> v(w * h);
    for (uint32_t i = 0; i < w * h; ++i) {
        v[i] = uint8_t((i / 7 + i / w) % 16);
    }
    return v;
}

// importHalo, then importWindows2, as the dispatcher chains them.
uint16_t importBytes(const Bytes& file, support::Image& image, Bytes* bitmap = nullptr)
{
    support::TempDir dir;
    std::string src = dir.file("in.pic"), w2 = dir.file("temp.bmp"), bmp = dir.file("out.bmp");
    if (!support::writeFileBytes(src, file)) {
        return 999;
    }
    Status s = pixfilt::importHalo(src.c_str(), w2.c_str());
    if (bitmap != nullptr) {
        (void)support::readFileBytes(w2, *bitmap);
    }
    if (common::ok(s)) {
        s = pixfilt::importWindows2(w2.c_str(), bmp.c_str());
    }
    if (!common::ok(s)) {
        return common::code(s);
    }
    return common::code(support::decodeInterchange(bmp, image));
}

TEST(Halo, EveryCardAndModeImportsItsPlanes)
{
    for (const Screen& s : kScreens) {
        std::vector<uint8_t> index = pattern(s.width, s.height);
        support::Image image;
        ASSERT_EQ(importBytes(haloFile(s, index), image), 0) << int(s.card) << "/" << s.mode;
        ASSERT_EQ(image.width, s.width);
        ASSERT_EQ(image.height, s.height);
        std::vector<uint8_t> want(index.size());
        for (size_t i = 0; i < index.size(); ++i) {
            want[i] = interchangeIndex(index[i]);
        }
        EXPECT_EQ(image.index, want) << int(s.card) << "/" << s.mode;
    }
}

TEST(Halo, TemporaryBitmapHoldsFourPlanesInWindowsOrder)
{
    const Screen& s = kScreens[0];            // 320 x 200
    std::vector<uint8_t> index(320 * 200, 1); // plane 0 only
    support::Image image;
    Bytes bitmap;
    ASSERT_EQ(importBytes(haloFile(s, index), image, &bitmap), 0);
    ASSERT_EQ(bitmap.size(), 16u + 4 * 200 * 40);
    Bytes head(bitmap.begin(), bitmap.begin() + 16);
    EXPECT_EQ(head, Bytes({0, 0, 0, 0, 0x40, 0x01, 0xC8, 0, 40, 0, 4, 1, 0x80, 0x02, 0xE0, 0x01}));
    // File plane 0 is bitmap plane 2.
    for (unsigned p = 0; p < 4; ++p) {
        EXPECT_EQ(bitmap[16 + p * 8000 + 123], p == 2 ? 0xFF : 0x00) << p;
    }
    // EGA plane 0 is blue: dark blue in the default table.
    EXPECT_EQ(support::pixel(image, 5, 5), 0x000080u);
}

TEST(Halo, BlocksRunsAndEndings)
{
    const Screen& s = kScreens[0];
    // A zero control byte early in the first block: the next item is at 512.
    HaloWriter early(s.card, s.mode);
    early.file.insert(early.file.end(), {0x83, 0xF0, 0x00});
    early.file.resize(512, 0x55);
    early.file.insert(early.file.end(), {0x82, 0x0F});
    support::Image a;
    ASSERT_EQ(importBytes(early.file, a), 0);
    EXPECT_EQ(a.index[0], interchangeIndex(1));
    EXPECT_EQ(a.index[3 * 8 + 4], interchangeIndex(1)); // byte 3 = 0x0F: pixels 28..31
    EXPECT_EQ(a.index[3 * 8], 0);
    EXPECT_EQ(a.index[4 * 8 + 4], interchangeIndex(1));

    // The input ends after the third plane: success, the fourth is zero.
    std::vector<uint8_t> index(320 * 200, 15);
    Bytes three = haloFile(s, index, 3);
    support::Image b;
    ASSERT_EQ(importBytes(three, b), 0);
    EXPECT_EQ(b.index[0], 7);
    EXPECT_EQ(b.index[320 * 200 - 1], 7);
}

TEST(Halo, MalformedFilesGiveTheirStatus)
{
    const Screen& s = kScreens[0];
    HaloWriter crossing(s.card, s.mode);
    // One literal of two bytes, then literals of one byte, put a run's
    // control byte last in the block and its value in the next.
    crossing.file.resize(511, 0x01);
    crossing.file[12] = 2;
    crossing.file.insert(crossing.file.end(), {0x81, 0xFF});
    HaloWriter cut(s.card, s.mode);
    cut.file.insert(cut.file.end(), {0x05, 1, 2});
    HaloWriter cutRun(s.card, s.mode);
    cutRun.file.push_back(0x85);
    struct Case {
        const char* name;
        Bytes file;
        Status status;
    };
    std::vector<Case> cases = {
        {"starts with AB", HaloWriter(0x15, 2, 'A', 'B').file, Status::NotDrHalo},
        {"empty", Bytes{}, Status::NotDrHalo},
        {"card 0x15 mode 5", HaloWriter(0x15, 5).file, Status::UnsupportedFileType},
        {"card 0x47 mode 2", HaloWriter(0x47, 2).file, Status::UnsupportedFileType},
        {"card 0x16", HaloWriter(0x16, 2).file, Status::UnsupportedFileType},
        {"header cut short", Bytes{'A', 'H', 0, 0, 0}, Status::InputReadError},
        {"item past its block", crossing.file, Status::CorruptedDataFile},
        {"input ends in a literal", cut.file, Status::CorruptedDataFile},
        {"input ends before a run value", cutRun.file, Status::CorruptedDataFile},
    };
    for (const Case& c : cases) {
        support::Image image;
        EXPECT_EQ(importBytes(c.file, image), common::code(c.status)) << c.name;
    }
}

// Files whose name starts with "RA" in a directory.
std::vector<std::string> tempFilesIn(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n.rfind("RA", 0) == 0) {
                names.push_back(n);
            }
        }
        closedir(d);
    }
    return names;
}

TEST(Halo, CorpusThroughTheDispatcherLeavesNoTemporaryFile)
{
    if (support::corpusDir().empty()) {
        GTEST_SKIP() << "no corpus";
    }
    auto rows = support::manifestRows("halo");
    ASSERT_FALSE(rows.empty());
    support::TempDir work, temp;
    const char* old = std::getenv("TMPDIR");
    std::string saved = old != nullptr ? old : "";
    setenv("TMPDIR", temp.path().c_str(), 1);
    for (const auto& row : rows) {
        std::string src = support::corpusDir() + "/" + row.path, bmp = work.file("out.bmp");
        uint16_t status = QELIMPORTFILTER(src.c_str(), bmp.c_str(), 0, 0, 0, 0);
        EXPECT_TRUE(tempFilesIn(temp.path()).empty()) << row.path;
        if (row.kind == "corrupt") {
            // bad_sig, bad_mode5 and bad_trunc are refused; bad_cross has
            // its damaged bytes inside a literal, which no rule can see.
            if (row.notes.find("expected to be rejected") != std::string::npos ||
                row.path.find("trunc") != std::string::npos) {
                EXPECT_NE(status, 0) << row.path;
            }
            continue;
        }
        ASSERT_EQ(status, 0) << row.path;
        support::Image image, ref;
        ASSERT_EQ(support::decodeInterchange(bmp, image), Status::Ok);
        ASSERT_TRUE(support::readPng(support::referenceIndexPng(row), ref)) << row.path;
        ASSERT_EQ(ref.index.size(), image.index.size());
        for (auto& v : ref.index) {
            v = interchangeIndex(v);
        }
        EXPECT_EQ(image.index, ref.index) << row.path;
    }
    if (old != nullptr) {
        setenv("TMPDIR", saved.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
}

} // namespace
