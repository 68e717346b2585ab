/*
 * Shows one application-modal box for a long operation and turns Cancel or Escape into a flag that
 * the operation polls. progressBoxOpen resets the shared record and installs its hooks; the
 * operation then asks keepGoing, which is abortProc, and this pumps events so that the box can
 * repaint and a click can reach reject(). Cancelling only sets the flag and hides the box. The box
 * itself lives until progressBoxClose, which each successful open needs, since it also ends the
 * busy state.
 */
#include "rasto/qt/progressbox.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "rasto/core/app.h"

namespace rasto {
namespace {

// Events are pumped at most this often: a row of a small image takes
// microseconds, and one pass through the event queue costs more than that.
constexpr qint64 kPumpIntervalMs = 15;

class ProgressBox : public QDialog {
  public:
    explicit ProgressBox(QWidget* owner);
    // The id must be kProgressTitle or one of the two ids after it; it is turned into an index
    // without a check.
    QLabel* item(uint16_t id) const { return items_[id - kProgressTitle]; }

  protected:
    // The window manager's close button must not end the box: only Cancel
    // aborts.
    void closeEvent(QCloseEvent* event) override { event->ignore(); }
    // Escape is Cancel (IDCANCEL).
    void reject() override;

  private:
    QLabel* items_[3] = {};
};

struct BoxState {
    // A QPointer, because the owner window deletes its child box when it goes; the pointer then
    // reads as null.
    QPointer<ProgressBox> box;
    Progress record;
    std::function<void()> abortDocument;
    QElapsedTimer sincePump;
    bool open = false;
};

BoxState& state()
{
    static BoxState s;
    return s;
}

ProgressBox::ProgressBox(QWidget* owner) : QDialog(owner)
{
    setObjectName("PrintDlgBox");
    setWindowModality(Qt::ApplicationModal);
    setWindowFlags(windowFlags() & ~Qt::WindowCloseButtonHint & ~Qt::WindowContextHelpButtonHint);
    auto* layout = new QVBoxLayout(this);
    for (int i = 0; i < 3; ++i) {
        items_[i] = new QLabel(this);
        items_[i]->setObjectName(QStringLiteral("id%1").arg(kProgressTitle + i));
        items_[i]->setAlignment(Qt::AlignCenter);
        items_[i]->setMinimumWidth(220);
        layout->addWidget(items_[i]);
    }
    auto* row = new QHBoxLayout;
    auto* cancel = new QPushButton(QStringLiteral("&Cancel"), this);
    cancel->setObjectName("id2");
    cancel->setDefault(true);
    // The button takes the same path as Escape, so both ways of cancelling set the flag.
    connect(cancel, &QPushButton::clicked, this, &ProgressBox::reject);
    row->addStretch();
    row->addWidget(cancel);
    row->addStretch();
    layout->addLayout(row);
}

// PRINTDLGPROC on a command: the abort flag is set and the box goes away at
// once; the operation notices at its next step.
void ProgressBox::reject()
{
    state().record.abortFlag = true;
    hide();
}

} // namespace

bool progressBoxOpen(QWidget* owner, const QString& caption, std::function<void()> abortDocument)
{
    BoxState& s = state();
    if (s.open) {
        return false;
    }
    s.record = Progress();
    s.abortDocument = std::move(abortDocument);
    s.box = new ProgressBox(owner);
    if (s.box == nullptr) {
        return false;
    }
    s.open = true;
    beginBusy();
    s.box->setWindowTitle(caption);
    // Installed before the first texts are set below, since the labels are filled nowhere else.
    // The box is tested for null because the record can outlive it.
    s.record.textChanged = [](uint16_t item) {
        BoxState& st = state();
        if (st.box != nullptr) {
            st.box->item(item)->setText(QString::fromLocal8Bit(progressText(st.record, item).c_str()));
        }
    };
    s.record.keepGoing = abortProc;
    progressSetText(s.record, kProgressTitle, "Printing");
    const DefaultPrinter& printer = app().printer;
    progressSetText(s.record, kProgressDetail,
                    printer.device.empty() ? std::string() : printer.device + " on " + printer.port);
    s.box->show();
    s.box->raise();
    // An invalid timer makes the first abortProc call pump at once, so the new box is painted
    // without waiting for the interval.
    s.sincePump.invalidate();
    return true;
}

Progress& progressBoxRecord()
{
    return state().record;
}

bool abortProc()
{
    BoxState& s = state();
    // The timer restarts after the pump, so the 15 ms run from its end and slow event handling
    // cannot eat up the pause. The flag is read again on return, because reject() may have run
    // inside processEvents().
    if (!s.record.abortFlag && (!s.sincePump.isValid() || s.sincePump.elapsed() >= kPumpIntervalMs)) {
        QCoreApplication::processEvents();
        s.sincePump.start();
    }
    return !s.record.abortFlag;
}

void progressBoxClose()
{
    BoxState& s = state();
    if (!s.open) {
        return;
    }
    if (s.record.abortFlag && s.abortDocument) {
        s.abortDocument();
    }
    // Deleting is harmless when the owner has already taken the box with it, as the pointer is
    // then null. The abort flag stays in the record after the close; only the hooks are cleared.
    delete s.box.data();
    s.box = nullptr;
    s.abortDocument = nullptr;
    s.record.textChanged = nullptr;
    s.record.keepGoing = nullptr;
    s.open = false;
    endBusy();
}

QDialog* progressBoxWindow()
{
    BoxState& s = state();
    return s.box != nullptr && s.box->isVisible() ? s.box.data() : nullptr;
}

} // namespace rasto
