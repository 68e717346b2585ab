// Internal interface of the fax filter library: the fax format tables, the
// Group 3 page and line-record coders (g3.cpp) and the board file layouts
// (boards.cpp). The C entry points in faxfilt.h are thin wrappers over it.
#ifndef RASTO_FAXFILT_FAX_H
#define RASTO_FAXFILT_FAX_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/bitmap.h"
#include "common/bytes.h"
#include "common/filter_options.h"
#include "common/format_list.h"
#include "common/limits.h"
#include "common/rows.h"
#include "common/status.h"
#include "common/t4.h"

namespace faxfilt {

using common::Status;

// Every fax line is 1728 pixels (216 bytes), the A4 width of T.4.
constexpr uint32_t kLineWidth = 1728;
constexpr size_t kLineBytes = kLineWidth / 8;

// Pages taller than the interchange file's height limit are refused.
constexpr uint32_t kMaxPageRows = common::kMaxHeight;

// ---- format tables (filter.cpp) -----------------------------------------

using common::FormatEntry;

// The fax table rows; the import and export tables share this order.
enum FaxRow : uint16_t {
    kRowRawG3 = 0,
    kRowFrecom = 1,
    kRowOaz = 2,
    kRowIntel = 3,
    kRowRicoh = 4,
    kRowJetFax = 5,
    kRowJt = 6,
    kRowImavox = 7,
};
constexpr uint16_t kFaxRowCount = 8;

// kFaxRowCount rows each, then an end row whose extension is "".
extern const FormatEntry kImportFaxFormats[];
extern const FormatEntry kExportFaxFormats[];

// ---- Group 3 coding (g3.cpp) --------------------------------------------

// Decoded rows are kLineBytes each, bit 1 white, bit 0 black, top row first.
using PageRows = std::vector<uint8_t>;

inline uint32_t rowCount(const PageRows& rows)
{
    return uint32_t(rows.size() / kLineBytes);
}

// Decodes the board-format page (codes least significant bit first) that
// starts at `offset` of `in`, reading the file through a bounded window.
// An EOL ends a row only when a code was decoded since the previous EOL.
// 353 past kMaxPageRows rows, 8 on a read error; a page without rows is
// left to the caller.
Status decodePage(common::File& in, uint64_t offset, PageRows& rows);

// Decodes one IMAVOX line record (codes most significant bit first) into a
// kLineBytes row; bits past n are never read.
void decodeRecord(const uint8_t* record, size_t n, uint8_t* row);

// Makes the kLineBytes coder line of an interchange row: the first
// min(width, 1728) pixels of the row, white beyond them. In the line, the
// pixel value `blackBit` is black.
void fitLine(const uint8_t* row, size_t rowBytes, uint32_t width, bool blackBit, uint8_t* line);

// Writes the rows of `source` as a board-format page at the file position
// of `out`: each line, then EOL; after the last, the return-to-control
// sequence of six EOLs; least significant bit first. With `leadingEol` (a
// raw page, as T.4 and standard readers want it) an EOL comes first too.
// 13 on a write error, 8 when a row cannot be read.
Status writePage(common::RowSource& source, const common::BitmapHeader& h, bool blackBit, bool leadingEol,
                 common::File& out);

// The IMAVOX line record payload of one coder line: its codes most
// significant bit first, zero-padded to a byte, then two zero bytes.
void encodeRecord(const uint8_t* line, bool blackBit, std::vector<uint8_t>& payload);

// ---- raw pages of unknown layout (raw.cpp) -------------------------------

// How a raw Group 3 page is coded. `clean` is false when no reading
// decoded its first lines without a fault.
struct RawCoding {
    uint32_t width = kLineWidth;
    bool lsbFirst = true;
    bool twoDimensional = false;
    bool clean = false;
};

// Finds the width, bit order and coding from the first lines of the page
// at data[0..n).
RawCoding sniffRawCoding(const uint8_t* data, size_t n);

// True when the page is read by the board decoder (decodePage): the
// board layout was found, or no reading was clean.
bool isBoardCoding(const RawCoding& coding);

// Decodes a page of another coding, strictly: rows of width / 8 bytes,
// bit 1 white. 36 for a fault, 353 past kMaxPageRows rows.
Status decodeRawPage(const uint8_t* data, size_t n, const RawCoding& coding, PageRows& rows);

// "T.4 2-D, most significant bit first, 2048 pixels per line" and the like.
std::string describeCoding(const RawCoding& coding);

// ---- board file layouts (boards.cpp) ------------------------------------

// The header a board row's export writes, chosen by the row's export
// description; empty for the raw page (and for rows without one).
std::vector<uint8_t> boardHeader(const char* exportDescription);

// The page of an FRECOM file starts after its 1024-byte header.
constexpr uint64_t kFrecomPageOffset = 1024;

// Header length before the page of an import chosen by extension, or -1
// when the extension names no page format the import reads.
int pageOffsetForExtension(const char* extension);

// True when the first bytes of a file carry the FRECOM mark at offset 104.
bool hasFrecomMark(const uint8_t* head, size_t n);
// True when a file begins with the IMAVOX signature "FAX".
bool hasImavoxSignature(const uint8_t* head, size_t n);

// Reads the line records of an IMAVOX file. 36 for a record that does not
// begin with 0x20, 353 past kMaxPageRows rows, 8 on a read error.
Status readImavox(common::File& in, PageRows& rows);

// Writes an IMAVOX file: header, one line record per row, the line index.
// 353 for more rows than the index holds, 13 on a write error, 8 when a row
// cannot be read.
Status writeImavox(common::RowSource& source, const common::BitmapHeader& h, bool blackBit,
                   common::File& out);

// ---- conversions (filter.cpp) --------------------------------------------

// The row an options record names (its formatOption low word); row 0 for
// a null record.
uint16_t rowFromOptions(const FilterOptions* options);

Status importFax(const char* source, const char* interchange, uint16_t row);
// What the import finds in a fax file of that row: the board layout, or
// for a raw page the coding it was read with.
Status describeFax(const char* source, uint16_t row, std::string& description);
Status exportFax(const char* interchange, const char* destination, uint16_t row);

} // namespace faxfilt

#endif
