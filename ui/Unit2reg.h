#pragma once

#include <QString>

class QPlainTextEdit;

namespace tarnwick {

class TForm1;

// The settings file: Tarnwick/Tarnwick.conf (INI) under the user's configuration folder
// (XDG_CONFIG_HOME). Its group "Tarnwick" is the main section, "Tarnwick/VTRMessaging" the message
// section below it.
[[nodiscard]] QString SettingsFilePath();

// Reads both sections and applies each stored value to its control exactly as the user changing
// it would (the control's action runs when the state changes). Without a main section nothing
// changes and "Save options to registry" stays off. A missing required value or a value of the wrong
// type is told in a box and ends the load; what was applied before it stays.
void LoadOptions(TForm1& form);

// With "Save options to registry" on, writes both sections from the controls (passwords are never
// stored); with it off, deletes the main section and everything below it.
void SaveOptions(TForm1& form);

// The user charset as one string: the characters of every line, with nothing between lines.
[[nodiscard]] QString UserCharsetText(const QPlainTextEdit& memo);

} // namespace tarnwick
