/*
 * Drives PassBatch over small trees in a temporary folder, with the user's files under dane and
 * their copies under zapas, and checks when targets change and which results are handed out when.
 * Lines are added to a batch, which stages the copies beside their targets; taking the results
 * commits them. Files are laid from texts such as "dane/a.txt=new@0", giving path, content and
 * age, where a larger number is older. Refusals of anonymous files and failing syncs come from the
 * operations object passed in as the last argument, so most tests need no special disk.
 */
#include "ExfatDisk.h"
#include "PassBatchTests.h"
#include "fakes/FailingSyncs.h"
#include "fakes/RefusingAnonymous.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <limits>
#include <memory>

#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

// The batch's commit: nothing changes until results are taken, results come in order, and
// failures, full disks and flushes that fail leave the old copies.
class TestPassBatch : public QObject
{
    Q_OBJECT

private slots:
    void nothingChangesUntilResultsAreTaken_data();
    void nothingChangesUntilResultsAreTaken();
    void droppedBatchLeavesTargets();
    void resultsShareTheirListLines_data();
    void resultsShareTheirListLines();
    void finishedResultsComeInOrder();
    void failedCopiesKeepOldCopies();
    void fullDiskFreedByEarlierCopies();
    void descriptorsForManyFolders();
    void targetChangedBeforeCommit_data();
    void targetChangedBeforeCommit();
    void stagedCopiesGoInBeforeALargeFile();
    void longCopyToldBeforeItBegins_data();
    void longCopyToldBeforeItBegins();
    void failedFolderFlush();
    void failedFileSystemSync_data();
    void failedFileSystemSync();
};

void TestPassBatch::nothingChangesUntilResultsAreTaken_data()
{
    QTest::addColumn<bool>("hiddenNames");

    QTest::newRow("anonymous files") << false;
    QTest::newRow("hidden names") << true;
}

// Looks at the target folder between staging and taking the results: the old copy must be
// untouched and the new b.txt not yet visible under its own name.
void TestPassBatch::nothingChangesUntilResultsAreTaken()
{
    QFETCH(bool, hiddenNames);
    QTemporaryDir dir;
    const QString root = dir.path();
    lay(root, QStringLiteral("dane/a.txt=new@0"));
    // Older than its source, so the age rule lets the copy go ahead.
    lay(root, QStringLiteral("zapas/a.txt=old@100"));
    lay(root, QStringLiteral("dane/b.txt=b@0"));
    const auto before = snapshot(root + QStringLiteral("/zapas"));

    PassBatch batch(Direction::ToContainer, root + QStringLiteral("/zapas"), listOf(root),
                    PathStyle::Native(), std::make_shared<RefusingAnonymous>(hiddenNames));
    batch.add(root + QStringLiteral("/dane/a.txt"));
    batch.add(root + QStringLiteral("/dane/b.txt"));
    // Staged beside their targets, without names yet or under hidden ones.
    auto staged = snapshot(root + QStringLiteral("/zapas"));
    QCOMPARE(staged.value(QStringLiteral("/a.txt")), before.value(QStringLiteral("/a.txt")));
    QVERIFY(!staged.contains(QStringLiteral("/b.txt")));
    // The old a.txt alone, or with it one hidden file for each of the two staged copies.
    QCOMPARE(staged.size(), hiddenNames ? 3 : 1);

    const QList<EntryResult> results = TakeResults(batch);
    QCOMPARE(results.size(), 2);
    QCOMPARE(results[0].outcome, Outcome::Copied);
    QCOMPARE(results[1].outcome, Outcome::Copied);
    const auto after = snapshot(root + QStringLiteral("/zapas"));
    // Naming every key also shows that no hidden file is left after the commit.
    QCOMPARE(after.keys(), (QStringList{"/a.txt", "/b.txt"}));
    QVERIFY(after.value(QStringLiteral("/a.txt")).startsWith(QStringLiteral("new at ")));
    // Results are handed out once; a second call finds nothing.
    QCOMPARE(TakeResults(batch).size(), 0);
}

