// The interchange bitmap module: the header reader's checks, the writer,
// extensions, colour separation and the palettes; and replacing a file
// through a temporary one.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <cstring>
#include <functional>
#include <vector>

#include "common/bitmap.h"
#include "common/bytes.h"
#include "common/palette.h"
#include "common/registry.h"
#include "common/replace.h"
#include "tests/support/support.h"

using namespace common;

namespace {

// A valid 4 x 2, 8-bit interchange file with `colours` table entries.
std::vector<uint8_t> validFile(uint32_t coloursUsed = 0)
{
    // Zero in the header stands for the full table, so the file then carries 256 entries while the
    // field itself stays 0.
    uint32_t colours = coloursUsed != 0 ? coloursUsed : 256;
    // 14 bytes of file header and 40 of info header make 54, followed by four bytes per colour.
    // The 8 bytes added below are two rows of four pixels.
    uint32_t offset = 54 + 4 * colours;
    std::vector<uint8_t> f(offset + 8, 0);
    f[0] = 'B';
    f[1] = 'M';
    storeLE32(&f[2], uint32_t(f.size()));
    storeLE32(&f[10], offset);
    storeLE32(&f[14], 40);
    storeLE32(&f[18], 4);
    storeLE32(&f[22], 2);
    storeLE16(&f[26], 1);
    storeLE16(&f[28], 8);
    storeLE32(&f[46], coloursUsed);
    for (uint32_t i = 0; i < colours; ++i) {
        // Only the first byte of an entry, blue, is set to its index, so a test can tell which
        // entry it reads: entry 7 has 7 at byte 28.
        f[54 + i * 4] = uint8_t(i);
    }
    return f;
}

Status readBytes(const std::vector<uint8_t>& bytes, BitmapHeader& h)
{
    // The file lives only as long as this call; what remains for the caller is the status and the
    // filled header.
    support::TempDir dir;
    std::string path = dir.file("x.bmp");
    EXPECT_TRUE(support::writeFileBytes(path, bytes));
    File f;
    EXPECT_TRUE(f.openRead(path.c_str()));
    return readHeader(f, h);
}

} // namespace

TEST(ReadHeader, AcceptsValidFilesAndPositionsAtRows)
{
    BitmapHeader h;
    support::TempDir dir;
    std::string path = dir.file("x.bmp");
    ASSERT_TRUE(support::writeFileBytes(path, validFile()));
    File f;
    ASSERT_TRUE(f.openRead(path.c_str()));
    ASSERT_EQ(readHeader(f, h), Status::Ok);
    // The position is just past the colour table, at 1078, so a caller can go on reading rows
    // without a seek.
    EXPECT_EQ(f.tell(), 54 + 1024);
    EXPECT_EQ(h.colourCount, 256u);
    EXPECT_EQ(h.rowBytes, 4u);
    EXPECT_EQ(h.rowStride, 4u);
    EXPECT_EQ(h.colourTable[4 * 7], 7);
}

