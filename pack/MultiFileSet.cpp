#include "pack/MultiFileSet.h"

#include "base/Files.h"

#include "pack/Ahead.h"
#include "pack/EntryNames.h"
#include "pack/Packer.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>
#include <utility>

namespace tarnwick {

namespace {

// Changes into a child folder without following a symbolic link at its name.
bool EnterRealDirNoFollow(const std::string& name) {
    const int fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool entered = ::fchdir(fd) == 0;
    ::close(fd);
    return entered;
}

// The working directory moved into a child folder, never through a link at its name, and back to
// the folder it left when this ends. The way back is that folder itself, not its path: a path
// swapped for a link meanwhile would lead elsewhere.
class ChildFolderVisit {
public:
    // Enters the child folder name of the working directory; Entered() tells whether that worked
    // (errno set when not).
    explicit ChildFolderVisit(const std::string& name)
        : m_entered(m_parent.OpenCurrent() && EnterRealDirNoFollow(name)) {}
    ~ChildFolderVisit() {
        if (m_entered) {
            (void)m_parent.Enter();
        }
    }
    ChildFolderVisit(const ChildFolderVisit&) = delete;
    ChildFolderVisit& operator=(const ChildFolderVisit&) = delete;

    [[nodiscard]] bool Entered() const { return m_entered; }

private:
    OutputFolder m_parent;
    bool m_entered;
};

// Holds fd in place of the folder held so far; true when fd is the folder of that device and inode.
bool ReopenFolder(UniqueDescriptor& folder, int fd, dev_t device, ino_t inode) {
    struct stat st {};
    const bool same = fd >= 0 && ::fstat(fd, &st) == 0 && st.st_dev == device && st.st_ino == inode;
    folder.Reset(fd);
    return same;
}

// The full path of the real folder dir with links resolved and a trailing "/", as the system
// names the folder once it is entered.
std::string RealFolderPath(const std::string& dir) {
    std::string path;
    if (char* resolved = ::realpath(dir.c_str(), nullptr)) {
        path = resolved;
        std::free(resolved);
    } else {
        path = CurrentDirectory() + dir;
    }
    if (path.empty() || path.back() != '/') {
        path += '/';
    }
    return path;
}

// One folder of a gathering walk: its listing, read once, and how far the walk has come in it.
// What the walk takes from an entry of a folder, looked at without following a link.
struct EntryLook {
    bool found = false;
    mode_t mode = 0;
    int64_t size = 0;
};

EntryLook LookAt(int folderFd, const std::string& name) {
    struct stat st {};
    if (::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return {};
    }
    return {true, st.st_mode, static_cast<int64_t>(st.st_size)};
}

struct RealFolder {
    int32_t id = 0;
    std::string here;
    std::vector<std::string> names;
    std::size_t next = 0;
    dev_t device = 0;
    ino_t inode = 0;
    // A folder of many entries is looked at on a thread of its own, ahead of the walk, through a
    // descriptor of its own (the walk's moves on to the subfolders). Declared last: it ends first.
    UniqueDescriptor lookFd{};
    std::unique_ptr<Ahead<EntryLook>> looks{};

