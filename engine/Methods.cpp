/*
 * Sets up the codec for each encryption method and runs the pack and unpack steps that wrap a
 * source in an archive before encoding and turn it back into files after decoding.
 * SetUpEncodeMethod and SetUpDecodeMethod send VTR+ and the three block methods to their own
 * set-ups and give the plug-in method a codec over the plug-in's block functions. PackStep and
 * UnpackStep share one Packer and one Unpacker kept in MethodResources::Parts. PackStep::Pack
 * fills the packer that the step's other members then read, and UnpackStep::OpenStream opens the
 * stream that WriteStream fills and that Check and Finish close when they end.
 */
#include "engine/Methods.h"

#include "base/Files.h"
#include "engine/Drivers.h"
#include "engine/MethodParts.h"
#include "pack/EntryNames.h"
#include "pack/MultiFileSet.h"
#include "pack/Packer.h"
#include "plugin/PluginHost.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

namespace tarnwick {

// Kept behind MethodResources so the pack and unpack steps of a run work on the same packer and
// unpacker instances.
struct MethodResources::Parts {
    Packer zip;
    Unpacker unzip;
};

MethodResources::MethodResources() : parts(std::make_unique<Parts>()) {}
MethodResources::~MethodResources() = default;

// Only the method number is checked: anything outside 1 to 6 gives a refusal text, and an empty
// string means the method may be used.
std::string EncodeRefusal(int method, const RunSettings&) {
    if (method < 1 || method > 6) {
        return "Unknown method used!";
    }
    return {};
}

// Empty for an unknown method and for any method not marked light, so callers can log the result
// only when it is non-empty.
std::string LightMethodNotice(int method) {
    const MethodNames* names = FindMethod(method);
    if (names == nullptr || !names->light) {
        return {};
    }
    return std::string("The method \"") + names->caption + "\" only keeps casual eyes out; use VTR+ for secrets.";
}

namespace {

// Method 5: the plug-in's block functions, pieces of at most 10240 bytes in the host's buffer.
class PluginCodec final : public ChunkCodec {
public:
    // Works in place through the plug-in with the count cast to int32_t; the result is always
    // count, so the block keeps its size.
    std::size_t Encode(uint8_t* buffer, std::size_t count) override {
        PluginEncodeBlock(buffer, static_cast<int32_t>(count));
        return count;
    }
    // Never reports a failure: the error text is left untouched and the result always holds count.
    std::optional<std::size_t> Decode(uint8_t* buffer, std::size_t count, std::string&) override {
        PluginDecodeBlock(buffer, static_cast<int32_t>(count));
        return count;
    }
};

} // namespace

// The plug-in gets the password before its codec is made, and its check mask is 0; any other
// method number returns a default EncodeSetup.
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

// Same dispatch as for encoding; writeBack only reaches the VTR+ set-up.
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

// Holds references to ops, resources and settings, which must therefore outlive the step.
PackStep::PackStep(WindowOperations& ops, MethodResources& resources, const RunSettings& settings,
                   std::string swapFolder, std::string destFolder)
    : m_ops(ops), m_resources(resources), m_settings(settings), m_swapFolder(std::move(swapFolder)),
      m_destFolder(std::move(destFolder)) {}

// Only when Pack got past its name check does the destructor touch the packer, closing the stream
// and then the pack file.
PackStep::~PackStep() {
    if (m_used) {
        m_resources.parts->zip.ClosePackStream();
        m_resources.parts->zip.ClosePackFile();
    }
}

// Returns false, with busy and cancel reset, when the pack name is taken or packing fails; true
// leaves the archive in memory or in the pack file and its size in m_packedSize.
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
    // The base name is cut at the first dot unless that dot leads: "report.tar.gz" gives "report"
    // and ".profile" stays whole.
    const auto dot = baseName.find('.');
    if (dot != std::string::npos && dot > 0) {
        baseName.resize(dot);
    }
    // The pack file never gets this name; the name still gives the container its name and its
    // stored extension. A file at it (left by an older build, which did name its pack files) is
    // never touched.
    m_packFile = m_swapFolder + baseName + "." + (multiSet ? kMultiPackMarker : kPackMarker);
    // This refusal comes before m_used is set, so neither the destructor nor AbortCleanup touches
    // the packer.
    if (PathTaken(m_packFile)) {
        m_ops.SetBusy(false);
        m_ops.SetCancelEnabled(false);
        m_ops.ShowMessage("file extension reserved!");
        m_ops.AppendLog("The pack file " + m_packFile +
                        " is in the way: a file of that name, perhaps left by an older version, must be moved or "
                        "removed first.");
        return false;
    }

