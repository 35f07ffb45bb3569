/*
 * Saves and restores the window's options in an INI file under the user's config folder, with a
 * main section and a messaging section nested inside it. Loading goes key by key into the controls
 * through Loader, which stops the whole load at the first missing or mistyped required key after a
 * message box. Saving goes through Writer, which syncs after each key and stops at the first
 * failure. Keys wrapped in IfPresent are read only when stored, so files lacking them still load,
 * while saving always writes them. When "save options" is off, saving instead removes the main
 * section along with the messaging section inside it.
 */
#include "ui/SettingsStore.h"

#include "ui/Dialogs.h"
#include "ui/ExitLineEdit.h"
#include "ui/RadioGroup.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QSettings>
#include <QSignalBlocker>
#include <QStandardPaths>

#include <optional>

namespace tarnwick {
namespace {

// Group names in the INI file; the messaging group is nested inside the main one.
const QString kMainGroup = QStringLiteral("Tarnwick");
const QString kMessageGroup = QStringLiteral("VTRMessaging");
// Used only in error messages, to name the section that could not be opened or deleted.
const QString kMainPath = QStringLiteral("SOFTWARE\\Tarnwick\\");
const QString kMessagePath = QStringLiteral("SOFTWARE\\Tarnwick\\VTRMessaging\\");

// Reads the values of one section; each failure is told to the user once and ends the load.
class Loader {
public:
    Loader(QSettings& settings, QWidget* parent) : m_settings(settings), m_parent(parent) {}

    // Checked against the current group, so the same Loader serves both sections once the group
    // changes.
    [[nodiscard]] bool Present(const QString& name) const { return m_settings.contains(name); }

    // A flag or an integer: a 32-bit integer, stored as decimal text.
    [[nodiscard]] std::optional<int> Int(const QString& name) {
        if (!Present(name)) {
            return Fail(QStringLiteral("Failed to get data for '%1'"), name);
        }
        const QVariant value = m_settings.value(name);
        // Numeric and text values alike are parsed as base-10 text, so 1 and "1" load the same
        // way; text such as "12abc", or a number beyond the 32-bit range, fails to parse.
        switch (value.typeId()) {
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::QString: {
            bool ok = false;
            const int number = value.toString().toInt(&ok, 10);
            if (ok) {
                return number;
            }
            break;
        }
        default:
            break;
        }
        // Any other stored type, and text that did not parse, is reported as invalid.
        return Fail(QStringLiteral("Invalid data type for '%1'"), name);
    }

    [[nodiscard]] std::optional<QString> Text(const QString& name) {
        if (!Present(name)) {
            return Fail(QStringLiteral("Failed to get data for '%1'"), name);
        }
        const QVariant value = m_settings.value(name);
        // Only a text value passes; any other type is reported as invalid.
        if (value.typeId() != QMetaType::QString) {
            return Fail(QStringLiteral("Invalid data type for '%1'"), name);
        }
        return value.toString();
    }

    bool Flag(const QString& name, QCheckBox* box) {
        const auto value = Int(name);
        if (value) {
            // Any nonzero number checks the box.
            box->setChecked(*value != 0);
        }
        return value.has_value();
    }

    bool Index(const QString& name, RadioGroup* group) {
        const auto value = Int(name);
        if (value) {
            // An out-of-range index is ignored by SetItemIndex, yet the key still counts as
            // loaded; a valid one makes the group emit Click, just as a user choice would.
            group->SetItemIndex(*value);
        }
        return value.has_value();
    }

    // Selecting a list entry puts its text in the box without the box's text check.
    bool ListIndex(const QString& name, QComboBox* box) {
        const auto value = Int(name);
        // An index outside the list, including the -1 saved for a typed value, leaves the box's
        // current entry and still counts as loaded.
        if (value && *value >= 0 && *value < box->count()) {
            // The blocker lasts only to the end of this block, so the box's signals resume right
            // after the selection.
            const QSignalBlocker quiet(box);
            box->setCurrentIndex(*value);
        }
        return value.has_value();
    }

