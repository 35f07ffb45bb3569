/*
 * Builds the Processing page and updates it as a run reports in. Every value label starts hidden
 * with its space reserved and is shown the first time a setter fills it. SetProgress drives the
 * bar and the percentage label. Through UpdateSpeed it also drives the speed and time-left labels,
 * which the ProgressRate functions work out from the size label's number, the percentage and a
 * timer restarted whenever a new measure begins.
 */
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
    // Keeping the size while hidden stops rows from collapsing and the grid from shifting when
    // values appear.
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
    box = Named(new QGroupBox(parent), "processingPageBox");
    auto* fileCaption = Caption(QStringLiteral("File to process:"), "fileCaption", box);
    fileValue = ValueLabel("fileValue", box);
    auto* sizeCaption = Caption(QStringLiteral("File size:"), "sizeCaption", box);
    sizeValue = ValueLabel("sizeValue", box);
    auto* modeCaption = Caption(QStringLiteral("Processing mode:"), "modeCaption", box);
    modeValue = ValueLabel("modeValue", box);
    auto* versionCaption = Caption(QStringLiteral("VTRPlus dll version:"), "engineVersionCaption", box);
    engineVersionValue = ValueLabel("engineVersionValue", box);
    auto* speedCaption = Caption(QStringLiteral("Speed:"), "speedCaption", box);
    speedValue = ValueLabel("speedValue", box);
    auto* timeLeftCaption = Caption(QStringLiteral("Time left:"), "timeLeftCaption", box);
    timeLeftValue = ValueLabel("timeLeftValue", box);
    auto* completedCaption = Caption(QStringLiteral("Completed:"), "completedCaption", box);
    progressBar = Named(new QProgressBar(box), "progressBar");
    // The range 0 to 100 matches the percent SetProgress receives.
    progressBar->setRange(0, 100);
    progressBar->setValue(0);
    // The bar's own text is hidden; percentValue beside it shows the number instead.
    progressBar->setTextVisible(false);
    progressBar->setMinimumWidth(305);
    percentValue = ValueLabel("percentValue", box);
    cancelButton = Button(QStringLiteral("Cancel operation"), "cancelButton", box);
    // Stays disabled until a run enables it through SetCancelEnabled.
    cancelButton->setEnabled(false);

    auto* grid = new QGridLayout(box);
    // Each pair becomes one grid row: the caption in column 0, the value spanning columns 1 and 2.
    const std::pair<QLabel*, QLabel*> rows[] = {{fileCaption, fileValue},   {sizeCaption, sizeValue},
                                                {modeCaption, modeValue},   {versionCaption, engineVersionValue},
                                                {speedCaption, speedValue}, {timeLeftCaption, timeLeftValue}};
    int row = 0;
    for (const auto& [caption, value] : rows) {
        grid->addWidget(caption, row, 0);
        grid->addWidget(value, row, 1, 1, 2);
        ++row;
    }
    // After the six rows 0 to 5, row 6 is a stretch spacer, the progress row is 7, row 8 is
    // another spacer and the cancel button sits in row 9.
    grid->setRowStretch(row++, 1);
    grid->addWidget(completedCaption, row, 0);
    grid->addWidget(progressBar, row, 1);
    grid->addWidget(percentValue, row, 2);
    ++row;
    grid->setRowStretch(row++, 1);
    grid->addWidget(cancelButton, row, 0);
    // Column 1 takes the extra width, so the progress bar widens with the page.
    grid->setColumnStretch(1, 1);
}

void ProcessingPage::SetFile(const QString& text) {
    ShowValue(fileValue, text);
}

void ProcessingPage::SetSize(const QString& text) {
    ShowValue(sizeValue, text);
}

void ProcessingPage::SetMode(const QString& text) {
    ShowValue(modeValue, text);
}

void ProcessingPage::SetEngineVersion(const QString& text) {
    ShowValue(engineVersionValue, text);
}

void ProcessingPage::SetProgress(int percent) {
    progressBar->setValue(percent);
    // For example, 42 shows "42%".
    ShowValue(percentValue, QString::number(percent) + QLatin1Char('%'));
    UpdateSpeed(percent);
}

void ProcessingPage::UpdateSpeed(int percent) {
    // A new run (or the chunk loop after packing) starts over from a lower percentage.
    if (StartsNewMeasure(percent, m_lastPercent, m_speedClock.isValid())) {
        // Restarting here also guards the rate functions: percent 0 never reaches TimeLeftText's
        // division by percent. For example, the first call, or 30 arriving after 95, blanks speed
        // and time left.
        m_speedClock.start();
        m_lastPercent = percent;
        ShowValue(speedValue, QString());
        ShowValue(timeLeftValue, QString());
        return;
    }
    // Recorded on every call so that a later drop below it is noticed as a new measure.
    m_lastPercent = percent;
    const qint64 elapsedMs = m_speedClock.elapsed();
    // Zero milliseconds since the restart would divide by zero in SpeedText, so the labels keep
    // their last text.
    if (elapsedMs <= 0) {
        return;
    }
    // The size label must hold a plain byte count; text that is not a number reads as 0 and so
    // gives "0.0 MB/s".
    ShowValue(speedValue, SpeedText(sizeValue->text().toLongLong(), percent, elapsedMs));
    ShowValue(timeLeftValue, TimeLeftText(percent, elapsedMs));
}

void ProcessingPage::SetCancelEnabled(bool enabled) {
    cancelButton->setEnabled(enabled);
}

} // namespace tarnwick
