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
    ByteReader reader(in, inSize);
    size_t done = unpackBits(reader, out, outSize);
    consumed = size_t(reader.tell());
    return done;
}

} // namespace common
