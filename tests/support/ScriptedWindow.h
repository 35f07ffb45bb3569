#pragma once

// A window double for driver tests: records every call in order and answers dialogs from a script.

#include "base/WindowOps.h"

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::testing {

class ScriptedWindow : public WindowOperations {
public:
    // Script.
    RunSettings settings;
    std::string destination = "/tmp/";
    std::deque<std::string> filesToEncode;
    std::deque<std::string> filesToDecode;
    std::deque<bool> answers;  // Yes/No answers in order; an empty queue answers No
    int cancelAfterPumps = -1; // sets the cancel flag at that pump (counting from 1)
    std::optional<MultiFileSelection> multiSet;
    std::string pluginName = "\"Test\"";
    std::string pluginVersion = "0.1";
    std::function<void(Unpacker&)> onShowMultiFileSet;

    // Record.
    struct Question {
        std::string text;
        std::string title;
    };
    std::vector<Question> questions;
    int unexpectedQuestions = 0; // questions asked with no answer queued
    std::vector<std::string> calls;
    std::vector<std::string> log;
    std::vector<std::string> boxes; // "plain: ", "information: ", "warning: ", "ask: " + text
    std::string procFile, procSize, procMode, dllVersion;
    int progress = -1;
    std::vector<int> progressSeen;
    bool cancelEnabled = false;
    bool busy = false;
    bool cancel = false;
    int pumps = 0;

    void ShowMessage(const std::string& text) override { Box("plain: " + text); }
    void ShowInformation(const std::string& text) override { Box("information: " + text); }
    void ShowWarning(const std::string& text) override { Box("warning: " + text); }
    // Records with the title before the text only when a title is given: title "Confirm" and text
    // "Overwrite?" become "ask: Confirm: Overwrite?".
    bool AskYesNo(const std::string& text, const std::string& title) override {
        Box("ask: " + (title.empty() ? std::string() : title + ": ") + text);
        questions.push_back({text, title});
        if (answers.empty()) {
            ++unexpectedQuestions;
            return false;
        }
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    }
    void AppendLog(const std::string& line) override {
        log.push_back(line);
        calls.push_back("log: " + line);
    }
    void SetProcFile(const std::string& text) override { procFile = text; }
    void SetProcSize(const std::string& text) override { procSize = text; }
    void SetProcMode(const std::string& text) override { procMode = text; }
    void SetEngineVersion(const std::string& text) override { dllVersion = text; }
    // progress keeps only the latest percent, while progressSeen keeps every value in call order.
    void SetProgress(int percent) override {
        progress = percent;
        progressSeen.push_back(percent);
    }
    void SetCancelEnabled(bool enabled) override { cancelEnabled = enabled; }
    void ShowProcessingPage() override { calls.push_back("processing page"); }
    bool CancelRequested() override { return cancel; }
    void ClearCancel() override { cancel = false; }
    void SetBusy(bool value) override {
        busy = value;
        calls.push_back(value ? "busy on" : "busy off");
    }
    void PumpEvents() override {
        ++pumps;
        // Once the count is reached, cancel stays true on later pumps until ClearCancel. With
        // cancelAfterPumps 3, pumps 1 and 2 leave it false and pump 3 sets it. A value of 0 sets
        // it on the first pump.
        if (cancelAfterPumps >= 0 && pumps >= cancelAfterPumps) {
            cancel = true;
        }
        // Runs after the cancel check, so the hook already sees a cancel set by this same pump.
        if (onPump) {
            onPump();
        }
    }
    RunSettings ReadRunSettings() override { return settings; }
    void FocusPassword() override { calls.push_back("focus password"); }
    std::string DestinationFolder() override { return destination; }
    std::optional<std::string> ChooseFileToEncode() override { return Next(filesToEncode); }
    std::optional<std::string> ChooseFileToDecode() override { return Next(filesToDecode); }
    std::string PluginNameLabel() override { return pluginName; }
    std::string PluginVersionLabel() override { return pluginVersion; }
    // Returns the same multiSet on every call instead of consuming it, unlike the file queues.
    std::optional<MultiFileSelection> ChooseMultiFileSet() override {
        calls.push_back("virtual drive pack");
        return multiSet;
    }
    void ShowMultiFileSet(Unpacker& unzip) override {
        calls.push_back("virtual drive extract");
        if (onShowMultiFileSet) {
            onShowMultiFileSet(unzip);
        }
    }

    std::function<void()> onPump;

    // Sets a password of plain ASCII characters.
    void SetPassword(const std::string& password) {
        settings.password = password;
        // passwordChars takes the byte count, which equals the character count only for
        // single-byte characters.
        settings.passwordChars = static_cast<int>(password.size());
    }

private:
    void Box(const std::string& text) {
        boxes.push_back(text);
        calls.push_back("box " + text);
    }
    // Takes the front entry out of the queue; an empty queue yields nullopt, meaning no file
    // chosen.
    static std::optional<std::string> Next(std::deque<std::string>& queue) {
        if (queue.empty()) {
            return std::nullopt;
        }
        std::string value = queue.front();
        queue.pop_front();
        return value;
    }
};

} // namespace tarnwick::testing
