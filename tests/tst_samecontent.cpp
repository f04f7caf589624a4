#include "StagedFileTests.h"
#include "XfsDisk.h"
#include "oracle/FileCopier.h"

#include <QFile>
#include <QScopeGuard>
#include <QTest>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

// A copy that already holds its source's bytes stays as it is.
class TestSameContent : public QObject, private CopyFolders
{
    Q_OBJECT

private slots:
    void init() { makeFolders(); }
    void unchangedFileStays_data();
    void unchangedFileStays();
    void sharedBlocksAreEqualUnread();
};

void TestSameContent::unchangedFileStays_data()
{
    QTest::addColumn<Direction>("direction");
    QTest::addColumn<int>("sourceMode");
    QTest::addColumn<int>("targetMode");
    QTest::addColumn<bool>("sameTimes");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("expectedMode");
    QTest::addColumn<bool>("otherName"); // the target has a second name (a hard link)

    const auto backup = Direction::ToContainer;
    const auto restore = Direction::FromContainer;
    const QByteArray text("the same bytes\n");
    // Backing up, a copy with another name is replaced, whatever it holds: changed in place,
    // its bits, times and attributes would change the file under its other name, which may
    // lie outside the container.
    QTest::newRow("backup, other name, same times")
        << backup << 0644 << 0644 << true << text << 0644 << true;
    QTest::newRow("backup, other name, other bits")
        << backup << 0600 << 0644 << false << text << 0600 << true;
    QTest::newRow("backup, same times") << backup << 0644 << 0644 << true << text << 0644 << false;
    QTest::newRow("backup, other times")
        << backup << 0644 << 0644 << false << text << 0644 << false;
    QTest::newRow("backup, other bits") << backup << 0600 << 0644 << true << text << 0600 << false;
    QTest::newRow("restore, other times")
        << restore << 0644 << 0644 << false << text << 0644 << false;
    QTest::newRow("restore keeps its own bits")
        << restore << 0755 << 0600 << false << text << 0600 << false;
    // Counted as copied, though a different content would not replace them.
    QTest::newRow("backup, hand-made read-only copy")
        << backup << 0644 << 0444 << false << text << 0444 << false;
    QTest::newRow("restore, read-only file")
        << restore << 0644 << 0444 << false << text << 0444 << false;
    QTest::newRow("empty file") << backup << 0644 << 0644 << false << QByteArray() << 0644 << false;
    QTest::newRow("several buffers long")
        << restore << 0644 << 0644 << false << randomBytes(600 * 1024 + 3) << 0644 << false;
}