    m_ops.SetProcMode("Packing...");
    Packer& zip = m_resources.parts->zip;
    zip.SetPackLevel(m_settings.packLevel);
    const bool inMemory = !m_settings.onDisk;
    // The archive has no name the user knows: messages name the container it is packed for.
    zip.SetShownName("the archive for " + ContainerNameFor(m_destFolder, m_packFile) +
                     (inMemory ? std::string(" in memory") : " in " + m_swapFolder));
    // Set before packing so that a failed or aborted pack is still closed by AbortCleanup and the
    // destructor.
    m_used = true;
    bool packed = false;
    if (multiSet) {
        packed = zip.PackList(multiSet->fileList, m_packFile, multiSet->rootPath, inMemory, m_ops);
    } else {
        packed = zip.PackFile(sourcePath, m_packFile, inMemory, m_ops);
    }
    if (!packed) {
        m_ops.SetBusy(false);
        m_ops.SetCancelEnabled(false);
        // An abort only shows the user-abort message; other failures warn and log the packer's own
        // error text when it has one.
        if (zip.WasAborted()) {
            m_ops.ShowMessage(kUserAbortedOperation);
        } else {
            m_ops.ShowWarning("Error founded, then attempting to pack source!");
            if (!zip.LastError().empty()) {
                m_ops.AppendLog(zip.LastError());
            }
        }
        AbortCleanup();
        return false;
    }
    if (multiSet) {
        NoteFoldersNotStored(*multiSet);
    }
    // The size comes from the stream or from the file, whichever the pack went to.
    m_packedSize = inMemory ? zip.PackStreamSize() : zip.PackFileSize();
    m_ops.SetProcSize(std::to_string(m_packedSize));
    m_ops.SetBusy(false);
    m_ops.SetCancelEnabled(true);
    return true;
}

// Logs each gathered folder that ends up with no packed entry; with root "/home/a/" the folder
// "/home/a/docs/" is logged as "docs/", while a folder equal to the root or outside it is logged
// in full.
void PackStep::NoteFoldersNotStored(const MultiFileSelection& set) {
    const std::string& root = set.rootPath;
    for (const std::string& folder : FoldersWithoutFiles(set.folders, m_resources.parts->zip.PackedEntries())) {
        // Named as the set names its files: below the root path relative to it.
        const bool belowRoot =
            !root.empty() && folder.size() > root.size() && folder.compare(0, root.size(), root) == 0;
        m_ops.AppendLog("Folder " + (belowRoot ? folder.substr(root.size()) : folder) +
                        " is not stored: no file in it was packed.");
    }
}

std::size_t PackStep::ReadStream(uint8_t* buffer, std::size_t count) {
    return m_resources.parts->zip.ReadPackStream(buffer, count);
}

// False when Pack never reached packing, since the packer then has no pack file.
bool PackStep::OpenPackFile(BufferedReader& reader) {
    return m_used && reader.OpenDescriptor(m_resources.parts->zip.PackFileDescriptor());
}

// Only an in-memory pack has a stream to close.
void PackStep::CloseStream() {
    if (m_used && !m_settings.onDisk) {
        m_resources.parts->zip.ClosePackStream();
    }
}

// The pack file is closed, and so removed, before the stream.
void PackStep::AbortCleanup() {
    RemovePackFile();
    CloseStream();
}

