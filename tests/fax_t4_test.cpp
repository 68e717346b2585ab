// The T.4 modified Huffman coder of common/t4.h: code words against the
// T.4 tables, line round trips in both bit orders (runs past the largest
// make-up code, all-white and all-black lines, odd widths), damaged code
// streams, and cross-checks with netpbm pbmtog3/g3topbm and the corpus.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/fax2d.h"
#include "common/t4.h"
#include "support/pages.h"
#include "support/support.h"

namespace {

using common::BitOrder;
using common::BitReader;
using common::BitWriter;
namespace t4 = common::t4;
using namespace pages;

// Rows of alternating runs drawn from lengths that reach every code range:
// terminating, make-up, extended make-up and beyond 2560.
Page randomPage(uint32_t width, uint32_t height, unsigned seed)
{
    std::mt19937 rng(seed);
    Page p = blankPage(width, height);
    const uint32_t lengths[] = {0,    1,    2,    7,    8,    9,    63,   64,   65,  127,
                                1727, 1728, 1791, 1792, 2559, 2560, 2623, 2624, 5200};
    for (uint32_t y = 0; y < height; ++y) {
        bool black = rng() % 2 == 0;
        uint32_t x = 0;
        while (x < width) {
            uint32_t run = rng() % 3 == 0 ? lengths[rng() % std::size(lengths)] : rng() % 200;
            run = std::min(run, width - x);
            if (black) {
                t4::paintRun(p.row(y), x, x + run, true);
            }
            x += run;
            black = !black;
        }
    }
    return p;
}

Page solidPage(uint32_t width, uint32_t height, bool black)
{
    Page p = blankPage(width, height);
    for (uint32_t y = 0; y < height; ++y) {
        t4::paintRun(p.row(y), 0, width, black);
    }
    return p;
}

// A T.4 page: EOL before every line, RTC (six EOLs) at the end.
template <BitOrder Order> std::vector<uint8_t> encodePage(const Page& p)
{
    std::vector<uint8_t> out;
    BitWriter<Order> w(out);
    for (uint32_t y = 0; y < p.height; ++y) {
        t4::writeEol(w);
        t4::encodeLine(w, p.row(y), p.width, t4::Polarity::OneIsBlack);
    }
    for (int i = 0; i < 6; ++i) {
        t4::writeEol(w);
    }
    w.flush();
    return out;
}

// Decodes the lines of a T.4 page (EOLs before them skipped) with the
// strict MH line decoder until the data ends; a line that fails counts
// as bad and decoding goes on one bit later.
template <BitOrder Order>
Page decodePageLines(const std::vector<uint8_t>& data, uint32_t width, int* badLines = nullptr)
{
    Page p{width, 0, {}};
    BitReader<Order> r(data.data(), data.size());
    common::fax2d::Changes changes;
    std::vector<uint8_t> row(p.rowBytes());
    int bad = 0;
    while (r.bitsLeft() > 0) {
        if (common::fax2d::skipEol(r)) {
            continue;
        }
        const common::fax2d::LineResult result = common::fax2d::decodeLine1d(r, width, changes);
        if (result == common::fax2d::LineResult::EndOfData) {
            break;
        }
        if (result != common::fax2d::LineResult::Ok) {
            ++bad;
            if (result == common::fax2d::LineResult::BadCode) {
                r.skip(1);
            }
            continue;
        }
        common::fax2d::paintRow(changes, width, t4::Polarity::OneIsBlack, row.data());
        p.bits.insert(p.bits.end(), row.begin(), row.end());
        ++p.height;
    }
    if (badLines != nullptr) {
        *badLines = bad;
    }
    return p;
}

std::string bitString(const std::vector<uint8_t>& bytes, size_t count, BitOrder order)
{
    std::string s;
    for (size_t i = 0; i < count; ++i) {
        unsigned shift = order == BitOrder::MsbFirst ? 7 - i % 8 : i % 8;
        s += ((bytes[i / 8] >> shift) & 1) ? '1' : '0';
    }
    return s;
}

std::string codeString(t4::Code c)
{
    std::string s;
    for (int i = c.length - 1; i >= 0; --i) {
        s += ((c.bits >> i) & 1) ? '1' : '0';
    }
    return s;
}

// ---- code words ---------------------------------------------------------

struct CodeCase {
    t4::Colour colour;
    uint32_t run;
    const char* bits; // as printed in T.4
};

TEST(FaxT4, CodeWordsMatchTheT4Tables)
{
    const CodeCase cases[] = {
        {t4::Colour::White, 0, "00110101"},
        {t4::Colour::White, 1, "000111"},
        {t4::Colour::White, 63, "00110100"},
        {t4::Colour::White, 64, "11011"},
        {t4::Colour::White, 1664, "011000"},
        {t4::Colour::White, 1728, "010011011"},
        {t4::Colour::Black, 0, "0000110111"},
        {t4::Colour::Black, 2, "11"},
        {t4::Colour::Black, 3, "10"},
        {t4::Colour::Black, 63, "000001100111"},
        {t4::Colour::Black, 64, "0000001111"},
        {t4::Colour::Black, 1728, "0000001100101"},
        {t4::Colour::White, 1792, "00000001000"},
        {t4::Colour::Black, 1792, "00000001000"},
        {t4::Colour::White, 2560, "000000011111"},
        {t4::Colour::Black, 2496, "000000011110"},
    };
    for (const CodeCase& c : cases) {
        EXPECT_EQ(codeString(t4::codeForRun(c.colour, c.run)), c.bits) << "run " << c.run;
    }
    EXPECT_EQ(codeString(t4::kEol), "000000000001");
    EXPECT_EQ(t4::codeForRun(t4::Colour::White, 100).length, 0);
}

TEST(FaxT4, EveryRunDecodesToItself)
{
    for (t4::Colour colour : {t4::Colour::White, t4::Colour::Black}) {
        for (uint32_t run = 0; run <= t4::kMaxMakeupRun; run += run < 64 ? 1 : 64) {
            std::vector<uint8_t> bytes;
            BitWriter<BitOrder::LsbFirst> w(bytes);
            t4::writeCode(w, t4::codeForRun(colour, run));
            w.flush();
            BitReader<BitOrder::LsbFirst> r(bytes.data(), bytes.size());
            EXPECT_EQ(t4::decodeCode(r, colour), int(run));
        }
    }
}

TEST(FaxT4, AllWhiteLineIsMakeup1728ThenTerminating0)
{
    Page white = solidPage(1728, 1, false);
    std::vector<uint8_t> bytes;
    BitWriter<BitOrder::LsbFirst> w(bytes);
    t4::encodeLine(w, white.row(0), 1728, t4::Polarity::OneIsBlack);
    w.flush();
    EXPECT_EQ(bytes[0], 0xB2);
    EXPECT_EQ(bitString(bytes, 17, BitOrder::LsbFirst), "010011011"
                                                        "00110101");
}

TEST(FaxT4, LineStartingBlackAndBlackRunOf200)
{
    Page p = solidPage(1728, 1, false);
    t4::paintRun(p.row(0), 0, 200, true);
    std::vector<uint8_t> bytes;
    BitWriter<BitOrder::MsbFirst> w(bytes);
    t4::encodeLine(w, p.row(0), 1728, t4::Polarity::OneIsBlack);
    w.flush();
    // White 0, black make-up 192, black terminating 8, then white 1528.
    EXPECT_EQ(bitString(bytes, 8 + 12 + 6, BitOrder::MsbFirst), "00110101"
                                                                "000011001001"
                                                                "000101");
}

// ---- line round trips ---------------------------------------------------

template <BitOrder Order> void expectRoundTrip(const Page& p, t4::Polarity polarity)
{
    std::vector<uint8_t> bytes;
    BitWriter<Order> w(bytes);
    for (uint32_t y = 0; y < p.height; ++y) {
        t4::encodeLine(w, p.row(y), p.width, polarity);
        w.flush(); // TIFF compression 2: each row starts on a byte
    }
    BitReader<Order> r(bytes.data(), bytes.size());
    std::vector<uint8_t> row(p.rowBytes() + 1, 0xA5);
    common::fax2d::Changes changes;
    for (uint32_t y = 0; y < p.height; ++y) {
        ASSERT_EQ(common::fax2d::decodeLine1d(r, p.width, changes), common::fax2d::LineResult::Ok) << "row " << y;
        common::fax2d::paintRow(changes, p.width, polarity, row.data());
        if (r.consumed() % 8 != 0) {
            r.alignToByte(); // (a zero-bit skip is not defined for MsbFirst readers)
        }
        // The row holds the source's bits, whichever value is black.
        for (uint32_t x = 0; x < p.width; ++x) {
            bool bit = (row[x / 8] >> (7 - x % 8)) & 1;
            ASSERT_EQ(bit, p.black(x, y)) << "width " << p.width << " row " << y << " x " << x;
        }
        // Bits past the width are white; the byte after the row is untouched.
        for (uint32_t x = p.width; x < p.rowBytes() * 8; ++x) {
            bool bit = (row[x / 8] >> (7 - x % 8)) & 1;
            ASSERT_EQ(bit, polarity == t4::Polarity::ZeroIsBlack) << "padding bit " << x;
        }
        ASSERT_EQ(row[p.rowBytes()], 0xA5);
    }
    EXPECT_EQ(r.bitsLeft(), 0u);
}

TEST(FaxT4, LinesRoundTripInBothBitOrders)
{
    const uint32_t widths[] = {1, 7, 8, 9, 63, 64, 65, 1728, 2560, 2623, 2624, 5185, 12000};
    unsigned seed = 1;
    for (uint32_t width : widths) {
        for (const Page& p :
             {randomPage(width, 6, seed++), solidPage(width, 2, true), solidPage(width, 2, false)}) {
            expectRoundTrip<BitOrder::MsbFirst>(p, t4::Polarity::OneIsBlack);
            expectRoundTrip<BitOrder::LsbFirst>(p, t4::Polarity::ZeroIsBlack);
        }
    }
}

TEST(FaxT4, RunsLongerThanTheLargestMakeupRepeatIt)
{
    Page black = solidPage(8000, 1, true);
    std::vector<uint8_t> bytes;
    BitWriter<BitOrder::MsbFirst> w(bytes);
    t4::encodeRun(w, t4::Colour::Black, 8000);
    w.flush();
    // 2560 while more than 2623 remain (8000, 5440, 2880), then 320 as
    // make-up 320 and terminating 0.
    BitReader<BitOrder::MsbFirst> r(bytes.data(), bytes.size());
    std::vector<int> runs;
    for (int code; (code = t4::decodeCode(r, t4::Colour::Black)) >= 64;) {
        runs.push_back(code);
    }
    EXPECT_EQ(runs, (std::vector<int>{2560, 2560, 2560, 320}));
    expectRoundTrip<BitOrder::MsbFirst>(black, t4::Polarity::OneIsBlack);
}

// ---- damaged code streams -----------------------------------------------

std::vector<uint8_t> bitsToBytes(const std::string& bits)
{
    std::vector<uint8_t> bytes((bits.size() + 7) / 8, 0);
    for (size_t i = 0; i < bits.size(); ++i) {
        if (bits[i] == '1') {
            bytes[i / 8] |= uint8_t(0x80 >> (i % 8));
        }
    }
    return bytes;
}

TEST(FaxT4, DecodeCodeReportsBadCodesEolAndEnd)
{
    struct Case {
        const char* bits;
        t4::Colour colour;
        int result;
        uint64_t consumed;
    };
    const Case cases[] = {
        {"0000000010000000", t4::Colour::White, t4::kCodeInvalid, 0}, // 8 zeros then 1: no code
        {"0000000001111111", t4::Colour::Black, t4::kCodeInvalid, 0}, // 9 zeros then 1
        {"000000000001", t4::Colour::White, t4::kCodeEol, 12},
        {"0000000000000000000000000000000000000000000000000000000000001", t4::Colour::Black, t4::kCodeEol,
         61},
        {"0000000000000000000000000000", t4::Colour::White, t4::kCodeEndOfData, 28}, // fill to the end
        {"000011", t4::Colour::Black, t4::kCodeEndOfData, 0},                        // half of a 10-bit code
        {"", t4::Colour::White, t4::kCodeEndOfData, 0},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = bitsToBytes(c.bits);
        BitReader<BitOrder::MsbFirst> r(bytes.data(), bytes.size());
        EXPECT_EQ(t4::decodeCode(r, c.colour), c.result) << c.bits;
        if (c.result != t4::kCodeEndOfData) {
            EXPECT_EQ(r.consumed(), c.consumed) << c.bits;
        }
        EXPECT_LE(r.consumed(), bytes.size() * 8) << c.bits;
    }
}

// Runs past the line: the strict decoder reports them, the lenient one
// clips them at the width; neither writes past the row.
TEST(FaxT4, MhLinesPastTheWidth)
{
    // White 0, then black make-up 2560 five times and terminating 3: far
    // more than the 100-pixel line.
    std::string bits = "00110101";
    for (int i = 0; i < 5; ++i) {
        bits += "000000011111";
    }
    bits += "10";
    std::vector<uint8_t> bytes = bitsToBytes(bits);
    common::fax2d::Changes changes;
    BitReader<BitOrder::MsbFirst> strict(bytes.data(), bytes.size());
    EXPECT_EQ(common::fax2d::decodeLine1d(strict, 100, changes), common::fax2d::LineResult::BadCode);
    BitReader<BitOrder::MsbFirst> lenient(bytes.data(), bytes.size());
    common::fax2d::decodeLine1dLenient(lenient, 100, changes);
    EXPECT_EQ(lenient.consumed(), bits.size());
    std::vector<uint8_t> row(14, 0xA5);
    common::fax2d::paintRow(changes, 100, t4::Polarity::OneIsBlack, row.data());
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(row[i], 0xFF) << i;
    }
    EXPECT_EQ(row[12], 0xF0); // pixels 96..99 black, padding white
    EXPECT_EQ(row[13], 0xA5); // never written
}

