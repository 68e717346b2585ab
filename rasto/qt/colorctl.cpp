/*
 * Shows the current colour, a face of the RGB cube and a palette table in one modeless window, and
 * picks palette files in a modal dialog. The widgets draw from the shared model behind
 * colorControl(); clicks, bar movements and editing commands go to model functions that return a
 * mask of changed parts, and repaintParts moves the bars and redraws what the mask names. The
 * model must be open before the window is built, and closing the window closes the model and
 * removes the hooks that lead back here. The dialog works alike around a PaletteChooser: onControl
 * runs one step on it, sync copies the outcome into the widgets, and an ended chooser ends the
 * dialog.
 */
#include "rasto/qt/colorctl.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include "rasto/core/app.h"
#include "rasto/core/document.h"
#include "rasto/core/opensave.h"
#include "rasto/core/picker.h"
#include "rasto/qt/filedialogs.h"
#include "rasto/qt/port.h"

namespace rasto {
namespace {

// Thickness of the strip that MapView takes off its client width and PatView off its client height
// for their scroll bars. The style sheet in barStyle and the colour bars' geometry spell out the
// same 15, so a change here must be made there too.
constexpr int kBarWidth = 15;

// Red sits in bits 16 to 23, green in 8 to 15 and blue in 0 to 7; anything above bit 23 is masked
// off. 0x336699 gives 51, 102, 153.
QColor rgbColour(uint32_t rgb)
{
    return QColor(int(rgb >> 16) & 0xFF, int(rgb >> 8) & 0xFF, int(rgb) & 0xFF);
}

// A child window with a one-pixel black border; its client area starts at
// (1, 1), and every coordinate of the model is a client coordinate.
class BorderedChild : public QWidget {
  public:
    BorderedChild(QWidget* parent, int id) : QWidget(parent) { setProperty("controlId", id); }

  protected:
    // Draws the frame first, then moves the origin to (1, 1) and clips to the client size.
    // Subclasses can therefore paint in model coordinates and overrun their edges without touching
    // the border or the scroll bar strip.
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), Qt::white);
        p.setPen(Qt::black);
        // A one-pixel pen draws one pixel beyond the given size, hence the - 1 to keep the right
        // and bottom edges visible.
        p.drawRect(0, 0, width() - 1, height() - 1);
        p.translate(1, 1);
        p.setClipRect(QRect(0, 0, clientWidth(), clientHeight()));
        paintClient(p);
    }
    void mousePressEvent(QMouseEvent* e) override
    {
        // Undoes the translation used for painting, so a press lands on the cell drawn under it.
        // Presses on the border or in the bar strip fall outside the client size and are dropped.
        QPoint c = e->position().toPoint() - QPoint(1, 1);
        if (c.x() >= 0 && c.y() >= 0 && c.x() < clientWidth() && c.y() < clientHeight()) {
            clientPress(e->button(), c.x(), c.y());
        }
    }
    virtual int clientWidth() const { return width() - 2; }
    virtual int clientHeight() const { return height() - 2; }
    virtual void paintClient(QPainter& p) = 0;
    virtual void clientPress(Qt::MouseButton, int, int) {}
};

// "ColorMap": a face of the RGB cube in 9-pixel cells, with the bar of the
// fixed component on its right.
class MapView : public BorderedChild {
  public:
    MapView(ColorControlWindow* w, QWidget* parent) : BorderedChild(parent, 6), window_(w) {}
    int clientWidth() const override { return width() - 2 - kBarWidth; }

