#pragma once

#include <QString>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QWidget;

namespace tarnwick {

class RadioGroup;
class MainWindow;

// The controls whose state the settings file keeps, named as on the main window.
struct StoredControls {
    // Main section.
    QCheckBox* confirmPasswordBox;
    QCheckBox* saveOptionsBox;
    QCheckBox* chooseDestinationBox;
    QCheckBox* packSourceBox;
    RadioGroup* methodGroup;
    QComboBox* vtrTimesBox;
    QCheckBox* showPasswordBox;
    QCheckBox* deleteAfterBox;
    QCheckBox* multiFileBox;
    QCheckBox* swapOnDiskBox;
    QLineEdit* swapFolderField;
    RadioGroup* compressionLevelGroup;
    RadioGroup* driveFontSizeGroup;
    QCheckBox* noHintsBox;
    QCheckBox* writeBackBox;
    // Message section.
    QCheckBox* showPasswordsBox;
    QCheckBox* checkPasswordsBox;
    QCheckBox* forcedEntersBox;
    QComboBox* firstTimesBox;
    QComboBox* secondTimesBox;
    RadioGroup* charsetGroup;
    QCheckBox* saveCharsetBox;
    QPlainTextEdit* userCharsetField;
};

// The settings file: Tarnwick/Tarnwick.conf (INI) under the user's configuration folder
// (XDG_CONFIG_HOME). Its group "Tarnwick" is the main section, "Tarnwick/VTRMessaging" the message
// section below it.
[[nodiscard]] QString SettingsFilePath();

// Reads both sections and applies each stored value to its control exactly as the user changing
// it would (the control's action runs when the state changes). Without a main section nothing
// changes and "Save options to registry" stays off. A missing required value or a value of the wrong
// type is told in a box over window and ends the load; what was applied before it stays.
void LoadOptions(const StoredControls& controls, QWidget& window);
// The same for the main window's stored controls, boxes over the window, as at its start.
void LoadOptions(MainWindow& window);

// With "Save options to registry" on, writes both sections from the controls (passwords are never
// stored); with it off, deletes the main section and everything below it.
void SaveOptions(const StoredControls& controls, QWidget& window);

// The user charset as one string: the characters of every line, with nothing between lines.
[[nodiscard]] QString UserCharsetText(const QPlainTextEdit& memo);

} // namespace tarnwick
