#pragma once

// The multi-file set: a tree of virtual folders holding file records, the model behind the virtual
// drive window. In pack mode the records hold real paths that become the packer's file list; in
// extract mode they hold the entries of a decoded archive.

#include "base/WindowOps.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tarnwick {

class VZip;
class VUnZip;

inline constexpr const char* kRootPointName = "$root point";
inline constexpr const char* kDirKind = "<dir>";
inline constexpr const char* kFileExtractionError = "###FILE EXTRACTION ERROR###";
inline constexpr const char* kDirExtractionError = "###DIR EXTRACTION ERROR###";

struct OneFileRecord {
    // Pack mode: the full real path (relative to the root path after ProcessClick). Extract mode:
    // the entry's file name without folder.
    std::string FileName;
    int64_t FileSize = 0;
    // Extract mode: the entry's position in the unpacker's directory; 0 in pack mode.
    int32_t ArchiveIndex = 0;
};

struct OnePathRecord {
    int32_t PathId = 0;
    // -1 for the root.
    int32_t ParentId = -1;
    std::string PathName;
    std::vector<OneFileRecord> Files;
    // Pack mode: the real folder this one mirrors (absolute, ending in "/"); empty for a virtual one.
    std::string RealPath{};

    [[nodiscard]] int32_t FilesCount() const { return static_cast<int32_t>(Files.size()); }
};

struct MultiFileHeader {
    std::string MainFile;
    // In creation order; Paths[0] is the root.
    std::vector<OnePathRecord> Paths;

    [[nodiscard]] int32_t PathCount() const { return static_cast<int32_t>(Paths.size()); }
};

struct tMultiFile {
    MultiFileHeader Header;
};

// What extraction shows in the virtual drive window: its bottom status line and a plain box.
class ExtractionView {
public:
    virtual ~ExtractionView() = default;
    virtual void SetStatusText(const std::string& text) = 0;
    virtual void ShowMessage(const std::string& text) = 0;
};

class TxMultiFile {
public:
    // The empty set: the root only, current, named "$root point".
    TxMultiFile();

    // Back to the state after construction.
    void Clear();

    [[nodiscard]] std::string GetMainFile() const { return m_set.Header.MainFile; }
    void SetMainFile(const std::string& name) { m_set.Header.MainFile = name; }
    // Folders, the root included.
    [[nodiscard]] int32_t PathCount() const { return m_set.Header.PathCount(); }
    // Files of all folders.
    [[nodiscard]] int32_t FileCount() const;
    // Sizes of all files of all folders, in 64 bits.
    [[nodiscard]] int64_t FullFilesSize() const;
    // Full virtual path of the current folder ("A/B/"); "$root point" only right after Clear.
    [[nodiscard]] const std::string& CurrentPathName() const { return m_currentPathName; }
    // Own name of the current folder ("$root point" at the root).
    [[nodiscard]] std::string CurrentPathNameShort() const;
    [[nodiscard]] int64_t CurrentPathId() const { return m_currentPathId; }
    // The whole set, for reading.
    [[nodiscard]] const tMultiFile& Set() const { return m_set; }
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

    // A new child of the current folder with the smallest free identifier of 1 or more; -1 when
    // there is no current folder. No check for a sibling of the same name.
    int64_t AddPath(const std::string& name, bool makeCurrent);
    void MakePath(const std::string& name);
    // Makes the first child of the current folder named exactly Name current.
    bool EnterPath(const std::string& name);
    bool SetCurrentPath(int64_t id);
    // False at the root.
    bool PathUp();
    // ".." (not at the root), the child folders with "<dir>", then the files with their sizes.
    void ListCurrentPath(std::vector<std::string>& names, std::vector<std::string>& kinds) const;

    // Position of the new record in the current folder; -1 without a current folder or when the
    // folder already holds a record of that name.
    int AddFile(const std::string& name, int64_t size);
    [[nodiscard]] int IndexOfFile(const std::string& name) const;
    // The record at a position of the current folder, or nullptr.
    [[nodiscard]] const OneFileRecord* CurrentFile(int index) const;
    bool RemoveFile(const std::string& name);
    // Removes the first child folder named Name with everything below it; the current folder stays.
    bool RemovePath(const std::string& name);
    // Mirrors the real folder Dir (relative to the working directory) as a new child folder, with
    // every regular file under its full path, hidden ones included, and every subfolder. Symbolic
    // links are followed for Dir itself and for files, never for subfolders; FIFOs, devices and
    // sockets are left out.
    void AddRealDir(const std::string& dir);

    // "Process all": strips rootPath from every file name when all of them lie under it, then fills
    // the packer's file list folder by folder.
    void ProcessClick(const std::string& rootPath, VZip& zip);
    // Builds the set from the directory of the unpacker's archive (which stays open for
    // extraction). Unsafe entry names are left out with a log line. False when the directory
    // cannot be read.
    bool UnProcess1Click(VUnZip& unzip, WindowOperations& ops);
    // One dropped row of the virtual pane, extracted into the working directory.
    void ExtractVirtualRow(const std::string& name, const std::string& kind, VUnZip& unzip, WindowOperations& ops,
                           ExtractionView& view);
    // The file Name of the current folder into the working directory. True when it was extracted.
    bool ExtractVirtualFile(const std::string& name, VUnZip& unzip, WindowOperations& ops, ExtractionView& view);
    // The child folder Name of the current folder, recreated in the working directory with
    // everything below it. Never enters a symbolic link.
    bool ExtractVirtualDir(const std::string& name, VUnZip& unzip, WindowOperations& ops, ExtractionView& view);

private:
    OnePathRecord* CurrentPath();
    const OnePathRecord* CurrentPath() const;
    void AddRealDirEntries(const std::string& dir, bool followLink);

    tMultiFile m_set;
    std::string m_currentPathName;
    int64_t m_currentPathId = 0;
};

} // namespace tarnwick
