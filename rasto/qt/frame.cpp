/*
 * Turns menu picks, keys, window-list entries and posted calls into command numbers and carries
 * them out on the active document. Keys pass acceleratorCommand first, which refreshes the menu
 * states; both ways then meet in dispatchCommand, where helper dispatchers try the number in turn
 * and a switch takes the rest. The menus are built from flat tables, and runUpdateMenus copies
 * computed states onto their actions. Opening a file makes the document window first, then imports
 * into a temporary interchange file and attaches that to the window's image. Closing asks the
 * documents before it destroys them, and the object manager goes down last.
 */
#include "rasto/qt/frame.h"

#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QMdiArea>
#include <QMenuBar>
#include <QMimeData>
#include <QScrollBar>
#include <QShortcut>
#include <QTimer>
#include <QWindow>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/status.h"
#include "faxfilt/faxfilt.h"
#include "pixfilt/pixfilt.h"
#include "rasto/core/app.h"
#include "rasto/core/colorctl.h"
#include "rasto/core/document.h"
#include "rasto/core/imageops.h"
#include "rasto/core/opensave.h"
#include "rasto/core/pixelfile.h"
#include "rasto/core/printer.h"
#include "rasto/qt/printcommands.h"
#include "rasto/core/progress.h"
#include "rasto/core/view.h"
#include "rasto/output/clipboard.h"
#include "rasto/qt/capturectl.h"
#include "rasto/qt/colorctl.h"
#include "rasto/qt/benchhooks.h"
#include "rasto/qt/docwindow.h"
#include "rasto/qt/filterjob.h"
#include "rasto/qt/filedialogs.h"
#include "rasto/qt/help.h"
#include "rasto/qt/imagewidget.h"
#include "rasto/qt/monodialogs.h"
#include "rasto/qt/outputctl.h"
#include "rasto/qt/placement.h"
#include "rasto/qt/port.h"

