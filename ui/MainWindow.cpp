/*
 * Builds the program's window: a tab bar over a stack of pages, swapped as a whole against the
 * options panel in an outer stack, with every control wired to its handler. Runs call back into
 * it: DecodeRun and EncodeRun get the window and m_context and read settings, log, report
 * progress, ask for files and pump events through it. A queue of waiting files feeds runs one by
 * one, and a dropped file starts one. m_busy and m_closeAfterRun defer a close until a run ends;
 * m_building holds hints until first show; m_gatherOnOpen hands a waiting folder to the multi-file
 * chooser.
 */
#include "ui/MainWindow.h"

#include "base/Format.h"
#include "messaging/Messaging.h"
#include "pack/EntryNames.h"
#include "plugin/PluginHost.h"
#include "ui/Accessible.h"
#include "ui/Controls.h"
#include "ui/CoreText.h"
#include "ui/DestinationDialog.h"
#include "ui/Dialogs.h"
#include "ui/DisplayedLines.h"
#include "ui/ExitLineEdit.h"
#include "ui/MainPage.h"
#include "ui/MessageActions.h"
#include "ui/OptionsPanel.h"
#include "ui/PasswordAgainDialog.h"
#include "ui/PasswordField.h"
#include "ui/ProcessingPage.h"
#include "ui/RadioGroup.h"
#include "ui/RunChoosers.h"
#include "ui/RunMessages.h"
#include "ui/SettingsStore.h"
#include "ui/SmallDialog.h"
#include "ui/WaitingFileQueue.h"
#include "vdrive/VirtualDriveWindow.h"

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
#include <QShortcut>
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

// Order matters: pages and the options panel exist before ConnectHandlers, handlers exist before
// OnCreated loads stored options so any signal the load raises reaches its handler, and m_building
// is set around that load so hints it raises are held. The dialogs and helpers come last: the
// virtual drive window is given m_startFolder, which OnCreated sets, and RunChoosers is given both
// dialogs.
MainWindow::MainWindow(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral("Tarnwick /ultimate solution for file protection"));

    m_tabArea = new QWidget(this);
    pageTabs = Named(new QTabBar(m_tabArea), "pageTabs");
    // Six tabs over five pages: tabs 3 and 4 share the message page, so OnPageChosen maps tab
    // indices to widgets rather than relying on stack order.
    for (const char* tab : {"Main page", "Processing", "VTR+ messaging", "Source msg", "Destination msg", "Info"}) {
        pageTabs->addTab(QString::fromLatin1(tab));
    }
    pageTabs->setDrawBase(true);
    pages = Named(new QStackedWidget(m_tabArea), "pages");
    auto* tabLayout = new QVBoxLayout(m_tabArea);
    // Tab bar and pages sit flush (spacing 0) inside a 4-pixel margin.
    tabLayout->setContentsMargins(4, 4, 4, 4);
    tabLayout->setSpacing(0);
    tabLayout->addWidget(pageTabs);
    tabLayout->addWidget(pages);

    BuildMainPage();
    BuildProcessingPage();
    BuildMessagingPage();
    BuildMessagePage();
    BuildInfoPage();
    BuildOptionsPanel();

    m_front = Named(new QStackedWidget(this), "front");
    // The outer stack shows either the tab area or the options panel; MoreOptionsShown, StepPage
    // and OnEscapePressed test which one is current.
    m_front->addWidget(m_tabArea);
    m_front->addWidget(m_options->box);
    m_front->setCurrentWidget(m_tabArea);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_front);
    // A fixed border: the window takes the size its controls need and cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // Caps the size before the window is shown, so the frame size is still a guess at this point.
    FitScreen();

    ConnectHandlers();
    m_building = true;
    OnCreated();
    m_building = false;

    // Dialogs parented to this window are deleted with it.
    passwordAgainDialog = new PasswordAgainDialog(this);
    destinationDialog = new DestinationDialog(this);
    virtualDriveWindow = new VirtualDriveWindow(*this, this);
    // m_startFolder holds the working directory as it was when OnCreated ran.
    virtualDriveWindow->SetStartFolder(ToCore(m_startFolder));
    // The drive window applies the font through the options panel to each grid it passes in.
    virtualDriveWindow->SetFontApplier([this](QTableView& grid) { ApplyVirtDriveFont(grid); });
    m_messages = std::make_unique<RunMessages>(*this);
    m_choosers = std::make_unique<RunChoosers>(*this, *destinationDialog, *virtualDriveWindow);
}

// Plugin shutdown runs in the destructor body, before the page objects and child widgets are
// destroyed.
MainWindow::~MainWindow() {
    OnDestroyed();
}

// Keeps direct pointers to the controls the window uses most, while m_main keeps owning the page.
// Accepting drops and filtering the box's events lets eventFilter take dragged files on this page
// only.
void MainWindow::BuildMainPage() {
    m_main = std::make_unique<MainPage>(pages);
    methodGroup = m_main->methodGroup;
    passwordField = m_main->passwordField;
    logView = m_main->logView;
    decodeButton = m_main->decodeButton;
    encodeButton = m_main->encodeButton;
    m_main->box->setAcceptDrops(true);
    m_main->box->installEventFilter(this);
    pages->addWidget(m_main->box);
}

void MainWindow::BuildProcessingPage() {
    m_processing = std::make_unique<ProcessingPage>(pages);
    pages->addWidget(m_processing->box);
}

