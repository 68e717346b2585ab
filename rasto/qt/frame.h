// The frame window "Rasto": MDI client, menus and accelerators built from
// the command tables, UpdateMenus, help mode and the one command
// dispatcher that every menu item and key reaches.
#ifndef RASTO_QT_FRAME_H
#define RASTO_QT_FRAME_H

#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <vector>

#include "rasto/core/commands.h"
#include "rasto/core/formats.h"
#include "rasto/core/handles.h"
#include "rasto/core/opensave.h"

class QMdiArea;
class QMenu;
class QAction;

namespace rasto {

class ColorControlWindow;
class DocWindow;
class ImageWidget;

class FrameWindow : public QMainWindow {
    Q_OBJECT
  public:
    FrameWindow();
    ~FrameWindow() override;

    // Start-up steps after the object manager: format lists, settings.
    void initFrameResources();
    void dispatchCommand(uint16_t command);
    // An accelerator: UpdateMenus first; a greyed command of the current
    // menu is dropped.
    void acceleratorCommand(uint16_t command);
    void runUpdateMenus();
    bool longMenus() const { return longMenus_; }
    void toggleMenus();

    QMdiArea* mdiArea() const { return mdi_; }
    DocWindow* activeDocument() const;
    ImageWidget* activeImage() const;
    std::vector<DocWindow*> documents() const;
    // The action of a command in the current menu bar, or null.
    QAction* action(uint16_t command) const;
    const MenuStates& menuStates() const { return states_; }
    const FormatTables& formats() const { return formats_; }

    // OpenDocumentWindow: imports `path` into a new document window (titled
    // with the upper-cased path), or an empty untitled window for "". The
    // path is the file name's bytes as the system gives them (argv, the
    // dialogs); it is decoded only for the title, so any name opens.
    DocWindow* openDocumentWindow(const QByteArray& path);
    // The same along a chosen filter (the open dialog's choice); the one
    // above routes by the file's name and content.
    DocWindow* openDocumentWindow(const QByteArray& path, ImportRoute route);
    // The same for a name typed as text (QFile::encodeName).
    DocWindow* openDocumentWindow(const QString& path);
    DocWindow* openInterchangeAsDocument(const QString& interchangePath);
    // Runs `then` once the shown frame has been exposed and painted (menu
    // bar included), or after kFirstPaintWaitMs without an expose: the
    // start files are read only then.
    void afterFirstPaint(const std::function<void()>& then);
    static constexpr int kFirstPaintWaitMs = 3000;
    // The last start-up step: the file named on the command line opens in a
    // document window; without one the open dialog comes up (command 1002).
    void openStartFile(const QByteArray& path);
    // Files named on a command line (this program's or a second start's):
    // each opens by name in a window of its own.
    void openNamedFiles(const QList<QByteArray>& paths);
    // A second start asked for the frame: shown, raised and activated.
    void comeToFront();
    // What a second start handed over: the frame comes to the front and
    // opens the files; while a long operation runs they wait for its end.
    void filesFromAnotherStart(const QList<QByteArray>& paths);
    void resizeDocumentToFit(DocWindow* doc);

    // Asks every document; one Cancel withdraws every agreement given.
    bool queryCloseAllDocuments();
    void withdrawCloseAgreements();
    void destroyAllDocuments();
    // Documents and windows first, then the object manager (which writes
    // the settings back). Idempotent.
    void shutdown();

    // Command 1045 of the Colour Control Center: arms or disarms the
    // colour picker of the image windows.
    void togglePickerMode();
    // OpenColorControl (command 2038): the one Colour Control Center, made
    // or raised; null when none can open.
    ColorControlWindow* openColorControl();
    ColorControlWindow* colorControlWindow() const;
    // The Colour Control Center reloads from the active image window.
    void followActiveImage();

    // Help mode: what F1 on a highlighted menu item does.
    void helpModeCommand(uint16_t command);

  protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    bool dispatchViewCommand(uint16_t command);
    bool dispatchWindowCommand(uint16_t command);
    void dispatchImageOperation(uint16_t command);
    void buildMenus();
    void buildShortcuts();
    void rebuildWindowList(QMenu* menu);
    void showHelpTopic(uint16_t topic);
    void arrangeIcons();
    uint16_t loadFileIntoDocument(DocWindow* doc, const QByteArray& path, ImportRoute route);

    QMdiArea* mdi_ = nullptr;
    bool longMenus_ = true;
    MenuStates states_;
    std::vector<QMenu*> topMenus_;
    std::vector<QAction*> windowListActions_;
    FormatTables formats_;
    bool shutDown_ = false;
    QPointer<ColorControlWindow> colorControl_;
};

} // namespace rasto

#endif
