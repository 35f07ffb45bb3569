#include "ui/Controls.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

namespace tarnwick {

QLabel* Caption(const QString& text, const char* name, QWidget* parent) {
    auto* label = Named(new QLabel(text, parent), name);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QCheckBox* Check(const QString& caption, const char* name, bool on, QWidget* parent) {
    auto* box = Named(new QCheckBox(caption, parent), name);
    box->setChecked(on);
    return box;
}

QPushButton* Button(const QString& caption, const char* name, QWidget* parent) {
    auto* button = Named(new QPushButton(caption, parent), name);
    // The program's windows are no dialogs: an auto-default button there is only one Enter presses.
    button->setAutoDefault(true);
    return button;
}

} // namespace tarnwick
