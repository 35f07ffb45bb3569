#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <vector>

class QWidget;

namespace tarnwick {

// The program's title: the title of plain message boxes.
inline const QString kProgramTitle = QStringLiteral("Tarnwick");

enum class BoxKind { Plain, Information, Warning, WarningOkCancel, Question };

struct ShownBox {
    BoxKind kind = BoxKind::Plain;
    QString title;
    QString text;
};

// Every message box and open-file dialog of the program goes through these functions, so that one
// switch (scripted mode) lets a test drive the real windows without a modal loop: boxes are then
// recorded instead of shown, questions take queued answers and file dialogs return queued names.
namespace Dialogs {

// A plain box titled with the program's title, one OK button.
void Message(QWidget* parent, const QString& text);
// "Information" box, one OK button.
void Information(QWidget* parent, const QString& text);
// "Warning" box, one OK button.
void Warning(QWidget* parent, const QString& text);
// "Warning" box with OK and Cancel. True for OK.
[[nodiscard]] bool WarningOkCancel(QWidget* parent, const QString& text);
// Yes/No confirmation; an empty title means the program's title. True for Yes.
[[nodiscard]] bool AskYesNo(QWidget* parent, const QString& text, const QString& title = {});

// An open-file dialog named objectName that accepts only an existing file; the filter is in Qt
// syntax ("Name (*.a *.b);;All files (*)"). Starts in the working directory. nullopt when cancelled.
[[nodiscard]] std::optional<QString> OpenFile(QWidget* parent, const QString& objectName, const QString& filter);

// An open-file dialog named objectName for a name in an existing folder; the file need not exist
// (used both to read and to write a file). Starts in the working directory. nullopt when cancelled.
[[nodiscard]] std::optional<QString> ChooseFileName(QWidget* parent, const QString& objectName, const QString& filter);

// The next OpenFile returns this path without showing a dialog (a file dropped on the window is
// handled exactly as if it had been chosen). Offering again replaces the earlier offer.
void OfferFile(const QString& path);
// Drops an offer that no OpenFile took, so that a later dialog is shown normally. True when there
// was such an untaken offer.
bool WithdrawOfferedFile();

// Test hooks. In scripted mode nothing modal is ever shown.
void SetScripted(bool on);
[[nodiscard]] bool Scripted();
// Queues the answer of the next box: the function sees the box and returns Yes or OK (true), No or Cancel.
// Boxes without a queued answer are still recorded; an unanswered question answers No.
void AnswerNextBox(std::function<bool(const ShownBox&)> answer);
void AnswerNextBox(bool yes);
// Queues the result of the next open-file dialog (OpenFile or ChooseFileName) (nullopt: the user cancelled). With
// nothing queued, a scripted dialog is cancelled.
void NameNextFile(std::optional<QString> path);
// The boxes shown since the last call, oldest first.
std::vector<ShownBox> TakeShownBoxes();
// Forgets every queued answer and name and every recorded box.
void ResetScript();

} // namespace Dialogs
} // namespace tarnwick
