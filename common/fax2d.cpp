// MR and MMR coding (see fax2d.h). The decoders hold the reader's bits in
// a 64-bit window of locals, refilled a word at a time; a leading 1 is V0
// (most codes of a page), any other mode is looked up by its next 7 bits
// (the longest mode code) in a table derived from T.4 Table 4 at compile
// time, and runs of horizontal mode and MH lines by their next 13 bits in
// the MH table of t4.cpp. Rows are painted 64 pixels at a time.
#include "common/fax2d.h"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstring>

namespace common::fax2d {

namespace {

using t4::Code;
using t4::Colour;

// In this order, so that one comparison tells the three modes from the rest.
enum class Mode : uint8_t { Vertical, Horizontal, Pass, None, Extension };

// T.4 Table 4 (T.6 Table 1): the mode codes, first bit sent on the left.
constexpr Code kPassCode = {0b0001, 4};
constexpr Code kHorizontalCode = {0b001, 3};
// Vertical codes for a1 - b1 = -3 .. 3.
constexpr Code kVerticalCodes[7] = {
    {0b0000010, 7}, {0b000010, 6}, {0b010, 3}, {0b1, 1}, {0b011, 3}, {0b000011, 6}, {0b0000011, 7},
};
constexpr Code kExtensionCode = {0b0000001, 7};
constexpr unsigned kModeBits = 7;

struct ModeEntry {
    Mode mode = Mode::None;
    int8_t offset = 0; // a1 - b1 for vertical modes
    uint8_t length = 0;
};
using ModeTable = std::array<ModeEntry, 1u << kModeBits>;

constexpr void enterMode(ModeTable& t, Code c, Mode mode, int offset)
{
    const unsigned free = kModeBits - c.length;
    for (unsigned k = 0; k < (1u << free); ++k) {
        t[(unsigned(c.bits) << free) | k] = ModeEntry{mode, int8_t(offset), c.length};
    }
}

constexpr ModeTable buildModeTable()
{
    ModeTable t{};
    enterMode(t, kPassCode, Mode::Pass, 0);
    enterMode(t, kHorizontalCode, Mode::Horizontal, 0);
    for (int k = -3; k <= 3; ++k) {
        enterMode(t, kVerticalCodes[k + 3], Mode::Vertical, k);
    }
    enterMode(t, kExtensionCode, Mode::Extension, 0);
    return t;
}

constexpr ModeTable kModes = buildModeTable();
static_assert(kModes[0b1000000].mode == Mode::Vertical && kModes[0b0000011].offset == 3);
static_assert(kModes[0b0000000].mode == Mode::None);

// The reader's bits held in locals while a line decodes: a 64-bit window,
// first bit on top whatever the bit order, refilled a word at a time.
// What its fast path does not cover (fill, EOL, bad codes, the end of the
// data) goes through the reader itself: sync() hands the position back and
// load() takes it again.
template <BitOrder Order> class Window {
  public:
    explicit Window(const BitReader<Order>& in) : data_(in.data()), size_(in.size()) { load(in); }

    void load(const BitReader<Order>& in)
    {
        const uint64_t position = in.consumed();
        const uint64_t end = uint64_t(size_) * 8;
        acc_ = 0;
        count_ = 0;
        beyond_ = position > end ? position - end : 0;
        next_ = size_t(std::min(position, end) / 8);
        refill();
        drop(unsigned(std::min(position, end) % 8));
    }
    void sync(BitReader<Order>& in) const
    {
        const uint64_t position = uint64_t(next_) * 8 - count_ + beyond_;
        if (position != in.consumed()) {
            in.seek(position);
        }
    }

    // At least 32 bits in the window, or all that are left.
    void refill()
    {
        if (count_ >= 32) {
            return;
        }
        if (next_ + 8 <= size_) {
            // Whole bytes up to 56 or more bits; the byte loaded only in
            // part is in place already and is loaded again next time.
            uint64_t word;
            std::memcpy(&word, data_ + next_, 8);
            if constexpr (std::endian::native == std::endian::little) {
                word = __builtin_bswap64(word);
            }
            acc_ |= inOrder(word) >> count_;
            const unsigned bytes = (63 - count_) / 8;
            next_ += bytes;
            count_ += bytes * 8;
            return;
        }
        while (count_ <= 56 && next_ < size_) {
            acc_ |= inOrder(data_[next_]) << (56 - count_);
            ++next_;
            count_ += 8;
        }
    }
    // The next n bits (1..32); zeros past the end of the data.
    uint32_t peek(unsigned n) const { return uint32_t(acc_ >> (64 - n)); }
    // Whether the next bit is 1 (0 past the end of the data).
    bool nextIsOne() const { return int64_t(acc_) < 0; }
    // Bits in the window: below 32 only when they are all that is left.
    unsigned count() const { return count_; }
    // Drops n bits (at most count()).
    void drop(unsigned n)
    {
        acc_ <<= n;
        count_ -= n;
    }

  private:
    // The bits of each byte with the first one read on top.
    static uint64_t inOrder(uint64_t bytes)
    {
        if constexpr (Order == BitOrder::LsbFirst) {
            bytes = (bytes & 0xF0F0F0F0F0F0F0F0u) >> 4 | (bytes & 0x0F0F0F0F0F0F0F0Fu) << 4;
            bytes = (bytes & 0xCCCCCCCCCCCCCCCCu) >> 2 | (bytes & 0x3333333333333333u) << 2;
            bytes = (bytes & 0xAAAAAAAAAAAAAAAAu) >> 1 | (bytes & 0x5555555555555555u) << 1;
        }
        return bytes;
    }

    const uint8_t* data_;
    size_t size_;
    size_t next_ = 0;    // the next byte to load
    uint64_t acc_ = 0;   // count_ bits on top; below them zeros or the next bits
    unsigned count_ = 0;
    uint64_t beyond_ = 0; // bits the reader had consumed past the end
};

// How a line of MH codes treats damage: Strict reports it (fax pages, MR
// and MMR strips); Lenient reads on as TIFF compression 2 readers do.
enum class Damage : uint8_t { Strict, Lenient };

// One run of MH codes, make-up codes and then a terminating code, added
// to x. Whole codes come straight from the window; the rest (fill, EOL, bad
// codes, the end of the data) goes through t4::decodeCode. Strict: x must
// stay within the width, an EOL or a bad code ends the run. Lenient: x
// saturates at the width, an EOL is a run to the end of the row that
// still waits for its terminating code, and a bad code skips one bit.
// Inlined, so that the window stays in registers.
template <BitOrder Order, Damage Rules = Damage::Strict>
[[gnu::always_inline]] inline LineResult readRun(Window<Order>& bits, BitReader<Order>& in, Colour colour,
                                                 uint32_t width, uint32_t& x)
{
    for (;;) {
        bits.refill();
        const unsigned e = t4::runCodeAt(colour, bits.peek(t4::kMaxCodeLength));
        const unsigned length = e >> 12;
        uint32_t code;
        if (length - 1 < bits.count()) { // 1 <= length <= count
            bits.drop(length);
            code = e & 0xFFF;
        } else {
            bits.sync(in);
            const int c = t4::decodeCode(in, colour);
            if constexpr (Rules == Damage::Lenient) {
                if (c == t4::kCodeInvalid) {
                    in.skip(1);
                    bits.load(in);
                    continue;
                }
                if (c == t4::kCodeEol) {
                    bits.load(in);
                    x = width;
                    continue;
                }
            }
            bits.load(in);
            if (c == t4::kCodeEndOfData) {
                return LineResult::EndOfData;
            }
            if (c == t4::kCodeEol) {
                return LineResult::Eol;
            }
            if (c < 0) {
                return LineResult::BadCode;
            }
            code = uint32_t(c);
        }
        if constexpr (Rules == Damage::Lenient) {
            x = std::min(x + code, width); // x <= width <= 32767, code <= 2560
        } else {
            x += code;
            if (x > width) {
                return LineResult::BadCode; // past the line: stop before the sum can grow further
            }
        }
        if (code < 64) {
            return LineResult::Ok;
        }
    }
}

// The two runs of horizontal mode from a0 (`start` below the width),
// read through a copy of the window that comes back with them. Inlined:
// passed through memory the window costs more than the runs themselves.
template <BitOrder Order> struct HorizontalRuns {
    Window<Order> bits;
    LineResult result;
    uint32_t a1; // start + the first run
    uint32_t a2; // a1 + the second run
};

template <BitOrder Order>
[[gnu::always_inline]] inline HorizontalRuns<Order> readHorizontal(Window<Order> bits, BitReader<Order>& in,
                                                                   Colour colour, uint32_t start, uint32_t width)
{
    HorizontalRuns<Order> h{bits, LineResult::Ok, start, 0};
    h.result = readRun(h.bits, in, colour, width, h.a1);
    h.a2 = h.a1;
    if (h.result == LineResult::Ok) {
        h.result = readRun(h.bits, in, colour == Colour::White ? Colour::Black : Colour::White, width, h.a2);
    }
    return h;
}

Colour other(Colour c) { return c == Colour::White ? Colour::Black : Colour::White; }

void addSentinels(Changes& line, uint32_t width)
{
    line.insert(line.end(), kChangeSentinels, width);
}

// b1: the first reference change right of a0 whose index parity gives the
// colour opposite to `colour` (0 white, 1 black); j is moved there from at
// most one before. The sentinels stop the scan (a0 is below the width)
// and leave room for b2 after a parity step.
inline size_t findB1(const uint32_t* ref, size_t j, int32_t a0, unsigned colour)
{
    j = j > 0 ? j - 1 : 0;
    while (int32_t(ref[j]) <= a0) {
        ++j;
    }
    // Even elements turn black: a white a0 needs an even b1.
    return j + ((j ^ colour) & 1u);
}

// Why decoding stops at a mode code that is not a mode: seven zero bits
// start an EOL (or nothing T.4 defines), 0000001 the uncompressed-mode
// escape, which is not read.
template <BitOrder Order> LineResult stoppingMode(BitReader<Order>& in, const ModeEntry& m)
{
    if (m.mode == Mode::Extension) {
        return m.length > in.bitsLeft() ? LineResult::EndOfData : LineResult::BadCode;
    }
    if (m.mode != Mode::None) {
        return LineResult::EndOfData;
    }
    BitReader<Order> probe = in;
    if (skipEol(probe)) {
        return LineResult::Eol;
    }
    return in.bitsLeft() < 12 ? LineResult::EndOfData : LineResult::BadCode;
}

} // namespace

void whiteLine(Changes& line, uint32_t width)
{
    line.clear();
    addSentinels(line, width);
}

void changesOfRow(const uint8_t* row, uint32_t width, t4::Polarity polarity, Changes& line)
{
    const bool blackBit = polarity == t4::Polarity::OneIsBlack;
    line.clear();
    uint32_t x = 0;
    bool black = false;
    while (x < width) {
        x += t4::runLength(row, x, width, black ? blackBit : !blackBit);
        if (x < width) {
            line.push_back(x);
        }
        black = !black;
    }
    addSentinels(line, width);
}

void paintRow(const Changes& line, uint32_t width, t4::Polarity polarity, uint8_t* row)
{
    // Each change flips the colour from its pixel on: it is XORed into its
    // 64-pixel word as the mask from that pixel to the word's end (first
    // pixel on top, black 1), and one pass over the words then carries the
    // colour each word ends in into the next. Up to kChunk words at a time.
    constexpr size_t kChunk = 256;
    const uint64_t flip = polarity == t4::Polarity::OneIsBlack ? 0 : ~uint64_t(0);
    const size_t rowBytes = (size_t(width) + 7) / 8;
    const size_t words = (size_t(width) + 63) / 64;
    const uint32_t* change = line.data();
    const uint32_t* const last = change + line.size();
    uint64_t carry = 0;
    bool black = false;
    uint64_t word[kChunk];
    for (size_t base = 0; base < words; base += kChunk) {
        const size_t count = std::min(kChunk, words - base);
        const uint64_t limit = std::min<uint64_t>(width, uint64_t(base + count) * 64);
        std::memset(word, 0, count * 8);
        // The list ascends: the changes of this chunk end where the first
        // one at or past its end is.
        const uint32_t* const stop = std::lower_bound(change, last, uint32_t(limit));
        black = black != ((stop - change) % 2 != 0);
        auto toggle = [&](uint32_t x) { word[x / 64 - base] ^= ~uint64_t(0) >> (x % 64); };
        // A black run within one word (most of a text page) is one mask.
        for (; stop - change >= 2; change += 2) {
            const uint32_t a = change[0], b = change[1];
            const uint64_t run = (~uint64_t(0) >> (a % 64)) ^ (~uint64_t(0) >> (b % 64));
            if (a / 64 == b / 64) {
                word[a / 64 - base] ^= run;
            } else {
                toggle(a);
                toggle(b);
            }
        }
        if (change < stop) {
            toggle(*change++);
        }
        if (black && limit == width && width % 64 != 0) {
            word[count - 1] ^= ~uint64_t(0) >> (width % 64); // the bits past the width are white
        }
        // Whole words first, then the row's last bytes, if they are not one.
        uint8_t* const at = row + base * 8;
        const size_t whole = std::min(count, rowBytes / 8 - base);
        auto stored = [&](size_t k) {
            const uint64_t bits = word[k] ^ carry;
            carry = uint64_t(int64_t(bits << 63) >> 63); // all ones when the word ends black
            uint64_t v = bits ^ flip;
            if constexpr (std::endian::native == std::endian::little) {
                v = __builtin_bswap64(v);
            }
            return v;
        };
#pragma GCC unroll 4
        for (size_t k = 0; k < whole; ++k) {
            const uint64_t v = stored(k);
            std::memcpy(at + k * 8, &v, 8);
        }
        if (whole < count) {
            const uint64_t v = stored(whole);
            std::memcpy(at + whole * 8, &v, rowBytes % 8);
        }
    }
}

template <BitOrder Order>
LineResult decodeLine2d(BitReader<Order>& in, const Changes& reference, uint32_t width, Changes& coding)
{
    // Every mode moves a0 right by at least one pixel and adds at most two
    // changes, so 2 * (width + 1) changes always fit.
    coding.resize(2 * size_t(width) + 2 + kChangeSentinels);
    uint32_t* const out = coding.data();
    uint32_t* to = out;
    const int32_t end = int32_t(width);
    // The scans over the reference line below stop at its last two
    // elements (the sentinels), which must therefore be at the width.
    const size_t size = reference.size();
    if (size < kChangeSentinels || reference[size - 1] < width || reference[size - 2] < width) {
        whiteLine(coding, width);
        return LineResult::BadCode;
    }
    const uint32_t* const ref = reference.data();
    const uint32_t* const lastB1 = ref + size - 2;
    // b1 is *b1: the invariant holds from the line start (a0 = -1, the
    // first element) and each mode below restores it, stepping over pairs
    // so the parity stays that of the colour, which is black after an odd
    // number of changes. Memory: *b1 is read up to the last element, and
    // the scan, which stops at the last two (a0 is below the width there),
    // never passes it; b2 = b1[1] is read only when b1 is below the width,
    // that is before the last two; b1 + 1 after a vertical mode is held
    // to the last but one.
    const uint32_t* b1 = ref;
    auto skipToB1 = [&](int32_t a0) {
        while (int32_t(*b1) <= a0) {
            b1 += 2;
        }
    };
    int32_t a0 = -1;
    Window<Order> bits(in);
    LineResult result = LineResult::Ok;
    for (;;) {
        bits.refill();
        int32_t a1;
        if (bits.nextIsOne()) {
            // V0, most codes of a page: a1 = b1, and the next b1 is the
            // change after it (or later, the scan below).
            bits.drop(1);
            a1 = int32_t(*b1);
            ++b1;
        } else {
            const ModeEntry& m = kModes[bits.peek(kModeBits)];
            if (m.mode > Mode::Pass || m.length > bits.count()) {
                bits.sync(in);
                result = stoppingMode(in, m);
                bits.load(in);
                break;
            }
            bits.drop(m.length);
            if (m.mode == Mode::Vertical) {
                a1 = int32_t(*b1) + m.offset;
                // The colour flips: b1 is the change before or after the
                // old one, the one before only when a1 moved left of it.
                b1 = b1 > ref && int32_t(b1[-1]) > a1 ? b1 - 1 : std::min(b1 + 1, lastB1);
            } else {
                if (m.mode == Mode::Pass) {
                    if (int32_t(*b1) >= end) {
                        result = LineResult::BadCode; // nothing to pass on the reference line
                        break;
                    }
                    a0 = int32_t(b1[1]);
                    b1 += 2;
                } else {
                    const uint32_t start = uint32_t(std::max(a0, 0));
                    const Colour colour = (to - out) % 2 == 0 ? Colour::White : Colour::Black;
                    const HorizontalRuns<Order> h = readHorizontal(bits, in, colour, start, width);
                    bits = h.bits;
                    const int32_t a2 = int32_t(h.a2);
                    if (h.result != LineResult::Ok || a2 <= a0) {
                        // An EOL inside the runs, or two empty runs, which
                        // would never end the line.
                        result = h.result == LineResult::EndOfData ? h.result : LineResult::BadCode;
                        break;
                    }
                    *to++ = h.a1;
                    *to++ = h.a2;
                    a0 = a2;
                }
                if (a0 >= end) {
                    break;
                }
                skipToB1(a0);
                continue;
            }
        }
        if (a1 <= a0 || a1 > end) {
            result = LineResult::BadCode;
            break;
        }
        *to++ = uint32_t(a1);
        a0 = a1;
        if (a0 >= end) {
            break;
        }
        skipToB1(a0);
    }
    // A change at the width is the end of the line, not a change.
    while (to > out && to[-1] >= width) {
        --to;
    }
    coding.resize(size_t(to - out));
    addSentinels(coding, width);
    bits.sync(in);
    return result;
}

namespace {

// One MH line into a change list (see decodeLine1d and decodeLine1dLenient).
// Lenient lines allow empty runs anywhere: an empty run takes back the
// change that began it, so the list stays strictly ascending and within
// width + 1 changes.
template <BitOrder Order, Damage Rules>
LineResult decodeMhLine(BitReader<Order>& in, uint32_t width, Changes& coding)
{
    coding.resize(size_t(width) + 1 + kChangeSentinels);
    uint32_t* const out = coding.data();
    uint32_t* to = out;
    Window<Order> bits(in);
    uint32_t x = 0;
    LineResult result = LineResult::Ok;
    // A white run, then a black one, until the width; strict lines allow
    // only the first white run to be empty. Each colour has its own call,
    // so that its table is a constant.
    auto endRun = [&](uint32_t from) {
        if (x != from || to == out) {
            *to++ = x;
        } else if (Rules == Damage::Strict) {
            result = LineResult::BadCode;
        } else {
            --to;
        }
    };
    while (x < width) {
        uint32_t from = x;
        result = readRun<Order, Rules>(bits, in, Colour::White, width, x);
        if (result != LineResult::Ok) {
            break;
        }
        endRun(from);
        if (result != LineResult::Ok || x >= width) {
            break;
        }
        from = x;
        result = readRun<Order, Rules>(bits, in, Colour::Black, width, x);
        if (result != LineResult::Ok) {
            break;
        }
        endRun(from);
        if (result != LineResult::Ok) {
            break;
        }
    }
    bits.sync(in);
    if (Rules == Damage::Strict && result != LineResult::Ok) {
        coding.resize(size_t(to - out));
        return result;
    }
    while (to > out && to[-1] >= width) {
        --to;
    }
    if (result != LineResult::Ok && (to - out) % 2 != 0) {
        --to; // a black run the data ends in stays white
    }
    coding.resize(size_t(to - out));
    addSentinels(coding, width);
    return result;
}

} // namespace

template <BitOrder Order> LineResult decodeLine1d(BitReader<Order>& in, uint32_t width, Changes& coding)
{
    return decodeMhLine<Order, Damage::Strict>(in, width, coding);
}

template <BitOrder Order> void decodeLine1dLenient(BitReader<Order>& in, uint32_t width, Changes& coding)
{
    (void)decodeMhLine<Order, Damage::Lenient>(in, width, coding);
}

template <BitOrder Order> bool skipEol(BitReader<Order>& in)
{
    // Most EOLs come without fill.
    constexpr uint32_t kEolBits = Order == BitOrder::MsbFirst ? 0x001u : 0x800u;
    if (in.bitsLeft() >= 12 && in.peek(12) == kEolBits) {
        in.skip(12);
        return true;
    }
    BitReader<Order> probe = in;
    uint64_t zeros = 0;
    while (probe.bitsLeft() >= 8 && probe.peek(8) == 0) {
        probe.skip(8);
        zeros += 8;
    }
    while (probe.bitsLeft() > 0 && probe.peek(1) == 0) {
        probe.skip(1);
        ++zeros;
    }
    if (zeros < 11 || probe.bitsLeft() == 0) {
        return false;
    }
    probe.skip(1);
    in = probe;
    return true;
}

template <BitOrder Order>
void encodeLine2d(BitWriter<Order>& out, const Changes& reference, const Changes& coding, uint32_t width)
{
    int64_t a0 = -1;
    Colour colour = Colour::White;
    size_t i = 0; // coding index of a1
    size_t j = 0;
    while (a0 < int64_t(width)) {
        while (int64_t(coding[i]) <= a0 && coding[i] < width) {
            ++i;
        }
        const int64_t a1 = coding[i];
        j = findB1(reference.data(), j, int32_t(a0), colour == Colour::White ? 0u : 1u);
        const int64_t b1 = reference[j];
        const int64_t b2 = reference[j + 1];
        if (b2 < a1) {
            t4::writeCode(out, kPassCode);
            a0 = b2;
        } else if (a1 - b1 >= -3 && a1 - b1 <= 3) {
            t4::writeCode(out, kVerticalCodes[a1 - b1 + 3]);
            a0 = a1;
            colour = other(colour);
        } else {
            const int64_t a2 = coding[std::min(i + 1, coding.size() - 1)];
            const int64_t start = std::max<int64_t>(a0, 0);
            t4::writeCode(out, kHorizontalCode);
            t4::encodeRun(out, colour, uint32_t(a1 - start));
            t4::encodeRun(out, other(colour), uint32_t(a2 - a1));
            a0 = a2;
        }
    }
}

template <BitOrder Order> void writeEofb(BitWriter<Order>& out)
{
    t4::writeEol(out);
    t4::writeEol(out);
}

template LineResult decodeLine2d<BitOrder::MsbFirst>(BitReader<BitOrder::MsbFirst>&, const Changes&, uint32_t, Changes&);
template LineResult decodeLine1d<BitOrder::MsbFirst>(BitReader<BitOrder::MsbFirst>&, uint32_t, Changes&);
template void decodeLine1dLenient<BitOrder::MsbFirst>(BitReader<BitOrder::MsbFirst>&, uint32_t, Changes&);
template bool skipEol<BitOrder::MsbFirst>(BitReader<BitOrder::MsbFirst>&);
template void encodeLine2d<BitOrder::MsbFirst>(BitWriter<BitOrder::MsbFirst>&, const Changes&, const Changes&, uint32_t);
template void writeEofb<BitOrder::MsbFirst>(BitWriter<BitOrder::MsbFirst>&);
template LineResult decodeLine2d<BitOrder::LsbFirst>(BitReader<BitOrder::LsbFirst>&, const Changes&, uint32_t, Changes&);
template LineResult decodeLine1d<BitOrder::LsbFirst>(BitReader<BitOrder::LsbFirst>&, uint32_t, Changes&);
template void decodeLine1dLenient<BitOrder::LsbFirst>(BitReader<BitOrder::LsbFirst>&, uint32_t, Changes&);
template bool skipEol<BitOrder::LsbFirst>(BitReader<BitOrder::LsbFirst>&);
template void encodeLine2d<BitOrder::LsbFirst>(BitWriter<BitOrder::LsbFirst>&, const Changes&, const Changes&, uint32_t);
template void writeEofb<BitOrder::LsbFirst>(BitWriter<BitOrder::LsbFirst>&);

} // namespace common::fax2d
