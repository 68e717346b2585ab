/*
 * Runs screen capture for the frame window. A controller, owned by the frame, filters native xcb
 * events, grabs the pointer for area and window picks, and hands the resulting rectangle to
 * captureRect() with callbacks for this application's targets. Commands and the hot key end in the
 * same capture step. The pointer mode, the busy flag and the hidden flag are shared by these
 * paths, and endPending() and showFrame() undo them. installCapture() has to run first: the entry
 * points that take the frame look the controller up and skip their work without it.
 */
#include "rasto/qt/capturectl.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFormLayout>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSocketNotifier>
#include <QVBoxLayout>
#include <xcb/xcb.h>

#include <cstdio>
#include <optional>
#include <unistd.h>

#include "keyhook/keyhook.h"
#include "rasto/capture/x11.h"
#include "rasto/core/app.h"
#include "rasto/core/commands.h"
#include "rasto/core/document.h"
#include "rasto/core/progress.h"
#include "rasto/output/clipboard.h"
#include "rasto/qt/frame.h"
#include "rasto/qt/port.h"
#include "rasto/qt/printcommands.h"

namespace rasto {
namespace {

// Null when Qt runs on a platform plugin other than X11, so the result must be checked before it
// goes to an xcb call.
xcb_connection_t* qtConnection()
{
    auto* x = qApp->nativeInterface<QNativeInterface::QX11Application>();
    return x != nullptr ? x->connection() : nullptr;
}

// Lets other clients repaint what the frame covered (or what a raised
// window shows) before the screen is read: events are processed, user
// input excluded, for a bounded time.
void settle(int ms)
{
    // The hide or raise request may still sit in xcb's output buffer; unflushed, the wait could
    // pass before the server has seen it.
    if (xcb_connection_t* c = qtConnection()) {
        xcb_flush(c);
    }
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        // The 10 ms is only an upper limit. With no events waiting the call returns at once, and
        // the sleep after it keeps the loop from spinning.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
        ::usleep(5000);
    }
}

// While mode_ is set, a pick is running: the filter takes the pointer events before Qt's widgets
// can. A pick begins in start() and ends in endPending(). Showing the frame again is a separate
// step, because a finished pick must read the screen while the frame is still hidden.
class CaptureController : public QObject, public QAbstractNativeEventFilter {
  public:
    explicit CaptureController(FrameWindow& frame) : QObject(&frame), frame_(frame)
    {
        qApp->installNativeEventFilter(this);
        if (xcb_connection_t* c = qtConnection()) {
            hotKeyAtom_ = x11::internAtom(c, KEYHOOK_MESSAGE_ATOM);
        }
    }
    ~CaptureController() override
    {
        qApp->removeNativeEventFilter(this);
        // A pick may still be running when the frame goes away; this releases its pointer grab and
        // its busy state.
        endPending();
    }

    // Returning true consumes the event, so Qt doesn't deliver it. During a pick only pointer
    // events are taken; the rest, such as exposures, pass on and windows keep repainting.
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        if (type != "xcb_generic_event_t") {
            return false;
        }
        auto* e = static_cast<const xcb_generic_event_t*>(message);
        // The atom stays 0 without an X connection, and 0 must not be compared with the type of a
        // message.
        if (hotKeyAtom_ != 0 && x11::isClientMessage(e, hotKeyAtom_)) {
            // The posted message 0x400: handled in turn with other events.
            QMetaObject::invokeMethod(this, [this] { hotKeyEvent(frame_); }, Qt::QueuedConnection);
            return true;
        }
        if (mode_ == 0) {
            return false;
        }
        x11::PointerEvent p = x11::pointerEventOf(e, screen_.root);
        if (p.kind == x11::PointerKind::None) {
            return false;
        }
        pointer(p);
        return true;
    }

    // Binds the hot-key calls to this controller. Setting and init are followed by watch(), which
    // reads the descriptor anew and replaces the notifier. The lambdas hold `this`, so a port must
    // not be used after the controller is gone.
    HotKeyPort hook()
    {
        HotKeyPort port;
        port.setHotKey = [this](uint16_t key, uint16_t shift) {
            uint16_t r = SETHOTKEY(key, shift);
            watch();
            return r;
        };
        port.init = [this] {
            uint16_t r = HOTKEYINIT(uint32_t(frame_.winId()));
            watch();
            return r;
        };
        port.stop = [this] {
            // The notifier goes first, so it can't be left watching a descriptor that the stop may
            // close.
            delete notifier_;
            notifier_ = nullptr;
            return HOTKEYSTOP();
        };
        port.status = [] { return HOTKEYSTATUS(); };
        return port;
    }

