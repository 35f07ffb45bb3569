/*
 * Keeps a tree of folder records, each holding file records, with one current folder through which
 * names are added, looked up, listed and removed. Packing walks a real folder with AddRealDir,
 * which mirrors each subfolder as a record and stores each regular file under its full real path;
 * ProcessClick then cuts a shared root off those names and fills the zip's file list. Unpacking
 * runs the other way: UnProcess1Click builds the tree from an archive's entry names and keeps each
 * file's entry index, and ExtractVirtualRow writes a chosen file or folder below the working
 * directory. The recursive walks change both the current folder and the process working directory,
 * and put both back before they return.
 */
#include "pack/MultiFile.h"

#include "base/Files.h"

#include "pack/UnitPack.h"
#include "pack/UnitZipPaths.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick {

namespace {


// Changes into a child folder without following a symbolic link at its name.
bool EnterRealDirNoFollow(const std::string& name) {
    // O_DIRECTORY makes the open fail on anything but a folder, and O_NOFOLLOW makes it fail when
    // the name itself is a symbolic link.
    const int fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // fchdir enters the folder that was just opened and checked, so the name is not looked up a
    // second time. The descriptor is closed whether or not this succeeds.
    const bool entered = ::fchdir(fd) == 0;
    ::close(fd);
    return entered;
}

// Going back to a folder we came from; if it vanished meanwhile there is nowhere better to go.
void ReturnTo(const std::string& folder) {
    // A failure is ignored, so the caller carries on in whatever directory it is in.
    if (::chdir(folder.c_str()) != 0) {
        return;
    }
}

// A folder name that can only ever mean a child of the working directory.
bool IsPlainComponent(const std::string& name) {
    // The slash test is needed because IsSafeEntryName on its own accepts names with several
    // parts, such as "a/b".
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos && IsSafeEntryName(name);
}

} // namespace

// A new set holds only the root folder record.
TxMultiFile::TxMultiFile() {
    Clear();
}

void TxMultiFile::Clear() {
    m_set = tMultiFile{};
    // The root is id 0 with parent -1. GetPathFullName, PathUp and ListCurrentPath all stop at a
    // parent of -1.
    m_set.Header.Paths.push_back({0, -1, kRootPointName, {}});
    m_currentPathName = kRootPointName;
    m_currentPathId = 0;
}

int32_t TxMultiFile::FileCount() const {
    int32_t count = 0;
    for (const OnePathRecord& path : m_set.Header.Paths) {
        // Counts the files of every folder, not just the current one.
        count += path.FilesCount();
    }
    return count;
}

int64_t TxMultiFile::FullFilesSize() const {
    int64_t total = 0;
    for (const OnePathRecord& path : m_set.Header.Paths) {
        for (const OneFileRecord& file : path.Files) {
            // These are the sizes as recorded: the stat size when packing, or the entry size when
            // read from an archive.
            total += file.FileSize;
        }
    }
    return total;
}

std::string TxMultiFile::CurrentPathNameShort() const {
    const OnePathRecord* current = CurrentPath();
    return current != nullptr ? current->PathName : std::string();
}

std::string TxMultiFile::GetPathShortName(int64_t id) const {
    const int index = IndexOfPath(id);
    return index >= 0 ? m_set.Header.Paths[static_cast<std::size_t>(index)].PathName : std::string();
}

std::string TxMultiFile::GetPathFullName(int64_t id) const {
    // Prepends "name/" for each record on the way up, and the root adds nothing. A folder "b"
    // under "a" under the root gives "a/b/", the root gives "", and an unknown id gives "".
    std::string full;
    int index = IndexOfPath(id);
    // Bounded by the folder count, so that no identifier can make this loop for ever.
    for (int32_t steps = 0; index >= 0 && steps < PathCount(); ++steps) {
        const OnePathRecord& path = m_set.Header.Paths[static_cast<std::size_t>(index)];
        if (path.ParentId == -1) {
            break;
        }
        full.insert(0, path.PathName + "/");
        index = IndexOfPath(path.ParentId);
    }
    return full;
}

