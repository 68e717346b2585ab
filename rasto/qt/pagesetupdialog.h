// The page-layout dialog "PrintDlg", caption "Print / Output Layout": a thin
// QDialog over the PageLayout model (rasto/core/pagelayout.h). Controls keep
// their dialog ids; the preview "PageSetup_PopUp" draws the model with our
// own renderer and turns mouse presses, moves and releases into the
// model's drag steps.
#ifndef RASTO_QT_PAGESETUPDIALOG_H
#define RASTO_QT_PAGESETUPDIALOG_H

#include <QDialog>
#include <QWidget>
#include <map>

#include "rasto/core/pagelayout.h"

class QLineEdit;
class QScrollBar;

namespace rasto {

class LayoutPreview : public QWidget {
    Q_OBJECT
  public:
    LayoutPreview(PageLayout& layout, QWidget* parent);

  signals:
    void layoutChanged();

  protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

  private:
    PageLayout& layout_;
};

class PageSetupDialog : public QDialog {
    Q_OBJECT
  public:
    // Opens the model for the printer and image (openLayout) with the
    // preview's size.
    PageSetupDialog(const PrinterMetrics& printer, int imagePixelWidth, int imagePixelHeight, QWidget* owner);

    // The control of a dialog id, or null; 31 is the preview.
    QWidget* control(int id) const;
    PageLayout& layout() { return layout_; }
    LayoutPreview* preview() const { return preview_; }
    // The result once the dialog ended with OK (1).
    const LayoutResult& result() const { return result_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void build();
    void showFields();
    void finishEdit(int id);
    void accept() override;

    PageLayout layout_;
    LayoutResult result_;
    LayoutPreview* preview_ = nullptr;
    std::map<int, QWidget*> controls_;
    bool messageOpen_ = false; // focus-loss checks wait while a margin message is up
};

// Runs the dialog modally through runModal (tests answer it with
// modalDialogHook): 1 with *result filled, or 2 on Cancel.
int runPageSetup(const PrinterMetrics& printer, int imagePixelWidth, int imagePixelHeight, QWidget* owner,
                 LayoutResult* result);

} // namespace rasto

#endif