    bool TextField(const QString& name, QLineEdit* field) {
        const auto value = Text(name);
        if (value) {
            field->setText(*value);
        }
        return value.has_value();
    }

    // A missing key counts as success and leaves the control as it was; a present but bad key
    // fails as usual.
    template <typename Apply> bool IfPresent(const QString& name, Apply apply) { return !Present(name) || apply(); }

private:
    std::nullopt_t Fail(const QString& message, const QString& name) {
        // The message names the key, for example "Failed to get data for 'UsePack'".
        Dialogs::Message(m_parent, message.arg(name));
        return std::nullopt;
    }

    QSettings& m_settings;
    QWidget* m_parent;
};

// Writes values one by one, each made durable before the next, so that a failure leaves the values
// before it written and abandons the rest.
class Writer {
public:
    Writer(QSettings& settings, QWidget* parent) : m_settings(settings), m_parent(parent) {}

    bool Put(const QString& name, const QVariant& value) {
        m_settings.setValue(name, value);
        // Syncing after each value flushes it and refreshes status(), so the check reports on this
        // key alone.
        m_settings.sync();
        if (m_settings.status() != QSettings::NoError) {
            Dialogs::Message(m_parent, QStringLiteral("Failed to set data for '%1'").arg(name));
            return false;
        }
        return true;
    }
    // Flags are stored as 1 or 0, which Loader::Int reads back.
    bool Flag(const QString& name, const QCheckBox* box) { return Put(name, box->isChecked() ? 1 : 0); }
    bool Int(const QString& name, int value) { return Put(name, value); }
    bool Text(const QString& name, const QString& value) { return Put(name, value); }

private:
    QSettings& m_settings;
    QWidget* m_parent;
};

// The list entry the box shows; -1 for a typed value that is no entry ("10", "03"), which a later load
// leaves at the box's initial entry instead of emptying the box.
int ListIndexOf(const QComboBox& box) {
    // Exact match on the shown text; for example, with entries "1", "3" and "5" showing "3", the
    // result is 1.
    return box.findText(box.currentText(), Qt::MatchExactly);
}

bool LoadMainSection(Loader& in, const StoredControls& controls) {
    // "No hints" first, so that applying the method below already finds the hints suppressed.
    if (!in.IfPresent(QStringLiteral("NoHints"),
                      [&] { return in.Flag(QStringLiteral("NoHints"), controls.noHintsBox); })) {
        return false;
    }
    // Reaching here means a main section was saved, so the "save options" box is checked to match.
    controls.saveOptionsBox->setChecked(true);
    // The first seven keys are required and the rest optional; && evaluates left to right and
    // stops at the first failure, leaving the controls after it at their current values.
    return in.Flag(QStringLiteral("CheckPassword"), controls.confirmPasswordBox) &&
           in.Flag(QStringLiteral("ChoosePath"), controls.chooseDestinationBox) &&
           in.Flag(QStringLiteral("UsePack"), controls.packSourceBox) &&
           in.Index(QStringLiteral("MethodDef"), controls.methodGroup) &&
           in.ListIndex(QStringLiteral("TimesDef"), controls.vtrTimesBox) &&
           in.Flag(QStringLiteral("ShowPassword"), controls.showPasswordBox) &&
           in.Flag(QStringLiteral("DeleteFile"), controls.deleteAfterBox) &&
           in.IfPresent(QStringLiteral("MultiPathing"),
                        [&] { return in.Flag(QStringLiteral("MultiPathing"), controls.multiFileBox); }) &&
           in.IfPresent(QStringLiteral("Swapping"),
                        [&] { return in.Flag(QStringLiteral("Swapping"), controls.swapOnDiskBox); }) &&
           in.IfPresent(QStringLiteral("Swappath"),
                        [&] { return in.TextField(QStringLiteral("Swappath"), controls.swapFolderField); }) &&
           in.IfPresent(QStringLiteral("CompressionLevel"),
                        [&] { return in.Index(QStringLiteral("CompressionLevel"), controls.compressionLevelGroup); }) &&
           in.IfPresent(QStringLiteral("VirtDriveFontSize"),
                        [&] { return in.Index(QStringLiteral("VirtDriveFontSize"), controls.driveFontSizeGroup); }) &&
           in.IfPresent(QStringLiteral("WriteBack"),
                        [&] { return in.Flag(QStringLiteral("WriteBack"), controls.writeBackBox); });
}

bool LoadMessageSection(Loader& in, const StoredControls& controls) {
    // The first five keys are required and the last two optional, with the same left-to-right stop
    // as the main section.
    const bool loaded = in.Flag(QStringLiteral("ShowPasswords"), controls.showPasswordsBox) &&
                        in.Flag(QStringLiteral("CheckPasswords"), controls.checkPasswordsBox) &&
                        in.Flag(QStringLiteral("ForcedEnters"), controls.forcedEntersBox) &&
                        in.ListIndex(QStringLiteral("Times1Def"), controls.firstTimesBox) &&
                        in.ListIndex(QStringLiteral("Times2Def"), controls.secondTimesBox) &&
                        in.IfPresent(QStringLiteral("CharsetType"),
                                     [&] { return in.Index(QStringLiteral("CharsetType"), controls.charsetGroup); }) &&
                        in.IfPresent(QStringLiteral("SaveCharsetToRegistry"), [&] {
                            return in.Flag(QStringLiteral("SaveCharsetToRegistry"), controls.saveCharsetBox);
                        });
    if (!loaded) {
        return false;
    }
    // The charset is read only when the box just loaded is checked and the key exists; with the
    // box off, a stored charset is ignored.
    if (controls.saveCharsetBox->isChecked() && in.Present(QStringLiteral("UserCharset"))) {
        const auto text = in.Text(QStringLiteral("UserCharset"));
        if (!text) {
            return false;
        }
        controls.userCharsetField->clear();
        controls.userCharsetField->setPlainText(*text);
    }
    return true;
}

bool SaveMainSection(Writer& out, const StoredControls& controls) {
    // Every key is written, including those that are optional on load. NoHints comes near the end
    // here although loading reads it first; the order only decides where a failed write stops.
    return out.Flag(QStringLiteral("CheckPassword"), controls.confirmPasswordBox) &&
           out.Flag(QStringLiteral("ChoosePath"), controls.chooseDestinationBox) &&
           out.Flag(QStringLiteral("UsePack"), controls.packSourceBox) &&
           out.Int(QStringLiteral("MethodDef"), controls.methodGroup->ItemIndex()) &&
           out.Int(QStringLiteral("TimesDef"), ListIndexOf(*controls.vtrTimesBox)) &&
           out.Flag(QStringLiteral("ShowPassword"), controls.showPasswordBox) &&
           out.Flag(QStringLiteral("DeleteFile"), controls.deleteAfterBox) &&
           out.Flag(QStringLiteral("MultiPathing"), controls.multiFileBox) &&
           out.Flag(QStringLiteral("Swapping"), controls.swapOnDiskBox) &&
           out.Text(QStringLiteral("Swappath"), controls.swapFolderField->text()) &&
           out.Int(QStringLiteral("CompressionLevel"), controls.compressionLevelGroup->ItemIndex()) &&
           out.Int(QStringLiteral("VirtDriveFontSize"), controls.driveFontSizeGroup->ItemIndex()) &&
           out.Flag(QStringLiteral("NoHints"), controls.noHintsBox) &&
           out.Flag(QStringLiteral("WriteBack"), controls.writeBackBox);
}

bool SaveMessageSection(Writer& out, const StoredControls& controls) {
    return out.Flag(QStringLiteral("ShowPasswords"), controls.showPasswordsBox) &&
           out.Flag(QStringLiteral("CheckPasswords"), controls.checkPasswordsBox) &&
           out.Flag(QStringLiteral("ForcedEnters"), controls.forcedEntersBox) &&
           out.Int(QStringLiteral("Times1Def"), ListIndexOf(*controls.firstTimesBox)) &&
           out.Int(QStringLiteral("Times2Def"), ListIndexOf(*controls.secondTimesBox)) &&
           out.Int(QStringLiteral("CharsetType"), controls.charsetGroup->ItemIndex()) &&
           out.Flag(QStringLiteral("SaveCharsetToRegistry"), controls.saveCharsetBox) &&
           (!controls.saveCharsetBox->isChecked() ||
            out.Text(QStringLiteral("UserCharset"), UserCharsetText(*controls.userCharsetField)));
}

} // namespace

QString SettingsFilePath() {
    // On Linux this is typically ~/.config/Tarnwick/Tarnwick.conf.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Tarnwick/Tarnwick.conf");
}

QString UserCharsetText(const QPlainTextEdit& memo) {
    // Every kind of line break is removed, so the charset becomes a single line; "ab\ncd" gives
    // "abcd".
    QString text = memo.toPlainText();
    text.remove(QLatin1Char('\n'));
    text.remove(QLatin1Char('\r'));
    text.remove(QChar::LineSeparator);
    text.remove(QChar::ParagraphSeparator);
    return text;
}

void LoadOptions(const StoredControls& controls, QWidget& window) {
    // An explicit path with IniFormat uses the same file format on every platform instead of the
    // native store.
    QSettings settings(SettingsFilePath(), QSettings::IniFormat);
    // With no main section stored, every control keeps its built-in default.
    if (!settings.childGroups().contains(kMainGroup)) {
        return;
    }
    settings.beginGroup(kMainGroup);
    Loader in(settings, &window);
    // A failed main section skips the messaging section as well.
    if (!LoadMainSection(in, controls)) {
        return;
    }
    if (!settings.childGroups().contains(kMessageGroup)) {
        return;
    }
    settings.beginGroup(kMessageGroup);
    // The result is not needed, since the load ends here either way.
    LoadMessageSection(in, controls);
}

void SaveOptions(const StoredControls& controls, QWidget& window) {
    const QString path = SettingsFilePath();
    // With "save options" off, the stored main section, including the messaging group inside it,
    // is removed instead of written.
    if (!controls.saveOptionsBox->isChecked()) {
        QSettings settings(path, QSettings::IniFormat);
        if (!settings.childGroups().contains(kMainGroup)) {
            return;
        }
        settings.remove(kMainGroup);
        settings.sync();
        if (settings.status() != QSettings::NoError) {
            Dialogs::Message(&window, QStringLiteral("Can't delete path: ") + kMainPath);
        }
        return;
    }

    // The config folder is made first so that the very first save has a folder to write the file
    // into.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSettings settings(path, QSettings::IniFormat);
    // isWritable is false when the file cannot be written, for example because of its permissions.
    if (!settings.isWritable()) {
        Dialogs::Message(&window, QStringLiteral("Can't open path: ") + kMainPath);
        return;
    }
    Writer out(settings, &window);
    settings.beginGroup(kMainGroup);
    if (!SaveMainSection(out, controls)) {
        return;
    }
    // endGroup returns to the root, so the next group is named by its full path and the messaging
    // keys land inside the main section, where LoadOptions looks for them.
    settings.endGroup();
    if (!settings.isWritable()) {
        Dialogs::Message(&window, QStringLiteral("Can't open path: ") + kMessagePath);
        return;
    }
    settings.beginGroup(kMainGroup + QLatin1Char('/') + kMessageGroup);
    SaveMessageSection(out, controls);
}

} // namespace tarnwick