TEST(FaxT4, MhLinesEndAtEolBadCodeAndEndOfData)
{
    struct Case {
        const char* bits;
        common::fax2d::LineResult result;
        uint64_t consumed;
    };
    const Case cases[] = {
        {"000000000001"
         "0111",
         common::fax2d::LineResult::Eol, 12}, // an EOL before the line ends it at once
        {"0111"
         "000000000001",
         common::fax2d::LineResult::Eol, 16}, // white 2, then an EOL
        {"0111"
         "0000000010000000",
         common::fax2d::LineResult::BadCode, 4},
        {"0111"
         "0000",
         common::fax2d::LineResult::EndOfData, 4},
        {"010011011"
         "00110101"
         "000000000001",
         common::fax2d::LineResult::Ok, 17}, // white 1728: the EOL after it is left
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = bitsToBytes(c.bits);
        BitReader<BitOrder::MsbFirst> r(bytes.data(), bytes.size());
        common::fax2d::Changes changes;
        EXPECT_EQ(common::fax2d::decodeLine1d(r, 1728, changes), c.result) << c.bits;
        EXPECT_EQ(r.consumed(), c.consumed) << c.bits;
    }
}

// ---- peers -----------------------------------------------------------------

// A page of text rendered by netpbm, padded to the fax width, or empty
// when pbmtext is missing.
Page textPage(const support::TempDir& dir, uint32_t height)
{
    std::string pbm = dir.file("text.pbm");
    std::string cmd =
        "printf 'Rasto fax test page\\nThe quick brown fox jumps over the lazy dog 0123456789\\n"
        "ABCDEFGHIJKLMNOPQRSTUVWXYZ abcdefghijklmnopqrstuvwxyz\\n' | pbmtext -builtin fixed | "
        "pnmenlarge 4 | pnmpad -white -width 1728 -height " +
        std::to_string(height) + " > " + support::shellQuote(pbm) + " 2>/dev/null";
    support::Image image;
    if (support::run(cmd) != 0 || !support::readPnm(pbm, image)) {
        return {};
    }
    return pageFromImage(image);
}

