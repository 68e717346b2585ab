// The two-dimensional fax decoders on raw bytes. The first byte picks the
// coding (T.6, T.4 2-D with EOLs and tag bits, or MH lines) and the bit
// order, the next two the line width (1..4096); the rest is the code
// stream. Every line that decodes is painted, its changes are taken from
// the painted row again (empty runs vanish there) and coded with the MR
// encoder against the painted reference, and that must decode back to the
// same row. MH lines are read by the lenient reader as well.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "common/fax2d.h"

namespace {

using namespace common;
using namespace common::fax2d;

template <BitOrder Order> void run(const uint8_t* data, size_t size, unsigned coding, uint32_t width)
{
    BitReader<Order> in(data, size);
    Changes reference, line, again, painted, recoded, lenient;
    whiteLine(reference, width);
    whiteLine(painted, width);
    std::vector<uint8_t> row((width + 7) / 8), repainted(row.size());
    for (int lines = 0; lines < 10000; ++lines) {
        LineResult r;
        if (coding == 0) {
            r = decodeLine2d(in, reference, width, line);
        } else {
            (void)skipEol(in);
            const bool oneDimensional = coding == 2 || in.read(1) == 1;
            BitReader<Order> lenientIn = in;
            r = oneDimensional ? decodeLine1d(in, width, line) : decodeLine2d(in, reference, width, line);
            if (coding == 2) {
                // The lenient reader of the same line: an ascending list
                // within the width, and where the strict one succeeds the
                // same list and position.
                decodeLine1dLenient(lenientIn, width, lenient);
                for (size_t i = 0; i + kChangeSentinels < lenient.size(); ++i) {
                    if (lenient[i] >= width || (i > 0 && lenient[i] <= lenient[i - 1])) {
                        std::abort();
                    }
                }
                paintRow(lenient, width, t4::Polarity::ZeroIsBlack, row.data());
                if (r == LineResult::Ok && (lenient != line || lenientIn.consumed() != in.consumed())) {
                    std::abort();
                }
            }
        }
        if (r != LineResult::Ok) {
            return;
        }
        paintRow(line, width, t4::Polarity::OneIsBlack, row.data());
        changesOfRow(row.data(), width, t4::Polarity::OneIsBlack, again);
        std::vector<uint8_t> coded;
        BitWriter<BitOrder::MsbFirst> out(coded);
        encodeLine2d(out, painted, again, width);
        out.flush();
        BitReader<BitOrder::MsbFirst> back(coded.data(), coded.size());
        if (decodeLine2d(back, painted, width, recoded) != LineResult::Ok) {
            std::abort(); // the encoder wrote what the decoder refuses
        }
        paintRow(recoded, width, t4::Polarity::OneIsBlack, repainted.data());
        if (repainted != row) {
            std::abort(); // the encoder and the decoder disagree
        }
        std::swap(painted, again);
        std::swap(reference, line);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3) {
        return 0;
    }
    const unsigned coding = data[0] % 3;
    const uint32_t width = 1 + (uint32_t(data[1]) << 8 | data[2]) % 4096;
    if (data[0] & 0x80) {
        run<BitOrder::LsbFirst>(data + 3, size - 3, coding, width);
    } else {
        run<BitOrder::MsbFirst>(data + 3, size - 3, coding, width);
    }
    return 0;
}