int TxMultiFile::IndexOfPath(int64_t id) const {
    // A linear scan that returns the first record carrying the id, or -1.
    const auto& paths = m_set.Header.Paths;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (paths[i].PathId == id) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

int TxMultiFile::CurrentPathIndex() const {
    return IndexOfPath(m_currentPathId);
}

OnePathRecord* TxMultiFile::CurrentPath() {
    const int index = CurrentPathIndex();
    return index >= 0 ? &m_set.Header.Paths[static_cast<std::size_t>(index)] : nullptr;
}

const OnePathRecord* TxMultiFile::CurrentPath() const {
    const int index = CurrentPathIndex();
    return index >= 0 ? &m_set.Header.Paths[static_cast<std::size_t>(index)] : nullptr;
}

// Returns -1 when the current folder id names no record. Names are not checked for duplicates, and
// EnterPath only ever finds the first of two equal names.
int64_t TxMultiFile::AddPath(const std::string& name, bool makeCurrent) {
    const OnePathRecord* current = CurrentPath();
    if (current == nullptr) {
        return -1;
    }
    // Takes the smallest free id from 1 up. With ids 0, 1 and 3 present, the new folder gets 2.
    int32_t id = 1;
    while (IndexOfPath(id) >= 0) {
        ++id;
    }
    const int32_t parent = current->PathId;
    m_set.Header.Paths.push_back({id, parent, name, {}});
    if (makeCurrent) {
        SetCurrentPath(id);
    }
    return id;
}

void TxMultiFile::MakePath(const std::string& name) {
    AddPath(name, false);
}

bool TxMultiFile::EnterPath(const std::string& name) {
    for (const OnePathRecord& path : m_set.Header.Paths) {
        // Only children of the current folder are searched, and the first match wins.
        if (path.ParentId == m_currentPathId && path.PathName == name) {
            return SetCurrentPath(path.PathId);
        }
    }
    return false;
}

bool TxMultiFile::SetCurrentPath(int64_t id) {
    // An unknown id leaves both the current id and the name unchanged.
    if (IndexOfPath(id) < 0) {
        return false;
    }
    m_currentPathName = GetPathFullName(id);
    m_currentPathId = id;
    return true;
}

bool TxMultiFile::PathUp() {
    const OnePathRecord* current = CurrentPath();
    // Returns false at the root, where the parent is -1.
    if (current == nullptr || current->ParentId == -1) {
        return false;
    }
    return SetCurrentPath(current->ParentId);
}

// The two lists run in parallel. Each folder row has the kind kDirKind, and each file row has its
// size written as decimal text.
void TxMultiFile::ListCurrentPath(std::vector<std::string>& names, std::vector<std::string>& kinds) const {
    names.clear();
    kinds.clear();
    const OnePathRecord* current = CurrentPath();
    if (m_currentPathId == -1 || current == nullptr) {
        return;
    }
    // The ".." row comes first, except at the root. Then come subfolders in record order, then
    // files in the order they were added.
    if (current->ParentId != -1) {
        names.emplace_back("..");
        kinds.emplace_back(kDirKind);
    }
    for (const OnePathRecord& path : m_set.Header.Paths) {
        if (path.ParentId == current->PathId) {
            names.push_back(path.PathName);
            kinds.emplace_back(kDirKind);
        }
    }
    for (const OneFileRecord& file : current->Files) {
        names.push_back(file.FileName);
        kinds.push_back(std::to_string(file.FileSize));
    }
}

int TxMultiFile::AddFile(const std::string& name, int64_t size) {
    OnePathRecord* current = CurrentPath();
    // A name already present in the current folder is refused with -1. Otherwise the new file's
    // index in Files is returned.
    if (current == nullptr || IndexOfFile(name) >= 0) {
        return -1;
    }
    current->Files.push_back({name, size, 0});
    return current->FilesCount() - 1;
}

int TxMultiFile::IndexOfFile(const std::string& name) const {
    const OnePathRecord* current = CurrentPath();
    if (current == nullptr) {
        return -1;
    }
    for (std::size_t i = 0; i < current->Files.size(); ++i) {
        if (current->Files[i].FileName == name) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

const OneFileRecord* TxMultiFile::CurrentFile(int index) const {
    const OnePathRecord* current = CurrentPath();
    // Asking with -1 (IndexOfFile found nothing) gives nullptr.
    if (current == nullptr || index < 0 || index >= current->FilesCount()) {
        return nullptr;
    }
    return &current->Files[static_cast<std::size_t>(index)];
}

bool TxMultiFile::RemoveFile(const std::string& name) {
    const int index = IndexOfFile(name);
    if (index < 0) {
        return false;
    }
    // CurrentPath is not null here, because IndexOfFile found the file through it.
    auto& files = CurrentPath()->Files;
    files.erase(files.begin() + index);
    return true;
}

// Enters the named child of the current folder and removes its subfolders depth first, together
// with their files. It then erases the child's own record and goes back to the folder it started
// from.
bool TxMultiFile::RemovePath(const std::string& name) {
    const int64_t previous = m_currentPathId;
    if (!EnterPath(name)) {
        return false;
    }
    const int32_t removed = static_cast<int32_t>(m_currentPathId);
    bool again = true;
    // The scan starts over after each removal, because the recursive call erases records from the
    // vector this loop iterates.
    while (again) {
        again = false;
        for (const OnePathRecord& path : m_set.Header.Paths) {
            if (path.ParentId == removed) {
                // Copy: the recursive call changes Paths under this loop.
                const std::string child = path.PathName;
                if (RemovePath(child)) {
                    again = true;
                    break;
                }
            }
        }
    }
    auto& paths = m_set.Header.Paths;
    paths.erase(paths.begin() + IndexOfPath(removed));
    SetCurrentPath(previous);
    return true;
}

void TxMultiFile::AddRealDir(const std::string& dir) {
    // Only this top folder is entered by following a link. Nested folders are entered with
    // EnterRealDirNoFollow.
    AddRealDirEntries(dir, true);
}

void TxMultiFile::AddRealDirEntries(const std::string& dir, bool followLink) {
    // The record is added before the folder is entered, so it exists even when entering fails.
    const int64_t id = AddPath(dir, false);
    const std::string previousDir = WorkingDirectory();
    const int64_t previous = m_currentPathId;
    const bool entered = followLink ? ::chdir(dir.c_str()) == 0 : EnterRealDirNoFollow(dir);
    // On any failure it changes directory back only if it had actually entered the folder.
    if (id < 0 || previousDir.empty() || !entered) {
        if (entered) {
            ReturnTo(previousDir);
        }
        return;
    }
    // Makes the new record current, so nested folders and files are added beneath it.
    SetCurrentPath(id);
    // An absolute path with a trailing slash, so here + name is the file's full real path, e.g.
    // "/home/u/docs/" + "a.txt".
    std::string here = WorkingDirectory();
    if (here.empty() || here.back() != '/') {
        here += '/';
    }
    if (OnePathRecord* mirror = CurrentPath()) {
        mirror->RealPath = here;
    }
    // Read the whole listing first: the recursion below changes the working directory.
    std::vector<std::string> names;
    // If the folder can't be opened, its record stays empty.
    if (DIR* handle = ::opendir(".")) {
        while (const dirent* entry = ::readdir(handle)) {
            names.emplace_back(entry->d_name);
        }
        ::closedir(handle);
    }
    for (const std::string& name : names) {
        if (name == "." || name == "..") {
            continue;
        }
        struct stat st {};
        // lstat does not follow links, so a link to a folder fails S_ISDIR here and is never
        // descended into.
        if (::lstat(name.c_str(), &st) != 0) {
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            AddRealDirEntries(name, false);
            continue;
        }
        // A link counts by what it points at; only regular files can be packed.
        if (S_ISLNK(st.st_mode) && ::stat(name.c_str(), &st) != 0) {
            continue;
        }
        if (S_ISREG(st.st_mode)) {
            // Files are stored under their full real path; ProcessClick relies on this to cut the
            // shared root.
            AddFile(here + name, static_cast<int64_t>(st.st_size));
        }
    }
    ReturnTo(previousDir);
    SetCurrentPath(previous);
}

std::vector<std::string> TxMultiFile::GatheredFolders() const {
    std::vector<std::string> folders;
    for (const OnePathRecord& path : m_set.Header.Paths) {
        // Records are added before their subfolders are walked, so a parent's real path comes
        // before its children's.
        if (!path.RealPath.empty()) {
            folders.push_back(path.RealPath);
        }
    }
    return folders;
}

void TxMultiFile::ProcessClick(const std::string& rootPath, VZip& zip) {
    // A root path always names a folder: "/data" must not claim "/database/x".
    std::string root = rootPath;
    if (!root.empty() && root.back() != '/') {
        root += '/';
    }
    auto& paths = m_set.Header.Paths;
    bool allUnderRoot = !root.empty();
    for (const OnePathRecord& path : paths) {
        for (const OneFileRecord& file : path.Files) {
            // Stripping happens only when every file starts with the root. For root "/data",
            // "/data/a/x" becomes "a/x", but a single "/database/x" keeps every name whole.
            if (file.FileName.compare(0, root.size(), root) != 0) {
                allUnderRoot = false;
            }
        }
    }
    if (allUnderRoot) {
        for (OnePathRecord& path : paths) {
            for (OneFileRecord& file : path.Files) {
                // This rewrites the stored names in the records themselves.
                file.FileName.erase(0, root.size());
            }
        }
    }
    // The list comes out folder by folder in record order, and each folder's files in the order
    // they were added.
    std::vector<std::string>& list = zip.FilesList();
    list.clear();
    for (const OnePathRecord& path : paths) {
        for (const OneFileRecord& file : path.Files) {
            list.push_back(file.FileName);
        }
    }
}

bool TxMultiFile::UnProcess1Click(VUnZip& unzip, WindowOperations& ops) {
    // If the directory can't be read, it returns false before the set is touched.
    if (!unzip.ReadDirectory()) {
        return false;
    }
    const std::vector<ZipEntryInfo>& directory = unzip.Directory();
    for (std::size_t i = 0; i < directory.size(); ++i) {
        const ZipEntryInfo& entry = directory[i];
        // Every entry starts from the root. The folder walk below leaves the deepest folder
        // current for AddFile.
        SetCurrentPath(0);
        if (!IsSafeEntryName(entry.name)) {
            ops.AppendLog("Skipped unsafe archive entry: " + PrintableEntryName(entry.name));
            continue;
        }
        std::string rest = EntryFolderPart(entry.name);
        // For "a/b/" this enters or creates "a", then "b", under the root. The folder part always
        // ends in "/", so each part is followed by a slash.
        while (!rest.empty()) {
            const auto slash = rest.find('/');
            const std::string part = slash == std::string::npos ? rest : rest.substr(0, slash);
            if (part.empty() || part == rest) {
                rest.clear();
            }
            if (!part.empty() && !EnterPath(part)) {
                MakePath(part);
                EnterPath(part);
            }
            if (!rest.empty()) {
                rest.erase(0, slash + 1);
            }
        }
        // A folder entry only brings its folders; it names no file.
        if (IsDirectoryEntry(entry.name)) {
            continue;
        }
        const int added = AddFile(EntryFileName(entry.name), entry.size);
        if (added >= 0) {
            // The position in the directory is kept so that extraction can ask for this exact
            // entry.
            CurrentPath()->Files[static_cast<std::size_t>(added)].ArchiveIndex = static_cast<int32_t>(i);
        } else {
            // A second entry under the same name cannot be shown or extracted: say so.
            const std::string text = PrintableEntryName(entry.name) + ": a second entry of that name is not listed";
            ops.AppendLog(text);
            unzip.NoteFailure(text);
        }
    }
    SetCurrentPath(0);
    return true;
}

void TxMultiFile::ExtractVirtualRow(const std::string& name, const std::string& kind, VUnZip& unzip,
                                    WindowOperations& ops, ExtractionView& view) {
    if (name.empty() || kind.empty()) {
        return;
    }
    // Any kind other than kDirKind is a file row. A ".." row is ignored.
    if (kind != kDirKind) {
        if (!ExtractVirtualFile(name, unzip, ops, view)) {
            view.ShowMessage(kFileExtractionError);
        }
    } else if (name != "..") {
        if (!ExtractVirtualDir(name, unzip, ops, view)) {
            view.ShowMessage(kDirExtractionError);
        }
    }
}

bool TxMultiFile::ExtractVirtualFile(const std::string& name, VUnZip& unzip, WindowOperations& ops,
                                     ExtractionView& view) {
    view.SetStatusText("file/" + name);
    // Looks the name up in the current folder only.
    const OneFileRecord* record = CurrentFile(IndexOfFile(name));
    const std::string here = WorkingDirectory();
    if (record == nullptr || here.empty()) {
        const std::string reason = name + ": " + (record == nullptr ? "no such file in the set" : "no working folder");
        unzip.NoteFailure(reason);
        ops.AppendLog(reason);
        return false;
    }
    // Extracts into the process working directory, which ExtractVirtualDir has set to match the
    // current folder.
    if (!unzip.ExtractEntry(record->ArchiveIndex, here + "/", ops)) {
        // Which entry, and why, beside the bare error line.
        ops.AppendLog(unzip.LastError());
        return false;
    }
    return true;
}

bool TxMultiFile::ExtractVirtualDir(const std::string& name, VUnZip& unzip, WindowOperations& ops,
                                    ExtractionView& view) {
    view.SetStatusText("dir/" + name);
    // Only a single plain name is accepted, so the folder that gets created stays a child of the
    // working directory.
    if (!IsPlainComponent(name)) {
        return false;
    }
    struct stat st {};
    int mkdirError = 0;
    // A new folder is made only when nothing exists under the name. The mode is reduced by the
    // process umask. An existing link or file is then refused when the folder is entered.
    if (::lstat(name.c_str(), &st) != 0 && ::mkdir(name.c_str(), 0777) != 0) {
        mkdirError = errno;
    }
    const std::string previousDir = WorkingDirectory();
    const int64_t previous = m_currentPathId;
    if (previousDir.empty() || !EnterRealDirNoFollow(name)) {
        const std::string reason =
            name + "/: " + std::strerror(mkdirError != 0 ? mkdirError : (errno != 0 ? errno : ENOTDIR));
        unzip.NoteFailure(reason);
        ops.AppendLog(reason);
        return false;
    }
    if (!EnterPath(name)) {
        ReturnTo(previousDir);
        unzip.NoteFailure(name + "/: no such folder in the set");
        return false;
    }
    const int32_t here = static_cast<int32_t>(m_currentPathId);
    // Each child folder is extracted in turn. A failed child is shown, but its siblings are still
    // extracted.
    for (std::size_t i = 0; i < m_set.Header.Paths.size(); ++i) {
        if (m_set.Header.Paths[i].ParentId == here) {
            const std::string child = m_set.Header.Paths[i].PathName;
            if (!ExtractVirtualDir(child, unzip, ops, view)) {
                view.ShowMessage(kDirExtractionError);
            }
        }
    }
    // The names are copied first, because ExtractVirtualFile looks each file up again by name.
    std::vector<std::string> files;
    for (const OneFileRecord& file : CurrentPath()->Files) {
        files.push_back(file.FileName);
    }
    for (const std::string& file : files) {
        if (!ExtractVirtualFile(file, unzip, ops, view)) {
            // Every entry arrives or is reported.
            view.ShowMessage(kFileExtractionError);
        }
    }
    ReturnTo(previousDir);
    SetCurrentPath(previous);
    // Returns true even when some children or files failed, since each failure has already been
    // shown.
    return true;
}

} // namespace tarnwick