  protected:
    void paintClient(QPainter& p) override
    {
        const ColorControl& c = colorControl();
        int rows = mapCells(clientHeight()), columns = mapCells(clientWidth());
        for (int i = 0; i < rows; ++i) {
            for (int j = 0; j < columns; ++j) {
                // Grid lines lie on multiples of the cell size, so a fill starts one pixel after
                // its line. Being a full cell wide, it also covers the next line's pixel, which is
                // why the lines are drawn after the cells.
                p.fillRect(kMapCell * j + 1, kMapCell * i + 1, kMapCell, kMapCell,
                           rgbColour(mapCellColour(c.cubeFace, c.cubeValue, i, j)));
            }
        }
        // Lines run only as far as whole cells fit, 17 at most. With the 168 x 156 geometry from
        // build the client is 151 x 154: 16 whole cells across give 144 pixels, 17 down give 153.
        int down = kMapCell * std::min(clientHeight() / kMapCell, 17);
        int across = kMapCell * std::min(clientWidth() / kMapCell, 17);
        for (int k = 0; k <= 17; ++k) {
            p.fillRect(kMapCell * k, 0, 1, down, Qt::black);
            p.fillRect(0, kMapCell * k, across, 1, Qt::black);
        }
    }
    void clientPress(Qt::MouseButton b, int x, int y) override
    {
        if (b == Qt::LeftButton) {
            // The model decides what the click means and answers with the parts to redraw; the
            // view changes nothing itself.
            window_->repaintParts(mapClick(colorControl(), x, y));
        } else if (b == Qt::RightButton) {
            window_->repaintParts(nextCube(colorControl()));
        }
    }

  private:
    ColorControlWindow* window_;
};

// "ColorPat": the colour table as 13 columns of two swatches, with its
// scroll bar below.
class PatView : public BorderedChild {
  public:
    PatView(ColorControlWindow* w, QWidget* parent) : BorderedChild(parent, 7), window_(w) {}
    int clientHeight() const override { return height() - 2 - kBarWidth; }

  protected:
    void paintClient(QPainter& p) override
    {
        const ColorControl& c = colorControl();
        // A widget 43 high leaves a client of 26 and a half of 13: the upper swatch fills rows 0
        // to 12, the dividing line is row 13, and the lower swatch starts at row 14.
        int half = clientHeight() / 2;
        for (int j = 0; j < kPatColumns; ++j) {
            for (int k = 0; k < 2; ++k) {
                int index = patEntry(c.patternPage, j, k);
                // The last page may reach past the end of the table. Those cells are painted
                // white, and entryColour is not asked for an index the table does not have.
                QColor fill = index < c.paletteCount ? rgbColour(entryColour(c, index)) : QColor(Qt::white);
                p.fillRect(kPatColumnWidth * j, (half + 1) * k, kPatColumnWidth - 1, half, fill);
            }
        }
        p.fillRect(0, half, kPatColumns * kPatColumnWidth, 1, Qt::black);
        for (int k = 1; k < kPatColumns; ++k) {
            // Swatches are one pixel narrower than their column; the divider takes that last
            // pixel.
            p.fillRect(kPatColumnWidth * k - 1, 0, 1, clientHeight(), Qt::black);
        }
        int column = 0, row = 0;
        if (selectedCell(c, column, row)) {
            // The outline inverts what lies under it, so it shows on any colour.
            p.setCompositionMode(QPainter::CompositionMode_Difference);
            // White is what makes the difference mode invert: each channel becomes 255 minus what
            // was there. The width of kPatColumnWidth - 2 covers the swatch exactly, since the pen
            // adds one pixel.
            p.setPen(QPen(Qt::white, 1));
            p.setBrush(Qt::NoBrush);
            p.drawRect(kPatColumnWidth * column, (half + 1) * row, kPatColumnWidth - 2, half - 1);
        }
    }
    void clientPress(Qt::MouseButton b, int x, int y) override
    {
        if (b == Qt::LeftButton) {
            // Passes the same half height that paintClient uses, so the model splits upper and
            // lower swatches where they are drawn.
            window_->repaintParts(patClick(colorControl(), x, y, clientHeight() / 2));
        }
    }

  private:
    ColorControlWindow* window_;
};

// Shared by RectView and CellView, so that the magnified view starts from the very fill the plain
// one shows.
void paintRectClient(QPainter& p, const QRect& r)
{
    p.fillRect(r, rgbColour(rectFill(colorControl())));
}

// "ColorRect": the current colour.
class RectView : public BorderedChild {
  public:
    explicit RectView(QWidget* parent) : BorderedChild(parent, 8) {}

