// Shared codec primitives: the row sink and source, row fix-ups, planes,
// the byte reader and writer, bit coders and PackBits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <numeric>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "common/bits.h"
#include "common/bitmap.h"
#include "common/bytes.h"
#include "common/packbits.h"
#include "common/parallel.h"
#include "common/rows.h"
#include "tests/support/support.h"

using namespace common;

TEST(RowSink, AddressesRowsTopFirstAndFillsMissingRows)
{
    support::TempDir dir;
    std::string path = dir.file("s.bmp");
    BitmapHeader h;
    ASSERT_EQ(setupHeader(h, 8, 4, 8), Status::Ok);
    File f;
    ASSERT_TRUE(f.create(path.c_str()));
    ASSERT_EQ(writeHeader(f, h), Status::Ok);
    RowSink sink(f, h);
    uint8_t row[8];
    std::memset(row, 7, sizeof row);
    ASSERT_TRUE(sink.put(0, row, 8));  // top row
    std::memset(row, 9, sizeof row);
    ASSERT_TRUE(sink.put(2, row, 3));  // short: the rest becomes zero
    ASSERT_TRUE(sink.put(4, row, 8));  // past the height: ignored
    ASSERT_TRUE(sink.put(900, row, 8));
    EXPECT_EQ(sink.rowsReceived(), 2u);
    ASSERT_TRUE(sink.finish(0xFF));
    EXPECT_EQ(f.size(), int64_t(h.fileSize));
    File in;
    ASSERT_TRUE(in.openRead(path.c_str()));
    BitmapHeader back;
    ASSERT_EQ(readHeader(in, back), Status::Ok);
    RowSource source(in, back);
    EXPECT_EQ(source.row(0)[0], 7);
    EXPECT_EQ(source.row(1)[0], 0xFF);  // never received
    EXPECT_EQ(source.row(2)[2], 9);
    EXPECT_EQ(source.row(2)[3], 0);
    EXPECT_EQ(source.row(3)[7], 0xFF);
    EXPECT_EQ(source.row(4), nullptr);
    // Bottom row first in the file: the top row is the last one.
    uint8_t last;
    ASSERT_TRUE(in.readExactAt(&last, 1, h.fileSize - 8));
    EXPECT_EQ(last, 7);
}

// Rows reach the sink in the orders decoders produce (in turn, reversed,
// interlaced, shuffled, with gaps and rewrites), on images whose rows batch
// one at a time or hundreds at a time; every row must land in its place and
// read back in any walk.
TEST(RowSink, EveryArrivalOrderAndEveryWalkGiveTheSameRows)
{
    support::TempDir dir;
    auto rowByte = [](uint32_t r, size_t x) { return uint8_t(r * 7 + x * 13 + 1); };
    struct Shape {
        int32_t width, height;
        unsigned bits;
    };
    for (Shape shape : {Shape{5, 700, 8}, Shape{30000, 9, 24}, Shape{1, 1, 1}}) {
        BitmapHeader h;
        ASSERT_EQ(setupHeader(h, shape.width, shape.height, shape.bits), Status::Ok);
        uint32_t height = uint32_t(shape.height);
        std::vector<uint32_t> inTurn(height), interlaced;
        std::iota(inTurn.begin(), inTurn.end(), 0u);
        for (uint32_t start : {0u, 4u, 2u, 1u})
            for (uint32_t r = start; r < height; r += start == 0 ? 8 : start * 2)
                interlaced.push_back(r);
        std::vector<uint32_t> reversed(inTurn.rbegin(), inTurn.rend()), shuffled = inTurn, gaps;
        for (uint32_t i = 0; i < height; ++i)
            std::swap(shuffled[i], shuffled[(i * 7919u + 3u) % height]);
        for (uint32_t r = 0; r < height; ++r)
            if (r % 3 != 1)
                gaps.push_back(r);
        for (const std::vector<uint32_t>* order : {&inTurn, &reversed, &interlaced, &shuffled, &gaps}) {
            std::string path = dir.file("o.bmp");
            File f;
            ASSERT_TRUE(f.create(path.c_str()));
            ASSERT_EQ(writeHeader(f, h), Status::Ok);
            RowSink sink(f, h);
            std::vector<uint8_t> row(h.rowStride);
            // A first pass of wrong bytes over the first rows, rewritten below.
            std::fill(row.begin(), row.end(), uint8_t(0xEE));
            for (uint32_t r = 0; r < std::min<uint32_t>(height, 3); ++r)
                ASSERT_TRUE(sink.put(r, row.data(), row.size()));
            for (uint32_t r : *order) {
                for (size_t x = 0; x < row.size(); ++x)
                    row[x] = rowByte(r, x);
                ASSERT_TRUE(sink.put(r, row.data(), row.size()));
            }
            ASSERT_TRUE(sink.finish(0xAB));
            f.close();
            File in;
            ASSERT_TRUE(in.openRead(path.c_str()));
            BitmapHeader back;
            ASSERT_EQ(readHeader(in, back), Status::Ok);
            auto expected = [&](uint32_t r, size_t x) {
                bool sent = std::find(order->begin(), order->end(), r) != order->end();
                return sent ? rowByte(r, x) : r < 3 ? uint8_t(0xEE) : uint8_t(0xAB);
            };
            for (const std::vector<uint32_t>* walk : {&inTurn, &reversed, &shuffled}) {
                RowSource source(in, back);
                for (uint32_t r : *walk) {
                    const uint8_t* got = source.row(r);
                    ASSERT_NE(got, nullptr);
                    for (size_t x : {size_t(0), h.rowStride / 2, h.rowStride - 1})
                        ASSERT_EQ(got[x], expected(r, x)) << shape.width << "x" << height << " row " << r;
                }
                EXPECT_EQ(source.row(height), nullptr);
            }
        }
    }
}