// A five-column grid: captions in column 0, password fields spanning columns 1 to 4, times boxes
// in column 1, check boxes in column 2, column 3 stretching as a gap, and the charset toggle in
// column 4 across rows 2 to 4.
void MainWindow::BuildMessagingPage() {
    messagingPageBox = Named(new QGroupBox(pages), "messagingPageBox");
    firstPasswordCaption = Caption(QStringLiteral("Password 1:"), "firstPasswordCaption", messagingPageBox);
    firstPasswordField = Named(new ExitLineEdit(messagingPageBox), "firstPasswordField");
    SetPasswordMasked(*firstPasswordField, true);
    firstPasswordField->setMinimumWidth(345);
    NameForReaders(*firstPasswordField, QStringLiteral("Password 1"), QStringLiteral("At least four characters"));
    secondPasswordCaption = Caption(QStringLiteral("Password 2:"), "secondPasswordCaption", messagingPageBox);
    secondPasswordField = Named(new ExitLineEdit(messagingPageBox), "secondPasswordField");
    SetPasswordMasked(*secondPasswordField, true);
    NameForReaders(*secondPasswordField, QStringLiteral("Password 2"),
                   QStringLiteral("At least four characters, different from password 1"));
    firstTimesCaption = Caption(QStringLiteral("VTRTimes 1:"), "firstTimesCaption", messagingPageBox);
    // Index 2 shows "3"; the second box below starts on index 3, "4".
    firstTimesBox = TimesBox(QStringLiteral("firstTimesBox"), 2, messagingPageBox);
    NameForReaders(*firstTimesBox, QStringLiteral("VTRTimes 1"), QStringLiteral("Passes under password 1, 1 to 10"));
    secondTimesCaption = Caption(QStringLiteral("VTRTimes 2:"), "secondTimesCaption", messagingPageBox);
    secondTimesBox = TimesBox(QStringLiteral("secondTimesBox"), 3, messagingPageBox);
    NameForReaders(*secondTimesBox, QStringLiteral("VTRTimes 2"), QStringLiteral("Passes under password 2, 1 to 10"));
    showPasswordsBox = Check(QStringLiteral("Show passwords"), "showPasswordsBox", false, messagingPageBox);
    checkPasswordsBox = Check(QStringLiteral("Check passwords"), "checkPasswordsBox", false, messagingPageBox);
    forcedEntersBox = Check(QStringLiteral("Forced enters"), "forcedEntersBox", false, messagingPageBox);

    // Buttons and panels that share one place: the one in front is the stack's current page.
    charsetToggle = Named(new QStackedWidget(messagingPageBox), "charsetToggle");
    charsetOptionsButton = Button(QStringLiteral("Charset options >>"), "charsetOptionsButton", charsetToggle);
    mainOptionsButton = Button(QStringLiteral("Main options <<"), "mainOptionsButton", charsetToggle);
    charsetToggle->addWidget(charsetOptionsButton);
    charsetToggle->addWidget(mainOptionsButton);
    // The toggle and the panel are switched together by ShowCharsetOptions and HideCharsetOptions;
    // the button in front names the panel it leads to.
    charsetToggle->setCurrentWidget(charsetOptionsButton);

    charsetPanel = Named(new QStackedWidget(messagingPageBox), "charsetPanel");
    charsetGroup = Named(new RadioGroup(QStringLiteral("Charset:"),
                                        {"English", "Numeric", "English+Numeric", "User defined"}, charsetPanel),
                         "charsetGroup");
    charsetGroup->SetItemIndex(0);
    userCharsetBox = Named(new QGroupBox(QStringLiteral("User's output charset"), charsetPanel), "userCharsetBox");
    userCharsetField = Named(new QPlainTextEdit(userCharsetBox), "userCharsetField");
    NameForReaders(*userCharsetField, QStringLiteral("User's output charset"),
                   QStringLiteral("The characters the encrypted text is written in"));
    loadCharsetButton = Button(QStringLiteral("Load charset"), "loadCharsetButton", userCharsetBox);
    saveCharsetButton = Button(QStringLiteral("Save charset"), "saveCharsetButton", userCharsetBox);
    saveCharsetBox = Check(QStringLiteral("save to registry"), "saveCharsetBox", false, userCharsetBox);
    auto* charsetButtons = new QHBoxLayout;
    charsetButtons->addWidget(loadCharsetButton);
    charsetButtons->addWidget(saveCharsetButton);
    charsetButtons->addWidget(saveCharsetBox);
    auto* charsetLayout = new QVBoxLayout(userCharsetBox);
    charsetLayout->addWidget(userCharsetField);
    charsetLayout->addLayout(charsetButtons);
    // The user charset controls start disabled, matching the radio group being in front.
    userCharsetBox->setEnabled(false);
    charsetPanel->addWidget(charsetGroup);
    charsetPanel->addWidget(userCharsetBox);
    charsetPanel->setCurrentWidget(charsetGroup);

    encryptMessageButton = Button(QStringLiteral("Encrypt message"), "encryptMessageButton", messagingPageBox);
    decryptMessageButton = Button(QStringLiteral("Decrypt message"), "decryptMessageButton", messagingPageBox);

    auto* grid = new QGridLayout(messagingPageBox);
    grid->addWidget(firstPasswordCaption, 0, 0);
    grid->addWidget(firstPasswordField, 0, 1, 1, 4);
    grid->addWidget(secondPasswordCaption, 1, 0);
    grid->addWidget(secondPasswordField, 1, 1, 1, 4);
    grid->addWidget(firstTimesCaption, 2, 0);
    grid->addWidget(firstTimesBox, 2, 1);
    grid->addWidget(showPasswordsBox, 2, 2);
    grid->addWidget(secondTimesCaption, 3, 0);
    grid->addWidget(secondTimesBox, 3, 1);
    grid->addWidget(checkPasswordsBox, 3, 2);
    grid->addWidget(forcedEntersBox, 4, 2);
    // AlignVCenter centres the toggle in its three-row span.
    grid->addWidget(charsetToggle, 2, 4, 3, 1, Qt::AlignVCenter);
    grid->setColumnStretch(3, 1);
    grid->addWidget(charsetPanel, 5, 0, 1, 5);
    auto* actions = new QHBoxLayout;
    actions->addWidget(encryptMessageButton);
    actions->addWidget(decryptMessageButton);
    actions->addStretch();
    grid->addLayout(actions, 6, 0, 1, 5);
    pages->addWidget(messagingPageBox);
}

