#pragma once

class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QTableView;
class QWidget;

namespace tarnwick {

class ExitLineEdit;
class RadioGroup;
struct RunSettings;

// The More options panel: multi-file mode, write-back, the swap file and its folder, compression
// level, the virtual drive's font size, hints, and the plug-in's labels.
class OptionsPanel {
public:
    // Builds the panel, "optionsPanelBox", as a child of parent.
    explicit OptionsPanel(QWidget* parent);
    OptionsPanel(const OptionsPanel&) = delete;
    OptionsPanel& operator=(const OptionsPanel&) = delete;

    // The panel and its controls (the window connects them and hands them to the settings store).
    QGroupBox* box;
    QPushButton* lessOptionsButton;
    QCheckBox* multiFileBox;
    QCheckBox* writeBackBox;
    QCheckBox* swapOnDiskBox;
    QCheckBox* noHintsBox;
    ExitLineEdit* swapFolderField;
    RadioGroup* compressionLevelGroup;
    RadioGroup* driveFontSizeGroup;
    QGroupBox* pluginBox;
    QLabel* pluginNameLabel;
    QLabel* pluginVersionLabel;

    // Fills in what this panel decides for a run: write-back, multi-file mode, swap file and its
    // folder, the deflate level.
    void ReadInto(RunSettings& settings) const;

    // The packer's deflate level set by "Compression level": 1, 2, 5 or 9.
    [[nodiscard]] int PackLevel() const { return m_packLevel; }
    // The virtual drive window's grid font size in points: 8, 10 or 12 by "V-Drive font size".
    [[nodiscard]] int VirtDriveFontSize() const;
    // Gives a grid of the virtual drive window that font size and rows of twice its height in pixels.
    void ApplyVirtDriveFont(QTableView& grid) const;

    // The controls' actions.
    void CompressionLevelChosen(int index);
    void UseSwapToggled(bool checked);
    // An empty swap path becomes "$asoutput"; any other folder ends in "/".
    void SwapPathLeft();

private:
    int m_packLevel = 9;
};

} // namespace tarnwick
