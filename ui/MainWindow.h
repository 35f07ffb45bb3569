#pragma once

#include "base/WindowOps.h"
#include "engine/Drivers.h"
#include "ui/SettingsStore.h"
#include "ui/WaitingFileQueue.h"

#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTabBar;
class QTableView;

namespace tarnwick {

class ExitLineEdit;
class MainPage;
class OptionsPanel;
class ProcessingPage;
class RunChoosers;
class RunMessages;
struct MessageRequest;
class RadioGroup;
class PasswordAgainDialog;
class DestinationDialog;
class VirtualDriveWindow;

// The main window: the tab strip with its six pages, the More options panel, the two small dialogs,
// and the window operations through which the two drivers talk to the user. Each control's objectName is
// its member's name.
class MainWindow : public QWidget, public WindowOperations {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // The controls that the virtual drive window's tests and the window benchmark drive the window
    // by; every other control is private, and found by its objectName from outside.
    RadioGroup* methodGroup;
    ExitLineEdit* passwordField;
    QPlainTextEdit* logView;
    QPushButton* decodeButton;
    QPushButton* encodeButton;
    QCheckBox* multiFileBox;
    QCheckBox* noHintsBox;
    RadioGroup* driveFontSizeGroup;
    // The virtual drive window with its two dialogs, created after the two small dialogs and kept
    // for the window's lifetime.
    VirtualDriveWindow* virtualDriveWindow;

    // Handlers of the window's events and controls.
    void OnCreated();
    void OnActivated();
    void OnClosing();
    void OnDestroyed();
    void OnPageChosen(int index);
    void OnMethodChosen(int index);
    void OnTimesEdited(const QString& text);
    void OnShowPasswordToggled(bool checked);
    void OnPasswordLeft();
    void OnDecodeClicked();
    void OnEncodeClicked();
    void ShowMoreOptions();
    void HideMoreOptions();
    void OnCompressionLevelChosen(int index);
    void OnSwapToggled(bool checked);
    void OnSwapFolderLeft();
    void OnCancelClicked();
    // Ctrl+Tab, Ctrl+PgDn (step 1) and Ctrl+Shift+Tab, Ctrl+PgUp (step -1): the next or previous page,
    // round the end, as a click on its tab would choose it. Nothing while "More options" is in front.
    void StepPage(int step);
    // Escape: "Cancel operation", while the Processing page is in front and the button can be pressed.
    void OnEscapePressed();
    // Progress of the packer or unpacker, 0 to 100: shows it and keeps the window responsive.
    void ShowPackProgress(int percent);
    void OnShowPasswordsToggled(bool checked);
    void OnFirstPasswordLeft();
    void OnSecondPasswordLeft();
    void OnFirstTimesEdited(const QString& text);
    void OnSecondTimesEdited(const QString& text);
    void ShowCharsetOptions();
    void HideCharsetOptions();
    void OnEncryptMessageClicked();
    void OnDecryptMessageClicked();
    void OnLoadCharsetClicked();
    void OnSaveCharsetClicked();

    // The virtual drive window's grid font size in points: 8, 10 or 12 by "V-Drive font size".
    [[nodiscard]] int VirtDriveFontSize() const;
    // Gives a grid of the virtual drive window that font size and rows of twice its height in pixels.
    void ApplyVirtDriveFont(QTableView& grid) const;

    // The working directory when the window was created.
    [[nodiscard]] const QString& StartFolder() const { return m_startFolder; }
    [[nodiscard]] bool Busy() const { return m_busy; }
    [[nodiscard]] bool MoreOptionsShown() const;
    [[nodiscard]] const EngineContext& Context() const { return m_context; }
    // The packer's deflate level set by "Compression level": 1, 2, 5 or 9.
    [[nodiscard]] int PackLevel() const;

    // A file dropped on the Main page: starts "DEcode" for .mox and .mo1, "ENcode" otherwise, as if
    // the file had been chosen in the open dialog. Refused (false) in multi-file mode, during a run,
    // or when the path is not an existing file.
    bool DropFile(const QString& path);

    // Files named on the command line or handed over by a file manager. They wait in order, the first
    // announced in the log; a button press with the password typed handles it as if it had been
    // dropped (the button named in the log: "DEcode" for .mox and .mo1, "ENcode" otherwise). After a
    // completed run the next one follows at once while the password is there.
    void OpenFiles(const QStringList& paths);
    [[nodiscard]] const QStringList& WaitingFiles() const { return m_waiting.Paths(); }