  protected:
    void paintClient(QPainter& p) override { paintRectClient(p, QRect(0, 0, clientWidth(), clientHeight())); }
};

// "ColorCell": the top-left 8 x 8 pixels of "ColorRect" magnified, so that
// a display that dithers the colour shows its pattern.
class CellView : public BorderedChild {
  public:
    explicit CellView(QWidget* parent) : BorderedChild(parent, 9) {}

  protected:
    void paintClient(QPainter& p) override
    {
        QImage corner(8, 8, QImage::Format_RGB32);
        QPainter cp(&corner);
        paintRectClient(cp, QRect(0, 0, 8, 8));
        // The painter must finish with the image before the image is used as a source below.
        cp.end();
        p.drawImage(QRect(0, 0, clientWidth(), clientHeight()), corner);
    }
};

// Translates the int carried by QAbstractSlider::actionTriggered into the model's own action,
// which keeps Qt out of the core. Anything not listed, such as SliderNoAction, becomes None.
BarAction barAction(int sliderAction)
{
    switch (sliderAction) {
    case QAbstractSlider::SliderSingleStepSub:
        return BarAction::LineUp;
    case QAbstractSlider::SliderSingleStepAdd:
        return BarAction::LineDown;
    case QAbstractSlider::SliderPageStepSub:
        return BarAction::PageUp;
    case QAbstractSlider::SliderPageStepAdd:
        return BarAction::PageDown;
    case QAbstractSlider::SliderMove:
        return BarAction::Thumb;
    case QAbstractSlider::SliderToMinimum:
        return BarAction::Top;
    case QAbstractSlider::SliderToMaximum:
        return BarAction::Bottom;
    default:
        return BarAction::None;
    }
}

// Unlike barAction this has no case for the jumps to either end, so they become None; the
// syncPatBar call that follows in the handler then puts the bar where the model's page is.
PatAction patAction(int sliderAction)
{
    switch (sliderAction) {
    case QAbstractSlider::SliderSingleStepSub:
        return PatAction::LineLeft;
    case QAbstractSlider::SliderSingleStepAdd:
        return PatAction::LineRight;
    case QAbstractSlider::SliderPageStepSub:
        return PatAction::PageLeft;
    case QAbstractSlider::SliderPageStepAdd:
        return PatAction::PageRight;
    case QAbstractSlider::SliderMove:
        return PatAction::Thumb;
    default:
        return PatAction::None;
    }
}

// Bars take no focus by default, which leaves the keyboard to the three colour bars; build turns
// focus on again for those.
QScrollBar* colourBar(Qt::Orientation o, QWidget* parent, int lowest, int highest, int page)
{
    auto* b = new QScrollBar(o, parent);
    b->setRange(lowest, highest);
    b->setSingleStep(1);
    b->setPageStep(page);
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

// The backgrounds of the red, green and blue bars. A styled scroll bar
// needs every part styled.
QString barStyle(const char* colour)
{
    // The 15px margins at top and bottom make room for the arrow buttons, each 13px high plus two
    // 1px borders. The page areas have no background of their own, so the bar's colour shows
    // through beside the handle.
    return QStringLiteral("QScrollBar:vertical { background: %1; width: 15px; margin: 15px 0 15px 0; }"
                          "QScrollBar::handle:vertical { background: #c0c0c0; border: 1px solid black;"
                          " min-height: 12px; }"
                          "QScrollBar::add-line:vertical { background: #c0c0c0; border: 1px solid black;"
                          " height: 13px; subcontrol-position: bottom; subcontrol-origin: margin; }"
                          "QScrollBar::sub-line:vertical { background: #c0c0c0; border: 1px solid black;"
                          " height: 13px; subcontrol-position: top; subcontrol-origin: margin; }"
                          "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }")
        .arg(QLatin1String(colour));
}

} // namespace

