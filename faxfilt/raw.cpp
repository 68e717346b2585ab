// Raw Group 3 pages (fax table row 0) whose line width, bit order and
// coding nobody recorded. T.4 pages put an EOL before every line (and, in
// 2-D pages, a tag bit after it: 1 = MH line, 0 = MR line), and every line
// covers the width exactly, so a wrong guess of width, bit order or coding
// soon meets a code that does not exist, a line that ends off the width,
// or a missing EOL. The first lines are decoded in each of the 20 ways
// (widths 1728, 2048, 2432, 2592 and 3456 of T.4 and its annexes, both bit
// orders, 1-D and 2-D); the reading that decodes the most lines without a
// fault wins, the board layout (1728, least significant bit first, 1-D)
// first among equals. Pages read that way keep the board decoder's
// tolerant rules; any other reading is strict, and damage after the first
// lines is status 36, never a silently wrong page.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/fax2d.h"
#include "faxfilt/fax.h"

namespace faxfilt {

namespace {

using common::BitOrder;
using common::fax2d::LineResult;

constexpr uint32_t kWidths[] = {1728, 2048, 2432, 2592, 3456};
// Lines decoded per reading; enough that a wrong one fails, few enough
// that the 20 readings cost little next to the page.
constexpr uint32_t kSniffLines = 48;
constexpr size_t kSniffBytes = 64u << 10;

enum class Step : uint8_t { Line, PageEnd, Fault };

// One line of a raw page: EOL, tag bit in 2-D pages, the line's codes.
// The first line may come without its EOL (the board writer puts EOLs
// after the lines). An EOL where a line should start is the
// return-to-control sequence, and the input ending there is the end of
// the page.
template <BitOrder Order>
Step nextLine(common::BitReader<Order>& in, const RawCoding& coding, const common::fax2d::Changes& reference,
              common::fax2d::Changes& line, bool first)
{
    if (!common::fax2d::skipEol(in) && !first) {
        return in.bitsLeft() < 12 ? Step::PageEnd : Step::Fault;
    }
    common::BitReader<Order> probe = in;
    if (common::fax2d::skipEol(probe) || in.bitsLeft() < 2) {
        return Step::PageEnd;
    }
    bool oneDimensional = true;
    if (coding.twoDimensional) {
        oneDimensional = in.read(1) == 1;
        probe = in;
        if (common::fax2d::skipEol(probe)) {
            return Step::PageEnd;
        }
    }
    const LineResult r = oneDimensional ? common::fax2d::decodeLine1d(in, coding.width, line)
                                        : common::fax2d::decodeLine2d(in, reference, coding.width, line);
    if (r == LineResult::Ok) {
        return Step::Line;
    }
    return r == LineResult::EndOfData ? Step::PageEnd : Step::Fault;
}

// Lines decoded before the first fault (or the end) of one reading.
template <BitOrder Order> uint32_t cleanLines(const uint8_t* data, size_t n, const RawCoding& coding, bool& faulted)
{
    common::BitReader<Order> in(data, n);
    common::fax2d::Changes reference, line;
    common::fax2d::whiteLine(reference, coding.width);
    uint32_t lines = 0;
    faulted = false;
    while (lines < kSniffLines) {
        const Step step = nextLine(in, coding, reference, line, lines == 0);
        if (step != Step::Line) {
            faulted = step == Step::Fault;
            break;
        }
        std::swap(reference, line);
        ++lines;
    }
    return lines;
}

template <BitOrder Order> Status decodeStrict(const uint8_t* data, size_t n, const RawCoding& coding, PageRows& rows)
{
    common::BitReader<Order> in(data, n);
    common::fax2d::Changes reference, line;
    common::fax2d::whiteLine(reference, coding.width);
    const size_t rowBytes = coding.width / 8;
    std::vector<uint8_t> row(rowBytes);
    for (bool first = true;; first = false) {
        const Step step = nextLine(in, coding, reference, line, first);
        if (step == Step::PageEnd) {
            return Status::Ok;
        }
        if (step == Step::Fault) {
            return Status::CorruptedDataFile;
        }
        if (rows.size() / rowBytes >= kMaxPageRows) {
            return Status::FileTooBig;
        }
        // Decoded rows: bit 1 is white.
        common::fax2d::paintRow(line, coding.width, common::t4::Polarity::ZeroIsBlack, row.data());
        rows.insert(rows.end(), row.begin(), row.end());
        std::swap(reference, line);
    }
}

} // namespace

RawCoding sniffRawCoding(const uint8_t* data, size_t n)
{
    n = std::min(n, kSniffBytes);
    RawCoding best{};
    uint32_t bestLines = 0;
    for (bool lsbFirst : {true, false}) {
        for (bool twoDimensional : {false, true}) {
            for (uint32_t width : kWidths) {
                const RawCoding coding{width, lsbFirst, twoDimensional};
                bool faulted = false;
                const uint32_t lines = lsbFirst ? cleanLines<BitOrder::LsbFirst>(data, n, coding, faulted)
                                                : cleanLines<BitOrder::MsbFirst>(data, n, coding, faulted);
                if (!faulted && lines > bestLines) {
                    best = coding;
                    bestLines = lines;
                }
            }
        }
    }
    if (bestLines == 0) {
        return RawCoding{};
    }
    best.clean = true;
    return best;
}

bool isBoardCoding(const RawCoding& coding)
{
    return !coding.clean || (coding.width == kLineWidth && coding.lsbFirst && !coding.twoDimensional);
}

Status decodeRawPage(const uint8_t* data, size_t n, const RawCoding& coding, PageRows& rows)
{
    rows.clear();
    return coding.lsbFirst ? decodeStrict<BitOrder::LsbFirst>(data, n, coding, rows)
                           : decodeStrict<BitOrder::MsbFirst>(data, n, coding, rows);
}

std::string describeCoding(const RawCoding& coding)
{
    if (!coding.clean) {
        return "no clean reading; read as a board page (T.4 1-D, least significant bit first, 1728 pixels)";
    }
    char text[128];
    std::snprintf(text, sizeof text, "T.4 %s, %s bit first, %u pixels per line",
                  coding.twoDimensional ? "2-D" : "1-D", coding.lsbFirst ? "least significant" : "most significant",
                  unsigned(coding.width));
    return text;
}

} // namespace faxfilt
