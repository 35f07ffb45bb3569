#include "ui/Unit1.h"

#include "base/Format.h"
#include "messaging/Messaging.h"
#include "pack/UnitZipPaths.h"
#include "plugin/PluginHost.h"
#include "ui/Accessible.h"
#include "ui/Controls.h"
#include "ui/Dialogs.h"
#include "ui/DisplayedLines.h"
#include "ui/ExitLineEdit.h"
#include "ui/MessageActions.h"
#include "ui/PasswordField.h"
#include "ui/ProcessingPage.h"
#include "ui/RadioGroup.h"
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

QString FromCore(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// What the engine tells the user, file names in it included, with control characters shown escaped.
QString Shown(const std::string& text) {
    return FromCore(PrintableText(text));
}

std::string ToCore(const QString& text) {
    return QFile::encodeName(text).toStdString();
}

QStringList TimesEntries() {
    QStringList entries;
    for (int i = 1; i <= 9; ++i) {
        entries << QString::number(i);
    }
    return entries;
}

QComboBox* TimesBox(const QString& name, int initialIndex, QWidget* parent) {
    auto* box = new QComboBox(parent);
    box->setObjectName(name);
    box->setEditable(true);
    box->setInsertPolicy(QComboBox::NoInsert);
    box->addItems(TimesEntries());
    box->setCurrentIndex(initialIndex);
    box->lineEdit()->setAcceptDrops(false);
    // Wide enough for its longest text, "10", which is typed rather than chosen from the list.
    box->setMinimumContentsLength(2);
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    box->setSizePolicy(QSizePolicy::Fixed, box->sizePolicy().verticalPolicy());
    return box;
}

// A VTR times text is valid when it is made only of digits and its value is 1 to 10 (leading zeros allowed).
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

} // namespace

TForm1::TForm1(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Tarnwick /ultimate solution for file protection"));

    m_tabArea = new QWidget(this);
    tc1 = Named(new QTabBar(m_tabArea), "tc1");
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

    m_front = Named(new QStackedWidget(this), "front");
    m_front->addWidget(m_tabArea);
    m_front->addWidget(gboxoptions);
    m_front->setCurrentWidget(m_tabArea);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_front);
    // A fixed border: the window takes the size its controls need and cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    FitScreen();

    ConnectHandlers();
    m_building = true;
    FormCreate();
    m_building = false;

    cpForm1 = new TcpForm1(this);
    FormDstPath = new TFormDstPath(this);
    vdriveform = new Tvdriveform(*this, this);
    vdriveform->SetStartFolder(ToCore(m_startFolder));
    vdriveform->SetFontApplier([this](QTableView& grid) { ApplyVirtDriveFont(grid); });
}

TForm1::~TForm1() {
    FormDestroy();
}