template <BitOrder Order> void crossCheckWithNetpbm(const Page& p, const support::TempDir& dir)
{
    const std::string flag = Order == BitOrder::LsbFirst ? " -reversebits" : "";
    // Their page decodes in ours.
    std::string pbm = dir.file("in.pbm");
    std::string theirs = dir.file("theirs.g3");
    ASSERT_TRUE(writePbm(pbm, p));
    ASSERT_EQ(
        support::run("pbmtog3" + flag + " " + support::shellQuote(pbm) + " > " + support::shellQuote(theirs)),
        0);
    std::vector<uint8_t> data;
    ASSERT_TRUE(support::readFileBytes(theirs, data));
    int bad = 0;
    Page decoded = decodePageLines<Order>(data, p.width, &bad);
    EXPECT_EQ(bad, 0);
    EXPECT_TRUE(trimWhiteRows(decoded) == trimWhiteRows(p)) << "pbmtog3" << flag << " page";
    // Our page decodes in theirs.
    std::string ours = dir.file("ours.g3");
    ASSERT_TRUE(support::writeFileBytes(ours, encodePage<Order>(p)));
    support::Image image;
    ASSERT_TRUE(support::decodeWithCommand("g3topbm" + flag + " " + support::shellQuote(ours), image));
    EXPECT_TRUE(trimWhiteRows(pageFromImage(image)) == trimWhiteRows(p)) << "g3topbm" << flag << " of ours";
}

