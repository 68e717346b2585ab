// The setup program's windows: dialog 11 (destination), 16 (disk prompt),
// 19 (copy error), 400 (progress, with the bar 401), the message boxes, and
// the SetupPort that shows them. Controls carry their ids as object names.
#ifndef RASTO_INSTALL_QT_DIALOGS_H
#define RASTO_INSTALL_QT_DIALOGS_H

#include <QDialog>
#include <QWidget>
#include <cstdint>

#include "install/setup.h"

class QLabel;

namespace install {

// The percent bar: a black frame, the done part blue with white text, the
// rest white with blue text; the text "%3d%%" is drawn twice, clipped to each
// part, so it reads inverse over the done part.
class ProgressBar : public QWidget {
public:
    explicit ProgressBar(QWidget* parent = nullptr);
    void setRange(std::uint64_t range); // also sets the position back to 0
    void setPosition(std::uint64_t position);
    void advance(std::uint64_t count);
    std::uint64_t range() const { return range_; }
    std::uint64_t position() const { return position_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::uint64_t range_ = 100;
    std::uint64_t position_ = 0;
};

// Dialog 400. Cancel, F3 and closing the window ask message 432; a Yes makes
// endRequested() true.
class ProgressDialog : public QDialog {
public:
    explicit ProgressDialog(const InfText& inf, QWidget* parent = nullptr);
    void setStatus(int line, const QString& text);
    ProgressBar* bar() const { return bar_; }
    bool endRequested() const { return endRequested_; }
    void askToEnd();

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    ProgressBar* bar_;
    QLabel* lines_[4];
    bool endRequested_ = false;
};

// Message 432 in its box ("Install Error", Yes/No, No preselected).
bool askConfirmExit(QWidget* owner);
void showSetupMessage(QWidget* owner, int messageId, const char* caption, MessageKind kind);

// Dialog 11; nullopt for Cancel.
std::optional<std::string> runDestinationDialog(const InfText& inf, const std::string& initial);
// Dialog 16; nullopt for Cancel.
std::optional<std::string> runDiskDialog(const InfText& inf, const std::string& label,
                                         const std::string& dir);
// Dialog 19.
ErrorChoice runCopyErrorDialog(const std::string& text);

// The port over these windows; the progress dialog is made on first use.
SetupPort qtSetupPort(const InfText& inf);

} // namespace install

#endif
