// The dialogs "CNVMONO" (colour separation) and "DITHER": thin views over
// SeparationDialog and DitherDialog whose controls carry their ids as
// object names ("id303", "id310", ...), and the commands 2030 and 2060
// that run them and then convert under the progress box.
#ifndef RASTO_QT_MONODIALOGS_H
#define RASTO_QT_MONODIALOGS_H

#include <QDialog>
#include <map>

#include "rasto/core/handles.h"
#include "rasto/core/imageops.h"

namespace rasto {

class SeparationDialogView : public QDialog {
    Q_OBJECT
  public:
    explicit SeparationDialogView(QWidget* owner);
    const SeparationDialog& model() const { return model_; }
    void accept() override; // OK stores the settings

  private:
    void sync();
    SeparationDialog model_;
    std::map<int, QWidget*> controls_;
};

class DitherDialogView : public QDialog {
    Q_OBJECT
  public:
    explicit DitherDialogView(QWidget* owner);
    const DitherDialog& model() const { return model_; }
    void accept() override;

  private:
    void sync();
    DitherDialog model_;
    std::map<int, QWidget*> controls_;
};

// Commands 2030 and 2060 on `imageWindow`: the dialog (owned by `frame`),
// then the conversion with the progress box over the image window. 997
// when the dialog or the box is cancelled, else the conversion's status.
uint16_t separationCommand(QWidget* frame, Hwnd imageWindow);
uint16_t ditherCommand(QWidget* frame, Hwnd imageWindow);

} // namespace rasto

#endif
