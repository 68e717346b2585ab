// The default printer. The old design kept it as the profile entry
// "device,driver,port"; here it comes from CUPS: the default destination
// (LPDEST, PRINTER, lpoptions and the server's default, in CUPS's order),
// the driver "CUPS", and the destination's device URI as the port. An entry
// "device" in section "windows" of the profile "win.ini" (configuration
// directory) overrides CUPS; the tests use it.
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
// driver offers a setup entry. Every CUPS destination has a page setup, so
// a complete default printer is always 2.
constexpr int kNoPrinter = 0;
constexpr int kPrinterReady = 1;
constexpr int kPrinterWithSetup = 2;

// Splits an entry at its first two commas. False, and an empty record,
// when the device, the driver or the port is empty.
bool parsePrinterEntry(std::string_view value, DefaultPrinter& out);

// The default destination as "device,driver,port"; "" without one. The
// CUPS server is looked up afresh on every call (CUPS_SERVER, client.conf),
// so a changed environment is honoured.
std::string defaultPrinterEntry();

// The default resolution of a CUPS destination in dots per inch (its
// "printer-resolution-default", horizontally), or 0 when it tells none.
int destinationResolution(const std::string& device);

// Reads the default printer into `out` and answers the printer state: the
// profile's entry when `profile` (a bare name in the configuration
// directory, or an absolute path) has one (state 1, or 0 when incomplete),
// else the CUPS default (state 2, or 0 without one).
int readPrinterState(DefaultPrinter& out, const char* profile = kSystemProfile);

} // namespace rasto

#endif
