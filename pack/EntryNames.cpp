#include "pack/EntryNames.h"

#include "base/Text.h"
#include "pack/Packer.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <unordered_set>
#include <utility>

namespace tarnwick {

namespace {

std::vector<std::string>& PathList() {
    static std::vector<std::string> paths;
    return paths;
}

// Calls visit(part, last) for each part of name between slashes, empty parts included, until
// visit returns false; returns whether every part was visited.
template <typename Visit> bool ForEachComponent(std::string_view name, Visit visit) {
    for (std::string_view::size_type start = 0;;) {
        const auto slash = name.find('/', start);
        const bool last = slash == std::string_view::npos;
        if (!visit(name.substr(start, last ? std::string_view::npos : slash - start), last)) {
            return false;
        }
        if (last) {
            return true;
        }
        start = slash + 1;
    }
}

bool IsDotComponent(std::string_view part) {
    return part == "." || part == "..";
}

bool IsDriveDesignation(const std::string& name) {
    const unsigned char first = name.empty() ? 0 : static_cast<unsigned char>(name[0]);
    const bool letter = (first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z');
    return letter && name.size() >= 2 && name[1] == ':';
}

bool HasControlCharacter(const std::string& name) {
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            return true;
        }
    }
    return false;
}

} // namespace

const std::vector<std::string>& ArchivePaths() {
    return PathList();
}

int ArchivePathsCount() {
    return static_cast<int>(PathList().size());
}

void CollectArchivePaths(const Packer& zip) {
    CollectArchivePaths(zip.ArchiveEntryNames());
}

void CollectArchivePaths(const std::vector<std::string>& entryNames) {
    std::vector<std::string>& paths = PathList();
    paths.clear();
    std::unordered_set<std::string> seen;
    for (const std::string& entry : entryNames) {
        if (std::string folder = EntryFolderPart(entry); seen.insert(folder).second) {
            paths.push_back(std::move(folder));
        }
    }
    // Longest first means deepest first (a folder's name is longer than its parent's), so that
    // emptied folders can be removed in this order; folders of one length keep their first mention.
    std::stable_sort(paths.begin(), paths.end(),
                     [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

void ClearArchivePaths() {
    PathList().clear();
}

std::string EntryFolderPart(const std::string& entryName) {
    const auto slash = entryName.rfind('/');
    return slash == std::string::npos ? std::string() : entryName.substr(0, slash + 1);
}

std::string EntryFileName(const std::string& entryName) {
    const auto slash = entryName.rfind('/');
    return slash == std::string::npos ? entryName : entryName.substr(slash + 1);
}

bool IsDirectoryEntry(const std::string& entryName) {
    return !entryName.empty() && entryName.back() == '/';
}

bool IsSafeEntryName(const std::string& entryName) {
    if (entryName.empty() || entryName.front() == '/' || HasControlCharacter(entryName) ||
        entryName.find('\\') != std::string::npos || IsDriveDesignation(entryName)) {
        return false;
    }
    bool first = true;
    return ForEachComponent(entryName, [&first](std::string_view part, bool last) {
        // Only the last part may be empty, and only after a folder: that is a folder entry.
        const bool allowed = !IsDotComponent(part) && (!part.empty() || (last && !first));
        first = false;
        return allowed;
    });
}

std::string StoredEntryName(const std::string& listedName, bool storePaths) {
    std::string name = storePaths ? listedName : EntryFileName(listedName);
    if (storePaths && IsDriveDesignation(name)) {
        name.erase(0, name.size() > 2 && name[2] == '/' ? 3 : 2);
    }
    std::string stored;
    ForEachComponent(name, [&stored](std::string_view part, bool) {
        if (!part.empty() && !IsDotComponent(part)) {
            if (!stored.empty()) {
                stored += '/';
            }
            stored += part;
        }
        return true;
    });
    // A name ending in a separator would turn the file into a folder entry.
    if (!name.empty() && name.back() == '/') {
        return {};
    }
    return IsSafeEntryName(stored) && !IsDirectoryEntry(stored) ? stored : std::string();
}

bool NameCanBeStored(const std::string& name) {
    return !StoredEntryName(name, false).empty();
}

std::string PrintableEntryName(const std::string& entryName) {
    return PrintableText(entryName);
}

} // namespace tarnwick
