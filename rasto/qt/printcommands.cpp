/*
 * Runs the frame's print commands by tying together the print job, the progress box and the
 * application's printer state. A print first points the job's shared progress hooks at the box
 * over the given frame, then runs the job and shows its status unless that is Ok or Aborted. The
 * hooks have to be set before the job starts, because the job calls them while it runs.
 */
#include "rasto/qt/printcommands.h"

#include <QPageLayout>
#include <string>

#include "rasto/core/app.h"
#include "rasto/core/document.h"
#include "rasto/qt/docwindow.h"
#include "rasto/qt/imagewidget.h"
#include "rasto/qt/port.h"
#include "rasto/qt/printjob.h"
#include "rasto/qt/progressbox.h"

namespace rasto {
namespace {

// The job's progress goes to the progress box over the frame; Close after a
// cancel needs no document abort: the job deletes its own PDF.
void useProgressBox(QWidget* frame)
{
    PrintProgressPort& port = printProgressPort();
    port.open = [frame](const std::string&, const std::string&) { return progressBoxOpen(frame, "Rasto"); };
    port.show = [](const std::string& text) { progressSetText(progressBoxRecord(), kProgressPercent, text); };
    port.keepGoing = [] {
        Progress& p = progressBoxRecord();
        // A closed box leaves its record without a hook, and a missing hook counts as leave to go
        // on.
        return p.keepGoing ? p.keepGoing() : true;
    };
    port.close = [](bool) { progressBoxClose(); };
}

} // namespace

void refreshPrinterState()
{
    AppState& a = app();
    a.printerState = readPrinterState(a.printer);
    std::string device;
    QPageLayout layout;
    if (keptPrinterSetup(&device, &layout) && device != a.printer.device) {
        dropPrinterSetup();
    }
}

void printDocumentCommand(QWidget* frame, DocWindow* document)
{
    if (document == nullptr || document->image() == nullptr) {
        return;
    }
    Hwnd image = document->image()->handle();
    std::string path;
    if (getImageFileName(image, path) != Status::Ok) {
        return;
    }
    useProgressBox(frame);
    Status s = printInterchangeFile(path, false, image, frame);
    if (s != Status::Ok && s != Status::Aborted) {
        showStatus(frame, code(s));
    }
}

void printCaptureFile(QWidget* frame, const std::string& path)
{
    useProgressBox(frame);
    // Window handle 0 says that no document stands behind the file, so the job takes neither
    // pixels nor colours from a window.
    Status s = printInterchangeFile(path, true, 0, frame);
    if (s != Status::Ok && s != Status::Aborted) {
        showStatus(frame, code(s));
    }
}

void printerSetupCommand(QWidget* frame)
{
    (void)printerDriverSetup(frame);
}

} // namespace rasto