    // The area and window commands only set up a pick and return; later pointer events complete
    // it. The screen and coordinates commands capture before they return. screen_ is filled first
    // because the grab, the sizes and the reading of pixels depend on it.
    void start(uint16_t command)
    {
        const Settings& s = app().settings;
        if (!x11::screenOf(qtConnection(), 0, screen_)) {
            beep(); // not on an X server
            return;
        }
        switch (command) {
        case kCmdSnapArea:
        case kCmdSnapWindow:
            // busy_ records that one endBusy() is owed. The state has to last across many turns of
            // the event loop, so a scoped guard would end too early; endPending() settles it.
            beginBusy();
            busy_ = true;
            hide();
            if (!x11::grabPointer(screen_, command == kCmdSnapArea ? x11::kCrosshairGlyph : x11::kUpArrowGlyph)) {
                endPending();
                showFrame();
                beep();
                return;
            }
            // Set only after the grab has succeeded, since endPending() takes a nonzero mode to
            // mean that there is a grab to release.
            mode_ = command;
            area_ = AreaTracker{};
            area_.pending = true;
            break;
        case kCmdSnapScreen: {
            hide();
            // Right and bottom are inclusive: a 1920 x 1080 screen gives 0, 0, 1919, 1079.
            capture({0, 0, screen_.width - 1, screen_.height - 1});
            break;
        }
        case kCmdCaptureCoordinates: {
            if (!runCaptureCoordinates(&frame_, app().settings)) {
                return;
            }
            Rect r = normaliseCoordinates(app().settings, screen_.width, screen_.height);
            // An empty rectangle ends here with the frame still visible. hide() belongs inside the
            // test because capture() is what brings the frame back.
            if (!isEmpty(r)) {
                hide();
                capture(r);
            }
            break;
        }
        default:
            (void)s;
            break;
        }
    }

    // The hot key's release (message 0x400).
    void hotKey()
    {
        if (applicationBusy()) {
            beep();
            return;
        }
        if (app().settings.captureWindowUnderCursor == 0) {
            // Goes through the frame's command dispatch in a later turn of the event loop, so the
            // hot key takes the same path as the command itself.
            QMetaObject::invokeMethod(&frame_, [this] { frame_.dispatchCommand(kCmdSnapScreen); },
                                      Qt::QueuedConnection);
            return;
        }
        // The position is read before hide(), which can run the event loop for 200 ms while the
        // pointer moves on. The window at that point is looked up afterwards, so a hidden frame
        // isn't the one found.
        int x = 0, y = 0;
        if (!x11::screenOf(qtConnection(), 0, screen_) || !x11::pointerPosition(screen_, x, y)) {
            return;
        }
        hide();
        captureWindowAt(x, y);
    }

    void stop()
    {
        endPending();
        if (app().settings.hotKeyEnabled != 0) {
            hook().stop();
        }
    }

  private:
    // Must follow each change of the hook. A negative descriptor leaves no notifier.
    void watch()
    {
        delete notifier_;
        notifier_ = nullptr;
        int fd = HOTKEYFD();
        if (fd >= 0) {
            notifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
            connect(notifier_, &QSocketNotifier::activated, this, [] { HOTKEYPUMP(); });
        }
        // Data already read from the socket doesn't make it readable again, so the notifier alone
        // would leave such events waiting.
        HOTKEYPUMP(); // events read while the grabs were answered
    }

    // hidden_ is set only when a visible frame was hidden here, so showFrame() doesn't show a
    // frame that was hidden for another reason. The wait gives the windows below time to repaint;
    // without it the capture could still contain the frame.
    void hide()
    {
        if (app().settings.hideWhileCapturing != 0 && frame_.isVisible()) {
            frame_.hide();
            hidden_ = true;
            settle(200);
        }
    }

