// The set model's listing of a decoded archive, checked against a plain reference. Each line of the
// input is an entry name; the names go into an archive in memory written here byte by byte (so that
// one name may appear twice, as in a hostile archive), which the unpacker reads and the model lists.
// The reference builds the same folders and files by full path: any difference aborts, and a shape
// that makes the listing slow shows as a time-out.

#include "FuzzSupport.h"

#include "pack/EntryNames.h"
#include "pack/MultiFileSet.h"
#include "pack/Packer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using namespace tarnwick;

namespace {

// Writes little-endian fields into memory sized beforehand.
class Writer {
public:
    explicit Writer(char* at) : m_at(at) {}
    void Put16(uint32_t value) {
        m_at[0] = static_cast<char>(value & 0xFF);
        m_at[1] = static_cast<char>((value >> 8) & 0xFF);
        m_at += 2;
    }
    void Put32(uint32_t value) {
        Put16(value & 0xFFFF);
        Put16(value >> 16);
    }
    void PutZeros(std::size_t count) {
        std::memset(m_at, 0, count);
        m_at += count;
    }
    void PutBytes(const std::string& bytes) {
        std::memcpy(m_at, bytes.data(), bytes.size());
        m_at += bytes.size();
    }

private:
    char* m_at;
};

constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kEndRecordSize = 22;

// An archive of empty stored entries under the given names, duplicates and all.
std::string ArchiveOf(const std::vector<std::string>& names) {
    std::size_t nameBytes = 0;
    for (const std::string& name : names) {
        nameBytes += name.size();
    }
    const std::size_t localSize = kLocalHeaderSize * names.size() + nameBytes;
    const std::size_t centralSize = kCentralHeaderSize * names.size() + nameBytes;
    std::string archive(localSize + centralSize + kEndRecordSize, '\0');
    Writer local(archive.data());
    Writer central(archive.data() + localSize);
    uint32_t offset = 0;
    for (const std::string& name : names) {
        local.Put32(0x04034b50);
        local.Put16(20);
        local.PutZeros(8 + 12); // flags, method, time, date; CRC, compressed size, size
        local.Put16(static_cast<uint32_t>(name.size()));
        local.Put16(0); // extra
        local.PutBytes(name);

        central.Put32(0x02014b50);
        central.Put16(20);
        central.Put16(20);
        central.PutZeros(8 + 12); // flags, method, time, date; CRC, compressed size, size
        central.Put16(static_cast<uint32_t>(name.size()));
        central.PutZeros(8 + 4); // extra, comment, disk, internal and external attributes
        central.Put32(offset);
        central.PutBytes(name);
        offset += static_cast<uint32_t>(kLocalHeaderSize + name.size());
    }
    Writer end(archive.data() + localSize + centralSize);
    end.Put32(0x06054b50);
    end.PutZeros(4); // this disk, the central directory's disk
    end.Put16(static_cast<uint32_t>(names.size()));
    end.Put16(static_cast<uint32_t>(names.size()));
    end.Put32(static_cast<uint32_t>(centralSize));
    end.Put32(static_cast<uint32_t>(localSize));
    end.Put16(0); // comment
    return archive;
}

// The listing as plainly as it can be said: folders in the order they first appear, each known by
// its parent and its name, with its files in order, a second file of one name in one folder left out.
struct Reference {
    struct Folder {
        std::size_t parent;
        std::string name;
        std::vector<std::string> files;
        std::set<std::string> fileNames;
    };
    std::vector<Folder> folders{{0, std::string(), {}, {}}};
    std::map<std::pair<std::size_t, std::string>, std::size_t> byParentAndName;

    void Add(const std::string& entry) {
        if (!IsSafeEntryName(entry)) {
            return;
        }
        const std::string folderPart = EntryFolderPart(entry);
        if (std::count(folderPart.begin(), folderPart.end(), '/') > kMaxSetDepth) {
            return;
        }
        std::size_t folder = 0;
        std::size_t start = 0;
        for (std::size_t slash = folderPart.find('/'); slash != std::string::npos;
             start = slash + 1, slash = folderPart.find('/', start)) {
            const auto key = std::make_pair(folder, folderPart.substr(start, slash - start));
            const auto [at, added] = byParentAndName.emplace(key, folders.size());
            if (added) {
                folders.push_back({folder, key.second, {}, {}});
            }
            folder = at->second;
        }
        if (!IsDirectoryEntry(entry) && folders[folder].fileNames.insert(EntryFileName(entry)).second) {
            folders[folder].files.push_back(EntryFileName(entry));
        }
    }
};

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> names;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    for (std::size_t start = 0;;) {
        const std::size_t end = std::min(input.find('\n', start), input.size());
        std::string& name = names.emplace_back(input.substr(start, end - start));
        // libzip ends a name at a NUL: such a name could not be compared.
        name.erase(std::remove(name.begin(), name.end(), '\0'), name.end());
        if (end == input.size()) {
            break;
        }
        start = end + 1;
    }
    if (names.size() > 0xFFFF ||
        std::any_of(names.begin(), names.end(), [](const std::string& n) { return n.empty() || n.size() > 0xFFFF; })) {
        return 0;
    }
    const std::string archive = ArchiveOf(names);
    Unpacker unzip;
    unzip.OpenUnpackStream();
    if (!unzip.WriteUnpackStream(reinterpret_cast<const uint8_t*>(archive.data()), archive.size())) {
        std::abort();
    }
    unzip.SetArchiveName(std::string());
    fuzz::QuietWindow ops;
    MultiFileSet set;
    if (!set.LoadFromArchive(unzip, ops)) {
        return 0;
    }
    Reference reference;
    for (const ZipEntryInfo& entry : unzip.Directory()) {
        reference.Add(entry.name);
    }
    unzip.CloseArchive();
    unzip.CloseUnpackStream();

    const auto& paths = set.Set().Header.Paths;
    Check(paths.size() == reference.folders.size());
    std::size_t fileCount = 0;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const Reference::Folder& expected = reference.folders[i];
        Check(set.IndexOfPath(paths[i].PathId) == static_cast<int>(i));
        Check(i == 0 || (paths[i].PathName == expected.name &&
                         set.IndexOfPath(paths[i].ParentId) == static_cast<int>(expected.parent)));
        std::vector<std::string> listed;
        for (const SetFile& file : paths[i].Files) {
            listed.push_back(file.FileName);
        }
        Check(listed == expected.files);
        fileCount += listed.size();
        // Every folder is found again by its name from its parent.
        if (i > 0) {
            Check(set.SetCurrentPath(paths[i].ParentId) && set.EnterPath(paths[i].PathName));
            Check(set.CurrentPathId() == paths[i].PathId);
        }
    }
    Check(static_cast<std::size_t>(set.FileCount()) == fileCount);
    // The full name of the folder made last, spelled from the reference.
    std::string full;
    for (std::size_t i = paths.size() - 1; i != 0; i = reference.folders[i].parent) {
        full.insert(0, reference.folders[i].name + "/");
    }
    Check(set.SetCurrentPath(paths.back().PathId) && set.CurrentPathName() == full);
    return 0;
}