TEST(ReadHeader, MalformedFiles)
{
    using Edit = std::function<void(std::vector<uint8_t>&)>;
    // Each edit breaks a fresh valid file. Edits that shorten the file mostly correct the size
    // field too, so that the status comes from the intended check and not from a size mismatch.
    struct Case {
        const char* name;
        Edit edit;
        Status expected;
    } cases[] = {
        {"empty", [](auto& f) { f.clear(); }, Status::InputReadError},
        {"short file header", [](auto& f) { f.resize(10); }, Status::InputReadError},
        {"short info header", [](auto& f) { f.resize(30); }, Status::InputReadError},
        {"not BM", [](auto& f) { f[0] = 'X'; }, Status::UnsupportedFormat},
        {"zero width", [](auto& f) { storeLE32(&f[18], 0); }, Status::BadBitmapHeader},
        {"zero height", [](auto& f) { storeLE32(&f[22], 0); }, Status::BadBitmapHeader},
        {"negative height (top-down)", [](auto& f) { storeLE32(&f[22], uint32_t(-2)); }, Status::BadBitmapHeader},
        {"planes 2", [](auto& f) { storeLE16(&f[26], 2); }, Status::BadBitmapHeader},
        {"16 bits", [](auto& f) { storeLE16(&f[28], 16); }, Status::BadBitmapHeader},
        {"RLE8", [](auto& f) { storeLE32(&f[30], 1); }, Status::BadBitmapHeader},
        {"257 colours", [](auto& f) { storeLE32(&f[46], 257); }, Status::BadBitmapHeader},
        {"short colour table", [](auto& f) { f.resize(200); storeLE32(&f[2], 200); }, Status::InputReadError},
        {"pixel offset", [](auto& f) { storeLE32(&f[10], 54); }, Status::BadBitmapHeader},
        {"no pixel data", [](auto& f) { f.resize(54 + 1024); storeLE32(&f[2], 54 + 1024); }, Status::BadBitmapHeader},
        {"trailing byte", [](auto& f) { f.push_back(0); }, Status::BadBitmapHeader},
        {"size field short of rows", [](auto& f) { f.resize(f.size() - 4); storeLE32(&f[2], uint32_t(f.size())); },
         Status::BadBitmapHeader},
        {"width past the limit", [](auto& f) { storeLE32(&f[18], 40000); }, Status::FileTooBig},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> f = validFile();
        // The trailing byte makes the file 1087 bytes against a size field of 1086. The short rows
        // case has a matching size field but lacks one row of four bytes. A width of 40000 does
        // not fit the eight data bytes either, so FileTooBig also shows that the limit is tested
        // before the row sizes.
        c.edit(f);
        BitmapHeader h;
        EXPECT_EQ(readBytes(f, h), c.expected) << c.name;
    }
}

TEST(ReadHeader, AcceptedOddities)
{
    BitmapHeader h;
    // Another header size field is accepted when all else holds, also 12
    // (the size of an OS/2 core header): the colours still come from the
    // 40-byte layout.
    for (uint32_t size : {52u, 12u, 0u}) {
        std::vector<uint8_t> f = validFile();
        storeLE32(&f[14], size);
        EXPECT_EQ(readBytes(f, h), Status::Ok) << size;
        EXPECT_EQ(h.colourCount, 256u) << size;
    }
    std::vector<uint8_t> f;
    // A 1-bit file with colours used 2 reads like one with 0.
    f = validFile(2);
    // Four pixels of one bit still take a four-byte row after padding, so the same eight data
    // bytes remain valid.
    storeLE16(&f[28], 1);
    EXPECT_EQ(readBytes(f, h), Status::Ok);
    EXPECT_EQ(h.colourCount, 2u);
    // Fewer colours than the bit count allows: the rest of the table is zero.
    f = validFile(16);
    EXPECT_EQ(readBytes(f, h), Status::Ok);
    EXPECT_EQ(h.colourCount, 16u);
    // The reads of full tables above left 200 in this entry of the same h, so zero shows that old
    // entries are cleared and not merely left alone.
    EXPECT_EQ(h.colourTable[4 * 200], 0);
}

TEST(WriteHeader, FillsEveryFieldByTheRules)
{
    struct Case {
        unsigned bits;
        uint32_t width;
        uint32_t colours;
        // Rows are padded to four bytes: 33 one-bit pixels need 5 bytes and take 8, 9 four-bit
        // pixels likewise, and 3 pixels of 24 bits need 9 and take 12.
        uint32_t stride;
    } cases[] = {{1, 33, 2, 8}, {4, 9, 16, 8}, {8, 5, 256, 8}, {24, 3, 0, 12}};
    for (const Case& c : cases) {
        BitmapHeader h;
        ASSERT_EQ(setupHeader(h, c.width, 3, c.bits), Status::Ok);
        support::TempDir dir;
        File f;
        ASSERT_TRUE(f.create(dir.file("h.bmp").c_str()));
        ASSERT_EQ(writeHeader(f, h), Status::Ok);
        uint8_t b[54];
        // Reads back through the same handle, from offset 0, whatever position the writer left.
        ASSERT_TRUE(f.readExactAt(b, 54, 0));
        EXPECT_EQ(loadLE32(b + 10), 54 + 4 * c.colours);
        // The size field already counts the three rows, although only header and table have been
        // written. For 8 bits it says 1102, while the file is 1078 bytes long, as checked below.
        EXPECT_EQ(loadLE32(b + 2), 54 + 4 * c.colours + 3 * c.stride);
        EXPECT_EQ(loadLE32(b + 34), 3 * c.stride);
        EXPECT_EQ(loadLE32(b + 14), 40u);
        EXPECT_EQ(loadLE16(b + 26), 1);
        // Zero colours used means the full table for the bit count, even though the table is
        // present.
        EXPECT_EQ(loadLE32(b + 46), 0u);
        EXPECT_EQ(f.size(), int64_t(54 + 4 * c.colours));
        EXPECT_EQ(h.rowStride, c.stride);
    }
    BitmapHeader h;
    // One row is enough to be refused, so the width alone decides.
    EXPECT_EQ(setupHeader(h, 32768, 1, 8), Status::FileTooBig);
    EXPECT_EQ(setupHeader(h, 10, 10, 2), Status::UnsupportedBitmapType);
}

