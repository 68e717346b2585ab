// The export option dialogs (MS-Paint, clipboard file, BMP, Storyboard,
// TIFF, Encapsulated PostScript, PCL): thin views over OptionModel whose
// controls keep their ids, and RunExportOptionDialog.
#ifndef RASTO_QT_EXPORTDIALOGS_H
#define RASTO_QT_EXPORTDIALOGS_H

#include <QDialog>
#include <map>

#include "rasto/core/handles.h"
#include "rasto/core/opensave.h"

class QLayout;
class QFormLayout;

namespace rasto {

class OptionDialogView : public QDialog {
    Q_OBJECT
  public:
    // `header` is the image's information header, or null.
    OptionDialogView(OptionDialog kind, const Settings& settings, const uint8_t* header, QWidget* owner);

    QWidget* control(int id) const; // 1, 2 and the dialog's own ids
    OptionModel& model() { return model_; }

  private:
    void build();
    void sync();
    void addRadio(QLayout* layout, uint16_t id, const char* text);
    void addCheck(QLayout* layout, uint16_t id, const char* text);
    void addField(QFormLayout* layout, uint16_t id, const char* label, int maxLength);
    void addButtons(QLayout* layout);

    OptionModel model_;
    std::map<int, QWidget*> controls_;
    bool syncing_ = false;
};

// RunExportOptionDialog: shows the dialog of export row `row`, when its
// format has one, with the header of `imageWindow`. 1 to go on with the
// export (the dialog's OK, or no dialog), 0 when cancelled.
int runExportOptionDialog(QWidget* owner, uint16_t row, const FormatTables& tables, Hwnd imageWindow);
// The same with the header itself (null when it cannot be read).
int runExportOptionDialog(QWidget* owner, uint16_t row, const FormatTables& tables, const uint8_t* header);

} // namespace rasto

#endif
