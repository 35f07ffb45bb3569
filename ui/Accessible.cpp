/*
 * Sets the name a screen reader says for a control and, when one is given, its description. A
 * combo box's editable text field, if it has one, and its drop-down view get the same name.
 */
#include "ui/Accessible.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLineEdit>

namespace tarnwick {

void NameForReaders(QWidget& control, const QString& name, const QString& description) {
    control.setAccessibleName(name);
    if (!description.isEmpty()) {
        control.setAccessibleDescription(description);
    }
    if (auto* box = qobject_cast<QComboBox*>(&control)) {
        if (box->lineEdit() != nullptr) {
            box->lineEdit()->setAccessibleName(name);
        }
        box->view()->setAccessibleName(name);
    }
}

} // namespace tarnwick
