#pragma once

// The packer Packer and the unpacker Unpacker: ZIP archives with Deflate, either through a pack file on
// disk or through a memory stream, with progress, cancel and the overwrite prompt going through
// WindowOperations.

#include "base/Files.h"
#include "base/OutputDevice.h"
#include "base/WindowOps.h"
#include "pack/ParallelDeflate.h"
#include "pack/SharedBatch.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct zip;
struct zip_source;
struct zip_stat;

namespace tarnwick {

// Ends a libzip archive without writing anything: what zip_close has not freed is discarded.
struct ZipArchiveDiscard {
    void operator()(zip* archive) const noexcept;
};
// Gives up one reference to a libzip source.
struct ZipSourceFree {
    void operator()(zip_source* source) const noexcept;
};
// Closes a libzip source opened for reading and gives up the reference to it.
struct ZipSourceClose {
    void operator()(zip_source* source) const noexcept;
};
using ZipArchiveHandle = std::unique_ptr<zip, ZipArchiveDiscard>;
using ZipSourceHandle = std::unique_ptr<zip_source, ZipSourceFree>;

inline constexpr const char* kUserAbortedOperation = "User Aborted Operation";

// Deflate level for a position of the "Compression level" group: "Min" 1, "Fast" 2, "Medium" 5,
// any other position "Max" 9.
[[nodiscard]] int PackLevelForIndex(int index);

// Names in the log each hidden file that a run killed earlier left in folder (see LeftoversIn).
void NoteLeftovers(const OutputFolder& folder, WindowOperations& ops);
// The same for the folder an output at path is written into.
void NoteLeftoversBeside(const std::string& path, WindowOperations& ops);

// Remembers the process's working directory (module state, one slot).
void SaveCurrentDir();
// Returns to the directory remembered by SaveCurrentDir; false when that fails.
bool RestoreCurrentDir();

// One file that went into the last archive packed.
struct PackedEntry {
    // The stored name, "/"-separated.
    std::string entryName;
    // Absolute path of the file that was read.
    std::string sourcePath;
    // The file as the packer opened it to read it: delete after removes it only while it is still
    // that file, unchanged.
    FileIdentity identity;

    // The absolute folder (ending in "/") that entryName is relative to, when sourcePath is that
    // folder followed by entryName; empty otherwise.
    [[nodiscard]] std::string_view Anchor() const {
        const std::string_view path = sourcePath;
        if (path.size() > entryName.size() && path.ends_with(entryName) &&
            path[path.size() - entryName.size() - 1] == '/') {
            return path.substr(0, path.size() - entryName.size());
        }
        return {};
    }
};

class ZipWriter;

class Packer {
public:
    Packer();
    ~Packer();
    Packer(const Packer&) = delete;
    Packer& operator=(const Packer&) = delete;

    // What messages call the archive: the name of the output it is packed for, since the archive
    // itself never has a name. Empty: the archive's name.
    void SetShownName(const std::string& name) { m_shownName = name; }

    // 1, 2, 5 or 9; anything else becomes 9. The packer starts at 9.
    void SetPackLevel(int level);
    [[nodiscard]] int PackLevel() const { return m_level; }

    // Threads that compress the files; 0 (the start) is one per core, up to four. The archive is
    // the same whatever the number.
    void SetCompressionWorkers(int workers);

    // The list a set's "Process all" fills for PackList: names relative to its root path, or full
    // paths.
    std::vector<std::string>& FilesList() { return m_filesList; }

    // Packs the one file source into a new archive: the pack file, or with inMemory the packer's
    // memory stream. The pack file is a file without a name in the folder of archiveName, which
    // stands for it; anything already at that name (a file, a link) refuses the pack and is left
    // alone. True when exactly one file was packed. A cancelled or failed pack keeps no archive.
    bool PackFile(const std::string& source, const std::string& archiveName, bool inMemory, WindowOperations& ops);
    // Packs the files of names with folder parts kept, the working directory at rootPath (when not
    // empty) while packing and restored afterwards; names must not change while it packs (events
    // are handled meanwhile). Files that cannot be packed (missing, not a regular file, no
    // storable name, a second file under the same entry name) are skipped with a log line
    // "Can't pack " + name + ": " + the reason, and counted in SkippedCount. True when at least one
    // file was packed.
    bool PackList(const std::vector<std::string>& names, const std::string& archiveName, const std::string& rootPath,
                  bool inMemory, WindowOperations& ops);

