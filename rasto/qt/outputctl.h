// The clipboard commands (Copy 2003, Load from Clipboard 2006, Save to
// Clipboard 2007, Clipboard Options 2008) and Image Information 1005 in the
// frame; the logic is in rasto/output/clipboard.h.
#ifndef RASTO_QT_OUTPUTCTL_H
#define RASTO_QT_OUTPUTCTL_H

#include <cstdint>

class QWidget;

namespace rasto {

class FrameWindow;

// Those commands; false for any other number.
bool dispatchOutputCommand(FrameWindow& frame, uint16_t command);

// The dialogs "PAGEINFO" and "CLPOPTION", modal over `owner`.
void runImageInfo(QWidget* owner, uint16_t imageWindow);
void runClipboardOptions(QWidget* owner, uint8_t& clipboardFormats);

} // namespace rasto

#endif