void TestSameContent::unchangedFileStays()
{
    QFETCH(Direction, direction);
    QFETCH(int, sourceMode);
    QFETCH(int, targetMode);
    QFETCH(bool, sameTimes);
    QFETCH(QByteArray, content);
    QFETCH(int, expectedMode);
    QFETCH(bool, otherName);

    const QString from = path("src/log.txt");
    const QString to = path("dst/log.txt");
    writeFile(from, content, mode_t(sourceMode));
    writeFile(to, content, 0644, sameTimes ? sourceMtime : timespec{1000000000, 5});
    const bool linked = otherName || direction == Direction::FromContainer;
    if (linked)
        QCOMPARE(::link(QFile::encodeName(to).constData(),
                        QFile::encodeName(path("dst/other-name.txt")).constData()),
                 0);
    // A program that keeps the file open and goes on writing to it, as a log is written.
    const int writer = ::open(QFile::encodeName(to).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    QVERIFY(writer >= 0);
    const auto closeWriter = qScopeGuard([&] { ::close(writer); });
    QCOMPARE(::chmod(QFile::encodeName(to).constData(), mode_t(targetMode)), 0);
    const struct stat before = statOf(to);

    FileCopier copier;
    QVERIFY(copier.copy(from, to, direction));
    QVERIFY(copier.flushFolders());

    const struct stat after = statOf(to);
    QCOMPARE(after.st_mode & 07777, mode_t(expectedMode));
    QCOMPARE(after.st_mtim.tv_sec, sourceMtime.tv_sec);
    QCOMPARE(after.st_mtim.tv_nsec, sourceMtime.tv_nsec);
    if (otherName && direction == Direction::ToContainer) {
        // A new file; the other name keeps the old one exactly as it was, and the writer
        // goes on writing there.
        QVERIFY(after.st_ino != before.st_ino);
        QCOMPARE(after.st_nlink, nlink_t(1));
        const struct stat kept = statOf(path("dst/other-name.txt"));
        QCOMPARE(kept.st_ino, before.st_ino);
        QCOMPARE(kept.st_nlink, nlink_t(1));
        QCOMPARE(kept.st_mode & 07777, before.st_mode & 07777);
        QCOMPARE(kept.st_mtim.tv_sec, before.st_mtim.tv_sec);
        QCOMPARE(kept.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        QCOMPARE(listing(path("dst")), (QStringList{"log.txt", "other-name.txt"}));
        QCOMPARE(::write(writer, "more\n", 5), ssize_t(5));
        QCOMPARE(stateOf(to).bytes, content);
        QCOMPARE(stateOf(path("dst/other-name.txt")).bytes, content + "more\n");
        return;
    }
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_nlink, nlink_t(linked ? 2 : 1));
    if (sameTimes && sourceMode == targetMode) {
        // Nothing to set: the file was not written at all.
        QCOMPARE(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
        QCOMPARE(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
    }
    const QStringList names =
        linked ? QStringList{"log.txt", "other-name.txt"} : QStringList{"log.txt"};
    QCOMPARE(listing(path("dst")), names);
    QCOMPARE(::write(writer, "more\n", 5), ssize_t(5));
    QCOMPARE(stateOf(to).bytes, content + "more\n");
}

void TestSameContent::sharedBlocksAreEqualUnread()
{
    const QString disk = path("xfs");
    const XfsDisk xfs(path("xfs.img"), disk);
    QVERIFY(!xfs.failed());
    if (!xfs.skipReason().isEmpty())
        QSKIP(qPrintable(xfs.skipReason()));

    const QString from = disk + "/a.bin";
    const QString to = disk + "/b.bin";
    const QByteArray content = randomBytes(4 * 1024 * 1024 + 5);
    writeFile(from, content);
    {
        FileCopier copier;
        QVERIFY(copier.copy(from, to)); // a clone of a.bin
    }
    const struct stat before = statOf(to);

    // Reading either file would show as an access.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    QVERIFY(watch >= 0);
    const auto closeWatch = qScopeGuard([&] { ::close(watch); });
    QVERIFY(::inotify_add_watch(watch, QFile::encodeName(from).constData(), IN_ACCESS) >= 0);
    QVERIFY(::inotify_add_watch(watch, QFile::encodeName(to).constData(), IN_ACCESS) >= 0);
    FileCopier copier;
    QVERIFY(copier.copy(from, to));
    alignas(inotify_event) char events[4096];
    QCOMPARE(::read(watch, events, sizeof events), ssize_t(-1));
    QCOMPARE(statOf(to).st_ino, before.st_ino);
    QCOMPARE(stateOf(to).bytes, content);

    // Once the source changes where the map cannot see it, the bytes decide.
    const int fd = ::open(QFile::encodeName(from).constData(), O_WRONLY | O_CLOEXEC);
    QVERIFY(fd >= 0);
    QCOMPARE(::pwrite(fd, "x", 1, 1000), ssize_t(1));
    ::close(fd);
    writeFile(from, stateOf(from).bytes); // the times back, the new byte kept
    QVERIFY(copier.copy(from, to));
    QVERIFY(statOf(to).st_ino != before.st_ino);
    QCOMPARE(stateOf(to).bytes, stateOf(from).bytes);
}

QTEST_GUILESS_MAIN(TestSameContent)
#include "tst_samecontent.moc"