    // How many files of the last pack were left out of the archive.
    [[nodiscard]] int SkippedCount() const { return m_skipped; }
    // How many files of the last pack changed while they were read (each named in the log): they are
    // in the archive as they were read, but the run failed them.
    [[nodiscard]] int ChangedCount() const { return m_changed; }
    // The last pack stopped because ops.CancelRequested() answered true ("User Aborted Operation").
    [[nodiscard]] bool WasAborted() const { return m_aborted; }
    // Why the last pack failed; empty after a successful one.
    [[nodiscard]] std::string LastError() const { return m_lastError; }
    // The name that stands for the last archive packed on disk (it never exists); empty with the
    // memory stream.
    [[nodiscard]] const std::string& ZipName() const { return m_zipName; }

    // Disk mode: the descriptor of the pack file, open for reading and writing, -1 without one.
    // The file has no name: closing the descriptor is all it takes to remove it.
    [[nodiscard]] int PackFileDescriptor() const { return m_packFile.Descriptor(); }
    [[nodiscard]] int64_t PackFileSize() const;
    // Closes the pack file, which removes it.
    void ClosePackFile();

    // Memory mode: the archive bytes, read from the start after packing.
    [[nodiscard]] bool HasPackStream() const { return m_stream != nullptr; }
    [[nodiscard]] int64_t PackStreamSize() const;
    // Reads up to count bytes at the stream's position; 0 at the end or without a stream.
    std::size_t ReadPackStream(uint8_t* buffer, std::size_t count);
    void RewindPackStream();
    // Frees the memory stream and detaches it.
    void ClosePackStream();

    // Stored names of the entries of the last archive packed, in directory order.
    [[nodiscard]] std::vector<std::string> ArchiveEntryNames() const;
    // The entries of the last archive packed with the files they came from.
    [[nodiscard]] const std::vector<PackedEntry>& PackedEntries() const { return m_entries; }

private:
    bool Pack(const std::vector<std::string>& names, bool storePaths, const std::string& archiveName, bool inMemory,
              WindowOperations& ops);
    // Forgets the last archive packed: its entries, its stream or pack file.
    void ForgetLastPack();
    // Forgets the last pack and readies a new one for archiveName.
    void StartPack(const std::string& archiveName, bool inMemory, WindowOperations& ops);
    // Writes the archive of the files of names into target, which holds nothing of it when that fails.
    // False with LastError saying why.
    bool WriteOut(const std::vector<std::string>& names, bool storePaths, zip_source* target, WindowOperations& ops);
    // Lists every file of names that can be packed as an entry and hands it to the workers; the others
    // are skipped with a log line. The entries far enough behind are written meanwhile; false when
    // that failed.
    bool AddFiles(const std::vector<std::string>& names, bool storePaths, ZipWriter& writer, WindowOperations& ops);
    // Writes the entries not yet written before position end; the first opens the archive.
    bool WriteEntries(ZipWriter& writer, std::size_t end);
    // Writes entry number with the data the workers made of its file.
    bool WriteEntry(ZipWriter& writer, std::size_t number);
    // Notes why the file of entry could not be read (or that the wait for it was cancelled); false.
    bool ReadFailed(const PackedEntry& entry, ParallelDeflate::Fault fault, int error);
    // Shows done (0 to 1) of the archive written as a percentage when that changed, and polls the
    // window; false once a cancel was asked for.
    bool ShowProgress(double done);
    // Lets the window handle its events; true once a cancel was asked for (or the window failed).
    bool CancelPolled();
    // Memory mode: opens the written bytes of buffer for reading back and keeps them as the stream.
    bool KeepStream(ZipSourceHandle buffer);
    void SkipFile(const std::string& name, const std::string& why, WindowOperations& ops);
    // Counts and names in the log the file of entry number, which could not be opened (error), and leaves
    // it out of the archive's entries.
    void LeaveOut(std::size_t number, int error);
    // Counts and names in the log the file of entry, which changed between its opening and its last
    // read.
    void NoteChangedWhilePacked(const PackedEntry& entry);
    [[nodiscard]] std::string ShownName() const;
    [[nodiscard]] static int DefaultWorkers();