void PackStep::RemovePackFile() {
    // The pack file has no name: closing it removes it, and nothing of another run's is touched.
    if (m_used) {
        m_resources.parts->zip.ClosePackFile();
    }
}

// Zero when the packer was never used in this run.
int PackStep::SkippedCount() const {
    return m_used ? m_resources.parts->zip.SkippedCount() : 0;
}

int PackStep::ChangedCount() const {
    return m_used ? m_resources.parts->zip.ChangedCount() : 0;
}

// The first packed entry's identity, or a default FileIdentity when nothing was packed.
FileIdentity PackStep::SingleSourceIdentity() const {
    const auto& entries = m_resources.parts->zip.PackedEntries();
    return entries.empty() ? FileIdentity{} : entries.front().identity;
}

// Only a failed removal gets a reason, taken from the error number the caller passes in.
std::string RefusalReason(SourceRemoval removal, int error) {
    return removal == SourceRemoval::Failed ? std::string(": ") + std::strerror(error) : std::string();
}

// Only a replaced or changed source gets a note; every other outcome gives an empty string and so
// no extra log line.
std::string KeptSourceNote(const std::string& path, SourceRemoval removal) {
    switch (removal) {
    case SourceRemoval::Replaced:
        return "File " + path + " is no longer the file that was encrypted: it was not deleted.";
    case SourceRemoval::Changed:
        return "File " + path + " changed during the run; not deleted.";
    default:
        return {};
    }
}

// Every path is anchored to where the packer found the file, never to the working directory, so
// exactly the files packed in this run are removed, and of the folders they leave empty only those
// gathered into the set: a named file's own folder stays.
bool PackStep::DeleteMultiSources(const MultiFileSelection& set) {
    // Files are removed first, each with a log line, and allRemoved ends false if any of them was
    // not removed; folders follow.
    const Packer& zip = m_resources.parts->zip;
    bool allRemoved = true;
    for (const PackedEntry& entry : zip.PackedEntries()) {
        const SourceRemoval removal = RemoveSource(entry.sourcePath, entry.identity);
        // errno is read straight after RemoveSource so no later call can overwrite it.
        const std::string reason = RefusalReason(removal, errno);
        m_ops.AppendLog("Deleting " + FileNamePart(entry.sourcePath) + " ... " +
                        (removal == SourceRemoval::Removed ? "done." : "can't" + reason));
        if (const std::string why = KeptSourceNote(entry.sourcePath, removal); !why.empty()) {
            m_ops.AppendLog(why);
        }
        allRemoved = allRemoved && removal == SourceRemoval::Removed;
    }
    // The working directory is remembered so it is restored before returning, whether or not the
    // move to root worked.
    const std::string remembered = CurrentDirectory();
    const bool atRoot = ::chdir("/") == 0;
    m_ops.AppendLog(std::string("trying root ") + "/" + (atRoot ? " done." : " can't"));
    CollectArchivePaths(zip);
    // Archive paths are joined to the first entry's anchor so they can be compared with the set's
    // folders; with nothing packed the anchor is "/".
    const std::string anchor =
        zip.PackedEntries().empty() ? std::string("/") : std::string(zip.PackedEntries().front().Anchor());
    const std::unordered_set<std::string> gathered(set.folders.begin(), set.folders.end());
    for (const std::string& path : ArchivePaths()) {
        // The set's root entry is logged like every folder, but the root itself is never removed.
        const bool ours = !path.empty() && gathered.count(anchor + path) != 0;
        // rmdir only removes an empty folder, so a gathered folder that still holds files fails
        // and its errno reason is logged.
        const bool removed = ours && ::rmdir((anchor + path).c_str()) == 0;
        const std::string reason = ours && !removed ? std::string(": ") + std::strerror(errno) : std::string();
        m_ops.AppendLog("Deleting dir " + path + " ... " + (removed ? "done." : "can't" + reason));
    }
    // Cleared so these paths do not carry over into a later collection.
    ClearArchivePaths();
    (void)::chdir(remembered.c_str());
    // The result reflects the files only; folders that could not be removed are just logged.
    return allRemoved;
}

