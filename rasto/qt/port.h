// The user-interface port: message boxes, the beep and the modal About box
// go through these hooks, so tests can record and answer them. The display
// routines ShowStatus, ShowStatusNumbered and ShowMessage live here.
#ifndef RASTO_QT_PORT_H
#define RASTO_QT_PORT_H

#include <QString>
#include <cstdint>
#include <functional>

class QWidget;

namespace rasto {

enum class Buttons { Ok, YesNo, YesNoCancel };
enum class Icon { Exclamation, Question, Information };
enum class Answer { Ok, Yes, No, Cancel };

struct UiPort {
    std::function<Answer(QWidget* owner, const QString& caption, const QString& text, Buttons, Icon)>
        messageBox;
    std::function<void()> beep;
    std::function<void(QWidget* owner)> about;
};

// The hooks in force (the Qt defaults until a test replaces them).
UiPort& uiPort();

void showStatus(QWidget* owner, uint16_t code);
void showStatusNumbered(QWidget* owner, uint16_t messageId, uint16_t code);
// The status text with the file it concerns on a second line; `path` is the
// name's bytes as the system gives them.
void showFileStatus(QWidget* owner, uint16_t code, const QByteArray& path);
// The text of `messageId` formatted with one string argument (or none).
Answer showMessage(QWidget* owner, Buttons buttons, Icon icon, unsigned messageId,
                   const char* argument = nullptr);
// A plain notice for commands whose actions are not built yet.
void showNotAvailable(QWidget* owner);
void beep();

// The hourglass for as long as the object lives (a filter call, a capture).
struct WaitCursor {
    WaitCursor();
    ~WaitCursor();
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

} // namespace rasto

#endif