// One stack holds both message editors; tab 3 brings the source in front, tab 4 the result, which
// only the message actions fill.
void MainWindow::BuildMessagePage() {
    messagePageBox = Named(new QGroupBox(pages), "messagePageBox");
    messages = Named(new QStackedWidget(messagePageBox), "messages");
    sourceMessageField = Named(new QPlainTextEdit(messages), "sourceMessageField");
    destinationMessageField = Named(new QPlainTextEdit(messages), "destinationMessageField");
    destinationMessageField->setReadOnly(true);
    NameForReaders(*sourceMessageField, QStringLiteral("Source message"),
                   QStringLiteral("The message to encrypt, or the encrypted text to decrypt"));
    NameForReaders(*destinationMessageField, QStringLiteral("Destination message"), QStringLiteral("The result"));
    messages->addWidget(sourceMessageField);
    messages->addWidget(destinationMessageField);
    auto* layout = new QVBoxLayout(messagePageBox);
    layout->addWidget(messages);
    pages->addWidget(messagePageBox);
}

void MainWindow::BuildInfoPage() {
    infoPageBox = Named(new QGroupBox(pages), "infoPageBox");
    // The heading reads "Tarnwick&Ferrolux", with one ampersand shown.
    infoTitle = Caption(QStringLiteral("Tarnwick&Ferrolux: 2 in 1"), "infoTitle", infoPageBox);
    QFont headingFont = infoTitle->font();
    headingFont.setPixelSize(16);
    headingFont.setUnderline(true);
    infoTitle->setFont(headingFont);
    methodsInfo = Named(new QPlainTextEdit(infoPageBox), "methodsInfo");
    methodsInfo->setReadOnly(true);
    NameForReaders(*methodsInfo, QStringLiteral("About Tarnwick"));
    QFont memoFont = methodsInfo->font();
    memoFont.setPixelSize(13);
    methodsInfo->setFont(memoFont);
    // The lines are joined with newlines; the empty QString makes a blank line before the
    // footnote.
    methodsInfo->setPlainText(QStringList{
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
    auto* layout = new QVBoxLayout(infoPageBox);
    layout->addWidget(infoTitle, 0, Qt::AlignHCenter);
    layout->addWidget(methodsInfo, 1);
    pages->addWidget(infoPageBox);
}

void MainWindow::BuildOptionsPanel() {
    // The panel's box is parented to the window and placed in the outer stack, not among the tab
    // pages.
    m_options = std::make_unique<OptionsPanel>(this);
    multiFileBox = m_options->multiFileBox;
    noHintsBox = m_options->noHintsBox;
    driveFontSizeGroup = m_options->driveFontSizeGroup;
}

// Each control signal goes to one handler; the keyboard shortcuts are created here as QShortcuts
// parented to the window, so they act anywhere in it.
void MainWindow::ConnectHandlers() {
    connect(pageTabs, &QTabBar::currentChanged, this, &MainWindow::OnPageChosen);
    connect(methodGroup, &RadioGroup::Click, this, &MainWindow::OnMethodChosen);
    connect(m_main->vtrTimesBox, &QComboBox::editTextChanged, this, &MainWindow::OnTimesEdited);
    connect(m_main->showPasswordBox, &QCheckBox::toggled, this, &MainWindow::OnShowPasswordToggled);
    connect(passwordField, &ExitLineEdit::Exit, this, &MainWindow::OnPasswordLeft);
    connect(decodeButton, &QPushButton::clicked, this, &MainWindow::OnDecodeClicked);
    connect(encodeButton, &QPushButton::clicked, this, &MainWindow::OnEncodeClicked);
    connect(m_main->moreOptionsButton, &QPushButton::clicked, this, &MainWindow::ShowMoreOptions);
    connect(m_options->lessOptionsButton, &QPushButton::clicked, this, &MainWindow::HideMoreOptions);
    connect(m_options->compressionLevelGroup, &RadioGroup::Click, this, &MainWindow::OnCompressionLevelChosen);
    connect(m_options->swapOnDiskBox, &QCheckBox::toggled, this, &MainWindow::OnSwapToggled);
    connect(m_options->swapFolderField, &ExitLineEdit::Exit, this, &MainWindow::OnSwapFolderLeft);
    connect(m_processing->cancelButton, &QPushButton::clicked, this, &MainWindow::OnCancelClicked);
    // Makes one QShortcut per key sequence, all running the same handler, each living as long as
    // the window.
    const auto onKeys = [this](std::initializer_list<QKeySequence> keys, auto handler) {
        for (const QKeySequence& key : keys) {
            connect(new QShortcut(key, this), &QShortcut::activated, this, handler);
        }
    };
    onKeys({QKeySequence(Qt::CTRL | Qt::Key_Tab), QKeySequence(Qt::CTRL | Qt::Key_PageDown)}, [this] { StepPage(1); });
    // Ctrl+Shift+Tab is listed with both Tab and Backtab, since Qt may report Shift+Tab as
    // Backtab.
    onKeys({QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab),
            QKeySequence(Qt::CTRL | Qt::Key_PageUp)},
           [this] { StepPage(-1); });
    // Escape acts only while the Processing page is in front; see OnEscapePressed.
    onKeys({QKeySequence(Qt::Key_Escape)}, [this] { OnEscapePressed(); });
    connect(showPasswordsBox, &QCheckBox::toggled, this, &MainWindow::OnShowPasswordsToggled);
    connect(firstPasswordField, &ExitLineEdit::Exit, this, &MainWindow::OnFirstPasswordLeft);
    connect(secondPasswordField, &ExitLineEdit::Exit, this, &MainWindow::OnSecondPasswordLeft);
    connect(firstTimesBox, &QComboBox::editTextChanged, this, &MainWindow::OnFirstTimesEdited);
    connect(secondTimesBox, &QComboBox::editTextChanged, this, &MainWindow::OnSecondTimesEdited);
    connect(charsetOptionsButton, &QPushButton::clicked, this, &MainWindow::ShowCharsetOptions);
    connect(mainOptionsButton, &QPushButton::clicked, this, &MainWindow::HideCharsetOptions);
    connect(encryptMessageButton, &QPushButton::clicked, this, &MainWindow::OnEncryptMessageClicked);
    connect(decryptMessageButton, &QPushButton::clicked, this, &MainWindow::OnDecryptMessageClicked);
    connect(loadCharsetButton, &QPushButton::clicked, this, &MainWindow::OnLoadCharsetClicked);
    connect(saveCharsetButton, &QPushButton::clicked, this, &MainWindow::OnSaveCharsetClicked);
}

// Loads the stored options into the set of controls that Stored lists.
void LoadOptions(MainWindow& window) {
    LoadOptions(window.Stored(), window);
}

// Bundles the controls the settings store reads and writes, from the main page, the options panel
// and the messaging page, so loading and saving see the same set.
StoredControls MainWindow::Stored() const {
    return {.confirmPasswordBox = m_main->confirmPasswordBox,
            .saveOptionsBox = m_main->saveOptionsBox,
            .chooseDestinationBox = m_main->chooseDestinationBox,
            .packSourceBox = m_main->packSourceBox,
            .methodGroup = methodGroup,
            .vtrTimesBox = m_main->vtrTimesBox,
            .showPasswordBox = m_main->showPasswordBox,
            .deleteAfterBox = m_main->deleteAfterBox,
            .multiFileBox = multiFileBox,
            .swapOnDiskBox = m_options->swapOnDiskBox,
            .swapFolderField = m_options->swapFolderField,
            .compressionLevelGroup = m_options->compressionLevelGroup,
            .driveFontSizeGroup = driveFontSizeGroup,
            .noHintsBox = noHintsBox,
            .writeBackBox = m_options->writeBackBox,
            .showPasswordsBox = showPasswordsBox,
            .checkPasswordsBox = checkPasswordsBox,
            .forcedEntersBox = forcedEntersBox,
            .firstTimesBox = firstTimesBox,
            .secondTimesBox = secondTimesBox,
            .charsetGroup = charsetGroup,
            .saveCharsetBox = saveCharsetBox,
            .userCharsetField = userCharsetField};
}

// Runs inside the constructor while m_building is set; the start folder is taken after the options
// are loaded.
void MainWindow::OnCreated() {
    LoadOptions(*this);
    m_startFolder = QDir::currentPath();
}

// Runs at first show and each time the window becomes active, so the plugin labels are read anew
// each time; it also enables the charset group, the user charset field and both toggle buttons.
void MainWindow::OnActivated() {
    m_options->pluginNameLabel->setText(FromCore(::tarnwick::PluginNameLabel()));
    m_options->pluginVersionLabel->setText(FromCore(::tarnwick::PluginVersionLabel()));
    charsetGroup->setEnabled(true);
    userCharsetField->setEnabled(true);
    charsetOptionsButton->setEnabled(true);
    mainOptionsButton->setEnabled(true);
}

void MainWindow::OnClosing() {
    // A close asked for during a run is carried out after the run has cleaned up; it saves nothing.
    if (!m_busy && !m_closeAfterRun) {
        SaveOptions(Stored(), *this);
    }
}

void MainWindow::OnDestroyed() {
    PluginShutdown();
}

// Maps a tab index to a page; tabs 3 and 4 share the message page and differ only in which editor
// is in front. Other indices change nothing.
void MainWindow::OnPageChosen(int index) {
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
        pages->setCurrentWidget(messagingPageBox);
        break;
    case 3:
        pages->setCurrentWidget(messagePageBox);
        messages->setCurrentWidget(sourceMessageField);
        break;
    case 4:
        pages->setCurrentWidget(messagePageBox);
        messages->setCurrentWidget(destinationMessageField);
        break;
    case 5:
        pages->setCurrentWidget(infoPageBox);
        break;
    default:
        break;
    }
}