void TestPassBatch::resultsShareTheirListLines_data()
{
    QTest::addColumn<Direction>("direction");
    QTest::addColumn<QString>("line");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<QString>("path"); // "{line}": the list line itself
    const Direction to = Direction::ToContainer, back = Direction::FromContainer;
    const QString itself = QStringLiteral("{line}");
    QTest::newRow("missing source")
        << to << QStringLiteral("{root}/dane/brak.txt") << Outcome::MissingSource << itself;
    QTest::newRow("restored") << back << QStringLiteral("{root}/dane/c.txt") << Outcome::Copied
                              << itself;
    QTest::newRow("backed up: the copy's path")
        << to << QStringLiteral("{root}/dane/a.txt") << Outcome::Copied
        << QStringLiteral("{root}/zapas/a.txt");
    // When restoring, the container's b.txt of age 10 is older than the user's of age 0, so it is
    // refused, and the result names the file it would have been copied from.
    QTest::newRow("older copy: its from-path")
        << back << QStringLiteral("{root}/dane/b.txt") << Outcome::OlderFile
        << QStringLiteral("{root}/zapas/b.txt");
    // The backslash in a list line parts the file's path from the name of its copy. A copy name
    // that climbs out of the container with .. is refused, and the result names the path without
    // it.
    QTest::newRow("refused, with a copy name: its from-path")
        << to << QStringLiteral("{root}/dane/a.txt\\../a.txt") << Outcome::NotCopied
        << QStringLiteral("{root}/dane/a.txt");
}

void TestPassBatch::resultsShareTheirListLines()
{
    QFETCH(Direction, direction);
    QFETCH(QString, line);
    QFETCH(Outcome, outcome);
    QFETCH(QString, path);
    QTemporaryDir dir;
    const QString root = dir.path();
    // Ages are chosen so that a.txt may be backed up, 0 against 10, c.txt may be restored, 0
    // against 10, and b.txt may not be restored, 10 against 0.
    for (const char *item : {"dane/a.txt=a@0", "zapas/a.txt=copy@10", "dane/b.txt=b@0",
                             "zapas/b.txt=copy@10", "dane/c.txt=c@10", "zapas/c.txt=copy@0"})
        lay(root, QString::fromUtf8(item));

    // The panels keep the path a result names: the list's own text when it is the list line,
    // so that a million results hold no second copy of the list.
    const QString listed = withRoot(line, root);
    PassBatch batch(direction, root + QStringLiteral("/zapas"), listOf(root));
    batch.add(listed);
    // A started entry is there before anything has settled, with the list line as its path and
    // Pending as its outcome. The settled entry later carries the same number, which ties the two
    // together.
    const QList<PassEntry> started = batch.takeStarted();
    QCOMPARE(started.size(), 1);
    QCOMPARE(started[0].number, 1);
    QCOMPARE(started[0].outcome, Outcome::Pending);
    QCOMPARE(started[0].path, listed);
    // Equal text is not enough: isSharedWith fails for a string with the same characters in a
    // buffer of its own.
    QVERIFY(started[0].path.isSharedWith(listed));
    const QList<PassEntry> settled = batch.takeSettled(PassBatch::Wait::ForDisk);
    QCOMPARE(settled.size(), 1);
    QCOMPARE(settled[0].number, 1);
    QCOMPARE(settled[0].outcome, outcome);
    if (path == u"{line}") {
        QCOMPARE(settled[0].path, listed);
        QVERIFY(settled[0].path.isSharedWith(listed));
    } else {
        QCOMPARE(settled[0].path, withRoot(path, root));
    }
}

void TestPassBatch::droppedBatchLeavesTargets()
{
    QTemporaryDir dir;
    const QString root = dir.path();
    lay(root, QStringLiteral("dane/a.txt=new@0"));
    lay(root, QStringLiteral("zapas/a.txt=old@100"));
    lay(root, QStringLiteral("dane/b.txt=b@0"));
    const auto before = snapshot(root + QStringLiteral("/zapas"));
    {
        // The inner scope destroys the batch with two copies staged and no results taken. The
        // whole folder is compared afterwards, hidden names included.
        PassBatch batch(Direction::ToContainer, root + QStringLiteral("/zapas"), listOf(root));
        batch.add(root + QStringLiteral("/dane/a.txt"));
        batch.add(root + QStringLiteral("/dane/b.txt"));
    }
    QCOMPARE(snapshot(root + QStringLiteral("/zapas")), before);
}