    // The look at the next entry; the entry is then behind the walk.
    EntryLook LookAtNext(int folderFd) {
        const std::size_t at = next++;
        return looks ? looks->Get(at) : LookAt(folderFd, names[at]);
    }
};

// Starts looking ahead at the entries of folder, held open as folderFd, unless another folder of the
// walk is being looked at (one such thread at a time) or it has too few entries to be worth it.
void LookAhead(RealFolder& folder, int folderFd, const std::deque<RealFolder>& walk) {
    constexpr std::size_t kManyEntries = 1024;
    if (folder.names.size() < kManyEntries ||
        std::any_of(walk.begin(), walk.end(), [](const RealFolder& other) { return other.looks != nullptr; })) {
        return;
    }
    folder.lookFd.Reset(::fcntl(folderFd, F_DUPFD_CLOEXEC, 0));
    if (!folder.lookFd.Valid()) {
        return;
    }
    folder.looks = std::make_unique<Ahead<EntryLook>>(
        folder.names.size(), [&folder](std::size_t i) { return LookAt(folder.lookFd.Get(), folder.names[i]); });
}

// A folder name that can only ever mean a child of the working directory.
bool IsPlainComponent(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos && IsSafeEntryName(name);
}

} // namespace

std::vector<std::string> FoldersWithoutFiles(const std::vector<std::string>& folders,
                                             const std::vector<PackedEntry>& packed) {
    // Every folder a packed file lies in, at any depth. A file's folders are taken from the deepest
    // up, and only until one is known already: all above it are known too.
    std::unordered_set<std::string, NameHash, std::equal_to<>> holding;
    for (const PackedEntry& entry : packed) {
        const std::string_view path = entry.sourcePath;
        for (std::size_t slash = path.rfind('/'); slash != std::string_view::npos && slash > 0;
             slash = path.rfind('/', slash - 1)) {
            const std::string_view folder = path.substr(0, slash + 1);
            // A folder already known is looked up without a copy of its name.
            if (holding.find(folder) != holding.end()) {
                break;
            }
            holding.emplace(folder);
        }
    }
    std::vector<std::string> without;
    for (const std::string& folder : folders) {
        if (holding.count(folder) == 0) {
            without.push_back(folder);
        }
    }
    return without;
}

MultiFileSet::MultiFileSet() {
    Clear();
}

void MultiFileSet::Clear() {
    m_set = SetTree{};
    m_set.Header.Paths.push_back({0, -1, kRootPointName, {}});
    m_freedIds = {};
    m_nextId = 1;
    RebuildIndex();
    m_currentPathName = kRootPointName;
    m_currentPathNameKnown = true;
    m_currentPathId = 0;
}

void MultiFileSet::RebuildIndex() {
    const auto& paths = m_set.Header.Paths;
    m_index.assign(paths.size(), FolderIndex{});
    m_positionOfId.clear();
    for (std::size_t i = 0; i < paths.size(); ++i) {
        m_positionOfId.emplace(paths[i].PathId, static_cast<int32_t>(i));
        IndexFiles(i);
    }
    for (const SetFolder& path : paths) {
        if (FolderIndex* parent = IndexAt(path.ParentId)) {
            parent->children.push_back(path.PathId);
            parent->childByName.emplace(path.PathName, path.PathId);
        }
    }
}

void MultiFileSet::IndexFiles(std::size_t position) const {
    const FolderIndex& index = m_index[position];
    index.fileByName.clear();
    const auto& files = m_set.Header.Paths[position].Files;
    index.fileByName.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        index.fileByName.emplace(files[i].FileName, static_cast<int32_t>(i));
    }
    index.filesIndexed = true;
}

const MultiFileSet::NameMap& MultiFileSet::FileNamesOf(std::size_t position) const {
    if (!m_index[position].filesIndexed) {
        IndexFiles(position);
    }
    return m_index[position].fileByName;
}

MultiFileSet::NameMap& MultiFileSet::FileNamesOf(std::size_t position) {
    (void)std::as_const(*this).FileNamesOf(position);
    return m_index[position].fileByName;
}

void MultiFileSet::ForgetFileNames() {
    for (const FolderIndex& index : m_index) {
        index.fileByName.clear();
        index.filesIndexed = false;
    }
}

int32_t MultiFileSet::FileCount() const {
    int32_t count = 0;
    for (const SetFolder& path : m_set.Header.Paths) {
        count += path.FilesCount();
    }
    return count;
}

uint64_t MultiFileSet::FullFilesSize() const {
    uint64_t total = 0;
    for (const SetFolder& path : m_set.Header.Paths) {
        for (const SetFile& file : path.Files) {
            const auto size = static_cast<uint64_t>(file.FileSize);
            total = size > UINT64_MAX - total ? UINT64_MAX : total + size;
        }
    }
    return total;
}

