#include "ExfatDisk.h"
#include "PassBatchTests.h"
#include "fakes/FailingSyncs.h"
#include "transfer/HiddenNames.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

// Passes onto exFAT sticks as desktops mount them, and the leftovers of every target.
class TestStickBatch : public QObject
{
    Q_OBJECT

private slots:
    void exfatContainer();
    void exfatBatchOneSync_data();
    void exfatBatchOneSync();
    void leftoversOfEveryTargetGo_data();
    void leftoversOfEveryTargetGo();
    void restoreFromFolderKeepingNoModes_data();
    void restoreFromFolderKeepingNoModes();
    void stickAsDesktopsMountIt();
    void restoreTakesTheCopyLookedAt();
};

// A container on an exFAT stick, through the FUSE driver: every spelling of a name is one
// file, and each spelling has its own inode, so only the folder's own probe can tell.
void TestStickBatch::exfatContainer()
{
    QTemporaryDir dir;
    const QString root = dir.path();
    const ExfatDisk stick(root + QStringLiteral("/exfat.img"), root + QStringLiteral("/zapas"));
    if (!stick.skipReason().isEmpty())
        QSKIP(qPrintable(stick.skipReason()));

    for (const char *item :
         {"zapas/Brovena.ini=lista@50", "zapas/sub/", "p1/Notatki.txt=p1@0", "p2/notatki.txt=p2@0",
          "dane/y.txt=y@0", "dane/s.txt=s@0", "dane/t.txt=t@0"})
        lay(root, QString::fromUtf8(item));
    const QStringList lines{
        "{root}/p1/Notatki.txt",          "{root}/p2/notatki.txt",
        "{root}/dane/y.txt\\BROVENA.INI", "{root}/dane/s.txt\\sub/s.txt",
        "{root}/dane/t.txt\\SUB/s.txt",   "{root}/zapas/BROVENA.INI\\kopia.ini"};
    QCOMPARE(resultTexts(runPass(Direction::ToContainer, root, lines), root),
             (QStringList{"Copied /zapas/Notatki.txt", "NotCopied /p2/notatki.txt",
                          "NotCopied /dane/y.txt", "Copied /zapas/sub/s.txt",
                          "NotCopied /dane/t.txt", "Copied /zapas/kopia.ini"}));
    compareContents(root, {"zapas/Brovena.ini=lista", "zapas/notatki.txt=p1", "zapas/sub/s.txt=s",
                           "zapas/kopia.ini=lista"});
    // The copies made newer than their files, so that a restore would take each of them.
    lay(root, QStringLiteral("zapas/Notatki.txt=kopia p1@-100"));
    lay(root, QStringLiteral("zapas/kopia.ini=kopia listy@-100"));
    // The list, older than dane/y.txt, is the older file before it is the list.
    QCOMPARE(resultTexts(runPass(Direction::FromContainer, root, lines), root),
             (QStringList{"Copied /p1/Notatki.txt", "NotCopied /zapas/notatki.txt",
                          "OlderFile /zapas/BROVENA.INI", "Copied /dane/s.txt",
                          "NotCopied /zapas/SUB/s.txt", "NotCopied /zapas/kopia.ini"}));
    compareContents(root, {"p1/Notatki.txt=kopia p1", "p2/notatki.txt=p2", "dane/y.txt=y",
                           "dane/t.txt=t", "zapas/Brovena.ini=lista"});
    QCOMPARE(hiddenFiles(root), QStringList());
}

void TestStickBatch::exfatBatchOneSync_data()
{
    QTest::addColumn<int>("failing");
    QTest::addColumn<int>("syncs");
    QTest::addColumn<bool>("copied");

    // exfat-fuse writes the whole device at every fsync: one covers the batch.
    QTest::newRow("one sync for all") << 0 << 1 << true;
    // A failed one says nothing of each file: each is synced alone, and stands.
    QTest::newRow("each file after a failed one") << 1 << 1 + 8 << true;
    // Nothing reached the disk: no line, the old copies whole, no hidden name left.
    QTest::newRow("none") << 1000 << 1 + 8 << false;
}

