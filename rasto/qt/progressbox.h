// The progress box "PrintDlgBox" of long operations (separation, dither,
// printing, capture): static texts 200 (what runs), 201 (the percentage)
// and 202 (a detail line) and the button 2 "&Cancel". One box at a time.
//
//     if (!progressBoxOpen(owner, "Rasto")) return 997;
//     Progress& p = progressBoxRecord();
//     progressSetText(p, kProgressTitle, "Separating...");
//     ... for each row: if (!progressStep(&p, row, rows)) -> 997 ...
//     progressBoxClose();
//
// The box is application-modal but does not block: the operation runs on
// and the record's abort procedure (abortProc) pumps the event queue at a
// bounded rate, so the box repaints and its Cancel (or Escape) can act.
// While the box exists the busy flag is set. Its close button does nothing.
#ifndef RASTO_QT_PROGRESSBOX_H
#define RASTO_QT_PROGRESSBOX_H

#include <QString>
#include <functional>

#include "rasto/core/progress.h"

class QDialog;
class QWidget;

namespace rasto {

// ProgressBoxOpen: creates and shows the box over `owner` with `caption`,
// clears the record (abort and setup-failed flags, texts: 200 "Printing",
// 202 the default printer "%s on %s") and sets the busy flag.
// `abortDocument` is what Close does for a cancelled operation (a print job
// drops its output there); image operations pass nothing. False when the
// box could not be made, or one is already open.
bool progressBoxOpen(QWidget* owner, const QString& caption, std::function<void()> abortDocument = {});

// The record of the open box; its hooks show the texts and run abortProc.
Progress& progressBoxRecord();

// ABORTPROC: pumps waiting events (at most every few milliseconds, so that
// short rows cost nothing) unless a cancel came; true to go on, false once
// Cancel or Escape was pressed.
bool abortProc();

// ProgressBoxClose: a cancelled operation's abortDocument runs; the box goes
// and the busy flag is cleared.
void progressBoxClose();

// The box while it is shown (Cancel hides it at once), or null.
QDialog* progressBoxWindow();

} // namespace rasto

#endif
