// Printing an interchange file and the printer setup, through CUPS.
//
// A print opens the file and the default printer, runs the page-layout
// dialog, then renders every page at the printer's resolution and page
// layout into a temporary PDF (Qt's PDF writer, lossless images placed at
// one image pixel per device pixel) in emulated bands of kBandRows device
// rows. Only when every band of every page worked is the PDF submitted,
// once, with cupsPrintFile2 (title "Rasto", "copies=N", draft as
// "print-quality=3"). A cancel or any failure deletes the PDF and submits
// nothing: Qt's own print engines cannot abort a job once started.
#ifndef RASTO_QT_PRINTJOB_H
#define RASTO_QT_PRINTJOB_H

#include <QPageLayout>
#include <functional>
#include <string>

#include "rasto/core/handles.h"
#include "rasto/core/pagelayout.h"

class QWidget;

namespace rasto {

// How a job shows its progress and learns of a cancel; the frame fills it
// with the progress box. Empty hooks show nothing and never cancel.
struct PrintProgressPort {
    // Opens the box for device and port; false when it cannot be opened.
    std::function<bool(const std::string& device, const std::string& port)> open;
    std::function<void(const std::string& text)> show; // "Page %d/%d, %.0f%% Done"
    std::function<bool()> keepGoing;                   // the abort procedure
    std::function<void(bool cancelled)> close;
};
PrintProgressPort& printProgressPort();

// Test option: write each job's PDF to this path instead of submitting it
// ("" submits). The last submitted CUPS job id is kept for tests.
void setPrintSinkPath(const std::string& path);
int lastPrintJobId();

// The printer's page in its pixels.
struct PrinterPage {
    QPageLayout layout;
    int resolution = 300;
    PrinterMetrics metrics;
    int printableWidth = 0, printableHeight = 0;
    bool landscape = false;
};

// The page of `device`: its kept setup when there is one for it, else the
// printer's default page, at the destination's default resolution (Qt's
// when CUPS tells none). False when Qt knows no such
// printer.
bool printerPageFor(const std::string& device, PrinterPage& out);
// Metrics from a page layout at a resolution (dpi from the printable size
// in whole millimetres, as printers report it).
PrinterPage pageFromLayout(const QPageLayout& layout, int resolution);

// The setup kept from Printer Setup for one device while the program runs;
// a setup for another device is dropped when the default printer changes.
void keepPrinterSetup(const std::string& device, const QPageLayout& layout);
bool keptPrinterSetup(std::string* device, QPageLayout* layout);
void dropPrinterSetup();

// PrintInterchangeFile: prints `path`. With an image window (a document,
// not a capture), landscape pages draw from its pixel blocks and every
// page uses the colours the window shows. 10/64: the file; 200: no
// default printer; 997: the layout dialog was cancelled or the job
// cancelled; 201: the job could not be made or submitted; 8/64: a band.
Status printInterchangeFile(const std::string& path, bool fromCapture, Hwnd imageWindow, QWidget* owner);

// PrinterDriverSetup: Qt's page setup dialog (paper, orientation, margins)
// on the default printer, starting from the kept setup. true when
// confirmed; the setup is then kept for later prints to that device.
bool printerDriverSetup(QWidget* owner);

} // namespace rasto

#endif
