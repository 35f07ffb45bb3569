#include "engine/Drivers.h"

#include "base/Files.h"
#include "base/Format.h"
#include "engine/ChunkLoop.h"
#include "engine/Codecs.h"
#include "engine/Methods.h"
#include "pack/UnitPack.h"
#include "plugin/PluginHost.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <openssl/crypto.h>

namespace tarnwick {

struct EngineContext::Impl {
    CodeFileCipher codeFile;
    RunOutcome outcome = RunOutcome::NotStarted;
    MethodResources methods;
};

EngineContext::EngineContext() : m_impl(std::make_unique<Impl>()) {
    openOutput = [](const std::string& path,
                    const std::optional<FileIdentity>& replaceable) -> std::unique_ptr<OutputDevice> {
        return FileOutputDevice::Create(path, replaceable);
    };
}

EngineContext::~EngineContext() = default;

RunOutcome LastRunOutcome(const EngineContext& context) {
    return const_cast<EngineContext&>(context).impl().outcome;
}

// Marks a run in progress for its whole lifetime and wipes what it leaves in the shared state.
class RunGuard {
public:
    explicit RunGuard(EngineContext& context) : m_context(context) {
        m_context.m_running = true;
        m_context.impl().outcome = RunOutcome::Failed;
    }
    ~RunGuard() {
        auto& impl = m_context.impl();
        impl.codeFile.Wipe();
        m_context.m_running = false;
    }
    RunGuard(const RunGuard&) = delete;
    RunGuard& operator=(const RunGuard&) = delete;

private:
    EngineContext& m_context;
};

namespace {

using Clock = std::chrono::steady_clock;

bool PasswordPrecheck(WindowOperations& ops, const RunSettings& settings) {
    if (settings.password.empty() || settings.passwordChars <= 0) {
        ops.ShowInformation("First enter password!");
        ops.FocusPassword();
        return false;
    }
    if (settings.passwordChars < 4) {
        ops.ShowInformation("Password length minimum 4 chars!");
        ops.FocusPassword();
        return false;
    }
    return true;
}

// The start both runs share: the password check, then the destination folder; nullopt ends the run.
std::optional<std::string> CheckPasswordAndDestination(WindowOperations& ops, const RunSettings& settings) {
    if (!PasswordPrecheck(ops, settings)) {
        return std::nullopt;
    }
    return WithTrailingSeparator(ops.DestinationFolder());
}

// The progress display of one run: shown for name when the run begins, its Cancel button disabled
// again on every way out of the run.
class ProgressScope {
public:
    ProgressScope(WindowOperations& ops, const std::string& name) : m_ops(ops), m_total(FileSize(name)) {
        ops.SetProcFile(name);
        ops.SetProcSize(std::to_string(m_total));
        ops.SetProcMode("");
        ops.SetDllVersion(EngineVersionText());
        ops.SetProgress(0);
        ops.SetCancelEnabled(true);
        ops.ClearCancel();
        ops.PumpEvents();
    }
    ~ProgressScope() { m_ops.SetCancelEnabled(false); }
    ProgressScope(const ProgressScope&) = delete;
    ProgressScope& operator=(const ProgressScope&) = delete;

    // The size of the file named when the run began.
    [[nodiscard]] int64_t Total() const { return m_total; }

private:
    WindowOperations& m_ops;
    int64_t m_total;
};

// Whole percentage of done against total; a total of 0 (or a source that grew) shows 100.
class Progress {
public:
    Progress(WindowOperations& ops, int64_t total) : m_ops(ops), m_total(total) {}
    // After each chunk: the new percentage, the window's events; true when the user cancelled.
    bool AddAndPump(std::size_t count) {
        m_done += static_cast<int64_t>(count);
        const int percent = m_total > 0 ? static_cast<int>(std::min<int64_t>(100, m_done * 100 / m_total)) : 100;
        if (percent != m_last) {
            m_last = percent;
            m_ops.SetProgress(percent);
        }
        m_ops.PumpEvents();
        return m_ops.CancelRequested();
    }

private:
    WindowOperations& m_ops;
    int64_t m_total;
    int64_t m_done = 0;
    int m_last = 0;
};

std::string SecondsSince(Clock::time_point start) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count());
}