    int m_level = 9;
    int m_workers = 0;
    // The compressors of the pack under way.
    std::unique_ptr<ParallelDeflate> m_deflate;
    std::vector<std::string> m_filesList;
    std::string m_zipName;
    std::string m_shownName;
    // The name the last pack was asked to stand for.
    std::string m_shownArchiveName;
    // Open for reading.
    std::unique_ptr<zip_source, ZipSourceClose> m_stream;
    PendingFile m_packFile;
    bool m_aborted = false;
    int m_skipped = 0;
    int m_changed = 0;
    // The pack under way keeps folder parts: it packs a set.
    bool m_storePaths = false;
    // Entries of the pack under way whose files could not be opened, in order.
    std::vector<std::size_t> m_leftOut;
    std::string m_lastError;
    // Why a file of the last pack could not be read, told by its source.
    std::string m_readFailure;
    std::vector<PackedEntry> m_entries;
    // Of the pack under way: the entries written, and those there will be when every file left is
    // added (what progress is shown against).
    std::size_t m_entriesWritten = 0;
    std::size_t m_expectedEntries = 0;
    WindowOperations* m_ops = nullptr;
    int m_lastPercent = -1;
    bool m_cancelSeen = false;
    // The block the archive's data pass through on their way from the workers, made when first needed.
    static constexpr std::size_t kWriteBlock = 256 * 1024;
    std::unique_ptr<uint8_t[]> m_block;
};

// One entry of an archive's directory.
struct ZipEntryInfo {
    // The full stored name, "/"-separated, as raw bytes.
    std::string name;
    // Uncompressed size in bytes.
    int64_t size = 0;
};

class WholeEntryReader;

class Unpacker {
public:
    Unpacker();
    ~Unpacker();
    Unpacker(const Unpacker&) = delete;
    Unpacker& operator=(const Unpacker&) = delete;

    // Gives the unpacker a new, empty memory stream as its archive and an empty archive name.
    void OpenUnpackStream();
    // Appends bytes to the memory stream; false without a stream or when memory runs out.
    [[nodiscard]] bool WriteUnpackStream(const uint8_t* data, std::size_t count);
    [[nodiscard]] int64_t UnpackStreamSize() const { return m_streamSize; }
    [[nodiscard]] bool HasUnpackStream() const { return m_hasStream; }
    void RewindUnpackStream() { m_readPos = 0; }
    // Reads up to count bytes at the read position; 0 at the end.
    std::size_t ReadUnpackStream(uint8_t* buffer, std::size_t count);
    // Closes an archive opened over the stream, frees the stream and detaches it.
    void CloseUnpackStream();

    // Extracts every entry of the archive (the file archiveName, or with inMemory the memory
    // stream) into destDir under its bare file name, asking before replacing an existing file.
    // Unsafe stored names, links and special files are skipped with a log line; an archive where
    // two files would take the same name extracts nothing. An extracted file waits for the disk
    // only when it replaces one. True when exactly one file was extracted and no entry failed or
    // was refused.
    bool UnpackAll(const std::string& archiveName, const std::string& destDir, bool inMemory, WindowOperations& ops);

    // Reads every entry of the archive in the memory stream to its end, which verifies its CRC and
    // size, and writes nothing anywhere. fileCount: the entries UnpackAll would extract (safe
    // names, not folders). False when the directory cannot be read, an entry does not read back
    // intact, or ops.CancelRequested() answered true; LastError says which.
    bool CheckAll(WindowOperations& ops, int& fileCount);

    // The archive for ReadDirectory and ExtractEntry: a file name, or empty for the memory stream.
    void SetArchiveName(const std::string& name) { m_zipName = name; }
    // What messages about the archive as a whole call it: the container it was decoded from, since
    // the decoded archive has no name the user knows. Empty: its own name.
    void SetShownName(const std::string& name) { m_shownName = name; }
    [[nodiscard]] const std::string& ArchiveName() const { return m_zipName; }
    // Opens the archive and reads its directory; the archive stays open until CloseArchive.
    bool ReadDirectory();
    [[nodiscard]] const std::vector<ZipEntryInfo>& Directory() const { return m_directory; }
    // Extracts the entry at index into destDir under its bare file name (no folders), with the
    // overwrite prompt. True when the file was extracted.
    bool ExtractEntry(int index, const std::string& destDir, WindowOperations& ops);
    // The same into a folder already open: every name is looked up relative to it. madeEmpty: this
    // run made the folder, so a name in it is taken only by what the run itself wrote; whether it is
    // is then found when the file is put in place, with the same prompt.
    bool ExtractEntry(int index, const OutputFolder& folder, WindowOperations& ops, bool madeEmpty = false);
    // The entries at indexes into folder, in that order, as ExtractEntry would one after the other:
    // starting(i) before the i-th, done(i, extracted) after it, with LastError saying why it was not.
    // In a folder the run made (madeEmpty), the files of small entries are inflated a batch at a
    // time and written and put in place on two threads, the next batch inflated meanwhile; every
    // message, question and count still comes in order on this thread.
    void ExtractEntries(const std::vector<int>& indexes, const OutputFolder& folder, bool madeEmpty,
                        WindowOperations& ops, const std::function<void(std::size_t)>& starting,
                        const std::function<void(std::size_t, bool)>& done);
    // Closes the archive and forgets its directory.
    void CloseArchive();