// Expects the model to be open already, because build fills the widgets from it.
ColorControlWindow::ColorControlWindow(QWidget* owner, ColorControlHost host)
    // A modeless dialog window, so that the window manager keeps it above
    // the frame that owns it (X11 marks only dialog-like windows transient).
    : QWidget(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      host_(std::move(host))
{
    // The object deletes itself once closed, so a pointer kept by the caller is dead after that
    // and must not be passed to openColorControlWindow again.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QString::fromLatin1(kColorWindowCaption));
    // Must come before build, whose geometry is computed from it. Without an owner the window's
    // own font serves.
    h_ = QFontMetrics(owner != nullptr ? owner->font() : font()).height();
    build();
    move(160, 87);
    // This hook holds a plain `this`; closeEvent has to clear it before the object goes.
    setColorControlView([this](unsigned parts) { repaintParts(parts); });
    setSelectPaletteColour(
        [](uint32_t rgb) { repaintColorControl(selectPaletteColour(colorControl(), rgb)); });
    if (host_.checkMenuItem) {
        host_.checkMenuItem(true);
    }
}

// An owner that is destroyed deletes its child without a close event. The closing steps are then
// run by hand, so that no hook keeps pointing at a dead window; closed_ stops them from running
// twice. The host's checkMenuItem must still be callable at that moment.
ColorControlWindow::~ColorControlWindow()
{
    if (!closed_) {
        QCloseEvent e;
        closeEvent(&e);
    }
}

void ColorControlWindow::build()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Ties the window to the size of its contents, so the user cannot resize it and the fixed
    // coordinates below stay valid.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    menu_ = new QMenuBar(this);
    QMenu* palette = menu_->addMenu(QStringLiteral("&Palette"));
    QMenu* colour = menu_->addMenu(QStringLiteral("&Color"));
    const struct {
        QMenu* menu;
        uint16_t command;
        const char* text;
    } items[] = {{palette, kCmdPaletteLoad, "&Load..."}, {palette, kCmdPaletteSave, "&Save..."},
                 {palette, kCmdPaletteReset, "&Reset"},  {colour, kCmdColourModify, "&Modify"},
                 {colour, kCmdNextCube, "&Next Cube"}};
    for (const auto& item : items) {
        QAction* a = item.menu->addAction(QString::fromLatin1(item.text));
        a->setData(item.command);
        // The lambda needs its own copy: `items` is a local array and is gone when build returns,
        // long before an action fires.
        uint16_t command = item.command;
        connect(a, &QAction::triggered, this, [this, command] { dispatch(command); });
    }
    layout->setMenuBar(menu_);

    auto* client = new QWidget(this);
    client->setAutoFillBackground(true);
    QPalette white = client->palette();
    white.setColor(QPalette::Window, Qt::white);
    client->setPalette(white);
    // The height follows the font once h_ passes 26: h_ = 16 gives 162 + 50 = 212, h_ = 30 gives
    // 166 + 50 = 216.
    client->setFixedSize(279, std::max(162, h_ + 136) + 50);
    layout->addWidget(client);

    map_ = new MapView(this, client);
    map_->setGeometry(102, 3, kBarWidth + 153, 156);
    mapBar_ = colourBar(Qt::Vertical, map_, 0, 255, 16);
    // Placed inside the border, directly after the client area: with a width of 168 the bar starts
    // at x = 152, just where the 151 client pixels that begin at x = 1 end.
    mapBar_->setGeometry(map_->width() - 1 - kBarWidth, 1, kBarWidth, map_->height() - 2);
    // Qt emits actionTriggered after moving sliderPosition but before taking it over as the value.
    // The handler can thus offer the position to the model and let syncMapBar overrule it, even
    // when the returned mask does not ask for a bar update.
    connect(mapBar_, &QAbstractSlider::actionTriggered, this, [this](int action) {
        repaintParts(mapBarAction(colorControl(), barAction(action), mapBar_->sliderPosition()));
        syncMapBar();
    });

    pat_ = new PatView(this, client);
    pat_->setGeometry(2, 162, 271, 43);
    patBar_ = colourBar(Qt::Horizontal, pat_, 1, 255, 4);
    patBar_->setGeometry(1, pat_->height() - 1 - kBarWidth, pat_->width() - 2, kBarWidth);
    // Same pattern as the map's bar: the model picks the page, and the slider is then set to that
    // page whatever position the action proposed.
    connect(patBar_, &QAbstractSlider::actionTriggered, this, [this](int action) {
        repaintParts(patScroll(colorControl(), patAction(action), patBar_->sliderPosition()));
        syncPatBar();
    });

    rect_ = new RectView(client);
    rect_->setGeometry(5, h_ + 93, 45, 40);
    cell_ = new CellView(client);
    cell_->setGeometry(53, h_ + 93, 45, 40);

    static const char* kBarColours[3] = {"#ff0000", "#00ff00", "#0000ff"};
    for (int i = 0; i < 3; ++i) {
        QScrollBar* b = colourBar(Qt::Vertical, client, 0, 255, 16);
        b->setProperty("controlId", i);
        b->setFocusPolicy(Qt::StrongFocus);
        b->setStyleSheet(barStyle(kBarColours[i]));
        // Bars start at x = 13, 45 and 77 and are 15 wide; the labels above start at 5, 37 and 69
        // and are 31 wide. Both share the centres 20, 52 and 84, so the two formulas must change
        // together.
        b->setGeometry((636 * i + 318) / 20 - 2, h_ + 1, 15, 90);
        // Lets eventFilter see Tab and focus changes before the bar does.
        b->installEventFilter(this);
        connect(b, &QAbstractSlider::actionTriggered, this, [this, i, b](int action) {
            repaintParts(colourBarAction(colorControl(), i, barAction(action), b->sliderPosition()));
        });
        bars_[size_t(i)] = b;
        auto* label = new QLabel(client);
        label->setProperty("controlId", 3 + i);
        label->setAlignment(Qt::AlignCenter);
        label->setGeometry((1272 * i + 318) / 40 - 2, 1, 31, h_);
        labels_[size_t(i)] = label;
    }
    // The bars were created at default positions; these calls give them the model's values, and
    // the strip's bar its true range.
    syncBars();
    syncMapBar();
    syncPatBar();
    // The window itself must be able to take focus so that event() can pass it on to a colour bar.
    setFocusPolicy(Qt::StrongFocus);
}

