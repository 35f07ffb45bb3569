#include "engine/Methods.h"

#include "engine/Drivers.h"
#include "base/Files.h"
#include "engine/MethodParts.h"
#include "pack/UnitPack.h"
#include "pack/UnitZipPaths.h"
#include "plugin/PluginHost.h"

#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick {

struct MethodResources::Parts {
    VZip zip;
    VUnZip unzip;
};

MethodResources::MethodResources() : parts(std::make_unique<Parts>()) {}
MethodResources::~MethodResources() = default;

std::string EncodeRefusal(int method, const RunSettings&) {
    if (method < 1 || method > 6) {
        return "Unknown method used!";
    }
    return {};
}

namespace {

// Method 5: the plug-in's block functions, pieces of at most 10240 bytes in the host's buffer.
class PluginCodec final : public ChunkCodec {
public:
    std::size_t Encode(uint8_t* buffer, std::size_t count) override {
        PluginEncodeBlock(buffer, static_cast<int32_t>(count));
        return count;
    }
    std::optional<std::size_t> Decode(uint8_t* buffer, std::size_t count, std::string&) override {
        PluginDecodeBlock(buffer, static_cast<int32_t>(count));
        return count;
    }
};

} // namespace

EncodeSetup SetUpEncodeMethod(WindowOperations& ops, MethodResources&, int method, const RunSettings& settings) {
    if (method == kMethodVtr) {
        return SetUpVtrEncode(ops, settings);
    }
    if (method == kMethodBFish || method == kMethodTDes || method == kMethodAes) {
        return SetUpBlockEncode(method, settings);
    }
    EncodeSetup setup;
    if (method == kMethodPlugin) {
        PluginGivePassword(settings.password);
        setup.codec = std::make_unique<PluginCodec>();
        setup.checkMask = 0;
    }
    return setup;
}

DecodeSetup SetUpDecodeMethod(WindowOperations& ops, MethodResources&, int method, const VersionFeatures& features,
                              const RunSettings& settings, bool writeBack) {
    if (method == kMethodVtr) {
        return SetUpVtrDecode(ops, features, settings, writeBack);
    }
    if (method == kMethodBFish || method == kMethodTDes || method == kMethodAes) {
        return SetUpBlockDecode(method, features, settings);
    }
    DecodeSetup setup;
    if (method == kMethodPlugin) {
        PluginGivePassword(settings.password);
        setup.codec = std::make_unique<PluginCodec>();
        setup.checkMask = 0;
    }
    return setup;
}