// A hostile file may declare the largest image and send one row: with a
// zero fill the rows never received cost no writes (they are holes of the
// new file, read as zero), while a nonzero fill is written out.
TEST(RowSink, ZeroFillLeavesMissingRowsAsHoles)
{
    support::TempDir dir;
    BitmapHeader h;
    ASSERT_EQ(setupHeader(h, 32767, 32767, 8), Status::Ok);
    std::string path = dir.file("huge.bmp");
    File f;
    ASSERT_TRUE(f.create(path.c_str()));
    ASSERT_EQ(writeHeader(f, h), Status::Ok);
    RowSink sink(f, h);
    std::vector<uint8_t> row(h.rowStride, 0x5A);
    ASSERT_TRUE(sink.put(0, row.data(), row.size()));
    ASSERT_TRUE(sink.finish(0x00));
    EXPECT_EQ(f.size(), int64_t(h.fileSize));
    struct stat st {};
    ASSERT_EQ(fstat(f.fd(), &st), 0);
    EXPECT_LT(uint64_t(st.st_blocks) * 512, 64u * 1024 * 1024) << "missing rows were written";
    BitmapHeader back;
    ASSERT_EQ(readHeader(f, back), Status::Ok);
    RowSource source(f, back);
    EXPECT_EQ(source.row(0)[5], 0x5A);
    EXPECT_EQ(source.row(1)[5], 0x00);
    EXPECT_EQ(source.row(32766)[32766], 0x00);

    BitmapHeader small;
    ASSERT_EQ(setupHeader(small, 3, 5, 8), Status::Ok);
    ASSERT_TRUE(f.create(path.c_str()));
    ASSERT_EQ(writeHeader(f, small), Status::Ok);
    RowSink filled(f, small);
    ASSERT_TRUE(filled.put(2, row.data(), 3));
    ASSERT_TRUE(filled.finish(0xFF));
    RowSource back5(f, small);
    for (uint32_t r = 0; r < 5; ++r)
        EXPECT_EQ(back5.row(r)[1], r == 2 ? 0x5A : 0xFF) << r;
}

TEST(RowFixups, WhitenPadding)
{
    uint8_t mono[4] = {0, 0, 0, 0};
    whitenPadding(mono, 4, 13, 1, 1);
    EXPECT_EQ(mono[0], 0x00);
    EXPECT_EQ(mono[1], 0x07);
    EXPECT_EQ(mono[3], 0xFF);
    uint8_t four[4] = {0x12, 0x34, 0x56, 0x78};
    whitenPadding(four, 4, 3, 4, 0xF);
    EXPECT_EQ(four[1], 0x3F);
    EXPECT_EQ(four[3], 0xFF);
    uint8_t rgb[12] = {};
    whitenPadding(rgb, 12, 3, 24, 0xFFFFFF);
    EXPECT_EQ(rgb[8], 0);
    EXPECT_EQ(rgb[9], 0xFF);
    EXPECT_EQ(rgb[11], 0xFF);
}

