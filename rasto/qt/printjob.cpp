/*
 * Turns an interchange file into one PDF and hands it to CUPS. printInterchangeFile gathers the
 * opened source, the printer's page, the confirmed layout and the list of page slices in a Job;
 * runJob then draws the pages band by band into a temporary PDF and submits it as its last step.
 * The progress hooks are asked before and after a band is drawn, so a cancel takes effect within
 * one band and CUPS never hears of the job. The kept page setup, the sink path, the last job id
 * and the progress port are statics that outlive a job.
 */
#include "rasto/qt/printjob.h"

#include <cups/cups.h>

#include <QImage>
#include <QPageSetupDialog>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>
#include <QPrinterInfo>
#include <algorithm>
#include <filesystem>
#include <vector>

#include "common/tempfile.h"
#include "rasto/core/printer.h"
#include "rasto/core/printing.h"
#include "rasto/core/progress.h"
#include "rasto/core/view.h"
#include "rasto/qt/filedialogs.h"
#include "rasto/qt/pagesetupdialog.h"

namespace rasto {
namespace {

// The device and layout count only while valid is true; a default-constructed value stands for no
// setup.
struct KeptSetup {
    bool valid = false;
    std::string device;
    QPageLayout layout;
};

KeptSetup& kept()
{
    static KeptSetup k;
    return k;
}

std::string& sinkPath()
{
    static std::string path;
    return path;
}

// Stays 0 until a first submission and goes back to 0 when CUPS refuses one; a job written to the
// sink path leaves it unchanged.
int lastJob = 0;

// A job's state from the progress box's opening to its close.
struct Job {
    PrintSource source;
    PrinterPage page;
    LayoutResult layout;
    PageGrid grid;
    float scaleX = 1, scaleY = 1;
    Hwnd imageWindow = 0;
    bool fromDocumentBlocks = false; // landscape document pages
};

Rect pageSlice(const PageRecord& p, float sx, float sy)
{
    return Rect{p.offsetX, p.offsetY, p.offsetX + trunc((p.lastColumn - p.firstColumn + 1) * double(sx)),
                p.offsetY + trunc((p.lastRow - p.firstRow + 1) * double(sy))};
}

// Draws the part of `band` the page's image covers; nothing else of the
// page is painted, so the PDF holds only the image's pixels.
Status drawBand(Job& job, QPainter& painter, const PageRecord& page, const Rect& band)
{
    if (page.blank) {
        return Status::Ok;
    }
    Rect slice = pageSlice(page, job.scaleX, job.scaleY);
    Rect part{std::max(slice.left, band.left), std::max(slice.top, band.top), std::min(slice.right, band.right),
              std::min(slice.bottom, band.bottom)};
    // A band that misses the image gives an inverted or empty rectangle: a slice starting at row
    // 900 and a band ending at row 600 give top 900 and bottom 600. That is no error, there is
    // just nothing to draw.
    if (part.left >= part.right || part.top >= part.bottom) {
        return Status::Ok;
    }
    QImage image(part.right - part.left, part.bottom - part.top, QImage::Format_RGB32);
    if (image.isNull()) {
        return Status::NoMemory;
    }
    // A new QImage holds uninitialised memory, so pixels the drawing leaves alone would print as
    // noise without this fill.
    image.fill(Qt::white);
    // The last field is the stride in pixels; RGB32 takes four bytes a pixel, hence the division
    // by 4.
    Raster out{reinterpret_cast<uint32_t*>(image.bits()), image.width(), image.height(),
               int(image.bytesPerLine() / 4)};
    Status s = Status::Ok;
    if (job.fromDocumentBlocks) {
        drawDocumentBand(job.imageWindow, out, part, page, job.scaleX, job.scaleY);
    } else {
        s = drawFileBand(job.source, page, job.scaleX, job.scaleY, part, out);
    }
    if (s == Status::Ok) {
        painter.drawImage(QPoint(part.left, part.top), image);
    }
    return s;
}

Status renderPages(Job& job, QPdfWriter& writer, QPainter& painter)
{
    PrintProgressPort& port = printProgressPort();
    const int pages = int(job.grid.pages.size());
    const int width = job.page.printableWidth, height = job.page.printableHeight;
    // The device row where the image ends. Progress is measured against it and not against the
    // page height: with the end at row 2000, a band ending at 500 shows 25%, and bands below the
    // image are capped at 100%. The percentage starts again on each page.
    const double outputBottom = double(job.layout.imageY) + job.layout.imageHeight;
    for (int p = 0; p < pages; ++p) {
        // The painter's begin() has already opened the first page, so a new one is asked for only
        // from the second on.
        if (p > 0 && !writer.newPage()) {
            return Status::PrinterError;
        }
        for (int top = 0; top < height; top += kBandRows) {
            if (port.keepGoing && !port.keepGoing()) {
                return Status::Aborted;
            }
            Rect band{0, top, width, std::min(height, top + kBandRows)};
            if (Status s = drawBand(job, painter, job.grid.pages[size_t(p)], band); s != Status::Ok) {
                return s;
            }
            // Asked again because drawing a band can take long; a cancel made meanwhile ends the
            // job before another progress text is shown.
            if (port.keepGoing && !port.keepGoing()) {
                return Status::Aborted;
            }
            if (port.show) {
                port.show(printProgressText(p + 1, pages, std::min(100.0, 100.0 * band.bottom / outputBottom)));
            }
        }
    }
    return Status::Ok;
}

Status submit(const std::string& device, const std::string& pdf, const LayoutResult& layout)
{
    // With a sink path set the PDF is copied there and CUPS is not called at all.
    if (!sinkPath().empty()) {
        std::error_code ec;
        std::filesystem::copy_file(pdf, sinkPath(), std::filesystem::copy_options::overwrite_existing, ec);
        return ec ? Status::PrinterError : Status::Ok;
    }
    cups_option_t* options = nullptr;
    // cupsAddOption may move the array and returns its new length, so both the pointer and the
    // count are carried from call to call and then freed together.
    int count = cupsAddOption("copies", std::to_string(layout.copies).c_str(), 0, &options);
    if (layout.draftMode) {
        count = cupsAddOption("print-quality", "3", count, &options);
    }
    cupsSetServer(nullptr);
    lastJob = cupsPrintFile2(CUPS_HTTP_DEFAULT, device.c_str(), pdf.c_str(), "Rasto", count, options);
    cupsFreeOptions(count, options);
    return lastJob > 0 ? Status::Ok : Status::PrinterError;
}

// Renders the job into a temporary PDF and submits it when all went well.
Status runJob(Job& job, const DefaultPrinter& printer)
{
    common::TempFile pdf;
    if (pdf.create("RA") != Status::Ok) {
        return Status::PrinterError;
    }
    Status s = Status::Ok;
    {
        // The block ends the life of painter and writer before submit() runs, so the PDF is
        // finished on disk when it is read. The painter is declared second and so is destroyed
        // first, while its device still exists.
        QPdfWriter writer(QString::fromLocal8Bit(pdf.path()));
        writer.setResolution(job.page.resolution);
        writer.setPageLayout(job.page.layout);
        writer.setTitle("Rasto");
        writer.setCreator("Rasto");
        QPainter painter;
        if (!painter.begin(&writer)) {
            return Status::PrinterError;
        }
        painter.setRenderHint(QPainter::LosslessImageRendering);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        s = renderPages(job, writer, painter);
        // end() stands first in the condition so that it runs after a failed or cancelled
        // rendering too; its own failure counts only when nothing went wrong earlier.
        if (!painter.end() && s == Status::Ok) {
            s = Status::PrinterError;
        }
    }
    if (s == Status::Ok) {
        s = submit(printer.device, pdf.path(), job.layout);
    }
    return s; // the temporary PDF goes on every path
}

} // namespace

PrintProgressPort& printProgressPort()
{
    static PrintProgressPort port;
    return port;
}

void setPrintSinkPath(const std::string& path)
{
    sinkPath() = path;
}

int lastPrintJobId()
{
    return lastJob;
}

PrinterPage pageFromLayout(const QPageLayout& layout, int resolution)
{
    PrinterPage p;
    p.layout = layout;
    // The lower bounds of 1 here and on the printable size keep a degenerate layout from giving
    // zero sizes to the calculations that follow.
    p.resolution = std::max(1, resolution);
    QRect full = layout.fullRectPixels(p.resolution), paint = layout.paintRectPixels(p.resolution);
    QRectF paintMm = layout.paintRect(QPageLayout::Millimeter);
    p.printableWidth = std::max(1, paint.width());
    p.printableHeight = std::max(1, paint.height());
    p.metrics.dpiX = printerDpi(p.printableWidth, int(paintMm.width()));
    p.metrics.dpiY = printerDpi(p.printableHeight, int(paintMm.height()));
    p.metrics.pageWidth = full.width();
    p.metrics.pageHeight = full.height();
    p.metrics.minMarginX = paint.left();
    p.metrics.minMarginY = paint.top();
    // Judged by the full sheet, not the printable part; a square sheet counts as portrait.
    p.landscape = full.width() > full.height();
    return p;
}

bool printerPageFor(const std::string& device, PrinterPage& out)
{
    QPrinterInfo info = QPrinterInfo::printerInfo(QString::fromStdString(device));
    if (info.isNull()) {
        return false;
    }
    QPrinter printer(info, QPrinter::HighResolution);
    if (!printer.isValid()) {
        return false;
    }
    KeptSetup& k = kept();
    if (k.valid && k.device != device) {
        k = KeptSetup(); // the default printer changed
    }
    QPageLayout layout = k.valid ? k.layout : printer.pageLayout();
    // The destination's own resolution; Qt's high resolution is a fixed 1200.
    int resolution = destinationResolution(device);
    // CUPS's resolution is used only when positive. On the false returns above, out is left
    // untouched.
    out = pageFromLayout(layout, resolution > 0 ? resolution : printer.resolution());
    return true;
}

void keepPrinterSetup(const std::string& device, const QPageLayout& layout)
{
    kept() = KeptSetup{true, device, layout};
}

// Both pointers must be valid; they are written only when a setup is kept.
bool keptPrinterSetup(std::string* device, QPageLayout* layout)
{
    if (!kept().valid) {
        return false;
    }
    *device = kept().device;
    *layout = kept().layout;
    return true;
}

void dropPrinterSetup()
{
    kept() = KeptSetup();
}

Status printInterchangeFile(const std::string& path, bool fromCapture, Hwnd imageWindow, QWidget* owner)
{
    BusyGuard busy; // the layout dialog and the job: one operation at a time
    Job job;
    // The file is opened before the printer is asked for, so an unreadable file is reported
    // without any dialog appearing.
    if (Status s = openPrintSource(path.c_str(), job.source); s != Status::Ok) {
        return s;
    }
    const int width = job.source.header.width, height = job.source.header.height;
    DefaultPrinter printer;
    if (readPrinterState(printer) == kNoPrinter || !printerPageFor(printer.device, job.page)) {
        return Status::PrinterNotReady;
    }
    // The layout starts from the proportions the window shows: a
    // standard-resolution fax page prints each row twice, as it is shown.
    const common::BitmapHeader& h = job.source.header;
    // Only the dialog sees the repeated rows. A fax page of 1100 rows shown twice starts as 2200;
    // if the user confirms an image height of 4400, scaleY below is taken from the file's own
    // rows, 4400 / 1100 = 4, and so contains the doubling.
    const int shownHeight = height * rowRepeatOf(h.xResolution, h.yResolution);
    if (runPageSetup(job.page.metrics, width, shownHeight, owner, &job.layout) != 1) {
        return Status::Aborted;
    }
    job.scaleX = snapScale(float(job.layout.imageWidth) / float(width));
    job.scaleY = snapScale(float(job.layout.imageHeight) / float(height));
    if (Status s = buildPageList(job.layout, width, height, job.scaleX, job.scaleY, job.page.printableWidth,
                                 job.page.printableHeight, job.grid);
        s != Status::Ok) {
        return s;
    }
    const bool document = !fromCapture && imageWindow != 0;
    job.imageWindow = imageWindow;
    job.fromDocumentBlocks = document && job.page.landscape;
    if (document) {
        // Print what the window shows: the working colours while they are changed.
        (void)paintColours(imageWindow, job.source.colours, &job.source.colourCount);
    }
    PrintProgressPort& port = printProgressPort();
    // A refused open ends the job here without a close. After a successful one, every outcome of
    // runJob comes back to the close below, so the box cannot stay behind.
    if (port.open && !port.open(printer.device, printer.port)) {
        return Status::PrinterError;
    }
    Status s = runJob(job, printer);
    if (port.close) {
        port.close(s == Status::Aborted);
    }
    return s;
}

bool printerDriverSetup(QWidget* owner)
{
    DefaultPrinter printer;
    if (readPrinterState(printer) == kNoPrinter) {
        return false;
    }
    QPrinterInfo info = QPrinterInfo::printerInfo(QString::fromStdString(printer.device));
    if (info.isNull()) {
        return false;
    }
    QPrinter qprinter(info, QPrinter::HighResolution);
    if (kept().valid && kept().device == printer.device) {
        qprinter.setPageLayout(kept().layout);
    }
    QPageSetupDialog dialog(&qprinter, owner);
    if (runModal(dialog) != QDialog::Accepted) {
        return false; // the kept setup stays as it was
    }
    // The dialog has written the user's choices into qprinter, so the layout is read back from
    // there.
    keepPrinterSetup(printer.device, qprinter.pageLayout());
    return true;
}

} // namespace rasto
