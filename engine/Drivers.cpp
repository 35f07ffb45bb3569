#include "engine/Drivers.h"

#include "base/Files.h"
#include "base/Format.h"
#include "engine/ChunkLoop.h"
#include "engine/Codecs.h"
#include "engine/ContainerStream.h"
#include "engine/Methods.h"
#include "engine/PasswordStrength.h"
#include "pack/Packer.h"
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
    if (settings.passwordChars < kMinimumPasswordChars) {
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
        ops.SetEngineVersion(EngineVersionText());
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

// The chunk loop's time: the window is busy on its Processing page; on every way out the engine's
// precalculation ends and the window is free again.
class BusyScope {
public:
    explicit BusyScope(WindowOperations& ops) : m_ops(ops) {
        ops.SetBusy(true);
        ops.ShowProcessingPage();
    }
    ~BusyScope() {
        EndEnginePrecalc();
        m_ops.SetBusy(false);
    }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    WindowOperations& m_ops;
};

// The source of an encode run: one file from the open dialog, or a multi-file set from the virtual
// drive window; nullopt when the user chose nothing.
struct EncodeSource {
    std::string path;
    // The name the run shows: the file's path, or "MultiPathFiles()" for a set.
    std::string shownName;
    std::optional<MultiFileSelection> set;
};
std::optional<EncodeSource> ChooseEncodeSource(WindowOperations& ops, const RunSettings& settings) {
    EncodeSource source;
    if (settings.multi) {
        source.set = ops.ChooseMultiFileSet();
        if (!source.set || source.set->fileList.empty()) {
            return std::nullopt;
        }
        source.shownName = "MultiPathFiles()";
        return source;
    }
    const auto chosen = ops.ChooseFileToEncode();
    if (!chosen) {
        return std::nullopt;
    }
    source.path = *chosen;
    source.shownName = source.path;
    return source;
}

// The codec of an encode run and the mask of its check value; a null codec ends the run (the
// set-up said why).
EncodeSetup SetUpEncode(WindowOperations& ops, EngineContext::Impl& state, const RunSettings& settings) {
    const int method = settings.method;
    EncodeSetup setup;
    if (method == kMethodCodeFile) {
        if (!state.codeFile.Load(1, settings.password)) {
            ops.ShowWarning("Unknown method used!");
        }
        setup.checkMask = state.codeFile.TableSum();
        state.codeFile.Begin(true);
        setup.codec = std::make_unique<CodeFileCodec>(state.codeFile, true, false, 0);
    } else {
        setup = SetUpEncodeMethod(ops, state.methods, method, settings);
    }
    if (method == kMethodBFish || method == kMethodTDes || method == kMethodAes) {
        setup.checkMask = kStandardCheckMask;
    }
    return setup;
}

void ShowEncodeMode(WindowOperations& ops, const RunSettings& settings) {
    const int method = settings.method;
    if (method == kMethodPlugin) {
        ops.SetProcMode(PluginModeText(ops.PluginNameLabel(), ops.PluginVersionLabel()));
        return;
    }
    std::string mode = (method == kMethodVtr ? "External " : "Internal ") + MethodDisplayName(method);
    if (settings.pack) {
        mode += " with pack";
    }
    ops.SetProcMode(mode);
}

// The lines an encode run starts with, once it is sure to start.
void LogEncodeStart(WindowOperations& ops, const RunSettings& settings, const std::string& shownName, bool writeBack) {
    const int method = settings.method;
    if (const std::string notice = LightMethodNotice(method); !notice.empty()) {
        ops.AppendLog(notice);
    }
    if (const auto warning = WeakPasswordWarning(settings.password, method)) {
        ops.AppendLog(*warning);
    }
    ops.AppendLog("Encrypting " + FileNamePart(shownName));
    ops.AppendLog("Encrypting with " + MethodDisplayName(method) + " method");
    if (method == kMethodVtr) {
        ops.AppendLog("Using VTRtimes=" + std::to_string(settings.vtrTimes));
        if (writeBack) {
            ops.AppendLog("Using write-back technology.");
        }
    }
}

// Whether a run may write path: nothing is there, or the user agreed to replace it.
struct WriteConsent {
    bool granted = true;
    bool replacing = false;
    // The very file the user agreed to replace.
    std::optional<FileIdentity> agreed;
};
WriteConsent AskToWrite(WindowOperations& ops, const std::string& path) {
    WriteConsent consent;
    if (OutputNameTaken(path)) {
        consent.replacing = true;
        consent.agreed = IdentityOf(path);
        consent.granted = ops.AskYesNo("File " + path + " already exists, replace it ?");
    }
    return consent;
}

// A new output that becomes path on commit; null when it cannot be created (said why, naming it
// as shownName).
PendingOutput CreateOutput(WindowOperations& ops, EngineContext& context, const std::string& path,
                           const std::optional<FileIdentity>& agreed, const std::string& shownName) {
    PendingOutput output = Pending(context.openOutput(path, agreed));
    if (!output) {
        const int error = errno;
        ops.ShowWarning("File write error!");
        ops.AppendLog("Can't create " + shownName + ": " + std::strerror(error));
    }
    return output;
}

} // namespace

