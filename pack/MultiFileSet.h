#pragma once

// The multi-file set: a tree of virtual folders holding file records, the model behind the virtual
// drive window. In pack mode the records hold real paths that become the packer's file list; in
// extract mode they hold the entries of a decoded archive.

#include "base/WindowOps.h"

#include <cstdint>
#include <queue>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarnwick {

class OutputFolder;
class Packer;
class Unpacker;
struct PackedEntry;

inline constexpr const char* kRootPointName = "$root point";
inline constexpr const char* kDirKind = "<dir>";
inline constexpr const char* kFileExtractionError = "###FILE EXTRACTION ERROR###";
inline constexpr const char* kDirExtractionError = "###DIR EXTRACTION ERROR###";

struct SetFile {
    // Pack mode: the full real path (relative to the root path after FillPackList). Extract mode:
    // the entry's file name without folder.
    std::string FileName;
    int64_t FileSize = 0;
    // Extract mode: the entry's position in the unpacker's directory; 0 in pack mode.
    int32_t ArchiveIndex = 0;
};

struct SetFolder {
    int32_t PathId = 0;
    // -1 for the root.
    int32_t ParentId = -1;
    std::string PathName;
    std::vector<SetFile> Files;
    // Pack mode: the real folder this one mirrors (absolute, ending in "/"); empty for a virtual one.
    std::string RealPath{};

    [[nodiscard]] int32_t FilesCount() const { return static_cast<int32_t>(Files.size()); }
};

struct MultiFileHeader {
    std::string MainFile;
    // In creation order; Paths[0] is the root.
    std::vector<SetFolder> Paths;

    [[nodiscard]] int32_t PathCount() const { return static_cast<int32_t>(Paths.size()); }
};

struct SetTree {
    MultiFileHeader Header;
};

// What extraction shows in the virtual drive window: its bottom status line and a plain box.
class ExtractionView {
public:
    virtual ~ExtractionView() = default;
    virtual void SetStatusText(const std::string& text) = 0;
    virtual void ShowMessage(const std::string& text) = 0;
};

// Asked between the entries of a long step over a set (gathering a real folder, a drop of many
// rows): whether to go on. Where the step is shown, it is also the moment to show it.
class GatherMonitor {
public:
    virtual ~GatherMonitor() = default;
    [[nodiscard]] virtual bool GoOn() = 0;
};

// The deepest folder nesting a listing takes from an archive. A path of PATH_MAX bytes holds at
// most this many folders, so no set that a file system can hold is refused; deeper entries are
// left out with a log line, which keeps every walk over the set shallow.
inline constexpr int kMaxSetDepth = 2048;

// A hash of names that looks them up as views, without a copy of the name.
struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const noexcept { return std::hash<std::string_view>{}(name); }
};

// Of the real folders (absolute, ending in "/"), those in which no packed file lies at any depth,
// in the order given. An archive stores files only: these folders are missing after extraction.
[[nodiscard]] std::vector<std::string> FoldersWithoutFiles(const std::vector<std::string>& folders,
                                                           const std::vector<PackedEntry>& packed);

class MultiFileSet {
public:
    // The empty set: the root only, current, named "$root point".
    MultiFileSet();

    // Back to the state after construction.
    void Clear();

    [[nodiscard]] std::string GetMainFile() const { return m_set.Header.MainFile; }
    void SetMainFile(const std::string& name) { m_set.Header.MainFile = name; }
    // Folders, the root included.
    [[nodiscard]] int32_t PathCount() const { return m_set.Header.PathCount(); }
    // Files of all folders.
    [[nodiscard]] int32_t FileCount() const;
    // Sizes of all files of all folders, in 64 bits unsigned (the most a sum of declared sizes
    // shows is 2^64-1).
    [[nodiscard]] uint64_t FullFilesSize() const;
    // Full virtual path of the current folder ("A/B/"); "$root point" only right after Clear.
    [[nodiscard]] const std::string& CurrentPathName() const;
    // Own name of the current folder ("$root point" at the root).
    [[nodiscard]] std::string CurrentPathNameShort() const;
    [[nodiscard]] int64_t CurrentPathId() const { return m_currentPathId; }
    // The whole set, for reading.
    [[nodiscard]] const SetTree& Set() const { return m_set; }
    // Pack mode: the real folders mirrored into the set, named ones and those found inside them.
    [[nodiscard]] std::vector<std::string> GatheredFolders() const;

    // PathName of the folder Id; empty when no folder has it.
    [[nodiscard]] std::string GetPathShortName(int64_t id) const;
    // Names from the root's child down to Id, each followed by "/"; empty for the root or an unknown Id.
    [[nodiscard]] std::string GetPathFullName(int64_t id) const;
    // Position of folder Id in Paths, or -1.
    [[nodiscard]] int IndexOfPath(int64_t id) const;
    // Position of the current folder in Paths, or -1.
    [[nodiscard]] int CurrentPathIndex() const;
    // The child folders of folder Id in creation order; empty for an unknown Id.
    [[nodiscard]] std::vector<int32_t> ChildPathIds(int64_t id) const;