    // Why the last extraction failed or skipped an entry; empty when everything went well.
    [[nodiscard]] std::string LastError() const { return m_lastError; }
    // The last extraction stopped because ops.CancelRequested() answered true.
    [[nodiscard]] bool WasAborted() const { return m_aborted; }
    // Entries that failed or were refused since the last ResetFailures, and a note of one more.
    [[nodiscard]] int Failures() const { return m_failures; }
    void ResetFailures();
    void NoteFailure(const std::string& text);
    // Since the last ResetFailures: how many files were extracted, the last one's path, and the
    // folders a set was extracted into (each once, in the order first used).
    [[nodiscard]] int ExtractedCount() const { return m_extractedCount; }
    [[nodiscard]] const std::string& LastExtracted() const { return m_lastExtracted; }
    [[nodiscard]] const std::vector<std::string>& ExtractedInto() const { return m_extractedInto; }
    void NoteExtractedInto(const std::string& folder);

private:
    enum class Outcome { Extracted, Skipped, Failed, Aborted };
    // What the user said to a file found at an entry's name.
    enum class Consent { NameFree, Agreed, IsTheArchive, NotAFile, Declined };
    struct Progress {
        int64_t total = 0;
        int64_t done = 0;
        int lastPercent = -1;
        // Counts bytes more read and shows the new percentage when it changed.
        void Advance(int64_t bytes, WindowOperations& ops);
    };
    // Opens the folder destDir ("./" when empty) as folder; false with the failure noted.
    bool OpenDestination(const std::string& destDir, OutputFolder& folder);
    bool OpenArchive();
    // Opens the archive file through a descriptor of its own read in large windows; false, with
    // nothing noted, where that does not work (OpenArchive then goes the usual way, which says why).
    bool OpenArchiveFile();
    // Reads the directory for a walk over every entry: a progress over the sum of the entries'
    // sizes, or nullopt when the directory cannot be read.
    std::optional<Progress> StartWalk();
    Outcome ExtractOne(int index, const OutputFolder& folder, WindowOperations& ops, Progress& progress,
                       bool madeEmpty = false);
    // Notes why the entry at index is not extracted (an unsafe name, a link or a special file; a
    // folder goes without a word); true when it is not.
    bool RefuseUnextractable(int index, WindowOperations& ops);
    // Whether the file found at fileName in folder may be replaced: never the archive being read, never
    // anything but a regular file (a folder, a link, a device); otherwise the user is asked.
    // Notes that the entry of fileName was not extracted since the name in folder is not a regular file.
    void FailNotAFile(const OutputFolder& folder, const std::string& fileName);
    Consent ConsentToReplace(const OutputFolder& folder, const std::optional<FileIdentity>& found,
                             const std::string& fileName, WindowOperations& ops) const;
    // Whether the folder has room for the declared size of the entry at index; false with the
    // failure noted.
    bool HasRoomFor(int index, const OutputFolder& folder, const std::string& target);
    // Asks the system how much room folder has, unless that is known already.
    void LearnRoomIn(const OutputFolder& folder);
    // Gives the written file pending the name fileName in folder, over the file existing the user
    // agreed to replace, and asks again about a file that took the name meanwhile.
    Outcome PlaceExtracted(int index, const OutputFolder& folder, const std::string& fileName, PendingFile& pending,
                           const std::optional<FileIdentity>& existing, WindowOperations& ops);
    // Writes the data of the entry at index to fd, with its modification time; target names it in
    // messages.
    Outcome WriteEntry(int index, const std::string& target, int fd, WindowOperations& ops, Progress& progress);
    // The data of the entry at index read and inflated whole when it is a deflated entry small enough
    // (see WholeEntryReader); nothing when it has to be streamed. st receives what libzip knows of it.
    std::optional<std::span<const uint8_t>> ReadWhole(int index, zip_stat& st);
    // The reader of whole entries, made when first needed.
    WholeEntryReader& WholeReader();
    // WriteEntry's two ways: the data inflated whole, or read through libzip's stream.
    Outcome WriteWhole(std::span<const uint8_t> data, const std::string& target, int fd, WindowOperations& ops,
                       Progress& progress);
    Outcome StreamEntry(int index, const std::string& target, int fd, WindowOperations& ops, Progress& progress);
    // A file of a batch (see ExtractEntries): what to write, then what became of it; and a batch.
    struct Batched;
    struct Batch;
    // Whether the entry at index can go in a batch, st receiving what libzip knows of it: a file
    // entry, small enough to be read whole, with room for it known in folder.
    bool CanBatch(int index, const OutputFolder& folder, zip_stat& st);
    // Reads the entry at index (one CanBatch let through), the position-th to extract, into batch as
    // its last file; false, with the batch as it was, when the entry has to go the usual way.
    bool ReadIntoBatch(int index, std::size_t position, const zip_stat& st, Batch& batch);
    // Writes a file of a batch and puts it in place; called on either thread of m_batchWriters.
    static void WriteBatched(Batched& file, const OutputFolder& folder, mode_t umask);
    // Tells of a file of a batch, as ExtractOne would have.
    Outcome TakeBatched(Batched& file, const OutputFolder& folder, WindowOperations& ops);
    void Fail(const std::string& text);
    // The permission bits the file of the entry at index is given, before the umask.
    [[nodiscard]] mode_t ExtractedMode(int index) const;
    // The stored Unix mode of the entry at index (type and permission bits); 0 when there is none.
    [[nodiscard]] uint32_t StoredMode(int index) const;
    // Whether the entry at index is a file UnpackAll would extract: a safe name, no folder, no link
    // or special file.
    [[nodiscard]] bool IsExtractableFile(int index) const;
    // The first file name that two extractable entries would both take; empty when there is none.
    [[nodiscard]] std::string RepeatedFileName() const;
    // Names in the log, once per folder and archive, the hidden files runs killed earlier left there.
    void NoteLeftoversOnce(const OutputFolder& folder, WindowOperations& ops);

