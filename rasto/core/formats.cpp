#include "rasto/core/formats.h"

#include <cstring>

#include "faxfilt/faxfilt.h"
#include "pixfilt/pixfilt.h"

namespace rasto {
namespace {

using common::Status;

template <size_t N> void copyField(char (&field)[N], const char* text, size_t length)
{
    size_t n = length < N - 1 ? length : N - 1;
    std::memcpy(field, text, n);
    field[n] = '\0';
}

Status takeList(uint16_t (*get)(PlatHandle*), std::vector<FormatRecord>& out)
{
    PlatHandle h = 0;
    uint16_t s = get(&h);
    if (s != 0) {
        PlatGlobalFree(h);
        return Status(s);
    }
    const uint8_t* p = static_cast<const uint8_t*>(PlatGlobalLock(h));
    if (p == nullptr) {
        PlatGlobalFree(h);
        return Status(64);
    }
    Status r = parseFormatList(p, PlatGlobalSize(h), out);
    PlatGlobalUnlock(h);
    PlatGlobalFree(h);
    return r;
}

} // namespace

Status parseFormatList(const uint8_t* list, uint32_t size, std::vector<FormatRecord>& out)
{
    out.clear();
    uint32_t at = 0;
    while (at < size && list[at] != 0) {
        const char* fields[3];
        size_t lengths[3];
        for (int f = 0; f < 3; ++f) {
            const void* nul = at < size ? std::memchr(list + at, 0, size - at) : nullptr;
            if (nul == nullptr) {
                out.clear();
                return Status(999);
            }
            fields[f] = reinterpret_cast<const char*>(list + at);
            lengths[f] = size_t(static_cast<const uint8_t*>(nul) - (list + at));
            at += uint32_t(lengths[f] + 1);
        }
        FormatRecord r;
        copyField(r.extension, fields[0], lengths[0]);
        copyField(r.description, fields[1], lengths[1]);
        copyField(r.imageClass, fields[2], lengths[2]);
        out.push_back(r);
    }
    return out.empty() ? Status(999) : Status::Ok;
}

Status loadBitmapFormatLists(FormatTables& t)
{
    Status s = takeList(QELGETIMPORTFILTERLIST, t.bitmapImport);
    if (s != Status::Ok) {
        return s;
    }
    return takeList(QELGETEXPORTFILTERLIST, t.bitmapExport);
}

Status loadFaxFormatLists(FormatTables& t)
{
    Status s = takeList(QELGETIMPORTFAXLIST, t.faxImport);
    if (s != Status::Ok) {
        return s;
    }
    return takeList(QELGETEXPORTFAXLIST, t.faxExport);
}

} // namespace rasto