QWidget* ColorControlWindow::control(int id) const
{
    switch (id) {
    case 0:
    case 1:
    case 2:
        return bars_[size_t(id)];
    case 3:
    case 4:
    case 5:
        return labels_[size_t(id - 3)];
    case 6:
        return map_;
    case 7:
        return pat_;
    case 8:
        return rect_;
    case 9:
        return cell_;
    default:
        return nullptr;
    }
}

QScrollBar* ColorControlWindow::bar(int id) const
{
    // The range test comes before the cast, since a negative id would turn into a huge index.
    return id >= 0 && id < 3 ? bars_[size_t(id)] : id == 6 ? mapBar_ : id == 7 ? patBar_ : nullptr;
}

void ColorControlWindow::syncBars()
{
    const ColorControl& c = colorControl();
    for (size_t i = 0; i < 3; ++i) {
        // A vertical bar has its minimum at the top while full intensity belongs there, so the
        // value is mirrored: 255 sits at position 0, and 200 at 55.
        bars_[i]->setSliderPosition(255 - c.currentColour[i]);
        labels_[i]->setText(QString::number(c.currentColour[i]));
    }
}

void ColorControlWindow::syncMapBar()
{
    // Mirrored like the colour bars, with the highest cube value at the top.
    mapBar_->setSliderPosition(255 - colorControl().cubeValue);
}

// The range goes first because Qt bounds a new position to the range in force; after loading a
// longer table, the old maximum would cut the page off. The page itself is held to the new
// maximum.
void ColorControlWindow::syncPatBar()
{
    const ColorControl& c = colorControl();
    int highest = patRangeMax(c.paletteCount);
    patBar_->setRange(1, highest);
    patBar_->setSliderPosition(std::min<int>(c.patternPage, highest));
}

