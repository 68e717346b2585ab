// The fax-board page files: a board header (or none) before a Group 3 page
// coded least significant bit first (g3.cpp), and the IMAVOX TurboFax
// line-record container. Multi-byte values are little-endian.
//
// Headers as the export writes them (the import only skips them):
//   raw G3 (.FAX)   none
//   FRECOM (.000)   1024 bytes, zero except: 0 "KESTRIN\0"; 50 u16 1;
//                   64 station field (ten blanks, ten digits, NUL);
//                   92 u16 0; 94 u16 0; 104 "FRECOM FAX96\0"
//   OAZ (.OAZ), JetFAX (.XFX)
//                   1024 bytes: 0F 0F 0F 0F 01 00 00 00 01 0F, then zeros
//   Ricoh (.RIC)    256 bytes: 0A 0D "FAXNET / RICOH", 112 zeros,
//                   00 03 CC 00 62 00 D8 00 08 00 00 00 00 00 00 00, 112 zeros
//   JT (.JT)        8 bytes: 00 04 00 00 00 00 00 00
// Detection on import: the FRECOM mark at offset 104 and the IMAVOX
// signature "FAX" at offset 0 are recognised whatever row was chosen; other
// files are read by the extension of the chosen row.
//
// IMAVOX TurboFax (.IMG):
//   0    3      "FAX"
//   3    1      0xC8
//   4    4 * k  line index: file offset of line records 0, 64, 128, ...
//   4+4k 8      two entries 0xFFFFFFFF; zero up to offset 255
//   256         line records, top row first: 0x20, u16 n, n bytes of codes
//               (g3.cpp: encodeRecord)
// The index fits 61 entries (3,904 lines) in the 256-byte header. The
// reader does not need it: records are read in order from offset 256.
#include <algorithm>
#include <cstring>

#include "faxfilt/fax.h"

