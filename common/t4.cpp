// Modified Huffman coding of ITU-T T.4 (see t4.h). The decoder looks up the
// next 13 bits (the longest code) in a table per colour and bit order that
// is derived from the code arrays of t4.h at compile time.
#include "common/t4.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace common::t4 {

namespace {

constexpr uint16_t reverseBits(uint16_t bits, unsigned length)
{
    uint16_t r = 0;
    for (unsigned i = 0; i < length; ++i) {
        r = uint16_t((r << 1) | ((bits >> i) & 1u));
    }
    return r;
}

// ---- encoder tables: the codes with their bits in the writer's order ----

struct OrderedCodes {
    Code terminating[2][64];
    Code makeup[2][27];
    Code extended[13];
};

constexpr Code ordered(Code c, bool lsbFirst)
{
    return lsbFirst ? Code{reverseBits(c.bits, c.length), c.length} : c;
}

constexpr OrderedCodes buildOrderedCodes(bool lsbFirst)
{
    OrderedCodes t{};
    for (unsigned i = 0; i < 64; ++i) {
        t.terminating[0][i] = ordered(kWhiteTerminating[i], lsbFirst);
        t.terminating[1][i] = ordered(kBlackTerminating[i], lsbFirst);
    }
    for (unsigned i = 0; i < 27; ++i) {
        t.makeup[0][i] = ordered(kWhiteMakeup[i], lsbFirst);
        t.makeup[1][i] = ordered(kBlackMakeup[i], lsbFirst);
    }
    for (unsigned i = 0; i < 13; ++i) {
        t.extended[i] = ordered(kExtendedMakeup[i], lsbFirst);
    }
    return t;
}

constexpr OrderedCodes kMsbCodes = buildOrderedCodes(false);
constexpr OrderedCodes kLsbCodes = buildOrderedCodes(true);

template <BitOrder Order> constexpr const OrderedCodes& codesFor()
{
    return Order == BitOrder::LsbFirst ? kLsbCodes : kMsbCodes;
}

// ---- decoder tables: next 13 bits -> (run, length) ----------------------

// One entry in 16 bits, so that a colour's table stays within 16 KB: the
// code's length in the top 4 bits (0: no code starts with these bits) and
// its run in the low 12. EOL is entered only to prove the codes
// prefix-free; the decoder tells it apart itself, so that an entry with a
// length is always a run.
struct Entry {
    uint16_t packed = 0;
    constexpr unsigned length() const { return packed >> 12; }
    constexpr int run() const { return int(packed & 0xFFF); }
};
static_assert(kMaxCodeLength < 16 && kMaxMakeupRun < 0x1000);
constexpr unsigned kIndexBits = kMaxCodeLength;
using DecodeTable = std::array<Entry, size_t(1) << kIndexBits>;

// Enters every index whose first code.length bits (in the reader's order)
// are the code. Returns false when an index is taken already, which would
// mean a code that is a prefix of another.
constexpr bool enter(DecodeTable& t, Code c, int run, bool lsbFirst)
{
    const unsigned freeBits = kIndexBits - c.length;
    bool prefixFree = true;
    for (uint32_t k = 0; k < (uint32_t(1) << freeBits); ++k) {
        uint32_t index = lsbFirst ? (uint32_t(reverseBits(c.bits, c.length)) | (k << c.length))
                                  : ((uint32_t(c.bits) << freeBits) | k);
        prefixFree = prefixFree && t[index].length() == 0;
        t[index] = Entry{uint16_t((unsigned(c.length) << 12) | unsigned(run))};
    }
    return prefixFree;
}

struct BuiltTable {
    DecodeTable table{};
    bool prefixFree = true;
};

constexpr BuiltTable buildDecodeTable(Colour colour, bool lsbFirst, bool withEol = false)
{
    BuiltTable b;
    const Code* terminating = colour == Colour::White ? kWhiteTerminating : kBlackTerminating;
    const Code* makeup = colour == Colour::White ? kWhiteMakeup : kBlackMakeup;
    for (int i = 0; i < 64; ++i) {
        b.prefixFree = enter(b.table, terminating[i], i, lsbFirst) && b.prefixFree;
    }
    for (int i = 0; i < 27; ++i) {
        b.prefixFree = enter(b.table, makeup[i], 64 * (i + 1), lsbFirst) && b.prefixFree;
    }
    for (int i = 0; i < 13; ++i) {
        b.prefixFree = enter(b.table, kExtendedMakeup[i], 1792 + 64 * i, lsbFirst) && b.prefixFree;
    }
    if (withEol) {
        b.prefixFree = enter(b.table, kEol, 0, lsbFirst) && b.prefixFree;
    }
    return b;
}

constexpr BuiltTable kWhiteMsb = buildDecodeTable(Colour::White, false);
constexpr BuiltTable kBlackMsb = buildDecodeTable(Colour::Black, false);
constexpr BuiltTable kWhiteLsb = buildDecodeTable(Colour::White, true);
constexpr BuiltTable kBlackLsb = buildDecodeTable(Colour::Black, true);
static_assert(buildDecodeTable(Colour::White, false, true).prefixFree &&
                  buildDecodeTable(Colour::Black, false, true).prefixFree,
              "T.4 code tables must be prefix-free");
static_assert(kWhiteMsb.table[0b0100110110000].run() == 1728, "white make-up 1728 is 010011011");
static_assert(kBlackLsb.table[0b11].run() == 2, "black terminating 2 is 11");

// The entry for the next 13 bits in the reader's order; the MSB-first
// tables are kMsbRunCodes below, which fax2d.cpp reads too.
template <BitOrder Order> uint16_t lookUp(Colour colour, uint32_t next);

} // namespace