const std::string& MultiFileSet::CurrentPathName() const {
    if (!m_currentPathNameKnown) {
        m_currentPathName = GetPathFullName(m_currentPathId);
        m_currentPathNameKnown = true;
    }
    return m_currentPathName;
}

std::string MultiFileSet::CurrentPathNameShort() const {
    const SetFolder* current = CurrentPath();
    return current != nullptr ? current->PathName : std::string();
}

std::string MultiFileSet::GetPathShortName(int64_t id) const {
    const int index = IndexOfPath(id);
    return index >= 0 ? m_set.Header.Paths[static_cast<std::size_t>(index)].PathName : std::string();
}

std::string MultiFileSet::GetPathFullName(int64_t id) const {
    std::vector<const std::string*> names;
    std::size_t length = 0;
    int index = IndexOfPath(id);
    // Bounded by the folder count, so that no identifier can make this loop for ever.
    for (int32_t steps = 0; index >= 0 && steps < PathCount(); ++steps) {
        const SetFolder& path = m_set.Header.Paths[static_cast<std::size_t>(index)];
        if (path.ParentId == -1) {
            break;
        }
        names.push_back(&path.PathName);
        length += path.PathName.size() + 1;
        index = IndexOfPath(path.ParentId);
    }
    std::string full;
    full.reserve(length);
    for (auto name = names.rbegin(); name != names.rend(); ++name) {
        full += **name;
        full += '/';
    }
    return full;
}

int MultiFileSet::IndexOfPath(int64_t id) const {
    if (id < INT32_MIN || id > INT32_MAX) {
        return -1;
    }
    const auto found = m_positionOfId.find(static_cast<int32_t>(id));
    return found != m_positionOfId.end() ? found->second : -1;
}

int MultiFileSet::CurrentPathIndex() const {
    return IndexOfPath(m_currentPathId);
}

std::vector<int32_t> MultiFileSet::ChildPathIds(int64_t id) const {
    const FolderIndex* index = IndexAt(id);
    return index != nullptr ? index->children : std::vector<int32_t>();
}

SetFolder* MultiFileSet::PathAt(int64_t id) {
    const int index = IndexOfPath(id);
    return index >= 0 ? &m_set.Header.Paths[static_cast<std::size_t>(index)] : nullptr;
}

MultiFileSet::FolderIndex* MultiFileSet::IndexAt(int64_t id) {
    const int index = IndexOfPath(id);
    return index >= 0 ? &m_index[static_cast<std::size_t>(index)] : nullptr;
}

const MultiFileSet::FolderIndex* MultiFileSet::IndexAt(int64_t id) const {
    const int index = IndexOfPath(id);
    return index >= 0 ? &m_index[static_cast<std::size_t>(index)] : nullptr;
}

SetFolder* MultiFileSet::CurrentPath() {
    return PathAt(m_currentPathId);
}

const SetFolder* MultiFileSet::CurrentPath() const {
    const int index = CurrentPathIndex();
    return index >= 0 ? &m_set.Header.Paths[static_cast<std::size_t>(index)] : nullptr;
}

int32_t MultiFileSet::AddPathUnder(int32_t parent, const std::string& name) {
    int32_t id = m_nextId;
    if (!m_freedIds.empty()) {
        id = m_freedIds.top();
        m_freedIds.pop();
    } else {
        ++m_nextId;
    }
    m_set.Header.Paths.push_back({id, parent, name, {}});
    m_index.emplace_back();
    m_positionOfId.emplace(id, static_cast<int32_t>(m_set.Header.Paths.size() - 1));
    FolderIndex& parentIndex = *IndexAt(parent);
    parentIndex.children.push_back(id);
    parentIndex.childByName.emplace(name, id);
    return id;
}

int32_t MultiFileSet::ChildPathOrNew(int32_t parent, std::string_view name) {
    const FolderIndex& index = *IndexAt(parent);
    const auto found = index.childByName.find(name);
    return found != index.childByName.end() ? found->second : AddPathUnder(parent, std::string(name));
}

