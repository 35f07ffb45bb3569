// The queue of files waiting for the password, without the window: real files and folders in a
// temporary folder.

#include "ui/WaitingFileQueue.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

namespace tarnwick {
namespace {

using Next = WaitingFileQueue::Next;

// Each test gets its own temporary folder, and the files and folders made there really exist, so
// the queue can tell them apart from names that exist nowhere.
class WaitingFileQueueTest : public ::testing::Test {
protected:
    // Stopping here when the temporary folder could not be made keeps every later path from
    // pointing at a folder that is not there.
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    // Makes an empty file by opening it for writing; the QFile closes it when it goes out of
    // scope. The check is EXPECT rather than ASSERT because ASSERT cannot be used in a function
    // that returns a value.
    [[nodiscard]] QString File(const QString& name) const {
        const QString path = m_dir.path() + QLatin1Char('/') + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        return path;
    }
    [[nodiscard]] QString Folder(const QString& name) const {
        // The returned path is joined the same way as in File, so it compares equal to what the
        // queue reports in Paths().
        EXPECT_TRUE(QDir(m_dir.path()).mkpath(name));
        return m_dir.path() + QLatin1Char('/') + name;
    }

    // QTemporaryDir deletes the folder and everything in it when the fixture is destroyed, so no
    // test sees another test's files.
    QTemporaryDir m_dir;
};

TEST_F(WaitingFileQueueTest, KeepsOrderAndReportsWhatDoesNotExist) {
    // The second file is made before the first, so the order checked later comes from the order of
    // Add's arguments, not from the order of creation.
    const QString second = File(QStringLiteral("b.txt"));
    const QString first = File(QStringLiteral("a.txt"));
    const QString folder = Folder(QStringLiteral("docs"));
    const QString missing = m_dir.path() + QStringLiteral("/gone.txt");
    // The result of Add holds one message for each name that cannot be opened; a folder is
    // accepted like a file.
    WaitingFileQueue queue;
    EXPECT_EQ(queue.Add({first, missing, second}),
              QStringList{QStringLiteral("\"%1\" cannot be opened: no such file.").arg(missing)});
    // Files handed over later join the end; a name that is no file is reported as given.
    EXPECT_EQ(queue.Add({QStringLiteral("nowhere/x.txt"), folder}),
              QStringList{QStringLiteral("\"nowhere/x.txt\" cannot be opened: no such file.")});
    // The missing name is dropped, the first call's two files keep their order, and the folder
    // from the second call follows them.
    EXPECT_EQ(queue.Paths(), (QStringList{first, second, folder}));
    // Only the first is announced; the others wait their turn.
    EXPECT_EQ(queue.Announcement(),
              QStringLiteral("\"a.txt\" will be encoded: type the password, choose the method and press \"ENcode\"."));
}

TEST_F(WaitingFileQueueTest, RelativePathsBecomeAbsolute) {
    const QString file = File(QStringLiteral("r.txt"));
    // The current folder belongs to the whole process, so it is saved here and put back before the
    // test ends.
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(m_dir.path()));
    WaitingFileQueue queue;
    EXPECT_TRUE(queue.Add({QStringLiteral("r.txt")}).isEmpty());
    // It is restored before Paths() is checked, which shows the absolute path was fixed when Add
    // ran, not when it was read.
    ASSERT_TRUE(QDir::setCurrent(previous));
    EXPECT_EQ(queue.Paths(), QStringList{file});
}

// Which button the first waiting one belongs to, and what the log says about it.
TEST_F(WaitingFileQueueTest, FirstBelongsToOneButton) {
    struct Case {
        QString name;
        bool folder;
        bool decode;
        QString announcement;
    };
    const QString encoded =
        QStringLiteral("will be encoded: type the password, choose the method and press \"ENcode\".");
    const QString decoded = QStringLiteral("will be decoded: type the password and press \"DEcode\".");
    const QString packed = QStringLiteral("will be packed: type the password and press \"ENcode\"; the virtual drive "
                                          "window opens with the folder gathered.");
    // Case matters neither for ".mox" nor for ".MO1". Only the last extension counts, so
    // "report.mox.txt" is encoded. A folder is packed even when its name ends in ".mox".
    const std::vector<Case> cases = {
        {QStringLiteral("report.txt"), false, false, QStringLiteral("\"report.txt\" ") + encoded},
        {QStringLiteral("report.mox"), false, true, QStringLiteral("\"report.mox\" ") + decoded},
        {QStringLiteral("OLD.MO1"), false, true, QStringLiteral("\"OLD.MO1\" ") + decoded},
        {QStringLiteral("report.mox.txt"), false, false, QStringLiteral("\"report.mox.txt\" ") + encoded},
        {QStringLiteral("docs"), true, false, QStringLiteral("\"docs\" ") + packed},
        {QStringLiteral("set.mox"), true, false, QStringLiteral("\"set.mox\" ") + packed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        // All cases share one temporary folder; their names differ, so none of them clashes with
        // another.
        const QString path = c.folder ? Folder(c.name) : File(c.name);
        WaitingFileQueue queue;
        ASSERT_TRUE(queue.Add({path}).isEmpty());
        EXPECT_EQ(queue.Announcement(), c.announcement);
        EXPECT_EQ(queue.FirstWaitsForDecode(), c.decode);
        EXPECT_EQ(queue.FirstIsFolder(), c.folder);
        // Only the button that matches the first waiting one gets its path; the other button gets
        // an empty string.
        EXPECT_EQ(queue.FirstFor(c.decode), path);
        EXPECT_TRUE(queue.FirstFor(!c.decode).isEmpty());
    }
}

// After a run that was offered the first of two waiting files.
TEST_F(WaitingFileQueueTest, RunOutcomeDecidesWhatFollows) {
    struct Case {
        const char* what;
        bool offerTaken;
        bool completed;
        bool passwordTyped;
        Next next;
        bool firstLeft;
    };
    // The first waiting one leaves only when the offer was taken and the run completed. Whether
    // the next one starts at once or is only announced depends on whether the password is still
    // typed.
    const Case cases[] = {
        {"run stopped before taking the file", false, false, true, Next::Nothing, false},
        {"untaken offer, outcome of an earlier run", false, true, true, Next::Nothing, false},
        {"failed run", true, false, true, Next::Announce, false},
        {"completed, password typed", true, true, true, Next::Start, true},
        {"completed, password gone", true, true, false, Next::Announce, true},
    };
    const QString first = File(QStringLiteral("first.txt"));
    // Because the second one is a ".mox", the announcement switches to the decode wording once the
    // first one leaves, which shows that the announcement follows the new head of the queue.
    const QString second = File(QStringLiteral("second.mox"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WaitingFileQueue queue;
        ASSERT_TRUE(queue.Add({first, second}).isEmpty());
        EXPECT_EQ(queue.AfterRun(c.offerTaken, c.completed, c.passwordTyped), c.next);
        if (c.firstLeft) {
            EXPECT_EQ(queue.Paths(), QStringList{second});
            EXPECT_EQ(queue.Announcement(),
                      QStringLiteral("\"second.mox\" will be decoded: type the password and press \"DEcode\"."));
            EXPECT_EQ(queue.FirstFor(true), second);
        } else {
            EXPECT_EQ(queue.Paths(), (QStringList{first, second}));
            EXPECT_EQ(queue.FirstFor(false), first);
        }
    }
}

// Once the last one is done the queue is empty: nothing is announced, neither button is offered a
// file, and a further run leaves it empty.
TEST_F(WaitingFileQueueTest, EmptiedQueueOffersNothing) {
    const QString only = File(QStringLiteral("only.mox"));
    WaitingFileQueue queue;
    ASSERT_TRUE(queue.Add({only}).isEmpty());
    // The last file leaving returns Nothing even though a password is typed, because nothing is
    // left to start.
    EXPECT_EQ(queue.AfterRun(true, true, true), Next::Nothing);
    EXPECT_TRUE(queue.IsEmpty());
    EXPECT_TRUE(queue.Announcement().isEmpty());
    EXPECT_TRUE(queue.FirstFor(true).isEmpty());
    EXPECT_TRUE(queue.FirstFor(false).isEmpty());
    EXPECT_FALSE(queue.FirstWaitsForDecode());
    EXPECT_FALSE(queue.FirstIsFolder());
    // A run on an already empty queue changes nothing and returns Nothing again.
    EXPECT_EQ(queue.AfterRun(true, true, true), Next::Nothing);
    EXPECT_TRUE(queue.IsEmpty());

    // A file handed over afterwards waits and is announced like the first one was.
    const QString later = File(QStringLiteral("later.txt"));
    EXPECT_TRUE(queue.Add({later}).isEmpty());
    EXPECT_EQ(queue.Paths(), QStringList{later});
    EXPECT_EQ(
        queue.Announcement(),
        QStringLiteral("\"later.txt\" will be encoded: type the password, choose the method and press \"ENcode\"."));
}

} // namespace
} // namespace tarnwick