namespace {

// Anything at the name, a dangling link included.
bool PathTaken(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

} // namespace

PackStep::PackStep(WindowOperations& ops, MethodResources& resources, const RunSettings& settings,
                   std::string swapFolder)
    : m_ops(ops), m_resources(resources), m_settings(settings), m_swapFolder(std::move(swapFolder)) {}

PackStep::~PackStep() {
    if (m_used && !m_settings.onDisk) {
        m_resources.parts->zip.ClosePackStream();
    }
}

bool PackStep::Pack(const std::string& sourcePath, const std::optional<MultiFileSelection>& multiSet) {
    m_ops.SetCancelEnabled(true);
    m_ops.SetBusy(true);
    m_ops.ShowProcessingPage();
    std::string baseName;
    if (multiSet) {
        baseName = multiSet->mainFile;
        m_ops.SetProcSize(std::to_string(multiSet->fullFilesSize));
    } else {
        baseName = FileNamePart(sourcePath);
    }
    const auto dot = baseName.find('.');
    if (dot != std::string::npos && dot > 0) {
        baseName.resize(dot);
    }
    m_packFile = m_swapFolder + baseName + "." + (multiSet ? kMultiPackMarker : kPackMarker);
    if (PathTaken(m_packFile)) {
        m_ops.SetBusy(false);
        m_ops.SetCancelEnabled(false);
        m_ops.ShowMessage("file extension reserved!");
        return false;
    }

    m_ops.SetProcMode("Packing...");
    VZip& zip = m_resources.parts->zip;
    zip.SetPackLevel(m_settings.packLevel);
    const bool inMemory = !m_settings.onDisk;
    m_used = true;
    bool packed = false;
    if (multiSet) {
        zip.FilesList() = multiSet->fileList;
        packed = zip.PackList(m_packFile, multiSet->rootPath, inMemory, m_ops);
    } else {
        packed = zip.PackFile(sourcePath, m_packFile, inMemory, m_ops);
    }
    if (!packed) {
        m_ops.SetBusy(false);
        m_ops.SetCancelEnabled(false);
        if (zip.WasAborted()) {
            m_ops.ShowMessage(kUserAbortedOperation);
        } else {
            m_ops.ShowWarning("Error founded, then attempting to pack source!");
        }
        AbortCleanup();
        return false;
    }
    m_packedSize = inMemory ? zip.PackStreamSize() : FileSize(m_packFile);
    m_ops.SetProcSize(std::to_string(m_packedSize));
    m_ops.SetBusy(false);
    m_ops.SetCancelEnabled(true);
    return true;
}

std::size_t PackStep::ReadStream(uint8_t* buffer, std::size_t count) {
    return m_resources.parts->zip.ReadPackStream(buffer, count);
}

void PackStep::CloseStream() {
    if (m_used && !m_settings.onDisk) {
        m_resources.parts->zip.ClosePackStream();
    }
}

void PackStep::AbortCleanup() {
    if (!m_used) {
        return;
    }
    if (PathTaken(m_packFile) && !RemoveFile(m_packFile)) {
        m_ops.ShowWarning("#disk operation error!");
    }
    CloseStream();
}

void PackStep::RemovePackFile() {
    if (m_used && PathTaken(m_packFile)) {
        (void)RemoveFile(m_packFile);
    }
}

// Every path is anchored to where the packer found the file, never to the working directory, so
// exactly the files packed in this run and their folders left empty are removed.
void PackStep::DeleteMultiSources(const MultiFileSelection&) {
    const VZip& zip = m_resources.parts->zip;
    for (const PackedEntry& entry : zip.PackedEntries()) {
        const bool removed = RemoveFile(entry.sourcePath);
        m_ops.AppendLog("Deleting " + FileNamePart(entry.sourcePath) + " ... " + (removed ? "done." : "can't"));
    }
    const std::string remembered = CurrentDirectory();
    const bool atRoot = ::chdir("/") == 0;
    m_ops.AppendLog(std::string("trying root ") + "/" + (atRoot ? " done." : " can't"));
    CollectArchivePaths(zip);
    const std::string anchor = zip.PackedEntries().empty() ? std::string("/") : zip.PackedEntries().front().anchor;
    for (const std::string& path : ArchivePaths()) {
        if (path.empty()) {
            continue;
        }
        const bool removed = ::rmdir((anchor + path).c_str()) == 0;
        m_ops.AppendLog("Deleting dir " + path + " ... " + (removed ? "done." : "can't"));
    }
    ClearArchivePaths();
    (void)::chdir(remembered.c_str());
}

UnpackStep::UnpackStep(WindowOperations& ops, MethodResources& resources, bool onDisk)
    : m_ops(ops), m_resources(resources), m_onDisk(onDisk) {}

UnpackStep::~UnpackStep() { CloseStream(); }

void UnpackStep::OpenStream() {
    m_resources.parts->unzip.OpenUnpackStream();
    m_streamOpen = true;
}

bool UnpackStep::WriteStream(const uint8_t* data, std::size_t count) {
    return m_resources.parts->unzip.WriteUnpackStream(data, count);
}

void UnpackStep::CloseStream() {
    if (m_streamOpen) {
        m_resources.parts->unzip.CloseUnpackStream();
        m_streamOpen = false;
    }
}

bool UnpackStep::Check(const std::string& outputName, int writeErrors) {
    if (!m_streamOpen) {
        return writeErrors == 0;
    }
    if (writeErrors != 0) {
        CloseStream();
        m_ops.ShowWarning("Not enough memory to hold the archive.");
        return false;
    }
    VUnZip& unzip = m_resources.parts->unzip;
    const bool single = LowerAscii(ExtensionOf(outputName)).find(kPackMarker) != std::string::npos;
    m_ops.SetBusy(true);
    m_ops.SetProcMode("Checking...");
    int files = 0;
    const bool intact = unzip.CheckAll(m_ops, files);
    m_ops.SetBusy(false);
    CloseStream();
    if (intact && (!single || files == 1)) {
        return true;
    }
    if (!unzip.LastError().empty()) {
        m_ops.AppendLog(unzip.LastError());
    }
    m_ops.ShowWarning(unzip.WasAborted() ? "Operation canceled!" : "Error founded, then attempting to unpack source!");
    return false;
}

bool UnpackStep::Finish(const std::string& outputName, const std::string& containerPath, int writeErrors,
                        EngineContext& context) {
    if (writeErrors != 0) {
        CloseStream();
        return true;
    }
    VUnZip& unzip = m_resources.parts->unzip;
    const std::string ext = LowerAscii(ExtensionOf(outputName));
    const bool available = !m_onDisk || FileExists(outputName);

    if (available && ext.find(kPackMarker) != std::string::npos) {
        m_ops.SetCancelEnabled(false);
        m_ops.SetBusy(true);
        m_ops.ShowProcessingPage();
        m_ops.SetProcMode("Unpacking...");
        std::string target = FolderPart(outputName);
        if (target.empty()) {
            target = FolderPart(containerPath);
        }
        const bool unpacked = unzip.UnpackAll(outputName, target, !m_onDisk, m_ops);
        if (!unpacked) {
            m_ops.SetBusy(false);
            m_ops.ShowWarning("Error founded, then attempting to unpack source!");
            if (m_onDisk) {
                (void)RemoveFile(outputName);
            }
            CloseStream();
            return false;
        }
        if (m_onDisk && !RemoveFile(outputName)) {
            m_ops.ShowMessage("#disk error");
        }
        m_ops.SetBusy(false);
        CloseStream();
        return true;
    }

    if (available && ext.find(kMultiPackMarker) != std::string::npos) {
        m_ops.SetBusy(true);
        unzip.SetArchiveName(m_onDisk ? outputName : std::string());
        m_ops.ShowMultiFileSet(unzip);
        unzip.CloseArchive();
        if (m_onDisk && !RemoveFile(outputName)) {
            m_ops.ShowMessage("#disk error");
        }
        m_ops.SetBusy(false);
        CloseStream();
        return true;
    }

    bool ok = true;
    if (!m_onDisk) {
        if (!FileExists(outputName) || m_ops.AskYesNo("File " + outputName + " already exists, replace it ?")) {
            m_ops.AppendLog("Writing " + outputName + "...");
            std::unique_ptr<OutputDevice> output = context.openOutput(outputName);
            if (!output) {
                m_ops.ShowWarning("Can't create " + outputName + " !");
                ok = false;
            } else {
                unzip.RewindUnpackStream();
                std::vector<uint8_t> piece(kChunkBufferSize);
                for (;;) {
                    const std::size_t got = unzip.ReadUnpackStream(piece.data(), piece.size());
                    if (got == 0) {
                        break;
                    }
                    ok = output->Write(piece.data(), got) && ok;
                    m_ops.PumpEvents();
                }
                ok = output->Commit() && ok;
                if (ok) {
                    m_ops.AppendLog("Completed.");
                } else {
                    m_ops.ShowWarning("Can't create " + outputName + " !");
                }
            }
        }
    }
    CloseStream();
    return ok;
}

} // namespace tarnwick