namespace rasto {
namespace {

bool inMenu(std::span<const MenuEntry> menu, uint16_t command)
{
    return menuText(menu, command) != nullptr;
}

void repaintImageWindow(Hwnd imageWindow)
{
    if (auto* w = static_cast<ImageWidget*>(windowOwner(imageWindow))) {
        w->refresh();
    }
}

// The frame that opens the documents core operations make.
FrameWindow* openingFrame = nullptr;

// Core code gets 0 both when no frame is registered and when the file could not be shown; in the
// second case openInterchangeAsDocument has already removed the file and told the user.
Hwnd openResultDocument(const char* interchangePath)
{
    DocWindow* doc =
        openingFrame != nullptr ? openingFrame->openInterchangeAsDocument(QString::fromLocal8Bit(interchangePath))
                                : nullptr;
    return doc != nullptr ? doc->handle() : 0;
}

} // namespace

FrameWindow::FrameWindow()
{
    setWindowTitle(QString::fromLatin1(common::lookupText(1618)));
    mdi_ = new QMdiArea(this);
    mdi_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    mdi_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setCentralWidget(mdi_);
    // Activation changes what the commands act on, so the menu states and the Colour Control
    // Center are both brought up to date here.
    connect(mdi_, &QMdiArea::subWindowActivated, this, [this] {
        runUpdateMenus();
        followActiveImage();
    });
    setRepaintHook(repaintImageWindow);
    setColourTableChangedHook(refreshColorControl);
    // Set before the hook is installed, because openResultDocument finds its frame through this
    // pointer; shutdown clears both together.
    openingFrame = this;
    setOpenDocumentHook(openResultDocument);
    setFilterCallRunner(runFilterJob);
    installCapture(*this);
    buildMenus();
    buildShortcuts();
    resize(900, 700);
    keepOnScreen(this);
}

FrameWindow::~FrameWindow()
{
    shutdown();
}

// A failed format list is reported but does not end the start. The fax lists are loaded only after
// the bitmap lists succeeded, so the status shown is that of the first failure.
void FrameWindow::initFrameResources()
{
    AppState& a = app();
    common::Status s = loadBitmapFormatLists(formats_);
    if (s == common::Status::Ok) {
        s = loadFaxFormatLists(formats_);
    }
    if (s != common::Status::Ok) {
        showStatus(this, common::code(s));
    }
    refreshPrinterState();
    // The row counts must be in place before validateSettings, which checks the settings against
    // these limits.
    a.limits.importRows = uint16_t(formats_.bitmapImport.size());
    a.limits.exportRows = uint16_t(formats_.bitmapExport.size());
    validateSettings(a.settings, a.limits);
    applyCaptureSettings(*this); // ApplySettings: the hot key first
    // ApplySettings: the frame starts with the long menus; the posted 1012
    // switches before the first user input.
    if (a.settings.longMenus == 0) {
        // Command 1012 flips the flag instead of setting it, so it has to be true here for the
        // queued command to arrive at the short menus.
        longMenus_ = true;
        QMetaObject::invokeMethod(
            this, [this] { dispatchCommand(kCmdLongMenus); }, Qt::QueuedConnection);
    }
}

// Walks the flat table with a stack of open popups: Popup pushes, End pops, and items and
// separators go to the popup on top. A Popup inside another therefore becomes a submenu, while one
// met with an empty stack goes on the menu bar. The table must balance its Popup and End entries.
void FrameWindow::buildMenus()
{
    // The old menus go now (not only from the bar), so that no stale action
    // is found; they are deleted once the command that switched returns.
    for (QMenu* m : topMenus_) {
        m->setParent(nullptr);
        m->deleteLater();
    }
    menuBar()->clear();
    topMenus_.clear();
    // These pointers belong to the old menus, so they are dropped before rebuildWindowList could
    // touch them again.
    windowListActions_.clear();
    std::span<const MenuEntry> menu = longMenus_ ? longMenu() : shortMenu();
    std::vector<QMenu*> stack;
    for (const MenuEntry& e : menu) {
        switch (e.kind) {
        case MenuKind::Popup: {
            QMenu* m = stack.empty() ? menuBar()->addMenu(QString::fromLatin1(e.text))
                                     : stack.back()->addMenu(QString::fromLatin1(e.text));
            // Submenus get the filter too, so that F1 works on a highlighted item at any depth.
            m->installEventFilter(this);
            if (stack.empty()) {
                topMenus_.push_back(m);
                int index = int(topMenus_.size()) - 1;
                // Only top-level popups are connected, and their position in the bar identifies
                // them. The states are recomputed as the menu opens, so changes to the clipboard
                // or the image need not update the menus when they happen.
                connect(m, &QMenu::aboutToShow, this, [this, m, index] {
                    if (index == 0) {
                        refreshPrinterState(); // the File menu: Print and Printer Setup
                    }
                    runUpdateMenus();
                    if (index == (longMenus_ ? kLongWindowListPopup : kShortWindowListPopup)) {
                        rebuildWindowList(m);
                    }
                });
            }
            stack.push_back(m);
            break;
        }
        case MenuKind::End:
            stack.pop_back();
            break;
        case MenuKind::Separator:
            stack.back()->addSeparator();
            break;
        case MenuKind::Item: {
            QAction* act = stack.back()->addAction(QString::fromLatin1(e.text));
            uint16_t command = e.command;
            act->setData(command);
            // The number is captured by value, so the handler does not depend on the table entry
            // or on the action's data.
            connect(act, &QAction::triggered, this, [this, command] { dispatchCommand(command); });
            break;
        }
        }
    }
    // In the short menus Actual Size carries a check mark, which starts set; in the long menus it
    // stays a plain item.
    if (!longMenus_) {
        if (QAction* a = action(kCmdActualSize)) {
            a->setCheckable(true);
            a->setChecked(true);
        }
    }
    // The current menu may lack some of these commands, and action then answers null.
    for (uint16_t c : {kCmdPicker, kCmdZoomTool, kCmdCrop, kCmdColorControl}) {
        if (QAction* a = action(c)) {
            a->setCheckable(true);
        }
    }
    // Fresh actions start enabled, so the computed states are applied at once.
    runUpdateMenus();
}

// Called once from the constructor. The shortcuts belong to the frame and not to the menus, so
// they survive a switch between long and short menus, and a key can reach a command that the
// current menu does not list.
void FrameWindow::buildShortcuts()
{
    for (const Accelerator& acc : accelerators()) {
        auto* sc = new QShortcut(QKeySequence(QString::fromLatin1(acc.keys)), this);
        sc->setContext(Qt::WindowShortcut);
        uint16_t command = acc.command;
        connect(sc, &QShortcut::activated, this, [this, command] { acceleratorCommand(command); });
    }
}

// Searches submenus as well, since findChildren is recursive. Separators and submenu titles are
// passed over. The isValid test matters for command 0, because an action without data also
// converts to 0.
QAction* FrameWindow::action(uint16_t command) const
{
    for (QAction* a : menuBar()->findChildren<QAction*>()) {
        if (!a->isSeparator() && a->menu() == nullptr && a->data().toUInt() == command &&
            a->data().isValid()) {
            return a;
        }
    }
    return nullptr;
}

// Works in two steps: collect what the menus depend on into MenuInputs, then let updateMenus fill
// states_ and copy the result onto the actions. Without an active image the image fields keep
// their defaults.
void FrameWindow::runUpdateMenus()
{
    MenuInputs in;
    const QMimeData* mime = QApplication::clipboard()->mimeData();
    in.clipboardHasImage = clipboardHoldsImage(mime);
    in.printerState = app().printerState;
    in.pickerMode = app().pickerMode;
    in.zoomToolActive = app().zoomToolActive;
    if (ImageWidget* image = activeImage()) {
        in.hasActiveImage = true;
        uint8_t info[40];
        if (getImageHeader(image->handle(), info) == common::Status::Ok) {
            in.headerReadable = true;
            // The bit count is a 16-bit value stored low byte first: bytes 24 and 0 give 24.
            in.bitsPerPixel = uint16_t(info[14] | (info[15] << 8));
        }
        uint16_t flag = 0;
        // A failed read leaves flag at 0, so dirty is then false and dirtyReadable tells the two
        // cases apart.
        in.dirtyReadable = getColourTableChanged(image->handle(), flag) == common::Status::Ok;
        in.dirty = flag != 0;
        ViewState v;
        if (getViewState(image->documentWindow(), v) == common::Status::Ok) {
            in.zoom = v.zoom;
        }
    }
    updateMenus(in, states_);
    for (QAction* a : menuBar()->findChildren<QAction*>()) {
        if (a->menu() != nullptr || a->isSeparator() || !a->data().isValid()) {
            continue;
        }
        uint16_t c = uint16_t(a->data().toUInt());
        // Window-list entries are skipped because rebuildWindowList sets their check marks itself
        // and states_ is not consulted for them.
        if (c >= kCmdFirstChild && c < kCmdFirstChild + 100) {
            continue;
        }
        a->setEnabled(states_.isEnabled(c) && commandAvailable(c));
        // Only commands with an entry in checked are touched; the others keep the mark they have.
        if (states_.checked.count(c) != 0) {
            a->setChecked(states_.isChecked(c));
        }
    }
}

// Runs each time the popup opens, so titles and the active mark are current. The separator is kept
// in windowListActions_ with the entries and so goes with them; with no documents the menu ends
// without one.
void FrameWindow::rebuildWindowList(QMenu* menu)
{
    for (QAction* a : windowListActions_) {
        menu->removeAction(a);
        a->deleteLater();
    }
    windowListActions_.clear();
    std::vector<DocWindow*> docs = documents();
    if (docs.empty()) {
        return;
    }
    windowListActions_.push_back(menu->addSeparator());
    // Nine entries at most, so the mnemonic stays a single digit: i = 0 gives "&1" and the title,
    // with command kCmdFirstChild, and i = 8 gives "&9".
    for (size_t i = 0; i < docs.size() && i < 9; ++i) {
        QAction* a = menu->addAction(QStringLiteral("&%1 %2").arg(i + 1).arg(docs[i]->windowTitle()));
        uint16_t command = uint16_t(kCmdFirstChild + i);
        a->setData(command);
        a->setCheckable(true);
        a->setChecked(docs[i] == activeDocument());
        connect(a, &QAction::triggered, this, [this, command] { dispatchCommand(command); });
        windowListActions_.push_back(a);
    }
}

// Creation order does not change when another window is activated, so the index behind a
// window-list command still means the same window when dispatchWindowCommand looks it up. The
// result is a snapshot that callers may walk while closing windows.
std::vector<DocWindow*> FrameWindow::documents() const
{
    std::vector<DocWindow*> out;
    for (QMdiSubWindow* w : mdi_->subWindowList(QMdiArea::CreationOrder)) {
        if (auto* d = qobject_cast<DocWindow*>(w)) {
            out.push_back(d);
        }
    }
    return out;
}

DocWindow* FrameWindow::activeDocument() const
{
    return qobject_cast<DocWindow*>(mdi_->activeSubWindow());
}

ImageWidget* FrameWindow::activeImage() const
{
    DocWindow* d = activeDocument();
    return d ? d->image() : nullptr;
}

// An unavailable command is dropped silently here, whereas dispatchCommand would show a message
// for it.
void FrameWindow::acceleratorCommand(uint16_t command)
{
    runUpdateMenus();
    std::span<const MenuEntry> menu = longMenus_ ? longMenu() : shortMenu();
    // The greyed state counts only for commands in the current menu; a key whose command is not
    // listed there passes on to dispatchCommand if it is available.
    bool listed = inMenu(menu, command);
    if ((listed && !states_.isEnabled(command)) || !commandAvailable(command)) {
        return;
    }
    dispatchCommand(command);
}

void FrameWindow::toggleMenus()
{
    longMenus_ = !longMenus_;
    // The choice goes into the settings at once, so it is there when shutdown has them written
    // back.
    app().settings.longMenus = longMenus_ ? 1 : 0;
    buildMenus();
}

void FrameWindow::dispatchCommand(uint16_t command)
{
    // A command that reaches the frame through the event loop a long
    // operation pumps would run in the middle of that operation.
    if (applicationBusy()) {
        beep();
        return;
    }
    if (!commandAvailable(command)) {
        showNotAvailable(this);
        return;
    }
    // Each helper answers true when the number is its own, even if there was nothing to act on.
    // The chain stops at the first true, so a command is handled once and the switch below sees
    // only what the helpers left.
    if (dispatchViewCommand(command) || dispatchWindowCommand(command) || dispatchCaptureCommand(*this, command) ||
        dispatchOutputCommand(*this, command)) {
        return;
    }
    switch (command) {
    case kCmdColorControl:
        openColorControl();
        break;
    case kCmdPicker:
        if (ColorControlWindow* w = openColorControl()) {
            // Queued, so the window receives the picker command only after this dispatch has
            // returned. With the window as context, the call is dropped if the window is destroyed
            // first.
            QMetaObject::invokeMethod(w, [w] { w->dispatch(kCmdColourPicker); }, Qt::QueuedConnection);
        }
        break;
    case kCmdOpen:
        openCommand(*this);
        break;
    case kCmdSaveAs:
        saveAsCommand(*this);
        break;
    case kCmdSave:
        saveCommand(*this, activeDocument());
        break;
    case kCmdExit:
        // Goes through closeEvent, so the documents are asked just as when the user closes the
        // window.
        close();
        break;
    case kCmdPrint:
        printDocumentCommand(this, activeDocument());
        break;
    case kCmdPrinterSetup:
        printerSetupCommand(this);
        break;
    case kCmdAboutOld:
    case kCmdAbout:
        uiPort().about(this);
        break;
    case kCmdLongMenus:
        toggleMenus();
        break;
    case kCmdSeparation:
    case kCmdDither:
    case kCmdGrayscale:
    case kCmdInvert:
        dispatchImageOperation(command);
        break;
    case kCmdHelpIndex:
        showHelpTopic(0);
        break;
    case kCmdHelpKeys:
    case kCmdHelpCommands:
    case kCmdHelpProcedures:
        showHelpTopic(helpMenuTopic(command));
        break;
    default:
        break; // 2010, 2040, 5006 and unknown numbers: no action
    }
}

// Answers whether the number is a view command, not whether something was done. The first switch
// carries out what needs no image and sorts out foreign numbers; the second runs the commands that
// need one.
bool FrameWindow::dispatchViewCommand(uint16_t command)
{
    AppState& a = app();
    ImageWidget* image = activeImage();
    if (command >= kCmdZoomLevelFirst && command <= kCmdZoomLevelLast) {
        if (image != nullptr) {
            image->setZoomLevel(zoomLevelOfCommand(command));
        }
        return true;
    }
    switch (command) {
    case kCmdCrop:
        // Cropping excludes the other mouse modes, so zoom tool, picker and the zoom-out key state
        // are all ended together.
        a.zoomToolActive = a.pickerMode = a.zoomOutKeyDown = false;
        if (image != nullptr) {
            image->viewport()->setCursor(Qt::ArrowCursor);
        }
        return true;
    case kCmdZoomTool:
        a.zoomToolActive = !a.zoomToolActive;
        a.pickerMode = false;
        return true;
    case kCmdResizeToFit:
        resizeDocumentToFit(activeDocument());
        return true;
    case kCmdUndo:
    case kCmdFitInWindow:
    case kCmdActualSize:
    case kCmdZoomIn:
    case kCmdZoomOut:
    case kCmdRefresh:
        break;
    default:
        return false;
    }
    if (image == nullptr) {
        return true; // every command on the active image does nothing without one
    }
    switch (command) {
    case kCmdUndo:
        image->undoColourChanges();
        break;
    case kCmdFitInWindow:
        image->fitInWindow();
        break;
    case kCmdActualSize:
        image->actualSize();
        break;
    case kCmdZoomIn:
        image->zoomIn();
        break;
    case kCmdZoomOut:
        image->zoomOut();
        break;
    // Only kCmdRefresh gets here, since the first switch let no other number through.
    default:
        refreshColorControl(image->handle());
        image->refresh();
        break;
    }
    return true;
}

bool FrameWindow::dispatchWindowCommand(uint16_t command)
{
    DocWindow* doc = activeDocument();
    if (command >= kCmdFirstChild && command < kCmdFirstChild + 100) {
        std::vector<DocWindow*> docs = documents();
        size_t i = size_t(command - kCmdFirstChild);
        // The window may have gone since the list was built. Such an index is ignored, but the
        // command still counts as handled.
        if (i < docs.size()) {
            mdi_->setActiveSubWindow(docs[i]);
        }
        return true;
    }
    switch (command) {
    case kCmdTile:
        mdi_->tileSubWindows();
        return true;
    case kCmdCascade:
        mdi_->cascadeSubWindows();
        return true;
    case kCmdArrangeIcons:
        arrangeIcons();
        return true;
    case kCmdClose:
        if (doc != nullptr) {
            doc->close();
        }
        return true;
    case kCmdCloseAll:
        // All documents are asked before the first one is destroyed, so a Cancel leaves the whole
        // set open.
        if (doc != nullptr && queryCloseAllDocuments()) {
            destroyAllDocuments();
        }
        return true;
    default:
        return false;
    }
}

// The image operations report no failures of their own; their statuses
// are dropped here.
void FrameWindow::dispatchImageOperation(uint16_t command)
{
    ImageWidget* image = activeImage();
    if (image == nullptr) {
        return;
    }
    Hwnd h = image->handle();
    if (command == kCmdSeparation) {
        (void)separationCommand(this, h);
    } else if (command == kCmdDither) {
        (void)ditherCommand(this, h);
    } else {
        WaitCursor wait;
        (void)(command == kCmdGrayscale ? convertToGrayscale(h) : invertImage(h));
    }
}

void FrameWindow::togglePickerMode()
{
    AppState& a = app();
    // The mode is shared by all image windows and flips even when no image is active; only the
    // active image's cursor is changed here.
    a.pickerMode = !a.pickerMode;
    if (ImageWidget* image = activeImage()) {
        image->viewport()->setCursor(a.pickerMode ? pickerCursor() : QCursor(Qt::ArrowCursor));
    }
}

void FrameWindow::followActiveImage()
{
    if (colorControl_) {
        // Handle 0 tells the window that there is no active image.
        colorControl_->follow(activeImage() ? activeImage()->handle() : 0);
    }
}

ColorControlWindow* FrameWindow::colorControlWindow() const
{
    return colorControl_;
}

// The callbacks let the window reach the frame without knowing its class. The present pointer is
// passed in so that an open window is reused, and colorControl_ is a QPointer, which turns null by
// itself when the window is deleted.
ColorControlWindow* FrameWindow::openColorControl()
{
    ColorControlHost host;
    host.activeImage = [this]() -> Hwnd { return activeImage() ? activeImage()->handle() : 0; };
    host.togglePicker = [this] { togglePickerMode(); };
    host.checkMenuItem = [this](bool on) {
        states_.checked[kCmdColorControl] = on;
        runUpdateMenus();
    };
    colorControl_ = openColorControlWindow(colorControl_, this, host);
    return colorControl_;
}

// Topic 0 means that the command has no help. Window-list commands then run as usual, and other
// commands do nothing.
void FrameWindow::helpModeCommand(uint16_t command)
{
    uint16_t topic = helpTopicOfCommand(command);
    if (topic != 0) {
        showHelpTopic(topic);
    } else if (command >= kCmdFirstChild) {
        dispatchCommand(command); // the MDI default: activate the window
    }
}

void FrameWindow::showHelpTopic(uint16_t topic)
{
    if (!showHelp(helpPath(), topic)) {
        showMessage(this, Buttons::Ok, Icon::Exclamation, 1609);
    }
}

// F1 on an open menu closes the menus and asks for help on the highlighted item instead of running
// it.
bool FrameWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_F1) {
        if (auto* menu = qobject_cast<QMenu*>(watched)) {
            QAction* act = menu->activeAction();
            // With no item highlighted, or on a submenu title or separator, there is no command to
            // look up; the key is swallowed.
            if (act == nullptr || act->menu() != nullptr || !act->data().isValid()) {
                return true;
            }
            uint16_t command = uint16_t(act->data().toUInt());
            for (QMenu* top : topMenus_) {
                top->hide();
            }
            // Climbs from the menu that had the key through its parent menus and hides each one;
            // the cast gives null at the menu bar and ends the loop.
            for (QWidget* w = menu; w != nullptr; w = qobject_cast<QMenu*>(w->parentWidget())) {
                w->hide();
            }
            // Queued, so help opens after the key event is done and the menus are hidden. The
            // number was copied out of the action beforehand.
            QMetaObject::invokeMethod(
                this, [this, command] { helpModeCommand(command); }, Qt::QueuedConnection);
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

// Lines up the minimized windows along the bottom edge from the left, in creation order. With a
// viewport 600 high and icons of 160 by 30, the first goes to (0, 570) and the second to (160,
// 570).
void FrameWindow::arrangeIcons()
{
    int x = 0;
    int bottom = mdi_->viewport()->height();
    for (DocWindow* d : documents()) {
        if (d->isMinimized()) {
            QSize s = d->size();
            d->move(x, bottom - s.height());
            x += s.width();
        }
    }
}

void FrameWindow::resizeDocumentToFit(DocWindow* doc)
{
    ViewState v;
    if (doc == nullptr || getViewState(doc->handle(), v) != common::Status::Ok) {
        return;
    }
    QSize fc = mdi_->viewport()->size();
    // What the window needs around the image: a frame of 420 by 340 around an image widget of 400
    // by 300 gives 20 by 40. The next test falls back to zero when there is no inner widget or the
    // difference is negative.
    QSize decoration = doc->frameGeometry().size() - doc->image()->size();
    if (doc->widget() == nullptr || decoration.width() < 0 || decoration.height() < 0) {
        decoration = QSize(0, 0);
    }
    int w, h;
    // With the frame minimized the document gets its unzoomed size, and fittedDocumentSize with
    // its viewport limits is not used.
    if (isMinimized()) {
        w = decoration.width() + v.width;
        h = decoration.height() + v.height;
    } else {
        // Width and height have separate zoom factors, and fractions are cut off: 101 pixels at
        // 0.5 give 50.
        QSize image(trunc(v.width * double(v.zoom)), trunc(v.height * v.zoomDown()));
        int titleWidth = doc->minimumSizeHint().width() + 16 * doc->fontMetrics().averageCharWidth();
        QSize size = fittedDocumentSize(
            {image, decoration, fc, titleWidth, doc->image()->verticalScrollBar()->sizeHint().width()});
        w = size.width();
        h = size.height();
    }
    doc->resize(w, h);
    // The position is corrected after the resize, because it depends on the new size.
    doc->setGeometry(placedInside(doc->geometry(), QRect(QPoint(0, 0), fc)));
}

// Answers 0 or the status that stopped the load. Messages are shown here, so the caller only has
// to close the window.
uint16_t FrameWindow::loadFileIntoDocument(DocWindow* doc, const QByteArray& source, ImportRoute route)
{
    setWindowWord(doc->handle(), kWordNeedsName, 0);
    char interchange[PATH_MAX];
    if (PlatTempFileName("RA", interchange, sizeof interchange) != 0) {
        showStatus(this, 32);
        return 32;
    }
    uint16_t s;
    // A file the import would copy unchanged is shown from the source while
    // it is copied.
    bool copy = route.source == 0 && copiesUnchanged(source.toStdString());
    {
        // The block ends the wait cursor before a message box can appear below.
        WaitCursor wait;
        s = common::code(copy ? startCopy(source.constData(), interchange)
                              : importThroughRoute(source.toStdString(), interchange, route));
    }
    // Taken before the attach, so that the measurement separates importing from showing.
    long long imported = benchElapsedMs();
    if (s == 0) {
        s = uint16_t(attachImageFile(doc->image()->handle(), interchange, source.constData()));
    }
    benchOpened(imported, s);
    if (s != 0) {
        // The copy may still be running when the attach fails, so it is given up before its target
        // file is removed.
        abandonCopy(interchange);
        ::unlink(interchange);
        if (s == common::code(common::Status::Aborted)) {
            return s; // the user stopped it: nothing to report
        }
        showFileStatus(this, s, source);
        return s;
    }
    doc->image()->updateScrollBars();
    doc->image()->refresh();
    return 0;
}

DocWindow* FrameWindow::openDocumentWindow(const QString& path)
{
    return openDocumentWindow(QFile::encodeName(path));
}

DocWindow* FrameWindow::openDocumentWindow(const QByteArray& path)
{
    return openDocumentWindow(path, nameImportRoute(formats_, path.toStdString()));
}

// The other overloads end here: text is encoded to bytes, and bytes get a route from their name
// and content.
DocWindow* FrameWindow::openDocumentWindow(const QByteArray& path, ImportRoute route)
{
    QString title =
        path.isEmpty() ? QString::fromLatin1(common::lookupText(1617)) : QFile::decodeName(path).toUpper();
    auto* doc = new DocWindow(title);
    mdi_->addSubWindow(doc);
    // The window is shown before the load so that the user sees it during a long import; if the
    // load fails it is closed again without a question.
    doc->show();
    if (!path.isEmpty() && loadFileIntoDocument(doc, path, route) != 0) {
        doc->closeAgreed();
        return nullptr;
    }
    // The fitted size comes from the image's view state, so this has to follow the load.
    resizeDocumentToFit(doc);
    doc->image()->setFocus();
    followActiveImage(); // the document was activated before its image was read
    return doc;
}

void FrameWindow::afterFirstPaint(const std::function<void()>& then)
{
    // Shown is not yet painted: on X11 the window is exposed a round trip
    // later. Until then a long open would keep the frame black.
    auto* wait = new QTimer(this);
    // Shared, because the timer's handler outlives this function and reads the clock on each tick.
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    connect(wait, &QTimer::timeout, this, [this, wait, started, then] {
        QWindow* w = windowHandle();
        if (w != nullptr && !w->isExposed() && started->elapsed() < kFirstPaintWaitMs) {
            return;
        }
        // Deletion is deferred, so the running handler and its captures, among them then, stay
        // valid until it returns.
        wait->deleteLater();
        wait->stop();
        // Paints at once; the zero timer then lets the event loop turn once more before the
        // callback starts its long work.
        repaint();
        QTimer::singleShot(0, this, then);
    });
    wait->start(5);
}

void FrameWindow::openStartFile(const QByteArray& path)
{
    if (!path.isEmpty()) {
        openDocumentWindow(path);
    } else {
        dispatchCommand(kCmdOpen);
    }
}

void FrameWindow::openNamedFiles(const QList<QByteArray>& paths)
{
    // A file that fails has reported it by itself, and the next one is still tried.
    for (const QByteArray& path : paths) {
        openDocumentWindow(path);
    }
}

void FrameWindow::comeToFront()
{
    if (isMinimized()) {
        showNormal();
    }
    raise();
    activateWindow();
}

void FrameWindow::filesFromAnotherStart(const QList<QByteArray>& paths)
{
    if (applicationBusy()) {
        // Tries again every 250 ms with its own copy of the list. With the frame as context, a
        // pending try ends with the frame.
        QTimer::singleShot(250, this, [this, paths] { filesFromAnotherStart(paths); });
        return;
    }
    comeToFront();
    openNamedFiles(paths);
}

// The file already has the interchange form, so there is no import step, and the null source says
// that the document has no file of its own yet. If the attach fails the file is deleted here, so
// the caller must not use it again.
DocWindow* FrameWindow::openInterchangeAsDocument(const QString& interchangePath)
{
    WaitCursor wait;
    QByteArray file = interchangePath.toLocal8Bit();
    auto* doc = new DocWindow(QString::fromLatin1(common::lookupText(1617)));
    mdi_->addSubWindow(doc);
    doc->show();
    uint16_t s = uint16_t(attachImageFile(doc->image()->handle(), file.constData(), nullptr));
    if (s != 0) {
        doc->closeAgreed();
        ::unlink(file.constData());
        showStatusNumbered(this, 1800, s);
        return nullptr;
    }
    setWindowWord(doc->handle(), kWordNeedsName, 0);
    resizeDocumentToFit(doc);
    doc->image()->setFocus();
    doc->image()->updateScrollBars();
    doc->image()->refresh();
    followActiveImage();
    return doc;
}

// Only collects agreements and closes nothing. With A, B and C open, a Cancel at B withdraws the
// one A gave, and C is not asked.
bool FrameWindow::queryCloseAllDocuments()
{
    std::vector<DocWindow*> all = documents();
    for (DocWindow* d : all) {
        if (!d->queryClose()) {
            // Cancel stops the whole close: every document stays as it
            // was and is asked again next time.
            withdrawCloseAgreements();
            return false;
        }
    }
    return true;
}

void FrameWindow::withdrawCloseAgreements()
{
    for (DocWindow* d : documents()) {
        d->withdrawAgreement();
    }
}

void FrameWindow::destroyAllDocuments()
{
    for (DocWindow* d : documents()) {
        d->closeAgreed();
    }
}

// Reached from closeEvent and again from the destructor; the flag makes the second call do
// nothing.
void FrameWindow::shutdown()
{
    if (shutDown_) {
        return;
    }
    shutDown_ = true;
    // The hooks are global, so they are cleared only if they still lead to this frame; another
    // frame made later keeps its own.
    if (openingFrame == this) {
        setOpenDocumentHook(nullptr);
        setFilterCallRunner(nullptr);
        openingFrame = nullptr;
    }
    // Deleting null is harmless, and the QPointer clears itself when the window goes.
    delete colorControl_.data();
    for (DocWindow* d : documents()) {
        delete d; // frees each document while the object manager is up
    }
    closeHelp();
    shutdownObjectManager(app());
}

// The order matters: refuse while an operation is running, then ask, and only after full agreement
// destroy the documents, stop the capture and shut down. Up to that point an ignored event leaves
// the frame as it was.
void FrameWindow::closeEvent(QCloseEvent* event)
{
    if (applicationBusy()) {
        beep();
        event->ignore();
        return;
    }
    if (!queryCloseAllDocuments()) {
        event->ignore();
        return;
    }
    destroyAllDocuments();
    stopCapture(*this);
    shutdown();
    event->accept();
}

} // namespace rasto
