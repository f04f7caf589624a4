#include "transfer/FileCopy.h"
#include "transfer/TransferPass.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

// A whole pass through PassBatch, against the same entries run one at a time through
// TransferEntry: the batch must give the same results and leave the same files, however the
// entries depend on each other. Every tree has a listed place "dane" and a container "zapas".
class TestPassBatch : public QObject
{
    Q_OBJECT

private slots:
    void sameAsOneAtATime_data();
    void sameAsOneAtATime();
    void nothingChangesUntilResultsAreTaken_data();
    void nothingChangesUntilResultsAreTaken();
    void droppedBatchLeavesTargets();
    void failedCopiesKeepOldCopies();
    void fullDiskFreedByEarlierCopies();
    void directionReachesCopies_data();
    void directionReachesCopies();
};

namespace
{

const QDateTime BaseTime = QDateTime(QDate(2024, 5, 1), QTime(12, 0, 0), Qt::UTC);

// A file "path=content@age" (age in seconds before the base time), a folder "path/" or a
// link "path->target", all relative to the tree.
void lay(const QString &root, const QString &item)
{
    if (item.contains(QStringLiteral("->"))) {
        const QString path = root + u'/' + item.section(QStringLiteral("->"), 0, 0);
        const QString target = item.section(QStringLiteral("->"), 1);
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QCOMPARE(
            ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()),
            0);
        return;
    }
    if (item.endsWith(u'/')) {
        QVERIFY(QDir().mkpath(root + u'/' + item));
        return;
    }
    const QString path = root + u'/' + item.section(u'=', 0, 0);
    const QString rest = item.section(u'=', 1);
    const int age = rest.section(u'@', 1).toInt();
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(rest.section(u'@', 0, 0).toUtf8());
    file.flush(); // a later flush would stamp the file with the current time
    QVERIFY(file.setFileTime(BaseTime.addSecs(-age), QFileDevice::FileModificationTime));
}

// Everything in the tree, hidden files included, as text that shows any difference.
QMap<QString, QString> snapshot(const QString &root)
{
    QMap<QString, QString> entries;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        QString what;
        if (info.isSymLink()) {
            what = QStringLiteral("link to ") + info.symLinkTarget().remove(root);
        } else if (info.isDir()) {
            what = QStringLiteral("folder");
        } else {
            QFile file(path);
            const QByteArray content =
                file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
            what = QStringLiteral("%1 at %2, mode %3")
                       .arg(QString::fromUtf8(content))
                       .arg(info.lastModified().toSecsSinceEpoch())
                       .arg(int(info.permissions()));
        }
        entries.insert(path.mid(root.size()), what);
    }
    return entries;
}

QStringList resultTexts(const QList<EntryResult> &results, const QString &root)
{
    QStringList texts;
    for (const EntryResult &result : results)
        texts << QString::number(int(result.outcome)) + u' ' + QString(result.text).remove(root);
    return texts;
}

QString withRoot(QString line, const QString &root)
{
    return line.replace(QStringLiteral("{root}"), root);
}

// A file system without anonymous files (FAT, older kernels): staged copies wait under
// hidden names that probes can see.
int refuseAnonymous(const char *, mode_t)
{
    errno = EOPNOTSUPP;
    return -1;
}

// Staged copies under hidden names for as long as the object lives.
class HiddenNames
{
public:
    explicit HiddenNames(bool on) : m_saved(FileCopySeams().openAnonymous)
    {
        if (on)
            FileCopySeams().openAnonymous = refuseAnonymous;
    }
    ~HiddenNames() { FileCopySeams().openAnonymous = m_saved; }
    HiddenNames(const HiddenNames &) = delete;
    HiddenNames &operator=(const HiddenNames &) = delete;

private:
    decltype(CopySeams::openAnonymous) m_saved;
};

} // namespace