// Follows four lines through hand-outs that do not wait. A result that is known at once, such as
// the missing b.txt, is still held back until the copy listed before it is final.
void TestPassBatch::finishedResultsComeInOrder()
{
    QTemporaryDir dir;
    const QString root = dir.path();
    // The negative age puts d.txt in the container ahead of its source of age 0, so that line
    // settles as OlderFile without a copy.
    for (const char *item : {"dane/a.txt=new a@0", "zapas/a.txt=old a@100", "dane/c.txt=c@0",
                             "dane/d.txt=d@0", "zapas/d.txt=newer d@-100"})
        lay(root, QString::fromUtf8(item));

    PassBatch batch(Direction::ToContainer, root + QStringLiteral("/zapas"), listOf(root));
    batch.add(root + QStringLiteral("/dane/a.txt"));
    batch.add(root + QStringLiteral("/dane/b.txt"));
    // a is still on its way to the disk, so nothing is final yet.
    QCOMPARE(resultTexts(TakeFinished(batch), root), QStringList());
    // Once a's batch has waited its while, a hand-out begins its commit and returns at once.
    QThread::msleep(2 * 200);
    // Empty again, although this call is the one that sets the commit going.
    QCOMPARE(resultTexts(TakeFinished(batch), root), QStringList());
    batch.add(root + QStringLiteral("/dane/c.txt"));
    batch.add(root + QStringLiteral("/dane/d.txt"));
    // a's commit is not waited for: its results come with the first hand-out after it, and
    // c's copy, in a batch that has not waited yet, goes to the disk with a later one.
    QStringList finished;
    QDeadlineTimer deadline(10000);
    // Asks again every millisecond, because a hand-out never waits for the commit. The deadline
    // turns a commit that does not end into a failed comparison instead of a hang.
    while (finished.isEmpty() && !deadline.hasExpired()) {
        finished = resultTexts(TakeFinished(batch), root);
        if (finished.isEmpty())
            QThread::msleep(1);
    }
    // Both come in one hand-out: b.txt was waiting for nothing but a.txt's commit.
    QCOMPARE(finished, (QStringList{"Copied /zapas/a.txt", "MissingSource /dane/b.txt"}));
    compareContents(root, {"zapas/a.txt=new a"});
    // This call does wait, so c.txt is committed and the rest of the list is settled.
    QCOMPARE(resultTexts(TakeResults(batch), root),
             (QStringList{"Copied /zapas/c.txt", "OlderFile /dane/d.txt"}));
    compareContents(root, {"zapas/c.txt=c", "zapas/d.txt=newer d"});
    QCOMPARE(resultTexts(TakeFinished(batch), root), QStringList());
    QCOMPARE(hiddenFiles(root), QStringList());
}

void TestPassBatch::failedCopiesKeepOldCopies()
{
    QTemporaryDir dir;
    const QString root = dir.path();
    lay(root, QStringLiteral("dane/a.txt=new a@0"));
    lay(root, QStringLiteral("dane/b.txt=new b@0"));
    lay(root, QStringLiteral("zapas/b.txt=locked@100"));
    lay(root, QStringLiteral("dane/c.txt=new c@0"));
    lay(root, QStringLiteral("zapas/old.txt=old@100"));
    // The container's b.txt is older than its source and would be replaced, were it not read-only.
    QVERIFY(QFile::setPermissions(root + QStringLiteral("/zapas/b.txt"),
                                  QFileDevice::ReadOwner | QFileDevice::ReadGroup));
    const auto lockedBefore = snapshot(root + QStringLiteral("/zapas")).value("/b.txt");

    PassBatch batch(Direction::FromContainer, root + QStringLiteral("/zapas"), listOf(root));
    // Restoring a.txt into a folder that is gone, then a.txt from an older copy.
    batch.add(root + QStringLiteral("/gone/a.txt\\b.txt"));
    // The copy old.txt has age 100 and the user's a.txt age 0, so the age rule refuses it.
    batch.add(root + QStringLiteral("/dane/a.txt\\old.txt"));
    const QList<EntryResult> back = TakeResults(batch);
    QCOMPARE(back.size(), 2);
    QCOMPARE(back[0].outcome, Outcome::NotCopied);
    // A line that fails names the file it copies from: in the container when restoring, in the
    // user's folder when backing up, as the second batch shows for b.txt.
    QCOMPARE(back[0].path, root + QStringLiteral("/zapas/b.txt"));
    QCOMPARE(back[1].outcome, Outcome::OlderFile);

    PassBatch there(Direction::ToContainer, root + QStringLiteral("/zapas"), listOf(root));
    there.add(root + QStringLiteral("/dane/a.txt"));
    there.add(root + QStringLiteral("/dane/b.txt"));
    there.add(root + QStringLiteral("/dane/c.txt"));
    const QList<EntryResult> results = TakeResults(there);
    QCOMPARE(results.size(), 3);
    QCOMPARE(results[0].outcome, Outcome::Copied);
    QCOMPARE(results[1].outcome, Outcome::NotCopied);
    QCOMPARE(results[1].path, root + QStringLiteral("/dane/b.txt"));
    QCOMPARE(results[2].outcome, Outcome::Copied);
    const auto after = snapshot(root + QStringLiteral("/zapas"));
    QCOMPARE(after.keys(), (QStringList{"/a.txt", "/b.txt", "/c.txt", "/old.txt"}));
    // The snapshot's text holds content and time, so neither may have changed.
    QCOMPARE(after.value("/b.txt"), lockedBefore);
}