TEST(RowFixups, MonoNormaliser)
{
    uint8_t blackWhite[8] = {0, 0, 0, 0, 255, 255, 255, 0};
    uint8_t whiteBlack[8] = {255, 255, 255, 0, 0, 0, 0, 0};
    uint8_t darkRedYellow[8] = {0, 0, 128, 0, 0, 255, 255, 0};
    EXPECT_FALSE(monoNeedsInvert(blackWhite));
    EXPECT_TRUE(monoNeedsInvert(whiteBlack));
    EXPECT_FALSE(monoNeedsInvert(darkRedYellow));
    uint8_t row[2] = {0x0F, 0xF0};
    invertBytes(row, 2);
    EXPECT_EQ(row[0], 0xF0);
    EXPECT_EQ(row[1], 0x0F);
}

// Every width around the 8-pixel groups, against bit-by-bit merging.
TEST(Planes, MergeMatchesBitByBit)
{
    uint8_t bytes[8][6];
    for (unsigned k = 0; k < 8; ++k) {
        for (unsigned i = 0; i < 6; ++i) {
            bytes[k][i] = uint8_t(37 * k + 101 * i + 13 * k * i + 5);
        }
    }
    const uint8_t* planes[8];
    for (unsigned k = 0; k < 8; ++k) {
        planes[k] = bytes[k];
    }
    for (unsigned bits : {4u, 8u}) {
        for (unsigned count = 1; count <= (bits == 4 ? 4u : 8u); ++count) {
            for (uint32_t width = 1; width <= 48; ++width) {
                uint8_t out[49];
                std::memset(out, 0xEE, sizeof out);
                mergePlanes(planes, count, width, bits, out);
                for (uint32_t x = 0; x < width; ++x) {
                    unsigned want = 0;
                    for (unsigned k = 0; k < count; ++k) {
                        want |= unsigned((bytes[k][x / 8] >> (7 - x % 8)) & 1) << k;
                    }
                    unsigned got = bits == 8 ? out[x] : (out[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 0x0F;
                    ASSERT_EQ(got, want) << bits << " bits, " << count << " planes, width " << width << ", x " << x;
                }
                if (bits == 4 && width % 2 == 1) {
                    EXPECT_EQ(out[width / 2] & 0x0F, 0) << "width " << width;
                }
                size_t used = bits == 8 ? width : (width + 1) / 2;
                EXPECT_EQ(out[used], 0xEE) << "written past the row, width " << width;
            }
        }
    }
}

TEST(Planes, MergeAndSplitRoundTrip)
{
    const uint32_t width = 21;
    uint8_t p0[3] = {0xAA, 0x0F, 0x80}, p1[3] = {0xCC, 0xF0, 0x00}, p2[3] = {0xF0, 0x33, 0x80}, p3[3] = {0x01, 0x55, 0x00};
    const uint8_t* planes[4] = {p0, p1, p2, p3};
    uint8_t four[11];
    mergePlanes(planes, 4, width, 4, four);
    // Pixel 0: planes 0..3 bits 1,1,1,0 -> 7; pixel 7: 0,0,0,1 -> 8.
    EXPECT_EQ(four[0] >> 4, 7);
    EXPECT_EQ(four[3] & 0x0F, 8);
    uint8_t eight[21];
    mergePlanes(planes, 2, width, 8, eight);
    EXPECT_EQ(eight[0], 3);
    EXPECT_EQ(eight[1], 2);
    uint8_t q0[3], q1[3], q2[3], q3[3];
    uint8_t* out[4] = {q0, q1, q2, q3};
    splitPlanes(four, width, 4, 4, out);
    EXPECT_EQ(std::memcmp(q0, p0, 3), 0);
    EXPECT_EQ(std::memcmp(q3, p3, 3), 0);
}

// Only regular files open for reading. A FIFO is refused at once, even with
// a writer holding it open, instead of being read as an endless input.
TEST(ByteIo, OnlyRegularFilesOpenForReading)
{
    support::TempDir dir;
    std::string regular = dir.file("a.pcx"), fifo = dir.file("pipe.pcx");
    ASSERT_TRUE(support::writeFileBytes(regular, {1, 2, 3}));
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int writer = open(fifo.c_str(), O_RDWR | O_NONBLOCK);  // keeps the FIFO open
    ASSERT_GE(writer, 0);
    File f;
    EXPECT_TRUE(f.openRead(regular.c_str()));
    uint8_t b[3];
    EXPECT_TRUE(f.readExact(b, 3));  // reads block as usual
    EXPECT_FALSE(f.openRead(fifo.c_str()));
    EXPECT_FALSE(f.isOpen());
    EXPECT_FALSE(f.openRead(dir.path().c_str()));
    EXPECT_FALSE(f.openRead(dir.file("missing").c_str()));
    close(writer);
}

TEST(ByteIo, ReaderIsBoundedAndExplicit)
{
    std::vector<uint8_t> data(200000);
    std::iota(data.begin(), data.end(), 0);
    support::TempDir dir;
    std::string path = dir.file("r.bin");
    ASSERT_TRUE(support::writeFileBytes(path, data));
    File f;
    ASSERT_TRUE(f.openRead(path.c_str()));
    ByteReader r(f, 4096);
    uint16_t v16 = 0;
    ASSERT_TRUE(r.le16(v16));
    EXPECT_EQ(v16, 0x0100);
    ASSERT_TRUE(r.seek(199998));
    uint32_t v32 = 0;
    EXPECT_FALSE(r.be32(v32));
    EXPECT_TRUE(r.eof());
    EXPECT_FALSE(r.error());
    ASSERT_TRUE(r.seek(10));
    std::vector<uint8_t> big(150000);
    EXPECT_EQ(r.read(big.data(), big.size()), big.size());
    EXPECT_EQ(big[0], 10);
    EXPECT_EQ(big[149999], uint8_t(150009));
    EXPECT_EQ(r.tell(), 150010u);
    EXPECT_FALSE(r.skip(UINT64_MAX));
    ByteReader m(data.data(), 3);
    EXPECT_EQ(m.get(), 0);
    EXPECT_TRUE(m.skip(2));
    EXPECT_EQ(m.get(), -1);
    EXPECT_TRUE(m.eof());
}

TEST(ByteIo, WriterReportsShortWrites)
{
    support::TempDir dir;
    File f;
    ASSERT_TRUE(f.create(dir.file("w.bin").c_str()));
    ByteWriter w(f, 16);
    w.le32(0x04030201);
    w.fill(0xAB, 100);
    w.be16(0x0102);
    EXPECT_EQ(w.tell(), 106u);
    EXPECT_TRUE(w.flush());
    EXPECT_EQ(f.size(), 106);
    // /dev/full refuses every write.
    File full;
    if (!full.create("/dev/full")) {
        GTEST_SKIP() << "no /dev/full";
    }
    ByteWriter bad(full, 16);
    bad.fill(0, 100);
    EXPECT_FALSE(bad.flush());
    EXPECT_FALSE(full.writeAll("x", 1));
}

TEST(Bits, MsbAndLsbRoundTrip)
{
    std::vector<uint8_t> msb, lsb;
    BitWriter<BitOrder::MsbFirst> wm(msb);
    BitWriter<BitOrder::LsbFirst> wl(lsb);
    const unsigned widths[] = {1, 3, 9, 12, 5, 24, 2};
    const uint32_t values[] = {1, 5, 300, 0xABC, 17, 0xDEADBE, 2};
    for (size_t i = 0; i < std::size(widths); ++i) {
        wm.write(values[i], widths[i]);
        wl.write(values[i], widths[i]);
    }
    wm.flush();
    wl.flush();
    EXPECT_EQ(msb[0], 0xD9);  // 1, 101, then the top four bits of 300
    EXPECT_EQ(lsb[0] & 0x0F, 0x0B);  // 1 then 101 from bit 0
    BitReader<BitOrder::MsbFirst> rm(msb.data(), msb.size());
    BitReader<BitOrder::LsbFirst> rl(lsb.data(), lsb.size());
    for (size_t i = 0; i < std::size(widths); ++i) {
        EXPECT_EQ(rm.read(widths[i]), values[i]);
        EXPECT_EQ(rl.read(widths[i]), values[i]);
    }
    EXPECT_EQ(rm.read(0), 0u);
    rm.alignToByte();  // on a boundary: no bits skipped
    EXPECT_FALSE(rm.exhausted());
    rm.read(16);  // past the end: zero bits, flagged
    EXPECT_TRUE(rm.exhausted());
    EXPECT_EQ(rm.bitsLeft(), 0u);
}

TEST(PackBits, DecodesAndBoundsRuns)
{
    // Apple's example: literal 3, run of 3, literal 1, no-op, run of 2.
    const uint8_t packed[] = {0x02, 'a', 'b', 'c', 0xFE, 'z', 0x00, 'q', 0x80, 0xFF, 'k'};
    uint8_t out[9];
    size_t used = 0;
    EXPECT_EQ(unpackBits(packed, sizeof packed, out, sizeof out, used), 9u);
    EXPECT_EQ(std::memcmp(out, "abczzzqkk", 9), 0);
    EXPECT_EQ(used, sizeof packed);
    // A run that passes the end is cut; a short input leaves zeros.
    const uint8_t longRun[] = {0x81, 'x'};
    EXPECT_EQ(unpackBits(longRun, sizeof longRun, out, 4, used), 4u);
    EXPECT_EQ(std::memcmp(out, "xxxx", 4), 0);
    // So is a literal; the bytes it has past the end are consumed with it,
    // so that the next row starts at the next control byte.
    const uint8_t longLiteral[] = {0x03, 'a', 'b', 'c', 'd', 0x00, 'e'};
    EXPECT_EQ(unpackBits(longLiteral, sizeof longLiteral, out, 2, used), 2u);
    EXPECT_EQ(std::memcmp(out, "ab", 2), 0);
    EXPECT_EQ(used, 5u);
    const uint8_t cut[] = {0x05, 'a', 'b'};
    std::memset(out, 0x55, sizeof out);
    EXPECT_EQ(unpackBits(cut, sizeof cut, out, 6, used), 2u);
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(out[5], 0);
}

// The decoder over a memory range follows the reader version byte for byte,
// the input it consumes included, on inputs cut anywhere: controls, runs
// and literals that pass the output's end or the input's.
TEST(PackBits, RangeDecoderMatchesTheReaderDecoder)
{
    uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0xFF; };
    for (int trial = 0; trial < 3000; ++trial) {
        std::vector<uint8_t> in(next() % 40);
        for (uint8_t& b : in) {
            // Mostly short controls, so that outputs fill and inputs end.
            b = uint8_t(next() % 3 == 0 ? next() : (next() % 8) | (next() % 2 ? 0xF8 : 0));
        }
        const size_t outSize = next() % 48;
        std::vector<uint8_t> viaRange(outSize + 1, 0xAA), viaReader(outSize + 1, 0xAA);
        size_t consumed = 0;
        const size_t doneRange = unpackBits(in.data(), in.size(), viaRange.data(), outSize, consumed);
        ByteReader reader(in.data(), in.size());
        const size_t doneReader = unpackBits(reader, viaReader.data(), outSize);
        ASSERT_EQ(doneRange, doneReader) << trial;
        ASSERT_EQ(consumed, size_t(reader.tell())) << trial;
        ASSERT_EQ(viaRange, viaReader) << trial;
    }
}

// Red and blue change places in every triple, in place or into another
// buffer, for every length around the five-pixel steps.
TEST(RowFixups, SwapRedBlue)
{
    for (size_t pixels = 0; pixels <= 40; ++pixels) {
        std::vector<uint8_t> rgb(pixels * 3 + 1);
        std::iota(rgb.begin(), rgb.end(), uint8_t(7));
        std::vector<uint8_t> expected = rgb;
        for (size_t x = 0; x < pixels; ++x) {
            std::swap(expected[3 * x], expected[3 * x + 2]);
        }
        std::vector<uint8_t> out(rgb.size(), 0xEE);
        out.back() = rgb.back();
        swapRedBlue(rgb.data(), out.data(), pixels);
        EXPECT_EQ(out, expected) << pixels;
        swapRedBlue(rgb.data(), rgb.data(), pixels);
        EXPECT_EQ(rgb, expected) << pixels;
    }
}

TEST(Parallel, EveryPieceRunsOnceWhateverTheThreads)
{
    for (unsigned threads : {1u, 3u, 16u}) {
        for (size_t count : {size_t(0), size_t(1), size_t(5), size_t(1000)}) {
            std::vector<std::atomic<int>> runs(count);
            runPieces(count, threads, [&](size_t i) { runs[i].fetch_add(1); });
            for (size_t i = 0; i < count; ++i) {
                EXPECT_EQ(runs[i].load(), 1) << threads << " threads, piece " << i << " of " << count;
            }
        }
    }
    EXPECT_EQ(threadsFor(0), 1u);
    EXPECT_EQ(threadsFor(1), 1u);
    EXPECT_GE(threadsFor(64), 1u);
    EXPECT_LE(threadsFor(2), 2u);
}

TEST(File, CreateEmptiesAnExistingFile)
{
    support::TempDir dir;
    std::string path = dir.file("old.bin");
    File f;
    ASSERT_TRUE(f.create(path.c_str()));
    ASSERT_TRUE(f.writeAll("old contents", 12));
    f.close();
    ASSERT_TRUE(f.create(path.c_str()));
    ASSERT_TRUE(f.writeAll("new", 3));
    f.close();
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 3);
}