void TestPassBatch::sameAsOneAtATime_data()
{
    QTest::addColumn<bool>("hiddenNames");
    QTest::addColumn<Direction>("direction");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<int>("takeAfter"); // results are also taken after this many entries

    const auto to = Direction::ToContainer;
    const auto back = Direction::FromContainer;
    for (const bool hidden : {false, true}) {
        const char *form = hidden ? ", hidden names" : "";
        const auto row = [&](const char *tag) -> QTestData & {
            return QTest::addRow("%s%s", tag, form) << hidden;
        };
        row("one name, newer second")
            << to << QStringList{"dane/a/x.txt=first@20", "dane/b/x.txt=second@10", "zapas/"}
            << QStringList{"{root}/dane/a/x.txt", "{root}/dane/b/x.txt"} << 0;
        // The second finds the first one's copy newer than itself.
        row("one name, older second")
            << to << QStringList{"dane/a/x.txt=first@10", "dane/b/x.txt=second@20", "zapas/"}
            << QStringList{"{root}/dane/a/x.txt", "{root}/dane/b/x.txt"} << 0;
        row("same entry twice") << to << QStringList{"dane/a.txt=a@0", "zapas/a.txt=old@30"}
                                << QStringList{"{root}/dane/a.txt", "{root}/dane/a.txt"} << 0;
        // The second entry copies the copy that the first has just made.
        row("copy of a new copy") << to << QStringList{"dane/a.txt=a@0", "zapas/"}
                                  << QStringList{"{root}/dane/a.txt", "{root}/zapas/a.txt\\b.txt"}
                                  << 0;
        row("wildcard finds a new copy")
            << to << QStringList{"dane/a.txt=a@0", "zapas/"}
            << QStringList{"{root}/dane/a.txt", "{root}/zapas/a*\\c.txt"} << 0;
        row("link to a new copy") << to
                                  << QStringList{"dane/a.txt=a@0", "zapas/",
                                                 "dane/link->../zapas/a.txt"}
                                  << QStringList{"{root}/dane/a.txt", "{root}/dane/link\\b.txt"}
                                  << 0;
        row("restore twice into one place, newer second")
            << back << QStringList{"zapas/a.txt=a@20", "zapas/b.txt=b@10", "dane/"}
            << QStringList{"{root}/dane/x.txt\\a.txt", "{root}/dane/x.txt\\b.txt"} << 0;
        row("restore twice into one place, older second")
            << back << QStringList{"zapas/a.txt=a@10", "zapas/b.txt=b@20", "dane/"}
            << QStringList{"{root}/dane/x.txt\\a.txt", "{root}/dane/x.txt\\b.txt"} << 0;
        row("dependent entries across a take")
            << to << QStringList{"dane/a.txt=a@0", "zapas/"}
            << QStringList{"{root}/dane/a.txt", "{root}/zapas/a.txt\\b.txt",
                           "{root}/zapas/b.txt\\c.txt"}
            << 1;
        row("every outcome") << to
                             << QStringList{"dane/nowy.txt=new@0", "dane/stary.txt=old@100",
                                            "zapas/stary.txt=newer copy@0", "dane/sub/",
                                            "dane/pusty.txt=@0"}
                             << QStringList{"{root}/dane/nowy.txt",
                                            "{root}/dane/brak.txt",
                                            "{root}/dane/stary.txt",
                                            "{root}/dane/sub",
                                            "",
                                            "{root}/dane/pusty.txt",
                                            "{root}/dane/nowy.txt"}
                             << 3;

        // More entries than are ever staged at once, half of them over older copies.
        QStringList files{"zapas/"}, lines;
        for (int i = 0; i < 300; ++i) {
            const QString name = QStringLiteral("p%1.txt").arg(i);
            files << QStringLiteral("dane/%1=content %2@%3").arg(name).arg(i).arg(i % 7);
            if (i % 2)
                files << QStringLiteral("zapas/%1=old %2@%3").arg(name).arg(i).arg(i % 5);
            lines << QStringLiteral("{root}/dane/") + name;
            if (i % 50 == 0)
                lines << QStringLiteral("{root}/dane/brak-%1.txt").arg(i);
        }
        row("many entries") << to << files << lines << 100;
    }
}

void TestPassBatch::sameAsOneAtATime()
{
    QFETCH(bool, hiddenNames);
    QFETCH(Direction, direction);
    QFETCH(QStringList, files);
    QFETCH(QStringList, lines);
    QFETCH(int, takeAfter);

    QTemporaryDir oneDir, batchDir;
    const QString one = oneDir.path(), batched = batchDir.path();
    for (const QString &item : files) {
        lay(one, item);
        lay(batched, item);
    }
    QCOMPARE(snapshot(batched), snapshot(one));

    const HiddenNames form(hiddenNames);
    QList<EntryResult> expected;
    {
        FileCopier copier;
        for (const QString &line : std::as_const(lines))
            expected << TransferEntry(withRoot(line, one), one + QStringLiteral("/zapas"),
                                      direction, copier);
        copier.flushFolders();
    }

    QList<EntryResult> results;
    {
        QStringList batchLines;
        for (const QString &line : std::as_const(lines))
            batchLines << withRoot(line, batched);
        PassBatch batch(direction, batched + QStringLiteral("/zapas"));
        batch.readAhead(batchLines);
        for (qsizetype i = 0; i < batchLines.size(); ++i) {
            if (i == takeAfter)
                results << batch.takeResults();
            batch.add(batchLines[i]);
        }
        results << batch.takeResults();
    }

    QCOMPARE(resultTexts(results, batched), resultTexts(expected, one));
    QCOMPARE(snapshot(batched), snapshot(one));
}