void TestPassBatch::fullDiskFreedByEarlierCopies()
{
    if (::geteuid() != 0)
        QSKIP("mounting a small disk needs root");
    QTemporaryDir dir;
    const QString root = dir.path();
    const QString disk = root + QStringLiteral("/zapas");
    QVERIFY(QDir().mkpath(disk));
    const QByteArray diskName = QFile::encodeName(disk);
    if (::mount("tmpfs", diskName.constData(), "tmpfs", 0, "size=256k") != 0)
        QSKIP("cannot mount a small disk here");
    // Declared after the temporary folder and so run before that folder is deleted. MNT_DETACH
    // takes the disk out of the tree even if something on it is still open.
    const auto unmount = qScopeGuard([&] { ::umount2(diskName.constData(), MNT_DETACH); });

    // Two old copies fill most of the disk; each new one only fits once the old one it
    // replaces is gone, which one at a time is always so.
    const QString old(80 * 1024, u'o');
    // Two old copies of 80 KiB take 160 of the 256 KiB and leave at most 96. The first new copy
    // fits and leaves about 16, so the second cannot be staged until the first has been committed
    // and its old copy freed.
    const QString fresh(80 * 1024, u'n');
    for (const char *name : {"a.bin", "b.bin"}) {
        lay(root, QStringLiteral("zapas/%1=%2@100").arg(QString::fromLatin1(name), old));
        lay(root, QStringLiteral("dane/%1=%2@0").arg(QString::fromLatin1(name), fresh));
    }

    PassBatch batch(Direction::ToContainer, disk, listOf(root));
    batch.add(root + QStringLiteral("/dane/a.bin"));
    batch.add(root + QStringLiteral("/dane/b.bin"));
    const QList<EntryResult> results = TakeResults(batch);
    // Both must succeed: running out of room while staging is a reason to commit what is waiting
    // and try again, not a failure of the line.
    QCOMPARE(resultTexts(results, root),
             (QStringList{"Copied /zapas/a.bin", "Copied /zapas/b.bin"}));
    const auto after = snapshot(disk);
    QCOMPARE(after.keys(), (QStringList{"/a.bin", "/b.bin"}));
    // The text up to " at " is the whole content, so a copy cut short by the full disk would not
    // match.
    for (const QString &what : after)
        QVERIFY(what.startsWith(fresh + QStringLiteral(" at ")));
}

void TestPassBatch::descriptorsForManyFolders()
{
    // Every staged copy holds its new file and, with the copies staged beside it, its folder:
    // restored into as many folders as files, they outgrow the usual limit of 1024
    // descriptors before the batch is full, and every copy is still made.
    struct rlimit saved;
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    struct rlimit usual = saved;
    // The soft limit may not be set above the hard one, hence the smaller of the two. Lowering
    // just the soft limit lets the guard below raise it again.
    usual.rlim_cur = qMin<rlim_t>(saved.rlim_max, 1024);
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &usual), 0);
    const auto restoreLimit = qScopeGuard([&] { ::setrlimit(RLIMIT_NOFILE, &saved); });

    QTemporaryDir dir;
    const QString root = dir.path();
    // With a file and a folder held for each line this comes to 1400 descriptors, well over 1024,
    // while the files alone would still fit.
    constexpr int Count = 700;
    QStringList lines, expected;
    for (int i = 0; i < Count; ++i) {
        const QString name = QStringLiteral("f%1.txt").arg(i, 3, 10, QLatin1Char('0'));
        lay(root, QStringLiteral("zapas/%1=%2@0").arg(name).arg(i));
        // A path that ends in a slash lays an empty folder: restoring does not make missing
        // folders, as failedCopiesKeepOldCopies() shows.
        lay(root, QStringLiteral("dane/d%1/").arg(i, 3, 10, QLatin1Char('0')));
        lines << QStringLiteral("{root}/dane/d%1/%2\\%2").arg(i, 3, 10, QLatin1Char('0')).arg(name);
        expected << QStringLiteral("Copied /dane/d%1/%2").arg(i, 3, 10, QLatin1Char('0')).arg(name);
    }
    QCOMPARE(resultTexts(runPass(Direction::FromContainer, root, lines), root), expected);
    compareContents(root, {"dane/d000/f000.txt=0", "dane/d699/f699.txt=699"});
}

