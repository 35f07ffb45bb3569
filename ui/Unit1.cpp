/*
 * The program's main window: it builds the tab pages, the options panel and the dialogs, connects
 * every control to its handler, and loads the stored options while being built. Runs started from
 * the buttons, from a dropped file or from the waiting-file queue go through RunDriver, and the
 * run calls back into this form for boxes, log lines, progress, cancel checks and choosers. While
 * a run sits below the event loop in PumpEvents, m_context.Running() blocks a second run, a
 * message action and drops. A close during a run only sets m_closeAfterRun, and RunDriver closes
 * once the run returns. Options are saved on a close that is not tied to a run.
 */
#include "ui/Unit1.h"

#include "base/Format.h"
#include "messaging/Messaging.h"
#include "pack/EntryNames.h"
#include "plugin/PluginHost.h"
#include "ui/Accessible.h"
#include "ui/Controls.h"
#include "ui/CoreText.h"
#include "ui/Dialogs.h"
#include "ui/DisplayedLines.h"
#include "ui/ExitLineEdit.h"
#include "ui/MainPage.h"
#include "ui/MessageActions.h"
#include "ui/OptionsPanel.h"
#include "ui/PasswordField.h"
#include "ui/ProcessingPage.h"
#include "ui/RadioGroup.h"
#include "ui/RunChoosers.h"
#include "ui/RunMessages.h"
#include "ui/SmallDialog.h"
#include "ui/Unit2cp.h"
#include "ui/Unit2dir.h"
#include "ui/Unit2reg.h"
#include "ui/WaitingFileQueue.h"
#include "vdrive/vdrive.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTabBar>
#include <QTableView>
#include <QTextCursor>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <utility>

namespace tarnwick {
namespace {

// Events are processed at most this often during a run: often enough for a live window and the
// cancel button, rare enough that a run costs next to nothing over the command line.
constexpr qint64 kPumpIntervalMs = 30;

} // namespace

// Order matters: pages come before the front stack that holds them, handlers are connected before
// the stored options load so each loaded value runs its handler, and the dialogs are created only
// after FormCreate has set m_startFolder.
TForm1::TForm1(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Tarnwick /ultimate solution for file protection"));

    m_tabArea = new QWidget(this);
    tc1 = Named(new QTabBar(m_tabArea), "tc1");
    // The tab order fixes the indices handled in tc1Change: 0 main, 1 processing, 2 messaging, 3
    // and 4 the two message editors, 5 info.
    for (const char* tab : {"Main page", "Processing", "VTR+ messaging", "Source msg", "Destination msg", "Info"}) {
        tc1->addTab(QString::fromLatin1(tab));
    }
    tc1->setDrawBase(true);
    pages = Named(new QStackedWidget(m_tabArea), "pages");
    auto* tabLayout = new QVBoxLayout(m_tabArea);
    tabLayout->setContentsMargins(4, 4, 4, 4);
    tabLayout->setSpacing(0);
    tabLayout->addWidget(tc1);
    tabLayout->addWidget(pages);

    BuildMainPage();
    BuildProcessingPage();
    BuildMessagingPage();
    BuildMessagePage();
    BuildInfoPage();
    BuildOptionsPanel();

    // The front stack shows either the whole tab area or the options panel in its place;
    // Button3Click and Button4Click switch between them, and MoreOptionsShown reports which one is
    // in front.
    m_front = Named(new QStackedWidget(this), "front");
    m_front->addWidget(m_tabArea);
    m_front->addWidget(m_options->box);
    m_front->setCurrentWidget(m_tabArea);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_front);
    // A fixed border: the window takes the size its controls need and cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // Caps the front stack's size at the screen's free area less a frame allowance, so the
    // fixed-size window never grows past the screen.
    FitScreen();

    ConnectHandlers();
    // While m_building is set, Hint queues its text instead of opening a box; showEvent shows the
    // queued hints once the window is on screen.
    m_building = true;
    FormCreate();
    m_building = false;

    cpForm1 = new TcpForm1(this);
    FormDstPath = new TFormDstPath(this);
    // Takes m_startFolder, which is set only by FormCreate above, so these lines must stay after
    // it.
    vdriveform = new Tvdriveform(*this, this);
    vdriveform->SetStartFolder(ToCore(m_startFolder));
    vdriveform->SetFontApplier([this](QTableView& grid) { ApplyVirtDriveFont(grid); });
    m_messages = std::make_unique<RunMessages>(*this);
    m_choosers = std::make_unique<RunChoosers>(*this, *FormDstPath, *vdriveform);
}

// Shuts the plugin down when the window is destroyed.
TForm1::~TForm1() {
    FormDestroy();
}

// Copies the page's control pointers into the form's own members so handlers reach them directly.
// The event filter routes drag and drop on the page to eventFilter.
void TForm1::BuildMainPage() {
    m_main = std::make_unique<MainPage>(pages);
    rg1 = m_main->rg1;
    Edit1 = m_main->Edit1;
    Memo1 = m_main->Memo1;
    Button1 = m_main->Button1;
    Button2 = m_main->Button2;
    m_main->box->setAcceptDrops(true);
    m_main->box->installEventFilter(this);
    pages->addWidget(m_main->box);
}

