/*
 * Builds a group box of radio buttons whose ids are their positions. Each newly checked id is
 * relayed as Click after Tab focus moves to that button, and the choice is read or set by index.
 */
#include "ui/RadioGroup.h"

#include <QButtonGroup>
#include <QRadioButton>
#include <QVBoxLayout>

namespace tarnwick {

RadioGroup::RadioGroup(const QString& caption, const QStringList& items, QWidget* parent)
    : QGroupBox(caption, parent), m_group(new QButtonGroup(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(2);
    for (int i = 0; i < items.size(); ++i) {
        auto* button = new QRadioButton(items[i], this);
        m_group->addButton(button, i);
        m_buttons.push_back(button);
        layout->addWidget(button);
    }
    layout->addStretch();
    connect(m_group, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        // idToggled fires for both the button losing the check and the one gaining it; only the
        // checked one emits, so one change gives exactly one Click.
        if (checked) {
            TabToChecked();
            emit Click(id);
        }
    });
}

void RadioGroup::TabToChecked() {
    // Tab enters the group on the chosen item, as it does once one of its buttons has had the focus.
    for (QRadioButton* button : m_buttons) {
        const Qt::FocusPolicy policy = button->focusPolicy();
        // Only the checked button keeps TabFocus; the others lose just that bit and can still take
        // focus by click.
        button->setFocusPolicy(button->isChecked() ? Qt::FocusPolicy(policy | Qt::TabFocus)
                                                   : Qt::FocusPolicy(policy & ~Qt::TabFocus));
    }
}

int RadioGroup::ItemIndex() const {
    // checkedId gives -1 while no button is checked, which is the case before the first choice.
    return m_group->checkedId();
}

void RadioGroup::SetItemIndex(int index) {
    if (index < 0 || index >= Count()) {
        return;
    }
    m_buttons[static_cast<std::size_t>(index)]->setChecked(true);
}

} // namespace tarnwick