void TestPassBatch::targetChangedBeforeCommit_data()
{
    QTest::addColumn<Direction>("direction");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("change"); // "path=content@age", "remove path" or "lock path"
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("content"); // of the target afterwards

    const auto to = Direction::ToContainer;
    const auto back = Direction::FromContainer;
    // The container's copy is newer, 50 against 100, so each line is staged; what happens to the
    // target after that decides the result.
    const QStringList restore{"zapas/notatki.txt=kontener@50", "dane/notatki.txt=stare@100"};
    const QString line = QStringLiteral("{root}/dane/notatki.txt");
    const QString refused = QStringLiteral("OlderFile /zapas/notatki.txt");
    const QString restored = QStringLiteral("Copied /dane/notatki.txt");
    // At age 0 the edit is newer than the copy of age 50, so the commit has to judge the age again
    // and keep the edit.
    QTest::newRow("edited while staged")
        << back << restore << line << "dane/notatki.txt=edycja@0" << refused << "edycja";
    QTest::newRow("edited, still older")
        << back << restore << line << "dane/notatki.txt=edycja@80" << restored << "kontener";
    // The age rule's two-second slots: equal stamps copy.
    QTest::newRow("edited to the copy's time")
        << back << restore << line << "dane/notatki.txt=edycja@51" << restored << "kontener";
    QTest::newRow("appeared, newer")
        << back << QStringList{"zapas/notatki.txt=kontener@50", "dane/"} << line
        << "dane/notatki.txt=nowy@0" << refused << "nowy";
    QTest::newRow("appeared, older")
        << back << QStringList{"zapas/notatki.txt=kontener@50", "dane/"} << line
        << "dane/notatki.txt=nowy@100" << restored << "kontener";
    QTest::newRow("vanished") << back << restore << line << "remove dane/notatki.txt" << restored
                              << "kontener";
    QTest::newRow("made read-only") << back << restore << line << "lock dane/notatki.txt"
                                    << "NotCopied /zapas/notatki.txt"
                                    << "stare";
    // A file that already held the copy's bytes is kept, with only its time set; written to
    // before the commit, it holds them no more.
    const QStringList same{"zapas/notatki.txt=kontener@50", "dane/notatki.txt=kontener@100"};
    QTest::newRow("same bytes, edited while staged")
        << back << same << line << "dane/notatki.txt=edycja@0" << refused << "edycja";
    // Here the age would allow a copy, but no new file was staged, as just the time was to be set.
    // The line therefore fails and the edit stays.
    QTest::newRow("same bytes, edited while staged, still older")
        << back << same << line << "dane/notatki.txt=edycja@80"
        << "NotCopied /zapas/notatki.txt"
        << "edycja";
    QTest::newRow("same bytes, vanished while staged")
        << back << same << line << "remove dane/notatki.txt"
        << "NotCopied /zapas/notatki.txt"
        << "<none>";
    // The change goes to another file, so the content column describes inne.txt here and not the
    // target. It shows that the time is set when nothing touched the target.
    QTest::newRow("same bytes, unchanged while staged")
        << back << same << line << "dane/inne.txt=x@0" << restored << "x";
    QTest::newRow("container copy edited")
        << to << QStringList{"dane/a.txt=nowy@10", "zapas/a.txt=stary@100"} << "{root}/dane/a.txt"
        << "zapas/a.txt=edycja@0"
        << "OlderFile /dane/a.txt"
        << "edycja";
}

