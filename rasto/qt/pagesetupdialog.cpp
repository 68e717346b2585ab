/*
 * Ties the page layout model to its Qt controls. The dialog owns the PageLayout and the preview
 * holds a reference to the same object, so typing and dragging change one shared state. Text typed
 * in a field enters the model when the field loses focus, and showFields then writes the model's
 * texts back. A drag changes the model directly and emits layoutChanged, which refills the fields
 * in the same way. OK reads the main fields once more and lets finishLayout produce the result
 * that runPageSetup hands to its caller.
 */
#include "rasto/qt/pagesetupdialog.h"

#include <QCheckBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QVBoxLayout>
#include <vector>

#include "rasto/qt/filedialogs.h"
#include "rasto/qt/help.h"
#include "rasto/qt/port.h"

namespace rasto {
namespace {

// Square, so that the layout step (one scale per axis over the longer area
// side) draws the page in its true proportions.
constexpr int kPreviewWidth = 300, kPreviewHeight = 300;

Qt::CursorShape shapeOf(DragCursor c)
{
    switch (c) {
    case DragCursor::Move:
        return Qt::SizeAllCursor;
    // Qt's SizeFDiagCursor slopes like a backslash, from top left to bottom right, and
    // SizeBDiagCursor like a slash. Swapped, they would point across the direction of the drag.
    case DragCursor::NorthWestSouthEast:
        return Qt::SizeFDiagCursor;
    case DragCursor::NorthEastSouthWest:
        return Qt::SizeBDiagCursor;
    case DragCursor::NorthSouth:
        return Qt::SizeVerCursor;
    case DragCursor::WestEast:
        return Qt::SizeHorCursor;
    default:
        return Qt::ArrowCursor;
    }
}

} // namespace

LayoutPreview::LayoutPreview(PageLayout& layout, QWidget* parent) : QWidget(parent), layout_(layout)
{
    setObjectName("PageSetup_PopUp");
    // This size must equal the one given to openLayout, because mouse positions go to the model
    // without any scaling.
    setFixedSize(kPreviewWidth, kPreviewHeight);
    setMouseTracking(true); // the cursor follows the hit test
}

// Draws the whole model afresh on each paint, so a change needs only an update() call to become
// visible.
void LayoutPreview::paintEvent(QPaintEvent*)
{
    std::vector<uint32_t> pixels(size_t(width()) * height());
    Raster r{pixels.data(), width(), height(), width()};
    drawPreview(layout_, r);
    // The QImage uses the buffer in place without copying it, so `pixels` must outlive the
    // drawing. Its line length is in bytes: 300 pixels of 4 bytes make 1200.
    QImage image(reinterpret_cast<const uchar*>(pixels.data()), width(), height(), width() * 4,
                 QImage::Format_RGB32);
    QPainter(this).drawImage(0, 0, image);
}

void LayoutPreview::mousePressEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton) {
        return;
    }
    QPoint p = e->position().toPoint();
    // The model decides what a press at this point means. Whether a drag is running is kept in
    // layout_.dragging, and the move and release handlers rely on that flag alone.
    pressPreview(layout_, p.x(), p.y());
    update();
}

void LayoutPreview::mouseMoveEvent(QMouseEvent* e)
{
    QPoint p = e->position().toPoint();
    // Without a drag, a move only picks the cursor for the spot under the pointer. During a drag
    // the shape is left alone, so it does not flicker when the pointer runs ahead of the edge
    // being pulled.
    if (!layout_.dragging) {
        setCursor(shapeOf(cursorForHit(hitTest(layout_.imageRect, p.x(), p.y(), layout_.keepAspect))));
        return;
    }
    // The fields and the picture are refreshed only when the model reports a change.
    if (moveDrag(layout_, p.x(), p.y())) {
        emit layoutChanged();
        update();
    }
}

void LayoutPreview::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton || !layout_.dragging) {
        return;
    }
    // The model ends the drag before the signal goes out, so the fields are refilled from the
    // final state.
    releasePreview(layout_);
    emit layoutChanged();
    update();
}

PageSetupDialog::PageSetupDialog(const PrinterMetrics& printer, int imagePixelWidth, int imagePixelHeight,
                                 QWidget* owner)
    : QDialog(owner)
{
    setObjectName("PrintDlg");
    setWindowTitle("Print / Output Layout");
    // The order matters: the model is opened first, build() then creates the controls, and
    // showFields() can fill only controls that are already in the map.
    openLayout(layout_, printer, imagePixelWidth, imagePixelHeight, kPreviewWidth, kPreviewHeight);
    build();
    showFields();
    auto* width = static_cast<QLineEdit*>(controls_[kLayoutWidth]);
    width->setFocus();
    width->selectAll();
}