// Takes a mask of kPart bits and acts only on those set. Bars are synced from the model before
// their view is redrawn, so bar and picture agree.
void ColorControlWindow::repaintParts(unsigned parts)
{
    if (parts & kPartBars) {
        syncBars();
    }
    if (parts & kPartMap) {
        syncMapBar();
        map_->update();
    }
    if (parts & kPartPat) {
        syncPatBar();
        pat_->update();
    }
    if (parts & kPartRect) {
        rect_->update();
    }
    // The magnified cell shows the same fill as the rectangle, so a change of the one always
    // redraws the other.
    if (parts & (kPartRect | kPartCell)) {
        cell_->update();
    }
    if (parts & kPartImage) {
        // The image belongs to the host, which is asked at the time of the repaint; with no
        // callback or no active image this part is skipped.
        Hwnd image = host_.activeImage ? host_.activeImage() : 0;
        if (image != 0) {
            repaintImage(image);
        }
    }
}

void ColorControlWindow::follow(Hwnd imageWindow)
{
    repaintParts(followImageWindow(colorControl(), imageWindow));
}

// Runs a command against the image that is active at this moment. The picker command has no item
// in this window's menu and is reached only by a direct call; unknown numbers do nothing.
void ColorControlWindow::dispatch(uint16_t command)
{
    Hwnd image = host_.activeImage ? host_.activeImage() : 0;
    switch (command) {
    case kCmdPaletteLoad:
        loadPaletteCommand();
        break;
    case kCmdPaletteSave:
        savePaletteCommand();
        break;
    case kCmdPaletteReset:
        repaintParts(resetPalette(colorControl(), image));
        break;
    case kCmdColourModify:
        repaintParts(modifyColour(colorControl(), image));
        break;
    case kCmdColourPicker:
        if (host_.togglePicker) {
            host_.togglePicker();
        }
        break;
    case kCmdNextCube:
        repaintParts(nextCube(colorControl()));
        break;
    default:
        break;
    }
}

void ColorControlWindow::message(const QString& text)
{
    uiPort().messageBox(this, QString::fromLatin1(kColorMessageCaption), text, Buttons::Ok, Icon::Exclamation);
}

// Reads into a local PaletteFile first and hands it to the model only when the read succeeded, so
// an unreadable file costs the user a message but not the current palette.
void ColorControlWindow::loadPaletteCommand()
{
    std::string name = runPaletteDialog(this);
    if (name.empty()) {
        return;
    }
    PaletteFile file;
    PaletteResult r = readPaletteFile(resolvePath(".", completePaletteName(name)), file);
    if (r != PaletteResult::Ok) {
        message(QString::fromLatin1(paletteResultText(r)));
        return;
    }
    // The active image is asked for here, after the modal dialog, rather than taken from dispatch,
    // so the palette goes to the image active now.
    repaintParts(loadPalette(colorControl(), file, host_.activeImage ? host_.activeImage() : 0));
}

void ColorControlWindow::savePaletteCommand()
{
    const ColorControl& c = colorControl();
    // Checked before the dialog opens, so the user is not asked for a name when there is nothing
    // to write.
    if (c.paletteCount <= 0) {
        message(QString::fromLatin1(paletteResultText(PaletteResult::NothingToSave)));
        return;
    }
    std::string name = runPaletteDialog(this);
    if (name.empty()) {
        return;
    }
    // The name is completed before the path is built, so the existence test, the question and the
    // write all concern the same file.
    name = completePaletteName(name);
    std::string path = resolvePath(".", name); // "~/" is the home directory
    if (pathExists(path)) {
        QString text = QString::fromLatin1(kReplaceExistingText).replace("%s", QString::fromLocal8Bit(name.c_str()));
        // Any answer but Yes, including a dismissed box, leaves the existing file alone.
        if (uiPort().messageBox(this, QString::fromLatin1(kColorMessageCaption), text, Buttons::YesNo,
                                Icon::Question) != Answer::Yes) {
            return;
        }
    }
    PaletteResult r = writePaletteFile(path, c.table.data(), c.paletteCount);
    if (r != PaletteResult::Ok) {
        message(QString::fromLatin1(paletteResultText(r)));
    }
}

