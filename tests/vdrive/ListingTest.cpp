#include "vdrive/Listing.h"

#include <gtest/gtest.h>

#include <random>
#include <utility>

namespace tarnwick {
namespace {

using Rows = std::vector<std::pair<std::string, std::string>>;

Rows Sorted(Rows rows) {
    std::vector<std::string> names;
    std::vector<std::string> kinds;
    for (const auto& [name, kind] : rows) {
        names.push_back(name);
        kinds.push_back(kind);
    }
    SortListing(names, kinds);
    Rows out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        out.emplace_back(names[i], kinds[i]);
    }
    return out;
}

// The exchange scheme written out step by step, as the reference for any input.
Rows Reference(Rows rows) {
    for (std::size_t i = 0; i + 1 < rows.size(); ++i) {
        for (std::size_t j = rows.size() - 1; j >= i + 1; --j) {
            const bool exchange =
                rows[i].second < rows[j].second ||
                (rows[i].second == rows[j].second && rows[i].first != ".." && rows[j].first < rows[i].first);
            if (exchange) {
                std::swap(rows[i], rows[j]);
            }
        }
    }
    return rows;
}

TEST(SortListing, OrdersOfTheWindow) {
    const struct {
        Rows input;
        Rows expected;
    } cases[] = {
        // Folders first; files by size text, descending, so 5 comes before 12 and 9 before 10000.
        {{{"b.txt", "12"}, {"..", "<dir>"}, {"a.txt", "5"}, {"sub", "<dir>"}},
         {{"..", "<dir>"}, {"sub", "<dir>"}, {"a.txt", "5"}, {"b.txt", "12"}}},
        {{{"big", "10000"}, {"small", "9"}}, {{"small", "9"}, {"big", "10000"}}},
        // Equal kinds by name, bytes compared unsigned, a prefix first.
        {{{"ab", "3"}, {"\xc3\xa9", "3"}, {"a", "3"}, {"B", "3"}},
         {{"B", "3"}, {"a", "3"}, {"ab", "3"}, {"\xc3\xa9", "3"}}},
        // ".." at the top stays there, even before a name that sorts lower.
        {{{"..", "<dir>"}, {"-x", "<dir>"}, {"f", "1"}}, {{"..", "<dir>"}, {"-x", "<dir>"}, {"f", "1"}}},
        // ".." further down is caught where it first reaches.
        {{{"b", "<dir>"}, {"..", "<dir>"}, {"-x", "<dir>"}}, {{"-x", "<dir>"}, {"..", "<dir>"}, {"b", "<dir>"}}},
        {{{"f", "1"}, {"..", "<dir>"}}, {{"..", "<dir>"}, {"f", "1"}}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Sorted(c.input), c.expected);
        EXPECT_EQ(Reference(c.input), c.expected);
    }
}

TEST(SortListing, AgreesWithTheExchangeSchemeOnAnyListing) {
    std::mt19937 random(20261213);
    const std::vector<std::string> names{"..", "a", "b", "ab", "-", ".a", "Z", "a.txt", "b.txt", ".", "x y"};
    const std::vector<std::string> kinds{"<dir>", "<dir>", "0", "5", "12", "9", "10000", "123", ">", ""};
    for (int round = 0; round < 3000; ++round) {
        Rows rows(random() % 9);
        for (auto& [name, kind] : rows) {
            name = names[random() % names.size()];
            kind = kinds[random() % kinds.size()];
        }
        ASSERT_EQ(Sorted(rows), Reference(rows)) << "round " << round;
    }
}

TEST(RootPathCandidates, FoldersAboveEveryFile) {
    using List = std::vector<std::string>;
    const struct {
        List files;
        List expected;
    } cases[] = {
        {{"/data/p/x.txt", "/data/p/q/y.txt"}, {"/", "/data/"}},
        {{"/data/p/q/y.txt", "/data/p/x.txt", "/data/p/z.txt"}, {"/", "/data/"}},
        {{"/srv/one/f", "/srv/two/g"}, {"/", "/srv/"}},
        // A file directly in "/" leaves nothing above it.
        {{"/x.txt"}, {}},
        {{"/data/p/x.txt", "/x.txt"}, {}},
        // A folder elsewhere that merely ends like another is not inside it.
        {{"/a/x/f", "/b/a/x/g"}, {"/"}},
        {{"/home/u/set/f"}, {"/", "/home/", "/home/u/"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RootPathCandidates(c.files), c.expected) << c.files.front();
    }
}

} // namespace
} // namespace tarnwick