    // Repeated calls show the frame once, as the flag is cleared first. That matters because both
    // the showFrame callback and the guard in capture() may call it.
    void showFrame()
    {
        if (hidden_) {
            hidden_ = false;
            frame_.show();
        }
    }

    // Each part is undone only if its flag says so, which lets the failed grab, the cancelled or
    // finished pick, stop() and the destructor all call it. It resets the tracker too, so a result
    // must be taken from area_ beforehand.
    void endPending()
    {
        if (mode_ != 0) {
            x11::ungrabPointer(screen_);
        }
        mode_ = 0;
        area_ = AreaTracker{};
        if (busy_) {
            busy_ = false;
            endBusy();
        }
    }

    // A window pick acts on the first left press, and a right press cancels it. An area pick
    // follows a band from left press to left release.
    void pointer(const x11::PointerEvent& p)
    {
        using K = x11::PointerKind;
        if (mode_ == kCmdSnapWindow) {
            if (p.kind == K::LeftDown) {
                endPending();
                captureWindowAt(p.x, p.y);
            } else if (p.kind == K::RightDown) {
                endPending();
                showFrame();
            }
            return;
        }
        switch (p.kind) {
        case K::LeftDown:
            // Another press while a band is active is ignored, so the first corner stays.
            if (!area_.active) {
                areaLeftDown(area_, p.x, p.y);
                x11::invertBand(screen_, areaBand(area_));
            }
            break;
        case K::Move:
            if (area_.active) {
                // The band is drawn by inversion, so inverting the same rectangle twice removes
                // it. The old band must be inverted before areaMove() changes the tracker, or its
                // outline would stay on the screen.
                x11::invertBand(screen_, areaBand(area_));
                areaMove(area_, p.x, p.y);
                x11::invertBand(screen_, areaBand(area_));
            }
            break;
        case K::RightDown:
            // True ends the pick without a capture; on false the grab stays and the pick goes on.
            if (areaRightDown(area_)) {
                endPending();
                showFrame();
            }
            break;
        case K::RightUp:
            areaRightUp(area_);
            break;
        case K::LeftUp:
            if (area_.active) {
                // The band is erased before the screen is read, or its outline would be in the
                // picture. The rectangle is taken before endPending() clears the tracker, and the
                // grab is released before capture(), which may open boxes that need the mouse.
                x11::invertBand(screen_, areaBand(area_));
                Rect r = areaFinish(area_, screen_.width, screen_.height);
                endPending();
                capture(r);
            }
            break;
        default:
            break;
        }
    }

    // The window is raised so that others don't cover it, given 100 ms to repaint, and only then
    // measured.
    void captureWindowAt(int x, int y)
    {
        Rect r{0, 0, screen_.width - 1, screen_.height - 1}; // the desktop: the whole screen
        if (xcb_window_t w = x11::topLevelAt(screen_, x, y)) {
            Rect outer;
            x11::raiseWindow(screen_, w);
            settle(100);
            // The window may have closed during the wait. Nothing is captured then, so the frame
            // must be shown here: the guard in capture() isn't reached.
            if (!x11::outerRect(screen_, w, outer)) {
                showFrame();
                return;
            }
            r = windowCaptureRect(outer, screen_.width, screen_.height);
        }
        capture(r);
    }