// A batch of copies onto an exFAT stick through the FUSE driver: its files and folders are
// put on the disk with one fsync and one folder flush, not one for each; and the bits, which
// the stick drops, are given only to the first new file of each folder.
void TestStickBatch::exfatBatchOneSync()
{
    QFETCH(int, failing);
    QFETCH(int, syncs);
    QFETCH(bool, copied);

    QTemporaryDir dir;
    const QString root = dir.path();
    const ExfatDisk stick(root + QStringLiteral("/exfat.img"), root + QStringLiteral("/zapas"));
    if (!stick.skipReason().isEmpty())
        QSKIP(qPrintable(stick.skipReason()));

    const auto operations = std::make_shared<FailingSyncs>(failing);

    QStringList lines, results, contents;
    for (int i = 0; i < 8; ++i) {
        // Half of them new, half replacing older copies; some in a folder of the stick.
        const QString name = QStringLiteral("plik%1.txt").arg(i);
        const QString copy = (i % 4 == 3 ? QStringLiteral("sub/") : QString()) + name;
        lay(root, QStringLiteral("dane/%1=nowy %2@0").arg(name).arg(i));
        if (i % 2) {
            lay(root, QStringLiteral("zapas/%1=stary %2").arg(copy).arg(i));
            // The driver stamps a file with the time it is closed: the old time set after.
            const struct timespec old[2] = {{BaseTime.toSecsSinceEpoch() - 100, 0},
                                            {BaseTime.toSecsSinceEpoch() - 100, 0}};
            QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(root + "/zapas/" + copy).constData(),
                                 old, 0),
                     0);
        }
        lines << QStringLiteral("{root}/dane/%1\\%2").arg(name, copy);
        results << (copied ? QStringLiteral("Copied /zapas/") + copy
                           : QStringLiteral("NotCopied /dane/") + name);
        contents << QStringLiteral("zapas/%1=%2")
                        .arg(copy)
                        .arg(copied ? QStringLiteral("nowy %1").arg(i)
                                    : (i % 2 ? QStringLiteral("stary %1").arg(i)
                                             : QStringLiteral("<none>")));
    }
    lay(root, QStringLiteral("zapas/sub/"));
    lay(root, QStringLiteral("zapas/Brovena.ini=lista@50"));

    QCOMPARE(resultTexts(runPass(Direction::ToContainer, root, lines, operations), root), results);
    compareContents(root, contents);
    QCOMPARE(operations->fileSyncs(), syncs);
    // Where the renames were made, one folder's flush writes them all.
    QCOMPARE(operations->folderSyncs(), copied ? 1 : 0);
    QCOMPARE(operations->modeChanges(), 2); // zapas and zapas/sub
    QCOMPARE(hiddenFiles(root), QStringList());
}

void TestStickBatch::leftoversOfEveryTargetGo_data()
{
    QTest::addColumn<Direction>("direction");

    QTest::newRow("backing up") << Direction::ToContainer;
    QTest::newRow("restoring") << Direction::FromContainer;
}

