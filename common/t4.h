// The modified Huffman (MH) code of ITU-T T.4: the one-dimensional run
// length code of Group 3 fax pages and of TIFF compression 2 and 3.
//
// A coded line alternates white and black runs, starting with white (a line
// that starts black begins with a white run of 0). A run of 64 or more is a
// make-up code (a multiple of 64) followed by a terminating code (0..63);
// runs beyond the largest make-up code (2560) repeat it. The end-of-line
// code EOL is 000000000001, optionally preceded by any number of zero fill
// bits.
//
// Bit order: a code's bits are listed below most significant first, the
// order T.4 sends them. With BitOrder::MsbFirst a byte is filled from its
// top bit down (TIFF FillOrder 1, most files); with BitOrder::LsbFirst from
// bit 0 up (TIFF FillOrder 2, the fax boards, `g3topbm -reversebits`).
//
// Rows: 1-bit pixels, pixel 0 in the most significant bit of byte 0, in
// (width + 7) / 8 bytes. Which bit value is black is the caller's choice
// (Polarity); the coder itself knows only white and black runs.
//
// Using it for TIFF compression 2: per row, encodeLine then
// BitWriter::flush() (rows start on byte boundaries, no EOL). TIFF reads
// the rows with fax2d::decodeLine1dLenient, then BitReader::alignToByte()
// when the reader is not on a byte boundary.
// For a fax page: writeEol after each line.
#ifndef RASTO_COMMON_T4_H
#define RASTO_COMMON_T4_H

#include <array>
#include <cstddef>
#include <cstdint>

#include "common/bits.h"

