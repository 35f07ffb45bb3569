#pragma once

// The method set-ups of the drivers (engine sessions, keys, plug-in) and the packing steps around
// the chunk loops. The drivers call these; each method's primitives live in their own folders.

#include "base/Format.h"
#include "base/OutputDevice.h"
#include "base/WindowOps.h"
#include "engine/Codecs.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tarnwick {

class BufferedReader;
class EngineContext;
enum class SourceRemoval;

// Per-program resources of the methods and the packer (the packer Packer and unpacker Unpacker).
struct MethodResources {
    MethodResources();
    ~MethodResources();
    MethodResources(const MethodResources&) = delete;
    MethodResources& operator=(const MethodResources&) = delete;

    struct Parts;
    std::unique_ptr<Parts> parts;
};

// A message when the settings name no method (checked before anything is created).
[[nodiscard]] std::string EncodeRefusal(int method, const RunSettings& settings);

// The log line an encode run adds before it starts when the method only hides data ("1st", "BFish"
// and the demo plug-in); empty for the methods that protect it.
[[nodiscard]] std::string LightMethodNotice(int method);

// The engine version shown on the Processing page ("2.0").
[[nodiscard]] std::string EngineVersionText();
// Ends the engine's 8 KB precalculation; harmless without one.
void EndEnginePrecalc();

struct EncodeSetup {
    std::unique_ptr<ChunkCodec> codec; // null: the run ends (the set-up has shown why)
    uint32_t checkMask = 0;
};
// Set-up of methods 2 to 6 for encoding.
[[nodiscard]] EncodeSetup SetUpEncodeMethod(WindowOperations& ops, MethodResources& resources, int method,
                                            const RunSettings& settings);

struct DecodeSetup {
    std::unique_ptr<ChunkCodec> codec;
    uint32_t checkMask = 0;
};
// Set-up of the non-code-file paths for decoding (engine, plug-in, standard ciphers).
[[nodiscard]] DecodeSetup SetUpDecodeMethod(WindowOperations& ops, MethodResources& resources, int method,
                                            const VersionFeatures& features, const RunSettings& settings,
                                            bool writeBack);

// The system's reason (error, an errno value) after a removal it refused, as ": " + the reason to
// end the log line; empty for any other outcome.
[[nodiscard]] std::string RefusalReason(SourceRemoval removal, int error);

// Why delete after kept the source at path, for the log; empty when it was removed or the system
// refused (the log already says "can't" then).
[[nodiscard]] std::string KeptSourceNote(const std::string& path, SourceRemoval removal);

// A restored name with a pack marker: the decoded bytes are an archive to unpack.
[[nodiscard]] bool IsPackedName(const std::string& name);

// How the log names a run's output. A decoded archive never has a name of its own (its restored
// name is a temporary one): it is named by the container it comes from and its folder.
struct ShownOutput {
    // After "Can't create " or "Can't write ".
    std::string name;
    // The line that says an output that failed was removed.
    std::string removedLine;
};
[[nodiscard]] ShownOutput ShownOutputFor(const std::string& outputName, const std::string& containerPath);

// The packing steps of an encode run.
class PackStep {
public:
    PackStep(WindowOperations& ops, MethodResources& resources, const RunSettings& settings, std::string swapFolder,
             std::string destFolder);
    ~PackStep();
    PackStep(const PackStep&) = delete;
    PackStep& operator=(const PackStep&) = delete;

    // Packs a single source or a multi-file set; false when the run ends (the reason was shown).
    [[nodiscard]] bool Pack(const std::string& sourcePath, const std::optional<MultiFileSelection>& multiSet);
    [[nodiscard]] bool Used() const { return m_used; }
    // The name that stands for the pack file: it names the container and gives it its stored
    // extension, but no file ever has it.
    [[nodiscard]] const std::string& PackFileName() const { return m_packFile; }
    [[nodiscard]] int64_t PackedSize() const { return m_packedSize; }
    // Files of a multi-file set left out of the archive (each named in the log): errors of the run.
    [[nodiscard]] int SkippedCount() const;
    // Files packed that changed while they were read (each named in the log): errors of the run too.
    [[nodiscard]] int ChangedCount() const;
    // After packing a single source: the file as the packer opened and read it.
    [[nodiscard]] FileIdentity SingleSourceIdentity() const;
    // Memory mode: reads the archive from the packer's stream.
    [[nodiscard]] std::size_t ReadStream(uint8_t* buffer, std::size_t count);
    // Disk mode: opens reader on the pack file from its beginning.
    [[nodiscard]] bool OpenPackFile(BufferedReader& reader);
    // Memory mode: frees the packer's stream.
    void CloseStream();
    // The early stops: removes the pack file and frees the stream.
    void AbortCleanup();
    // End of the run: removes the pack file when packing was used.
    void RemovePackFile();
    // Delete after encode for a multi-file set: exactly the files packed, each only while it is
    // still the file packed, unchanged; then the folders of the set (those it gathered) that this
    // left empty. False when a file stayed.
    bool DeleteMultiSources(const MultiFileSelection& set);

private:
    // Names in the log the set's folders that the archive does not hold, having no file in it.
    void NoteFoldersNotStored(const MultiFileSelection& set);

    WindowOperations& m_ops;
    MethodResources& m_resources;
    const RunSettings& m_settings;
    std::string m_swapFolder;
    std::string m_destFolder;
    std::string m_packFile;
    int64_t m_packedSize = 0;
    bool m_used = false;
};

// The output side of a decode run in memory mode, and the unpack steps after a good decode.
// After a run that wrote something: one log line, the words given and the output's path from the
// root, so the user learns which folder a run went to.
inline constexpr const char* kWrittenTo = "Written to ";
inline constexpr const char* kRestoredTo = "Restored to ";
inline constexpr const char* kExtractedTo = "Extracted to ";
void LogWhereOutputWent(WindowOperations& ops, const char* words, const std::string& path);

class UnpackStep {
public:
    UnpackStep(WindowOperations& ops, MethodResources& resources, bool onDisk);
    ~UnpackStep();
    UnpackStep(const UnpackStep&) = delete;
    UnpackStep& operator=(const UnpackStep&) = delete;

    void OpenStream();
    [[nodiscard]] bool WriteStream(const uint8_t* data, std::size_t count);
    void CloseStream();
    // After a clean decode: unpacks a packed single file, opens a multi-file set, or writes the
    // memory data to the output. archivePath reads the decoded archive on disk (it has no name of
    // its own: messages name it by containerPath). False when that step failed or left anything
    // undone.
    [[nodiscard]] bool Finish(const std::string& outputName, const std::string& archivePath,
                              const std::string& containerPath, EngineContext& context);
    // After a check run that passed: a packed archive held in the memory stream is read back
    // through every entry's CRC, nothing is written. False (the reason shown) when that failed.
    [[nodiscard]] bool Check(const std::string& outputName, const std::string& containerPath);

private:
    WindowOperations& m_ops;
    MethodResources& m_resources;
    bool m_onDisk;
    bool m_streamOpen = false;
};

} // namespace tarnwick
