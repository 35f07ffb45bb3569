/*
 * Builds the main page's controls and layout and serves the window and its runs. ReadInto takes
 * the password out of its field together with the method number, VTR times and check boxes.
 * AppendLog and ShowLastLogLine keep the log's newest line in view. UpdateStrength rewrites the
 * strength label whenever the password text or the method changes. The field's context menu adds
 * passphrase generation, and m_generatedUntouched records whether the field still holds that
 * generated text: a user edit clears it, and so does a strength update on an empty field.
 * TimesValue and TimesBox also serve the window's messaging page.
 */
#include "ui/MainPage.h"

#include "base/Format.h"
#include "base/WindowOps.h"
#include "engine/Passphrase.h"
#include "engine/PasswordStrength.h"
#include "ui/Accessible.h"
#include "ui/Controls.h"
#include "ui/CoreText.h"
#include "ui/Dialogs.h"
#include "ui/ExitLineEdit.h"
#include "ui/PasswordField.h"
#include "ui/RadioGroup.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>
#include <QTextCursor>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace tarnwick {

// Every character must be an ASCII digit before converting, so text with a sign such as "+3" or
// "-3", which toInt would take, is refused here. Examples: "010" gives 10; "0", "11" and "" give
// nullopt, and "" never reaches toInt.
std::optional<int> TimesValue(const QString& text) {
    if (text.isEmpty() || !std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; })) {
        return std::nullopt;
    }
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    // ok is false when the digits overflow an int, such as a long run of nines; the range check
    // then keeps only 1 to 10.
    if (!ok || value < 1 || value > 10) {
        return std::nullopt;
    }
    return value;
}

// The list offers 1 to 9, so initialIndex 0 shows "1" and 2 shows "3". Any value, 10 included, can
// be typed into the edit part, and the window's editTextChanged handlers put "1" back over invalid
// text.
QComboBox* TimesBox(const QString& name, int initialIndex, QWidget* parent) {
    auto* box = new QComboBox(parent);
    box->setObjectName(name);
    box->setEditable(true);
    // With NoInsert, pressing Enter after typing a value adds no entry to the list.
    box->setInsertPolicy(QComboBox::NoInsert);
    for (int i = 1; i <= 9; ++i) {
        box->addItem(QString::number(i));
    }
    box->setCurrentIndex(initialIndex);
    // The edit part takes no dragged text, so its value changes only by typing or choosing.
    box->lineEdit()->setAcceptDrops(false);
    // Wide enough for its longest text, "10", which is typed rather than chosen from the list.
    box->setMinimumContentsLength(2);
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    // A fixed horizontal policy keeps the box at its size hint instead of stretching in the
    // layout; the vertical policy is kept as it was.
    box->setSizePolicy(QSizePolicy::Fixed, box->sizePolicy().verticalPolicy());
    return box;
}