namespace common::t4 {

// One code word: its `length` bits (2..13) are the low bits of `bits`, the
// first bit sent being bit `length` - 1.
struct Code {
    uint16_t bits;
    uint8_t length;
};

// ITU-T T.4, Table 2: terminating codes, white runs 0..63.
inline constexpr Code kWhiteTerminating[64] = {
    {0b00110101, 8}, {0b000111, 6},   {0b0111, 4},     {0b1000, 4},     {0b1011, 4},     {0b1100, 4},
    {0b1110, 4},     {0b1111, 4},     {0b10011, 5},    {0b10100, 5},    {0b00111, 5},    {0b01000, 5},
    {0b001000, 6},   {0b000011, 6},   {0b110100, 6},   {0b110101, 6},   {0b101010, 6},   {0b101011, 6},
    {0b0100111, 7},  {0b0001100, 7},  {0b0001000, 7},  {0b0010111, 7},  {0b0000011, 7},  {0b0000100, 7},
    {0b0101000, 7},  {0b0101011, 7},  {0b0010011, 7},  {0b0100100, 7},  {0b0011000, 7},  {0b00000010, 8},
    {0b00000011, 8}, {0b00011010, 8}, {0b00011011, 8}, {0b00010010, 8}, {0b00010011, 8}, {0b00010100, 8},
    {0b00010101, 8}, {0b00010110, 8}, {0b00010111, 8}, {0b00101000, 8}, {0b00101001, 8}, {0b00101010, 8},
    {0b00101011, 8}, {0b00101100, 8}, {0b00101101, 8}, {0b00000100, 8}, {0b00000101, 8}, {0b00001010, 8},
    {0b00001011, 8}, {0b01010010, 8}, {0b01010011, 8}, {0b01010100, 8}, {0b01010101, 8}, {0b00100100, 8},
    {0b00100101, 8}, {0b01011000, 8}, {0b01011001, 8}, {0b01011010, 8}, {0b01011011, 8}, {0b01001010, 8},
    {0b01001011, 8}, {0b00110010, 8}, {0b00110011, 8}, {0b00110100, 8},
};

// ITU-T T.4, Table 2: terminating codes, black runs 0..63.
inline constexpr Code kBlackTerminating[64] = {
    {0b0000110111, 10},
    {0b010, 3},
    {0b11, 2},
    {0b10, 2},
    {0b011, 3},
    {0b0011, 4},
    {0b0010, 4},
    {0b00011, 5},
    {0b000101, 6},
    {0b000100, 6},
    {0b0000100, 7},
    {0b0000101, 7},
    {0b0000111, 7},
    {0b00000100, 8},
    {0b00000111, 8},
    {0b000011000, 9},
    {0b0000010111, 10},
    {0b0000011000, 10},
    {0b0000001000, 10},
    {0b00001100111, 11},
    {0b00001101000, 11},
    {0b00001101100, 11},
    {0b00000110111, 11},
    {0b00000101000, 11},
    {0b00000010111, 11},
    {0b00000011000, 11},
    {0b000011001010, 12},
    {0b000011001011, 12},
    {0b000011001100, 12},
    {0b000011001101, 12},
    {0b000001101000, 12},
    {0b000001101001, 12},
    {0b000001101010, 12},
    {0b000001101011, 12},
    {0b000011010010, 12},
    {0b000011010011, 12},
    {0b000011010100, 12},
    {0b000011010101, 12},
    {0b000011010110, 12},
    {0b000011010111, 12},
    {0b000001101100, 12},
    {0b000001101101, 12},
    {0b000011011010, 12},
    {0b000011011011, 12},
    {0b000001010100, 12},
    {0b000001010101, 12},
    {0b000001010110, 12},
    {0b000001010111, 12},
    {0b000001100100, 12},
    {0b000001100101, 12},
    {0b000001010010, 12},
    {0b000001010011, 12},
    {0b000000100100, 12},
    {0b000000110111, 12},
    {0b000000111000, 12},
    {0b000000100111, 12},
    {0b000000101000, 12},
    {0b000001011000, 12},
    {0b000001011001, 12},
    {0b000000101011, 12},
    {0b000000101100, 12},
    {0b000001011010, 12},
    {0b000001100110, 12},
    {0b000001100111, 12},
};

// ITU-T T.4, Table 3: make-up codes, white runs 64, 128, ..., 1728
// (entry i stands for 64 * (i + 1)).
inline constexpr Code kWhiteMakeup[27] = {
    {0b11011, 5},     {0b10010, 5},     {0b010111, 6},    {0b0110111, 7},   {0b00110110, 8},
    {0b00110111, 8},  {0b01100100, 8},  {0b01100101, 8},  {0b01101000, 8},  {0b01100111, 8},
    {0b011001100, 9}, {0b011001101, 9}, {0b011010010, 9}, {0b011010011, 9}, {0b011010100, 9},
    {0b011010101, 9}, {0b011010110, 9}, {0b011010111, 9}, {0b011011000, 9}, {0b011011001, 9},
    {0b011011010, 9}, {0b011011011, 9}, {0b010011000, 9}, {0b010011001, 9}, {0b010011010, 9},
    {0b011000, 6},    {0b010011011, 9},
};

// ITU-T T.4, Table 3: make-up codes, black runs 64, 128, ..., 1728.
inline constexpr Code kBlackMakeup[27] = {
    {0b0000001111, 10},    {0b000011001000, 12},  {0b000011001001, 12},  {0b000001011011, 12},
    {0b000000110011, 12},  {0b000000110100, 12},  {0b000000110101, 12},  {0b0000001101100, 13},
    {0b0000001101101, 13}, {0b0000001001010, 13}, {0b0000001001011, 13}, {0b0000001001100, 13},
    {0b0000001001101, 13}, {0b0000001110010, 13}, {0b0000001110011, 13}, {0b0000001110100, 13},
    {0b0000001110101, 13}, {0b0000001110110, 13}, {0b0000001110111, 13}, {0b0000001010010, 13},
    {0b0000001010011, 13}, {0b0000001010100, 13}, {0b0000001010101, 13}, {0b0000001011010, 13},
    {0b0000001011011, 13}, {0b0000001100100, 13}, {0b0000001100101, 13},
};

// ITU-T T.4, Table 3 (extended make-up codes): runs 1792, 1856, ..., 2560
// of either colour (entry i stands for 1792 + 64 * i).
inline constexpr Code kExtendedMakeup[13] = {
    {0b00000001000, 11},  {0b00000001100, 11},  {0b00000001101, 11},  {0b000000010010, 12},
    {0b000000010011, 12}, {0b000000010100, 12}, {0b000000010101, 12}, {0b000000010110, 12},
    {0b000000010111, 12}, {0b000000011100, 12}, {0b000000011101, 12}, {0b000000011110, 12},
    {0b000000011111, 12},
};

// ITU-T T.4, 4.1.2: the end-of-line code.
inline constexpr Code kEol = {0b000000000001, 12};

constexpr uint32_t kMaxMakeupRun = 2560;
constexpr unsigned kMaxCodeLength = 13;

enum class Colour : uint8_t { White, Black };

// Which bit value of a row is a black pixel.
enum class Polarity : uint8_t { ZeroIsBlack, OneIsBlack };

// The code word of a make-up or terminating run of `colour`: runs 0..63
// give the terminating code, multiples of 64 up to 2560 the make-up code.
// Any other run has no single code: {0, 0}.
constexpr Code codeForRun(Colour colour, uint32_t run)
{
    if (run < 64) {
        return colour == Colour::White ? kWhiteTerminating[run] : kBlackTerminating[run];
    }
    if (run % 64 != 0 || run > kMaxMakeupRun) {
        return {0, 0};
    }
    if (run <= 1728) {
        return colour == Colour::White ? kWhiteMakeup[run / 64 - 1] : kBlackMakeup[run / 64 - 1];
    }
    return kExtendedMakeup[(run - 1792) / 64];
}

// ---- encoding -------------------------------------------------------------

// Appends one code word in the writer's bit order.
template <BitOrder Order> void writeCode(BitWriter<Order>& out, Code code);

// Appends the codes of one run of any length: make-up codes of 2560 while
// more than 2623 pixels remain, then a make-up code when 64 or more remain,
// then the terminating code.
template <BitOrder Order> void encodeRun(BitWriter<Order>& out, Colour colour, uint32_t run);

template <BitOrder Order> void writeEol(BitWriter<Order>& out)
{
    writeCode(out, kEol);
}

// Appends the codes of one row of `width` pixels (bits past the width are
// ignored), without EOL and without byte alignment.
template <BitOrder Order>
void encodeLine(BitWriter<Order>& out, const uint8_t* row, uint32_t width, Polarity polarity);

// ---- decoding -------------------------------------------------------------

// Results of decodeCode besides a run length.
constexpr int kCodeEol = -1;       // EOL (and any zero fill bits before it), consumed
constexpr int kCodeInvalid = -2;   // no code of this colour matches; nothing consumed
constexpr int kCodeEndOfData = -3; // the input ends before a whole code; nothing consumed

// Decodes the next code word of `colour` and consumes it. Returns its run
// (0..63 terminating, 64..2560 make-up; the caller tells them apart by
// run >= 64), or one of the values above. Zero fill bits before an EOL are
// skipped in bounded steps; at most the remaining input is read.
template <BitOrder Order> int decodeCode(BitReader<Order>& in, Colour colour);

// The table behind decodeCode, for decoders that keep their own bit window
// (first bit on top): for the next 13 bits, the length of the run code of
// `colour` they start with in bits 12..15 and its run in bits 0..11; 0
// when they start with no run code (EOL, fill, a bad code), which is left
// to decodeCode, as is every code that the data ends within.
namespace detail {
extern const std::array<std::array<uint16_t, size_t(1) << kMaxCodeLength>, 2> kMsbRunCodes;
}
inline unsigned runCodeAt(Colour colour, uint32_t next13)
{
    return detail::kMsbRunCodes[colour == Colour::White ? 0 : 1][next13];
}

// Sets pixels [from, to) of a row to bit value `one` (1) or 0, byte-wise.
void paintRun(uint8_t* row, uint32_t from, uint32_t to, bool one);

// Number of pixels from x (below width) that have bit value `one`,
// stopping at the width.
uint32_t runLength(const uint8_t* row, uint32_t x, uint32_t width, bool one);

} // namespace common::t4

#endif