void TestPassBatch::targetChangedBeforeCommit()
{
    QFETCH(Direction, direction);
    QFETCH(QStringList, files);
    QFETCH(QString, line);
    QFETCH(QString, change);
    QFETCH(QString, result);
    QFETCH(QString, content);

    QTemporaryDir dir;
    const QString root = dir.path();
    for (const QString &item : files)
        lay(root, item);
    PassBatch batch(direction, root + QStringLiteral("/zapas"), listOf(root));
    // The copy is staged here, so the change below falls between staging and commit.
    batch.add(withRoot(line, root));

    // Takes the part after the last space and cuts it at the equals sign: both "remove
    // dane/notatki.txt" and "dane/notatki.txt=edycja@0" give dane/notatki.txt. A content with a
    // space in it would break this.
    const QString changed = root + u'/' + change.section(u' ', -1).section(u'=', 0, 0);
    if (change.startsWith(QStringLiteral("remove ")))
        QVERIFY(QFile::remove(changed));
    else if (change.startsWith(QStringLiteral("lock ")))
        QVERIFY(QFile::setPermissions(changed, QFileDevice::ReadOwner));
    else
        lay(root, change);

    QCOMPARE(resultTexts(TakeResults(batch), root), QStringList{result});
    compareContents(root, {changed.mid(root.size() + 1) + u'=' + content});
    QCOMPARE(hiddenFiles(root), QStringList());
}

// A small copy should not have to wait out a large one: adding the large file first commits what
// is already staged.
void TestPassBatch::stagedCopiesGoInBeforeALargeFile()
{
    QTemporaryDir dir;
    const QString root = dir.path();
    lay(root, QStringLiteral("dane/maly.txt=maly@0"));
    lay(root, QStringLiteral("zapas/"));
    QFile large(root + QStringLiteral("/dane/duzy.bin"));
    QVERIFY(large.open(QIODevice::WriteOnly));
    QVERIFY(large.write(QByteArray(16 * 1024 * 1024, 'd')) == 16 * 1024 * 1024);
    large.close();

    PassBatch batch(Direction::ToContainer, root + QStringLiteral("/zapas"), listOf(root));
    batch.add(root + QStringLiteral("/dane/maly.txt"));
    // Shows that the small copy was merely staged until now, so the large file's add is what puts
    // it in place.
    QVERIFY(!QFileInfo::exists(root + QStringLiteral("/zapas/maly.txt")));
    batch.add(root + QStringLiteral("/dane/duzy.bin"));
    // In place before the large copy began, while the large one waits for the next commit.
    compareContents(root, {"zapas/maly.txt=maly", "zapas/duzy.bin=<none>"});
    QCOMPARE(resultTexts(TakeResults(batch), root),
             (QStringList{"Copied /zapas/maly.txt", "Copied /zapas/duzy.bin"}));
    QCOMPARE(QFileInfo(root + QStringLiteral("/zapas/duzy.bin")).size(), 16 * 1024 * 1024);
}

void TestPassBatch::longCopyToldBeforeItBegins_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("takesLong");
    QTest::addColumn<QStringList>("before"); // settled once the checks have run
    QTest::addColumn<QStringList>("after");  // settled once the copy is on the disk

    const QStringList both{"Copied /zapas/maly.txt", "Copied /zapas/duzy.bin"};
    // One byte below the limit, 1048575, does not count as long; exactly 1048576 does. In both
    // cases the small copy stays staged and settles together with the larger one.
    QTest::newRow("just under a megabyte")
        << qint64(1024 * 1024 - 1) << false << QStringList() << both;
    QTest::newRow("a megabyte, the staged copy still waiting")
        << qint64(1024 * 1024) << true << QStringList() << both;
    // At this size the staged copy is committed before the large one begins, so its result can
    // already be taken in between.
    QTest::newRow("large, the staged copy in place first")
        << qint64(8 * 1024 * 1024) << true << QStringList{"Copied /zapas/maly.txt"}
        << QStringList{"Copied /zapas/duzy.bin"};
}