namespace detail {
constexpr std::array<std::array<uint16_t, size_t(1) << kIndexBits>, 2> packedMsbTables()
{
    std::array<std::array<uint16_t, size_t(1) << kIndexBits>, 2> t{};
    for (size_t i = 0; i < t[0].size(); ++i) {
        t[0][i] = kWhiteMsb.table[i].packed;
        t[1][i] = kBlackMsb.table[i].packed;
    }
    return t;
}
constinit const std::array<std::array<uint16_t, size_t(1) << kMaxCodeLength>, 2> kMsbRunCodes = packedMsbTables();
} // namespace detail

namespace {

template <> uint16_t lookUp<BitOrder::MsbFirst>(Colour colour, uint32_t next)
{
    return uint16_t(runCodeAt(colour, next));
}

template <> uint16_t lookUp<BitOrder::LsbFirst>(Colour colour, uint32_t next)
{
    return (colour == Colour::White ? kWhiteLsb.table : kBlackLsb.table)[next].packed;
}

} // namespace

// ---- rows -------------------------------------------------------------------

void paintRun(uint8_t* row, uint32_t from, uint32_t to, bool one)
{
    if (from >= to) {
        return;
    }
    uint32_t firstByte = from >> 3;
    uint32_t lastByte = (to - 1) >> 3;
    uint8_t head = uint8_t(0xFFu >> (from & 7));
    uint8_t tail = uint8_t(0xFFu << (7 - ((to - 1) & 7)));
    if (firstByte == lastByte) {
        head &= tail;
    }
    if (one) {
        row[firstByte] |= head;
    } else {
        row[firstByte] &= uint8_t(~head);
    }
    if (firstByte == lastByte) {
        return;
    }
    if (lastByte > firstByte + 1) {
        std::memset(row + firstByte + 1, one ? 0xFF : 0x00, lastByte - firstByte - 1);
    }
    if (one) {
        row[lastByte] |= tail;
    } else {
        row[lastByte] &= uint8_t(~tail);
    }
}