int64_t MultiFileSet::AddPath(const std::string& name, bool makeCurrent) {
    const SetFolder* current = CurrentPath();
    if (current == nullptr) {
        return -1;
    }
    const int32_t id = AddPathUnder(current->PathId, name);
    if (makeCurrent) {
        SetCurrentPath(id);
    }
    return id;
}

void MultiFileSet::MakePath(const std::string& name) {
    AddPath(name, false);
}

bool MultiFileSet::EnterPath(const std::string& name) {
    const FolderIndex* index = IndexAt(m_currentPathId);
    if (index == nullptr) {
        return false;
    }
    const auto found = index->childByName.find(name);
    return found != index->childByName.end() && SetCurrentPath(found->second);
}

bool MultiFileSet::SetCurrentPath(int64_t id) {
    if (IndexOfPath(id) < 0) {
        return false;
    }
    m_currentPathId = id;
    m_currentPathNameKnown = false;
    return true;
}

bool MultiFileSet::PathUp() {
    const SetFolder* current = CurrentPath();
    if (current == nullptr || current->ParentId == -1) {
        return false;
    }
    return SetCurrentPath(current->ParentId);
}

void MultiFileSet::ListCurrentPath(std::vector<std::string>& names, std::vector<std::string>& kinds) const {
    names.clear();
    kinds.clear();
    const SetFolder* current = CurrentPath();
    if (m_currentPathId == -1 || current == nullptr) {
        return;
    }
    if (current->ParentId != -1) {
        names.emplace_back("..");
        kinds.emplace_back(kDirKind);
    }
    for (const int32_t child : IndexAt(current->PathId)->children) {
        names.push_back(m_set.Header.Paths[static_cast<std::size_t>(IndexOfPath(child))].PathName);
        kinds.emplace_back(kDirKind);
    }
    for (const SetFile& file : current->Files) {
        names.push_back(file.FileName);
        kinds.push_back(std::to_string(static_cast<uint64_t>(file.FileSize)));
    }
}

int MultiFileSet::AddFileTo(int32_t id, const std::string& name, int64_t size) {
    const auto position = static_cast<std::size_t>(IndexOfPath(id));
    auto& files = m_set.Header.Paths[position].Files;
    const auto [at, added] = FileNamesOf(position).emplace(name, static_cast<int32_t>(files.size()));
    if (!added) {
        return -1;
    }
    files.push_back({name, size, 0});
    return at->second;
}

void MultiFileSet::AddGatheredFile(int32_t id, std::string name, int64_t size) {
    const auto position = static_cast<std::size_t>(IndexOfPath(id));
    m_set.Header.Paths[position].Files.push_back({std::move(name), size, 0});
    m_index[position].filesIndexed = false;
}

int MultiFileSet::AddFile(const std::string& name, int64_t size) {
    return CurrentPath() != nullptr ? AddFileTo(static_cast<int32_t>(m_currentPathId), name, size) : -1;
}

int MultiFileSet::IndexOfFile(const std::string& name) const {
    const int position = CurrentPathIndex();
    if (position < 0) {
        return -1;
    }
    const NameMap& names = FileNamesOf(static_cast<std::size_t>(position));
    const auto found = names.find(name);
    return found != names.end() ? found->second : -1;
}

const SetFile* MultiFileSet::CurrentFile(int index) const {
    const SetFolder* current = CurrentPath();
    if (current == nullptr || index < 0 || index >= current->FilesCount()) {
        return nullptr;
    }
    return &current->Files[static_cast<std::size_t>(index)];
}

bool MultiFileSet::RemoveFile(const std::string& name) {
    const int index = IndexOfFile(name);
    if (index < 0) {
        return false;
    }
    auto& files = CurrentPath()->Files;
    files.erase(files.begin() + index);
    IndexFiles(static_cast<std::size_t>(CurrentPathIndex()));
    return true;
}

