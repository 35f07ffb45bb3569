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
    box = Named(new QGroupBox(QStringLiteral("More options"), parent), "gboxoptions");
    Button4 = Button(QStringLiteral("<< Back"), "Button4", box);
    opts_mfile = Check(QStringLiteral("Enable multi file/path drag&&drop interface"), "opts_mfile", false, box);
    opts_wback = Check(QStringLiteral("32bits write-back for VTR+"), "opts_wback", true, box);
    opts_useSwap = Check(QStringLiteral("Use swap file on disk"), "opts_useSwap", true, box);
    opts_useSwap->setToolTip(QStringLiteral("I recommend to keep it checked"));
    opts_noHint = Check(QStringLiteral("No hints"), "opts_noHint", false, box);
    auto* swapCaption = Caption(QStringLiteral("V-Swap file path:"), "LabelSwap", box);
    opts_swppath = Named(new ExitLineEdit(QStringLiteral("$asoutput"), box), "opts_swppath");
    opts_swppath->setMinimumWidth(417);
    NameForReaders(*opts_swppath, QStringLiteral("V-Swap file path"),
                   QStringLiteral("Folder of the swap file; $asoutput means the output folder"));
    opts_complevel = Named(new RadioGroup(QStringLiteral("Compression level"), {"Min", "Fast", "Medium", "Max"}, box),
                           "opts_complevel");
    opts_complevel->SetItemIndex(3);
    opts_vdfontsize = Named(new RadioGroup(QStringLiteral("V-Drive font size"), {"Small", "Medium", "Large"}, box),
                            "opts_vdfontsize");
    opts_vdfontsize->SetItemIndex(0);
    gbplugs = Named(new QGroupBox(QStringLiteral("Current external plugin"), box), "gbplugs");
    auto* nameCaption = Caption(QStringLiteral("name:"), "LabelPlugName", gbplugs);
    plugname = Caption(QString(), "plugname", gbplugs);
    auto* versionCaption = Caption(QStringLiteral("version:"), "LabelPlugVersion", gbplugs);
    plugversion = Caption(QString(), "plugversion", gbplugs);
    auto* plugs = new QGridLayout(gbplugs);
    plugs->addWidget(nameCaption, 0, 0);
    plugs->addWidget(plugname, 1, 0);
    plugs->addWidget(versionCaption, 0, 1);
    plugs->addWidget(plugversion, 1, 1);
    plugs->setColumnStretch(0, 1);
    plugs->setColumnStretch(1, 1);

    auto* grid = new QGridLayout(box);
    grid->addWidget(Button4, 0, 0, Qt::AlignLeft);
    grid->addWidget(opts_mfile, 1, 0);
    grid->addWidget(opts_wback, 1, 1);
    grid->addWidget(opts_useSwap, 2, 0);
    grid->addWidget(opts_noHint, 2, 1);
    grid->addWidget(swapCaption, 3, 0, 1, 2);
    grid->addWidget(opts_swppath, 4, 0, 1, 2);
    grid->addWidget(opts_complevel, 5, 0);
    grid->addWidget(opts_vdfontsize, 5, 1);
    grid->addWidget(gbplugs, 6, 0, 1, 2);
    grid->setRowStretch(5, 1);
}

void OptionsPanel::ReadInto(RunSettings& settings) const {
    settings.writeBack = opts_wback->isChecked();
    settings.multi = opts_mfile->isChecked();
    settings.onDisk = opts_useSwap->isChecked();
    settings.swapPath = ToCore(opts_swppath->text());
    settings.packLevel = m_packLevel;
}

int OptionsPanel::VirtDriveFontSize() const {
    switch (opts_vdfontsize->ItemIndex()) {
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
    rows->setMinimumSectionSize(1);
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setDefaultSectionSize(2 * size);
}

void OptionsPanel::CompressionLevelChosen(int index) {
    static constexpr int kLevels[] = {1, 2, 5, 9};
    if (index >= 0 && index < 4) {
        m_packLevel = kLevels[index];
    }
}

void OptionsPanel::UseSwapToggled(bool checked) {
    opts_swppath->setEnabled(checked);
}

void OptionsPanel::SwapPathLeft() {
    const QString text = opts_swppath->text();
    if (text.isEmpty()) {
        opts_swppath->setText(QStringLiteral("$asoutput"));
        return;
    }
    if (text.compare(QStringLiteral("$asoutput"), Qt::CaseInsensitive) != 0 && !text.endsWith(QLatin1Char('/'))) {
        opts_swppath->setText(text + QLatin1Char('/'));
    }
}

} // namespace tarnwick
