/*
 * Checks that a set keeps the folder tree, file rows and log lines it has always had, whether it
 * is listed from an archive or built by hand. Each test builds a fresh set, drives it through the
 * calls a window would make, and compares a text dump of every folder against a frozen string. The
 * cases cover repeated and unsafe entry names, identifier reuse, cancel polling, the nesting
 * bound, and walking a real tree under a low descriptor limit with a monitor that can stop the
 * walk.
 */
#include "pack/MultiFileSet.h"
#include "pack/Packer.h"
#include "tests/pack/PackTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <sys/resource.h>

namespace tarnwick {
namespace {

using testing::MakeZip;
using testing::ReadFile;
using testing::ScratchDir;
using testing::ScriptedOps;
using testing::WriteFile;

// Everything a user or the packer can see of a set, one line per folder in creation order:
// "id^parent name [full name]: rows of its listing", each file row with its size and, after "#",
// its archive index. The current folder is put back afterwards.
std::string Dump(MultiFileSet& set) {
    std::ostringstream out;
    // Saved so that visiting each folder below can be undone at the end; the dump must leave the
    // set as it found it.
    const int64_t current = set.CurrentPathId();
    std::vector<int32_t> ids;
    // Ids are copied first because the walk below calls SetCurrentPath on the same set while
    // reading the header.
    for (const SetFolder& path : set.Set().Header.Paths) {
        ids.push_back(path.PathId);
    }
    for (const int32_t id : ids) {
        EXPECT_TRUE(set.SetCurrentPath(id));
        std::vector<std::string> names;
        std::vector<std::string> kinds;
        // kinds holds kDirKind for a folder row; for a file row it holds the text printed after
        // ':', the size in every frozen case.
        set.ListCurrentPath(names, kinds);
        const SetFolder& path = set.Set().Header.Paths[static_cast<std::size_t>(set.IndexOfPath(id))];
        out << id << '^' << path.ParentId << ' ' << path.PathName << " [" << set.CurrentPathName() << "]:";
        // Counts file rows only, so the n-th file row is read back as CurrentFile(n); folder rows,
        // "../" included, do not advance it.
        std::size_t file = 0;
        for (std::size_t i = 0; i < names.size(); ++i) {
            out << ' ' << names[i];
            if (kinds[i] == kDirKind) {
                out << '/';
            } else {
                // For example "z.txt:1#2" is a one-byte file from archive entry 2; a file gathered
                // by hand shows "#0".
                out << ':' << kinds[i] << '#' << set.CurrentFile(static_cast<int>(file++))->ArchiveIndex;
            }
        }
        out << '\n';
    }
    set.SetCurrentPath(current);
    out << "files " << set.FileCount() << ", bytes " << set.FullFilesSize();
    return out.str();
}

// An archive may hold one name twice, which libzip refuses to write: the entries are written
// under stand-in names of the same length, then the stand-in is replaced by the name in the bytes.
void MakeZipWithRepeats(const std::string& path, std::vector<std::pair<std::string, std::string>> entries) {
    int serial = 0;
    for (auto& entry : entries) {
        const auto mark = entry.first.find('~');
        if (mark != std::string::npos) {
            // Each '~' becomes the next letter, so "same.tx~" twice becomes "same.txA" and
            // "same.txB": distinct for libzip, and the same length as "same.txt".
            entry.first[mark] = static_cast<char>('A' + serial++);
        }
    }
    MakeZip(path, entries);
    std::string bytes = ReadFile(path);
    // Both the local header and the central directory hold the name, so every occurrence is
    // patched; searching again from at + 1 finds each of them.
    for (std::string::size_type at = bytes.find("same.tx"); at != std::string::npos;
         at = bytes.find("same.tx", at + 1)) {
        bytes[at + 7] = 't';
    }
    // The patched bytes replace the archive that MakeZip wrote.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

struct ListingCase {
    const char* title;
    std::vector<std::pair<std::string, std::string>> entries;
    // The set as the listing left it, and the log lines it wrote.
    const char* dump;
    std::vector<std::string> log;
};

// Frozen from the first, plainly quadratic model, so that any faster one shows the very same set.
TEST(SetListing, ArchivesListAsTheyAlwaysHave) {
    // In the repeated-name case only the first entry of each path is listed: entries 0, 1 and 4
    // give 1 + 2 + 1 = 4 bytes. Folder ids follow first appearance, so in the folder-entry case
    // "deeper" gets 5 even though its parent is 2.
    const ListingCase cases[] = {
        {"nested folders",
         {{"a/b/c/x.txt", "xx"}, {"a/y.txt", "yyy"}, {"z.txt", "z"}, {"a/b/w.txt", "wwww"}},
         "0^-1 $root point []: a/ z.txt:1#2\n1^0 a [a/]: ../ b/ y.txt:3#1\n2^1 b [a/b/]: ../ c/ w.txt:4#3\n3^2 c "
         "[a/b/c/]: ../ x.txt:2#0\nfiles 4, bytes 10",
         {}},
        {"same names in different folders",
         {{"p/f.txt", "1"}, {"q/f.txt", "22"}, {"p/q/f.txt", "333"}, {"q/p/f.txt", "4444"}, {"f.txt", "55555"}},
         "0^-1 $root point []: p/ q/ f.txt:5#4\n1^0 p [p/]: ../ q/ f.txt:1#0\n2^0 q [q/]: ../ p/ f.txt:2#1\n3^1 q "
         "[p/q/]: ../ f.txt:3#2\n4^2 p [q/p/]: ../ f.txt:4#3\nfiles 5, bytes 15",
         {}},
        {"a second entry of one name",
         {{"d/same.tx~", "1"}, {"same.tx~", "22"}, {"d/same.tx~", "333"}, {"same.tx~", "4444"}, {"d/o.txt", "5"}},
         "0^-1 $root point []: d/ same.txt:2#1\n1^0 d [d/]: ../ same.txt:1#0 o.txt:1#4\nfiles 3, bytes 4",
         {"d/same.txt: a second entry of that name is not listed",
          "same.txt: a second entry of that name is not listed"}},
        {"empty folders and folder entries",
         {{"e/", ""}, {"e/inner/", ""}, {"f/g/", ""}, {"e/inner/deeper/", ""}, {"f/g/h.txt", "h"}, {"e/i.txt", "ii"}},
         "0^-1 $root point []: e/ f/\n1^0 e [e/]: ../ inner/ i.txt:2#5\n2^1 inner [e/inner/]: ../ deeper/\n3^0 f [f/]: "
         "../ g/\n4^3 g [f/g/]: ../ h.txt:1#4\n5^2 deeper [e/inner/deeper/]: ../\nfiles 2, bytes 3",
         {}},
        {"deep paths",
         {{"l0/l1/l2/l3/l4/l5/l6/l7/l8/l9/deep.txt", "deep"},
          {"l0/l1/l2/l3/l4/mid.txt", "mid"},
          {"l0/l1/l2/x/l4/side.txt", "side"}},
         "0^-1 $root point []: l0/\n1^0 l0 [l0/]: ../ l1/\n2^1 l1 [l0/l1/]: ../ l2/\n3^2 l2 [l0/l1/l2/]: ../ l3/ "
         "x/\n4^3 l3 [l0/l1/l2/l3/]: ../ l4/\n5^4 l4 [l0/l1/l2/l3/l4/]: ../ l5/ mid.txt:3#1\n6^5 l5 "
         "[l0/l1/l2/l3/l4/l5/]: ../ l6/\n7^6 l6 [l0/l1/l2/l3/l4/l5/l6/]: ../ l7/\n8^7 l7 [l0/l1/l2/l3/l4/l5/l6/l7/]: "
         "../ l8/\n9^8 l8 [l0/l1/l2/l3/l4/l5/l6/l7/l8/]: ../ l9/\n10^9 l9 [l0/l1/l2/l3/l4/l5/l6/l7/l8/l9/]: ../ "
         "deep.txt:4#0\n11^3 x [l0/l1/l2/x/]: ../ l4/\n12^11 l4 [l0/l1/l2/x/l4/]: ../ side.txt:4#2\nfiles 3, bytes 11",
         {}},
        {"unsafe names among safe ones",
         {{"../up.txt", "u"}, {"ok/a.txt", "a"}, {"ok/../b.txt", "b"}, {"ok/c\x01.txt", "c"}, {"ok/d.txt", "d"}},
         "0^-1 $root point []: ok/\n1^0 ok [ok/]: ../ a.txt:1#1 d.txt:1#4\nfiles 2, bytes 2",
         {"Skipped unsafe archive entry: ../up.txt", "Skipped unsafe archive entry: ok/../b.txt",
          "Skipped unsafe archive entry: ok/c\\x01.txt"}},
        {"folders in the order they first appear",
         {{"b/1", "1"}, {"a/1", "1"}, {"b/2", "22"}, {"c/b/1", "1"}, {"a/c/", ""}},
         "0^-1 $root point []: b/ a/ c/\n1^0 b [b/]: ../ 1:1#0 2:2#2\n2^0 a [a/]: ../ c/ 1:1#1\n3^0 c [c/]: ../ "
         "b/\n4^3 b [c/b/]: ../ 1:1#3\n5^2 c [a/c/]: ../\nfiles 4, bytes 5",
         {}},
    };
    for (const ListingCase& c : cases) {
        SCOPED_TRACE(c.title);
        // A fresh folder per case, so no archive is carried over from the case before.
        ScratchDir dir;
        MakeZipWithRepeats(dir / "set.zip", c.entries);
        MultiFileSet set;
        Unpacker unzip;
        ScriptedOps ops;
        unzip.SetArchiveName(dir / "set.zip");
        // The listing counts as done even when it skips entries; only the log and the failure
        // count show them.
        ASSERT_TRUE(set.LoadFromArchive(unzip, ops));
        EXPECT_EQ(set.CurrentPathId(), 0);
        EXPECT_EQ(Dump(set), c.dump);
        EXPECT_EQ(ops.log, c.log);
        // Every entry the listing leaves out is one the set cannot give back.
        EXPECT_EQ(unzip.Failures(), static_cast<int>(c.log.size()));
    }
}

struct GatherCase {
    const char* title;
    // Applied to an empty set; the dump and currentName are checked after it returns.
    std::function<void(MultiFileSet&)> steps;
    const char* dump;
    const char* currentName;
};

// The model's own operations, as the virtual drive window calls them, frozen the same way.
TEST(SetListing, GatheringAndRemovingAsTheyAlwaysHave) {
    const GatherCase cases[] = {
        {"duplicates refused per folder",
         [](MultiFileSet& set) {
             set.AddFile("/d/a", 1);
             // Refused: this folder already has /d/a. The same name is accepted again inside "s",
             // so 1 + 6 + 3 + 4 = 14 bytes.
             set.AddFile("/d/a", 2);
             // With true the new folder becomes current, which is why the next files land in "s";
             // with false the current folder stays put.
             set.AddPath("s", true);
             set.AddFile("/d/a", 3);
             set.AddFile("/d/b", 4);
             set.AddFile("/d/b", 5);
             set.PathUp();
             set.AddFile("/d/b", 6);
         },
         "0^-1 $root point []: s/ /d/a:1#0 /d/b:6#0\n1^0 s [s/]: ../ /d/a:3#0 /d/b:4#0\nfiles 4, bytes 14", ""},
        {"identifiers reused smallest first",
         [](MultiFileSet& set) {
             for (const char* name : {"one", "two", "three", "four", "five"}) {
                 set.AddPath(name, false);
             }
             set.EnterPath("two");
             set.AddPath("two-a", true);
             set.AddPath("two-b", false);
             set.PathUp();
             set.PathUp();
             // Frees id 4; removing "two" then frees 2 and the ids of its two nested folders, 6
             // and 7.
             set.RemovePath("four");
             set.RemovePath("two");
             // Takes the smallest free id, 2, then "seven" gets 4 and "eight" gets 6; the dump
             // lists them after the surviving folders, in the order they were added.
             set.AddPath("six", true);
             set.AddPath("seven", true);
             set.AddPath("eight", false);
             set.AddFile("/x", 9);
         },
         "0^-1 $root point []: one/ three/ five/ six/\n1^0 one [one/]: ../\n3^0 three [three/]: ../\n5^0 five [five/]: "
         "../\n2^0 six [six/]: ../ seven/\n4^2 seven [six/seven/]: ../ eight/ /x:9#0\n6^4 eight [six/seven/eight/]: "
         "../\nfiles 1, bytes 9",
         "six/seven/"},
        {"siblings of one name",
         [](MultiFileSet& set) {
             set.AddPath("D", false);
             set.AddPath("D", false);
             set.EnterPath("D");
             set.AddFile("/first", 1);
             set.PathUp();
             // With two siblings named D, the one just entered (id 1) goes, with its file, and the
             // later one (id 2) stays.
             set.RemovePath("D");
             set.EnterPath("D");
             set.AddFile("/second", 2);
             // Reuses id 1, freed above, for the new folder inside the surviving D.
             set.AddPath("D", true);
         },
         "0^-1 $root point []: D/\n2^0 D [D/]: ../ D/ /second:2#0\n1^2 D [D/D/]: ../\nfiles 1, bytes 2", "D/D/"},
        {"removing files and the current folder's parent's other children",
         [](MultiFileSet& set) {
             set.AddPath("keep", true);
             set.AddFile("/k1", 1);
             set.AddFile("/k2", 2);
             set.AddFile("/k3", 3);
             // A removed name can be added again; it comes back as the last row of its folder (k2
             // with 20 bytes).
             set.RemoveFile("/k2");
             set.AddFile("/k2", 20);
             set.PathUp();
             set.AddPath("gone", true);
             set.AddPath("deeper", true);
             set.AddFile("/g", 5);
             set.SetCurrentPath(1);
             // "gone" is not a child of "keep", the current folder, so nothing is removed.
             set.RemovePath("gone");
             // Refused as a duplicate: total files 4, bytes 1 + 3 + 20 + 5 = 29.
             set.AddFile("/k1", 1);
         },
         "0^-1 $root point []: keep/ gone/\n1^0 keep [keep/]: ../ /k1:1#0 /k3:3#0 /k2:20#0\n2^0 gone [gone/]: ../ "
         "deeper/\n3^2 deeper [gone/deeper/]: ../ /g:5#0\nfiles 4, bytes 29",
         "keep/"},
        {"removing and gathering right after clearing",
         [](MultiFileSet& set) {
             set.AddPath("a", false);
             set.RemovePath("a");
         },
         "0^-1 $root point []:\nfiles 0, bytes 0", ""},
        {"gathering a folder that cannot be entered right after clearing",
         [](MultiFileSet& set) { set.AddRealDir("/no/such/folder"); },
         "0^-1 $root point []: /no/such/folder/\n1^0 /no/such/folder [/no/such/folder/]: ../\nfiles 0, bytes 0",
         "$root point"},
        {"gathering an empty real folder right after clearing",
         [](MultiFileSet& set) {
             // Its destructor puts the working directory back when the lambda returns, so the
             // relative name "e" resolves only inside these steps.
             ScratchDir dir;
             std::filesystem::current_path(dir.Path());
             std::filesystem::create_directory("e");
             set.AddRealDir("e");
         },
         "0^-1 $root point []: e/\n1^0 e [e/]: ../\nfiles 0, bytes 0", ""},
    };
    for (const GatherCase& c : cases) {
        SCOPED_TRACE(c.title);
        MultiFileSet set;
        c.steps(set);
        EXPECT_EQ(set.CurrentPathName(), c.currentName);
        EXPECT_EQ(Dump(set), c.dump);
    }
}

// Every entry of a listing polls for cancel: a cancel stops it there, and the listing says so.
TEST(SetListing, CancelIsPolledBetweenEntries) {
    ScratchDir dir;
    std::vector<std::pair<std::string, std::string>> entries;
    // Five files in each of eight folders, so the listing must visit many entries before it is
    // cancelled.
    for (int i = 0; i < 40; ++i) {
        entries.emplace_back("d" + std::to_string(i % 8) + "/f" + std::to_string(i), "x");
    }
    MakeZip(dir / "set.zip", entries);
    MultiFileSet set;
    Unpacker unzip;
    ScriptedOps ops;
    // The cancel flag rises on the fifth pump. By then four files are listed, and the listing
    // stops and reports failure.
    ops.cancelAfterPumps = 5;
    unzip.SetArchiveName(dir / "set.zip");
    EXPECT_FALSE(set.LoadFromArchive(unzip, ops));
    EXPECT_EQ(ops.pumps, 5);
    EXPECT_EQ(set.FileCount(), 4);
    EXPECT_EQ(set.CurrentPathId(), 0);
}

// Folders nest as deep as a path of the system can; an entry deeper than that is left out and
// counted as not listed, without walking its folders.
TEST(SetListing, DeepestNestingIsBounded) {
    const auto chain = [](int levels) {
        std::string path;
        for (int level = 0; level < levels; ++level) {
            // The chain is levels copies of "d/", so a chain of kMaxSetDepth ends at folder id
            // kMaxSetDepth.
            path += "d/";
        }
        return path;
    };
    struct Case {
        int levels;
        int folders;
        int files;
        int failures;
    };
    // At the bound every folder plus the root is made. One level past it, only the root exists and
    // the entry counts as one failure. The 20000 case shows the depth check needs no walk of the
    // folders.
    const Case cases[] = {{kMaxSetDepth, kMaxSetDepth + 1, 1, 0}, {kMaxSetDepth + 1, 1, 0, 1}, {20000, 1, 0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.levels);
        ScratchDir dir;
        MakeZip(dir / "deep.zip", {{chain(c.levels) + "leaf.txt", "leaf"}});
        MultiFileSet set;
        Unpacker unzip;
        ScriptedOps ops;
        unzip.SetArchiveName(dir / "deep.zip");
        ASSERT_TRUE(set.LoadFromArchive(unzip, ops));
        EXPECT_EQ(set.PathCount(), c.folders);
        EXPECT_EQ(set.FileCount(), c.files);
        EXPECT_EQ(unzip.Failures(), c.failures);
        EXPECT_EQ(ops.log.size(), static_cast<std::size_t>(c.failures));
        if (c.failures > 0) {
            // The expected text spells the bound as 2048.
            EXPECT_EQ(ops.log[0], chain(c.levels) + "leaf.txt: nested deeper than 2048 folders, not listed");
        } else {
            ASSERT_TRUE(set.SetCurrentPath(kMaxSetDepth));
            EXPECT_EQ(set.CurrentPathName(), chain(kMaxSetDepth));
        }
    }
}

// Stops when its monitor says so, keeping what it has gathered.
class CountingMonitor : public GatherMonitor {
public:
    explicit CountingMonitor(int limit) : m_limit(limit) {}
    // Counts every call; with limit 50 the first 49 answer true and the 50th answers false.
    bool GoOn() override { return ++calls < m_limit; }
    int calls = 0;

private:
    int m_limit;
};

// A real tree deeper than the descriptors a process may hold is gathered whole: the walk holds
// one folder open at a time. A monitor is asked between entries and can stop the walk.
TEST(SetGathering, DeepTreesAndAMonitorThatStops) {
    ScratchDir dir;
    std::filesystem::current_path(dir.Path());
    std::string path = "deep";
    for (int level = 0; level < 300; ++level) {
        path += "/d";
    }
    std::filesystem::create_directories(path);
    WriteFile(path + "/leaf.txt", "leaf");
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    rlimit few = before;
    // With 64 descriptors a walk that kept all 301 levels open at once could not finish.
    few.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0);
    MultiFileSet set;
    // 1 << 30 calls are far more than the tree has entries, so this monitor never stops the walk.
    CountingMonitor patient(1 << 30);
    const bool completed = set.AddRealDir("deep", &patient);
    // Restored before any assertion, so a failing ASSERT cannot return with the low limit still in
    // force.
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
    EXPECT_TRUE(completed);
    // 302 folders: the root, "deep" and its 300 nested "d" folders.
    EXPECT_EQ(set.PathCount(), 302);
    ASSERT_EQ(set.FileCount(), 1);
    // The deepest folder was added last; its file is named by its full path, the scratch folder
    // joined to the relative path.
    EXPECT_EQ(set.Set().Header.Paths.back().Files[0].FileName, dir / path + "/leaf.txt");
    // The walk must leave the process's working directory where it was.
    EXPECT_EQ(std::filesystem::current_path().string(), dir.Path());

    MultiFileSet stopped;
    CountingMonitor impatient(50);
    EXPECT_FALSE(stopped.AddRealDir("deep", &impatient));
    EXPECT_EQ(impatient.calls, 50);
    // The stopped walk keeps the root plus 50 folders and never reaches the leaf file.
    EXPECT_EQ(stopped.PathCount(), 51);
    EXPECT_EQ(stopped.FileCount(), 0);
}

} // namespace
} // namespace tarnwick