void TForm1::BuildMainPage() {
    gbox1 = Named(new QGroupBox(pages), "gbox1");
    QStringList methodCaptions;
    for (const MethodNames& names : kMethods) {
        methodCaptions << QString::fromLatin1(names.caption);
    }
    rg1 = Named(new RadioGroup(QStringLiteral("Method"), methodCaptions, gbox1), "rg1");
    rg1->SetItemIndex(3);
    Label1 = Caption(QStringLiteral("Password:"), "Label1", gbox1);
    Edit1 = Named(new ExitLineEdit(gbox1), "Edit1");
    SetPasswordMasked(*Edit1, true);
    Edit1->setAcceptDrops(false);
    Edit1->setMinimumWidth(334);
    NameForReaders(*Edit1, QStringLiteral("Password"), QStringLiteral("At least four characters"));
    showpwd = Check(QStringLiteral("Show password"), "showpwd", false, gbox1);
    Label3 = Caption(QStringLiteral("VTR times:"), "Label3", gbox1);
    cb1 = TimesBox(QStringLiteral("cb1"), 0, gbox1);
    cb1->setMinimumWidth(57);
    NameForReaders(*cb1, QStringLiteral("VTR times"),
                   QStringLiteral("How many passes VTR+ makes, 1 to 10; the same number is needed to decode"));
    Memo1 = Named(new QPlainTextEdit(gbox1), "Memo1");
    NameForReaders(*Memo1, QStringLiteral("Log"), QStringLiteral("What each run did and where its output went"));
    Memo1->setReadOnly(true);
    Memo1->setAcceptDrops(false);
    Memo1->setMinimumSize(345, 72);
    Button1 = Button(QStringLiteral("DEcode"), "Button1", gbox1);
    Button2 = Button(QStringLiteral("ENcode"), "Button2", gbox1);
    cb_fdelete = Check(QStringLiteral("Delete file(s) after ENcode"), "cb_fdelete", false, gbox1);
    cb4 = Check(QStringLiteral("Let me choose destination path"), "cb4", false, gbox1);
    cb2 = Check(QStringLiteral("Check password"), "cb2", false, gbox1);
    cb5 = Check(QStringLiteral("Pack source file"), "cb5", false, gbox1);
    cb3 = Check(QStringLiteral("Save options to registry"), "cb3", false, gbox1);
    Button3 = Button(QStringLiteral("More options >>"), "Button3", gbox1);

    auto* left = new QVBoxLayout;
    left->addWidget(rg1);
    left->addWidget(Button1);
    left->addWidget(Button2);
    left->addStretch();

    auto* timesRow = new QHBoxLayout;
    timesRow->addWidget(showpwd);
    timesRow->addStretch();
    timesRow->addWidget(Label3);
    timesRow->addWidget(cb1);
    auto* right = new QVBoxLayout;
    right->addWidget(Label1);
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

    auto* layout = new QVBoxLayout(gbox1);
    layout->addLayout(top, 1);
    layout->addLayout(options);

    gbox1->setAcceptDrops(true);
    gbox1->installEventFilter(this);
    pages->addWidget(gbox1);
}

void TForm1::BuildProcessingPage() {
    m_processing = std::make_unique<ProcessingPage>(pages);
    gbox2 = m_processing->box;
    procfile = m_processing->procfile;
    procsize = m_processing->procsize;
    procmode = m_processing->procmode;
    dllversion = m_processing->dllversion;
    procspeed = m_processing->procspeed;
    proctimeleft = m_processing->proctimeleft;
    procbar = m_processing->procbar;
    procproc = m_processing->procproc;
    proccancel = m_processing->proccancel;
    pages->addWidget(gbox2);
}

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
    CharsetOptions->setEnabled(false);
    charsetpanel->addWidget(charsettype);
    charsetpanel->addWidget(CharsetOptions);
    charsetpanel->setCurrentWidget(charsettype);

    dm_encrypt = Button(QStringLiteral("Encrypt message"), "dm_encrypt", gbox3);
    dm_decrypt = Button(QStringLiteral("Decrypt message"), "dm_decrypt", gbox3);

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

