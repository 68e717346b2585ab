// Long operations without widgets: the progress-and-abort record that a row
// loop steps, the percentage text of the progress box, and the one busy
// flag of the application.
//
// A long operation (separation, dither, printing, capture) takes a
// Progress record, sets its texts with progressSetText and calls
// progressStep before each row or band; a false answer means the user
// cancelled and the operation ends with 997. The Qt layer's progress box
// (rasto/qt/progressbox.h) fills the two hooks: it shows the texts and, in
// keepGoing, lets the user act. Tests fill them to cancel at a chosen row.
#ifndef RASTO_CORE_PROGRESS_H
#define RASTO_CORE_PROGRESS_H

#include <cstdint>
#include <functional>
#include <string>

namespace rasto {

// Items of the progress box: the title, the percentage and the detail line.
constexpr uint16_t kProgressTitle = 200;
constexpr uint16_t kProgressPercent = 201;
constexpr uint16_t kProgressDetail = 202;

struct Progress {
    uint32_t rowsDone = 0;
    uint32_t rowsTotal = 0;
    std::string texts[3];     // items 200, 201, 202
    bool abortFlag = false;   // set by Cancel
    bool setupFailed = false; // a print job could not be set up to be aborted
    // Shows item 200..202 after its text changed.
    std::function<void(uint16_t item)> textChanged;
    // The abort procedure: lets the user act, then answers whether to go on.
    std::function<bool()> keepGoing;
};

// Sets item 200..202 and shows it; other items are ignored.
void progressSetText(Progress& p, uint16_t item, const std::string& text);
const std::string& progressText(const Progress& p, uint16_t item);

// Before row `row` of `rows`: with a record, runs its abort procedure and
// answers false once it reports a cancel. Then the whole percentage
// 100 * row / rows (single precision) becomes item 201's "%d%%" when it
// differs from the last percentage shown. That value is one for all
// operations, 0 at program start and never reset, so an operation that
// follows one at the same percentage shows nothing until the next change,
// and 100 % is never shown.
bool progressStep(Progress* p, uint32_t row, uint32_t rows);
uint16_t lastShownPercent();

// The busy flag: set while a progress box, a capture, a print job or a
// page-layout dialog runs. Commands, hot-key messages and document closes
// that arrive through the nested event loop meanwhile are refused with a
// beep. Uses nest; the flag is set until the last one ends.
bool applicationBusy();
void beginBusy();
void endBusy();

// The flag for the lifetime of a scope.
struct BusyGuard {
    BusyGuard() { beginBusy(); }
    ~BusyGuard() { endBusy(); }
    BusyGuard(const BusyGuard&) = delete;
    BusyGuard& operator=(const BusyGuard&) = delete;
};

} // namespace rasto

#endif