    // CaptureRect with this application's targets; the frame comes back
    // on every path.
    void capture(const Rect& r)
    {
        // Declared before the busy guard and the wait cursor, so its destructor runs after theirs.
        struct ShowAgain {
            CaptureController* c;
            ~ShowAgain() { c->showFrame(); }
        } showAgain{this};
        // Only this test uses the clipped rectangle; captureRect() receives `r` as given. A
        // rectangle wholly off the screen stops here without a message.
        if (isEmpty(clipToScreen(r, screen_.width, screen_.height))) {
            return;
        }
        BusyGuard busy;
        // Optional so that the wait cursor can be ended before showStatus(), while the busy guard
        // still holds.
        std::optional<WaitCursor> wait(std::in_place);
        // Some callbacks refer to the locals `box` and `focus`, so the context is valid only until
        // this function returns.
        CaptureContext ctx;
        ctx.settings = &app().settings;
        ctx.startDirectory = app().startDirectory;
        ctx.exportFormats = &frame_.formats().bitmapExport;
        ctx.screenWidth = screen_.width, ctx.screenHeight = screen_.height;
        // The strip reader gets its own copy, because screen_ is filled again by start() and
        // hotKey().
        x11::Screen screen = screen_;
        ctx.readStrip = [screen](int left, int top, int width, int rows, uint8_t* bgr, size_t stride) {
            return x11::readStrip(screen, left, top, width, rows, bgr, stride);
        };
        ctx.showFrame = [this] { showFrame(); };
        ctx.message = [this](const std::string& text) {
            uiPort().messageBox(&frame_, QString::fromLatin1(kCaptureCaption), QString::fromLocal8Bit(text.c_str()),
                                Buttons::Ok, Icon::Exclamation);
        };
        QDialog* box = nullptr;
        QWidget* focus = nullptr;
        ctx.openExportBox = [&](const std::string& target) {
            focus = QApplication::focusWidget();
            box = new QDialog(&frame_);
            box->setWindowTitle(QString::fromLatin1(kCaptureCaption));
            auto* layout = new QVBoxLayout(box);
            char text[600];
            // A long path is cut: the text holds at most 599 bytes and the terminator.
            std::snprintf(text, sizeof text, kSavingImageTo, target.c_str());
            layout->addWidget(new QLabel(QString::fromLocal8Bit(text), box));
            box->show();
            // show() only schedules the painting; this round of events lets the box appear before
            // the export goes on. User input is left out so that no command can start in between.
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            return true;
        };
        // Deleting null does nothing, so a close without an open is allowed. Clearing `box` keeps
        // a second close from deleting it again.
        ctx.closeExportBox = [&] {
            delete box;
            box = nullptr;
            if (focus != nullptr) {
                focus->setFocus();
            }
        };
        ctx.toClipboard = [](const std::string& file) {
            (void)placeFileOnClipboard(file.c_str(), QGuiApplication::clipboard());
        };
        ctx.toDisplay = [](const std::string& file) { return openInterchangeDocument(file.c_str()) != 0; };
        ctx.toPrinter = [this](const std::string& file) { printCaptureFile(&frame_, file); };
        Status s = captureRect(r, ctx);
        wait.reset();
        if (s != Status::Ok) {
            showStatus(&frame_, common::code(s));
        }
    }

    FrameWindow& frame_;
    x11::Screen screen_;
    xcb_atom_t hotKeyAtom_ = 0;
    QSocketNotifier* notifier_ = nullptr;
    uint16_t mode_ = 0; // 3050 or 3051 while the pointer is grabbed
    AreaTracker area_;
    bool hidden_ = false;
    bool busy_ = false;
};

CaptureController* controller(FrameWindow& frame)
{
    // The controller has no meta-object of its own, so findChild would
    // match any child: the children are asked one by one.
    for (QObject* child : frame.children()) {
        if (auto* c = dynamic_cast<CaptureController*>(child)) {
            return c;
        }
    }
    return nullptr;
}

void showBox(QWidget* owner, const std::string& text, const char* caption)
{
    uiPort().messageBox(owner, QString::fromLatin1(caption), QString::fromLatin1(text.c_str()), Buttons::Ok,
                        Icon::Information);
}

// The object name carries the control number, from which the options dialog gets the id back with
// toInt().
QCheckBox* check(QDialog* d, int id, const char* text)
{
    auto* box = new QCheckBox(QString::fromLatin1(text), d);
    box->setObjectName(QString::number(id));
    return box;
}

} // namespace

// A repeated call keeps the first controller. The new one has the frame as its parent, which
// deletes it, so the pointer needn't be stored.
void installCapture(FrameWindow& frame)
{
    if (controller(frame) == nullptr) {
        new CaptureController(frame);
    }
}

// The port lasts only for this call; the notifier it sets up stays with the controller.
void applyCaptureSettings(FrameWindow& frame)
{
    if (CaptureController* c = controller(frame)) {
        HotKeyPort port = c->hook();
        applyHotKeySettings(app().settings, port,
                            [&frame](const std::string& text, const char* caption) { showBox(&frame, text, caption); });
    }
}

void stopCapture(FrameWindow& frame)
{
    if (CaptureController* c = controller(frame)) {
        c->stop();
    }
}