void TForm1::BuildProcessingPage() {
    m_processing = std::make_unique<ProcessingPage>(pages);
    pages->addWidget(m_processing->box);
}

// Both passwords start masked, and vtrm_spClick unmasks them. Two stacks share places on the page:
// chartoggle shows one of the two charset buttons, and charsetpanel shows either the charset
// choice or the user charset editor.
void TForm1::BuildMessagingPage() {
    gbox3 = Named(new QGroupBox(pages), "gbox3");
    Label10 = Caption(QStringLiteral("Password 1:"), "Label10", gbox3);
    password1 = Named(new ExitLineEdit(gbox3), "password1");
    SetPasswordMasked(*password1, true);
    password1->setMinimumWidth(345);
    NameForReaders(*password1, QStringLiteral("Password 1"), QStringLiteral("At least four characters"));
    Label11 = Caption(QStringLiteral("Password 2:"), "Label11", gbox3);
    password2 = Named(new ExitLineEdit(gbox3), "password2");
    SetPasswordMasked(*password2, true);
    NameForReaders(*password2, QStringLiteral("Password 2"),
                   QStringLiteral("At least four characters, different from password 1"));
    Label12 = Caption(QStringLiteral("VTRTimes 1:"), "Label12", gbox3);
    VTRt1 = TimesBox(QStringLiteral("VTRt1"), 2, gbox3);
    NameForReaders(*VTRt1, QStringLiteral("VTRTimes 1"), QStringLiteral("Passes under password 1, 1 to 10"));
    Label13 = Caption(QStringLiteral("VTRTimes 2:"), "Label13", gbox3);
    VTRt2 = TimesBox(QStringLiteral("VTRt2"), 3, gbox3);
    NameForReaders(*VTRt2, QStringLiteral("VTRTimes 2"), QStringLiteral("Passes under password 2, 1 to 10"));
    vtrm_sp = Check(QStringLiteral("Show passwords"), "vtrm_sp", false, gbox3);
    vtrm_cp = Check(QStringLiteral("Check passwords"), "vtrm_cp", false, gbox3);
    vtrm_ft = Check(QStringLiteral("Forced enters"), "vtrm_ft", false, gbox3);

    // Buttons and panels that share one place: the one in front is the stack's current page.
    chartoggle = Named(new QStackedWidget(gbox3), "chartoggle");
    dm_chopt = Button(QStringLiteral("Charset options >>"), "dm_chopt", chartoggle);
    dm_main = Button(QStringLiteral("Main options <<"), "dm_main", chartoggle);
    chartoggle->addWidget(dm_chopt);
    chartoggle->addWidget(dm_main);
    chartoggle->setCurrentWidget(dm_chopt);

    charsetpanel = Named(new QStackedWidget(gbox3), "charsetpanel");
    charsettype = Named(new RadioGroup(QStringLiteral("Charset:"),
                                       {"English", "Numeric", "English+Numeric", "User defined"}, charsetpanel),
                        "charsettype");
    // Selects the first charset, so ReadMessageRequest has a valid index even when no stored value
    // was loaded.
    charsettype->SetItemIndex(0);
    CharsetOptions = Named(new QGroupBox(QStringLiteral("User's output charset"), charsetpanel), "CharsetOptions");
    usercharset = Named(new QPlainTextEdit(CharsetOptions), "usercharset");
    NameForReaders(*usercharset, QStringLiteral("User's output charset"),
                   QStringLiteral("The characters the encrypted text is written in"));
    dm_loadcharset = Button(QStringLiteral("Load charset"), "dm_loadcharset", CharsetOptions);
    dm_savecharset = Button(QStringLiteral("Save charset"), "dm_savecharset", CharsetOptions);
    vtrm_sr = Check(QStringLiteral("save to registry"), "vtrm_sr", false, CharsetOptions);
    auto* charsetButtons = new QHBoxLayout;
    charsetButtons->addWidget(dm_loadcharset);
    charsetButtons->addWidget(dm_savecharset);
    charsetButtons->addWidget(vtrm_sr);
    auto* charsetLayout = new QVBoxLayout(CharsetOptions);
    charsetLayout->addWidget(usercharset);
    charsetLayout->addLayout(charsetButtons);
    // The editor panel starts disabled behind the charset choice; dm_choptClick and dm_mainClick
    // keep only the panel in front enabled.
    CharsetOptions->setEnabled(false);
    charsetpanel->addWidget(charsettype);
    charsetpanel->addWidget(CharsetOptions);
    charsetpanel->setCurrentWidget(charsettype);

    dm_encrypt = Button(QStringLiteral("Encrypt message"), "dm_encrypt", gbox3);
    dm_decrypt = Button(QStringLiteral("Decrypt message"), "dm_decrypt", gbox3);

    // Passwords span columns 1 to 4. The stretch on column 3 pushes the toggle button in column 4
    // to the right edge, beside rows 2 to 4. The charset panel and the action buttons take
    // full-width rows 5 and 6.
    auto* grid = new QGridLayout(gbox3);
    grid->addWidget(Label10, 0, 0);
    grid->addWidget(password1, 0, 1, 1, 4);
    grid->addWidget(Label11, 1, 0);
    grid->addWidget(password2, 1, 1, 1, 4);
    grid->addWidget(Label12, 2, 0);
    grid->addWidget(VTRt1, 2, 1);
    grid->addWidget(vtrm_sp, 2, 2);
    grid->addWidget(Label13, 3, 0);
    grid->addWidget(VTRt2, 3, 1);
    grid->addWidget(vtrm_cp, 3, 2);
    grid->addWidget(vtrm_ft, 4, 2);
    grid->addWidget(chartoggle, 2, 4, 3, 1, Qt::AlignVCenter);
    grid->setColumnStretch(3, 1);
    grid->addWidget(charsetpanel, 5, 0, 1, 5);
    auto* actions = new QHBoxLayout;
    actions->addWidget(dm_encrypt);
    actions->addWidget(dm_decrypt);
    actions->addStretch();
    grid->addLayout(actions, 6, 0, 1, 5);
    pages->addWidget(gbox3);
}

