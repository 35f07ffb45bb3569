#pragma once

#include <QString>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QWidget;

namespace tarnwick {

class RadioGroup;
class TForm1;

// The controls whose state the settings file keeps, named as on the main window.
struct StoredControls {
    // Main section.
    QCheckBox* cb2;
    QCheckBox* cb3;
    QCheckBox* cb4;
    QCheckBox* cb5;
    RadioGroup* rg1;
    QComboBox* cb1;
    QCheckBox* showpwd;
    QCheckBox* cb_fdelete;
    QCheckBox* opts_mfile;
    QCheckBox* opts_useSwap;
    QLineEdit* opts_swppath;
    RadioGroup* opts_complevel;
    RadioGroup* opts_vdfontsize;
    QCheckBox* opts_noHint;
    QCheckBox* opts_wback;
    // Message section.
    QCheckBox* vtrm_sp;
    QCheckBox* vtrm_cp;
    QCheckBox* vtrm_ft;
    QComboBox* VTRt1;
    QComboBox* VTRt2;
    RadioGroup* charsettype;
    QCheckBox* vtrm_sr;
    QPlainTextEdit* usercharset;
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
void LoadOptions(TForm1& form);

// With "Save options to registry" on, writes both sections from the controls (passwords are never
// stored); with it off, deletes the main section and everything below it.
void SaveOptions(const StoredControls& controls, QWidget& window);

// The user charset as one string: the characters of every line, with nothing between lines.
[[nodiscard]] QString UserCharsetText(const QPlainTextEdit& memo);

} // namespace tarnwick