// The lenient MH line reader of TIFF compression 2, rule by rule: a bad
// code skips a bit, an EOL is a run to the end of the row that still
// waits for a terminating code, make-up runs saturate at the width, the
// rest of the row stays white where the data ends; rows start on bytes.
template <BitOrder Order> void lenientRowByTheRules(BitReader<Order>& in, uint8_t* row, uint32_t width)
{
    std::memset(row, 0xFF, (size_t(width) + 7) / 8);
    uint32_t x = 0;
    uint32_t pending = 0;
    t4::Colour colour = t4::Colour::White;
    while (x < width) {
        const int code = t4::decodeCode(in, colour);
        if (code == t4::kCodeEndOfData) {
            break;
        }
        if (code == t4::kCodeInvalid) {
            in.skip(1);
            continue;
        }
        pending = std::min(pending + (code == t4::kCodeEol ? width : uint32_t(code)), width - x);
        if (code == t4::kCodeEol || code >= 64) {
            continue;
        }
        if (colour == t4::Colour::Black) {
            t4::paintRun(row, x, x + pending, false);
        }
        x += pending;
        pending = 0;
        colour = colour == t4::Colour::White ? t4::Colour::Black : t4::Colour::White;
    }
}

template <BitOrder Order> void checkLenientLines(unsigned seed)
{
    std::mt19937 rng(seed);
    for (const uint32_t width : {1u, 7u, 64u, 100u, 1728u, 3001u}) {
        // Codes of either colour (so also the wrong one), EOLs, zero fill
        // and random bits.
        std::vector<uint8_t> bytes;
        BitWriter<Order> w(bytes);
        for (int i = 0; i < 3000; ++i) {
            const unsigned kind = rng() % 20;
            const auto colour = rng() % 2 == 0 ? t4::Colour::White : t4::Colour::Black;
            if (kind < 12) {
                t4::writeCode(w, t4::codeForRun(colour, rng() % 64));
            } else if (kind < 15) {
                t4::writeCode(w, t4::codeForRun(colour, 64 * (1 + rng() % 40)));
            } else if (kind == 15) {
                t4::writeEol(w);
            } else if (kind == 16) {
                w.write(0, 1 + rng() % 20);
            } else {
                w.write(rng(), 1 + rng() % 8);
            }
        }
        w.flush();
        SCOPED_TRACE(width);
        BitReader<Order> ours(bytes.data(), bytes.size()), rules(bytes.data(), bytes.size());
        const size_t rowBytes = (size_t(width) + 7) / 8;
        std::vector<uint8_t> row(rowBytes), expected(rowBytes);
        common::fax2d::Changes changes;
        // Past the end of the data too: those rows are white.
        for (int y = 0; !rules.exhausted() && y < 5000; ++y) {
            common::fax2d::decodeLine1dLenient(ours, width, changes);
            common::fax2d::paintRow(changes, width, t4::Polarity::ZeroIsBlack, row.data());
            lenientRowByTheRules(rules, expected.data(), width);
            ASSERT_EQ(row, expected) << "row " << y;
            ASSERT_EQ(ours.consumed(), rules.consumed()) << "row " << y;
            if (rules.consumed() % 8 != 0) {
                rules.alignToByte();
                ours.alignToByte();
            }
            if (rules.bitsLeft() == 0) {
                rules.skip(1);
                ours.skip(1);
            }
        }
    }
}

