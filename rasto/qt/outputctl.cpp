/*
 * Carries out the clipboard and image information commands for the frame window.
 * dispatchOutputCommand answers true for a command it knows even when there is no active image or
 * the action fails, so true means only that the number was recognised. The two dialogs are local
 * objects run modally, which keeps the locals that their lambdas refer to alive while clicks
 * arrive. The chosen clipboard formats live in the application settings: the options dialog
 * changes them there on OK, and the next copy reads them from there.
 */
#include "rasto/qt/outputctl.h"

#include <QCheckBox>
#include <QClipboard>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <unistd.h>

#include "rasto/core/app.h"
#include "rasto/core/commands.h"
#include "rasto/core/document.h"
#include "rasto/output/clipboard.h"
#include "rasto/qt/frame.h"
#include "rasto/qt/help.h"
#include "rasto/qt/imagewidget.h"
#include "rasto/qt/port.h"

namespace rasto {

void runImageInfo(QWidget* owner, uint16_t imageWindow)
{
    ImageInfo info;
    if (imageInfo(imageWindow, info) != Status::Ok) {
        return; // the box closes without showing values
    }
    QDialog d(owner);
    d.setObjectName(QStringLiteral("PAGEINFO"));
    d.setWindowTitle(QStringLiteral("Image Information"));
    auto* form = new QFormLayout(&d);
    // The rows point at the strings inside `info` rather than copying them, so `info` has to stay
    // alive and unchanged until the loop is done.
    const std::pair<int, std::pair<const char*, const std::string*>> rows[] = {
        {200, {"Width:", &info.width}}, {201, {"Height:", &info.height}}, {202, {"Type:", &info.type}},
        {203, {"Plane:", &info.planes}}, {204, {"Size:", &info.size}}};
    for (const auto& [id, row] : rows) {
        auto* value = new QLabel(QString::fromLatin1(row.second->c_str()), &d);
        value->setObjectName(QString::number(id));
        form->addRow(QString::fromLatin1(row.first), value);
    }
    // The row exists only when there is text for it, so a search for the object name "205" can
    // come back empty.
    if (!info.pages.empty()) {
        auto* value = new QLabel(QString::fromLatin1(info.pages.c_str()), &d);
        value->setObjectName(QStringLiteral("205"));
        form->addRow(QStringLiteral("Pages:"), value);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &d);
    form->addRow(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &d, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &d, &QDialog::reject);
    buttons->button(QDialogButtonBox::Ok)->setFocus();
    d.exec();
}

// Works on a copy of the format bits and writes it back only on OK, so Cancel, Escape or closing
// the window leaves the caller's value as it was.
void runClipboardOptions(QWidget* owner, uint8_t& clipboardFormats)
{
    ClipboardOptions model{clipboardFormats};
    QDialog d(owner);
    d.setObjectName(QStringLiteral("CLPOPTION"));
    d.setWindowTitle(QStringLiteral("Clipboard Option"));
    auto* layout = new QVBoxLayout(&d);
    for (auto [id, text] : {std::pair<int, const char*>{210, "Device Dependent Bitmap"}, {211, "Device Independent Bitmap"}}) {
        auto* box = new QCheckBox(QString::fromLatin1(text), &d);
        box->setObjectName(QString::number(id));
        box->setChecked(clipboardOptionChecked(model, id));
        // Qt has already flipped the box when this runs. The model makes its own change and the
        // box is then set from the model, so the two agree even if the toggle left the bit alone.
        // setChecked does not emit clicked, so this cannot call itself. `id = id` takes a copy,
        // because the loop variable is gone by the time of a click.
        QObject::connect(box, &QCheckBox::clicked, &d, [&model, box, id = id] {
            clipboardOptionToggle(model, id);
            box->setChecked(clipboardOptionChecked(model, id));
        });
        layout->addWidget(box);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Help, &d);
    buttons->button(QDialogButtonBox::Help)->setObjectName(QStringLiteral("212"));
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &d, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &d, &QDialog::reject);
    QObject::connect(buttons, &QDialogButtonBox::helpRequested, &d, [&d] {
        if (!showHelp(helpPath(), 215)) {
            showMessage(&d, Buttons::Ok, Icon::Exclamation, 1609);
        }
    });
    buttons->button(QDialogButtonBox::Ok)->setFocus();
    if (d.exec() == QDialog::Accepted) {
        clipboardFormats = model.work;
    }
}

bool dispatchOutputCommand(FrameWindow& frame, uint16_t command)
{
    ImageWidget* image = frame.activeImage();
    switch (command) {
    case kCmdInfo:
        if (image != nullptr) {
            runImageInfo(&frame, image->handle());
        }
        return true;
    case kCmdSaveClipboard:
    case kCmdCopy:
        if (image != nullptr) {
            // Saving differs from copying only in this step: it zeroes the four selection edges
            // and redraws before the shared copy below. The old selection is not put back
            // afterwards. If the view state cannot be read, the copy still goes ahead.
            if (command == kCmdSaveClipboard) {
                ViewState v;
                if (getViewState(image->documentWindow(), v) == Status::Ok) {
                    v.selLeft = v.selTop = v.selRight = v.selBottom = 0;
                    (void)setViewState(image->documentWindow(), v);
                    image->refresh();
                }
            }
            Status s = copyToClipboard(image->handle(), QGuiApplication::clipboard(), app().settings.clipboardFormats);
            if (s != Status::Ok) {
                showStatus(&frame, common::code(s));
            }
        }
        return true;
    case kCmdLoadClipboard: {
        std::string path;
        // On success the image is in a file at `path`. The file is removed here only if opening it
        // returned 0; otherwise it has to stay for the document.
        if (loadClipboardImage(QGuiApplication::clipboard()->mimeData(), path) == Status::Ok) {
            if (openInterchangeDocument(path.c_str()) == 0) {
                ::unlink(path.c_str()); // no document took the file
            }
        }
        return true;
    }
    case kCmdClipboardOptions:
        runClipboardOptions(&frame, app().settings.clipboardFormats);
        return true;
    default:
        return false;
    }
}

} // namespace rasto