void TestPassBatch::nothingChangesUntilResultsAreTaken_data()
{
    QTest::addColumn<bool>("hiddenNames");

    QTest::newRow("anonymous files") << false;
    QTest::newRow("hidden names") << true;
}

void TestPassBatch::nothingChangesUntilResultsAreTaken()
{
    QFETCH(bool, hiddenNames);
    const HiddenNames form(hiddenNames);
    QTemporaryDir dir;
    const QString root = dir.path();
    lay(root, QStringLiteral("dane/a.txt=new@0"));
    lay(root, QStringLiteral("zapas/a.txt=old@100"));
    lay(root, QStringLiteral("dane/b.txt=b@0"));
    const auto before = snapshot(root + QStringLiteral("/zapas"));

    PassBatch batch(Direction::ToContainer, root + QStringLiteral("/zapas"));
    batch.add(root + QStringLiteral("/dane/a.txt"));
    batch.add(root + QStringLiteral("/dane/b.txt"));
    // Staged beside their targets, without names yet or under hidden ones.
    auto staged = snapshot(root + QStringLiteral("/zapas"));
    QCOMPARE(staged.value(QStringLiteral("/a.txt")), before.value(QStringLiteral("/a.txt")));
    QVERIFY(!staged.contains(QStringLiteral("/b.txt")));
    QCOMPARE(staged.size(), hiddenNames ? 3 : 1);

    const QList<EntryResult> results = batch.takeResults();
    QCOMPARE(results.size(), 2);
    QCOMPARE(results[0].outcome, Outcome::Copied);
    QCOMPARE(results[1].outcome, Outcome::Copied);
    const auto after = snapshot(root + QStringLiteral("/zapas"));
    QCOMPARE(after.keys(), (QStringList{"/a.txt", "/b.txt"}));
    QVERIFY(after.value(QStringLiteral("/a.txt")).startsWith(QStringLiteral("new at ")));
    QCOMPARE(batch.takeResults().size(), 0);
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
        PassBatch batch(Direction::ToContainer, root + QStringLiteral("/zapas"));
        batch.add(root + QStringLiteral("/dane/a.txt"));
        batch.add(root + QStringLiteral("/dane/b.txt"));
    }
    QCOMPARE(snapshot(root + QStringLiteral("/zapas")), before);
}

void TestPassBatch::failedCopiesKeepOldCopies()
{
    QTemporaryDir dir;
    const QString root = dir.path();
    lay(root, QStringLiteral("dane/a.txt=new a@0"));
    lay(root, QStringLiteral("dane/b.txt=new b@0"));
    lay(root, QStringLiteral("zapas/b.txt=locked@100"));
    lay(root, QStringLiteral("dane/c.txt=new c@0"));
    QVERIFY(QFile::setPermissions(root + QStringLiteral("/zapas/b.txt"),
                                  QFileDevice::ReadOwner | QFileDevice::ReadGroup));
    const auto lockedBefore = snapshot(root + QStringLiteral("/zapas")).value("/b.txt");

    PassBatch batch(Direction::FromContainer, root + QStringLiteral("/zapas"));
    // Restoring a.txt into a folder that is gone, then b.txt from its copy, c.txt unlisted.
    batch.add(root + QStringLiteral("/gone/a.txt\\b.txt"));
    batch.add(root + QStringLiteral("/dane/a.txt\\b.txt"));
    const QList<EntryResult> back = batch.takeResults();
    QCOMPARE(back.size(), 2);
    QCOMPARE(back[0].outcome, Outcome::NotCopied);
    QCOMPARE(back[0].text, QStringLiteral("Nie skopiowano: %1/zapas/b.txt").arg(root));
    QCOMPARE(back[1].outcome, Outcome::OlderFile);

    PassBatch there(Direction::ToContainer, root + QStringLiteral("/zapas"));
    there.add(root + QStringLiteral("/dane/a.txt"));
    there.add(root + QStringLiteral("/dane/b.txt"));
    there.add(root + QStringLiteral("/dane/c.txt"));
    const QList<EntryResult> results = there.takeResults();
    QCOMPARE(results.size(), 3);
    QCOMPARE(results[0].outcome, Outcome::Copied);
    QCOMPARE(results[1].outcome, Outcome::NotCopied);
    QCOMPARE(results[1].text, QStringLiteral("Nie skopiowano: %1/dane/b.txt").arg(root));
    QCOMPARE(results[2].outcome, Outcome::Copied);
    const auto after = snapshot(root + QStringLiteral("/zapas"));
    QCOMPARE(after.keys(), (QStringList{"/a.txt", "/b.txt", "/c.txt"}));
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
    const auto unmount = qScopeGuard([&] { ::umount2(diskName.constData(), MNT_DETACH); });

    // Two old copies fill most of the disk; each new one only fits once the old one it
    // replaces is gone, which one at a time is always so.
    const QString old(80 * 1024, u'o');
    const QString fresh(80 * 1024, u'n');
    for (const char *name : {"a.bin", "b.bin"}) {
        lay(root, QStringLiteral("zapas/%1=%2@100").arg(QString::fromLatin1(name), old));
        lay(root, QStringLiteral("dane/%1=%2@0").arg(QString::fromLatin1(name), fresh));
    }

    PassBatch batch(Direction::ToContainer, disk);
    batch.add(root + QStringLiteral("/dane/a.bin"));
    batch.add(root + QStringLiteral("/dane/b.bin"));
    const QList<EntryResult> results = batch.takeResults();
    QCOMPARE(resultTexts(results, root), (QStringList{"2 /zapas/a.bin", "2 /zapas/b.bin"}));
    const auto after = snapshot(disk);
    QCOMPARE(after.keys(), (QStringList{"/a.bin", "/b.bin"}));
    for (const QString &what : after)
        QVERIFY(what.startsWith(fresh + QStringLiteral(" at ")));
}

