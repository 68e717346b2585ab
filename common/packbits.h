// PackBits run-length coding (Apple; TIFF compression 32773; MacPaint).
// A control byte n: 0..127 copies the next n + 1 bytes, -1..-127 repeats
// the next byte 1 - n times, -128 is a no-op.
#ifndef RASTO_COMMON_PACKBITS_H
#define RASTO_COMMON_PACKBITS_H

#include <cstddef>
#include <cstdint>

#include "common/bytes.h"

namespace common {

// Decodes from `in` until `outSize` bytes are produced. A run that would
// pass the end of `out` is cut at the end. Returns the bytes produced (less
// than outSize when the input ended first); the missing bytes are zero.
size_t unpackBits(ByteReader& in, uint8_t* out, size_t outSize);
// The same over a memory range; `consumed` receives the input bytes used.
size_t unpackBits(const uint8_t* in, size_t inSize, uint8_t* out, size_t outSize, size_t& consumed);

} // namespace common

#endif
