#pragma once

// Archive entry names: the folder list of a finished archive (ArchivePaths), and the rules that
// turn file names into entry names and decide which stored names may ever reach the disk.

#include <string>
#include <vector>

namespace tarnwick {

class Packer;

// The module's list of folder parts, filled by CollectArchivePaths, longest first.
[[nodiscard]] const std::vector<std::string>& ArchivePaths();
[[nodiscard]] int ArchivePathsCount();

// Replaces ArchivePaths by the folder parts ("/"-separated, ending in "/", or empty) of the entries
// of the packer's last archive, each once, sorted longest first (folders of one length in the order
// they are first mentioned).
void CollectArchivePaths(const Packer& zip);
// The same over a list of entry names in directory order.
void CollectArchivePaths(const std::vector<std::string>& entryNames);
// Empties ArchivePaths.
void ClearArchivePaths();

// Everything up to and including the last "/", or empty.
[[nodiscard]] std::string EntryFolderPart(const std::string& entryName);
// Everything after the last "/".
[[nodiscard]] std::string EntryFileName(const std::string& entryName);
// A stored name ending in "/" names a folder, not a file.
[[nodiscard]] bool IsDirectoryEntry(const std::string& entryName);

// Whether a stored entry name may be used at all when extracting: no absolute name, no drive
// designation, no backslash, no "." or ".." component, no empty component except the trailing
// one of a folder entry, no control character. Names from an archive are outside input.
[[nodiscard]] bool IsSafeEntryName(const std::string& entryName);

// The entry name under which the listed file is stored. Without storePaths: its bare file name.
// With storePaths: its folder part and file name, a leading drive designation and leading "/"
// dropped; "." and ".." components and empty components are dropped too. Empty when no name
// that passes IsSafeEntryName can be formed (the packer then skips the file).
[[nodiscard]] std::string StoredEntryName(const std::string& listedName, bool storePaths);

// Why the packer leaves a file out when StoredEntryName finds no name for it.
inline constexpr const char* kUnstorableNameReason =
    "its name can't be stored (a backslash, a control character or no file name)";
// Whether the last component of name can be stored in an archive at all, by the rule of
// StoredEntryName: what the virtual drive window marks before the packer refuses it.
[[nodiscard]] bool NameCanBeStored(const std::string& name);

// The name with control characters written as \xNN, for messages about refused entries.
[[nodiscard]] std::string PrintableEntryName(const std::string& entryName);

} // namespace tarnwick
