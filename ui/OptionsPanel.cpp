/*
 * Builds the More options group box and turns its controls into run settings. The constructor
 * creates every control with its default and lays them out. ReadInto copies the check boxes, the
 * swap folder and the deflate level into a RunSettings. The remaining methods are reactions to the
 * controls. The deflate level is not read from the radio group at run time; it is kept in
 * m_packLevel, which CompressionLevelChosen alone changes, so that method must receive every
 * change of the group for the two to agree. The drive font size, by contrast, is read from its
 * group each time it is asked for.
 */
#include "ui/OptionsPanel.h"

#include "base/WindowOps.h"
#include "ui/Accessible.h"
#include "ui/Controls.h"
#include "ui/CoreText.h"
#include "ui/ExitLineEdit.h"
#include "ui/RadioGroup.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>

namespace tarnwick {

OptionsPanel::OptionsPanel(QWidget* parent) {
    box = Named(new QGroupBox(QStringLiteral("More options"), parent), "optionsPanelBox");
    lessOptionsButton = Button(QStringLiteral("<< Back"), "lessOptionsButton", box);
    // In a check box caption "&&" shows a single "&" instead of marking a keyboard mnemonic.
    multiFileBox = Check(QStringLiteral("Enable multi file/path drag&&drop interface"), "multiFileBox", false, box);
    writeBackBox = Check(QStringLiteral("32bits write-back for VTR+"), "writeBackBox", true, box);
    swapOnDiskBox = Check(QStringLiteral("Use swap file on disk"), "swapOnDiskBox", true, box);
    swapOnDiskBox->setToolTip(QStringLiteral("I recommend to keep it checked"));
    noHintsBox = Check(QStringLiteral("No hints"), "noHintsBox", false, box);
    auto* swapCaption = Caption(QStringLiteral("V-Swap file path:"), "swapFolderCaption", box);
    // "$asoutput" is the default token; SwapPathLeft restores it when the field is emptied and
    // never appends "/" to it.
    swapFolderField = Named(new ExitLineEdit(QStringLiteral("$asoutput"), box), "swapFolderField");
    swapFolderField->setMinimumWidth(417);
    NameForReaders(*swapFolderField, QStringLiteral("V-Swap file path"),
                   QStringLiteral("Folder of the swap file; $asoutput means the output folder"));
    compressionLevelGroup =
        Named(new RadioGroup(QStringLiteral("Compression level"), {"Min", "Fast", "Medium", "Max"}, box),
              "compressionLevelGroup");
    // Index 3 is "Max", which CompressionLevelChosen maps to 9, the same value m_packLevel starts
    // with, so level and group agree before any Click is handled.
    compressionLevelGroup->SetItemIndex(3);
    driveFontSizeGroup = Named(new RadioGroup(QStringLiteral("V-Drive font size"), {"Small", "Medium", "Large"}, box),
                               "driveFontSizeGroup");
    // Index 0 is "Small", which VirtDriveFontSize turns into 8 points.
    driveFontSizeGroup->SetItemIndex(0);
    pluginBox = Named(new QGroupBox(QStringLiteral("Current external plugin"), box), "pluginBox");
    auto* nameCaption = Caption(QStringLiteral("name:"), "pluginNameCaption", pluginBox);
    pluginNameLabel = Caption(QString(), "pluginNameLabel", pluginBox);
    auto* versionCaption = Caption(QStringLiteral("version:"), "pluginVersionCaption", pluginBox);
    pluginVersionLabel = Caption(QString(), "pluginVersionLabel", pluginBox);
    // Captions sit in row 0 with their values below them in row 1; equal stretch gives both
    // columns the same width.
    auto* plugs = new QGridLayout(pluginBox);
    plugs->addWidget(nameCaption, 0, 0);
    plugs->addWidget(pluginNameLabel, 1, 0);
    plugs->addWidget(versionCaption, 0, 1);
    plugs->addWidget(pluginVersionLabel, 1, 1);
    plugs->setColumnStretch(0, 1);
    plugs->setColumnStretch(1, 1);

    auto* grid = new QGridLayout(box);
    grid->addWidget(lessOptionsButton, 0, 0, Qt::AlignLeft);
    grid->addWidget(multiFileBox, 1, 0);
    grid->addWidget(writeBackBox, 1, 1);
    grid->addWidget(swapOnDiskBox, 2, 0);
    grid->addWidget(noHintsBox, 2, 1);
    grid->addWidget(swapCaption, 3, 0, 1, 2);
    grid->addWidget(swapFolderField, 4, 0, 1, 2);
    grid->addWidget(compressionLevelGroup, 5, 0);
    grid->addWidget(driveFontSizeGroup, 5, 1);
    grid->addWidget(pluginBox, 6, 0, 1, 2);
    // Row 5, holding the two radio groups, takes any extra height.
    grid->setRowStretch(5, 1);
}

void OptionsPanel::ReadInto(RunSettings& settings) const {
    settings.writeBack = writeBackBox->isChecked();
    settings.multi = multiFileBox->isChecked();
    settings.onDisk = swapOnDiskBox->isChecked();
    settings.swapPath = ToCore(swapFolderField->text());
    // The level comes from the stored field, not from the group's current index.
    settings.packLevel = m_packLevel;
}

int OptionsPanel::VirtDriveFontSize() const {
    // Index 0 and -1 (nothing chosen) both fall to the default of 8 points.
    switch (driveFontSizeGroup->ItemIndex()) {
    case 1:
        return 10;
    case 2:
        return 12;
    default:
        return 8;
    }
}

void OptionsPanel::ApplyVirtDriveFont(QTableView& grid) const {
    const int size = VirtDriveFontSize();
    QFont font = grid.font();
    font.setPointSize(size);
    grid.setFont(font);
    QHeaderView* rows = grid.verticalHeader();
    // Lowering the minimum lets a small row height such as 16 pixels for 8 points stand instead of
    // being raised to the header's minimum section size.
    rows->setMinimumSectionSize(1);
    // Fixed mode keeps rows at the default size and stops the user from resizing them.
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setDefaultSectionSize(2 * size);
}

void OptionsPanel::CompressionLevelChosen(int index) {
    // Indexed by the group's item: Min 1, Fast 2, Medium 5, Max 9; for example, index 2 sets level
    // 5.
    static constexpr int kLevels[] = {1, 2, 5, 9};
    // An index outside 0 to 3, such as -1 when nothing is checked, leaves the level unchanged.
    if (index >= 0 && index < 4) {
        m_packLevel = kLevels[index];
    }
}

void OptionsPanel::UseSwapToggled(bool checked) {
    // The folder can only be edited while the swap file is used; its text is kept either way.
    swapFolderField->setEnabled(checked);
}

void OptionsPanel::SwapPathLeft() {
    const QString text = swapFolderField->text();
    if (text.isEmpty()) {
        swapFolderField->setText(QStringLiteral("$asoutput"));
        return;
    }
    // The token is matched in any case and then left as typed, so "$ASOUTPUT" stays; "C:/tmp"
    // becomes "C:/tmp/", while "C:/tmp/" is unchanged.
    if (text.compare(QStringLiteral("$asoutput"), Qt::CaseInsensitive) != 0 && !text.endsWith(QLatin1Char('/'))) {
        swapFolderField->setText(text + QLatin1Char('/'));
    }
}

} // namespace tarnwick
