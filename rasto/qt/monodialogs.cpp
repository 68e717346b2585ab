#include "rasto/qt/monodialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "rasto/core/app.h"
#include "rasto/qt/filedialogs.h"
#include "rasto/qt/help.h"
#include "rasto/qt/port.h"
#include "rasto/qt/progressbox.h"

namespace rasto {
namespace {

QString idName(int id)
{
    return QStringLiteral("id%1").arg(id);
}

QLineEdit* addField(std::map<int, QWidget*>& controls, int id, const std::string& text)
{
    auto* e = new QLineEdit(QString::fromStdString(text));
    e->setObjectName(idName(id));
    e->setMaximumWidth(60);
    controls[id] = e;
    return e;
}

// OK, Cancel and Help (with its topic) in one row.
QHBoxLayout* addButtons(QDialog* dialog, std::map<int, QWidget*>& controls, int helpId, uint16_t topic)
{
    auto* row = new QHBoxLayout;
    struct Button {
        int id;
        const char* text;
    } const buttons[] = {{1, "&OK"}, {2, "&Cancel"}, {helpId, "&Help"}};
    for (const Button& b : buttons) {
        auto* button = new QPushButton(QString::fromLatin1(b.text));
        button->setObjectName(idName(b.id));
        button->setAutoDefault(false);
        controls[b.id] = button;
        row->addWidget(button);
    }
    static_cast<QPushButton*>(controls[1])->setDefault(true);
    QObject::connect(static_cast<QPushButton*>(controls[1]), &QPushButton::clicked, dialog, &QDialog::accept);
    QObject::connect(static_cast<QPushButton*>(controls[2]), &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(static_cast<QPushButton*>(controls[helpId]), &QPushButton::clicked, dialog,
                     [dialog, topic] {
                         if (!showHelp(helpPath(), topic)) {
                             showMessage(dialog, Buttons::Ok, Icon::Exclamation, 1609);
                         }
                     });
    return row;
}

// Check boxes and radio buttons show the model's state after every click.
template <typename Model>
void showChecks(std::map<int, QWidget*>& controls, std::initializer_list<int> ids, const Model& model)
{
    for (int id : ids) {
        static_cast<QAbstractButton*>(controls[id])->setChecked(model.isChecked(uint16_t(id)));
    }
}

// The conversion of a confirmed dialog under the progress box.
uint16_t convertUnderProgressBox(Hwnd imageWindow, Status (*convert)(Hwnd, const Settings&, Progress*))
{
    auto* owner = static_cast<QWidget*>(windowOwner(imageWindow));
    if (!progressBoxOpen(owner, QStringLiteral("Rasto"))) {
        return 997;
    }
    Status s = convert(imageWindow, app().settings, &progressBoxRecord());
    progressBoxClose();
    return common::code(s);
}

} // namespace

// ---- CNVMONO ---------------------------------------------------------------------

SeparationDialogView::SeparationDialogView(QWidget* owner) : QDialog(owner)
{
    setObjectName("CNVMONO");
    setWindowModality(Qt::WindowModal); // modal to the frame; the help window stays usable
    setWindowTitle("COLOR SEPARATION");
    initSeparationDialog(model_, app().settings);
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    struct Row {
        int check;
        const char* text;
        int field;
    } const rows[] = {{303, "&Black", 310}, {300, "&Red", 311}, {301, "&Green", 312}, {302, "&Blue", 313}};
    int line = 0;
    for (const Row& r : rows) {
        auto* box = new QCheckBox(QString::fromLatin1(r.text));
        box->setObjectName(idName(r.check));
        controls_[r.check] = box;
        int id = r.check;
        connect(box, &QCheckBox::clicked, this, [this, id] {
            separationClick(model_, uint16_t(id));
            sync();
        });
        QLineEdit* field = addField(controls_, r.field, model_.field(uint16_t(r.field)));
        int fieldId = r.field;
        connect(field, &QLineEdit::textEdited, this,
                [this, fieldId](const QString& t) { model_.field(uint16_t(fieldId)) = t.toStdString(); });
        grid->addWidget(box, line, 0);
        grid->addWidget(field, line, 1);
        grid->addWidget(new QLabel("%"), line, 2);
        ++line;
    }
    layout->addLayout(grid);
    layout->addLayout(addButtons(this, controls_, 320, kSeparationHelpTopic));
    sync();
}

// All four boxes follow the working copy, so that Black, which stands
// alone, shows the others cleared at once.
void SeparationDialogView::sync()
{
    showChecks(controls_, {300, 301, 302, 303}, model_);
}

void SeparationDialogView::accept()
{
    separationOk(model_, app().settings);
    QDialog::accept();
}

// ---- DITHER ------------------------------------------------------------------------

DitherDialogView::DitherDialogView(QWidget* owner) : QDialog(owner)
{
    setObjectName("DITHER");
    setWindowModality(Qt::WindowModal); // modal to the frame; the help window stays usable
    setWindowTitle("Dither Option");
    initDitherDialog(model_, app().settings);
    auto* layout = new QVBoxLayout(this);
    auto* group = new QGroupBox("Density");
    auto* radios = new QVBoxLayout(group);
    struct Radio {
        int id;
        const char* text;
    } const buttons[] = {{201, "&High"}, {202, "&Medium"}, {203, "&Low"}};
    for (const Radio& r : buttons) {
        auto* radio = new QRadioButton(QString::fromLatin1(r.text));
        radio->setObjectName(idName(r.id));
        radio->setAutoExclusive(false);
        controls_[r.id] = radio;
        int id = r.id;
        connect(radio, &QRadioButton::clicked, this, [this, id] {
            ditherClick(model_, uint16_t(id));
            sync();
        });
        radios->addWidget(radio);
    }
    layout->addWidget(group);
    auto* line = new QHBoxLayout;
    line->addWidget(new QLabel("Brightness:"));
    QLineEdit* field = addField(controls_, 204, model_.brightness);
    connect(field, &QLineEdit::textEdited, this,
            [this](const QString& t) { model_.brightness = t.toStdString(); });
    line->addWidget(field);
    line->addWidget(new QLabel("%"));
    line->addStretch();
    layout->addLayout(line);
    layout->addLayout(addButtons(this, controls_, 210, kDitherHelpTopic));
    sync();
}

void DitherDialogView::sync()
{
    showChecks(controls_, {201, 202, 203}, model_);
}

void DitherDialogView::accept()
{
    ditherOk(model_, app().settings);
    QDialog::accept();
}

// ---- the commands ------------------------------------------------------------------

uint16_t separationCommand(QWidget* frame, Hwnd imageWindow)
{
    SeparationDialogView dialog(frame);
    if (runModal(dialog) != QDialog::Accepted) {
        return 997;
    }
    return convertUnderProgressBox(imageWindow, separateToMono);
}

uint16_t ditherCommand(QWidget* frame, Hwnd imageWindow)
{
    DitherDialogView dialog(frame);
    if (runModal(dialog) != QDialog::Accepted) {
        return 997;
    }
    return convertUnderProgressBox(imageWindow, ditherImage);
}

} // namespace rasto