void TestPassBatch::directionReachesCopies_data()
{
    QTest::addColumn<bool>("batched"); // through PassBatch, or entry by entry

    QTest::newRow("batch") << true;
    QTest::newRow("one at a time") << false;
}

void TestPassBatch::directionReachesCopies()
{
    QFETCH(bool, batched);

    QTemporaryDir dir;
    const QString root = dir.path();
    const QString container = root + QStringLiteral("/zapas");
    const auto pass = [&](Direction direction, const QStringList &lines) {
        QList<EntryResult> results;
        if (batched) {
            PassBatch batch(direction, container);
            for (const QString &line : lines)
                batch.add(root + line);
            results = batch.takeResults();
        } else {
            FileCopier copier;
            for (const QString &line : lines)
                results << TransferEntry(root + line, container, direction, copier);
        }
        return resultTexts(results, root);
    };
    const auto modeOf = [&](const QString &file) {
        struct stat st = {};
        ::stat(QFile::encodeName(root + file).constData(), &st);
        return st.st_mode & 07777;
    };

    // A read-only source, backed up twice: the read-only copy of the first backup is
    // replaced by the second.
    lay(root, QStringLiteral("dane/ro.txt=first@20"));
    lay(root, QStringLiteral("zapas/"));
    const auto readOnly = QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    QVERIFY(QFile::setPermissions(root + QStringLiteral("/dane/ro.txt"), readOnly));
    QCOMPARE(pass(Direction::ToContainer, {"/dane/ro.txt"}), QStringList{"2 /zapas/ro.txt"});
    QCOMPARE(modeOf(QStringLiteral("/zapas/ro.txt")), mode_t(0444));
    QVERIFY(QFile::setPermissions(root + QStringLiteral("/dane/ro.txt"),
                                  readOnly | QFileDevice::WriteOwner));
    lay(root, QStringLiteral("dane/ro.txt=second@10"));
    QVERIFY(QFile::setPermissions(root + QStringLiteral("/dane/ro.txt"), readOnly));
    QCOMPARE(pass(Direction::ToContainer, {"/dane/ro.txt"}), QStringList{"2 /zapas/ro.txt"});
    QCOMPARE(snapshot(container).value("/ro.txt").section(u' ', 0, 0), QStringLiteral("second"));

    // A restore keeps the bits of the private file it replaces.
    lay(root, QStringLiteral("dane/private.txt=old@20"));
    lay(root, QStringLiteral("zapas/private.txt=restored@10"));
    const auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    QVERIFY(QFile::setPermissions(root + QStringLiteral("/dane/private.txt"), ownerOnly));
    QCOMPARE(pass(Direction::FromContainer, {"/dane/private.txt"}),
             QStringList{"2 /dane/private.txt"});
    QCOMPARE(modeOf(QStringLiteral("/dane/private.txt")), mode_t(0600));
    QCOMPARE(snapshot(root + QStringLiteral("/dane")).value("/private.txt").section(u' ', 0, 0),
             QStringLiteral("restored"));
}

QTEST_GUILESS_MAIN(TestPassBatch)
#include "tst_passbatch.moc"