// Closing is never refused. The flag is set first, so that a second close or the destructor finds
// the work done; then the model is closed, both hooks are cleared and the host's menu item is
// unchecked.
void ColorControlWindow::closeEvent(QCloseEvent* event)
{
    if (!closed_) {
        closed_ = true;
        closeColorControl(colorControl());
        setColorControlView(nullptr);
        setSelectPaletteColour(nullptr);
        if (host_.checkMenuItem) {
            host_.checkMenuItem(false);
        }
    }
    event->accept();
}

bool ColorControlWindow::event(QEvent* event)
{
    // The window hands its focus to the colour bar that had it last.
    if (event->type() == QEvent::WindowActivate || event->type() == QEvent::FocusIn) {
        // lastBar_ is kept by eventFilter and starts at 0, the red bar. The event still goes on to
        // QWidget afterwards.
        bars_[size_t(lastBar_)]->setFocus();
    }
    return QWidget::event(event);
}

// Keeps Tab within the three colour bars. FocusIn is only noted and passes on, while a handled Tab
// returns true, so that Qt's own focus chain does not move the focus a second time.
bool ColorControlWindow::eventFilter(QObject* watched, QEvent* event)
{
    for (int i = 0; i < 3; ++i) {
        if (watched != bars_[size_t(i)]) {
            continue;
        }
        if (event->type() == QEvent::FocusIn) {
            lastBar_ = i;
        } else if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier)) {
                // Wraps around: from bar 2, (2 + 1) % 3 is bar 0.
                bars_[size_t((i + 1) % 3)]->setFocus(Qt::TabFocusReason);
                return true;
            }
            // Shift+Tab may arrive as Key_Backtab or as Key_Tab with Shift; a plain Tab has
            // already returned above. Adding 2 steps back without going negative: from bar 0 it
            // gives bar 2.
            if (key->key() == Qt::Key_Backtab || key->key() == Qt::Key_Tab) {
                bars_[size_t((i + 2) % 3)]->setFocus(Qt::BacktabFocusReason);
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

// At most one window is meant to exist: a live `existing` is reused and no second one is made.
// Otherwise the model is opened first, and a failure there returns before any widget is created.
ColorControlWindow* openColorControlWindow(ColorControlWindow* existing, QWidget* owner,
                                           const ColorControlHost& host)
{
    Hwnd image = host.activeImage ? host.activeImage() : 0;
    if (existing != nullptr) {
        existing->showNormal();
        existing->raise();
        existing->activateWindow();
        refreshColorControl(image);
        // Redraws the window's own parts but leaves out the image bit, so raising the window does
        // not by itself repaint the picture.
        existing->repaintParts(kPartAll & ~kPartImage);
        return existing;
    }
    if (openColorControl(colorControl(), image) != Status::Ok) {
        return nullptr;
    }
    auto* w = new ColorControlWindow(owner, host);
    w->show();
    // The focus passes through eventFilter, which records the red bar as the one to return to.
    w->bar(0)->setFocus();
    return w;
}

// ---- OPENCOLOR -------------------------------------------------------------------

PaletteDialog::PaletteDialog(QWidget* owner) : QDialog(owner)
{
    setWindowTitle(QString::fromLatin1(kPaletteDialogCaption));
    auto* grid = new QGridLayout(this);
    auto* nameLabel = new QLabel(QStringLiteral("Palette &File:"), this);
    name_ = new QLineEdit(this);
    name_->setMaxLength(kPaletteNameLimit);
    nameLabel->setBuddy(name_);
    directory_ = new QLabel(this);
    auto* filesLabel = new QLabel(QStringLiteral("&Files"), this);
    files_ = new QListWidget(this);
    filesLabel->setBuddy(files_);
    auto* dirsLabel = new QLabel(QStringLiteral("&Directories"), this);
    directories_ = new QListWidget(this);
    dirsLabel->setBuddy(directories_);
    ok_ = new QPushButton(QStringLiteral("OK"), this);
    ok_->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    grid->addWidget(nameLabel, 0, 0);
    grid->addWidget(name_, 0, 1, 1, 2);
    grid->addWidget(directory_, 1, 0, 1, 3);
    grid->addWidget(filesLabel, 2, 0);
    grid->addWidget(dirsLabel, 2, 1);
    grid->addWidget(files_, 3, 0);
    grid->addWidget(directories_, 3, 1);
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(ok_);
    buttons->addWidget(cancel);
    buttons->addStretch();
    grid->addLayout(buttons, 3, 2);
    // Ids for control(); the widgets are owned by the dialog, the map only refers to them.
    controls_ = {{1, ok_}, {2, cancel}, {201, name_}, {202, files_}, {203, directory_}, {204, directories_}};

    // textEdited fires for typing only, so the setText in sync does not come back as an edit. The
    // list signals below also fire when a list is refilled, and there syncing_ in onControl stops
    // the loop.
    connect(name_, &QLineEdit::textEdited, this,
            [this](const QString& t) { onControl([&] { chooser_.setName(t.toLocal8Bit().toStdString()); }); });
    connect(ok_, &QPushButton::clicked, this, [this] { onControl([&] { chooser_.ok(); }); });
    connect(cancel, &QPushButton::clicked, this, [this] { onControl([&] { chooser_.cancel(); }); });
    connect(files_, &QListWidget::currentRowChanged, this,
            [this](int row) { onControl([&] { chooser_.fileSelected(row); }); });
    connect(files_, &QListWidget::itemActivated, this,
            [this](QListWidgetItem* item) { onControl([&] { chooser_.fileActivated(files_->row(item)); }); });
    connect(directories_, &QListWidget::currentRowChanged, this,
            [this](int row) { onControl([&] { chooser_.directorySelected(row); }); });
    connect(directories_, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
        onControl([&] { chooser_.directoryActivated(directories_->row(item)); });
    });
    // Fills the chooser and then the widgets. The lists change while sync holds syncing_, so the
    // connections made above do not feed this first fill back into the chooser.
    chooser_.init();
    sync();
    name_->setFocus();
}