// Index 3 enables the VTR times box and any other index disables it, whether or not hints are on;
// the hints appear only while noHintsBox is unchecked. The display name takes the 1-based number,
// so index 0 asks for method 1.
void MainWindow::OnMethodChosen(int index) {
    const bool hints = !noHintsBox->isChecked();
    const QString name = FromCore(MethodDisplayName(index + 1));
    if (index == 3) {
        if (hints) {
            Hint(QStringLiteral("Method: ") + name + QStringLiteral(" is very slow in encrypting and ") +
                 QStringLiteral("maximum safest! This is special edition of this method!"));
        }
        m_main->vtrTimesBox->setEnabled(true);
    } else {
        m_main->vtrTimesBox->setEnabled(false);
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

// Invalid text is replaced by "1"; setEditText emits editTextChanged again with "1", which is
// valid and equal to 1, so this runs once more without a hint and stops. Typing "10" passes
// through "1" (silent) and then "10" (hint); typing "11" ends as "1".
void MainWindow::OnTimesEdited(const QString& text) {
    const auto value = TimesValue(text);
    if (!value) {
        m_main->vtrTimesBox->setEditText(QStringLiteral("1"));
        return;
    }
    if (*value != 1 && !noHintsBox->isChecked()) {
        Hint(QStringLiteral("Variating level of VTR+ encrypting is recommended, but it have "
                            "influence on speed of encrypting, set more level  than ") +
             QStringLiteral("\"1\"") + QStringLiteral(" lead to use more time for encrypting."));
    }
}

// While m_building is set, hints are queued in m_heldHints for showEvent; otherwise they appear at
// once as information boxes.
void MainWindow::Hint(const QString& text) {
    // A hint raised while the window is being built (by the stored options) waits until the window
    // is on screen, so that it appears centred over it.
    if (m_building) {
        m_heldHints << text;
        return;
    }
    Dialogs::Information(this, text);
}

// Checked shows the password, so the field is masked when unchecked.
void MainWindow::OnShowPasswordToggled(bool checked) {
    SetPasswordMasked(*passwordField, !checked);
}

// Nothing is asked when confirmation is off, the field is empty or it still holds an untouched
// generated passphrase.
void MainWindow::OnPasswordLeft() {
    if (!m_main->confirmPasswordBox->isChecked() || passwordField->text().isEmpty() ||
        m_main->HoldsGeneratedPassphrase()) {
        return;
    }
    // A press on "ENcode" or "DEcode" took the focus from the password: the re-entry dialog then
    // swallows the release, so the click is carried out here once the password is confirmed.
    QPushButton* pressed = nullptr;
    // The left button is still held when focus left on a press; the focus widget is then the
    // pressed button.
    if (QApplication::mouseButtons() & Qt::LeftButton) {
        QWidget* target = QApplication::focusWidget();
        if (target == decodeButton || target == encodeButton) {
            pressed = static_cast<QPushButton*>(target);
        }
    }
    // Modal: the dialog runs its own event loop until answered.
    const bool confirmed = ReEnterPassword(*passwordField);
    if (pressed != nullptr) {
        // Deferred to the event loop with the button as context object, so it is dropped if the
        // button is destroyed and runs only after the pending press has been handled.
        QTimer::singleShot(0, pressed, [this, pressed, confirmed] {
            // The press reached the button after the dialog had closed: the button would stay down,
            // and a late release would click it.
            pressed->setDown(false);
            if (!confirmed) {
                return;
            }
            // Carries out the click the press began, now that the password is confirmed.
            if (pressed == decodeButton) {
                OnDecodeClicked();
            } else {
                OnEncodeClicked();
            }
        });
    }
}

// The second field is wiped before and after the dialog. The result counts only if the dialog was
// accepted and both texts are equal, so Cancel counts as a mismatch. On a mismatch the user is
// told and the checked field is wiped as well.
bool MainWindow::ReEnterPassword(QLineEdit& field) {
    WipeField(*passwordAgainDialog->passwordAgainField);
    const bool confirmed = passwordAgainDialog->exec() == QDialog::Accepted &&
                           passwordAgainDialog->passwordAgainField->text() == field.text();
    // The second copy of the password is not kept in the dialog until its next showing.
    WipeField(*passwordAgainDialog->passwordAgainField);
    if (!confirmed) {
        Dialogs::Message(this, QStringLiteral("There is a mistake in input, password dropped."));
        WipeField(field);
    }
    return confirmed;
}

// A run pumps events, so a click can reach here while one is running; such a nested start is
// ignored. An exception from the run resets m_busy and the cancel button and is shown. A close
// asked for during the run is repeated here: closeEvent runs again, and OnClosing skips saving
// because m_closeAfterRun stays set.
template <typename Driver> void MainWindow::RunDriver(Driver driver) {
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

// A waiting file is offered before the run so its open step can take it, and the queue is advanced
// after the run, whatever its outcome.
void MainWindow::OnDecodeClicked() {
    const bool waiting = OfferWaitingFile(true);
    RunDriver([this] { ::tarnwick::DecodeRun(*this, m_context); });
    if (waiting) {
        AfterWaitingFile();
    }
}

// Same steps as OnDecodeClicked, with the queue's first file for encoding and an encode run.
void MainWindow::OnEncodeClicked() {
    const bool waiting = OfferWaitingFile(false);
    RunDriver([this] { ::tarnwick::EncodeRun(*this, m_context); });
    if (waiting) {
        AfterWaitingFile();
    }
}

// Logs each line the queue returns for the added paths, then announces the first waiting file.
void MainWindow::OpenFiles(const QStringList& paths) {
    for (const QString& line : m_waiting.Add(paths)) {
        AppendLog(ToCore(line));
    }
    AnnounceWaitingFile();
}

void MainWindow::AnnounceWaitingFile() {
    if (!m_waiting.IsEmpty()) {
        AppendLog(ToCore(m_waiting.Announcement()));
    }
}

// Returns whether something was offered, which tells the caller to advance the queue afterwards;
// nothing is offered during a run or when no waiting file suits this direction.
bool MainWindow::OfferWaitingFile(bool decode) {
    const QString first = m_waiting.FirstFor(decode);
    if (first.isEmpty() || m_context.Running()) {
        return false;
    }
    // A folder is packed as a set, whether or not multi-file mode is on.
    if (m_waiting.FirstIsFolder()) {
        // The folder is kept for ChooseMultiFileSet, which takes it once; ReadRunSettings turns
        // multi-file mode on while it is set.
        m_gatherOnOpen = first;
    } else {
        // A single file goes to Dialogs::OfferFile; AfterWaitingFile withdraws it if the run never
        // took it.
        Dialogs::OfferFile(first);
    }
    return true;
}

// The offer counts as untaken if Dialogs could still withdraw the file or the folder was never
// collected by ChooseMultiFileSet. The queue then decides from whether it was taken, whether the
// run completed and whether a password is still typed.
void MainWindow::AfterWaitingFile() {
    const bool untaken = Dialogs::WithdrawOfferedFile() || !std::exchange(m_gatherOnOpen, QString()).isEmpty();
    const auto next =
        m_waiting.AfterRun(!untaken, LastRunOutcome(m_context) == RunOutcome::Completed, m_main->PasswordTyped());
    if (next == WaitingFileQueue::Next::Announce) {
        AnnounceWaitingFile();
    } else if (next == WaitingFileQueue::Next::Start) {
        // The next run starts from the event loop, after this click handler has returned, and only
        // if the queue still holds a file; its first entry decides decode or encode.
        QTimer::singleShot(0, this, [this] {
            if (!m_waiting.IsEmpty()) {
                if (m_waiting.FirstWaitsForDecode()) {
                    OnDecodeClicked();
                } else {
                    OnEncodeClicked();
                }
            }
        });
    }
}

void MainWindow::ShowMoreOptions() {
    m_front->setCurrentWidget(m_options->box);
}

void MainWindow::HideMoreOptions() {
    m_front->setCurrentWidget(m_tabArea);
}

bool MainWindow::MoreOptionsShown() const {
    return m_front->currentWidget() == m_options->box;
}

void MainWindow::OnCompressionLevelChosen(int index) {
    m_options->CompressionLevelChosen(index);
}

void MainWindow::OnSwapToggled(bool checked) {
    m_options->UseSwapToggled(checked);
}

void MainWindow::OnSwapFolderLeft() {
    m_options->SwapPathLeft();
}

int MainWindow::PackLevel() const {
    return m_options->PackLevel();
}

void MainWindow::OnCancelClicked() {
    m_processing->RequestCancel();
}

// Wraps around: with 6 tabs, stepping -1 from tab 0 gives (0 - 1 + 6) % 6 = 5, the Info tab, and
// stepping +1 from 5 gives 0. Does nothing while the options panel is in front.
void MainWindow::StepPage(int step) {
    if (m_front->currentWidget() != m_tabArea) {
        return;
    }
    const int count = pageTabs->count();
    // The tab bar's currentChanged runs OnPageChosen.
    pageTabs->setCurrentIndex((pageTabs->currentIndex() + step + count) % count);
}

void MainWindow::OnEscapePressed() {
    if (m_front->currentWidget() == m_tabArea && pages->currentWidget() == m_processing->box) {
        // A disabled button (no run) ignores the click.
        m_processing->cancelButton->click();
    }
}

// Packing progress: the bar is updated and events are pumped within PumpEvents' rate limit.
void MainWindow::ShowPackProgress(int percent) {
    SetProgress(percent);
    PumpEvents();
}

void MainWindow::OnShowPasswordsToggled(bool checked) {
    SetPasswordMasked(*firstPasswordField, !checked);
    SetPasswordMasked(*secondPasswordField, !checked);
}

void MainWindow::OnFirstPasswordLeft() {
    if (checkPasswordsBox->isChecked() && !firstPasswordField->text().isEmpty()) {
        ReEnterPassword(*firstPasswordField);
    }
}

void MainWindow::OnSecondPasswordLeft() {
    if (checkPasswordsBox->isChecked() && !secondPasswordField->text().isEmpty()) {
        ReEnterPassword(*secondPasswordField);
    }
}

// Unlike the main page's box, both messaging boxes reset invalid text to "1" without any hint.
void MainWindow::OnFirstTimesEdited(const QString& text) {
    if (!TimesValue(text)) {
        firstTimesBox->setEditText(QStringLiteral("1"));
    }
}

void MainWindow::OnSecondTimesEdited(const QString& text) {
    if (!TimesValue(text)) {
        secondTimesBox->setEditText(QStringLiteral("1"));
    }
}

// Brings the user charset panel in front and enables it, disables the radio group, and shows the
// button that leads back.
void MainWindow::ShowCharsetOptions() {
    userCharsetBox->setEnabled(true);
    charsetGroup->setEnabled(false);
    charsetPanel->setCurrentWidget(userCharsetBox);
    charsetToggle->setCurrentWidget(mainOptionsButton);
}

void MainWindow::HideCharsetOptions() {
    charsetGroup->setEnabled(true);
    userCharsetBox->setEnabled(false);
    charsetPanel->setCurrentWidget(charsetGroup);
    charsetToggle->setCurrentWidget(charsetOptionsButton);
}

// Both passwords are taken out of their fields, as ReadInto does on the main page; times fall back
// to 1, and the charset index stays 0-based. The source and charset texts are read as displayed
// lines.
MessageRequest MainWindow::ReadMessageRequest() {
    MessageRequest request;
    MessageSettings& settings = request.settings;
    settings.password1 = TakePassword(*firstPasswordField, settings.password1Chars);
    settings.password2 = TakePassword(*secondPasswordField, settings.password2Chars);
    settings.times1 = TimesValue(firstTimesBox->currentText()).value_or(1);
    settings.times2 = TimesValue(secondTimesBox->currentText()).value_or(1);
    settings.charsetIndex = charsetGroup->ItemIndex();
    settings.forcedEnters = forcedEntersBox->isChecked();
    request.sourceLines = DisplayedLines(*sourceMessageField);
    request.userCharsetLines = DisplayedLines(*userCharsetField);
    return request;
}

// The reply's destination text, if any, replaces the result field, then each box is shown in the
// order given. An exception thrown by the action is shown as a message and leaves the result field
// untouched.
template <typename Action> void MainWindow::RunMessageAction(Action action) {
    // A file run pumping events below us holds an engine session that the action would end.
    if (m_context.Running()) {
        return;
    }
    try {
        // ReadMessageRequest runs first, so the passwords leave their fields even when the action
        // then fails.
        const MessageReply reply = action(ReadMessageRequest());
        if (reply.destination) {
            destinationMessageField->setPlainText(*reply.destination);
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

void MainWindow::OnEncryptMessageClicked() {
    RunMessageAction(EncryptMessageText);
}

void MainWindow::OnDecryptMessageClicked() {
    RunMessageAction(DecryptMessageText);
}

// A cancelled dialog and an empty name both give nullopt; one filter serves loading and saving.
std::optional<QString> MainWindow::ChooseCharsetFile() {
    const auto chosen = Dialogs::ChooseFileName(this, QStringLiteral("charsetdialog"),
                                                QStringLiteral("User charset files (*.ucf);;All files (*)"));
    if (!chosen || chosen->isEmpty()) {
        return std::nullopt;
    }
    return chosen;
}

// A load error is shown and leaves the field as it was; otherwise the loaded text replaces it.
void MainWindow::OnLoadCharsetClicked() {
    const auto path = ChooseCharsetFile();
    if (!path) {
        return;
    }
    const LoadedCharset loaded = LoadCharsetFile(*path);
    if (!loaded.error.isEmpty()) {
        Dialogs::Message(this, loaded.error);
        return;
    }
    userCharsetField->setPlainText(loaded.text);
}

void MainWindow::OnSaveCharsetClicked() {
    const auto path = ChooseCharsetFile();
    if (!path) {
        return;
    }
    // SaveCharsetFile reports failure as non-empty text.
    if (const QString error = SaveCharsetFile(*path, userCharsetField->toPlainText()); !error.isEmpty()) {
        Dialogs::Message(this, error);
    }
}

int MainWindow::VirtDriveFontSize() const {
    return m_options->VirtDriveFontSize();
}

void MainWindow::ApplyVirtDriveFont(QTableView& grid) const {
    m_options->ApplyVirtDriveFont(grid);
}

// Refused in multi-file mode, during a run, or when the path is not a regular file, such as a
// folder; a refusal makes eventFilter ignore the drop. The name alone decides the run: a container
// name decodes, anything else encodes.
bool MainWindow::DropFile(const QString& path) {
    const QFileInfo info(path);
    if (multiFileBox->isChecked() || m_context.Running() || !info.isFile()) {
        return false;
    }
    const QString file = info.absoluteFilePath();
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

// Engine boxes go through RunMessages, which was given this window.
void MainWindow::ShowMessage(const std::string& text) {
    m_messages->Message(text);
}

void MainWindow::ShowInformation(const std::string& text) {
    m_messages->Information(text);
}

void MainWindow::ShowWarning(const std::string& text) {
    m_messages->Warning(text);
}

bool MainWindow::AskYesNo(const std::string& text, const std::string& title) {
    return m_messages->AskYesNo(text, title);
}

void MainWindow::AppendLog(const std::string& line) {
    m_main->AppendLog(line);
}

// File names go through Shown, as log lines do; size, mode and version text go through FromCore.
void MainWindow::SetProcFile(const std::string& text) {
    m_processing->SetFile(Shown(text));
}

void MainWindow::SetProcSize(const std::string& text) {
    m_processing->SetSize(FromCore(text));
}

void MainWindow::SetProcMode(const std::string& text) {
    m_processing->SetMode(FromCore(text));
}

void MainWindow::SetEngineVersion(const std::string& text) {
    m_processing->SetEngineVersion(FromCore(text));
}

void MainWindow::SetProgress(int percent) {
    m_processing->SetProgress(percent);
}

void MainWindow::SetCancelEnabled(bool enabled) {
    m_processing->SetCancelEnabled(enabled);
}

// setCurrentIndex emits currentChanged only when the index changes, so OnPageChosen is also called
// directly; with tab 1 already current it still brings the page in front.
void MainWindow::ShowProcessingPage() {
    pageTabs->setCurrentIndex(1);
    OnPageChosen(1);
}

bool MainWindow::CancelRequested() {
    return m_processing->CancelRequested();
}

void MainWindow::ClearCancel() {
    m_processing->ClearCancel();
}

// m_busy is read by OnClosing and reset by RunDriver when a run throws.
void MainWindow::SetBusy(bool busy) {
    m_busy = busy;
}

// Rate-limited: the first call pumps at once because the clock starts invalid, later calls only
// once 30 ms have passed since the last pump ended. Calls at 0, 10, 25 and 31 ms, with pumps that
// take no time, pump at 0 and 31 only.
void MainWindow::PumpEvents() {
    if (m_pumpClock.isValid() && m_pumpClock.elapsed() < kPumpIntervalMs) {
        return;
    }
    QCoreApplication::processEvents();
    m_pumpClock.start();
}

// Main page first, then the options panel; a folder waiting in m_gatherOnOpen forces multi-file
// mode on.
RunSettings MainWindow::ReadRunSettings() {
    RunSettings settings;
    m_main->ReadInto(settings);
    m_options->ReadInto(settings);
    // A waiting folder is packed as a set, whether or not multi-file mode is on.
    settings.multi = settings.multi || !m_gatherOnOpen.isEmpty();
    return settings;
}

void MainWindow::FocusPassword() {
    m_main->FocusPassword();
}

// The chooser is told whether "Let me choose destination path" is checked.
std::string MainWindow::DestinationFolder() {
    return m_choosers->DestinationFolder(m_main->ChoosesDestination());
}

std::optional<std::string> MainWindow::ChooseFileToEncode() {
    return m_choosers->ChooseFileToEncode();
}

std::optional<std::string> MainWindow::ChooseFileToDecode() {
    return m_choosers->ChooseFileToDecode();
}

// Reads back the labels OnActivated last filled.
std::string MainWindow::PluginNameLabel() {
    return ToCore(m_options->pluginNameLabel->text());
}

std::string MainWindow::PluginVersionLabel() {
    return ToCore(m_options->pluginVersionLabel->text());
}

// Hands over the waiting folder and clears it, so only this run uses it; with no folder waiting it
// passes an empty string.
std::optional<MultiFileSelection> MainWindow::ChooseMultiFileSet() {
    return m_choosers->ChooseMultiFileSet(std::exchange(m_gatherOnOpen, QString()));
}

void MainWindow::ShowMultiFileSet(Unpacker& unzip) {
    m_choosers->ShowMultiFileSet(unzip);
}

// Drag and drop on the main page only. A drag is accepted when it carries exactly one local file
// URL, multi-file mode is off and no run is going; the drop is checked again and handed to
// DropFile, which also refuses folders. These events are consumed here whether accepted or
// ignored, so the page never handles them itself.
bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_main->box) {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both event types.
            auto* drag = static_cast<QDragMoveEvent*>(event);
            const QList<QUrl> urls = drag->mimeData()->urls();
            if (urls.size() == 1 && urls.front().isLocalFile() && !multiFileBox->isChecked() && !m_context.Running()) {
                drag->acceptProposedAction();
                return true;
            }
            drag->ignore();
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

// Caps the outer stack at the screen's available area less the window frame; under the fixed-size
// constraint this bounds the window. Example: an available 1920×1040 with the guessed 16×48 frame
// allows at most 1904×992.
void MainWindow::FitScreen() {
    // Before the window is shown it may have no screen yet, so the primary screen is used.
    const QScreen* where = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
    if (where == nullptr) {
        return;
    }
    // The frame the window manager adds is known only once the window was framed; until then room
    // is kept for a generous title bar.
    const QSize frame = isVisible() ? frameGeometry().size() - size() : QSize(16, 48);
    m_front->setMaximumSize(where->availableGeometry().size() - frame);
}

// Acts only on the first show. setCurrentIndex(0) emits nothing when tab 0 is already current, so
// OnPageChosen is called directly. Held hints are shown from the event loop so the window is on
// screen and centred first; exchange empties the list, so each hint is shown once.
void MainWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!m_shownOnce) {
        m_shownOnce = true;
        pageTabs->setCurrentIndex(0);
        OnPageChosen(0);
        PlaceCentred(*this);
        OnActivated();
        // The password is the first thing everyone types.
        m_main->FocusPassword();
        if (!m_heldHints.isEmpty()) {
            QTimer::singleShot(0, this, [this] {
                for (const QString& text : std::exchange(m_heldHints, {})) {
                    Dialogs::Information(this, text);
                }
            });
        }
    }
}

// Each activation of the window reruns OnActivated, refreshing the plugin labels.
void MainWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
        OnActivated();
    }
}

// A close during a run is refused for now and repeated by RunDriver after the run; otherwise
// OnClosing saves the options and the window closes.
void MainWindow::closeEvent(QCloseEvent* event) {
    // The virtual drive window belongs to the run below us: it ends with Cancel, then the run.
    if (virtualDriveWindow->isVisible()) {
        virtualDriveWindow->CancelFromOwner();
    }
    if (m_context.Running()) {
        // The run sits below us on the stack, pumping events: cancel it like "Cancel operation" and
        // close once it has cleaned up.
        m_processing->RequestCancel();
        m_closeAfterRun = true;
        event->ignore();
        return;
    }
    OnClosing();
    event->accept();
}

} // namespace tarnwick