// One group box serves tabs 3 and 4; tc1Change picks which of the two editors in its stack is in
// front.
void TForm1::BuildMessagePage() {
    gbox4 = Named(new QGroupBox(pages), "gbox4");
    messages = Named(new QStackedWidget(gbox4), "messages");
    sourcemessage = Named(new QPlainTextEdit(messages), "sourcemessage");
    destinationmessage = Named(new QPlainTextEdit(messages), "destinationmessage");
    // The destination editor is written only by RunMessageAction from the action's reply.
    destinationmessage->setReadOnly(true);
    NameForReaders(*sourcemessage, QStringLiteral("Source message"),
                   QStringLiteral("The message to encrypt, or the encrypted text to decrypt"));
    NameForReaders(*destinationmessage, QStringLiteral("Destination message"), QStringLiteral("The result"));
    messages->addWidget(sourcemessage);
    messages->addWidget(destinationmessage);
    auto* layout = new QVBoxLayout(gbox4);
    layout->addWidget(messages);
    pages->addWidget(gbox4);
}

void TForm1::BuildInfoPage() {
    gbox5 = Named(new QGroupBox(pages), "gbox5");
    // On the form the heading reads "Tarnwick&&Ferrolux", shown with one ampersand.
    Label14 = Caption(QStringLiteral("Tarnwick&Ferrolux: 2 in 1"), "Label14", gbox5);
    // The heading is drawn 16 pixels high and underlined; the text below it is 13 pixels.
    QFont headingFont = Label14->font();
    headingFont.setPixelSize(16);
    headingFont.setUnderline(true);
    Label14->setFont(headingFont);
    Memo2 = Named(new QPlainTextEdit(gbox5), "Memo2");
    Memo2->setReadOnly(true);
    NameForReaders(*Memo2, QStringLiteral("About Tarnwick"));
    QFont memoFont = Memo2->font();
    memoFont.setPixelSize(13);
    Memo2->setFont(memoFont);
    // The lines are joined with newlines; the empty string gives a blank line before the footnote.
    Memo2->setPlainText(QStringList{
        QStringLiteral("Tarnwick is a professional encryption tool. It offers:"),
        QStringLiteral("BlowFish,TripleDES,1st, "),
        QStringLiteral("*VTR+ (encryption with personal codes,"),
        QStringLiteral("extremely high level of protection),"),
        QStringLiteral("AES (Rijndael) and plugin encryption."),
        QStringLiteral("It's very safe to keep all of your personal files in one encrypted "),
        QStringLiteral("file maked by Tarnwick. This encoder one of the fastest and safest."),
        QStringLiteral("Tarnwick uses pure assembly optimized encryption to get maximum "),
        QStringLiteral("protection with minimum time. Just make your choose on Tarnwick."),
        QString(),
        QStringLiteral("* my unique method of encryption"),
    }
                            .join(QLatin1Char('\n')));
    auto* layout = new QVBoxLayout(gbox5);
    layout->addWidget(Label14, 0, Qt::AlignHCenter);
    layout->addWidget(Memo2, 1);
    pages->addWidget(gbox5);
}

// Copies the options panel's control pointers that the form reads directly, such as in rg1Click
// and DropFile.
void TForm1::BuildOptionsPanel() {
    m_options = std::make_unique<OptionsPanel>(this);
    opts_mfile = m_options->opts_mfile;
    opts_noHint = m_options->opts_noHint;
    opts_vdfontsize = m_options->opts_vdfontsize;
}

