// The open dialog (200, "File Open") and the Save As dialog (500, "File
// Save As"): our own chooser whose controls keep their ids (1, 2, 201 to
// 207), over the FileChooser logic; and the open, Save As and save commands.
#ifndef RASTO_QT_FILEDIALOGS_H
#define RASTO_QT_FILEDIALOGS_H

#include <QDialog>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/status.h"
#include "rasto/core/opensave.h"

class QLineEdit;
class QListWidget;
class QLabel;
class QRadioButton;
class QPushButton;

namespace rasto {

class FrameWindow;
class DocWindow;

class FileDialog : public QDialog {
    Q_OBJECT
  public:
    FileDialog(ChooserKind kind, const FormatTables& tables, Settings& settings, OpenSaveState& state,
               QWidget* owner);

    // The control of a dialog id (1, 2, 201 to 207), or null.
    QWidget* control(int id) const;
    FileChooser& chooser() { return chooser_; }

  private:
    void build();
    void sync();
    void finishIfEnded();
    void onNameEdited(const QString& text);
    template <typename F> void event(F&& f);

    FileChooser chooser_;
    std::map<int, QWidget*> controls_;
    QLineEdit* nameBox_ = nullptr;
    QListWidget* files_ = nullptr;
    QLabel* path_ = nullptr;
    QListWidget* directories_ = nullptr;
    QListWidget* formats_ = nullptr;
    QRadioButton* bitmap_ = nullptr;
    QRadioButton* fax_ = nullptr;
    QPushButton* okButton_ = nullptr;
    bool syncing_ = false;
    int shownSource_ = -1;
    std::vector<std::string> shownFiles_, shownDirectories_;
};

// A name's bytes as text for a control, and a list box refilled with names.
QString localText(const std::string& s);
void fillList(QListWidget* list, const std::vector<std::string>& items);

// Called with every modal dialog of this module (file and option dialogs)
// once it runs; tests drive the dialogs through it. Empty by default.
std::function<void(QDialog&)>& modalDialogHook();

// Runs `dialog` modally, handing it to the hook first. Returns exec()'s value.
int runModal(QDialog& dialog);

// The open dialog: the chosen path, or "" when cancelled.
std::string runOpenDialog(QWidget* owner, const FormatTables& tables);

// RunSaveAsDialog: 1 when a target was chosen into `buffer` (with the
// format's extension when it had none, after question 1610 for an existing
// file), 0 when cancelled.
int runSaveAsDialog(QWidget* owner, const FormatTables& tables, std::string& buffer);

// The commands: 1002 (open), 1004 (Save As, then 1003), and 1003 (save the
// document, through a Save As dialog first when it needs a name). The save
// returns true when the document was written.
void openCommand(FrameWindow& frame);
void saveAsCommand(FrameWindow& frame);
// Save As for one document (the close question's Yes): true when written.
bool saveDocumentAs(FrameWindow& frame, DocWindow* doc);
bool saveCommand(FrameWindow& frame, DocWindow* doc);

// SaveDocument: commits the colour table and exports the document to
// `target` (option dialog, filter, temporary file replacing the target).
// A failure is shown with its status; false when nothing was written.
bool saveDocument(FrameWindow& frame, DocWindow* doc, const std::string& target);

} // namespace rasto

#endif