TEST(FaxT4, LenientMhLinesFollowTheRulesInBothBitOrders)
{
    checkLenientLines<BitOrder::MsbFirst>(5);
    checkLenientLines<BitOrder::LsbFirst>(6);
}

TEST(FaxT4, PagesCrossCheckWithNetpbm)
{
    if (!support::haveTool("pbmtog3") || !support::haveTool("g3topbm")) {
        GTEST_SKIP() << "netpbm pbmtog3/g3topbm not installed";
    }
    support::TempDir dir;
    Page text = textPage(dir, 400);
    std::vector<Page> pages = {randomPage(1728, 120, 7), solidPage(1728, 3, true)};
    if (text.height > 0) {
        pages.push_back(text);
    }
    for (const Page& p : pages) {
        crossCheckWithNetpbm<BitOrder::LsbFirst>(p, dir);
        crossCheckWithNetpbm<BitOrder::MsbFirst>(p, dir);
    }
}

TEST(FaxT4, WideLinesWithExtendedMakeupDecodeInG3topbm)
{
    if (!support::haveTool("g3topbm")) {
        GTEST_SKIP() << "netpbm g3topbm not installed";
    }
    support::TempDir dir;
    Page p = randomPage(6000, 40, 11);
    std::string ours = dir.file("wide.g3");
    ASSERT_TRUE(support::writeFileBytes(ours, encodePage<BitOrder::MsbFirst>(p)));
    support::Image image;
    ASSERT_TRUE(support::decodeWithCommand("g3topbm " + support::shellQuote(ours), image));
    EXPECT_TRUE(trimWhiteRows(pageFromImage(image)) == trimWhiteRows(p));
}

// Raw most-significant-bit-first strips of the corpus (not board files, and
// not always 1728 wide) decode through the line decoder at the width of
// their reference.
TEST(FaxT4, CorpusMsbStripsMatchTheirReferences)
{
    std::vector<support::ManifestRow> rows = support::manifestRows("fax");
    if (rows.empty()) {
        GTEST_SKIP() << "corpus not present";
    }
    int checked = 0;
    for (const support::ManifestRow& row : rows) {
        if (row.path.size() < 3 || row.path.substr(row.path.size() - 3) != ".g3") {
            continue;
        }
        std::string ref = support::referencePng(row);
        support::Image reference;
        ASSERT_TRUE(!ref.empty() && support::readPng(ref, reference)) << row.path;
        std::vector<uint8_t> data;
        ASSERT_TRUE(support::readFileBytes(support::corpusDir() + "/" + row.path, data)) << row.path;
        Page decoded = decodePageLines<BitOrder::MsbFirst>(data, reference.width);
        EXPECT_TRUE(trimWhiteRows(decoded) == trimWhiteRows(pageFromImage(reference))) << row.path;
        ++checked;
    }
    EXPECT_GE(checked, 4);
}

} // namespace