QWidget* PageSetupDialog::control(int id) const
{
    // Uses find, since operator[] would add a null entry for an unknown id, and other code casts
    // and uses the map's entries without a check.
    auto it = controls_.find(id);
    return it == controls_.end() ? nullptr : it->second;
}

void PageSetupDialog::build()
{
    // Makes a text field and registers it under its id. The event filter is what brings its loss
    // of focus to finishEdit; a field without it would never be checked after typing. The layout
    // later moves the field into its group box.
    auto edit = [this](int id) {
        auto* e = new QLineEdit(this);
        e->setMaxLength(9);
        e->setFixedWidth(80);
        e->installEventFilter(this);
        controls_[id] = e;
        return e;
    };
    auto* image = new QGroupBox("Image Coordinates", this);
    auto* ig = new QGridLayout(image);
    const std::pair<int, const char*> imageFields[] = {
        {kLayoutWidth, "Width"}, {kLayoutHeight, "Height"}, {kLayoutLeft, "Left Margin"}, {kLayoutTop, "Top Margin"}};
    int row = 0;
    for (auto [id, label] : imageFields) {
        ig->addWidget(new QLabel(label, image), row, 0);
        ig->addWidget(edit(id), row++, 1);
    }
    auto* aspect = new QCheckBox("Keep Aspect Ratio", image);
    controls_[kLayoutKeepAspect] = aspect;
    // After four fields `row` is 4, so the box sits below them, one row high and two columns wide.
    ig->addWidget(aspect, row, 0, 1, 2);
    // Uses clicked rather than toggled, because showFields calls setChecked: that would emit
    // toggled and flip the model again, while clicked comes only from the user.
    connect(aspect, &QCheckBox::clicked, this, [this] {
        toggleKeepAspect(layout_);
        showFields();
        preview_->update();
    });

    auto* margins = new QGroupBox("Page Margins", this);
    auto* mg = new QGridLayout(margins);
    const std::pair<int, const char*> marginFields[] = {{kLayoutMarginTop, "Top"},
                                                        {kLayoutMarginLeft, "Left "},
                                                        {kLayoutMarginRight, "Right"},
                                                        {kLayoutMarginBottom, "Bottom"}};
    row = 0;
    for (auto [id, label] : marginFields) {
        mg->addWidget(new QLabel(label, margins), row, 0);
        mg->addWidget(edit(id), row++, 1);
    }

    // Builds one titled group and enters its buttons in the map. Radio buttons exclude each other
    // within one parent, so each group needs its own box to keep the unit and the quality
    // independent. The handler and id are copied into each connection because both are gone once
    // this returns.
    auto radios = [this](const char* title, std::initializer_list<std::pair<int, const char*>> items, auto onClick) {
        auto* box = new QGroupBox(title, this);
        auto* l = new QVBoxLayout(box);
        for (auto [id, label] : items) {
            auto* r = new QRadioButton(label, box);
            controls_[id] = r;
            l->addWidget(r);
            connect(r, &QRadioButton::clicked, this, [onClick, id] { onClick(id); });
        }
        return box;
    };
    auto* unit = radios("Unit",
                        {{kLayoutPixels, "Pixels"}, {kLayoutInches, "Inches"}, {kLayoutCentimetres, "Centimenters"}},
                        [this](int id) {
                            changeUnit(layout_, id);
                            showFields();
                        });
    auto* quality = radios("Quality", {{kLayoutProof, "Proof"}, {kLayoutDraft, "Draft"}},
                           [this](int id) { chooseQuality(layout_, id); });
    // setChecked does not emit clicked, so these two lines do not reach the model. The buttons
    // marked here have to match the unit and quality that openLayout starts with.
    static_cast<QRadioButton*>(controls_[kLayoutInches])->setChecked(true);
    static_cast<QRadioButton*>(controls_[kLayoutProof])->setChecked(true);

    auto* copiesRow = new QHBoxLayout;
    copiesRow->addWidget(new QLabel("Number of Copies", this));
    copiesRow->addWidget(edit(kLayoutCopies));
    // A bare spin scroll bar: a QSpinBox could not keep a typed value as it
    // is and wrap at the ends as well.
    auto* spin = new QScrollBar(Qt::Vertical, this);
    // The bar rests at 0 between -1 and 1, so there is room for one step either way at each click.
    spin->setRange(-1, 1);
    spin->setValue(0);
    spin->setFixedHeight(static_cast<QLineEdit*>(controls_[kLayoutCopies])->sizeHint().height());
    controls_[kLayoutSpin] = spin;
    // actionTriggered comes after the slider position has moved but before the value follows.
    // Setting the position back to 0 here therefore keeps the value at 0. For example, the up
    // arrow moves the position to -1, one copy is added, and the bar is centred again for the next
    // click.
    connect(spin, &QScrollBar::actionTriggered, this, [this, spin](int action) {
        if (action == QAbstractSlider::SliderSingleStepSub || action == QAbstractSlider::SliderSingleStepAdd) {
            // The up arrow of a vertical scroll bar is the subtracting step, so the sign is turned
            // round to make up mean one more copy.
            spinCopies(layout_, action == QAbstractSlider::SliderSingleStepSub ? 1 : -1);
            static_cast<QLineEdit*>(controls_[kLayoutCopies])->setText(QString::fromStdString(layout_.fields[kLayoutCopies]));
        }
        spin->setSliderPosition(0);
    });
    copiesRow->addWidget(spin);
    copiesRow->addStretch();

    auto* frameBox = new QGroupBox("Printable Output Layout", this);
    auto* fl = new QVBoxLayout(frameBox);
    preview_ = new LayoutPreview(layout_, frameBox);
    fl->addWidget(preview_);
    controls_[kLayoutPreviewFrame] = preview_;
    connect(preview_, &LayoutPreview::layoutChanged, this, [this] { showFields(); });

    auto* ok = new QPushButton("OK", this);
    auto* cancel = new QPushButton("Cancel", this);
    auto* help = new QPushButton("Help", this);
    ok->setDefault(true);
    controls_[kLayoutOk] = ok;
    controls_[kLayoutCancel] = cancel;
    controls_[kLayoutHelp] = help;
    connect(ok, &QPushButton::clicked, this, &PageSetupDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(help, &QPushButton::clicked, this, [this] {
        if (!showHelp(helpPath(), 0)) {
            (void)showMessage(this, Buttons::Ok, Icon::Exclamation, 1609);
        }
    });

    auto* left = new QVBoxLayout;
    left->addWidget(image);
    left->addWidget(margins);
    auto* choices = new QHBoxLayout;
    choices->addWidget(unit);
    choices->addWidget(quality);
    left->addLayout(choices);
    left->addLayout(copiesRow);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    buttons->addWidget(help);
    left->addLayout(buttons);
    auto* top = new QHBoxLayout(this);
    top->addLayout(left);
    top->addWidget(frameBox);
}

void PageSetupDialog::showFields()
{
    for (auto& [id, text] : layout_.fields) {
        // Writes a field only where its text differs, since setText would move the cursor and drop
        // the selection. Ids without a text field give a null pointer here and are passed over.
        if (auto* e = qobject_cast<QLineEdit*>(control(id)); e != nullptr && e->text().toStdString() != text) {
            e->setText(QString::fromStdString(text));
        }
    }
    static_cast<QCheckBox*>(controls_[kLayoutKeepAspect])->setChecked(layout_.keepAspect);
}

// Takes a typed value into the model. The number of copies is only stored; the other fields go
// through editFinished, which can return a message. Fields and preview are refreshed before the
// message opens, so the user sees the model's state behind it.
void PageSetupDialog::finishEdit(int id)
{
    auto* e = qobject_cast<QLineEdit*>(control(id));
    if (e == nullptr || id == kLayoutCopies) {
        if (e != nullptr) {
            layout_.fields[id] = e->text().toStdString();
        }
        return;
    }
    layout_.fields[id] = e->text().toStdString();
    std::string message = editFinished(layout_, id);
    showFields();
    preview_->update();
    if (!message.empty()) {
        messageOpen_ = true; // the box takes the focus; that loss is not an edit
        (void)uiPort().messageBox(this, "Illegal Margin", QString::fromStdString(message), Buttons::Ok,
                                  Icon::Exclamation);
        messageOpen_ = false;
    }
}

// Finds the id of the field that lost the focus and finishes its edit. The event is then passed
// on, because the field itself still has to handle it.
bool PageSetupDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::FocusOut && !messageOpen_) {
        for (auto& [id, widget] : controls_) {
            if (widget == watched) {
                finishEdit(id);
                break;
            }
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Enter presses the default button without moving the focus, so the last typed text may not have
// gone through finishEdit. That is why the fields are read again here. The result is set before
// the dialog closes, so it is ready when the modal run returns.
void PageSetupDialog::accept()
{
    for (int id : {kLayoutWidth, kLayoutHeight, kLayoutLeft, kLayoutTop, kLayoutCopies}) {
        layout_.fields[id] = static_cast<QLineEdit*>(controls_[id])->text().toStdString();
    }
    result_ = finishLayout(layout_);
    QDialog::accept();
}

int runPageSetup(const PrinterMetrics& printer, int imagePixelWidth, int imagePixelHeight, QWidget* owner,
                 LayoutResult* result)
{
    PageSetupDialog dialog(printer, imagePixelWidth, imagePixelHeight, owner);
    // On Cancel `*result` is left untouched. On OK it is copied out, since result() refers to a
    // member of the dialog that ends with this function.
    if (runModal(dialog) != QDialog::Accepted) {
        return 2;
    }
    *result = dialog.result();
    return 1;
}

} // namespace rasto