void TestStickBatch::leftoversOfEveryTargetGo()
{
    QFETCH(Direction, direction);
    QTemporaryDir dir;
    const QString root = dir.path();
    // What killed copies left for targets that no entry names any more, in the container and
    // in a subfolder a copy name reaches; the rest is not a leftover of this pass's to take.
    const auto hidden = [](const char *folder, const char *name) {
        return QString::fromUtf8(folder) + QFile::decodeName(HiddenName(name));
    };
    const QStringList gone{hidden("zapas/", "stara-nazwa.txt"), hidden("zapas/", "a.txt"),
                           hidden("zapas/sub/", "x.bin")};
    const QString locked = hidden("zapas/", "held.txt");
    const QStringList stay{
        locked,                         // a copy at work holds it
        "zapas/.b.txt.brovena-Ab_dE9",  // not of the form
        "zapas/.b.txt.brovena",         // nor this
        "zapas/.a.txt.brovena-AbC123",  // the person's own, of the form once used
        "zapas/.moje.brovena-XyZ789",   // and another
        "zapas/.a.txt.brovena-1",       // and one more
        hidden("zapas/inny/", "c.txt"), // no copy name reaches the folder
        hidden("dane/", "d.txt"),       // outside, and no copy goes there
        hidden("obok/", "e.txt"),       // reached only through a link that leads out
    };
    for (const QString &name : gone + stay)
        lay(root, name + QStringLiteral("=left@0"));
    lay(root, QStringLiteral("zapas/link->../obok"));
    lay(root, QStringLiteral("dane/a.txt=a@0"));
    lay(root, QStringLiteral("zapas/a.txt=a@0"));
    const int held =
        ::open(QFile::encodeName(root + u'/' + locked).constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(held >= 0);
    const auto release = qScopeGuard([&] { ::close(held); });
    QCOMPARE(::flock(held, LOCK_EX), 0);

    const QList<EntryResult> results = runPass(
        direction, root,
        {"{root}/dane/a.txt", "{root}/dane/c.txt\\sub/c.txt", "{root}/dane/e.txt\\link/e.txt"});
    QCOMPARE(results.size(), 3);
    QCOMPARE(results[0].outcome, Outcome::Copied);
    QStringList expected;
    for (const QString &name : stay)
        expected << u'/' + name;
    expected.sort();
    QCOMPARE(hiddenFiles(root), expected);
}

void TestStickBatch::restoreFromFolderKeepingNoModes_data()
{
    QTest::addColumn<bool>("keepsModes");
    QTest::addColumn<int>("umask");
    QTest::addColumn<int>("placeMode"); // -1: the file is new
    QTest::addColumn<int>("expectedMode");

    // Every file on an exFAT stick mounted with umask=077 shows 0700 (here the copy's 0777):
    // a new file made from it is a new document, not a program.
    QTest::newRow("new file, folder keeps no modes") << false << 022 << -1 << 0644;
    QTest::newRow("new file, folder keeps no modes, umask 077") << false << 077 << -1 << 0600;
    QTest::newRow("new file, folder keeps modes") << true << 022 << -1 << 0755;
    QTest::newRow("existing file, folder keeps no modes") << false << 022 << 0600 << 0600;
    QTest::newRow("existing executable, folder keeps no modes") << false << 022 << 0750 << 0750;
}

void TestStickBatch::restoreFromFolderKeepingNoModes()
{
    QFETCH(bool, keepsModes);
    QFETCH(int, umask);
    QFETCH(int, placeMode);
    QFETCH(int, expectedMode);

    QTemporaryDir dir;
    const QString root = dir.path();
    lay(root, QStringLiteral("zapas/a.txt=copy@0"));
    QCOMPARE(::chmod(QFile::encodeName(root + "/zapas/a.txt").constData(), 0777), 0);
    lay(root, QStringLiteral("dane/"));
    if (placeMode >= 0) {
        lay(root, QStringLiteral("dane/a.txt=old@100"));
        QCOMPARE(::chmod(QFile::encodeName(root + "/dane/a.txt").constData(), mode_t(placeMode)),
                 0);
    }
    const mode_t previous = ::umask(mode_t(umask));
    const auto restoreMask = qScopeGuard([&] { ::umask(previous); });

    QStringList asked; // folders whose modes were asked for
    PassBatch batch(Direction::FromContainer, root + QStringLiteral("/zapas"), listOf(root));
    batch.setFolderProbe([&](const QByteArray &folder, bool needModes, const QByteArray &) {
        if (needModes)
            asked << QFile::decodeName(folder).remove(root);
        FolderTraits traits;
        traits.foldsCase = false;
        traits.keepsModes = needModes && keepsModes;
        return traits;
    });
    batch.add(root + QStringLiteral("/dane/a.txt"));
    QCOMPARE(resultTexts(TakeResults(batch), root), QStringList{"Copied /dane/a.txt"});

    struct stat st = {};
    QCOMPARE(::stat(QFile::encodeName(root + "/dane/a.txt").constData(), &st), 0);
    QCOMPARE(st.st_mode & 07777, mode_t(expectedMode));
    compareContents(root, {"dane/a.txt=copy"});
    // Only a new file needs to know.
    QCOMPARE(asked, placeMode >= 0 ? QStringList() : QStringList{"/zapas"});
}

// An exFAT stick mounted as desktops mount sticks for the person who runs the pass (uid= that
// person, umask=077): every file shows 0700 and that person as its owner. A stick mounted for
// someone else holds that person's files, which are not restored.
void TestStickBatch::stickAsDesktopsMountIt()
{
    QTemporaryDir dir;
    const QString root = dir.path();
    const QString stick = root + QStringLiteral("/zapas");
    const ExfatDisk disk(root + QStringLiteral("/exfat.img"), stick,
                         QStringLiteral("uid=%1,umask=077").arg(::geteuid()));
    if (!disk.skipReason().isEmpty())
        QSKIP(qPrintable(disk.skipReason()));

    for (const char *item : {"zapas/nowy.txt=restored@0", "zapas/stary.txt=restored@0",
                             "zapas/sub/", "dane/stary.txt=old@100"})
        lay(root, QString::fromUtf8(item));
    // What killed copies left, for names no entry has any more.
    for (const char *folder : {"zapas/", "zapas/sub/"})
        lay(root, QString::fromUtf8(folder) + QFile::decodeName(HiddenName("dawny.txt")) +
                      QStringLiteral("=left@0"));
    QCOMPARE(::chmod(QFile::encodeName(root + "/dane/stary.txt").constData(), 0600), 0);
    struct stat st = {};
    QCOMPARE(::stat(QFile::encodeName(stick + "/nowy.txt").constData(), &st), 0);
    QCOMPARE(st.st_mode & 07777, mode_t(0700));
    QCOMPARE(st.st_uid, ::geteuid());
    const mode_t previous = ::umask(022);
    const auto restoreMask = qScopeGuard([&] { ::umask(previous); });

    QCOMPARE(resultTexts(runPass(Direction::FromContainer, root,
                                 {"{root}/dane/nowy.txt", "{root}/dane/stary.txt",
                                  "{root}/dane/brak.txt\\sub/brak.txt"}),
                         root),
             (QStringList{"Copied /dane/nowy.txt", "Copied /dane/stary.txt",
                          "MissingSource /zapas/sub/brak.txt"}));
    compareContents(root, {"dane/nowy.txt=restored", "dane/stary.txt=restored"});
    QCOMPARE(::stat(QFile::encodeName(root + "/dane/nowy.txt").constData(), &st), 0);
    QCOMPARE(st.st_mode & 07777, mode_t(0644)); // a new document, not a program
    QCOMPARE(::stat(QFile::encodeName(root + "/dane/stary.txt").constData(), &st), 0);
    QCOMPARE(st.st_mode & 07777, mode_t(0600)); // its own bits
    QCOMPARE(hiddenFiles(root), QStringList());
}

namespace
{
// Whether this process holds a descriptor of the file at path, as /proc shows it.
bool holdsOpen(const QString &path)
{
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString &fd : fds.entryList(QDir::Files | QDir::System)) {
        if (QFile::symLinkTarget(fds.filePath(fd)).startsWith(path))
            return true;
    }
    return false;
}
} // namespace