void TForm1::BuildMessagePage() {
    gbox4 = Named(new QGroupBox(pages), "gbox4");
    messages = Named(new QStackedWidget(gbox4), "messages");
    sourcemessage = Named(new QPlainTextEdit(messages), "sourcemessage");
    destinationmessage = Named(new QPlainTextEdit(messages), "destinationmessage");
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

void TForm1::BuildOptionsPanel() {
    gboxoptions = Named(new QGroupBox(QStringLiteral("More options"), this), "gboxoptions");
    Button4 = Button(QStringLiteral("<< Back"), "Button4", gboxoptions);
    opts_mfile = Check(QStringLiteral("Enable multi file/path drag&&drop interface"), "opts_mfile", false, gboxoptions);
    opts_wback = Check(QStringLiteral("32bits write-back for VTR+"), "opts_wback", true, gboxoptions);
    opts_useSwap = Check(QStringLiteral("Use swap file on disk"), "opts_useSwap", true, gboxoptions);
    opts_useSwap->setToolTip(QStringLiteral("I recommend to keep it checked"));
    opts_noHint = Check(QStringLiteral("No hints"), "opts_noHint", false, gboxoptions);
    LabelSwap = Caption(QStringLiteral("V-Swap file path:"), "LabelSwap", gboxoptions);
    opts_swppath = Named(new ExitLineEdit(QStringLiteral("$asoutput"), gboxoptions), "opts_swppath");
    opts_swppath->setMinimumWidth(417);
    NameForReaders(*opts_swppath, QStringLiteral("V-Swap file path"),
                   QStringLiteral("Folder of the swap file; $asoutput means the output folder"));
    opts_complevel =
        Named(new RadioGroup(QStringLiteral("Compression level"), {"Min", "Fast", "Medium", "Max"}, gboxoptions),
              "opts_complevel");
    opts_complevel->SetItemIndex(3);
    opts_vdfontsize =
        Named(new RadioGroup(QStringLiteral("V-Drive font size"), {"Small", "Medium", "Large"}, gboxoptions),
              "opts_vdfontsize");
    opts_vdfontsize->SetItemIndex(0);
    gbplugs = Named(new QGroupBox(QStringLiteral("Current external plugin"), gboxoptions), "gbplugs");
    LabelPlugName = Caption(QStringLiteral("name:"), "LabelPlugName", gbplugs);
    plugname = Caption(QString(), "plugname", gbplugs);
    LabelPlugVersion = Caption(QStringLiteral("version:"), "LabelPlugVersion", gbplugs);
    plugversion = Caption(QString(), "plugversion", gbplugs);
    auto* plugs = new QGridLayout(gbplugs);
    plugs->addWidget(LabelPlugName, 0, 0);
    plugs->addWidget(plugname, 1, 0);
    plugs->addWidget(LabelPlugVersion, 0, 1);
    plugs->addWidget(plugversion, 1, 1);
    plugs->setColumnStretch(0, 1);
    plugs->setColumnStretch(1, 1);

    auto* grid = new QGridLayout(gboxoptions);
    grid->addWidget(Button4, 0, 0, Qt::AlignLeft);
    grid->addWidget(opts_mfile, 1, 0);
    grid->addWidget(opts_wback, 1, 1);
    grid->addWidget(opts_useSwap, 2, 0);
    grid->addWidget(opts_noHint, 2, 1);
    grid->addWidget(LabelSwap, 3, 0, 1, 2);
    grid->addWidget(opts_swppath, 4, 0, 1, 2);
    grid->addWidget(opts_complevel, 5, 0);
    grid->addWidget(opts_vdfontsize, 5, 1);
    grid->addWidget(gbplugs, 6, 0, 1, 2);
    grid->setRowStretch(5, 1);
}

void TForm1::ConnectHandlers() {
    connect(tc1, &QTabBar::currentChanged, this, &TForm1::tc1Change);
    connect(rg1, &RadioGroup::Click, this, &TForm1::rg1Click);
    connect(cb1, &QComboBox::editTextChanged, this, &TForm1::cb1Change);
    connect(showpwd, &QCheckBox::toggled, this, &TForm1::showpwdClick);
    connect(Edit1, &ExitLineEdit::Exit, this, &TForm1::Edit1Exit);
    connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
    connect(Button4, &QPushButton::clicked, this, &TForm1::Button4Click);
    connect(opts_complevel, &RadioGroup::Click, this, &TForm1::opts_complevelClick);
    connect(opts_useSwap, &QCheckBox::toggled, this, &TForm1::opts_useSwapClick);
    connect(opts_swppath, &ExitLineEdit::Exit, this, &TForm1::opts_swppathExit);
    connect(proccancel, &QPushButton::clicked, this, &TForm1::proccancelClick);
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

void TForm1::FormCreate() {
    LoadOptions(*this);
    m_startFolder = QDir::currentPath();
}

void TForm1::FormActivate() {
    plugname->setText(FromCore(::tarnwick::PluginNameLabel()));
    plugversion->setText(FromCore(::tarnwick::PluginVersionLabel()));
    charsettype->setEnabled(true);
    usercharset->setEnabled(true);
    dm_chopt->setEnabled(true);
    dm_main->setEnabled(true);
}

void TForm1::FormClose() {
    // A close asked for during a run is carried out after the run has cleaned up; it saves nothing.
    if (!m_busy && !m_closeAfterRun) {
        SaveOptions(*this);
    }
}

void TForm1::FormDestroy() {
    PluginShutdown();
}

void TForm1::tc1Change(int index) {
    switch (index) {
    case 0:
        pages->setCurrentWidget(gbox1);
        // Lines logged while the Processing page was in front were never scrolled into view.
        ShowLastLogLine();
        break;
    case 1:
        pages->setCurrentWidget(gbox2);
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

void TForm1::rg1Click(int index) {
    const bool hints = !opts_noHint->isChecked();
    const QString name = FromCore(MethodDisplayName(index + 1));
    if (index == 3) {
        if (hints) {
            Hint(QStringLiteral("Method: ") + name + QStringLiteral(" is very slow in encrypting and ") +
                 QStringLiteral("maximum safest! This is special edition of this method!"));
        }
        cb1->setEnabled(true);
    } else {
        cb1->setEnabled(false);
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

void TForm1::cb1Change(const QString& text) {
    const auto value = TimesValue(text);
    if (!value) {
        cb1->setEditText(QStringLiteral("1"));
        return;
    }
    if (*value != 1 && !opts_noHint->isChecked()) {
        Hint(QStringLiteral("Variating level of VTR+ encrypting is recommended, but it have "
                            "influence on speed of encrypting, set more level  than ") +
             QStringLiteral("\"1\"") + QStringLiteral(" lead to use more time for encrypting."));
    }
}

void TForm1::Hint(const QString& text) {
    // A hint raised while the window is being built (by the stored options) waits until the window
    // is on screen, so that it appears centred over it.
    if (m_building) {
        m_heldHints << text;
        return;
    }
    Dialogs::Information(this, text);
}

void TForm1::showpwdClick(bool checked) {
    SetPasswordMasked(*Edit1, !checked);
}

void TForm1::Edit1Exit() {
    if (!cb2->isChecked() || Edit1->text().isEmpty()) {
        return;
    }
    // A press on "ENcode" or "DEcode" took the focus from the password: the re-entry dialog then
    // swallows the release, so the click is carried out here once the password is confirmed.
    QPushButton* pressed = nullptr;
    if (QApplication::mouseButtons() & Qt::LeftButton) {
        QWidget* target = QApplication::focusWidget();
        if (target == Button1 || target == Button2) {
            pressed = static_cast<QPushButton*>(target);
        }
    }
    const bool confirmed = ReEnterPassword(*Edit1);
    if (pressed != nullptr) {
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

void TForm1::Button1Click() {
    const bool waiting = OfferWaitingFile(true);
    RunDriver([this] { ::tarnwick::Button1Click(*this, m_context); });
    if (waiting) {
        AfterWaitingFile();
    }
}

void TForm1::Button2Click() {
    const bool waiting = OfferWaitingFile(false);
    RunDriver([this] { ::tarnwick::Button2Click(*this, m_context); });
    if (waiting) {
        AfterWaitingFile();
    }
}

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
    const bool untaken = Dialogs::WithdrawOfferedFile() || !std::exchange(m_gatherOnOpen, QString()).isEmpty();
    const auto next =
        m_waiting.AfterRun(!untaken, LastRunOutcome(m_context) == RunOutcome::Completed, !Edit1->text().isEmpty());
    if (next == WaitingFileQueue::Next::Announce) {
        AnnounceWaitingFile();
    } else if (next == WaitingFileQueue::Next::Start) {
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
    m_front->setCurrentWidget(gboxoptions);
}

void TForm1::Button4Click() {
    m_front->setCurrentWidget(m_tabArea);
}

bool TForm1::MoreOptionsShown() const {
    return m_front->currentWidget() == gboxoptions;
}

void TForm1::opts_complevelClick(int index) {
    static constexpr int kLevels[] = {1, 2, 5, 9};
    if (index >= 0 && index < 4) {
        m_packLevel = kLevels[index];
    }
}

void TForm1::opts_useSwapClick(bool checked) {
    opts_swppath->setEnabled(checked);
}

void TForm1::opts_swppathExit() {
    const QString text = opts_swppath->text();
    if (text.isEmpty()) {
        opts_swppath->setText(QStringLiteral("$asoutput"));
        return;
    }
    if (text.compare(QStringLiteral("$asoutput"), Qt::CaseInsensitive) != 0 && !text.endsWith(QLatin1Char('/'))) {
        opts_swppath->setText(text + QLatin1Char('/'));
    }
}

void TForm1::proccancelClick() {
    m_processing->RequestCancel();
}

void TForm1::ZipperTotalPercentDone(int percent) {
    SetProgress(percent);
    PumpEvents();
}

void TForm1::vtrm_spClick(bool checked) {
    SetPasswordMasked(*password1, !checked);
    SetPasswordMasked(*password2, !checked);
}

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

void TForm1::dm_encryptClick() {
    RunMessageAction(EncryptMessageText);
}

void TForm1::dm_decryptClick() {
    RunMessageAction(DecryptMessageText);
}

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
    switch (opts_vdfontsize->ItemIndex()) {
    case 1:
        return 10;
    case 2:
        return 12;
    default:
        return 8;
    }
}

void TForm1::ApplyVirtDriveFont(QTableView& grid) const {
    const int size = VirtDriveFontSize();
    QFont font = grid.font();
    font.setPointSize(size);
    grid.setFont(font);
    QHeaderView* rows = grid.verticalHeader();
    rows->setMinimumSectionSize(1);
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setDefaultSectionSize(2 * size);
}

bool TForm1::DropFile(const QString& path) {
    const QFileInfo info(path);
    if (opts_mfile->isChecked() || m_context.Running() || !info.isFile()) {
        return false;
    }
    const QString file = info.absoluteFilePath();
    const bool container = IsContainerName(file);
    // The run starts from the event loop, not inside the drop, so the drag source is released first.
    QTimer::singleShot(0, this, [this, file, container] {
        Dialogs::OfferFile(file);
        if (container) {
            RunDriver([this] { ::tarnwick::Button1Click(*this, m_context); });
        } else {
            RunDriver([this] { ::tarnwick::Button2Click(*this, m_context); });
        }
        // A run that ended before its open dialog (no password, say) must not leave the file for the next one.
        Dialogs::WithdrawOfferedFile();
    });
    return true;
}

void TForm1::ShowMessage(const std::string& text) {
    Dialogs::Message(this, Shown(text));
}

void TForm1::ShowInformation(const std::string& text) {
    Dialogs::Information(this, Shown(text));
}

void TForm1::ShowWarning(const std::string& text) {
    Dialogs::Warning(this, Shown(text));
}

bool TForm1::AskYesNo(const std::string& text, const std::string& title) {
    return Dialogs::AskYesNo(this, Shown(text), Shown(title));
}

void TForm1::AppendLog(const std::string& line) {
    Memo1->appendPlainText(Shown(line));
    ShowLastLogLine();
    Memo1->repaint();
}

void TForm1::ShowLastLogLine() {
    // Only a shown log knows how its lines wrap; the cursor at the end brings the newest line into
    // view whole, also when it wraps onto several display lines.
    if (Memo1->isVisible()) {
        Memo1->moveCursor(QTextCursor::End);
        Memo1->ensureCursorVisible();
    }
}

void TForm1::SetProcFile(const std::string& text) {
    m_processing->SetFile(Shown(text));
}

void TForm1::SetProcSize(const std::string& text) {
    m_processing->SetSize(FromCore(text));
}

void TForm1::SetProcMode(const std::string& text) {
    m_processing->SetMode(FromCore(text));
}

void TForm1::SetDllVersion(const std::string& text) {
    m_processing->SetDllVersion(FromCore(text));
}

void TForm1::SetProgress(int percent) {
    m_processing->SetProgress(percent);
}

void TForm1::SetCancelEnabled(bool enabled) {
    m_processing->SetCancelEnabled(enabled);
}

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

void TForm1::SetBusy(bool busy) {
    m_busy = busy;
}

void TForm1::PumpEvents() {
    if (m_pumpClock.isValid() && m_pumpClock.elapsed() < kPumpIntervalMs) {
        return;
    }
    QCoreApplication::processEvents();
    m_pumpClock.start();
}

RunSettings TForm1::ReadRunSettings() {
    RunSettings settings;
    settings.password = TakePassword(*Edit1, settings.passwordChars);
    settings.method = rg1->ItemIndex() + 1;
    settings.vtrTimes = TimesValue(cb1->currentText()).value_or(1);
    settings.writeBack = opts_wback->isChecked();
    settings.pack = cb5->isChecked();
    settings.multi = opts_mfile->isChecked() || !m_gatherOnOpen.isEmpty();
    settings.onDisk = opts_useSwap->isChecked();
    settings.swapPath = ToCore(opts_swppath->text());
    settings.deleteAfter = cb_fdelete->isChecked();
    settings.packLevel = m_packLevel;
    return settings;
}

void TForm1::FocusPassword() {
    Edit1->setFocus(Qt::OtherFocusReason);
}

std::string TForm1::DestinationFolder() {
    QString folder;
    if (cb4->isChecked()) {
        FormDstPath->dstpath->clear();
        if (FormDstPath->exec() != QDialog::Accepted) {
            FormDstPath->dstpath->clear();
        }
        folder = FormDstPath->dstpath->text();
    }
    if (folder.isEmpty()) {
        folder = QDir::currentPath();
    }
    if (!folder.endsWith(QLatin1Char('/'))) {
        folder += QLatin1Char('/');
    }
    return ToCore(folder);
}

std::optional<std::string> TForm1::ChooseFile(const QString& dialogName, const QString& filter) {
    const auto chosen = Dialogs::OpenFile(this, dialogName, filter);
    if (!chosen || chosen->isEmpty()) {
        return std::nullopt;
    }
    const QFileInfo info(*chosen);
    // Choosing a file makes its folder the working directory, as the program's open dialogs always do.
    QDir::setCurrent(info.absolutePath());
    return ToCore(info.absoluteFilePath());
}

std::optional<std::string> TForm1::ChooseFileToEncode() {
    return ChooseFile(QStringLiteral("ENcode"), QStringLiteral("All files (*)"));
}

std::optional<std::string> TForm1::ChooseFileToDecode() {
    return ChooseFile(QStringLiteral("DEcode"), QStringLiteral("Davuve files (*.mox *.mo1);;All files (*)"));
}

std::string TForm1::PluginNameLabel() {
    return ToCore(plugname->text());
}

std::string TForm1::PluginVersionLabel() {
    return ToCore(plugversion->text());
}

std::optional<MultiFileSelection> TForm1::ChooseMultiFileSet() {
    if (!m_gatherOnOpen.isEmpty()) {
        // Gathered once the window is open, as if dropped on it from the file manager.
        QTimer::singleShot(0, vdriveform, [this, folder = std::exchange(m_gatherOnOpen, QString())] {
            vdriveform->DesktopDrop({folder});
        });
    }
    if (!vdriveform->ExecutePack()) {
        return std::nullopt;
    }
    MultiFileSelection selection;
    selection.mainFile = vdriveform->MultiFile().GetMainFile();
    selection.fullFilesSize = vdriveform->MultiFile().FullFilesSize();
    selection.rootPath = vdriveform->RootPath;
    selection.fileList = vdriveform->FilesList();
    selection.folders = vdriveform->MultiFile().GatheredFolders();
    return selection;
}

void TForm1::ShowMultiFileSet(VUnZip& unzip) {
    vdriveform->ExecuteExtract(unzip);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (watched == gbox1) {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* drag = static_cast<QDragMoveEvent*>(event);
            const QList<QUrl> urls = drag->mimeData()->urls();
            if (urls.size() == 1 && urls.front().isLocalFile() && !opts_mfile->isChecked() && !m_context.Running()) {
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

void TForm1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!m_shownOnce) {
        m_shownOnce = true;
        tc1->setCurrentIndex(0);
        tc1Change(0);
        PlaceCentred(*this);
        FormActivate();
        // The password is the first thing everyone types.
        Edit1->setFocus(Qt::OtherFocusReason);
        if (!m_heldHints.isEmpty()) {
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
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
        FormActivate();
    }
}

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