UnpackStep::UnpackStep(WindowOperations& ops, MethodResources& resources, bool onDisk)
    : m_ops(ops), m_resources(resources), m_onDisk(onDisk) {}

// Closes the unpack stream when a caller left it open.
UnpackStep::~UnpackStep() {
    CloseStream();
}

// The flag lets CloseStream and Check know there is a stream to act on.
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

void LogWhereOutputWent(WindowOperations& ops, const char* words, const std::string& path) {
    ops.AppendLog(words + AbsolutePath(path));
}

// Case-insensitive substring test, so an extension holding either marker anywhere counts as
// packed.
bool IsPackedName(const std::string& name) {
    const std::string ext = LowerAscii(ExtensionOf(name));
    return ext.find(kPackMarker) != std::string::npos || ext.find(kMultiPackMarker) != std::string::npos;
}

// For a packed name, substr(4) drops "the ": with container "a.tw" the message reads "The
// incomplete archive of a.tw was removed; nothing was unpacked."
ShownOutput ShownOutputFor(const std::string& outputName, const std::string& containerPath) {
    if (!IsPackedName(outputName)) {
        return {outputName, "The incomplete output " + outputName + " was removed."};
    }
    const std::string archive = "the archive of " + containerPath;
    return {archive + " in " + FolderPart(outputName),
            "The incomplete " + archive.substr(4) + " was removed; nothing was unpacked."};
}

// True at once when no stream was opened; otherwise the stream is closed before returning, and on
// failure the unpacker's error is logged and the window told whether it was a cancel.
bool UnpackStep::Check(const std::string& outputName, const std::string& containerPath) {
    if (!m_streamOpen) {
        return true;
    }
    Unpacker& unzip = m_resources.parts->unzip;
    unzip.SetShownName(containerPath);
    const bool single = LowerAscii(ExtensionOf(outputName)).find(kPackMarker) != std::string::npos;
    m_ops.SetBusy(true);
    m_ops.SetProcMode("Checking...");
    int files = 0;
    unzip.ResetFailures();
    bool intact = unzip.CheckAll(m_ops, files);
    if (intact && !single) {
        // Entries the virtual drive window could not list fail a decode of the set: here too.
        MultiFileSet set;
        // A set only passes when loading it back from the archive succeeds with no failures
        // recorded.
        intact = set.LoadFromArchive(unzip, m_ops) && unzip.Failures() == 0;
        unzip.CloseArchive();
    }
    m_ops.SetBusy(false);
    CloseStream();
    // A single-file archive must hold exactly one entry: with files == 2 the check fails even if
    // every CRC matched.
    if (intact && (!single || files == 1)) {
        return true;
    }
    if (!unzip.LastError().empty()) {
        m_ops.AppendLog(unzip.LastError());
    }
    m_ops.ShowWarning(unzip.WasAborted() || m_ops.CancelRequested()
                          ? "Operation canceled!"
                          : "Error founded, then attempting to unpack source!");
    return false;
}

