#pragma once

#include "base/SecureMemory.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick {

class Unpacker;

// The options of one run, read from the window once the password check and the destination
// folder are done. Strings are 8-bit bytes; the GUI converts typed text to UTF-8.
struct RunSettings {
    SecretBytes password;
    // Number of characters the user typed (the minimum-length check counts characters, not bytes).
    int passwordChars = 0;
    // Method choice position + 1 (1 = "1st" .. 6 = "AES").
    int method = 4;
    // Integer value of the VTR times box (1..10).
    int vtrTimes = 1;
    bool writeBack = true;
    bool pack = false;
    bool multi = false;
    bool onDisk = true;
    // Text of the swap path field; "$asoutput" (any case) means the destination folder.
    std::string swapPath = "$asoutput";
    bool deleteAfter = false;
    // Deflate level of the packer: 1, 2, 5 or 9.
    int packLevel = 9;
};

// What the virtual drive window hands back after "Process all" in pack mode.
struct MultiFileSelection {
    std::string mainFile;
    int64_t fullFilesSize = 0;
    std::string rootPath;
    // The packer's file list: names relative to rootPath when every file lies under it, else full paths.
    std::vector<std::string> fileList;
    // The real folders gathered into the set (absolute, ending in "/"): those named by the user and
    // those found inside them. Delete after removes no other folder, however empty it becomes.
    std::vector<std::string> folders;
};

// Everything the two drivers, the packer and the unpacker need from "the window". The main window,
// the CLI and the tests' scripted double implement it; nothing in the core touches a widget.
class WindowOperations {
public:
    virtual ~WindowOperations() = default;

    // Message boxes. Plain boxes are titled with the program's title.
    virtual void ShowMessage(const std::string& text) = 0;
    virtual void ShowInformation(const std::string& text) = 0;
    virtual void ShowWarning(const std::string& text) = 0;
    // Yes/No confirmation; an empty title means the program's title.
    [[nodiscard]] virtual bool AskYesNo(const std::string& text, const std::string& title = {}) = 0;

    // Appends one line to the log memo and repaints it.
    virtual void AppendLog(const std::string& line) = 0;

    // Processing page fields.
    virtual void SetProcFile(const std::string& text) = 0;
    virtual void SetProcSize(const std::string& text) = 0;
    virtual void SetProcMode(const std::string& text) = 0;
    virtual void SetEngineVersion(const std::string& text) = 0;
    // Sets the bar to percent and the percentage label to percent followed by "%".
    virtual void SetProgress(int percent) = 0;
    virtual void SetCancelEnabled(bool enabled) = 0;
    virtual void ShowProcessingPage() = 0;

    // Flags and the event pump.
    [[nodiscard]] virtual bool CancelRequested() = 0;
    virtual void ClearCancel() = 0;
    virtual void SetBusy(bool busy) = 0;
    virtual void PumpEvents() = 0;

    // The run's options, the password box focus, and the destination folder (ends in "/").
    [[nodiscard]] virtual RunSettings ReadRunSettings() = 0;
    virtual void FocusPassword() = 0;
    [[nodiscard]] virtual std::string DestinationFolder() = 0;

    // The open dialogs "ENcode" (any existing file) and "DEcode" (containers); nullopt when nothing was chosen.
    [[nodiscard]] virtual std::optional<std::string> ChooseFileToEncode() = 0;
    [[nodiscard]] virtual std::optional<std::string> ChooseFileToDecode() = 0;

    // The plug-in labels as shown (name already in double quotes).
    [[nodiscard]] virtual std::string PluginNameLabel() = 0;
    [[nodiscard]] virtual std::string PluginVersionLabel() = 0;

    // The virtual drive window in pack mode: nullopt unless it closed with OK and a non-empty file list.
    [[nodiscard]] virtual std::optional<MultiFileSelection> ChooseMultiFileSet() = 0;
    // The virtual drive window in extract mode over the unpacker holding a decoded multi-file archive.
    virtual void ShowMultiFileSet(Unpacker& unzip) = 0;
};

} // namespace tarnwick
