#include "rasto/qt/filedialogs.h"

#include <QApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

#include <strings.h>
#include <unistd.h>

#include <climits>

#include "common/bytes.h"
#include "platform/platform.h"
#include "rasto/capture/capture.h"
#include "rasto/core/app.h"
#include "rasto/core/document.h"
#include "rasto/qt/docwindow.h"
#include "rasto/qt/exportdialogs.h"
#include "rasto/qt/frame.h"
#include "rasto/qt/imagewidget.h"
#include "rasto/qt/port.h"

namespace rasto {
namespace {

int selectedRow(const QListWidget* list)
{
    QList<QListWidgetItem*> items = list->selectedItems();
    return items.isEmpty() ? -1 : list->row(items.front());
}

} // namespace

QString localText(const std::string& s)
{
    return QString::fromLocal8Bit(s.c_str());
}

void fillList(QListWidget* list, const std::vector<std::string>& items)
{
    list->clear();
    for (const std::string& s : items) {
        list->addItem(localText(s));
    }
}

std::function<void(QDialog&)>& modalDialogHook()
{
    static std::function<void(QDialog&)> hook;
    return hook;
}

int runModal(QDialog& dialog)
{
    if (modalDialogHook()) {
        QTimer::singleShot(0, &dialog, [&dialog] {
            if (modalDialogHook()) {
                modalDialogHook()(dialog);
            }
        });
    }
    return dialog.exec();
}

FileDialog::FileDialog(ChooserKind kind, const FormatTables& tables, Settings& settings, OpenSaveState& state,
                       QWidget* owner)
    : QDialog(owner), chooser_(kind, tables, settings, state, app().startDirectory)
{
    setWindowTitle(kind == ChooserKind::Open ? "File Open" : "File Save As");
    build();
    chooser_.init();
    sync();
    nameBox_->setFocus();
    nameBox_->selectAll();
}

QWidget* FileDialog::control(int id) const
{
    auto it = controls_.find(id);
    return it == controls_.end() ? nullptr : it->second;
}

void FileDialog::build()
{
    auto* grid = new QGridLayout(this);
    nameBox_ = new QLineEdit(this);
    nameBox_->setMaxLength(kNameBoxLimit);
    files_ = new QListWidget(this);
    path_ = new QLabel(this);
    directories_ = new QListWidget(this);
    formats_ = new QListWidget(this);
    bitmap_ = new QRadioButton("&Bitmap", this);
    fax_ = new QRadioButton("&FAX", this);
    bitmap_->setAutoExclusive(false);
    fax_->setAutoExclusive(false);
    okButton_ = new QPushButton("OK", this);
    auto* cancel = new QPushButton("Cancel", this);
    okButton_->setDefault(true);
    controls_ = {{1, okButton_},      {2, cancel},     {201, nameBox_}, {202, files_}, {203, path_},
                 {204, directories_}, {205, formats_}, {206, bitmap_},  {207, fax_}};
    for (auto& [id, w] : controls_) {
        w->setObjectName(QString::number(id));
    }
    // Labels with mnemonics reach the name box (Alt+N), the directories
    // (Alt+D) and the formats (Alt+O) from the keyboard.
    auto labelFor = [this](const char* text, QWidget* buddy) {
        auto* label = new QLabel(QString::fromLatin1(text), this);
        label->setBuddy(buddy);
        return label;
    };
    grid->addWidget(labelFor("File &Name:", nameBox_), 0, 0);
    grid->addWidget(nameBox_, 1, 0);
    grid->addWidget(files_, 2, 0, 3, 1);
    grid->addWidget(labelFor("&Directories:", directories_), 0, 1);
    grid->addWidget(path_, 1, 1);
    grid->addWidget(directories_, 2, 1, 3, 1);
    grid->addWidget(okButton_, 1, 2);
    grid->addWidget(cancel, 2, 2);
    auto* sourceBox = new QGroupBox("Source", this);
    auto* sourceLayout = new QHBoxLayout(sourceBox);
    sourceLayout->addWidget(bitmap_);
    sourceLayout->addWidget(fax_);
    grid->addWidget(sourceBox, 5, 0);
    grid->addWidget(labelFor("F&ormats:", formats_), 6, 0);
    grid->addWidget(formats_, 7, 0, 1, 2);

    connect(nameBox_, &QLineEdit::textChanged, this, &FileDialog::onNameEdited);
    connect(okButton_, &QPushButton::clicked, this, [this] { event([this] { chooser_.ok(); }); });
    connect(cancel, &QPushButton::clicked, this, [this] { event([this] { chooser_.cancel(); }); });
    // Selections, not the current row: a list that takes the focus makes
    // its first row current without the user choosing it.
    connect(files_, &QListWidget::itemSelectionChanged, this,
            [this] { event([this] { chooser_.fileSelected(selectedRow(files_)); }); });
    connect(files_, &QListWidget::itemActivated, this,
            [this](QListWidgetItem* i) { event([this, i] { chooser_.fileActivated(files_->row(i)); }); });
    connect(directories_, &QListWidget::itemSelectionChanged, this,
            [this] { event([this] { chooser_.directorySelected(selectedRow(directories_)); }); });
    connect(directories_, &QListWidget::itemActivated, this, [this](QListWidgetItem* i) {
        event([this, i] { chooser_.directoryActivated(directories_->row(i)); });
    });
    connect(formats_, &QListWidget::itemSelectionChanged, this,
            [this] { event([this] { chooser_.formatSelected(selectedRow(formats_)); }); });
    connect(bitmap_, &QRadioButton::clicked, this, [this] { event([this] { chooser_.sourceChosen(0); }); });
    connect(fax_, &QRadioButton::clicked, this, [this] { event([this] { chooser_.sourceChosen(1); }); });
}

// Every control event goes to the chooser, then the controls show its state.
// Events that the controls raise while being refilled are not the user's.
template <typename F> void FileDialog::event(F&& f)
{
    if (syncing_) {
        return;
    }
    int beeps = chooser_.beeps;
    f();
    for (int i = beeps; i < chooser_.beeps; ++i) {
        beep();
    }
    sync();
    finishIfEnded();
}

void FileDialog::onNameEdited(const QString& text)
{
    if (syncing_) {
        return;
    }
    chooser_.setName(text.toLocal8Bit().toStdString());
    okButton_->setEnabled(chooser_.okEnabled());
}

void FileDialog::sync()
{
    syncing_ = true;
    const FileChooser& c = chooser_;
    if (nameBox_->text().toLocal8Bit().toStdString() != c.name) {
        nameBox_->setText(localText(c.name));
    }
    if (c.selectName) {
        nameBox_->selectAll();
        nameBox_->setFocus();
    }
    // Lists are refilled only when their contents change, so that a
    // selection stays highlighted.
    if (shownFiles_ != c.files) {
        fillList(files_, c.files);
        shownFiles_ = c.files;
    }
    if (shownDirectories_ != c.directories) {
        fillList(directories_, c.directories);
        shownDirectories_ = c.directories;
    }
    path_->setText(localText(c.directory));
    if (shownSource_ != c.source || formats_->count() != int(c.table().size())) {
        formats_->clear();
        for (const FormatRecord& r : c.table()) {
            formats_->addItem(QString::fromLatin1(r.description));
        }
        shownSource_ = c.source;
    }
    formats_->setCurrentRow(c.row < c.table().size() ? int(c.row) : -1);
    bitmap_->setChecked(c.source == 0);
    fax_->setChecked(c.source == 1);
    okButton_->setEnabled(c.okEnabled());
    syncing_ = false;
}

void FileDialog::finishIfEnded()
{
    if (chooser_.ended) {
        done(chooser_.result);
    }
}

std::string runOpenDialog(QWidget* owner, const FormatTables& tables)
{
    FileDialog dialog(ChooserKind::Open, tables, app().settings, openSaveState(), owner);
    if (dialog.chooser().ended) {
        return dialog.chooser().buffer; // the accept routine found a file at once
    }
    runModal(dialog);
    return dialog.chooser().ended ? dialog.chooser().buffer : std::string();
}

int runSaveAsDialog(QWidget* owner, const FormatTables& tables, std::string& buffer)
{
    FileDialog dialog(ChooserKind::Save, tables, app().settings, openSaveState(), owner);
    if (!dialog.chooser().ended) {
        runModal(dialog);
    }
    const FileChooser& c = dialog.chooser();
    if (!c.ended || c.result != 1) {
        buffer.clear();
        return 0;
    }
    std::string name = withDefaultExtension(c.buffer, c.extension());
    if (isDirectory(name)) {
        beep();
        return 0;
    }
    if (pathExists(name) &&
        showMessage(owner, Buttons::YesNo, Icon::Question, 1610, name.c_str()) != Answer::Yes) {
        return 0;
    }
    buffer = name;
    return 1;
}

void openCommand(FrameWindow& frame)
{
    OpenSaveState& state = openSaveState();
    state.openName = runOpenDialog(&frame, frame.formats());
    if (!state.openName.empty()) {
        // The chooser's name is the file's bytes: opened as they are.
        frame.openDocumentWindow(QByteArray(state.openName.data(), qsizetype(state.openName.size())),
                                 dialogImportRoute(frame.formats(), app().settings, state));
    }
}

void saveAsCommand(FrameWindow& frame)
{
    (void)saveDocumentAs(frame, frame.activeDocument());
}

bool saveDocumentAs(FrameWindow& frame, DocWindow* doc)
{
    if (doc == nullptr) {
        return false;
    }
    return runSaveAsDialog(&frame, frame.formats(), openSaveState().saveAsTarget) == 1 && saveCommand(frame, doc);
}

bool saveCommand(FrameWindow& frame, DocWindow* doc)
{
    if (doc == nullptr) {
        return false;
    }
    std::string& target = openSaveState().saveAsTarget;
    // A document that never had a file, or a save before any Save As, asks
    // for the target first.
    if (getWindowWord(doc->handle(), kWordNeedsName) != 0 || target.empty()) {
        if (runSaveAsDialog(&frame, frame.formats(), target) != 1) {
            return false;
        }
    }
    if (!saveDocument(frame, doc, target)) {
        return false;
    }
    setWindowWord(doc->handle(), kWordPixelsChanged, 0);
    return true;
}

namespace {

// Writes the document; the caller keeps it marked as changed on failure.
bool exportDocument(FrameWindow& frame, DocWindow* doc, const std::string& target);

} // namespace

bool saveDocument(FrameWindow& frame, DocWindow* doc, const std::string& target)
{
    // The commit folds a working colour table into the interchange file and
    // clears its flag; if the save then fails or is cancelled, the document
    // must still count as changed.
    uint16_t workingTable = 0;
    (void)getColourTableChanged(doc->image()->handle(), workingTable);
    if (exportDocument(frame, doc, target)) {
        return true;
    }
    if (workingTable != 0) {
        setWindowWord(doc->handle(), kWordPixelsChanged, 1);
    }
    return false;
}

namespace {

// The 8-bit copy a save writes instead of a 24-bit image; removed with it.
struct ReducedCopy {
    std::string path;
    ~ReducedCopy()
    {
        if (!path.empty()) {
            ::unlink(path.c_str());
        }
    }
};

// Asks whether to save a copy reduced to 256 colours. 1: made into
// `copy`; 0: No (the save goes on and meets the format's refusal); -1: the
// copy failed (its status was shown).
int offerReducedCopy(FrameWindow& frame, const std::string& interchange, ReducedCopy& copy)
{
    Answer a = uiPort().messageBox(&frame, QStringLiteral("Rasto"),
                                   QStringLiteral("This format holds at most 256 colours.\n"
                                                  "Save a copy reduced to 256 colours?"),
                                   Buttons::YesNo, Icon::Question);
    if (a != Answer::Yes) {
        return 0;
    }
    char temp[PATH_MAX];
    if (PlatTempFileName("RA", temp, sizeof temp) != 0) {
        showStatus(&frame, 32);
        return -1;
    }
    copy.path = temp;
    WaitCursor wait;
    Status s = reduceTo8Bit(interchange, copy.path);
    if (s != Status::Ok) {
        showStatus(&frame, common::code(s));
        return -1;
    }
    return 1;
}

bool exportDocument(FrameWindow& frame, DocWindow* doc, const std::string& target)
{
    Hwnd image = doc->image()->handle();
    Status s = commitColourTable(image);
    std::string interchange;
    if (s == Status::Ok) {
        s = getImageFileName(image, interchange);
    }
    if (s != Status::Ok) {
        showStatus(&frame, common::code(s));
        return false;
    }
    const Settings& settings = app().settings;
    const FormatTables& tables = frame.formats();
    if (settings.saveSource == 0) {
        uint16_t row = clampRow(settings.bitmapSaveFormat, tables.bitmapExport.size());
        uint8_t header[40];
        bool readable = getImageHeader(image, header) == Status::Ok;
        std::string source = interchange;
        ReducedCopy reduced;
        if (readable && common::loadLE16(header + 14) == 24 && row < tables.bitmapExport.size() &&
            exportHoldsAtMost256Colours(tables.bitmapExport[row].extension)) {
            int made = offerReducedCopy(frame, interchange, reduced);
            if (made < 0) {
                return false;
            }
            if (made > 0) {
                source = reduced.path;
                header[14] = 8; // the option dialog sees the copy's depth
            }
        }
        if (runExportOptionDialog(&frame, row, tables, readable ? header : nullptr) == 0) {
            return false;
        }
        WaitCursor wait;
        s = exportInterchange(source, target, 0, row, &exportOptions());
    } else if (settings.saveSource == 1) {
        uint16_t row = clampRow(openSaveState().faxSaveRow, tables.faxExport.size());
        WaitCursor wait;
        s = exportInterchange(interchange, target, 1, row, nullptr);
    } else {
        return false;
    }
    if (s == Status::Aborted) {
        return false; // cancelled in the progress box: the target is untouched
    }
    if (s != Status::Ok) {
        showStatus(&frame, common::code(s));
        return false;
    }
    QByteArray untitled = doc->windowTitle().toLocal8Bit();
    if (strcasecmp(untitled.constData(), common::lookupText(1617)) == 0) {
        doc->setWindowTitle(localText(target));
    }
    // A document that never had a file has one now: closing it asks no more.
    if (!hasSourcePath(image)) {
        (void)setSourcePath(image, target.c_str());
    }
    return true;
}

} // namespace

} // namespace rasto
