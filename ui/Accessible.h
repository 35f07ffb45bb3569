#pragma once

#include <QString>

class QWidget;

namespace tarnwick {

// Gives a control the name a screen reader says for it and, where its caption does not tell what it
// is for, a description. A combo box's text field and drop-down list get the same name, since a
// reader lands on them too.
void NameForReaders(QWidget& control, const QString& name, const QString& description = {});

} // namespace tarnwick