// Chooses by the output's extension: a single pack is unpacked into a folder, a multi-file set is
// handed to the window, and any other output is written from the unpack stream only when the run
// is in memory.
bool UnpackStep::Finish(const std::string& outputName, const std::string& archivePath, const std::string& containerPath,
                        EngineContext& context) {
    Unpacker& unzip = m_resources.parts->unzip;
    unzip.SetShownName(containerPath);
    const std::string ext = LowerAscii(ExtensionOf(outputName));

    if (ext.find(kPackMarker) != std::string::npos) {
        m_ops.SetCancelEnabled(false);
        m_ops.SetBusy(true);
        m_ops.ShowProcessingPage();
        m_ops.SetProcMode("Unpacking...");
        // With no folder in the output name, the container's own folder is used.
        std::string target = FolderPart(outputName);
        if (target.empty()) {
            target = FolderPart(containerPath);
        }
        unzip.ResetFailures();
        const bool unpacked = unzip.UnpackAll(archivePath, target, !m_onDisk, m_ops);
        m_ops.SetBusy(false);
        CloseStream();
        if (!unpacked) {
            m_ops.ShowWarning("Error founded, then attempting to unpack source!");
            if (!unzip.LastError().empty()) {
                m_ops.AppendLog(unzip.LastError());
            }
            return false;
        }
        LogWhereOutputWent(m_ops, kRestoredTo, unzip.LastExtracted());
        return true;
    }

    if (ext.find(kMultiPackMarker) != std::string::npos) {
        m_ops.SetBusy(true);
        unzip.ResetFailures();
        // An empty archive name is passed when the archive is only in memory.
        unzip.SetArchiveName(m_onDisk ? archivePath : std::string());
        m_ops.ShowMultiFileSet(unzip);
        unzip.CloseArchive();
        for (const std::string& folder : unzip.ExtractedInto()) {
            LogWhereOutputWent(m_ops, kExtractedTo, folder);
        }
        m_ops.SetBusy(false);
        CloseStream();
        // Anything not extracted (or refused) makes the run a failed one.
        return unzip.Failures() == 0 && !unzip.WasAborted();
    }

    bool ok = true;
    if (!m_onDisk) {
        std::optional<FileIdentity> agreed;
        bool write = true;
        // An existing directory is not offered for replacement; for a file, its identity is taken
        // before asking so openOutput may replace only that file.
        if (PathTaken(outputName) && !DirectoryExists(outputName)) {
            agreed = IdentityOf(outputName);
            write = m_ops.AskYesNo("File " + outputName + " already exists, replace it ?");
        }
        if (!write) {
            m_ops.AppendLog("File " + outputName + " was not replaced; nothing was written.");
            ok = false;
        } else {
            m_ops.AppendLog("Writing " + outputName + "...");
            NoteLeftoversBeside(outputName, m_ops);
            std::unique_ptr<OutputDevice> output = context.openOutput(outputName, agreed);
            if (!output) {
                // errno is saved straight away, as openOutput sets it when it returns nullptr.
                const int error = errno;
                m_ops.ShowWarning("Can't create " + outputName + " !");
                m_ops.AppendLog(outputName + ": " + std::strerror(error));
                ok = false;
            } else {
                unzip.RewindUnpackStream();
                std::vector<uint8_t> piece(kChunkBufferSize);
                // Write errors are counted but reading goes on, so any error skips Commit and
                // counts as WriteFailed.
                int writeErrors = 0;
                for (;;) {
                    const std::size_t got = unzip.ReadUnpackStream(piece.data(), piece.size());
                    if (got == 0) {
                        break;
                    }
                    if (!output->Write(piece.data(), got)) {
                        ++writeErrors;
                    }
                    m_ops.PumpEvents();
                }
                const CommitResult committed = writeErrors == 0 ? output->Commit() : CommitResult::WriteFailed;
                if (committed == CommitResult::Committed) {
                    m_ops.AppendLog("Completed.");
                    LogWhereOutputWent(m_ops, kRestoredTo, outputName);
                } else {
                    // The write error is taken before Discard, which could change it.
                    const int writeError = output->WriteError();
                    output->Discard();
                    ok = false;
                    if (committed == CommitResult::WriteFailed) {
                        m_ops.ShowWarning("Can't create " + outputName + " !");
                        if (writeError != 0) {
                            m_ops.AppendLog("Can't write " + outputName + ": " + std::strerror(writeError));
                        }
                        m_ops.AppendLog("The incomplete output " + outputName + " was removed.");
                    } else if (committed == CommitResult::NameTaken) {
                        m_ops.ShowWarning("File " + outputName +
                                          " was created or changed by someone else during the run: it was left as "
                                          "it is, and nothing was written.");
                    } else {
                        m_ops.ShowWarning("Can't create " + outputName + " !");
                    }
                }
            }
        }
    }
    // Reached on every path of the in-memory branch and when on disk, which writes nothing here
    // and returns true.
    CloseStream();
    return ok;
}

} // namespace tarnwick
