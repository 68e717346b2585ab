#include "common/packbits.h"

#include <algorithm>
#include <cstring>

namespace common {

size_t unpackBits(ByteReader& in, uint8_t* out, size_t outSize)
{
    size_t done = 0;
    while (done < outSize) {
        int control = in.get();
        if (control < 0) {
            break;
        }
        auto n = int8_t(control);
        if (n >= 0) {
            size_t count = std::min<size_t>(size_t(n) + 1, outSize - done);
            size_t got = in.read(out + done, count);
            done += got;
            if (got < count) {
                break;
            }
            // Literal bytes past the end of the output are consumed, not kept.
            if (size_t(n) + 1 > count && !in.skip(size_t(n) + 1 - count)) {
                break;
            }
        } else if (n != -128) {
            int value = in.get();
            if (value < 0) {
                break;
            }
            size_t count = std::min<size_t>(size_t(1 - n), outSize - done);
            std::memset(out + done, value, count);
            done += count;
        }
    }
    if (done < outSize) {
        std::memset(out + done, 0, outSize - done);
    }
    return done;
}

size_t unpackBits(const uint8_t* in, size_t inSize, uint8_t* out, size_t outSize, size_t& consumed)
{
    // The rules of the reader version, over the range itself.
    size_t done = 0;
    size_t at = 0;
    while (done < outSize && at < inSize) {
        auto n = int8_t(in[at++]);
        if (n >= 0) {
            const size_t literal = size_t(n) + 1;
            const size_t wanted = std::min(literal, outSize - done);
            const size_t count = std::min(wanted, inSize - at);
            std::memcpy(out + done, in + at, count);
            done += count;
            at += count;
            if (count < wanted) {
                break;  // the input ended inside the literal
            }
            // Literal bytes past the end of the output are consumed, not
            // kept; when the input ends first, nothing more is consumed.
            if (literal > wanted) {
                if (literal - wanted > inSize - at) {
                    break;
                }
                at += literal - wanted;
            }
        } else if (n != -128) {
            if (at == inSize) {
                break;
            }
            const size_t count = std::min<size_t>(size_t(1 - n), outSize - done);
            std::memset(out + done, in[at++], count);
            done += count;
        }
    }
    if (done < outSize) {
        std::memset(out + done, 0, outSize - done);
    }
    consumed = at;
    return done;
}

} // namespace common
