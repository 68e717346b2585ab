#include "rasto/qt/exportdialogs.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "rasto/core/app.h"
#include "rasto/core/document.h"
#include "rasto/qt/filedialogs.h"
#include "rasto/qt/port.h"

namespace rasto {
namespace {

struct Choice {
    uint16_t id;
    const char* text;
};

const Choice kStoryboardChoices[] = {
    {10, "mode 1    ( 640 x 200 x 16 )"}, {11, "mode 3    ( 640 x 350 x 16 )"},
    {12, "mode 7    ( 640 x 480 x 16 )"}, {13, "mode 10  ( 320 x 200 x 256 )"},
    {14, "mode 11  ( 640 x 480 x 256 )"},
};

QGroupBox* group(QLayout* parent, const char* title)
{
    auto* box = new QGroupBox(QString::fromLatin1(title));
    new QVBoxLayout(box);
    parent->addWidget(box);
    return box;
}

} // namespace

OptionDialogView::OptionDialogView(OptionDialog kind, const Settings& settings, const uint8_t* header,
                                   QWidget* owner)
    : QDialog(owner)
{
    initOptionModel(model_, kind, settings, header);
    setWindowTitle(QString::fromLatin1(optionDialogTitle(kind)));
    build();
    sync();
    if (auto* left = qobject_cast<QLineEdit*>(control(12))) {
        left->setFocus();
        left->selectAll();
    }
}

QWidget* OptionDialogView::control(int id) const
{
    auto it = controls_.find(id);
    return it == controls_.end() ? nullptr : it->second;
}

void OptionDialogView::addRadio(QLayout* layout, uint16_t id, const char* text)
{
    auto* b = new QRadioButton(QString::fromLatin1(text));
    b->setAutoExclusive(false);
    b->setObjectName(QString::number(id));
    layout->addWidget(b);
    controls_[id] = b;
    connect(b, &QRadioButton::clicked, this, [this, id] {
        if (!syncing_) {
            optionCommand(model_, id);
            sync();
        }
    });
}

void OptionDialogView::addCheck(QLayout* layout, uint16_t id, const char* text)
{
    auto* b = new QCheckBox(QString::fromLatin1(text));
    b->setObjectName(QString::number(id));
    layout->addWidget(b);
    controls_[id] = b;
    connect(b, &QCheckBox::clicked, this, [this, id] {
        if (!syncing_) {
            optionCommand(model_, id);
            sync();
        }
    });
}

void OptionDialogView::addField(QFormLayout* layout, uint16_t id, const char* label, int maxLength)
{
    auto* e = new QLineEdit;
    e->setMaxLength(maxLength);
    e->setObjectName(QString::number(id));
    layout->addRow(QString::fromLatin1(label), e);
    controls_[id] = e;
    connect(e, &QLineEdit::textChanged, this, [this, id](const QString& t) {
        if (!syncing_) {
            optionSetText(model_, id, t.toLocal8Bit().toStdString());
        }
    });
    connect(e, &QLineEdit::editingFinished, this, [this, id] {
        if (!syncing_) {
            optionFocusLost(model_, id);
            sync();
        }
    });
}

void OptionDialogView::addButtons(QLayout* layout)
{
    auto* row = new QHBoxLayout;
    auto* ok = new QPushButton("OK");
    auto* cancel = new QPushButton("Cancel");
    ok->setDefault(true);
    ok->setObjectName("1");
    cancel->setObjectName("2");
    controls_[1] = ok;
    controls_[2] = cancel;
    row->addWidget(ok);
    row->addWidget(cancel);
    static_cast<QBoxLayout*>(layout)->addLayout(row);
    connect(ok, &QPushButton::clicked, this, [this] {
        optionOk(model_, app().settings, exportOptions());
        accept();
    });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void OptionDialogView::build()
{
    auto* top = new QVBoxLayout(this);
    switch (model_.kind) {
    case OptionDialog::MsPaint: {
        QGroupBox* v = group(top, "Version");
        addRadio(v->layout(), 10, "version 1.x");
        addRadio(v->layout(), 11, "version 2.x");
        QGroupBox* s = group(top, "Separation");
        addCheck(s->layout(), 300, "&Red");
        addCheck(s->layout(), 301, "&Green");
        addCheck(s->layout(), 302, "&Blue");
        break;
    }
    case OptionDialog::Clipboard:
    case OptionDialog::Bmp: {
        QGroupBox* v = group(top, "Format");
        addRadio(v->layout(), 10, "Microsoft Windows 2.x");
        addRadio(v->layout(), 11, "Microsoft Windows 3.0");
        if (model_.kind == OptionDialog::Bmp) {
            addRadio(v->layout(), 12, "Presentation Manager");
        }
        break;
    }
    case OptionDialog::Storyboard: {
        QGroupBox* v = group(top, "Screen mode");
        for (const Choice& c : kStoryboardChoices) {
            addRadio(v->layout(), c.id, c.text);
        }
        break;
    }
    case OptionDialog::Tiff: {
        QGroupBox* c = group(top, "Compression");
        addRadio(c->layout(), 10, "&NO compression");
        addRadio(c->layout(), 11, "&Packbit");
        addRadio(c->layout(), 12, "&LZW");
        addRadio(c->layout(), 13, "CCITT III");
        QGroupBox* b = group(top, "Byte order");
        addRadio(b->layout(), 15, "&PC");
        addRadio(b->layout(), 16, "&MAC");
        addCheck(top, 17, "In&vert");
        break;
    }
    case OptionDialog::Eps: {
        auto* form = new QFormLayout;
        top->addLayout(form);
        addField(form, 10, "Width (inches):", kEpsFieldChars);
        addField(form, 11, "Height (inches):", kEpsFieldChars);
        addField(form, 12, "Left margin (inches):", kEpsFieldChars);
        addField(form, 13, "Top margin (inches):", kEpsFieldChars);
        addField(form, 19, "Include file:", kEpsIncludeChars);
        addCheck(top, 14, "Append CR/LF");
        addCheck(top, 15, "Run Length Encoding");
        addCheck(top, 16, "TIFF Preview");
        addCheck(top, 18, "Keep Aspect Ratio");
        break;
    }
    case OptionDialog::Pcl: {
        auto* groups = new QHBoxLayout;
        top->addLayout(groups);
        QGroupBox* current = nullptr;
        const PclButton* rows = pclButtons();
        for (int i = 0; i < kPclButtonCount; ++i) {
            if (current == nullptr || current->title() != QString::fromLatin1(rows[i].group)) {
                current = group(groups, rows[i].group);
            }
            addRadio(current->layout(), rows[i].id, rows[i].label);
        }
        addCheck(top, 20, "&Header");
        addCheck(top, 21, "&Form Feed");
        break;
    }
    case OptionDialog::None:
        break;
    }
    addButtons(top);
}

void OptionDialogView::sync()
{
    syncing_ = true;
    for (auto& [id, w] : controls_) {
        if (id <= 2) {
            continue;
        }
        w->setEnabled(model_.isEnabled(uint16_t(id)));
        if (auto* b = qobject_cast<QAbstractButton*>(w)) {
            b->setChecked(model_.isChecked(uint16_t(id)));
        } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
            auto it = model_.text.find(uint16_t(id));
            QString t = it == model_.text.end() ? QString() : QString::fromLocal8Bit(it->second.c_str());
            if (e->text() != t) {
                e->setText(t);
            }
        }
    }
    syncing_ = false;
}

int runExportOptionDialog(QWidget* owner, uint16_t row, const FormatTables& tables, const uint8_t* header)
{
    const char* ext = row < tables.bitmapExport.size() ? tables.bitmapExport[row].extension : nullptr;
    OptionDialog kind = optionDialogOf(ext);
    if (kind == OptionDialog::None) {
        return 1;
    }
    OptionDialogView dialog(kind, app().settings, header, owner);
    if (dialog.model().unsupported) {
        uiPort().messageBox(owner, QStringLiteral("Rasto"), QStringLiteral("Unsupported Operation!"),
                            Buttons::Ok, Icon::Exclamation);
        return 0; // the dialog cancels itself
    }
    return runModal(dialog) == QDialog::Accepted ? 1 : 0;
}

int runExportOptionDialog(QWidget* owner, uint16_t row, const FormatTables& tables, Hwnd imageWindow)
{
    uint8_t header[40];
    bool readable = imageWindow != 0 && getImageHeader(imageWindow, header) == Status::Ok;
    return runExportOptionDialog(owner, row, tables, readable ? header : nullptr);
}

} // namespace rasto
