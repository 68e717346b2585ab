// The two-dimensional codes of fax pages: the modified READ code (MR) of
// ITU-T T.4 section 4.2 (Group 3 2-D, TIFF compression 3 with T4Options
// bit 0) and the modified modified READ code (MMR) of ITU-T T.6 (Group 4,
// TIFF compression 4). Shared by the TIFF codecs and the fax library.
//
// A line is coded against the line above it (the reference line; an
// all-white line above the first line of a page or TIFF strip) through
// its changing elements: the positions where the colour differs from the
// pixel to the left, the pixel left of the line counted white. Modes, with
// a0 the last coded position (-1 at the line start), a1/a2 the next
// changes of the coding line, b1 the first change of the reference line
// right of a0 whose new colour differs from a0's colour and b2 the change
// after it (T.4 Table 4, T.6 Table 1):
//   pass        0001      b2 < a1: a0 moves to b2, the colour stays
//   horizontal  001       the runs a0a1 and a1a2 in the T.4 MH code
//   vertical    1 (V0), 011/010 (VR1/VL1), 000011/000010 (VR2/VL2),
//               0000011/0000010 (VR3/VL3): a1 = b1 + k, k in -3..3
//   extension   0000001xxx (uncompressed mode): not read, a bad code
// T.4 2-D pages put an EOL (000000000001) and a tag bit before each line:
// 1 = the line is MH coded, 0 = it is MR coded. T.6 has no EOLs; a page
// ends with EOFB (two EOLs).
//
// Change lists: ascending positions, each at most the width, followed by
// kChangeSentinels copies of the width, so that b1 and b2 always exist.
// Element i (from 0) turns the colour black when i is even, white when odd.
#ifndef RASTO_COMMON_FAX2D_H
#define RASTO_COMMON_FAX2D_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "common/bits.h"
#include "common/t4.h"

namespace common::fax2d {

constexpr size_t kChangeSentinels = 3;

// Growing a change list leaves the new elements uninitialised: the decoder
// sizes a list for the longest line before every line and writes only what
// it keeps, and zeroing a few kilobytes per line would cost a fifth of the
// decoding time.
template <class T> struct UninitialisedAllocator : std::allocator<T> {
    template <class U> struct rebind {
        using other = UninitialisedAllocator<U>;
    };
    UninitialisedAllocator() = default;
    template <class U> UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
    template <class U> void construct(U* p) noexcept { ::new (static_cast<void*>(p)) U; }
    template <class U, class... Args> void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

using Changes = std::vector<uint32_t, UninitialisedAllocator<uint32_t>>;

// The change list of an all-white line.
void whiteLine(Changes& line, uint32_t width);

// The change list of a row of 1-bit pixels (pixel 0 in the top bit).
void changesOfRow(const uint8_t* row, uint32_t width, t4::Polarity polarity, Changes& line);

// Paints a row from its change list: (width + 7) / 8 bytes, bits past the
// width white.
void paintRow(const Changes& line, uint32_t width, t4::Polarity polarity, uint8_t* row);

enum class LineResult : uint8_t {
    Ok,        // the codes covered exactly the width
    BadCode,   // no mode or run code matches, or a change lies outside the line
    Eol,       // an EOL came before the line was complete (consumed, with its fill)
    EndOfData, // the input ended inside the line
};

// Decodes one MR/MMR line against `reference` into `coding` (both change
// lists). Every mode must move a0 to the right and no change may pass the
// width, so a line takes at most 2 * width + 2 changes and any damage is
// reported, never painted. A reference whose last two elements are not at
// the width (no list these functions make) is refused with BadCode.
template <BitOrder Order>
LineResult decodeLine2d(BitReader<Order>& in, const Changes& reference, uint32_t width, Changes& coding);

// Decodes one MH line (no EOL) into a change list, with the same rules.
template <BitOrder Order> LineResult decodeLine1d(BitReader<Order>& in, uint32_t width, Changes& coding);

// Decodes one MH line the way TIFF compression 2 readers do, never
// failing: runs saturate at the width, an EOL is a run to the end of the
// row (its terminating code still ends it), a bad code skips one bit, and
// where the data ends the rest of the row is white, a black run the data
// ends in included. Empty runs are allowed anywhere.
template <BitOrder Order> void decodeLine1dLenient(BitReader<Order>& in, uint32_t width, Changes& coding);

// Consumes zero fill and one EOL when they come next; false (nothing
// consumed) otherwise.
template <BitOrder Order> bool skipEol(BitReader<Order>& in);

// Appends the MR/MMR codes of `coding` against `reference`.
template <BitOrder Order>
void encodeLine2d(BitWriter<Order>& out, const Changes& reference, const Changes& coding, uint32_t width);

// Appends the T.6 end of facsimile block (two EOLs).
template <BitOrder Order> void writeEofb(BitWriter<Order>& out);

} // namespace common::fax2d

#endif
