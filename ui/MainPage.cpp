#include "ui/MainPage.h"

#include "base/Format.h"
#include "base/WindowOps.h"
#include "ui/Accessible.h"
#include "ui/Controls.h"
#include "ui/CoreText.h"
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
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>
#include <QTextCursor>
#include <QVBoxLayout>

#include <algorithm>

namespace tarnwick {

std::optional<int> TimesValue(const QString& text) {
    if (text.isEmpty() || !std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; })) {
        return std::nullopt;
    }
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    if (!ok || value < 1 || value > 10) {
        return std::nullopt;
    }
    return value;
}

QComboBox* TimesBox(const QString& name, int initialIndex, QWidget* parent) {
    auto* box = new QComboBox(parent);
    box->setObjectName(name);
    box->setEditable(true);
    box->setInsertPolicy(QComboBox::NoInsert);
    for (int i = 1; i <= 9; ++i) {
        box->addItem(QString::number(i));
    }
    box->setCurrentIndex(initialIndex);
    box->lineEdit()->setAcceptDrops(false);
    // Wide enough for its longest text, "10", which is typed rather than chosen from the list.
    box->setMinimumContentsLength(2);
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    box->setSizePolicy(QSizePolicy::Fixed, box->sizePolicy().verticalPolicy());
    return box;
}

MainPage::MainPage(QWidget* parent) {
    box = Named(new QGroupBox(parent), "gbox1");
    QStringList methodCaptions;
    for (const MethodNames& names : kMethods) {
        methodCaptions << QString::fromLatin1(names.caption);
    }
    rg1 = Named(new RadioGroup(QStringLiteral("Method"), methodCaptions, box), "rg1");
    rg1->SetItemIndex(3);
    auto* passwordCaption = Caption(QStringLiteral("Password:"), "Label1", box);
    Edit1 = Named(new ExitLineEdit(box), "Edit1");
    SetPasswordMasked(*Edit1, true);
    Edit1->setAcceptDrops(false);
    Edit1->setMinimumWidth(334);
    NameForReaders(*Edit1, QStringLiteral("Password"), QStringLiteral("At least four characters"));
    showpwd = Check(QStringLiteral("Show password"), "showpwd", false, box);
    auto* timesCaption = Caption(QStringLiteral("VTR times:"), "Label3", box);
    cb1 = TimesBox(QStringLiteral("cb1"), 0, box);
    cb1->setMinimumWidth(57);
    NameForReaders(*cb1, QStringLiteral("VTR times"),
                   QStringLiteral("How many passes VTR+ makes, 1 to 10; the same number is needed to decode"));
    Memo1 = Named(new QPlainTextEdit(box), "Memo1");
    NameForReaders(*Memo1, QStringLiteral("Log"), QStringLiteral("What each run did and where its output went"));
    Memo1->setReadOnly(true);
    Memo1->setAcceptDrops(false);
    Memo1->setMinimumSize(345, 72);
    Button1 = Button(QStringLiteral("DEcode"), "Button1", box);
    Button2 = Button(QStringLiteral("ENcode"), "Button2", box);
    cb_fdelete = Check(QStringLiteral("Delete file(s) after ENcode"), "cb_fdelete", false, box);
    cb4 = Check(QStringLiteral("Let me choose destination path"), "cb4", false, box);
    cb2 = Check(QStringLiteral("Check password"), "cb2", false, box);
    cb5 = Check(QStringLiteral("Pack source file"), "cb5", false, box);
    cb3 = Check(QStringLiteral("Save options to registry"), "cb3", false, box);
    Button3 = Button(QStringLiteral("More options >>"), "Button3", box);

    auto* left = new QVBoxLayout;
    left->addWidget(rg1);
    left->addWidget(Button1);
    left->addWidget(Button2);
    left->addStretch();

    auto* timesRow = new QHBoxLayout;
    timesRow->addWidget(showpwd);
    timesRow->addStretch();
    timesRow->addWidget(timesCaption);
    timesRow->addWidget(cb1);
    auto* right = new QVBoxLayout;
    right->addWidget(passwordCaption);
    right->addWidget(Edit1);
    right->addLayout(timesRow);
    right->addWidget(Memo1, 1);

    auto* top = new QHBoxLayout;
    top->addLayout(left);
    top->addLayout(right, 1);

    auto* options = new QGridLayout;
    options->addWidget(cb_fdelete, 0, 0);
    options->addWidget(cb4, 0, 1);
    options->addWidget(cb2, 1, 0);
    options->addWidget(cb5, 1, 1);
    options->addWidget(cb3, 2, 0);
    options->addWidget(Button3, 2, 1, Qt::AlignRight);

    auto* layout = new QVBoxLayout(box);
    layout->addLayout(top, 1);
    layout->addLayout(options);
}

void MainPage::ReadInto(RunSettings& settings) {
    settings.password = TakePassword(*Edit1, settings.passwordChars);
    settings.method = rg1->ItemIndex() + 1;
    settings.vtrTimes = TimesValue(cb1->currentText()).value_or(1);
    settings.pack = cb5->isChecked();
    settings.deleteAfter = cb_fdelete->isChecked();
}

bool MainPage::PasswordTyped() const {
    return !Edit1->text().isEmpty();
}

void MainPage::FocusPassword() {
    Edit1->setFocus(Qt::OtherFocusReason);
}

bool MainPage::ChoosesDestination() const {
    return cb4->isChecked();
}

void MainPage::AppendLog(const std::string& line) {
    Memo1->appendPlainText(Shown(line));
    ShowLastLogLine();
    Memo1->repaint();
}

void MainPage::ShowLastLogLine() {
    // Only a shown log knows how its lines wrap; the cursor at the end brings the newest line into
    // view whole, also when it wraps onto several display lines.
    if (Memo1->isVisible()) {
        Memo1->moveCursor(QTextCursor::End);
        Memo1->ensureCursorVisible();
    }
}

} // namespace tarnwick
