// CCITT Group 3 one-dimensional pages as the fax boards store them.
//
// Board page (after the board's header): modified Huffman codes of ITU-T
// T.4 (common/t4.h), packed least significant bit first. Every line is 1728
// pixels; the writer puts an EOL after each line and six EOLs (the
// return-to-control sequence, RTC) after the last; other writers put an EOL
// before each line as T.4 does. A page may begin with fill: when 16 or more
// bytes of 0x00 or 0xFF come first, decoding starts after the first byte
// that is neither (it holds the end of an EOL).
//
// IMAVOX line record payload: the codes of one line, most significant bit
// first, without EOL, zero-padded to a byte, then two zero bytes.
//
// Decoding rules for damaged pages: an unknown code skips one bit; runs
// saturate at the end of the line; an EOL makes a row only when a code came
// since the previous EOL, so leading EOLs and RTC add no rows and a stream
// of EOLs cannot grow a page; the last three bytes of the file are not
// decoded (the reader keeps three bytes of look-ahead).
#include <algorithm>
#include <cstring>

#include "common/fax2d.h"
#include "faxfilt/fax.h"

namespace faxfilt {

namespace {

using common::BitOrder;
using common::t4::Colour;
using LsbReader = common::BitReader<BitOrder::LsbFirst>;
using MsbReader = common::BitReader<BitOrder::MsbFirst>;

constexpr uint8_t kWhiteByte = 0xFF; // decoded rows: bit 1 is white
constexpr size_t kWindowBytes = 1u << 20;
constexpr size_t kFlushBytes = 1u << 16;
constexpr unsigned kRtcEols = 6;
constexpr size_t kMinLeadingFill = 16;

// The line being decoded: position, the pending make-up run and colour.
struct LineState {
    uint8_t row[kLineBytes];
    uint32_t x = 0;
    uint32_t pending = 0; // wider than any run sum, and saturated
    Colour colour = Colour::White;
    bool hasCode = false; // a code was decoded since the last EOL

    void reset()
    {
        std::memset(row, kWhiteByte, sizeof row);
        x = 0;
        pending = 0;
        colour = Colour::White;
        hasCode = false;
    }

    // Applies a make-up (>= 64) or terminating run; nothing goes past the
    // end of the line.
    void apply(int run)
    {
        hasCode = true;
        pending = std::min(pending + uint32_t(run), kLineWidth);
        if (run >= 64) {
            return;
        }
        const uint32_t end = std::min(x + pending, kLineWidth);
        if (colour == Colour::Black) {
            common::t4::paintRun(row, x, end, false);
        }
        x = end;
        pending = 0;
        colour = colour == Colour::White ? Colour::Black : Colour::White;
    }
};

// Where decoding starts: after the first byte that is neither 0x00 nor 0xFF
// when at least 16 bytes were read up to it, else at `offset` itself.
Status findPageStart(common::File& in, uint64_t offset, uint64_t fileSize, uint64_t& start)
{
    std::vector<uint8_t> chunk(std::min<uint64_t>(kWindowBytes, fileSize - offset));
    uint64_t at = offset;
    while (at < fileSize) {
        const size_t n = size_t(std::min<uint64_t>(chunk.size(), fileSize - at));
        if (!in.readExactAt(chunk.data(), n, at)) {
            return Status::InputReadError;
        }
        for (size_t i = 0; i < n; ++i) {
            if (chunk[i] != 0x00 && chunk[i] != 0xFF) {
                const uint64_t readCount = at + i + 1 - offset;
                start = readCount < kMinLeadingFill ? offset : at + i + 1;
                return Status::Ok;
            }
        }
        at += n;
    }
    start = fileSize; // nothing but fill
    return Status::Ok;
}

// A bounded window of the page file under a bit reader.
struct PageWindow {
    common::File& file;
    uint64_t fileSize;
    std::vector<uint8_t> bytes;
    uint64_t base = 0;
    LsbReader bits{nullptr, 0};

    uint64_t bitPosition() const { return base * 8 + bits.consumed(); }
    bool reachesEnd() const { return base + bytes.size() >= fileSize; }