// Every control is created as a child of box, which owns them; the public pointers are valid while
// box lives. Signals are connected with box as the context object, so they stop when box is
// destroyed. The layouts are built only after all controls exist.
MainPage::MainPage(QWidget* parent) {
    box = Named(new QGroupBox(parent), "mainPageBox");
    QStringList methodCaptions;
    for (const MethodNames& names : kMethods) {
        methodCaptions << QString::fromLatin1(names.caption);
    }
    methodGroup = Named(new RadioGroup(QStringLiteral("Method"), methodCaptions, box), "methodGroup");
    // Starts on index 3, the entry for which the window enables the VTR times box; ReadInto turns
    // it into method number 4.
    methodGroup->SetItemIndex(3);
    auto* passwordCaption = Caption(QStringLiteral("Password:"), "passwordCaption", box);
    passwordField = Named(new ExitLineEdit(box), "passwordField");
    // Masked at start, matching "Show password" unchecked; the window's toggle handler flips the
    // mask from then on.
    SetPasswordMasked(*passwordField, true);
    passwordField->setAcceptDrops(false);
    passwordField->setMinimumWidth(334);
    NameForReaders(*passwordField, QStringLiteral("Password"), QStringLiteral("At least four characters"));
    showPasswordBox = Check(QStringLiteral("Show password"), "showPasswordBox", false, box);
    auto* timesCaption = Caption(QStringLiteral("VTR times:"), "timesCaption", box);
    // Starts on index 0, text "1", the same value ReadInto falls back to.
    vtrTimesBox = TimesBox(QStringLiteral("vtrTimesBox"), 0, box);
    vtrTimesBox->setMinimumWidth(57);
    NameForReaders(*vtrTimesBox, QStringLiteral("VTR times"),
                   QStringLiteral("How many passes VTR+ makes, 1 to 10; the same number is needed to decode"));
    logView = Named(new QPlainTextEdit(box), "logView");
    NameForReaders(*logView, QStringLiteral("Log"), QStringLiteral("What each run did and where its output went"));
    logView->setReadOnly(true);
    logView->setAcceptDrops(false);
    logView->setMinimumSize(345, 72);
    decodeButton = Button(QStringLiteral("DEcode"), "decodeButton", box);
    encodeButton = Button(QStringLiteral("ENcode"), "encodeButton", box);
    deleteAfterBox = Check(QStringLiteral("Delete file(s) after ENcode"), "deleteAfterBox", false, box);
    chooseDestinationBox = Check(QStringLiteral("Let me choose destination path"), "chooseDestinationBox", false, box);
    confirmPasswordBox = Check(QStringLiteral("Check password"), "confirmPasswordBox", false, box);
    packSourceBox = Check(QStringLiteral("Pack source file"), "packSourceBox", false, box);
    saveOptionsBox = Check(QStringLiteral("Save options to registry"), "saveOptionsBox", false, box);
    moreOptionsButton = Button(QStringLiteral("More options >>"), "moreOptionsButton", box);
    strengthLabel = Caption(QString(), "strengthLabel", box);
    // The label only reads out, so it is kept out of the tab order; screen readers get the
    // strength through the password field's description, which UpdateStrength sets.
    strengthLabel->setFocusPolicy(Qt::NoFocus);
    NameForReaders(*strengthLabel, QStringLiteral("Password strength"));
    // CustomContextMenu makes the field emit customContextMenuRequested instead of opening its own
    // menu, so ShowPasswordMenu can show the standard entries plus generation.
    passwordField->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(passwordField, &QWidget::customContextMenuRequested, box,
                     [this](const QPoint& position) { ShowPasswordMenu(position); });
    // textEdited fires only on edits by the user, not on setText, so the passphrase
    // GeneratePassphrase sets keeps the flag, while a single typed key clears it.
    QObject::connect(passwordField, &QLineEdit::textEdited, box, [this] { m_generatedUntouched = false; });
    // textChanged fires for user and programmatic changes alike, so generated text is rated too; a
    // method click changes the estimate for the same text.
    QObject::connect(passwordField, &QLineEdit::textChanged, box, [this] { UpdateStrength(); });
    QObject::connect(methodGroup, &RadioGroup::Click, box, [this] { UpdateStrength(); });

    // Left column: the methods above the two run buttons, with a stretch below that keeps them at
    // the top.
    auto* left = new QVBoxLayout;
    left->addWidget(methodGroup);
    left->addWidget(decodeButton);
    left->addWidget(encodeButton);
    left->addStretch();

    auto* timesRow = new QHBoxLayout;
    timesRow->addWidget(showPasswordBox);
    timesRow->addStretch();
    timesRow->addWidget(timesCaption);
    timesRow->addWidget(vtrTimesBox);
    // The right column gives any spare height to the log (stretch 1).
    auto* right = new QVBoxLayout;
    // The strength shares the caption's line, so no control moves when it appears.
    auto* captionRow = new QHBoxLayout;
    captionRow->addWidget(passwordCaption);
    captionRow->addStretch();
    captionRow->addWidget(strengthLabel);
    right->addLayout(captionRow);
    right->addWidget(passwordField);
    right->addLayout(timesRow);
    right->addWidget(logView, 1);

    // The right column takes the spare width, so the method column keeps its own size.
    auto* top = new QHBoxLayout;
    top->addLayout(left);
    top->addLayout(right, 1);

    // Three rows of two options; "More options" sits right-aligned in the last cell.
    auto* options = new QGridLayout;
    options->addWidget(deleteAfterBox, 0, 0);
    options->addWidget(chooseDestinationBox, 0, 1);
    options->addWidget(confirmPasswordBox, 1, 0);
    options->addWidget(packSourceBox, 1, 1);
    options->addWidget(saveOptionsBox, 2, 0);
    options->addWidget(moreOptionsButton, 2, 1, Qt::AlignRight);

    auto* layout = new QVBoxLayout(box);
    layout->addLayout(top, 1);
    layout->addLayout(options);
}

