#pragma once

// Shared pieces of the fuzz targets: a quiet window that answers every question with Yes, an output
// device that keeps the bytes in memory, and a scratch folder emptied after every input.

#include "base/OutputDevice.h"
#include "base/WindowOps.h"

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace tarnwick::fuzz {

class QuietWindow : public WindowOperations {
public:
    RunSettings settings;
    std::string destination;
    std::optional<std::string> fileToDecode;
    // Called for a decoded multi-file set, as the virtual drive window would be.
    void (*onMultiFileSet)(Unpacker& unzip, const std::string& destination) = nullptr;

    void ShowMessage(const std::string&) override {}
    void ShowInformation(const std::string&) override {}
    void ShowWarning(const std::string&) override {}
    bool AskYesNo(const std::string&, const std::string&) override { return true; }
    void AppendLog(const std::string&) override {}
    void SetProcFile(const std::string&) override {}
    void SetProcSize(const std::string&) override {}
    void SetProcMode(const std::string&) override {}
    void SetEngineVersion(const std::string&) override {}
    void SetProgress(int) override {}
    void SetCancelEnabled(bool) override {}
    void ShowProcessingPage() override {}
    bool CancelRequested() override { return false; }
    void ClearCancel() override {}
    void SetBusy(bool) override {}
    void PumpEvents() override {}
    RunSettings ReadRunSettings() override { return settings; }
    void FocusPassword() override {}
    std::string DestinationFolder() override { return destination; }
    std::optional<std::string> ChooseFileToEncode() override { return std::nullopt; }
    std::optional<std::string> ChooseFileToDecode() override { return fileToDecode; }
    std::string PluginNameLabel() override { return "\"fuzz\""; }
    std::string PluginVersionLabel() override { return "0"; }
    std::optional<MultiFileSelection> ChooseMultiFileSet() override { return std::nullopt; }
    void ShowMultiFileSet(Unpacker& unzip) override {
        if (onMultiFileSet != nullptr) {
            onMultiFileSet(unzip, destination);
        }
    }
};

class MemoryOutput : public OutputDevice {
public:
    bool Write(const uint8_t* data, std::size_t count) override {
        m_bytes.insert(m_bytes.end(), data, data + count);
        return true;
    }
    bool WriteAt(uint64_t offset, const uint8_t* data, std::size_t count) override {
        if (offset + count > m_bytes.size()) {
            m_bytes.resize(offset + count);
        }
        std::copy(data, data + count, m_bytes.begin() + static_cast<std::ptrdiff_t>(offset));
        return true;
    }
    bool Close() override { return true; }
    CommitResult Commit() override { return CommitResult::Committed; }
    void Discard() override { m_bytes.clear(); }
    std::string ReadablePath() override { return {}; }

private:
    std::vector<uint8_t> m_bytes;
};

// A private folder for whatever an input extracts; the fuzzer removes its contents after every input.
inline std::string MakeScratchFolder(const char* name) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" + name + ".XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::abort();
    }
    return pattern + "/";
}

inline void EmptyFolder(const std::string& folder) {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
        std::filesystem::remove_all(entry.path(), ignored);
    }
}

// No file an input makes may grow past limit bytes: a write beyond it fails (EFBIG) instead of filling
// the disk, so a highly compressed entry exercises the write-failure path.
inline void LimitFileSize(rlim_t limit) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit value{limit, limit};
    (void)::setrlimit(RLIMIT_FSIZE, &value);
}

} // namespace tarnwick::fuzz
