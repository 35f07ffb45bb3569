/*
 * Terminal side of the run's window interface. Messages, warnings and questions go to standard
 * error, and log lines go to standard output. A one-line progress bar is drawn on standard error
 * only when it is a terminal, and it is erased before any other output so text never lands on it.
 * Cancellation is a process-wide atomic flag set by the SIGINT/SIGTERM handler and polled through
 * CancelRequested, so InstallCancelHandler must run first for Ctrl-C to stop a run rather than
 * kill it. CheckWindow answers every question No and keeps log lines to explain a verdict instead
 * of printing them.
 */
#include "cli/CliWindow.h"

#include "base/Files.h"
#include "base/Format.h"
#include "base/Text.h"
#include "engine/Methods.h"
#include "engine/PasswordStrength.h"
#include "pack/MultiFileSet.h"
#include "pack/Packer.h"
#include "plugin/PluginHost.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <unistd.h>
#include <utility>

namespace tarnwick::cli {

namespace {

// Written only by the signal handler and ClearCancel; an atomic so the handler's store is seen by
// the polling code.
std::atomic<bool> g_cancel{false};

void OnInterrupt(int) {
    g_cancel.store(true);
}

} // namespace

void InstallCancelHandler() {
    // Replaces the default termination for both signals; the run then ends at its next
    // CancelRequested check.
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

CliWindow::CliWindow(RunSettings settings, std::string destination, Answer answer)
    : m_settings(std::move(settings)), m_destination(std::move(destination)), m_answer(answer),
      m_stderrIsTerminal(::isatty(STDERR_FILENO) == 1) {}

namespace {

constexpr int kBarWidth = 40;
// "[" + the bar + "] " + up to "100%".
constexpr std::size_t kBarLineWidth = kBarWidth + 7;

} // namespace

CliWindow::~CliWindow() {
    EndProgressLine();
}

void CliWindow::EndProgressLine() {
    if (m_progressShown) {
        // Carriage return, spaces over the whole bar, carriage return again: the next text starts
        // at column 0 on a clear line.
        std::cerr << '\r' << std::string(kBarLineWidth, ' ') << '\r' << std::flush;
        m_progressShown = false;
    }
}

void CliWindow::ShowMessage(const std::string& text) {
    EndProgressLine();
    std::cerr << PrintableText(text) << std::endl;
}

void CliWindow::ShowInformation(const std::string& text) {
    EndProgressLine();
    std::cerr << "Information: " << PrintableText(text) << std::endl;
}

void CliWindow::ShowWarning(const std::string& text) {
    EndProgressLine();
    std::cerr << "Warning: " << PrintableText(text) << std::endl;
}

bool CliWindow::AskYesNo(const std::string& text, const std::string& title) {
    EndProgressLine();
    // A preset --yes/--no answer skips the prompt entirely.
    if (m_answer != Answer::Ask) {
        return m_answer == Answer::Yes;
    }
    const std::string question = PrintableText((title.empty() ? std::string() : title + ": ") + text);
    if (::isatty(STDIN_FILENO) != 1) {
        // Refused, and said so: a silent No looks like nothing happened.
        std::cerr << question << " [y/N] no terminal: not replaced; use --yes to replace" << std::endl;
        return false;
    }
    std::cerr << question << " [y/N] " << std::flush;
    std::string reply;
    // End of input counts as No.
    if (!std::getline(std::cin, reply)) {
        return false;
    }
    // Only a reply starting with y or Y is yes; an empty line is No.
    return !reply.empty() && (reply[0] == 'y' || reply[0] == 'Y');
}

void CliWindow::AppendLog(const std::string& line) {
    EndProgressLine();
    // The one log line that judges the user's choice of method is a warning, where warnings go.
    if (line == LightMethodNotice(m_settings.method)) {
        std::cerr << "Warning: " << line << std::endl;
        return;
    }
    // The encode command tells of a weak password once, before its first file, however many follow.
    if (line.starts_with(kWeakPasswordWarningStart)) {
        return;
    }
    std::cout << PrintableText(line) << std::endl;
    NoteRunLine();
}

void CliWindow::SetProgress(int percent) {
    // No bar before m_runLineSeen is set, so the bar never appears ahead of the run's first log
    // line.
    if (!m_stderrIsTerminal || !m_runLineSeen) {
        return;
    }
    // The bar is scaled on the clamped value: 57% gives 57 * 40 / 100 = 22 '#' and 18 spaces.
    const int filled = std::clamp(percent, 0, 100) * kBarWidth / 100;
    std::cerr << '\r' << '[' << std::string(static_cast<std::size_t>(filled), '#')
              << std::string(static_cast<std::size_t>(kBarWidth - filled), ' ') << "] " << percent << '%' << std::flush;
    m_progressShown = true;
}

CheckWindow::CheckWindow(RunSettings settings, std::string destination)
    : CliWindow(std::move(settings), std::move(destination), Answer::No) {}

void CheckWindow::AppendLog(const std::string& line) {
    // Nothing is printed; the last line is kept as a fallback reason.
    m_lastLine = line;
    for (const auto refusal : {DecodePlan::Refusal::UnsupportedCode, DecodePlan::Refusal::UnsupportedVersion}) {
        if (line == DecodePlan::TextOf(refusal)) {
            m_refusal = line;
        }
    }
    NoteRunLine();
}

std::string CheckWindow::Reason() const {
    // A refusal line wins, then the first recorded message, then the last log line.
    if (!m_refusal.empty()) {
        return m_refusal;
    }
    return m_firstBox.empty() ? m_lastLine : m_firstBox;
}

void CheckWindow::Record(const std::string& text) {
    if (m_firstBox.empty()) {
        m_firstBox = text;
    }
}

bool CliWindow::CancelRequested() {
    // m_interrupted latches, so the window still knows of the interrupt after ClearCancel resets
    // the flag.
    const bool cancel = g_cancel.load();
    m_interrupted = m_interrupted || cancel;
    return cancel;
}

void CliWindow::ClearCancel() {
    g_cancel.store(false);
}

bool InterruptReceived() {
    return g_cancel.load();
}

std::optional<std::string> CliWindow::ChooseFileToEncode() {
    // The move leaves the optional engaged with an emptied string, so the reset is what makes a
    // second call return nullopt.
    auto chosen = std::move(m_chosen);
    m_chosen.reset();
    return chosen;
}

std::optional<std::string> CliWindow::ChooseFileToDecode() {
    // Shares the single preset path, so whichever chooser is called first takes it.
    return ChooseFileToEncode();
}

std::optional<MultiFileSelection> CliWindow::ChooseMultiFileSet() {
    // Handed over once, as the window hands over the set it closed with.
    return std::exchange(m_multi, std::nullopt);
}

} // namespace tarnwick::cli

namespace tarnwick::cli {

std::string CliWindow::PluginNameLabel() {
    return tarnwick::PluginNameLabel();
}
std::string CliWindow::PluginVersionLabel() {
    return tarnwick::PluginVersionLabel();
}
namespace {

// Status lines and messages of the extraction procedures, on standard error.
class CliExtractionView : public ExtractionView {
public:
    void SetStatusText(const std::string&) override {}
    void ShowMessage(const std::string& text) override { std::cerr << PrintableText(text) << std::endl; }
};

void ListFolder(MultiFileSet& set, const std::string& indent) {
    std::vector<std::string> names;
    std::vector<std::string> kinds;
    set.ListCurrentPath(names, kinds);
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The ".." entry is skipped, since entering it would climb back and recurse without end.
        // Folders come first, each followed by its contents indented two more spaces.
        if (kinds[i] == kDirKind && names[i] != "..") {
            std::cout << indent << names[i] << "/" << std::endl;
            if (set.EnterPath(names[i])) {
                ListFolder(set, indent + "  ");
                set.PathUp();
            }
        }
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (kinds[i] != kDirKind) {
            // For file rows the kind text holds the size, printed as "(N bytes)".
            std::cout << indent << names[i] << " (" << kinds[i] << " bytes)" << std::endl;
        }
    }
}

} // namespace

// A decoded multi-file set: listed as a tree, or with --extract-all every file extracted under its
// folder path inside the destination folder, through the same procedures as the virtual drive window.
void CliWindow::ShowMultiFileSet(Unpacker& unzip) {
    MultiFileSet set;
    if (!set.LoadFromArchive(unzip, *this)) {
        // A load that fails during a cancel is reported as cancelled, not as an unreadable
        // directory.
        if (CancelRequested()) {
            ShowWarning("Operation canceled!");
            unzip.NoteFailure("Operation canceled!");
            return;
        }
        ShowWarning("The archive's directory cannot be read.");
        if (!unzip.LastError().empty()) {
            std::cerr << PrintableText(unzip.LastError()) << std::endl;
        }
        return;
    }
    set.SetCurrentPath(0);
    if (!m_extractAll) {
        std::cout << "Multi-file set (" << set.FileCount() << " files, " << set.FullFilesSize()
                  << " bytes); extract with --extract-all:" << std::endl;
        ListFolder(set, "  ");
        return;
    }
    const std::string remembered = CurrentDirectory();
    // The rows are extracted with the destination as the working directory. The previous directory
    // is restored afterwards, and the result of that restore is ignored.
    if (::chdir(m_destination.c_str()) != 0) {
        ShowWarning("Can't enter " + m_destination);
        unzip.NoteFailure("Can't enter " + m_destination);
        return;
    }
    CliExtractionView view;
    std::vector<std::string> names;
    std::vector<std::string> kinds;
    set.ListCurrentPath(names, kinds);
    // Only the top-level rows are passed in; cancel is checked between rows, not inside one.
    for (std::size_t i = 0; i < names.size() && !CancelRequested(); ++i) {
        set.ExtractVirtualRow(names[i], kinds[i], unzip, *this, view);
    }
    (void)::chdir(remembered.c_str());
    // Cancel outranks failures. NoteFailure makes the unpacker's record show the run as not
    // completed.
    if (CancelRequested()) {
        ShowWarning("Operation canceled!");
        unzip.NoteFailure("Operation canceled!");
    } else if (unzip.Failures() > 0) {
        ShowWarning("The set was not extracted completely into " + m_destination + " (" +
                    std::to_string(unzip.Failures()) + " failed or refused).");
    } else {
        // Goes through AppendLog, so it lands on standard output like the other run lines.
        AppendLog("Extracted the set into " + m_destination);
    }
}

} // namespace tarnwick::cli