// Checkbox toggled and combo editTextChanged also fire on changes made in code, so stored values
// applied by LoadOptions and texts reset by the Change handlers run these handlers too.
void TForm1::ConnectHandlers() {
    connect(tc1, &QTabBar::currentChanged, this, &TForm1::tc1Change);
    connect(rg1, &RadioGroup::Click, this, &TForm1::rg1Click);
    connect(m_main->cb1, &QComboBox::editTextChanged, this, &TForm1::cb1Change);
    connect(m_main->showpwd, &QCheckBox::toggled, this, &TForm1::showpwdClick);
    connect(Edit1, &ExitLineEdit::Exit, this, &TForm1::Edit1Exit);
    connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
    connect(m_main->Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
    connect(m_options->Button4, &QPushButton::clicked, this, &TForm1::Button4Click);
    connect(m_options->opts_complevel, &RadioGroup::Click, this, &TForm1::opts_complevelClick);
    connect(m_options->opts_useSwap, &QCheckBox::toggled, this, &TForm1::opts_useSwapClick);
    connect(m_options->opts_swppath, &ExitLineEdit::Exit, this, &TForm1::opts_swppathExit);
    connect(m_processing->proccancel, &QPushButton::clicked, this, &TForm1::proccancelClick);
    connect(vtrm_sp, &QCheckBox::toggled, this, &TForm1::vtrm_spClick);
    connect(password1, &ExitLineEdit::Exit, this, &TForm1::password1Exit);
    connect(password2, &ExitLineEdit::Exit, this, &TForm1::password2Exit);
    connect(VTRt1, &QComboBox::editTextChanged, this, &TForm1::VTRt1Change);
    connect(VTRt2, &QComboBox::editTextChanged, this, &TForm1::VTRt2Change);
    connect(dm_chopt, &QPushButton::clicked, this, &TForm1::dm_choptClick);
    connect(dm_main, &QPushButton::clicked, this, &TForm1::dm_mainClick);
    connect(dm_encrypt, &QPushButton::clicked, this, &TForm1::dm_encryptClick);
    connect(dm_decrypt, &QPushButton::clicked, this, &TForm1::dm_decryptClick);
    connect(dm_loadcharset, &QPushButton::clicked, this, &TForm1::dm_loadcharsetClick);
    connect(dm_savecharset, &QPushButton::clicked, this, &TForm1::dm_savecharsetClick);
}

// Loads into the form's stored controls and uses the form itself as the parent of any error box.
void LoadOptions(TForm1& form) {
    LoadOptions(form.Stored(), form);
}

// Gathers the current control pointers each time it is called, so load and save always work on the
// same set of widgets.
StoredControls TForm1::Stored() const {
    return {.cb2 = m_main->cb2,
            .cb3 = m_main->cb3,
            .cb4 = m_main->cb4,
            .cb5 = m_main->cb5,
            .rg1 = rg1,
            .cb1 = m_main->cb1,
            .showpwd = m_main->showpwd,
            .cb_fdelete = m_main->cb_fdelete,
            .opts_mfile = opts_mfile,
            .opts_useSwap = m_options->opts_useSwap,
            .opts_swppath = m_options->opts_swppath,
            .opts_complevel = m_options->opts_complevel,
            .opts_vdfontsize = opts_vdfontsize,
            .opts_noHint = opts_noHint,
            .opts_wback = m_options->opts_wback,
            .vtrm_sp = vtrm_sp,
            .vtrm_cp = vtrm_cp,
            .vtrm_ft = vtrm_ft,
            .VTRt1 = VTRt1,
            .VTRt2 = VTRt2,
            .charsettype = charsettype,
            .vtrm_sr = vtrm_sr,
            .usercharset = usercharset};
}

// The start folder is the process's current folder when the window is built, read after the
// options have loaded.
void TForm1::FormCreate() {
    LoadOptions(*this);
    m_startFolder = QDir::currentPath();
}

// Runs on the first showing and on every activation. The explicit ::tarnwick qualification calls
// the free label functions, not this class's PluginNameLabel and PluginVersionLabel, which only
// read the labels back. It also re-enables the charset controls and both toggle buttons.
void TForm1::FormActivate() {
    m_options->plugname->setText(FromCore(::tarnwick::PluginNameLabel()));
    m_options->plugversion->setText(FromCore(::tarnwick::PluginVersionLabel()));
    charsettype->setEnabled(true);
    usercharset->setEnabled(true);
    dm_chopt->setEnabled(true);
    dm_main->setEnabled(true);
}

// Called only from closeEvent once no run is active.
void TForm1::FormClose() {
    // A close asked for during a run is carried out after the run has cleaned up; it saves nothing.
    if (!m_busy && !m_closeAfterRun) {
        SaveOptions(Stored(), *this);
    }
}

void TForm1::FormDestroy() {
    PluginShutdown();
}

// Indices outside 0 to 5 change nothing.
void TForm1::tc1Change(int index) {
    switch (index) {
    case 0:
        pages->setCurrentWidget(m_main->box);
        // Lines logged while the Processing page was in front were never scrolled into view.
        m_main->ShowLastLogLine();
        break;
    case 1:
        pages->setCurrentWidget(m_processing->box);
        break;
    case 2:
        pages->setCurrentWidget(gbox3);
        break;
    case 3:
        pages->setCurrentWidget(gbox4);
        messages->setCurrentWidget(sourcemessage);
        break;
    case 4:
        pages->setCurrentWidget(gbox4);
        messages->setCurrentWidget(destinationmessage);
        break;
    case 5:
        pages->setCurrentWidget(gbox5);
        break;
    default:
        break;
    }
}

// The index is zero-based, while MethodDisplayName is given index + 1. For example, index 2 shows
// the name for 3 in the "is average" hint. cb1 is enabled only for index 3, even with hints off.
// Indices above 4 show no hint.
void TForm1::rg1Click(int index) {
    const bool hints = !opts_noHint->isChecked();
    const QString name = FromCore(MethodDisplayName(index + 1));
    if (index == 3) {
        if (hints) {
            Hint(QStringLiteral("Method: ") + name + QStringLiteral(" is very slow in encrypting and ") +
                 QStringLiteral("maximum safest! This is special edition of this method!"));
        }
        m_main->cb1->setEnabled(true);
    } else {
        m_main->cb1->setEnabled(false);
    }
    if (!hints) {
        return;
    }
    if (index == 0) {
        Hint(QStringLiteral("Methods: ") + name + QStringLiteral(" fast and good only for slow PC. For extra ") +
             QStringLiteral("encrypting please select VTR+"));
    } else if (index == 1 || index == 2) {
        Hint(QStringLiteral("Method: ") + name + QStringLiteral(" is average. For extra ") +
             QStringLiteral("encrypting please select VTR+"));
    } else if (index == 4) {
        Hint(QStringLiteral("You have selected plugin uses. Do not use demo plugin to encrypt your information."));
    }
}

// Text that TimesValue rejects is replaced with "1", which fires this handler again with that
// text. A value other than 1 shows the speed hint unless hints are off. For example, typing "x"
// resets to "1", and typing "4" shows the hint.
void TForm1::cb1Change(const QString& text) {
    const auto value = TimesValue(text);
    if (!value) {
        m_main->cb1->setEditText(QStringLiteral("1"));
        return;
    }
    if (*value != 1 && !opts_noHint->isChecked()) {
        Hint(QStringLiteral("Variating level of VTR+ encrypting is recommended, but it have "
                            "influence on speed of encrypting, set more level  than ") +
             QStringLiteral("\"1\"") + QStringLiteral(" lead to use more time for encrypting."));
    }
}

// Hints go through Dialogs::Information with the form as parent, once the window is built.
void TForm1::Hint(const QString& text) {
    // A hint raised while the window is being built (by the stored options) waits until the window
    // is on screen, so that it appears centred over it.
    if (m_building) {
        m_heldHints << text;
        return;
    }
    Dialogs::Information(this, text);
}

// Checked means the password is shown, so masking is the opposite of the box's state.
void TForm1::showpwdClick(bool checked) {
    SetPasswordMasked(*Edit1, !checked);
}

// Confirmation runs only with cb2 checked and a non-empty password, each time the field loses
// focus.
void TForm1::Edit1Exit() {
    if (!m_main->cb2->isChecked() || Edit1->text().isEmpty()) {
        return;
    }
    // A press on "ENcode" or "DEcode" took the focus from the password: the re-entry dialog then
    // swallows the release, so the click is carried out here once the password is confirmed.
    QPushButton* pressed = nullptr;
    // The left button still held and the focus already on ENcode or DEcode means the focus-out
    // came from a press on one of them.
    if (QApplication::mouseButtons() & Qt::LeftButton) {
        QWidget* target = QApplication::focusWidget();
        if (target == Button1 || target == Button2) {
            pressed = static_cast<QPushButton*>(target);
        }
    }
    const bool confirmed = ReEnterPassword(*Edit1);
    if (pressed != nullptr) {
        // Queued with the button as context, so it runs after the current event finishes and is
        // dropped if the button is destroyed first.
        QTimer::singleShot(0, pressed, [this, pressed, confirmed] {
            // The press reached the button after the dialog had closed: the button would stay down,
            // and a late release would click it.
            pressed->setDown(false);
            if (!confirmed) {
                return;
            }
            if (pressed == Button1) {
                Button1Click();
            } else {
                Button2Click();
            }
        });
    }
}

// The dialog's field is wiped before and after each showing. Confirmation needs both acceptance
// and an exact text match, so Escape fails even when the texts match. On failure, a box appears
// and the original field is wiped too, so callers that ignore the result still end with no
// unconfirmed password.
bool TForm1::ReEnterPassword(QLineEdit& field) {
    WipeField(*cpForm1->repassword);
    const bool confirmed = cpForm1->exec() == QDialog::Accepted && cpForm1->repassword->text() == field.text();
    // The second copy of the password is not kept in the dialog until its next showing.
    WipeField(*cpForm1->repassword);
    if (!confirmed) {
        Dialogs::Message(this, QStringLiteral("There is a mistake in input, password dropped."));
        WipeField(field);
    }
    return confirmed;
}

// A run already active lower on the stack makes this call do nothing. An exception may skip the
// driver's own clean-up, so busy is cleared and the cancel button disabled here. The close is
// repeated after the run: closeEvent now finds no run and calls FormClose, which saves nothing
// because m_closeAfterRun is set.
template <typename Driver> void TForm1::RunDriver(Driver driver) {
    if (m_context.Running()) {
        return;
    }
    try {
        driver();
    } catch (const std::exception& error) {
        m_busy = false;
        m_processing->SetCancelEnabled(false);
        Dialogs::Message(this, QString::fromUtf8(error.what()));
    }
    if (m_closeAfterRun) {
        close();
    }
}

// A waiting file is offered before the run, and the queue is updated after it, whether the run
// succeeded, failed or was refused.
void TForm1::Button1Click() {
    const bool waiting = OfferWaitingFile(true);
    RunDriver([this] { ::tarnwick::DecodeRun(*this, m_context); });
    if (waiting) {
        AfterWaitingFile();
    }
}

void TForm1::Button2Click() {
    const bool waiting = OfferWaitingFile(false);
    RunDriver([this] { ::tarnwick::EncodeRun(*this, m_context); });
    if (waiting) {
        AfterWaitingFile();
    }
}

// The queue returns its log lines for the added paths, and each is logged before the announcement.
void TForm1::OpenFiles(const QStringList& paths) {
    for (const QString& line : m_waiting.Add(paths)) {
        AppendLog(ToCore(line));
    }
    AnnounceWaitingFile();
}

void TForm1::AnnounceWaitingFile() {
    if (!m_waiting.IsEmpty()) {
        AppendLog(ToCore(m_waiting.Announcement()));
    }
}

// Returns false, offering nothing, when no file waits for this direction or a run is active; true
// means AfterWaitingFile must follow the run.
bool TForm1::OfferWaitingFile(bool decode) {
    const QString first = m_waiting.FirstFor(decode);
    if (first.isEmpty() || m_context.Running()) {
        return false;
    }
    // A folder is packed as a set, whether or not multi-file mode is on.
    if (m_waiting.FirstIsFolder()) {
        m_gatherOnOpen = first;
    } else {
        Dialogs::OfferFile(first);
    }
    return true;
}

void TForm1::AfterWaitingFile() {
    // A file still there to withdraw, or a folder path no chooser took, counts as untaken. When
    // evaluated, the exchange also empties m_gatherOnOpen so it cannot reach the next run.
    const bool untaken = Dialogs::WithdrawOfferedFile() || !std::exchange(m_gatherOnOpen, QString()).isEmpty();
    // The queue decides from three facts: whether the run took the file, whether it completed, and
    // whether a password is typed.
    const auto next =
        m_waiting.AfterRun(!untaken, LastRunOutcome(m_context) == RunOutcome::Completed, m_main->PasswordTyped());
    if (next == WaitingFileQueue::Next::Announce) {
        AnnounceWaitingFile();
    } else if (next == WaitingFileQueue::Next::Start) {
        // The next run is queued to start from the event loop, after this click handler has fully
        // returned. The queue is checked again because it may have changed meanwhile.
        QTimer::singleShot(0, this, [this] {
            if (!m_waiting.IsEmpty()) {
                if (m_waiting.FirstWaitsForDecode()) {
                    Button1Click();
                } else {
                    Button2Click();
                }
            }
        });
    }
}

void TForm1::Button3Click() {
    m_front->setCurrentWidget(m_options->box);
}

void TForm1::Button4Click() {
    m_front->setCurrentWidget(m_tabArea);
}

bool TForm1::MoreOptionsShown() const {
    return m_front->currentWidget() == m_options->box;
}

// Panel actions stay in OptionsPanel; these handlers only forward the signals to it.
void TForm1::opts_complevelClick(int index) {
    m_options->CompressionLevelChosen(index);
}

void TForm1::opts_useSwapClick(bool checked) {
    m_options->UseSwapToggled(checked);
}

void TForm1::opts_swppathExit() {
    m_options->SwapPathLeft();
}

int TForm1::PackLevel() const {
    return m_options->PackLevel();
}

void TForm1::proccancelClick() {
    m_processing->RequestCancel();
}

// Progress is shown at once, but events are pumped no more often than PumpEvents allows.
void TForm1::ZipperTotalPercentDone(int percent) {
    SetProgress(percent);
    PumpEvents();
}

void TForm1::vtrm_spClick(bool checked) {
    SetPasswordMasked(*password1, !checked);
    SetPasswordMasked(*password2, !checked);
}

// The result is not needed: on failure ReEnterPassword has already wiped the field.
void TForm1::password1Exit() {
    if (vtrm_cp->isChecked() && !password1->text().isEmpty()) {
        ReEnterPassword(*password1);
    }
}

void TForm1::password2Exit() {
    if (vtrm_cp->isChecked() && !password2->text().isEmpty()) {
        ReEnterPassword(*password2);
    }
}

// Only invalid text is replaced, with "1"; unlike cb1Change, no hint is shown here.
void TForm1::VTRt1Change(const QString& text) {
    if (!TimesValue(text)) {
        VTRt1->setEditText(QStringLiteral("1"));
    }
}

void TForm1::VTRt2Change(const QString& text) {
    if (!TimesValue(text)) {
        VTRt2->setEditText(QStringLiteral("1"));
    }
}

// Brings the charset editor to the front, enables it, and disables the hidden charset choice; the
// toggle then offers the way back.
void TForm1::dm_choptClick() {
    CharsetOptions->setEnabled(true);
    charsettype->setEnabled(false);
    charsetpanel->setCurrentWidget(CharsetOptions);
    chartoggle->setCurrentWidget(dm_main);
}

void TForm1::dm_mainClick() {
    charsettype->setEnabled(true);
    CharsetOptions->setEnabled(false);
    charsetpanel->setCurrentWidget(charsettype);
    chartoggle->setCurrentWidget(dm_chopt);
}

// Passwords are taken through TakePassword, which also fills the matching character fields. Times
// that do not parse fall back to 1. Both editors are read as their displayed lines.
MessageRequest TForm1::ReadMessageRequest() {
    MessageRequest request;
    MessageSettings& settings = request.settings;
    settings.password1 = TakePassword(*password1, settings.password1Chars);
    settings.password2 = TakePassword(*password2, settings.password2Chars);
    settings.times1 = TimesValue(VTRt1->currentText()).value_or(1);
    settings.times2 = TimesValue(VTRt2->currentText()).value_or(1);
    settings.charsetIndex = charsettype->ItemIndex();
    settings.forcedEnters = vtrm_ft->isChecked();
    request.sourceLines = DisplayedLines(*sourcemessage);
    request.userCharsetLines = DisplayedLines(*usercharset);
    return request;
}

template <typename Action> void TForm1::RunMessageAction(Action action) {
    // A file run pumping events below us holds an engine session that the action would end.
    if (m_context.Running()) {
        return;
    }
    try {
        // The destination is replaced only when the reply carries one; its boxes then open in the
        // order given.
        const MessageReply reply = action(ReadMessageRequest());
        if (reply.destination) {
            destinationmessage->setPlainText(*reply.destination);
        }
        for (const MessageBox& box : reply.boxes) {
            switch (box.kind) {
            case MessageBox::Kind::Message:
                Dialogs::Message(this, box.text);
                break;
            case MessageBox::Kind::Information:
                Dialogs::Information(this, box.text);
                break;
            case MessageBox::Kind::Warning:
                Dialogs::Warning(this, box.text);
                break;
            }
        }
    } catch (const std::exception& error) {
        Dialogs::Message(this, QString::fromUtf8(error.what()));
    }
}

// Encryption and decryption differ only in the function handed to RunMessageAction.
void TForm1::dm_encryptClick() {
    RunMessageAction(EncryptMessageText);
}

void TForm1::dm_decryptClick() {
    RunMessageAction(DecryptMessageText);
}

// A cancelled dialog and an empty name both yield no path, so load and save do nothing.
std::optional<QString> TForm1::ChooseCharsetFile() {
    const auto chosen = Dialogs::ChooseFileName(this, QStringLiteral("charsetdialog"),
                                                QStringLiteral("User charset files (*.ucf);;All files (*)"));
    if (!chosen || chosen->isEmpty()) {
        return std::nullopt;
    }
    return chosen;
}

void TForm1::dm_loadcharsetClick() {
    const auto path = ChooseCharsetFile();
    if (!path) {
        return;
    }
    // On a load error the box is shown and the editor keeps its text.
    const LoadedCharset loaded = LoadCharsetFile(*path);
    if (!loaded.error.isEmpty()) {
        Dialogs::Message(this, loaded.error);
        return;
    }
    usercharset->setPlainText(loaded.text);
}

void TForm1::dm_savecharsetClick() {
    const auto path = ChooseCharsetFile();
    if (!path) {
        return;
    }
    if (const QString error = SaveCharsetFile(*path, usercharset->toPlainText()); !error.isEmpty()) {
        Dialogs::Message(this, error);
    }
}

int TForm1::VirtDriveFontSize() const {
    return m_options->VirtDriveFontSize();
}

void TForm1::ApplyVirtDriveFont(QTableView& grid) const {
    m_options->ApplyVirtDriveFont(grid);
}

bool TForm1::DropFile(const QString& path) {
    const QFileInfo info(path);
    // Refused in multi-file mode, during a run, and for anything but an existing regular file;
    // false makes eventFilter ignore the drop.
    if (opts_mfile->isChecked() || m_context.Running() || !info.isFile()) {
        return false;
    }
    const QString file = info.absoluteFilePath();
    // The name alone picks the direction: a container name is decoded, anything else encoded.
    const bool container = IsContainerName(file);
    // The run starts from the event loop, not inside the drop, so the drag source is released first.
    QTimer::singleShot(0, this, [this, file, container] {
        Dialogs::OfferFile(file);
        if (container) {
            RunDriver([this] { ::tarnwick::DecodeRun(*this, m_context); });
        } else {
            RunDriver([this] { ::tarnwick::EncodeRun(*this, m_context); });
        }
        // A run that ended before its open dialog (no password, say) must not leave the file for the next one.
        Dialogs::WithdrawOfferedFile();
    });
    return true;
}

void TForm1::ShowMessage(const std::string& text) {
    m_messages->Message(text);
}

void TForm1::ShowInformation(const std::string& text) {
    m_messages->Information(text);
}

void TForm1::ShowWarning(const std::string& text) {
    m_messages->Warning(text);
}

bool TForm1::AskYesNo(const std::string& text, const std::string& title) {
    return m_messages->AskYesNo(text, title);
}

void TForm1::AppendLog(const std::string& line) {
    m_main->AppendLog(line);
}

// Unlike the other processing setters, the file text goes through Shown rather than FromCore.
void TForm1::SetProcFile(const std::string& text) {
    m_processing->SetFile(Shown(text));
}

void TForm1::SetProcSize(const std::string& text) {
    m_processing->SetSize(FromCore(text));
}

void TForm1::SetProcMode(const std::string& text) {
    m_processing->SetMode(FromCore(text));
}

void TForm1::SetEngineVersion(const std::string& text) {
    m_processing->SetEngineVersion(FromCore(text));
}

void TForm1::SetProgress(int percent) {
    m_processing->SetProgress(percent);
}

void TForm1::SetCancelEnabled(bool enabled) {
    m_processing->SetCancelEnabled(enabled);
}

// currentChanged fires only when the index changes, so tc1Change is called directly to bring the
// page to the front even when tab 1 is already current.
void TForm1::ShowProcessingPage() {
    tc1->setCurrentIndex(1);
    tc1Change(1);
}

bool TForm1::CancelRequested() {
    return m_processing->CancelRequested();
}

void TForm1::ClearCancel() {
    m_processing->ClearCancel();
}

// Only FormClose reads this flag, so options are not saved while a run is busy.
void TForm1::SetBusy(bool busy) {
    m_busy = busy;
}

// The first call always pumps, since the clock is not yet valid. After that, calls within 30 ms of
// the last pump return at once. For example, calls at 10 and 29 ms return, and the call at 30 ms
// pumps. The clock restarts after processEvents, so time spent handling events is not counted.
void TForm1::PumpEvents() {
    if (m_pumpClock.isValid() && m_pumpClock.elapsed() < kPumpIntervalMs) {
        return;
    }
    QCoreApplication::processEvents();
    m_pumpClock.start();
}

// Main page values are read first, then the options panel's; multi is only ever widened here,
// never cleared.
RunSettings TForm1::ReadRunSettings() {
    RunSettings settings;
    m_main->ReadInto(settings);
    m_options->ReadInto(settings);
    // A waiting folder is packed as a set, whether or not multi-file mode is on.
    settings.multi = settings.multi || !m_gatherOnOpen.isEmpty();
    return settings;
}

void TForm1::FocusPassword() {
    m_main->FocusPassword();
}

std::string TForm1::DestinationFolder() {
    return m_choosers->DestinationFolder(m_main->ChoosesDestination());
}

std::optional<std::string> TForm1::ChooseFileToEncode() {
    return m_choosers->ChooseFileToEncode();
}

std::optional<std::string> TForm1::ChooseFileToDecode() {
    return m_choosers->ChooseFileToDecode();
}

std::string TForm1::PluginNameLabel() {
    return ToCore(m_options->plugname->text());
}

std::string TForm1::PluginVersionLabel() {
    return ToCore(m_options->plugversion->text());
}

std::optional<MultiFileSelection> TForm1::ChooseMultiFileSet() {
    // Hands over the waiting folder and empties it, so AfterWaitingFile counts it as taken.
    return m_choosers->ChooseMultiFileSet(std::exchange(m_gatherOnOpen, QString()));
}

void TForm1::ShowMultiFileSet(Unpacker& unzip) {
    m_choosers->ShowMultiFileSet(unzip);
}

// Only drag and drop on the main page is handled; every other event goes to the base class.
bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_main->box) {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* drag = static_cast<QDragMoveEvent*>(event);
            const QList<QUrl> urls = drag->mimeData()->urls();
            // One local URL with multi-file mode off and no run active is accepted. Whether it is
            // a regular file is checked only on drop, in DropFile.
            if (urls.size() == 1 && urls.front().isLocalFile() && !opts_mfile->isChecked() && !m_context.Running()) {
                drag->acceptProposedAction();
                return true;
            }
            drag->ignore();
            // Returning true on a refusal too keeps the page from handling the drag itself.
            return true;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            const QList<QUrl> urls = drop->mimeData()->urls();
            if (urls.size() == 1 && urls.front().isLocalFile() && DropFile(urls.front().toLocalFile())) {
                drop->acceptProposedAction();
            } else {
                drop->ignore();
            }
            return true;
        }
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// The screen the window is on is used, or else the primary screen; without either nothing changes.
void TForm1::FitScreen() {
    const QScreen* where = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
    if (where == nullptr) {
        return;
    }
    // The frame the window manager adds is known only once the window was framed; until then room
    // is kept for a generous title bar.
    const QSize frame = isVisible() ? frameGeometry().size() - size() : QSize(16, 48);
    m_front->setMaximumSize(where->availableGeometry().size() - frame);
}