    // A new child of the current folder with the smallest free identifier of 1 or more; -1 when
    // there is no current folder. No check for a sibling of the same name.
    int64_t AddPath(const std::string& name, bool makeCurrent);
    void MakePath(const std::string& name);
    // Makes the first child of the current folder named exactly Name current.
    bool EnterPath(const std::string& name);
    bool SetCurrentPath(int64_t id);
    // False at the root.
    bool PathUp();
    // ".." (not at the root), the child folders with "<dir>", then the files with their sizes
    // (unsigned: a declared size of 2^64-1 is that number).
    void ListCurrentPath(std::vector<std::string>& names, std::vector<std::string>& kinds) const;

    // Position of the new record in the current folder; -1 without a current folder or when the
    // folder already holds a record of that name.
    int AddFile(const std::string& name, int64_t size);
    [[nodiscard]] int IndexOfFile(const std::string& name) const;
    // The record at a position of the current folder, or nullptr.
    [[nodiscard]] const SetFile* CurrentFile(int index) const;
    bool RemoveFile(const std::string& name);
    // Removes the first child folder named Name with everything below it; the current folder stays.
    bool RemovePath(const std::string& name);
    // Mirrors the real folder Dir (relative to the working directory) as a new child folder, with
    // every entry that is not a folder under its full path, hidden ones included, and every
    // subfolder. Symbolic links are followed for Dir itself and for files, never for subfolders.
    // FIFOs, devices, sockets and dangling links are files of size 0 here: the packer leaves them
    // out and says so. False when monitor stopped it; what was gathered until then stays.
    bool AddRealDir(const std::string& dir, GatherMonitor* monitor = nullptr);

    // "Process all": strips rootPath from every file name when all of them lie under it, then fills
    // the packer's file list folder by folder.
    void FillPackList(const std::string& rootPath, Packer& zip);
    // Builds the set from the directory of the unpacker's archive (which stays open for
    // extraction). Unsafe entry names and entries nested deeper than kMaxSetDepth folders are left
    // out with a log line. False when the directory cannot be read or ops asked to cancel.
    bool LoadFromArchive(Unpacker& unzip, WindowOperations& ops);
    // One dropped row of the virtual pane, extracted into the working directory.
    void ExtractVirtualRow(const std::string& name, const std::string& kind, Unpacker& unzip, WindowOperations& ops,
                           ExtractionView& view);
    // The file Name of the current folder into the working directory. True when it was extracted.
    bool ExtractVirtualFile(const std::string& name, Unpacker& unzip, WindowOperations& ops, ExtractionView& view);
    // The child folder Name of the current folder, recreated in the working directory with
    // everything below it. Never enters a symbolic link.
    bool ExtractVirtualDir(const std::string& name, Unpacker& unzip, WindowOperations& ops, ExtractionView& view);

private:
    // What the model looks up instead of scanning, one per folder in the order of Paths.
    using NameMap = std::unordered_map<std::string, int32_t, NameHash, std::equal_to<>>;
    struct FolderIndex {
        // Child folder ids in creation order.
        std::vector<int32_t> children;
        // The first child folder of each name.
        NameMap childByName;
        // Position of each file record by name, built when first looked up after the names changed
        // all at once (see FileNamesOf).
        mutable NameMap fileByName;
        mutable bool filesIndexed = true;
    };

    SetFolder* CurrentPath();
    const SetFolder* CurrentPath() const;
    [[nodiscard]] SetFolder* PathAt(int64_t id);
    [[nodiscard]] FolderIndex* IndexAt(int64_t id);
    [[nodiscard]] const FolderIndex* IndexAt(int64_t id) const;
    // A new child of folder parent (which must exist) with the smallest free identifier.
    int32_t AddPathUnder(int32_t parent, const std::string& name);
    // The first child of parent named name, made when there is none.
    int32_t ChildPathOrNew(int32_t parent, std::string_view name);
    // Position of the new record in folder id, or -1 when it already holds that name.
    int AddFileTo(int32_t id, const std::string& name, int64_t size);
    // A file of a real folder to folder id, which the walk made for it: a folder lists each name
    // once, so the record goes in without a look at the index (rebuilt when next looked up).
    void AddGatheredFile(int32_t id, std::string name, int64_t size);
    void IndexFiles(std::size_t position) const;
    // The file-name index of the folder at position, brought up to date first.
    const NameMap& FileNamesOf(std::size_t position) const;
    NameMap& FileNamesOf(std::size_t position);
    // Every file was renamed: the file-name indexes are rebuilt when next looked up.
    void ForgetFileNames();
    void RebuildIndex();

    SetTree m_set;
    std::vector<FolderIndex> m_index;
    std::unordered_map<int32_t, int32_t> m_positionOfId;
    // Identifiers given up by removed folders; every identifier from m_nextId on is free too.
    std::priority_queue<int32_t, std::vector<int32_t>, std::greater<>> m_freedIds;
    int32_t m_nextId = 1;
    // Built when first asked for after the current folder changed.
    mutable std::string m_currentPathName;
    mutable bool m_currentPathNameKnown = true;
    int64_t m_currentPathId = 0;
};

} // namespace tarnwick
