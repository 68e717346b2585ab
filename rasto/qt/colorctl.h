// The Colour Control Center window "COLOR CONTROL" and the palette file
// dialog "OPENCOLOR": thin widgets over the core model (rasto/core/colorctl).
// The window's children keep their ids: scroll bars 0 to 2, labels 3 to 5,
// "ColorMap" 6, "ColorPat" 7, "ColorRect" 8, "ColorCell" 9.
#ifndef RASTO_QT_COLORCTL_H
#define RASTO_QT_COLORCTL_H

#include <QDialog>
#include <QWidget>
#include <array>
#include <functional>
#include <map>
#include <string>

#include "rasto/core/colorctl.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QMenuBar;
class QPushButton;
class QScrollBar;

namespace rasto {

// What the window needs of the frame that owns it.
struct ColorControlHost {
    std::function<Hwnd()> activeImage;         // the active image window, 0 for none
    std::function<void()> togglePicker;        // command 1045
    std::function<void(bool)> checkMenuItem;   // the frame's item 2038
};

class ColorControlWindow : public QWidget {
    Q_OBJECT
  public:
    ColorControlWindow(QWidget* owner, ColorControlHost host);
    ~ColorControlWindow() override;

    // The child of an id (0 to 9), or null.
    QWidget* control(int id) const;
    QScrollBar* bar(int id) const; // 0 to 2 colour bars, 6 the map's, 7 the strip's
    QMenuBar* menu() const { return menu_; }
    void dispatch(uint16_t command);
    void repaintParts(unsigned parts);
    // The active image window changed: reload from it, or empty the
    // window when there is none.
    void follow(Hwnd imageWindow);
    // The character height h of the owner's font that the layout uses.
    int characterHeight() const { return h_; }

  protected:
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void build();
    void loadPaletteCommand();
    void savePaletteCommand();
    void message(const QString& text);
    void syncBars();
    void syncPatBar();
    void syncMapBar();

    ColorControlHost host_;
    int h_ = 16;
    QMenuBar* menu_ = nullptr;
    std::array<QScrollBar*, 3> bars_{};
    std::array<QLabel*, 3> labels_{};
    QWidget* map_ = nullptr;
    QWidget* pat_ = nullptr;
    QWidget* rect_ = nullptr;
    QWidget* cell_ = nullptr;
    QScrollBar* mapBar_ = nullptr;
    QScrollBar* patBar_ = nullptr;
    int lastBar_ = 0;
    bool closed_ = false;
};

// OpenColorControl: brings `existing` to the top and reloads it, or makes
// and shows the window. Null when there is no window and none can open (no
// active image window, or its colour table cannot be read).
ColorControlWindow* openColorControlWindow(ColorControlWindow* existing, QWidget* owner,
                                           const ColorControlHost& host);

// The dialog "OPENCOLOR" (controls 1, 2, 201 to 204) over PaletteChooser.
class PaletteDialog : public QDialog {
    Q_OBJECT
  public:
    explicit PaletteDialog(QWidget* owner);
    QWidget* control(int id) const;
    PaletteChooser& chooser() { return chooser_; }

  private:
    void sync();
    template <typename F> void onControl(F&& f);

    PaletteChooser chooser_;
    std::map<int, QWidget*> controls_;
    QLineEdit* name_ = nullptr;
    QLabel* directory_ = nullptr;
    QListWidget* files_ = nullptr;
    QListWidget* directories_ = nullptr;
    QPushButton* ok_ = nullptr;
    bool syncing_ = false;
};

// The chosen name, or "" when cancelled.
std::string runPaletteDialog(QWidget* owner);

} // namespace rasto

#endif
