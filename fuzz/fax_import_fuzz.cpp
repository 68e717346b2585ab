// Feeds arbitrary bytes to the fax import as a fax file. The first byte
// picks the fax table row (0..7, 8 = a row outside the table, 0xFF = no
// option record); the rest is the file. A resulting interchange file is
// read back in full through the checked reader and exported again as a fax
// file of the same row.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "common/bitmap.h"
#include "common/rows.h"
#include "faxfilt/faxfilt.h"
#include "fuzz/scratch.h"
#include "platform/platform.h"

namespace {

bool readBack(const std::string& path)
{
    common::File in;
    common::BitmapHeader h;
    if (!in.openRead(path.c_str()) || !common::ok(common::readHeader(in, h))) {
        return false;
    }
    common::RowSource rows(in, h);
    for (int32_t r = 0; r < h.height; ++r) {
        if (rows.row(uint32_t(r)) == nullptr) {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string source = fuzz::scratchPath("FZ");
    static const std::string interchange = fuzz::scratchPath("FZ");
    static const std::string again = fuzz::scratchPath("FZ");
    if (size == 0) {
        return 0;
    }
    FILE* f = std::fopen(source.c_str(), "wb");
    if (f == nullptr) {
        return 0;
    }
    std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);

    FilterOptions options;
    std::memset(&options, 0, sizeof options);
    options.formatOption = data[0] % 9;
    FilterOptions* record = data[0] == 0xFF ? nullptr : &options;
    const uint32_t row = record == nullptr ? 0 : options.formatOption;
    uint16_t status = QELIMPORTFAXFILTER(source.c_str(), interchange.c_str(), record);
    // Row 3 exports through the PCX writer, which has fuzz targets of its own.
    if (status == 0 && readBack(interchange) && row != 3) {
        (void)QELEXPORTFAXFILTER(interchange.c_str(), again.c_str(), record);
    }
    truncate(interchange.c_str(), 0);
    truncate(again.c_str(), 0);
    return 0;
}