    // WindowOperations.
    void ShowMessage(const std::string& text) override;
    void ShowInformation(const std::string& text) override;
    void ShowWarning(const std::string& text) override;
    [[nodiscard]] bool AskYesNo(const std::string& text, const std::string& title = {}) override;
    void AppendLog(const std::string& line) override;
    void SetProcFile(const std::string& text) override;
    void SetProcSize(const std::string& text) override;
    void SetProcMode(const std::string& text) override;
    void SetEngineVersion(const std::string& text) override;
    void SetProgress(int percent) override;
    void SetCancelEnabled(bool enabled) override;
    void ShowProcessingPage() override;
    [[nodiscard]] bool CancelRequested() override;
    void ClearCancel() override;
    void SetBusy(bool busy) override;
    void PumpEvents() override;
    [[nodiscard]] RunSettings ReadRunSettings() override;
    void FocusPassword() override;
    [[nodiscard]] std::string DestinationFolder() override;
    [[nodiscard]] std::optional<std::string> ChooseFileToEncode() override;
    [[nodiscard]] std::optional<std::string> ChooseFileToDecode() override;
    [[nodiscard]] std::string PluginNameLabel() override;
    [[nodiscard]] std::string PluginVersionLabel() override;
    [[nodiscard]] std::optional<MultiFileSelection> ChooseMultiFileSet() override;
    void ShowMultiFileSet(Unpacker& unzip) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // Applies the settings file to the stored controls (also what the settings fuzz target drives).
    friend void LoadOptions(MainWindow& window);

    // The window's controls (their objectNames are their names). Tab strip and the pages behind it.
    QTabBar* pageTabs;
    QStackedWidget* pages;

    // VTR+ messaging page.
    QGroupBox* messagingPageBox;
    ExitLineEdit* firstPasswordField;
    ExitLineEdit* secondPasswordField;
    QComboBox* firstTimesBox;
    QComboBox* secondTimesBox;
    QCheckBox* showPasswordsBox;
    QCheckBox* checkPasswordsBox;
    QCheckBox* forcedEntersBox;
    QStackedWidget* charsetToggle;
    QPushButton* charsetOptionsButton;
    QPushButton* mainOptionsButton;
    QStackedWidget* charsetPanel;
    RadioGroup* charsetGroup;
    QGroupBox* userCharsetBox;
    QPlainTextEdit* userCharsetField;
    QPushButton* loadCharsetButton;
    QPushButton* saveCharsetButton;
    QCheckBox* saveCharsetBox;
    QPushButton* encryptMessageButton;
    QPushButton* decryptMessageButton;

    // Message page (tabs "Source msg" and "Destination msg").
    QGroupBox* messagePageBox;
    QStackedWidget* messages;
    QPlainTextEdit* sourceMessageField;
    QPlainTextEdit* destinationMessageField;

    // Info page.
    QGroupBox* infoPageBox;
    QLabel* infoTitle;
    QPlainTextEdit* methodsInfo;

    // The two small dialogs, created after the window and kept for its lifetime.
    PasswordAgainDialog* passwordAgainDialog;
    DestinationDialog* destinationDialog;

    QLabel* firstPasswordCaption;
    QLabel* secondPasswordCaption;
    QLabel* firstTimesCaption;
    QLabel* secondTimesCaption;

    // The window's fixed size as its controls ask for it, but never beyond the screen (a large scale
    // factor): the log and the text pages give way so that the title bar stays on the screen.
    void FitScreen();
    void BuildMainPage();
    void BuildProcessingPage();
    void BuildMessagingPage();
    void BuildMessagePage();
    void BuildInfoPage();
    void BuildOptionsPanel();
    void ConnectHandlers();
    // The controls whose state the settings file keeps.
    [[nodiscard]] StoredControls Stored() const;
    // True when the password was confirmed; otherwise it has been dropped.
    bool ReEnterPassword(QLineEdit& field);
    // An information box of the window's own (method and VTR times hints).
    void Hint(const QString& text);
    void AnnounceWaitingFile();
    bool OfferWaitingFile(bool decode);
    void AfterWaitingFile();
    // The messaging page's fields and text areas as a message action takes them; the passwords are
    // taken out of their fields.
    MessageRequest ReadMessageRequest();
    // Runs a message action on the page's fields and shows what it left, with the window's exception
    // guard; refused while a file run is going.
    template <typename Action> void RunMessageAction(Action action);
    // The name chosen in the charset file dialog; nullopt when cancelled.
    std::optional<QString> ChooseCharsetFile();
    // Runs one driver with the window's exception guard; closes the window afterwards when that
    // was asked for during the run.
    template <typename Driver> void RunDriver(Driver driver);

    std::unique_ptr<MainPage> m_main;
    std::unique_ptr<ProcessingPage> m_processing;
    std::unique_ptr<OptionsPanel> m_options;
    std::unique_ptr<RunMessages> m_messages;
    std::unique_ptr<RunChoosers> m_choosers;
    QStackedWidget* m_front;
    QWidget* m_tabArea;
    EngineContext m_context;
    QString m_startFolder;
    QElapsedTimer m_pumpClock;
    bool m_busy = false;
    bool m_closeAfterRun = false;
    bool m_shownOnce = false;
    bool m_building = false;
    QStringList m_heldHints;
    WaitingFileQueue m_waiting;
    // A waiting folder whose "ENcode" is under way: the virtual drive window gathers it when it opens.
    QString m_gatherOnOpen;
};

} // namespace tarnwick
