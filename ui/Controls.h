#pragma once

// Small makers of the main window's controls: each control carries its member's name as its
// objectName, which the tests find it by.

#include <QString>

class QCheckBox;
class QLabel;
class QPushButton;
class QWidget;

namespace tarnwick {

template <typename T> T* Named(T* widget, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

// A label of plain text.
QLabel* Caption(const QString& text, const char* name, QWidget* parent);

QCheckBox* Check(const QString& caption, const char* name, bool on, QWidget* parent);

// A push button that Enter presses while it has the focus, as Space does.
QPushButton* Button(const QString& caption, const char* name, QWidget* parent);

} // namespace tarnwick
