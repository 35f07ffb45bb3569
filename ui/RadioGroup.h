#pragma once

#include <QGroupBox>
#include <QStringList>

#include <vector>

class QButtonGroup;
class QRadioButton;

namespace tarnwick {

// A captioned group of exclusive radio buttons addressed by index. Its Click signal fires whenever the
// chosen index changes, by the user's hand or by SetItemIndex, so that loading a stored index runs
// the same action as a click.
class RadioGroup : public QGroupBox {
    Q_OBJECT
public:
    RadioGroup(const QString& caption, const QStringList& items, QWidget* parent = nullptr);

    // The chosen index, -1 when none is chosen.
    [[nodiscard]] int ItemIndex() const;
    // Chooses the item; an index outside the items is ignored.
    void SetItemIndex(int index);
    [[nodiscard]] int Count() const { return static_cast<int>(m_buttons.size()); }
    [[nodiscard]] QRadioButton* Button(int index) const { return m_buttons.at(static_cast<std::size_t>(index)); }

signals:
    void Click(int index);

private:
    void TabToChecked();

    QButtonGroup* m_group;
    std::vector<QRadioButton*> m_buttons;
};

} // namespace tarnwick
