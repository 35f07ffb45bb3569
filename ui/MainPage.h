#pragma once

#include <QString>

#include <optional>
#include <string>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPoint;
class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace tarnwick {

class ExitLineEdit;
class RadioGroup;
struct RunSettings;

// The main page of the main window: the method, the password, the VTR times, the log and the
// run's check boxes, with what a run takes from them and tells back through them.
class MainPage {
public:
    // Builds the page, "mainPageBox", as a child of parent.
    explicit MainPage(QWidget* parent);
    MainPage(const MainPage&) = delete;
    MainPage& operator=(const MainPage&) = delete;

    // The page and its controls (the window connects them and hands them to the settings store).
    QGroupBox* box;
    RadioGroup* methodGroup;
    ExitLineEdit* passwordField;
    QCheckBox* showPasswordBox;
    QComboBox* vtrTimesBox;
    QPlainTextEdit* logView;
    QPushButton* decodeButton;
    QPushButton* encodeButton;
    QCheckBox* deleteAfterBox;
    QCheckBox* chooseDestinationBox;
    QCheckBox* confirmPasswordBox;
    QCheckBox* packSourceBox;
    QCheckBox* saveOptionsBox;
    QPushButton* moreOptionsButton;
    // How long the typed password would hold against guessing with the chosen method.
    QLabel* strengthLabel;

    // Fills in what this page decides for a run: password (taken out of its field, which is left
    // empty), method, VTR times, packing and delete after.
    void ReadInto(RunSettings& settings);
    [[nodiscard]] bool PasswordTyped() const;
    void FocusPassword();
    // "Let me choose destination path".
    [[nodiscard]] bool ChoosesDestination() const;

    // Appends one line to the log, control characters escaped, and repaints it.
    void AppendLog(const std::string& line);
    // Brings the newest log line into view (only a shown log knows how its lines wrap).
    void ShowLastLogLine();

    // Shows the strength of the typed password against the chosen method (also to screen readers).
    void UpdateStrength();
    // "Generate a passphrase": fills the password field with a new passphrase and shows it once in
    // a box over window.
    void GeneratePassphrase(QWidget& window);
    // The field still holds the passphrase generated for it, untouched: it needs no second typing.
    [[nodiscard]] bool HoldsGeneratedPassphrase() const { return m_generatedUntouched; }

private:
    // The password field's context menu: the field's own entries and "Generate a passphrase".
    void ShowPasswordMenu(const QPoint& position);

    bool m_generatedUntouched = false;
};

// A VTR times text is valid when it is made only of digits and its value is 1 to 10 (leading zeros allowed).
[[nodiscard]] std::optional<int> TimesValue(const QString& text);

// An editable VTR times box with the entries 1 to 9, named name, showing the entry at initialIndex.
QComboBox* TimesBox(const QString& name, int initialIndex, QWidget* parent);

} // namespace tarnwick
