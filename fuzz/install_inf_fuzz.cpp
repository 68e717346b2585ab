// The setup file reader on arbitrary bytes: normalise, then walk every
// section and entry with the lookups the setup program makes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "install/inf.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace install;
    InfText inf = normaliseInf(std::string_view(reinterpret_cast<const char*>(data), size));
    for (const char* section : {"data", "disks", "app.copy.appstuff", "progman.groups", "needed.space"}) {
        for (std::size_t e = firstEntry(inf, section); e != kNoEntry; e = nextEntry(inf, e)) {
            std::string_view entry = entryText(inf, e);
            for (int n = 0; n < 6; ++n) {
                std::string field = entryField(entry, n);
                (void)readNumber(field);
                (void)resolveReference(inf, field);
            }
        }
    }
    (void)keyValue(inf, "needed.space", "minspace");
    (void)resolveReference(inf, "data.defdir");
    return 0;
}