    std::string m_zipName;
    std::string m_shownName;
    // Reads the memory stream's fragments when it was opened over them: closed before they go.
    ZipArchiveHandle m_archive;
    std::vector<ZipEntryInfo> m_directory;
    std::string m_lastError;
    bool m_aborted = false;
    int m_failures = 0;
    int m_extractedCount = 0;
    std::string m_lastExtracted;
    std::vector<std::string> m_extractedInto;
    // The archive file being read: never a target of its own entries.
    std::optional<FileIdentity> m_archiveIdentity;
    // Folders whose leftovers were named since the directory was read.
    std::vector<std::pair<dev_t, ino_t>> m_notedFolders;
    // The block entries are extracted through, made when first needed.
    std::unique_ptr<uint8_t[]> m_block;
    // Inflates small deflated entries whole.
    std::unique_ptr<WholeEntryReader> m_wholeReader;
    // Writes the files of a batch together with this thread (see ExtractEntries).
    SharedBatch m_batchWriters;
    // The batch being written and the one being filled, made when first needed.
    std::unique_ptr<std::array<Batch, 2>> m_batches;
    // The process's umask, asked once for every file extracted.
    std::optional<mode_t> m_umask;
    // The free space last asked of a folder, less what the files extracted into it since may take:
    // an entry that fits in what is left needs no new question; one that does not asks again.
    struct KnownRoom {
        std::pair<dev_t, ino_t> folder;
        uint64_t bytes = 0;
        // Counts what a file of size bytes may take off what is left; false when it may not fit.
        [[nodiscard]] bool Take(uint64_t size);
    };
    std::optional<KnownRoom> m_knownRoom;

    // The memory stream in fixed-size fragments, so that growing it never copies what is written.
    std::vector<std::unique_ptr<uint8_t[]>> m_fragments;
    bool m_hasStream = false;
    int64_t m_streamSize = 0;
    int64_t m_readPos = 0;
};

} // namespace tarnwick
