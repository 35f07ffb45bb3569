#pragma once

// The window operations for a terminal: log lines on standard output, boxes and progress on
// standard error, questions answered by --yes/--no or the terminal, Ctrl-C as "Cancel operation".
// The progress bar appears only once a run has printed its first lines and is erased before any
// further line, so it never mixes with the log.

#include "base/WindowOps.h"

#include <optional>
#include <string>

namespace tarnwick::cli {

enum class Answer { Ask, Yes, No };

class CliWindow : public WindowOperations {
public:
    CliWindow(RunSettings settings, std::string destination, Answer answer);
    ~CliWindow() override;
    CliWindow(const CliWindow&) = delete;
    CliWindow& operator=(const CliWindow&) = delete;

    void ShowMessage(const std::string& text) override;
    void ShowInformation(const std::string& text) override;
    void ShowWarning(const std::string& text) override;
    bool AskYesNo(const std::string& text, const std::string& title) override;
    void AppendLog(const std::string& line) override;
    void SetProcFile(const std::string&) override {}
    void SetProcSize(const std::string&) override {}
    void SetProcMode(const std::string&) override {}
    void SetEngineVersion(const std::string&) override {}
    void SetProgress(int percent) override;
    void SetCancelEnabled(bool) override {}
    void ShowProcessingPage() override {}
    bool CancelRequested() override;
    void ClearCancel() override;
    void SetBusy(bool) override {}
    void PumpEvents() override {}
    RunSettings ReadRunSettings() override { return m_settings; }
    void FocusPassword() override {}
    std::string DestinationFolder() override { return m_destination; }
    std::optional<std::string> ChooseFileToEncode() override;
    std::optional<std::string> ChooseFileToDecode() override;
    std::string PluginNameLabel() override;
    std::string PluginVersionLabel() override;
    std::optional<MultiFileSelection> ChooseMultiFileSet() override;
    void ShowMultiFileSet(Unpacker& unzip) override;

    // The file the open dialogs return (once).
    void SetChosenFile(std::string path) { m_chosen = std::move(path); }
    void SetMultiFileSet(MultiFileSelection set) { m_multi = std::move(set); }
    // Extract-mode behaviour for a decoded multi-file set: list it, or extract every file.
    void SetExtractAll(bool extractAll) { m_extractAll = extractAll; }
    // Ctrl-C cancelled the run: a command working through several files stops there.
    [[nodiscard]] bool Interrupted() const { return m_interrupted; }

protected:
    // Erases the progress bar from the terminal when it is shown.
    void EndProgressLine();
    // The run has printed (or recorded) its first line: the progress bar may be drawn from now on.
    void NoteRunLine() { m_runLineSeen = true; }

private:
    RunSettings m_settings;
    std::string m_destination;
    Answer m_answer;
    std::optional<std::string> m_chosen;
    std::optional<MultiFileSelection> m_multi;
    bool m_extractAll = false;
    bool m_progressShown = false;
    bool m_runLineSeen = false;
    bool m_interrupted = false;
    bool m_stderrIsTerminal = false;
};

// The window of a check run: nothing is printed but the progress bar; the reader's refusal of the
// header, else the first box of the run, else its last log line (the early stops only log), is kept
// as the reason it failed. A refused header wins over a warning the run showed before refusing it.
class CheckWindow final : public CliWindow {
public:
    CheckWindow(RunSettings settings, std::string destination);

    void ShowMessage(const std::string& text) override { Record(text); }
    void ShowInformation(const std::string& text) override { Record(text); }
    void ShowWarning(const std::string& text) override { Record(text); }
    bool AskYesNo(const std::string&, const std::string&) override { return false; }
    void AppendLog(const std::string& line) override;
    void ShowMultiFileSet(Unpacker&) override {}

    // Why the run failed, as the program told it.
    [[nodiscard]] std::string Reason() const;

private:
    void Record(const std::string& text);

    std::string m_refusal;
    std::string m_firstBox;
    std::string m_lastLine;
};

// Installs the Ctrl-C handler that sets the cancel flag.
void InstallCancelHandler();
// Ctrl-C (or SIGTERM) arrived since the last run began.
[[nodiscard]] bool InterruptReceived();

} // namespace tarnwick::cli