TEST(FileExtension, LastComponentLastDot)
{
    struct Case {
        const char* path;
        // Null where no extension is expected. A dot in a directory name does not count, and a
        // final dot gives null, not an empty string.
        const char* ext;
    } cases[] = {
        {"A.B.PCX", "PCX"},
        {"MY FILE.PCX", "PCX"},
        {"/home/me/scans.old/my page.v2.pcx", "pcx"},
        {"./x.gif", "gif"},
        {"/home/a.b/name", nullptr},
        {"NAME.", nullptr},
        {"NAME", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        const char* got = fileExtension(c.path);
        if (c.ext == nullptr) {
            EXPECT_EQ(got, nullptr) << c.path;
        } else {
            ASSERT_NE(got, nullptr) << c.path;
            EXPECT_STREQ(got, c.ext) << c.path;
        }
    }
    EXPECT_TRUE(equalsIgnoreCase("pcx", "PCX"));
    // A common prefix is not enough; the lengths must agree as well.
    EXPECT_FALSE(equalsIgnoreCase("pcx", "PCXX"));
}

TEST(ColourCount, CoreAndInfoRecords)
{
    // The first field is the record's own size, which tells the two layouts apart: the bit count
    // is at byte 10 in the 12-byte core record and at byte 14 in the 40-byte one. Four bits give
    // 16 colours.
    uint8_t core[12] = {12};
    storeLE16(core + 10, 4);
    EXPECT_EQ(colourCountOf(core), 16u);
    uint8_t info[40] = {40};
    storeLE16(info + 14, 8);
    EXPECT_EQ(colourCountOf(info), 256u);
    // A colours-used field other than zero overrides the count derived from the bits, so 17 wins
    // over 256.
    storeLE32(info + 32, 17);
    EXPECT_EQ(colourCountOf(info), 17u);
    storeLE32(info + 32, 0);
    storeLE16(info + 14, 24);
    // Pixels of 24 bits carry their own colour, so there is no table.
    EXPECT_EQ(colourCountOf(info), 0u);
}

TEST(SeparateRow, LuminanceThreshold)
{
    uint8_t table[256 * 4] = {};
    auto set = [&](int i, uint8_t v) { table[i * 4] = table[i * 4 + 1] = table[i * 4 + 2] = v; };
    set(0, 100);  // luminance 10,000: black at 50 %
    set(1, 200);  // 20,000: white
    uint8_t src[10] = {0, 1, 0, 1, 1, 1, 1, 1, 0, 1};
    uint8_t dst[2] = {0, 0};
    separateRow(src, sizeof src, dst, sizeof dst, 10, 8, table, kSeparateLuminance, SeparationThresholds{});
    // The leftmost pixel goes to the highest bit and white is 1. Pixels 0,1,0,1,1,1,1,1 therefore
    // give 01011111, which is 0x5F.
    EXPECT_EQ(dst[0], 0x5F);
    // The last two pixels give 01 and the six unused bits are set, hence 01111111.
    EXPECT_EQ(dst[1], 0x7F);  // pixels past the width stay white
    // 24-bit pixels are blue, green, red; the red test alone.
    uint8_t rgb[6] = {255, 255, 10, 0, 0, 200};
    separateRow(rgb, sizeof rgb, dst, 1, 2, 24, table, kSeparateRed, SeparationThresholds{});
    // Red is 10 in the first pixel and 200 in the second, so they become black and white. The
    // first pixel's full blue and green have no effect under the red test.
    EXPECT_EQ(dst[0], 0x7F);
    // A 1-bit row is copied; the width never lets the loop pass the buffers.
    uint8_t mono[1] = {0xA5};
    separateRow(mono, 1, dst, 1, 100, 1, table, kSeparateLuminance, SeparationThresholds{});
    // The width claims 100 pixels, but both buffers hold one byte, so only that byte is copied.
    EXPECT_EQ(dst[0], 0xA5);
    uint8_t four[1] = {0x01};
    uint8_t wide[4] = {};
    separateRow(four, 1, wide, 4, 30000, 4, table, kSeparateLuminance, SeparationThresholds{});
    // The single source byte holds two pixels, 0 and 1, which become black and white. The
    // remaining bits and the next byte are white although the width asks for 30000 pixels.
    EXPECT_EQ(wide[0], 0x7F);
    EXPECT_EQ(wide[1], 0xFF);
}

TEST(Palettes, DefaultTables)
{
    uint8_t t[1024] = {};
    // Every entry of the three tables against the published lists.
    for (unsigned count : {2u, 16u, 256u}) {
        defaultColourTable(count, t);
        for (unsigned i = 0; i < count; ++i) {
            const uint8_t* e = t + i * 4;
            // Table entries are stored blue, green, red, so they are reassembled as 0xRRGGBB for
            // the comparison.
            EXPECT_EQ(uint32_t(e[2]) << 16 | uint32_t(e[1]) << 8 | e[0], support::documentedDefaultColour(count, i))
                << count << " entry " << i;
        }
    }
    defaultColourTable(16, t);
    uint8_t rgb[48];
    // The output has three bytes per colour in the order red, green, blue, the reverse of the
    // table.
    colourTableToRgb(t, 16, rgb);
    EXPECT_EQ(rgb[3 * 1 + 0], 128);  // dark red
    EXPECT_EQ(rgb[3 * 7 + 1], 128);  // gray
    EXPECT_EQ(rgb[3 * 8 + 2], 192);  // light gray
    EXPECT_EQ(rgb[3 * 15 + 1], 255);
    defaultColourTable(256, t);
    // Entry i < 249: blue level i div 42, green (i div 6) mod 7, red i mod 6.
    unsigned i = 6 * 7 * 3 + 6 * 4 + 5;  // blue 3, green 4, red 5
    // The index is 126 + 24 + 5 = 155. Going back, 155 div 42 is 3, 155 div 6 is 25 and leaves 4
    // modulo 7, and 155 mod 6 is 5.
    EXPECT_EQ(t[i * 4 + 0], 170);
    EXPECT_EQ(t[i * 4 + 1], 170);
    EXPECT_EQ(t[i * 4 + 2], 255);
    EXPECT_EQ(t[252 * 4 + 0], 255);  // entry 252 blue
    EXPECT_EQ(t[252 * 4 + 2], 0);
    grayRamp(16, t);
    EXPECT_TRUE(isGrayPalette(16, t));
    EXPECT_TRUE(isLinearGrayRamp(16, t));
    EXPECT_FALSE(isLinearGrayRamp(16, t, true));
    EXPECT_EQ(t[15 * 4], 255);
    // The top of the six-bit range must reach full intensity; a plain shift by two would stop at
    // 252.
    EXPECT_EQ(sixBitToEight(63), 255);
    EXPECT_EQ(sixBitToEight(0), 0);
}

TEST(ByteOrder, SwapCopyOverlaps)
{
    uint8_t buffer[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The destination starts inside the source. Copying forwards word by word would overwrite 3,4
    // with 2,1 before they are read and end with 1,2 at bytes 4 and 5, not 4,3.
    swapCopy(buffer, buffer + 2, 5);  // two words; the odd byte is not copied
    const uint8_t expected[8] = {1, 2, 2, 1, 4, 3, 7, 8};
    EXPECT_EQ(std::memcmp(buffer, expected, 8), 0);
    EXPECT_EQ(swap32(0x11223344u), 0x44332211u);
    uint8_t b[4];
    // With false the most significant byte comes first, so the bytes are 1, 2, 3, 4 and the
    // little-endian load below sees them reversed.
    store32(b, 0x01020304u, false);
    EXPECT_EQ(load32(b, false), 0x01020304u);
    EXPECT_EQ(loadLE32(b), 0x04030201u);
}

TEST(Registry, AllocLockFreeAll)
{
    // The count is compared after the registry's scope has ended, so a block that its destructor
    // misses shows up as a difference.
    uint32_t before = PlatHandleCount();
    {
        MemoryRegistry r;
        std::vector<PlatHandle> handles;
        for (int i = 0; i < 60; ++i) {  // past the first growth
            PlatHandle h = registryAlloc(r, 0, 100);
            ASSERT_NE(h, 0);
            handles.push_back(h);
        }
        auto* p = static_cast<uint8_t*>(registryLock(r, handles[5]));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p[99], 0);  // zero-filled
        EXPECT_EQ(registryLock(r, 0), nullptr);
        EXPECT_EQ(registryUnlock(r, 12345), 0);
        // A successful free returns the handle itself. The second attempt returns 0, as the
        // registry no longer knows the handle, and locking it gives null.
        EXPECT_EQ(registryFree(r, handles[7]), handles[7]);
        EXPECT_EQ(registryFree(r, handles[7]), 0);
        EXPECT_EQ(registryLock(r, handles[7]), nullptr);
        // handles[5] stays locked: freeing everything must still release it.
    }
    EXPECT_EQ(PlatHandleCount(), before);
    uint32_t size = 0;
    // This block belongs to no registry, so the test has to free it directly. The size comes back
    // through the argument.
    PlatHandle block = allocLargestBlock(size);
    EXPECT_NE(block, 0);
    EXPECT_EQ(size, 32767u);
    EXPECT_EQ(PlatGlobalFree(block), 0);
}

namespace {

std::string fileText(const std::string& path)
{
    // A file that cannot be opened reads as empty text, with no error of its own.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

size_t entriesIn(const std::string& dir)
{
    return size_t(std::distance(std::filesystem::directory_iterator(dir), {}));
}

} // namespace

TEST(WriteReplacing, TheTargetChangesOnlyWhenTheWriteSucceeds)
{
    struct Case {
        const char* what;
        bool writerSucceeds;
        bool replaced;
    } const cases[] = {
        {"complete write", true, true},
        {"failed write", false, false},
    };
    for (const Case& c : cases) {
        support::TempDir dir;
        std::string target = dir.file("page.bmp");
        std::ofstream(target) << "old";
        // The mode is set explicitly so that the check at the end can tell whether the replacement
        // kept it.
        ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
        std::string seen;
        // The callback writes the new text in both cases and differs only in what it returns, so
        // the old text surviving shows that the return value decides whether the target is
        // replaced.
        bool ok = writeReplacing(target, ".t-", [&](const char* temp) {
            seen = temp;
            std::ofstream(temp) << "new";
            return c.writerSucceeds;
        });
        EXPECT_EQ(ok, c.replaced) << c.what;
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix.
        EXPECT_EQ(seen.rfind(dir.path() + "/.t-", 0), 0u) << c.what; // a sibling, extension kept
        EXPECT_EQ(seen.substr(seen.size() - 4), ".bmp") << c.what;
        EXPECT_EQ(fileText(target), c.replaced ? "new" : "old") << c.what;
        EXPECT_EQ(entriesIn(dir.path()), 1u) << c.what; // no temporary left behind
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u) << c.what;
    }
}

TEST(WriteReplacing, NoTemporaryNoWrite)
{
    support::TempDir dir;
    bool called = false;
    // The directory does not exist, so no sibling file can be created. The writer would report
    // success if it ran, so the false result cannot come from it.
    EXPECT_FALSE(writeReplacing(dir.file("missing/page.bmp"), ".t-", [&](const char*) { return called = true; }));
    EXPECT_FALSE(called);
}