    // Moves the window to start at bit `position` of the file.
    bool load(uint64_t position)
    {
        base = position / 8;
        bytes.resize(size_t(std::min<uint64_t>(kWindowBytes, fileSize - base)));
        if (!file.readExactAt(bytes.data(), bytes.size(), base)) {
            return false;
        }
        bits = LsbReader(bytes.data(), bytes.size());
        if (position % 8 != 0) {
            bits.skip(unsigned(position % 8));
        }
        return true;
    }
};

Status appendRow(PageRows& rows, const uint8_t* row)
{
    if (rowCount(rows) >= kMaxPageRows) {
        return Status::FileTooBig;
    }
    rows.insert(rows.end(), row, row + kLineBytes);
    return Status::Ok;
}

} // namespace

Status decodePage(common::File& in, uint64_t offset, PageRows& rows)
{
    const int64_t size = in.size();
    if (size < 0) {
        return Status::InputReadError;
    }
    const uint64_t fileSize = uint64_t(size);
    uint64_t start = fileSize;
    if (offset < fileSize) {
        Status s = findPageStart(in, offset, fileSize, start);
        if (!common::ok(s)) {
            return s;
        }
    }
    // The page ends when the current byte is one of the last three.
    const uint64_t stopByte = fileSize >= 3 ? fileSize - 3 : 0;
    if (start >= stopByte) {
        return Status::Ok;
    }
    // Room for an A4 fine page at once, so the rows are rarely moved.
    rows.reserve(std::min<size_t>(size_t(kLineBytes) * 2400, size_t(fileSize - start) * 64));
    PageWindow window{in, fileSize, {}};
    if (!window.load(start * 8)) {
        return Status::InputReadError;
    }
    LineState line;
    line.reset();
    common::fax2d::Changes changes;
    for (;;) {
        if (window.bitPosition() / 8 >= stopByte) {
            break;
        }
        // Most lines are whole and end at their EOL: they take the fast
        // line decoder. Anything else (a leading EOL, fill, damage, the end
        // of the window or of the page) is decoded code by code below from
        // the same place, so both give the same rows.
        if (!line.hasCode && window.bits.peek(16) != 0) {
            LsbReader probe = window.bits;
            if (common::fax2d::decodeLine1d(probe, kLineWidth, changes) == common::fax2d::LineResult::Ok &&
                common::fax2d::skipEol(probe) && window.base * 8 + probe.consumed() <= stopByte * 8) {
                if (rowCount(rows) >= kMaxPageRows) {
                    return Status::FileTooBig;
                }
                rows.resize(rows.size() + kLineBytes);
                common::fax2d::paintRow(changes, kLineWidth, common::t4::Polarity::ZeroIsBlack,
                                        rows.data() + rows.size() - kLineBytes);
                window.bits = probe;
                continue;
            }
        }
        if (window.bits.peek(16) == 0 && window.bits.bitsLeft() >= 16) {
            window.bits.skip(4); // fill before an EOL
            continue;
        }
        const int code = common::t4::decodeCode(window.bits, line.colour);
        if (code == common::t4::kCodeEndOfData) {
            if (window.reachesEnd()) {
                break;
            }
            if (!window.load(window.bitPosition())) {
                return Status::InputReadError;
            }
        } else if (code == common::t4::kCodeInvalid) {
            window.bits.skip(1); // resynchronise
        } else if (code == common::t4::kCodeEol) {
            if (line.hasCode) {
                Status s = appendRow(rows, line.row);
                if (!common::ok(s)) {
                    return s;
                }
            }
            line.reset();
        } else {
            line.apply(code);
        }
    }
    return Status::Ok;
}

void decodeRecord(const uint8_t* record, size_t n, uint8_t* row)
{
    MsbReader bits(record, n);
    LineState line;
    line.reset();
    while (bits.bitsLeft() > 0) {
        const int code = common::t4::decodeCode(bits, line.colour);
        if (code == common::t4::kCodeEol || code == common::t4::kCodeEndOfData) {
            break;
        }
        if (code == common::t4::kCodeInvalid) {
            bits.skip(1);
            continue;
        }
        line.apply(code);
    }
    std::memcpy(row, line.row, kLineBytes);
}

void fitLine(const uint8_t* row, size_t rowBytes, uint32_t width, bool blackBit, uint8_t* line)
{
    std::memset(line, blackBit ? 0x00 : 0xFF, kLineBytes);
    std::memcpy(line, row, std::min(rowBytes, kLineBytes));
    const uint32_t used = std::min(width, kLineWidth);
    common::t4::paintRun(line, used, kLineWidth, !blackBit);
}

Status writePage(common::RowSource& source, const common::BitmapHeader& h, bool blackBit, bool leadingEol,
                 common::File& out)
{
    using Writer = common::BitWriter<BitOrder::LsbFirst>;
    const auto polarity = blackBit ? common::t4::Polarity::OneIsBlack : common::t4::Polarity::ZeroIsBlack;
    std::vector<uint8_t> coded;
    coded.reserve(kFlushBytes + 2048);
    Writer bits(coded);
    if (leadingEol) {
        common::t4::writeEol(bits);
    }
    uint8_t line[kLineBytes];
    for (uint32_t r = 0; r < uint32_t(h.height); ++r) {
        const uint8_t* row = source.row(r);
        if (row == nullptr) {
            return Status::InputReadError;
        }
        // A row of the line's width is its own coder line: the coder reads
        // no bit past the width.
        const uint8_t* coderLine = row;
        if (uint32_t(h.width) != kLineWidth || h.rowBytes < kLineBytes) {
            fitLine(row, h.rowBytes, uint32_t(h.width), blackBit, line);
            coderLine = line;
        }
        common::t4::encodeLine(bits, coderLine, kLineWidth, polarity);
        common::t4::writeEol(bits);
        // Complete bytes go out; the partial last byte stays in the writer.
        if (coded.size() >= kFlushBytes) {
            if (!out.writeAll(coded.data(), coded.size())) {
                return Status::OutputWriteError;
            }
            coded.clear();
        }
    }
    for (unsigned i = 0; i < kRtcEols; ++i) {
        common::t4::writeEol(bits);
    }
    bits.flush();
    if (!out.writeAll(coded.data(), coded.size())) {
        return Status::OutputWriteError;
    }
    return Status::Ok;
}

void encodeRecord(const uint8_t* line, bool blackBit, std::vector<uint8_t>& payload)
{
    payload.clear();
    common::BitWriter<BitOrder::MsbFirst> bits(payload);
    const auto polarity = blackBit ? common::t4::Polarity::OneIsBlack : common::t4::Polarity::ZeroIsBlack;
    common::t4::encodeLine(bits, line, kLineWidth, polarity);
    bits.flush();
    payload.push_back(0);
    payload.push_back(0);
}

} // namespace faxfilt
