#pragma once

#include <QElapsedTimer>
#include <QString>

class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;

namespace tarnwick {

// The Processing page of the main window: the file a run works on, its size, mode and engine
// version, how far it has got with its speed and time left, and the "Cancel operation" button with
// the request it makes. The value labels stay hidden, their place kept, until a run fills them.
class ProcessingPage {
public:
    // Builds the page, "processingPageBox", as a child of parent.
    explicit ProcessingPage(QWidget* parent);
    ProcessingPage(const ProcessingPage&) = delete;
    ProcessingPage& operator=(const ProcessingPage&) = delete;

    // The page and its value controls (the window hands them on to the tests).
    QGroupBox* box;
    QLabel* fileValue;
    QLabel* sizeValue;
    QLabel* modeValue;
    QLabel* engineVersionValue;
    QLabel* speedValue;
    QLabel* timeLeftValue;
    QProgressBar* progressBar;
    QLabel* percentValue;
    QPushButton* cancelButton;

    void SetFile(const QString& text);
    // The size in bytes as a number: the speed is worked out from it.
    void SetSize(const QString& text);
    void SetMode(const QString& text);
    void SetEngineVersion(const QString& text);
    // The bar and the percentage, 0 to 100, with the speed and the time left so far; a lower
    // percentage than the last starts a new measure.
    void SetProgress(int percent);
    void SetCancelEnabled(bool enabled);

    // "Cancel operation" was pressed (or the window closed) during a run.
    void RequestCancel() { m_cancel = true; }
    [[nodiscard]] bool CancelRequested() const { return m_cancel; }
    void ClearCancel() { m_cancel = false; }

private:
    void UpdateSpeed(int percent);

    QElapsedTimer m_speedClock;
    int m_lastPercent = 0;
    bool m_cancel = false;
};

} // namespace tarnwick