// A restore from a stick opens its copies ahead, so that the driver reads the next copy while
// the last is written; the copy opened ahead is taken only if it is the file the pass looked
// at. Here it is replaced by another file in between: the one looked at is restored.
void TestStickBatch::restoreTakesTheCopyLookedAt()
{
    QTemporaryDir dir;
    const QString root = dir.path();
    const ExfatDisk stick(root + QStringLiteral("/exfat.img"), root + QStringLiteral("/zapas"),
                          QStringLiteral("umask=022"));
    if (!stick.skipReason().isEmpty())
        QSKIP(qPrintable(stick.skipReason()));
    for (const char *item : {"zapas/a.txt=pierwsza@-100", "zapas/b.txt=opened ahead@-100",
                             "dane/a.txt=old a@100", "dane/b.txt=old b@100"})
        lay(root, QString::fromUtf8(item));
    const QStringList lines{root + QStringLiteral("/dane/a.txt"),
                            root + QStringLiteral("/dane/b.txt")};
    {
        PassBatch batch(Direction::FromContainer, root + QStringLiteral("/zapas"), listOf(root));
        batch.readAhead(lines);
        const QString copy = root + QStringLiteral("/zapas/b.txt");
        QDeadlineTimer deadline(10000);
        while (!holdsOpen(copy) && !deadline.hasExpired())
            QThread::msleep(1);
        QVERIFY2(holdsOpen(copy), "the second copy was not opened ahead");
        // Replaced under its name while it is held open.
        lay(root, QStringLiteral("zapas/b.new=saved since@-50"));
        QCOMPARE(::rename(QFile::encodeName(root + "/zapas/b.new").constData(),
                          QFile::encodeName(copy).constData()),
                 0);
        for (const QString &line : lines)
            batch.add(line);
        QCOMPARE(resultTexts(TakeResults(batch), root),
                 (QStringList{"Copied /dane/a.txt", "Copied /dane/b.txt"}));
    }
    compareContents(root, {"dane/a.txt=pierwsza", "dane/b.txt=saved since"});
    // Nothing opened ahead outlives the pass.
    QVERIFY(!holdsOpen(root + QStringLiteral("/zapas")));
    QCOMPARE(hiddenFiles(root), QStringList());
}

QTEST_GUILESS_MAIN(TestStickBatch)
#include "tst_stickbatch.moc"