void LogTiming(WindowOperations& ops, Clock::time_point start) {
    ops.AppendLog("Completed for " + SecondsSince(start) + " s.");
}

// An existing entry at an output name that the user may agree to replace: anything but a folder,
// a dangling link included.
bool OutputNameTaken(const std::string& path) {
    return PathTaken(path) && !DirectoryExists(path);
}

// Tells why a finished output did not get its name; the output is gone in every case. writeError:
// the system's error of the first write that failed, 0 when it is not known.
void ReportCommitFailure(WindowOperations& ops, CommitResult result, const ShownOutput& shown, int writeErrors,
                         int writeError, const std::string& completionLine) {
    const std::string& name = shown.name;
    switch (result) {
    case CommitResult::WriteFailed:
        ops.AppendLog(completionLine + std::to_string(std::max(writeErrors, 1)) + " errors.");
        if (writeError != 0) {
            ops.AppendLog("Can't write " + name + ": " + std::strerror(writeError));
        }
        ops.AppendLog(shown.removedLine);
        break;
    case CommitResult::NameTaken:
        ops.ShowWarning("File " + name +
                        " was created or changed by someone else during the run: it was left as it is, and "
                        "nothing was written.");
        break;
    default:
        ops.ShowWarning("File write error!");
        ops.AppendLog("Can't give the output the name " + name + ": " + std::strerror(errno));
        break;
    }
}

// Before a source goes, the container must survive a crash under its name: its data were written
// out before it got the name, the folder entry is written out here.
bool ContainerNameDurable(WindowOperations& ops, const std::string& containerName) {
    if (SyncFolderOf(containerName)) {
        return true;
    }
    ops.AppendLog("Can't write the folder entry of " + containerName + " to the disk: " + std::strerror(errno) +
                  "; no source was deleted.");
    return false;
}

// Delete after for a single source: the file read, only while it is still that file, unchanged.
bool DeleteSource(WindowOperations& ops, const std::string& path, const FileIdentity& read) {
    ops.AppendLog("Deleting file " + path);
    const SourceRemoval removal = RemoveSource(path, read);
    const std::string reason = RefusalReason(removal, errno);
    ops.AppendLog(removal == SourceRemoval::Removed ? "Completed" : "Uncompleted" + reason);
    if (const std::string why = KeptSourceNote(path, removal); !why.empty()) {
        ops.ShowWarning(why);
    }
    return removal == SourceRemoval::Removed;
}

} // namespace