bool MultiFileSet::RemovePath(const std::string& name) {
    const FolderIndex* index = IndexAt(m_currentPathId);
    if (index == nullptr || index->childByName.count(name) == 0) {
        return false;
    }
    // The folder and everything below it, found through the children lists without recursion.
    std::unordered_set<int32_t> removed;
    std::vector<int32_t> pending{index->childByName.at(name)};
    while (!pending.empty()) {
        const int32_t id = pending.back();
        pending.pop_back();
        removed.insert(id);
        m_freedIds.push(id);
        const std::vector<int32_t>& children = IndexAt(id)->children;
        pending.insert(pending.end(), children.begin(), children.end());
    }
    std::erase_if(m_set.Header.Paths, [&](const SetFolder& path) { return removed.count(path.PathId) != 0; });
    RebuildIndex();
    // The current folder stays, and its name is spelled out again: "$root point" becomes "".
    m_currentPathNameKnown = false;
    return true;
}

bool MultiFileSet::AddRealDir(const std::string& dir, GatherMonitor* monitor) {
    const SetFolder* current = CurrentPath();
    if (current == nullptr) {
        return true;
    }
    const int32_t top = AddPathUnder(current->PathId, dir);
    UniqueDescriptor handle(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (!handle.Valid() || ::fstat(handle.Get(), &st) != 0) {
        return true;
    }
    // Entering a folder spells out the current folder's name again, as leaving one does.
    m_currentPathNameKnown = false;
    // Only one folder is open at a time, so that no depth runs out of descriptors: the walk goes
    // back up through "..", and a folder that is no longer the one it left ends its part of the walk.
    // A deque: a folder stays where it is while the walk goes below it (its look-ahead reads it).
    std::deque<RealFolder> walk;
    walk.push_back({top, RealFolderPath(dir), EntryNamesIn(handle.Get()), 0, st.st_dev, st.st_ino});
    LookAhead(walk.back(), handle.Get(), walk);
    m_set.Header.Paths[static_cast<std::size_t>(m_positionOfId.at(top))].RealPath = walk.back().here;
    while (!walk.empty()) {
        if (monitor != nullptr && !monitor->GoOn()) {
            return false;
        }
        RealFolder& folder = walk.back();
        if (folder.next == folder.names.size()) {
            walk.pop_back();
            if (!walk.empty() && !ReopenFolder(handle, ::openat(handle.Get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC),
                                               walk.back().device, walk.back().inode)) {
                return true;
            }
            continue;
        }
        const std::string& name = folder.names[folder.next];
        const EntryLook look = folder.LookAtNext(handle.Get());
        if (!look.found) {
            continue;
        }
        if (S_ISDIR(look.mode)) {
            const int32_t id = AddPathUnder(folder.id, name);
            UniqueDescriptor child(
                ::openat(handle.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (child.Valid() && ::fstat(child.Get(), &st) == 0) {
                std::string here = folder.here + name + "/";
                handle = std::move(child);
                m_set.Header.Paths[static_cast<std::size_t>(m_positionOfId.at(id))].RealPath = here;
                walk.push_back({id, std::move(here), EntryNamesIn(handle.Get()), 0, st.st_dev, st.st_ino});
                LookAhead(walk.back(), handle.Get(), walk);
            }
            continue;
        }
        // A link counts by what it points at, and a link to a folder is not followed. Whatever else
        // is there (a FIFO, a device, a socket, a dangling link) joins the set as a file of no size,
        // so that the packer names it when it leaves it out.
        int64_t size = S_ISREG(look.mode) ? look.size : 0;
        if (S_ISLNK(look.mode)) {
            struct stat target {};
            const bool found = ::fstatat(handle.Get(), name.c_str(), &target, 0) == 0;
            if (found && S_ISDIR(target.st_mode)) {
                continue;
            }
            size = found && S_ISREG(target.st_mode) ? static_cast<int64_t>(target.st_size) : 0;
        }
        AddGatheredFile(folder.id, folder.here + name, size);
    }
    return true;
}

std::vector<std::string> MultiFileSet::GatheredFolders() const {
    std::vector<std::string> folders;
    for (const SetFolder& path : m_set.Header.Paths) {
        if (!path.RealPath.empty()) {
            folders.push_back(path.RealPath);
        }
    }
    return folders;
}

void MultiFileSet::FillPackList(const std::string& rootPath, Packer& zip) {
    // A root path always names a folder: "/data" must not claim "/database/x".
    std::string root = rootPath;
    if (!root.empty() && root.back() != '/') {
        root += '/';
    }
    auto& paths = m_set.Header.Paths;
    bool allUnderRoot = !root.empty();
    for (const SetFolder& path : paths) {
        for (const SetFile& file : path.Files) {
            if (file.FileName.compare(0, root.size(), root) != 0) {
                allUnderRoot = false;
            }
        }
    }
    if (allUnderRoot) {
        for (SetFolder& path : paths) {
            for (SetFile& file : path.Files) {
                file.FileName.erase(0, root.size());
            }
        }
        ForgetFileNames();
    }
    std::vector<std::string>& list = zip.FilesList();
    list.clear();
    for (const SetFolder& path : paths) {
        for (const SetFile& file : path.Files) {
            list.push_back(file.FileName);
        }
    }
}

bool MultiFileSet::LoadFromArchive(Unpacker& unzip, WindowOperations& ops) {
    if (!unzip.ReadDirectory()) {
        return false;
    }
    const std::vector<ZipEntryInfo>& directory = unzip.Directory();
    for (std::size_t i = 0; i < directory.size(); ++i) {
        ops.PumpEvents();
        if (ops.CancelRequested()) {
            SetCurrentPath(0);
            return false;
        }
        const ZipEntryInfo& entry = directory[i];
        if (!IsSafeEntryName(entry.name)) {
            // Never listed, so never extracted: an entry of the set that does not arrive.
            ops.AppendLog("Skipped unsafe archive entry: " + PrintableEntryName(entry.name));
            unzip.NoteFailure(PrintableEntryName(entry.name) + ": unsafe archive entry name");
            continue;
        }
        // Up to and with the last slash; without a slash (npos + 1 is 0) the name has no folder part.
        const std::string_view folderPart(entry.name.data(), entry.name.rfind('/') + 1);
        if (std::count(folderPart.begin(), folderPart.end(), '/') > kMaxSetDepth) {
            const std::string text = PrintableEntryName(entry.name) + ": nested deeper than " +
                                     std::to_string(kMaxSetDepth) + " folders, not listed";
            ops.AppendLog(text);
            unzip.NoteFailure(text);
            continue;
        }
        // A safe name has no empty folder component.
        int32_t folder = 0;
        for (std::size_t start = 0, slash = 0; (slash = folderPart.find('/', start)) != std::string::npos;
             start = slash + 1) {
            folder = ChildPathOrNew(folder, folderPart.substr(start, slash - start));
        }
        // A folder entry only brings its folders; it names no file.
        if (IsDirectoryEntry(entry.name)) {
            continue;
        }
        const int added = AddFileTo(folder, EntryFileName(entry.name), entry.size);
        if (added >= 0) {
            PathAt(folder)->Files[static_cast<std::size_t>(added)].ArchiveIndex = static_cast<int32_t>(i);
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

void MultiFileSet::ExtractVirtualRow(const std::string& name, const std::string& kind, Unpacker& unzip,
                                     WindowOperations& ops, ExtractionView& view) {
    if (name.empty() || kind.empty()) {
        return;
    }
    // The row lands in the working directory: that is where the set went, once anything arrived.
    const std::string into = WorkingDirectory();
    const int before = unzip.ExtractedCount();
    // A stopped extraction is told once, by the window, not as an error of the file it stopped in.
    if (kind != kDirKind) {
        if (!ExtractVirtualFile(name, unzip, ops, view) && !ops.CancelRequested()) {
            view.ShowMessage(kFileExtractionError);
        }
    } else if (name != "..") {
        if (!ExtractVirtualDir(name, unzip, ops, view)) {
            view.ShowMessage(kDirExtractionError);
        }
    }
    if (unzip.ExtractedCount() > before && !into.empty()) {
        unzip.NoteExtractedInto(into);
    }
}

bool MultiFileSet::ExtractVirtualFile(const std::string& name, Unpacker& unzip, WindowOperations& ops,
                                      ExtractionView& view) {
    view.SetStatusText("file/" + name);
    const SetFile* record = CurrentFile(IndexOfFile(name));
    // The folder entered without following links, held by its descriptor: never its path again.
    OutputFolder opened;
    if (record == nullptr || !opened.OpenCurrent()) {
        const std::string reason = name + ": " + (record == nullptr ? "no such file in the set" : "no working folder");
        unzip.NoteFailure(reason);
        ops.AppendLog(reason);
        return false;
    }
    if (!unzip.ExtractEntry(record->ArchiveIndex, opened, ops)) {
        // Which entry, and why (also the one a cancel stopped in), beside the bare error line.
        ops.AppendLog(unzip.LastError());
        return false;
    }
    return true;
}

bool MultiFileSet::ExtractVirtualDir(const std::string& name, Unpacker& unzip, WindowOperations& ops,
                                     ExtractionView& view) {
    view.SetStatusText("dir/" + name);
    if (!IsPlainComponent(name)) {
        return false;
    }
    struct stat st {};
    int mkdirError = 0;
    bool made = false;
    if (::lstat(name.c_str(), &st) != 0) {
        made = ::mkdir(name.c_str(), 0777) == 0;
        mkdirError = made ? 0 : errno;
    }
    const int64_t previous = m_currentPathId;
    const ChildFolderVisit visit(name);
    if (!visit.Entered()) {
        const std::string reason =
            name + "/: " + std::strerror(mkdirError != 0 ? mkdirError : (errno != 0 ? errno : ENOTDIR));
        unzip.NoteFailure(reason);
        ops.AppendLog(reason);
        return false;
    }
    if (!EnterPath(name)) {
        unzip.NoteFailure(name + "/: no such folder in the set");
        return false;
    }
    for (const int32_t id : ChildPathIds(m_currentPathId)) {
        if (ops.CancelRequested()) {
            break;
        }
        if (!ExtractVirtualDir(GetPathShortName(id), unzip, ops, view)) {
            view.ShowMessage(kDirExtractionError);
        }
    }
    std::vector<std::string> files;
    std::vector<int> entries;
    for (const SetFile& file : CurrentPath()->Files) {
        files.push_back(file.FileName);
        entries.push_back(file.ArchiveIndex);
    }
    // The working directory stays this folder until every file is extracted: it is opened once for
    // all of them. Where it cannot be, each file tries and says why on its own.
    OutputFolder here;
    if (!files.empty() && here.OpenCurrent()) {
        unzip.ExtractEntries(
            entries, here, made, ops, [&](std::size_t i) { view.SetStatusText("file/" + files[i]); },
            [&](std::size_t, bool extracted) {
                if (!extracted) {
                    // Which entry, and why, beside the bare error line; every entry arrives or is
                    // reported, the one a cancel stopped in too.
                    ops.AppendLog(unzip.LastError());
                    // A stopped extraction is told once, by the window, not as an error of this file.
                    if (!ops.CancelRequested()) {
                        view.ShowMessage(kFileExtractionError);
                    }
                }
            });
    } else {
        for (const std::string& file : files) {
            if (ops.CancelRequested()) {
                break;
            }
            if (!ExtractVirtualFile(file, unzip, ops, view) && !ops.CancelRequested()) {
                view.ShowMessage(kFileExtractionError);
            }
        }
    }
    SetCurrentPath(previous);
    return true;
}

} // namespace tarnwick