uint32_t runLength(const uint8_t* row, uint32_t x, uint32_t width, bool one)
{
    const uint32_t start = x;
    const size_t rowBytes = (size_t(width) + 7) / 8;
    // After XOR with the flip pattern the pixels of the run are 0 bits;
    // shifting out the bits before x brings in zeros at the bottom, so the
    // first 1 bit is the first pixel of the other value.
    const uint8_t flip = one ? 0xFF : 0x00;
    const uint64_t flipWord = one ? ~uint64_t(0) : 0;
    while (x < width) {
        const size_t at = x >> 3;
        const unsigned offset = x & 7;
        if (at + 8 <= rowBytes) {
            uint64_t word;
            std::memcpy(&word, row + at, 8);
            if constexpr (std::endian::native == std::endian::little) {
                word = __builtin_bswap64(word);
            }
            word = (word ^ flipWord) << offset;
            if (word == 0) {
                x += 64 - offset;
                continue;
            }
            x += unsigned(std::countl_zero(word));
            break;
        }
        const uint8_t b = uint8_t((row[at] ^ flip) << offset);
        if (b == 0) {
            x += 8 - offset;
            continue;
        }
        x += unsigned(std::countl_zero(b));
        break;
    }
    return std::min(x, width) - start;
}

// ---- encoding ---------------------------------------------------------------

namespace {

// Gathers the codes of a line in a 64-bit accumulator and hands them to the
// writer 24 bits at a time: fewer, larger writes than one per code.
template <BitOrder Order> class CodePacker {
  public:
    explicit CodePacker(BitWriter<Order>& out) : out_(out) {}
    ~CodePacker()
    {
        if (bits_ > 0) {
            out_.write(uint32_t(acc_), bits_);
        }
    }
    CodePacker(const CodePacker&) = delete;
    CodePacker& operator=(const CodePacker&) = delete;

    // `c` has its bits in the writer's order already.
    void put(Code c)
    {
        if constexpr (Order == BitOrder::MsbFirst) {
            acc_ = (acc_ << c.length) | c.bits;
            bits_ += c.length;
            if (bits_ >= 24) {
                bits_ -= 24;
                out_.write(uint32_t(acc_ >> bits_), 24);
                acc_ &= (uint64_t(1) << bits_) - 1;
            }
        } else {
            acc_ |= uint64_t(c.bits) << bits_;
            bits_ += c.length;
            if (bits_ >= 24) {
                out_.write(uint32_t(acc_ & 0xFFFFFF), 24);
                acc_ >>= 24;
                bits_ -= 24;
            }
        }
    }

  private:
    BitWriter<Order>& out_;
    uint64_t acc_ = 0;
    unsigned bits_ = 0; // below 24 between calls
};

template <BitOrder Order>
[[gnu::always_inline]] inline void putRun(CodePacker<Order>& packer, unsigned colour, uint32_t run)
{
    const OrderedCodes& codes = codesFor<Order>();
    if (run >= 64) [[unlikely]] {
        while (run > kMaxMakeupRun + 63) {
            packer.put(codes.extended[12]);
            run -= kMaxMakeupRun;
        }
        packer.put(run < 1792 ? codes.makeup[colour][run / 64 - 1] : codes.extended[(run - 1792) / 64]);
        run %= 64;
    }
    packer.put(codes.terminating[colour][run]);
}

} // namespace

template <BitOrder Order> void writeCode(BitWriter<Order>& out, Code code)
{
    if constexpr (Order == BitOrder::LsbFirst) {
        out.write(reverseBits(code.bits, code.length), code.length);
    } else {
        out.write(code.bits, code.length);
    }
}

template <BitOrder Order> void encodeRun(BitWriter<Order>& out, Colour colour, uint32_t run)
{
    CodePacker<Order> packer(out);
    putRun(packer, colour == Colour::White ? 0u : 1u, run);
}