void hotKeyEvent(FrameWindow& frame)
{
    if (CaptureController* c = controller(frame)) {
        c->hotKey();
    }
}

// True means that the command belongs to capture, even if no controller is installed and nothing
// happens; false means that it isn't handled here.
bool dispatchCaptureCommand(FrameWindow& frame, uint16_t command)
{
    CaptureController* c = controller(frame);
    switch (command) {
    case kCmdSnapArea:
    case kCmdSnapWindow:
    case kCmdSnapScreen:
    case kCmdCaptureCoordinates:
        if (c != nullptr) {
            c->start(command);
        }
        return true;
    case kCmdCaptureOptions:
        if (c != nullptr) {
            HotKeyPort port = c->hook();
            runCaptureOptions(&frame, app().settings, port);
        }
        return true;
    default:
        return false;
    }
}

// Edits go to `model`. `defaults` and `hook` are passed to snapshotOk() only after OK; Cancel
// returns false before that.
bool runCaptureOptions(QWidget* owner, Settings& defaults, HotKeyPort& hook)
{
    SnapshotDialog model = snapshotOpen(defaults);
    QDialog d(owner);
    d.setObjectName(QStringLiteral("SNAPSHOT"));
    d.setWindowTitle(QStringLiteral("Capture Options"));
    auto* grid = new QGridLayout(&d);
    auto* key = new QComboBox(&d);
    key->setObjectName(QStringLiteral("113"));
    // Rows are added in index order, so row i is hot key i. refresh() and the selection handler
    // use the row as the index, and the format list works the same way.
    for (uint16_t i = 0; i < kHotKeyRows; ++i) {
        key->addItem(QString::fromLatin1(hotKeyName(i)));
    }
    auto* format = new QComboBox(&d);
    format->setObjectName(QStringLiteral("125"));
    for (uint16_t i = 0; i < kCaptureFormats; ++i) {
        format->addItem(QString::fromLatin1(captureFormatExtension(i)));
    }
    auto* prefix = new QLineEdit(&d);
    prefix->setObjectName(QStringLiteral("127"));
    prefix->setMaxLength(8);
    // An empty prefix is accepted too. The validator checks typing only; text set by setText()
    // bypasses it, though the maximum length still applies.
    prefix->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[A-Za-z0-9_-]{0,8}")), prefix));
    prefix->setText(QString::fromLatin1(model.prefixText.c_str()));
    auto* prefixLabel = new QLabel(QStringLiteral("Prefix:"), &d);
    prefixLabel->setObjectName(QStringLiteral("126"));
    // The order matters: the layout below picks the boxes by index, with the four targets at 4 to
    // 7 and auto numbering at 8.
    std::vector<QCheckBox*> boxes = {check(&d, kSnapEnableHotkey, "Enable Hotkey"),
                                     check(&d, kSnapShift, "Shift"),
                                     check(&d, kSnapWindowUnderCursor, "Window under Cursor"),
                                     check(&d, kSnapHide, "Hide Rasto"),
                                     check(&d, kSnapDisplay, "Display"),
                                     check(&d, kSnapPrinter, "Printer"),
                                     check(&d, kSnapClipboard, "Clipboard"),
                                     check(&d, kSnapFile, "File"),
                                     check(&d, kSnapAutoNumber, "Auto Numbering")};
    auto* defaultButton = new QPushButton(QStringLiteral("&Default"), &d);
    defaultButton->setObjectName(QStringLiteral("130"));
    auto* buttons = new QDialogButtonBox(&d);
    buttons->addButton(QStringLiteral("&OK"), QDialogButtonBox::AcceptRole)->setObjectName(QStringLiteral("1"));
    buttons->addButton(QStringLiteral("&Cancel"), QDialogButtonBox::RejectRole)->setObjectName(QStringLiteral("2"));
    grid->addWidget(boxes[0], 0, 0);
    grid->addWidget(boxes[1], 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Key:"), &d), 1, 0);
    grid->addWidget(key, 1, 1);
    grid->addWidget(boxes[2], 2, 0);
    grid->addWidget(boxes[3], 2, 1);
    // Two columns from row 3 on: i = 5 gives row 3 + 1 / 2 = 3, column 1; i = 6 gives row 3 + 2 /
    // 2 = 4, column 0.
    for (int i = 4; i < 8; ++i) {
        grid->addWidget(boxes[size_t(i)], 3 + (i - 4) / 2, (i - 4) % 2);
    }
    grid->addWidget(format, 5, 0);
    grid->addWidget(prefixLabel, 6, 0);
    grid->addWidget(prefix, 6, 1);
    grid->addWidget(boxes[8], 7, 0);
    grid->addWidget(defaultButton, 7, 1);
    grid->addWidget(buttons, 8, 0, 1, 2);
    // Sets the controls from the model, since one change can affect whether other controls are
    // checked or enabled. Changes made by code emit neither clicked, activated nor textEdited, so
    // this can't set off the handlers connected below.
    auto refresh = [&] {
        for (QCheckBox* b : boxes) {
            int id = b->objectName().toInt();
            b->setChecked(snapshotChecked(model, id));
            b->setEnabled(snapshotEnabled(model, id));
        }
        key->setCurrentIndex(model.working.hotKeyIndex);
        format->setCurrentIndex(model.working.captureFileFormat);
        prefix->setEnabled(snapshotEnabled(model, kSnapPrefix));
        prefixLabel->setEnabled(snapshotEnabled(model, kSnapPrefixLabel));
        prefix->setText(QString::fromLatin1(model.prefixText.c_str()));
    };
    refresh();
    for (QCheckBox* b : boxes) {
        // `b` is captured by value because the loop variable ends with each turn; the other locals
        // live until exec() has returned. The click has already flipped the box, and refresh()
        // then shows what the model decided.
        QObject::connect(b, &QCheckBox::clicked, &d, [&, b] {
            snapshotToggle(model, b->objectName().toInt());
            refresh();
        });
    }
    QObject::connect(key, &QComboBox::activated, &d, [&](int row) { snapshotSelect(model, kSnapKey, uint16_t(row)); });
    QObject::connect(format, &QComboBox::activated, &d,
                     [&](int row) { snapshotSelect(model, kSnapFormat, uint16_t(row)); });
    // Typed text reaches the model at once; otherwise a refresh() caused by another control would
    // put the old prefix back.
    QObject::connect(prefix, &QLineEdit::textEdited, &d, [&](const QString& t) { model.prefixText = t.toStdString(); });
    QObject::connect(defaultButton, &QPushButton::clicked, &d, [&] {
        snapshotDefault(model);
        refresh();
    });
    QObject::connect(buttons, &QDialogButtonBox::accepted, &d, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &d, &QDialog::reject);
    if (d.exec() != QDialog::Accepted) {
        return false;
    }
    snapshotOk(model, defaults, hook,
               [owner](const std::string& text, const char* caption) { showBox(owner, text, caption); });
    return true;
}

// The four values are written only after OK; Cancel leaves `s` as it was.
bool runCaptureCoordinates(QWidget* owner, Settings& s)
{
    QDialog d(owner);
    d.setObjectName(QStringLiteral("SNAPCOORD"));
    d.setWindowTitle(QStringLiteral("Capture Coordinates"));
    auto* form = new QFormLayout(&d);
    // Ties a control number and a label to the setting it edits. The table order sets the order of
    // the rows, which is why the numbers aren't in sequence.
    struct Field {
        int id;
        const char* label;
        int16_t* value;
    } fields[] = {{150, "Left", &s.captureLeft},
                  {152, "Top", &s.captureTop},
                  {151, "Right", &s.captureRight},
                  {153, "Bottom", &s.captureBottom}};
    std::vector<QLineEdit*> edits;
    for (const Field& f : fields) {
        auto* e = new QLineEdit(QString::fromStdString(coordinateText(*f.value)), &d);
        e->setObjectName(QString::number(f.id));
        e->setMaxLength(8);
        form->addRow(QString::fromLatin1(f.label), e);
        edits.push_back(e);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &d);
    form->addRow(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &d, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &d, &QDialog::reject);
    if (d.exec() != QDialog::Accepted) {
        return false;
    }
    // `edits` was filled in the order of `fields`, so the same index joins a text to its setting.
    for (size_t i = 0; i < edits.size(); ++i) {
        *fields[i].value = parseCoordinate(edits[i]->text().toStdString());
    }
    return true;
}

} // namespace rasto