void Button2Click(WindowOperations& ops, EngineContext& context) {
    if (context.Running()) {
        return;
    }
    RunGuard guard(context);
    auto& state = context.impl();

    RunSettings settings = ops.ReadRunSettings();
    const auto destination = CheckPasswordAndDestination(ops, settings);
    if (!destination) {
        return;
    }
    const std::string& destFolder = *destination;
    // An empty swap path means the destination folder too, never the file system's root.
    const std::string swapFolder = settings.swapPath.empty() || LowerAscii(settings.swapPath) == "$asoutput"
                                       ? destFolder
                                       : WithTrailingSeparator(settings.swapPath);
    const int method = settings.method;
    const std::string refusal = EncodeRefusal(method, settings);
    if (!refusal.empty()) {
        ops.ShowWarning(refusal);
        return;
    }

    // The source: one file from the open dialog, or a multi-file set from the virtual drive window.
    std::string sourcePath;
    std::string sourceName;
    std::optional<MultiFileSelection> multiSet;
    if (settings.multi) {
        multiSet = ops.ChooseMultiFileSet();
        if (!multiSet || multiSet->fileList.empty()) {
            return;
        }
        sourceName = "MultiPathFiles()";
    } else {
        const auto chosen = ops.ChooseFileToEncode();
        if (!chosen) {
            return;
        }
        sourcePath = *chosen;
        sourceName = sourcePath;
    }
    ProgressScope progressScope(ops, sourceName);
    int64_t total = progressScope.Total();

    // A FIFO or a device would block the run or never end: only regular files are sources. A file
    // encoded as it is is read through this one opening, and delete after removes only the file
    // it opened.
    BufferedReader source;
    std::optional<FileIdentity> sourceIdentity;
    if (!multiSet) {
        if (!source.Open(sourcePath)) {
            ops.ShowWarning("File open error!");
            return;
        }
        sourceIdentity = source.Identity();
    }

    PackStep pack(ops, state.methods, settings, swapFolder, destFolder);
    std::string fileToEncode = sourcePath;
    if (settings.pack || settings.multi) {
        // The packer reads the file through an opening of its own: that is the file to delete.
        source.Close();
        if (!pack.Pack(sourcePath, multiSet)) {
            return;
        }
        if (!multiSet) {
            sourceIdentity = pack.SingleSourceIdentity();
        }
        fileToEncode = pack.PackFileName();
        total = pack.PackedSize();
    }
    const bool onDisk = pack.Used() ? settings.onDisk : true;

    const auto start = Clock::now();
    const int vtrTimes = method == kMethodVtr ? settings.vtrTimes : 1;
    const bool writeBack = method == kMethodVtr && settings.writeBack;

    // Method set-up.
    uint32_t checkMask = 0;
    std::unique_ptr<ChunkCodec> codec;
    if (method == kMethodCodeFile) {
        if (!state.codeFile.Load(1, settings.password)) {
            ops.ShowWarning("Unknown method used!");
        }
        checkMask = state.codeFile.TableSum();
        state.codeFile.Begin(true);
        codec = std::make_unique<CodeFileCodec>(state.codeFile, true, false, 0);
    } else {
        EncodeSetup setup = SetUpEncodeMethod(ops, state.methods, method, settings);
        if (!setup.codec) {
            pack.AbortCleanup();
            return;
        }
        codec = std::move(setup.codec);
        checkMask = setup.checkMask;
    }
    if (method == kMethodPlugin) {
        ops.SetProcMode(PluginModeText(ops.PluginNameLabel(), ops.PluginVersionLabel()));
    } else {
        std::string mode = (method == kMethodVtr ? "External " : "Internal ") + MethodDisplayName(method);
        if (settings.pack) {
            mode += " with pack";
        }
        ops.SetProcMode(mode);
    }
    if (method == kMethodBFish || method == kMethodTDes || method == kMethodAes) {
        checkMask = kStandardCheckMask;
    }

    // A packed source is encoded from the pack file.
    if (onDisk && pack.Used() && !pack.OpenPackFile(source)) {
        ops.ShowWarning("File open error!");
        codec.reset();
        pack.AbortCleanup();
        return;
    }

    ContainerHeader header;
    header.SetExtension(ExtensionOf(fileToEncode));
    header.method = static_cast<uint16_t>(method + (writeBack ? kWriteBackFlag : 0));
    header.version = kWrittenVersion;
    header.checkSum = 0;
    const std::string containerName = ContainerNameFor(destFolder, fileToEncode);

    bool deleteAfter = settings.deleteAfter;
    std::optional<FileIdentity> agreed;
    if (OutputNameTaken(containerName)) {
        agreed = IdentityOf(containerName);
        if (!ops.AskYesNo("File " + containerName + " already exists, replace it ?")) {
            source.Close();
            codec.reset();
            pack.AbortCleanup();
            return;
        }
        if (settings.pack && !settings.multi && deleteAfter) {
            deleteAfter = false;
            ops.AppendLog("The source " + sourcePath +
                          " is kept: delete after is off for a packed file that replaces an existing container.");
        }
    }

    NoteLeftoversBeside(containerName, ops);
    std::unique_ptr<OutputDevice> output = context.openOutput(containerName, agreed);
    if (!output) {
        const int error = errno;
        source.Close();
        ops.ShowWarning("File write error!");
        ops.AppendLog("Can't create " + containerName + ": " + std::strerror(error));
        codec.reset();
        pack.AbortCleanup();
        return;
    }

    // Said before the run's own lines, once the run is sure to start.
    if (const std::string notice = LightMethodNotice(method); !notice.empty()) {
        ops.AppendLog(notice);
    }
    ops.AppendLog("Encrypting " + FileNamePart(sourceName));
    ops.AppendLog("Encrypting with " + MethodDisplayName(method) + " method");
    if (method == kMethodVtr) {
        ops.AppendLog("Using VTRtimes=" + std::to_string(vtrTimes));
        if (writeBack) {
            ops.AppendLog("Using write-back technology.");
        }
    }

    int writeErrors = 0;
    auto headerBytes = header.Serialize();
    if (!output->Write(headerBytes.data(), headerBytes.size())) {
        ++writeErrors;
    }
    const std::size_t chunkSize = WriterChunkSize(method);
    ops.SetBusy(true);
    ops.ShowProcessingPage();

    Progress progress(ops, total);
    const ChunkLoopResult loop =
        RunChunkLoop(*codec, ChunkDirection::Encode, chunkSize,
                     {[&](uint8_t* data, std::size_t count) {
                          return onDisk ? source.Read(data, count) : pack.ReadStream(data, count);
                      },
                      [&](const uint8_t* data, std::size_t count) { return output->Write(data, count); },
                      [&](std::size_t plainCount) { return progress.AddAndPump(plainCount); }});
    const uint32_t plainSum = loop.plainSum;
    const bool cancelled = loop.cancelled;
    writeErrors += loop.writeErrors;
    if (!cancelled) {
        ops.SetProgress(100);
    }
    pack.CloseStream();
    EndEnginePrecalc();
    ops.SetBusy(false);

    // A source that could not be read to its end must not give a container that looks complete.
    const bool readFailed = onDisk && source.Failed();
    if (cancelled || readFailed) {
        source.Close();
        output->Discard();
        codec.reset();
        ops.ShowWarning(cancelled ? "Operation canceled!" : "File read error!");
        LogTiming(ops, start);
        pack.RemovePackFile();
        return;
    }

    header.checkSum = plainSum ^ checkMask;
    headerBytes = header.Serialize();
    if (!output->WriteAt(0, headerBytes.data(), headerBytes.size())) {
        ++writeErrors;
    }
    source.Close();
    codec.reset();
    if (deleteAfter) {
        output->MakeDurable();
    }
    // A run whose writes failed keeps nothing: the container would be cut or damaged.
    const CommitResult committed = writeErrors == 0 ? output->Commit() : CommitResult::WriteFailed;
    if (committed != CommitResult::Committed) {
        const int writeError = output->WriteError();
        output->Discard();
        ReportCommitFailure(ops, committed, ShownOutputFor(containerName, ""), writeErrors, writeError,
                            "Encrypting completed with ");
        LogTiming(ops, start);
        pack.RemovePackFile();
        return;
    }
    // A file left out of the set is missing from the container: the run did not do all it was asked.
    const int skipped = pack.SkippedCount();
    ops.AppendLog("Encrypting completed with " + std::to_string(skipped) + " errors.");
    LogWhereOutputWent(ops, kWrittenTo, containerName);

    bool deleted = true;
    if (deleteAfter) {
        deleted = ContainerNameDurable(ops, containerName) &&
                  (multiSet ? pack.DeleteMultiSources(*multiSet) : DeleteSource(ops, sourcePath, *sourceIdentity));
    }

    LogTiming(ops, start);
    pack.RemovePackFile();
    state.outcome = deleted && skipped == 0 ? RunOutcome::Completed : RunOutcome::Failed;
}

