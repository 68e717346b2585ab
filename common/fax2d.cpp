// MR and MMR coding (see fax2d.h). The decoder looks up the next 7 bits
// (the longest mode code) in a table derived from T.4 Table 4 at compile
// time; runs of horizontal mode go through the MH tables of t4.cpp.
#include "common/fax2d.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace common::fax2d {

namespace {

using t4::Code;
using t4::Colour;

enum class Mode : uint8_t { None, Pass, Horizontal, Vertical, Extension };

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

constexpr std::array<uint8_t, 128> buildReverse7()
{
    std::array<uint8_t, 128> r{};
    for (unsigned v = 0; v < 128; ++v) {
        unsigned x = 0;
        for (unsigned i = 0; i < 7; ++i) {
            x |= ((v >> i) & 1u) << (6 - i);
        }
        r[v] = uint8_t(x);
    }
    return r;
}
constexpr std::array<uint8_t, 128> kReverse7 = buildReverse7();

// The next 7 bits with the first bit on top, whatever the reader's order.
template <BitOrder Order> unsigned peekMode(BitReader<Order>& in)
{
    const uint32_t v = in.peek(kModeBits);
    return Order == BitOrder::MsbFirst ? v : kReverse7[v];
}

// One run of MH codes: make-up codes, then a terminating code.
template <BitOrder Order> LineResult readRun(BitReader<Order>& in, Colour colour, uint32_t limit, uint32_t& run)
{
    run = 0;
    for (;;) {
        const int code = t4::decodeCode(in, colour);
        if (code == t4::kCodeEndOfData) {
            return LineResult::EndOfData;
        }
        if (code == t4::kCodeEol) {
            return LineResult::Eol;
        }
        if (code < 0) {
            return LineResult::BadCode;
        }
        run += uint32_t(code);
        if (run > limit) {
            return LineResult::BadCode; // past the line: stop before the sum can grow further
        }
        if (code < 64) {
            return LineResult::Ok;
        }
    }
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
    const bool blackBit = polarity == t4::Polarity::OneIsBlack;
    std::memset(row, blackBit ? 0x00 : 0xFF, (size_t(width) + 7) / 8);
    for (size_t i = 0; i + 1 < line.size() && line[i] < width; i += 2) {
        t4::paintRun(row, line[i], std::min(line[i + 1], width), blackBit);
    }
}

template <BitOrder Order>
LineResult decodeLine2d(BitReader<Order>& input, const Changes& reference, uint32_t width, Changes& coding)
{
    // The reader works on a local copy: stores into the change list could
    // otherwise alias its fields and force them through memory.
    BitReader<Order> in = input;
    // Every mode moves a0 right by at least one pixel and adds at most two
    // changes, so 2 * (width + 1) changes always fit.
    coding.resize(2 * size_t(width) + 2 + kChangeSentinels);
    uint32_t* const out = coding.data();
    size_t n = 0;
    const uint32_t* const ref = reference.data();
    const int32_t end = int32_t(width);
    int32_t a0 = -1;
    unsigned colour = 0; // 0 white, 1 black
    size_t j = 0;
    const size_t lastJ = reference.size() - 2; // b2 = ref[j + 1] stays inside
    LineResult result = LineResult::Ok;
    while (a0 < end) {
        const ModeEntry m = kModes[peekMode(in)];
        if (m.mode == Mode::None || m.mode == Mode::Extension || m.length > in.bitsLeft()) {
            result = stoppingMode(in, m);
            break;
        }
        in.skip(m.length);
        // b1 is ref[j]: the invariant holds from the line start (a0 = -1,
        // j = 0) and each mode below restores it, stepping over pairs so the
        // parity stays that of the colour; the sentinels stop every scan.
        const int32_t b1 = int32_t(ref[j]);
        if (m.mode == Mode::Vertical) {
            const int32_t a1 = b1 + m.offset;
            if (a1 <= a0 || a1 > end) {
                result = LineResult::BadCode;
                break;
            }
            out[n++] = uint32_t(a1);
            a0 = a1;
            colour ^= 1u;
            // The colour flipped: b1 is the change before or after the old
            // one, the one before only when a1 moved left of it.
            j = j > 0 && int32_t(ref[j - 1]) > a0 ? j - 1 : j + 1;
        } else if (m.mode == Mode::Pass) {
            if (b1 >= end) {
                result = LineResult::BadCode; // nothing to pass on the reference line
                break;
            }
            a0 = int32_t(ref[j + 1]);
            j += 2;
        } else {
            const uint32_t start = uint32_t(std::max(a0, 0));
            const Colour c = colour == 0 ? Colour::White : Colour::Black;
            uint32_t run1 = 0;
            uint32_t run2 = 0;
            // The runs are read through a copy, whose address the MH
            // decoder takes, so that `in` itself can stay in registers.
            BitReader<Order> runs = in;
            LineResult r = readRun(runs, c, width - start, run1);
            if (r == LineResult::Ok) {
                r = readRun(runs, other(c), width - start - run1, run2);
            }
            in = runs;
            const int32_t a2 = int32_t(start + run1 + run2);
            if (r != LineResult::Ok || a2 <= a0) {
                // An EOL inside the runs, or two empty runs, which would
                // never end the line.
                result = r == LineResult::EndOfData ? r : LineResult::BadCode;
                break;
            }
            out[n++] = start + run1;
            out[n++] = uint32_t(a2);
            a0 = a2;
        }
        while (int32_t(ref[j]) <= a0 && j < lastJ) {
            j += 2;
        }
        j = std::min(j, lastJ);
    }
    // A change at the width is the end of the line, not a change.
    while (n > 0 && out[n - 1] >= width) {
        --n;
    }
    coding.resize(n);
    addSentinels(coding, width);
    input = in;
    return result;
}

template <BitOrder Order> LineResult decodeLine1d(BitReader<Order>& in, uint32_t width, Changes& coding)
{
    coding.clear();
    uint32_t x = 0;
    Colour colour = Colour::White;
    bool first = true;
    while (x < width) {
        uint32_t run = 0;
        const LineResult r = readRun(in, colour, width - x, run);
        if (r != LineResult::Ok) {
            return r;
        }
        if (run == 0 && !first) {
            return LineResult::BadCode; // only the first white run may be empty
        }
        first = false;
        x += run;
        coding.push_back(x);
        colour = other(colour);
    }
    while (!coding.empty() && coding.back() >= width) {
        coding.pop_back();
    }
    addSentinels(coding, width);
    return LineResult::Ok;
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
template bool skipEol<BitOrder::MsbFirst>(BitReader<BitOrder::MsbFirst>&);
template void encodeLine2d<BitOrder::MsbFirst>(BitWriter<BitOrder::MsbFirst>&, const Changes&, const Changes&, uint32_t);
template void writeEofb<BitOrder::MsbFirst>(BitWriter<BitOrder::MsbFirst>&);
template LineResult decodeLine2d<BitOrder::LsbFirst>(BitReader<BitOrder::LsbFirst>&, const Changes&, uint32_t, Changes&);
template LineResult decodeLine1d<BitOrder::LsbFirst>(BitReader<BitOrder::LsbFirst>&, uint32_t, Changes&);
template bool skipEol<BitOrder::LsbFirst>(BitReader<BitOrder::LsbFirst>&);
template void encodeLine2d<BitOrder::LsbFirst>(BitWriter<BitOrder::LsbFirst>&, const Changes&, const Changes&, uint32_t);
template void writeEofb<BitOrder::LsbFirst>(BitWriter<BitOrder::LsbFirst>&);

} // namespace common::fax2d
