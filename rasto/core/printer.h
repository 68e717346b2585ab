// The default printer as start-up reads it. The system profile keeps it as
// the entry "device" of section "windows", written device,driver,port; here
// the system profile is "win.ini" in the configuration directory.
#ifndef RASTO_CORE_PRINTER_H
#define RASTO_CORE_PRINTER_H

#include <string>
#include <string_view>

namespace rasto {

constexpr const char* kSystemProfile = "win.ini";

struct DefaultPrinter {
    std::string device, driver, port;
};

// Printer states: no printer; a default printer can be opened; and its
// driver offers a setup entry.
constexpr int kNoPrinter = 0;
constexpr int kPrinterReady = 1;
constexpr int kPrinterWithSetup = 2;

// Splits a profile value at its first two commas. False, and an empty
// record, when the device, the driver or the port is empty.
bool parsePrinterEntry(std::string_view value, DefaultPrinter& out);

// Reads the entry from `profile` (a bare name in the configuration
// directory, or an absolute path) into `out` and answers the printer
// state: none without a complete entry, else a default printer that can be
// opened. Whether its driver offers a setup entry is known only once
// printing opens it.
int readPrinterState(DefaultPrinter& out, const char* profile = kSystemProfile);

} // namespace rasto

#endif
