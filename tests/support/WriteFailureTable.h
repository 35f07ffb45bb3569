#pragma once

// One table of runs against destinations and sources that fail under them: each case runs a real
// encode or decode through the drivers and reports what the run said and what it left behind.
// A new kind of run or of failure is one more enumerator and one more branch in RunCase.

#include "base/Files.h"
#include "engine/Drivers.h"
#include "pack/MultiFileSet.h"
#include "pack/Packer.h"
#include "tests/support/FailingDestinations.h"
#include "tests/support/ScriptedWindow.h"
#include "tests/support/TempDir.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace tarnwick::testing {

enum class RunKind { Encode, Decode, DecodeInMemory, PackedEncode, SetExtraction };
enum class Fault { DestinationFills, DestinationReadOnly, OutputAppears, SourceReplaced, Cancelled };

inline const char* Name(RunKind kind) {
    static const char* names[] = {"Encode", "Decode", "DecodeInMemory", "PackedEncode", "SetExtraction"};
    return names[static_cast<int>(kind)];
}
inline const char* Name(Fault fault) {
    static const char* names[] = {"DestinationFills", "DestinationReadOnly", "OutputAppears", "SourceReplaced",
                                  "Cancelled"};
    return names[static_cast<int>(fault)];
}

struct CaseResult {
    RunOutcome outcome = RunOutcome::NotStarted;
    // Log lines and boxes ("warning: ..." etc.) in order.
    std::vector<std::string> said;
    // The output's final name, the source that was read, the destination folder.
    std::string output;
    std::string source;
    std::string destination;
    // Every regular file left in the destination, by path relative to it, with its bytes.
    std::vector<std::pair<std::string, std::vector<uint8_t>>> left;
    // Hidden names anywhere in the source or destination folders (temporaries that stayed).
    std::vector<std::string> hidden;
    // What the source folder held before the run: the plaintext files by relative path.
    std::vector<std::pair<std::string, std::vector<uint8_t>>> plaintext;
    std::vector<uint8_t> sourceBefore;
    std::vector<uint8_t> sourceAfter;
    // What the interfering party wrote (at the output name, or over the source).
    std::vector<uint8_t> theirs;
    bool realFileSystem = false;
};

namespace detail {

inline std::vector<std::pair<std::string, std::vector<uint8_t>>> RegularFiles(const std::string& folder) {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file()) {
            files.emplace_back(std::filesystem::relative(it->path(), folder).string(), ReadFile(it->path().string()));
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

inline void CollectHidden(const std::string& folder, std::vector<std::string>& hidden) {
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.empty() && name[0] == '.' && name != ".stdout.txt" && name != ".stderr.txt") {
            hidden.push_back(it->path().string());
        }
    }
}

// Replaces path by another file under the same name, the way an editor saves.
inline void ReplaceFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    WriteFile(path + "~new", bytes);
    std::filesystem::rename(path + "~new", path);
}

} // namespace detail