template <BitOrder Order>
void encodeLine(BitWriter<Order>& out, const uint8_t* row, uint32_t width, Polarity polarity)
{
    // The runs end where the colour changes: XORing each 64-pixel word
    // (first pixel on top, black 1) with itself moved on by one pixel marks
    // every change, and the marks are taken from the top one at a time.
    if (width == 0) {
        return;
    }
    const uint64_t flip = polarity == Polarity::OneIsBlack ? 0 : ~uint64_t(0);
    const size_t rowBytes = (size_t(width) + 7) / 8;
    CodePacker<Order> packer(out);
    uint32_t runStart = 0;
    unsigned colour = 0;    // of the current run: 0 white, 1 black
    uint64_t previous = 0;  // the pixel before the word, in the top bit
    for (size_t at = 0; at < rowBytes; at += 8) {
        uint64_t word = 0;
        if (at + 8 <= rowBytes) {
            std::memcpy(&word, row + at, 8);
        } else {
            std::memcpy(&word, row + at, rowBytes - at);
        }
        if constexpr (std::endian::native == std::endian::little) {
            word = __builtin_bswap64(word);
        }
        word ^= flip;
        uint64_t changes = word ^ (word >> 1 | previous);
        previous = word << 63;
        const uint64_t pixels = uint64_t(width) - at * 8;
        if (pixels < 64) {
            changes &= ~(~uint64_t(0) >> pixels); // nothing past the width
        }
        while (changes != 0) {
            const unsigned offset = unsigned(std::countl_zero(changes));
            changes &= ~(uint64_t(1) << 63 >> offset);
            const uint32_t x = uint32_t(at * 8) + offset;
            putRun(packer, colour, x - runStart);
            runStart = x;
            colour ^= 1u;
        }
    }
    putRun(packer, colour, width - runStart);
}

// ---- decoding ---------------------------------------------------------------

template <BitOrder Order> int decodeCode(BitReader<Order>& in, Colour colour)
{
    uint32_t next = in.peek(kIndexBits);
    // No code but EOL starts with more than 11 zero bits, so zeros beyond
    // those are fill: drop them, 12 at a time while 24 are zero.
    for (;;) {
        const bool twelveZeros = Order == BitOrder::MsbFirst ? (next >> 1) == 0 : (next & 0xFFF) == 0;
        if (!twelveZeros) {
            break;
        }
        const uint64_t left = in.bitsLeft();
        if (left <= 12) {
            return kCodeEndOfData;
        }
        in.skip(left >= 24 && in.peek(24) == 0 ? 12 : 1);
        next = in.peek(kIndexBits);
    }
    const bool eol = Order == BitOrder::MsbFirst ? (next >> 1) == 1 : (next & 0xFFF) == 0x800;
    if (eol) {
        if (in.bitsLeft() < kEol.length) {
            return kCodeEndOfData;
        }
        in.skip(kEol.length);
        return kCodeEol;
    }
    const Entry e{lookUp<Order>(colour, next)};
    const unsigned length = e.length();
    if (length == 0) {
        // With fewer than 13 bits left the zeros read past the end may be
        // what fails to match: that is the end of the data, not a bad code.
        return in.bitsLeft() < kIndexBits ? kCodeEndOfData : kCodeInvalid;
    }
    if (length > in.bitsLeft()) {
        return kCodeEndOfData;
    }
    in.skip(length);
    return e.run();
}

template void writeCode<BitOrder::MsbFirst>(BitWriter<BitOrder::MsbFirst>&, Code);
template void encodeRun<BitOrder::MsbFirst>(BitWriter<BitOrder::MsbFirst>&, Colour, uint32_t);
template void encodeLine<BitOrder::MsbFirst>(BitWriter<BitOrder::MsbFirst>&, const uint8_t*, uint32_t,
                                             Polarity);
template int decodeCode<BitOrder::MsbFirst>(BitReader<BitOrder::MsbFirst>&, Colour);
template void writeCode<BitOrder::LsbFirst>(BitWriter<BitOrder::LsbFirst>&, Code);
template void encodeRun<BitOrder::LsbFirst>(BitWriter<BitOrder::LsbFirst>&, Colour, uint32_t);
template void encodeLine<BitOrder::LsbFirst>(BitWriter<BitOrder::LsbFirst>&, const uint8_t*, uint32_t,
                                             Polarity);
template int decodeCode<BitOrder::LsbFirst>(BitReader<BitOrder::LsbFirst>&, Colour);

} // namespace common::t4
