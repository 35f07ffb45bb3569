// The set model's listing of a decoded archive, checked against a plain reference. Each line of the
// input is an entry name; the names go into an archive in memory written here byte by byte (so that
// one name may appear twice, as in a hostile archive), which the unpacker reads and the model lists.
// The reference builds the same folders and files by full path: any difference aborts, and a shape
// that makes the listing slow shows as a time-out.

#include "FuzzSupport.h"

#include "pack/MultiFile.h"
#include "pack/UnitPack.h"
#include "pack/UnitZipPaths.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace tarnwick;

namespace {

void Put16(std::string& out, uint32_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}

void Put32(std::string& out, uint32_t value) {
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

// An archive of empty stored entries under the given names, duplicates and all.
std::string ArchiveOf(const std::vector<std::string>& names) {
    std::string local;
    std::string central;
    for (const std::string& name : names) {
        const auto offset = static_cast<uint32_t>(local.size());
        Put32(local, 0x04034b50);
        Put16(local, 20);
        for (int i = 0; i < 5; ++i) {
            Put16(local, 0); // flags, method, time, date, half of the CRC
        }
        Put16(local, 0);
        Put32(local, 0); // compressed size
        Put32(local, 0); // size
        Put16(local, static_cast<uint32_t>(name.size()));
        Put16(local, 0);
        local += name;

        Put32(central, 0x02014b50);
        Put16(central, 20);
        Put16(central, 20);
        for (int i = 0; i < 4; ++i) {
            Put16(central, 0); // flags, method, time, date
        }
        Put32(central, 0); // CRC
        Put32(central, 0);
        Put32(central, 0);
        Put16(central, static_cast<uint32_t>(name.size()));
        for (int i = 0; i < 4; ++i) {
            Put16(central, 0); // extra, comment, disk, internal attributes
        }
        Put32(central, 0);
        Put32(central, offset);
        central += name;
    }
    std::string archive = local + central;
    Put32(archive, 0x06054b50);
    Put16(archive, 0);
    Put16(archive, 0);
    Put16(archive, static_cast<uint32_t>(names.size()));
    Put16(archive, static_cast<uint32_t>(names.size()));
    Put32(archive, static_cast<uint32_t>(central.size()));
    Put32(archive, static_cast<uint32_t>(local.size()));
    Put16(archive, 0);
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
    std::string line;
    for (std::size_t i = 0; i <= size; ++i) {
        if (i == size || data[i] == '\n') {
            names.push_back(line);
            line.clear();
        } else if (data[i] != 0) {
            // libzip ends a name at a NUL: such a name could not be compared.
            line += static_cast<char>(data[i]);
        }
    }
    if (names.size() > 0xFFFF ||
        std::any_of(names.begin(), names.end(), [](const std::string& n) { return n.empty() || n.size() > 0xFFFF; })) {
        return 0;
    }
    const std::string archive = ArchiveOf(names);
    VUnZip unzip;
    unzip.OpenUnpackStream();
    if (!unzip.WriteUnpackStream(reinterpret_cast<const uint8_t*>(archive.data()), archive.size())) {
        std::abort();
    }
    unzip.SetArchiveName(std::string());
    fuzz::QuietWindow ops;
    TxMultiFile set;
    if (!set.UnProcess1Click(unzip, ops)) {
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
        for (const OneFileRecord& file : paths[i].Files) {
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