// Runs one case in fresh folders and reports; the source is 256 KiB of random bytes (a set adds
// a second file in a subfolder), four times what a full destination accepts. A set's main file is
// 640 KiB: more than two blocks of the extraction, so that a cancel can come while it is half written.
inline CaseResult RunCase(RunKind kind, Fault fault) {
    TempDir src;
    TempDir root;
    const std::string dest = root / "dest/";
    std::filesystem::create_directory(dest);
    const bool decoding = kind == RunKind::Decode || kind == RunKind::DecodeInMemory || kind == RunKind::SetExtraction;
    const bool isSet = kind == RunKind::SetExtraction;

    CaseResult result;
    result.destination = dest;
    result.theirs = {'t', 'h', 'e', 'i', 'r', 's'};
    const std::string setRoot = src / "set/";
    std::filesystem::create_directories(setRoot + "sub");
    const auto data = RandomBytes((isSet ? 640 : 256) * 1024, 1);
    const auto more = RandomBytes(100 * 1024, 2);
    const std::string plainPath = isSet ? setRoot + "data.bin" : src / "data.bin";
    WriteFile(plainPath, data);
    result.plaintext.push_back({"data.bin", data});
    if (isSet) {
        WriteFile(setRoot + "sub/more.bin", more);
        result.plaintext.push_back({"sub/more.bin", more});
    }

    ScriptedWindow window;
    window.SetPassword("table password under a purple umbrella");
    window.settings.method = 6;
    EngineContext context;

    // Decoding runs start from a container made beforehand in the source folder.
    if (decoding) {
        ScriptedWindow prepare = window;
        prepare.destination = src.Folder();
        if (isSet) {
            MultiFileSelection set;
            set.mainFile = "set";
            set.rootPath = setRoot;
            set.fileList = {"data.bin", "sub/more.bin"};
            set.fullFilesSize = static_cast<int64_t>(data.size() + more.size());
            prepare.settings.multi = true;
            prepare.settings.onDisk = false;
            prepare.multiSet = set;
        } else {
            prepare.filesToEncode = {plainPath};
        }
        EncodeRun(prepare, context);
        if (LastRunOutcome(context) != RunOutcome::Completed) {
            return result;
        }
    }
    result.source = decoding ? src / (isSet ? "set.mox" : "data.mox") : plainPath;
    result.output = dest + (decoding ? "data.bin" : "data.mox");
    result.sourceBefore = ReadFile(result.source);

    window.destination = dest;
    switch (kind) {
    case RunKind::Encode:
    case RunKind::PackedEncode:
        window.filesToEncode = {result.source};
        window.settings.deleteAfter = true;
        window.settings.pack = kind == RunKind::PackedEncode;
        break;
    case RunKind::Decode:
    case RunKind::DecodeInMemory:
    case RunKind::SetExtraction:
        window.filesToDecode = {result.source};
        window.settings.onDisk = kind == RunKind::Decode;
        break;
    }

    // A set is extracted whole into the destination, as "extract everything" does.
    bool extracting = false;
    std::string status;
    window.onShowMultiFileSet = [&](Unpacker& unzip) {
        MultiFileSet set;
        if (!set.LoadFromArchive(unzip, window)) {
            return;
        }
        struct NoView : ExtractionView {
            ScriptedWindow* window = nullptr;
            std::string* status = nullptr;
            void SetStatusText(const std::string& text) override { *status = text; }
            void ShowMessage(const std::string& text) override { window->ShowMessage(text); }
        } view;
        view.window = &window;
        view.status = &status;
        const std::string back = WorkingDirectory();
        if (::chdir(dest.c_str()) != 0) {
            unzip.NoteFailure("can't enter " + dest);
            return;
        }
        extracting = true;
        std::vector<std::string> names;
        std::vector<std::string> kinds;
        set.ListCurrentPath(names, kinds);
        for (std::size_t i = 0; i < names.size(); ++i) {
            set.ExtractVirtualRow(names[i], kinds[i], unzip, window, view);
        }
        (void)::chdir(back.c_str());
    };

    // Interference comes once the run has checked its names and opened its files: in its chunk
    // loop, in the final copy of a memory-mode decode, or while a set's entries are extracted (a
    // cancel there comes after the first block of the set's main file was written).
    const auto inChunkLoop = [&] {
        return window.busy && std::any_of(window.log.begin(), window.log.end(), [](const std::string& line) {
                   return line.rfind("Encrypting with ", 0) == 0 || line.rfind("Encrypted by ", 0) == 0;
               });
    };
    bool interfered = false;
    window.onPump = [&] {
        if (interfered) {
            return;
        }
        if (fault == Fault::OutputAppears) {
            const bool late = kind == RunKind::DecodeInMemory
                                  ? !window.log.empty() && window.log.back().rfind("Writing ", 0) == 0
                                  : (isSet ? extracting && status == "file/data.bin" : inChunkLoop());
            if (late) {
                WriteFile(result.output, result.theirs);
                interfered = true;
            }
        } else if (fault == Fault::SourceReplaced && inChunkLoop()) {
            detail::ReplaceFile(result.source, result.theirs);
            interfered = true;
        } else if (fault == Fault::Cancelled && (isSet ? extracting && status == "file/data.bin" : inChunkLoop())) {
            // "Cancel operation" pressed: the flag the run reads after this pump.
            window.cancel = true;
            interfered = true;
        }
    };

    {
        std::unique_ptr<FailingDestination> failing;
        if (fault == Fault::DestinationFills || fault == Fault::DestinationReadOnly) {
            failing = std::make_unique<FailingDestination>(
                dest, fault == Fault::DestinationFills ? DestinationKind::Fills : DestinationKind::ReadOnly);
            result.realFileSystem = failing->Mounted();
            failing->Arm();
        }
        if (decoding) {
            DecodeRun(window, context);
        } else {
            EncodeRun(window, context);
        }
        if (failing) {
            failing->Disarm();
            result.left = detail::RegularFiles(dest);
            detail::CollectHidden(dest, result.hidden);
        }
    }
    result.outcome = LastRunOutcome(context);
    if (result.left.empty()) {
        result.left = detail::RegularFiles(dest);
        detail::CollectHidden(dest, result.hidden);
    }
    detail::CollectHidden(src.Folder(), result.hidden);
    result.sourceAfter = ReadFile(result.source);
    for (const auto& line : window.calls) {
        if (line.rfind("log: ", 0) == 0) {
            result.said.push_back(line.substr(5));
        } else if (line.rfind("box ", 0) == 0) {
            result.said.push_back(line.substr(4));
        }
    }
    return result;
}

} // namespace tarnwick::testing
