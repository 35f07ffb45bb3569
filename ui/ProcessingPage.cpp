#include "ui/ProcessingPage.h"

#include "ui/Controls.h"
#include "ui/ProgressRate.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <utility>

namespace tarnwick {
namespace {

// A value label: hidden until a run fills it, its place kept meanwhile.
QLabel* ValueLabel(const char* name, QWidget* parent) {
    auto* label = Caption(QString(), name, parent);
    QSizePolicy policy = label->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    label->setSizePolicy(policy);
    label->hide();
    return label;
}

void ShowValue(QLabel* label, const QString& text) {
    label->setText(text);
    label->show();
}

} // namespace

ProcessingPage::ProcessingPage(QWidget* parent) {
    box = Named(new QGroupBox(parent), "gbox2");
    auto* fileCaption = Caption(QStringLiteral("File to process:"), "Label4", box);
    procfile = ValueLabel("procfile", box);
    auto* sizeCaption = Caption(QStringLiteral("File size:"), "Label5", box);
    procsize = ValueLabel("procsize", box);
    auto* modeCaption = Caption(QStringLiteral("Processing mode:"), "Label6", box);
    procmode = ValueLabel("procmode", box);
    auto* versionCaption = Caption(QStringLiteral("VTRPlus dll version:"), "Label8", box);
    dllversion = ValueLabel("dllversion", box);
    auto* speedCaption = Caption(QStringLiteral("Speed:"), "LabelSpeed", box);
    procspeed = ValueLabel("procspeed", box);
    auto* timeLeftCaption = Caption(QStringLiteral("Time left:"), "LabelTimeLeft", box);
    proctimeleft = ValueLabel("proctimeleft", box);
    auto* completedCaption = Caption(QStringLiteral("Completed:"), "Label7", box);
    procbar = Named(new QProgressBar(box), "procbar");
    procbar->setRange(0, 100);
    procbar->setValue(0);
    procbar->setTextVisible(false);
    procbar->setMinimumWidth(305);
    procproc = ValueLabel("procproc", box);
    proccancel = Button(QStringLiteral("Cancel operation"), "proccancel", box);
    proccancel->setEnabled(false);

    auto* grid = new QGridLayout(box);
    const std::pair<QLabel*, QLabel*> rows[] = {{fileCaption, procfile},   {sizeCaption, procsize},
                                                {modeCaption, procmode},   {versionCaption, dllversion},
                                                {speedCaption, procspeed}, {timeLeftCaption, proctimeleft}};
    int row = 0;
    for (const auto& [caption, value] : rows) {
        grid->addWidget(caption, row, 0);
        grid->addWidget(value, row, 1, 1, 2);
        ++row;
    }
    grid->setRowStretch(row++, 1);
    grid->addWidget(completedCaption, row, 0);
    grid->addWidget(procbar, row, 1);
    grid->addWidget(procproc, row, 2);
    ++row;
    grid->setRowStretch(row++, 1);
    grid->addWidget(proccancel, row, 0);
    grid->setColumnStretch(1, 1);
}

void ProcessingPage::SetFile(const QString& text) {
    ShowValue(procfile, text);
}

void ProcessingPage::SetSize(const QString& text) {
    ShowValue(procsize, text);
}

void ProcessingPage::SetMode(const QString& text) {
    ShowValue(procmode, text);
}

void ProcessingPage::SetEngineVersion(const QString& text) {
    ShowValue(dllversion, text);
}

void ProcessingPage::SetProgress(int percent) {
    procbar->setValue(percent);
    ShowValue(procproc, QString::number(percent) + QLatin1Char('%'));
    UpdateSpeed(percent);
}

void ProcessingPage::UpdateSpeed(int percent) {
    // A new run (or the chunk loop after packing) starts over from a lower percentage.
    if (StartsNewMeasure(percent, m_lastPercent, m_speedClock.isValid())) {
        m_speedClock.start();
        m_lastPercent = percent;
        ShowValue(procspeed, QString());
        ShowValue(proctimeleft, QString());
        return;
    }
    m_lastPercent = percent;
    const qint64 elapsedMs = m_speedClock.elapsed();
    if (elapsedMs <= 0) {
        return;
    }
    ShowValue(procspeed, SpeedText(procsize->text().toLongLong(), percent, elapsedMs));
    ShowValue(proctimeleft, TimeLeftText(percent, elapsedMs));
}

void ProcessingPage::SetCancelEnabled(bool enabled) {
    proccancel->setEnabled(enabled);
}

} // namespace tarnwick
