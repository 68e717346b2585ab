#include "rasto/core/printer.h"

#include <vector>

#include "platform/platform.h"

namespace rasto {
namespace {

// The whole value, however long: a value cut short would name another port.
std::string profileValue(const char* profile, const char* section, const char* key)
{
    constexpr size_t kLongest = 64 * 1024;
    for (size_t size = 256; size <= kLongest; size *= 4) {
        std::vector<char> buffer(size, '\0');
        size_t n = PlatGetProfileString(profile, section, key, "", buffer.data(), buffer.size());
        if (n + 1 < buffer.size()) {
            return std::string(buffer.data(), n);
        }
    }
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

int readPrinterState(DefaultPrinter& out, const char* profile)
{
    if (!parsePrinterEntry(profileValue(profile, "windows", "device"), out)) {
        return kNoPrinter;
    }
    return kPrinterReady;
}

} // namespace rasto