QWidget* PaletteDialog::control(int id) const
{
    auto it = controls_.find(id);
    return it == controls_.end() ? nullptr : it->second;
}

// The one path for user actions: change the chooser, show its new state, then see whether it has
// ended. An empty result means cancelled and rejects; otherwise the dialog accepts, which is what
// lets runPaletteDialog return "" for cancel.
template <typename F> void PaletteDialog::onControl(F&& f)
{
    if (syncing_) {
        return;
    }
    f();
    sync();
    if (chooser_.ended) {
        if (chooser_.result.empty()) {
            reject();
        } else {
            accept();
        }
    }
}

// Copies the chooser's state to the widgets. Text and lists are touched only where they differ,
// since setting equal text would move the cursor while the user types, and refilling a list would
// disturb its current row.
void PaletteDialog::sync()
{
    syncing_ = true;
    if (name_->text() != localText(chooser_.name)) {
        name_->setText(localText(chooser_.name));
    }
    directory_->setText(localText(chooser_.directory));
    // The shown entries are read back in the local 8-bit encoding, the form the chooser's strings
    // have, so that the comparison is like for like.
    std::vector<std::string> shownFiles, shownDirs;
    for (int i = 0; i < files_->count(); ++i) {
        shownFiles.push_back(files_->item(i)->text().toLocal8Bit().toStdString());
    }
    for (int i = 0; i < directories_->count(); ++i) {
        shownDirs.push_back(directories_->item(i)->text().toLocal8Bit().toStdString());
    }
    if (shownFiles != chooser_.files) {
        fillList(files_, chooser_.files);
    }
    if (shownDirs != chooser_.directories) {
        fillList(directories_, chooser_.directories);
    }
    ok_->setEnabled(chooser_.okEnabled());
    syncing_ = false;
}

// The result is returned by value, because the dialog and its chooser end with this function.
std::string runPaletteDialog(QWidget* owner)
{
    PaletteDialog dialog(owner);
    if (runModal(dialog) != QDialog::Accepted) {
        return {};
    }
    return dialog.chooser().result;
}

} // namespace rasto
