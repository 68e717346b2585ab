// The frame's printing commands: 1008 Print on the active document and
// 1011 Printer Setup, the printer state the File menu re-reads, and the
// progress box a print job shows.
#ifndef RASTO_QT_PRINTCOMMANDS_H
#define RASTO_QT_PRINTCOMMANDS_H

#include <string>

class QWidget;

namespace rasto {

class DocWindow;

// Re-reads the default printer into the application state (start-up and
// every opening of the File menu; Linux sends no notice of a change). A
// setup kept for another printer is dropped.
void refreshPrinterState();

// Command 1008: prints the document's interchange file with the layout
// dialog and the progress box. Failures are shown; a cancel is not.
void printDocumentCommand(QWidget* frame, DocWindow* document);

// The printer target of a capture: prints the capture's interchange file
// with the layout dialog and the progress box. Failures are shown; a cancel
// is not.
void printCaptureFile(QWidget* frame, const std::string& path);

// Command 1011: the page setup of the default printer.
void printerSetupCommand(QWidget* frame);

} // namespace rasto

#endif