void MainPage::ReadInto(RunSettings& settings) {
    settings.password = TakePassword(*passwordField, settings.passwordChars);
    // Radio indices start at 0 while method numbers start at 1: index 3 becomes method 4.
    settings.method = methodGroup->ItemIndex() + 1;
    // Invalid text falls back to 1: "" or "11" give 1, "07" gives 7.
    settings.vtrTimes = TimesValue(vtrTimesBox->currentText()).value_or(1);
    settings.pack = packSourceBox->isChecked();
    settings.deleteAfter = deleteAfterBox->isChecked();
}

// True for any text, typed or generated; the window passes it to the waiting-file queue after a
// run.
bool MainPage::PasswordTyped() const {
    return !passwordField->text().isEmpty();
}

void MainPage::FocusPassword() {
    passwordField->setFocus(Qt::OtherFocusReason);
}

bool MainPage::ChoosesDestination() const {
    return chooseDestinationBox->isChecked();
}

// repaint draws at once instead of waiting for the event loop, which during a run is pumped only
// now and then, so each line appears as it is logged.
void MainPage::AppendLog(const std::string& line) {
    logView->appendPlainText(Shown(line));
    ShowLastLogLine();
    logView->repaint();
}

// The estimate uses the field's bytes and the 1-based method number; whatever StrengthLine returns
// is shown, and empty text clears the label.
void MainPage::UpdateStrength() {
    const SecretBytes password = PasswordBytes(*passwordField);
    const QString line = Shown(StrengthLine(password, methodGroup->ItemIndex() + 1));
    strengthLabel->setText(line);
    // The field describes itself to a screen reader with the estimate, never with the password.
    passwordField->setAccessibleDescription(line.isEmpty() ? QStringLiteral("At least four characters")
                                                           : QStringLiteral("At least four characters; ") + line);
    // An empty field can no longer hold a generated passphrase, so the flag is dropped here,
    // whatever emptied the field.
    if (password.empty()) {
        m_generatedUntouched = false;
    }
}

// The menu is built anew for each request and deleted by the unique_ptr on return; exec blocks
// until an entry is chosen or the menu is dismissed, returning the chosen action or null.
void MainPage::ShowPasswordMenu(const QPoint& position) {
    const std::unique_ptr<QMenu> menu(passwordField->createStandardContextMenu());
    menu->addSeparator();
    QAction* generate = menu->addAction(QStringLiteral("Generate a passphrase"));
    generate->setObjectName(QStringLiteral("generatePassphraseAction"));
    // position comes in the field's coordinates, so it is mapped to the screen; the dialogs are
    // parented to the top-level window holding the page.
    if (menu->exec(passwordField->mapToGlobal(position)) == generate) {
        GeneratePassphrase(*box->window());
    }
}

void MainPage::GeneratePassphrase(QWidget& window) {
    // Named with its namespace because the unqualified name would find this member function.
    const SecretBytes passphrase = ::tarnwick::GeneratePassphrase();
    // An empty result counts as failure: the field keeps what it held and the flag is unchanged.
    if (passphrase.empty()) {
        Dialogs::Message(&window, QStringLiteral("No passphrase could be generated."));
        return;
    }
    // The old text is wiped before the new one is set.
    WipeField(*passwordField);
    // The field shares this text: it is wiped with the field once a run has taken the password.
    const QString text = QString::fromUtf8(passphrase.data(), static_cast<qsizetype>(passphrase.size()));
    passwordField->setText(text);
    // Set only once the field holds its new text, since a strength update on an emptied field in
    // between clears the flag.
    m_generatedUntouched = true;
    // The dialog shows the passphrase in clear even while the field is masked.
    Dialogs::Information(&window, QStringLiteral("Your new passphrase:\n\n") + text +
                                      QStringLiteral("\n\nKeep it somewhere safe (a password manager, or on paper "
                                                     "in a safe place): nothing can open the container without it."));
}

void MainPage::ShowLastLogLine() {
    // Only a shown log knows how its lines wrap; the cursor at the end brings the newest line into
    // view whole, also when it wraps onto several display lines.
    if (logView->isVisible()) {
        logView->moveCursor(QTextCursor::End);
        logView->ensureCursorVisible();
    }
}

} // namespace tarnwick
