// Prints an interchange file to a PDF through the print job (the test sink
// instead of a queue) and reports the milliseconds the job took:
//
//   print_bench INPUT.bmp OUTPUT.pdf
//
// The default CUPS printer gives the resolution; the page is A4 without
// margins and the image is laid out to the page's width at its aspect.
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPageLayout>
#include <QPushButton>
#include <QRadioButton>
#include <cstdio>
#include <cstdlib>

#include "common/bitmap.h"
#include "rasto/core/printer.h"
#include "rasto/qt/filedialogs.h"
#include "rasto/qt/pagesetupdialog.h"
#include "rasto/qt/printjob.h"

using namespace rasto;

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s INPUT.bmp OUTPUT.pdf\n", argv[0]);
        return 2;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    uint8_t info[40], fileHeader[14];
    if (common::readHeaderPair(argv[1], info, fileHeader) != common::Status::Ok) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    const int width = int(info[4] | info[5] << 8 | info[6] << 16), height = int(info[8] | info[9] << 8 | info[10] << 16);
    DefaultPrinter printer;
    if (readPrinterState(printer) == kNoPrinter) {
        std::fprintf(stderr, "no default printer (set CUPS_SERVER)\n");
        return 1;
    }
    keepPrinterSetup(printer.device, QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF()));
    PrinterPage page;
    if (!printerPageFor(printer.device, page)) {
        return 1;
    }
    const int w = page.printableWidth, h = int((long long)w * height / width);
    modalDialogHook() = [w, h](QDialog& d) {
        auto* dialog = dynamic_cast<PageSetupDialog*>(&d);
        static_cast<QRadioButton*>(dialog->control(kLayoutPixels))->click();
        static_cast<QLineEdit*>(dialog->control(kLayoutWidth))->setText(QString::number(w));
        static_cast<QLineEdit*>(dialog->control(kLayoutHeight))->setText(QString::number(h));
        static_cast<QPushButton*>(dialog->control(kLayoutOk))->click();
    };
    setPrintSinkPath(argv[2]);
    QElapsedTimer timer;
    timer.start();
    common::Status s = printInterchangeFile(argv[1], true, 0, nullptr);
    std::printf("%lld ms at %d dpi, %d x %d printer pixels, status %u\n", (long long)timer.elapsed(), page.resolution,
                w, h, unsigned(s));
    return s == common::Status::Ok ? 0 : 1;
}