// Everything below runs on the first showing only.
void TForm1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!m_shownOnce) {
        m_shownOnce = true;
        tc1->setCurrentIndex(0);
        // The tab may already be at 0 and then emits no signal, so the page is set directly.
        tc1Change(0);
        PlaceCentred(*this);
        FormActivate();
        // The password is the first thing everyone types.
        m_main->FocusPassword();
        if (!m_heldHints.isEmpty()) {
            // Queued so the boxes open after the window is mapped; the exchange empties the list,
            // so each held hint is shown once.
            QTimer::singleShot(0, this, [this] {
                for (const QString& text : std::exchange(m_heldHints, {})) {
                    Dialogs::Information(this, text);
                }
            });
        }
    }
}

void TForm1::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Only an activation refreshes the form, not a deactivation.
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
        FormActivate();
    }
}

// A close never completes during a run: the run is cancelled, the close refused, and RunDriver
// closes again once the run returns.
void TForm1::closeEvent(QCloseEvent* event) {
    // The virtual drive window belongs to the run below us: it ends with Cancel, then the run.
    if (vdriveform->isVisible()) {
        vdriveform->CancelFromOwner();
    }
    if (m_context.Running()) {
        // The run sits below us on the stack, pumping events: cancel it like "Cancel operation" and
        // close once it has cleaned up.
        m_processing->RequestCancel();
        m_closeAfterRun = true;
        event->ignore();
        return;
    }
    FormClose();
    event->accept();
}

} // namespace tarnwick
