#include "vdrive/Listing.h"

#include <algorithm>
#include <numeric>
#include <utility>

namespace tarnwick {
namespace {

constexpr const char* kUp = "..";

// Row j takes the place of row i in the exchange scheme.
bool Overtakes(const std::string& nameJ, const std::string& kindJ, const std::string& nameI, const std::string& kindI) {
    return kindI < kindJ || (kindI == kindJ && nameI != kUp && nameJ < nameI);
}

void ExchangeSort(std::vector<std::string>& names, std::vector<std::string>& kinds) {
    const std::size_t count = names.size();
    for (std::size_t i = 0; i + 1 < count; ++i) {
        for (std::size_t j = count - 1; j >= i + 1; --j) {
            if (Overtakes(names[j], kinds[j], names[i], kinds[i])) {
                std::swap(names[i], names[j]);
                std::swap(kinds[i], kinds[j]);
            }
        }
    }
}

// Each pass of the exchange scheme leaves the best remaining row in its place, so without a ".."
// that could stick somewhere in the middle the scheme ends in plain sorted order. Sorting that way
// keeps a folder of many thousand entries from taking quadratic time.
void OrderedSort(std::vector<std::string>& names, std::vector<std::string>& kinds, std::size_t from) {
    std::vector<std::size_t> order(names.size() - from);
    std::iota(order.begin(), order.end(), from);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return kinds[a] > kinds[b] || (kinds[a] == kinds[b] && names[a] < names[b]);
    });
    std::vector<std::string> sortedNames;
    std::vector<std::string> sortedKinds;
    sortedNames.reserve(order.size());
    sortedKinds.reserve(order.size());
    for (const std::size_t index : order) {
        sortedNames.push_back(std::move(names[index]));
        sortedKinds.push_back(std::move(kinds[index]));
    }
    std::move(sortedNames.begin(), sortedNames.end(), names.begin() + static_cast<std::ptrdiff_t>(from));
    std::move(sortedKinds.begin(), sortedKinds.end(), kinds.begin() + static_cast<std::ptrdiff_t>(from));
}

// The folder part of a path, up to and including its last "/"; empty without one.
std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

void SortUnique(std::vector<std::string>& items) {
    std::sort(items.begin(), items.end());
    items.erase(std::unique(items.begin(), items.end()), items.end());
}

} // namespace

void SortListing(std::vector<std::string>& names, std::vector<std::string>& kinds) {
    const std::size_t count = std::min(names.size(), kinds.size());
    names.resize(count);
    kinds.resize(count);
    if (count < 2) {
        return;
    }
    const bool upLater = std::find(names.begin() + 1, names.end(), kUp) != names.end();
    const bool upFirst = names.front() == kUp;
    const bool firstStays = upFirst && std::none_of(kinds.begin() + 1, kinds.end(),
                                                    [&](const std::string& k) { return kinds.front() < k; });
    if (upLater || (upFirst && !firstStays)) {
        ExchangeSort(names, kinds);
        return;
    }
    OrderedSort(names, kinds, upFirst ? 1 : 0);
}

// Folder strings always begin with "/", so a folder lies inside another exactly when the other is
// its prefix; that is the containment test used throughout.
std::vector<std::string> RootPathCandidates(const std::vector<std::string>& fileNames) {
    std::vector<std::string> folders;
    folders.reserve(fileNames.size());
    for (const std::string& name : fileNames) {
        folders.push_back(FolderOf(name));
    }
    SortUnique(folders);
    // Topmost folders: in ascending order a folder comes before every folder inside it.
    std::vector<std::string> topmost;
    for (const std::string& folder : folders) {
        if (std::none_of(topmost.begin(), topmost.end(), [&](const std::string& t) { return StartsWith(folder, t); })) {
            topmost.push_back(folder);
        }
    }
    std::vector<std::string> candidates;
    for (const std::string& folder : topmost) {
        for (std::size_t slash = folder.find('/'); slash != std::string::npos; slash = folder.find('/', slash + 1)) {
            if (slash + 1 < folder.size()) {
                candidates.push_back(folder.substr(0, slash + 1));
            }
        }
    }
    SortUnique(candidates);
    for (const std::string& folder : topmost) {
        std::erase_if(candidates, [&](const std::string& c) { return !StartsWith(folder, c); });
    }
    return candidates;
}

} // namespace tarnwick