namespace faxfilt {

namespace {

constexpr size_t kFrecomHeaderBytes = kFrecomPageOffset;
constexpr size_t kOazHeaderBytes = 1024;
constexpr size_t kRicohHeaderBytes = 256;
constexpr size_t kJtHeaderBytes = 8;

constexpr size_t kFrecomMarkOffset = 104;
constexpr uint8_t kFrecomMark[13] = {'F', 'R', 'E', 'C', 'O', 'M', ' ', 'F', 'A', 'X', '9', '6', 0};
// The station number is a setting the library has no source for.
constexpr char kStationNumber[] = "0000000000";

constexpr uint64_t kImavoxRecordsOffset = 256;
constexpr uint8_t kImavoxRecordMark = 0x20;
constexpr uint32_t kImavoxLinesPerIndexEntry = 64;
constexpr uint32_t kImavoxIndexEntries = 61;

std::vector<uint8_t> frecomHeader()
{
    std::vector<uint8_t> h(kFrecomHeaderBytes, 0);
    std::memcpy(h.data(), "KESTRIN", 8);
    common::storeLE16(h.data() + 50, 1);
    std::memset(h.data() + 64, ' ', 10);
    std::memcpy(h.data() + 74, kStationNumber, 11);
    common::storeLE16(h.data() + 92, 0);
    common::storeLE16(h.data() + 94, 0);
    std::memcpy(h.data() + kFrecomMarkOffset, kFrecomMark, sizeof kFrecomMark);
    return h;
}

std::vector<uint8_t> oazHeader()
{
    std::vector<uint8_t> h(kOazHeaderBytes, 0);
    const uint8_t start[] = {0x0F, 0x0F, 0x0F, 0x0F, 0x01, 0x00, 0x00, 0x00, 0x01, 0x0F};
    std::memcpy(h.data(), start, sizeof start);
    return h;
}

std::vector<uint8_t> ricohHeader()
{
    std::vector<uint8_t> h(kRicohHeaderBytes, 0);
    const uint8_t text[] = "\x0A\x0D"
                           "FAXNET / RICOH";
    std::memcpy(h.data(), text, 16);
    const uint8_t block[16] = {0x00, 0x03, 0xCC, 0x00, 0x62, 0x00, 0xD8, 0x00, 0x08};
    std::memcpy(h.data() + 128, block, sizeof block);
    return h;
}

Status appendRecordRow(PageRows& rows, const std::vector<uint8_t>& record)
{
    if (rowCount(rows) >= kMaxPageRows) {
        return Status::FileTooBig;
    }
    rows.resize(rows.size() + kLineBytes);
    decodeRecord(record.data(), record.size(), rows.data() + rows.size() - kLineBytes);
    return Status::Ok;
}

} // namespace

std::vector<uint8_t> boardHeader(const char* exportDescription)
{
    if (std::strcmp(exportDescription, "FRECOM FAX/96") == 0) {
        return frecomHeader();
    }
    if (std::strcmp(exportDescription, "OAZ Fax Board") == 0 ||
        std::strcmp(exportDescription, "JetFAX") == 0) {
        return oazHeader();
    }
    if (std::strcmp(exportDescription, "Ricoh FAXNET") == 0) {
        return ricohHeader();
    }
    if (std::strcmp(exportDescription, "JT FAX") == 0) {
        return {0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    }
    return {};
}

int pageOffsetForExtension(const char* extension)
{
    using common::equalsIgnoreCase;
    if (equalsIgnoreCase(extension, "OAZ") || equalsIgnoreCase(extension, "XFX")) {
        return int(kOazHeaderBytes);
    }
    if (equalsIgnoreCase(extension, "JT")) {
        return int(kJtHeaderBytes);
    }
    if (equalsIgnoreCase(extension, "RIC")) {
        return int(kRicohHeaderBytes);
    }
    if (equalsIgnoreCase(extension, "FAX")) {
        return 0;
    }
    return -1;
}

bool hasFrecomMark(const uint8_t* head, size_t n)
{
    return n >= kFrecomMarkOffset + sizeof kFrecomMark &&
           std::memcmp(head + kFrecomMarkOffset, kFrecomMark, sizeof kFrecomMark) == 0;
}

bool hasImavoxSignature(const uint8_t* head, size_t n)
{
    return n >= 3 && head[0] == 'F' && head[1] == 'A' && head[2] == 'X';
}

Status readImavox(common::File& in, PageRows& rows)
{
    common::ByteReader reader(in);
    if (!reader.seek(kImavoxRecordsOffset)) {
        return reader.error() ? Status::InputReadError : Status::Ok;
    }
    std::vector<uint8_t> record;
    for (;;) {
        const int mark = reader.get();
        if (mark < 0) {
            break; // end of file ends the page
        }
        if (mark != kImavoxRecordMark) {
            return Status::CorruptedDataFile;
        }
        uint16_t n = 0;
        if (!reader.le16(n)) {
            break;
        }
        // A record is at most 65,535 bytes; it is read whole and only what
        // it holds is decoded.
        record.resize(n);
        if (!reader.readExact(record.data(), n)) {
            break; // a short record ends the page
        }
        Status s = appendRecordRow(rows, record);
        if (!common::ok(s)) {
            return s;
        }
    }
    return reader.error() ? Status::InputReadError : Status::Ok;
}

Status writeImavox(common::RowSource& source, const common::BitmapHeader& h, bool blackBit, common::File& out)
{
    const uint32_t height = uint32_t(h.height);
    // More index entries would run into the first line records.
    if (height > kImavoxIndexEntries * kImavoxLinesPerIndexEntry) {
        return Status::FileTooBig;
    }
    common::ByteWriter writer(out);
    uint8_t header[kImavoxRecordsOffset] = {'F', 'A', 'X', 0xC8};
    writer.write(header, sizeof header);

    std::vector<uint8_t> index;
    std::vector<uint8_t> payload;
    uint8_t line[kLineBytes];
    for (uint32_t r = 0; r < height; ++r) {
        const uint8_t* row = source.row(r);
        if (row == nullptr) {
            return Status::InputReadError;
        }
        fitLine(row, h.rowBytes, uint32_t(h.width), blackBit, line);
        encodeRecord(line, blackBit, payload);
        if (r % kImavoxLinesPerIndexEntry == 0) {
            uint8_t entry[4];
            common::storeLE32(entry, uint32_t(writer.tell()));
            index.insert(index.end(), entry, entry + 4);
        }
        writer.put(kImavoxRecordMark);
        writer.le16(uint16_t(payload.size()));
        writer.write(payload.data(), payload.size());
    }
    index.insert(index.end(), 8, 0xFF);
    if (!writer.flush() || !out.writeAllAt(index.data(), index.size(), 4)) {
        return Status::OutputWriteError;
    }
    return Status::Ok;
}

} // namespace faxfilt
