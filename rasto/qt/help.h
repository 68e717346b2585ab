// The help window: our own HTML help file "rasto.hlp" next to the program,
// with the anchors "index" and "topic-N", shown in a text browser.
#ifndef RASTO_QT_HELP_H
#define RASTO_QT_HELP_H

#include <QString>
#include <cstdint>

class QTextBrowser;

namespace rasto {

// BuildHelpPath: the program's directory followed by "rasto.hlp".
QString helpPath();
// Shows the index (topic 0) or a topic. false when the file cannot be read
// (the caller shows message 1609).
bool showHelp(const QString& path, uint16_t topic);
// The help window, or null before the first use (for tests).
QTextBrowser* helpWindow();
void closeHelp();

} // namespace rasto

#endif