namespace {

// The decoding run. With checkOnly nothing is created anywhere and nothing is asked: the plaintext
// is dropped as it is decoded, or for a packed source held in memory and read back through the
// archive's CRCs; the outcome tells whether decoding to files would succeed.
void DecodeRun(WindowOperations& ops, EngineContext& context, bool checkOnly) {
    if (context.Running()) {
        return;
    }
    RunGuard guard(context);
    auto& state = context.impl();

    RunSettings settings = ops.ReadRunSettings();
    const auto destination = CheckPasswordAndDestination(ops, settings);
    if (!destination) {
        return;
    }
    const std::string& destFolder = *destination;

    const auto chosen = ops.ChooseFileToDecode();
    if (!chosen) {
        return;
    }
    const std::string containerPath = *chosen;
    ProgressScope progressScope(ops, containerPath);
    const int64_t total = progressScope.Total();
    const auto start = Clock::now();

    BufferedReader container;
    if (!container.Open(containerPath)) {
        ops.ShowWarning("File open error!");
        return;
    }
    std::array<uint8_t, kHeaderSize> headerBytes{};
    if (container.Read(headerBytes.data(), headerBytes.size()) < kHeaderSize) {
        container.Close();
        ops.AppendLog("Not a DAVuve file!");
        return;
    }
    const ContainerHeader header = ContainerHeader::Parse(headerBytes);
    const DecodePlan plan = PlanDecode(header);
    const VersionFeatures& features = plan.features;
    const int method = plan.method;
    const bool writeBack = plan.writeBack;
    if (plan.refusal == DecodePlan::Refusal::UnsupportedCode) {
        container.Close();
        ops.AppendLog(plan.RefusalText());
        return;
    }
    EndEnginePrecalc();

    // Method set-up.
    const int vtrTimes = method == kMethodVtr ? settings.vtrTimes : 1;
    const bool codeFilePath = plan.codeFilePath;
    uint32_t checkMask = 0;
    std::unique_ptr<ChunkCodec> codec;
    if (codeFilePath) {
        if (!state.codeFile.Load(method, settings.password)) {
            ops.ShowWarning("Unknown method used!");
        }
        checkMask = state.codeFile.TableSum();
        state.codeFile.Begin(features.maskedCheck);
        codec = std::make_unique<CodeFileCodec>(state.codeFile, features.maskedCheck, method == kMethodVtr, vtrTimes);
    } else {
        DecodeSetup setup = SetUpDecodeMethod(ops, state.methods, method, features, settings, writeBack);
        if (!setup.codec) {
            container.Close();
            return;
        }
        codec = std::move(setup.codec);
        checkMask = setup.checkMask;
    }
    const std::string methodName = MethodNameFor(method, features);
    if (method == kMethodPlugin) {
        ops.SetProcMode(PluginModeText(ops.PluginNameLabel(), ops.PluginVersionLabel()));
    } else {
        ops.SetProcMode((method == kMethodVtr ? "External " : "Internal ") + methodName);
    }

    ops.AppendLog("Decrypting " + FileNamePart(containerPath));
    ops.AppendLog("File version " + VersionText(header.version));
    ops.AppendLog("Encrypted by " + methodName + " method");
    if (method == kMethodVtr) {
        ops.AppendLog("Using VTRtimes=" + std::to_string(vtrTimes));
        if (writeBack) {
            ops.AppendLog("Write-back present.");
        }
    }
    if (plan.refusal == DecodePlan::Refusal::UnsupportedVersion) {
        container.Close();
        ops.AppendLog(plan.RefusalText());
        codec.reset();
        return;
    }

    const RestoredName restored = RestoredNameFor(destFolder, containerPath, header);
    if (!restored.valid) {
        container.Close();
        ops.AppendLog("The stored file name is not usable; nothing was written.");
        codec.reset();
        return;
    }
    if (restored.sanitized) {
        ops.AppendLog("Unsafe characters were dropped from the stored extension.");
    }
    const std::string outputName = restored.path;
    const ShownOutput shownOutput = ShownOutputFor(outputName, containerPath);

    // A decoded archive is unpacked and dropped: it never gets a name, so nothing at its name is
    // asked about or replaced, and none of its entries can land on it.
    const bool packedOutput = IsPackedName(outputName);
    // A check keeps only a packed archive, in memory, to read it back afterwards.
    const bool onDisk = checkOnly ? !packedOutput : settings.onDisk;
    std::unique_ptr<OutputDevice> output;
    UnpackStep unpack(ops, state.methods, onDisk);
    if (onDisk && checkOnly) {
        output = std::make_unique<DiscardingOutputDevice>();
    } else if (onDisk) {
        std::optional<FileIdentity> agreed;
        if (!packedOutput && OutputNameTaken(outputName)) {
            agreed = IdentityOf(outputName);
            if (!ops.AskYesNo("File " + outputName + " already exists, replace it ?")) {
                container.Close();
                codec.reset();
                ops.AppendLog("File " + outputName + " was not replaced; nothing was written.");
                return;
            }
        }
        if (!packedOutput) {
            // A packed archive is unpacked where its entries go: the unpacker looks there.
            NoteLeftoversBeside(outputName, ops);
        }
        output = context.openOutput(outputName, agreed);
        if (!output) {
            const int error = errno;
            container.Close();
            ops.ShowWarning("File write error!");
            ops.AppendLog("Can't create " + shownOutput.name + ": " + std::strerror(error));
            codec.reset();
            return;
        }
    } else {
        unpack.OpenStream();
    }

    uint32_t check = header.checkSum;
    if (features.maskedCheck && method != kMethodPlugin) {
        check ^= checkMask;
    }
    const std::size_t readSize = ReaderChunkSize(method, features);
    int writeErrors = 0;
    ops.SetBusy(true);
    ops.ShowProcessingPage();

    Progress progress(ops, total);
    const ChunkLoopResult loop =
        RunChunkLoop(*codec, ChunkDirection::Decode, readSize,
                     {[&](uint8_t* data, std::size_t count) { return container.Read(data, count); },
                      [&](const uint8_t* data, std::size_t count) {
                          return onDisk ? output->Write(data, count) : unpack.WriteStream(data, count);
                      },
                      [&](std::size_t plainCount) { return progress.AddAndPump(plainCount); }});
    check -= loop.plainSum;
    const bool cancelled = loop.cancelled;
    const std::string& chunkError = loop.chunkError;
    writeErrors += loop.writeErrors;
    if (!chunkError.empty()) {
        // A cut or foreign piece: nothing of the output survives as if it were whole.
        EndEnginePrecalc();
        ops.SetBusy(false);
        container.Close();
        if (output) {
            output->Discard();
        }
        unpack.CloseStream();
        codec.reset();
        ops.ShowMessage(chunkError);
        return;
    }
    if (!cancelled) {
        ops.SetProgress(100);
    }
    EndEnginePrecalc();
    ops.SetBusy(false);
    const bool readFailed = container.Failed();
    container.Close();
    codec.reset();

    if (check != 0 || cancelled || readFailed) {
        if (output) {
            output->Discard();
        }
        unpack.CloseStream();
        ops.ShowWarning(cancelled    ? "Operation canceled!"
                        : readFailed ? "File read error!"
                                     : "Wrong password or file damaged!");
        LogTiming(ops, start);
        return;
    }
    // A run whose writes failed keeps nothing: the output would be cut.
    std::string archivePath;
    if (output && writeErrors == 0) {
        if (!output->Close()) {
            writeErrors = 1;
        } else if (packedOutput) {
            archivePath = output->ReadablePath();
            if (archivePath.empty()) {
                writeErrors = 1;
            }
        } else {
            const CommitResult committed = output->Commit();
            if (committed != CommitResult::Committed) {
                const int writeError = output->WriteError();
                output->Discard();
                ReportCommitFailure(ops, committed, shownOutput, writeErrors, writeError, "Decrypting completed with ");
                LogTiming(ops, start);
                return;
            }
        }
    }
    if (writeErrors != 0) {
        const int writeError = output ? output->WriteError() : 0;
        if (output) {
            output->Discard();
        }
        unpack.CloseStream();
        if (checkOnly) {
            // Only the memory stream of a packed archive can fail here.
            ops.ShowWarning("Not enough memory to hold the archive.");
        } else {
            ReportCommitFailure(ops, CommitResult::WriteFailed, shownOutput, writeErrors, writeError,
                                "Decrypting completed with ");
        }
        LogTiming(ops, start);
        return;
    }
    ops.AppendLog("Decrypting completed with 0 errors.");
    if (onDisk && !checkOnly && !packedOutput) {
        LogWhereOutputWent(ops, kRestoredTo, outputName);
    }
    LogTiming(ops, start);

    const bool unpacked = checkOnly ? unpack.Check(outputName, containerPath)
                                    : unpack.Finish(outputName, archivePath, containerPath, context);
    if (output) {
        output->Discard();
    }
    state.outcome = unpacked ? RunOutcome::Completed : RunOutcome::Failed;
}

} // namespace

void Button1Click(WindowOperations& ops, EngineContext& context) {
    DecodeRun(ops, context, false);
}

void CheckContainer(WindowOperations& ops, EngineContext& context) {
    DecodeRun(ops, context, true);
}

} // namespace tarnwick