void TestPassBatch::longCopyToldBeforeItBegins()
{
    QFETCH(qint64, size);
    QFETCH(bool, takesLong);
    QFETCH(QStringList, before);
    QFETCH(QStringList, after);
    QTemporaryDir dir;
    const QString root = dir.path();
    lay(root, QStringLiteral("dane/maly.txt=maly@0"));
    lay(root, QStringLiteral("zapas/"));
    QFile source(root + QStringLiteral("/dane/duzy.bin"));
    QVERIFY(source.open(QIODevice::WriteOnly));
    QVERIFY(source.write(QByteArray(size, 'd')) == size);
    source.close();

    PassBatch batch(Direction::ToContainer, root + QStringLiteral("/zapas"), listOf(root));
    batch.add(root + QStringLiteral("/dane/maly.txt"));
    // Goes through start(), work() and copy() one by one, so that the test can look at the batch
    // after the checks and before the first byte is written.
    batch.start(root + QStringLiteral("/dane/duzy.bin"));
    PassBatch::Copy copy = batch.work();
    QCOMPARE(copy.takesLong(), takesLong);
    // What is handed out now shows while the copy runs: nothing of it is written yet.
    QCOMPARE(batch.takeStarted().size(), 2);
    // Takes what is already settled without waiting for the disk, so a copy that is still staged
    // does not show up here.
    QCOMPARE(resultTexts(ResultsOf(batch.takeSettled(PassBatch::Wait::No)), root), before);
    QVERIFY(!QFileInfo::exists(root + QStringLiteral("/zapas/duzy.bin")));
    // The prepared copy is moved in and must not be used again afterwards.
    batch.copy(std::move(copy));
    QCOMPARE(resultTexts(TakeResults(batch), root), after);
    QCOMPARE(QFileInfo(root + QStringLiteral("/zapas/duzy.bin")).size(), size);
}

void TestPassBatch::failedFolderFlush()
{
    // Makes the flush fail for the folder zle alone, so that copies in the same batch but in
    // another folder show whether the failure spreads.
    const auto operations = std::make_shared<FailingSyncs>(0, false, "/zle");
    QTemporaryDir dir;
    const QString root = dir.path();
    for (const char *item : {"dane/a.txt=a@0", "dane/b.txt=b@0", "dane/c.txt=c@0", "zapas/zle/"})
        lay(root, QString::fromUtf8(item));

    // The copy names send b.txt and c.txt into zle, while a.txt goes straight into the container.
    // A failed flush has to fail both copies in that folder and leave a.txt as copied.
    const QStringList lines{"{root}/dane/a.txt", "{root}/dane/b.txt\\zle/b.txt",
                            "{root}/dane/c.txt\\zle/c.txt"};
    QCOMPARE(
        resultTexts(runPass(Direction::ToContainer, root, lines, operations), root),
        (QStringList{"Copied /zapas/a.txt", "NotCopied /dane/b.txt", "NotCopied /dane/c.txt"}));
}

void TestPassBatch::failedFileSystemSync_data()
{
    QTest::addColumn<bool>("filesSync"); // whether an fsync of each file still works
    QTest::addColumn<QStringList>("results");
    QTest::addColumn<QStringList>("contents");

    // A failed sync of the whole file system does not tell whose data was lost, so each staged
    // file is synced by itself, and those that succeed are still placed.
    QTest::newRow("each file synced instead")
        << true << QStringList{"Copied /zapas/a.txt", "Copied /zapas/b.txt"}
        << QStringList{"zapas/a.txt=new a", "zapas/b.txt=new b"};
    // Without a sync that succeeds a copy may not replace anything: a.txt does not appear and
    // b.txt keeps its old content.
    QTest::newRow("files not synced either")
        << false << QStringList{"NotCopied /dane/a.txt", "NotCopied /dane/b.txt"}
        << QStringList{"zapas/a.txt=<none>", "zapas/b.txt=old b"};
}

void TestPassBatch::failedFileSystemSync()
{
    // Chooses the first argument of the fake below: 0 lets the single files sync, while the
    // largest int keeps those syncs failing for the whole test.
    QFETCH(bool, filesSync);
    QFETCH(QStringList, results);
    QFETCH(QStringList, contents);

    // A write-back error somewhere on the file system, perhaps in a file of another program.
    const auto operations =
        std::make_shared<FailingSyncs>(filesSync ? 0 : std::numeric_limits<int>::max(), true);
    QTemporaryDir dir;
    const QString root = dir.path();
    for (const char *item : {"dane/a.txt=new a@0", "dane/b.txt=new b@0", "zapas/b.txt=old b@100"})
        lay(root, QString::fromUtf8(item));

    QCOMPARE(resultTexts(runPass(Direction::ToContainer, root,
                                 {"{root}/dane/a.txt", "{root}/dane/b.txt"}, operations),
                         root),
             results);
    compareContents(root, contents);
    // Copies given up after the failed syncs must take their temporary files with them.
    QCOMPARE(hiddenFiles(root), QStringList());
}

QTEST_GUILESS_MAIN(TestPassBatch)
#include "tst_passbatch.moc"
