#pragma once

// The orderings of the virtual drive window that do not depend on any widget: how a pane's listing
// is sorted and which folders are offered as the set's root path.

#include <string>
#include <vector>

namespace tarnwick {

// Sorts a pane's listing, names and kinds together: larger kinds first (so "<dir>" rows before the
// files, and files by their size text compared as text, descending), equal kinds by ascending name;
// a ".." row is never moved away from a position it has reached. Strings compare byte by byte.
void SortListing(std::vector<std::string>& names, std::vector<std::string>& kinds);

// The folders that hold every one of the given files (full paths) and lie above the topmost folders
// that hold them, ascending, so the nearest common folder comes last. Empty when there is none, as
// for a file directly in "/".
[[nodiscard]] std::vector<std::string> RootPathCandidates(const std::vector<std::string>& fileNames);

} // namespace tarnwick
