#include "rasto/core/printer.h"

#include <cups/cups.h>

#include <vector>

#include "platform/platform.h"

namespace rasto {
namespace {

// The whole value, however long: a value cut short would name another port.
// `found` tells an empty entry from a missing one.
std::string profileValue(const char* profile, const char* section, const char* key, bool& found)
{
    constexpr size_t kLongest = 64 * 1024;
    constexpr const char* kMissing = "\x01";
    for (size_t size = 256; size <= kLongest; size *= 4) {
        std::vector<char> buffer(size, '\0');
        size_t n = PlatGetProfileString(profile, section, key, kMissing, buffer.data(), buffer.size());
        if (n + 1 < buffer.size()) {
            std::string value(buffer.data(), n);
            found = value != kMissing;
            return found ? value : std::string();
        }
    }
    found = true;
    return std::string(); // longer than any printer entry: none
}

} // namespace

bool parsePrinterEntry(std::string_view value, DefaultPrinter& out)
{
    out = DefaultPrinter();
    size_t first = value.find(',');
    if (first == std::string_view::npos) {
        return false;
    }
    size_t second = value.find(',', first + 1);
    if (second == std::string_view::npos) {
        return false;
    }
    DefaultPrinter p{std::string(value.substr(0, first)),
                     std::string(value.substr(first + 1, second - first - 1)),
                     std::string(value.substr(second + 1))};
    if (p.device.empty() || p.driver.empty() || p.port.empty()) {
        return false;
    }
    out = std::move(p);
    return true;
}

std::string defaultPrinterEntry()
{
    cupsSetServer(nullptr); // re-read CUPS_SERVER and client.conf
    cups_dest_t* dests = nullptr;
    int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
    std::string entry;
    if (cups_dest_t* d = cupsGetDest(nullptr, nullptr, count, dests); d != nullptr) {
        const char* port = cupsGetOption("device-uri", d->num_options, d->options);
        if (port == nullptr) {
            port = cupsGetOption("printer-uri-supported", d->num_options, d->options);
        }
        // An instance ("name/instance") prints on its printer.
        entry = std::string(d->name) + ",CUPS," + (port != nullptr ? port : "");
    }
    cupsFreeDests(count, dests);
    return entry;
}

int destinationResolution(const std::string& device)
{
    cupsSetServer(nullptr);
    cups_dest_t* dests = nullptr;
    int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
    int dpi = 0;
    if (cups_dest_t* d = cupsGetDest(device.c_str(), nullptr, count, dests); d != nullptr) {
        if (cups_dinfo_t* info = cupsCopyDestInfo(CUPS_HTTP_DEFAULT, d); info != nullptr) {
            ipp_attribute_t* a = cupsFindDestDefault(CUPS_HTTP_DEFAULT, d, info, "printer-resolution");
            if (a != nullptr && ippGetValueTag(a) == IPP_TAG_RESOLUTION) {
                ipp_res_t units = IPP_RES_PER_INCH;
                int y = 0;
                int x = ippGetResolution(a, 0, &y, &units);
                dpi = units == IPP_RES_PER_CM ? int(x * 2.54 + 0.5) : x;
            }
            cupsFreeDestInfo(info);
        }
    }
    cupsFreeDests(count, dests);
    return dpi > 0 && dpi <= 9600 ? dpi : 0;
}

int readPrinterState(DefaultPrinter& out, const char* profile)
{
    bool found = false;
    std::string entry = profileValue(profile, "windows", "device", found);
    if (found) {
        return parsePrinterEntry(entry, out) ? kPrinterReady : kNoPrinter;
    }
    if (!parsePrinterEntry(defaultPrinterEntry(), out)) {
        return kNoPrinter;
    }
    return kPrinterWithSetup;
}

} // namespace rasto
