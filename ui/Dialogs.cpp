/*
 * Sends every message box and file dialog through one process-wide Script. In scripted mode a box
 * is recorded and answered from a queue of functions, and a file request is served from a queue of
 * optional names. Otherwise a real QMessageBox or QFileDialog runs modally. A file offered with
 * OfferFile is served to the next OpenFile before either route, in both modes. ResetScript empties
 * the queues, the record and the offer, but leaves the scripted switch as it is.
 */
#include "ui/Dialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>
#include <QStyle>

#include <deque>

namespace tarnwick::Dialogs {
namespace {

// The answers and files queues are consumed front first; shown collects boxes until TakeShownBoxes
// empties it.
struct Script {
    bool scripted = false;
    std::deque<std::function<bool(const ShownBox&)>> answers;
    std::deque<std::optional<QString>> files;
    std::vector<ShownBox> shown;
};

// A function-local static, so it is created on first use and shared by every caller.
Script& TheScript() {
    static Script script;
    return script;
}

std::optional<QString>& Offered() {
    static std::optional<QString> offered;
    return offered;
}

// A box as narrow as its short text ("No source!") leaves its title no room beside the frame's
// buttons, and the window manager cuts it to "I… n": the box is at least as wide as its title plus
// room for an icon and three buttons.
void LeaveRoomForTitle(QMessageBox& box) {
    // Only a grid layout gets the extra room; any other layout leaves the box unchanged.
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (grid == nullptr) {
        return;
    }
    QFont titleFont = box.font();
    titleFont.setBold(true);
    const int titleBar = box.style()->pixelMetric(QStyle::PM_TitleBarHeight);
    // For example, a title 80 pixels wide and a 30-pixel title bar give a minimum width of 80 +
    // 180 = 260.
    const int width = QFontMetrics(titleFont).horizontalAdvance(box.windowTitle()) + 6 * titleBar;
    // A spacer with zero height in a new row spanning all columns widens the box without adding
    // height.
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                  grid->columnCount());
}

bool Show(QWidget* parent, const ShownBox& box) {
    Script& script = TheScript();
    if (script.scripted) {
        // The box is recorded before the answer is looked up, so unanswered boxes also appear in
        // the record.
        script.shown.push_back(box);
        if (script.answers.empty()) {
            return false;
        }
        // The answer is moved out before the pop, which destroys the queue's copy.
        auto answer = std::move(script.answers.front());
        script.answers.pop_front();
        return answer(box);
    }
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    switch (box.kind) {
    case BoxKind::Plain:
        break;
    case BoxKind::Information:
        icon = QMessageBox::Information;
        break;
    case BoxKind::Warning:
        icon = QMessageBox::Warning;
        break;
    case BoxKind::WarningOkCancel:
        icon = QMessageBox::Warning;
        buttons = QMessageBox::Ok | QMessageBox::Cancel;
        break;
    case BoxKind::Question:
        icon = QMessageBox::Question;
        buttons = QMessageBox::Yes | QMessageBox::No;
        break;
    }
    QMessageBox message(icon, box.title, box.text, buttons, parent);
    // Whatever a box says can be copied: a generated passphrase, a path, an error to look up.
    message.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    LeaveRoomForTitle(message);
    const int answer = message.exec();
    // Only Yes, or OK on an OK/Cancel warning, counts as true; OK on a one-button box returns
    // false.
    return answer == QMessageBox::Yes || (box.kind == BoxKind::WarningOkCancel && answer == QMessageBox::Ok);
}

std::optional<QString> ScriptedFile() {
    Script& script = TheScript();
    if (script.files.empty()) {
        return std::nullopt;
    }
    // A queued nullopt is consumed like a name, and it cancels this request only.
    const bool named = script.files.front().has_value();
    const QString path = script.files.front().value_or(QString());
    script.files.pop_front();
    if (!named) {
        return std::nullopt;
    }
    return path;
}

std::optional<QString> ShowFileDialog(QWidget* parent, const QString& objectName, const QString& filter,
                                      QFileDialog::FileMode mode) {
    // Both modes open in the working directory with the title "Open" and the accept mode for
    // opening.
    QFileDialog dialog(parent, QStringLiteral("Open"), QDir::currentPath(), filter);
    dialog.setObjectName(objectName);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(mode);
    // A dialog that is accepted but has no selected file counts as cancelled.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return dialog.selectedFiles().constFirst();
}

} // namespace

void Message(QWidget* parent, const QString& text) {
    Show(parent, {BoxKind::Plain, kProgramTitle, text});
}

void Information(QWidget* parent, const QString& text) {
    Show(parent, {BoxKind::Information, QStringLiteral("Information"), text});
}

void Warning(QWidget* parent, const QString& text) {
    Show(parent, {BoxKind::Warning, QStringLiteral("Warning"), text});
}

bool WarningOkCancel(QWidget* parent, const QString& text) {
    return Show(parent, {BoxKind::WarningOkCancel, QStringLiteral("Warning"), text});
}

bool AskYesNo(QWidget* parent, const QString& text, const QString& title) {
    return Show(parent, {BoxKind::Question, title.isEmpty() ? kProgramTitle : title, text});
}

std::optional<QString> OpenFile(QWidget* parent, const QString& objectName, const QString& filter) {
    // The offer is checked first and used up, so a dropped file bypasses the file queue even in
    // scripted mode.
    if (Offered()) {
        const QString path = *Offered();
        Offered().reset();
        return path;
    }
    if (TheScript().scripted) {
        return ScriptedFile();
    }
    return ShowFileDialog(parent, objectName, filter, QFileDialog::ExistingFile);
}

std::optional<QString> ChooseFileName(QWidget* parent, const QString& objectName, const QString& filter) {
    // ChooseFileName never takes an offered file.
    if (TheScript().scripted) {
        return ScriptedFile();
    }
    return ShowFileDialog(parent, objectName, filter, QFileDialog::AnyFile);
}

void OfferFile(const QString& path) {
    Offered() = path;
}

bool WithdrawOfferedFile() {
    const bool untaken = Offered().has_value();
    Offered().reset();
    return untaken;
}

void SetScripted(bool on) {
    // ResetScript does not clear this switch; only this function sets it.
    TheScript().scripted = on;
}

bool Scripted() {
    return TheScript().scripted;
}

void AnswerNextBox(std::function<bool(const ShownBox&)> answer) {
    TheScript().answers.push_back(std::move(answer));
}

void AnswerNextBox(bool yes) {
    AnswerNextBox([yes](const ShownBox&) { return yes; });
}

void NameNextFile(std::optional<QString> path) {
    TheScript().files.push_back(std::move(path));
}

std::vector<ShownBox> TakeShownBoxes() {
    // Returns the record and leaves it empty in one step.
    return std::exchange(TheScript().shown, {});
}

void ResetScript() {
    Script& script = TheScript();
    script.answers.clear();
    script.files.clear();
    script.shown.clear();
    Offered().reset();
}

} // namespace tarnwick::Dialogs