void EncodeRun(WindowOperations& ops, EngineContext& context) {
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
    if (const std::string refusal = EncodeRefusal(method, settings); !refusal.empty()) {
        ops.ShowWarning(refusal);
        return;
    }

    const auto chosen = ChooseEncodeSource(ops, settings);
    if (!chosen) {
        return;
    }
    const EncodeSource& chosenSource = *chosen;
    const std::optional<MultiFileSelection>& multiSet = chosenSource.set;
    ProgressScope progressScope(ops, chosenSource.shownName);
    int64_t total = progressScope.Total();

    // A FIFO or a device would block the run or never end: only regular files are sources. A file
    // encoded as it is is read through this one opening, and delete after removes only the file
    // it opened.
    BufferedReader source;
    std::optional<FileIdentity> sourceIdentity;
    if (!multiSet) {
        if (!source.Open(chosenSource.path)) {
            const int error = errno;
            ops.ShowWarning("File open error!");
            ops.AppendLog("Can't open " + chosenSource.path + ": " + OpenFailureText(error));
            return;
        }
        sourceIdentity = source.Identity();
    }

    PackStep pack(ops, state.methods, settings, swapFolder, destFolder);
    std::string fileToEncode = chosenSource.path;
    if (settings.pack || settings.multi) {
        // The packer reads the file through an opening of its own: that is the file to delete.
        source.Close();
        if (!pack.Pack(chosenSource.path, multiSet)) {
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
    const bool writeBack = method == kMethodVtr && settings.writeBack;
    EncodeSetup setup = SetUpEncode(ops, state, settings);
    if (!setup.codec) {
        return;
    }
    ShowEncodeMode(ops, settings);

    // A packed source is encoded from the pack file.
    if (onDisk && pack.Used() && !pack.OpenPackFile(source)) {
        ops.ShowWarning("File open error!");
        return;
    }

    ContainerHeader header;
    header.SetExtension(ExtensionOf(fileToEncode));
    header.method = static_cast<uint16_t>(method + (writeBack ? kWriteBackFlag : 0));
    header.version = kWrittenVersion;
    const std::string containerName = ContainerNameFor(destFolder, fileToEncode);

    bool deleteAfter = settings.deleteAfter;
    const WriteConsent consent = AskToWrite(ops, containerName);
    if (!consent.granted) {
        return;
    }
    if (consent.replacing && settings.pack && !settings.multi && deleteAfter) {
        deleteAfter = false;
        ops.AppendLog("The source " + chosenSource.path +
                      " is kept: delete after is off for a packed file that replaces an existing container.");
    }
    NoteLeftoversBeside(containerName, ops);
    PendingOutput output = CreateOutput(ops, context, containerName, consent.agreed, containerName);
    if (!output) {
        return;
    }

    LogEncodeStart(ops, settings, chosenSource.shownName, writeBack);
    ContainerWriter writer(std::move(output), std::move(setup.codec), header, setup.checkMask);
    Progress progress(ops, total);
    bool completed = false;
    {
        BusyScope busy(ops);
        completed = writer.Encrypt(
            [&](uint8_t* data, std::size_t count) {
                return onDisk ? source.Read(data, count) : pack.ReadStream(data, count);
            },
            [&](std::size_t plainCount) { return progress.AddAndPump(plainCount); },
            onDisk ? PiecesStep([&](std::span<const iovec> pieces) { return source.ReadPieces(pieces); })
                   : PiecesStep());
        if (completed) {
            ops.SetProgress(100);
        }
        pack.CloseStream();
    }

    // A source that could not be read to its end must not give a container that looks complete.
    if (!completed || (onDisk && source.Failed())) {
        ops.ShowWarning(!completed ? "Operation canceled!" : "File read error!");
        LogTiming(ops, start);
        return;
    }
    // A source changed while it was read is kept in the container as read, but the run fails it.
    const bool sourceChanged = !pack.Used() && source.ChangedSinceOpened();
    if (sourceChanged) {
        ops.AppendLog("File " + chosenSource.path +
                      " changed while it was packed; the stored copy may mix old and new contents.");
    }
    source.Close();
    const CommitResult committed = writer.Commit(deleteAfter);
    if (committed != CommitResult::Committed) {
        ReportCommitFailure(ops, committed, ShownOutputFor(containerName, ""), writer.WriteErrors(),
                            writer.WriteError(), "Encrypting completed with ");
        LogTiming(ops, start);
        return;
    }
    // A file left out of the set is missing from the container, a changed one may not be what the
    // user has: the run did not do all it was asked.
    const int errors = pack.SkippedCount() + pack.ChangedCount() + (sourceChanged ? 1 : 0);
    ops.AppendLog("Encrypting completed with " + std::to_string(errors) + " errors.");
    LogWhereOutputWent(ops, kWrittenTo, containerName);

    bool deleted = true;
    if (deleteAfter) {
        deleted =
            ContainerNameDurable(ops, containerName) &&
            (multiSet ? pack.DeleteMultiSources(*multiSet) : DeleteSource(ops, chosenSource.path, *sourceIdentity));
    }
    LogTiming(ops, start);
    state.outcome = deleted && errors == 0 ? RunOutcome::Completed : RunOutcome::Failed;
}

namespace {

// Opens the container chosen; false when the run ends there (said why).
bool OpenContainer(WindowOperations& ops, ContainerReader& container, const std::string& path) {
    switch (container.Open(path)) {
    case ContainerReader::Opening::CannotOpen: {
        const int error = errno;
        ops.ShowWarning("File open error!");
        ops.AppendLog("Can't open " + path + ": " + OpenFailureText(error));
        return false;
    }
    case ContainerReader::Opening::NoHeader:
        ops.AppendLog("Not a DAVuve file!");
        return false;
    case ContainerReader::Opening::Opened:
        break;
    }
    return true;
}

// The codec of a decode run and the mask of its check value; a null codec ends the run (the
// set-up said why).
DecodeSetup SetUpDecode(WindowOperations& ops, EngineContext::Impl& state, const DecodePlan& plan,
                        const RunSettings& settings) {
    const int method = plan.method;
    if (!plan.codeFilePath) {
        return SetUpDecodeMethod(ops, state.methods, method, plan.features, settings, plan.writeBack);
    }
    DecodeSetup setup;
    if (!state.codeFile.Load(method, settings.password)) {
        ops.ShowWarning("Unknown method used!");
    }
    setup.checkMask = state.codeFile.TableSum();
    const bool masked = plan.features.maskedCheck;
    state.codeFile.Begin(masked);
    const int vtrTimes = method == kMethodVtr ? settings.vtrTimes : 1;
    setup.codec = std::make_unique<CodeFileCodec>(state.codeFile, masked, method == kMethodVtr, vtrTimes);
    return setup;
}

// The mode shown and the lines a decode run starts with, once its method is set up.
void LogDecodeStart(WindowOperations& ops, const std::string& containerPath, const ContainerHeader& header,
                    const DecodePlan& plan, const RunSettings& settings) {
    const int method = plan.method;
    const std::string methodName = MethodNameFor(method, plan.features);
    if (method == kMethodPlugin) {
        ops.SetProcMode(PluginModeText(ops.PluginNameLabel(), ops.PluginVersionLabel()));
    } else {
        ops.SetProcMode((method == kMethodVtr ? "External " : "Internal ") + methodName);
    }
    ops.AppendLog("Decrypting " + FileNamePart(containerPath));
    ops.AppendLog("File version " + VersionText(header.version));
    ops.AppendLog("Encrypted by " + methodName + " method");
    if (method == kMethodVtr) {
        ops.AppendLog("Using VTRtimes=" + std::to_string(settings.vtrTimes));
        if (plan.writeBack) {
            ops.AppendLog("Write-back present.");
        }
    }
}

// Where a decode run writes the plaintext.
struct DecodeTarget {
    std::string outputName;
    ShownOutput shown;
    // A decoded archive is unpacked and dropped: it never gets a name, so nothing at its name is
    // asked about or replaced, and none of its entries can land on it.
    bool packed = false;
    // Written to a file (or, for a check, to nowhere); else to the unpacker's memory stream.
    bool onDisk = true;
};

// The file a decode run writes: nowhere for a check, else a new file that takes the restored name
// on commit. Null ends the run (said why).
PendingOutput OpenDecodeOutput(WindowOperations& ops, EngineContext& context, const DecodeTarget& target,
                               bool checkOnly) {
    if (checkOnly) {
        return Pending(std::make_unique<DiscardingOutputDevice>());
    }
    WriteConsent consent;
    if (!target.packed) {
        consent = AskToWrite(ops, target.outputName);
        if (!consent.granted) {
            ops.AppendLog("File " + target.outputName + " was not replaced; nothing was written.");
            return nullptr;
        }
        // A packed archive is unpacked where its entries go: the unpacker looks there.
        NoteLeftoversBeside(target.outputName, ops);
    }
    return CreateOutput(ops, context, target.outputName, consent.agreed, target.shown.name);
}

// After a verified decode: a restored file gets its name, a decoded archive a path that reads it
// (archivePath); the memory stream stays as it is. A run whose writes failed keeps nothing: false
// when the output is gone (said why).
bool KeepDecodedOutput(WindowOperations& ops, OutputDevice* output, int writeErrors, const DecodeTarget& target,
                       bool checkOnly, std::string& archivePath) {
    if (output && writeErrors == 0) {
        if (!output->Close()) {
            writeErrors = 1;
        } else if (target.packed) {
            archivePath = output->ReadablePath();
            if (archivePath.empty()) {
                writeErrors = 1;
            }
        } else if (const CommitResult committed = output->Commit(); committed != CommitResult::Committed) {
            const int writeError = output->WriteError();
            output->Discard();
            ReportCommitFailure(ops, committed, target.shown, writeErrors, writeError, "Decrypting completed with ");
            return false;
        }
    }
    if (writeErrors == 0) {
        return true;
    }
    const int writeError = output ? output->WriteError() : 0;
    if (output) {
        output->Discard();
    }
    if (checkOnly) {
        // Only the memory stream of a packed archive can fail here.
        ops.ShowWarning("Not enough memory to hold the archive.");
    } else {
        ReportCommitFailure(ops, CommitResult::WriteFailed, target.shown, writeErrors, writeError,
                            "Decrypting completed with ");
    }
    return false;
}

// The decoding run. With checkOnly nothing is created anywhere and nothing is asked: the plaintext
// is dropped as it is decoded, or for a packed source held in memory and read back through the
// archive's CRCs; the outcome tells whether decoding to files would succeed.
void DecodeOrCheck(WindowOperations& ops, EngineContext& context, bool checkOnly) {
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
    const auto chosen = ops.ChooseFileToDecode();
    if (!chosen) {
        return;
    }
    const std::string containerPath = *chosen;
    ProgressScope progressScope(ops, containerPath);
    const auto start = Clock::now();

    ContainerReader container;
    if (!OpenContainer(ops, container, containerPath)) {
        return;
    }
    const ContainerHeader& header = container.Header();
    const DecodePlan& plan = container.Plan();
    if (plan.refusal == DecodePlan::Refusal::UnsupportedCode) {
        ops.AppendLog(plan.RefusalText());
        // The window's words alone do not say which container, nor what in it.
        ops.AppendLog(containerPath + ": method code " + std::to_string(header.method) + " in a container of version " +
                      VersionText(header.version) + " is not one this program reads");
        return;
    }
    EndEnginePrecalc();

    DecodeSetup setup = SetUpDecode(ops, state, plan, settings);
    if (!setup.codec) {
        return;
    }
    LogDecodeStart(ops, containerPath, header, plan, settings);
    if (plan.refusal == DecodePlan::Refusal::UnsupportedVersion) {
        ops.AppendLog(plan.RefusalText());
        return;
    }

    const RestoredName restored = RestoredNameFor(*destination, containerPath, header);
    if (!restored.valid) {
        ops.AppendLog("The stored file name is not usable; nothing was written.");
        return;
    }
    if (restored.sanitized) {
        ops.AppendLog("Unsafe characters were dropped from the stored extension.");
    }
    DecodeTarget target;
    target.outputName = restored.path;
    target.shown = ShownOutputFor(target.outputName, containerPath);
    target.packed = IsPackedName(target.outputName);
    // A check keeps only a packed archive, in memory, to read it back afterwards.
    target.onDisk = checkOnly ? !target.packed : settings.onDisk;

    UnpackStep unpack(ops, state.methods, target.onDisk);
    PendingOutput output;
    if (target.onDisk) {
        output = OpenDecodeOutput(ops, context, target, checkOnly);
        if (!output) {
            return;
        }
    } else {
        unpack.OpenStream();
    }

    Progress progress(ops, progressScope.Total());
    ContainerReader::Result result;
    {
        BusyScope busy(ops);
        result = container.Decrypt(
            std::move(setup.codec), setup.checkMask,
            [&](const uint8_t* data, std::size_t count) {
                return target.onDisk ? output->Write(data, count) : unpack.WriteStream(data, count);
            },
            [&](std::size_t plainCount) { return progress.AddAndPump(plainCount); });
        if (result.chunkError.empty() && !result.cancelled) {
            ops.SetProgress(100);
        }
    }
    if (!result.chunkError.empty()) {
        // A cut or foreign piece: nothing of the output survives as if it were whole.
        ops.ShowMessage(result.chunkError);
        return;
    }
    if (result.cancelled || result.readFailed || !result.checkMatches) {
        ops.ShowWarning(result.cancelled    ? "Operation canceled!"
                        : result.readFailed ? "File read error!"
                                            : "Wrong password or file damaged!");
        LogTiming(ops, start);
        return;
    }
    std::string archivePath;
    if (!KeepDecodedOutput(ops, output.get(), result.writeErrors, target, checkOnly, archivePath)) {
        LogTiming(ops, start);
        return;
    }
    ops.AppendLog("Decrypting completed with 0 errors.");
    if (target.onDisk && !checkOnly && !target.packed) {
        LogWhereOutputWent(ops, kRestoredTo, target.outputName);
    }
    LogTiming(ops, start);

    const bool unpacked = checkOnly ? unpack.Check(target.outputName, containerPath)
                                    : unpack.Finish(target.outputName, archivePath, containerPath, context);
    state.outcome = unpacked ? RunOutcome::Completed : RunOutcome::Failed;
}

} // namespace

void DecodeRun(WindowOperations& ops, EngineContext& context) {
    DecodeOrCheck(ops, context, false);
}

void CheckRun(WindowOperations& ops, EngineContext& context) {
    DecodeOrCheck(ops, context, true);
}

} // namespace tarnwick
